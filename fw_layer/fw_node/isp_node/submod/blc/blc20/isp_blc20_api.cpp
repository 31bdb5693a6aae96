// The black-level parameter events 0x30501 to 0x30506.
#include "isp_blc20.h"

#include "isp_common.h"
#include "isp_hw_if.h"
#include "isp_submod_common.h"
#include "top/top20/isp_top20.h"

namespace {

// Serves the black-level parameter events: bypass, block enable and one level per Bayer channel.
// ISP_BLC20_Handle_Evt passes this dispatcher to the common event routine, and it picks a handler
// by event id. Level and enable reads answer from the register image through evt->data. Their
// writes limit the value, hand it back in evt->data, change the image and then write the register
// at once, so image and register carry the same word.
#define BLC_LOG(level, ...) ISP_SUBMOD_LOG(LOG_ISP_GROUP_BLC, level, __VA_ARGS__)

constexpr u32 k_evtBase = 0x30500u;
enum : u32 {
    BLC_EVT_BYPASS = 0x30501u,
    BLC_EVT_ENABLE = 0x30502u,
    BLC_EVT_R = 0x30503u,  // Gr, Gb, B follow
    BLC_EVT_B = 0x30506u,
};
constexpr u32 k_levelMax = 0xFFFFu;
const char *const k_levelNames[4] = {"r_blc_r", "r_blc_gr", "r_blc_gb", "r_blc_b"};

s32 Enable(isp_ctx_t *ctx, node_event_t *evt)
{
    // The enable bit sits in TOP's image, outside the four words Execute sends, so the immediate
    // write below is what carries it. Only bit 14 may change, as the whole word is written.
    u32 *w = Isp_Reg_Word(ISP_TOP20_Image(ctx), ISP_BLC20_TOP_EN);
    if (w == nullptr) return RET_BAD_VALUE;
    if (evt->dirt == META_EVT_DIRT_READ) {
        evt->data = ISP_Field_Get(*w, 14, 1);
        ISP_FIELD_LOG(LOG_LEVEL_CFG, "%s: read val: 0x%x", "r_blc_en", *w);
        return RET_OK;
    }
    const u32 v = static_cast<u32>(ISP_FE_Evt_Limit(LOG_ISP_GROUP_BLC, static_cast<s32>(evt->data), 0, 1));
    evt->data = v;
    ISP_Field_Set(w, 14, 1, v & 1u);
    ISP_Write_Register(ISP_BLC20_TOP_EN, *w);
    ISP_FIELD_LOG(LOG_LEVEL_CFG, "%s: write :0x%x 0x%x offset %d", "r_blc_en", ISP_BLC20_TOP_EN, *w, 0);
    return RET_OK;
}

s32 Level(isp_ctx_t *ctx, isp_blc20_t *blc, node_event_t *evt)
{
    // The level ids run in register order: 0x30505 gives idx 2, address 0x83C01018 and the Gb
    // level.
    const u32 idx = evt->evtId - BLC_EVT_R;
    const u32 addr = ISP_BLC20_BASE + 4u * idx;
    u32 *w = ISP_Submod_Word(ctx, &blc->common, addr);
    if (w == nullptr) return RET_BAD_VALUE;
    if (evt->dirt == META_EVT_DIRT_READ) {
        const u32 field = ISP_Field_Get(*w, 0, 17);
        evt->data = static_cast<u32>(ISP_FE_Evt_Limit(LOG_ISP_GROUP_BLC, static_cast<s32>(field), 0, k_levelMax));
        ISP_FIELD_LOG(LOG_LEVEL_CFG, "%s: read val: 0x%x", k_levelNames[idx], *w);
        return RET_OK;
    }
    // Only the level changes: gains and the published black level follow at the next update.
    const u32 v = static_cast<u32>(ISP_FE_Evt_Limit(LOG_ISP_GROUP_BLC, static_cast<s32>(evt->data), 0, k_levelMax));
    evt->data = v;
    // ISP_BLC20_Get_Levels reports this copy. Outside manual mode and bypass, the next Execute can
    // replace both it and the field.
    blc->level[idx] = v;
    // Bits 0-16 only: the R word also holds the bypass in bit 31.
    ISP_Field_Set(w, 0, 17, v);
    ISP_Write_Register(addr, *w);
    ISP_FIELD_LOG(LOG_LEVEL_CFG, "%s: write :0x%x 0x%x offset %d", k_levelNames[idx], addr, *w,
            static_cast<s32>(addr - ISP_BLC20_BASE));
    return RET_OK;
}

}  // namespace

s32 ISP_BLC20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        BLC_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    isp_blc20_t *blc = ISP_BLC20_Object(pCtx);
    if (blc == nullptr) return RET_BAD_VALUE;
    BLC_LOG(LOG_LEVEL_INFO, "BLC event 0x%x, _BLC_START 0x%x", pEvt->evtId, k_evtBase);
    switch (pEvt->evtId) {
    case BLC_EVT_BYPASS: {
        // The common bypass routine, which refuses without context or event (checked above).
        if (pEvt->dirt == META_EVT_DIRT_READ)
            pEvt->data = ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_BLC);
        else
            ISP_Submod_Set_Bypass_Mode(pCtx, ISP_MOD_BLC, pEvt->data & 0xFFu);
        return RET_OK;
    }
    case BLC_EVT_ENABLE: return Enable(pCtx, pEvt);
    default:
        if (pEvt->evtId >= BLC_EVT_R && pEvt->evtId <= BLC_EVT_B) return Level(pCtx, blc, pEvt);
        return ISP_Submod_Evt_Unserved(pEvt);
    }
}
