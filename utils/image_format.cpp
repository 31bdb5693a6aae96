// Image formats: stride, slice and plane sizes.
#include "image_format.h"

#include <iterator>

#include "log.h"

// Turns an image format and a size in pixels into byte counts. Format_Calculate_Image_Size checks
// the input, rounds the width up to 32 and multiplies by the bits per pixel in this table, indexed
// by format. Format_Buffer_Size starts from that result and allows for a padded luma plane. Both
// work in 64 bits and refuse a result above 32 bits.
static constexpr u32 kBitsPerPixel[IMAGE_FORMAT_NUM] = {12, 12, 24, 16, 24, 24, 32, 10, 12, 16, 8, 8};
static constexpr u32 kStrideAlign = 32;

static bool Format_Is_Power_Of_Two(u32 v) { return v != 0 && (v & (v - 1)) == 0; }

// The aligned value in 64 bits, so a value near 2^32 cannot wrap to a small one.
static u64 Format_Align_64(u32 value, u32 align)
{
    // Adding align - 1 and clearing the low bits rounds up: 100 with align 32 becomes 131, then
    // 128. The mask works only for powers of two.
    return (static_cast<u64>(value) + align - 1) & ~(static_cast<u64>(align) - 1);
}

u32 Format_Byte_Align(u32 value, u32 align)
{
    if (!Format_Is_Power_Of_Two(align)) {
        LOG_WARN(LOG_ISP, "WARNING! alignment must to be a specific power of 2");
        return value;
    }
    u64 aligned = Format_Align_64(value, align);
    if (aligned > UINT32_MAX) {
        // Rounding up would wrap to a tiny value; the unaligned value at least is not too small.
        LOG_WARN(LOG_ISP, "WARNING! %u aligned to %u does not fit 32 bits", value, align);
        return value;
    }
    return static_cast<u32>(aligned);
}

s32 Format_Calculate_Image_Size(u32 format, u32 width, u32 height, image_size_info_t *info)
{
    if (width == 0 || height == 0 || info == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // The upper bound also keeps format inside kBitsPerPixel.
    if (format == IMAGE_FORMAT_YUV444 || format >= IMAGE_FORMAT_NUM) return RET_BAD_VALUE;

    u64 stride = Format_Align_64(width, kStrideAlign);
    bool oneLine = format == IMAGE_FORMAT_STATS || format == IMAGE_FORMAT_BYTE;
    u32 slice = oneLine ? 1 : height;
    // Products in 64 bits: 16384 x 8192 RGB32 is 2^32 before the division by 8.
    u64 planeSize = oneLine ? stride : static_cast<u64>(height) * kBitsPerPixel[format] * stride / 8;
    if (stride > UINT32_MAX || planeSize > UINT32_MAX) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }

    info->stride = static_cast<u32>(stride);
    info->slice = slice;
    info->planeSize[0] = static_cast<u32>(planeSize);
    info->planeSize[1] = 0;
    info->planeCount = 1;
    info->totalSize = static_cast<u32>(planeSize);
    if (oneLine) LOG_DBG(LOG_FW, "stride:%u slice:%u planeSize:%u", info->stride, 1u, info->stride);
    return RET_OK;
}

bool Format_Is_YUV(u32 format) { return format <= IMAGE_FORMAT_YUV444; }

bool Format_Is_RGB(u32 format) { return format == IMAGE_FORMAT_RGB24 || format == IMAGE_FORMAT_RGB32; }

bool Format_Is_RAW(u32 format) { return format >= IMAGE_FORMAT_RAW10 && format <= IMAGE_FORMAT_RAW16; }

u32 Format_Buffer_Size(u32 format, u32 width, u32 height)
{
    image_size_info_t info;
    if (Format_Calculate_Image_Size(format, width, height, &info) != RET_OK) return 0;
    const bool twoPlane = format == IMAGE_FORMAT_NV12 || format == IMAGE_FORMAT_NV21 || format == IMAGE_FORMAT_P010 ||
                          format == IMAGE_FORMAT_YUV422;
    if (!twoPlane) return info.totalSize;
    const u64 bytes = format == IMAGE_FORMAT_P010 ? 2u : 1u;
    auto align = [](u64 v, u64 a) { return (v + a - 1u) / a * a; };
    // This stride is in bytes, so P010 doubles the width before rounding; info.stride counts
    // pixels.
    const u64 stride = align(bytes * width, kStrideAlign);
    const u64 luma = stride * height;
    const u64 chroma = format == IMAGE_FORMAT_YUV422 ? luma : luma / 2u;
    // NV12 at 32 x 2: 64 luma bytes are padded to 128, and 32 of chroma make 160, against an image
    // size of 96.
    const u64 need = align(luma, 128) + chroma;
    if (need > UINT32_MAX) return 0;
    // The image size can be the larger one: P010 at 8 x 16 gives 1536 there, since 8 pixels round
    // to 32 before bytes are counted, but 768 here.
    return need > info.totalSize ? static_cast<u32>(need) : info.totalSize;
}

const char *Format_Name(u32 format)
{
    static constexpr const char *k_names[] = {"NV12",  "NV21",  "P010",  "YUV422", "YUV444", "RGB24",
                                              "RGB32", "RAW10", "RAW12", "RAW16",  "STATS",  "BYTE"};
    // A format added without a name stops the build here. It needs a kBitsPerPixel entry too, as a
    // missing one would be 0.
    static_assert(std::size(k_names) == IMAGE_FORMAT_NUM);
    return format < IMAGE_FORMAT_NUM ? k_names[format] : "an unknown format";
}
