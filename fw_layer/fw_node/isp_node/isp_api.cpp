// ISP event dispatch and the manual-mode switches.
#include "isp_api.h"

#include "event_types.h"
#include "fw_api_cfg.h"
#include "isp_common.h"
#include "log.h"

// Indexed by module type, so the order must follow the ISP_MOD_ values. Too many entries do not
// compile, but too few leave the last ones at 0 without a message, so a new module type needs its
// own entry at its own position.
const u32 g_ispModsApiSize[ISP_MOD_NUM] = {
    1,  3,  1,  1, 7,  5,  2, 17, 3,  44, 39, 4,  2,  2,  2,  14, 39, 24, 27, 2,
    7,  36, 2,  2, 2,  29, 2, 2,  3,  10, 82, 37, 37, 2,  29, 10, 2,  17, 4,  2,
    2,  2,  42, 9, 47, 8,  5, 4,  4,  18, 3,  6,  28, 15, 3,  6,  6,  5,  20, 71,
};

u32 ISP_API_Mods_Size(u32 modType) { return modType < ISP_MOD_NUM ? g_ispModsApiSize[modType] : 0u; }

namespace {

// Module type of each manual switch 0x202 to 0x215; also the twenty modules of 0x201.
constexpr u32 k_manualTypes[] = {ISP_MOD_CMB, ISP_MOD_DPC, ISP_MOD_RTNR, ISP_MOD_BLC, ISP_MOD_LSC,
                                 ISP_MOD_LTM, ISP_MOD_DMS, ISP_MOD_DPF,  ISP_MOD_CCM, ISP_MOD_GGC,
                                 ISP_MOD_CSC, ISP_MOD_MVD, ISP_MOD_YTNR, ISP_MOD_CNR, ISP_MOD_LSH,
                                 ISP_MOD_SDE, ISP_MOD_RIR, ISP_MOD_DGN,  ISP_MOD_YNR, ISP_MOD_PCE};
// The id range 0x202 to 0x215 spans 20 ids, one per entry, which lets Manual_Switch index the
// table without a bounds check of its own.
static_assert(sizeof k_manualTypes / sizeof k_manualTypes[0] == ISP_API_MANUAL_LAST - ISP_API_MANUAL_FIRST + 1);

// Needs an id from 0x101 to 0x105, which ISP_API_Handle_Evt checks first, because the id picks the
// warning text directly. A write only logs and leaves evt->data as it came.
void Version_Query(isp_ctx_t *ctx, node_event_t *evt)
{
    static const char *const k_warn[] = {
        "Read only API for check calibration params verison!", "Read only API for check SW3A tune params verison!",
        "Read only API for check ISP tune params verison!",    "Read only API for check Quarn config params verison!",
        "Read only API for Save Quarn config params verison!",
    };
    const u32 idx = evt->evtId - ISP_API_CALI_VERSION;
    if (evt->dirt != META_EVT_DIRT_READ) {
        LOG_WARN(LOG_ISP, "%s", k_warn[idx]);
        return;
    }
    const isp_info_t *info = ctx->info;
    switch (evt->evtId) {
    case ISP_API_CALI_VERSION:
        // A missing info record or parameter set reads as version 0, not as an error.
        evt->data = info != nullptr && info->pCalib != nullptr ? info->pCalib->calVersion.debug : 0u;
        break;
    case ISP_API_SW3A_TUNE_VERSION:
        evt->data = info != nullptr && info->pTuneSw3a != nullptr ? info->pTuneSw3a->sw3aTuneVersion.debug : 0u;
        break;
    case ISP_API_ISP_TUNE_VERSION:
        evt->data = info != nullptr && info->pTuneIsp != nullptr ? info->pTuneIsp->ispTuneVersion.debug : 0u;
        break;
    case ISP_API_QUARN_VERSION: evt->data = ISP_API_QUARN_CFG_VERSION; break;
    // Within the checked range only 0x105 gets here. The read itself runs the save, and its signed
    // status is handed back as u32, so -22 would show as 0xFFFFFFEA.
    default: evt->data = static_cast<u32>(FW_Save_Quarn_Cfg_File()); break;
    }
}

void Manual_Switch(isp_ctx_t *ctx, node_event_t *evt)
{
    // Id 0x203 gives index 1, the DPC module. LTM is switched under its own type here, while
    // ISP_API_Route sends its parameter events to LTM_SW.
    const u32 type = k_manualTypes[evt->evtId - ISP_API_MANUAL_FIRST];
    if (evt->dirt == META_EVT_DIRT_READ)
        evt->data = ISP_Submod_Get_Manual_Mode(ctx, type);
    else
        ISP_Submod_Set_Manual_Mode(ctx, type, evt->data);
    // Runs for reads too: evt->data then holds the mode just fetched, so a query that finds the
    // module at 0 also clears TOP's manual mode. A nonzero value leaves TOP as it is.
    if (evt->data == 0) ISP_Submod_Set_Manual_Mode(ctx, ISP_MOD_TOP, 0);
    LOG_DBG(LOG_ISP, "manMode: evtId %d, direction %d, data %d", evt->evtId, evt->dirt, evt->data);
}

void Manual_All(isp_ctx_t *ctx, node_event_t *evt)
{
    // Missing caps or a missing info record count as not being in this mode, so manual switching
    // stays allowed.
    const bool fullPageMultiCam =
        ctx->caps != nullptr && ctx->caps->FullPageMode == 1 && ctx->info != nullptr && ctx->info->multiCamMode != 0;
    if (evt->dirt == META_EVT_DIRT_READ) {
        bool all = !fullPageMultiCam;
        // The && stops asking at the first module that answers 0; with full-page multi-camera
        // operation no module is asked at all.
        for (u32 type : k_manualTypes) all = all && ISP_Submod_Get_Manual_Mode(ctx, type) != 0;
        if (all) {
            // Twenty manual modules do not imply a manual TOP, since Manual_Switch never turns TOP
            // on, so the answer is TOP's own mode and can still be 0.
            evt->data = ISP_Submod_Get_Manual_Mode(ctx, ISP_MOD_TOP);
        } else {
            evt->data = 0;
            ISP_Submod_Set_Manual_Mode(ctx, ISP_MOD_TOP, 0);
        }
    } else {
        if (!fullPageMultiCam) {
            for (u32 type : k_manualTypes) ISP_Submod_Set_Manual_Mode(ctx, type, evt->data);
            ISP_Submod_Set_Manual_Mode(ctx, ISP_MOD_TOP, evt->data);
        } else {
            LOG_WARN(LOG_ISP, "HW Fullpage and multi-cam mode not support manual set isp register!");
        }
        // Matters when the write was refused above: a 0 still clears TOP although the twenty
        // modules keep their modes.
        if (evt->data == 0) ISP_Submod_Set_Manual_Mode(ctx, ISP_MOD_TOP, 0);
    }
    LOG_DBG(LOG_ISP, "manMode: evtId %d, direction %d, data %d", evt->evtId, evt->dirt, evt->data);
}

}  // namespace

s32 ISP_API_Route(u32 evtId)
{
    if (evtId >= ISP_API_BLOCK_FIRST && evtId <= ISP_API_BLOCK_LAST) {
        // The low byte of the offset does not affect the route. The last id, 0x33C47, gives 0x3B47
        // >> 8 = 59.
        u32 type = (evtId - ISP_API_BLOCK_FIRST) >> 8;
        // LTM's parameters belong to LTM_SW; the ids of 43 to RTNR.
        if (type == ISP_MOD_LTM) type = ISP_MOD_LTM_SW;
        if (type == ISP_MOD_RTNR_ALIAS) type = ISP_MOD_RTNR;
        return static_cast<s32>(type);
    }
    // Both ids lie below ISP_API_BLOCK_FIRST, so the range test above cannot catch them.
    if (evtId == ISP_API_IFBC_SAVE || evtId == ISP_API_IFBC_VOUT_DONE) return ISP_MOD_IFBC;
    return -1;
}

s32 ISP_API_Handle_Evt(isp_node_t *pNode, node_event_t *pEvt)
{
    if (pNode == nullptr || pEvt == nullptr) {
        LOG_ERR(LOG_ISP, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    LOG_INFO(LOG_ISP, "status = %u, camId = %u, evtId = 0x%x, evtDirection = %u, evtData = %u", pEvt->status,
             pEvt->camId, pEvt->evtId, pEvt->dirt, pEvt->data);
    isp_ctx_t *ctx = &pNode->ctx;
    const s32 type = ISP_API_Route(pEvt->evtId);
    LOG_INFO(LOG_ISP, "modType = %d", type);
    s32 ret = RET_OK;
    if (type >= 0) {
        isp_submod_t *mod = ctx->modules[type];
        if (mod != nullptr && mod->Handle_Evt != nullptr) {
            ret = mod->Handle_Evt(ctx, pEvt);
            // A failing handler does not return here; its code stays in ret and the event goes on
            // to the status check below.
            if (Ret_Is_Ok(ret)) {
                pEvt->status = META_EVT_STATUS_HANDLED;
                return ret;
            }
        } else if (pEvt->evtId == EVT_ID_GDC_PPROC) {
            // The post-processing event carries buffers to correct: marked handled here, the
            // untouched destination would pass for a corrected picture.
            LOG_ERR(LOG_ISP, "CID:%u: no geometry block on this camera's pipe takes event 0x%x, res = %d", ctx->camId,
                    pEvt->evtId, RET_FAILED);
            return RET_FAILED;
        }
    }
    // An event whose status is no longer pending, whether it arrived so or a failing handler
    // changed it, keeps that status and skips the node's own queries.
    if (pEvt->status != META_EVT_STATUS_PENDING) return ret;
    if (pEvt->evtId >= ISP_API_CALI_VERSION && pEvt->evtId <= ISP_API_SAVE_QUARN_CFG) {
        Version_Query(ctx, pEvt);
    } else if (pEvt->evtId >= ISP_API_MANUAL_FIRST && pEvt->evtId <= ISP_API_MANUAL_LAST) {
        Manual_Switch(ctx, pEvt);
    } else if (pEvt->evtId == ISP_API_MANUAL_ALL) {
        Manual_All(ctx, pEvt);
    }
    // Also reached by ids nobody recognised and by block events without a handler, which return 0,
    // and by failed handlers that left the status pending. The return value, not the status, tells
    // a caller about the failure.
    pEvt->status = META_EVT_STATUS_HANDLED;
    return ret;
}
