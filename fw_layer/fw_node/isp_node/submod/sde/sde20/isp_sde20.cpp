// The special-effect block.
#include "isp_sde20.h"

#include "iq_utils.h"
#include "isp_common.h"
#include "isp_raw_corr.h"
#include "isp_submod_create.h"
#include "log.h"
#include "tune_params.h"

namespace {

// Builds the eight register words of each of the four hardware instances and queues them as batch
// writes. Initial queues them to riNowPool at frame 0, and Execute queues them again to execPool
// for the current frame plus the frame delay. With tuning enabled and manual mode off, Execute
// refills every instance from the tuning data; otherwise it sends instance 0's words to all four.
// Those image words are the state shared with the event code, whose edits therefore last only in
// the second case.
constexpr u32 k_logBit = LOG_ISP_GROUP_SDE;
#define SDE_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

// The block has no state of its own beyond the common part, hence the plain isp_submod_t size.
// Both products are 8 * 4 = 32 words, which is what one pass of Initial or Execute queues.
const isp_submod_desc_t k_desc = {
    ISP_MOD_SDE, LOG_ISP_GROUP_SDE, LOG_ISP_GROUP_SDE, sizeof(isp_submod_t), ISP_SDE20_BASES[0], ISP_SDE20_REG_NUM,
    ISP_SDE20_REG_NUM * ISP_SDE20_INST_NUM, ISP_SDE20_REG_NUM * ISP_SDE20_INST_NUM, 0, 0,
};

// Describes the first runs instances, one register run each. runs must not exceed 4, the number of
// base addresses.
isp_fe_desc_t Fe_Desc(u32 runs)
{
    isp_fe_desc_t fe = {};
    fe.modType = ISP_MOD_SDE;
    fe.logBit = k_logBit;
    fe.initCnt = k_desc.initCnt;
    fe.execCnt = k_desc.execCnt;
    fe.runNum = runs;
    for (u32 i = 0; i < runs; ++i) fe.runs[i] = {ISP_SDE20_BASES[i], ISP_SDE20_REG_NUM};
    return fe;
}

// Points into the module's image, so a store through the result changes what is queued next. It
// can be null, and callers check before use.
u32 *Words(isp_ctx_t *ctx, u32 inst) { return ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_SDE], ISP_SDE20_BASES[inst]); }

// One instance's words from tuning; the high clip corrected when the pair passes 1023.
void Fill(u32 *w, const tune_isp_sde_v0_t &t, u32 contrastY, bool warn)
{
    // ISP_Field_Set takes the lowest bit, then the width. Saturation fills both halves of word 1,
    // so 1024 makes it 0x04000400.
    ISP_Field_Set(&w[1], 0, 16, t.sdeSaturation);
    ISP_Field_Set(&w[1], 16, 16, t.sdeSaturation);
    ISP_Field_Set(&w[2], 0, 16, t.sdeBrightness);
    // Passed apart from t because Initial gives the fixed tuning value and Execute the one
    // interpolated by light level.
    ISP_Field_Set(&w[2], 16, 16, contrastY);
    ISP_Field_Set(&w[4], 16, 16, t.sdeContrastU);
    ISP_Field_Set(&w[5], 16, 16, t.sdeContrastV);
    ISP_Field_Set(&w[0], 1, 1, t.sdeNegEn & 1u);
    ISP_Field_Set(&w[0], 2, 6, static_cast<u32>(Clip(t.sdeHue, 0, 59)));
    // Masked to 10 bits first, so that 1023 - low below cannot go under zero.
    const u32 low = t.sdeClipYLow & 0x3FFu;
    u32 high = t.sdeClipYHigh;
    // The low clip wins and the high one gives way: low 100 with high 1000 sums to 1100, so high
    // becomes 923. Execute passes warn as false, which leaves the message to Initial.
    if (low + high > 1023u) {
        if (warn)
            SDE_LOG(LOG_LEVEL_WARN, "Clip_Y_Low(%d) + Clip_Y_High(%d) shouldn't more than 1023, Clip Y_High to %d", low,
                    high, 1023u - low);
        high = 1023u - low;
    }
    ISP_Field_Set(&w[3], 0, 10, low);
    ISP_Field_Set(&w[3], 16, 10, high);
}

// The block's neutral values: no effect on the picture (saturation, brightness and the three
// contrasts 1.0, hue 0, no negative, the full Y range).
void Neutral(u32 *w)
{
    // Only the fields named here change; word 6 and the bypass bit in word 7 keep what the image
    // held.
    ISP_Field_Set(&w[1], 0, 16, ISP_SDE20_NEUTRAL);
    ISP_Field_Set(&w[1], 16, 16, ISP_SDE20_NEUTRAL);
    ISP_Field_Set(&w[2], 0, 16, ISP_SDE20_NEUTRAL);
    ISP_Field_Set(&w[2], 16, 16, ISP_SDE20_NEUTRAL);
    ISP_Field_Set(&w[4], 16, 16, ISP_SDE20_NEUTRAL);
    ISP_Field_Set(&w[5], 16, 16, ISP_SDE20_NEUTRAL);
    ISP_Field_Set(&w[0], 1, 1, 0);
    ISP_Field_Set(&w[0], 2, 6, 0);
    ISP_Field_Set(&w[3], 0, 10, 0);
    // With low at 0, 1023 is the largest high clip that keeps the pair within the limit Fill
    // applies.
    ISP_Field_Set(&w[3], 16, 10, 1023u);
}

// One batch covers the instance's eight consecutive registers from addr on. The caller picks the
// pool and the frame.
s32 Queue(isp_ctx_t *ctx, cmd_pool_t *pool, u32 frame, u32 addr, u32 *words)
{
    return ISP_Append_Batch_Cmd(pool, frame, ISP_Hw_Delay(ctx), ISP_SDE20_REG_NUM, ISP_CMD_WRITE, addr, words, 0);
}

}  // namespace

s32 ISP_SDE20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    if (ret != RET_OK) return ret;
    mod->Query = ISP_SDE20_Query;
    mod->Preinitial = ISP_SDE20_Preinitial;
    mod->Initial = ISP_SDE20_Initial;
    mod->Execute = ISP_SDE20_Execute;
    mod->Handle_Evt = ISP_SDE20_Handle_Evt;
    mod->Destroy = ISP_SDE20_Destroy;
    mod->Dumping = ISP_SDE20_Dumping;
    return RET_OK;
}

s32 ISP_SDE20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }

s32 ISP_SDE20_Preinitial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    const isp_fe_desc_t fe = Fe_Desc(ISP_SDE20_INST_NUM);
    return ISP_FE_Preinitial(pCtx, pCtx->modules[ISP_MOD_SDE], &fe);
}

s32 ISP_SDE20_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr || pCtx->modules[ISP_MOD_SDE] == nullptr) return RET_BAD_VALUE;
    const tune_isp_params_t *tune = pCtx->info->pTuneIsp;
    s32 ret = RET_OK;
    if (tune == nullptr || tune->sde.sdeTuneEnable != 1) {
        // Effects off: the neutral values, not whatever the registers read back (a board fresh from
        // reset reads 0: no saturation, no brightness, no contrast). Events edit them from there;
        // every frame sends instance 0's words to all four instances.
        u32 *w = Words(pCtx, 0);
        if (w == nullptr) return RET_BAD_VALUE;
        Neutral(w);
        // Results are ORed, so one failed batch does not stop the others; a non-zero result tells
        // that something failed, not which instance.
        for (u32 i = 0; i < ISP_SDE20_INST_NUM; ++i) ret |= Queue(pCtx, pCtx->riNowPool, 0, ISP_SDE20_BASES[i], w);
        return ret;
    }
    for (u32 i = 0; i < ISP_SDE20_INST_NUM; ++i) {
        u32 *w = Words(pCtx, i);
        if (w == nullptr) return RET_BAD_VALUE;
        Fill(w, tune->sde, tune->sde.sdeContrastY, true);
        ret |= Queue(pCtx, pCtx->riNowPool, 0, ISP_SDE20_BASES[i], w);
    }
    return ret;
}

s32 ISP_SDE20_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr || pCtx->modules[ISP_MOD_SDE] == nullptr) return RET_BAD_VALUE;
    const tune_isp_params_t *tune = pCtx->info->pTuneIsp;
    const u32 bypass = ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_SDE);
    const u32 frame = pCtx->frameNum + pCtx->frameDelay;
    s32 ret = RET_OK;
    // Manual mode keeps event edits alive: without it Fill would overwrite them on the next
    // execute whenever tuning is enabled.
    if (tune != nullptr && tune->sde.sdeTuneEnable == 1 && ISP_Submod_Get_Manual_Mode(pCtx, ISP_MOD_SDE) != 1) {
        // Room for the largest parameter set, though a single value is asked for and only entry 0
        // is used.
        u32 contrast[ISP_SUBMOD_PARAM_MAX] = {};
        Calculate_Dynamic_Parameters(contrast, ISP_RC_Tab(tune->sde.sdeLuxInterpTab), 1, pCtx->info->luxIndex, 1);
        for (u32 i = 0; i < ISP_SDE20_INST_NUM; ++i) {
            u32 *w = Words(pCtx, i);
            if (w == nullptr) return RET_BAD_VALUE;
            // The bypass bit is set before queueing, here and in the path below, so a changed mode
            // goes out with this same batch.
            ISP_Field_Set(&w[7], 10, 1, bypass);
            Fill(w, tune->sde, contrast[0], false);
            ret |= Queue(pCtx, pCtx->execPool, frame, ISP_SDE20_BASES[i], w);
        }
        return ret;
    }
    // Instance 0's words (where events write) go to all four instances.
    u32 *w = Words(pCtx, 0);
    if (w == nullptr) return RET_BAD_VALUE;
    ISP_Field_Set(&w[7], 10, 1, bypass);
    for (u32 i = 0; i < ISP_SDE20_INST_NUM; ++i) ret |= Queue(pCtx, pCtx->execPool, frame, ISP_SDE20_BASES[i], w);
    return ret;
}

s32 ISP_SDE20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        SDE_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // Ids outside the block's range are not an error: they return RET_OK with the event untouched.
    if (pEvt->evtId < 0x33201u || pEvt->evtId > 0x33211u) return RET_OK;
    return ISP_SDE20_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_SDE20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_SDE); }

s32 ISP_SDE20_Dumping(isp_ctx_t *pCtx, u64 dumpMask)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    // A single run dumps instance 0 only, the one whose words events edit.
    const isp_fe_desc_t fe = Fe_Desc(1);
    return ISP_FE_Dumping(pCtx, pCtx->modules[ISP_MOD_SDE], &fe, dumpMask);
}
