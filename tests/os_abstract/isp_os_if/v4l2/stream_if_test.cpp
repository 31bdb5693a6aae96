// The stream interface on the simulated board: stream on with the reserved buffer and the pending
// buffers, frames coming back through the buffer thread, stream off, the allocation types, the
// statistics stream and refused input.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "isp_stream_if.h"
#include "mem/sim_mem.h"
#include "mem/sim_mem_test.h"
#include "sys_dev.h"
#include "v4l2_test_support.h"

namespace {

constexpr u32 k_port = 0x18;
constexpr u32 k_width = 64, k_height = 32;
constexpr u32 k_size = k_width * k_height * 3 / 2;

stream_info_t Video_Info(u32 cam, u32 stream, u32 count, u32 format = 0)
{
    stream_info_t info{};
    info.camId = static_cast<u16>(cam);
    info.streamId = static_cast<u16>(stream);
    info.width = k_width;
    info.height = k_height;
    info.format = format;
    info.maxBufNum = count;
    info.allocType = STREAM_ALLOC_CMA_VIDEO;
    info.outPort = k_port;
    info.size = k_size;
    info.planeNum = 1;
    info.planeSize[0] = k_size;
    return info;
}

u32 First_Word(const stream_buf_t *buffer)
{
    u32 v;
    memcpy(&v, reinterpret_cast<const void *>(buffer->addr), sizeof v);
    return v;
}

// One video stream as a stream buffer manager holds it: the interface, its buffers and the
// reserved buffer (made as a one-buffer CMA video allocation, then given the stream's description).
class StreamIf : public V4l2Test {
protected:
    void Open(u32 cam, u32 stream, u32 count, u32 format = 0)
    {
        info = Video_Info(cam, stream, count, format);
        isp_stream_if_req_t req = {cam, stream, k_port, 0, 0};
        ASSERT_EQ(ISP_Stream_IF_Acquire(&sif, &req), 0);
        ASSERT_NE(sif->pNode, nullptr);
        ASSERT_EQ(sif->Alloc(sif, &info, bufs), 0);
        reservedInfo = info;
        reservedInfo.maxBufNum = 1;
        ASSERT_EQ(sif->Alloc(sif, &reservedInfo, reserved), 0);
        reserved[0]->pStreamInfo = &info;
        reserved[0]->reserved = 1;
    }
    // Stream off, the buffers back, the interface released: what a manager's destruction does.
    void Close()
    {
        if (sif == nullptr) return;
        ISP_Core_V4l_Stream_Off(static_cast<s32>(sif->camId), sif->streamId);
        if (bufs[0] != nullptr) {
            EXPECT_EQ(sif->Free(sif, bufs), 0);
        }
        if (reserved[0] != nullptr) {
            EXPECT_EQ(sif->Free(sif, reserved), 0);
        }
        EXPECT_EQ(ISP_Stream_IF_Release(&sif), 0);
        EXPECT_EQ(sif, nullptr);
        EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
    }
    void TearDown() override
    {
        Close();
        V4l2Test::TearDown();
    }
    void Stream_On_With_Pending(u32 pending)
    {
        ASSERT_EQ(sif->Set_Reserved_Buf(sif, reserved[0]), 0);
        for (u32 i = 0; i < pending; i++) ASSERT_EQ(sif->Enqueue(sif, bufs[i]), 0);
        Sim_Test_Video_Calls_Clear();
        ASSERT_EQ(ISP_Core_V4l_Stream_On(static_cast<s32>(sif->camId), sif->streamId), 0);
    }
    stream_buf_t *Dequeue_Wait(u32 frame)
    {
        stream_buf_t *got = nullptr;
        u64 key = Isp_Stream_Key(sif->camId, sif->streamId, frame);
        Wait_Until([&] { return (got = sif->Dequeue(sif, key, 0)) != nullptr; });
        return got;
    }

    stream_info_t info{};
    stream_info_t reservedInfo{};
    isp_stream_if_t *sif = nullptr;
    stream_buf_t *bufs[ISP_STREAM_BUF_MAX]{};
    stream_buf_t *reserved[ISP_STREAM_BUF_MAX]{};
};

}  // namespace

TEST_F(StreamIf, StreamOnQueuesTheReservedBufferThenThePendingOnesOldestFirst)
{
    Open(3, 0, 3);
    Stream_On_With_Pending(3);
    auto calls = Sim_Test_Video_Calls();
    std::vector<unsigned long> requests;
    for (const auto &c : calls) requests.push_back(c.request);
    ASSERT_EQ(requests, (std::vector<unsigned long>{VIDIOC_S_FMT, VIDIOC_REQBUFS, VIDIOC_QBUF, VIDIOC_QBUF, VIDIOC_QBUF,
                                                    VIDIOC_QBUF, VIDIOC_STREAMON}));
    for (const auto &c : calls) EXPECT_EQ(c.result, 0) << std::hex << c.request;
    const v4l2_pix_format_mplane &f = calls[0].fmt.fmt.pix_mp;
    EXPECT_EQ(calls[0].fmt.type, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
    EXPECT_EQ(f.width, k_width);
    EXPECT_EQ(f.height, k_height);
    EXPECT_EQ(f.pixelformat, v4l2_fourcc('N', 'V', '1', '2'));
    EXPECT_EQ(f.field, k_port);
    EXPECT_EQ(f.num_planes, 1u);
    EXPECT_EQ(f.plane_fmt[0].sizeimage, k_size);
    EXPECT_EQ(calls[1].req.count, 3u);
    EXPECT_EQ(calls[1].req.memory, static_cast<u32>(V4L2_MEMORY_USERPTR));
    stream_buf_t *order[] = {reserved[0], bufs[0], bufs[1], bufs[2]};
    for (u32 i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        const sim_video_call_t &q = calls[2 + i];
        EXPECT_EQ(q.buf.index, order[i]->bufId);
        EXPECT_EQ(q.buf.reserved, i == 0 ? 1u : 0u);
        EXPECT_EQ(q.buf.length, 1u);
        EXPECT_EQ(q.plane0.m.userptr, order[i]->pHwBuf->phyAddr);
        EXPECT_GE(q.plane0.m.userptr, 0x40000000ul);
        EXPECT_EQ(q.plane0.bytesused, k_size);
        EXPECT_EQ(q.plane0.length, k_size);
    }
    ASSERT_NE(sif->pNode->pBufThread, nullptr);
    EXPECT_STREQ(sif->pNode->pBufThread->name, "v4l_buf_Thread_3");
    EXPECT_TRUE(Wait_Until([&] { return Log_Text().find("v4l_buf_Thread_3") != std::string::npos; }));
}

TEST_F(StreamIf, FinishedFramesComeBackInOrderAndStreamOffJoinsTheThread)
{
    Open(3, 0, 3);
    Stream_On_With_Pending(3);
    EXPECT_EQ(sif->Dequeue(sif, Isp_Stream_Key(3, 0, 7), 0), nullptr);
    ASSERT_EQ(Sim_Video_Complete_Buffer(3, k_port, 7), 0);
    ASSERT_EQ(Sim_Video_Complete_Buffer(3, k_port, 8), 1);
    stream_buf_t *first = Dequeue_Wait(7);
    stream_buf_t *second = Dequeue_Wait(8);
    ASSERT_EQ(first, bufs[0]);
    ASSERT_EQ(second, bufs[1]);
    EXPECT_EQ(First_Word(first), 7u);
    EXPECT_EQ(First_Word(second), 8u);
    EXPECT_EQ(first->camId, 3);
    EXPECT_EQ(first->streamId, 0);
    EXPECT_EQ(first->frameId, 7u);
    EXPECT_EQ(second->frameId, 8u);
    EXPECT_EQ(sif->Query_Queue(sif), 0u);

    // A buffer queued while streaming goes straight to the driver with both sizes set.
    Sim_Test_Video_Calls_Clear();
    ASSERT_EQ(sif->Enqueue(sif, first), 0);
    auto calls = Sim_Test_Video_Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].request, VIDIOC_QBUF);
    EXPECT_EQ(calls[0].plane0.bytesused, k_size);
    EXPECT_EQ(calls[0].plane0.length, k_size);
    EXPECT_EQ(calls[0].result, 0);

    Sim_Test_Video_Calls_Clear();
    EXPECT_EQ(ISP_Core_V4l_Stream_Off(3, 0), 0);
    calls = Sim_Test_Video_Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].request, VIDIOC_STREAMOFF);
    EXPECT_EQ(calls[1].request, VIDIOC_REQBUFS);
    EXPECT_EQ(calls[1].req.count, 0u);
    EXPECT_EQ(sif->pNode->pBufThread, nullptr);
    EXPECT_EQ(sif->pNode->isStreaming.load(), 0);
    std::string log = Log_Text();
    EXPECT_NE(log.find("wait pBufThread done"), std::string::npos);
    EXPECT_NE(log.find("v4l_buf_Thread_3"), std::string::npos);
    // The table keeps its buffers: stream on again queues what is pending.
    EXPECT_EQ(sif->pNode->pBufTbl[0].load(), bufs[0]);
    EXPECT_EQ(sif->pNode->pReservedBuffer, reserved[0]);
}

// A buffer is named for the frame the hardware wrote into it, in the pipeline's numbering (the
// first buffer after a stream-on fixes the step between the two). A frame the hardware wrote into
// its reserved buffer because none was queued never comes back: it stays a gap in the names, and
// the pictures after it keep their own frames' names. Buffers that come late (the pipeline gave
// frames up) keep theirs too.
TEST_F(StreamIf, ABufferIsNamedForTheFrameTheHardwareWroteIntoIt)
{
    struct step {
        u32 written, dequeuedFor, named;
    };
    const struct {
        const char *name;
        std::vector<step> steps;
    } cases[] = {
        {"one frame behind from the start", {{1, 2, 2}, {2, 3, 3}, {3, 4, 4}}},
        {"two frames written into the reserved buffer", {{1, 2, 2}, {2, 3, 3}, {5, 4, 6}, {6, 5, 7}}},
        {"frames given up by the pipeline, their buffers late", {{7, 7, 7}, {8, 11, 8}, {9, 12, 9}, {10, 13, 10}}},
        {"every other frame", {{2, 2, 2}, {4, 4, 4}, {6, 6, 6}}},
        {"a new stream-on counts again", {{1, 2, 2}, {2, 3, 3}, {1, 1, 1}, {3, 2, 3}}},
        {"a driver that counts no frames", {{0, 5, 5}, {0, 6, 6}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Open(3, 0, 3);
        Stream_On_With_Pending(3);
        for (const step &s : c.steps) {
            SCOPED_TRACE(s.written);
            ASSERT_GE(Sim_Video_Complete_Buffer(3, k_port, s.written), 0);
            stream_buf_t *got = Dequeue_Wait(s.dequeuedFor);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(First_Word(got), s.written);
            EXPECT_EQ(got->frameId, s.named);
            ASSERT_EQ(sif->Enqueue(sif, got), 0);
        }
        Close();
    }
}

// A stream-off the driver refuses is said with the node and returned; the node stops all the
// same: no thread is left polling it, and a second stream-off has nothing to do.
TEST_F(StreamIf, ARefusedStreamOffIsReturnedAndTheNodeStopsAllTheSame)
{
    Open(3, 0, 2);
    Stream_On_With_Pending(2);
    ASSERT_EQ(Sim_Test_Fail_Ioctl(VIDIOC_STREAMOFF, 1, EIO), 0);
    EXPECT_EQ(ISP_Core_V4l_Stream_Off(3, 0), -EIO);
    EXPECT_EQ(sif->pNode->pBufThread, nullptr);
    EXPECT_EQ(sif->pNode->isStreaming.load(), 0);
    const std::string log = Log_Text();
    EXPECT_NE(log.find("VIDIOC_STREAMOFF failed ! res = -5"), std::string::npos);
    EXPECT_NE(log.find("camId:3 streamId:0: /dev/video3 did not stream off, res = -5"), std::string::npos);
    EXPECT_EQ(ISP_Core_V4l_Stream_Off(3, 0), 0);
}

// The driver hands back an id, and one id is queued with different records over time (an import
// slot takes whichever application buffer comes next): a finished id comes back as the record last
// queued with it, and a record the driver refuses leaves the id with the record it still holds.
TEST_F(StreamIf, AFinishedIdComesBackAsTheRecordLastQueuedWithIt)
{
    Open(3, 0, 3);
    Stream_On_With_Pending(1);
    ASSERT_EQ(Sim_Video_Complete_Buffer(3, k_port, 7), 0);
    ASSERT_EQ(Dequeue_Wait(7), bufs[0]);

    bufs[1]->bufId = 0;
    ASSERT_EQ(sif->Enqueue(sif, bufs[1]), 0);
    ASSERT_EQ(Sim_Video_Complete_Buffer(3, k_port, 8), 0);
    EXPECT_EQ(Dequeue_Wait(8), bufs[1]);
    EXPECT_EQ(First_Word(bufs[1]), 8u);
    EXPECT_NE(First_Word(bufs[0]), 8u);

    ASSERT_EQ(sif->Enqueue(sif, bufs[1]), 0);
    bufs[2]->bufId = 0;
    EXPECT_LT(sif->Enqueue(sif, bufs[2]), 0) << "id 0 is still queued";
    ASSERT_EQ(Sim_Video_Complete_Buffer(3, k_port, 9), 0);
    EXPECT_EQ(Dequeue_Wait(9), bufs[1]);
    EXPECT_EQ(First_Word(bufs[1]), 9u);
    bufs[1]->bufId = 1;
    bufs[2]->bufId = 2;
}

TEST_F(StreamIf, FormatsWithoutPixelFormatStreamAsNv12AfterTheWarning)
{
    for (u32 format : {4u, 11u}) {
        SCOPED_TRACE(format);
        Open(1, 2, 1, format);
        Stream_On_With_Pending(1);
        auto calls = Sim_Test_Video_Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].request, VIDIOC_S_FMT);
        EXPECT_EQ(calls[0].fmt.fmt.pix_mp.pixelformat, v4l2_fourcc('N', 'V', '1', '2'));
        std::string warning = "not support format yet , format = " + std::to_string(format);
        EXPECT_NE(Log_Text().find(warning), std::string::npos);
        Close();
    }
}

// A dequeue the driver refuses (not "nothing ready") is reported once per run of failures, naming
// the node, the request and the errno; the run's end says how often it failed, whether the
// dequeue works again (the finished buffer still comes back) or the stream stops first.
TEST_F(StreamIf, ARunOfFailedDequeuesIsReportedOnceAndItsEndCountsThem)
{
    struct dq_case {
        u32 failures;
        bool frameAfter;     // a buffer finishes after the failures: the run ends in a success
        const char *ending;  // the line that closes the run
    };
    const dq_case cases[] = {
        {3, true, "VIDIOC_DQBUF failed 3 times on /dev/video3 (camId:3 streamId:0), errno 5 first, 5 last; works again"},
        {1, false,
         "VIDIOC_DQBUF failed 1 times on /dev/video3 (camId:3 streamId:0), errno 5 first, 5 last; none worked before "
         "the stop"},
    };
    const std::string first = "VIDIOC_DQBUF failed on /dev/video3 (camId:3 streamId:0): errno 5, retrying";
    for (const dq_case &c : cases) {
        SCOPED_TRACE(c.ending);
        Log_To_Test_File("v4l2.log", 0x4444444444444ul);
        Open(3, 0, 3);
        Stream_On_With_Pending(3);
        for (u32 n = 1; n <= c.failures; n++) ASSERT_EQ(Sim_Test_Fail_Ioctl(VIDIOC_DQBUF, n, EIO), 0);
        ASSERT_TRUE(Wait_Until([&] { return Log_Text().find(first) != std::string::npos; }));
        if (c.frameAfter) {
            ASSERT_EQ(Sim_Video_Complete_Buffer(3, k_port, 7), 0);
            EXPECT_EQ(Dequeue_Wait(7), bufs[0]);
            EXPECT_TRUE(Wait_Until([&] { return Log_Text().find(c.ending) != std::string::npos; }));
        }
        EXPECT_EQ(ISP_Core_V4l_Stream_Off(3, 0), 0);
        const std::string log = Log_Text();
        EXPECT_EQ(Count_Of(log, first), 1u);
        EXPECT_EQ(Count_Of(log, c.ending), 1u);
        EXPECT_EQ(Count_Of(log, "VIDIOC_DQBUF failed"), 2u) << log;
        Close();
        for (auto &b : bufs) b = nullptr;
        for (auto &b : reserved) b = nullptr;
    }
}

TEST_F(StreamIf, ADequeuedIndexOutsideTheBufferTableIsDroppedWithAMessage)
{
    Open(0, 0, 1);
    info.maxBufNum = 10;  // the driver's list is longer than the table
    Stream_On_With_Pending(1);
    s32 fd = sif->pNode->fd;
    v4l2_plane plane{};
    plane.length = k_size;
    plane.m.userptr = bufs[0]->pHwBuf->phyAddr;
    v4l2_buffer b{};
    b.index = 9;
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    b.memory = V4L2_MEMORY_USERPTR;
    b.m.planes = &plane;
    b.length = 1;
    ASSERT_EQ(Sys_Dev_Ioctl(fd, VIDIOC_QBUF, reinterpret_cast<uintptr_t>(&b)), 0);
    ASSERT_EQ(Sim_Video_Complete_Buffer(0, k_port, 1), 0);  // buffer 0 first
    ASSERT_EQ(Sim_Video_Complete_Buffer(0, k_port, 2), 9);
    EXPECT_EQ(Dequeue_Wait(1), bufs[0]);
    EXPECT_TRUE(Wait_Until([&] { return Log_Text().find("bufId:9 is out of the buffer table") != std::string::npos; }));
    EXPECT_EQ(sif->Dequeue(sif, Isp_Stream_Key(0, 0, 2), 0), nullptr);
}

TEST_F(StreamIf, AllocationTypesAndTheirBuffers)
{
    isp_stream_if_req_t req = {2, 1, k_port, 0, 0};
    ASSERT_EQ(ISP_Stream_IF_Acquire(&sif, &req), 0);
    struct {
        u32 allocType;
        u32 count;
        const char *name;  // CMA name of buffer 1 ("" for plain memory)
    } cases[] = {{STREAM_ALLOC_MEM, 2, ""}, {STREAM_ALLOC_CMA_VIDEO, 2, "vid_2_1"}, {STREAM_ALLOC_CMA, 2, "c_3_2_1"},
                 {STREAM_ALLOC_CMA_EXT, 3, "c_4_2_1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.allocType);
        info = Video_Info(2, 1, c.count);
        info.allocType = c.allocType;
        ASSERT_EQ(sif->Alloc(sif, &info, bufs), 0);
        for (u32 i = 0; i < c.count; i++) {
            ASSERT_NE(bufs[i], nullptr);
            EXPECT_EQ(bufs[i]->bufId, i);
            EXPECT_EQ(bufs[i]->state, 1u);
            EXPECT_EQ(bufs[i]->pStreamInfo, &info);
            EXPECT_NE(bufs[i]->addr, 0u);
            EXPECT_EQ(bufs[i]->addr, bufs[i]->pHwBuf->virtAddr);
            memset(reinterpret_cast<void *>(bufs[i]->addr), 0xA5, k_size);  // the whole size is writable
        }
        EXPECT_EQ(bufs[c.count], nullptr);
        auto allocs = Sim_Test_Mem_Allocations();
        if (c.allocType == STREAM_ALLOC_MEM) {
            EXPECT_TRUE(allocs.empty());
            EXPECT_EQ(bufs[0]->pHwBuf->ispAddr % 256, 0u);
        } else {
            ASSERT_EQ(allocs.size(), c.count);
            EXPECT_EQ(allocs[1].name, c.name);
            EXPECT_EQ(allocs[1].size, k_size);
        }
        EXPECT_EQ(sif->Free(sif, bufs), 0);
        for (u32 i = 0; i < c.count; i++) EXPECT_EQ(bufs[i], nullptr);
        EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
    }
}

TEST_F(StreamIf, RefusedAllocationsLeaveNothingAllocated)
{
    isp_stream_if_req_t req = {2, 1, k_port, 0, 0};
    ASSERT_EQ(ISP_Stream_IF_Acquire(&sif, &req), 0);
    struct {
        u32 allocType;
        u32 count;
        const char *message;
    } cases[] = {
        {5, 2, "Not supported for ION buffer"},
        {0, 2, "Invalid alloc type:0"},
        {6, 2, "Invalid alloc type:6"},
        {STREAM_ALLOC_CMA_VIDEO, 9, "maxBufNum 9 above 8 buffers"},
        {STREAM_ALLOC_MEM, 9, "maxBufNum 9 above 8 buffers"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        info = Video_Info(2, 1, c.count);
        info.allocType = c.allocType;
        EXPECT_EQ(sif->Alloc(sif, &info, bufs), RET_BAD_VALUE);
        EXPECT_NE(Log_Text().find(c.message), std::string::npos);
        EXPECT_EQ(bufs[0], nullptr);
    }
    // The third CMA allocation is refused: the first two go back.
    info = Video_Info(2, 1, 4);
    ASSERT_EQ(Sim_Test_Fail_Ioctl(ISP_MEM_IOC_CMA_ALLOC, 3, ENOMEM), 0);
    EXPECT_NE(sif->Alloc(sif, &info, bufs), 0);
    EXPECT_NE(Log_Text().find("memory alloc failed ! ret = "), std::string::npos);
    for (stream_buf_t *b : bufs) EXPECT_EQ(b, nullptr);
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
    // Free of a type 5 stream is refused too.
    stream_info_t ion = Video_Info(2, 1, 1);
    ion.allocType = 5;
    stream_buf_t fake{};
    fake.pStreamInfo = &ion;
    stream_buf_t *list[ISP_STREAM_BUF_MAX] = {&fake};
    EXPECT_EQ(sif->Free(sif, list), RET_BAD_VALUE);
    EXPECT_EQ(list[0], &fake);
}

TEST_F(StreamIf, BadIndicesAreRefusedAndLeaveTheSimulationUnchanged)
{
    Open(0, 0, 2);
    auto descs = Sim_Test_Open_Descriptors();
    auto allocs = Sim_Test_Mem_Allocations();
    Sim_Test_Video_Calls_Clear();
    Sim_Test_Journal_Clear();

    isp_stream_if_t *bad = nullptr;
    isp_stream_if_req_t cam16 = {16, 0, k_port, 0, 0}, stream7 = {0, 7, k_port, 0, 0};
    EXPECT_EQ(ISP_Stream_IF_Acquire(&bad, &cam16), RET_BAD_VALUE);
    EXPECT_EQ(ISP_Stream_IF_Acquire(&bad, &stream7), RET_BAD_VALUE);
    EXPECT_EQ(bad, nullptr);
    EXPECT_NE(Log_Text().find("invalid stream camId:16 streamId:0"), std::string::npos);
    EXPECT_NE(Log_Text().find("invalid stream camId:0 streamId:7"), std::string::npos);

    bufs[1]->bufId = 8;
    EXPECT_EQ(sif->Enqueue(sif, bufs[1]), RET_BAD_VALUE);
    EXPECT_NE(Log_Text().find("bufId:8 is out of range (8 buffers)"), std::string::npos);
    bufs[1]->bufId = 1;
    stream_info_t nine = Video_Info(0, 0, 9);
    stream_buf_t *more[ISP_STREAM_BUF_MAX + 1]{};
    EXPECT_EQ(sif->Alloc(sif, &nine, more), RET_BAD_VALUE);

    EXPECT_TRUE(Sim_Test_Journal().empty());
    EXPECT_TRUE(Sim_Test_Video_Calls().empty());
    EXPECT_EQ(Sim_Test_Open_Descriptors().size(), descs.size());
    EXPECT_EQ(Sim_Test_Mem_Allocations().size(), allocs.size());
    for (v4l_core_t *node : g_pV4lCoreTbl) EXPECT_TRUE(node == nullptr || node == sif->pNode);
}

// The statistics copy logs at debug level.
class StatsStreamIf : public StreamIf {
protected:
    void SetUp() override
    {
        debugLog = true;
        StreamIf::SetUp();
    }
};

TEST_F(StatsStreamIf, TheStatisticsStreamCopiesTheCamerasBlockAtDequeue)
{
    isp_stream_if_req_t req = {0, 0, 0, 1, 0};
    ASSERT_EQ(ISP_Stream_IF_Acquire(&sif, &req), 0);
    EXPECT_EQ(sif->pNode, nullptr);
    EXPECT_EQ(sif->pPlBuffer, &M4_PL_Buffer[0]);
    info = stream_info_t{};
    info.streamId = ISP_STREAM_STATS_ID;
    info.maxBufNum = 2;
    info.allocType = STREAM_ALLOC_MEM;
    info.size = ISP_STREAM_STATS_SIZE;
    ASSERT_EQ(sif->Alloc(sif, &info, bufs), 0);
    ASSERT_EQ(sif->Enqueue(sif, bufs[0]), 0);
    ASSERT_EQ(sif->Enqueue(sif, bufs[1]), 0);
    EXPECT_EQ(sif->Query_Queue(sif), 2u);

    // No statistics slot recorded yet: nothing is copied and the buffer stays queued.
    EXPECT_EQ(sif->Dequeue(sif, Isp_Stream_Key(0, 5, 1), 0), nullptr);
    EXPECT_EQ(sif->Query_Queue(sif), 2u);
    EXPECT_NE(Log_Text().find("no statistics address yet"), std::string::npos);

    // The statistics slot in simulated memory, as the output write-DMA block records it.
    hw_buf_t slot{};
    hw_buf_alloc_req_t areq = {ISP_STREAM_STATS_SIZE, 1, 0, "AE0_STATS", HW_ALLOC_TYPE_CMA, &slot};
    hw_buf_allocator_t *wrapper = Get_Hw_Buf_Ops_Wapper();
    ASSERT_EQ(wrapper->Alloc(wrapper, &areq), 0);
    std::vector<u8> pattern(ISP_STREAM_STATS_SIZE);
    for (size_t i = 0; i < pattern.size(); i++) pattern[i] = static_cast<u8>(i * 7 + 3);
    ASSERT_EQ(Sim_Mem_Write(SIM_MEM_SPACE_PHYS, slot.phyAddr, pattern.data(), pattern.size()), 0);
    M4_PL_Buffer[0].ae0StatsUserAddr = slot.virtAddr;

    stream_buf_t *got = sif->Dequeue(sif, Isp_Stream_Key(0, 5, 42), 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(memcmp(reinterpret_cast<void *>(got->addr), pattern.data(), pattern.size()), 0);
    EXPECT_EQ(got->camId, 0);
    EXPECT_EQ(got->streamId, 5);
    EXPECT_EQ(got->frameId, 42u);
    EXPECT_NE(Log_Text().find("stats memcpy"), std::string::npos);
    EXPECT_NE(sif->Dequeue(sif, Isp_Stream_Key(0, 5, 43), 0), nullptr);
    EXPECT_EQ(sif->Dequeue(sif, Isp_Stream_Key(0, 5, 44), 0), nullptr);  // empty queue
    EXPECT_EQ(sif->Query_Queue(sif), 0u);

    // A buffer smaller than a block is not written past its end.
    stream_buf_t small{};
    small.streamId = ISP_STREAM_STATS_ID;
    hw_buf_t smallHw{};
    smallHw.size = 100;
    std::vector<u8> smallMem(100);
    small.addr = reinterpret_cast<u64>(smallMem.data());
    small.pHwBuf = &smallHw;
    ASSERT_EQ(sif->Enqueue(sif, &small), 0);
    EXPECT_EQ(sif->Dequeue(sif, Isp_Stream_Key(0, 5, 45), 0), nullptr);
    EXPECT_EQ(sif->Query_Queue(sif), 1u);
    EXPECT_NE(Log_Text().find("buffer too small"), std::string::npos);
    M4_PL_Buffer[0].ae0StatsUserAddr = 0;
    hw_buf_release_req_t rel = {&slot, 0};
    EXPECT_EQ(wrapper->Release(wrapper, &rel), 0);
}

// Camera 15 (a full-page ISP) has its PL row too; before the output block records the statistics
// slot there, its statistics stream gives none and keeps the buffer.
TEST_F(StreamIf, TheStatisticsStreamOfTheLastCameraGivesNoneBeforeItsSlotIsRecorded)
{
    isp_stream_if_req_t req = {15, 0, 0, 1, 0};
    ASSERT_EQ(ISP_Stream_IF_Acquire(&sif, &req), 0);
    EXPECT_EQ(sif->pPlBuffer, &M4_PL_Buffer[15]);
    stream_buf_t buffer{};
    buffer.streamId = ISP_STREAM_STATS_ID;
    std::vector<u8> mem(ISP_STREAM_STATS_SIZE);
    buffer.addr = reinterpret_cast<u64>(mem.data());
    ASSERT_EQ(sif->Enqueue(sif, &buffer), 0);
    EXPECT_EQ(sif->Dequeue(sif, Isp_Stream_Key(15, 5, 1), 0), nullptr);
    EXPECT_EQ(sif->Query_Queue(sif), 1u);
    EXPECT_NE(Log_Text().find("camId:15 stats dequeue: no statistics address yet"), std::string::npos);
}

TEST_F(StreamIf, ImportTakesTheCallersDmaBuf)
{
    isp_stream_if_req_t req = {1, 0, k_port, 0, 0};
    ASSERT_EQ(ISP_Stream_IF_Acquire(&sif, &req), 0);
    info = Video_Info(1, 0, 1);
    // The application's buffer: a dma-buf of the heap.
    hw_buf_t app{};
    hw_buf_alloc_req_t areq = {k_size, 1, 0, "app", HW_ALLOC_TYPE_DMA_HEAP, &app};
    hw_buf_allocator_t *wrapper = Get_Hw_Buf_Ops_Wapper();
    ASSERT_EQ(wrapper->Alloc(wrapper, &areq), 0);

    hw_buf_t slotHw{};
    stream_buf_t buffer{};
    buffer.camId = 1;
    buffer.frameId = 12;
    buffer.pStreamInfo = &info;
    buffer.priv = static_cast<u32>(app.fd);
    buffer.mapped = HW_ALLOC_TYPE_DMA_HEAP;
    buffer.pHwBuf = &slotHw;
    ASSERT_EQ(sif->Import(sif, &buffer), 0);
    EXPECT_EQ(buffer.state, 1u);
    EXPECT_NE(buffer.addr, 0u);
    EXPECT_EQ(slotHw.phyAddr, app.phyAddr);
    EXPECT_EQ(buffer.priv, static_cast<u32>(app.fd));
    hw_buf_release_req_t keep = {&slotHw, 1};
    EXPECT_EQ(wrapper->Release(wrapper, &keep), 0);

    // A refused import leaves the buffer as it was.
    stream_buf_t refused = buffer;
    refused.priv = 0;
    refused.state = 2;
    refused.addr = 0;
    EXPECT_NE(sif->Import(sif, &refused), 0);
    EXPECT_EQ(refused.state, 2u);
    EXPECT_EQ(refused.addr, 0u);
    EXPECT_NE(Log_Text().find("buffer import failed ! ret = "), std::string::npos);
    hw_buf_release_req_t rel = {&app, 0};
    EXPECT_EQ(wrapper->Release(wrapper, &rel), 0);
}
