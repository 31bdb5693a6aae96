// The lens-shading correction block's parameter events.
#include "isp_hw_if.h"
#include "isp_lsc20.h"
#include "isp_raw_corr.h"
#include "log.h"
#include "top/top20/isp_top20.h"

namespace {

// Serves the parameter events of the lens-shading block, reading from or writing to the same
// register image that the per-frame update sends. Most ids map to one bit field and go to shared
// field helpers with a descriptor that gives address, bits and limits. The method event has its
// own handler because the context can overrule the requested value, and the enable bit is looked
// up in the top block's image.
constexpr u32 k_logBit = LOG_ISP_GROUP_LSC;
constexpr isp_rc_field_t k_enable = {"r_lsc_en", 0x83C00000u, 15, 1, 0, 1};
// The maximum of 7 is below what the 4-bit field can hold, as is the 6 of the next entry, so both
// events ask for reads to be limited as well. The strength maximum of 2047 fills its 11 bits and
// needs no such limit.
constexpr isp_rc_field_t k_meshFrac = {"r_lsc_mesh_scale", 0x83C01020u, 24, 4, 0, 7};
constexpr isp_rc_field_t k_radialFrac = {"r_lsc_radius_frac_bits", 0x83C01028u, 0, 4, 0, 6};
constexpr isp_rc_field_t k_strength = {"r_lsc_strength_q", 0x83C01020u, 0, 11, 0, 2047};

// Reads or sets the mesh or radial choice in bit 28. A write goes to the image and to the register
// at once, so the next full batch repeats the new value instead of undoing it.
s32 Method(isp_ctx_t *ctx, node_event_t *evt)
{
    u32 *ctl = ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_LSC], 0x83C01020u);
    if (ctl == nullptr) return RET_BAD_VALUE;
    if (evt->dirt == META_EVT_DIRT_READ) {
        evt->data = ISP_Field_Get(*ctl, 28, 1);
        return RET_OK;
    }
    // Only bit 0 counts, so a value of 2 asks for method 0.
    u32 method = evt->data & 1u;
    // The auxiliary context has no mesh memory of its own.
    if (method == 0 && ISP_LSC20_Radial_Only(ctx) != 0) {
        method = 1;
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_CFG, "DualCam Mode Auxi CH only support method 1(1D)!!");
    }
    ISP_Field_Set(ctl, 28, 1, method);
    ISP_Write_Register(0x83C01020u, *ctl);
    return RET_OK;
}

}  // namespace

s32 ISP_LSC20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_INFO, "LSC event 0x%x, _LSC_START 0x%x", pEvt->evtId, 0x31E00u);
    isp_submod_t *mod = pCtx->modules[ISP_MOD_LSC];
    switch (pEvt->evtId) {
    case 0x31E01u: return ISP_Submod_Evt_Bypass(pCtx, &g_lsc20Desc, pEvt);
    case 0x31E02u:
        // This word lies outside the block's own 90-word run, so the helper that takes a word
        // pointer is used in place of the one that works from the block's base.
        return ISP_RC_Evt_Word(Isp_Reg_Word(ISP_TOP20_Image(pCtx), k_enable.addr), k_logBit, 0x83C00000u, &k_enable,
                               pEvt, false);
    case 0x31E03u: return Method(pCtx, pEvt);
    case 0x31E04u: return ISP_RC_Evt_Field(pCtx, mod, k_logBit, ISP_LSC20_BASE, &k_meshFrac, pEvt, true);
    case 0x31E05u: return ISP_RC_Evt_Field(pCtx, mod, k_logBit, ISP_LSC20_BASE, &k_radialFrac, pEvt, true);
    // Execute recomputes this field unless manual mode is 1, so a strength written here lasts only
    // in that mode.
    case 0x31E06u: return ISP_RC_Evt_Field(pCtx, mod, k_logBit, ISP_LSC20_BASE, &k_strength, pEvt, false);
    default: return ISP_Submod_Evt_Unserved(pEvt);
    }
}
