// Frame control: the node contexts and the per-camera frame rings.
#include "frame_ctrl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "log.h"
#include "os_utils.h"

namespace {

// In-use byte values. A record is briefly "busy" while one thread fills or clears it; the other
// threads wait for the few stores that takes instead of writing the same fields at the same time.
constexpr u8 k_slotFree = 0;
constexpr u8 k_slotHeld = 1;
constexpr u8 k_slotBusy = 2;

// These tables are plain, not atomic, so the caller must order creation and destruction of a
// camera's ring against every other use of that ring.
u8 isFrameDataUsed[FRAME_CAM_NUM];
frame_data_t *pFrameDataHead[FRAME_CAM_NUM];
// Static storage, so the pInitData pointer in a record does not depend on the ring's memory.
frame_init_data_t frameInitData[FRAME_CAM_NUM];

// A programming error that must stop the program in every build, not only without NDEBUG.
#define FRAME_CTRL_ASSERT(cond)                                                                       \
    do {                                                                                              \
        if (!(cond)) {                                                                                \
            fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", __FILE__, __LINE__, __func__, #cond); \
            abort();                                                                                  \
        }                                                                                             \
    } while (0)

bool Frame_Cam_Valid(u32 camId, const char *caller)
{
    if (camId < FRAME_CAM_NUM) return true;
    LOG_ERR(LOG_MGR, "%s: camId %u out of range, res = %d", caller, camId, RET_BAD_VALUE);
    return false;
}

// Clears a record except its two atomics, then sets the frame number it keeps. The caller owns the
// record (busy, or no other thread uses the ring) and sets the in-use byte afterwards.
void Frame_Data_Clear(frame_data_t *pFrame, u32 frameNum)
{
    // The two atomics split the record into three byte ranges that can be zeroed around them. The
    // assertion fixes their order, because the middle length would wrap if frameNum came first.
    constexpr size_t heldOff = offsetof(frame_data_t, isHolded);
    constexpr size_t heldEnd = heldOff + sizeof(pFrame->isHolded);
    constexpr size_t numOff = offsetof(frame_data_t, frameNum);
    constexpr size_t numEnd = numOff + sizeof(pFrame->frameNum);
    static_assert(heldEnd <= numOff);
    u8 *base = reinterpret_cast<u8 *>(pFrame);
    memset(base, 0, heldOff);
    memset(base + heldEnd, 0, numOff - heldEnd);
    memset(base + numEnd, 0, sizeof(frame_data_t) - numEnd);
    pFrame->frameNum.store(frameNum, std::memory_order_relaxed);
}

s32 Initial_Frame_Ctrl(u32 camId)
{
    if (!Frame_Cam_Valid(camId, __func__)) return RET_BAD_VALUE;
    // A second creation is refused before anything is allocated, so a ring in use is neither
    // replaced nor leaked.
    if (isFrameDataUsed[camId]) {
        LOG_RES_ERR(LOG_MGR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    s32 ret = RET_OK;
    void *mem = Mem_OS_Malloc(sizeof(frame_data_t) * FRAME_RING_SIZE);
    if (mem != nullptr) {
        pFrameDataHead[camId] = static_cast<frame_data_t *>(mem);
        // The allocation is raw memory; constructing the records starts the lifetime of their
        // atomics before any thread loads them.
        std::uninitialized_value_construct_n(pFrameDataHead[camId], FRAME_RING_SIZE);
        isFrameDataUsed[camId] = 1;
    } else {
        ret = RET_NO_MEMORY;
        LOG_RES_ERR(LOG_MGR, ret);
    }
    // Runs after a failed allocation too. frameStep is therefore 0 until someone sets it, and
    // Acquire_Frame_Data takes 0 as 1.
    memset(&frameInitData[camId], 0, sizeof(frameInitData[camId]));
    return ret;
}

frame_init_data_t *Get_Frame_Init_Data(u32 camId)
{
    if (!Frame_Cam_Valid(camId, __func__)) return nullptr;
    if (!isFrameDataUsed[camId]) {
        LOG_ERR(LOG_MGR, "Frame context is not used %d", camId);
        return nullptr;
    }
    // The caller gets the live record, shared with every acquired frame through pInitData. Set
    // frameStep before acquiring frames, since the neighbour links are computed from it once, at
    // the claim.
    return &frameInitData[camId];
}

frame_data_t *Acquire_Frame_Data(u32 camId, u32 frameNum)
{
    if (!Frame_Cam_Valid(camId, __func__)) return nullptr;
    frame_data_t *head = pFrameDataHead[camId];
    if (!isFrameDataUsed[camId] || head == nullptr) {
        LOG_ERR(LOG_MGR, "Frame context is not used %d:%d = isused: %d, Head point:%p", camId, frameNum,
                isFrameDataUsed[camId], static_cast<void *>(head));
        return nullptr;
    }
    // The slot follows from the number alone, so nothing is searched, and two frames a multiple of
    // FRAME_RING_SIZE apart compete for one slot.
    frame_data_t *pFrame = &head[frameNum % FRAME_RING_SIZE];
    for (;;) {
        // The acquire load pairs with the release stores that end each fill or clear, so a thread
        // that sees the new state also sees the fields written before it.
        u8 held = pFrame->isHolded.load(std::memory_order_acquire);
        if (held == k_slotBusy) {
            std::this_thread::yield();
            continue;
        }
        u32 slotFrame = pFrame->frameNum.load(std::memory_order_relaxed);
        if (held != k_slotFree) {
            // Acquired once, then found again; another frame still in use keeps its slot.
            if (slotFrame == frameNum) return pFrame;
            LOG_INFO(LOG_MGR, "CID:%u acquired frame failed %u - %u\n", camId, frameNum, slotFrame);
            return nullptr;
        }
        // A returned record keeps its frame number and is handed back cleared, not in use.
        if (slotFrame == frameNum) return pFrame;
        u8 expected = k_slotFree;
        // Winning the exchange gives this thread sole write access. The weak form may fail without
        // cause, and another thread may have won, so a failure starts again from a fresh look at
        // the slot.
        if (!pFrame->isHolded.compare_exchange_weak(expected, k_slotBusy, std::memory_order_acquire)) continue;
        if (pFrame->frameNum.load(std::memory_order_relaxed) == frameNum) {
            // Returned by another thread between the look and the claim: as above.
            pFrame->isHolded.store(k_slotFree, std::memory_order_release);
            return pFrame;
        }
        frame_init_data_t *pInit = &frameInitData[camId];
        u32 step = pInit->frameStep != 0 ? pInit->frameStep : 1;
        pFrame->camId = camId;
        pFrame->pInitData = pInit;
        // Frames f, f - n, ..., f - 4n, f + n; u32 wrap-around keeps the slots right (2^32 is a
        // multiple of the ring size).
        static constexpr s32 k_offsets[FRAME_NEIGHBOUR_NUM] = {0, -1, -2, -3, -4, 1};
        for (u32 i = 0; i < FRAME_NEIGHBOUR_NUM; i++) {
            // Frame 10 with step 2 links to 10, 8, 6, 4, 2 and 12. The cast turns -1 into 2^32 -
            // 1, so the product and sum wrap to the intended subtraction.
            u32 neighbour = frameNum + static_cast<u32>(k_offsets[i]) * step;
            // The link is set whatever the slot contains at that moment, so a reader has to check
            // the neighbour's held byte and frame number before using its data.
            pFrame->pNeighbour[i] = &head[neighbour % FRAME_RING_SIZE];
        }
        pFrame->frameNum.store(frameNum, std::memory_order_relaxed);
        // Must stay the last store: it publishes the number and links to threads waiting on the
        // busy value.
        pFrame->isHolded.store(k_slotHeld, std::memory_order_release);
        LOG_INFO(LOG_MGR, "CID:%u acquired frame success %u\n", camId, frameNum);
        return pFrame;
    }
}

s32 Returns_Frame_Data(u32 camId, u32 frameNum)
{
    if (!Frame_Cam_Valid(camId, __func__)) return RET_BAD_VALUE;
    frame_data_t *head = pFrameDataHead[camId];
    if (!isFrameDataUsed[camId] || head == nullptr) return RET_BAD_VALUE;
    frame_data_t *pFrame = &head[frameNum % FRAME_RING_SIZE];
    for (;;) {
        u8 held = pFrame->isHolded.load(std::memory_order_acquire);
        if (held == k_slotBusy) {
            std::this_thread::yield();
            continue;
        }
        u32 slotFrame = pFrame->frameNum.load(std::memory_order_relaxed);
        // A second return of the same frame ends here, because the first left the slot free; so
        // does a return for a frame whose slot now belongs to another.
        if (held != k_slotHeld || slotFrame != frameNum) {
            LOG_INFO(LOG_MGR, "CID %u: bypass return frame %u (%u), isHolded %u", camId, frameNum, slotFrame, held);
            return RET_BAD_VALUE;
        }
        u8 expected = k_slotHeld;
        // When two threads return the same frame, one exchange succeeds; the other thread loops,
        // finds the slot free and reports RET_BAD_VALUE.
        if (!pFrame->isHolded.compare_exchange_weak(expected, k_slotBusy, std::memory_order_acquire)) continue;
        // While held, only reflush (no other thread then) changes the frame number.
        Frame_Data_Clear(pFrame, frameNum);
        pFrame->isHolded.store(k_slotFree, std::memory_order_release);
        LOG_INFO(LOG_MGR, "CID %u: reset frame success %u", camId, frameNum);
        return RET_OK;
    }
}

s32 Destroy_Frame_Ctrl(u32 camId)
{
    if (camId >= FRAME_CAM_NUM || !isFrameDataUsed[camId] || pFrameDataHead[camId] == nullptr) {
        LOG_ERR(LOG_MGR, "err! ret = %u", static_cast<u32>(RET_BAD_VALUE));
        return RET_BAD_VALUE;
    }
    frame_data_t *head = pFrameDataHead[camId];
    // All slots are checked before anything is torn down, so a single held or busy record leaves
    // the ring intact and the call can be repeated later.
    for (u32 i = 0; i < FRAME_RING_SIZE; i++) {
        if (head[i].isHolded.load(std::memory_order_acquire) != k_slotFree) {
            LOG_ERR(LOG_MGR, "camId %d, i %d hold", camId, i);
            return RET_BAD_VALUE;
        }
    }
    // The destructors need the memory, so they run before the free; clearing the in-use flag
    // afterwards lets Initial_Frame_Ctrl accept the camera again.
    std::destroy_n(head, FRAME_RING_SIZE);
    Mem_OS_Free(&pFrameDataHead[camId]);
    isFrameDataUsed[camId] = 0;
    return RET_OK;
}

s32 Dumping_Frame_Ctrl(void)
{
    for (u32 cam = 0; cam < FRAME_CAM_NUM; cam++) {
        frame_data_t *head = pFrameDataHead[cam];
        if (!isFrameDataUsed[cam] || head == nullptr) continue;
        for (u32 i = 0; i < FRAME_RING_SIZE; i++) {
            // Nothing is claimed here, so with other threads running the number logged may already
            // belong to a later state of the slot.
            if (head[i].isHolded.load(std::memory_order_acquire) != k_slotFree) {
                LOG_VERB(LOG_MGR, "Holded frameidx %d, framenum %d", i,
                         head[i].frameNum.load(std::memory_order_relaxed));
            }
        }
    }
    return RET_OK;
}

s32 Reflush_Frame_Ctrl(u32 camId)
{
    FRAME_CTRL_ASSERT(camId < ((16)));
    frame_data_t *head = pFrameDataHead[camId];
    if (!isFrameDataUsed[camId] || head == nullptr) {
        LOG_RES_ERR(LOG_MGR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    for (u32 i = 0; i < FRAME_RING_SIZE; i++) {
        // Written without claiming the slot as busy, held records included, so no other thread may
        // use the ring during this call. Record pointers handed out earlier then refer to cleared
        // records.
        Frame_Data_Clear(&head[i], 0);
        head[i].isHolded.store(k_slotFree, std::memory_order_release);
    }
    return RET_OK;
}

u32 Returns_Frame_Range(u32 camId, u32 first, u32 last, u32 step)
{
    if (!Frame_Cam_Valid(camId, __func__) || step == 0 || last < first) return 0;
    frame_data_t *head = pFrameDataHead[camId];
    if (!isFrameDataUsed[camId] || head == nullptr) return 0;
    u32 returned = 0;
    // Walking the slots instead of the numbers bounds the work by the ring size, however wide the
    // range is.
    for (u32 slot = 0; slot < FRAME_RING_SIZE; slot++) {
        const frame_data_t *pFrame = &head[slot];
        if (pFrame->isHolded.load(std::memory_order_acquire) == k_slotFree) continue;
        const u32 f = pFrame->frameNum.load(std::memory_order_relaxed);
        // The two range tests come first so that f - first cannot wrap. With first 4, last 12 and
        // step 4, frames 4, 8 and 12 pass, while 6 leaves remainder 2 and is skipped.
        if (f < first || f > last || (f - first) % step != 0) continue;
        // The slot may have changed since the look above; Returns_Frame_Data checks number and
        // state again, so only records this call released itself are counted.
        if (Returns_Frame_Data(camId, f) == RET_OK) returned++;
    }
    return returned;
}

// Filled by position, so the order here has to follow the member order of frame_ctrl_ops_t.
frame_ctrl_ops_t frameCtrlOps = {
    Initial_Frame_Ctrl, Get_Frame_Init_Data, Acquire_Frame_Data, Returns_Frame_Data,
    Destroy_Frame_Ctrl, Dumping_Frame_Ctrl,  Reflush_Frame_Ctrl, Returns_Frame_Range,
};

}  // namespace

frame_ctrl_ops_t *Get_Frame_Ctrl_Ops(void) { return &frameCtrlOps; }
