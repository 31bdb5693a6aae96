// The defect-pixel correction block's parameter events.
#include "isp_dpc20.h"
#include "isp_raw_corr.h"
#include "isp_submod_common.h"
#include "log.h"

namespace {

// The parameters 0x31202..0x31217 (index id - 0x31202).
constexpr isp_rc_field_t k_fields[] = {
    {"dpc_debug", 0x83C00ED8u, 1, 1, 0, 1},
    {"ge_enable", 0x83C00ED8u, 0, 1, 0, 1},
    {"dpc_interpolation_alpha", 0x83C00EC0u, 16, 9, 0, 256},
    {"dpc_div_slp", 0x83C00EC4u, 16, 12, 0, 4095},
    {"dpc_div_thr", 0x83C00EC4u, 0, 12, 0, 4095},
    {"dpc_stdev_mask_thr", 0x83C00EC8u, 16, 12, 0, 4095},
    {"dpc_dpdis_thr", 0x83C00EC8u, 0, 12, 0, 4095},
    {"dpc_cur_med_thr", 0x83C00EC0u, 0, 12, 0, 4095},
    {"ge_strength", 0x83C00ECCu, 16, 12, 0, 4095},
    {"ge_threshold", 0x83C00ECCu, 0, 8, 0, 255},
    {"ge_sens", 0x83C00ED0u, 16, 12, 0, 4095},
    {"ge_slope", 0x83C00ED0u, 0, 12, 0, 4095},
    {"dpc_oct_np_gain", 0x83C00EDCu, 16, 12, 0, 4095},
    {"dpc_oct_np_offset", 0x83C00EDCu, 0, 12, 0, 4095},
    {"dpc_stat_en", 0x83C00ED8u, 2, 1, 0, 1},
    {"dpc_mult_nr_en", 0x83C00ED8u, 4, 1, 0, 1},
    {"dpc_mult_thr_a", 0x83C00EE8u, 0, 8, 0, 255},
    {"dpc_mult_thr_b", 0x83C00EE8u, 16, 3, 0, 7},
    {"dpc_blc_r", 0x83C00EE0u, 0, 12, 0, 4095},
    {"dpc_blc_gr", 0x83C00EE0u, 16, 12, 0, 4095},
    {"dpc_blc_gb", 0x83C00EE4u, 16, 12, 0, 4095},
    {"dpc_blc_b", 0x83C00EE4u, 0, 12, 0, 4095},
};
// The handler indexes the table by event id, so a lost or added row would shift the later events
// onto the wrong registers. This ties the 22 rows to the 22 ids.
static_assert(sizeof k_fields / sizeof k_fields[0] == 0x31217u - 0x31202u + 1u);

}  // namespace

// Three ways out: 0x31201 is the bypass switch, ids in the table go to the common field access,
// and any other id is reported as unserved.
s32 ISP_DPC20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        ISP_SUBMOD_LOG(g_dpc20Desc.logBit, LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    ISP_SUBMOD_LOG(g_dpc20Desc.logBit, LOG_LEVEL_INFO, "DPC event 0x%x, _DPC_START 0x%x", pEvt->evtId, 0x31200u);
    if (pEvt->evtId == 0x31201u) return ISP_Submod_Evt_Bypass(pCtx, &g_dpc20Desc, pEvt);
    // Keeps the index below within the table. Event 0x31202 takes row 0, dpc_debug, and 0x31217
    // takes row 21, dpc_blc_b.
    if (pEvt->evtId < 0x31202u || pEvt->evtId > 0x31217u) return ISP_Submod_Evt_Unserved(pEvt);
    const isp_rc_field_t &f = k_fields[pEvt->evtId - 0x31202u];
    // A read of the interpolation weight above its range reports the range's end.
    const bool readLimit = pEvt->evtId == 0x31204u;
    return ISP_RC_Evt_Field(pCtx, pCtx->modules[ISP_MOD_DPC], g_dpc20Desc.logBit, ISP_DPC20_BASE, &f, pEvt, readLimit);
}

