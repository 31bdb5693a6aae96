// The local tone-mapping parameter events 0x32001 to 0x32024 and 0x32101: the loop's parameters,
// its read-only measurements, and LTM's register fields written at once through LTM.
#include <cstddef>

#include "isp_common.h"
#include "isp_ltm20_sw.h"
#include "isp_submod_common.h"
#include "ltm/ltm20/isp_ltm20.h"

namespace {

// Serves one event per call. The id is looked up first in a table of parameter records, whose hits
// read or write a word of the loop's params, and then in a switch for the ids that need their own
// handling. Switch cases that reach a register go through ISP_LTM20_Evt_Field; for three of them a
// successful write is also copied into the loop's state, so that the loop and the register agree.
// Reads leave the loop's state as it was, and a limited value goes back to the caller in the
// event's data.
#define LTM_LOG(level, ...) ISP_SUBMOD_LOG(LOG_ISP_GROUP_LTM, level, __VA_ARGS__)

// The event word is unsigned but the range check is signed, so 0xFFFFFFFF arrives as -1 and ends
// at the lower bound, not the upper one.
s32 Limit(u32 v, s32 lo, s32 hi) { return ISP_FE_Evt_Limit(LOG_ISP_GROUP_LTM, static_cast<s32>(v), lo, hi); }

// A parameter of the 23: its id, range and place in the parameter record.
struct param_evt_t {
    u32 id;
    s32 min;
    s32 max;
    // Byte offset into ltm_sw_params_t, which lets one routine serve every row of the table.
    size_t offset;
};
#define LTM_PARAM(id, lo, hi, field) {id, lo, hi, offsetof(ltm_sw_params_t, field)}
// Searched linearly by id, so the order of rows carries no meaning, but an id listed here takes
// precedence over a switch case with the same id.
constexpr param_evt_t k_params[] = {
    LTM_PARAM(0x3200eu, 0, 1000, ltmDarkPrc),
    LTM_PARAM(0x3200fu, 0, 1000, ltmBrightPrc),
    LTM_PARAM(0x32010u, 0, 1023, ltmDarkContrastMin),
    LTM_PARAM(0x32011u, 0, 1023, ltmDarkContrastMax),
    LTM_PARAM(0x32012u, 0, 255, ltmMinLighten),
    LTM_PARAM(0x32013u, 0, 255, ltmMaxLighten),
    LTM_PARAM(0x32014u, 0, 255, ltmAmplifyStrMin),
    LTM_PARAM(0x32015u, 0, 255, ltmAmplifyStrMax),
    LTM_PARAM(0x32016u, 0, 1023, ltmDarkLevel),
    LTM_PARAM(0x32017u, 0, 100, ltmDarkMinPrc),
    LTM_PARAM(0x32018u, 0, 100, ltmDarkMaxPrc),
    LTM_PARAM(0x32019u, 1, 1024, ltmGainMin),
    LTM_PARAM(0x3201au, 1, 1024, ltmGainMax),
    LTM_PARAM(0x3201bu, 0, 4095, ltmAmplifyalpha),
    LTM_PARAM(0x3201cu, 0, 4095, ltmAmplifyalphaMax),
    LTM_PARAM(0x3201du, 0, 4096, ltmFwdMappingAlphaMin),
    LTM_PARAM(0x3201eu, 0, 4096, ltmFwdMappingAlphaMax),
    LTM_PARAM(0x3201fu, 0, 1, ltmGdgEnable),
    LTM_PARAM(0x32020u, 1, 1023, ltmTargetLdr),
    LTM_PARAM(0x32021u, 0, 100, ltmHiTargetPrc),
    LTM_PARAM(0x32023u, 0, 65535, ltmContrastLimitThr),
    LTM_PARAM(0x32024u, 0, 512, ltmContrastLimitStr),
};
#undef LTM_PARAM

// LTM's register fields these ids reach (the address carries the register: no offset suffix).
const isp_fe_field_t k_histAlpha = {"tm_hist_temporal_alpha", 0, 12, 0, 4095, ISP_LTM20_HIST};
// The lower bound of 5 agrees with ISP_LTM20_SW_Take_Output, which raises a filter time of 4 or
// less to 5.
const isp_fe_field_t k_filterTime = {"tm_spatial_filter_time", 8, 5, 5, 31, ISP_LTM20_BASE};
const isp_fe_field_t k_localContrast = {"tm_local_contrast", 0, 11, 0, 512, ISP_LTM20_LOCAL};
// Shares its register word with k_maxLighten: the gain takes bits 0 to 15, the lighten strength
// bits 16 to 24.
const isp_fe_field_t k_maxGain = {"tm_max_gain", 0, 16, 1, 1024, ISP_LTM20_GAIN};
const isp_fe_field_t k_maxLighten = {"tm_lighten_str", 16, 9, 0, 255, ISP_LTM20_GAIN};
const isp_fe_field_t k_amplifyAlpha = {"tm_amplify_alpha", 0, 13, 0, 4095, ISP_LTM20_AMP};
const isp_fe_field_t k_revAlpha = {"tm_rev_mapping_alpha", 16, 13, 0, 4096, ISP_LTM20_ALPHA};

// Valid just for offsets of u32 members of the record, as offsetof yields in k_params; the record
// consists of u32 words without padding.
u32 *Param(isp_ltm20_sw_t *ltm, size_t offset)
{
    return reinterpret_cast<u32 *>(reinterpret_cast<u8 *>(&ltm->params) + offset);
}

// A read reports a stored value outside the range as its nearer bound (with the warning) and
// leaves it; a write stores the limited value and answers it.
s32 Param_Evt(isp_ltm20_sw_t *ltm, const param_evt_t &e, node_event_t *evt)
{
    u32 *value = Param(ltm, e.offset);
    if (evt->dirt == META_EVT_DIRT_READ) {
        evt->data = static_cast<u32>(Limit(*value, e.min, e.max));
        return RET_OK;
    }
    u32 v = static_cast<u32>(Limit(evt->data, e.min, e.max));
    // Keeps ltmDarkMinPrc at or below ltmDarkMaxPrc by bending the value being written, not its
    // partner. With a stored maximum of 60, writing a minimum of 80 stores and answers 60, so to
    // move both upward the maximum has to be written first.
    if (e.id == 0x32017u && v > ltm->params.ltmDarkMaxPrc) {
        v = ltm->params.ltmDarkMaxPrc;
        LTM_LOG(LOG_LEVEL_INFO, "%s", "darkMinPrc > darkMaxPrc, set darkMinPrc = darkMaxPrc");
    } else if (e.id == 0x32018u && v < ltm->params.ltmDarkMinPrc) {
        v = ltm->params.ltmDarkMinPrc;
        LTM_LOG(LOG_LEVEL_INFO, "%s", "darkMaxPrc < darkMinPrc , set darkMaxPrc = darkMinPrc");
    }
    *value = v;
    evt->data = v;
    return RET_OK;
}

// A write is logged and still answers RET_OK with the event's data unchanged, so the caller can't
// tell from the status that nothing was stored.
s32 Read_Only(node_event_t *evt, u32 value, s32 max)
{
    if (evt->dirt == META_EVT_DIRT_READ)
        evt->data = static_cast<u32>(Limit(value, 0, max));
    else
        LTM_LOG(LOG_LEVEL_CFG, "%s", "Read Only API! Can't support Write");
    return RET_OK;
}

}  // namespace

s32 ISP_LTM20_SW_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        LTM_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    isp_ltm20_sw_t *ltm = ISP_LTM20_SW_Object(pCtx);
    if (ltm == nullptr) {
        LTM_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    LTM_LOG(LOG_LEVEL_INFO, "LTM event 0x%x, _LTM_SW_START 0x%x", pEvt->evtId, ISP_LTM20_SW_EVT_BASE);
    const bool read = pEvt->dirt == META_EVT_DIRT_READ;
    // Runs before the switch because these ids need nothing beyond their range and offset.
    for (const param_evt_t &e : k_params)
        if (e.id == pEvt->evtId) return Param_Evt(ltm, e, pEvt);
    s32 ret = RET_OK;
    switch (pEvt->evtId) {
    case 0x32001u:  // LTM_BYPASS: LTM's bypass bit
        // The bypass mode belongs to the LTM module, not to this loop; a write passes on the low 8
        // bits without a range check.
        if (read)
            pEvt->data = ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_LTM);
        else
            ISP_Submod_Set_Bypass_Mode(pCtx, ISP_MOD_LTM, pEvt->data & 0xFFu);
        return RET_OK;
    case 0x32009u:  // LTM_LOG_LEVEL
        if (read) {
            pEvt->data = static_cast<u32>(Limit(ltm->logLevel, 0, 2));
        } else {
            ltm->logLevel = static_cast<u8>(Limit(pEvt->data, 0, 2));
            pEvt->data = ltm->logLevel;
        }
        return RET_OK;
    // The contrast is Q8, so the division drops the fraction: 640 reads as 2.
    case 0x3200au: return Read_Only(pEvt, ltm->contrast / 256u, 1024);                   // LTM_CONTRAST_RO
    // Adding a half before truncation rounds to the nearest whole percent: 37.5 reads as 38.
    case 0x3200bu: return Read_Only(pEvt, static_cast<u32>(ltm->darkPrc + 0.5f), 100);  // LTM_DARK_PRC_RO
    case 0x3200cu:  // LTM_CONVERGE_SPEED: the base and LTM's temporal alpha field
        ret = ISP_LTM20_Evt_Field(pCtx, &k_histAlpha, pEvt);
        // Taken after the field call and just on a successful write; a read would otherwise
        // replace the base with whatever the register field holds.
        if (ret == RET_OK && !read) ltm->histTemporalAlphaBase = pEvt->data;
        return ret;
    case 0x3200du:  // LTM_SPATIAL_FILTER_TIME: the loop's filter time and LTM's field
        ret = ISP_LTM20_Evt_Field(pCtx, &k_filterTime, pEvt);
        // The loop's copy has to follow, because LTM takes its filter time from the loop each
        // frame and would put the former value back.
        if (ret == RET_OK && !read) ltm->spatialFilterTime = pEvt->data;
        return ret;
    case 0x32002u: return ISP_LTM20_Evt_Field(pCtx, &k_localContrast, pEvt);
    case 0x32003u: return ISP_LTM20_Evt_Field(pCtx, &k_maxGain, pEvt);
    case 0x32004u: return ISP_LTM20_Evt_Field(pCtx, &k_maxLighten, pEvt);
    case 0x32006u: return ISP_LTM20_Evt_Field(pCtx, &k_amplifyAlpha, pEvt);
    case 0x32022u:  // LTM_REV_MAPPING_ALPHA
        ret = ISP_LTM20_Evt_Field(pCtx, &k_revAlpha, pEvt);
        if (ret == RET_OK && !read) ltm->revMappingAlpha = pEvt->data;
        return ret;
    default: return ISP_Submod_Evt_Unserved(pEvt);  // 0x32005, 0x32007, 0x32008, 0x32101
    }
}
