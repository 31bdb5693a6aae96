// The luma sharpening block's parameter events.
#include <cstdint>

#include "iq_utils.h"
#include "isp_hw_if.h"
#include "isp_lsh20.h"
#include "isp_raw_corr.h"
#include "log.h"

namespace {

// Answers the parameter events of the luma sharpening block by reading or changing its register
// image. The entry point checks the range, then the dispatcher tries the special ids, the curve
// ids and finally the table of plain fields. Plain fields go through a shared helper, while
// curves, weights and second-stage strengths have their own handlers because one value there
// affects several fields or carries an offset. The SDE-sharpen flag and the weight row live in the
// block's object, which the per-frame update uses too.
constexpr u32 k_logBit = LOG_ISP_GROUP_LSH;
#define LSH_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

constexpr u32 k_firstId = 0x31F01u;
// Equal to the SDE-sharpen id, the highest one served. An id added above it is ignored by
// ISP_LSH20_Handle_Evt until this limit is raised.
constexpr u32 k_lastId = 0x31F51u;

// A register field: its id, log name, the register by name (offset from the base after the last
// underscore), bits, the API maximum and whether a read above it reports the maximum.
struct lsh_param {
    u32 id;
    const char *name;
    // The suffix is a hexadecimal offset: lsh_lsh_reg_0c stands for 0x83C018F0 + 0x0C =
    // 0x83C018FC.
    const char *reg;
    u32 shift;
    u32 width;
    s32 max;
    // Set for the entries whose bits can hold more than max, such as a 9-bit field limited to 256.
    // Where max fills the field, as 1023 does in 10 bits, a read cannot exceed it and the flag is
    // false.
    bool readLimit;
};

// In id order; the registers are not in that order.
constexpr lsh_param k_fields[] = {
    {0x31F02u, "lsh_debug_mode", "lsh_lsh_reg_00", 28, 4, 7, true},
    {0x31F03u, "motion_r", "lsh_lsh_reg_00", 0, 9, 256, true},
    {0x31F07u, "lum_r1", "lsh_lsh_reg_0c", 0, 10, 1023, false},
    {0x31F08u, "lum_r2", "lsh_lsh_reg_0c", 12, 10, 1023, false},
    {0x31F09u, "lum_r3", "lsh_lsh_reg_10", 0, 10, 1023, false},
    {0x31F0Au, "nlm_slp", "lsh_lsh_reg_00", 12, 12, 4095, false},
    {0x31F0Bu, "n2w_norm_r", "lsh_lsh_reg_20", 0, 12, 4095, false},
    {0x31F0Fu, "edge_thin_r1", "lsh_lsh_reg_10", 12, 9, 256, true},
    {0x31F10u, "edge_thin_r2", "lsh_lsh_reg_14", 0, 9, 256, true},
    {0x31F11u, "edge_thin_r3", "lsh_lsh_reg_14", 12, 9, 256, true},
    {0x31F15u, "freq_r1", "lsh_lsh_reg_2c", 0, 9, 256, true},
    {0x31F16u, "freq_r2", "lsh_lsh_reg_2c", 12, 9, 256, true},
    {0x31F17u, "freq_r3", "lsh_lsh_reg_30", 0, 9, 256, true},
    {0x31F18u, "neg_str1", "lsh_lsh_reg_34", 16, 14, 16383, false},
    {0x31F19u, "pos_str1", "lsh_lsh_reg_34", 0, 14, 16383, false},
    {0x31F1Eu, "detail_nw_alpha", "lsh_lsh_reg_20", 12, 9, 256, true},
    {0x31F1Fu, "detail_nr_r", "lsh_lsh_reg_30", 12, 14, 256, true},
    {0x31F20u, "detail_type", "lsh_lsh_reg_00", 24, 1, 1, false},
    {0x31F24u, "detail_freq_r1", "lsh_lsh_reg_48", 0, 12, 4095, false},
    {0x31F25u, "detail_freq_r2", "lsh_lsh_reg_48", 12, 12, 4095, false},
    {0x31F26u, "detail_freq_r3", "lsh_lsh_reg_4c", 0, 12, 4095, false},
    {0x31F2Au, "detail_lum_r1", "lsh_lsh_reg_58", 0, 12, 4095, false},
    {0x31F2Bu, "detail_lum_r2", "lsh_lsh_reg_58", 12, 12, 4095, false},
    {0x31F2Cu, "detail_lum_r3", "lsh_lsh_reg_4c", 12, 12, 4095, false},
    {0x31F2Du, "neg_str2", "lsh_lsh_reg_5c", 16, 14, 16383, false},
    {0x31F2Eu, "pos_str2", "lsh_lsh_reg_5c", 0, 14, 16383, false},
    {0x31F38u, "lsh_final_clip_pos_r1", "lsh_lsh_reg_98", 0, 9, 256, true},
    {0x31F39u, "lsh_final_clip_pos_r2", "lsh_lsh_reg_98", 16, 9, 256, true},
    {0x31F3Au, "lsh_final_clip_pos_r3", "lsh_lsh_reg_94", 16, 9, 256, true},
    {0x31F3Eu, "lsh_final_clip_neg_r1", "lsh_lsh_reg_90", 0, 9, 256, true},
    {0x31F3Fu, "lsh_final_clip_neg_r2", "lsh_lsh_reg_90", 16, 9, 256, true},
    {0x31F40u, "lsh_final_clip_neg_r3", "lsh_lsh_reg_94", 0, 9, 256, true},
    {0x31F45u, "lsh_texture_clip_r1", "lsh_lsh_reg_ac", 0, 9, 511, false},
    {0x31F46u, "lsh_texture_clip_r2", "lsh_lsh_reg_ac", 16, 9, 511, false},
    {0x31F47u, "lsh_texture_clip_r3", "lsh_lsh_reg_b0", 0, 9, 511, false},
    {0x31F48u, "lsh_add_edge_gain", "lsh_lsh_reg_b0", 16, 9, 256, true},
};
constexpr u32 k_posStr2 = 0x31F2Eu, k_negStr2 = 0x31F2Du;
// These ids do not stand for a single register field, so the dispatcher handles them before it
// searches the tables.
constexpr u32 k_resendWeights = 0x31F33u, k_weightLut = 0x31F49u, k_sdeSharpen = 0x31F51u;

// Curve ids in g_lsh20Curves order: start, slope code 1, stage 2, slope code 2.
constexpr u32 k_curveIds[8][4] = {
    {0x31F04u, 0x31F05u, 0x31F4Au, 0x31F06u}, {0x31F0Cu, 0x31F0Du, 0x31F4Bu, 0x31F0Eu},
    {0x31F12u, 0x31F13u, 0x31F4Cu, 0x31F14u}, {0x31F21u, 0x31F22u, 0x31F4Du, 0x31F23u},
    {0x31F27u, 0x31F28u, 0x31F4Eu, 0x31F29u}, {0x31F35u, 0x31F36u, 0x31F4Fu, 0x31F37u},
    {0x31F3Bu, 0x31F3Cu, 0x31F50u, 0x31F3Du}, {0x31F41u, 0x31F42u, 0x31F43u, 0x31F44u},
};
constexpr u32 k_readClippedCurves = 4;  // luma, edge thinning, noise and detail frequency
constexpr s32 k_knotMax = 1024;
constexpr s32 k_slopeMax = 11;

isp_lsh20_t *Obj(isp_ctx_t *ctx) { return reinterpret_cast<isp_lsh20_t *>(ctx->modules[ISP_MOD_LSH]); }
u32 *W(isp_ctx_t *ctx, u32 addr) { return ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_LSH], addr); }

// A name that cannot be resolved is logged and yields the base address, which is itself a live
// register. New table entries must therefore spell the register name exactly.
u32 Reg_Addr(const char *reg)
{
    const s32 off = ISP_FE_Reg_Offset(reg);
    if (off < 0) {
        LSH_LOG(LOG_LEVEL_ERR, "register name is wrong: %s", reg);
        return ISP_LSH20_BASE;
    }
    return ISP_LSH20_BASE + static_cast<u32>(off);
}

// Must match the offset ISP_LSH20_Str2 adds, since Str2_Evt subtracts it again on reads.
u32 Sde_Offset(const isp_lsh20_t *obj) { return obj->sdeSharpen != 0 ? LSH_SDE_SHARPEN_OFFSET : 0u; }

// The second-stage strengths: the API value leaves out the SDE-sharpen offset the field carries.
s32 Str2_Evt(isp_ctx_t *ctx, node_event_t *evt, const lsh_param &p)
{
    const u32 addr = Reg_Addr(p.reg);
    u32 *word = W(ctx, addr);
    if (word == nullptr) return RET_BAD_VALUE;
    // With the flag set, writing 300 stores 700 in the field, and reading that field answers 300
    // again.
    const u32 offset = Sde_Offset(Obj(ctx));
    if (evt->dirt == META_EVT_DIRT_READ) {
        const u32 field = ISP_Field_Get(*word, p.shift, p.width);
        // A field below the offset (set by hand or by tuning) answers 0, not a wrapped value.
        evt->data = field > offset ? field - offset : 0u;
        ISP_FIELD_LOG(LOG_LEVEL_CFG, "%s: read val: 0x%x", p.name, *word);
        return RET_OK;
    }
    // The value is taken as signed and added in 64 bits, because a request near INT32_MAX plus 400
    // would overflow a 32-bit sum. It is then capped so the cast back to s32 keeps its value.
    s64 sum = static_cast<s64>(static_cast<s32>(evt->data)) + offset;
    if (sum > INT32_MAX) sum = INT32_MAX;
    const u32 field = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(sum), 0, p.max));
    ISP_Field_Set(word, p.shift, p.width, field);
    ISP_Write_Register(addr, *word);
    ISP_FIELD_LOG(LOG_LEVEL_CFG, "%s: write :0x%x 0x%x offset %d", p.name, addr, *word,
            static_cast<s32>(addr - ISP_LSH20_BASE));
    // The caller gets back the strength that took effect. With the flag set, a request of 16200 is
    // limited to 16383 in the field and comes back as 15983.
    evt->data = field > offset ? field - offset : 0u;
    return RET_OK;
}

s32 Field_Evt(isp_ctx_t *ctx, node_event_t *evt, const lsh_param &p)
{
    // Both second-stage strengths are listed in k_fields for their bits and limits, but the
    // general helper knows nothing of the offset, so they branch off here.
    if (p.id == k_posStr2 || p.id == k_negStr2) return Str2_Evt(ctx, evt, p);
    const isp_rc_field_t f = {p.name, Reg_Addr(p.reg), p.shift, p.width, 0, p.max};
    return ISP_RC_Evt_Field(ctx, ctx->modules[ISP_MOD_LSH], k_logBit, ISP_LSH20_BASE, &f, evt, p.readLimit);
}

// which: 0 start, 1 slope code 1, 2 stage 2, 3 slope code 2.
s32 Curve_Evt(isp_ctx_t *ctx, node_event_t *evt, u32 curve, u32 which)
{
    const isp_lsh20_curve_t &c = g_lsh20Curves[curve];
    const bool clipped = curve < k_readClippedCurves;
    // The last array holds the read maximum for each value of which, with -1 where none is given.
    // The first four curves limit their first three values, and slope code 2 has no read maximum
    // for any curve.
    const isp_rc_curve_t rc = {c.addr, c.hiShift, 11, k_knotMax, k_slopeMax, static_cast<u32>(k_knotMax),
                               {clipped ? k_knotMax : -1, clipped ? k_slopeMax : -1, clipped ? k_knotMax : -1, -1}};
    return ISP_RC_Curve_Evt(W(ctx, c.addr), W(ctx, c.addr + 4u), k_logBit, &rc, which, evt);
}

s32 Weight_Lut_Evt(isp_ctx_t *ctx, node_event_t *evt)
{
    // The value is limited before the direction is looked at.
    u32 row = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 0, LSH_FILT_ROW_MAX));
    // A read overwrites the event data with the remembered row, so the limited value above matters
    // only for writes.
    if (evt->dirt == META_EVT_DIRT_READ) return Set_LSH_FILT_TABLE(Obj(ctx), 1, &evt->data, nullptr, 0);
    // The limited row is reported back before it is loaded: a request for 150 comes back as 100.
    // The final argument of 1 in the call below also sends the eight words to the registers at
    // once.
    evt->data = row;
    return Set_LSH_FILT_TABLE(Obj(ctx), 0, &row, W(ctx, ISP_LSH20_WEIGHTS), 1);
}

// Re-sends the eight weight words of the image as they are; the row stays.
s32 Resend_Weights_Evt(isp_ctx_t *ctx, node_event_t *evt)
{
    if (evt->dirt == META_EVT_DIRT_READ) return RET_OK;
    // The value is limited and handed back but does not choose a row. The words sent below are
    // whatever the image holds.
    evt->data = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 0, LSH_FILT_ROW_MAX));
    const u32 *words = W(ctx, ISP_LSH20_WEIGHTS);
    if (words == nullptr) return RET_BAD_VALUE;
    for (u32 k = 0; k < 8; ++k) ISP_Write_Register(ISP_LSH20_WEIGHTS + 4u * k, words[k]);
    return RET_OK;
}

s32 Sde_Sharpen_Evt(isp_ctx_t *ctx, node_event_t *evt)
{
    isp_lsh20_t *obj = Obj(ctx);
    if (evt->dirt == META_EVT_DIRT_READ)
        evt->data = obj->sdeSharpen != 0 ? 1u : 0u;
    else  // a flag: any other value would raise the strengths by a multiple of the offset
        obj->sdeSharpen = evt->data != 0 ? 1u : 0u;
    return RET_OK;
}

}  // namespace

s32 ISP_LSH20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        LSH_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    LSH_LOG(LOG_LEVEL_DBG, "LSH event 0x%x, _LSH_START 0x%x", pEvt->evtId, 0x31F00u);
    // The handlers below use the block's object without testing it, so a context without this
    // module is turned away here.
    if (pCtx->modules[ISP_MOD_LSH] == nullptr) return RET_BAD_VALUE;
    const u32 id = pEvt->evtId;
    if (id == k_firstId) return ISP_Submod_Evt_Bypass(pCtx, &g_lsh20Desc, pEvt);
    if (id == k_weightLut) return Weight_Lut_Evt(pCtx, pEvt);
    if (id == k_resendWeights) return Resend_Weights_Evt(pCtx, pEvt);
    if (id == k_sdeSharpen) return Sde_Sharpen_Evt(pCtx, pEvt);
    // Finds both the curve and the column from the id, since the curve ids are scattered and
    // cannot be computed. The stage 2 ids, for example, mostly lie together from 0x31F4A on.
    for (u32 c = 0; c < 8; ++c)
        for (u32 which = 0; which < 4; ++which)
            if (k_curveIds[c][which] == id) return Curve_Evt(pCtx, pEvt, c, which);
    for (const lsh_param &p : k_fields)
        if (p.id == id) return Field_Evt(pCtx, pEvt, p);
    // Reached by ids inside the accepted range that no table lists, such as 0x31F2F.
    return ISP_Submod_Evt_Unserved(pEvt);
}

s32 ISP_LSH20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        LSH_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // An id outside the range is not an error: the event is left unchanged and the call reports
    // success.
    if (pEvt->evtId < k_firstId || pEvt->evtId > k_lastId) return RET_OK;
    return ISP_LSH20_API_Handle_Evt(pCtx, pEvt);
}
