// The colour-fringe filter block.
#include "dpf/dpf10/isp_dpf10.h"

#include "iq_utils.h"
#include "isp_common.h"
#include "isp_raw_corr.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "log.h"
#include "os_utils.h"

namespace {

// Drives the colour-fringe filter block through the common submodule calls. Its geometry fields
// follow the display size: they are computed at initialisation and again in an execution that
// finds the size changed, before the common execution runs. The tuning values and the strength
// curve are looked up by total gain and packed by Store. Both routes merge into the same register
// words in memory, so field positions must not overlap. Events are mapped by id to a table of
// fields, apart from bypass and one id that is no longer supported.
constexpr u32 k_logBit = LOG_ISP_GROUP_DPF;
const isp_submod_desc_t k_desc = {
    ISP_MOD_DPF,     LOG_ISP_GROUP_DPF, LOG_ISP_GROUP_DPF, sizeof(isp_submod_t), ISP_DPF_BASE, ISP_DPF_REG_NUM,
    ISP_DPF_REG_NUM, ISP_DPF_REG_NUM,   ISP_DPF_BASE,      29,
};

// A register field given by register address, lowest bit and number of bits.
struct field {
    u32 addr, shift, width;
};
// Fields of the 23 interpolated parameters in table order.
constexpr field k_params[23] = {
    {0x83C01528u, 16, 12}, {0x83C01528u, 0, 12},  {0x83C01530u, 0, 12},  {0x83C0152Cu, 16, 12},
    {0x83C01534u, 16, 12}, {0x83C01534u, 0, 12},  {0x83C01564u, 0, 12},  {0x83C0153Cu, 0, 12},
    {0x83C01538u, 16, 12}, {0x83C01564u, 16, 12}, {0x83C01548u, 0, 12},  {0x83C01544u, 16, 12},
    {0x83C0154Cu, 16, 12}, {0x83C0154Cu, 0, 12},  {0x83C01554u, 0, 12},  {0x83C01550u, 16, 12},
    {0x83C01558u, 16, 12}, {0x83C01558u, 0, 12},  {0x83C01568u, 0, 12},  {0x83C01560u, 0, 12},
    {0x83C0155Cu, 16, 12}, {0x83C01568u, 16, 12}, {0x83C01520u, 16, 8},
};

// Event fields 0x31303 to 0x3131a.
constexpr isp_fe_field_t k_fields[24] = {
    {"dpf_debug_mode", 29, 3, 0, 7, 0x83C01524u},
    {"dpf_sad_slope", 0, 12, 0, 4095, 0x83C01528u},
    {"dpf_sad_thresh", 16, 12, 0, 4095, 0x83C01528u},
    {"dpf_hue1_slope", 16, 12, 0, 4095, 0x83C0152Cu},
    {"dpf_hue1_thresh", 0, 12, 0, 4095, 0x83C01530u},
    {"dpf_hue2_slope", 0, 12, 0, 4095, 0x83C01534u},
    {"dpf_hue2_thresh", 16, 12, 0, 4095, 0x83C01534u},
    {"dpf_hue_strength", 0, 12, 0, 4095, 0x83C01564u},
    {"dpf_sat1_slope", 16, 12, 0, 4095, 0x83C01538u},
    {"dpf_sat1_thresh", 0, 12, 0, 4095, 0x83C0153Cu},
    {"dpf_sat_strength", 16, 12, 0, 4095, 0x83C01564u},
    {"dpf_luma11_slope", 16, 12, 0, 4095, 0x83C01544u},
    {"dpf_luma11_thresh", 0, 12, 0, 4095, 0x83C01548u},
    {"dpf_luma12_slope", 0, 12, 0, 4095, 0x83C0154Cu},
    {"dpf_luma12_thresh", 16, 12, 0, 4095, 0x83C0154Cu},
    {"dpf_luma21_slope", 16, 12, 0, 4095, 0x83C01550u},
    {"dpf_luma21_thresh", 0, 12, 0, 4095, 0x83C01554u},
    {"dpf_luma22_slope", 0, 12, 0, 4095, 0x83C01558u},
    {"dpf_luma22_thresh", 16, 12, 0, 4095, 0x83C01558u},
    {"dpf_luma_strength", 0, 12, 0, 4095, 0x83C01568u},
    {"dpf_hsl_slope", 16, 12, 0, 4095, 0x83C0155Cu},
    {"dpf_hsl_thresh", 0, 12, 0, 4095, 0x83C01560u},
    {"dpf_purple_strength", 16, 12, 0, 4095, 0x83C01568u},
    {"dpf_saturation_strength", 16, 8, 0, 255, 0x83C01520u},
};

// The block has no switch table, so that argument is unnamed. ip[0] holds the 23 values and ip[1]
// the 33 curve entries; a register without a word is skipped.
void Store(isp_ctx_t *ctx, isp_submod_t *mod, const u32 (*)[ISP_SUBMOD_PARAM_MAX], const u32 (*ip)[ISP_SUBMOD_PARAM_MAX])
{
    for (u32 k = 0; k < 23; ++k) {
        u32 *w = ISP_Submod_Word(ctx, mod, k_params[k].addr);
        if (w != nullptr) ISP_Field_Set(w, k_params[k].shift, k_params[k].width, ip[0][k]);
    }
    // The curve words are rewritten whole.
    for (u32 k = 0; k < 16; ++k) {
        // Two 8-bit entries per word, at bits 0 and 16: k = 1 puts entries 2 and 3 into
        // 0x83C01570.
        u32 *w = ISP_Submod_Word(ctx, mod, 0x83C0156Cu + 4u * k);
        if (w != nullptr) *w = (ip[1][2 * k] & 0xFFu) | ((ip[1][2 * k + 1] & 0xFFu) << 16);
    }
    // The curve has an odd number of entries, so entry 32 stands alone in the word after the
    // pairs.
    u32 *last = ISP_Submod_Word(ctx, mod, 0x83C015ACu);
    if (last != nullptr) *last = ip[1][32] & 0xFFu;
}

}  // namespace

// Derives the centre and a distance shift from the display size, in the words in memory only. If
// the display information, the block or a word is absent, it returns without changing anything.
void ISP_DPF10_Size_Config_Update(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->share == nullptr || pCtx->modules[ISP_MOD_DPF] == nullptr) return;
    isp_submod_t *mod = pCtx->modules[ISP_MOD_DPF];
    const u32 hw = pCtx->share->displayWidth >> 1;
    const u32 hh = pCtx->share->displayHeight >> 1;
    // The squared distance from centre to corner in units of 65535, rounded. For 1920 x 1080 it is
    // 960 x 960 + 540 x 540 = 1213200, which gives 19.
    const u32 c = (hh * hh + hw * hw + 32767u) / 65535u;
    const u32 b = Get_Bit_Depth(c);
    // The ratio of 2 to the power b to c, in 1024ths. A very small picture gives c = 0, and the
    // test avoids dividing by it.
    const u32 q = c != 0 ? (1024u << b) / c : 0u;
    u32 *w0 = ISP_Submod_Word(pCtx, mod, ISP_DPF_BASE);
    u32 *w1 = ISP_Submod_Word(pCtx, mod, ISP_DPF_BASE + 4u);
    if (w0 == nullptr || w1 == nullptr) return;
    // 1536 is a ratio of 1.5: above it the power of two is too far over c and the next lower one
    // is taken. With c = 19 and b = 5, q is 1724, so 4 is stored; with c = 24 and b = 5, q is 1365
    // and 5 stays.
    ISP_Field_Set(w0, 24, 5, q <= 1536u ? b : b - 1u);
    // The centre fields are 13 bits wide, so 8191 is the largest value that fits. Without the
    // limit a larger half size would lose its top bits; the lower limit keeps the centre from
    // being 0.
    ISP_Field_Set(w1, 0, 13, static_cast<u32>(Clip(static_cast<s32>(hw), 1, 8191)));
    ISP_Field_Set(w1, 16, 13, static_cast<u32>(Clip(static_cast<s32>(hh), 1, 8191)));
}

// The callbacks are filled in only after creation has succeeded; an error is returned before mod
// is touched.
s32 ISP_DPF10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    if (ret != RET_OK) return ret;
    mod->Query = ISP_DPF10_Query;
    mod->Preinitial = ISP_DPF10_Preinitial;
    mod->Initial = ISP_DPF10_Initial;
    mod->Execute = ISP_DPF10_Execute;
    mod->Handle_Evt = ISP_DPF10_Handle_Evt;
    mod->Destroy = ISP_DPF10_Destroy;
    mod->Dumping = ISP_DPF10_Dumping;
    return RET_OK;
}

s32 ISP_DPF10_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_DPF10_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

// Size fields and multiplier are merged before the batch is issued, so that it can carry them.
s32 ISP_DPF10_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->modules[ISP_MOD_DPF] == nullptr) return RET_BAD_VALUE;
    ISP_DPF10_Size_Config_Update(pCtx);
    const tune_isp_params_t *tune = pCtx->info != nullptr ? pCtx->info->pTuneIsp : nullptr;
    // 0xB0C4 serves as the default when tuning is absent or switched off. The value goes into the
    // low 16 bits of the base word, clear of the shift at bit 24.
    const u32 mult = tune != nullptr && tune->dpf.dpfTuneEnable != 0 ? tune->dpf.dpfOffCenMult : 0xB0C4u;
    u32 *w0 = ISP_Submod_Word(pCtx, pCtx->modules[ISP_MOD_DPF], ISP_DPF_BASE);
    if (w0 != nullptr) ISP_Field_Set(w0, 0, 16, mult);
    return ISP_Submod_Initial_Batch(pCtx, &k_desc);
}

s32 ISP_DPF10_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    // The geometry follows a size change whatever the tuning switch and manual mode say.
    if (ISP_Raw_Size_Changed(pCtx) != 0) ISP_DPF10_Size_Config_Update(pCtx);
    const tune_isp_params_t *tune = pCtx->info->pTuneIsp;
    isp_submod_exec_t ex = {};
    // A null tuning pointer counts as tuning switched off, and then no table is handed over
    // either.
    ex.tuneSwitch = tune != nullptr ? tune->dpf.dpfTuneEnable : 0u;
    ex.key = pCtx->info->triggerGain;
    if (tune != nullptr) {
        // The counts 23 and 33 must agree with the loops in Store, which reads these tables as
        // ip[0] and ip[1]. No switch table is set, so switchNum stays 0.
        ex.interpNum = 2;
        ex.interpTab[0] = {reinterpret_cast<const u32 *>(&tune->dpf.dpfGainInterpTab), 23};
        ex.interpTab[1] = {reinterpret_cast<const u32 *>(&tune->dpf.dpfStrLutTab), 33};
    }
    ex.Store = Store;
    ex.skipIsNothingToDo = 1;
    return ISP_Submod_Execute(pCtx, &k_desc, &ex);
}

s32 ISP_DPF10_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // Events of other blocks pass through here as a success, without a log.
    if (pEvt->evtId < ISP_DPF_EVT_FIRST || pEvt->evtId > ISP_DPF_EVT_LAST) return RET_OK;
    return ISP_DPF10_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_DPF10_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (ISP_FE_Evt_Check(pCtx, pEvt) != RET_OK) return RET_BAD_VALUE;
    ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_INFO, "DPF event 0x%x, _DPF_START 0x%x", pEvt->evtId, 0x31300u);
    if (pEvt->evtId == ISP_DPF_EVT_FIRST) return ISP_Submod_Evt_Bypass(pCtx, &k_desc, pEvt);
    // This id is still accepted so that an old sender gets RET_OK and a warning. A read leaves
    // evt->data as it came.
    if (pEvt->evtId == ISP_DPF_EVT_FIRST + 1u) {
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_WARN, "%s", "This API is no longer supported");
        return RET_OK;
    }
    // Event 0x31305 gives index 2, dpf_sad_thresh. Ids below the first field wrap to a large
    // unsigned number and fail the same bound test as ids past the end.
    const u32 idx = pEvt->evtId - (ISP_DPF_EVT_FIRST + 2u);
    if (idx >= sizeof k_fields / sizeof k_fields[0]) return ISP_Submod_Evt_Unserved(pEvt);
    return ISP_Submod_Evt_Field(pCtx, &k_desc, &k_fields[idx], pEvt);
}

s32 ISP_DPF10_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_DPF); }
s32 ISP_DPF10_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
