// The raw noise-reduction block's parameter events.
#include "iq_utils.h"
#include "isp_hw_if.h"
#include "isp_raw_corr.h"
#include "isp_rtnr20.h"
#include "log.h"

namespace {

// Translates parameter events into changes of the noise-reduction block's register image and
// registers. The entry point tests the special ids first (bypass, ratio, weight row), then the
// groups of four ids that make up a curve, and last a table of plain bit fields. Field and curve
// events go through shared helpers driven by the constants here, while ratio and weight row also
// use the block's object, which the per-frame code updates too.
constexpr u32 k_logBit = LOG_ISP_GROUP_RTNR;
#define RTNR_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

enum rtnr_kind : u8 { K_FIELD, K_STAGE1, K_SLOPE1, K_STAGE2, K_SLOPE2 };

struct rtnr_param {
    u32 id;
    rtnr_kind kind;
    isp_rc_field_t field;  // a field; for a curve the first knot word, the width and the knot clip in max
    // Set in the rows whose maximum is below what the width can hold, such as 256 in a 9-bit field
    // that could contain 511. A row whose maximum fills its width needs no limit on reading.
    bool readLimit;
};

// The curves: knot words, knot width and clip, and the range of the stage parameters.
struct rtnr_curve {
    // First of two consecutive words holding the four knots; Curve_Evt takes the second at addr +
    // 4.
    u32 addr;
    u32 width;
    u32 clip;
    // Upper limit for the parameters the events carry, kept apart from the clip for the knots
    // derived from them.
    s32 stageMax;
};
constexpr rtnr_curve k_np = {0x83C00EFCu, 13, 4096, 4096}, k_nlm = {0x83C00F10u, 13, 4096, 4096},
                     k_mot = {0x83C00F24u, 13, 4096, 4096}, k_stable = {0x83C00F4Cu, 12, 4095, 4095};

// A curve owns four consecutive ids starting at firstId; the distance from it tells which
// parameter is meant.
struct rtnr_curve_id {
    u32 firstId;
    rtnr_curve curve;
};
constexpr rtnr_curve_id k_curves[] = {{0x32D06u, k_np}, {0x32D0Eu, k_nlm}, {0x32D15u, k_mot}, {0x32D28u, k_stable}};

// Ids absent here (0x32D01, 0x32D23, 0x32D24 and the four curve groups) are caught earlier in the
// dispatcher. Addresses, shifts and widths must match those used by Store, which writes most of
// the same fields from the tuning.
constexpr rtnr_param k_fields[] = {
    {0x32D02u, K_FIELD, {"r_rnr_debug", 0x83C00EF0u, 4, 3, 0, 6}, true},
    {0x32D03u, K_FIELD, {"r_rnr_cmb_np_modu", 0x83C00EF0u, 2, 1, 0, 1}, false},
    {0x32D04u, K_FIELD, {"r_rnr_np_gain", 0x83C00EF8u, 16, 14, 0, 16383}, false},
    {0x32D05u, K_FIELD, {"r_rnr_np_lum_blc", 0x83C00EF8u, 0, 12, 0, 4095}, false},
    {0x32D0Au, K_FIELD, {"r_rnr_np_offset_r1", 0x83C00F04u, 0, 12, 0, 4095}, false},
    {0x32D0Bu, K_FIELD, {"r_rnr_np_offset_r2", 0x83C00F04u, 16, 12, 0, 4095}, false},
    {0x32D0Cu, K_FIELD, {"r_rnr_np_offset_r3", 0x83C00F08u, 0, 12, 0, 4095}, false},
    {0x32D0Du, K_FIELD, {"r_rnr_freq_noise_r", 0x83C00F0Cu, 0, 14, 0, 16383}, false},
    {0x32D12u, K_FIELD, {"r_rnr_nlm_freq_layer_r1", 0x83C00F18u, 0, 14, 0, 16383}, false},
    {0x32D13u, K_FIELD, {"r_rnr_nlm_freq_layer_r2", 0x83C00F18u, 16, 14, 0, 16383}, false},
    {0x32D14u, K_FIELD, {"r_rnr_nlm_freq_layer_r3", 0x83C00F1Cu, 0, 14, 0, 16383}, false},
    {0x32D19u, K_FIELD, {"r_rnr_mot_nr3d_r1", 0x83C00F2Cu, 0, 9, 0, 256}, true},
    {0x32D1Au, K_FIELD, {"r_rnr_mot_nr3d_r2", 0x83C00F2Cu, 9, 9, 0, 256}, true},
    {0x32D1Bu, K_FIELD, {"r_rnr_mot_nr3d_r3", 0x83C00F2Cu, 18, 9, 0, 256}, true},
    {0x32D1Cu, K_FIELD, {"r_rnr_mot_nr2d_r1", 0x83C00F30u, 0, 9, 0, 256}, true},
    {0x32D1Du, K_FIELD, {"r_rnr_mot_nr2d_r2", 0x83C00F30u, 9, 9, 0, 256}, true},
    {0x32D1Eu, K_FIELD, {"r_rnr_mot_nr2d_r3", 0x83C00F30u, 18, 9, 0, 256}, true},
    {0x32D1Fu, K_FIELD, {"r_rnr_reg_modu_mv_blend_str", 0x83C00F34u, 0, 9, 0, 256}, true},
    {0x32D20u, K_FIELD, {"r_rnr_glb_str", 0x83C00F58u, 0, 9, 0, 256}, true},
    {0x32D21u, K_FIELD, {"r_rnr_pyr_noise_r_0_", 0x83C00F5Cu, 0, 14, 0, 16383}, false},
    {0x32D22u, K_FIELD, {"r_rnr_pyr_noise_r_1_", 0x83C00F5Cu, 16, 14, 0, 16383}, false},
    {0x32D25u, K_FIELD, {"r_rnr_dir_pyr_r1", 0x83C00F48u, 0, 9, 0, 511}, false},
    {0x32D26u, K_FIELD, {"r_rnr_dir_pyr_r2", 0x83C00F48u, 9, 9, 0, 511}, false},
    {0x32D27u, K_FIELD, {"r_rnr_dir_pyr_r3", 0x83C00F48u, 18, 9, 0, 511}, false},
    {0x32D2Cu, K_FIELD, {"r_rnr_stable_mot_r1", 0x83C00F54u, 0, 9, 0, 511}, false},
    {0x32D2Du, K_FIELD, {"r_rnr_stable_mot_r2", 0x83C00F54u, 9, 9, 0, 511}, false},
    {0x32D2Eu, K_FIELD, {"r_rnr_stable_mot_r3", 0x83C00F54u, 18, 9, 0, 511}, false},
};

u32 *W(isp_ctx_t *ctx, u32 addr) { return ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_RTNR], addr); }

// Expands the short description into the one the shared helper expects. A 13-bit knot could read
// above its clip of 4096, so 4096 is passed as the first limit; a 12-bit knot can't exceed 4095,
// and -1 is passed.
s32 Curve_Evt(isp_ctx_t *ctx, node_event_t *evt, const rtnr_curve &c, u32 which)
{
    const isp_rc_curve_t curve = {c.addr, 16, c.width, c.stageMax, 13, c.clip,
                                  {c.clip == 4096 ? 4096 : -1, 13, c.stageMax, -1}};
    return ISP_RC_Curve_Evt(W(ctx, c.addr), W(ctx, c.addr + 4u), k_logBit, &curve, which, evt);
}

// Hands over the address of ratioParam, so the helper works on the same unscaled ratio that Store
// saves in HDR mode. The word also carries the bit depth from ISP_RTNR20_Geometry in bits 8 to 11,
// which a ratio change must preserve.
s32 Ratio_Evt(isp_ctx_t *ctx, node_event_t *evt)
{
    auto *obj = reinterpret_cast<isp_rtnr20_t *>(ctx->modules[ISP_MOD_RTNR]);
    u32 *f80 = W(ctx, 0x83C00F80u);
    if (f80 == nullptr) return RET_BAD_VALUE;
    return ISP_RC_Sqrt_Ratio_Evt(ctx, k_logBit, f80, 0x83C00F80u, 0, &obj->ratioParam, evt);
}

s32 Nlm_Evt(isp_ctx_t *ctx, node_event_t *evt)
{
    auto *obj = reinterpret_cast<isp_rtnr20_t *>(ctx->modules[ISP_MOD_RTNR]);
    // The row is limited before the direction is looked at.
    u32 row = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 0, RNR_NLM_ROW_MAX));
    // The answer is the row remembered in the object, because the packed weights can't be turned
    // back into a row number.
    if (evt->dirt == META_EVT_DIRT_READ) return Set_RNR_Weight_Lut(obj, 1, &evt->data, nullptr, 0);
    // The caller sees the row really used: a request for 150 comes back as 100.
    evt->data = row;
    // Immediate is 1, so the four registers change now. A later Store selects the tuned row again
    // and replaces this one.
    return Set_RNR_Weight_Lut(obj, 0, &row, W(ctx, 0x83C00F70u), 1);
}

}  // namespace

s32 ISP_RTNR20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        RTNR_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    RTNR_LOG(LOG_LEVEL_INFO, "RTNR event 0x%x, _RTNR_START 0x%x", pEvt->evtId, 0x32D00u);
    // Checked once here, since the handlers below use the module's object or its image.
    if (pCtx->modules[ISP_MOD_RTNR] == nullptr) return RET_BAD_VALUE;
    const u32 id = pEvt->evtId;
    if (id == 0x32D01u) return ISP_Submod_Evt_Bypass(pCtx, &g_rtnr20Desc, pEvt);
    if (id == 0x32D23u) return Ratio_Evt(pCtx, pEvt);
    if (id == 0x32D24u) return Nlm_Evt(pCtx, pEvt);
    // For example, 0x32D10 lies in the group starting at 0x32D0E and becomes parameter 2 of k_nlm.
    // The groups don't overlap, so their order in the table doesn't matter.
    for (const rtnr_curve_id &c : k_curves)
        if (id >= c.firstId && id < c.firstId + 4u) return Curve_Evt(pCtx, pEvt, c.curve, id - c.firstId);
    for (const rtnr_param &p : k_fields)
        if (p.id == id)
            return ISP_RC_Evt_Field(pCtx, pCtx->modules[ISP_MOD_RTNR], k_logBit, ISP_RTNR20_BASE, &p.field, pEvt,
                                    p.readLimit);
    return ISP_Submod_Evt_Unserved(pEvt);
}
