// The application's callbacks: frame-rate prints, image dumps from the device's dma-buf pools,
// notifications (errors, acknowledgements to the Ethernet transport, recovery lines onto the
// command queue) and the NPU hand-off. Buffers come from a real device pool on the simulated
// board; the test writes known bytes into them through the seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/dma-buf.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <semaphore.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_callback.h"
#include "app_config.h"
#include "app_dev_buf.h"
#include "app_display.h"
#include "display/sim_display_test.h"
#include "app_device.h"
#include "app_layer.h"
#include "image_format.h"
#include "isp_dma_hw_intf.h"
#include "log.h"
#include "mem/sim_mem_test.h"
#include "sim_test.h"
#include "sys_dev.h"
#include "test_env.h"
#include "test_text.h"

namespace {

// Drives the application's result and notification callbacks through a fixture and checks what
// comes out: stdout, the log, dump files, transport writes, queued commands, shared memory and
// display commits. A test sets flags in the context or camera 0's configuration, takes
// pattern-filled buffers, wraps them in a request or message and hands that to the callback
// directly. The pattern depends on the frame number, so a dump, a shared-memory view or a display
// snapshot can be traced back to the frame it came from. Configurations, devices and recorded
// writes are globals, so setup and teardown reset state between tests.
std::string Sim_Path(const std::string &path) { return std::string(Test_Env_Dir()) + "/simroot" + path; }

// The Ethernet transport the acknowledgements go to: it records every Write.
std::vector<std::string> g_written;
// Copies exactly the given number of bytes instead of stopping at a NUL, so terminators stay part
// of the record and the tests can check that they are sent. Returns 0, the success a caller of the
// transport expects.
s32 Eth_Write(niss_t *, const void *data, u32 length)
{
    g_written.emplace_back(static_cast<const char *>(data), length);
    return 0;
}

// Holds one context with camera 0 wired up. A test that needs a second camera, the transport or
// the command thread connects it itself, so a plain test runs with those pointers null.
class AppCallback : public ::testing::Test {
protected:
    // The log and the globals are reset before anything is wired. Zeroing the context leaves the
    // thread, transport and NPU pointers null, which teardown relies on when it decides whether
    // there is a thread to destroy. The transport gets its write function here but stays
    // unconnected until a test sets ctx.pNissEth.
    void SetUp() override
    {
        Log_To_Test_File("cb.log", 0x5555555555555ul);
        App_Callback_Test_Reset();
        App_Config_Test_Reset();
        memset(&ctx, 0, sizeof ctx);
        ctx.cbs.Process_Result = App_Layer_Data_Callback;
        ctx.cbs.Notify = App_Layer_Notify;
        config = &g_config[0];
        config->camId = 0;
        ctx.pConfig[0] = config;
        ctx.pDevice[0] = &g_device[0];
        eth.Write = Eth_Write;
        g_written.clear();
    }
    // The order matters: the display is shut down while the buffers it was shown still exist, then
    // the buffers go back, then the pools are released, and the test-reset hooks run last. It also
    // runs after a failed assertion, so it copes with pools that were not created and a thread
    // that was not started.
    void TearDown() override
    {
        display_deinit();
        // Every buffer back to its pool first, then the pools go.
        for (dev_buf_pool_t *p : pools) {
            if (p == nullptr) continue;
            // All taken buffers sit in one list whichever pool they came from. A buffer belongs to
            // the pool whose own streamInfo it points to, so comparing that address sends each one
            // back to its owner.
            for (dev_buf_t *b : taken)
                if (b->pStreamInfo == &p->streamInfo) p->Return(p, b);
        }
        for (dev_buf_pool_t *&p : pools) {
            if (p != nullptr) {
                EXPECT_EQ(Device_Buf_Mgr_Release(&p), 0);
            }
        }
        if (ctx.pNissThread != nullptr) {
            // Messages on the queue are heap blocks owned by whoever dequeues them. A test that
            // stopped early may leave some behind, so they are drained and freed before the thread
            // that holds the queue is destroyed.
            for (void *r = Thread_OS_Msg_Dequeue(ctx.pNissThread, 0); r != nullptr; r = Thread_OS_Msg_Dequeue(ctx.pNissThread, 0))
                Mem_OS_Free(&r);
            Thread_OS_Destroy(&ctx.pNissThread);
        }
        Dev_Buf_Test_Reset();
        Isp_Mem_Fd_Test_Reset();
        App_Config_Test_Reset();
        Log_Test_Reset();
    }

    // The log is cached, so it is synced first; otherwise the file could lack the lines a test has
    // just caused. The text returned is the whole log since setup, so a search also finds lines
    // from earlier steps of the same test.
    static std::string Log_Text()
    {
        Log_Sync_Cache();
        return Read_File("cb.log");
    }

    // A pool of the stream and one buffer taken from it, its first bytes the frame number and
    // the rest a pattern of the frame.
    dev_buf_t *Buffer(u32 format, u32 width, u32 height, u32 frame, u16 streamId = 1)
    {
        stream_info_t info{};
        info.camId = 0;
        info.streamId = streamId;
        info.width = width;
        info.height = height;
        info.format = format;
        // One buffer per pool: the Get below takes it, and it stays taken until teardown. Tests
        // that deliver many frames reuse this buffer and change its frame number.
        info.maxBufNum = 1;
        // Taken by reference so that the acquire writes straight into the fixture's array, where
        // teardown finds it. The array has four slots, so a test may use at most four pools,
        // counting any it acquires itself.
        dev_buf_pool_t *&pool = pools[poolNum++];
        EXPECT_EQ(Device_Buf_Mgr_Acquire(&info, &pool), 0);
        dev_buf_t *buf = pool->Get(pool);
        EXPECT_NE(buf, nullptr);
        taken.push_back(buf);
        Fill(buf, frame);
        return buf;
    }
    // Byte i becomes (i * 7 + frame) mod 256, then the first four bytes are overwritten with the
    // frame number. For frame 5, byte 1000 is 7005 mod 256 = 93. The function returns void because
    // ASSERT_EQ needs that; if the mapping fails it leaves before the buffer's frame number is
    // changed.
    static void Fill(dev_buf_t *buf, u32 frame)
    {
        void *addr = nullptr;
        const size_t size = buf->pStreamInfo->size;
        ASSERT_EQ(Sys_Dev_Mmap(size, PROT_READ | PROT_WRITE, MAP_SHARED, buf->fd, 0, &addr), 0);
        auto *bytes = static_cast<u8 *>(addr);
        for (size_t i = 0; i < size; i++) bytes[i] = static_cast<u8>(i * 7 + frame);
        memcpy(bytes, &frame, sizeof frame);
        Sys_Dev_Munmap(addr, size);
        buf->frameNum = frame;
    }
    // Builds a request for camera 0; a test for another camera changes camId afterwards. An empty
    // list gives a result with no output streams, while a null entry still counts as a stream
    // position, one that came without a picture.
    static request_t Result(u32 frame, std::vector<dev_buf_t *> bufs, metadata_t *md = nullptr)
    {
        request_t r{};
        r.camId = 0;
        r.frameNum = frame;
        r.pMetadata = md;
        r.outputStreamNum = static_cast<u32>(bufs.size());
        for (size_t i = 0; i < bufs.size(); i++) r.ppOutputStreamBuffers[i] = bufs[i];
        return r;
    }
    // The request is taken by value, so the callback gets the address of a copy that lives just
    // for this call, and the test's own request stays as it was.
    s32 Deliver(request_t r) { return App_Layer_Data_Callback(&ctx.cbs, &r); }
    s32 Notify(notify_msg_t m) { return App_Layer_Notify(&ctx.cbs, &m); }

    app_ctx_t ctx;
    app_config_t *config = nullptr;
    niss_t eth{};
    dev_buf_pool_t *pools[4] = {};
    u32 poolNum = 0;
    // Every buffer a test has taken from a pool, including those it took without the helper. One
    // left out of this list would not be returned before its pool is released.
    std::vector<dev_buf_t *> taken;
};

// ---- Frame rates ----

TEST_F(AppCallback, WithTheTraceFlagEachStreamPrintsItsRateOncePerSecond)
{
    // Frames go out about every 33 ms for 2.3 s. That completes two one-second windows and leaves
    // the third unfinished, hence exactly two lines.
    ctx.showFps = 1;
    ctx.trace = 1;
    dev_buf_t *video = Buffer(IMAGE_FORMAT_NV12, 1920, 1080, 0);
    testing::internal::CaptureStdout();
    auto start = std::chrono::steady_clock::now();
    u32 frame = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2300)) {
        video->frameNum = frame;
        Deliver(Result(frame, {video}));
        frame++;
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t at = out.find("ShowFps: Camera[0], Stream[0], Frame["); at != std::string::npos;
         at = out.find("ShowFps: Camera[0], Stream[0], Frame[", at + 1))
        lines++;
    EXPECT_EQ(lines, 2u) << out;
    EXPECT_NE(out.find("], Fmt[0], W x H [1920 x 1080] ------ FPS: "), std::string::npos) << out;
    // The rate printed is about 30 (generous: the machine is shared).
    size_t at = out.find("FPS: ");
    ASSERT_NE(at, std::string::npos);
    // The 5 skips the characters of "FPS: ", so the parse starts at the number of the first line
    // printed.
    double fps = atof(out.c_str() + at + 5);
    EXPECT_GT(fps, 10.0);
    EXPECT_LT(fps, 40.0);
}

// The pipeline may deliver its first result at frame 2: the first window starts there, so no
// line reports a rate near 0 for a stream running at 30.
TEST_F(AppCallback, AStreamWhoseFirstFrameIsNotZeroPrintsItsRealRate)
{
    ctx.showFps = 1;
    ctx.trace = 1;
    dev_buf_t *video = Buffer(IMAGE_FORMAT_NV12, 1920, 1080, 2);
    testing::internal::CaptureStdout();
    auto start = std::chrono::steady_clock::now();
    // Numbering starts at 2 to match the buffer's first frame. 1.3 s is long enough for one window
    // and too short for a second, so one line is expected below and its rate must already be
    // realistic.
    for (u32 frame = 2; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1300); frame++) {
        video->frameNum = frame;
        Deliver(Result(frame, {video}));
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t at = out.find("FPS: "); at != std::string::npos; at = out.find("FPS: ", at + 1)) {
        lines++;
        const double fps = atof(out.c_str() + at + 5);
        EXPECT_GT(fps, 10.0) << out;
        EXPECT_LT(fps, 40.0) << out;
    }
    EXPECT_EQ(lines, 1u) << out;
}

// Frames whose numbers the stream skipped never came: the rate line counts them beside the ones
// that came without a picture; a number given twice loses nothing.
TEST_F(AppCallback, TheRateLineCountsTheFramesThatNeverCame)
{
    // Four numbers are skipped (5, 9, 10, 11), which gives Lost[4], and frame 13 arrives with a
    // null buffer, which gives Dropped[1]. The repeated 7 must change neither count.
    ctx.showFps = 1;
    ctx.trace = 1;
    dev_buf_t *video = Buffer(IMAGE_FORMAT_NV12, 1920, 1080, 1);
    testing::internal::CaptureStdout();
    auto start = std::chrono::steady_clock::now();
    u32 frame = 1;
    for (; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1100); frame++) {
        // 5 and 9 to 11 never come; 7 comes twice; 13 comes without a picture.
        if (frame == 5 || (frame >= 9 && frame <= 11)) continue;
        video->frameNum = frame;
        if (frame == 13) {
            Deliver(Result(frame, {nullptr}));
        } else {
            Deliver(Result(frame, {video}));
        }
        if (frame == 7) Deliver(Result(frame, {video}));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The loop ends 1.1 s after the start, so this extra frame makes the line due even if the host
    // ran slowly. If the line was already printed inside the loop, the next window is still far
    // from complete, so the count stays at one.
    video->frameNum = frame;
    Deliver(Result(frame, {video}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count_Of(out, "ShowFps: Camera[0], Stream[0], Frame["), 1u) << out;
    EXPECT_NE(out.find(", Dropped[1], Lost[4]\n"), std::string::npos) << out;
}

TEST_F(AppCallback, APreviewOnlyCameraCountsItsMetadataResults)
{
    ctx.showFps = 1;
    ctx.trace = 1;
    // One output stream is configured, yet the results below carry no buffers. The rate then has
    // to come from the results themselves, and with no buffer to describe, the line must leave out
    // the format part.
    config->streamCfg.outputStreamNum = 1;
    testing::internal::CaptureStdout();
    auto start = std::chrono::steady_clock::now();
    u32 frame = 0;
    for (; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1200); frame++) {
        Deliver(Result(frame, {}));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more after the loop: however a busy host paced it, this one comes more than a second
    // after the first, so the rate line is due.
    Deliver(Result(frame, {}));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ShowFps: Camera[0], Stream[0], Frame["), std::string::npos) << out;
    EXPECT_EQ(out.find("Fmt["), std::string::npos) << out;
    // Without the flag nothing is printed.
    ctx.showFps = 0;
    testing::internal::CaptureStdout();
    Deliver(Result(0, {}));
    EXPECT_TRUE(testing::internal::GetCapturedStdout().empty());
}

// ---- Dumps ----

TEST_F(AppCallback, DumpsWriteTheFramesWithAReadAccessAroundEach)
{
    // The count is used up by dumping: with period 1, frames 5 and 6 take it from 2 to 0, and
    // frame 7 finds nothing left, so it must leave no file.
    config->dumpNum[0] = 2;
    config->dumpPeriod[0] = 1;
    dev_buf_t *video = Buffer(IMAGE_FORMAT_NV12, 1920, 1080, 0);
    for (u32 frame : {5u, 6u, 7u}) {
        Fill(video, frame);
        Deliver(Result(frame, {video}));
    }
    for (u32 frame : {5u, 6u}) {
        SCOPED_TRACE(frame);
        std::string data = Read_File(Sim_Path("/mnt/nv12_1920_1080_id_0_1_" + std::to_string(frame) + ".yuv"));
        // 3110400 is 1920 * 1080 * 3 / 2, the full NV12 image with its half-size chroma.
        ASSERT_EQ(data.size(), 3110400u);
        u32 first = 0;
        memcpy(&first, data.data(), sizeof first);
        EXPECT_EQ(first, frame);
        EXPECT_EQ(static_cast<u8>(data[1000]), static_cast<u8>(1000 * 7 + frame));
    }
    EXPECT_TRUE(Read_File(Sim_Path("/mnt/nv12_1920_1080_id_0_1_7.yuv")).empty());
    EXPECT_EQ(config->dumpNum[0], 0u);
    // Each read is bracketed: START then END, never a mapping left behind.
    std::vector<sim_mem_sync_info_t> syncs = Sim_Test_Mem_Syncs();
    // Two dumped frames give two pairs of sync calls. Filling the buffers maps them without
    // syncing, so it adds nothing here, and frame 7, which is not dumped, adds none either.
    ASSERT_EQ(syncs.size(), 4u);
    for (size_t i = 0; i < syncs.size(); i += 2) {
        EXPECT_EQ(syncs[i].flags, static_cast<u64>(DMA_BUF_SYNC_READ | DMA_BUF_SYNC_START));
        EXPECT_EQ(syncs[i + 1].flags, static_cast<u64>(DMA_BUF_SYNC_READ | DMA_BUF_SYNC_END));
    }
    EXPECT_TRUE(Sim_Test_Mem_Mappings().empty());
}

// A period of 0 dumps frame 0 alone, even with count to spare. A period of 2 dumps the multiples
// of 2 until the count runs out: with a count of 2, frames 102 and 104 are written and 106 is not.
// A count of 0 dumps nothing.
TEST_F(AppCallback, DumpDueRules)
{
    struct due_case {
        const char *what;
        u8 num, period;
        std::vector<u32> frames;
        std::vector<u32> dumped;
    } cases[] = {
        {"PeriodZeroIsFrameZeroOnly", 2, 0, {0, 1, 2}, {0}},
        {"PeriodTwo", 2, 2, {1, 2, 3, 4, 5, 6}, {2, 4}},
        {"CountZero", 0, 1, {0, 1}, {}},
    };
    dev_buf_t *video = Buffer(IMAGE_FORMAT_NV12, 64, 32, 0);
    for (const due_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each case, because dumping counts it down and a case may end with some
        // left, as the first does after one dump out of two.
        config->dumpNum[0] = c.num;
        config->dumpPeriod[0] = c.period;
        // Each case's files apart: its frames are numbered from 100 x its index.
        const u32 base = 100 * static_cast<u32>(&c - cases);
        // The delivered number includes the base, and the dump rule sees that number. The
        // period-zero case must therefore stay first, where the base is 0, and a base has to be a
        // multiple of its case's period, as 100 is of 2.
        for (u32 f : c.frames) {
            video->frameNum = base + f;
            Deliver(Result(video->frameNum, {video}));
        }
        // Checks every frame offered, not just those expected, so an extra dump fails as well as a
        // missing one. A file that does not exist reads as empty.
        for (u32 f : c.frames) {
            const bool want = std::find(c.dumped.begin(), c.dumped.end(), f) != c.dumped.end();
            const std::string path = Sim_Path("/mnt/nv12_64_32_id_0_1_" + std::to_string(base + f) + ".yuv");
            EXPECT_EQ(!Read_File(path).empty(), want) << path;
        }
    }
}

TEST_F(AppCallback, OnceABufferIsDumpedTheRestOfTheResultFollows)
{
    // Just the first stream position gets a count. The second buffer is written because the first
    // one in the same result was.
    config->dumpNum[0] = 1;
    config->dumpPeriod[0] = 1;
    dev_buf_t *a = Buffer(IMAGE_FORMAT_NV12, 64, 32, 3, 1);
    dev_buf_t *b = Buffer(IMAGE_FORMAT_RGB24, 1000, 8, 3, 2);
    Deliver(Result(3, {a, b}));
    EXPECT_FALSE(Read_File(Sim_Path("/mnt/nv12_64_32_id_0_1_3.yuv")).empty());
    // The second position's count was not consumed; its buffer is written with a 1024-pixel stride.
    EXPECT_EQ(config->dumpNum[0], 0u);
    EXPECT_EQ(config->dumpNum[1], 0u);
    // The width of 1000 is rounded up to 1024 for the stride, so the file has 1024 * 8 * 3 = 24576
    // bytes rather than 24000.
    EXPECT_EQ(Read_File(Sim_Path("/mnt/rgb24_1000_8_id_0_2_3.rgb")).size(), 1024u * 8 * 3);
}

// Needs no fixture, since these helpers work from their arguments alone. The cases cover the three
// extensions, the byte format whose word is "cmd", and an unknown format number, 40, which falls
// back to "yuv".
TEST(AppDumpName, FormatWordsAndExtensions)
{
    struct name_case {
        u32 format;
        const char *name;
    } cases[] = {
        {IMAGE_FORMAT_NV12, "/mnt/nv12_1920_1080_id_0_1_9.yuv"},  {IMAGE_FORMAT_YUV444, "/mnt/yuv444_1920_1080_id_0_1_9.yuv"},
        {IMAGE_FORMAT_RGB32, "/mnt/rgb32_1920_1080_id_0_1_9.rgb"}, {IMAGE_FORMAT_RAW12, "/mnt/raw12_1920_1080_id_0_1_9.raw"},
        {IMAGE_FORMAT_BYTE, "/mnt/cmd_1920_1080_id_0_1_9.yuv"},    {40, "/mnt/yuv_1920_1080_id_0_1_9.yuv"},
    };
    for (const name_case &c : cases) {
        char name[128];
        App_Layer_Dump_Name(name, sizeof name, c.format, 1920, 1080, 0, 1, 9);
        EXPECT_STREQ(name, c.name);
    }
    // The last argument is a size that counts for the statistics format, where 777 comes back
    // unchanged. For the image formats the result follows from width, height and format, and the 1
    // passed here has no effect.
    EXPECT_EQ(App_Layer_Dump_Size(IMAGE_FORMAT_NV12, 1920, 1080, 1), 3110400u);
    EXPECT_EQ(App_Layer_Dump_Size(IMAGE_FORMAT_RGB24, 1000, 10, 1), 1024u * 10 * 3);
    EXPECT_EQ(App_Layer_Dump_Size(IMAGE_FORMAT_STATS, 1000, 10, 777), 777u);
}

// ---- Notifications ----

TEST_F(AppCallback, ErrorsAreReportedOnlyWithTheSummaryBitAndWithinTheirBound)
{
    // The message carries the addresses of these arrays split into high and low halves, not
    // copies. They must outlive both Notify calls, and a later change to words[0] is seen without
    // packing the message again.
    u64 words[3] = {0, 0x10, 0};
    std::string longText(300, 'x');
    const char *texts[2] = {"vin overflow", longText.c_str()};
    notify_msg_t m{};
    m.type = NOTIFY_MSG_ERROR;
    m.frameNum = 12;
    Notify_Msg_Pack_Addr(words, &m.msg.error.errAddrHi, &m.msg.error.errAddrLo);
    m.msg.error.errNum = 3;
    Notify_Msg_Pack_Addr(texts, &m.msg.error.textAddrHi, &m.msg.error.textAddrLo);
    m.msg.error.textNum = 2;
    m.msg.error.hwCamId = 0;
    m.msg.error.hwFrameCnt = 40;
    EXPECT_EQ(Notify(m), 0);
    EXPECT_EQ(Log_Text().find("NOTIFY_MSG_ERROR"), std::string::npos);
    // Bit 48 of the first word is the summary bit. Until it is set, the 0x10 in the second word is
    // not reported, which the first Notify has just shown.
    words[0] = 1ull << 48;
    EXPECT_EQ(Notify(m), 0);
    std::string log = Log_Text();
    EXPECT_NE(log.find("NOTIFY_MSG_ERROR: hwCamIdx 0, hwFrmCnt 40 swCamId 0 swFrameNum 12 error interrupt: \r\nvin "
                       "overflow\r\n" + std::string(125, 'x') + "\r\n"),
              std::string::npos)
        << log;
    // Of the 300 x's exactly 125 are kept, followed by the line end: the match above proves at
    // least that many, and this check proves no more.
    EXPECT_EQ(log.find(std::string(126, 'x')), std::string::npos);
    EXPECT_NE(log.find("The 1 overview and its detail interrupt error: 0x10"), std::string::npos);
}

TEST_F(AppCallback, AcknowledgementsGoToTheEthernetTransport)
{
    // Connects the recording transport. A write is acknowledged with "OK" while still pending; a
    // read has to wait for the handled status, because its answer carries the value.
    ctx.pNissEth = &eth;
    notify_msg_t m{};
    m.type = NOTIFY_MSG_EVENT_ACK;
    m.msg.evtAck.camId = 0;
    m.msg.evtAck.evtId = 0x2020B;
    m.msg.evtAck.dirt = META_EVT_DIRT_WRITE;
    m.msg.evtAck.data = 150;
    m.msg.evtAck.status = META_EVT_STATUS_PENDING;
    Notify(m);
    ASSERT_EQ(g_written.size(), 1u);
    EXPECT_EQ(g_written[0], std::string("OK\0", 3));
    // A read is answered only once handled, with the value read.
    m.msg.evtAck.dirt = META_EVT_DIRT_READ;
    Notify(m);
    EXPECT_EQ(g_written.size(), 1u);
    m.msg.evtAck.status = META_EVT_STATUS_HANDLED;
    Notify(m);
    ASSERT_EQ(g_written.size(), 2u);
    // The id is printed in lower-case hex and the direction as its number. Comparing sizeof expect
    // bytes includes the terminating NUL, which is sent as part of the answer.
    const char expect[] = "camId = 0, id = 0x2020b, dirt = 1, data = 150";
    EXPECT_EQ(g_written[1], std::string(expect, sizeof expect));
    // Another direction: nothing.
    m.msg.evtAck.dirt = 7;
    Notify(m);
    EXPECT_EQ(g_written.size(), 2u);
}

// Each recovery kind becomes zero or more set lines and then a start command. The test takes the
// commands off the thread's queue itself and compares them in order, since the settings have to
// arrive before the start that applies them.
TEST_F(AppCallback, RecoveryRequestsBecomeCommandLines)
{
    thread_os_params_t params{};
    snprintf(params.name, sizeof params.name, "APP_NISS_Thread");
    params.msgQueueNum = 1;
    params.intervalUs = 100000;
    ctx.pNissThread = Thread_OS_Create(&params);
    ASSERT_NE(ctx.pNissThread, nullptr);
    // With a second camera present, kind 0 shows which settings are shared: hdr=2 goes to the
    // reporting camera alone, while fps=7 is sent for camera 0 and camera 1.
    ctx.pConfig[1] = &g_config[1];
    ctx.pDevice[1] = &g_device[1];
    struct rcvy_case {
        u32 kind;
        u32 camId;
        u32 v0, v1;
        std::vector<std::pair<u32, std::string>> lines;
    } cases[] = {
        {0, 0, 2, 7, {{APP_CMD_SET, "camid=0,hdr=2"}, {APP_CMD_SET, "camid=0,fps=7"}, {APP_CMD_SET, "camid=1,fps=7"},
                      {APP_CMD_START, ""}}},
        {NOTIFY_RCVY_ISP_RESET, 1, 0, 0, {{APP_CMD_SET, "camid=1,restart=1"}, {APP_CMD_START, ""}}},
        {3, 0, 0, 0, {{APP_CMD_START, ""}}},
        {4, 0, 0, 0, {{APP_CMD_SET, "camid=0,restart=1"}, {APP_CMD_START, ""}}},  // hardware 3A skip back to 0
    };
    for (const rcvy_case &c : cases) {
        SCOPED_TRACE(c.kind);
        notify_msg_t m{};
        m.type = NOTIFY_MSG_RECOVERY;
        m.camId = c.camId;
        m.msg.rcvy.kind = c.kind;
        m.msg.rcvy.param[0] = c.v0;
        m.msg.rcvy.param[1] = c.v1;
        Notify(m);
        for (const auto &line : c.lines) {
            auto *cmd = static_cast<app_cmd_t *>(Thread_OS_Msg_Dequeue(ctx.pNissThread, 0));
            ASSERT_NE(cmd, nullptr);
            EXPECT_EQ(cmd->kind, line.first);
            // An empty expected text means that just the kind of command is checked, as for the
            // start commands.
            if (!line.second.empty()) {
                EXPECT_STREQ(cmd->text, line.second.c_str());
            }
            // The receiver owns a dequeued command and frees it.
            Mem_OS_Free(&cmd);
        }
        // Nothing may follow the expected lines. This also makes sure that the next case starts
        // from an empty queue.
        EXPECT_EQ(Thread_OS_Msg_Dequeue(ctx.pNissThread, 0), nullptr);
    }
    EXPECT_NE(Log_Text().find("******Run NOTIFY_RCVY_ISP_RESET*******"), std::string::npos);
    EXPECT_NE(Log_Text().find("******3A FRAME SKIP RESET TO 0 NEED Run NOTIFY_RCVY_ISP_RESET*******"), std::string::npos);
}

// A restart with DDR offline settings (kind 2): the camera's set line with all three, then start.
TEST_F(AppCallback, DdrOfflineRecoveryRestartsTheCameraWithItsSettings)
{
    thread_os_params_t params{};
    snprintf(params.name, sizeof params.name, "APP_NISS_Thread");
    params.msgQueueNum = 1;
    params.intervalUs = 100000;
    ctx.pNissThread = Thread_OS_Create(&params);
    ASSERT_NE(ctx.pNissThread, nullptr);
    // The three parameters map in order to ddrOffline, ddrOfflineProcNum and ddrOfflineImgType;
    // the distinct values 1, 4 and 7 would show a swap. All three travel in one set line, so a
    // single command is expected before the start.
    notify_msg_t m{};
    m.type = NOTIFY_MSG_RECOVERY;
    m.camId = 0;
    m.msg.rcvy.kind = 2;
    m.msg.rcvy.param[0] = 1;
    m.msg.rcvy.param[1] = 4;
    m.msg.rcvy.param[2] = 7;
    Notify(m);
    const std::pair<u32, std::string> lines[] = {
        {APP_CMD_SET, "camid=0,ddrOffline=1,ddrOfflineProcNum=4,ddrOfflineImgType=7"}, {APP_CMD_START, ""}};
    for (const auto &line : lines) {
        auto *cmd = static_cast<app_cmd_t *>(Thread_OS_Msg_Dequeue(ctx.pNissThread, 0));
        ASSERT_NE(cmd, nullptr);
        EXPECT_EQ(cmd->kind, line.first);
        if (!line.second.empty()) {
            EXPECT_STREQ(cmd->text, line.second.c_str());
        }
        Mem_OS_Free(&cmd);
    }
    EXPECT_EQ(Thread_OS_Msg_Dequeue(ctx.pNissThread, 0), nullptr);
}

// ---- NPU hand-off (names under the simulation root's prefix: every check in this one case) ----

TEST_F(AppCallback, TheNpuConsumerGetsEachPositionZeroFrame)
{
    // 640 x 480 at three bytes a pixel is 921600 bytes, the size the shared memory must have
    // below. The settings come before the create call, which sizes the memory from them.
    config->npuEn = 1;
    config->npuHeight = 480;
    config->npuWidth = 640;
    ASSERT_EQ(App_Layer_Create_NPU(&ctx), 0);
    ASSERT_NE(ctx.pNpuSem, nullptr);
    ASSERT_GT(ctx.npuShmFd, 0);
    // The consumer's side, by the names the platform gives them; on the simulated board they are
    // not the host-wide ones, so parallel runs cannot meet.
    char semName[128], shmName[128];
    ASSERT_EQ(Sys_Dev_Map_Ipc_Name("sem_npu", semName, sizeof semName), 0);
    ASSERT_EQ(Sys_Dev_Map_Ipc_Name("/my_shared_memory", shmName, sizeof shmName), 0);
    EXPECT_STRNE(shmName, "/my_shared_memory");
    // Nothing exists under the plain name either, so the mapped name is the one really in use.
    EXPECT_EQ(shm_open("/my_shared_memory", O_RDONLY, 0), -1);
    sem_t *sem = sem_open(semName, 0);
    ASSERT_NE(sem, SEM_FAILED);
    int fd = shm_open(shmName, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    struct stat st{};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 921600);
    void *view = mmap(nullptr, 921600, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(view, MAP_FAILED);

    dev_buf_t *video = Buffer(IMAGE_FORMAT_NV12, 1920, 1080, 21);
    // One post is one frame's permission. The delivery takes it, copies the frame and posts it
    // back, and sem_trywait below then succeeds once.
    ASSERT_EQ(sem_post(sem), 0);  // the consumer is ready
    Deliver(Result(21, {video}));
    u32 first = 0;
    memcpy(&first, view, sizeof first);
    EXPECT_EQ(first, 21u);
    // The last byte of the view proves that the copy fills the whole shared memory. It equals the
    // buffer's byte at the same offset, here 14 for frame 21, so the data is copied as it stands
    // and not scaled to 640 x 480.
    EXPECT_EQ(static_cast<const u8 *>(view)[921599], static_cast<u8>(921599u * 7 + 21));
    // The semaphore was posted back.
    EXPECT_EQ(sem_trywait(sem), 0);
    // Nobody posts: the frame is skipped after the wait.
    Fill(video, 22);
    // The sem_trywait above took the semaphore back to zero, so this delivery finds no permission.
    // It must wait a short while, at least 9 ms, then give up and leave frame 21 in the shared
    // memory.
    auto start = std::chrono::steady_clock::now();
    Deliver(Result(22, {video}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9));
    memcpy(&first, view, sizeof first);
    EXPECT_EQ(first, 21u);

    munmap(view, 921600);
    close(fd);
    sem_close(sem);
    ASSERT_EQ(App_Layer_Release_NPU(&ctx), 0);
    // Both are gone from the host once released.
    EXPECT_LT(shm_open(shmName, O_RDONLY, 0), 0);
    EXPECT_EQ(sem_open(semName, 0), SEM_FAILED);
}

// ---- Display ----

// The display block a "display" line fills.
display_config_t Display_Config(std::vector<u32> planes, u32 width = 1920, u32 height = 1080, const char *device = nullptr)
{
    display_config_t d{};
    // The list holds plane indices: each enables its own slot and adds to the count, so a plane
    // must be listed just once.
    for (u32 k : planes) {
        d.planeEn[k] = 1;
        d.planeNum++;
    }
    d.width = width;
    d.height = height;
    d.ctrlId = 1;
    d.crtcId = 2;
    d.planeId = 31;
    snprintf(d.format, sizeof d.format, "NV12");
    // Without a device name the deviceGiven flag stays 0, so the default controller is used. That
    // differs from giving an unknown name, which the argument test covers separately.
    if (device != nullptr) {
        snprintf(d.device, sizeof d.device, "%s", device);
        d.deviceGiven = 1;
    }
    d.configured = 1;
    return d;
}

// Recovers the argument list from the printed text. The 15 skips the heading with its newline, and
// reading stops at the first line of another shape. Each printed index must equal the number of
// arguments read so far, so a gap or a repeat fails.
std::vector<std::string> Printed_Argv(const std::string &out)
{
    std::vector<std::string> argv;
    std::istringstream in(out.substr(out.find("drm cmd line: \n") + 15));
    std::string line;
    while (std::getline(in, line)) {
        int index = 0;
        char arg[128] = {};
        if (sscanf(line.c_str(), "argc %d argv %127s", &index, arg) != 2) break;
        EXPECT_EQ(static_cast<size_t>(index), argv.size());
        argv.emplace_back(arg);
    }
    return argv;
}

// One plane fills the screen without offset or zpos. With several, the screen doubles to
// 3840x2160, the planes take its quarters row by row, their ids go up by 30 from 31, and zpos
// counts down from 3, so the first plane is on top. An unknown device name ends up on the same
// controller as none.
TEST_F(AppCallback, TheDisplayLineBecomesTheArgumentVector)
{
    struct argv_case {
        const char *what;
        display_config_t cfg;
        std::vector<std::string> argv;
    } cases[] = {
        {"OnePlane", Display_Config({0}),
         {"tesseldp", "-M", "tesseldp", "-D", "14080000.disp-controller", "-s", "1@2:1920x1080@XR24", "-P",
          "31@2:1920x1080@NV12", "-w", "31:COLOR_ENCODING:1", "-w", "31:COLOR_RANGE:1", "-b", "0"}},
        {"TwoPlanes", Display_Config({0, 1}),
         {"tesseldp", "-M", "tesseldp", "-D", "14080000.disp-controller", "-s", "1@2:3840x2160@XR24", "-P",
          "31@2:1920x1080+0+0@NV12", "-P", "61@2:1920x1080+1920+0@NV12", "-w", "31:zpos:3", "-w", "61:zpos:2", "-w",
          "31:COLOR_ENCODING:1", "-w", "31:COLOR_RANGE:1", "-w", "61:COLOR_ENCODING:1", "-w", "61:COLOR_RANGE:1", "-b", "0"}},
        // Every plane: the vector's longest, each plane told the stream's encoding.
        {"FourPlanes", Display_Config({0, 1, 2, 3}),
         {"tesseldp", "-M", "tesseldp", "-D", "14080000.disp-controller", "-s", "1@2:3840x2160@XR24", "-P",
          "31@2:1920x1080+0+0@NV12", "-P", "61@2:1920x1080+1920+0@NV12", "-P", "91@2:1920x1080+0+1080@NV12", "-P",
          "121@2:1920x1080+1920+1080@NV12", "-w", "31:zpos:3", "-w", "61:zpos:2", "-w", "91:zpos:1", "-w", "121:zpos:0",
          "-w", "31:COLOR_ENCODING:1", "-w", "31:COLOR_RANGE:1", "-w", "61:COLOR_ENCODING:1", "-w", "61:COLOR_RANGE:1",
          "-w", "91:COLOR_ENCODING:1", "-w", "91:COLOR_RANGE:1", "-w", "121:COLOR_ENCODING:1", "-w", "121:COLOR_RANGE:1",
          "-b", "0"}},
        {"Usb3", Display_Config({0}, 1920, 1080, "USB3"),
         {"tesseldp", "-M", "tesseldp", "-D", "141d0000.disp-controller", "-s", "1@2:1920x1080@XR24", "-P",
          "31@2:1920x1080@NV12", "-w", "31:COLOR_ENCODING:1", "-w", "31:COLOR_RANGE:1", "-b", "0"}},
        {"UnknownDevice", Display_Config({0}, 1920, 1080, "HDMI9"),
         {"tesseldp", "-M", "tesseldp", "-D", "14080000.disp-controller", "-s", "1@2:1920x1080@XR24", "-P",
          "31@2:1920x1080@NV12", "-w", "31:COLOR_ENCODING:1", "-w", "31:COLOR_RANGE:1", "-b", "0"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        EXPECT_EQ(display_init(&c.cfg), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(Printed_Argv(out), c.argv) << out;
        // Compares what the display side received as well as what was printed, so the two cannot
        // drift apart unnoticed.
        EXPECT_EQ(Sim_Display_Argv(), c.argv);
        display_deinit();
    }
}

// The RGB the display shows for pixel (x, y) of an NV12 image of the test pattern.
void Expected_Rgb(u32 frame, u32 pitch, u32 height, u32 x, u32 y, int rgb[3])
{
    // Recomputes the fill pattern from an offset, without reading the buffer. The first four bytes
    // are the frame number, lowest byte first, because they were copied over the pattern.
    auto byte = [&](size_t i) -> int {
        if (i < 4) return static_cast<u8>(frame >> (8 * i));
        return static_cast<u8>(i * 7 + frame);
    };
    int Y = byte(static_cast<size_t>(y) * pitch + x);
    // Chroma starts after the luma rows, and two rows and two columns share one U, V pair, hence y
    // / 2 and the even x. For pixel (5, 3) at 1920 x 1080, luma is at offset 5765 and U at 2073600
    // + 1920 + 4 = 2075524, with V right after it.
    size_t uv = static_cast<size_t>(pitch) * height + static_cast<size_t>(y / 2) * pitch + (x & ~1u);
    int U = byte(uv) - 128, V = byte(uv + 1) - 128;
    // A buffer no ISP output wrote shows as the conversion's power-on encoding: BT.709 full range.
    rgb[0] = std::clamp(static_cast<int>(std::lround(Y + 1.5748 * V)), 0, 255);
    // For frame 999, pixel (5, 3) has Y 138, U 3 and V 10, which gives RGB 154, 133, 144. Clamping
    // matters because strong chroma pushes a channel outside 0 to 255.
    rgb[1] = std::clamp(static_cast<int>(std::lround(Y - 0.1873 * U - 0.4681 * V)), 0, 255);
    rgb[2] = std::clamp(static_cast<int>(std::lround(Y + 1.8556 * U)), 0, 255);
}

// The PNG as rows of RGB.
bool Read_Png(const std::string &path, u32 *width, u32 *height, std::vector<u8> *rgb)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so a damaged file ends in this branch, which
    // frees the structures, closes the file and returns false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    // Three bytes a pixel and no conversion requested, so this expects an 8-bit RGB image; another
    // pixel layout would not match the row size.
    rgb->assign(static_cast<size_t>(*width) * *height * 3, 0);
    for (u32 y = 0; y < *height; y++) png_read_row(png, &(*rgb)[static_cast<size_t>(y) * *width * 3], nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return true;
}

TEST_F(AppCallback, EachResultIsCommittedOnceAndTheSnapshotShowsTheLastFrame)
{
    g_sharedConfig.display = Display_Config({0});
    testing::internal::CaptureStdout();
    ASSERT_EQ(display_init(&g_sharedConfig.display), 0);
    testing::internal::GetCapturedStdout();
    // Five pool buffers handed round, as the device does.
    stream_info_t info{};
    info.streamId = 1;
    info.width = 1920;
    info.height = 1080;
    info.format = IMAGE_FORMAT_NV12;
    info.maxBufNum = 5;
    ASSERT_EQ(Device_Buf_Mgr_Acquire(&info, &pools[poolNum]), 0);
    // The pool is acquired without the helper because it needs five buffers. It still goes into
    // the fixture's array, and its buffers into the taken list, so that teardown returns and
    // releases them.
    dev_buf_pool_t *pool = pools[poolNum++];
    std::vector<dev_buf_t *> bufs;
    for (u32 i = 0; i < 5; i++) bufs.push_back(pool->Get(pool));
    for (dev_buf_t *b : bufs) taken.push_back(b);
    for (u32 f = 0; f < 1000; f++) {
        dev_buf_t *b = bufs[f % 5];
        // Frames 995 to 999 are enough to refill each of the five buffers once. The earlier ones
        // change just the number, which spares about a thousand full-image writes.
        if (f >= 995) {
            Fill(b, f);
        } else {
            b->frameNum = f;
        }
        Deliver(Result(f, {b}));
    }
    std::vector<sim_display_commit_t> commits = Sim_Display_Commits();
    ASSERT_EQ(commits.size(), 1000u);
    EXPECT_EQ(commits.back().frameNum, 999u);
    // Frame 999 uses buffer 999 % 5 = 4.
    EXPECT_EQ(commits.back().dmaBufFd, bufs[4]->fd);
    // A thousand frames from five buffers may leave at most five buffer objects and five
    // framebuffers, so handles are reused or let go instead of piling up with each commit.
    EXPECT_LE(Sim_Display_Live_Bos(), 5u);
    EXPECT_LE(Sim_Display_Live_Fbs(), 5u);

    ASSERT_EQ(Sim_Display_Write_Png(), 0);
    u32 w = 0, h = 0;
    std::vector<u8> rgb;
    ASSERT_TRUE(Read_Png(Sim_Path("/display/last.png"), &w, &h, &rgb));
    ASSERT_EQ(w, 1920u);
    ASSERT_EQ(h, 1080u);
    // The pool buffer's pitch is the width; its chroma follows W x H lines of luma.
    for (auto [x, y] : std::vector<std::pair<u32, u32>>{{0, 0}, {5, 3}, {1000, 500}, {1919, 1079}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        int expect[3];
        Expected_Rgb(999, 1920, 1080, x, y, expect);
        const u8 *got = &rgb[(static_cast<size_t>(y) * 1920 + x) * 3];
        // The tolerance of 1 allows for rounding in the display's own conversion. The points
        // include an odd column and row, which share their chroma with a neighbour, and the very
        // last pixel, which would expose a wrong pitch or height.
        for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], expect[c], 1);
    }
}

TEST_F(AppCallback, TwoPlanesCommitOnceBothCamerasHaveAFrame)
{
    g_sharedConfig.display = Display_Config({0, 1});
    testing::internal::CaptureStdout();
    ASSERT_EQ(display_init(&g_sharedConfig.display), 0);
    testing::internal::GetCapturedStdout();
    // Camera 1 needs its own configuration and device before a result for it can be delivered;
    // setup wires camera 0 alone.
    ctx.pConfig[1] = &g_config[1];
    ctx.pDevice[1] = &g_device[1];
    dev_buf_t *cam0 = Buffer(IMAGE_FORMAT_NV12, 1920, 1080, 10);
    dev_buf_t *cam1 = Buffer(IMAGE_FORMAT_NV12, 1920, 1080, 20);
    Deliver(Result(10, {cam0}));
    EXPECT_TRUE(Sim_Display_Commits().empty());
    request_t r1 = Result(20, {cam1});
    // The result helper fills in camera 0, so the number is changed before the callback sees it.
    // This second camera's frame completes the set.
    r1.camId = 1;
    App_Layer_Data_Callback(&ctx.cbs, &r1);
    std::vector<sim_display_commit_t> commits = Sim_Display_Commits();
    // The list has one entry per plane, so a single update of both planes shows as two. Plane 0
    // carries camera 0's frame 10, which was held until camera 1 delivered.
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[0].plane, 0u);
    EXPECT_EQ(commits[0].frameNum, 10u);
    EXPECT_EQ(commits[1].plane, 1u);
    EXPECT_EQ(commits[1].frameNum, 20u);
}

TEST_F(AppCallback, ADisplayLargerThanTheBufferDropsEveryFrame)
{
    // The display asks for four times the pixels the 1920 x 1080 buffer holds. Each frame must be
    // dropped before a buffer object is made for it, so both the commits and the live objects stay
    // at zero.
    g_sharedConfig.display = Display_Config({0}, 3840, 2160);
    testing::internal::CaptureStdout();
    ASSERT_EQ(display_init(&g_sharedConfig.display), 0);
    testing::internal::GetCapturedStdout();
    dev_buf_t *video = Buffer(IMAGE_FORMAT_NV12, 1920, 1080, 1);
    for (u32 f = 1; f < 4; f++) {
        video->frameNum = f;
        Deliver(Result(f, {video}));
    }
    EXPECT_TRUE(Sim_Display_Commits().empty());
    EXPECT_EQ(Sim_Display_Live_Bos(), 0u);
    // Frame 3 is the last of the three delivered, so finding it in the log shows that dropping
    // goes on and is still reported after the first frame.
    EXPECT_NE(Log_Text().find("display 3840x2160 does not fit the buffer of camera 0 (1920x1080), frame 3 dropped"),
              std::string::npos);
}

}  // namespace
