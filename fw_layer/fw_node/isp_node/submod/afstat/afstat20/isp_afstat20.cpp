// AFSTAT block: the focus window, its sub-blocks, downsampling, blooming threshold, source
// selection and the 33-point gamma curve of the focus statistics.
#include "afstat/afstat20/isp_afstat20.h"

#include "aestat/aestat20/isp_aestat20.h"
#include "isp_common.h"
#include "isp_fe_skeleton.h"
#include "isp_submod_create.h"

namespace {

// Sets up the focus statistics hardware through a register image, using shared helpers for the
// common steps. Initial packs the gamma curve and sends the whole register range once; Execute
// takes over a new focus region when the AF marks one and sends six words for each frame. The
// configuration word is kept in the context's statistics state, where Prexecute queues a read of
// it and Execute stores the image's copy.
constexpr u32 k_logBit = LOG_ISP_GROUP_STATS;
// The 32 and 15 equal the command counts that ISP_AESTATS_Query adds for this block.
const isp_fe_desc_t k_desc = {ISP_MOD_AFSTAT, k_logBit, 32, 15, 1, {{AFSTAT_REG_BASE, AFSTAT_REG_NUM}}};

isp_reg_image_t *Image(isp_ctx_t *ctx) { return ctx != nullptr ? ISP_FE_Image(ctx, ctx->modules[ISP_MOD_AFSTAT]) : nullptr; }
u32 *W(isp_reg_image_t *img, u32 addr) { return Isp_Reg_Word(img, addr); }
// The width must stay below 32, as the mask is built with a plain shift. Excess bits of the value
// are dropped.
void Field(u32 *word, u32 shift, u32 width, u32 value)
{
    const u32 mask = ((1u << width) - 1u) << shift;
    *word = (*word & ~mask) | ((value << shift) & mask);
}

}  // namespace

// The curve must have AFSTAT_GAMMA_POINTS entries. Two 12-bit points share a word, the even one in
// bits 11-0 and the odd one in bits 27-16, so points 2 and 3 go to word 1. The last point has no
// partner and gets a register of its own.
void ISP_AFSTAT_Pack_Gamma(const u32 *pLut, isp_reg_image_t *pImage)
{
    for (u32 k = 0; k < 16; ++k) {
        u32 *w = W(pImage, AFSTAT_REG_GAMMA + 4 * k);
        Field(w, 0, 12, pLut[2 * k] & 0xFFFu);
        Field(w, 16, 12, pLut[2 * k + 1] & 0xFFFu);
    }
    Field(W(pImage, AFSTAT_REG_GAMMA_LAST), 0, 12, pLut[AFSTAT_GAMMA_POINTS - 1] & 0xFFFu);
}

s32 ISP_AFSTAT20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    s32 ret = RET_OK;
    isp_submod_t *m = ISP_FE_New_Module(pCtx, pEntry, &ret);
    if (m == nullptr) return ret;
    // Borrowed from the AE statistics block, which is why this file has no query of its own.
    m->Query = ISP_AESTATS_Query;
    m->Preinitial = ISP_AFSTAT_Preinitial;
    m->Initial = ISP_AFSTAT_Initial;
    m->Prexecute = ISP_AFSTAT_Prexecute;
    m->Execute = ISP_AFSTAT_Execute;
    m->Destroy = ISP_AFSTAT_Destroy;
    m->Dumping = ISP_AFSTAT_Dumping;
    pCtx->modules[ISP_MOD_AFSTAT] = m;
    return RET_OK;
}

s32 ISP_AFSTAT_Preinitial(isp_ctx_t *pCtx)
{
    return ISP_FE_Preinitial(pCtx, pCtx != nullptr ? pCtx->modules[ISP_MOD_AFSTAT] : nullptr, &k_desc);
}

s32 ISP_AFSTAT_Initial(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = Image(pCtx);
    if (img == nullptr) return RET_BAD_VALUE;
    for (u32 a : {AFSTAT_REG_CTRL0, AFSTAT_REG_CTRL1}) {
        // Clears the two 12-bit fields only; the source selection in bits 29 and 31 of CTRL0 is
        // left for Execute.
        Field(W(img, a), 0, 12, 0);
        Field(W(img, a), 16, 12, 0);
    }
    const tune_sw3a_params_t *tune = pCtx->info != nullptr ? pCtx->info->pTuneSw3a : nullptr;
    // Without tuning data the curve already in the image is sent.
    if (tune != nullptr) ISP_AFSTAT_Pack_Gamma(tune->af.afGammaLut, img);
    // One batch covers the block, so the registers have to be consecutive both in address and in
    // the image.
    const s32 ret = Ret_Normalise(ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, ISP_Hw_Delay(pCtx), AFSTAT_REG_NUM, ISP_CMD_WRITE,
                                                       AFSTAT_REG_BASE, W(img, AFSTAT_REG_BASE), 0));
    ISP_FE_Exit(&k_desc);
    return ret;
}

s32 ISP_AFSTAT_Prexecute(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    if (pCtx == nullptr || pCtx->statsState == nullptr) return RET_BAD_VALUE;
    // The read is queued with a pointer into the statistics state, so that state must still exist
    // when the command runs.
    const s32 ret = Ret_Normalise(ISP_Append_Cmd(pCtx->riNowPool, pCtx->frameNum, ISP_Hw_Delay(pCtx), ISP_CMD_READ,
                                                 AFSTAT_REG_CFG, &pCtx->statsState->afCfgWord, 0));
    ISP_FE_Exit(&k_desc);
    return ret;
}

s32 ISP_AFSTAT_Execute(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = Image(pCtx);
    if (img == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const af_stat_cfg_t *roi = pCtx->info->pAfHwRoi;
    // Without a marked update the image keeps the previous region, and the writes below repeat it.
    if (roi != nullptr && roi->update == 1) {
        Field(W(img, AFSTAT_REG_BLOOM), 0, 16, roi->bloomingThr & 0xFFFFu);
        Field(W(img, AFSTAT_REG_WIN_XY), 0, 13, roi->roiX);
        Field(W(img, AFSTAT_REG_WIN_XY), 16, 13, roi->roiY);
        Field(W(img, AFSTAT_REG_WIN_WH), 0, 13, roi->roiW);
        Field(W(img, AFSTAT_REG_WIN_WH), 16, 13, roi->roiH);
        Field(W(img, AFSTAT_REG_CTRL0), 29, 1, roi->yuvSelect & 1u);
        Field(W(img, AFSTAT_REG_CTRL0), 31, 1, roi->yuvSelect2 & 1u);
        Field(W(img, AFSTAT_REG_BLOCK), 0, 13, roi->intlvM);
        Field(W(img, AFSTAT_REG_BLOCK), 16, 13, roi->intlvN);
        // Three fields share this word: 5 blocks across, 3 down and a ratio of 1 give 0x135.
        Field(W(img, AFSTAT_REG_BLOCK_NUM), 0, 4, roi->blockNumX);
        Field(W(img, AFSTAT_REG_BLOCK_NUM), 4, 4, roi->blockNumY);
        Field(W(img, AFSTAT_REG_BLOCK_NUM), 8, 2, roi->downsampRatio);
    }
    const u32 frame = pCtx->frameNum + pCtx->frameDelay;
    // The six words go out whatever the record; their append statuses are not looked at.
    for (u32 a : {AFSTAT_REG_CTRL0, AFSTAT_REG_BLOOM, AFSTAT_REG_WIN_XY, AFSTAT_REG_WIN_WH, AFSTAT_REG_BLOCK,
                  AFSTAT_REG_BLOCK_NUM})
        ISP_Append_Cmd(pCtx->execPool, frame, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE, a, W(img, a), 0);
    // Replaces the stored word with the image's copy, whether or not the region changed.
    if (pCtx->statsState != nullptr) pCtx->statsState->afCfgWord = *W(img, AFSTAT_REG_CFG);
    ISP_FE_Exit(&k_desc);
    return RET_OK;
}

s32 ISP_AFSTAT_Destroy(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    if (pCtx == nullptr) return RET_BAD_VALUE;
    Mem_OS_Free(&pCtx->modules[ISP_MOD_AFSTAT]);
    ISP_FE_Exit(&k_desc);
    return RET_OK;
}

s32 ISP_AFSTAT_Dumping(isp_ctx_t *pCtx, u64 dumpMask)
{
    // Dump bit 3 (the block's module type).
    return ISP_FE_Dumping(pCtx, pCtx != nullptr ? pCtx->modules[ISP_MOD_AFSTAT] : nullptr, &k_desc, dumpMask);
}
