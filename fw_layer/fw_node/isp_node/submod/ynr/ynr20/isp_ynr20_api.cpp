// The luma noise-reduction block's parameter events.
#include "iq_utils.h"
#include "isp_hw_if.h"
#include "isp_raw_corr.h"
#include "isp_ynr20.h"
#include "log.h"

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_YNR;
#define YNR_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

// One row ties an event id to the register field it reads or writes, so a plain parameter is added
// by adding a row.
struct ynr_param {
    u32 id;
    isp_rc_field_t field;
    // Set where the top of the range is below what the field can hold, such as 256 in 9 bits
    // (capacity 511) or 4096 in 14 bits (capacity 16383).
    bool readLimit;
};

constexpr ynr_param k_fields[] = {
    {0x33B02u, {"r_ynr_nlm_sad_gain", 0x83C01A94u, 0, 9, 0, 511}, false},
    {0x33B03u, {"r_ynr_nlm_motion_r", 0x83C01A98u, 0, 14, 0, 4096}, true},
    {0x33B08u, {"r_ynr_np_r1", 0x83C01AA4u, 0, 10, 0, 1023}, false},
    {0x33B09u, {"r_ynr_np_r2", 0x83C01AA4u, 16, 10, 0, 1023}, false},
    {0x33B0Au, {"r_ynr_np_r3", 0x83C01AA8u, 0, 10, 0, 1023}, false},
    {0x33B0Fu, {"r_ynr_sad_gain_freq_r1", 0x83C01AB4u, 0, 9, 0, 511}, false},
    {0x33B10u, {"r_ynr_sad_gain_freq_r2", 0x83C01AB4u, 16, 9, 0, 511}, false},
    {0x33B11u, {"r_ynr_sad_gain_freq_r3", 0x83C01AB8u, 0, 9, 0, 511}, false},
    {0x33B12u, {"r_ynr_glb_str", 0x83C01ACCu, 0, 9, 0, 256}, true},
};

// The two curves: first knot word and their first id (STAGE1, SLOPE1, STAGE2, SLOPE2 follow).
struct ynr_curve {
    u32 firstId;
    u32 addr;
};
// The curves serve ids 0x33B04..0x33B07 and 0x33B0B..0x33B0E. Those ids must not appear in
// k_fields too, because the curves are searched first.
constexpr ynr_curve k_curves[] = {{0x33B04u, 0x83C01A9Cu}, {0x33B0Bu, 0x83C01AACu}};
constexpr u32 k_knotMax = 1023u;
constexpr s32 k_slopeMax = 11;

u32 *W(isp_ctx_t *ctx, u32 addr) { return ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_YNR], addr); }

// The value of which runs 0..3 for STAGE1, SLOPE1, STAGE2 and SLOPE2. Both knot words are handed
// over, since the curve's knots are spread across them.
s32 Curve_Evt(isp_ctx_t *ctx, node_event_t *evt, u32 addr, u32 which)
{
    constexpr s32 max = static_cast<s32>(k_knotMax);
    const isp_rc_curve_t curve = {addr, 16, 10, max, k_slopeMax, k_knotMax, {-1, k_slopeMax, max, -1}};
    return ISP_RC_Curve_Evt(W(ctx, addr), W(ctx, addr + 4u), k_logBit, &curve, which, evt);
}

s32 Nlm_Evt(isp_ctx_t *ctx, node_event_t *evt)
{
    auto *obj = reinterpret_cast<isp_ynr20_t *>(ctx->modules[ISP_MOD_YNR]);
    // The row is limited before the direction is looked at.
    u32 row = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 0, YNR_NLM_ROW_MAX));
    // A read takes its row from the state and needs no words; the limited value is dropped.
    if (evt->dirt == META_EVT_DIRT_READ) return Set_YNR_Weight_Lut(obj, 1, &evt->data, nullptr, 0);
    // The limited row goes back into the event, so the sender sees the row that was loaded.
    evt->data = row;
    // Passing 1 writes the four registers at once as well as filling the words.
    return Set_YNR_Weight_Lut(obj, 0, &row, W(ctx, ISP_YNR20_WEIGHTS), 1);
}

}  // namespace

s32 ISP_YNR20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        YNR_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    YNR_LOG(LOG_LEVEL_INFO, "YNR event 0x%x, _YNR_START 0x%x", pEvt->evtId, 0x33B00u);
    if (pCtx->modules[ISP_MOD_YNR] == nullptr) return RET_BAD_VALUE;
    const u32 id = pEvt->evtId;
    if (id == 0x33B01u) return ISP_Submod_Evt_Bypass(pCtx, &g_ynr20Desc, pEvt);
    if (id == 0x33B13u) return Nlm_Evt(pCtx, pEvt);
    // The distance from the first id picks the knob: 0x33B0D - 0x33B0B = 2, the STAGE2 of the
    // second curve.
    for (const ynr_curve &c : k_curves)
        if (id >= c.firstId && id < c.firstId + 4u) return Curve_Evt(pCtx, pEvt, c.addr, id - c.firstId);
    for (const ynr_param &p : k_fields)
        if (p.id == id)
            return ISP_RC_Evt_Field(pCtx, pCtx->modules[ISP_MOD_YNR], k_logBit, ISP_YNR20_BASE, &p.field, pEvt,
                                    p.readLimit);
    return ISP_Submod_Evt_Unserved(pEvt);
}
