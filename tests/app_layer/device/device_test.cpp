// The camera device on the simulated board: its pools and allocators, and the device driven as
// the main loop drives it (open, query, initialise, configure, one request per pass, flush,
// close) over the HAL, context and pipeline with fake nodes, the sim completing queued buffers.
#include "app_dev_buf.h"
#include "app_device.h"
#include "hal_chain_harness.h"
#include "image_format.h"

#include <condition_variable>
#include <mutex>

using namespace chain;

namespace {

// Lets the fake nodes finish every frame at once with the first output written.
void Finish_Frames(u32 cam) { Fake_Nodes_Finish_At_Once(cam, ISP_FRAME_DONE_VOUT0); }

// ---- Pools and allocators ----

class DevPool : public Chain_Test {
protected:
    void TearDown() override
    {
        for (dev_buf_pool_t *&p : pools) {
            if (p != nullptr) {
                EXPECT_EQ(Device_Buf_Mgr_Release(&p), 0);
            }
        }
        Dev_Buf_Test_Reset();
        Chain_Test::TearDown();
    }
    static stream_info_t Info(u32 format, u32 width, u32 height, u32 bufs)
    {
        stream_info_t s{};
        s.camId = 0;
        s.streamId = 1;
        s.width = width;
        s.height = height;
        s.format = format;
        s.maxBufNum = bufs;
        return s;
    }
    dev_buf_pool_t *pools[2] = {};
};

TEST_F(DevPool, AVideoStreamGetsItsBuffersOfTheAlignedSize)
{
    const stream_info_t info = Info(IMAGE_FORMAT_NV12, 1920, 1080, 5);
    ASSERT_EQ(Device_Buf_Mgr_Acquire(&info, &pools[0]), 0);
    dev_buf_pool_t *pool = pools[0];
    // The live dma-bufs, not a difference of the simulation's running counters: after the chain
    // cases that difference was seen to read 0 although the buffers were there.
    size_t dmaBufs = 0;
    for (const sim_mem_alloc_info_t &a : Sim_Test_Mem_Allocations())
        if (a.kind == SIM_MEM_KIND_DMABUF) dmaBufs++;
    EXPECT_EQ(dmaBufs, 5u);
    EXPECT_EQ(pool->streamInfo.size, 1920u * 1088 * 12 / 8);
    EXPECT_EQ(pool->streamInfo.stride, 1920u);
    EXPECT_EQ(pool->streamInfo.slice, 1088u);
    EXPECT_EQ(pool->streamInfo.planeNum, 1u);
    EXPECT_EQ(pool->streamInfo.freeBufNum, 5u);
    // The dma-heap allocator keeps no mapping: closing a descriptor frees its memory.
    EXPECT_TRUE(Sim_Test_Mem_Mappings().empty());
    EXPECT_TRUE(Logged("allocate 5(5) buffers success"));

    // Buffers come out oldest first, taken; a taken one cannot be returned twice.
    dev_buf_t *a = pool->Get(pool);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->bufId, 0u);
    EXPECT_EQ(a->camId, 0u);
    EXPECT_EQ(a->streamId, 1u);
    EXPECT_EQ(a->state, static_cast<u32>(DEV_BUF_STATE_TAKEN));
    EXPECT_EQ(a->allocKind, 1u);
    EXPECT_GT(a->fd, 0);
    EXPECT_EQ(a->pStreamInfo, &pool->streamInfo);
    EXPECT_EQ(pool->streamInfo.freeBufNum, 4u);
    EXPECT_EQ(pool->Return(pool, a), 0);
    EXPECT_EQ(pool->Return(pool, a), RET_BAD_VALUE);
    EXPECT_EQ(pool->streamInfo.freeBufNum, 5u);
    EXPECT_EQ(pool->pFreeQueue->Length(pool->pFreeQueue), 5u);

    // Five out, the sixth Get finds nothing.
    std::vector<dev_buf_t *> out;
    for (u32 i = 0; i < 5; i++) out.push_back(pool->Get(pool));
    EXPECT_EQ(pool->Get(pool), nullptr);
    for (dev_buf_t *b : out) EXPECT_EQ(pool->Return(pool, b), 0);

    const size_t fdsBefore = Sim_Test_Open_Descriptors().size();
    ASSERT_EQ(Device_Buf_Mgr_Release(&pools[0]), 0);
    EXPECT_EQ(pools[0], nullptr);
    EXPECT_EQ(Sim_Test_Open_Descriptors().size(), fdsBefore - 5);
    EXPECT_TRUE(Logged("Free 5(5) buffers success"));
}

TEST_F(DevPool, BadDescriptionsAreRefusedWithNothingLeftAllocated)
{
    struct bad_case {
        const char *what;
        stream_info_t info;
    } cases[] = {
        {"Yuv444HasNoPoolSize", Info(IMAGE_FORMAT_YUV444, 1920, 1080, 5)},
        {"StatisticsFormat", Info(IMAGE_FORMAT_STATS, 1920, 1080, 5)},
        {"MoreThan32Buffers", Info(IMAGE_FORMAT_NV12, 640, 480, 33)},
        {"NoBuffers", Info(IMAGE_FORMAT_NV12, 640, 480, 0)},
        {"NoSize", Info(IMAGE_FORMAT_NV12, 0, 480, 2)},
    };
    const size_t fdsBefore = Sim_Test_Open_Descriptors().size() + 1;  // + the heap node opened once
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.what);
        dev_buf_pool_t *pool = nullptr;
        EXPECT_EQ(Device_Buf_Mgr_Acquire(&c.info, &pool), RET_BAD_VALUE);
        EXPECT_EQ(pool, nullptr);
        EXPECT_LE(Sim_Test_Open_Descriptors().size(), fdsBefore);
    }
    EXPECT_EQ(Sim_Test_Mem_Counts().dmaBufAllocs, 0u);
}

TEST_F(DevPool, ReleasingWithABufferOutTimesOutAndKeepsThePool)
{
    const stream_info_t info = Info(IMAGE_FORMAT_NV12, 640, 480, 2);
    ASSERT_EQ(Device_Buf_Mgr_Acquire(&info, &pools[0]), 0);
    dev_buf_t *out = pools[0]->Get(pools[0]);
    ASSERT_NE(out, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Device_Buf_Mgr_Release(&pools[0]), RET_TIMED_OUT);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 1.9);
    ASSERT_NE(pools[0], nullptr);
    EXPECT_TRUE(Logged("RET_TIMED_OUT! buffers: 1 / 2"));
    EXPECT_EQ(pools[0]->Return(pools[0], out), 0);
}

TEST_F(DevPool, TheWrapperDispatchesByTypeAndTheFirstAvailable)
{
    dev_buf_allocator_t *wrapper = Get_Dev_Buf_Ops_Wapper();
    ASSERT_NE(wrapper, nullptr);
    EXPECT_NE(wrapper->pAllocators[DEV_ALLOC_TYPE_DMA_HEAP], nullptr);
    EXPECT_NE(wrapper->pAllocators[DEV_ALLOC_TYPE_CMA], nullptr);
    EXPECT_NE(wrapper->pAllocators[DEV_ALLOC_TYPE_SW], nullptr);
    EXPECT_EQ(wrapper->pAllocators[4], nullptr);

    struct type_case {
        u32 type;
        u32 flags;
        s32 ret;
        u32 kind;
    } cases[] = {
        {DEV_ALLOC_TYPE_ANY, DEV_ALLOC_FLAG_DMA_BUF, 0, DEV_ALLOC_TYPE_DMA_HEAP},  // the first present: the heap
        {DEV_ALLOC_TYPE_DMA_HEAP, 0, RET_BAD_VALUE, 0},                            // not a dma-buf request
        {DEV_ALLOC_TYPE_CMA, 0, 0, DEV_ALLOC_TYPE_CMA},
        {DEV_ALLOC_TYPE_SW, 0, 0, DEV_ALLOC_TYPE_SW},
        {4, 0, RET_BAD_VALUE, 0},  // no allocator of that type
        {9, 0, RET_BAD_VALUE, 0},  // beyond the table
    };
    for (const type_case &c : cases) {
        SCOPED_TRACE(c.type);
        dev_buf_alloc_req_t req = {};
        req.size = 4096;
        req.flags = c.flags;
        req.name = "vid_0_0";
        req.allocType = c.type;
        req.fd = -1;
        ASSERT_EQ(wrapper->Alloc(wrapper, &req), c.ret);
        if (c.ret != 0) continue;
        EXPECT_EQ(req.allocKind, c.kind);
        EXPECT_TRUE(req.fd > 0 || req.cpuAddr != 0);
        dev_buf_release_req_t rel = {req.fd, req.cpuAddr, req.allocKind};
        EXPECT_EQ(wrapper->Release(wrapper, &rel), 0);
    }
    const sim_mem_counts_t counts = Sim_Test_Mem_Counts();
    EXPECT_EQ(counts.cmaAllocs, counts.cmaFrees);
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
    // No allocator at all: a failure, not a success with nothing allocated.
    dev_buf_allocator_t empty = *wrapper;
    for (auto &a : empty.pAllocators) a = nullptr;
    dev_buf_alloc_req_t req = {};
    req.size = 64;
    req.name = "x";
    EXPECT_EQ(empty.Alloc(&empty, &req), RET_NO_DEVICE);
}

// ---- The device over the chain ----

class DeviceChain : public Chain_Test {
protected:
    void SetUp() override
    {
        Chain_Test::SetUp();
        // DEBUG for the HAL and the application layers ("New Request", "Del Request", ...).
        Log_Set_Level((0x4444444444444ul & ~(0xFul << (4 * LOG_APP))) | (0x5ul << (4 * LOG_HAL)) | (0x5ul << (4 * LOG_APP)), ~0ul, 7);
    }
    void TearDown() override
    {
        for (u32 cam = 0; cam < 2; cam++) {
            device_t *d = &g_device[cam];
            if (d->state != DEVICE_STATE_FREE) {
                EXPECT_EQ(Device_Close(d), 0);
            }
        }
        for (metadata_t *&md : cfgMd) Metadata_Destroy(&md);
        Device_Test_Reset();
        Dev_Buf_Test_Reset();
        Chain_Test::TearDown();
    }

    // Open, query, initialise and configure camera 0 as the main loop does, with the preview and
    // (when video) the NV12 video stream of 5 buffers; the configuration metadata carries it.
    device_t *Start_Device(u32 cam, bool video = true)
    {
        device_t *d = Device_Get_Instance(cam);
        EXPECT_NE(d, nullptr);
        EXPECT_EQ(d->state, static_cast<u32>(DEVICE_STATE_INSTANCE));
        EXPECT_EQ(d->ops.Open(d), 0);
        EXPECT_EQ(d->ops.Query(d), 0);
        EXPECT_EQ(d->ops.Initialize(d, &devices[cam].block.cbs), 0);
        Fill_Config(&cfg[cam], cam, video ? 2 : 1);
        cfgMd[cam] = Metadata_Create();
        EXPECT_EQ(Metadata_Set(cfgMd[cam], META_TAG_STREAM_CONFIG, &cfg[cam], sizeof cfg[cam]), 0);
        EXPECT_EQ(d->ops.Configure(d, &cfg[cam]), 0);
        EXPECT_EQ(d->state, static_cast<u32>(DEVICE_STATE_CONFIGURED));
        Fake_Cam(cam)->sofCount.store(7);
        Fake_Cam(cam)->lastStatsFrame.store(7);
        return d;
    }

    s32 Pass(device_t *d) { return d->ops.Process_Request(d, cfgMd[d->camId]); }
    static u32 Pending(device_t *d) { return d->pPendList->Length(d->pPendList); }
    static u32 Queued(u32 cam)
    {
        return Thread_OS_Msg_Length(Context_Get_Instance(cam)->pReqThread, CONTEXT_REQ_QUEUE);
    }

    metadata_t *cfgMd[2] = {};
};

TEST_F(DeviceChain, FramesComeBackToTheApplicationAndEveryBufferToItsPool)
{
    device_t *d = Start_Device(0);
    EXPECT_EQ(Sim_Test_Mem_Clock_Requests().size(), 1u);
    EXPECT_EQ(Sim_Test_Mem_Clock_Requests()[0].aclk, 1200u);
    EXPECT_EQ(Sim_Test_Mem_Clock_Requests()[0].sclk, 600u);
    Finish_Frames(0);
    // The first pass builds the pipeline and keeps the request; the second streams on.
    ASSERT_EQ(Pass(d), 0);
    EXPECT_EQ(d->frameNum, 0u);
    ASSERT_NE(d->pHeldRequest, nullptr);
    ASSERT_EQ(Pass(d), 0);
    EXPECT_EQ(d->frameNum, 1u);
    EXPECT_EQ(d->pHeldRequest, nullptr);
    for (u32 f = 1; f < 4; f++) ASSERT_EQ(Pass(d), 0);
    EXPECT_EQ(d->frameNum, 4u);
    for (u32 f = 0; f < 4; f++) ASSERT_TRUE(Complete_Buffer(0, 8 + f));
    ASSERT_TRUE(Wait_Until([&] { return Pending(d) == 0; }));
    // Each request gave the application its metadata result and its buffer result.
    std::vector<Result_Rec> results = devices[0].Results();
    ASSERT_EQ(results.size(), 8u);
    for (u32 f = 0; f < 4; f++) EXPECT_TRUE(Logged("Del Request: camId 0, frameNum " + std::to_string(f) + ", length"));
    EXPECT_EQ(d->pPools[1]->streamInfo.freeBufNum, 5u);
    EXPECT_EQ(d->pMetaQueue->Length(d->pMetaQueue), static_cast<u32>(DEVICE_META_NUM));
}

TEST_F(DeviceChain, APreviewOnlyCameraCompletesWithItsMetadataResults)
{
    device_t *d = Start_Device(0, false);
    EXPECT_EQ(d->pPools[0], nullptr);
    Finish_Frames(0);
    ASSERT_EQ(Pass(d), 0);
    for (u32 i = 0; i < 3; i++) ASSERT_EQ(Pass(d), 0);
    EXPECT_EQ(d->frameNum, 3u);
    ASSERT_TRUE(Wait_Until([&] { return Pending(d) == 0; }));
    std::vector<Result_Rec> results = devices[0].Results();
    ASSERT_EQ(results.size(), 3u);
    for (const Result_Rec &r : results) EXPECT_EQ(r.outNum, 0u);
}

TEST_F(DeviceChain, WithEveryBufferOutNothingIsSent)
{
    device_t *d = Start_Device(0);
    ASSERT_EQ(Pass(d), 0);
    for (u32 i = 0; i < 5; i++) ASSERT_EQ(Pass(d), 0);
    EXPECT_EQ(d->frameNum, 5u);
    EXPECT_EQ(d->pPools[1]->streamInfo.freeBufNum, 0u);
    ASSERT_EQ(Pass(d), 0);
    EXPECT_TRUE(Logged("No free buffers for stream 1"));
    EXPECT_EQ(d->frameNum, 5u);
    EXPECT_EQ(Pending(d), 5u);
    EXPECT_EQ(d->pHeldRequest, nullptr);
    // The dropped request gave its metadata record back.
    EXPECT_EQ(d->pMetaQueue->Length(d->pMetaQueue), static_cast<u32>(DEVICE_META_NUM) - 5);
    // Flush gives every request's buffers back.
    EXPECT_EQ(d->ops.Flush(d), 0);
    EXPECT_EQ(Pending(d), 0u);
    EXPECT_EQ(d->pPools[1]->streamInfo.freeBufNum, 5u);
}

// A flush that times out while the application still handles a result (a slow dump) leaves the
// requests pending: the result in delivery finishes with its request, nothing freed under it,
// and close gives them back.
TEST_F(DeviceChain, AFlushThatTimesOutLeavesTheRequestsToTheResultsOnTheirWay)
{
    device_t *d = Start_Device(0);
    Finish_Frames(0);
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    devices[0].onResult = [&](const request_t *) {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    ASSERT_EQ(Pass(d), 0);
    ASSERT_EQ(Pass(d), 0);
    ASSERT_TRUE(Complete_Buffer(0, 8));
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
    }
    EXPECT_EQ(d->ops.Flush(d), RET_TIMED_OUT);
    EXPECT_EQ(Pending(d), 1u);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(Wait_Until([&] { return devices[0].Result_Count() == 1; }));
    // The rest of the request's results are dropped by the flushing HAL; close frees the request
    // once the HAL's workers are joined.
    EXPECT_EQ(Device_Close(d), 0);
    devices[0].onResult = nullptr;
    EXPECT_EQ(d->state, static_cast<u32>(DEVICE_STATE_FREE));
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
}

TEST_F(DeviceChain, ABusyHalKeepsTheSameRequestForTheNextPass)
{
    device_t *d = Start_Device(0, false);
    ASSERT_EQ(Pass(d), 0);
    for (u32 i = 0; i < CONTEXT_REQ_QUEUE_MAX; i++) ASSERT_EQ(Pass(d), 0);
    ASSERT_EQ(Queued(0), static_cast<u32>(CONTEXT_REQ_QUEUE_MAX));
    EXPECT_EQ(d->frameNum, 6u);
    for (u32 i = 0; i < 2; i++) {
        EXPECT_EQ(Pass(d), 0);
        ASSERT_NE(d->pHeldRequest, nullptr);
        EXPECT_EQ(d->pHeldRequest->frameNum, 6u);
        EXPECT_EQ(d->frameNum, 6u);
        EXPECT_EQ(Pending(d), 7u);
    }
    // Once the frames finish, the held request goes through.
    Finish_Frames(0);
    ASSERT_TRUE(Wait_Until([&] { return Queued(0) < CONTEXT_REQ_QUEUE_MAX; }));
    EXPECT_EQ(Pass(d), 0);
    EXPECT_EQ(d->pHeldRequest, nullptr);
    EXPECT_EQ(d->frameNum, 7u);
}

s32 Other_Camera_Capability(context_t *, metadata_t *metadata)
{
    u32 other = 3;
    return Metadata_Set(metadata, META_TAG_CAM_ID, &other, sizeof other);
}

TEST_F(DeviceChain, ACapabilityOfAnotherCameraFailsQuery)
{
    device_t *d = Device_Get_Instance(0);
    ASSERT_EQ(d->ops.Open(d), 0);
    context_t *ctx = Context_Get_Instance(0);
    auto saved = ctx->ops.Get_Capability;
    ctx->ops.Get_Capability = Other_Camera_Capability;
    EXPECT_EQ(d->ops.Query(d), RET_FAILED);
    ctx->ops.Get_Capability = saved;
    EXPECT_TRUE(Logged("camId mismatch : 3 vs 0"));
}

TEST_F(DeviceChain, CloseOfAPartlyOpenedDeviceEndsFree)
{
    // Never opened; opened but never configured.
    device_t *d = Device_Get_Instance(0);
    EXPECT_EQ(Device_Close(d), 0);
    EXPECT_EQ(d->state, static_cast<u32>(DEVICE_STATE_FREE));
    d = Device_Get_Instance(0);
    ASSERT_EQ(d->ops.Open(d), 0);
    EXPECT_EQ(Device_Close(d), 0);
    EXPECT_EQ(d->state, static_cast<u32>(DEVICE_STATE_FREE));
    EXPECT_EQ(d->pPendList, nullptr);
    EXPECT_EQ(d->pCapMetadata, nullptr);
    EXPECT_EQ(Hal_Get_Instance()->pContext[0].load(), nullptr);
    // A configuration the HAL refuses leaves pools the close gives back.
    d = Device_Get_Instance(0);
    ASSERT_EQ(d->ops.Open(d), 0);
    ASSERT_EQ(d->ops.Initialize(d, &devices[0].block.cbs), 0);
    Fill_Config(&cfg[0], 0, 2, 1000, 700);
    EXPECT_EQ(d->ops.Configure(d, &cfg[0]), RET_BAD_VALUE);
    ASSERT_NE(d->pPools[1], nullptr);
    EXPECT_EQ(Device_Close(d), 0);
    EXPECT_EQ(d->pPools[1], nullptr);
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
}

TEST_F(DeviceChain, CloseWaitsForLostResultsThenStillClosesTheHalBeforeThePools)
{
    device_t *d = Start_Device(0);
    ASSERT_EQ(Pass(d), 0);
    ASSERT_EQ(Pass(d), 0);  // taken; its frame never finishes
    ASSERT_EQ(Pending(d), 1u);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Device_Close(d), 0);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 1.9);
    EXPECT_TRUE(Logged("RET_TIMED_OUT!"));
    EXPECT_EQ(Hal_Get_Instance()->pContext[0].load(), nullptr);
    // The HAL streamed off and joined its workers before any pool buffer was freed.
    std::string log = Log_Text();
    size_t resultThreadGone = log.find("Hal_Result_Thread_0 exited");
    size_t poolsGone = log.find("Free 5(5) buffers success");
    ASSERT_NE(resultThreadGone, std::string::npos);
    ASSERT_NE(poolsGone, std::string::npos);
    EXPECT_LT(resultThreadGone, poolsGone);
    EXPECT_EQ(d->state, static_cast<u32>(DEVICE_STATE_FREE));
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
}

TEST_F(DeviceChain, AFailingHalRequestDropsTheRequestAndGivesItsBuffersBack)
{
    device_t *d = Start_Device(0);
    // The request's metadata names a camera the pipeline refuses: the HAL's first answer is
    // RET_NOTHING_TO_DO (kept); an unknown camera in the HAL is refused outright.
    ASSERT_EQ(Pass(d), 0);
    ASSERT_NE(d->pHeldRequest, nullptr);
    d->camId = 16;  // the HAL wrapper refuses camera 16 with -22
    EXPECT_EQ(d->ops.Process_Request(d, cfgMd[0]), RET_BAD_VALUE);
    d->camId = 0;
    EXPECT_EQ(d->pHeldRequest, nullptr);
    EXPECT_EQ(Pending(d), 0u);
    EXPECT_EQ(d->pPools[1]->streamInfo.freeBufNum, 5u);
    EXPECT_EQ(d->frameNum, 0u);
}

}  // namespace
