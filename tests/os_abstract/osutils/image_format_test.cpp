// Image formats: alignment, sizes and classes.
#include <gtest/gtest.h>

#include <string>

#include "image_format.h"
#include "log.h"

namespace {

class ImageFormat : public ::testing::Test {
protected:
    // Log levels are process-wide and one case raises them, so the log is reset both before and
    // after a case.
    void SetUp() override
    {
        Log_Test_Reset();
        Log_Init();
    }
    void TearDown() override { Log_Test_Reset(); }
};

// No expected size equals this pattern, so a field that still holds it was not written.
constexpr u32 kUntouched = 0xA5A5A5A5;

}  // namespace

// The stride is the width rounded up to 32, and the size is stride x slice x bits per pixel / 8.
// For RAW10 at 33x3 that is 64 x 3 x 10 = 1920 bits, or 240 bytes; dividing 10 by 8 first would
// give 192.
TEST_F(ImageFormat, SizesOfEachFormat)
{
    struct Case {
        u32 format, width, height;
        u32 stride, slice, size;
    } cases[] = {
        {IMAGE_FORMAT_NV12, 1920, 1080, 1920, 1080, 3110400},
        {IMAGE_FORMAT_NV12, 1918, 1080, 1920, 1080, 3110400},  // stride rounded up to 32
        {IMAGE_FORMAT_NV21, 1280, 720, 1280, 720, 1382400},
        {IMAGE_FORMAT_P010, 1920, 1080, 1920, 1080, 6220800},
        {IMAGE_FORMAT_YUV422, 1920, 1080, 1920, 1080, 4147200},
        {IMAGE_FORMAT_RGB24, 640, 480, 640, 480, 921600},
        {IMAGE_FORMAT_RGB32, 7680, 4320, 7680, 4320, 132710400},
        {IMAGE_FORMAT_RAW10, 4224, 3136, 4224, 3136, 16558080},
        {IMAGE_FORMAT_RAW10, 33, 3, 64, 3, 240},  // the division by 8 comes last
        {IMAGE_FORMAT_RAW12, 100, 10, 128, 10, 1920},
        {IMAGE_FORMAT_RAW16, 3264, 2160, 3264, 2160, 14100480},
        {IMAGE_FORMAT_STATS, 55456, 1, 55456, 1, 55456},
        {IMAGE_FORMAT_STATS, 55456, 480, 55456, 1, 55456},  // one line whatever the height
        {IMAGE_FORMAT_BYTE, 100, 7, 128, 1, 128},
        // The u32 product of 16384 x 8192 x 32 would wrap to 0; the 64-bit one fits after the division.
        {IMAGE_FORMAT_RGB32, 16384, 8192, 16384, 8192, 536870912},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.width << "x" << c.height);
        image_size_info_t info = {kUntouched, kUntouched, {kUntouched, kUntouched, kUntouched}, kUntouched,
                                  kUntouched};
        ASSERT_EQ(Format_Calculate_Image_Size(c.format, c.width, c.height, &info), RET_OK);
        EXPECT_EQ(info.stride, c.stride);
        EXPECT_EQ(info.slice, c.slice);
        EXPECT_EQ(info.planeSize[0], c.size);
        // Even NV12 is reported as one plane that holds luma and chroma together: the second size
        // is set to 0 and the third is left alone.
        EXPECT_EQ(info.planeSize[1], 0u);
        EXPECT_EQ(info.planeSize[2], kUntouched);
        EXPECT_EQ(info.planeCount, 1u);
        EXPECT_EQ(info.totalSize, c.size);
    }
}

// An unsupported format is refused silently, while a zero or overflowing size is logged. Zero is
// checked first, so a 4:4:4 image of width 0 does log. RAW16 at 65536x32768 needs 2^31 x 2 = 2^32
// bytes, one more than a u32 holds.
TEST_F(ImageFormat, RefusedSizesAndFormats)
{
    struct Case {
        const char *name;
        u32 format, width, height;
        bool logged;  // "Error! res = -22" in FW
    } cases[] = {
        {"4:4:4 YUV", IMAGE_FORMAT_YUV444, 1920, 1080, false},
        {"index 12", 12, 1920, 1080, false},
        {"index max", 0xFFFFFFFF, 1920, 1080, false},
        {"width 0", IMAGE_FORMAT_NV12, 0, 1080, true},
        {"height 0", IMAGE_FORMAT_NV12, 1920, 0, true},
        {"width 0 before format", IMAGE_FORMAT_YUV444, 0, 1080, true},
        {"plane above 4 GiB", IMAGE_FORMAT_RGB32, 65536, 32768, true},
        {"plane just above 0xFFFFFFFF", IMAGE_FORMAT_RAW16, 65536, 32768, true},
        {"stride does not fit", IMAGE_FORMAT_NV12, 0xFFFFFFF0, 1, true},
        {"byte buffer stride does not fit", IMAGE_FORMAT_BYTE, 0xFFFFFFE1, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        image_size_info_t info = {kUntouched, kUntouched, {kUntouched, kUntouched, kUntouched}, kUntouched,
                                  kUntouched};
        testing::internal::CaptureStdout();
        EXPECT_EQ(Format_Calculate_Image_Size(c.format, c.width, c.height, &info), RET_BAD_VALUE);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(info.stride, kUntouched) << "a refused size leaves the record as it was";
        EXPECT_EQ(info.totalSize, kUntouched);
        if (c.logged) {
            EXPECT_NE(out.find("<ZUL_FW    > [ERROR ]"), std::string::npos) << out;
            EXPECT_NE(out.find("Error! res = -22\n"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }
    // The size here is a valid one, so only the null record can cause the refusal.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Format_Calculate_Image_Size(IMAGE_FORMAT_NV12, 1920, 1080, nullptr), RET_BAD_VALUE);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error! res = -22"), std::string::npos);
}

TEST_F(ImageFormat, OneLineBuffersLogTheirSizeAtDebug)
{
    // Each log group has four bits in the level word; the shift puts DBG in the place of LOG_FW
    // and leaves the other groups at 0.
    Log_Set_Level(static_cast<u64>(LOG_LEVEL_DBG) << (4 * LOG_FW), 0, 0);
    image_size_info_t info = {};
    testing::internal::CaptureStdout();
    ASSERT_EQ(Format_Calculate_Image_Size(IMAGE_FORMAT_STATS, 55456, 1, &info), RET_OK);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[DEBUG ]"), std::string::npos) << out;
    EXPECT_NE(out.find("stride:55456 slice:1 planeSize:55456\n"), std::string::npos) << out;
}

// A refused alignment returns the value itself, so the result alone does not reveal it: 100 comes
// back for both 1 and 24, and only 24 warns. With 32, the highest multiple that fits is
// 0xFFFFFFE0; one above it would need 2^32.
TEST_F(ImageFormat, ByteAlignRoundsUpToPowersOfTwoWithoutWrapping)
{
    struct Case {
        u32 value, align, result;
        const char *warning;  // text in the ISP group's WARN line, or none
    } cases[] = {
        {100, 64, 128, nullptr},
        {128, 64, 128, nullptr},
        {0, 32, 0, nullptr},
        {100, 1, 100, nullptr},
        {1, 0x80000000, 0x80000000, nullptr},
        {0xFFFFFFE0, 32, 0xFFFFFFE0, nullptr},
        {0xFFFFFFFF, 1, 0xFFFFFFFF, nullptr},
        {100, 24, 100, "WARNING! alignment must to be a specific power of 2"},
        {100, 0, 100, "WARNING! alignment must to be a specific power of 2"},
        // Rounding these up would wrap to 0: the value comes back unchanged.
        {0xFFFFFFE1, 32, 0xFFFFFFE1, "WARNING! 4294967265 aligned to 32 does not fit 32 bits"},
        {0x80000001, 0x80000000, 0x80000001, "WARNING! 2147483649 aligned to 2147483648 does not fit 32 bits"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " to " << c.align);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Format_Byte_Align(c.value, c.align), c.result);
        std::string out = testing::internal::GetCapturedStdout();
        if (c.warning != nullptr) {
            EXPECT_NE(out.find("<ZUL_ISP   > [WARN  ]"), std::string::npos) << out;
            EXPECT_NE(out.find(std::string(c.warning) + "\n"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }
}

// The class tests depend on the numeric order of the formats: 0 to 4, 5 to 6 and 7 to 9, with 10
// to 12 in no class. A format inserted in between would shift them. The suite has its own name
// because gtest does not let TEST and TEST_F share one.
TEST(ImageFormatClass, YuvRgbRaw)
{
    for (u32 f = 0; f <= 12; f++) {
        SCOPED_TRACE(f);
        EXPECT_EQ(Format_Is_YUV(f), f <= 4);
        EXPECT_EQ(Format_Is_RGB(f), f == 5 || f == 6);
        EXPECT_EQ(Format_Is_RAW(f), f >= 7 && f <= 9);
    }
    // Read as a signed number this would be -1 and pass a "not above 4" check, so the comparison
    // has to stay unsigned.
    EXPECT_FALSE(Format_Is_YUV(0xFFFFFFFF));
}

// The width 1300 gives a stride of 1312, and 1312 x 722 = 947264 luma bytes, which is 7400.5 x
// 128. NV12 chroma therefore starts at 947328 and the buffer is 64 bytes larger than the image.
// P010 luma is twice as long, exactly 14801 x 128, and needs no padding. RGB24 has no chroma plane
// to align, and an unsupported format gives 0.
TEST_F(ImageFormat, BufferSizeHoldsTheAlignedChromaPlane)
{
    struct Case {
        u32 format, width, height, size;
    } cases[] = {
        // 1312 x 722 luma ends 64 bytes short of a 128-byte boundary: the chroma plane starts there.
        {IMAGE_FORMAT_NV12, 1300, 722, 947328u + 473632u},
        {IMAGE_FORMAT_NV21, 1300, 722, 947328u + 473632u},
        {IMAGE_FORMAT_NV12, 1920, 1080, 3110400u},  // already aligned: the image size
        {IMAGE_FORMAT_YUV422, 1300, 722, 947328u + 947264u},
        {IMAGE_FORMAT_P010, 1300, 722, 1894528u + 947264u},
        {IMAGE_FORMAT_RGB24, 1300, 722, 1312u * 722u * 3u},
        {IMAGE_FORMAT_YUV444, 1300, 722, 0u},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Format_Buffer_Size(c.format, c.width, c.height), c.size) << c.format << " " << c.width;
        image_size_info_t info;
        // The 4:4:4 row fails here and is skipped, as its record is never filled. For the other
        // rows the buffer must hold at least the image.
        if (Format_Calculate_Image_Size(c.format, c.width, c.height, &info) == RET_OK) {
            EXPECT_GE(Format_Buffer_Size(c.format, c.width, c.height), info.totalSize);
        }
    }
}
