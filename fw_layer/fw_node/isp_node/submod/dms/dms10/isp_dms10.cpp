// The demosaic block.
#include "dms/dms10/isp_dms10.h"

#include "dgn/dgn20/isp_dgn20.h"

#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "log.h"

namespace {

// Drives the demosaic block through the common submodule calls. Creation installs the callbacks,
// initialisation merges three tuning fields before the common batch, and each execution hands over
// the tuning tables with the total gain as key and Store as the callback that packs the results
// into register words. Events go through a field table, apart from bypass and infrared processing.
// Infrared processing also reaches outside the block: it changes the camera's shared bypass word
// and the digital-gain block's white-balance flag, and keeps the state needed to undo the bypass
// in this block's object.
constexpr u32 k_logBit = LOG_ISP_GROUP_DMS;
// The size is that of isp_dms10_t rather than isp_submod_t, because the object carries the
// infrared state behind the common part and Dms() casts to the larger type.
const isp_submod_desc_t k_desc = {
    ISP_MOD_DMS,     LOG_ISP_GROUP_DMS, LOG_ISP_GROUP_DMS, sizeof(isp_dms10_t), ISP_DMS_BASE, ISP_DMS_REG_NUM,
    ISP_DMS_REG_NUM, ISP_DMS_REG_NUM,   ISP_DMS_BASE,      5,
};

// A register field: the register address, the lowest bit and the number of bits.
struct field {
    u32 addr, shift, width;
};
// The three switch values: noise offset absolute, sharpen enable, detail-enhancement enable.
constexpr field k_switch[3] = {{0x83C012E0u, 2, 1}, {0x83C012E0u, 0, 1}, {0x83C013A4u, 8, 1}};
// The thirty interpolated values in table order.
constexpr field k_interp[30] = {
    {0x83C012E0u, 16, 8},  {0x83C012E8u, 16, 16}, {0x83C012E4u, 0, 16},  {0x83C012E8u, 0, 16},
    {0x83C012ECu, 16, 16}, {0x83C012FCu, 0, 16},  {0x83C012ECu, 0, 16},  {0x83C012F8u, 0, 16},
    {0x83C012F0u, 16, 16}, {0x83C01304u, 0, 16},  {0x83C012F4u, 16, 16}, {0x83C01308u, 0, 16},
    {0x83C012F0u, 0, 16},  {0x83C01300u, 0, 16},  {0x83C012F4u, 0, 16},  {0x83C0130Cu, 16, 9},
    {0x83C0130Cu, 0, 16},  {0x83C01314u, 16, 12}, {0x83C01314u, 0, 16},  {0x83C01310u, 16, 12},
    {0x83C01310u, 0, 16},  {0x83C01318u, 0, 32},  {0x83C013A4u, 0, 8},   {0x83C0130Cu, 25, 2},
    {0x83C013A8u, 0, 8},   {0x83C013A8u, 8, 9},   {0x83C013A8u, 24, 8},  {0x83C013A0u, 16, 12},
    {0x83C013A0u, 0, 12},  {0x83C013A4u, 16, 12},
};
// First of 32 curve words, up to 0x83C0139C, each holding four 8-bit entries.
constexpr u32 k_curveBase = 0x83C01320u;

// Event fields 0x31102 to 0x31125.
constexpr isp_fe_field_t k_fields[36] = {
    {"dms_debug_mode", 8, 5, 0, 31, 0x83C012E0u},
    {"dms_dither_en", 8, 1, 0, 1, 0x83C013A4u},
    {"dms_dither_thr_str", 0, 8, 0, 255, 0x83C013A4u},
    {"dms_b_shp_en", 0, 1, 0, 1, 0x83C012E0u},
    {"dms_shp_str_slp", 0, 32, 0, 16384, 0x83C01318u},
    {"dms_np_off_abs", 2, 1, 0, 1, 0x83C012E0u},
    {"dms_np_off", 16, 8, 0, 255, 0x83C012E0u},
    {"dms_small_as_slp", 16, 16, 0, 8191, 0x83C012E8u},
    {"dms_use_rb_det_th", 0, 16, 0, 4095, 0x83C012E4u},
    {"dms_use_rb_slp", 0, 16, 0, 8191, 0x83C012E8u},
    {"dms_dx_thr", 0, 16, 0, 4095, 0x83C012FCu},
    {"dms_dx_slp", 16, 16, 0, 255, 0x83C012ECu},
    {"dms_dp_thr", 0, 16, 0, 4095, 0x83C012F8u},
    {"dms_dp_slp", 0, 16, 0, 255, 0x83C012ECu},
    {"dms_du_slp", 16, 16, 0, 255, 0x83C012F0u},
    {"dms_dush_oft", 16, 16, 0, 256, 0x83C01308u},
    {"dms_dush_thr", 0, 16, 0, 256, 0x83C01308u},
    {"dms_dush_slp", 16, 16, 0, 255, 0x83C012F4u},
    {"dms_dpx_thr", 0, 16, 0, 4095, 0x83C01300u},
    {"dms_dpx_slp", 0, 16, 0, 255, 0x83C012F0u},
    {"dms_fcrate_method", 17, 1, 0, 1, 0x83C013A8u},
    {"dms_fcrate_str", 25, 2, 0, 3, 0x83C0130Cu},
    {"dms_fc_slp", 0, 16, 0, 512, 0x83C012F4u},
    {"dms_as_thr", 16, 9, 0, 511, 0x83C0130Cu},
    {"dms_as_slp", 0, 16, 0, 255, 0x83C0130Cu},
    {"dms_blend_as_thr", 16, 12, 0, 1024, 0x83C01314u},
    {"dms_blend_as_slp", 0, 16, 0, 255, 0x83C01314u},
    {"dms_sat_thr", 16, 12, 0, 4095, 0x83C01310u},
    {"dms_sat_slp", 0, 16, 0, 255, 0x83C01310u},
    {"dms_bd_option", 3, 1, 0, 1, 0x83C012E0u},
    {"dms_dx_detail_thd1", 0, 8, 0, 255, 0x83C013A8u},
    {"dms_dx_detail_thd2", 8, 9, 0, 511, 0x83C013A8u},
    {"dms_fcrate_filter_size", 24, 8, 0, 255, 0x83C013A8u},
    {"dms_dither_thr_min", 16, 12, 0, 4095, 0x83C013A0u},
    {"dms_dither_thr_max", 0, 12, 0, 4095, 0x83C013A0u},
    {"dms_dither_thr_slp", 16, 12, 0, 4095, 0x83C013A4u},
};
// This threshold is 12 bits wide but its range ends at 1024, so the stored field can exceed it.
// The width test for read limiting starts at 16 bits and would miss it, hence the separate id.
constexpr u32 k_blendAliasThrId = 0x3111Bu;

// The cast relies on common being the first member of isp_dms10_t. A null context or an absent
// block gives null, which callers must test.
isp_dms10_t *Dms(isp_ctx_t *ctx) { return ctx != nullptr ? reinterpret_cast<isp_dms10_t *>(ctx->modules[ISP_MOD_DMS]) : nullptr; }

// Packs the results into the block's words in memory: sw[0] holds the three switches, ip[0] the
// thirty values and ip[1] the curve. A register without a word is skipped. Switches and values are
// merged as fields because their words also hold settings that events control, such as the debug
// mode in 0x83C012E0.
void Store(isp_ctx_t *ctx, isp_submod_t *mod, const u32 (*sw)[ISP_SUBMOD_PARAM_MAX], const u32 (*ip)[ISP_SUBMOD_PARAM_MAX])
{
    for (u32 k = 0; k < 3; ++k) {
        u32 *w = ISP_Submod_Word(ctx, mod, k_switch[k].addr);
        if (w != nullptr) ISP_Field_Set(w, k_switch[k].shift, 1, sw[0][k] & 1u);
    }
    for (u32 k = 0; k < 30; ++k) {
        u32 *w = ISP_Submod_Word(ctx, mod, k_interp[k].addr);
        if (w != nullptr) ISP_Field_Set(w, k_interp[k].shift, k_interp[k].width, ip[0][k]);
    }
    // Four entries per word, lowest index in the lowest byte: k = 1 puts entries 4 to 7 into
    // 0x83C01324. Each entry is masked to 8 bits so that a large one cannot spill into its
    // neighbour.
    for (u32 k = 0; k < 32; ++k) {
        u32 *w = ISP_Submod_Word(ctx, mod, k_curveBase + 4u * k);
        if (w == nullptr) continue;
        *w = (ip[1][4 * k] & 0xFFu) | (ip[1][4 * k + 1] & 0xFFu) << 8 | (ip[1][4 * k + 2] & 0xFFu) << 16 |
             (ip[1][4 * k + 3] & 0xFFu) << 24;
    }
}

// DGN's white-balance gain enable, through DGN's own accessor; a camera without a DGN object has
// no gains to switch, which is reported.
void Dgn_Wb_Enable(isp_ctx_t *ctx, u8 enable)
{
    isp_dgn20_t *dgn = ISP_DGN20_Object(ctx);
    if (dgn != nullptr) {
        // Just the flag changes here. Unlike the digital-gain block's own enable event, this
        // writes no gain register.
        dgn->wbEnable = enable;
        return;
    }
    ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_WARN, "DGN white-balance gain enable %u: no DGN block to take it", enable);
}

// Works on changes of the flag, where 1 means on and any other low byte means off. Writing 1, 1, 0
// saves and bypasses at the first, does nothing at the second and restores at the third.
s32 Ir_Process(isp_ctx_t *ctx, isp_dms10_t *dms, node_event_t *evt)
{
    if (evt->dirt == META_EVT_DIRT_READ) {
        evt->data = dms->irFlag;
        return RET_OK;
    }
    const u8 flag = static_cast<u8>(evt->data & 0xFFu);
    // Taken before irFlag is overwritten; afterwards the change could no longer be seen.
    const bool was = dms->irFlag == 1;
    const bool now = flag == 1;
    dms->irFlag = flag;
    // Enter and leave only on a change: a repeated 1 must not save the word with the bits already
    // set, and a 0 without a 1 must not write a saved word that was never taken.
    if (now && !was) {
        // Must come before the loop, which sets bypass bits in this same word; saved later, it
        // would restore the four blocks as bypassed.
        dms->savedBypass = g_ispGlobalSharedInfo.bypassMode[ctx->camId];
        for (u32 type : {ISP_MOD_DMS, ISP_MOD_CCM, ISP_MOD_DPF, ISP_MOD_CMB}) ISP_Submod_Set_Bypass_Mode(ctx, type, 1);
        Dgn_Wb_Enable(ctx, 0);
    } else if (!now && was) {
        // The whole word comes back, so a bypass change made to any block of this camera while
        // infrared processing was on is undone too.
        g_ispGlobalSharedInfo.bypassMode[ctx->camId] = dms->savedBypass;
        Dgn_Wb_Enable(ctx, 1);
    }
    return RET_OK;
}

}  // namespace

// On failure the error is returned before mod is used. The callbacks are set only on a created
// object.
s32 ISP_DMS10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    if (ret != RET_OK) return ret;
    mod->Query = ISP_DMS10_Query;
    mod->Preinitial = ISP_DMS10_Preinitial;
    mod->Initial = ISP_DMS10_Initial;
    mod->Execute = ISP_DMS10_Execute;
    mod->Handle_Evt = ISP_DMS10_Handle_Evt;
    mod->Destroy = ISP_DMS10_Destroy;
    mod->Dumping = ISP_DMS10_Dumping;
    return RET_OK;
}

s32 ISP_DMS10_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_DMS10_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

// Tuning values replace the three fields only when tuning is present and enabled; otherwise the
// words keep what they hold. The batch comes last, so the merged fields are in place when it is
// built.
s32 ISP_DMS10_Initial(isp_ctx_t *pCtx)
{
    isp_dms10_t *dms = Dms(pCtx);
    if (dms == nullptr) return RET_BAD_VALUE;
    const tune_isp_params_t *tune = pCtx->info != nullptr ? pCtx->info->pTuneIsp : nullptr;
    if (tune != nullptr && tune->dms.dmsTuneEnable != 0) {
        u32 *w0 = ISP_Submod_Word(pCtx, &dms->common, ISP_DMS_BASE);
        u32 *w1 = ISP_Submod_Word(pCtx, &dms->common, 0x83C012E4u);
        u32 *w10 = ISP_Submod_Word(pCtx, &dms->common, 0x83C01308u);
        if (w1 != nullptr) ISP_Field_Set(w1, 16, 16, tune->dms.dmsSmallaliasDetThresh);
        if (w0 != nullptr) ISP_Field_Set(w0, 3, 1, tune->dms.dmsBdOption & 1u);
        if (w10 != nullptr) ISP_Field_Set(w10, 16, 16, tune->dms.dmsDuShOffset);
    }
    return ISP_Submod_Initial_Batch(pCtx, &k_desc);
}

// Fills in a request for the common execution. Without tuning, the switch is 0 and no tables are
// given, so the table counts stay 0.
s32 ISP_DMS10_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const tune_isp_params_t *tune = pCtx->info->pTuneIsp;
    isp_submod_exec_t ex = {};
    ex.tuneSwitch = tune != nullptr ? tune->dms.dmsTuneEnable : 0u;
    ex.key = pCtx->info->triggerGain;
    if (tune != nullptr) {
        ex.switchNum = 1;
        // The table slots and counts must match Store: switchTab[0] arrives as sw[0], interpTab[0]
        // as ip[0] and interpTab[1] as ip[1]. A count smaller than Store's loops would leave
        // entries there without a result.
        ex.switchTab[0] = {reinterpret_cast<const u32 *>(&tune->dms.dmsGainSwitchTab), 3};
        ex.interpNum = 2;
        ex.interpTab[0] = {reinterpret_cast<const u32 *>(&tune->dms.dmsGainInterpTab), 30};
        ex.interpTab[1] = {reinterpret_cast<const u32 *>(&tune->dms.dmsNpLutTab), 128};
    }
    ex.Store = Store;
    ex.skipIsNothingToDo = 1;
    return ISP_Submod_Execute(pCtx, &k_desc, &ex);
}

s32 ISP_DMS10_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // Another block's event is no error here, so it returns RET_OK untouched.
    if (pEvt->evtId < ISP_DMS_EVT_FIRST || pEvt->evtId > ISP_DMS_EVT_LAST) return RET_OK;
    return ISP_DMS10_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_DMS10_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (ISP_FE_Evt_Check(pCtx, pEvt) != RET_OK) return RET_BAD_VALUE;
    isp_dms10_t *dms = Dms(pCtx);
    if (dms == nullptr) return RET_BAD_VALUE;
    ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_INFO, "DMS event 0x%x, _DMS_START 0x%x", pEvt->evtId, 0x31100u);
    if (pEvt->evtId == ISP_DMS_EVT_FIRST) return ISP_Submod_Evt_Bypass(pCtx, &k_desc, pEvt);
    // Must be tested before the table lookup: this id would give index 36, one past the last
    // field, and end as unserved.
    if (pEvt->evtId == ISP_DMS_EVT_IR_PROCESS) return Ir_Process(pCtx, dms, pEvt);
    // Event 0x31105 gives index 3, dms_b_shp_en. An id below 0x31102 wraps to a huge unsigned
    // index, so the single bound test below rejects it as well.
    const u32 idx = pEvt->evtId - (ISP_DMS_EVT_FIRST + 1u);
    if (idx >= sizeof k_fields / sizeof k_fields[0]) return ISP_Submod_Evt_Unserved(pEvt);
    const isp_fe_field_t &f = k_fields[idx];
    // For the read limit that follows, data is first cut to 0x7FFFFFFF. dms_shp_str_slp is 32 bits
    // wide, and a stored value with the top bit set would turn negative and be reported as 0
    // instead of 16384.
    const s32 ret = ISP_Submod_Evt_Field(pCtx, &k_desc, &f, pEvt);
    // Reads of the wide fields and of the blend-alias threshold are reported within their range.
    if (ret == RET_OK && pEvt->dirt == META_EVT_DIRT_READ && (f.width >= 16 || pEvt->evtId == k_blendAliasThrId) &&
        pEvt->data > static_cast<u32>(f.max))
        pEvt->data = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(pEvt->data > 0x7FFFFFFFu ? 0x7FFFFFFFu : pEvt->data), f.min, f.max));
    return ret;
}

s32 ISP_DMS10_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_DMS); }
s32 ISP_DMS10_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
