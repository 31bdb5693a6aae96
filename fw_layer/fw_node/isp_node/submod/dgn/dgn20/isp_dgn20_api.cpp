// The digital-gain parameter events 0x31001 to 0x3100D.
#include "isp_common.h"
#include "isp_dgn20.h"
#include "isp_hw_if.h"
#include "isp_submod_common.h"

namespace {

// Serves the digital-gain block's parameter events. The handler checks its pointers, finds the
// block's object and its six register words, answers bypass and the two empty events itself, and
// passes the rest to a read or a write path. A write stores the setting in the object, merges it
// into a register word in memory where one is involved, and then sends the whole word to the
// hardware. Reads answer from the object or those words, so both paths share them. Digital gain is
// refused while auto exposure owns it, and the threshold needs manual mode.
#define DGN_LOG(level, ...) ISP_SUBMOD_LOG(LOG_ISP_GROUP_DGN, level, __VA_ARGS__)

constexpr u32 k_evtBase = 0x31000u;
enum : u32 {
    DGN_EVT_BYPASS = 0x31001u,
    DGN_EVT_NONE1 = 0x31002u,
    DGN_EVT_NONE2 = 0x31003u,
    DGN_EVT_STH_EN = 0x31004u,
    DGN_EVT_UP_RATIO = 0x31005u,
    DGN_EVT_UP_THR = 0x31006u,
    DGN_EVT_CONV_SPEED = 0x31007u,
    DGN_EVT_WB_ENABLE = 0x31008u,
    DGN_EVT_GAIN_R = 0x31009u,
    DGN_EVT_GAIN_G = 0x3100Au,
    DGN_EVT_GAIN_B = 0x3100Bu,
    DGN_EVT_DGAIN = 0x3100Cu,
    DGN_EVT_GAIN_X = 0x3100Du,
};
// The stretch divisor 0xFFFEB - 256 x threshold stays positive up to 4094.
constexpr s32 k_upThrMax = 4094;
// Gain limits in hundredths: 100 becomes 4096 and 3200 becomes 131072, which fits the 20-bit gain
// field.
constexpr s32 k_gainXMin = 100;
constexpr s32 k_gainXMax = 3200;

// Pointers to the stored copies of six registers. Fields are merged there, so that the
// neighbouring bits survive when the whole word is sent.
struct regs {
    u32 *a0, *rgr, *bgb, *thr, *gain, *en;
};

// The list is positional and must keep the member order of regs. A lookup may give null, which the
// event handler tests before a case uses a pointer.
regs Words(isp_ctx_t *ctx, isp_dgn20_t *dgn)
{
    return {ISP_Submod_Word(ctx, &dgn->common, ISP_DGN20_BASE),  ISP_Submod_Word(ctx, &dgn->common, ISP_DGN20_RGR),
            ISP_Submod_Word(ctx, &dgn->common, ISP_DGN20_BGB),   ISP_Submod_Word(ctx, &dgn->common, ISP_DGN20_UPTHR),
            ISP_Submod_Word(ctx, &dgn->common, ISP_DGN20_STHGAIN), ISP_Submod_Word(ctx, &dgn->common, ISP_DGN20_STHEN)};
}

// The cast makes a value from 0x80000000 up negative, so it counts as below lo, not above hi.
s32 Limit(u32 v, s32 lo, s32 hi) { return ISP_FE_Evt_Limit(LOG_ISP_GROUP_DGN, static_cast<s32>(v), lo, hi); }

void Write(u32 addr, const u32 *w) { ISP_Write_Register(addr, *w); }

// Changes the word in memory and leaves the register write to the caller. It reads upThr, so a new
// threshold must be stored first.
void Write_Stretch_Gain(isp_dgn20_t *dgn, const regs &r)
{
    ISP_Field_Set(r.gain, 0, 22, ISP_DGN20_Stretch_Gain(dgn->upThr));
}

// The digital gain while the AE does not own it; false (and the log) while it does.
bool Set_Dgain(isp_ctx_t *ctx, isp_dgn20_t *dgn, const regs &r, u32 gain)
{
    if (ctx->info != nullptr && ctx->info->aeMode != 0) {
        DGN_LOG(LOG_LEVEL_CFG, "%s", "Not Support, AE is auto mode!");
        return false;
    }
    dgn->dgain = gain;
    ISP_Field_Set(r.a0, 0, 20, gain);
    Write(ISP_DGN20_BASE, r.a0);
    return true;
}

// Where a value is limited or converted, evt->data gets the applied value back, so the sender can
// see what was used. A refused setting still returns RET_OK.
s32 Write_Evt(isp_ctx_t *ctx, isp_dgn20_t *dgn, const regs &r, node_event_t *evt)
{
    const u32 v = evt->data;
    switch (evt->evtId) {
    case DGN_EVT_STH_EN:
        dgn->sthEnable = static_cast<u8>(v & 1u);
        ISP_Field_Set(r.en, 0, 1, v);
        // The threshold event skips this gain while the stretch is off, so it must be computed
        // afresh from the current threshold when the stretch is switched on.
        if (v != 0) Write_Stretch_Gain(dgn, r);
        Write(ISP_DGN20_STHEN, r.en);
        Write(ISP_DGN20_STHGAIN, r.gain);
        return RET_OK;
    // Kept in the object alone; no register is written for it here.
    case DGN_EVT_UP_RATIO: dgn->upRatio = static_cast<u16>(v); return RET_OK;
    case DGN_EVT_UP_THR: {
        // Without manual mode the threshold, its register and evt->data all stay as they were.
        if (ISP_Submod_Get_Manual_Mode(ctx, ISP_MOD_TOP) != 1) {
            DGN_LOG(LOG_LEVEL_WARN, "%s", "Read only When Manual_Mode_All_Module not enable!");
            return RET_OK;
        }
        const u32 t = static_cast<u32>(Limit(v, 0, k_upThrMax));
        evt->data = t;
        // Also the smoothing memory, so the written threshold is where the next frame starts.
        dgn->upThr = static_cast<u16>(t);
        dgn->prevThr = static_cast<u16>(t);
        ISP_Field_Set(r.thr, 0, 12, t);
        if (dgn->sthEnable != 0) Write_Stretch_Gain(dgn, r);
        Write(ISP_DGN20_UPTHR, r.thr);
        Write(ISP_DGN20_STHGAIN, r.gain);
        return RET_OK;
    }
    case DGN_EVT_CONV_SPEED: {
        const u32 s = static_cast<u32>(Limit(v, 0, 256));
        evt->data = s;
        dgn->speed = static_cast<u16>(s);
        return RET_OK;
    }
    case DGN_EVT_WB_ENABLE: {
        dgn->wbEnable = static_cast<u8>(v);
        // Switching off writes 256 to the four channels but leaves chGain alone, so switching on
        // again brings the stored gains back.
        if (dgn->wbEnable != 0) {
            ISP_Field_Set(r.rgr, 0, 12, dgn->chGain[DGN_CH_R]);
            ISP_Field_Set(r.rgr, 16, 12, dgn->chGain[DGN_CH_GR]);
            ISP_Field_Set(r.bgb, 0, 12, dgn->chGain[DGN_CH_B]);
            ISP_Field_Set(r.bgb, 16, 12, dgn->chGain[DGN_CH_GB]);
        } else {
            ISP_Field_Set(r.rgr, 0, 12, 256);
            ISP_Field_Set(r.rgr, 16, 12, 256);
            ISP_Field_Set(r.bgb, 0, 12, 256);
            ISP_Field_Set(r.bgb, 16, 12, 256);
        }
        Write(ISP_DGN20_RGR, r.rgr);
        Write(ISP_DGN20_BGB, r.bgb);
        return RET_OK;
    }
    case DGN_EVT_GAIN_R:
        dgn->chGain[DGN_CH_R] = v;
        ISP_Field_Set(r.rgr, 0, 12, v);
        Write(ISP_DGN20_RGR, r.rgr);
        return RET_OK;
    // One value drives both greens. They sit in the upper halves of two different registers, so
    // both words must be sent.
    case DGN_EVT_GAIN_G:
        dgn->chGain[DGN_CH_GR] = v;
        dgn->chGain[DGN_CH_GB] = v;
        ISP_Field_Set(r.rgr, 16, 12, v);
        ISP_Field_Set(r.bgb, 16, 12, v);
        Write(ISP_DGN20_RGR, r.rgr);
        Write(ISP_DGN20_BGB, r.bgb);
        return RET_OK;
    case DGN_EVT_GAIN_B:
        dgn->chGain[DGN_CH_B] = v;
        ISP_Field_Set(r.bgb, 0, 12, v);
        Write(ISP_DGN20_BGB, r.bgb);
        return RET_OK;
    case DGN_EVT_DGAIN: Set_Dgain(ctx, dgn, r, v); return RET_OK;
    case DGN_EVT_GAIN_X: {
        // Tested here as well as in Set_Dgain, so that a refused event keeps its data instead of
        // getting the converted gain.
        if (ctx->info != nullptr && ctx->info->aeMode != 0) {
            DGN_LOG(LOG_LEVEL_CFG, "%s", "Not Support, AE is auto mode!");
            return RET_OK;
        }
        // Within the menu range: beyond it the product overflows or the gain is black.
        const s32 x = Limit(v, k_gainXMin, k_gainXMax);
        // Hundredths to 4096ths, with 50 added to round to nearest: 150 gives 6144, and 133 gives
        // 5448 (from 5447.68).
        const u32 gain = static_cast<u32>((x * 4096 + 50) / 100);
        evt->data = gain;
        Set_Dgain(ctx, dgn, r, gain);
        return RET_OK;
    }
    default: return ISP_Submod_Evt_Unserved(evt);
    }
}

// The stretch enable and the threshold come from the register words, the other values from the
// object. Nothing is changed except evt->data.
s32 Read_Evt(isp_ctx_t *ctx, const isp_dgn20_t *dgn, const regs &r, node_event_t *evt)
{
    switch (evt->evtId) {
    case DGN_EVT_STH_EN: evt->data = ISP_Field_Get(*r.en, 0, 1); return RET_OK;
    case DGN_EVT_UP_RATIO: evt->data = dgn->upRatio; return RET_OK;
    case DGN_EVT_UP_THR: evt->data = ISP_Field_Get(*r.thr, 0, 12); return RET_OK;
    case DGN_EVT_CONV_SPEED: evt->data = dgn->speed; return RET_OK;
    case DGN_EVT_WB_ENABLE: evt->data = dgn->wbEnable; return RET_OK;
    case DGN_EVT_GAIN_R: evt->data = dgn->chGain[DGN_CH_R]; return RET_OK;
    // Rounded mean of the two greens: 256 and 257 read as 257. After a green gain event both are
    // equal and the value reads back exactly.
    case DGN_EVT_GAIN_G: evt->data = (dgn->chGain[DGN_CH_GR] + dgn->chGain[DGN_CH_GB] + 1u) >> 1; return RET_OK;
    case DGN_EVT_GAIN_B: evt->data = dgn->chGain[DGN_CH_B]; return RET_OK;
    case DGN_EVT_DGAIN: evt->data = dgn->dgain; return RET_OK;
    case DGN_EVT_GAIN_X:
        // The inverse of the write conversion, rounded: 6144 reads as 150 and 5448 as 133. The
        // product is 64 bits wide because a large gain times 100 would overflow 32.
        evt->data = static_cast<u32>((static_cast<u64>(dgn->dgain) * 100u + 2048u) / 4096u);
        return RET_OK;
    default: (void)ctx; return ISP_Submod_Evt_Unserved(evt);
    }
}

}  // namespace

s32 ISP_DGN20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        DGN_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    isp_dgn20_t *dgn = ISP_DGN20_Object(pCtx);
    if (dgn == nullptr) return RET_BAD_VALUE;
    const regs r = Words(pCtx, dgn);
    // All six words are required for every event, even for bypass, so the cases below can
    // dereference them without tests of their own.
    if (r.a0 == nullptr || r.rgr == nullptr || r.bgb == nullptr || r.thr == nullptr || r.gain == nullptr ||
        r.en == nullptr)
        return RET_BAD_VALUE;
    DGN_LOG(LOG_LEVEL_INFO, "DGN event 0x%x, _DGN_START 0x%x", pEvt->evtId, k_evtBase);
    switch (pEvt->evtId) {
    case DGN_EVT_BYPASS:
        if (pEvt->dirt == META_EVT_DIRT_READ)
            pEvt->data = ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_DGN);
        else
            ISP_Submod_Set_Bypass_Mode(pCtx, ISP_MOD_DGN, pEvt->data & 0xFFu);
        return RET_OK;
    case DGN_EVT_NONE1:
    case DGN_EVT_NONE2:
        if (pEvt->dirt == META_EVT_DIRT_READ)
            pEvt->data = 0;
        else
            DGN_LOG(LOG_LEVEL_INFO, "%s", "This API is not supported");
        return RET_OK;
    default:
        // Any direction other than read is taken as a write.
        return pEvt->dirt == META_EVT_DIRT_READ ? Read_Evt(pCtx, dgn, r, pEvt) : Write_Evt(pCtx, dgn, r, pEvt);
    }
}
