// The ISP interrupt decoding: one isr_msg_t into one message per event for its camera, drop and
// duplicate detection, and the application of each message to the camera's ISP node. Also the
// waits on the interrupt counters and the worker that runs, for the interrupt thread, the one event
// that needs the command registers' Lock.
//
// Everything but the waits and the worker runs on the real-time interrupt event thread: it
// allocates nothing and never waits; its warnings go to standard output directly.
#include <semaphore.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cmdr.h"
#include "isp_api.h"
#include "isp_hw_if.h"
#include "ifbc/ifbc20/isp_ifbc20_api.h"
#include "isp_isr.h"
#include "isp_node.h"
#include "isp_uapi.h"
#include "log.h"

namespace {

template <typename T>
T Load(T &word)
{
    // The acquire load pairs with the release in Store: a thread that reads a new counter value
    // also sees what the writer wrote before it. The parameter is a non-const reference because
    // std::atomic_ref needs a mutable object.
    return std::atomic_ref<T>(word).load(std::memory_order_acquire);
}
template <typename T>
void Store(T &word, T value)
{
    std::atomic_ref<T>(word).store(value, std::memory_order_release);
}

// Message kinds in the order they are taken from one record.
enum msg_kind_t : u32 {
    // The values only select the case in the decoder and the statistics rule in Check_Sequence.
    // The priority comes from the row order of k_msgTable, not from these numbers.
    KIND_ERROR,
    KIND_SOF,
    KIND_SOL,
    KIND_STATS,
    KIND_RCD,
    KIND_DGR,
    KIND_VIN_RAW,
    KIND_OUT,      // VOUT done, special raw and message 0x10000000, IFBC done
};

struct msg_row {
    // All bits set here are cleared from the record in one go and give one message. For the VIN
    // row, raw-done bits of several channels raised together therefore become a single
    // ISP_MSG_VIN_RAW message.
    u64 bits;  // taken together
    u64 type;
    msg_kind_t kind;
};

// The decoder takes the first row that matches, so the row order is the processing order and later
// kinds depend on it. Start of frame stores sofFrame, start of line derives its frame from that,
// and statistics, RCD and output events read solFrame. If one record carries both SOF 8 and SOL,
// the SOF row stores 8 first and the SOL row then counts 8; swapped, SOL would still see the frame
// before.
constexpr msg_row k_msgTable[] = {
    {ISP_IRQ_ERROR, ISP_IRQ_ERROR, KIND_ERROR},
    {ISP_IRQ_SOF, ISP_IRQ_SOF, KIND_SOF},
    {ISP_IRQ_SOL, ISP_IRQ_SOL, KIND_SOL},
    {ISP_IRQ_STATS_DONE, ISP_IRQ_STATS_DONE, KIND_STATS},
    {ISP_IRQ_RCD, ISP_IRQ_RCD, KIND_RCD},
    {ISP_IRQ_DGR, ISP_IRQ_DGR, KIND_DGR},
    {ISP_IRQ_VIN_DONE_MASK, ISP_MSG_VIN_RAW, KIND_VIN_RAW},
    {ISP_IRQ_VOUT0_DONE, ISP_IRQ_VOUT0_DONE, KIND_OUT},
    {ISP_IRQ_VOUT1_DONE, ISP_IRQ_VOUT1_DONE, KIND_OUT},
    {ISP_IRQ_VOUT2_DONE, ISP_IRQ_VOUT2_DONE, KIND_OUT},
    {ISP_IRQ_VOUT3_DONE, ISP_IRQ_VOUT3_DONE, KIND_OUT},
    {ISP_IRQ_VOUT5_DONE, ISP_IRQ_VOUT5_DONE, KIND_OUT},
    {ISP_IRQ_VOUT7_DONE, ISP_IRQ_VOUT7_DONE, KIND_OUT},
    {ISP_IRQ_SPECIAL_MSG, ISP_IRQ_SPECIAL_MSG, KIND_OUT},
    {ISP_IRQ_SPECIAL_RAW, ISP_IRQ_SPECIAL_RAW, KIND_OUT},
    {ISP_IRQ_IFBC_DONE0, ISP_IRQ_IFBC_DONE0, KIND_OUT},
    {ISP_IRQ_IFBC_DONE1, ISP_IRQ_IFBC_DONE1, KIND_OUT},
    {ISP_IRQ_IFBC_DONE2, ISP_IRQ_IFBC_DONE2, KIND_OUT},
    {ISP_IRQ_IFBC_DONE3, ISP_IRQ_IFBC_DONE3, KIND_OUT},
    {ISP_IRQ_IFBC_DONE4, ISP_IRQ_IFBC_DONE4, KIND_OUT},
    {ISP_IRQ_IFBC_DONE5, ISP_IRQ_IFBC_DONE5, KIND_OUT},
};

bool Cam_Ok(s32 cam) { return cam >= 0 && cam < ISP_CAM_NUM; }

// The camera of a map entry; -1 for an index beyond the map.
s32 Map(const s32 *map, u32 size, u32 index) { return index < size ? map[index] : -1; }

void Deliver(isp_isr_t *isr, isp_node_msg_t *msg)
{
    // The camera is checked again because Check_Sequence and the multi-context paths can arrive
    // here with a camera taken from a map. A camera without a callback or node loses the message
    // silently, which is the state before registration and after unregistration.
    if (!Cam_Ok(msg->camId)) return;
    const isp_isr_cam_cb_t &cb = isr->camCb[msg->camId];
    if (cb.callback != nullptr && cb.pCtx != nullptr) cb.callback(cb.pCtx, msg);
}

// Drop and duplicate detection against the camera's previous frame of the kind. False when the
// message must not be delivered.
bool Check_Sequence(isp_isr_t *isr, isp_node_msg_t *msg, u32 prev, msg_kind_t kind)
{
    // A previous frame of 0 means that nothing has been counted since registration cleared the
    // counter, so the first message passes without a comparison.
    if (prev == 0) return true;
    const u32 interval = isr->frameInterval != 0 ? isr->frameInterval : 1u;
    // Only statistics may be thinned out on purpose. With interval 1 and a skip of 2, the expected
    // step is 3, so statistics for frames 10 and 13 follow each other without a drop warning.
    const u32 skip = kind == KIND_STATS ? Load(isr->statsFrameSkip) : 0u;
    const u32 step = interval * (1u + skip);
    const u32 frame = msg->frameNum;
    // The caller has already stored the new frame, which is harmless here because it equals the
    // previous one. A frame number lower than the previous one is neither a duplicate nor a drop
    // and is delivered as it is.
    if (prev == frame) {
        printf("WARN: cam %u msg 0x%lx dulpicate %u\n", static_cast<u32>(msg->camId), static_cast<unsigned long>(msg->type),
               frame);
        return false;
    }
    // The sum is made in 64 bits so that a previous frame near the 32-bit limit cannot wrap and
    // look like a gap.
    if (static_cast<u64>(prev) + step < frame) {
        printf("WARN: cam %u msg 0x%lx Drop %u ~ %u, lastFrmNum %u, frameCnt %u\n", static_cast<u32>(msg->camId),
               static_cast<unsigned long>(msg->type), prev + interval, frame - interval, prev, frame);
        // Each missing frame is delivered as a copy with dropFlag set, before the real message, so
        // the node sees the frames in order. With interval 1, previous 10 and current 13, the
        // copies carry 11 and 12. With a statistics skip active only the warning is printed, and
        // no copies are made.
        if (skip == 0) {
            isp_node_msg_t copy = *msg;
            copy.dropFlag = 1;
            copy.errMaskNum = 0;
            copy.errTextNum = 0;
            for (u32 f = prev + interval; f <= frame - interval; f += step) {
                copy.frameNum = f;
                Deliver(isr, &copy);
            }
        }
    }
    return true;
}

// The texts of the error words and codes the hardware callback listed, at most five.
void Collect_Error_Texts(isp_isr_t *isr, isp_node_msg_t *msg, const isr_msg_t *rec)
{
    const isp_isr_head_t &head = isr->head;
    // The masks are filled before the early return below, so an error message carries all twelve
    // words even when there are no text tables to name them. Word 0 is the overview, and word j is
    // detail word j - 1.
    msg->errMask[0] = rec->errOverview;
    for (u32 j = 1; j < ISP_ISR_ERR_MASK_NUM; ++j) msg->errMask[j] = rec->errDetail[j - 1];
    msg->errMaskNum = ISP_ISR_ERR_MASK_NUM;
    if (rec->errFlag == 0 || head.pOverviewTexts == nullptr || head.pDetailTexts == nullptr || head.pErrMap == nullptr)
        return;
    bool lost = false;
    auto add = [&](const char *text) {
        if (msg->errTextNum >= ISP_ISR_ERR_LOG_LEN_PER_INT) {
            lost = true;
            return;
        }
        msg->errText[msg->errTextNum++] = text;
    };
    // This index runs over errCodeList in parallel with the bit walk below. The list is flat and
    // has no word boundaries, so the walk must visit words and bits in exactly the order
    // ISP_ISR_HW_Callback used.
    u32 code = 0;
    for (u32 w = 0; w < isr->errWordNum && w < ISP_ISR_ERR_WORD_LIST; ++w) {
        const u32 j = isr->errWordList[w];
        if (j >= ISR_ERR_OVERVIEW_NUM) continue;
        const u8 *row = head.pErrMap[j];
        // A map row that starts with 0 has no detail codes, so the overview text stands for the
        // whole word. The hardware callback listed no code for such a word either, which is why
        // the code index does not move.
        if (row[0] == 0) {
            add(head.pOverviewTexts[j]);
            continue;
        }
        // The codes of this word, in the order the hardware callback listed them.
        const u64 detail = rec->errDetail[j - 1];
        for (u32 k = 0; k < ISR_ERR_MAP_COLS && row[k] != 0; ++k) {
            if ((detail & (1ull << k)) == 0) continue;
            if (code < isr->errCodeNum && isr->errCodeList[code] < ISR_ERR_DETAIL_NUM)
                add(head.pDetailTexts[isr->errCodeList[code]]);
            // The index advances for each set bit, also when its text was not added because the
            // code is out of range or the message is full. Otherwise the following bits would get
            // the texts of their neighbours.
            ++code;
        }
    }
    if (lost)
        printf("camIdx %d, frameCnt %u more than ISR_ERR_LOG_LEN_PER_INT error in one interrupt, error log will be lost\r\n\n",
               msg->camId, msg->frameNum);
}

// ---- The worker of the interrupt thread's Lock-bound events ----

struct evt_entry {
    u32 camId;
    u32 type;
};

// A ring with one producer and one consumer, so it needs no mutex: the interrupt thread alone
// advances head and the worker alone advances tail. Both run freely and are reduced modulo the
// ring size only when indexing; head - tail is the fill level even after the 32-bit counters wrap.
// The size must stay a power of two, or the slot order would break at the wrap.
struct evt_worker {
    evt_entry ring[ISP_ISR_EVT_RING_SIZE];
    std::atomic<u32> head{0};  // written by the interrupt thread
    std::atomic<u32> tail{0};  // written by the worker
    std::atomic<u32> done{0};  // entries the worker finished
    std::atomic<u64> dropped{0};
    std::atomic<bool> stop{false};
    sem_t sem;
    std::thread thread;
    bool running = false;
};

evt_worker g_worker;

void Run_Evt(const evt_entry &e)
{
    // The node is looked up when the event runs, not when it is posted, so an event whose camera
    // has been unregistered in between finds no node and is dropped.
    if (e.camId >= ISP_CAM_NUM) return;
    isp_node_t *node = g_isr.camCb[e.camId].pCtx;
    if (node == nullptr || node->ctx.pCmdr == nullptr) return;
    cmdr_t *cmdr = node->ctx.pCmdr;
    node_event_t evt;
    memset(&evt, 0, sizeof evt);
    evt.status = META_EVT_STATUS_PENDING;
    evt.camId = e.camId;
    evt.evtId = ISP_API_IFBC_VOUT_DONE;
    evt.dirt = META_EVT_DIRT_WRITE;
    evt.data = e.type;
    // The node's mutex first, then the images and the Lock, as the node's own event dispatch takes them.
    Mutex_OS_Lock(node->pNodeLock);
    ISP_Shared_Image_Lock();
    cmdr->Lock(cmdr, 1);
    const s32 rc = ISP_API_Handle_Evt(node, &evt);
    cmdr->Lock(cmdr, 0);
    ISP_Shared_Image_Unlock();
    Mutex_OS_Unlock(node->pNodeLock);
    if (!Ret_Is_Ok(rc)) LOG_RES_ERR(LOG_ISP, rc);
}

void Worker_Main()
{
    pthread_setname_np(pthread_self(), "isp_isr_evt");
    for (;;) {
        // sem_wait can return early when a signal interrupts it; the loop then simply waits again.
        while (sem_wait(&g_worker.sem) != 0) {
        }
        // The stop flag is looked at before the ring, so entries still queued when the worker is
        // stopped are not run.
        if (g_worker.stop.load()) break;
        const u32 t = g_worker.tail.load(std::memory_order_relaxed);
        if (t == g_worker.head.load(std::memory_order_acquire)) continue;
        // The entry is copied before tail moves. Once tail has advanced, the producer may
        // overwrite the slot while Run_Evt is still working.
        const evt_entry e = g_worker.ring[t % ISP_ISR_EVT_RING_SIZE];
        g_worker.tail.store(t + 1, std::memory_order_release);
        Run_Evt(e);
        // Counted after the event has run, unlike tail, which moves before it.
        // ISP_ISR_Test_Evt_Drain compares this count with head, so equality means finished and not
        // merely fetched.
        g_worker.done.fetch_add(1);
    }
}

void Worker_Start()
{
    // A second start leaves the running worker alone. Otherwise the ring, the flag and the
    // semaphore are prepared before the thread exists, because it uses them at once. The dropped
    // count is not reset here and goes on over restarts.
    if (g_worker.running) return;
    g_worker.head.store(0);
    g_worker.tail.store(0);
    g_worker.done.store(0);
    g_worker.stop.store(false);
    sem_init(&g_worker.sem, 0, 0);
    g_worker.thread = std::thread(Worker_Main);
    g_worker.running = true;
}

void Worker_Stop()
{
    if (!g_worker.running) return;
    // The flag is set before the post, so the worker that this post wakes is sure to see it. The
    // join waits for an event in progress, which takes the node's mutex and the Lock; a caller
    // that holds either of them would wait forever. The semaphore is destroyed only after the
    // thread that waits on it has ended.
    g_worker.stop.store(true);
    sem_post(&g_worker.sem);
    g_worker.thread.join();
    sem_destroy(&g_worker.sem);
    g_worker.running = false;
}

// From the interrupt thread (the one producer): never waits.
void Post_Evt(u32 camId, u32 type)
{
    const u32 h = g_worker.head.load(std::memory_order_relaxed);
    // The unsigned difference is the number of unfetched entries: with head 70 and tail 6 all 64
    // slots are taken and the event is dropped and counted. The acquire on tail makes sure the
    // worker has finished copying a slot before it is written again.
    if (!g_worker.running || h - g_worker.tail.load(std::memory_order_acquire) >= ISP_ISR_EVT_RING_SIZE) {
        g_worker.dropped.fetch_add(1);
        return;
    }
    g_worker.ring[h % ISP_ISR_EVT_RING_SIZE] = {camId, type};
    // The slot is written first and published by this release store, then the semaphore is raised.
    // In another order the worker could read a half-written entry, or wake, find the ring empty
    // and use up the post.
    g_worker.head.store(h + 1, std::memory_order_release);
    sem_post(&g_worker.sem);
}

u32 Wait_Counter(u32 camId, u32 n, u32 *counters, const char *timeoutText, const char *doneText)
{
    // A bad camera returns 0 at once, without a wait or a log line.
    if (camId >= ISP_CAM_NUM) return 0;
    std::atomic_ref<u32> counter(counters[camId]);
    const u32 last = counter.load();
    u32 cur = last;
    u32 polls = 0;
    // The target is relative to the value at the call: with the counter at 100 and n 2, the wait
    // ends when it reads 102 or more. The counter is read before the first sleep, so n 0 returns
    // immediately. The 2,001st unsuccessful poll gives up, after 2,000 sleeps, and the caller
    // learns of the timeout only from the returned frame being below its target.
    while ((cur = counter.load()) < last + n) {
        if (++polls >= 2001u) {
            LOG_WARN(LOG_ISP, timeoutText, last, cur);
            break;
        }
        Time_OS_Msleep(1);
    }
    LOG_INFO(LOG_ISP, doneText, polls);
    return cur;
}

}  // namespace

// ---- Decoding ----

void ISP_ISR_HW_Callback(isp_isr_t *pIsr, isr_msg_t *pMsg)
{
    if (pIsr == nullptr || pMsg == nullptr) return;
    // The word and code lists live in the shared record and are rebuilt for each interrupt with
    // errors before the decoding below, since the error message takes its texts from them. Without
    // the flag they are left alone, and Collect_Error_Texts checks the same flag before it reads
    // them.
    if (pMsg->errFlag != 0) {
        pIsr->errWordNum = 0;
        pIsr->errCodeNum = 0;
        const isp_isr_head_t &head = pIsr->head;
        const u8(*map)[ISR_ERR_MAP_COLS] = head.pErrMap != nullptr ? head.pErrMap : g_ispErrMap;
        for (u32 j = 1; j <= ISR_ERR_OVERVIEW_USED; ++j) {
            const u64 word = pMsg->errDetail[j - 1];
            // A detail word counts only when at least one of its bits 48 to 63 is set; a word with
            // nothing above bit 47 is passed over, whatever its lower bits say.
            if (word <= 0xFFFFFFFFFFFFull) continue;
            if (pIsr->errWordNum < ISP_ISR_ERR_WORD_LIST) pIsr->errWordList[pIsr->errWordNum++] = j;
            // Bit k of the word belongs to column k of the map row, and a 0 in the row ends it.
            // The codes of all words go into one list in this order, which the text collection
            // relies on.
            for (u32 k = 0; k < ISR_ERR_MAP_COLS && map[j][k] != 0; ++k) {
                if ((word & (1ull << k)) == 0) continue;
                if (pIsr->errCodeNum < ISP_ISR_ERR_CODE_LIST) pIsr->errCodeList[pIsr->errCodeNum++] = map[j][k];
            }
        }
    }
    ISP_ISR_Handle_M4_Msg(pIsr, pMsg);
    ISP_ISR_Err_Init(pIsr);
}

void ISP_ISR_Handle_M4_Msg(isp_isr_t *pIsr, isr_msg_t *pMsg)
{
    if (pIsr == nullptr || pMsg == nullptr) return;
    isp_isr_t *isr = pIsr;
    if ((pMsg->msgId & ISP_IRQ_TRACE_MASK) != 0)
        LOG_DBG(LOG_OSIF, "ID(sof:%u sol %u nxt_sol:%u 3a:%u), FrameCnt(sof:%u sol:%u nxt_sol:%u 3a:%u) msgId:0x%lx ts:%lu",
                pMsg->sofId, pMsg->solId, pMsg->nxtSolId, pMsg->aaaId, pMsg->sofFrameCnt, pMsg->solFrameCnt,
                pMsg->nxtSolFrameCnt, pMsg->aaaFrameCnt, static_cast<unsigned long>(pMsg->msgId),
                static_cast<unsigned long>(pMsg->timestamp));
    const u32 interval = isr->frameInterval != 0 ? isr->frameInterval : 1u;
    while (pMsg->msgId != 0) {
        const msg_row *row = nullptr;
        for (const msg_row &r : k_msgTable) {
            // The rows are searched from the top for each message, so the pending bit with the
            // highest priority is always the next one taken.
            if ((pMsg->msgId & r.bits) != 0) {
                row = &r;
                break;
            }
        }
        // Known bits are cleared as they are taken, so at this point only bits without a row are
        // left and nothing deliverable is lost by returning.
        if (row == nullptr) {
            printf("ERR: Unsupported msgId:0x%lx\n", static_cast<unsigned long>(pMsg->msgId));
            return;
        }
        // The record itself is used up: the caller's msgId loses each handled bit, and this is
        // what ends the loop.
        pMsg->msgId &= ~row->bits;
        isp_node_msg_t msg;
        msg.type = row->type;
        msg.camId = -1;
        msg.frameNum = 0;
        msg.timestamp = pMsg->timestamp;
        msg.dropFlag = 0;
        msg.errMaskNum = 0;
        msg.errTextNum = 0;
        bool check = false;  // drop and duplicate detection
        u32 prev = 0;
        // The camera is resolved and checked before any per-camera word is touched.
        switch (row->kind) {
        case KIND_ERROR:
            // The error event uses sofId directly as the camera number, without going through a
            // map, unlike the kinds that follow.
            msg.camId = static_cast<s32>(pMsg->sofId);
            msg.frameNum = pMsg->sofFrameCnt;
            if (!Cam_Ok(msg.camId)) break;
            Collect_Error_Texts(isr, &msg, pMsg);
            break;
        case KIND_SOF: {
            const s32 *map = isr->sofSel != 0 ? isr->ctxCam : isr->vinChnCam;
            const u32 size = isr->sofSel != 0 ? ISP_CAM_NUM : ISP_PIPE_CHN_NUM;
            msg.camId = Map(map, size, pMsg->sofId);
            if (!Cam_Ok(msg.camId)) {
                printf("Err:SOF camIdx(%d) > %d is error! sofType:%d.\n", msg.camId, ISP_CAM_NUM - 1,
                       static_cast<s32>(isr->sofSel));
                break;
            }
            const u32 cam = static_cast<u32>(msg.camId);
            msg.frameNum = pMsg->sofFrameCnt;
            // Each start of frame raises the count and each statistics message sets it back to 0.
            // Thirty starts of frame without statistics bring it to 30, and the next one goes out
            // as an AE miss in place of the SOF. The count then stops rising, so it cannot
            // overflow, and each further start of frame is a miss until statistics return.
            if (isr->aeMissCnt[cam] > ISP_ISR_AE_MISS_SOF) {
                msg.type = ISP_MSG_AE_MISS;
                printf("***** AE Miss detected in isr, reset camIdx:%d, isp %d\n \n", msg.camId,
                       static_cast<s32>(pMsg->sofId));
            } else {
                isr->aeMissCnt[cam]++;
            }
            // The previous frame must be read before the new one is stored, or every message would
            // look like a duplicate of itself. The start-of-line and statistics cases follow the
            // same order.
            prev = Load(isr->sofFrame[cam]);
            check = true;
            Store(isr->sofFrame[cam], msg.frameNum);
            break;
        }
        case KIND_SOL: {
            msg.camId = Map(isr->ctxCam, ISP_CAM_NUM, pMsg->solId);
            if (!Cam_Ok(msg.camId)) break;
            const u32 cam = static_cast<u32>(msg.camId);
            u32 frame = Load(isr->sofFrame[cam]);
            // Cameras that started together run in step with camera 0; one that joined running
            // cameras counts its own frames from its stream-on, as its start of frame does.
            if (cam != 0 && Load(isr->regNum) > 1 && Load(isr->joined[cam]) == 0) {
                // The frame is raised to camera 0's start of line when this camera is behind it:
                // with its own SOF at 7 and camera 0 at 8, the message counts as 8. A camera that
                // is ahead keeps its own number.
                const u32 sol0 = Load(isr->solFrame[0]);
                if (frame < sol0) frame = sol0;
            }
            prev = Load(isr->solFrame[cam]);
            check = true;
            msg.frameNum = frame;
            Store(isr->solFrame[cam], frame);
            break;
        }
        case KIND_STATS: {
            msg.camId = Map(isr->ctxCam, ISP_CAM_NUM, pMsg->aaaId);
            if (!Cam_Ok(msg.camId)) break;
            const u32 cam = static_cast<u32>(msg.camId);
            const u32 sol = Load(isr->solFrame[cam]);
            const u32 last = Load(isr->statsFrame[cam]);
            u32 frame = sol;
            // Statistics carry no frame count of their own here, so it is derived from the last
            // start of line. If SOF is at 6 while SOL and the last statistics are both at 5, these
            // statistics belong to 6, and without the correction they would be rejected as a
            // duplicate.
            if (frame < Load(isr->sofFrame[cam]) && frame == last) frame += interval;
            // A lead of exactly two intervals is taken as a start of line that ran ahead: with
            // interval 1, last 5 and SOL 7, the frame becomes 6 and no drop is reported. A larger
            // gap, such as last 5 and SOL 8, stays and is reported as dropped frames 6 and 7.
            if (frame == last + 2 * interval) frame = sol - interval;
            isr->aeMissCnt[cam] = 0;
            prev = last;
            check = true;
            msg.frameNum = frame;
            Store(isr->statsFrame[cam], frame);
            break;
        }
        case KIND_RCD:
        case KIND_DGR: {
            msg.camId = Map(isr->ctxCam, ISP_CAM_NUM, pMsg->solId);
            if (!Cam_Ok(msg.camId)) break;
            const u32 cam = static_cast<u32>(msg.camId);
            msg.frameNum = Load(isr->solFrame[cam]);
            if (row->kind == KIND_RCD)
                Store(isr->rcdFrame[cam], msg.frameNum);
            else
                Store(isr->dgrCnt[cam], pMsg->solFrameCnt);
            // The counters above are kept for the context that raised the event; only the message
            // is redirected to the context named by nxtSolId, with that context's frame count.
            if (isr->multiCtx != 0) {
                msg.camId = Map(isr->ctxCam, ISP_CAM_NUM, pMsg->nxtSolId);
                msg.frameNum = pMsg->nxtSolFrameCnt;
            }
            break;
        }
        case KIND_VIN_RAW:
            msg.camId = Map(isr->chnCam, ISP_PIPE_CHN_NUM, pMsg->channel);
            msg.frameNum = pMsg->solFrameCnt;
            break;
        case KIND_OUT:
            msg.camId = Map(isr->ctxCam, ISP_CAM_NUM, pMsg->solId);
            if (!Cam_Ok(msg.camId)) break;
            msg.frameNum = Load(isr->solFrame[msg.camId]);
            if (ISR_Get_Outport(msg.type) != 0 && msg.type != ISP_MSG_VIN_RAW)
                Store(isr->outFrame[msg.camId], msg.frameNum);
            break;
        }
        // An event without a valid camera is skipped alone; the remaining bits of the record are
        // still decoded.
        if (!Cam_Ok(msg.camId)) continue;
        if (check && !Check_Sequence(isr, &msg, prev, row->kind)) continue;
        if (row->kind == KIND_SOL && isr->multiCtx != 0) {
            // Multi-context: the start of line belongs to the context whose frame comes next.
            msg.camId = Map(isr->ctxCam, ISP_CAM_NUM, pMsg->nxtSolId);
            if (!Cam_Ok(msg.camId)) continue;
            msg.frameNum = interval + Load(isr->solFrame[msg.camId]);
        }
        Deliver(isr, &msg);
    }
}

// ---- Applying a message to the node ----

namespace {

// Frame state and error records are rings indexed by frame number, so two frames that lie
// ISP_FRAME_STATE_NUM apart share one entry.
u32 Slot(u32 frame) { return frame % ISP_FRAME_STATE_NUM; }

// The done flag is set only when the command thread is running and has been triggered. Callers
// clear it first, because the slot may still hold the 1 of an older frame, and update the counters
// first, so the woken thread finds the new values.
void Wake_Cmdr(cmdr_t *cmdr, std::atomic<u8> &trigDone)
{
    thread_os_t *t = cmdr->pThread;
    if (t != nullptr && t->isRunning.load() == 1) {
        cmdr->Trigger(cmdr);
        trigDone.store(1);
    }
}

// Notify is called directly on the interrupt thread, so it must not wait. The message lives on
// this stack, so its address must not be kept.
void Send_Drop_Notice(isp_node_t *node, u32 frame)
{
    frame_init_data_t *init = node->pInitData;
    if (init == nullptr || init->Notify == nullptr || init->pPipeline == nullptr) return;
    notify_msg_t n;
    memset(&n, 0, sizeof n);
    n.type = NOTIFY_MSG_FRAME_ERROR;
    n.camId = node->camId;
    n.frameNum = frame;
    init->Notify(init->pPipeline, &n);
}

void Vout_Done(isp_node_t *node, const isp_node_msg_t *msg, u32 slot, u32 next)
{
    struct vout_row {
        u64 type;
        u16 bit;
        s32 save;  // save-state index, -1 none
        const char *text;
    };
    static constexpr vout_row k_rows[] = {
        {ISP_IRQ_VOUT0_DONE, ISP_DONE_VOUT0, ISP_SAVE_VOUT0, "ISR_MSG_VOUT0_BUF_DONE  %u "},
        {ISP_IRQ_VOUT1_DONE, ISP_DONE_VOUT1, ISP_SAVE_VOUT1, "ISR_MSG_VOUT1_BUF_DONE  %u "},
        {ISP_IRQ_VOUT2_DONE, ISP_DONE_VOUT2, ISP_SAVE_VOUT2, "ISR_MSG_VOUT2_BUF_DONE  %u "},
        {ISP_IRQ_VOUT3_DONE, ISP_DONE_VOUT3, ISP_SAVE_VOUT3, "ISR_MSG_VOUT3_BUF_DONE  %u "},
        {ISP_IRQ_VOUT5_DONE, ISP_DONE_VOUT5, -1, "ISR_MSG_VOUT5_BUF_DONE  %u "},
        {ISP_IRQ_VOUT7_DONE, ISP_DONE_VOUT7, -1, "ISR_MSG_VOUT7_BUF_DONE  %u "},
    };
    for (const vout_row &r : k_rows) {
        if (r.type != msg->type) continue;
        isp_frame_state_t &st = node->frameState[slot];
        if (r.save < 0) {
            st.view.doneBits.fetch_or(r.bit);
            LOG_DBG(LOG_ISP, r.text, msg->frameNum);
            return;
        }
        // While the output's dump is pending its one done bit also stays latched until the save:
        // a frame record dropped or recycled before the pending check saw it must not leave the
        // dump pending for good. An output that also streams has raised its bit every frame until
        // the dump took its channel over: such a bit (queued before the dump, or with the ring not
        // yet full) is the stream's, which neither stops the ring nor starts the save.
        isp_shared_info_t &g = g_ispGlobalSharedInfo;
        // Indexed by the row number of k_rows, as is voutDoneFrame below. The four outputs with a
        // save state must therefore stay the first four rows, in this order.
        u8 *const pending[] = {&g.vout0BufPending, &g.vout1BufPending, &g.vout2BufPending, &g.vout3BufPending};
        const size_t row = static_cast<size_t>(&r - k_rows);
        std::atomic_ref<u8>(node->ctx.voutDone).store(1);
        if (row < 4 && std::atomic_ref<u8>(*pending[row]).load() != 0) {
            if (!ISP_IFBC20_Vout_Dump_Done(static_cast<u32>(msg->type), msg->timestamp)) {
                st.view.doneBits.fetch_or(r.bit);
                LOG_DBG(LOG_ISP, r.text, msg->frameNum);
                return;
            }
            // Stored plus one, so that a dump finished in frame 0 still leaves a value other than
            // 0.
            std::atomic_ref<u32>(node->ctx.voutDoneFrame[row]).store(msg->frameNum + 1u);
        }
        if (st.saveState[r.save].load() != 1) {
            st.view.doneBits.fetch_or(r.bit);
            LOG_DBG(LOG_ISP, r.text, msg->frameNum);
        } else {
            // With a save running in this slot, the done bit goes to the state of the frame one
            // interval later; otherwise it stays with the frame that raised it.
            node->frameState[next].view.doneBits.fetch_or(r.bit);
            LOG_DBG(LOG_ISP, r.text, msg->frameNum);
            // The IFBC block's handler needs the Lock: the worker runs it. The stop names the
            // dump it ends, so arriving late it leaves a newer dump's ring alone.
            if (row < 4) ISP_IFBC20_Vout_Stop_Posted(static_cast<u32>(msg->type));
            Post_Evt(node->camId, static_cast<u32>(msg->type));
        }
        return;
    }
}

void Record_Error(isp_node_t *node, const isp_node_msg_t *msg, u32 next)
{
    isp_frame_err_t &e = node->frameErr[next];
    Isp_Frame_Err_Lock(&e);
    // The first error for this entry clears it and sets its frame number. Later errors that find
    // it valid are merged: masks are ORed, texts are appended and the first frame number stays.
    if (e.valid == 0) {
        e.overflow = 0;
        memset(e.errMask, 0, sizeof e.errMask);
        e.errMaskNum = 0;
        memset(static_cast<void *>(e.errText), 0, sizeof e.errText);
        e.errTextNum = 0;
        e.aeMiss = 0;
        e.valid = 1;
        e.camId = node->camId;
        e.frameNum = msg->frameNum;
    }
    const s32 masks = msg->errMaskNum < ISP_ISR_ERR_MASK_NUM ? msg->errMaskNum : ISP_ISR_ERR_MASK_NUM;
    for (s32 i = 0; i < masks && i < FRAME_ERR_WORD_NUM; ++i) e.errMask[i] |= msg->errMask[i];
    if (masks > e.errMaskNum) e.errMaskNum = masks;
    for (s32 i = 0; i < msg->errTextNum; ++i) {
        if (e.errTextNum >= FRAME_ERR_TEXT_NUM) {
            e.overflow = 1;
            break;
        }
        // Only the pointer is stored, so the text must outlive the record; the texts come from the
        // tables in the interrupt head, not from the message on the stack.
        e.errText[e.errTextNum++] = const_cast<char *>(msg->errText[i]);
    }
    Isp_Frame_Err_Unlock(&e);
}

}  // namespace

void ISP_ISR_Callback(isp_node_t *pNode, isp_node_msg_t *pMsg)
{
    if (pNode == nullptr || pMsg == nullptr || pNode->ctx.pCmdr == nullptr || pMsg->camId != static_cast<s32>(pNode->camId)) {
        printf("Error! res = %d: %p %p %p %u %u\n", RET_BAD_VALUE, static_cast<void *>(pNode), static_cast<void *>(pMsg),
               pNode != nullptr ? static_cast<void *>(pNode->ctx.pCmdr) : nullptr, pNode != nullptr ? pNode->camId : 0u,
               pMsg != nullptr ? static_cast<u32>(pMsg->camId) : 0u);
        return;
    }
    isp_node_t *node = pNode;
    isp_ctx_t *ctx = &node->ctx;
    cmdr_t *cmdr = ctx->pCmdr;
    const u32 cam = node->camId;
    const u32 F = pMsg->frameNum;
    const u32 interval = node->info.frameInterval != 0 ? node->info.frameInterval : 1u;
    const u32 slot = Slot(F);
    const u32 next = Slot(F + interval);
    isp_frame_state_t &st = node->frameState[slot];
    const u64 type = pMsg->type;

    // A start of frame made up for a dropped frame only sends the notice. It must not touch the
    // frame state or the counters, which would report a frame that never started. Dropped
    // start-of-line and statistics messages are handled further down, since part of their work is
    // still done.
    if (pMsg->dropFlag != 0 && (type == ISP_IRQ_SOF || type == ISP_MSG_AE_MISS)) {
        Send_Drop_Notice(node, F);
        return;
    }
    cmdr_isr_cnt_t cnt;
    memset(&cnt, 0, sizeof cnt);
    if (type == ISP_IRQ_SOF) {
        LOG_DBG(LOG_ISP, "CAM %u, SOF %u", cam, F);
        st.view.timestamp.store(pMsg->timestamp);
        st.sofTrigDone.store(0);
        st.view.status.fetch_or(0x08u);
        cnt.sofCnt = static_cast<s32>(F);
        cnt.sofTs = pMsg->timestamp;
        cmdr->Update_Isr(cmdr, &cnt);
        Wake_Cmdr(cmdr, st.sofTrigDone);
    } else if (type == ISP_IRQ_SOL) {
        const isp_info_t &info = node->info;
        const bool vinIfbc = info.vinIfbcLosslessEnable != 0 || info.vinIfbcLossyEnable != 0;
        const bool nrIfbc = info.nrIfbcLosslessEnable != 0 || info.nrIfbcLossyEnable != 0;
        // Only the counters of an enabled IFBC kind are looked at, and one of them above 10 is
        // enough. The result is recorded in the same flag as an AE miss.
        bool sliceErr = false;
        if (vinIfbc)
            for (u8 c : node->vinSliceErr) sliceErr = sliceErr || c > 10;
        if (nrIfbc)
            for (u16 c : node->nrSliceErr) sliceErr = sliceErr || c > 10;
        if (sliceErr) {
            isp_frame_err_t &e = node->frameErr[slot];
            Isp_Frame_Err_Lock(&e);
            e.aeMiss = 1;
            Isp_Frame_Err_Unlock(&e);
        }
        if (vinIfbc || nrIfbc) std::atomic_ref<u8>(node->solAlive).store(1);
        if (pMsg->dropFlag != 0) {
            Send_Drop_Notice(node, F);
        } else {
            LOG_DBG(LOG_ISP, "CAM %u, SOL %u", cam, F);
            st.solTrigDone.store(0);
            st.view.status.fetch_or(0x10u);
            cnt.solCnt = static_cast<s32>(F);
            cnt.solTs = pMsg->timestamp;
            cmdr->Update_Isr(cmdr, &cnt);
            Wake_Cmdr(cmdr, st.solTrigDone);
            // With statistics skipped, not every frame gets a statistics message, so the start of
            // line sets the timestamp and the same status bits for its own frame.
            if (Load(g_isr.statsFrameSkip) != 0) {
                st.statsTs.store(pMsg->timestamp);
                st.view.status.fetch_or(0x87u);
                LOG_DBG(LOG_ISP, "SOL_MSG_STATS: frameCnt:%6d", static_cast<s32>(F));
            }
        }
        // Step 10: the HW 3A re-opens two frames after it was closed, by the last ISP user. The
        // frame it was closed at is the pipeline's, which a slow pipeline reports behind this
        // count: past it, the word goes out at the first start of line instead of never, and
        // only once (taken back to 0 as it goes).
        std::atomic_ref<u32> saved(g_ispGlobalSharedInfo.hw3aEnableWord);
        u32 hw3aWord = saved.load();
        const u32 hw3aFrame = std::atomic_ref<u32>(g_ispGlobalSharedInfo.hw3aFrame).load();
        const u32 users = std::atomic_ref<u32>(g_ispGlobalSharedInfo.userCount).load();
        // With two users and a close at frame 20, camera 1 writes the word at its first start of
        // line from frame 22 on. The test for 0 users comes before the subtraction, which would
        // wrap. The exchange is last, so the word is taken only when all else holds; if another
        // thread changed it since the load, the exchange fails and a later start of line tries
        // again.
        if (hw3aWord != 0 && F >= hw3aFrame + 2 && users != 0 && cam == users - 1 &&
            saved.compare_exchange_strong(hw3aWord, 0)) {
            ISP_Write_Register(0x83C00008u, hw3aWord);
            LOG_CFG(LOG_ISP, "CAM %u, SOF %u, Open HW3A (0x%8x).", cam, F, hw3aWord);
        }
    } else if (type == ISP_IRQ_STATS_DONE) {
        if (pMsg->dropFlag != 0) Send_Drop_Notice(node, F);
        // Statistics of frame F are entered for the frame one interval later: with interval 1,
        // those of frame 10 land in the slot of 11. A dropped one sends its notice and still marks
        // that slot.
        node->frameState[next].statsTs.store(pMsg->timestamp);
        node->frameState[next].view.status.fetch_or(0x87u);
        LOG_DBG(LOG_ISP, "ISR_MSG_STATS: frameCnt:%6d, FrmData_frameN:%6d", static_cast<s32>(F),
                static_cast<s32>(F + interval));
    } else if (type == ISP_IRQ_RCD) {
        LOG_DBG(LOG_ISP, "CAM %u, EOL %u", cam, F);
        st.view.status.fetch_or(0x40u);
        cnt.rcdCnt = static_cast<s32>(F);
        cnt.rcdTs = pMsg->timestamp;
        cmdr->Update_Isr(cmdr, &cnt);
    } else if (type == ISP_IRQ_DGR) {
        st.view.status.fetch_or(0x20u);
        st.dgrTrigDone.store(0);
        cnt.dgrCnt = static_cast<s32>(F);
        cnt.dgrTs = pMsg->timestamp;
        cmdr->Update_Isr(cmdr, &cnt);
        Wake_Cmdr(cmdr, st.dgrTrigDone);
    } else if (type == ISP_MSG_VIN_RAW) {
        std::atomic_ref<u32> countdown(ctx->hdrRawCountdown);
        std::atomic_ref<u8> vinDone(ctx->vinRawDone);
        const u8 requested = std::atomic_ref<u8>(g_ispGlobalSharedInfo.specialRawPending).load();
        // A pending request starts the countdown once; vinRawDone is set below and blocks another
        // start until it is cleared elsewhere. In HDR mode 2 this message sets 2 and the next two
        // bring it to 1 and 0. Modes other than 1 to 4 start at 0, so there is nothing to count.
        if (requested != 0 && countdown.load() == 0 && vinDone.load() == 0) {
            const u32 mode = node->info.hdrMode;
            countdown.store(mode == 1 || mode == 3 ? 1u : mode == 2 || mode == 4 ? 2u : 0u);
        } else if (countdown.load() != 0) {
            countdown.fetch_sub(1);
        }
        vinDone.store(1);
        node->frameState[next].view.doneBits.fetch_or(ISP_DONE_VIN_RAW);
    } else if ((type & (ISP_IRQ_VOUT0_DONE | ISP_IRQ_VOUT1_DONE | ISP_IRQ_VOUT2_DONE | ISP_IRQ_VOUT3_DONE |
                        ISP_IRQ_VOUT5_DONE | ISP_IRQ_VOUT7_DONE)) != 0) {
        Vout_Done(node, pMsg, slot, next);
    } else if ((type & ISP_IRQ_IFBC_DONE_MASK) != 0) {
        std::atomic_ref<u8>(ctx->ifbcDone).store(1);
        const bool saving = st.saveState[ISP_SAVE_IFBC].load() == 1;
        node->frameState[saving ? next : slot].view.doneBits.fetch_or(ISP_DONE_IFBC);
    } else if (type == ISP_IRQ_SPECIAL_RAW) {
        std::atomic_ref<u8>(ctx->specRawDone).store(1);
        if (st.saveState[ISP_SAVE_SPEC_RAW].load() == 1) node->frameState[next].specialBits.fetch_or(0x2u);
    } else if (type == ISP_IRQ_SPECIAL_MSG) {
        node->frameState[next].specialBits.fetch_or(0x1u);
    } else if (type == ISP_MSG_AE_MISS) {
        isp_frame_err_t &e = node->frameErr[slot];
        Isp_Frame_Err_Lock(&e);
        e.aeMiss = 1;
        Isp_Frame_Err_Unlock(&e);
    } else if (type == ISP_IRQ_ERROR) {
        Record_Error(node, pMsg, next);
    } else {
        printf("unknown msg id 0x%lu\n", static_cast<unsigned long>(type));
    }
}

// ---- Waits and ports ----

u32 ISR_Wait_Register_Shadow(u32 camId, u32 n)
{
    // This wait follows the start-of-line counter, while ISR_Wait_FP_Reg_Cfg_Done follows the RCD
    // counter.
    return Wait_Counter(camId, n, g_isr.solFrame, "Wait SOL timeout: lastFrameCnt %u, curFrameCnt %u",
                        "ISR_Wait_Register_Shadow done, delayMs %u ms");
}

u32 ISR_Wait_FP_Reg_Cfg_Done(u32 camId, u32 n)
{
    return Wait_Counter(camId, n, g_isr.rcdFrame, "Wait RCD timeout: lastFrameCnt %u, curFrameCnt %u",
                        "ISR_Wait_Register_Cfg_Done done, delayMs %u ms");
}

// The decoder also uses this as a test: an output event whose type gives 0, such as the IFBC and
// special raw ones, leaves the camera's outFrame unchanged.
u32 ISR_Get_Outport(u64 msgType)
{
    switch (msgType) {
    case ISP_IRQ_STATS_DONE: return 2;
    case ISP_IRQ_VOUT0_DONE: return 28;
    case ISP_IRQ_VOUT1_DONE: return 24;
    case ISP_IRQ_VOUT3_DONE: return 96;
    case ISP_IRQ_VOUT5_DONE: return 384;
    case ISP_IRQ_VOUT7_DONE: return 1536;
    case ISP_MSG_VIN_RAW: return 1;
    default: return 0;
    }
}

// ---- The worker's life ----

void ISP_ISR_Evt_Worker_Start(void) { Worker_Start(); }
void ISP_ISR_Evt_Worker_Stop(void) { Worker_Stop(); }

u64 ISP_ISR_Evt_Dropped(void) { return g_worker.dropped.load(); }

bool ISP_ISR_Test_Evt_Drain(u32 timeoutMs)
{
    // The check comes before the sleep and the limit is inclusive, so a timeout of 0 still tests
    // once.
    for (u32 i = 0; i <= timeoutMs; ++i) {
        if (g_worker.done.load() == g_worker.head.load()) return true;
        Time_OS_Msleep(1);
    }
    return false;
}
