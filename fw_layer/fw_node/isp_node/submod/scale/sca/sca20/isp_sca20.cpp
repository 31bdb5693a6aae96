// The output-scaler block: object, counts, read-back, programming at initialisation and first
// stream-on, dump.
#include "isp_sca20.h"

#include <algorithm>

#include "image_format.h"
#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "log.h"
#include "scale/isp_scale.h"

u8 onlyFirst_0 = 1;
u8 onlyFirst_1 = 1;
u8 onlyFirst_2 = 1;
u8 onlyFirst_3 = 1;

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_SCAL;
// Read back at Preinitial (the coefficient words are not): the scalers, then the common runs.
constexpr isp_fe_run_t k_readRuns[] = {
    {0x83C02028u, 6}, {0x83C02048u, 6}, {0x83C02068u, 6}, {0x83C02088u, 6},
    {0x83C01CE0u, 56}, {0x83C01E34u, 3}, {0x83C01EB4u, 3}, {0x83C01F14u, 3}, {0x83C01F74u, 1},
};
// The 106 common words of the image, in dump order.
constexpr isp_fe_run_t k_commonRuns[] = {
    {0x83C01CE0u, 56}, {0x83C01E34u, 3}, {0x83C01EB4u, 3}, {0x83C01F14u, 3},
    {0x83C01F74u, 1},  {ISP_SCA_COEF6, 24}, {ISP_SCA_COEF4, 16},
};

const isp_submod_desc_t k_desc = {
    ISP_MOD_SCA, LOG_ISP_GROUP_SCAL, LOG_ISP_GROUP_SCAL, sizeof(isp_sca20_t), ISP_SCA_BASE, 6, 130, 1, 0, 0,
};

#define SCA_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

isp_sca20_t *Sca(isp_ctx_t *ctx) { return reinterpret_cast<isp_sca20_t *>(ctx->modules[ISP_MOD_SCA]); }

bool Scaled_Format(u32 format)
{
    return format == IMAGE_FORMAT_NV12 || format == IMAGE_FORMAT_NV21 || format == IMAGE_FORMAT_P010 ||
           format == IMAGE_FORMAT_YUV422 || format == IMAGE_FORMAT_RGB24 || format == IMAGE_FORMAT_RGB32;
}

u8 *First_Flag(u32 cam)
{
    switch (cam) {
    case 0: return &onlyFirst_0;
    case 1: return &onlyFirst_1;
    case 2: return &onlyFirst_2;
    case 3: return &onlyFirst_3;
    default: return nullptr;
    }
}

void Record(isp_ctx_t *ctx, s32 scaler, u32 w, u32 h)
{
    if (scaler < 0 || scaler > 3) return;
    ctx->streamCfg->scaWidth[scaler] = w;
    ctx->streamCfg->scaHeight[scaler] = h;
}

// The stream-on pass (`ISP_SCA20_Get_Htotal`): reprograms every scaled stream with the crop of
// the current preset.
void Stream_On_Pass(isp_ctx_t *ctx, isp_sca20_t *sca)
{
    isp_stream_cfg_t *cfg = ctx->streamCfg;
    const u32 pw = cfg->pscWidth, ph = cfg->pscHeight;
    // Presets 0-4 are zoom factors; the fixed-size presets crop as Initial does (factor 1).
    const u32 p = sca->roiPreset <= 4 ? sca->roiPreset : 1u;
    for (u32 i = 0; i < cfg->outputStreamNum && i < ISP_STREAM_NUM; ++i) {
        u32 mask = cfg->stream[i].outPort;
        u32 w = cfg->stream[i].width, h = cfg->stream[i].height;
        s32 scaler = ISP_SCA20_Scaler_Of(mask);
        if (mask == 0 || w == 0 || h == 0) {
            w = cfg->stream[0].width;
            h = cfg->stream[0].height;
            scaler = 0;
        } else if (scaler < 0) {
            continue;
        }
        if (w == pw && h == ph) continue;
        const s32 cx = static_cast<s32>((pw / 800u) * 8u * p);
        const s32 cy = static_cast<s32>((ph / 800u) * 8u * p);
        Scale_Coef_Roi(ctx, static_cast<u32>(scaler), 1, 0, 0, static_cast<s32>(w), static_cast<s32>(h), cx, cx, cy, cy,
                       pw, ph);
        Record(ctx, scaler, w, h);
        SCA_LOG(LOG_LEVEL_INFO, "CID:%d, FrameN:%6d, vin: (%d, %d) psc:(%d, %d) sca(%d, %d):(%d, %d)", ctx->camId,
                ctx->frameNum, ctx->info != nullptr ? ctx->info->cropWidth : 0, ctx->info != nullptr ? ctx->info->cropHeight : 0,
                pw, ph, sca->roiPreset, scaler, cfg->scaWidth[scaler], cfg->scaHeight[scaler]);
    }
}

// The pass when a crop window set by event changes the pre-scaled size while streaming: every
// stream of another size is scaled from the new size, its scaler active as Initial makes it; a
// stream whose scaler was set for another input and that now has the pre-scaled size is set 1:1.
void Size_Change_Pass(isp_ctx_t *ctx, isp_sca20_t *sca)
{
    isp_stream_cfg_t *cfg = ctx->streamCfg;
    const u32 pw = cfg->pscWidth, ph = cfg->pscHeight;
    if (pw == 0 || ph == 0) return;
    for (u32 i = 0; i < cfg->outputStreamNum && i < ISP_STREAM_NUM; ++i) {
        const u32 mask = cfg->stream[i].outPort;
        const u32 w = cfg->stream[i].width, h = cfg->stream[i].height;
        const s32 scaler = ISP_SCA20_Scaler_Of(mask);
        if (mask == 0 || w == 0 || h == 0 || scaler < 0) continue;
        if (w == pw && h == ph) {
            if (cfg->scaWidth[scaler] == 0 || sca->roiPreset == 0) continue;  // never scaled: as it is
            Scale_Coef_Roi(ctx, static_cast<u32>(scaler), 1, 0, 0, static_cast<s32>(w), static_cast<s32>(h), 0, 0, 0, 0,
                           pw, ph);
            Record(ctx, scaler, w, h);
            continue;
        }
        if (sca->roiPreset == 0) sca->roiPreset = 1;
        const u32 p = sca->roiPreset <= 4 ? sca->roiPreset : 1u;
        // The crop of a stream-on, and at least 8 pixels a side: the vertical start puts the
        // window up to a line lower, and without a margin an upscale ends past the image.
        const s32 cx = static_cast<s32>(std::max((pw / 800u) * 8u * p, 8u));
        const s32 cy = static_cast<s32>(std::max((ph / 800u) * 8u * p, 8u));
        Scale_Coef_Roi(ctx, static_cast<u32>(scaler), 1, 0, 0, static_cast<s32>(w), static_cast<s32>(h), cx, cx, cy, cy,
                       pw, ph);
        Record(ctx, scaler, w, h);
        SCA_LOG(LOG_LEVEL_INFO, "CID:%d, FrameN:%6d, psc:(%d, %d) sca(%d, %d):(%d, %d)", ctx->camId, ctx->frameNum, pw, ph,
                sca->roiPreset, scaler, w, h);
    }
}

}  // namespace

s32 ISP_SCA20_Scaler_Of(u32 portMask)
{
    if ((portMask & 0x1Cu) != 0) return 0;
    if ((portMask & 0x60u) != 0) return 1;
    if ((portMask & 0x180u) != 0) return 2;
    if ((portMask & 0x600u) != 0) return 3;
    return -1;
}

s32 ISP_SCA20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    if (ret != RET_OK) return ret;
    mod->Query = ISP_SCA20_Query;
    mod->Preinitial = ISP_SCA20_Preinitial;
    mod->Initial = ISP_SCA20_Initial;
    mod->Stream_On = ISP_SCA20_Stream_On;
    mod->Prexecute = ISP_SCA20_Prexecute;
    mod->Execute = ISP_SCA20_Execute;
    mod->Handle_Evt = ISP_SCA20_Handle_Evt;
    mod->Destroy = ISP_SCA20_Destroy;
    mod->Dumping = ISP_SCA20_Dumping;
    return RET_OK;
}

s32 ISP_SCA20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }

s32 ISP_SCA20_Preinitial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    isp_fe_desc_t fe = {};
    fe.modType = ISP_MOD_SCA;
    fe.logBit = k_logBit;
    s32 ret = RET_OK;
    // The front end's read batch, four runs at a time.
    for (u32 i = 0; i < sizeof k_readRuns / sizeof k_readRuns[0]; i += ISP_FE_RUN_MAX) {
        fe.runNum = 0;
        for (u32 k = i; k < i + ISP_FE_RUN_MAX && k < sizeof k_readRuns / sizeof k_readRuns[0]; ++k)
            fe.runs[fe.runNum++] = k_readRuns[k];
        ret |= ISP_FE_Preinitial(pCtx, pCtx->modules[ISP_MOD_SCA], &fe);
    }
    return ret;
}

bool ISP_SCA20_Reaches(u32 fromWidth, u32 fromHeight, u32 width, u32 height, u32 *pLeastW, u32 *pLeastH)
{
    // Initialisation crops 8 pixels a side per 800 of the picture.
    const s32 w = static_cast<s32>(fromWidth - 2u * ((fromWidth / 800u) * 8u));
    const s32 h = static_cast<s32>(fromHeight - 2u * ((fromHeight / 800u) * 8u));
    if (pLeastW != nullptr) *pLeastW = static_cast<u32>(Scale_Least(w));
    if (pLeastH != nullptr) *pLeastH = static_cast<u32>(Scale_Least(h));
    return Scale_Reaches(w, h, static_cast<s32>(width), static_cast<s32>(height));
}

s32 ISP_SCA20_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->streamCfg == nullptr || Sca(pCtx) == nullptr) return RET_BAD_VALUE;
    SCA_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    isp_sca20_t *sca = Sca(pCtx);
    isp_stream_cfg_t *cfg = pCtx->streamCfg;
    const u32 pw = cfg->pscWidth, ph = cfg->pscHeight;
    for (u32 i = 0; i < cfg->outputStreamNum && i < ISP_STREAM_NUM; ++i) {
        const frame_stream_desc_t &s = cfg->stream[i];
        const s32 scaler = ISP_SCA20_Scaler_Of(s.outPort);
        if (s.outPort == 0 || !Scaled_Format(s.format) || (s.width == pw && s.height == ph) || scaler < 0) continue;
        sca->roiPreset = 1;
        const s32 cx = static_cast<s32>((pw / 800u) * 8u);
        const s32 cy = static_cast<s32>((ph / 800u) * 8u);
        Scale_Coef_Roi(pCtx, static_cast<u32>(scaler), 1, 0, 0, static_cast<s32>(s.width), static_cast<s32>(s.height), cx,
                       cx, cy, cy, pw, ph);
        Record(pCtx, scaler, s.width, s.height);
        Log_Print(LOG_ISP, LOG_LEVEL_INFO, __FILE__, __LINE__, "__ISP_SCA20_Config",
                  "scaIndex:%d uiImgInWid:%d, uiImgInHig:%d, scale to Width:%d, Height:%d", scaler, pw, ph, s.width,
                  s.height);
    }
    sca->fromWidth = pw;
    sca->fromHeight = ph;
    SCA_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return RET_OK;
}

s32 ISP_SCA20_Stream_On(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->streamCfg == nullptr || Sca(pCtx) == nullptr) return RET_BAD_VALUE;
    u8 *first = First_Flag(pCtx->camId);
    if (first == nullptr) return RET_OK;
    if (*first != 0 || pCtx->streamCfg->pscSizeChanged != 0) Stream_On_Pass(pCtx, Sca(pCtx));
    Sca(pCtx)->fromWidth = pCtx->streamCfg->pscWidth;
    Sca(pCtx)->fromHeight = pCtx->streamCfg->pscHeight;
    *first = 0;
    // Taken: the next stream-on reprograms only after another change of the pre-scaled size.
    pCtx->streamCfg->pscSizeChanged = 0;
    return RET_OK;
}

s32 ISP_SCA20_Prexecute(isp_ctx_t *pCtx)
{
    ISP_SUBMOD_LOG(LOG_ISP_GROUP_PSC, LOG_LEVEL_TRACE, "%s", "Enter");
    // A crop window set while streaming (VIN's region of interest) changes the pre-scaled size in
    // this frame: the scalers take it now, or every output stays programmed for the old size
    // (larger than the image it gets, refused) until the camera is stopped and started again.
    if (pCtx != nullptr && pCtx->share != nullptr && pCtx->streamCfg != nullptr && Sca(pCtx) != nullptr &&
        pCtx->share->winChanged == ISP_WIN_CHANGED_FOR_SCALERS) {
        pCtx->share->winChanged = 0;
        isp_sca20_t *sca = Sca(pCtx);
        const isp_stream_cfg_t *cfg = pCtx->streamCfg;
        // The first window of a stream is the size the scalers were set up from: nothing to do.
        if (cfg->pscWidth != sca->fromWidth || cfg->pscHeight != sca->fromHeight) {
            Size_Change_Pass(pCtx, sca);
            sca->fromWidth = cfg->pscWidth;
            sca->fromHeight = cfg->pscHeight;
            pCtx->streamCfg->pscSizeChanged = 0;
        }
    }
    ISP_SUBMOD_LOG(LOG_ISP_GROUP_PSC, LOG_LEVEL_TRACE, "%s", "Exit");
    return RET_OK;
}

s32 ISP_SCA20_Execute(isp_ctx_t *pCtx)
{
    (void)pCtx;
    SCA_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    return RET_OK;
}

s32 ISP_SCA20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        SCA_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (pEvt->evtId < ISP_SCA_EVT_FIRST || pEvt->evtId > ISP_SCA_EVT_LAST) return RET_OK;
    // The scaler programming rewrites TOP's 0x83C00004 from the image: make the image current.
    // Under scaleMutex, as another camera's programming reads and writes that word of the image
    // and its register.
    {
        std::lock_guard<std::mutex> lock(scaleMutex);
        for (u32 addr = 0x83C00000u; addr <= 0x83C001B0u; addr += 4u) {
            const u32 v = ISP_Read_Register(addr);
            u32 *w = ISP_Submod_Other_Word(pCtx, ISP_MOD_TOP, addr);
            if (w != nullptr) *w = v;
        }
    }
    return ISP_SCA20_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_SCA20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_SCA); }

s32 ISP_SCA20_Dumping(isp_ctx_t *pCtx, u64 dumpMask)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    isp_fe_desc_t fe = {};
    fe.modType = ISP_MOD_SCA;
    fe.logBit = k_logBit;
    fe.runNum = 1;
    fe.runs[0] = {ISP_SCA_BASE, ISP_SCA_REG_NUM};
    ISP_FE_Dumping(pCtx, pCtx->modules[ISP_MOD_SCA], &fe, dumpMask);
    for (u32 i = 0; i < sizeof k_commonRuns / sizeof k_commonRuns[0]; i += ISP_FE_RUN_MAX) {
        fe.runNum = 0;
        for (u32 k = i; k < i + ISP_FE_RUN_MAX && k < sizeof k_commonRuns / sizeof k_commonRuns[0]; ++k)
            fe.runs[fe.runNum++] = k_commonRuns[k];
        ISP_FE_Dumping(pCtx, pCtx->modules[ISP_MOD_SCA], &fe, dumpMask);
    }
    return RET_OK;
}

u8 ISP_SCA20_Check_Output_Size(u32 width, u32 height, u32 vinWidth, u32 vinHeight)
{
    if (width <= vinWidth && height <= vinHeight) {
        SCA_LOG(LOG_LEVEL_CFG, "Output scale to Width[%d] Height[%d]", width, height);
        return 1;
    }
    SCA_LOG(LOG_LEVEL_WARN,
            "SCA cannot support the case [wid:%d,Hig:%d], which output size is larger than original size [wid:%d,Hig:%d]",
            width, height, vinWidth, vinHeight);
    return 0;
}

void ISP_SCA20_Test_Reset(void)
{
    onlyFirst_0 = onlyFirst_1 = onlyFirst_2 = onlyFirst_3 = 1;
}
