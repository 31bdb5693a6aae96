// The gamma parameter events 0x31601 to 0x31623.
#include "isp_common.h"
#include "isp_ggc20.h"
#include "isp_submod_common.h"

namespace {

// Reads or writes the gamma block's settings by event, working directly on the GGC object. Execute
// picks the new values up on its next run, so nothing is sent to the hardware here. Limited
// settings are written back into the event, which shows the sender the value in force.
#define GGC_LOG(level, ...) ISP_SUBMOD_LOG(LOG_ISP_GROUP_GGC, level, __VA_ARGS__)

constexpr u32 k_evtBase = 0x31600u;
constexpr u32 k_evtLast = 0x31623u;
// The smooth ratio weighs the previous cut points in 1/256: above 256 the new points' weight wraps.
constexpr s32 k_smoothMax = 256;

// The value is passed on as signed, so 0xFFFFFFFF arrives as -1 and not as a huge number.
s32 Limit(u32 v, s32 lo, s32 hi) { return ISP_FE_Evt_Limit(LOG_ISP_GROUP_GGC, static_cast<s32>(v), lo, hi); }

}  // namespace

s32 ISP_GGC20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        GGC_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    isp_ggc20_t *ggc = ISP_GGC20_Object(pCtx);
    if (ggc == nullptr) return RET_BAD_VALUE;
    GGC_LOG(LOG_LEVEL_INFO, "GGC event 0x%x, _GGC_START 0x%x", pEvt->evtId, k_evtBase);
    const bool read = pEvt->dirt == META_EVT_DIRT_READ;
    const u32 v = pEvt->data;
    switch (pEvt->evtId) {
    case GGC_EVT_BYPASS:
        if (read)
            pEvt->data = ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_GGC);
        else
            ISP_Submod_Set_Bypass_Mode(pCtx, ISP_MOD_GGC, v & 0xFFu);
        return RET_OK;
    case GGC_EVT_UNSUPPORTED: GGC_LOG(LOG_LEVEL_WARN, "%s", "This API is not supported yet"); return RET_OK;
    case GGC_EVT_BASIC_SELECTION:
        if (read) {
            // Execute can store rows up to 19 from tuning, so the read goes through the event's
            // range as well.
            pEvt->data = static_cast<u32>(Limit(ggc->gammaSel, 0, ISP_GGC20_SEL_MAX));
        } else {
            ggc->gammaSel = static_cast<u32>(Limit(v, 0, ISP_GGC20_SEL_MAX));
            pEvt->data = ggc->gammaSel;
        }
        return RET_OK;
    // Execute runs defog only for exactly 1; another value such as 2 is stored but counts as off.
    case GGC_EVT_DEFOG_ENABLE:
        if (read)
            pEvt->data = ggc->defogEnable;
        else
            ggc->defogEnable = static_cast<u8>(v & 0xFFu);
        return RET_OK;
    case GGC_EVT_DEFOG_GLOBAL_STRENGTH:
        // One value stands for both ends, since Initial and the write below set them alike.
        if (read)
            pEvt->data = ggc->darkStrength;
        else
            ggc->darkStrength = ggc->brightStrength = v;
        return RET_OK;
    case GGC_EVT_DEFOG_LOCAL_STRENGTH:
        if (read)
            pEvt->data = ggc->localStrength;
        else
            ggc->localStrength = v;
        return RET_OK;
    case GGC_EVT_DEFOG_SMOOTH_RATIO:
        if (read) {
            pEvt->data = ggc->smoothRatio;
        } else {
            ggc->smoothRatio = static_cast<u32>(Limit(v, 0, k_smoothMax));
            pEvt->data = ggc->smoothRatio;
        }
        return RET_OK;
    default:
        // Later ids are answered with RET_OK. Ids up to the last one without a case, such as
        // 0x31610, go to the shared handler for unserved events.
        if (pEvt->evtId > k_evtLast) return RET_OK;
        return ISP_Submod_Evt_Unserved(pEvt);
    }
}
