// The output-scaler block's parameter events: ROI presets, crop window, dewarp level.
#include "isp_fe_skeleton.h"
#include "isp_sca20.h"
#include "isp_submod_common.h"
#include "log.h"
#include "scale/isp_scale.h"

namespace {

// Answers reads and writes of the output scaler's settings, with programming aimed at scaler 0
// only. The entry point at the bottom checks its pointers and switches on the event id: a read
// copies the block's stored state into the event, while a write updates that state and programs
// the scaler through Scale_Coef_Roi or Scale_Dwp. Presets and the manual window share state, so a
// preset write zeroes the window start and an accepted start zeroes the preset. A start is taken
// only while cropEnable is 1, so the enable event has to come first.
constexpr u32 k_logBit = LOG_ISP_GROUP_SCAL;
#define SCA_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

u32 Min(u32 a, u32 b) { return a < b ? a : b; }

// The recovery request travels in the event's work record (the event is its first member).
void Request_Recovery(node_event_t *evt)
{
    // rcvyKind lies outside node_event_t, so the event must be the one embedded in a
    // node_event_work_t; with a bare event the second store would land past its end.
    auto *work = reinterpret_cast<node_event_work_t *>(evt);
    work->evt.rcvyReq = 1;
    work->rcvyKind = ISP_SCA_RCVY_KIND;
}

// SCA_ROI preset v on scaler 0.
void Apply_Preset(isp_ctx_t *ctx, isp_sca20_t *sca, u32 v, u32 vinW, u32 vinH)
{
    const u32 pw = ctx->streamCfg->pscWidth, ph = ctx->streamCfg->pscHeight;
    auto program = [&](u32 opMode, u32 lvl, u32 outW, u32 outH, s32 lf, s32 rg, s32 up, s32 dw, u32 inW, u32 inH) {
        Scale_Coef_Roi(ctx, 0, opMode, lvl, lvl, static_cast<s32>(outW), static_cast<s32>(outH), lf, rg, up, dw,
                       static_cast<s32>(inW), static_cast<s32>(inH));
    };
    // Zoom presets crop 8 pixels a side per whole 800 of picture, times v, and scale the rest back
    // to the pre-scaled size. For 1920 x 1080 and v = 2 that is 2 * 2 * 8 = 32 left and right and
    // 1 * 2 * 8 = 16 top and bottom, so 1856 x 1048 fills 1920 x 1080 again.
    if (v <= 4) {
        sca->roiPreset = static_cast<u8>(v);
        const s32 cx = static_cast<s32>((pw / 800u) * v * 8u);
        const s32 cy = static_cast<s32>((ph / 800u) * v * 8u);
        program(1, 0, pw, ph, cx, cx, cy, cy, pw, ph);
        return;
    }
    // The full picture goes out uncropped, and roiPreset keeps its former value, so a later read
    // does not return v.
    if (v > 15) {
        program(1, 0, pw, ph, 0, 0, 0, 0, pw, ph);
        return;
    }
    // cw x ch is only the size tested against the VIN output; ow x oh is what gets programmed. The
    // two differ in presets 8 and 11.
    u32 cw = 0, ch = 0, ow = 0, oh = 0, opMode = 1, inW = pw, inH = ph;
    s32 lf = 0, rg = 0, up = 0, dw = 0;
    switch (v) {
    case 5:
    case 9: cw = ow = 1920; ch = oh = 1080; break;
    case 6: cw = ow = 1600; ch = oh = 900; break;
    case 7: cw = ow = 1280; ch = oh = 720; break;
    case 8: cw = 960; ch = 720; ow = 1280; oh = 720; lf = rg = up = dw = 50; break;
    case 10: cw = ow = vinW; ch = oh = vinH; break;
    // Doubles the pre-scaled size, capped at the VIN size. The tested size is 8 below double, so
    // an accepted cap trims at most 8 pixels: a width of 960 with a VIN width of 1920 tests 1912
    // and outputs 1920.
    case 11:
        cw = 2u * pw - 8u;
        ch = 2u * ph - 8u;
        ow = Min(2u * pw, vinW);
        oh = Min(2u * ph, vinH);
        break;
    case 12: cw = ow = 640; ch = oh = 480; break;
    case 13: cw = ow = 1280; ch = oh = 720; opMode = 0; lf = rg = up = dw = 50; break;
    case 14: cw = ow = inW = 1280; ch = oh = inH = 720; opMode = 0; break;
    default: cw = ow = 960; ch = oh = 540; lf = 960; up = 540; break;  // 15: the lower-right quarter
    }
    // A refused size leaves both the scaler and roiPreset as they were.
    if (ISP_SCA20_Check_Output_Size(cw, ch, vinW, vinH) == 0) return;
    sca->roiPreset = static_cast<u8>(v);
    program(opMode, 0, ow, oh, lf, rg, up, dw, inW, inH);
}

// The 1920 x 1080 window at (x, y), cut 1:1 out of the pre-scaler's image.
void Program_Window(isp_ctx_t *ctx, const isp_sca20_t *sca)
{
    // Signed sizes keep the crop arithmetic signed. The right and bottom crops are what the window
    // leaves over: width 2560 with x = 400 gives 2560 - 1920 - 400 = 240. Start_Xy checks the fit
    // before calling.
    const s32 pw = ctx->streamCfg->pscWidth, ph = ctx->streamCfg->pscHeight;
    const s32 x = static_cast<s32>(sca->startX), y = static_cast<s32>(sca->startY);
    Scale_Coef_Roi(ctx, 0, 0, 16, 16, 1920, 1080, x, pw - 1920 - x, y, ph - 1080 - y, pw, ph);
}

// The event counts in pairs of pixels: a write stores twice its value and a read returns half the
// start. While cropEnable is not 1 a write is answered like a read and changes nothing.
void Start_Xy(isp_ctx_t *ctx, isp_sca20_t *sca, node_event_t *evt, bool xAxis)
{
    u32 &start = xAxis ? sca->startX : sca->startY;
    if (evt->dirt == META_EVT_DIRT_READ || sca->cropEnable != 1) {
        evt->data = start / 2u;
        return;
    }
    const u32 pw = ctx->streamCfg->pscWidth, ph = ctx->streamCfg->pscHeight;
    const u32 v = evt->data * 2u;
    const u32 limitSize = xAxis ? pw : ph;
    const u32 win = xAxis ? 1920u : 1080u;
    // The window needs 1920 x 1080 of image in both axes, or the other axis's crop goes negative.
    if (pw < 1920u || ph < 1080u || v + win > limitSize) {
        // The largest start accepted, in pixels rather than event units. A width of 2560 gives
        // 640, so event value 320 fits exactly and 321 is refused. It is signed because a picture
        // smaller than the window gives a negative number.
        const s32 over = static_cast<s32>(limitSize) - static_cast<s32>(win);
        if (xAxis)
            SCA_LOG(LOG_LEVEL_WARN, "SCA ROI_Start_X cannot be set over %d", over);
        else
            SCA_LOG(LOG_LEVEL_WARN, "SCA ROI_Start_Y cannot be set over %d", over);
        return;
    }
    sca->roiPreset = 0;
    // Stored through the reference before the crops are worked out, since they and Program_Window
    // read both starts back from the block.
    start = v;
    const s32 lf = static_cast<s32>(sca->startX), rg = static_cast<s32>(pw) - 1920 - lf;
    const s32 up = static_cast<s32>(sca->startY), dw = static_cast<s32>(ph) - 1080 - up;
    if (xAxis)
        SCA_LOG(LOG_LEVEL_CFG, "SCA API START_X: Lf[%d] Rg[%d] Up[%d] Dw[%d]", lf, rg, up, dw);
    else
        SCA_LOG(LOG_LEVEL_CFG, "SCA API START_Y: Lf[%d] Rg[%d] Up[%d] Dw[%d]", lf, rg, up, dw);
    Program_Window(ctx, sca);
}

}  // namespace

// Expects TOP's image words to be current, which ISP_SCA20_Handle_Evt sees to before calling,
// because the scaler programming rewrites one of them from the image.
s32 ISP_SCA20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr || pCtx->streamCfg == nullptr || pCtx->modules[ISP_MOD_SCA] == nullptr) {
        SCA_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    auto *sca = reinterpret_cast<isp_sca20_t *>(pCtx->modules[ISP_MOD_SCA]);
    SCA_LOG(LOG_LEVEL_INFO, "SCA event 0x%x, _SCA_START 0x%x", pEvt->evtId, 0x32E00u);
    const u32 vinW = pCtx->info != nullptr ? pCtx->info->cropWidth : 0u;
    const u32 vinH = pCtx->info != nullptr ? pCtx->info->cropHeight : 0u;
    const bool read = pEvt->dirt == META_EVT_DIRT_READ;
    switch (pEvt->evtId) {
    case ISP_SCA_EVT_ROI: {
        if (read) {
            pEvt->data = sca->roiPreset;
            return RET_OK;
        }
        // A negative value would turn its low byte into a zoom factor of up to 255.
        if (static_cast<s32>(pEvt->data) < 0) pEvt->data = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(pEvt->data), 0, 11));
        sca->startX = sca->startY = 0;
        LOG_DBG(LOG_ISP, "VIN_out_size[wid:%d,Hig:%d], PSC_out_size[wid:%d,Hig:%d]", vinW, vinH,
                pCtx->streamCfg->pscWidth, pCtx->streamCfg->pscHeight);
        Apply_Preset(pCtx, sca, pEvt->data, vinW, vinH);
        // Set on each preset write, also when Apply_Preset refused the size.
        Request_Recovery(pEvt);
        return RET_OK;
    }
    case ISP_SCA_EVT_CROP_EN:
        if (read) {
            pEvt->data = sca->cropEnable;
            return RET_OK;
        }
        // Only the low byte counts, so 0x100 switches the crop off. Switching it on programs
        // nothing by itself; the window appears with the first accepted start event.
        sca->cropEnable = static_cast<u8>(pEvt->data & 0xFFu);
        if (sca->cropEnable == 0) {
            sca->roiPreset = 0;
            sca->startX = sca->startY = 0;
            Scale_Coef_Roi(pCtx, 0, 0, 16, 16, static_cast<s32>(vinW), static_cast<s32>(vinH), 0, 0, 0, 0,
                           pCtx->streamCfg->pscWidth, pCtx->streamCfg->pscHeight);
        }
        return RET_OK;
    case ISP_SCA_EVT_START_X: Start_Xy(pCtx, sca, pEvt, true); return RET_OK;
    case ISP_SCA_EVT_START_Y: Start_Xy(pCtx, sca, pEvt, false); return RET_OK;
    case ISP_SCA_EVT_DEWARP: {
        if (read) {
            pEvt->data = sca->dewarpLevel;
            return RET_OK;
        }
        const s32 r = Scale_Dwp(pCtx, 0, pEvt->data, 0, 5);
        if (r == RET_OK) {
            sca->dewarpLevel = static_cast<u8>(pEvt->data);
            return RET_OK;
        }
        // After a failure a read reports level 0, not the level held before.
        sca->dewarpLevel = 0;
        return r;
    }
    default: return ISP_Submod_Evt_Unserved(pEvt);
    }
}
