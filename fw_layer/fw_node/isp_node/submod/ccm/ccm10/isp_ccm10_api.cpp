// Runtime events of the colour correction block. No event writes a register at once: the state
// and image words change, and the next per-frame batch carries them.
#include "ccm/ccm10/isp_ccm10.h"

#include "isp_common.h"
#include "isp_submod_common.h"
#include "log.h"

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_CCM;
constexpr u32 k_ccmStart = 0x30800u;
#define CCM_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

// The range warning goes by the ISP group alone, not the block's mask bit.
s32 Limit(s32 value, s32 min, s32 max)
{
    if (value >= min && value <= max) return value;
    LOG_WARN(LOG_ISP, "The para (%d) is limited to [%d, %d].", value, min, max);
    return value < min ? min : max;
}

// A read reported no higher than max (with the warning when above).
u32 Read_Limited(u32 value, u32 max)
{
    return value > max ? static_cast<u32>(Limit(static_cast<s32>(value), 0, static_cast<s32>(max))) : value;
}

void Recompute(isp_ctx_t *ctx)
{
    Color_Temperature_Color_Matrix_Update_By_WBGain(ctx);
    Color_Matrix_Update(ctx);
}

struct element {
    u32 word;  // word index from the base
    u32 shift;
};
// RR, RG, RB, GR, GG, GB, BR, BG, BB: ids 0x30805 to 0x3080d.
constexpr element k_elements[9] = {{0, 0}, {0, 16}, {1, 0}, {2, 0}, {2, 16}, {3, 0}, {4, 0}, {4, 16}, {5, 0}};

}  // namespace

s32 ISP_CCM_API_Show_Val_Transform(isp_ctx_t *pCtx, u32 *pWord, u32 shift, node_event_t *pEvt)
{
    isp_ccm_obj_t *obj = ISP_CCM_Object(pCtx);
    if (obj == nullptr || pWord == nullptr || pEvt == nullptr) return RET_BAD_VALUE;
    u32 code = 0;
    if (pEvt->dirt == META_EVT_DIRT_READ) {
        code = ISP_Field_Get(*pWord, shift, 14);
        pEvt->data = obj->apiShowMode == 0 ? code : static_cast<u32>(Color_Matrix_Reg_2_Actual(static_cast<u16>(code)));
    } else if (obj->apiShowMode == 0) {
        code = static_cast<u32>(Limit(static_cast<s32>(pEvt->data), 0, 16383));
        pEvt->data = code;
    } else {
        // Signed values outside -8192..8191 wrap, as the field does.
        code = Color_Matrix_Actual_2_Reg(static_cast<s32>(pEvt->data)) & 0x3FFFu;
    }
    ISP_Field_Set(pWord, shift, 14, code);
    return RET_OK;
}

s32 ISP_CCM10_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (ISP_FE_Evt_Check(pCtx, pEvt) != RET_OK) return RET_BAD_VALUE;
    isp_ccm_obj_t *obj = ISP_CCM_Object(pCtx);
    if (obj == nullptr) return RET_BAD_VALUE;
    ccm_state_t &st = obj->state;
    const bool read = pEvt->dirt == META_EVT_DIRT_READ;
    const s32 value = static_cast<s32>(pEvt->data);
    CCM_LOG(LOG_LEVEL_INFO, "CCM event 0x%x, _CCM_START 0x%x", pEvt->evtId, k_ccmStart);
    switch (pEvt->evtId) {
    case 0x30802:
        if (read)
            pEvt->data = ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_CCM);
        else
            ISP_Submod_Set_Bypass_Mode(pCtx, ISP_MOD_CCM, pEvt->data & 0xFFu);
        return RET_OK;
    case 0x30803:
        if (read) {
            pEvt->data = Read_Limited(st.saturation, 512);
            return RET_OK;
        }
        if (pCtx->info != nullptr && pCtx->info->aeMode != 0 && ISP_Submod_Get_Manual_Mode(pCtx, ISP_MOD_CCM) != 1) {
            CCM_LOG(LOG_LEVEL_WARN, "%s", "Not Support, Is auto mode!");
            return RET_OK;
        }
        st.saturation = static_cast<u16>(Limit(value, 0, 512));
        pEvt->data = st.saturation;
        Saturation_Color_Matrix_Calculate(pCtx);
        Color_Matrix_Update(pCtx);
        return RET_OK;
    case 0x30804:
        if (read)
            pEvt->data = obj->apiShowMode;
        else
            obj->apiShowMode = static_cast<u8>(pEvt->data & 0xFFu);
        return RET_OK;
    case 0x3080e:
        if (read) {
            pEvt->data = Read_Limited(st.manualIndexEnable, 1);
            return RET_OK;
        }
        st.manualIndexEnable = static_cast<u8>(Limit(value, 0, 1));
        pEvt->data = st.manualIndexEnable;
        Recompute(pCtx);
        return RET_OK;
    case 0x3080f: {
        const s32 top = static_cast<s32>(st.calMatrixNum) - 1;
        if (read) {
            pEvt->data = static_cast<s32>(st.ccmIndex) > top ? static_cast<u32>(Limit(st.ccmIndex, 0, top)) : st.ccmIndex;
            return RET_OK;
        }
        st.ccmIndex = static_cast<u8>(Limit(value, 0, top));
        pEvt->data = st.ccmIndex;
        Recompute(pCtx);
        return RET_OK;
    }
    case 0x30810:
        if (read) {
            pEvt->data = Read_Limited(st.interParam, 256);
            return RET_OK;
        }
        st.interParam = static_cast<u16>(Limit(value, 0, 256));
        pEvt->data = st.interParam;
        Recompute(pCtx);
        return RET_OK;
    default: break;
    }
    if (pEvt->evtId >= 0x30805u && pEvt->evtId <= 0x3080du) {
        const element &e = k_elements[pEvt->evtId - 0x30805u];
        return ISP_CCM_API_Show_Val_Transform(pCtx, ISP_Submod_Word(pCtx, &obj->common, ISP_CCM_BASE + 4u * e.word),
                                              e.shift, pEvt);
    }
    return ISP_Submod_Evt_Unserved(pEvt);
}
