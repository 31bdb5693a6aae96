// NP parameter events: the seven weights, transition gains and fit orders.
#include "np/np20/isp_np20_api.h"

#include "isp_submod_common.h"
#include "np/np20/isp_np20.h"

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_NP;

u32 *Param(isp_np20_t *o, u32 id)
{
    switch (id) {
    case 0x32403: return &o->npLGain;
    case 0x32404: return &o->npMGain;
    case 0x32405: return &o->npSGain;
    case 0x32406: return &o->npTransGainLM;
    case 0x32407: return &o->npTransGainMS;
    case 0x32408: return &o->npFitOrderLM;
    case 0x32409: return &o->npFitOrderMS;
    default: return nullptr;
    }
}

}  // namespace

u32 ISP_NP20_Limit_Param(u32 evtId, u32 value)
{
    // Fit orders above 9 pass 2^64 in the powers; a transition gain above 1024 puts the middle
    // point past the upper threshold and wraps the blend's denominator.
    if (evtId == 0x32406 || evtId == 0x32407)
        return static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(value), 0, NP_TRANS_GAIN_MAX));
    if (evtId == 0x32408 || evtId == 0x32409)
        return static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(value), NP_FIT_ORDER_MIN, NP_FIT_ORDER_MAX));
    return value;
}

s32 ISP_NP20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    auto *o = pCtx != nullptr ? reinterpret_cast<isp_np20_t *>(pCtx->modules[ISP_MOD_NP]) : nullptr;
    if (o == nullptr || pEvt == nullptr) {
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_INFO, "NP event 0x%x, _NP_START 0x%x", pEvt->evtId, 0x32400u);
    u32 *p = Param(o, pEvt->evtId);
    if (p == nullptr) return ISP_Submod_Evt_Unserved(pEvt);
    if (pEvt->dirt == META_EVT_DIRT_READ) {
        pEvt->data = *p;
    } else {
        pEvt->data = ISP_NP20_Limit_Param(pEvt->evtId, pEvt->data);
        *p = pEvt->data;
    }
    return RET_OK;
}
