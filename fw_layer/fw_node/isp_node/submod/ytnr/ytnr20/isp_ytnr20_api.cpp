// The temporal noise-reduction block's parameter events.
#include "iq_utils.h"
#include "isp_hw_if.h"
#include "isp_raw_corr.h"
#include "isp_ytnr20.h"
#include "log.h"

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_YTNR;
#define YTNR_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

// One row describes one plain parameter: its event id and the register field behind it.
struct ytnr_param {
    u32 id;
    // The initialiser gives the name, word address, lowest bit, width, and the smallest and
    // largest value accepted.
    isp_rc_field_t field;
    bool readLimit;  // the range ends below the field's capacity
};

constexpr ytnr_param k_fields[] = {
    {0x33C02u, {"r_ytnr_debug_en", 0x83C01870u, 4, 1, 0, 1}, false},
    {0x33C06u, {"r_ytnr_nr2d_grad_slope", 0x83C01894u, 0, 8, 0, 255}, false},
    {0x33C27u, {"r_ytnr_glb_noise_lum_r1", 0x83C0187Cu, 0, 10, 0, 1023}, false},
    {0x33C28u, {"r_ytnr_glb_noise_lum_r2", 0x83C0187Cu, 16, 10, 0, 1023}, false},
    {0x33C29u, {"r_ytnr_glb_noise_lum_r3", 0x83C01880u, 0, 10, 0, 1023}, false},
    {0x33C2Eu, {"r_ytnr_glb_noise_freq_modu_r1", 0x83C0188Cu, 0, 9, 0, 256}, true},
    {0x33C2Fu, {"r_ytnr_glb_noise_freq_modu_r2", 0x83C0188Cu, 16, 9, 0, 256}, true},
    {0x33C30u, {"r_ytnr_glb_noise_freq_modu_r3", 0x83C01890u, 0, 9, 0, 256}, true},
    {0x33C31u, {"r_ytnr_nr2d_ynoise_thr", 0x83C01898u, 0, 10, 0, 1023}, false},
    {0x33C32u, {"r_ytnr_nr2d_cnoise_thr", 0x83C01898u, 16, 10, 0, 1023}, false},
    {0x33C37u, {"r_ytnr_nr2d_motion_y_r1", 0x83C018A4u, 0, 9, 0, 256}, true},
    {0x33C38u, {"r_ytnr_nr2d_motion_y_r2", 0x83C018A4u, 16, 9, 0, 256}, true},
    {0x33C39u, {"r_ytnr_nr2d_motion_y_r3", 0x83C018A8u, 0, 9, 0, 256}, true},
    {0x33C3Au, {"r_ytnr_nr2d_motion_c_r1", 0x83C018ACu, 0, 9, 0, 256}, true},
    {0x33C3Bu, {"r_ytnr_nr2d_motion_c_r2", 0x83C018ACu, 16, 9, 0, 256}, true},
    {0x33C3Cu, {"r_ytnr_nr2d_motion_c_r3", 0x83C018A8u, 16, 9, 0, 256}, true},
    {0x33C3Du, {"r_ytnr_nr3d_motion_y_r1", 0x83C018B0u, 0, 9, 0, 256}, true},
    {0x33C3Eu, {"r_ytnr_nr3d_motion_y_r2", 0x83C018B0u, 16, 9, 0, 256}, true},
    {0x33C3Fu, {"r_ytnr_nr3d_motion_y_r3", 0x83C018B4u, 0, 9, 0, 256}, true},
    {0x33C40u, {"r_ytnr_nr3d_motion_c_r1", 0x83C018B8u, 0, 9, 0, 256}, true},
    {0x33C41u, {"r_ytnr_nr3d_motion_c_r2", 0x83C018B8u, 16, 9, 0, 256}, true},
    {0x33C42u, {"r_ytnr_nr3d_motion_c_r3", 0x83C018B4u, 16, 9, 0, 256}, true},
    {0x33C43u, {"r_ytnr_motref_regmv_str", 0x83C018D8u, 0, 9, 0, 256}, true},
    {0x33C44u, {"r_ytnr_reg_modu_sum_thr", 0x83C018D4u, 0, 17, 0, 129600}, true},
    {0x33C45u, {"r_ytnr_reg_modu_mot_thr", 0x83C018D8u, 16, 7, 0, 100}, true},
    {0x33C46u, {"r_ytnr_glb_str", 0x83C018D0u, 16, 9, 0, 256}, true},
};

// The three curves: first id (STAGE1, SLOPE1, STAGE2, SLOPE2 follow), knot words, width and ranges.
struct ytnr_curve {
    // A curve owns four ids in a row from here, so the next curve or field may start at firstId +
    // 4 at the earliest.
    u32 firstId;
    u32 addr;
    u32 width;
    // This bounds both the stage values and the knots; for the motion curve it is 256, below the
    // 511 that nine bits could hold.
    s32 knotMax;
    s32 slopeMax;
    bool motion;  // stage reads above the range report the maximum
};
// The curves take ids 0x33C23..0x33C26, 0x33C2A..0x33C2D and 0x33C33..0x33C36, which fill gaps
// between the rows of k_fields. An id placed in both tables would be served as a curve.
constexpr ytnr_curve k_curves[] = {
    {0x33C23u, 0x83C01874u, 10, 1023, 11, false},
    {0x33C2Au, 0x83C01884u, 10, 1023, 11, false},
    {0x33C33u, 0x83C0189Cu, 9, 256, 9, true},
};

u32 *W(isp_ctx_t *ctx, u32 addr) { return ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_YTNR], addr); }

// Turns a table row into the description that the shared curve handler works on, and hands it both
// knot words, at c.addr and c.addr + 4.
s32 Curve_Evt(isp_ctx_t *ctx, node_event_t *evt, const ytnr_curve &c, u32 which)
{
    const s32 max = c.knotMax, none = -1;
    // The last four values follow the id order STAGE1, SLOPE1, STAGE2, SLOPE2, with -1 for no
    // limit. The motion curve gets {256, 9, 256, -1} and the two noise curves get {-1, 11, 1023,
    // -1}, 1023 being the mask of a 10-bit field.
    const isp_rc_curve_t curve = {c.addr, 16, c.width, max, c.slopeMax, static_cast<u32>(max),
                                  {c.motion ? max : none, c.slopeMax,
                                   c.motion ? max : static_cast<s32>(ISP_Field_Mask(c.width)), none}};
    return ISP_RC_Curve_Evt(W(ctx, c.addr), W(ctx, c.addr + 4u), k_logBit, &curve, which, evt);
}

}  // namespace

s32 ISP_YTNR20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        YTNR_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    YTNR_LOG(LOG_LEVEL_DBG, "YTNR event 0x%x, _YTNR_START 0x%x", pEvt->evtId, 0x33C00u);
    // The module is checked before any handler runs, because they all look up their register words
    // through it.
    if (pCtx->modules[ISP_MOD_YTNR] == nullptr) return RET_BAD_VALUE;
    const u32 id = pEvt->evtId;
    if (id == 0x33C01u) return ISP_Submod_Evt_Bypass(pCtx, &g_ytnr20Desc, pEvt);
    // Subtracting the first id gives the knob: 0x33C2C - 0x33C2A = 2, the STAGE2 of the curve at
    // 0x83C01884.
    for (const ytnr_curve &c : k_curves)
        if (id >= c.firstId && id < c.firstId + 4u) return Curve_Evt(pCtx, pEvt, c, id - c.firstId);
    for (const ytnr_param &p : k_fields)
        if (p.id == id)
            return ISP_RC_Evt_Field(pCtx, pCtx->modules[ISP_MOD_YTNR], k_logBit, ISP_YTNR20_BASE, &p.field, pEvt,
                                    p.readLimit);
    // Ids inside the block's range but in neither table, such as 0x33C03 or 0x33C10, end here.
    return ISP_Submod_Evt_Unserved(pEvt);
}
