// The simulated frame engine through the seam: a camera whose sensor and video node stream runs
// frames; events, statistics slots, output buffers, gating, scene changes and faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "isp/sim_engine.h"
#include "isp/sim_isp_test.h"
#include "isp/sim_stats.h"
#include "scene/sim_scene.h"
#include "sim_node.h"
#include "sim_node_setup.h"
#include "sim_test.h"
#include "sim_video.h"
#include "sys_dev.h"

namespace {

// The virtual sensor streams whenever powered (always); 375 lines per frame at its line time
// make 90 frames a second, so tests see many frames quickly.
constexpr char k_board[] = R"({"ports":[{"port":0,"sensor":"dummy"}],
                               "scene":{"chart":"flat","reflectance":0.18,"noise":0}})";
constexpr u32 k_sensorAddr = 0x1A;
constexpr u32 k_vmax = 375;
constexpr u32 k_port = 0x18;  // VOUT1
constexpr u32 k_width = 64, k_height = 32;
constexpr u32 k_bufCount = 4;

struct event_rec {
    u32 id;
    isp_irq_payload_t p;
};

class SimEngine : public ::testing::Test {
protected:
    virtual const char *Board() { return k_board; }
    void SetUp() override
    {
        ASSERT_EQ(Sim_Test_Set_Board_Json(Board()), 0);
        m_memFd = Sys_Dev_Open(ISP_MEM_DEV_PATH, O_RDWR);
        ASSERT_GE(m_memFd, 0);
        m_stats = Alloc(ISP_STATS_SLOT_NUM * ISP_STATS_BUF_SIZE);
        // The sensor: frame length and an exposure of k_vmax - 1 lines, gain 1.
        Sensor_Write(0x3018, k_vmax & 0xFF);
        Sensor_Write(0x3019, k_vmax >> 8);
        Sensor_Write(0x301A, 0);
        Sensor_Write(0x3020, 0);
        // The statistics channel, VIN on.
        Reg_Write({{0x83C005D0, m_stats.phyAddr}, {0x83C005E0, ISP_STATS_BUF_SIZE}, {0x83C005DC, 1u << 16},
                   {0x83C00B68, 1}});
        m_config = Sys_Dev_Open(Sim_Test_Video_Path(-1).c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(m_config, 0);
        for (u32 id : {ISP_EVENT_ID_IRQ, ISP_EVENT_ID_IRQ_ERROR}) {
            v4l2_event_subscription sub = {};
            sub.type = ISP_EVENT_TYPE_CTRL;
            sub.id = id;
            ASSERT_EQ(Sys_Dev_Ioctl(m_config, VIDIOC_SUBSCRIBE_EVENT, reinterpret_cast<uintptr_t>(&sub)), 0);
        }
    }

    void TearDown() override
    {
        if (m_video >= 0) Sys_Dev_Close(m_video);
        if (m_config >= 0) Sys_Dev_Close(m_config);
        for (cma_memb_t &b : m_bufs) Sys_Dev_Ioctl(m_memFd, ISP_MEM_IOC_CMA_FREE, reinterpret_cast<uintptr_t>(&b));
        if (m_memFd >= 0) Sys_Dev_Close(m_memFd);
    }

    cma_memb_t Alloc(u32 size)
    {
        cma_memb_t rec = {};
        snprintf(rec.name, sizeof rec.name, "e%zu", m_bufs.size());
        rec.size = size;
        EXPECT_EQ(Sys_Dev_Ioctl(m_memFd, ISP_MEM_IOC_CMA_ALLOC, reinterpret_cast<uintptr_t>(&rec)), 0);
        memset(reinterpret_cast<void *>(rec.virtAddr), 0, size);
        m_bufs.push_back(rec);
        return rec;
    }

    // One command buffer through VIDIOC_APPLY_CMD on a sub-device, as the firmware applies it.
    void Apply(u32 kind, u32 dev, u32 bus, const void *entries, u32 count, u32 entrySize, u32 camera = 0)
    {
        cma_memb_t mem = Alloc(CMD_BUF_HEADER_SIZE + entrySize * count);
        auto *buf = reinterpret_cast<cmd_buf_t *>(mem.virtAddr);
        buf->config.camId = camera;
        buf->config.dev = dev;
        buf->config.bus = bus;
        buf->config.bufSize = CMD_BUF_HEADER_SIZE + entrySize * count;
        buf->cmdType = CMD_TYPE_PER_FRAME;
        buf->cmdCnt = count;
        memcpy(Cmd_Buf_Entries<u8>(buf), entries, entrySize * count);
        std::string path = Sim_Media_Test_Subdev_Path(kind, camera);
        s32 fd = Sys_Dev_Open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(Sys_Dev_Ioctl(fd, VIDIOC_APPLY_CMD, static_cast<uintptr_t>(mem.kernelAddr)), 0);
        Sys_Dev_Close(fd);
    }
    void Reg_Write(std::initializer_list<std::pair<u32, u64>> regs)
    {
        std::vector<cmd_ahb_setting_t> e;
        for (auto [addr, value] : regs) e.push_back(cmd_ahb_setting_t{CMD_ACCESS_WRITE, addr, nullptr, static_cast<u32>(value), 0});
        Apply(SIM_SUBDEV_ISP, CMD_DEV_ISP, CMD_BUS_AHB, e.data(), static_cast<u32>(e.size()), sizeof(cmd_ahb_setting_t));
    }
    void Sensor_Write(u32 reg, u32 value, u32 camera = 0)
    {
        cmd_i2c_setting_t e{0, k_sensorAddr, CMD_ACCESS_WRITE, 2, 1, reg, nullptr, value, 0};
        Apply(SIM_SUBDEV_SENSOR, CMD_DEV_SENSOR, CMD_BUS_I2C, &e, 1, sizeof e, camera);
    }

    // Opens the camera's node with an NV12 output on k_port, queues its buffers and streams on.
    void Stream_On(u32 fourcc = V4L2_PIX_FMT_NV12)
    {
        ASSERT_NO_FATAL_FAILURE(Sim_Test_Open_Output(&m_video, k_width, k_height, k_port, k_bufCount, fourcc));
        for (u32 i = 0; i < k_bufCount; ++i) {
            m_out.push_back(Alloc(k_width * k_height * 3 / 2));
            Qbuf(i);
        }
        Program_Output();
        u32 type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        ASSERT_EQ(Sys_Dev_Ioctl(m_video, VIDIOC_STREAMON, reinterpret_cast<uintptr_t>(&type)), 0);
    }
    // What the firmware programs for an unscaled NV12 k_width x k_height on output 0 (k_port):
    // the input window, the output enable, the conversion's 4:2:0 format and the luma and chroma
    // write channels (stride k_width, chroma right behind the luma).
    void Program_Output()
    {
        const u32 luma = k_width * k_height;
        Reg_Write({{0x83C00AC8, (k_height - 1) << 16}, {0x83C00ACC, (k_width - 1) << 16}, {0x83C00038, 1u << 20},
                   {0x83C02170, 1u << 6}, {0x83C00620 + 0x10, 0x40000000u}, {0x83C00620 + 0x18, k_width},
                   {0x83C00620 + 0x1C, 1u}, {0x83C00620 + 0x20, luma}, {0x83C00650 + 0x10, 0x40000000u + luma},
                   {0x83C00650 + 0x18, k_width}, {0x83C00650 + 0x1C, 1u}, {0x83C00650 + 0x20, luma / 2}});
    }
    void Stream_Off()
    {
        u32 type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        EXPECT_EQ(Sys_Dev_Ioctl(m_video, VIDIOC_STREAMOFF, reinterpret_cast<uintptr_t>(&type)), 0);
    }
    void Qbuf(u32 i) { Sim_Test_Queue(m_video, m_out[i], i); }

    // Takes events and finished buffers (re-queued at once, their first word kept) until done()
    // holds or 5 s have passed.
    // Takes every event and buffer queued now.
    void Drain()
    {
        bool once = false;
        Pump([&] {
            const bool done = once;
            once = true;
            return done;
        });
    }

    bool Pump(const std::function<bool()> &done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            bool any = false;
            v4l2_event ev;
            while (Sys_Dev_Ioctl(m_config, VIDIOC_DQEVENT, reinterpret_cast<uintptr_t>(&ev)) == 0) {
                event_rec r{ev.id, {}};
                memcpy(&r.p, ev.u.data, sizeof r.p);
                m_events.push_back(r);
                any = true;
            }
            for (u32 index = 0; m_video >= 0 && Sim_Test_Dequeue(m_video, &index);) {
                u32 stamp;
                memcpy(&stamp, reinterpret_cast<void *>(m_out[index].virtAddr), sizeof stamp);
                m_stamps.push_back(stamp);
                m_lastFrame.assign(reinterpret_cast<u8 *>(m_out[index].virtAddr),
                                   reinterpret_cast<u8 *>(m_out[index].virtAddr) + m_out[index].size);
                Qbuf(index);
                any = true;
            }
            if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::vector<u32> Frames_With(u32 bit, u32 id = ISP_EVENT_ID_IRQ) const
    {
        std::vector<u32> out;
        for (const event_rec &e : m_events) {
            if (e.id != id || (e.p.status & bit) == 0) continue;
            out.push_back(bit == ISP_IRQ_SOF ? e.p.sofFrameCnt : bit == ISP_IRQ_STATS_DONE ? e.p.aaaFrameCnt : e.p.solFrameCnt);
        }
        return out;
    }
    size_t Count(u32 bit) const { return Frames_With(bit).size(); }

    s32 m_memFd = -1, m_config = -1, m_video = -1;
    cma_memb_t m_stats{};
    std::vector<cma_memb_t> m_bufs, m_out;
    std::vector<event_rec> m_events;
    std::vector<u32> m_stamps;
    std::vector<u8> m_lastFrame;
};

bool Consecutive(const std::vector<u32> &v)
{
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i] != v[i - 1] + 1) return false;
    return true;
}

u64 Mean_G(const std::vector<u8> &block)
{
    const auto *b = reinterpret_cast<const isp_stats_buf_t *>(block.data());
    u64 sum = 0;
    for (u32 k = 0; k < ISP_STATS_AAC_BLOCKS; ++k) sum += Isp_Stats_Aac_Sum(b->aacG[k]);
    return sum / ISP_STATS_AAC_BLOCKS;
}

}  // namespace

TEST_F(SimEngine, AStreamingCameraRunsConsecutiveFramesWithEveryEventAndBuffer)
{
    // Without a streaming node the sensor alone runs nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Drain();
    EXPECT_TRUE(m_events.empty());
    Stream_On();
    ASSERT_TRUE(Pump([&] { return m_stamps.size() >= 12; }));
    const std::vector<u32> sof = Frames_With(ISP_IRQ_SOF);
    ASSERT_GE(sof.size(), 12u);
    EXPECT_EQ(sof.front(), 1u);
    EXPECT_TRUE(Consecutive(sof));
    EXPECT_TRUE(Consecutive(Frames_With(ISP_IRQ_SOL)));
    EXPECT_TRUE(Consecutive(Frames_With(ISP_IRQ_STATS_DONE)));
    // Stamps rise in DQBUF order from frame 1; a frame that finds no queued buffer (a slow reader,
    // as under the thread sanitizer) has no output, so gaps are allowed but no reordering.
    ASSERT_FALSE(m_stamps.empty());
    EXPECT_EQ(m_stamps.front(), 1u);
    EXPECT_TRUE(std::is_sorted(m_stamps.begin(), m_stamps.end()) &&
                std::adjacent_find(m_stamps.begin(), m_stamps.end()) == m_stamps.end());
    // Per frame: SOF, then SOL, then statistics and the VOUT1 done bit in one event; each event
    // carries the camera's counters and its context as ids.
    u32 seen = 0;
    for (size_t i = 0; i + 2 < m_events.size() && seen < 10; ++i) {
        const isp_irq_payload_t &a = m_events[i].p, &b = m_events[i + 1].p, &c = m_events[i + 2].p;
        if (a.status != ISP_IRQ_SOF) continue;
        const u32 n = a.sofFrameCnt;
        SCOPED_TRACE(n);
        EXPECT_EQ(a.solFrameCnt, n - 1);
        EXPECT_EQ(b.status, ISP_IRQ_SOL);
        EXPECT_EQ(b.sofFrameCnt, n);
        EXPECT_EQ(b.solFrameCnt, n);
        EXPECT_EQ(b.nxtSolFrameCnt, n + 1);
        EXPECT_EQ(b.aaaFrameCnt, n - 1);
        // The done bit only for a frame that found a queued buffer.
        const bool output = std::find(m_stamps.begin(), m_stamps.end(), n) != m_stamps.end();
        EXPECT_EQ(c.status, ISP_IRQ_STATS_DONE | (output ? ISP_IRQ_VOUT1_DONE : 0u));
        EXPECT_EQ(c.aaaFrameCnt, n);
        EXPECT_EQ(c.packedIds, Isp_Irq_Pack_Ids(0, 0, 0));
        EXPECT_EQ(a.sofId, 0u);
        ++seen;
    }
    EXPECT_EQ(seen, 10u);
    // The statistics block went into context 0's slot; the record keeps what was written.
    const auto stats = Sim_Engine_Test_Stats(0);
    ASSERT_FALSE(stats.empty());
    EXPECT_LE(stats.size(), SIM_ENGINE_STATS_KEPT);
    EXPECT_EQ(stats.back().addr, static_cast<u32>(m_stats.phyAddr));
    // The exposure in effect: k_vmax - 1 lines, unity gain, for every frame from 1.
    const auto exp = Sim_Engine_Test_Exposures(0);
    ASSERT_GE(exp.size(), 12u);
    EXPECT_EQ(exp.front().frame, 1u);
    EXPECT_EQ(exp.front().lines, k_vmax - 1);
    EXPECT_EQ(exp.front().gain, 1024u);
    EXPECT_EQ(exp.front().frameLength, k_vmax);
    // DQBUF order stamps as the record sees them.
    const auto dq = Sim_Engine_Test_Dq_Stamps(0, k_port);
    EXPECT_EQ(std::vector<u32>(dq.begin(), dq.begin() + 12), std::vector<u32>(m_stamps.begin(), m_stamps.begin() + 12));
    // The rendered NV12 frame: grey card luma past the stamp, neutral chroma.
    ASSERT_EQ(m_lastFrame.size(), k_width * k_height * 3 / 2);
    EXPECT_GT(m_lastFrame[k_width * 2], 20);
    EXPECT_NEAR(m_lastFrame[k_width * k_height + 1], 128, 40);
    // Stream off stops the frames; the counters start from 1 at the next stream-on.
    Stream_Off();
    const u32 last = Sim_Engine_Test_Frame(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_LE(Sim_Engine_Test_Frame(0), last + 1);
}

TEST_F(SimEngine, DoublingTheSceneLuminanceDoublesTheAacMeanOfTheSlot)
{
    Stream_On();
    ASSERT_TRUE(Pump([&] { return Count(ISP_IRQ_STATS_DONE) >= 3; }));
    auto stats = Sim_Engine_Test_Stats(0);
    const std::vector<u8> before = stats.back().data;
    // The slot holds, byte for byte, the newest block the record kept (read between frames).
    const u32 lastStats = stats.back().frame;
    sim_scene_t scene = Sim_Scene_Current();
    scene.luminance *= 2;
    ASSERT_EQ(Sim_Scene_Test_Set(scene), 0);
    // Wait for a block begun after the change: the one after lastStats may have been written
    // between reading the record and setting the scene.
    ASSERT_TRUE(Pump([&] {
        const auto now = Sim_Engine_Test_Stats(0);
        return !now.empty() && now.back().frame >= lastStats + 2;
    }));
    stats = Sim_Engine_Test_Stats(0);
    EXPECT_GE(stats.back().frame, lastStats + 2);
    const double ratio = static_cast<double>(Mean_G(stats.back().data)) / static_cast<double>(Mean_G(before));
    EXPECT_NEAR(ratio, 2.0, 0.2);
    Stream_Off();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto final = Sim_Engine_Test_Stats(0);
    EXPECT_EQ(memcmp(reinterpret_cast<void *>(m_stats.virtAddr), final.back().data.data(), ISP_STATS_BUF_SIZE), 0);
}

// The slot's statistics read the weight memory and the sub-window registers the camera's bank holds
// (still after the processor turns to another bank): AEP0 weighted 2 everywhere counts every cell
// twice, and an enabled sub-window never given a size is refused (the luma area left zero), reported
// once and kept in the record per frame.
TEST_F(SimEngine, TheSlotFollowsTheWeightMemoryAndRefusesASubWindowWithoutSize)
{
    Stream_On();
    ASSERT_TRUE(Pump([&] { return Count(ISP_IRQ_STATS_DONE) >= 2; }));
    auto aepSum = [](const std::vector<u8> &data) {
        const auto *b = reinterpret_cast<const isp_stats_buf_t *>(data.data());
        u64 n = 0;
        for (u32 k = 0; k < ISP_STATS_HIST_BINS; ++k) n += b->aep[0][k];
        return n;
    };
    const auto first = Sim_Engine_Test_Stats(0);
    const u64 plain = aepSum(first.back().data);
    ASSERT_GT(plain, 0u);
    for (u32 k = 0; k < SIM_STATS_WEIGHT_WORDS; ++k) Reg_Write({{SIM_STATS_AEP_WEIGHTS[0] + 4 * k, 0x22222222u}});
    Reg_Write({{SIM_STATS_REG_AEP1, Sim_Isp_Test_Reg(SIM_STATS_REG_AEP1) | 1u << 20}, {SIM_STATS_REG_SUB_CTRL, 1u << 8}});
    Reg_Write({{0x83C00048u, 1u}, {0x83C00050u, 1u}});  // the processor's access to bank 1
    // A block begun after the last write: frames go on while the writes are applied.
    const u32 last = Sim_Engine_Test_Stats(0).back().frame;
    ASSERT_TRUE(Pump([&] {
        const auto now = Sim_Engine_Test_Stats(0);
        return !now.empty() && now.back().frame >= last + 3;
    }));
    Stream_Off();
    const auto stats = Sim_Engine_Test_Stats(0);
    EXPECT_EQ(aepSum(stats.back().data), 2 * plain);
    const auto *b = reinterpret_cast<const isp_stats_buf_t *>(stats.back().data.data());
    for (u32 k = 0; k < ISP_STATS_AAY_BINS; ++k) ASSERT_EQ(b->aay[k], 0u) << k;
    const auto faults = Sim_Engine_Test_Stats_Faults(0);
    ASSERT_GE(faults.size(), 2u);
    EXPECT_NE(faults.back().text.find("sub-window 0 enabled with no size"), std::string::npos) << faults.back().text;
    EXPECT_GE(faults.front().frame, first.back().frame);
}

TEST_F(SimEngine, MaskedStatusBitsAreNeverDeliveredButErrorEventsAre)
{
    // SOL and VOUT1 done closed; SOF, statistics and errors still go out.
    Reg_Write({{SIM_REG_IRQ_MASK, ISP_IRQ_SOL | ISP_IRQ_VOUT1_DONE}});
    Stream_On();
    ASSERT_EQ(Sim_Engine_Test_Post_Error(0, 0x20, 0, 0, 0x80000000u, 0), 0);
    ASSERT_TRUE(Pump([&] { return Count(ISP_IRQ_SOF) >= 8 && !Frames_With(0x20, ISP_EVENT_ID_IRQ_ERROR).empty(); }));
    for (const event_rec &e : m_events) {
        if (e.id == ISP_EVENT_ID_IRQ) {
            EXPECT_EQ(e.p.status & (ISP_IRQ_SOL | ISP_IRQ_VOUT1_DONE), 0u);
        } else {
            EXPECT_EQ(e.id, ISP_EVENT_ID_IRQ_ERROR);
            EXPECT_EQ(e.p.status, 0x20u);
            EXPECT_EQ(e.p.errDetail[2], 0x80000000u);
            EXPECT_EQ(e.p.sofId, 0u);
        }
    }
    EXPECT_GE(Count(ISP_IRQ_STATS_DONE), 6u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C000B8), 0x80000000u);
    // The buffers were still written: the bit only is held back.
    EXPECT_FALSE(m_stamps.empty());
    // Every event closed, an error event still gets through.
    Reg_Write({{SIM_REG_IRQ_MASK, 0xFFFFFFFFu}});
    m_events.clear();
    ASSERT_EQ(Sim_Engine_Test_Post_Error(0, 0x8, 0x1000, 0, 0, 0), 0);
    ASSERT_TRUE(Pump([&] { return !m_events.empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    Drain();
    for (const event_rec &e : m_events) EXPECT_EQ(e.id, ISP_EVENT_ID_IRQ_ERROR);
}

TEST_F(SimEngine, DataNeedsVinRunningAndTheChannelButStartsOfFrameAndLineKeepComing)
{
    struct Case {
        const char *what;
        std::vector<std::pair<u32, u64>> regs;
    } cases[] = {
        {"VIN stopped", {{SIM_REG_VIN_ENABLE, 0}}},
        {"VIN held", {{SIM_REG_VIN_HOLD, 1u << 20}}},
        {"channel disabled", {{SIM_REG_IFBC_STATS_CTRL, 0}}},
    };
    Stream_On();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Pump([&] { return Count(ISP_IRQ_STATS_DONE) >= 2; }));
        for (auto [a, v] : c.regs) Reg_Write({{a, v}});
        // Take what was queued before the change, let a frame in flight finish, then count.
        Drain();
        const u32 from = Sim_Engine_Test_Frame(0) + 1;
        m_events.clear();
        const size_t stamps = m_stamps.size();
        ASSERT_TRUE(Pump([&] { return Count(ISP_IRQ_SOL) >= 6; }));
        for (u32 f : Frames_With(ISP_IRQ_STATS_DONE)) EXPECT_LT(f, from);
        const bool channelOnly = c.regs.front().first == SIM_REG_IFBC_STATS_CTRL;
        if (channelOnly) {
            EXPECT_GE(m_stamps.size(), stamps + 4) << "buffers go on without the statistics";
        } else {
            EXPECT_LE(m_stamps.size(), stamps + 1) << "no buffers while VIN does not run";
        }
        EXPECT_TRUE(Consecutive(Frames_With(ISP_IRQ_SOF)));
        Reg_Write({{SIM_REG_VIN_ENABLE, 1}, {SIM_REG_VIN_HOLD, 0}, {SIM_REG_IFBC_STATS_CTRL, 1u << 16}});
        m_events.clear();
    }
}

TEST_F(SimEngine, StatisticsComeEveryOnePlusSkipFrames)
{
    Reg_Write({{SIM_REG_STATS_SKIP, 2u << 1}});  // skip 2: frames 1, 4, 7, ...
    Stream_On();
    ASSERT_TRUE(Pump([&] { return Count(ISP_IRQ_STATS_DONE) >= 4; }));
    for (u32 f : Frames_With(ISP_IRQ_STATS_DONE)) EXPECT_EQ((f - 1) % 3, 0u) << f;
}

TEST_F(SimEngine, FaultsDropAndRepeatStartsOfFrameStopStatisticsAndPause)
{
    ASSERT_EQ(Sim_Engine_Test_Drop_Sof(0, 5, 7), 0);
    ASSERT_EQ(Sim_Engine_Test_Repeat_Sof(0, 10), 0);
    ASSERT_EQ(Sim_Engine_Test_Drop_Sof(0, 3, 2), -EINVAL);
    Stream_On();
    ASSERT_TRUE(Pump([&] { return Count(ISP_IRQ_SOF) >= 12; }));
    std::vector<u32> sof = Frames_With(ISP_IRQ_SOF);
    const std::vector<u32> want = {1, 2, 3, 4, 8, 9, 10, 10, 11, 12, 13, 14};
    EXPECT_EQ(std::vector<u32>(sof.begin(), sof.begin() + 12), want);
    for (u32 f : Frames_With(ISP_IRQ_SOL | ISP_IRQ_STATS_DONE)) EXPECT_TRUE(f < 5 || f > 7) << f;
    // Statistics stop for 3 statistics frames, then resume.
    const u32 at = Sim_Engine_Test_Frame(0);
    ASSERT_EQ(Sim_Engine_Test_Stop_Stats(0, 3), 0);
    m_events.clear();
    ASSERT_TRUE(Pump([&] { return Count(ISP_IRQ_STATS_DONE) >= 2; }));
    std::vector<u32> st = Frames_With(ISP_IRQ_STATS_DONE);
    std::vector<u32> sofs = Frames_With(ISP_IRQ_SOF);
    EXPECT_GE(st.front(), at + 3);
    EXPECT_EQ(st[1], st[0] + 1) << "then every frame again";
    // Paused: nothing at all, then frames go on consecutively.
    Sim_Engine_Test_Pause(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Drain();
    m_events.clear();
    const u32 paused = Sim_Engine_Test_Frame(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Drain();
    EXPECT_TRUE(m_events.empty());
    EXPECT_EQ(Sim_Engine_Test_Frame(0), paused);
    Sim_Engine_Test_Pause(false);
    // Events posted just before the pause may still be queued: look at the frames after it.
    auto after = [&] {
        std::vector<u32> out;
        for (u32 f : Frames_With(ISP_IRQ_SOF))
            if (f > paused) out.push_back(f);
        return out;
    };
    ASSERT_TRUE(Pump([&] { return after().size() >= 3; }));
    sofs = after();
    EXPECT_EQ(sofs.front(), paused + 1);
    EXPECT_TRUE(Consecutive(sofs));
}

TEST_F(SimEngine, AHostStallDelaysTheFramesInsteadOfBurstingThem)
{
    Stream_On();
    ASSERT_TRUE(Pump([&] { return Count(ISP_IRQ_SOF) >= 3; }));
    const u32 before = Sim_Engine_Test_Frame(0);
    {
        // The engine cannot run for 150 ms (more than ten frame periods), as when the host holds
        // the whole process.
        sim_lock_guard_t hold(Sim_Mutex());
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    ASSERT_TRUE(Pump([&] { return Sim_Engine_Test_Frame(0) >= before + 8; }));
    // The missed frames come one period after another (a little shorter while the time is made
    // up), never several at one instant.
    const double period = 1.0 / 90;
    std::vector<u64> sofAt;
    for (const sim_engine_event_rec_t &e : Sim_Engine_Test_Events(0))
        if (e.id == ISP_EVENT_ID_IRQ && (e.status & ISP_IRQ_SOF) != 0 && e.frame >= before) sofAt.push_back(e.timeNs);
    ASSERT_GE(sofAt.size(), 8u);
    // A burst would put the ten or more missed starts at one instant; a busy host may still delay
    // the engine's own thread once between two starts, so one short gap is allowed.
    size_t shortGaps = 0;
    for (size_t i = 1; i < sofAt.size(); ++i)
        if (static_cast<double>(sofAt[i] - sofAt[i - 1]) * 1e-9 <= period / 2) shortGaps++;
    EXPECT_LE(shortGaps, 1u);
}

namespace {

TEST_F(SimEngine, RawStageWordsAreLatchedAtStartOfFrameAndShowFromTheNextFrame)
{
    Stream_On();
    ASSERT_TRUE(Pump([&] { return m_stamps.size() >= 3; }));
    auto latched = Sim_Engine_Test_Latched(0);
    ASSERT_FALSE(latched.empty());
    // Reset values until something writes them.
    EXPECT_EQ(latched.back().dgn[0], 4096u);
    EXPECT_EQ(latched.back().dgn[2], 256u | 256u << 16);
    EXPECT_TRUE(latched.back().colour == sim_colour_words_t{});
    const u32 during = latched.back().frame;
    // DGN's gain, BLC's level, the colour matrix's RR and the second conversion's last word.
    // HSV comes out of reset bypassed: no colour block is flagged on.
    EXPECT_EQ(latched.back().unmodelled, 0u);
    EXPECT_EQ(latched.back().hsv[0], 1u << 15);
    EXPECT_EQ(latched.back().ltm[40], 0u);
    EXPECT_EQ(latched.back().pce[4], 0u);
    // With the local tone mapping's last word and the contrast enhancement's last word, recorded
    // though not rendered.
    Reg_Write({{0x83C011A0u, 8192u}, {0x83C01010u, 0x10000u}, {0x83C013E0u, 2000u}, {0x83C02168u, 7u},
               {0x83C016C0u, 1u << 15}, {0x83C01800u, 218u | 1u << 24}, {0x83C011E0u + 4 * 40, 0x1234u},
               {0x83C01710u, 0x1CE7A45u}});
    ASSERT_TRUE(Pump([&] {
        const auto l = Sim_Engine_Test_Latched(0);
        return !l.empty() && l.back().frame >= during + 3;
    }));
    latched = Sim_Engine_Test_Latched(0);
    u32 first = 0;
    for (const sim_latched_words_t &w : latched) {
        if (w.frame <= during) {
            EXPECT_EQ(w.dgn[0], 4096u) << "frame " << w.frame;  // the write during frame n is not in n
            EXPECT_EQ(w.colour.ccm[0], 1024u) << "frame " << w.frame;
        } else if (w.dgn[0] == 8192u && first == 0) {
            first = w.frame;
            EXPECT_EQ(w.blc[0], 0x10000u);
            EXPECT_EQ(w.colour.ccm[0], 2000u);
            EXPECT_EQ(w.colour.csc2[8], 7u);
            EXPECT_EQ(w.unmodelled, SIM_UNMODELLED_CSC_CHROMA);
            EXPECT_EQ(w.ltm[40], 0x1234u);
            EXPECT_EQ(w.ltm[39], 0u);
            EXPECT_EQ(w.pce[4], 0x1CE7A45u);
        }
    }
    // From the next start of frame (or the one after, when a start of frame came between the
    // record read and the write), and on every later frame.
    ASSERT_NE(first, 0u);
    EXPECT_LE(first, during + 2);
    for (const sim_latched_words_t &w : latched) {
        if (w.frame >= first) {
            EXPECT_EQ(w.dgn[0], 8192u) << "frame " << w.frame;
            EXPECT_EQ(w.colour.ccm[0], 2000u) << "frame " << w.frame;
        }
    }
    Stream_Off();
}

// With "recordStats": every block's "AAC histogram 1" (the G bins at byte 0xB000) with its frame,
// beyond the sixteen blocks kept whole, and every frame's latched words.
class SimEngineStatsRecord : public SimEngine {
protected:
    const char *Board() override
    {
        return R"({"ports":[{"port":0,"sensor":"dummy"}],"isp":{"recordStats":true},
                   "scene":{"chart":"colorchecker","noise":0}})";
    }
};

TEST_F(SimEngineStatsRecord, EveryBlocksHistogramAndEveryFramesWordsAreKept)
{
    Stream_On();
    ASSERT_TRUE(Pump([&] { return Sim_Engine_Test_Histograms(0).size() >= SIM_ENGINE_STATS_KEPT + 4; }));
    Stream_Off();
    const auto hists = Sim_Engine_Test_Histograms(0);
    const auto blocks = Sim_Engine_Test_Stats(0);
    const auto latched = Sim_Engine_Test_Latched_All(0);
    ASSERT_EQ(blocks.size(), static_cast<size_t>(SIM_ENGINE_STATS_KEPT));
    ASSERT_GT(hists.size(), blocks.size());
    // Consecutive frames, each the block's own bins.
    for (size_t i = 1; i < hists.size(); ++i) EXPECT_EQ(hists[i].frame, hists[i - 1].frame + 1);
    for (const sim_engine_stats_rec_t &b : blocks) {
        const auto h = std::find_if(hists.begin(), hists.end(), [&](const sim_engine_hist_rec_t &x) { return x.frame == b.frame; });
        ASSERT_NE(h, hists.end()) << "frame " << b.frame;
        const auto *blk = reinterpret_cast<const isp_stats_buf_t *>(b.data.data());
        ASSERT_EQ(h->bins.size(), static_cast<size_t>(ISP_STATS_HIST_BINS));
        EXPECT_TRUE(std::equal(h->bins.begin(), h->bins.end(), blk->aacHist[1])) << "frame " << b.frame;
        EXPECT_FALSE(std::equal(h->bins.begin(), h->bins.end(), blk->aacHist[0])) << "frame " << b.frame;
    }
    ASSERT_GT(latched.size(), static_cast<size_t>(SIM_ENGINE_STATS_KEPT));
    for (size_t i = 1; i < latched.size(); ++i) EXPECT_EQ(latched[i].frame, latched[i - 1].frame + 1);
}

TEST_F(SimEngine, WithoutRecordStatsNoHistogramsAreKept)
{
    Stream_On();
    ASSERT_TRUE(Pump([&] { return Count(ISP_IRQ_STATS_DONE) >= 3; }));
    Stream_Off();
    EXPECT_FALSE(Sim_Engine_Test_Stats(0).empty());
    EXPECT_TRUE(Sim_Engine_Test_Histograms(0).empty());
    EXPECT_TRUE(Sim_Engine_Test_Latched_All(0).empty());
}

}  // namespace

// ---- The board's workers ----

// The same frames with one worker (every output drawn at its frame's end, on the engine's thread)
// and with several (drawn ahead from the frame's start, outputs side by side, bands of rows): each
// case streams a fixed programming (so that every frame number has one right picture) and
// compares every delivered frame and every statistics block both runs have, byte for byte.
struct workers_case {
    const char *name;
    const char *scene;
    u32 cameras;
    bool hdr;
    bool focusAndClip = false;  // a focus motor (patches at their own distances) and output 0's Y clip
};

void PrintTo(const workers_case &c, std::ostream *os) { *os << c.name; }

class SimEngineWorkers : public SimEngine, public ::testing::WithParamInterface<workers_case> {
protected:
    static constexpr u32 k_w = 640, k_h = 360;
    const char *Board() override { return m_board.c_str(); }
    void SetUp() override {}
    void TearDown() override {}

    struct run_t {
        std::map<std::pair<u32, u32>, std::vector<u8>> frames;  // (camera, frame) -> the buffer
        std::map<std::pair<u32, u32>, std::vector<u8>> stats;   // (camera, frame) -> the block
    };

    run_t Run(u32 workers)
    {
        const workers_case &c = GetParam();
        m_board = std::string(R"({"ports":[{"port":0,"sensor":"dummy")") + (c.focusAndClip ? R"(,"motor":"dw9714"})" : "}") +
                  (c.cameras > 1 ? R"(,{"port":1,"sensor":"dummy"})" : "") + R"(],"timing":{"workers":)" +
                  std::to_string(workers) + R"(},"scene":)" + c.scene + "}";
        run_t out;
        SimEngine::SetUp();
        if (HasFatalFailure()) return out;
        for (u32 cam = 1; cam < c.cameras; ++cam) {
            Sensor_Write(0x3018, k_vmax & 0xFF, cam);
            Sensor_Write(0x3019, k_vmax >> 8, cam);
            Sensor_Write(0x301A, 0, cam);
            Sensor_Write(0x3020, 0, cam);
        }
        if (c.hdr) {
            // DOL2 on the dummy sensor (readout offset 509): 600 long lines over two frame lengths,
            // 100 middle ones before the offset, each its own gain; the combiner weighs the long
            // exposure by their ratio.
            for (auto [reg, value] : std::initializer_list<std::pair<u32, u32>>{
                     {0x3026, 0}, {0x3025, (2 * k_vmax - 600 - 1) >> 8}, {0x3024, (2 * k_vmax - 600 - 1) & 0xFF},
                     {0x3032, 0}, {0x3031, 0x01}, {0x3030, 0xFD}, {0x3021, (508 - 100) >> 8}, {0x3020, (508 - 100) & 0xFF},
                     {0x3014, 10}, {0x3010, 0x61}, {0x30F2, 20}})
                Sensor_Write(reg, value);
            Reg_Write({{0x83C00CAC, 4096u * 100 / 600}, {0x83C00CEC, 2800u | 3600u << 16}});
        }
        // The sharpening at work on every output, so its bands are drawn.
        Reg_Write({{0x83C01924, 1024u | 768u << 16}, {0x83C01980, 64u | 64u << 16}, {0x83C01984, 64u | 64u << 16},
                   {0x83C01988, 64u | 64u << 16}});
        // Output 0's effect on with neutral words and its Y clipped to [400, 3200] (12-bit).
        if (c.focusAndClip)
            Reg_Write({{0x83C020A8, 0}, {0x83C020AC, 1024u | 1024u << 16}, {0x83C020B0, 1024u | 1024u << 16},
                       {0x83C020B4, 100u | 800u << 16}, {0x83C020B8, 1024u << 16}, {0x83C020BC, 1024u << 16},
                       {0x83C020C4, 0}});
        const u32 luma = k_w * k_h;
        // Output 0 of every camera, unscaled: its VIN channel's window, the conversion's 4:2:0, the
        // write channels (stride k_w, chroma behind the luma).
        for (u32 cam = 0; cam < c.cameras; ++cam)
            Reg_Write({{0x83C00AC8 - 8 * cam, (k_h - 1) << 16}, {0x83C00ACC - 8 * cam, (k_w - 1) << 16}});
        Reg_Write({{0x83C00038, 1u << 20}, {0x83C02170, 1u << 6}, {0x83C00620 + 0x10, 0x40000000u},
                   {0x83C00620 + 0x18, k_w}, {0x83C00620 + 0x1C, 1u}, {0x83C00620 + 0x20, luma},
                   {0x83C00650 + 0x10, 0x40000000u + luma}, {0x83C00650 + 0x18, k_w}, {0x83C00650 + 0x1C, 1u},
                   {0x83C00650 + 0x20, luma / 2}});
        std::vector<s32> fds(c.cameras, -1);
        std::vector<std::vector<cma_memb_t>> bufs(c.cameras);
        for (u32 cam = 0; cam < c.cameras; ++cam) {
            Sim_Test_Open_Output(&fds[cam], k_w, k_h, k_port, k_bufCount, V4L2_PIX_FMT_NV12, static_cast<s32>(cam));
            if (HasFatalFailure()) return out;
            for (u32 i = 0; i < k_bufCount; ++i) {
                bufs[cam].push_back(Alloc(luma * 3 / 2));
                Sim_Test_Queue(fds[cam], bufs[cam][i], i);
            }
        }
        for (u32 cam = 0; cam < c.cameras; ++cam) {
            u32 type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
            EXPECT_EQ(Sys_Dev_Ioctl(fds[cam], VIDIOC_STREAMON, reinterpret_cast<uintptr_t>(&type)), 0);
        }
        // Every frame taken and its buffer queued again, until each camera delivered 12.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto enough = [&] {
            u32 least = ~0u;
            for (u32 cam = 0; cam < c.cameras; ++cam) {
                u32 n = 0;
                for (const auto &[key, bytes] : out.frames) n += key.first == cam;
                least = std::min(least, n);
            }
            return least >= 12;
        };
        while (!enough() && std::chrono::steady_clock::now() < end) {
            bool any = false;
            for (u32 cam = 0; cam < c.cameras; ++cam)
                for (u32 index = 0; Sim_Test_Dequeue(fds[cam], &index);) {
                    const auto *at = reinterpret_cast<const u8 *>(bufs[cam][index].virtAddr);
                    u32 stamp;
                    memcpy(&stamp, at, sizeof stamp);
                    out.frames[{cam, stamp}].assign(at, at + bufs[cam][index].size);
                    Sim_Test_Queue(fds[cam], bufs[cam][index], index);
                    any = true;
                }
            v4l2_event ev;
            while (Sys_Dev_Ioctl(m_config, VIDIOC_DQEVENT, reinterpret_cast<uintptr_t>(&ev)) == 0) any = true;
            if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(enough()) << "frames delivered: " << out.frames.size();
        for (u32 cam = 0; cam < c.cameras; ++cam) {
            for (const sim_engine_stats_rec_t &r : Sim_Engine_Test_Stats(cam)) out.stats[{cam, r.frame}] = r.data;
            u32 type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
            EXPECT_EQ(Sys_Dev_Ioctl(fds[cam], VIDIOC_STREAMOFF, reinterpret_cast<uintptr_t>(&type)), 0);
            Sys_Dev_Close(fds[cam]);
        }
        SimEngine::TearDown();
        m_video = m_config = m_memFd = -1;
        m_bufs.clear();
        Sim_Test_Reset();
        return out;
    }

    std::string m_board;
};

TEST_P(SimEngineWorkers, SeveralWorkersDrawEveryFrameAndBlockAsOneDoes)
{
    const run_t one = Run(1);
    ASSERT_FALSE(HasFailure());
    const run_t many = Run(4);
    ASSERT_FALSE(HasFailure());
    u32 frames = 0, blocks = 0;
    for (const auto &[key, bytes] : many.frames) {
        const auto it = one.frames.find(key);
        if (it == one.frames.end()) continue;
        SCOPED_TRACE("camera " + std::to_string(key.first) + " frame " + std::to_string(key.second));
        EXPECT_TRUE(bytes == it->second);
        ++frames;
    }
    for (const auto &[key, bytes] : many.stats) {
        const auto it = one.stats.find(key);
        if (it == one.stats.end()) continue;
        EXPECT_TRUE(bytes == it->second) << "camera " << key.first << " frame " << key.second;
        ++blocks;
    }
    // Both runs deliver most frame numbers (a frame that found no queued buffer has no picture).
    EXPECT_GE(frames, 8u * GetParam().cameras);
    EXPECT_GE(blocks, 4u * GetParam().cameras);
    // The runs differ from frame to frame (the noise is drawn afresh), so equal frames are the
    // same frame's.
    ASSERT_GE(many.frames.size(), 2u);
    EXPECT_FALSE(std::next(many.frames.begin())->second == many.frames.begin()->second);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SimEngineWorkers,
    ::testing::Values(workers_case{"Chart", R"({"chart":"colorchecker"})", 1, false},
                      workers_case{"Natural", R"({"chart":"natural"})", 1, false},
                      workers_case{"Hdr", R"({"chart":"window"})", 1, true},
                      workers_case{"TwoCameras", R"({"chart":"natural"})", 2, false},
                      // The lens at rest, the scene five focus widths off and a card at the focus.
                      workers_case{"FocusAndClip", R"({"chart":"natural","focusPosition":600,"patches":[{"rect":[0.3,0.3,0.6,0.6],"reflectance":[0.7,0.7,0.7],"focusPosition":300}]})", 1, false, true}),
    [](const ::testing::TestParamInfo<workers_case> &i) { return std::string(i.param.name); });
