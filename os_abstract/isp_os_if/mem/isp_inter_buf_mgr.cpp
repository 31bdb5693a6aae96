// The internal buffer manager: the ISP blocks' CMA buffers by fixed index.
#include "isp_inter_buf_mgr.h"

#include <mutex>

#include "log.h"
#include "os_utils.h"

// 32 to 35 are not named by the blocks; the video input's raw dumps use 32 to 34.
const char Type2String[ISP_INTER_BUF_NUM][ISP_INTER_BUF_NAME_SIZE] = {
    "AE0_STATS", "AE1_STATS", "AE2_STATS", "AE3_STATS", "AE4_STATS", "VIN_LONG",  "VIN_MID",   "VIN_S",
    "VIN_VS",    "MV_INFO",   "SAD_INFO",  "RTNR",      "YTNR_Y ",   "YTNR_C ",   "YTNR_MV",   "LTM_HIST",
    "VOUT0",     "VOUT1",     "VOUT2",     "VOUT3",     "VOUT4",     "VOUT5",     "VOUT6",     "VOUT7",
    "FBC_H_V0",  "FBC_H_V2",  "FBC_H_V3",  "FBC_H_V4",  "FBC_H_R",   "FBC_YR_C",  "FBC_YR_Y",  "PCE_HIST",
    "VIN_DUMP0", "VIN_DUMP1", "VIN_DUMP2", "INTER_35",
};

// Null until Isp_Inter_Buf_Mgr_Create succeeds. Create and the two teardown functions change it
// under g_createLock.
inter_buf_mgr_t *g_interBufMrg = nullptr;

namespace {

std::mutex g_createLock;  // creation only; the entries are the blocks' own (no lock, as designed)

}  // namespace

inter_buf_mgr_t *Isp_Inter_Buf_Mgr_Create(void)
{
    std::lock_guard<std::mutex> guard(g_createLock);
    if (g_interBufMrg != nullptr) return g_interBufMrg;
    auto *mgr = static_cast<inter_buf_mgr_t *>(Mem_OS_Malloc(sizeof(inter_buf_mgr_t)));
    if (mgr == nullptr) return nullptr;
    mgr->Alloc = Isp_Inter_Buf_Alloc;
    mgr->Get_Ddr_Addr = ISP_Inter_Get_Ddr_Addr;
    mgr->Get_Virt_Addr = ISP_Inter_Get_Virt_Addr;
    mgr->Free = Isp_Inter_Buf_Free;
    g_interBufMrg = mgr;
    return mgr;
}

// Makes the CMA buffer of one table entry through the allocator wrapper. The entry is filled in
// only after the allocation succeeds, so a failure leaves it inactive and the call can be
// repeated.
s32 Isp_Inter_Buf_Alloc(inter_buf_mgr_t *thiz, inter_buf_req_t *pReq)
{
    // The index picks a table entry: one beyond the table is refused, not written.
    if (thiz == nullptr || pReq == nullptr || pReq->index >= ISP_INTER_BUF_NUM) {
        LOG_ERR(LOG_OSIF, "Invalid input parameters");
        return RET_BAD_VALUE;
    }
    inter_buf_entry_t &entry = thiz->entry[pReq->index];
    // An active entry keeps its buffer and the call still gives RET_OK. The sizes are not
    // compared: asking for 8192 bytes on an entry made with 4096 leaves it at 4096. To change the
    // size, free the entry first.
    if (entry.active) {
        LOG_WARN(LOG_OSIF, "buffer is active, allocate failed ");
        return RET_OK;
    }
    // This heap record describes the buffer and belongs to the entry until Isp_Inter_Buf_Free. It
    // must exist before the request, which points to it.
    auto *buf = static_cast<hw_buf_t *>(Mem_OS_Malloc(sizeof(hw_buf_t)));
    if (buf == nullptr) {
        LOG_ERR(LOG_OSIF, " No memory, allocate failed ");
        return RET_NO_MEMORY;
    }
    hw_buf_allocator_t *wrapper = Get_Hw_Buf_Ops_Wapper();
    hw_buf_alloc_req_t req = {};
    req.size = pReq->size;
    req.contiguous = 1;
    req.pName = Type2String[pReq->index];
    // The type is fixed, so the wrapper does not fall back to the dma-heap allocator when the CMA
    // one is absent.
    req.allocType = HW_ALLOC_TYPE_CMA;
    req.pHwBuf = buf;
    // Whatever code the wrapper returns, the caller sees RET_NO_MEMORY.
    if (wrapper == nullptr || wrapper->Alloc(wrapper, &req) != RET_OK) {
        LOG_ERR(LOG_OSIF, " Isp internal buffer allocate failed ");
        Mem_OS_Free(&buf);
        return RET_NO_MEMORY;
    }
    entry.active = 1;
    entry.index = pReq->index;
    entry.size = pReq->size;
    entry.pHwBuf = buf;
    return RET_OK;
}

// The hardware buffer of an active entry, for the address getters; out is where they would write.
static s32 Active_Buf(const inter_buf_mgr_t *thiz, u32 index, const void *out, const hw_buf_t **ppBuf)
{
    // out is only tested, never written, so both getters can share this check although their
    // result types differ.
    if (thiz == nullptr || index >= ISP_INTER_BUF_NUM || out == nullptr) {
        LOG_ERR(LOG_OSIF, "Invalid input parameters");
        return RET_BAD_VALUE;
    }
    const inter_buf_entry_t &entry = thiz->entry[index];
    // A valid index without a buffer gives RET_FAILED, which callers can tell from the
    // RET_BAD_VALUE of a bad argument.
    if (!entry.active || entry.pHwBuf == nullptr) {
        LOG_ERR(LOG_OSIF, "buffer is not active");
        return RET_FAILED;
    }
    *ppBuf = entry.pHwBuf;
    return RET_OK;
}

s32 ISP_Inter_Get_Ddr_Addr(inter_buf_mgr_t *thiz, u32 index, u64 *pAddr)
{
    const hw_buf_t *buf = nullptr;
    s32 res = Active_Buf(thiz, index, pAddr, &buf);
    // On failure *pAddr keeps its old value, so callers must check the result before using it.
    if (res == RET_OK) *pAddr = buf->ispAddr;
    return res;
}

s32 ISP_Inter_Get_Virt_Addr(inter_buf_mgr_t *thiz, u32 index, void **ppAddr)
{
    const hw_buf_t *buf = nullptr;
    s32 res = Active_Buf(thiz, index, ppAddr, &buf);
    // The record holds the CPU address as a 64-bit integer, hence the cast. The pointer is usable
    // only until the entry is freed.
    if (res == RET_OK) *ppAddr = reinterpret_cast<void *>(buf->virtAddr);
    return res;
}

s32 Isp_Inter_Buf_Free(inter_buf_mgr_t *thiz, u32 index)
{
    if (thiz == nullptr || index >= ISP_INTER_BUF_NUM) {
        LOG_ERR(LOG_OSIF, "Error. Invalid input.");
        return RET_BAD_VALUE;
    }
    inter_buf_entry_t &entry = thiz->entry[index];
    // Freeing an empty entry succeeds, so callers need not track which indexes were allocated.
    if (entry.pHwBuf == nullptr) return RET_OK;
    hw_buf_allocator_t *wrapper = Get_Hw_Buf_Ops_Wapper();
    // keepFd 0 says that no caller owns a descriptor for this buffer.
    hw_buf_release_req_t req = {entry.pHwBuf, 0};
    // When the release fails, the entry keeps its record and stays active, so the free can be
    // tried again.
    if (wrapper == nullptr || wrapper->Release(wrapper, &req) != RET_OK) {
        LOG_ERR(LOG_OSIF, " Isp internal buffer %s free failed , index = %d", Type2String[index],
                static_cast<s32>(index));
        return RET_FAILED;
    }
    // The record goes only after the release, which reads the allocator type from it. pHwBuf must
    // be null afterwards, since the test at the top decides by it whether there is anything to
    // release.
    Mem_OS_Free(&entry.pHwBuf);
    entry.active = 0;
    entry.size = 0;
    return RET_OK;
}

void Isp_Inter_Buf_Mrg_Destory(void)
{
    std::lock_guard<std::mutex> guard(g_createLock);
    if (g_interBufMrg == nullptr) return;
    // Only reports. The blocks must free their entries before this call, because the table that
    // leads to their buffers goes with the manager.
    for (u32 i = 0; i < ISP_INTER_BUF_NUM; i++)
        if (g_interBufMrg->entry[i].active) LOG_ERR(LOG_OSIF, " Isp internal buffer free failed , index = %d", static_cast<s32>(i));
    Mem_OS_Free(&g_interBufMrg);
}

void Isp_Inter_Buf_Mgr_Test_Reset(void)
{
    // Covers all 36 entries, as Isp_Inter_Buf_Free accepts the empty ones. Run this before
    // Isp_Hw_Buf_Test_Reset, which closes the device descriptor without releasing buffers.
    if (g_interBufMrg != nullptr)
        for (u32 i = 0; i < ISP_INTER_BUF_NUM; i++) Isp_Inter_Buf_Free(g_interBufMrg, i);
    std::lock_guard<std::mutex> guard(g_createLock);
    Mem_OS_Free(&g_interBufMrg);
}
