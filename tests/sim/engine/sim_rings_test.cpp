// The IDMA status words of the simulated ISP through the seam: bit 0 of 0x83C002FC (VIN's write
// channels 0 to 3) and of 0x83C0037C (its read channels) reads idle exactly while no channel of
// the bank takes frames, as the channel, VIN and camera registers say; a one-pass dump goes idle
// once its ring is full; the never-idle fault holds both busy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "isp/sim_engine.h"
#include "isp/sim_isp_test.h"
#include "isp/sim_rings.h"
#include "mem/sim_mem.h"
#include "sim_node_setup.h"
#include "sim_test.h"
#include "sim_video.h"
#include "sys_dev.h"

namespace {

constexpr u32 k_port = 0x18;
constexpr u32 k_width = 64, k_height = 32;
constexpr u32 k_wrIdle = 0x83C002FCu, k_rdIdle = 0x83C0037Cu;
constexpr u32 k_vinEnable = 0x83C00B68u, k_vinWork = 0x83C00AA0u, k_vinMode = 0x83C00AE0u;
constexpr u32 k_vinOffline = 1u << 7;
constexpr u32 k_ifbd = 0x83C00800u;
constexpr u32 k_dumpEn = 1u << 16, k_once = 1u << 17, k_restart = 1u << 23;
constexpr u32 k_raw16 = 4;

u32 Ifbc(u32 c, u32 word) { return SIM_REG_IFBC_BASE + 48u * c + 4u * word; }
u32 Ifbd(u32 c, u32 word) { return k_ifbd + 48u * c + 4u * word; }

// A camera in DDR offline input runs frames without a sensor while its video streams: the
// channels are programmed directly, as the firmware would.
class SimRings : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Sim_Test_Set_Board_Json(
                      R"({"ports":[],"scene":{"chart":"flat","reflectance":0.18,"noise":0},"isp":{"vinLineClock":1000000}})"),
                  0);
        m_memFd = Sys_Dev_Open(ISP_MEM_DEV_PATH, O_RDWR);
        ASSERT_GE(m_memFd, 0);
        // 100 x 100 at 1 MHz: a frame every 10 ms, VIN's window the camera's size.
        W(0x83C00AC8, (k_height - 1u) << 16);
        W(0x83C00ACC, (k_width - 1u) << 16);
        W(k_vinWork, k_vinOffline);
        W(0x83C00AEC, (100u << 16) | 100u);
        W(k_vinEnable, 3);
    }
    void TearDown() override
    {
        Sim_Isp_Test_Cbc_Never_Idle(false);
        if (m_video >= 0) {
            u32 type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
            Sys_Dev_Ioctl(m_video, VIDIOC_STREAMOFF, reinterpret_cast<uintptr_t>(&type));
            Sys_Dev_Close(m_video);
        }
        for (cma_memb_t &b : m_bufs) Sys_Dev_Ioctl(m_memFd, ISP_MEM_IOC_CMA_FREE, reinterpret_cast<uintptr_t>(&b));
        if (m_memFd >= 0) Sys_Dev_Close(m_memFd);
        Sim_Test_Reset();
    }
    static void W(u32 addr, u32 v) { ASSERT_EQ(Sim_Isp_Reg_Write(addr, v), 0); }
    static u32 R(u32 addr)
    {
        u32 v = 0;
        EXPECT_EQ(Sim_Isp_Reg_Read(addr, &v), 0);
        return v;
    }
    static bool Write_Idle() { return (R(k_wrIdle) & 1u) != 0; }
    static bool Read_Idle() { return (R(k_rdIdle) & 1u) != 0; }
    cma_memb_t Alloc(u32 size)
    {
        cma_memb_t rec = {};
        snprintf(rec.name, sizeof rec.name, "r%zu", m_bufs.size());
        rec.size = size;
        EXPECT_EQ(Sys_Dev_Ioctl(m_memFd, ISP_MEM_IOC_CMA_ALLOC, reinterpret_cast<uintptr_t>(&rec)), 0);
        m_bufs.push_back(rec);
        return rec;
    }
    // Write channel c as a RAW16 ring of `slots` frames (bit 17: one pass); not yet enabled.
    void Ring(u32 c, u32 slots, bool once)
    {
        const u32 stride = 2u * k_width, frame = stride * k_height;
        const cma_memb_t mem = Alloc(frame * slots);
        W(Ifbc(c, 4), static_cast<u32>(mem.phyAddr));
        W(Ifbc(c, 6), stride);
        W(Ifbc(c, 8), frame);
        m_ctrl = ((slots - 1u) << 8) | (once ? k_once : 0u) | k_raw16;
        W(Ifbc(c, 7), k_restart | m_ctrl);
    }
    void Stream_On()
    {
        ASSERT_NO_FATAL_FAILURE(Sim_Test_Open_Output(&m_video, k_width, k_height, k_port, 2));
        u32 type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        ASSERT_EQ(Sys_Dev_Ioctl(m_video, VIDIOC_STREAMON, reinterpret_cast<uintptr_t>(&type)), 0);
        // Running once its second frame has started.
        ASSERT_TRUE(Until([] { return Sim_Engine_Test_Frame(0) >= 2; }));
    }
    void Stream_Off()
    {
        u32 type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        ASSERT_EQ(Sys_Dev_Ioctl(m_video, VIDIOC_STREAMOFF, reinterpret_cast<uintptr_t>(&type)), 0);
    }
    // Waits (at most 5 s) for a condition.
    static bool Until(const std::function<bool()> &ok)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!ok()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    s32 m_memFd = -1, m_video = -1;
    u32 m_ctrl = 0;
    std::vector<cma_memb_t> m_bufs;
};

}  // namespace

// A channel that takes frames keeps its bank busy; each register that stops it (the channel's
// enable, VIN's enable, VIN's input hold, a read channel's start) makes the bank idle at once and
// leaves the other bank as it was.
TEST_F(SimRings, IdmaBusyOnlyWhileAChannelTakesFrames)
{
    struct stop_case {
        const char *what;
        bool write;  // a write ring (else a read channel)
        u32 channel;
        u32 addr, stopValue;  // the write that stops it
    } cases[] = {
        {"write ring, channel off", true, 0, Ifbc(0, 7), 0},
        {"write ring, VIN stopped", true, 1, k_vinEnable, 2},
        {"write ring, input held", true, 3, k_vinWork, k_vinOffline | (1u << 22)},
        {"read channel, channel off", false, 2, Ifbd(2, 7), k_raw16},
        {"read channel, no start", false, 3, Ifbd(3, 4), 0},
        {"read channel, input held", false, 1, k_vinWork, k_vinOffline | (1u << 20)},
        {"write ring, shadow held", true, 2, k_vinMode, 1u << 7},
        {"read channel, shadow held", false, 0, k_vinMode, (1u << 7) | (1u << 8)},
    };
    Stream_On();
    EXPECT_TRUE(Write_Idle());
    EXPECT_TRUE(Read_Idle());
    EXPECT_EQ(R(k_wrIdle), 1u) << "the idle bit reads 1 without a request";
    for (const stop_case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.write) {
            Ring(c.channel, 4, false);
            W(Ifbc(c.channel, 7), k_dumpEn | m_ctrl);
            // The ring takes frames for as long as it stays on: frames after the enable land.
            const size_t before = Sim_Rings_Test_Writes(c.channel).size();
            EXPECT_TRUE(Until([&] { return Sim_Rings_Test_Writes(c.channel).size() >= before + 2; }));
        } else {
            W(Ifbd(c.channel, 4), static_cast<u32>(Alloc(2u * k_width * k_height).phyAddr));
            W(Ifbd(c.channel, 7), k_dumpEn | k_raw16);
        }
        EXPECT_EQ(Write_Idle(), !c.write);
        EXPECT_EQ(Read_Idle(), c.write);
        W(c.addr, c.stopValue);
        EXPECT_TRUE(Write_Idle());
        EXPECT_TRUE(Read_Idle());
        // Back to the plain running camera for the next case.
        W(Ifbc(c.channel, 7), 0);
        W(Ifbd(c.channel, 7), 0);
        W(k_vinWork, k_vinOffline);
        W(k_vinEnable, 3);
        W(k_vinMode, 0);
    }
}

// VIN's shadow hold (bit 7) stops the write ring where it stands; bit 8 alone holds nothing.
TEST_F(SimRings, ShadowHoldStopsVinsDma)
{
    Stream_On();
    Ring(0, 8, false);
    W(Ifbc(0, 7), k_dumpEn | m_ctrl);
    ASSERT_TRUE(Until([] { return Sim_Rings_Test_Writes(0).size() >= 2; }));
    W(k_vinMode, 1u << 8);
    EXPECT_FALSE(Write_Idle());
    const size_t before = Sim_Rings_Test_Writes(0).size();
    ASSERT_TRUE(Until([&] { return Sim_Rings_Test_Writes(0).size() >= before + 2; }));
    W(k_vinMode, (1u << 7) | (1u << 8));
    EXPECT_TRUE(Write_Idle());
    const size_t held = Sim_Rings_Test_Writes(0).size();
    const u32 frame = Sim_Engine_Test_Frame(0);
    ASSERT_TRUE(Until([&] { return Sim_Engine_Test_Frame(0) >= frame + 3; }));
    EXPECT_EQ(Sim_Rings_Test_Writes(0).size(), held);
    W(k_vinMode, 1u << 8);
    EXPECT_FALSE(Write_Idle());
    ASSERT_TRUE(Until([&] { return Sim_Rings_Test_Writes(0).size() > held; }));
    // The ring goes on from the slot after the last it wrote.
    const auto w = Sim_Rings_Test_Writes(0);
    EXPECT_EQ(w[held].slot, (w[held - 1].slot + 1u) % 8u);
}

// An output dump ring: channel 13 (RGB24) and channels 16 and 17 (NV12) of the camera selected for
// outputs 0 and 1, one pass each, stamped consecutive frames at the channels' size, one done bit
// each when full; a noise-reduction channel unmasked
// fills its slot with the written pattern and raises its bit.
TEST_F(SimRings, OutputAndNoiseReductionRings)
{
    W(0x83C00064, 0);
    W(0x83C00038, (1u << 20) | (1u << 21));
    W(0x83C02174, 1u << 4);  // output 1: 4:2:0
    const u32 rgbStride = 3u * k_width, rgbFrame = rgbStride * k_height;
    const cma_memb_t rgb = Alloc(2u * rgbFrame);
    W(Ifbc(13, 4), static_cast<u32>(rgb.phyAddr));
    W(Ifbc(13, 6), rgbStride);
    W(Ifbc(13, 8), rgbFrame);
    const u32 y = k_width * k_height;
    const cma_memb_t yuv = Alloc(3u * y + 128u + 3u * y / 2u);
    W(Ifbc(16, 4), static_cast<u32>(yuv.phyAddr));
    W(Ifbc(17, 4), static_cast<u32>(yuv.phyAddr) + 3u * y + 128u);
    for (u32 c : {16u, 17u}) {
        W(Ifbc(c, 6), k_width);
        W(Ifbc(c, 8), c == 16 ? y : y / 2);
    }
    const u32 mvFrame = 256;
    const cma_memb_t mv = Alloc(mvFrame);
    W(Ifbc(4, 4), static_cast<u32>(mv.phyAddr));
    W(Ifbc(4, 8), mvFrame);
    W(Ifbc(4, 7), k_dumpEn | 10u);
    W(Ifbc(13, 7), k_restart | k_dumpEn | k_once | (1u << 8) | 7u);
    W(Ifbc(16, 7), k_restart | k_dumpEn | k_once | (2u << 8) | 1u);
    W(Ifbc(17, 7), k_restart | k_dumpEn | k_once | (2u << 8) | 1u);
    Stream_On();
    ASSERT_TRUE(Until([] { return Sim_Rings_Test_Writes(13).size() >= 2 && Sim_Rings_Test_Writes(16).size() >= 3; }));
    const u32 frame = Sim_Engine_Test_Frame(0);
    ASSERT_TRUE(Until([&] { return Sim_Engine_Test_Frame(0) >= frame + 2; }));
    EXPECT_TRUE(Sim_Rings_Test_Disagreements().empty());
    struct ring_case {
        u32 channel, slots, bytes;
        u64 base, offset;
    } cases[] = {{13, 2, rgbFrame, rgb.phyAddr, rgbFrame},
                 {16, 3, y, yuv.phyAddr, y},
                 {17, 3, y / 2, yuv.phyAddr + 3u * y + 128u, y / 2}};
    for (const ring_case &c : cases) {
        SCOPED_TRACE(c.channel);
        const auto w = Sim_Rings_Test_Writes(c.channel);
        ASSERT_EQ(w.size(), c.slots) << "one pass";
        for (u32 i = 0; i < c.slots; ++i) {
            EXPECT_EQ(w[i].slot, i);
            EXPECT_EQ(w[i].frame, w[0].frame + i);
            EXPECT_EQ(w[i].width, k_width);
            EXPECT_EQ(w[i].bytes, c.bytes);
            const u8 *mem = static_cast<const u8 *>(Sim_Mem_Resolve(SIM_MEM_SPACE_ISP, c.base + i * c.offset, c.bytes));
            ASSERT_NE(mem, nullptr);
            EXPECT_EQ(Sim_Rings_Digest(mem, c.bytes), w[i].digest);
            if (c.channel != 17) {
                u32 stamp[2];
                memcpy(stamp, mem, sizeof stamp);
                EXPECT_EQ(stamp[0], w[i].frame);
                EXPECT_EQ(stamp[1], k_width);
            }
        }
    }
    // Done bits: each dump's once, the unmasked noise-reduction channel's with each slot it fills.
    W(0x83C00064, 1u << 4);
    u32 rgbDone = 0, yuvDone = 0, mvDone = 0;
    for (const sim_engine_event_rec_t &e : Sim_Engine_Test_Events(0)) {
        if (e.id != 1) continue;
        rgbDone += (e.status & 0x2000u) != 0;
        yuvDone += (e.status & 0x10000u) != 0;
        mvDone += (e.status & 0x10u) != 0;
    }
    EXPECT_EQ(rgbDone, 1u);
    EXPECT_EQ(yuvDone, 1u);
    EXPECT_EQ(mvDone, Sim_Rings_Test_Writes(4).size());
    EXPECT_GE(mvDone, 2u);
    // The motion-vector slot holds the pattern of the frame last written.
    const u32 *words = static_cast<const u32 *>(Sim_Mem_Resolve(SIM_MEM_SPACE_ISP, mv.phyAddr, mvFrame));
    ASSERT_NE(words, nullptr);
    const u32 last = Sim_Rings_Test_Writes(4).back().frame;
    for (u32 i = 0; i < mvFrame / 4; ++i) ASSERT_EQ(words[i], (last * 0x01000193u) ^ (4u << 28) ^ i) << i;
}

// While the pre-scaler is on, an output dump ring takes the pre-scaled image (the whole window the
// pre-scaler takes, scaled), as the output writer does: a ring sized for VIN's window holds frames
// of the pre-scaled size, not the top-left part of the unscaled picture. While the pre-scaler is
// programmed inconsistently the ring is not written.
TEST_F(SimRings, OutputRingTakesThePreScaledImage)
{
    constexpr u32 k_top = 0x83C00000u, k_pscEnable = 1u << 9;
    constexpr u32 k_pw = k_width / 2u, k_ph = k_height / 2u;
    W(0x83C00064, 0);
    W(0x83C00038, 1u << 20);
    W(k_top, R(k_top) | k_pscEnable);
    W(SIM_ISP_PSC_BASE, 3u);
    W(SIM_ISP_PSC_BASE + 4u, k_pw | (k_ph << 16));
    W(SIM_ISP_PSC_BASE + 8u, (k_width << 13) / k_pw);
    W(SIM_ISP_PSC_BASE + 4u * 47u, (k_height << 17) / k_ph);
    const u32 stride = 3u * k_width, frame = stride * k_height;
    const cma_memb_t rgb = Alloc(frame);
    W(Ifbc(13, 4), static_cast<u32>(rgb.phyAddr));
    W(Ifbc(13, 6), stride);
    W(Ifbc(13, 8), frame);
    W(Ifbc(13, 7), k_restart | k_dumpEn | k_once | 7u);
    Stream_On();
    ASSERT_TRUE(Until([] { return !Sim_Rings_Test_Writes(13).empty(); }));
    const sim_ring_slot_rec_t w = Sim_Rings_Test_Writes(13).front();
    EXPECT_EQ(w.width, k_pw);
    EXPECT_EQ(w.height, k_ph);
    EXPECT_EQ(w.bytes, stride * k_ph);
    const u8 *mem = static_cast<const u8 *>(Sim_Mem_Resolve(SIM_MEM_SPACE_ISP, rgb.phyAddr, w.bytes));
    ASSERT_NE(mem, nullptr);
    u32 stamp[3];
    memcpy(stamp, mem, sizeof stamp);
    EXPECT_EQ(stamp[0], w.frame);
    EXPECT_EQ(stamp[1], k_pw);
    EXPECT_EQ(stamp[2], k_ph);
    EXPECT_EQ(Sim_Rings_Digest(mem, w.bytes), w.digest);
    for (const std::string &d : Sim_Rings_Test_Disagreements()) ADD_FAILURE() << d;
    // A horizontal ratio that disagrees with the sizes: the frames are refused, the restarted ring
    // takes none of them.
    // (A frame keeps the geometry it started with: the ring restarts once one has started after.)
    W(SIM_ISP_PSC_BASE + 8u, (k_width << 13) / k_pw + 100u);
    const u32 changed = Sim_Engine_Test_Frame(0);
    ASSERT_TRUE(Until([&] { return Sim_Engine_Test_Frame(0) >= changed + 2; }));
    W(Ifbc(13, 7), k_restart | k_dumpEn | k_once | 7u);
    const size_t written = Sim_Rings_Test_Writes(13).size();
    const u32 from = Sim_Engine_Test_Frame(0);
    ASSERT_TRUE(Until([&] { return Sim_Engine_Test_Frame(0) >= from + 3; }));
    EXPECT_EQ(Sim_Rings_Test_Writes(13).size(), written);
}

// A one-pass dump is busy until its last slot is written, then idle with the channel still
// enabled; a restart makes it busy again. A ring without bit 17 never finishes.
TEST_F(SimRings, OnePassDumpGoesIdleWhenItsRingIsFull)
{
    Stream_On();
    Ring(0, 3, true);
    W(Ifbc(0, 7), k_dumpEn | m_ctrl);
    EXPECT_FALSE(Write_Idle());
    ASSERT_TRUE(Until([] { return Write_Idle(); }));
    EXPECT_EQ(Sim_Rings_Test_Writes(0).size(), 3u) << "idle only once the ring is full";
    EXPECT_TRUE(Until([] { return Sim_Engine_Test_Frame(0) >= Sim_Rings_Test_Writes(0).back().frame + 2; }));
    EXPECT_TRUE(Write_Idle()) << "a finished dump writes nothing more";
    EXPECT_EQ(Sim_Rings_Test_Writes(0).size(), 3u);
    W(Ifbc(0, 7), k_restart | k_dumpEn | m_ctrl);
    EXPECT_FALSE(Write_Idle());
    // The ring of a zero-shutter-lag store wraps for ever.
    Ring(1, 2, false);
    W(Ifbc(1, 7), k_dumpEn | m_ctrl);
    ASSERT_TRUE(Until([] { return Sim_Rings_Test_Writes(1).size() >= 3; }));
    W(Ifbc(0, 7), 0);
    EXPECT_FALSE(Write_Idle());
}

// No camera running: enabled channels take nothing, so both banks are idle; the camera's stream
// end makes them idle again. The never-idle fault keeps both busy whatever runs, the other bits
// reading as written.
TEST_F(SimRings, IdmaIdleWithoutARunningCameraUnlessTheFaultHoldsIt)
{
    Ring(2, 2, false);
    W(Ifbc(2, 7), k_dumpEn | m_ctrl);
    W(Ifbd(2, 4), 0x1000);
    W(Ifbd(2, 7), k_dumpEn | k_raw16);
    EXPECT_TRUE(Write_Idle());
    EXPECT_TRUE(Read_Idle());
    Stream_On();
    EXPECT_FALSE(Write_Idle());
    EXPECT_FALSE(Read_Idle());
    Stream_Off();
    EXPECT_TRUE(Until([] { return Write_Idle() && Read_Idle(); }));
    W(k_wrIdle, 0x100);
    EXPECT_EQ(R(k_wrIdle), 0x101u);
    Sim_Isp_Test_Cbc_Never_Idle(true);
    EXPECT_EQ(R(k_wrIdle), 0x100u);
    EXPECT_EQ(R(k_rdIdle), 0u);
}

namespace {


}  // namespace

// An output dump is the output of its frame through the same stages: an NV12 dump of output 1
// (channels 16 and 17) and the NV12 stream of output 0 (port 0x18) of the same frame, both the
// unscaled input window, agree within 2 codes while DGN's white-balance gains colour both.
TEST_F(SimRings, AnOutputDumpCarriesTheStagesOfTheStreamOfItsFrame)
{
    W(0x83C00064, 0);
    // DGN on: unit digital gain, R x 2, B x 1.5.
    W(0x83C011A0, 4096u);
    W(0x83C011A8, 512u | (256u << 16));
    W(0x83C011AC, 384u | (256u << 16));
    W(0x83C00038, (1u << 20) | (1u << 21));
    W(0x83C02170, 1u << 6);  // output 0: 4:2:0
    W(0x83C02174, 1u << 4);  // output 1: 4:2:0
    const u32 y = k_width * k_height;
    // The stream's channels: luma 14, chroma 15 right behind it in each buffer.
    W(Ifbc(14, 4), 0x40000000u);
    W(Ifbc(15, 4), 0x40000000u + y);
    for (u32 c : {14u, 15u}) {
        W(Ifbc(c, 6), k_width);
        W(Ifbc(c, 7), 1u);
        W(Ifbc(c, 8), c == 14 ? y : y / 2);
    }
    // The dump: two frames of output 1.
    const cma_memb_t yuv = Alloc(2u * (y + y / 2));
    W(Ifbc(16, 4), static_cast<u32>(yuv.phyAddr));
    W(Ifbc(17, 4), static_cast<u32>(yuv.phyAddr) + 2u * y);
    for (u32 c : {16u, 17u}) {
        W(Ifbc(c, 6), k_width);
        W(Ifbc(c, 8), c == 16 ? y : y / 2);
    }
    ASSERT_NO_FATAL_FAILURE(Sim_Test_Open_Output(&m_video, k_width, k_height, k_port, 4));
    std::vector<cma_memb_t> out;
    for (u32 i = 0; i < 4; ++i) {
        out.push_back(Alloc(y + y / 2));
        ASSERT_NO_FATAL_FAILURE(Sim_Test_Queue(m_video, out.back(), i));
    }
    u32 type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    ASSERT_EQ(Sys_Dev_Ioctl(m_video, VIDIOC_STREAMON, reinterpret_cast<uintptr_t>(&type)), 0);
    ASSERT_TRUE(Until([] { return Sim_Engine_Test_Frame(0) >= 2; }));
    W(Ifbc(16, 7), k_restart | k_dumpEn | k_once | (1u << 8) | 1u);
    W(Ifbc(17, 7), k_restart | k_dumpEn | k_once | (1u << 8) | 1u);
    // The stream's frames by their stamp, each buffer queued again at once.
    std::map<u32, std::vector<u8>> frames;
    auto take = [&] {
        for (u32 index = 0; Sim_Test_Dequeue(m_video, &index);) {
            const u8 *p = reinterpret_cast<const u8 *>(out[index].virtAddr);
            u32 stamp = 0;
            memcpy(&stamp, p, sizeof stamp);
            frames[stamp].assign(p, p + y + y / 2);
            Sim_Test_Queue(m_video, out[index], index);
        }
    };
    ASSERT_TRUE(Until([&] {
        take();
        const auto w = Sim_Rings_Test_Writes(16);
        return w.size() == 2 && frames.count(w[0].frame) != 0 && frames.count(w[1].frame) != 0;
    }));
    EXPECT_TRUE(Sim_Rings_Test_Disagreements().empty());
    const auto luma = Sim_Rings_Test_Writes(16);
    const u8 *dump = static_cast<const u8 *>(Sim_Mem_Resolve(SIM_MEM_SPACE_ISP, yuv.phyAddr, 3u * y));
    ASSERT_NE(dump, nullptr);
    for (u32 i = 0; i < 2; ++i) {
        SCOPED_TRACE("slot " + std::to_string(i));
        const std::vector<u8> &stream = frames[luma[i].frame];
        const u8 *dy = dump + static_cast<size_t>(i) * y, *duv = dump + 2u * y + static_cast<size_t>(i) * (y / 2);
        int worst = 0;
        for (u32 k = 16; k < y; ++k) worst = std::max(worst, std::abs(dy[k] - stream[k]));
        for (u32 k = 0; k < y / 2; ++k) worst = std::max(worst, std::abs(duv[k] - stream[y + k]));
        EXPECT_LE(worst, 2);
        // The gains show: the grey card is reddish in both (V above neutral).
        EXPECT_GT(duv[1], 134);
    }
}

// The special channel (22) takes the pipe where TOP's tap code says, each tap in the format the
// dump modes give it: VIN's input, the combiner's 24 bits (a single exposure: its code << 14),
// L2Q's companded 12 bits (its top 12 while bypassed), the tone mapping's (L2Q's: not modelled),
// R, G, B after the latched stages at the demosaic tap, the infrared plane's black. Codes that
// select nothing and formats that do not suit the tap are disagreements, nothing written.
TEST_F(SimRings, TheSpecialChannelTakesThePipeAtItsTap)
{
    // DGN: R x 2, so the demosaic tap's R stands apart from the raw R.
    W(0x83C011A0, 4096u);
    W(0x83C011A8, 512u | (256u << 16));
    W(0x83C011AC, 256u | (256u << 16));
    Stream_On();
    // The raw R code of the flat card, from a RAW16 dump of VIN's input (10-bit samples).
    auto dump = [&](u32 tap, u32 format, u32 bytesPerPixel, bool l2qBypass = false) -> std::vector<u8> {
        W(0x83C00040, tap << 18);
        W(0x83C00DB4, l2qBypass ? 1u << 16 : 0u);
        const u32 stride = (bytesPerPixel * k_width + 31u) / 32u * 32u, frame = stride * k_height;
        const cma_memb_t mem = Alloc(frame);
        W(Ifbc(SIM_RING_SPECIAL, 4), static_cast<u32>(mem.phyAddr));
        W(Ifbc(SIM_RING_SPECIAL, 6), stride);
        W(Ifbc(SIM_RING_SPECIAL, 8), frame);
        W(Ifbc(SIM_RING_SPECIAL, 7), k_restart | k_dumpEn | k_once | format);
        const size_t before = Sim_Rings_Test_Writes(SIM_RING_SPECIAL).size();
        const size_t dis = Sim_Rings_Test_Disagreements().size();
        if (!Until([&] {
                return Sim_Rings_Test_Writes(SIM_RING_SPECIAL).size() > before || Sim_Rings_Test_Disagreements().size() > dis;
            }))
            return {};
        if (Sim_Rings_Test_Writes(SIM_RING_SPECIAL).size() == before) return {};
        const u8 *p = static_cast<const u8 *>(Sim_Mem_Resolve(SIM_MEM_SPACE_ISP, mem.phyAddr, frame));
        return std::vector<u8>(p, p + frame);
    };
    // Pixel (16, 16): an R site of the RGGB order, (16, 17) a G site.
    const std::vector<u8> raw = dump(0, k_raw16, 2);
    ASSERT_FALSE(raw.empty());
    const u32 r = raw[2 * (16 * 2 * k_width / 2 + 16)] | (raw[2 * (16 * 2 * k_width / 2 + 16) + 1] << 8);
    const u32 rawStride = 2u * k_width;
    auto at16 = [&](const std::vector<u8> &b, u32 stride, u32 x, u32 y) { return b[y * stride + 2 * x] | (b[y * stride + 2 * x + 1] << 8); };
    ASSERT_EQ(at16(raw, rawStride, 16, 16), r);
    ASSERT_GT(r, 50u);
    // 12-bit packed: two pixels in three bytes; the first of each pair in bits 0-11.
    auto at12 = [](const std::vector<u8> &b, u32 stride, u32 x, u32 y) {
        const u8 *o = &b[y * stride + 3 * (x / 2)];
        return x % 2 == 0 ? o[0] | ((o[1] & 0xFu) << 8) : (o[1] >> 4) | (o[2] << 4);
    };
    // The combiner's 24 bits: a single exposure's code << 14.
    const std::vector<u8> cmb = dump(1, 6, 3);
    ASSERT_FALSE(cmb.empty());
    const u32 stride24 = (3u * k_width + 31u) / 32u * 32u;
    const u32 v24 = cmb[16 * stride24 + 48] | (cmb[16 * stride24 + 49] << 8) | (cmb[16 * stride24 + 50] << 16);
    EXPECT_EQ(v24, r << 14);
    // L2Q: companded, or its top 12 bits while bypassed; the tone mapping's tap the same.
    const u32 q = static_cast<u32>(std::lround(std::clamp(4095.0 - std::sqrt(16777215.0 - (r << 14)), 0.0, 4095.0)));
    for (u32 tap : {2u, 3u}) {
        SCOPED_TRACE(tap);
        std::vector<u8> l2q = dump(tap, 2, 3);  // room for a whole line of three bytes a pixel
        ASSERT_FALSE(l2q.empty());
        const u32 stride = (3u * k_width + 31u) / 32u * 32u;
        EXPECT_EQ(at12(l2q, stride, 16, 16), q);
        l2q = dump(tap, 2, 3, true);
        ASSERT_FALSE(l2q.empty());
        EXPECT_EQ(at12(l2q, stride, 16, 16), r << 2);
    }
    // Demosaiced R, G, B at 8 bits after DGN: R doubled, G as it came.
    const std::vector<u8> dms = dump(4, 9, 3);
    ASSERT_FALSE(dms.empty());
    const u32 g = at16(raw, rawStride, 17, 16);
    EXPECT_NEAR(dms[16 * stride24 + 3 * 16], std::min(255u, 2u * r / 4u), 1);
    EXPECT_NEAR(dms[16 * stride24 + 3 * 16 + 1], g / 4u, 1);
    // The infrared plane: the black pedestal (none on this board).
    const std::vector<u8> ir = dump(6, 2, 3);
    ASSERT_FALSE(ir.empty());
    EXPECT_EQ(at12(ir, (3u * k_width + 31u) / 32u * 32u, 16, 16), 0u);
    // Nothing written: codes that select nothing, formats that do not suit the tap.
    struct bad_case {
        u32 tap, format;
        const char *text;
    } const bad[] = {{5, 2, "tap code 5 (0x83c00040 bits 18-20) selects no point of the pipe"},
                     {4, 2, "format 2 at the demosaic tap (4): its R, G, B need format 9"},
                     {0, 9, "format 9 (R, G, B) at the Bayer tap 0"}};
    for (const bad_case &b : bad) {
        SCOPED_TRACE(b.text);
        EXPECT_TRUE(dump(b.tap, b.format, 3).empty());
        const auto d = Sim_Rings_Test_Disagreements();
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(d.back(), std::string("channel 22: ") + b.text);
    }
}
