// Blocks whose own code is not in yet share one body behind the create function their pipe row
// names: a zeroed object with the row's
// module type and instance and a Destroy, stored in the context's block table. Such a block
// declares no command counts and appends nothing, so every pass but Destroy skips it.
// A block that gets its own code takes its name out of this file.
#include "isp_fe_skeleton.h"
#include "isp_submod_create.h"
#include "log.h"

namespace {

template <u32 Type>
s32 Placeholder_Destroy_Heap(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    // Frees the object through its table entry, which also clears the entry.
    Mem_OS_Free(&pCtx->modules[Type]);
    return RET_OK;
}

template <u32 Type>
s32 Placeholder_Destroy_Static(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    pCtx->modules[Type] = nullptr;
    return RET_OK;
}

template <u32 Type>
s32 Placeholder_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry, isp_submod_t *pStatic)
{
    if (pStatic == nullptr) {
        s32 ret = RET_OK;
        isp_submod_t *mod = ISP_FE_New_Module(pCtx, pEntry, &ret);
        if (mod == nullptr) return ret;
        mod->Destroy = Placeholder_Destroy_Heap<Type>;
        pCtx->modules[Type] = mod;
        return RET_OK;
    }
    if (pCtx == nullptr || pEntry == nullptr) {
        LOG_ERR(LOG_ISP, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    *pStatic = isp_submod_t{};
    pStatic->Destroy = Placeholder_Destroy_Static<Type>;
    pStatic->modType = pEntry->modType;
    pStatic->instance = pEntry->instance;
    pCtx->modules[Type] = pStatic;
    return RET_OK;
}

}  // namespace

#define ISP_PLACEHOLDER_HEAP(name, type) \
    s32 name(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry) { return Placeholder_Create<type>(pCtx, pEntry, nullptr); }
#define ISP_PLACEHOLDER_STATIC(name, type, object) \
    s32 name(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry) { return Placeholder_Create<type>(pCtx, pEntry, &object); }

