// L2Q block: bypass at Initial in the normal mode, the knee from CMB's black level per frame.
#include "l2q/l2q20/isp_l2q20.h"

#include <cmath>

#include "cmb/cmb20/isp_cmb20.h"
#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"

namespace {

// Keeps the two L2Q registers in step with the HDR mode. Initial sets or clears the bypass bit,
// then Execute takes the black level from CMB each frame, derives the knee from it and sends both
// words in one batch. The same two values stay in the object, where ISP_L2Q20_Get_Levels hands
// them to other blocks, so a reader sees what the latest Execute left. Create must have filled the
// block table first, as Initial and Execute fail without the object.
constexpr u32 k_logBit = LOG_ISP_GROUP_L2Q;
// The two zeros at the end mean no bypass field for the shared Execute; this block has its own and
// sets bit 16 there.
const isp_submod_desc_t k_desc = {
    ISP_MOD_L2Q, k_logBit, k_logBit, sizeof(isp_l2q20_t), L2Q_REG_BASE, L2Q_REG_NUM, L2Q_REG_NUM, L2Q_REG_NUM, 0, 0,
};

isp_l2q20_t *Obj(isp_ctx_t *ctx) { return ctx != nullptr ? reinterpret_cast<isp_l2q20_t *>(ctx->modules[ISP_MOD_L2Q]) : nullptr; }

}  // namespace

s32 ISP_L2Q20_Get_Levels(const isp_ctx_t *pCtx, u32 *pInput, u32 *pKnee)
{
    const isp_submod_t *mod = pCtx != nullptr ? pCtx->modules[ISP_MOD_L2Q] : nullptr;
    // Only L2Q's own Create fills this Destroy slot, so the slot tells its object from a placeholder.
    const auto *o = mod != nullptr && mod->Destroy == ISP_L2Q20_Destroy ? reinterpret_cast<const isp_l2q20_t *>(mod) : nullptr;
    // Either output pointer may be null when the caller wants only the other level.
    if (pInput != nullptr) *pInput = o != nullptr ? o->l2qInput : 0u;
    if (pKnee != nullptr) *pKnee = o != nullptr ? o->l2qKnee : 0u;
    return o != nullptr ? RET_OK : RET_NOTHING_TO_DO;
}

u32 ISP_L2Q20_Knee(u32 blackLevel)
{
    const u32 diff = 0xFFFFFFu - blackLevel;  // wraps above 0xFFFFFF: the knee then is 0
    // The knee rises with the black level: 0 gives 4095 - 4095.9999, below zero and so 0; 0x400000
    // gives 4095 - 3547.24, truncated to 547; 0xFFFFFF gives 4095.
    const double k = 4095.0 - std::sqrt(static_cast<double>(diff));
    if (k <= 0.0) return 0;
    const u32 knee = static_cast<u32>(k);
    return knee > 4095u ? 4095u : knee;
}

s32 ISP_L2Q20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *m = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &m);
    if (ret != RET_OK) return ret;
    m->Query = ISP_L2Q20_Query;
    m->Preinitial = ISP_L2Q20_Preinitial;
    m->Initial = ISP_L2Q20_Initial;
    m->Execute = ISP_L2Q20_Execute;
    m->Destroy = ISP_L2Q20_Destroy;
    m->Dumping = ISP_L2Q20_Dumping;
    return RET_OK;
}

s32 ISP_L2Q20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_L2Q20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_L2Q20_Initial(isp_ctx_t *pCtx)
{
    isp_l2q20_t *o = Obj(pCtx);
    if (o == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    u32 *knee = ISP_Submod_Word(pCtx, &o->common, L2Q_REG_KNEE);
    if (knee == nullptr) return RET_BAD_VALUE;
    if (pCtx->info->hdrMode == 0) {
        *knee |= 1u << 16;
        // The mode bit is set along with the register bit because Execute copies the mode into bit
        // 16 every frame and would otherwise undo the bypass.
        ISP_Submod_Set_Bypass_Mode(pCtx, ISP_MOD_L2Q, 1);
    } else {
        *knee &= ~(1u << 16);
    }
    return ISP_Append_Cmd(pCtx->riNowPool, 0, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE, L2Q_REG_KNEE, knee, 0);
}

s32 ISP_L2Q20_Execute(isp_ctx_t *pCtx)
{
    isp_l2q20_t *o = Obj(pCtx);
    if (o == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    u32 *input = ISP_Submod_Word(pCtx, &o->common, L2Q_REG_BASE);
    u32 *knee = ISP_Submod_Word(pCtx, &o->common, L2Q_REG_KNEE);
    if (input == nullptr || knee == nullptr) return RET_BAD_VALUE;
    ISP_Field_Set(knee, 16, 1, ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_L2Q));
    const u32 mode = pCtx->info->hdrMode;
    // Mode 0 matches neither branch, so the level fields and the stored levels stay as they are
    // and only the bypass bit is refreshed.
    if (mode >= 1 && mode <= 5) {
        const u32 b = ISP_CMB20_Blc_Sum(pCtx, mode);
        const u32 k = ISP_L2Q20_Knee(b);
        ISP_Field_Set(input, 0, 24, b);
        ISP_Field_Set(knee, 0, 12, k);
        o->l2qInput = b;
        o->l2qKnee = k;
    } else if (mode != 0) {
        // Any mode above 5 has no black-level sum here. The stored levels go to 0, and readers
        // still get RET_OK with them.
        ISP_Submod_Set_Bypass_Mode(pCtx, ISP_MOD_L2Q, 1);
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_WARN, "not support CMB mode");
        o->l2qInput = 0;
        o->l2qKnee = 0;
    }
    // Starts at the input word and covers two registers, so the knee word next to it goes out in
    // the same batch.
    return ISP_Append_Batch_Cmd(pCtx->execPool, pCtx->frameNum + pCtx->frameDelay, ISP_Hw_Delay(pCtx), L2Q_REG_NUM,
                                ISP_CMD_WRITE, L2Q_REG_BASE, input, 0);
}

s32 ISP_L2Q20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_L2Q); }
s32 ISP_L2Q20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
