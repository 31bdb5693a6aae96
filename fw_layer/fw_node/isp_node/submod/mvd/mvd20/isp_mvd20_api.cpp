// The HDR motion-detection block's parameter events.
#include "iq_utils.h"
#include "isp_hw_if.h"
#include "isp_mvd20.h"
#include "isp_raw_corr.h"
#include "log.h"
#include "top/top20/isp_top20.h"

namespace {

// Answers MVD events in two steps: a switch for ids whose value needs translating or that reach
// beyond one plain field, then a table for those that map directly to a bit field. The kernel and
// debug handlers edit an image word and write the register at once, so the image and the hardware
// stay in step. The ratio handler also works on the object's sqrtRatio, which Store refreshes in
// HDR mode.
constexpr u32 k_logBit = LOG_ISP_GROUP_MVD;
#define MVD_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

struct mvd_param {
    u32 id;
    isp_rc_field_t field;
};
// Each row pairs an id with the field's name, register address, shift, width, minimum and maximum.
// Some ranges are narrower than the field, such as 0 to 25 in 5 bits.
constexpr mvd_param k_fields[] = {
    {0x32304u, {"r_mvd_np_offset", 0x83C01850u, 16, 12, 0, 4095}},
    {0x32305u, {"r_mvd_pipea_thr", 0x83C01850u, 0, 5, 0, 25}},
    {0x32308u, {"r_mvd_pipeb_erode1_mode", 0x83C01840u, 1, 3, 0, 5}},
    {0x3230Bu, {"r_mvd_pipeb_maprefine_thr", 0x83C01840u, 16, 4, 0, 8}},
    {0x3230Cu, {"r_mvd_tri_dir_str", 0x83C01850u, 7, 9, 0, 256}},
    {0x3230Eu, {"r_mvd_blc_r_blacklevel", 0x83C01848u, 0, 12, 0, 4095}},
    {0x3230Fu, {"r_mvd_blc_gr_blacklevel", 0x83C01848u, 16, 12, 0, 4095}},
    {0x32310u, {"r_mvd_blc_gb_blacklevel", 0x83C0184Cu, 0, 12, 0, 4095}},
    {0x32311u, {"r_mvd_blc_b_blacklevel", 0x83C0184Cu, 16, 12, 0, 4095}},
    {0x32316u, {"r_mvd_np_gain_r1", 0x83C0185Cu, 0, 8, 0, 255}},
    {0x32317u, {"r_mvd_np_gain_r2", 0x83C0185Cu, 8, 8, 0, 255}},
    {0x32318u, {"r_mvd_np_gain_r3", 0x83C0185Cu, 16, 8, 0, 255}},
    {0x32319u, {"r_mvd_ratio_sadl", 0x83C01860u, 8, 8, 0, 255}},
    {0x3231Au, {"r_mvd_ratio_sads", 0x83C01860u, 0, 8, 0, 255}},
    {0x3231Bu, {"r_mvd_cmb_np_modu", 0x83C01860u, 22, 1, 0, 1}},
};

u32 *W(isp_ctx_t *ctx, u32 addr) { return ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_MVD], addr); }

// The switch is a 6-bit field in TOP's word, not in MVD's: 15 means on. A read reports any other
// value as 0, and writing 0 clears the whole field.
s32 Debug(isp_ctx_t *ctx, node_event_t *evt)
{
    u32 *w = Isp_Reg_Word(ISP_TOP20_Image(ctx), 0x83C00038u);
    if (w == nullptr) return RET_BAD_VALUE;
    if (evt->dirt == META_EVT_DIRT_READ) {
        evt->data = ISP_Field_Get(*w, 0, 6) == 15u ? 1u : 0u;
        return RET_OK;
    }
    const u32 v = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 0, 1));
    evt->data = v;
    ISP_Field_Set(w, 0, 6, v != 0 ? 15u : 0u);
    ISP_Write_Register(0x83C00038u, *w);
    return RET_OK;
}

// Callers see an index from 0 to 7 while the register holds the size. The shift picks one of two
// kernels in the same word, so the other must survive the edit.
s32 Kernel(isp_ctx_t *ctx, node_event_t *evt, u32 shift)
{
    u32 *w = W(ctx, 0x83C01840u);
    if (w == nullptr) return RET_BAD_VALUE;
    if (evt->dirt == META_EVT_DIRT_READ) {
        const u32 f = ISP_Field_Get(*w, shift, 4);
        // Inverse of the kernel table: 15 reads as 7 and 3 as 1. Zero is handled apart because f -
        // 1 would wrap.
        evt->data = f == 0 ? 0u : (f - 1u) / 2u;
        return RET_OK;
    }
    const u32 v = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 0, 7));
    evt->data = v;
    ISP_Field_Set(w, shift, 4, ISP_MVD20_Kernel(v));
    ISP_Write_Register(0x83C01840u, *w);
    return RET_OK;
}

// The four curve values lie in two adjacent words, so both are passed whichever value is
// addressed.
s32 Curve(isp_ctx_t *ctx, node_event_t *evt, u32 which)
{
    static constexpr isp_rc_curve_t k_curve = {0x83C01854u, 16, 12, 4095, 13, 4095u, {4095, 13, 4095, 13}};
    return ISP_RC_Curve_Evt(W(ctx, 0x83C01854u), W(ctx, 0x83C01858u), k_logBit, &k_curve, which, evt);
}

s32 Sqrt_Ratio(isp_ctx_t *ctx, node_event_t *evt)
{
    // The caller has already checked that the module exists, which makes this cast and the address
    // of sqrtRatio usable.
    auto *obj = reinterpret_cast<isp_mvd20_t *>(ctx->modules[ISP_MOD_MVD]);
    u32 *w = W(ctx, 0x83C01860u);
    if (w == nullptr) return RET_BAD_VALUE;
    return ISP_RC_Sqrt_Ratio_Evt(ctx, k_logBit, w, 0x83C01860u, 16, &obj->sqrtRatio, evt);
}

}  // namespace

s32 ISP_MVD20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        MVD_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    MVD_LOG(LOG_LEVEL_INFO, "MVD event 0x%x, _MVD_START 0x%x", pEvt->evtId, 0x32300u);
    // Must precede the switch, since the handlers use the module without checking it again.
    if (pCtx->modules[ISP_MOD_MVD] == nullptr) return RET_BAD_VALUE;
    const u32 id = pEvt->evtId;
    switch (id) {
    case 0x32301u: return ISP_Submod_Evt_Bypass(pCtx, &g_mvd20Desc, pEvt);
    case 0x32302u: return Debug(pCtx, pEvt);
    case 0x32309u: return Kernel(pCtx, pEvt, 12);
    case 0x3230Au: return Kernel(pCtx, pEvt, 4);
    case 0x3230Du: MVD_LOG(LOG_LEVEL_WARN, "This API is no longer supported"); return RET_OK;
    case 0x32312u:
    case 0x32313u:
    case 0x32314u:
    // The distance from the first id is the value's index: 0x32314 selects 2.
    case 0x32315u: return Curve(pCtx, pEvt, id - 0x32312u);
    case 0x3231Cu: return Sqrt_Ratio(pCtx, pEvt);
    default: break;
    }
    // Reached by ids without a case above. Those missing here too, such as 0x32303, fall through
    // to the unserved answer.
    for (const mvd_param &p : k_fields)
        if (p.id == id)
            return ISP_RC_Evt_Field(pCtx, pCtx->modules[ISP_MOD_MVD], k_logBit, ISP_MVD20_BASE, &p.field, pEvt, true);
    return ISP_Submod_Evt_Unserved(pEvt);
}
