// The node pipeline: creation and teardown, stream control, the per-frame pass with drop detection
// and the result step, events, notices, flush and dump.
#include "pipeline.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "cmdr.h"
#include "hw_env.h"
#include "isp_node.h"
#include "log.h"
#include "os_utils.h"
#include "sensor_node.h"
#include "sw3a_node.h"
#include "thread_os.h"

static_assert(std::is_standard_layout_v<pipeline_t>, "a pipeline_t* is its callback block");
static_assert(offsetof(pipeline_t, callbacks) == 0, "a pipeline_t* is its callback block");

namespace {

constexpr u32 k_camNum = FRAME_CAM_NUM;
constexpr u32 k_statsPollNum = 200;  // looks for the first statistics after stream-on
constexpr u32 k_statsPollMs = 10;
constexpr u32 k_lateEventSteps = 10;  // a multi-context event is given up 10n frames after its apply frame

// Error report words and bits.
constexpr u32 k_errWordSummary = 0;
constexpr u32 k_errWordFilterA = 4;
constexpr u32 k_errWordFilterB = 6;
constexpr u64 k_errPresent = 1ull << 48;
constexpr u64 k_errSummaryA = 1ull << 52;
constexpr u64 k_errSummaryB = 1ull << 54;
constexpr u64 k_errAllowedA = (1ull << 2) | (1ull << 3) | (1ull << 52);
constexpr u64 k_errAllowedMultiCam = (1ull << 32) | (1ull << 34) | (1ull << 54);
constexpr u64 k_errAllowedB = 1ull << 54;
constexpr u32 k_multiCamModeFilter = 4;

// Node tables a test put in place of the nodes' own (see Pipeline_Test_Set_Nodes).
pipeline_test_nodes_t g_testNodes = {};

// Values of the creating request's metadata, by tag.
template <typename T>
T Meta_Value(metadata_t *md, u32 tag)
{
    T value{};
    const void *src = Metadata_Get(md, tag);
    if (src != nullptr) memcpy(&value, src, sizeof value);
    return value;
}

// Walks the node list from its head; when a call changed the link that led to the node, the walk
// goes on from the node now at that link. fn returns false to stop.
template <typename Fn>
void For_Each_Node(pipeline_t *p, Fn &&fn)
{
    if (p->pNodeList == nullptr) return;
    obj_list_node_t **link = &p->pNodeList->pHead;
    while (*link != nullptr) {
        obj_list_node_t *node = *link;
        auto *ops = static_cast<node_ops_t *>(node->pItem);
        if (ops != nullptr && !fn(ops)) return;
        if (*link != node) continue;
        link = &node->pNext;
    }
}

// Runs one frame_init_data_t slot of every node (empty slots skipped), statuses ignored.
void Run_Init_Slot(pipeline_t *p, s32 (*node_ops_t::*slot)(frame_init_data_t *))
{
    For_Each_Node(p, [&](node_ops_t *ops) {
        if (ops->*slot != nullptr) (ops->*slot)(p->pInitData);
        return true;
    });
}

u32 Frame_Step(const pipeline_t *p) { return p->frameStep != 0 ? p->frameStep : 1; }

u32 View_Sof(const pipeline_t *p)
{
    const isp_node_view_t *v = p->pIspView;
    return v != nullptr && v->Get_Sof_Count != nullptr ? v->Get_Sof_Count(p->pInitData) : 0;
}

u32 View_Last_Stats(const pipeline_t *p)
{
    const isp_node_view_t *v = p->pIspView;
    return v != nullptr && v->Get_Last_Stats_Frame != nullptr ? v->Get_Last_Stats_Frame(p->pInitData) : 0;
}

bool Multi_Context(const pipeline_t *p)
{
    const isp_node_view_t *v = p->pIspView;
    const bool flag = v != nullptr && v->Get_Multi_Context != nullptr && v->Get_Multi_Context(p->pInitData) == 1;
    return flag && p->pInitData != nullptr && p->pInitData->validContextNum > 1;
}

// The ISP node's status of a frame: the record's own pointer, else the view's status of its frame.
isp_frame_status_t *Frame_Status(const pipeline_t *p, frame_data_t *frame, u32 frameNum)
{
    if (frame != nullptr && frame->pIspFrameStatus != nullptr) return frame->pIspFrameStatus;
    const isp_node_view_t *v = p->pIspView;
    if (v == nullptr || v->Get_Frame_Status == nullptr || p->pInitData == nullptr) return nullptr;
    return v->Get_Frame_Status(p->pInitData, frameNum);
}

// True once per bit for request frames 0..4: the first-frame messages.
bool First_Frame_Log(pipeline_t *p, u32 bit)
{
    const u32 req = p->reqFrameNum.load(std::memory_order_relaxed);
    if (req >= PIPELINE_FIRST_FRAME_LOG_NUM || (p->firstFrameLog[req] & bit) != 0) return false;
    p->firstFrameLog[req] |= bit;
    return true;
}

// Status of a step that may come on top of another: a real error wins over the soft status,
// which wins over success (RET_NOTHING_TO_DO's bits never go into an errno).
s32 Combine_Status(s32 a, s32 b)
{
    if (!Ret_Is_Ok(a)) return a;
    if (!Ret_Is_Ok(b)) return b;
    return (a == RET_NOTHING_TO_DO || b == RET_NOTHING_TO_DO) ? RET_NOTHING_TO_DO : RET_OK;
}

s32 Cb_Process_Result(layer_cbs_t *cbs, request_t *result)
{
    return Pipeline_Process_Result(reinterpret_cast<pipeline_t *>(cbs), result);
}

s32 Cb_Notify(layer_cbs_t *cbs, notify_msg_t *msg) { return Pipeline_Notify(reinterpret_cast<pipeline_t *>(cbs), msg); }

// Sends a notification through the pipeline's own notify callback.
void Send_Notify(pipeline_t *p, notify_msg_t *msg)
{
    if (p->callbacks.Notify != nullptr) p->callbacks.Notify(&p->callbacks, msg);
}

void Send_Recovery(pipeline_t *p, u32 frameNum, u32 kind, const u32 *params)
{
    notify_msg_t msg;
    memset(&msg, 0, sizeof msg);
    msg.type = NOTIFY_MSG_RECOVERY;
    msg.camId = p->camId;
    msg.frameNum = frameNum;
    msg.msg.rcvy.kind = kind;
    if (params != nullptr) memcpy(msg.msg.rcvy.param, params, sizeof msg.msg.rcvy.param);
    Send_Notify(p, &msg);
}

// Everything filed in the command register goes back to its pool as flushed, now: the loop's
// next pass would do it later, after the nodes had destroyed the pools.
void Flush_Cmdr_Now(cmdr_t *cmdr)
{
    if (cmdr == nullptr) return;
    if (cmdr->Flush != nullptr) cmdr->Flush(cmdr);
    if (cmdr->pPendingList == nullptr) return;  // a register without lists files nothing
    mutex_os_t *loopLock = cmdr->pThread != nullptr ? cmdr->pThread->pLoopLock : nullptr;
    Mutex_OS_Lock(loopLock);
    Cmdr_Execute_Loop(cmdr, nullptr);
    Mutex_OS_Unlock(loopLock);
}

// The frame ring goes with the pipeline that created it.
void Pipeline_Deinitialize(pipeline_t *p)
{
    frame_ctrl_ops_t *fc = p->pFrameCtrlOps;
    if (fc == nullptr) return;
    s32 ret = fc->Reflush_Frame_Ctrl(p->camId);
    if (ret != RET_OK) LOG_RES_ERR(LOG_HAL, ret);
    ret = fc->Destroy_Frame_Ctrl(p->camId);
    if (ret != RET_OK) LOG_RES_ERR(LOG_HAL, ret);
}

// Tears down what exists. nodesUp: the nodes were acquired (their Destroy runs); ringOwned: this
// pipeline created the camera's frame ring.
void Pipeline_Teardown(pipeline_t **pp, bool nodesUp, bool ringOwned)
{
    pipeline_t *p = *pp;
    p->state.store(PIPELINE_STATE_NONE);
    // The register still holds buffers of the nodes' pools: they go back before the pools go.
    Flush_Cmdr_Now(p->pCmdr);
    if (nodesUp) Run_Init_Slot(p, &node_ops_t::Destroy);
    if (p->pCmdr != nullptr) {
        Cmdr_Destroy(&p->pCmdr);
        if (p->pInitData != nullptr) p->pInitData->pCmdr = nullptr;
    }
    if (ringOwned) Pipeline_Deinitialize(p);
    if (p->pHwIf != nullptr) {
        s32 ret = ISP_Hw_If_Release(&p->pHwIf);
        if (ret != RET_OK) LOG_RES_ERR(LOG_ISP, ret);
    }
    Obj_List_Destroy(&p->pNodeList);
    Obj_Queue_Destroy(&p->pNoticeQueue);
    p->~pipeline_t();
    Mem_OS_Free(pp);
}

// The multi-camera mode of cameras without HDR by their count (1 to 4).
constexpr u32 k_plainMultiCamMode[5] = {0, 0, 1, 5, 7};

// The ISP's contexts and its input's layout (online for one camera, through memory for several)
// are set by the first cameras to start and cannot change while they stream. On a board with
// several sensors, cameras without HDR or DDR offline input are laid out for all of them from
// the first start, so that a camera started later can join those that stream.
void Widen_To_Shared_Layout(frame_init_data_t *init)
{
    const u32 contexts = HW_Env_Get_Shared_Contexts();
    const u32 n = init->validContextNum;
    if (init->hdrMode != 0 || init->ddrOffline != 0 || n == 0 || n >= contexts || contexts > 4 ||
        init->camId >= contexts)
        return;
    if (init->multiCamMode != k_plainMultiCamMode[n]) return;
    init->validContextNum = static_cast<u8>(contexts);
    init->multiCamMode = k_plainMultiCamMode[contexts];
}

// Fills the node context from the stream configuration, the managers and the creating metadata.
void Fill_Init_Data(pipeline_t *p, const pipeline_create_params_t *params)
{
    frame_init_data_t *init = p->pInitData;
    metadata_t *md = params->pMetadata;
    init->camId = p->camId;
    init->pPipeline = p;
    init->Notify = Pipeline_Notify;
    const stream_config_t *cfg = p->pStreamConfig;
    if (cfg != nullptr) {
        init->streamNum = cfg->outputStreamNum;
        init->fps = cfg->fps;
        if (cfg->inputStreamNum > 0) {
            init->inputWidth = cfg->inputStreams[0].width;
            init->inputHeight = cfg->inputStreams[0].height;
        }
        const u32 outNum = cfg->outputStreamNum < FRAME_STREAM_NUM ? cfg->outputStreamNum : FRAME_STREAM_NUM;
        for (u32 i = 0; i < outNum; i++) {
            const stream_info_t &si = cfg->outputStreams[i];
            frame_stream_desc_t &desc = init->streams[i];
            desc.reserved = 0;
            desc.format = si.format;
            desc.width = si.width;
            desc.height = si.height;
            desc.outPort = si.outPort;
            const u32 index = si.streamId;
            if (params->ppStreamBufMgr == nullptr || index >= FRAME_STREAM_NUM) continue;
            stream_buf_mgr_t *mgr = params->ppStreamBufMgr[index];
            if (mgr != nullptr && mgr->Get_If != nullptr) mgr->Get_If(mgr, &init->pStreamIf[index]);
        }
    }

    init->pscWidth = Meta_Value<u16>(md, META_TAG_PSC_WIDTH);
    init->pscHeight = Meta_Value<u16>(md, META_TAG_PSC_HEIGHT);
    init->vinHtotal[0] = Meta_Value<u16>(md, META_TAG_VIN_HTOTAL0);
    init->vinHtotal[1] = Meta_Value<u16>(md, META_TAG_VIN_HTOTAL1);
    init->vinHtotal[2] = Meta_Value<u16>(md, META_TAG_VIN_HTOTAL2);
    init->vinHtotal[3] = Meta_Value<u16>(md, META_TAG_VIN_HTOTAL3);
    init->hdrMode = Meta_Value<u32>(md, META_TAG_HDR);
    init->tpgTestMode = Meta_Value<u32>(md, META_TAG_TPG_TEST_MODE);
    init->vinIfbcLosslessEn = Meta_Value<u8>(md, META_TAG_VIN_IFBC_LOSSLESS_EN);
    init->vinIfbcLossyEn = Meta_Value<u8>(md, META_TAG_VIN_IFBC_LOSSY_EN);
    init->nrIfbcLosslessEn = Meta_Value<u8>(md, META_TAG_NR_IFBC_LOSSLESS_EN);
    init->nrIfbcLossyEn = Meta_Value<u8>(md, META_TAG_NR_IFBC_LOSSY_EN);
    init->vinIfbcSliceSize[0] = Meta_Value<u16>(md, META_TAG_VIN_IFBC0_SLICE_SIZE);
    init->vinIfbcSliceSize[1] = Meta_Value<u16>(md, META_TAG_VIN_IFBC1_SLICE_SIZE);
    init->vinIfbcSliceSize[2] = Meta_Value<u16>(md, META_TAG_VIN_IFBC2_SLICE_SIZE);
    init->nrIfbcSliceSize = Meta_Value<u16>(md, META_TAG_NR_IFBC_SLICE_SIZE);
    init->vinOfflineMode = Meta_Value<u8>(md, META_TAG_VIN_OFFLINE_MODE);
    init->aeMode = Meta_Value<u32>(md, META_TAG_AEC_MODE);
    init->awbMode = Meta_Value<u32>(md, META_TAG_AWB_MODE);
    init->afMode = Meta_Value<u32>(md, META_TAG_AF_MODE);
    init->senTestMode = Meta_Value<u32>(md, META_TAG_SEN_TEST_MODE);
    init->multiCamMode = Meta_Value<u32>(md, META_TAG_MULTI_CAM_MODE);
    init->validContextNum = Meta_Value<u8>(md, META_TAG_VALID_CONTEXT_NUM);
    init->maxSenGain = Meta_Value<u32>(md, META_TAG_MAX_SEN_GAIN);
    init->ddrOffline = Meta_Value<u8>(md, META_TAG_DDR_OFFLINE);
    init->ddrOfflineProcNum = Meta_Value<u32>(md, META_TAG_DDR_OFFLINE_PROC_NUM);
    init->ddrOfflineImgType = Meta_Value<u32>(md, META_TAG_DDR_OFFLINE_IMG_TYPE);
    init->ddrOfflineBayerPattern = Meta_Value<u32>(md, META_TAG_DDR_OFFLINE_BAYER);
    init->ddrOfflineWidth = Meta_Value<u32>(md, META_TAG_DDR_OFFLINE_WIDTH);
    init->ddrOfflineHeight = Meta_Value<u32>(md, META_TAG_DDR_OFFLINE_HEIGHT);
    init->gdcMode = Meta_Value<u8>(md, META_TAG_GDC_MODE);
    Widen_To_Shared_Layout(init);

    LOG_CFG(LOG_HAL,
            "cam %u: multiCamMode %u, hdrMode %u, ddrOfflineMode %u/%u/%u, tpg %u, senTestMode %u, validContextNum "
            "%u, outputStreamNum %u maxSenGain %u, preview[%u*%u], pscSize[%u*%u] vinHtotal[%u,%u,%u,%u] "
            "vinOfflineMode %u, gdcMode:%u, vinIfbc %u,%u vinSliceSize %u,%u,%u, nrIfbc %u %u, nrSliceSize %u",
            init->camId, init->multiCamMode, init->hdrMode, init->ddrOffline, init->ddrOfflineProcNum,
            init->ddrOfflineBayerPattern, init->tpgTestMode, init->senTestMode, init->validContextNum,
            init->streamNum, init->maxSenGain, init->streams[0].width, init->streams[0].height, init->pscWidth,
            init->pscHeight, init->vinHtotal[0], init->vinHtotal[1], init->vinHtotal[2], init->vinHtotal[3],
            init->vinOfflineMode, init->gdcMode, init->vinIfbcLosslessEn, init->vinIfbcLossyEn,
            init->vinIfbcSliceSize[0], init->vinIfbcSliceSize[1], init->vinIfbcSliceSize[2],
            init->nrIfbcLosslessEn, init->nrIfbcLossyEn, init->nrIfbcSliceSize);
    init->dumpIspInitReg = Meta_Value<u8>(md, META_TAG_DUMP_ISP_INIT_REG);
}

// How far the pipe frame may lie behind SOF before it is given up. A frame's settings go to the
// hardware for its frame + d; once the hardware has started a frame past that one, they can only
// be set aside as overdue. The pipeline then catches up only by a drop: one request completes per
// hardware frame, so a lag too small for the four frames of a missing statistics (the widest
// window) stayed for good, and with it every setting of the stream went overdue. At least one
// frame step (with d = 0 no frame's settings are in time anyway), at most 4n.
u64 Lag_Window(const pipeline_t *p, u32 n)
{
    const isp_node_view_t *v = p->pIspView;
    const u64 d = v != nullptr && v->Get_Apply_Delay != nullptr ? v->Get_Apply_Delay(p->pInitData) : 0u;
    return std::clamp<u64>(d, n, 4ull * n);
}

// Drop detection: the range of frames the hardware has left behind, from the lag of the pipe
// frame behind SOF and from the frame-error notices. True when the pipe frame lies in it.
bool Detect_Drop(pipeline_t *p, u32 sof, u32 n, u32 *pLow, u32 *pHigh)
{
    const u32 pipe = p->pipeFrameNum.load(std::memory_order_relaxed);
    frame_data_t *cur = p->pCurFrame;
    bool lagging = false;
    u32 low = 0xFFFFFFFFu;
    u32 high = 0;
    if (cur == nullptr || cur->isStatsInputReady == 0 || cur->allDone != 0) {
        const u64 window = Lag_Window(p, n);
        if (sof >= window && pipe < sof - window) {
            low = pipe;
            high = sof;
            lagging = true;
        }
    }
    obj_queue_t *q = p->pNoticeQueue;
    bool noticed = false;
    while (q != nullptr && q->Length(q) != 0) {
        auto *rec = static_cast<frame_data_t *>(q->Pop(q));
        if (rec == nullptr) break;
        const u32 f = rec->frameNum.load(std::memory_order_relaxed);
        low = f < low ? f : low;
        high = f > high ? f : high;
        noticed = true;
    }
    *pLow = low;
    *pHigh = high;
    if (lagging) return true;
    return noticed && low <= pipe && pipe <= high;
}

void Handle_Drop(pipeline_t *p, u32 sof, u32 n, u32 low, u32 high)
{
    const u32 cam = p->camId;
    frame_ctrl_ops_t *fc = p->pFrameCtrlOps;
    const u32 pipe = p->pipeFrameNum.load(std::memory_order_relaxed);
    frame_data_t *cur = p->pCurFrame;
    if (cur != nullptr) {
        For_Each_Node(p, [&](node_ops_t *ops) {
            if (ops->Flush != nullptr) ops->Flush(cur, NODE_FLUSH_AT_DROP);
            return true;
        });
        // Buffers this frame already took from the hardware stay with the waiting request.
        if (cur->resultSent == 0 && cur->dqBufNum != 0) {
            for (u32 i = 0; i < FRAME_STREAM_NUM; i++) {
                if (cur->pDqBuf[i] == nullptr) continue;
                p->pCarryDqBuf[i] = cur->pDqBuf[i];
                p->carryDqBufNum++;
            }
        }
    }
    frame_data_t *rec = fc->Acquire_Frame_Data(cam, pipe);
    if (rec != nullptr) {
        // The ISP node stops waiting for the statistics of the frame given up.
        isp_frame_status_t *st = Frame_Status(p, rec, pipe);
        if (st != nullptr && (st->status.load() & ISP_FRAME_STATUS_SETTLED) == 0) {
            st->status.fetch_or(ISP_FRAME_STATUS_DROP_BITS);
            st->pending.store(0);
        }
    }
    const u64 hold = static_cast<u64>(PIPELINE_RECORD_HOLD_STEPS) * n;
    const u64 start = low >= hold ? low - hold : low;
    // A notice far ahead makes a long range; the ring holds only 128 records, so past that many
    // frames each slot is visited once instead of every frame number.
    if ((high - start) / n < FRAME_RING_SIZE) {
        for (u64 f = start; f <= high; f += n) fc->Returns_Frame_Data(cam, static_cast<u32>(f));
    } else {
        fc->Returns_Frame_Range(cam, static_cast<u32>(start), high, n);
    }
    const u32 next = high + n;
    LOG_INFO(LOG_HAL, "cam %u: Drop (%u ~ %u) !  Now frameN (HW)%u pipe(%u --> %u)", cam, low, high, sof, pipe,
             next);
    p->pipeFrameNum.store(next);
    if (p->pInitData != nullptr) p->pInitData->pipeFrame = next;
    p->pCurFrame = nullptr;
}

// Takes the record of the pipe frame and copies the request into it. RET_OK, RET_NOTHING_TO_DO
// (no record), -38 (the request or record is unusable).
s32 Take_Frame(pipeline_t *p, request_t *request, u32 sof)
{
    const u32 cam = p->camId;
    const u32 pipe = p->pipeFrameNum.load(std::memory_order_relaxed);
    frame_data_t *cur = p->pFrameCtrlOps->Acquire_Frame_Data(cam, pipe);
    if (cur == nullptr) return RET_NOTHING_TO_DO;
    LOG_DBG(LOG_HAL, "cam %u: Success to get frmData: FrameN (HW)%d (frmdata)%d (pipe)%d, reqId %d", cam,
            static_cast<s32>(sof), static_cast<s32>(cur->frameNum.load(std::memory_order_relaxed)),
            static_cast<s32>(pipe), static_cast<s32>(request->frameNum));
    LOG_TRACE(LOG_HAL, "E %u - %u", cam, pipe);
    cur->request = *request;
    if (p->carryDqBufNum != 0) {
        for (u32 i = 0; i < FRAME_STREAM_NUM; i++) {
            if (p->pCarryDqBuf[i] == nullptr) continue;
            if (cur->pDqBuf[i] == nullptr) {
                cur->pDqBuf[i] = p->pCarryDqBuf[i];
                cur->dqBufNum++;
            }
            p->pCarryDqBuf[i] = nullptr;
        }
        p->carryDqBufNum = 0;
    }
    LOG_DBG(LOG_HAL, "reqData camId:%d frameNum:%d outputStreamNum:%d", static_cast<s32>(cur->request.camId),
            static_cast<s32>(cur->request.frameNum), static_cast<s32>(cur->request.outputStreamNum));
    if (cur->request.pMetadata == nullptr || cur->pInitData == nullptr) {
        LOG_ERR(LOG_HAL, "Error! Invalid pointer Occur!  pMetadata %p, pInitData %p",
                static_cast<void *>(cur->request.pMetadata), static_cast<void *>(cur->pInitData));
        // Not made current: the next request is copied into the record afresh.
        return RET_FAILED;
    }
    p->pCurFrame = cur;
    cur->pInitData->maxSenGain = Meta_Value<u32>(cur->request.pMetadata, META_TAG_MAX_SEN_GAIN);
    if (cur->pIspFrameStatus == nullptr) cur->pIspFrameStatus = Frame_Status(p, nullptr, pipe);
    return RET_OK;
}

// Polls every node for the current frame, logs the first-frame messages and decides all-done.
void Poll_Nodes(pipeline_t *p, u32 sof)
{
    frame_data_t *cur = p->pCurFrame;
    const u32 cam = p->camId;
    const u32 pipe = p->pipeFrameNum.load(std::memory_order_relaxed);
    For_Each_Node(p, [&](node_ops_t *ops) {
        if (ops->Execute != nullptr) ops->Execute(cur);
        if (cur->ispStatsDone != 0 && First_Frame_Log(p, PIPELINE_LOG_ISP_STATS_DONE))
            LOG_DBG(LOG_HAL, "cam %u: FrameN: SOF(%u) Pipe(%u), ISP stats Done!", cam, sof, pipe);
        if (cur->sw3aStage[FRAME_SW3A_DONE_STAGE] != 0 && First_Frame_Log(p, PIPELINE_LOG_SW3A_DONE))
            LOG_CFG(LOG_HAL, "cam %u: FrameN: SOF(%u) Pipe(%u), SW3A Node Done!", cam, sof, pipe);
        if (cur->sensorNodeDone != 0 && First_Frame_Log(p, PIPELINE_LOG_SENSOR_DONE))
            LOG_CFG(LOG_HAL, "cam %u: FrameN: SOF(%u) Pipe(%u), Sensor Node Done!", cam, sof, pipe);
        if (cur->ispExeDone != 0 && First_Frame_Log(p, PIPELINE_LOG_ISP_DONE))
            LOG_CFG(LOG_HAL, "cam %u: FrameN: SOF(%u) Pipe(%u), ISP Node Done!", cam, sof, pipe);
        return true;
    });
    if (cur->sw3aStage[FRAME_SW3A_DONE_STAGE] != 0 && cur->sensorNodeDone != 0 && cur->ispExeDone != 0) {
        cur->allDone = 1;
        if (First_Frame_Log(p, PIPELINE_LOG_ALL_DONE))
            LOG_INFO(LOG_HAL, "cam %u: FrameN: SOF(%u) Pipe(%u), All request Done!", cam, sof, pipe);
        LOG_DBG(LOG_HAL, "X %u - %u", cam, pipe);
    }
}

// The output watchdog of the IFBC lossless modes: a recovery once output stops arriving.
void Run_Watchdog(pipeline_t *p, frame_data_t *cur)
{
    frame_init_data_t *init = p->pInitData;
    if (init == nullptr || (init->vinIfbcLosslessEn == 0 && init->nrIfbcLosslessEn == 0)) return;
    const u64 now = Time_OS_Get_Cur_Timestamp();
    if (init->watchdogTime == 0) {
        init->watchdogActive = 0;
        init->watchdogTime = now;
        return;
    }
    if (now - init->watchdogTime <= init->watchdogTimeout) return;
    if (init->watchdogActive != 0) {
        init->watchdogActive = 0;
        init->watchdogTime = now;
    } else if (init->watchdogRstSent == 0) {
        init->watchdogRstSent = 1;
        Send_Recovery(p, cur->frameNum.load(std::memory_order_relaxed), NOTIFY_RCVY_ISP_RESET, nullptr);
        LOG_WARN(LOG_ISP, "ISP watch dog reset");
    }
}

// Drops an error word the consumer need not see and its summary bit; the summary goes to 0 when
// only the error-present bit remains.
void Clear_Err_Word(frame_data_t *cur, u32 word, u64 summaryBit)
{
    cur->errWord[word] = 0;
    cur->errWord[k_errWordSummary] &= ~summaryBit;
    if (cur->errWord[k_errWordSummary] == k_errPresent) cur->errWord[k_errWordSummary] = 0;
}

void Report_Errors(pipeline_t *p, frame_data_t *cur)
{
    if (cur->errPending == 0 || cur->errSuppress != 0) return;
    if ((ISP_Read_Register(PIPELINE_ERR_FILTER_REG) & PIPELINE_ERR_FILTER_REG_BIT) != 0 &&
        (cur->errWord[k_errWordFilterA] & ~k_errAllowedA) == 0)
        Clear_Err_Word(cur, k_errWordFilterA, k_errSummaryA);
    const u32 multiCamMode = p->pInitData != nullptr ? p->pInitData->multiCamMode : 0;
    if (multiCamMode == k_multiCamModeFilter && (cur->errWord[k_errWordFilterB] & ~k_errAllowedMultiCam) == 0)
        Clear_Err_Word(cur, k_errWordFilterB, k_errSummaryB);
    if ((cur->errWord[k_errWordFilterB] & ~k_errAllowedB) == 0) Clear_Err_Word(cur, k_errWordFilterB, k_errSummaryB);

    notify_msg_t msg;
    memset(&msg, 0, sizeof msg);
    msg.type = NOTIFY_MSG_ERROR;
    msg.camId = p->camId;
    msg.frameNum = cur->request.frameNum;
    Notify_Msg_Pack_Addr(cur->errWord, &msg.msg.error.errAddrHi, &msg.msg.error.errAddrLo);
    msg.msg.error.errNum = cur->errWordNum;
    Notify_Msg_Pack_Addr(cur->errText, &msg.msg.error.textAddrHi, &msg.msg.error.textAddrLo);
    msg.msg.error.textNum = cur->errTextNum;
    msg.msg.error.hwCamId = cur->hwCamId;
    msg.msg.error.hwFrameCnt = cur->hwFrameCnt;
    Send_Notify(p, &msg);
    cur->errPending = 0;
}

// Takes the frame's output buffers from the hardware once the ISP reports output (or an error).
void Dequeue_Outputs(pipeline_t *p, frame_data_t *cur, u32 sof)
{
    const u32 pipe = p->pipeFrameNum.load(std::memory_order_relaxed);
    const isp_frame_status_t *st = Frame_Status(p, cur, cur->frameNum.load(std::memory_order_relaxed));
    if (st == nullptr || (st->doneBits.load() & ISP_FRAME_DONE_OUTPUT_MASK) == 0) return;
    if (First_Frame_Log(p, PIPELINE_LOG_ISP_BUF_DONE))
        LOG_WARN(LOG_HAL, "cam %u: FrameN: SOF(%u) Pipe(%u), ISP buf Done!", p->camId, sof, pipe);
    const u32 outNum = cur->request.outputStreamNum < FRAME_STREAM_NUM ? cur->request.outputStreamNum
                                                                        : FRAME_STREAM_NUM;
    for (u32 i = 0; i < outNum; i++) {
        if (cur->pDqBuf[i] != nullptr) continue;
        const void *buf = cur->request.ppOutputStreamBuffers[i];
        if (buf == nullptr) continue;
        u16 ids[2];  // camera, stream: the head of every buffer record
        memcpy(ids, buf, sizeof ids);
        if (ids[1] >= FRAME_STREAM_NUM) continue;
        stream_buf_mgr_t *mgr = p->pStreamBufMgr[ids[1]];
        if (mgr == nullptr || mgr->HW_Dequeue == nullptr) continue;
        const u64 key = Stream_Buf_Key(ids[0], ids[1], cur->frameNum.load(std::memory_order_relaxed));
        cur->pDqBuf[i] = mgr->HW_Dequeue(mgr, key, 0);
        if (cur->pDqBuf[i] != nullptr) cur->dqBufNum++;
    }
}

// The frame the hardware wrote the newest of the frame's pictures into, as the stream layer names
// them; the frame's own number while none is named later.
u32 Written_Frame(const frame_data_t *cur)
{
    u32 written = cur->frameNum.load(std::memory_order_relaxed);
    for (const stream_buf_t *buf : cur->pDqBuf)
        if (buf != nullptr && buf->frameId > written) written = buf->frameId;
    return written;
}

// A frame the hardware wrote into the reserved buffer (none was queued) never comes back, so the
// frame that waited for it took the next frame's picture, a frame late. From then on each frame
// waited for the picture of the frame after it and was taken only once the hardware had started
// it, every setting overdue, for good: a lag within the drop window. The frames up to the
// picture's are given up once, so the next pipe frame is the one the hardware writes next.
void Catch_Up_To_Written(pipeline_t *p, u32 sof, u32 n, u32 frame, u32 written)
{
    const u32 newest = std::min(written, sof);  // a name past the hardware's frame proves nothing
    if (newest < frame + n) return;
    Handle_Drop(p, sof, n, frame + n, frame + (newest - frame) / n * n);
}

s32 Send_Results(pipeline_t *p, frame_data_t *cur)
{
    const u32 pipe = p->pipeFrameNum.load(std::memory_order_relaxed);
    request_t &req = cur->request;
    LOG_DBG(LOG_HAL, "success process camid:%d frameNum: %d, outputStreamNum:%d", static_cast<s32>(p->camId),
            static_cast<s32>(req.frameNum), static_cast<s32>(req.outputStreamNum));
    cur->resultSent = 1;

    notify_msg_t msg;
    memset(&msg, 0, sizeof msg);
    msg.type = NOTIFY_MSG_SHUTTER;
    msg.camId = p->camId;
    msg.frameNum = req.frameNum;
    const isp_frame_status_t *st = Frame_Status(p, cur, cur->frameNum.load(std::memory_order_relaxed));
    msg.msg.shutter.timestamp = st != nullptr ? st->timestamp.load() : 0;
    Send_Notify(p, &msg);

    if (req.pMetadata != nullptr) Metadata_Set(req.pMetadata, META_TAG_FRAME_NUM, &pipe, sizeof pipe);
    request_t result;
    memset(&result, 0, sizeof result);
    result.camId = p->camId;
    result.frameNum = req.frameNum;
    result.pMetadata = req.pMetadata;
    if (p->callbacks.Process_Result != nullptr) p->callbacks.Process_Result(&p->callbacks, &result);

    if (cur->dqBufNum != 0) {
        memset(&result, 0, sizeof result);
        result.camId = p->camId;
        result.frameNum = req.frameNum;
        u32 count = 0;
        for (u32 i = 0; i < FRAME_STREAM_NUM; i++) {
            if (cur->pDqBuf[i] != nullptr) result.ppOutputStreamBuffers[count++] = cur->pDqBuf[i];
        }
        result.outputStreamNum = count;
        if (p->callbacks.Process_Result != nullptr) p->callbacks.Process_Result(&p->callbacks, &result);
    }
    return RET_OK;
}

}  // namespace

void Pipeline_Test_Set_Nodes(const pipeline_test_nodes_t *pNodes)
{
    g_testNodes = pNodes != nullptr ? *pNodes : pipeline_test_nodes_t{};
}

pipeline_t *Pipeline_Create(const pipeline_create_params_t *pParams)
{
    LOG_TRACE(LOG_HAL, "%s", "Enter");
    if (pParams == nullptr || pParams->pMetadata == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return nullptr;
    }
    void *mem = Mem_OS_Malloc(sizeof(pipeline_t));
    if (mem == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_NO_MEMORY);
        return nullptr;
    }
    auto *p = new (mem) pipeline_t{};
    p->state.store(PIPELINE_STATE_CREATED);
    p->camId = Meta_Value<u32>(pParams->pMetadata, META_TAG_CAM_ID);
    p->callbacks.Process_Result = Cb_Process_Result;
    p->callbacks.Notify = Cb_Notify;
    p->callbacks.pUpper = pParams->pUpper;
    p->ctxCamId = pParams->camId;
    p->pStreamConfig = pParams->pStreamConfig;
    p->Stream_On = Pipeline_Stream_On;
    p->Post_Stream_On = Pipeline_Post_Stream_On;
    p->Stream_Off = Pipeline_Stream_Off;
    p->Output_Buffer_Setup = Pipeline_Output_Buffer_Setup;
    p->Execute = Pipeline_Execute;
    p->Handle_Event = Pipeline_Handle_Event;
    p->Flush = Pipeline_Flush;
    p->Dump = Pipeline_Dump;
    p->pNoticeQueue = Obj_Queue_Create(1);
    if (p->pNoticeQueue == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_NO_MEMORY);
        Pipeline_Teardown(&p, false, false);
        return nullptr;
    }

    if (p->camId >= k_camNum) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        Pipeline_Teardown(&p, false, false);
        return nullptr;
    }
    p->pNodeList = Obj_List_Create(0);
    if (p->pNodeList == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_NO_MEMORY);
        Pipeline_Teardown(&p, false, false);
        return nullptr;
    }

    p->pSensorOps = g_testNodes.pSensorOps != nullptr ? g_testNodes.pSensorOps : Get_Sensor_Node_Ops();
    p->pIspOps = g_testNodes.pIspOps != nullptr ? g_testNodes.pIspOps : Get_ISP_Node_Ops();
    p->pSw3aOps = g_testNodes.pSw3aOps != nullptr ? g_testNodes.pSw3aOps : Get_SW3A_Node_Ops();
    p->pIspView = g_testNodes.pIspView != nullptr ? g_testNodes.pIspView : Get_ISP_Node_View();
    if (p->pSensorOps == nullptr || p->pIspOps == nullptr || p->pSw3aOps == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_FAILED);
        Pipeline_Teardown(&p, false, false);
        return nullptr;
    }
    for (node_ops_t *ops : {p->pSensorOps, p->pIspOps, p->pSw3aOps}) {
        if (p->pNodeList->Append(p->pNodeList, ops) == nullptr || p->pNodeList->count == 0) {
            LOG_RES_ERR(LOG_HAL, RET_NO_MEMORY);
            Pipeline_Teardown(&p, false, false);
            return nullptr;
        }
    }

    // The frame ring: a ring that already exists belongs to someone else and is left alone.
    p->pFrameCtrlOps = Get_Frame_Ctrl_Ops();
    frame_ctrl_ops_t *fc = p->pFrameCtrlOps;
    s32 ret = fc->Initial_Frame_Ctrl(p->camId);
    const bool ringOwned = ret == RET_OK;
    if (ringOwned) ret = fc->Reflush_Frame_Ctrl(p->camId);
    p->pCurFrame = nullptr;
    p->pInitData = ringOwned ? fc->Get_Frame_Init_Data(p->camId) : nullptr;
    if (ret != RET_OK || p->pInitData == nullptr) {
        LOG_RES_ERR(LOG_HAL, ret != RET_OK ? ret : RET_FAILED);
        LOG_RES_ERR(LOG_HAL, RET_FAILED);
        Pipeline_Teardown(&p, false, ringOwned);
        return nullptr;
    }

    Fill_Init_Data(p, pParams);

    frame_init_data_t *init = p->pInitData;
    // The hardware streams on once every camera starting now has asked (the open cameras), however
    // many contexts the layout holds.
    ret = ISP_Hw_If_Acquire(&p->pHwIf, Meta_Value<u8>(pParams->pMetadata, META_TAG_VALID_CONTEXT_NUM), p->camId);
    if (ret != RET_OK || p->pHwIf == nullptr) {
        LOG_RES_ERR(LOG_HAL, ret != RET_OK ? ret : RET_NO_DEVICE);
        Pipeline_Teardown(&p, false, true);
        return nullptr;
    }
    cmdr_create_params_t cp = {};
    cp.camId = p->camId;
    cp.pHwIf = p->pHwIf;
    cp.createThread = 1;
    p->pCmdr = Cmdr_Create(&cp);
    if (p->pCmdr == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_NO_MEMORY);
        Pipeline_Teardown(&p, false, true);
        return nullptr;
    }
    init->pCmdr = p->pCmdr;

    For_Each_Node(p, [&](node_ops_t *ops) {
        if (ops->Acquire != nullptr) ops->Acquire(init);
        if (ops->Query != nullptr) ops->Query(init);
        return true;
    });
    const isp_node_view_t *v = p->pIspView;
    const u32 step = v != nullptr && v->Get_Frame_Step != nullptr ? v->Get_Frame_Step(init) : 1;
    p->frameStep = step != 0 ? step : 1;
    init->frameStep = p->frameStep;  // the frame ring links each record to the frames n apart
    Run_Init_Slot(p, &node_ops_t::Initial);
    LOG_TRACE(LOG_HAL, "%s", "Exit");
    return p;
}

void Pipeline_Destroy(pipeline_t **ppPipeline)
{
    if (ppPipeline == nullptr || *ppPipeline == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return;
    }
    Pipeline_Teardown(ppPipeline, true, (*ppPipeline)->pInitData != nullptr);
}

s32 Pipeline_Stream_On(pipeline_t *pipeline)
{
    if (pipeline == nullptr || pipeline->pHwIf == nullptr || pipeline->pHwIf->Stream_On == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    pipeline->state.store(PIPELINE_STATE_STREAM_ON);
    Run_Init_Slot(pipeline, &node_ops_t::Prepare_Stream_Off);
    Run_Init_Slot(pipeline, &node_ops_t::Prepare_Stream_On);
    return pipeline->pHwIf->Stream_On(pipeline->pHwIf);
}

s32 Pipeline_Post_Stream_On(pipeline_t *pipeline)
{
    if (pipeline == nullptr || pipeline->pInitData == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_OK;
    }
    pipeline_t *p = pipeline;
    p->state.store(PIPELINE_STATE_RUNNING);
    memset(p->firstFrameLog, 0, sizeof p->firstFrameLog);
    const u32 n = Frame_Step(p);
    const u32 cam = p->camId;
    const isp_node_view_t *v = p->pIspView;
    const u32 preset = v != nullptr && v->Get_Stats_Delay != nullptr ? v->Get_Stats_Delay(p->pInitData) : 0;
    u32 stats = View_Last_Stats(p);
    u32 pipe;
    if (preset != 0) {
        pipe = preset + n;
    } else {
        for (u32 i = 0; stats == 0 && i < k_statsPollNum; i++) {
            Time_OS_Msleep(k_statsPollMs);
            stats = View_Last_Stats(p);
        }
        if (stats != 0) {
            pipe = stats + n;
        } else {
            LOG_WARN(LOG_HAL, "cam %u: wait init stats timeout, lastStatsFrmCnt %u", cam, stats);
            const bool single = v != nullptr && v->Get_Single_Interval != nullptr &&
                                v->Get_Single_Interval(p->pInitData) != 0;
            pipe = single ? 2 * n + 1 : cam + 1 + 2 * n;
        }
    }
    p->pipeFrameNum.store(pipe);
    p->pInitData->pipeFrame = pipe;
    LOG_CFG(LOG_HAL, "cam %u: init frameN: (Sof)%d (stats)%d (pipe)%d", cam, static_cast<s32>(View_Sof(p)),
            static_cast<s32>(stats), static_cast<s32>(pipe));
    // Records that frame-error notices took before streaming are released.
    if (pipe != 0 && p->pFrameCtrlOps != nullptr) {
        const u32 last = (pipe - 1) % FRAME_RING_SIZE;
        for (u32 slot = 0; slot <= last; slot++) p->pFrameCtrlOps->Returns_Frame_Data(cam, slot);
    }
    HW_Env_Dump_Vi_Pipeline_After_StreamOn(cam);
    return RET_OK;
}

s32 Pipeline_Stream_Off(pipeline_t *pipeline)
{
    if (pipeline == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    HW_Env_Reset_Vi_Pipeline_Dump_State();
    s32 ret;
    isp_hw_if_t *hw = pipeline->pHwIf;
    if (hw != nullptr && hw->Stream_Off != nullptr) {
        ret = hw->Stream_Off(hw);
        pipeline->state.store(PIPELINE_STATE_STREAM_OFF);
    } else {
        ret = RET_BAD_VALUE;
        LOG_RES_ERR(LOG_HAL, ret);
    }
    Run_Init_Slot(pipeline, &node_ops_t::Pre_Stream_Off);
    Run_Init_Slot(pipeline, &node_ops_t::Prepare_Stream_Off);
    return ret;
}

s32 Pipeline_Output_Buffer_Setup(pipeline_t *pipeline, request_t *request, stream_buf_mgr_t **ppStreamBufMgr)
{
    if (pipeline == nullptr || request == nullptr || ppStreamBufMgr == nullptr) return RET_OK;
    const u32 outNum = request->outputStreamNum < FRAME_STREAM_NUM ? request->outputStreamNum : FRAME_STREAM_NUM;
    for (u32 i = 0; i < outNum; i++) {
        void *buf = request->ppOutputStreamBuffers[i];
        if (buf == nullptr) continue;
        u16 ids[2];  // camera, stream
        memcpy(ids, buf, sizeof ids);
        if (ids[1] >= FRAME_STREAM_NUM || ppStreamBufMgr[ids[1]] == nullptr) continue;
        pipeline->pStreamBufMgr[ids[1]] = ppStreamBufMgr[ids[1]];
        LOG_DBG(LOG_HAL, "%d/%d camId:%d, reqId: %u, ppOutputStreamBuffers:%p", static_cast<s32>(i),
                static_cast<s32>(request->outputStreamNum), static_cast<s32>(pipeline->camId), request->frameNum,
                buf);
    }
    return RET_OK;
}

s32 Pipeline_Execute(pipeline_t *pipeline, request_t *request)
{
    if (request == nullptr) return RET_OK;
    if (pipeline == nullptr || pipeline->pCmdr == nullptr || pipeline->pFrameCtrlOps == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        if (pipeline != nullptr) Pipeline_Handle_Result(pipeline);
        return RET_BAD_VALUE;
    }
    pipeline_t *p = pipeline;
    p->reqFrameNum.store(request->frameNum);
    const u32 sof = View_Sof(p);
    const u32 n = Frame_Step(p);

    u32 low = 0;
    u32 high = 0;
    if (Detect_Drop(p, sof, n, &low, &high)) Handle_Drop(p, sof, n, low, high);

    s32 status = RET_OK;
    if (p->pCurFrame == nullptr) status = Take_Frame(p, request, sof);
    bool allDone = false;
    if (status == RET_OK) {
        if (p->pCurFrame->allDone == 0) Poll_Nodes(p, sof);
        allDone = p->pCurFrame->allDone != 0;
    }
    const s32 result = Pipeline_Handle_Result(p);
    if (status != RET_OK) return Combine_Status(status, result);
    return allDone ? result : RET_NOTHING_TO_DO;
}

s32 Pipeline_Handle_Result(pipeline_t *pipeline)
{
    if (pipeline == nullptr || pipeline->callbacks.Process_Result == nullptr || pipeline->callbacks.Notify == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_NOTHING_TO_DO;
    }
    pipeline_t *p = pipeline;
    frame_data_t *cur = p->pCurFrame;
    if (cur == nullptr) return RET_NOTHING_TO_DO;
    const u32 sof = View_Sof(p);
    const u32 n = Frame_Step(p);

    Run_Watchdog(p, cur);
    Report_Errors(p, cur);
    if (cur->ispErrRstReq == 1 && p->pInitData != nullptr && p->pInitData->watchdogRstSent == 0) {
        p->pInitData->watchdogRstSent = 1;
        Send_Recovery(p, cur->frameNum.load(std::memory_order_relaxed), NOTIFY_RCVY_ISP_RESET, nullptr);
        cur->ispErrRstReq = 0;
        LOG_WARN(LOG_ISP, "ISP error interrupt reset");
    }

    s32 status = RET_NOTHING_TO_DO;
    u32 written = 0;
    if (cur->allDone != 0 && cur->resultSent == 0) {
        LOG_TRACE(LOG_HAL, "E %u - %u", p->camId, p->pipeFrameNum.load(std::memory_order_relaxed));
        Dequeue_Outputs(p, cur, sof);
        if (cur->dqBufNum == cur->request.outputStreamNum) {
            written = Written_Frame(cur);  // before the buffers go up and may be queued again
            status = Send_Results(p, cur);
        }
    }
    if (cur->allDone != 0 && cur->resultSent != 0) {
        const u32 pipe = p->pipeFrameNum.load(std::memory_order_relaxed);
        const s64 older = static_cast<s64>(pipe) - static_cast<s64>(PIPELINE_RECORD_HOLD_STEPS) * n;
        if (older >= 0) {
            p->pFrameCtrlOps->Returns_Frame_Data(p->camId, static_cast<u32>(older));
            if (First_Frame_Log(p, PIPELINE_LOG_FRAME_RETURNED))
                LOG_INFO(LOG_HAL, "cam %u: FrameN: SOF(%u) Pipe(%u), pipeline returns FrmData(%u) Done!", p->camId,
                         sof, pipe, static_cast<u32>(older));
        }
        const u32 frame = cur->frameNum.load(std::memory_order_relaxed);
        p->pipeFrameNum.store(frame + n);
        p->pCurFrame = nullptr;
        Catch_Up_To_Written(p, sof, n, frame, written);
    }
    return status;
}

s32 Pipeline_Handle_Event(pipeline_t *pipeline, node_event_t *event)
{
    if (pipeline == nullptr || event == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    pipeline_t *p = pipeline;
    node_event_work_t work;
    memset(&work, 0, sizeof work);
    work.evt = *event;
    work.evt.rcvyReq = 0;
    if (work.evt.status == META_EVT_STATUS_HANDLED) return RET_OK;

    const u32 n = Frame_Step(p);
    const bool multi = Multi_Context(p);
    // Each call works with the apply frame it read or set: another thread's event may set or clear
    // the pipeline's meanwhile, and a frame of 0 would have this event given up as late.
    u32 apply = p->evtApplyFrame.load(std::memory_order_acquire);
    if (multi && apply == 0) {
        const isp_node_view_t *v = p->pIspView;
        const u32 eol = v != nullptr && v->Get_Last_Eol_Frame != nullptr ? v->Get_Last_Eol_Frame(p->pInitData) : 0;
        const u32 fresh = eol + n;
        apply = p->evtApplyFrame.compare_exchange_strong(apply, fresh, std::memory_order_acq_rel) ? fresh : apply;
    }
    work.evt.applyFrame = apply;

    s32 status = RET_OK;
    For_Each_Node(p, [&](node_ops_t *ops) {
        if (ops->Handle_Events == nullptr) return true;
        // A node that does not own the event answers RET_NOTHING_TO_DO: success for the OR.
        const s32 ret = Ret_Normalise(ops->Handle_Events(p->pInitData, &work));
        if (status == RET_OK) status = ret;
        if (work.evt.status == META_EVT_STATUS_HANDLED) {
            if ((work.evt.rcvyReq & 0xFFu) != 0)
                Send_Recovery(p, p->reqFrameNum.load(std::memory_order_relaxed), work.rcvyKind, work.rcvyParam);
            // Cleared only while it is still this event's: a newer one keeps its own.
            u32 mine = apply;
            p->evtApplyFrame.compare_exchange_strong(mine, 0u, std::memory_order_acq_rel);
            return false;
        }
        const u64 late = static_cast<u64>(work.evt.applyFrame) + static_cast<u64>(k_lateEventSteps) * n;
        if (multi && late < p->pipeFrameNum.load(std::memory_order_relaxed))
            work.evt.status = META_EVT_STATUS_HANDLED;
        return true;
    });
    event->status = work.evt.status;
    event->data = work.evt.data;
    event->applyFrame = work.evt.applyFrame;
    return status;
}

s32 Pipeline_Process_Result(pipeline_t *pipeline, request_t *result)
{
    if (pipeline == nullptr || result == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    layer_cbs_t *upper = pipeline->callbacks.pUpper;
    if (upper == nullptr || upper->Process_Result == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    return upper->Process_Result(upper, result);
}

s32 Pipeline_Notify(pipeline_t *pipeline, notify_msg_t *msg)
{
    if (pipeline == nullptr || msg == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (msg->type == NOTIFY_MSG_FRAME_ERROR) {
        if (msg->frameNum < pipeline->pipeFrameNum.load(std::memory_order_relaxed)) return RET_OK;
        frame_ctrl_ops_t *fc = pipeline->pFrameCtrlOps;
        obj_queue_t *q = pipeline->pNoticeQueue;
        if (fc == nullptr || q == nullptr) return RET_BAD_VALUE;
        frame_data_t *rec = fc->Acquire_Frame_Data(pipeline->camId, msg->frameNum);
        if (rec != nullptr && q->Find_Item(q, rec, OBJ_FIND_POINTER, nullptr) == 0) q->Push(q, rec);
        return RET_OK;
    }
    layer_cbs_t *upper = pipeline->callbacks.pUpper;
    if (upper == nullptr || upper->Notify == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    return upper->Notify(upper, msg);
}

s32 Pipeline_Flush(pipeline_t *pipeline)
{
    if (pipeline == nullptr || pipeline->pCmdr == nullptr || pipeline->pFrameCtrlOps == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    pipeline_t *p = pipeline;
    frame_ctrl_ops_t *fc = p->pFrameCtrlOps;
    if (p->pCurFrame == nullptr) p->pCurFrame = fc->Acquire_Frame_Data(p->camId, p->pipeFrameNum.load());
    frame_data_t *cur = p->pCurFrame;
    For_Each_Node(p, [&](node_ops_t *ops) {
        if (ops->Flush != nullptr) ops->Flush(cur, NODE_FLUSH_AT_FLUSH);
        return true;
    });
    if (p->pCmdr->Flush != nullptr) p->pCmdr->Flush(p->pCmdr);
    // Every record is cleared below: nothing may point at one afterwards.
    p->pCurFrame = nullptr;
    while (p->pNoticeQueue != nullptr && p->pNoticeQueue->Pop(p->pNoticeQueue) != nullptr) {
    }
    for (stream_buf_t *&buf : p->pCarryDqBuf) buf = nullptr;
    p->carryDqBufNum = 0;
    s32 ret = fc->Reflush_Frame_Ctrl(p->camId);
    if (ret != RET_OK) {
        LOG_RES_ERR(LOG_HAL, ret);
        return RET_FAILED;
    }
    return RET_OK;
}

s32 Pipeline_Dump(pipeline_t *pipeline, u64 dumpFlag)
{
    if (pipeline == nullptr || pipeline->pInitData == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    LOG_CFG(LOG_HAL, "trigger pipeline dump, dumpFlag 0x%llx", static_cast<unsigned long long>(dumpFlag));
    pipeline->pInitData->dumpFlag = dumpFlag;
    Run_Init_Slot(pipeline, &node_ops_t::Dumping);
    pipeline->pInitData->dumpFlag = 0;
    return RET_OK;
}
