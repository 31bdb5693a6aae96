#pragma once
// A test that plays the camera device on top of the HAL wrapper: the device's callback block that
// records what comes back up the chain, application buffers (dma-bufs of the heap, as the device's
// pools make them), requests with their own metadata, the stream configuration the application
// builds, and a fixture that starts every case on a fresh board and puts every process-wide object
// back afterwards. Used by the HAL and the context tests with the fake nodes below the pipeline.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "context.h"
#include "csi_ctrl.h"
#include "fake_nodes.h"
#include "hal.h"
#include "hal_wrapper.h"
#include "hw_env.h"
#include "isp_caps.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "log.h"
#include "mem/sim_mem_test.h"
#include "metadata.h"
#include "pipeline.h"
#include "sim_test.h"
#include "sim_video.h"
#include "test_env.h"
#include "test_text.h"
#include "tune_loader.h"
#include "test_paths.h"
#include "test_threads.h"

namespace chain {

constexpr u32 k_width = 1920;
constexpr u32 k_height = 1080;
constexpr u32 k_videoBufNum = 5;
constexpr u32 k_videoBufSize = 1920 * 1088 * 3 / 2;  // the device pool's NV12 size (height aligned to 32)
constexpr u32 k_videoPort = 0x18;
constexpr u32 k_videoStream = 1;

inline std::string Sim_Path(const std::string &path) { return std::string(Test_Env_Dir()) + "/simroot" + path; }

// What the device side received in one result.
struct Result_Rec {
    u32 camId = 0;
    u32 frameNum = 0;
    metadata_t *pMetadata = nullptr;
    u32 tagFrame = 0;  // metadata tag 1824 as it was when the result arrived
    u32 outNum = 0;
    ctx_app_buf_t *bufs[STREAM_NUM_MAX] = {};
    u32 bufFrame[STREAM_NUM_MAX] = {};
    u64 bufTimestamp[STREAM_NUM_MAX] = {};
};

// One entry of the merged event order: an acknowledgement sent up, or an event offered to the nodes.
struct Evt_Step {
    bool ack;
    u32 evtId;
    bool operator==(const Evt_Step &o) const { return ack == o.ack && evtId == o.evtId; }
};

inline std::ostream &operator<<(std::ostream &os, const Evt_Step &s)
{
    char text[32];
    snprintf(text, sizeof text, "%s:0x%x", s.ack ? "ack" : "handle", s.evtId);
    return os << text;
}

// The device's callback block. Callbacks run on the result threads and on "Hal_api_Thread".
struct Test_Device;
// The block the wrapper calls back with, and the device it belongs to.
struct Device_Block {
    layer_cbs_t cbs;
    Test_Device *owner;
};
static_assert(offsetof(Device_Block, cbs) == 0);

struct Test_Device {
    Device_Block block{};
    u32 camId = 0;
    std::mutex lock;
    std::vector<Result_Rec> results;
    std::vector<notify_msg_t> notes;
    std::vector<Evt_Step> evtOrder;
    size_t handleCallsSeen = 0;  // node Handle_Events calls already merged into evtOrder
    u32 threadsAtAck = 0;        // how many acknowledgements came on a thread other than the test's
    std::thread::id testThread = std::this_thread::get_id();

    // Node event handling since the last merge, consecutive calls for one event counted once.
    void Merge_Handling()
    {
        std::vector<fake_node_call_t> calls = Fake_Nodes_Calls(camId);
        std::vector<fake_node_call_t> handles;
        for (const auto &c : calls)
            if (c.op == NODE_OP_HANDLE_EVENTS) handles.push_back(c);
        for (size_t i = handleCallsSeen; i < handles.size(); i++) {
            if (!evtOrder.empty() && !evtOrder.back().ack && evtOrder.back().evtId == handles[i].evtId) continue;
            evtOrder.push_back({false, handles[i].evtId});
        }
        handleCallsSeen = handles.size();
    }

    // Called on the result thread before a result is recorded (a test may hold the thread there).
    std::function<void(const request_t *)> onResult;

    static s32 Process_Result(layer_cbs_t *cbs, request_t *result)
    {
        auto *dev = reinterpret_cast<Device_Block *>(cbs)->owner;
        if (dev->onResult) dev->onResult(result);
        Result_Rec rec;
        rec.camId = result->camId;
        rec.frameNum = result->frameNum;
        rec.pMetadata = result->pMetadata;
        if (result->pMetadata != nullptr) {
            const void *tag = Metadata_Get(result->pMetadata, META_TAG_FRAME_NUM);
            if (tag != nullptr) memcpy(&rec.tagFrame, tag, sizeof rec.tagFrame);
        }
        rec.outNum = result->outputStreamNum;
        for (u32 i = 0; i < result->outputStreamNum && i < STREAM_NUM_MAX; i++) {
            rec.bufs[i] = static_cast<ctx_app_buf_t *>(result->ppOutputStreamBuffers[i]);
            if (rec.bufs[i] != nullptr) {
                rec.bufFrame[i] = rec.bufs[i]->frameNum;
                rec.bufTimestamp[i] = rec.bufs[i]->timestamp;
            }
        }
        std::lock_guard<std::mutex> guard(dev->lock);
        dev->results.push_back(rec);
        return RET_OK;
    }

    static s32 Notify(layer_cbs_t *cbs, notify_msg_t *msg)
    {
        auto *dev = reinterpret_cast<Device_Block *>(cbs)->owner;
        std::lock_guard<std::mutex> guard(dev->lock);
        dev->notes.push_back(*msg);
        if (msg->type == NOTIFY_MSG_EVENT_ACK) {
            dev->Merge_Handling();
            dev->evtOrder.push_back({true, msg->msg.evtAck.evtId});
            if (std::this_thread::get_id() != dev->testThread) dev->threadsAtAck++;
        }
        return RET_OK;
    }

    Test_Device()
    {
        block.cbs.Process_Result = Process_Result;
        block.cbs.Notify = Notify;
        block.owner = this;
    }

    size_t Result_Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return results.size();
    }
    std::vector<Result_Rec> Results()
    {
        std::lock_guard<std::mutex> guard(lock);
        return results;
    }
    std::vector<notify_msg_t> Notes(u32 type)
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<notify_msg_t> out;
        for (const auto &n : notes)
            if (n.type == type) out.push_back(n);
        return out;
    }
    std::vector<Evt_Step> Evt_Order()
    {
        std::lock_guard<std::mutex> guard(lock);
        Merge_Handling();
        return evtOrder;
    }
};

// An application buffer as the device's pools make it: a heap dma-buf, mapped to be read.
struct App_Buf {
    hw_buf_t hw{};
    ctx_app_buf_t rec{};
};

// The stream configuration the application builds for a preview and an NV12 video stream.
inline void Fill_Config(stream_config_t *cfg, u32 camId, u32 outNum = 2, u32 width = k_width, u32 height = k_height)
{
    memset(cfg, 0, sizeof *cfg);
    cfg->fps = 30.0f;
    cfg->outputStreamNum = outNum;
    for (u32 s = 0; s < outNum; s++) {
        stream_info_t *info = &cfg->outputStreams[s];
        info->camId = static_cast<u16>(camId);
        info->streamId = static_cast<u16>(s);
        info->width = width;
        info->height = height;
        info->reservedBuf = 1;
        info->allocType = STREAM_ALLOC_CMA_VIDEO;
        if (s == 0) {
            info->format = 5;  // RGB24 preview, no buffers of its own
            info->usage = 1;
            info->maxBufNum = 0;
        } else {
            info->format = 0;  // NV12
            info->usage = 2;
            info->maxBufNum = k_videoBufNum;
        }
    }
}

class Chain_Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A thread sanitizer starts its own helper thread at the first thread creation: have it
        // exist before a case counts the threads of the process.
        std::thread([] {}).join();
        Log_Test_Reset();
        Log_Init();
        // INFO everywhere, DEBUG for the HAL layer.
        Log_Set_Level(0x4444444444444ul | (0x5ul << (4 * LOG_HAL)), ~0ul, 7);
        Log_Set_Path("chain.log", "", 0);
        Fake_Nodes_Install();
        for (u32 cam = 0; cam < 2; cam++) {
            devices[cam].camId = cam;
        }
    }

    void TearDown() override
    {
        for (u32 cam = 0; cam < HAL_CAMERA_NUM; cam++) {
            if (Hal_Get_Instance()->pContext[cam].load() != nullptr) {
                EXPECT_EQ(Hal_Wrapper_Close(cam), 0);
            }
        }
        Release_Apps();
        for (metadata_t *&md : metadatas) Metadata_Destroy(&md);
        Hal_Test_Reset();
        Context_Test_Reset();
        Fake_Nodes_Uninstall();
        HW_Env_Test_Reset();
        ISP_Caps_Test_Reset();
        CSI_Snapshot_Test_Reset();
        ISP_Hw_If_Test_Reset();
        Isp_Hw_Buf_Test_Reset();
        Tune_Loader_Test_Reset();
        Log_Test_Reset();
    }

    static void Board_Json(const char *json) { ASSERT_EQ(Sim_Test_Set_Board_Json(json), 0); }
    static void Board_File(const char *name)
    {
        ASSERT_EQ(Sim_Test_Set_Board_File((std::string(LUMACAM_BOARDS_DIR) + "/" + name).c_str()), 0);
    }

    static std::string Log_Text()
    {
        Log_Sync_Cache();
        return Read_File("chain.log");
    }
    static bool Logged(const std::string &what) { return Log_Text().find(what) != std::string::npos; }
    static size_t Logged_Count(const std::string &what) { return Count_Of(Log_Text(), what); }

    // Open, capability, initialise; standard output of the open is returned.
    std::string Open(u32 cam)
    {
        testing::internal::CaptureStdout();
        s32 ret = Hal_Wrapper_Open(cam);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ret, 0);
        metadata_t *cap = New_Metadata();
        EXPECT_EQ(Hal_Wrapper_Get_Capability(cam, cap), 0);
        u32 tag0 = 0xFFFFFFFFu;
        memcpy(&tag0, Metadata_Get(cap, META_TAG_CAM_ID), sizeof tag0);
        EXPECT_EQ(tag0, cam);
        EXPECT_EQ(Hal_Wrapper_Initialize(cam, &devices[cam].block.cbs), 0);
        return out;
    }

    metadata_t *New_Metadata()
    {
        metadata_t *md = Metadata_Create();
        EXPECT_NE(md, nullptr);
        metadatas.push_back(md);
        return md;
    }

    void Make_Apps(u32 cam, u32 n = k_videoBufNum) { Make_App_Bufs(cam, k_videoStream, n, &appInfo[cam], &apps[cam]); }
    // Buffers of a second video stream (output entry 2 of a three-stream configuration).
    void Make_Second_Apps(u32 cam, u32 n = k_videoBufNum) { Make_App_Bufs(cam, 2, n, &appInfo2, &apps2); }

    void Make_App_Bufs(u32 cam, u32 stream, u32 n, stream_info_t *info, std::vector<App_Buf> *list)
    {
        hw_buf_allocator_t *wrapper = Get_Hw_Buf_Ops_Wapper();
        ASSERT_NE(wrapper, nullptr);
        *info = cfg[cam].outputStreams[stream];
        list->resize(n);
        for (u32 i = 0; i < n; i++) {
            App_Buf &a = (*list)[i];
            hw_buf_alloc_req_t req = {k_videoBufSize, 1, 0, "vid", HW_ALLOC_TYPE_DMA_HEAP, &a.hw};
            ASSERT_EQ(wrapper->Alloc(wrapper, &req), 0);
            a.rec.camId = static_cast<u16>(cam);
            a.rec.streamId = static_cast<u16>(stream);
            a.rec.bufId = i;
            a.rec.state = 3;
            a.rec.pStreamInfo = info;
            a.rec.bufAddr = 0;
            a.rec.fd = a.hw.fd;
            a.rec.allocKind = 1;
        }
    }

    void Release_Apps()
    {
        hw_buf_allocator_t *wrapper = Get_Hw_Buf_Ops_Wapper();
        for (auto *list : {&apps[0], &apps[1], &apps2}) {
            for (App_Buf &a : *list) {
                if (a.hw.fd <= 0 && a.hw.virtAddr == 0) continue;
                hw_buf_release_req_t rel = {&a.hw, 0};
                EXPECT_EQ(wrapper->Release(wrapper, &rel), 0);
            }
            list->clear();
        }
    }

    // A request of frame f for the camera; with a video buffer when withBuffer (buffer f % count),
    // and one of the second video stream when the case made its buffers.
    request_t *Request(u32 cam, u32 frame, bool withBuffer)
    {
        requests.emplace_back(new request_t{});
        request_t *req = requests.back().get();
        req->camId = cam;
        req->frameNum = frame;
        req->pMetadata = New_Metadata();
        if (withBuffer && !apps[cam].empty()) {
            req->outputStreamNum = 1;
            req->ppOutputStreamBuffers[0] = &apps[cam][frame % apps[cam].size()].rec;
            if (cam == 0 && !apps2.empty()) {
                req->outputStreamNum = 2;
                req->ppOutputStreamBuffers[1] = &apps2[frame % apps2.size()].rec;
            }
        }
        return req;
    }

    // Configures the camera with the preview and video streams and sends the first two requests
    // (the first builds the pipeline, the second streams on and is taken).
    void Start(u32 cam, bool withBuffers = true, u32 statsFrame = 7)
    {
        Open(cam);
        Fill_Config(&cfg[cam], cam);
        ASSERT_EQ(Hal_Wrapper_Configure_Streams(cam, &cfg[cam]), 0);
        if (withBuffers) Make_Apps(cam);
        Fake_Cam(cam)->sofCount.store(statsFrame);
        Fake_Cam(cam)->lastStatsFrame.store(statsFrame);
        request_t *first = Request(cam, 0, withBuffers);
        ASSERT_EQ(Hal_Wrapper_Process_Request(cam, first), RET_NOTHING_TO_DO);
        ASSERT_EQ(Hal_Wrapper_Process_Request(cam, first), 0);
    }

    // Completes the oldest queued video buffer of the camera as frame f.
    static bool Complete_Buffer(u32 cam, u32 frame)
    {
        return Wait_Until([&] { return Sim_Video_Complete_Buffer(cam, k_videoPort, frame) >= 0; });
    }

    Test_Device devices[2];
    stream_config_t cfg[2]{};
    stream_info_t appInfo[2]{};
    std::vector<App_Buf> apps[2];
    stream_info_t appInfo2{};
    std::vector<App_Buf> apps2;  // camera 0's second video stream, when a case makes one
    std::vector<metadata_t *> metadatas;
    std::vector<std::unique_ptr<request_t>> requests;
};

}  // namespace chain
