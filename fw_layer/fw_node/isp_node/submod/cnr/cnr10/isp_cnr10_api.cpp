// The chroma noise-reduction block's parameter events.
#include "iq_utils.h"
#include "isp_cnr10.h"
#include "isp_hw_if.h"
#include "isp_raw_corr.h"
#include "log.h"
#include "tune_params.h"

namespace {

// Reads or changes single CNR parameters on request, choosing the route by event id: bypass,
// radial table, one of the curves, or a plain bit field. The event's dirt member gives the
// direction and its data member carries the value both ways. Curve and radial writes limit the
// value, store it back in the event, update the words found by W and then write those words to the
// registers. Plain fields and bypass are left to shared helpers.
constexpr u32 k_logBit = LOG_ISP_GROUP_CNR;
#define CNR_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

struct cnr_param {
    u32 id;
    isp_rc_field_t field;
    // Set for the rows whose field can hold more than the limit: 9 bits reach 511 against 256, and
    // 16 bits reach 65535 against 16383. In the other rows the maximum is the full range of the
    // field.
    bool readLimit;
};

// Each row gives the event id, then name, register, shift, width, minimum and maximum. Several
// rows share a register, so shift and width must keep them apart. The ids missing here belong to
// the curves, the bypass and the two radial events; no id is served twice.
constexpr cnr_param k_fields[] = {
    {0x30B02u, {"cnr_yuv_motion_noise_gain", 0x83C01A3Cu, 16, 14, 0, 16383}, false},
    {0x30B06u, {"cnr_yuv_lum_noise_r1", 0x83C01A48u, 0, 10, 0, 1023}, false},
    {0x30B07u, {"cnr_yuv_lum_noise_r2", 0x83C01A48u, 16, 10, 0, 1023}, false},
    {0x30B08u, {"cnr_yuv_lum_noise_r3", 0x83C01A4Cu, 0, 10, 0, 1023}, false},
    {0x30B0Cu, {"cnr_yuv_rfilter_sat_r1", 0x83C01A4Cu, 16, 9, 0, 256}, true},
    {0x30B0Du, {"cnr_yuv_rfilter_sat_r2", 0x83C01A50u, 0, 9, 0, 256}, true},
    {0x30B0Eu, {"cnr_yuv_rfilter_sat_r3", 0x83C01A50u, 16, 9, 0, 256}, true},
    {0x30B12u, {"cnr_yuv_rfilter_diff_r1", 0x83C01A64u, 0, 9, 0, 256}, true},
    {0x30B13u, {"cnr_yuv_rfilter_diff_r2", 0x83C01A64u, 16, 9, 0, 256}, true},
    {0x30B14u, {"cnr_yuv_rfilter_diff_r3", 0x83C01A68u, 0, 9, 0, 256}, true},
    // The API menu offers 0-128; the field holds 10 bits.
    {0x30B15u, {"r_cnr_yuv_gauss_noise_offset", 0x83C019F4u, 16, 10, 0, 1023}, false},
    {0x30B16u, {"r_cnr_yuv_gauss_noise_gain", 0x83C019F4u, 0, 16, 0, 16383}, true},
    {0x30B17u, {"r_cnr_yuv_uvdiff_sft", 0x83C019F0u, 4, 4, 0, 15}, false},
    {0x30B1Bu, {"cnr_yuv_blend_r1", 0x83C01A68u, 16, 9, 0, 256}, true},
    {0x30B1Cu, {"cnr_yuv_blend_r2", 0x83C01A6Cu, 0, 9, 0, 256}, true},
    {0x30B1Du, {"cnr_yuv_blend_r3", 0x83C01A6Cu, 16, 9, 0, 256}, true},
    {0x30B1Eu, {"r_cnr_yuv_fcs_en", 0x83C019F0u, 1, 1, 0, 1}, false},
    {0x30B22u, {"cnr_yuv_fcs_r1", 0x83C01A80u, 0, 9, 0, 256}, true},
    {0x30B23u, {"cnr_yuv_fcs_r2", 0x83C01A80u, 16, 9, 0, 256}, true},
    {0x30B24u, {"cnr_yuv_fcs_r3", 0x83C01A84u, 0, 9, 0, 256}, true},
};

// The five curves: first id (OFFSET, MID, END follow), first knot word, knot width, knot clip and
// the largest step code.
struct cnr_curve {
    u32 firstId;
    u32 addr;
    u32 width;
    // In each row clip equals 1 << (codeMax - 1), and width is just enough to hold it: 1024 needs
    // 11 bits, 512 needs 10.
    u32 clip;
    s32 codeMax;
};
constexpr cnr_curve k_curves[] = {{0x30B03u, 0x83C01A40u, 11, 1024, 11},
                                  {0x30B09u, 0x83C01A54u, 10, 512, 10},
                                  {0x30B0Fu, 0x83C01A5Cu, 11, 1024, 11},
                                  {0x30B18u, 0x83C01A70u, 11, 1024, 11},
                                  {0x30B1Fu, 0x83C01A78u, 11, 1024, 11}};

u32 *W(isp_ctx_t *ctx, u32 addr) { return ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_CNR], addr); }

// The registers hold four knots, while the events speak of a start and two step codes. The current
// knots are therefore turned back into codes first, one of the three values is read or replaced,
// and a write rebuilds all four knots. The argument which is 0 for the start, 1 for the first
// segment's code and 2 for the last one's.
s32 Curve_Evt(isp_ctx_t *ctx, node_event_t *evt, const cnr_curve &c, u32 which)
{
    u32 *lo = W(ctx, c.addr), *hi = W(ctx, c.addr + 4u);
    if (lo == nullptr || hi == nullptr) return RET_BAD_VALUE;
    // For T1 = 100 and T2 = 228 the first segment's step is 128, and its code is derived from
    // that. The differences are unsigned, so a reversed pair has to be caught before subtracting
    // or it would wrap to a huge step.
    u32 t1 = ISP_Field_Get(*lo, 0, c.width), t2 = ISP_Field_Get(*lo, 16, c.width);
    u32 t3 = ISP_Field_Get(*hi, 0, c.width), t4 = ISP_Field_Get(*hi, 16, c.width);
    // Codes of the current segments (a reversed pair counts as no step).
    const u32 mid = C4_to_C5_Log2_Int(t2 > t1 ? t2 - t1 : 0u), end = C4_to_C5_Log2_Int(t4 > t3 ? t4 - t3 : 0u);
    if (evt->dirt == META_EVT_DIRT_READ) {
        s32 v = 0;
        switch (which) {
        case 0: v = ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(t1), 0, static_cast<s32>(c.clip)); break;
        case 1: v = ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(mid), 0, c.codeMax); break;
        default: v = static_cast<s32>(end); break;
        }
        evt->data = static_cast<u32>(v);
        return RET_OK;
    }
    // The start is limited by the knot clip, a step by the largest code. A start of 600 on the
    // 10-bit curve becomes 512, and the caller finds 512 in the event.
    const s32 max = which == 0 ? static_cast<s32>(c.clip) : c.codeMax;
    const u32 v = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 0, max));
    evt->data = v;
    // Rebuilt from start and codes, so any middle segment closes.
    switch (which) {
    // Both codes are kept, so a new start moves the whole curve rather than just T1.
    case 0: Four_To_Five_Curve(v, mid, end, &t1, &t2, &t3, &t4); break;
    case 1: Four_To_Five_Curve(t1, v, end, &t1, &t2, &t3, &t4); break;
    default: Four_To_Five_Curve(t1, mid, v, &t1, &t2, &t3, &t4); break;
    }
    // A start near the top plus its step can pass the clip. If T1 is 1000 and T2 would be 1128, T2
    // is stored as 1024, and the next event derives its code from a step of 24, not 128.
    auto clip = [&c](u32 t) { return t > c.clip ? c.clip : t; };
    ISP_Field_Set(lo, 0, c.width, clip(t1));
    ISP_Field_Set(lo, 16, c.width, clip(t2));
    ISP_Field_Set(hi, 0, c.width, clip(t3));
    ISP_Field_Set(hi, 16, c.width, clip(t4));
    // Both words are written whichever parameter changed, because the rebuild can move any of the
    // four knots.
    ISP_Write_Register(c.addr, *lo);
    ISP_Write_Register(c.addr + 4u, *hi);
    return RET_OK;
}

s32 Radial_Evt(isp_ctx_t *ctx, node_event_t *evt)
{
    // A read leaves evt->data as it was and still returns RET_OK.
    if (evt->dirt == META_EVT_DIRT_READ) {
        CNR_LOG(LOG_LEVEL_WARN, "%s", "ISP_API_CNR_RADIAL_TABLE read is not supported now");
        return RET_OK;
    }
    // Only the rows the table can hold: a larger index would read past it.
    const u32 row = static_cast<u32>(
        ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 0, static_cast<s32>(ISP_CNR10_RADIAL_ROW_MAX)));
    evt->data = row;
    const tune_isp_params_t *tune = ctx->info != nullptr ? ctx->info->pTuneIsp : nullptr;
    u32 *words = W(ctx, ISP_CNR10_RADIAL);
    if (tune == nullptr || words == nullptr) return RET_BAD_VALUE;
    // The chosen row is loaded as it stands, with no mixing of neighbouring rows.
    ISP_CNR10_Pack_Radial(words, tune->cnr.cnrRadialLutTab.rows[row].params);
    // All 17 words go out. The last one also carries the motion noise gain, which the packing
    // preserved above bit 15.
    for (u32 k = 0; k < 17; ++k) ISP_Write_Register(ISP_CNR10_RADIAL + 4u * k, words[k]);
    return RET_OK;
}

}  // namespace

s32 ISP_CNR10_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        CNR_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    CNR_LOG(LOG_LEVEL_DBG, "CNR event 0x%x, _CNR_START 0x%x", pEvt->evtId, 0x30B00u);
    // The helpers below index the module table and use this entry without testing it again.
    if (pCtx->modules[ISP_MOD_CNR] == nullptr) return RET_BAD_VALUE;
    const u32 id = pEvt->evtId;
    if (id == 0x30B01u) return ISP_Submod_Evt_Bypass(pCtx, &g_cnr10Desc, pEvt);
    if (id == 0x30B25u) return Radial_Evt(pCtx, pEvt);
    if (id == 0x30B26u) {
        CNR_LOG(LOG_LEVEL_WARN, "%s", "ISP_API_CNR_RADIAL_LUT is not supported now");
        return RET_OK;
    }
    for (const cnr_curve &c : k_curves)
        if (id >= c.firstId && id < c.firstId + 3u) return Curve_Evt(pCtx, pEvt, c, id - c.firstId);
    for (const cnr_param &p : k_fields)
        if (p.id == id)
            return ISP_RC_Evt_Field(pCtx, pCtx->modules[ISP_MOD_CNR], k_logBit, ISP_CNR10_BASE, &p.field, pEvt,
                                    p.readLimit);
    // The routes above cover 0x30B01 to 0x30B26 without a gap, so only an id outside that range
    // gets here.
    return ISP_Submod_Evt_Unserved(pEvt);
}
