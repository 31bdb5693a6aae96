#pragma once
// Image formats: stride and buffer sizes of an image of a given format and size.
#include "os_types.h"

// The image-format index shared by stream configurations, buffers, V4L2 formats, output ports and
// the display.
enum image_format_t : u32 {
    IMAGE_FORMAT_NV12 = 0,
    IMAGE_FORMAT_NV21 = 1,
    IMAGE_FORMAT_P010 = 2,
    IMAGE_FORMAT_YUV422 = 3,
    IMAGE_FORMAT_YUV444 = 4,  // no stream-format keyword; the size calculation refuses it
    IMAGE_FORMAT_RGB24 = 5,
    IMAGE_FORMAT_RGB32 = 6,
    IMAGE_FORMAT_RAW10 = 7,
    IMAGE_FORMAT_RAW12 = 8,
    IMAGE_FORMAT_RAW16 = 9,
    IMAGE_FORMAT_STATS = 10,  // statistics buffer: one line of stride bytes
    IMAGE_FORMAT_BYTE = 11,   // plain byte buffer: one line of stride bytes
    IMAGE_FORMAT_NUM
};

// Every image is one plane: the chroma of the semi-planar formats is inside the plane size.
typedef struct {
    u32 stride;        // pixels
    u32 slice;         // lines
    u32 planeSize[3];  // bytes; [0] the whole image, [1] set to 0, [2] left as it was
    u32 planeCount;    // always 1
    u32 totalSize;     // bytes
} image_size_info_t;

static_assert(sizeof(image_size_info_t) == 28, "image_size_info_t layout");

// value rounded up to a multiple of align (a power of two, 1 included); otherwise value unchanged.
u32 Format_Byte_Align(u32 value, u32 align);
// Fills info; 0, or -22 for a bad size, an unsupported format or a size that does not fit 32 bits
// (info untouched then).
s32 Format_Calculate_Image_Size(u32 format, u32 width, u32 height, image_size_info_t *info);
// Bytes a stream buffer of the image needs: the image size, and for the two-plane YUV formats
// (NV12, NV21, P010, YUV422) room for the chroma plane that the output DMA starts on a 128-byte
// boundary after the luma plane (up to 127 bytes more). 0 when the size calculation refuses.
u32 Format_Buffer_Size(u32 format, u32 width, u32 height);
// The format's name as the command language and the messages spell it; "an unknown format" past
// the table.
const char *Format_Name(u32 format);
bool Format_Is_YUV(u32 format);
bool Format_Is_RGB(u32 format);
bool Format_Is_RAW(u32 format);
