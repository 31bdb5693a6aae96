// The kernel ABI header stands alone (it is the first and only include here) and its
// compile-time checks hold.
#include "isp_uapi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

// These checks run while compiling, so the decoders must stay usable in constant expressions. Each
// assertion takes a different request code and a different field: type, size, number, direction.
static_assert(Isp_Uapi_Ioc_Type(ISP_MEM_IOC_CMA_ALLOC) == 'm');
static_assert(Isp_Uapi_Ioc_Size(ISP_MEM_IOC_XDMA) == ISP_MEM_COPY_RECORD_SIZE);
static_assert(Isp_Uapi_Ioc_Nr(ISP_MEM_IOC_CACHE_FLUSH) == 7);
static_assert(Isp_Uapi_Ioc_Dir(ISP_MEM_IOC_CMA_FREE) == ISP_UAPI_IOC_WRITE);

// Numbers and sizes are written out as literals, so a record that changes its layout shows up here
// as a wrong size. ISP_MEM_IOC_XDMA, for example, must decode to number 3, size 24 and both
// directions.
TEST(IspUapi, RequestCodesDecodeToTheirFields)
{
    struct Case {
        unsigned long code;
        uint32_t nr;
        uint32_t size;
        uint32_t dir;
    } cases[] = {
        {ISP_MEM_IOC_CMA_ALLOC, 1, 48, ISP_UAPI_IOC_WRITE},
        {ISP_MEM_IOC_CMA_FREE, 2, 48, ISP_UAPI_IOC_WRITE},
        {ISP_MEM_IOC_XDMA, 3, 24, ISP_UAPI_IOC_READ | ISP_UAPI_IOC_WRITE},
        {ISP_MEM_IOC_DMABUF_MAP, 4, 40, ISP_UAPI_IOC_READ | ISP_UAPI_IOC_WRITE},
        {ISP_MEM_IOC_DMABUF_UNMAP, 5, 8, ISP_UAPI_IOC_READ | ISP_UAPI_IOC_WRITE},
        {ISP_MEM_IOC_CMA_IMPORT, 6, 48, ISP_UAPI_IOC_READ | ISP_UAPI_IOC_WRITE},
        {ISP_MEM_IOC_CACHE_FLUSH, 7, 48, ISP_UAPI_IOC_READ | ISP_UAPI_IOC_WRITE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nr);
        uint32_t code = static_cast<uint32_t>(c.code);
        EXPECT_EQ(Isp_Uapi_Ioc_Type(code), ISP_MEM_IOC_TYPE);
        EXPECT_EQ(Isp_Uapi_Ioc_Nr(code), c.nr);
        EXPECT_EQ(Isp_Uapi_Ioc_Size(code), c.size);
        EXPECT_EQ(Isp_Uapi_Ioc_Dir(code), c.dir);
    }
    // The sub-device and platform requests carry no direction or size.
    EXPECT_EQ(VIDIOC_APPLY_CMD, 0xC2ul);
    // Bits 16 and up are zero in all three codes, which is where Linux request codes keep size and
    // direction.
    EXPECT_EQ(VIDIOC_S_PLATFORM_HW_INIT, 0x8000ul);
    EXPECT_EQ(VIDIOC_S_PLATFORM_HW_DEINIT, 0x8001ul);
}

// The video and daemon formats agree below ten and part from there: 3 gives "03" in both, while 12
// gives "012" for video and "12" for the daemon.
TEST(IspUapi, BusInformationFormatsGiveTheDriverNames)
{
    char buf[ISP_BUS_INFO_SIZE];
    struct Case {
        const char *fmt;
        int arg;
        const char *out;
    } cases[] = {
        {ISP_BUS_INFO_MEDIA_FMT, 2, "platform:selvo_isp_v4l2-002"},
        {ISP_BUS_INFO_VIDEO_FMT, 3, "platform:selvo_isp_v4l2-03"},
        {ISP_BUS_INFO_VIDEO_FMT, 12, "platform:selvo_isp_v4l2-012"},
        {ISP_BUS_INFO_DAEMON_FMT, 3, "platform:selvo_isp_v4l2-03"},
        {ISP_BUS_INFO_DAEMON_FMT, 12, "platform:selvo_isp_v4l2-12"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        // snprintf returns the length the whole text needs, so a result below the buffer size
        // proves that nothing was cut.
        ASSERT_LT(snprintf(buf, sizeof buf, c.fmt, c.arg), static_cast<int>(sizeof buf));
        EXPECT_STREQ(buf, c.out);
    }
    EXPECT_STREQ(ISP_BUS_INFO_DAEMON_MULTI, "platform:selvo_isp_v4l2-00");
    EXPECT_STREQ(ISP_BUS_INFO_CONFIG, "platform:selvo_v4l2_config");
    // Strictly less, because the terminating zero needs a byte too.
    EXPECT_LT(strlen(ISP_BUS_INFO_CONFIG), sizeof buf);
}
