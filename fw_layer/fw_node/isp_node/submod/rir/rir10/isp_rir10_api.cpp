// RIR parameter events: every register field, the matrix coefficients, the state words.
#include "rir/rir10/isp_rir10_api.h"

#include "isp_common.h"
#include "isp_hw_if.h"
#include "isp_submod_common.h"
#include "rir/rir10/isp_rir10.h"

namespace {

// Serves get and set events for one block by editing an in-memory copy of its registers and
// sending the changed word to the hardware at once. The entry point sorts an event by id: bypass
// first, then the matrix coefficients, then a table of plain bit fields, and what is left goes to
// the state words. Reads are answered from the copy, not from the hardware. Some writes have
// followers: a threshold or gain change also recomputes a derived reciprocal, and the debug mode
// also switches a word of another block.
constexpr u32 k_logBit = LOG_ISP_GROUP_RIR;

// One table row ties an event id to a bit field. Several rows share a register word, so a write
// must change only its own bits and then send the whole word.
struct rir_field {
    u32 id;
    const char *field;
    // Field_Evt turns this name into the word's offset through ISP_FE_Reg_Offset, so the name
    // selects the register and is not just log text.
    const char *reg;
    u8 shift;
    u8 width;
    // Limits for writes, which can be tighter than the width: the hue minimum has 8 bits but
    // accepts 60 to 180. Reads don't use them; Field_Evt has its own cases for that.
    s32 min;
    s32 max;
};

constexpr rir_field k_fields[] = {
    {0x32B02, "r_rir_debug_mode", "rir_rir_reg_00", 8, 3, 0, 7},
    {0x32B03, "r_rir_dir_inhi_mean_en", "rir_rir_reg_00", 13, 1, 0, 1},
    {0x32B04, "r_rir_grad_filter_en", "rir_rir_reg_00", 12, 1, 0, 1},
    {0x32B05, "r_rir_in_array", "rir_rir_reg_00", 0, 3, 0, 7},
    {0x32B12, "r_rir_grad_mean_thd1", "rir_rir_reg_1c", 0, 12, 0, 4095},
    {0x32B13, "r_rir_grad_mean_thd2", "rir_rir_reg_1c", 16, 12, 0, 4095},
    {0x32B14, "r_rir_grad_var_thd1", "rir_rir_reg_20", 0, 12, 0, 4095},
    {0x32B15, "r_rir_grad_var_thd2", "rir_rir_reg_20", 16, 12, 0, 4095},
    {0x32B16, "r_rir_grad_sim_var", "rir_rir_reg_24", 0, 12, 0, 4095},
    {0x32B17, "r_rir_overexp_en", "rir_rir_reg_38", 2, 1, 0, 1},
    {0x32B18, "r_rir_overexp_thd1", "rir_rir_reg_28", 0, 12, 0, 4095},
    {0x32B19, "r_rir_overexp_thd2", "rir_rir_reg_28", 16, 12, 0, 4095},
    {0x32B1A, "r_rir_overexp_rgain", "rir_rir_reg_2c", 0, 12, 0, 4095},
    {0x32B1B, "r_rir_overexp_bgain", "rir_rir_reg_2c", 16, 12, 0, 4095},
    {0x32B1C, "r_rir_overexp_desat_str", "rir_rir_reg_44", 16, 9, 0, 384},
    {0x32B1D, "r_rir_overexp_dif_hue_min", "rir_rir_reg_44", 0, 8, 60, 180},
    {0x32B1E, "r_rir_overexp_repo", "rir_rir_reg_38", 4, 17, 0, 131070},
    {0x32B1F, "r_rir_blc_in_en", "rir_rir_reg_38", 0, 1, 0, 1},
    {0x32B20, "r_rir_blk_out_en", "rir_rir_reg_38", 1, 1, 0, 1},
    {0x32B21, "r_rir_blc_value_r", "rir_rir_reg_30", 0, 12, 0, 4095},
    {0x32B22, "r_rir_blc_value_g", "rir_rir_reg_30", 16, 12, 0, 4095},
    {0x32B23, "r_rir_blc_value_b", "rir_rir_reg_34", 0, 12, 0, 4095},
    {0x32B24, "r_rir_blc_value_ir", "rir_rir_reg_34", 16, 12, 0, 4095},
};

// Index k is row * 4 + column, the same order as ids 0x32B06 to 0x32B11. The names serve only the
// log.
constexpr const char *k_coefNames[12] = {
    "r_rir_coef_mtx_00", "r_rir_coef_mtx_01", "r_rir_coef_mtx_02", "r_rir_coef_mtx_03",
    "r_rir_coef_mtx_10", "r_rir_coef_mtx_11", "r_rir_coef_mtx_12", "r_rir_coef_mtx_13",
    "r_rir_coef_mtx_20", "r_rir_coef_mtx_21", "r_rir_coef_mtx_22", "r_rir_coef_mtx_23",
};

isp_rir10_t *Obj(isp_ctx_t *ctx) { return reinterpret_cast<isp_rir10_t *>(ctx->modules[ISP_MOD_RIR]); }

u32 *Word(isp_ctx_t *ctx, u32 offset) { return ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_RIR], RIR_REG_BASE + offset); }

// Sends the whole word from the image, so the caller must have updated the image first; the
// neighbouring fields go out with their current values.
void Write_Now(isp_ctx_t *ctx, const char *field, u32 offset)
{
    const u32 addr = RIR_REG_BASE + offset;
    ISP_Write_Register(addr, *Word(ctx, offset));
    ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_CFG, "%s: write :0x%x 0x%x offset %d", field, addr, *Word(ctx, offset), offset);
}

// Over-exposure slope from the two thresholds; 0x10000 when they are equal or reversed (a
// negative slope masked into 17 bits would be a huge one).
void Update_Repo(isp_ctx_t *ctx)
{
    isp_rir10_t *o = Obj(ctx);
    const u32 w = *Word(ctx, 0x28);
    const u32 t1 = ISP_Field_Get(w, 0, 12), t2 = ISP_Field_Get(w, 16, 12);
    // Thresholds 1000 and 1256 give 65536 / 256 = 256. The largest result, 0x10000 for a
    // difference of 1 or the fallback, still fits the 17-bit field.
    o->overExpRepo = t2 > t1 ? 0x10000u / (t2 - t1) : 0x10000u;
    ISP_Field_Set(Word(ctx, 0x38), 4, 17, o->overExpRepo);
    ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_CFG, "update overExpRepo 0x%x", o->overExpRepo);
    Write_Now(ctx, "r_rir_overexp_repo", 0x38);
}

// Stores 0x10000 / gain, so a gain of 256 gives 256 and a gain of 1 gives 65536. Zero is mapped to
// 0x10000 to avoid the division. Offset 0x3C belongs to the red gain and 0x40 to the blue one.
void Update_Reciprocal(isp_ctx_t *ctx, u32 gain, u32 offset)
{
    ISP_Field_Set(Word(ctx, offset), 0, 17, gain != 0 ? 0x10000u / gain : 0x10000u);
    Write_Now(ctx, offset == 0x3C ? "rir_rir_reg_3c" : "rir_rir_reg_40", offset);
}

// Reads return the image field, limited where needed. Writes clamp the value, hand the clamped
// value back in the event, update image and register, and then run the dependent updates.
s32 Field_Evt(isp_ctx_t *ctx, const rir_field &f, node_event_t *evt)
{
    const s32 offset = ISP_FE_Reg_Offset(f.reg);
    u32 *word = Word(ctx, static_cast<u32>(offset));
    // The offset comes from parsing a name, so the word pointer is checked before either direction
    // uses it.
    if (word == nullptr) return RET_BAD_VALUE;
    if (evt->dirt == META_EVT_DIRT_READ) {
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_CFG, "%s: read val: 0x%x", f.field, *word);
        u32 v = ISP_Field_Get(*word, f.shift, f.width);
        // Fields whose hardware range is narrower than their bits are read back inside it.
        u32 lim = v;
        if (f.id == 0x32B1C && v > 384) lim = 384;
        if (f.id == 0x32B1D) lim = v > 180 ? 180u : v < 60 ? 60u : v;
        // With 17 bits, 0x1FFFF (131071) is the one value above the write limit of 131070, so a
        // single comparison is enough.
        if (f.id == 0x32B1E && v == 0x1FFFF) lim = 131070;
        if (lim != v) ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_WARN, "%s: read val %d out of range, returned as %d", f.field, v, lim);
        evt->data = lim;
        return RET_OK;
    }
    const s32 v = ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), f.min, f.max);
    evt->data = static_cast<u32>(v);
    ISP_Field_Set(word, f.shift, f.width, static_cast<u32>(v));
    Write_Now(ctx, f.field, static_cast<u32>(offset));
    if (f.id == 0x32B02) {
        // The debug output goes through TOP's tap 11.
        u32 *tap = ISP_Submod_Other_Word(ctx, ISP_MOD_TOP, 0x83C00038u);
        if (tap != nullptr) {
            ISP_Field_Set(tap, 0, 6, v != 0 ? 11u : 0u);
            ISP_Write_Register(0x83C00038u, *tap);
        }
    }
    // Must follow the field write, because Update_Repo takes both thresholds from the image. It
    // also replaces a slope set directly through 0x32B1E.
    if (f.id == 0x32B18 || f.id == 0x32B19) Update_Repo(ctx);
    if (f.id == 0x32B1A) Update_Reciprocal(ctx, static_cast<u32>(v), 0x3C);
    if (f.id == 0x32B1B) Update_Reciprocal(ctx, static_cast<u32>(v), 0x40);
    return RET_OK;
}

// Two 13-bit coefficients share a word, the even one in the low half: k = 5 lands at offset 0x0C,
// shift 16. Events carry a negative coefficient as 4096 plus its magnitude, while the register
// holds two's complement.
s32 RiR_Coef_Mtx_Process(isp_ctx_t *ctx, u32 k, node_event_t *evt)
{
    const u32 offset = 0x04 + 4 * (k / 2);
    const u32 shift = (k % 2) * 16;
    u32 *word = Word(ctx, offset);
    if (evt->dirt == META_EVT_DIRT_READ) {
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_CFG, "%s: read val: 0x%x", k_coefNames[k], *word);
        const u32 w = ISP_Field_Get(*word, shift, 13);
        // Bit 12 is the sign. For 0x1FFF, which is -1, the magnitude is 1 and the event gets 4097.
        evt->data = (w & 0x1000u) == 0 ? w : ((0u - w) & 0x1FFFu) + 4096u;
        return RET_OK;
    }
    const u32 v = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 0, 8191));
    // The reverse mapping: 4097 becomes 0x1FFF (-1) and 8191 becomes 0x1001 (-4095). Values up to
    // 4096 are stored unchanged.
    const u32 field = v <= 4096u ? v : (4096u - v) & 0x1FFFu;
    evt->data = field;
    ISP_Field_Set(word, shift, 13, field);
    Write_Now(ctx, k_coefNames[k], offset);
    return RET_OK;
}

// These events change only the object's state; no register is written here.
s32 State_Evt(isp_rir10_t *o, node_event_t *evt)
{
    u32 *p = nullptr;
    switch (evt->evtId) {
    case 0x32B25: p = &o->statTolerance; break;
    case 0x32B26: p = &o->ccmManualIndexEnable; break;
    case 0x32B27: p = &o->ccmIndex; break;
    case 0x32B28: p = &o->ccmInterParam; break;
    default: break;
    }
    // Handled apart from the others because the flag is a u8 and can't be reached through the u32
    // pointer; a write keeps the low 8 bits.
    if (evt->evtId == 0x32B29) {
        if (evt->dirt == META_EVT_DIRT_READ)
            evt->data = o->ccmUpdateFlag;
        else
            o->ccmUpdateFlag = static_cast<u8>(evt->data);
        return RET_OK;
    }
    if (p == nullptr) return ISP_Submod_Evt_Unserved(evt);
    if (evt->dirt == META_EVT_DIRT_READ)
        evt->data = *p;
    else
        *p = evt->data;
    return RET_OK;
}

}  // namespace

s32 ISP_RIR10_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr || pCtx->modules[ISP_MOD_RIR] == nullptr) {
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_CFG, "RIR event 0x%x, __RIR_START:0x%x", pEvt->evtId, 0x32B00u);
    const u32 id = pEvt->evtId;
    // Inside this range each id has a handler, so a new id needs both a wider range and a branch
    // or table row.
    if (id < RIR_EVT_FIRST || id > RIR_EVT_LAST) return ISP_Submod_Evt_Unserved(pEvt);
    if (id == 0x32B01) {
        if (pEvt->dirt == META_EVT_DIRT_READ)
            pEvt->data = ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_RIR);
        else
            ISP_Submod_Set_Bypass_Mode(pCtx, ISP_MOD_RIR, pEvt->data & 0xFFu);
        return RET_OK;
    }
    // Twelve consecutive ids map to k = 0..11, which keeps the index inside k_coefNames and the
    // six coefficient words.
    if (id >= 0x32B06 && id <= 0x32B11) return RiR_Coef_Mtx_Process(pCtx, id - 0x32B06, pEvt);
    for (const rir_field &f : k_fields)
        if (f.id == id) return Field_Evt(pCtx, f, pEvt);
    return State_Evt(Obj(pCtx), pEvt);
}
