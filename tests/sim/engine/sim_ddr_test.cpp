// The simulated DDR offline reader through the seam: a camera in DDR offline input runs without a
// sensor, paced by VIN's totals; its statistics come from the image IFBD's DAR0 points at, or from
// the scene.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ddr_image.h"
#include "isp/sim_ddr.h"
#include "isp/sim_engine.h"
#include "isp/sim_isp_test.h"
#include "isp/sim_pattern.h"
#include "isp/sim_stats.h"
#include "sim_node_setup.h"
#include "sim_test.h"
#include "sim_video.h"
#include "sys_dev.h"
#include "test_build.h"

namespace {

constexpr u32 k_port = 0x18;  // VIN's raw output is not needed: one video output streams
constexpr u32 k_width = 64, k_height = 32;
constexpr u32 k_vinOffline = 1u << 7;
constexpr u32 k_runBits = 3;  // VIN enable, DDR run
// Default statistics window 1920 x 1080: blocks of 60 x 33 pixels, 30 x 16 cells.
constexpr u32 k_cellsPerBlock = 30 * 16;
// AAC sums carry 12-bit samples (the 10-bit code x 4) at the default precision.
constexpr u32 k_aacScale = 4;

u32 Crop(u32 size) { return (size - 1u) << 16; }

class SimDdr : public ::testing::Test {
protected:
    void Board(const std::string &isp = "{\"vinLineClock\":1000000}")
    {
        const std::string json = R"({"ports":[],"scene":{"chart":"flat","reflectance":0.18,"noise":0},"isp":)" + isp + "}";
        ASSERT_EQ(Sim_Test_Set_Board_Json(json.c_str()), 0);
        m_memFd = Sys_Dev_Open(ISP_MEM_DEV_PATH, O_RDWR);
        ASSERT_GE(m_memFd, 0);
        m_stats = Alloc(ISP_STATS_SLOT_NUM * ISP_STATS_BUF_SIZE);
        Reg_Write({{0x83C005D0, m_stats.phyAddr}, {0x83C005E0, ISP_STATS_BUF_SIZE}, {0x83C005DC, 1u << 16}});
    }
    void TearDown() override
    {
        if (m_video >= 0) {
            u32 type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
            Sys_Dev_Ioctl(m_video, VIDIOC_STREAMOFF, reinterpret_cast<uintptr_t>(&type));
            Sys_Dev_Close(m_video);
        }
        for (cma_memb_t &b : m_bufs) Sys_Dev_Ioctl(m_memFd, ISP_MEM_IOC_CMA_FREE, reinterpret_cast<uintptr_t>(&b));
        if (m_memFd >= 0) Sys_Dev_Close(m_memFd);
    }
    cma_memb_t Alloc(u32 size)
    {
        cma_memb_t rec = {};
        snprintf(rec.name, sizeof rec.name, "d%zu", m_bufs.size());
        rec.size = size;
        EXPECT_EQ(Sys_Dev_Ioctl(m_memFd, ISP_MEM_IOC_CMA_ALLOC, reinterpret_cast<uintptr_t>(&rec)), 0);
        memset(reinterpret_cast<void *>(rec.virtAddr), 0, size);
        m_bufs.push_back(rec);
        return rec;
    }
    void Reg_Write(std::initializer_list<std::pair<u32, u64>> regs)
    {
        std::vector<cmd_ahb_setting_t> e;
        for (auto [addr, value] : regs)
            e.push_back(cmd_ahb_setting_t{CMD_ACCESS_WRITE, addr, nullptr, static_cast<u32>(value), 0});
        const u32 bytes = static_cast<u32>(sizeof(cmd_ahb_setting_t) * e.size());
        cma_memb_t mem = Alloc(CMD_BUF_HEADER_SIZE + bytes);
        auto *buf = reinterpret_cast<cmd_buf_t *>(mem.virtAddr);
        buf->config.camId = 0;
        buf->config.dev = CMD_DEV_ISP;
        buf->config.bus = CMD_BUS_AHB;
        buf->config.bufSize = CMD_BUF_HEADER_SIZE + bytes;
        buf->cmdType = CMD_TYPE_PER_FRAME;
        buf->cmdCnt = static_cast<u32>(e.size());
        memcpy(Cmd_Buf_Entries<u8>(buf), e.data(), bytes);
        s32 fd = Sys_Dev_Open(Sim_Media_Test_Subdev_Path(SIM_SUBDEV_ISP, 0).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(Sys_Dev_Ioctl(fd, VIDIOC_APPLY_CMD, static_cast<uintptr_t>(mem.kernelAddr)), 0);
        Sys_Dev_Close(fd);
    }
    // An image in simulated memory, DAR0 pointing at it.
    cma_memb_t Image(const ddr_image_desc &desc, u32 format, u32 wrap = 0)
    {
        const std::vector<uint8_t> bytes = Ddr_Image(desc);
        cma_memb_t mem = Alloc(static_cast<u32>(bytes.size()));
        memcpy(reinterpret_cast<void *>(mem.virtAddr), bytes.data(), bytes.size());
        const u32 stride = Ddr_Stride(desc);
        Reg_Write({{0x83C00AC8, Crop(desc.height)},
                   {0x83C00ACC, Crop(desc.width)},
                   {0x83C0003C, desc.bayer},
                   {SIM_REG_DAR0 + 0x10, mem.phyAddr},
                   {SIM_REG_DAR0 + 0x18, stride},
                   {SIM_REG_DAR0 + 0x20, stride * desc.height},
                   {SIM_REG_DAR0_CTRL, (1u << 16) | (wrap << 8) | format}});
        return mem;
    }
    void Offline(u32 hTotal, u32 vTotal, u32 run = k_runBits)
    {
        Reg_Write({{0x83C00AA0, k_vinOffline}, {0x83C00AEC, (vTotal << 16) | hTotal}, {0x83C00B68, run}});
    }
    void Stream_On(u32 buffers = 0)
    {
        ASSERT_NO_FATAL_FAILURE(Sim_Test_Open_Output(&m_video, k_width, k_height, k_port, 2));
        for (u32 i = 0; i < buffers && i < 2; ++i) {
            m_out.push_back(Alloc(k_width * k_height * 3 / 2));
            ASSERT_NO_FATAL_FAILURE(Sim_Test_Queue(m_video, m_out[i], i));
        }
        u32 type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        ASSERT_EQ(Sys_Dev_Ioctl(m_video, VIDIOC_STREAMON, reinterpret_cast<uintptr_t>(&type)), 0);
    }
    // Waits (at most 5 s) until n offline frames are recorded.
    std::vector<sim_engine_ddr_rec_t> Frames(size_t n)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::vector<sim_engine_ddr_rec_t> r;
        while ((r = Sim_Engine_Test_Ddr(0)).size() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return r;
    }
    std::vector<sim_engine_stats_rec_t> Stats(size_t n)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::vector<sim_engine_stats_rec_t> r;
        while ((r = Sim_Engine_Test_Stats(0)).size() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return r;
    }

    // The first finished output buffer (at most 5 s), or none.
    const u8 *Dequeue()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            if (u32 index = 0; Sim_Test_Dequeue(m_video, &index)) return reinterpret_cast<const u8 *>(m_out[index].virtAddr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return nullptr;
    }

    s32 m_memFd = -1, m_video = -1;
    cma_memb_t m_stats{};
    std::vector<cma_memb_t> m_bufs, m_out;
};

const isp_stats_buf_t *Buf(const sim_engine_stats_rec_t &r) { return reinterpret_cast<const isp_stats_buf_t *>(r.data.data()); }

}  // namespace

TEST_F(SimDdr, AnOfflineCameraRunsWithoutSensorAtVinsPeriod)
{
    Board();
    // 100 x 100 clocks of a 1 MHz line clock: 10 ms.
    Offline(100, 100);
    Stream_On();
    const auto frames = Frames(20);
    ASSERT_GE(frames.size(), 20u);
    for (const sim_engine_ddr_rec_t &f : frames) {
        EXPECT_NEAR(f.periodUs, 10000.0, 1.0);
        EXPECT_TRUE(f.data);
        EXPECT_EQ(f.source, SIM_DDR_SCENE);  // DAR0 off
    }
    const auto sofs = Sim_Engine_Test_Event_Frames(0, ISP_IRQ_SOF);
    ASSERT_GE(sofs.size(), 20u);
    // Generous bounds on the pacing the camera itself defines; a sanitizer build on a busy host
    // may post late, never early.
    const auto ev = Sim_Engine_Test_Events(0);
    std::vector<u64> sofNs;
    for (const auto &e : ev)
        if ((e.status & ISP_IRQ_SOF) != 0) sofNs.push_back(e.timeNs);
    const double avgMs = (sofNs.back() - sofNs.front()) / 1e6 / (sofNs.size() - 1);
    EXPECT_GT(avgMs, 7.0);
    if (k_realTimeBuild) {
        EXPECT_LT(avgMs, 30.0);
    }
}

TEST_F(SimDdr, PeriodFromTheClockAndTheCap)
{
    struct period_case {
        const char *isp;
        u32 h, v;
        double us;
    } cases[] = {
        // The ISP clock of no request: the camera's 30 fps.
        {"{}", 3904, 5152, 33333.3},
        {"{\"vinLineClock\":85226400}", 2492, 1140, 33333.3},
        {"{\"vinLineClock\":85226400}", 3115, 6840, 250000.0},
        // Faster than the maximum rate: capped.
        {"{\"vinLineClock\":85226400,\"maxFps\":60}", 2492, 570, 16666.7},
        {"{\"vinLineClock\":85226400}", 10, 10, 8333.3},
        {"{\"vinLineClock\":85226400}", 0, 1140, 33333.3},
    };
    for (const period_case &c : cases) {
        SCOPED_TRACE(std::string(c.isp) + " " + std::to_string(c.h) + "x" + std::to_string(c.v));
        TearDown();
        m_video = -1;
        m_bufs.clear();
        Board(c.isp);
        Offline(c.h, c.v);
        Stream_On();
        const auto frames = Frames(1);
        ASSERT_FALSE(frames.empty());
        EXPECT_NEAR(frames[0].periodUs, c.us, 1.0);
    }
}

TEST_F(SimDdr, UniformImageGivesItsLevelInEveryBlockAndOneHistogramBin)
{
    Board();
    ddr_image_desc desc;
    desc.width = 256;
    desc.height = 128;
    desc.level = 512;
    const cma_memb_t img = Image(desc, 4);
    Offline(100, 100);
    Stream_On();
    const auto stats = Stats(3);
    ASSERT_GE(stats.size(), 3u);
    const auto frames = Sim_Engine_Test_Ddr(0);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].source, SIM_DDR_IMAGE);
    EXPECT_EQ(frames[0].addr, static_cast<u32>(img.phyAddr));
    EXPECT_EQ(frames[0].stride, 512u);
    EXPECT_EQ(frames[0].format, 4u);
    const isp_stats_buf_t *b = Buf(stats.back());
    for (u32 k = 0; k < ISP_STATS_AAC_BLOCKS; ++k) {
        ASSERT_EQ(Isp_Stats_Aac_Sum(b->aacR[k]), 512u * k_aacScale * k_cellsPerBlock) << k;
        ASSERT_EQ(Isp_Stats_Aac_Sum(b->aacG[k]), 512u * k_aacScale * k_cellsPerBlock) << k;
        ASSERT_EQ(Isp_Stats_Aac_Sum(b->aacB[k]), 512u * k_aacScale * k_cellsPerBlock) << k;
    }
    u32 bins = 0;
    for (u32 i = 0; i < ISP_STATS_HIST_BINS; ++i) bins += b->aep[0][i] != 0 ? 1u : 0u;
    EXPECT_EQ(bins, 1u);
    EXPECT_NE(b->aep[0][512], 0u);
}

TEST_F(SimDdr, OutputFramesShowTheImage)
{
    Board();
    ddr_image_desc desc;
    desc.width = 256;
    desc.height = 128;
    desc.level = 512;  // 8-bit 128 on the output
    Image(desc, 4);
    Offline(100, 100);
    // Output 0 as the firmware programs it: the 256 x 128 image scaled to NV12 64 x 32 (steps at
    // their 15-bit top: just inside the input), the conversion and the write channels.
    const u32 luma = k_width * k_height;
    Sim_Isp_Test_Write_Unity_Scaler_Levels();
    Reg_Write({{0x83C00004, 1u << 10}, {0x83C02028 + 0x14, k_width | (k_height << 16)},
               {0x83C02028 + 0x04, 0x7FFFu | (0x7FFFu << 16)}, {0x83C00038, 1u << 20}, {0x83C02170, 1u << 6},
               {0x83C00620 + 0x10, 0x40000000u}, {0x83C00620 + 0x18, k_width}, {0x83C00620 + 0x1C, 1u},
               {0x83C00620 + 0x20, luma}, {0x83C00650 + 0x10, 0x40000000u + luma}, {0x83C00650 + 0x18, k_width},
               {0x83C00650 + 0x1C, 1u}, {0x83C00650 + 0x20, luma / 2}});
    Stream_On(2);
    const u8 *frame = Dequeue();
    ASSERT_NE(frame, nullptr);
    // The stamp (frame, width, height, fourcc) in the first 16 bytes, then luma 128 and neutral
    // chroma.
    u32 stamp[4];
    memcpy(stamp, frame, sizeof stamp);
    EXPECT_EQ(stamp[1], k_width);
    EXPECT_EQ(stamp[2], k_height);
    EXPECT_EQ(stamp[3], static_cast<u32>(V4L2_PIX_FMT_NV12));
    for (u32 i = 16; i < k_width * k_height; ++i) ASSERT_EQ(frame[i], 128) << i;
    for (u32 i = k_width * k_height; i < k_width * k_height * 3 / 2; ++i) ASSERT_EQ(frame[i], 128) << i;
}

// The offline image reaches a buffer only through the programmed output path: with the output
// left unprogrammed every frame is refused, nothing is written and no buffer comes back.
TEST_F(SimDdr, AnUnprogrammedOutputGetsNoImage)
{
    Board();
    ddr_image_desc desc;
    desc.width = 256;
    desc.height = 128;
    desc.level = 512;
    Image(desc, 4);
    Offline(100, 100);
    Stream_On(2);
    u64 rendered = 0, refused = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (refused < 3 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Sim_Engine_Test_Output_Counts(0, &rendered, &refused);
    }
    ASSERT_GE(refused, 3u);
    EXPECT_EQ(rendered, 0u);
    const std::vector<sim_output_rec_t> outs = Sim_Engine_Test_Outputs(0);
    ASSERT_EQ(outs.size(), 1u);
    ASSERT_FALSE(outs[0].mismatches.empty());
    EXPECT_EQ(outs[0].mismatches[0], "output not programmed");
    u32 index = 0;
    EXPECT_FALSE(Sim_Test_Dequeue(m_video, &index));
    for (const cma_memb_t &m : m_out) {
        const u8 *p = reinterpret_cast<const u8 *>(m.virtAddr);
        EXPECT_TRUE(std::all_of(p, p + m.size, [](u8 v) { return v == 0; })) << "a refused buffer was written";
    }
}

TEST_F(SimDdr, ColourPatchesInEachBayerOrderAndContainer)
{
    struct order_case {
        u32 bayer, container, format, depth;
    } cases[] = {{0, 16, 4, 10}, {1, 16, 4, 10}, {3, 16, 4, 12}, {2, 8, 0, 8}};
    for (const order_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bayer) + "/" + std::to_string(c.container));
        TearDown();
        m_video = -1;
        m_bufs.clear();
        m_out.clear();
        Board("{\"vinLineClock\":1000000,\"ddrSampleBits\":" + std::to_string(c.depth) + "}");
        ddr_image_desc desc;
        desc.width = 256;
        desc.height = 128;
        desc.bayer = c.bayer;
        desc.container = c.container;
        desc.content = ddr_content::Patches;
        for (u32 i = 0; i < 16; ++i) desc.patches.push_back({10 + 13 * i, 200 + 7 * i, 250 - 11 * i});
        // The samples as the file holds them: codes scaled to the container's depth.
        ddr_image_desc file = desc;
        for (ddr_rgb &p : file.patches) {
            auto to = [&](u32 code) { return c.depth >= 10 ? code << (c.depth - 10) : code >> (10 - c.depth); };
            p = {to(p.r), to(p.g), to(p.b)};
        }
        Image(file, c.format);
        // The AAC window over the whole 256 x 128 image: 8 x 4 pixels (8 cells) a block, each
        // patch 8 x 8 blocks.
        Reg_Write({{0x83C0223C, 0}, {0x83C02240, (128u << 16) | 256u}});
        Offline(100, 100);
        Stream_On();
        const auto stats = Stats(2);
        ASSERT_GE(stats.size(), 2u);
        const isp_stats_buf_t *b = Buf(stats.back());
        for (u32 by = 0; by < ISP_STATS_AAC_GRID; ++by)
            for (u32 bx = 0; bx < ISP_STATS_AAC_GRID; ++bx) {
                const ddr_rgb &p = desc.patches[(by / 8) * 4 + bx / 8];
                const u32 k = by * ISP_STATS_AAC_GRID + bx;
                const double r = Isp_Stats_Aac_Sum(b->aacR[k]) / (8.0 * k_aacScale);
                const double g = Isp_Stats_Aac_Sum(b->aacG[k]) / (8.0 * k_aacScale);
                const double bl = Isp_Stats_Aac_Sum(b->aacB[k]) / (8.0 * k_aacScale);
                const u32 q = c.depth < 10 ? 4u : 1u;  // 8-bit samples keep multiples of 4
                ASSERT_NEAR(r, (p.r / q) * q, 1.0) << k;
                ASSERT_NEAR(g, (p.g / q) * q, 1.0) << k;
                ASSERT_NEAR(bl, (p.b / q) * q, 1.0) << k;
            }
    }
}

TEST_F(SimDdr, SlotsRotateByWrapAndResetWithTheChannel)
{
    Board();
    ddr_image_desc desc;
    desc.width = 64;
    desc.height = 16;
    desc.frames = 3;
    const cma_memb_t img = Image(desc, 4, 2);
    Offline(100, 100);
    Stream_On();
    auto frames = Frames(7);
    ASSERT_GE(frames.size(), 7u);
    const u32 frameBytes = 128 * 16;
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(frames[i].slot, i % 3) << i;
        EXPECT_EQ(frames[i].addr, static_cast<u32>(img.phyAddr) + (i % 3) * frameBytes) << i;
    }
    // The slot shows in the control word.
    u32 slotShown = Sim_Isp_Test_Reg(SIM_REG_DAR0_CTRL) >> 24;
    EXPECT_LT(slotShown, 3u);
    // A channel reset starts the ring again.
    Reg_Write({{SIM_REG_DAR0_CTRL, (1u << 23) | (1u << 16) | (2u << 8) | 4u}});
    const size_t before = Sim_Engine_Test_Ddr(0).size();
    frames = Frames(before + 2);
    ASSERT_GE(frames.size(), before + 2);
    EXPECT_EQ(frames[before].slot, 0u);
    EXPECT_EQ(frames[before + 1].slot, 1u);
}

TEST_F(SimDdr, WhatCannotBeReadFallsBackToTheScene)
{
    struct source_case {
        const char *what;
        u32 format;
        bool enable;
        u32 source;
    } cases[] = {
        {"UnknownFormat", 5, true, SIM_DDR_UNSUPPORTED},
        {"ChannelOff", 4, false, SIM_DDR_SCENE},
    };
    for (const source_case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        m_video = -1;
        m_bufs.clear();
        Board();
        ddr_image_desc desc;
        desc.width = 64;
        desc.height = 16;
        Image(desc, c.format);
        if (!c.enable) Reg_Write({{SIM_REG_DAR0_CTRL, 4u}});
        Offline(100, 100);
        Stream_On();
        const auto stats = Stats(2);
        ASSERT_GE(stats.size(), 2u);
        const auto frames = Sim_Engine_Test_Ddr(0);
        EXPECT_EQ(frames.back().source, c.source);
        // The flat grey scene at nominal exposure, not the image's level 512.
        const u32 g = Isp_Stats_Aac_Sum(Buf(stats.back())->aacG[500]) / k_cellsPerBlock;
        EXPECT_GT(g, 0u);
        EXPECT_NE(g, 512u);
    }
}

TEST_F(SimDdr, NoDataWhileTheRunBitIsOffOrTheInputHeld)
{
    Board();
    Offline(100, 100, 1);  // run bit off
    Stream_On();
    auto frames = Frames(5);
    ASSERT_GE(frames.size(), 5u);
    for (const auto &f : frames) EXPECT_FALSE(f.data);
    EXPECT_TRUE(Sim_Engine_Test_Stats(0).empty());
    EXPECT_FALSE(Sim_Engine_Test_Event_Frames(0, ISP_IRQ_SOF).empty());
    // Held input: still nothing.
    Reg_Write({{0x83C00AA0, k_vinOffline | (1u << 20)}, {0x83C00B68, k_runBits}});
    Sim_Engine_Test_Clear();
    frames = Frames(3);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_FALSE(frames.back().data);
    // Released: data again.
    Reg_Write({{0x83C00AA0, k_vinOffline}});
    ASSERT_FALSE(Stats(1).empty());
}

TEST_F(SimDdr, BadBoardOptionsAreRefused)
{
    for (const char *isp : {"{\"maxFps\":0}", "{\"vinLineClock\":-1}", "{\"ddrSampleBits\":20}", "{\"maxFps\":\"x\"}"}) {
        SCOPED_TRACE(isp);
        const std::string json = std::string(R"({"ports":[],"isp":)") + isp + "}";
        ASSERT_EQ(Sim_Test_Set_Board_Json(json.c_str()), 0);
        // The ISP model refuses to start: no device comes up.
        const s32 fd = Sys_Dev_Open(ISP_MEM_DEV_PATH, O_RDWR);
        EXPECT_LT(fd, 0);
        if (fd >= 0) Sys_Dev_Close(fd);
    }
}

// TOP's exposure mask routes the pattern generator in: the output shows the eight bars in order,
// they move by the programmed shift each frame, the digest words follow the newest pattern frame;
// the generator's bypass bit gives the input back.
TEST_F(SimDdr, ThePatternGeneratorReplacesTheInputWhileRoutedIn)
{
    Board();
    // The VIN window 256 x 128, scaled to NV12 64 x 32 as in the case above.
    const u32 luma = k_width * k_height;
    Reg_Write({{0x83C00AC8, Crop(128)}, {0x83C00ACC, Crop(256)}});
    Offline(100, 100);
    Sim_Isp_Test_Write_Unity_Scaler_Levels();
    Reg_Write({{0x83C00004, 1u << 10}, {0x83C02028 + 0x14, k_width | (k_height << 16)},
               {0x83C02028 + 0x04, 0x7FFFu | (0x7FFFu << 16)}, {0x83C00038, 1u << 20}, {0x83C02170, 1u << 6},
               {0x83C00620 + 0x10, 0x40000000u}, {0x83C00620 + 0x18, k_width}, {0x83C00620 + 0x1C, 1u},
               {0x83C00620 + 0x20, luma}, {0x83C00650 + 0x10, 0x40000000u + luma}, {0x83C00650 + 0x18, k_width},
               {0x83C00650 + 0x1C, 1u}, {0x83C00650 + 0x20, luma / 2}});
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00088), 0u) << "no digest without the pattern";
    // Method 1, no shift yet.
    Reg_Write({{0x83C00000, 1u << 1}, {0x83C00C60, 1}, {0x83C00C64, 0x400FF}, {0x83C00C68, 0x8080}, {0x83C00C6C, 0}});
    Stream_On(2);
    const u8 *frame = Dequeue();
    ASSERT_NE(frame, nullptr);
    // Y of white, yellow, cyan, green, magenta, red, blue, black through the power-on conversion
    // (BT.709 full range: 218, 732, 74 of 1024); each bar 8 output columns.
    const int want[8] = {255, 237, 201, 183, 73, 55, 19, 0};
    const u32 row = 10;
    for (u32 b = 0; b < 8; ++b)
        for (u32 i = 1; i < 7; ++i) EXPECT_NEAR(frame[row * k_width + 8 * b + i], want[b], 2) << "bar " << b << " column " << i;
    Sim_Engine_Test_Pause(true);
    auto recs = Sim_Pattern_Test_Frames(0);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs.back().width, 256u);
    EXPECT_EQ(recs.back().offset, 0u);
    const u64 d0 = recs.back().digest[0];
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00088), static_cast<u32>(d0));
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C0008C), static_cast<u32>(d0 >> 32));
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00098), static_cast<u32>(recs.back().digest[2]));
    EXPECT_NE(recs.back().digest[0], recs.back().digest[2]);
    Sim_Engine_Test_Pause(false);

    // 8 pixels a frame: consecutive pattern frames step by 8 and their digests change.
    Reg_Write({{0x83C00C64, 0x408FF}});
    const size_t seen = Sim_Pattern_Test_Frames(0).size();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((recs = Sim_Pattern_Test_Frames(0)).size() < seen + 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(recs.size(), seen + 3);
    const sim_pattern_frame_t &a = recs[recs.size() - 2], &b = recs.back();
    EXPECT_EQ(b.frame, a.frame + 1);
    EXPECT_EQ(b.offset, (a.offset + 8u) % 256u);
    EXPECT_NE(a.digest[0], b.digest[0]);

    // The generator bypassed: the scene again, no digest.
    Reg_Write({{0x83C00C6C, 4}});
    const size_t before = Sim_Pattern_Test_Frames(0).size();
    Frames(Sim_Engine_Test_Ddr(0).size() + 3);
    EXPECT_LE(Sim_Pattern_Test_Frames(0).size(), before + 1);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00088), 0u);
}
