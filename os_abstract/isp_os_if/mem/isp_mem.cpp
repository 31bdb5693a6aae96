// The PL address-range allocator: a bump allocator over a fixed window with reuse by name.
#include "isp_mem.h"

#include <cstring>
#include <mutex>

#include "log.h"
#include "os_utils.h"

namespace {

// Guards creation and teardown of g_plMem only. Alloc, Free and Print run after it is released, so
// Isp_PL_Mem_Destroy must not run while another thread still uses the instance.
std::mutex g_instanceLock;
pl_mem_t *g_plMem = nullptr;

}  // namespace

s32 Isp_PL_Mem_Init(pl_mem_t *thiz, u32 start, u32 end)
{
    if (thiz == nullptr || end < start) {
        LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    obj_list_t *list = Obj_List_Create(1);
    if (list == nullptr) {
        LOG_RES_ERR(LOG_ISP, RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    // Both bounds are inclusive, hence the + 1. A window of 0 to 0xFFFFFFFF holds 2^32 bytes, one
    // more than freeLen can store, so the length is computed in 64 bits and capped below.
    u64 len = static_cast<u64>(end) - start + 1;
    thiz->start = start;
    thiz->end = end;
    thiz->cursor = start;
    thiz->freeLen = len > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<u32>(len);
    thiz->pBlockList = list;
    thiz->Alloc = Isp_PL_Mem_Alloc;
    thiz->Free = Isp_PL_Mem_Free;
    thiz->Print = Isp_PL_Mem_Print;
    thiz->initialised = 1;
    return RET_OK;
}

// Frees every block record still listed, so block pointers held by callers die here. The fields
// are zeroed last; with pBlockList null, a later Isp_PL_Mem_Alloc or Isp_PL_Mem_Free on the same
// object returns an error.
s32 Isp_PL_Mem_Deinit(pl_mem_t *thiz)
{
    if (thiz == nullptr) {
        LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    obj_list_t *list = thiz->pBlockList;
    if (list != nullptr) {
        void *block;
        while ((block = list->Head(list)) != nullptr) {
            // The record leaves the list before it is freed, so Head moves on to the next one and
            // the loop ends when the list is empty.
            list->Remove(list, block);
            Mem_OS_Free(&block);
        }
        Obj_List_Destroy(&list);
    }
    *thiz = pl_mem_t{};
    return RET_OK;
}

pl_mem_t *Isp_PL_Mem_Get_Instance(void)
{
    // Held across the whole creation, so two first callers cannot each build an allocator over the
    // same window.
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_plMem != nullptr) return g_plMem;
    auto *mem = static_cast<pl_mem_t *>(Mem_OS_Malloc(sizeof(pl_mem_t)));
    if (mem == nullptr || Isp_PL_Mem_Init(mem, ISP_PL_MEM_START, ISP_PL_MEM_END) != RET_OK) {
        LOG_ERR(LOG_ISP, "Error! failed to allocate memory.");
        Mem_OS_Free(&mem);
        return nullptr;
    }
    // Published only after Isp_PL_Mem_Init succeeded; after a failure the pointer stays null and
    // the next call tries again.
    g_plMem = mem;
    return mem;
}

void Isp_PL_Mem_Destroy(void)
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_plMem == nullptr) return;
    Isp_PL_Mem_Deinit(g_plMem);
    Mem_OS_Free(&g_plMem);
}

// On success *ppBlock points at a record that the list keeps until Free or Deinit; on failure it
// is left untouched.
s32 Isp_PL_Mem_Alloc(pl_mem_t *thiz, const char *name, u32 length, u32 alignment, pl_mem_block_t **ppBlock)
{
    if (thiz == nullptr || thiz->pBlockList == nullptr) {
        LOG_RES_ERR(LOG_ISP, RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    if (ppBlock == nullptr || length == 0) {
        LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    obj_list_t *list = thiz->pBlockList;
    if (name != nullptr) {
        void *found = nullptr;
        // A listed name returns its existing block as it is: length and alignment of this call are
        // not compared with it, and cursor and freeLen do not move.
        if (list->Find_Item(list, name, OBJ_FIND_STRING, &found) && found != nullptr) {
            LOG_DBG(LOG_ISP, "found allocated buffer [%s] in memory list.", name);
            *ppBlock = static_cast<pl_mem_block_t *>(found);
            return RET_OK;
        }
    }
    // 64-bit arithmetic: a huge length or alignment must not wrap to a small block.
    u64 unit = ISP_PL_MEM_UNIT;
    // The rounding unit is 256 bytes, or the alignment rounded up to a multiple of 256: an
    // alignment of 300 gives 555 / 256 * 256 = 512.
    if (alignment > ISP_PL_MEM_UNIT - 1) unit = (static_cast<u64>(alignment) + ISP_PL_MEM_UNIT - 1) / ISP_PL_MEM_UNIT * ISP_PL_MEM_UNIT;
    // Rounds the length up to whole units: 1000 bytes with a unit of 256 become 1255 / 256 * 256 =
    // 1024.
    u64 rounded = (static_cast<u64>(length) + unit - 1) / unit * unit;
    // A request equal to freeLen is refused too. Whatever passes is below a 32-bit value, so the
    // later cast of rounded to u32 loses nothing.
    if (rounded >= thiz->freeLen) {
        LOG_ERR(LOG_ISP, "Error! there is no free memory, res = %d", RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    auto *block = static_cast<pl_mem_block_t *>(Mem_OS_Malloc(sizeof(pl_mem_block_t)));
    if (block == nullptr) {
        LOG_RES_ERR(LOG_ISP, RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    // At most 31 characters and the terminator fit; a longer name is not copied.
    if (name != nullptr && strlen(name) < ISP_PL_MEM_NAME_SIZE) strcpy(block->name, name);
    block->start = thiz->cursor;
    block->length = static_cast<u32>(rounded);
    // Inclusive end: a 1024-byte block at 0x48000000 ends at 0x480003FF.
    block->end = block->start + block->length - 1;
    u32 before = list->Length(list);
    list->Append(list, block);
    // An unchanged list length means the record was not stored. It is freed while cursor and
    // freeLen are still untouched, so the failed call uses up no addresses.
    if (list->Length(list) == before) {
        Mem_OS_Free(&block);
        LOG_RES_ERR(LOG_ISP, RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    thiz->cursor += block->length;
    thiz->freeLen -= block->length;
    LOG_DBG(LOG_ISP, "allocated pl buffer [%s] start[0x%x] len[%d] then append memory list. len:%d align:%d",
            block->name, block->start, static_cast<s32>(block->length), static_cast<s32>(length),
            static_cast<s32>(unit));
    *ppBlock = block;
    return RET_OK;
}

// Drops the record but not its range: cursor and freeLen stay as they are, so those addresses are
// not handed out again. Blocks shared by name carry no holder count, so one Free ends the block
// for every holder.
s32 Isp_PL_Mem_Free(pl_mem_t *thiz, pl_mem_block_t **ppBlock)
{
    if (thiz == nullptr || thiz->pBlockList == nullptr || ppBlock == nullptr || *ppBlock == nullptr) {
        LOG_ERR(LOG_ISP, "Error! NULL pointer, res = %d", RET_FAILED);
        return RET_FAILED;
    }
    obj_list_t *list = thiz->pBlockList;
    // Only this allocator's blocks: a foreign pointer must not reach free().
    if (!list->Find_Item(list, *ppBlock, OBJ_FIND_POINTER, nullptr)) {
        LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    list->Remove(list, *ppBlock);
    Mem_OS_Free(ppBlock);
    return RET_OK;
}

void Isp_PL_Mem_Print(pl_mem_t *thiz)
{
    if (thiz == nullptr || thiz->pBlockList == nullptr) return;
    LOG_INFO(LOG_ISP, "thiz->start = 0x%x", thiz->start);
    LOG_INFO(LOG_ISP, "thiz->end = 0x%x", thiz->end);
    obj_list_t *list = thiz->pBlockList;
    // Walk under the list's own lock so a concurrent Free cannot pull a node away.
    Mutex_OS_Lock(list->pLock);
    for (obj_list_node_t *node = list->pHead; node != nullptr; node = node->pNext) {
        auto *block = static_cast<const pl_mem_block_t *>(node->pItem);
        LOG_INFO(LOG_ISP, "name: %s", block->name);
        LOG_INFO(LOG_ISP, "start: 0x%x", block->start);
        LOG_INFO(LOG_ISP, "end: 0x%x", block->end);
        LOG_INFO(LOG_ISP, "len: 0x%x", block->length);
    }
    Mutex_OS_Unlock(list->pLock);
}

s32 Isp_PL_Mem_Alloc_Buffer(const char *name, u32 length, u32 alignment, pl_mem_block_t **ppBlock)
{
    pl_mem_t *mem = Isp_PL_Mem_Get_Instance();
    if (mem == nullptr) return RET_NO_MEMORY;
    return mem->Alloc(mem, name, length, alignment, ppBlock);
}

// Goes through the same lazy lookup as allocation, so a call without an instance creates one
// first.
s32 Isp_PL_Mem_Free_Buffer(pl_mem_block_t **ppBlock)
{
    pl_mem_t *mem = Isp_PL_Mem_Get_Instance();
    if (mem == nullptr) return RET_NO_MEMORY;
    return mem->Free(mem, ppBlock);
}

void Isp_PL_Mem_Show(void)
{
    pl_mem_t *mem = Isp_PL_Mem_Get_Instance();
    if (mem != nullptr) mem->Print(mem);
}
