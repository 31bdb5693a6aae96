// The histogram contrast enhancement block.
#include "isp_pce20.h"

#include <algorithm>

#include "ggc/ggc20/isp_ggc20.h"
#include "iq_utils.h"
#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "ltm_sw/ltm20_sw/isp_ltm20_sw.h"
#include "tune_params.h"

namespace {

// Drives histogram contrast enhancement through five consecutive registers kept in an image. The
// frame size sets the sampling skips and the zone normalisation in ISP_PCE20_Update_Size. Execute
// then loads the tuned parameters, takes the local weight and manual alpha from defog or from the
// measured contrast, and queues the whole image. Parameter events edit either pce->param or the
// image; outside manual mode 1 an active Execute with a tuning set reloads those values from the
// table, so event changes last only until then.
const isp_submod_desc_t k_desc = {
    ISP_MOD_PCE,       LOG_ISP_GROUP_PCE, LOG_ISP_GROUP_PCE, sizeof(isp_pce20_t), ISP_PCE20_BASE, ISP_PCE20_REG_NUM,
    ISP_PCE20_REG_NUM, ISP_PCE20_REG_NUM, ISP_PCE20_BASE,    ISP_PCE20_BYPASS_SHIFT,
};
#define PCE_LOG(level, ...) ISP_SUBMOD_LOG(LOG_ISP_GROUP_PCE, level, __VA_ARGS__)

constexpr u32 k_sampleLimit = 0x100000u;

struct regs {
    u32 *base, *skip, *zone, *uv, *norm;
};

// Collects pointers into the block's register image. Any of them may be null, so callers check
// Valid before using them.
regs Words(isp_ctx_t *ctx, isp_pce20_t *pce)
{
    return {ISP_Submod_Word(ctx, &pce->common, ISP_PCE20_BASE), ISP_Submod_Word(ctx, &pce->common, ISP_PCE20_SKIP),
            ISP_Submod_Word(ctx, &pce->common, ISP_PCE20_ZONE), ISP_Submod_Word(ctx, &pce->common, ISP_PCE20_UV),
            ISP_Submod_Word(ctx, &pce->common, ISP_PCE20_NORM)};
}
bool Valid(const regs &r) { return r.base && r.skip && r.zone && r.uv && r.norm; }

// The largest shift from 23 down whose multiplier 2^s / d is at most 127 (0 for d = 0).
void Zone_Factor(u32 d, u32 *shift, u32 *mult)
{
    // Counting down makes the first fit the largest shift, which keeps the most precision in 1 /
    // d. For d = 240, shift 15 gives 136, which is too big, and shift 14 gives 68. For d = 0 the
    // multiplier is 0 at once and the shift stays 23.
    for (s32 s = 23; s >= 0; --s) {
        const u32 m = d != 0 ? (1u << s) / d : 0u;
        if (m <= 127u) {
            *shift = static_cast<u32>(s);
            *mult = m;
            return;
        }
    }
    *shift = 0;
    *mult = d != 0 ? 1u / d : 0u;
}

// Samples of the histogram at skips (h, v), each side rounded up.
u64 Samples(u32 w, u32 h, u32 hSkip, u32 vSkip)
{
    // A skip of n keeps one sample in n + 1. 1920 x 1080 at skips (1, 1) gives 960 x 540 = 518400
    // samples, while (0, 0) gives 2073600 and passes k_sampleLimit.
    return static_cast<u64>((w + hSkip) / (hSkip + 1u)) * ((h + vSkip) / (vSkip + 1u));
}

// Local weight and manual alpha from LTM_SW's contrast measure; without the loop's object the
// stored fields stay.
void From_Contrast(isp_ctx_t *ctx, const isp_pce20_t *pce, const regs &r)
{
    u32 contrast = 0, lo = 0, hi = 0;
    if (ISP_LTM20_SW_Get_Contrast(ctx, &contrast, &lo, &hi) != RET_OK) return;
    // The bounds are shifted by 8 bits to match the scale of contrast, so lo = 10 becomes 2560.
    const u32 x0 = lo << 8, x1 = hi << 8;
    // The minima and maxima come from pce->param, so a table row has to be loaded before this call
    // to count in the same frame.
    const u32 *p = pce->param;
    const s32 weight = Interpolate(contrast, x0, x1, static_cast<s32>(p[PCE_LOCAL_WT_MIN]), static_cast<s32>(p[PCE_LOCAL_WT_MAX]));
    const s32 alpha =
        Interpolate(contrast, x0, x1, static_cast<s32>(p[PCE_MANUAL_ALPHA_MIN]), static_cast<s32>(p[PCE_MANUAL_ALPHA_MAX]));
    ISP_Field_Set(r.base, 11, 5, static_cast<u32>(weight));
    ISP_Field_Set(r.base, 5, 6, static_cast<u32>(alpha));
}

}  // namespace

isp_pce20_t *ISP_PCE20_Object(const isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return nullptr;
    isp_submod_t *mod = pCtx->modules[ISP_MOD_PCE];
    // Only PCE's own Create fills this Destroy slot, so the slot tells its object from a placeholder.
    return mod != nullptr && mod->Destroy == ISP_PCE20_Destroy ? reinterpret_cast<isp_pce20_t *>(mod) : nullptr;
}

s32 ISP_PCE20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    if (ret != RET_OK) return ret;
    mod->Query = ISP_PCE20_Query;
    mod->Preinitial = ISP_PCE20_Preinitial;
    mod->Initial = ISP_PCE20_Initial;
    mod->Execute = ISP_PCE20_Execute;
    mod->Handle_Evt = ISP_PCE20_Handle_Evt;
    // ISP_PCE20_Object recognises the block by this slot and returns null until it is set, which
    // makes the other methods fail.
    mod->Destroy = ISP_PCE20_Destroy;
    mod->Dumping = ISP_PCE20_Dumping;
    return RET_OK;
}

s32 ISP_PCE20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_PCE20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_PCE20_Update_Size(isp_ctx_t *pCtx)
{
    isp_pce20_t *pce = ISP_PCE20_Object(pCtx);
    if (pce == nullptr || pCtx->share == nullptr) return RET_BAD_VALUE;
    const regs r = Words(pCtx, pce);
    if (!Valid(r)) return RET_BAD_VALUE;
    const u16 w = pCtx->share->displayWidth;
    const u16 h = pCtx->share->displayHeight;
    // 1-2: skips.
    u8 vSkip = 1;
    // Starting skips before the sample limit is applied; pdmod 1 begins with a coarser horizontal
    // one.
    u8 hSkip = pCtx->caps != nullptr && pCtx->caps->pdmod == 1 ? 3 : 1;
    // Both sides must reach the size. 7680 x 4320 at skips (7, 3) and 3840 x 2160 at (3, 1) both
    // leave 960 x 1080 = 1036800 samples, just under k_sampleLimit.
    if (w > 7679 && h > 4319) {
        hSkip = 7;
        vSkip = 3;
    } else if (w >= 3840 && h >= 2160) {
        hSkip = 3;
    }
    // The skips go in by pointer, so the values stored below are the ones after this call. The cap
    // of 7 is the largest a 3-bit field holds.
    Find_Minimum_HSkip_VSkip(w, h, 7, k_sampleLimit, &hSkip, &vSkip);
    pce->minHSkip = hSkip;
    pce->minVSkip = vSkip;
    // A new size allows the warning about the tuning's skips to be logged once more.
    pce->skipRaised = 0;
    // 3: zone normalisation.
    const u32 a = (static_cast<u32>(w) >> 3) & ~1u;
    const u32 b = static_cast<u32>(h) >> 3;
    u32 s = 0, m = 0, t = 0, n = 0;
    Zone_Factor(a, &s, &m);
    Zone_Factor(b, &t, &n);
    const u64 product = static_cast<u64>(a) * m * b * n;
    // Taking 12 off the shift expresses a x m x b x n / 2^(s + t) in 4096ths, where exact
    // reciprocals would give 4096.
    const s32 shift = static_cast<s32>(s + t) - 12;
    const u64 scaled = shift >= 0 ? product >> shift : product << -shift;
    // Truncated reciprocals leave the product short of 1.0, so both multipliers go up by one. For
    // 240 and 135 the pairs are (14, 68) and (14, 121), the product scales to 4067, and 69 and 122
    // are stored. Sides that are powers of two reach 4096 and stay as they are. Zone_Factor stops
    // at 127, so the raised value still fits its 8 bits.
    if (static_cast<s32>(static_cast<u32>(scaled)) <= 4095) {
        ++m;
        ++n;
    }
    // 4
    ISP_Field_Set(r.skip, 0, 3, vSkip);
    ISP_Field_Set(r.skip, 3, 3, hSkip);
    ISP_Field_Set(r.norm, 0, 8, m);
    ISP_Field_Set(r.norm, 8, 8, n);
    ISP_Field_Set(r.norm, 16, 5, s);
    ISP_Field_Set(r.norm, 21, 5, t);
    return RET_OK;
}

s32 ISP_PCE20_Initial(isp_ctx_t *pCtx)
{
    isp_pce20_t *pce = ISP_PCE20_Object(pCtx);
    if (pce == nullptr) return RET_BAD_VALUE;
    const regs r = Words(pCtx, pce);
    if (!Valid(r)) return RET_BAD_VALUE;
    // Fills the skip and normalisation fields before the image is first sent below.
    ISP_PCE20_Update_Size(pCtx);
    // Bypassed until the first frame's parameters are in.
    ISP_Field_Set(r.base, ISP_PCE20_BYPASS_SHIFT, 1, 1);
    return ISP_Submod_Initial_Batch(pCtx, &k_desc);
}

s32 ISP_PCE20_Execute(isp_ctx_t *pCtx)
{
    isp_pce20_t *pce = ISP_PCE20_Object(pCtx);
    if (pce == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const regs r = Words(pCtx, pce);
    if (!Valid(r)) return RET_BAD_VALUE;
    const isp_info_t *info = pCtx->info;
    const tune_isp_params_t *tune = info->pTuneIsp;

    // 1
    u8 defog = 0;
    u32 strength = 0;
    // If GGC supplies no defog state, both values stay 0 and the frame is treated as having no
    // defog.
    if (ISP_GGC20_Get_Defog(pCtx, &defog, &strength) == RET_OK) PCE_LOG(LOG_LEVEL_INFO, "Defog PCE enable(%d)", defog);
    // 2
    if (pCtx->share != nullptr && pCtx->share->displaySizeChanged != 0) ISP_PCE20_Update_Size(pCtx);
    // 3
    const u8 tuneEnable = tune != nullptr ? tune->pce.pceTuneEnable : 0u;
    // With neither tuning nor defog active the image keeps its fields, and just the bypass bit is
    // refreshed before the write.
    if (tuneEnable != 0 || defog != 0) {
        // Manual mode 1 leaves the table unread, so values set by events survive, while the weight
        // and alpha still follow the contrast within the stored limits.
        if (ISP_Submod_Get_Manual_Mode(pCtx, ISP_MOD_PCE) == 1) {
            From_Contrast(pCtx, pce, r);
        } else {
            if (tune != nullptr) {
                // The table is looked up by lux index or by trigger gain, as dynamicType says.
                const u32 key = tune->pce.dynamicType != 0 ? info->luxIndex : info->triggerGain;
                Calculate_Dynamic_Parameters(pce->param, reinterpret_cast<const u32 *>(&tune->pce.pceInterpTab),
                                             ISP_PCE20_PARAMS, key, 1);
            }
            if (defog != 0) {
                // Strength is a percentage of the full weight 16 and full alpha 32: a strength of
                // 50 gives 8 and 16. Multiplying first keeps the integer division from dropping it
                // to 0.
                ISP_Field_Set(r.base, 11, 5, strength * 16u / 100u);
                ISP_Field_Set(r.base, 5, 6, strength * 32u / 100u);
                PCE_LOG(LOG_LEVEL_INFO, "Defog PCE local_wt(%d) manual_alpha(%d) darkstrength(%d)",
                        ISP_Field_Get(*r.base, 11, 5), ISP_Field_Get(*r.base, 5, 6), strength);
            } else {
                // Comes after the table load so that it uses this frame's limits.
                From_Contrast(pCtx, pce, r);
            }
            const u32 *p = pce->param;
            ISP_Field_Set(r.base, 0, 5, p[PCE_HIST_ALPHA]);
            ISP_Field_Set(r.base, 16, 3, p[PCE_SMOOTH_TIMES]);
            // A table row's skips that leave more samples than the histogram holds at this size
            // would overflow it: the larger of the row's and the size's least skips instead.
            u32 hSkip = p[PCE_HSKIP] & 7u, vSkip = p[PCE_VSKIP] & 7u;
            if (pCtx->share != nullptr &&
                Samples(pCtx->share->displayWidth, pCtx->share->displayHeight, hSkip, vSkip) >= k_sampleLimit) {
                const u32 tunedH = hSkip, tunedV = vSkip;
                hSkip = std::max<u32>(hSkip, pce->minHSkip);
                vSkip = std::max<u32>(vSkip, pce->minVSkip);
                // skipRaised keeps the warning from repeating each frame; Update_Size clears it.
                if (pce->skipRaised == 0)
                    PCE_LOG(LOG_LEVEL_WARN, "PCE skips (%u, %u) of the tuning exceed the histogram at %u x %u; using (%u, %u)",
                            tunedH, tunedV, pCtx->share->displayWidth, pCtx->share->displayHeight, hSkip, vSkip);
                pce->skipRaised = 1;
            }
            ISP_Field_Set(r.skip, 0, 3, vSkip);
            ISP_Field_Set(r.skip, 3, 3, hSkip);
            ISP_Field_Set(r.skip, 6, 5, p[PCE_SATURATION]);
            ISP_Field_Set(r.uv, 0, 5, p[PCE_RES1]);
            ISP_Field_Set(r.uv, 5, 5, p[PCE_RES2]);
            ISP_Field_Set(r.uv, 10, 7, p[PCE_THR1]);
            ISP_Field_Set(r.uv, 17, 12, p[PCE_THR2]);
            ISP_Field_Set(r.zone, 0, 13, p[PCE_ZMAX]);
            ISP_Field_Set(r.zone, 13, 10, p[PCE_ZMIN]);
        }
    }
    // 4: no histogram strength means the block is off.
    const u32 off = ISP_Field_Get(*r.base, 0, 5) == 0 ? 1u : ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_PCE);
    ISP_Field_Set(r.base, ISP_PCE20_BYPASS_SHIFT, 1, off);
    // 5
    return ISP_Append_Batch_Cmd(pCtx->execPool, pCtx->frameNum + pCtx->frameDelay, ISP_Hw_Delay(pCtx),
                                ISP_PCE20_REG_NUM, ISP_CMD_WRITE, ISP_PCE20_BASE, r.base, 0);
}

s32 ISP_PCE20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    return ISP_Submod_Handle_Evt(pCtx, pEvt, &k_desc, ISP_PCE20_API_Handle_Evt);
}

s32 ISP_PCE20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_PCE); }
s32 ISP_PCE20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }

// ---- Parameter events 0x32601 to 0x32610 ----

namespace {

constexpr u32 k_evtBase = 0x32600u;
constexpr u32 k_evtLast = 0x32610u;

// The register parameters 0x32606 to 0x32610, in id order.
const isp_fe_field_t k_fields[] = {
    {"r_pce_hist_alpha", 0, 5, 0, 16, ISP_PCE20_BASE},    {"r_pce_saturation", 6, 5, 0, 15, ISP_PCE20_SKIP},
    {"r_pce_thr1", 10, 7, 0, 127, ISP_PCE20_UV},          {"r_pce_thr2", 17, 12, 2048, 4095, ISP_PCE20_UV},
    {"r_pce_res1", 0, 5, 0, 31, ISP_PCE20_UV},            {"r_pce_res2", 5, 5, 0, 31, ISP_PCE20_UV},
    {"r_pce_hskip", 3, 3, 0, 7, ISP_PCE20_SKIP},          {"r_pce_vskip", 0, 3, 0, 7, ISP_PCE20_SKIP},
    {"r_pce_zmax", 0, 13, 1024, 8191, ISP_PCE20_ZONE},    {"r_pce_zmin", 13, 10, 128, 1023, ISP_PCE20_ZONE},
    {"r_pce_smooth_times", 16, 3, 1, 7, ISP_PCE20_BASE},
};
// The four state parameters 0x32602 to 0x32605 and their ranges.
constexpr s32 k_stateMax[4] = {16, 16, 32, 32};

}  // namespace

// Event ids fall into three groups: the bypass switch, four limits kept in pce->param, and eleven
// register fields described by k_fields. Ids above the last one are accepted without action, and
// those below the first are reported as unserved.
s32 ISP_PCE20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        PCE_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    isp_pce20_t *pce = ISP_PCE20_Object(pCtx);
    if (pce == nullptr) return RET_BAD_VALUE;
    PCE_LOG(LOG_LEVEL_INFO, "PCE event 0x%x, _PCE_START 0x%x", pEvt->evtId, k_evtBase);
    const bool read = pEvt->dirt == META_EVT_DIRT_READ;
    const u32 id = pEvt->evtId;
    if (id == k_evtBase + 1u) return ISP_Submod_Evt_Bypass(pCtx, &k_desc, pEvt);
    if (id >= k_evtBase + 2u && id <= k_evtBase + 5u) {
        // Ids 0x32602 to 0x32605 map straight to param[0] to param[3], so the first four entries
        // of isp_pce20_param_t and k_stateMax must keep this order.
        const u32 i = id - (k_evtBase + 2u);
        if (read) {
            pEvt->data = pce->param[i];
        } else {
            pce->param[i] = static_cast<u32>(
                ISP_FE_Evt_Limit(LOG_ISP_GROUP_PCE, static_cast<s32>(pEvt->data), 0, k_stateMax[i]));
            // The sender gets back the value as limited: 40 sent to 0x32604 is stored and returned
            // as 32.
            pEvt->data = pce->param[i];
        }
        return RET_OK;
    }
    if (id >= k_evtBase + 6u && id <= k_evtLast) {
        // Rows are picked by position, 0x32606 being row 0 and 0x32610 row 10, so a row added or
        // moved in k_fields shifts the ids after it.
        const isp_fe_field_t &f = k_fields[id - (k_evtBase + 6u)];
        const s32 ret = ISP_Submod_Evt_Field(pCtx, &k_desc, &f, pEvt);
        // A field outside its range reads as the nearest bound, with the warning.
        if (ret == RET_OK && read)
            pEvt->data = static_cast<u32>(ISP_FE_Evt_Limit(LOG_ISP_GROUP_PCE, static_cast<s32>(pEvt->data), f.min, f.max));
        return ret;
    }
    if (id > k_evtLast) return RET_OK;
    return ISP_Submod_Evt_Unserved(pEvt);
}
