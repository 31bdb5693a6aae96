// The lens-shading correction block.
#include "isp_lsc20.h"

#include <cstring>

#include "calibration_params.h"
#include "iq_utils.h"
#include "isp_common.h"
#include "isp_raw_corr.h"
#include "isp_submod_create.h"
#include "log.h"
#include "tune_params.h"

// Loads lens-shading tables from calibration and then, on every executed frame, picks the mesh
// pair, blend and strength that suit the current white balance and lux index. Initial fills the
// control words of the register image, and Set_Mesh_Lut_With_Cmdpool then reads the method bit
// back from that image to decide whether meshes are queued. Execute updates the same image and
// queues the whole run for a later frame. The image is the state shared with the event handlers,
// while the object keeps only sorted white points and the smoothing history.
// Prepare_Post_Stream_On undoes the bypass and bank selection that start-up leaves behind.
const isp_submod_desc_t g_lsc20Desc = {
    ISP_MOD_LSC, LOG_ISP_GROUP_LSC, LOG_ISP_GROUP_LSC, sizeof(isp_lsc20_t), ISP_LSC20_BASE, ISP_LSC20_REG_NUM,
    ISP_LSC20_INIT_CNT, ISP_LSC20_REG_NUM, 0, 0,
};

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_LSC;
constexpr u32 k_ctl = 0x83C01020u, k_step = 0x83C01024u, k_ct = 0x83C01028u, k_centre = 0x83C0102Cu;
// Even slots hold the single bank-select word and odd slots the 768 mesh words of that bank.
// Set_Mesh_Lut_With_Cmdpool relies on this pairing when it uses pools 2b and 2b + 1.
constexpr u32 k_sramSize[8] = {1, ISP_LSC20_MESH_WORDS, 1, ISP_LSC20_MESH_WORDS,
                               1, ISP_LSC20_MESH_WORDS, 1, ISP_LSC20_MESH_WORDS};
#define LSC_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

// The cast holds because the common submodule struct is the first member of isp_lsc20_t and the
// descriptor passes the full object size to creation. Keep that member first.
isp_lsc20_t *Obj(isp_ctx_t *ctx) { return reinterpret_cast<isp_lsc20_t *>(ctx->modules[ISP_MOD_LSC]); }
u32 *W(isp_ctx_t *ctx, u32 addr) { return ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_LSC], addr); }

}  // namespace

// Each step is 31 * 65536 divided by size - 1, with the fraction dropped. For 1920 x 1080 that is
// 2031616 / 1919 = 1058 in the low half and 2031616 / 1079 = 1882 in the high half.
u32 ISP_LSC20_Grid_Step(u32 width, u32 height)
{
    // Signed division as the hardware formula states it; a size of 1 has no step.
    auto step = [](u32 s) -> u32 {
        const s32 d = static_cast<s32>(s) - 1;
        // The test for 0 prevents a division by zero. A size of 0 gives d = -1, whose quotient has
        // 16 zero low bits, so the mask turns that into 0 as well.
        return d == 0 ? 0u : static_cast<u32>(0x1F0000 / d) & 0xFFFFu;
    };
    return step(width) | step(height) << 16;
}

u32 ISP_LSC20_Radial_Only(const isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr) return 0;
    const bool fullPage = pCtx->caps != nullptr && pCtx->caps->FullPageMode != 0;
    // Needs at least two valid contexts, and then either full-page mode or a frame index other
    // than 0. With two contexts and no full-page mode, index 0 therefore keeps the mesh and index
    // 1 goes radial. Missing info counts as a single context and gives 0.
    return pCtx->info->validContextNum >= 2 && (fullPage || pCtx->frameIdx != 0) ? 1u : 0u;
}

void ISP_LSC20_Pack_Bank(const u32 *r, const u32 *g, const u32 *b, u32 out[ISP_LSC20_MESH_WORDS])
{
    // The output order is R, B, G although the arguments come as R, G, B. Blue therefore starts at
    // word 256 and green at word 512.
    const u32 *meshes[3] = {r, b, g};
    for (u32 m = 0; m < 3; ++m)
        for (u32 i = 0; i < 256; ++i) {
            // Each colour has 1024 gains, taken four at a time into 256 words. Gains 1, 2, 3, 4
            // become 0x04030201, and the masks keep a larger value from spilling into its
            // neighbour.
            const u32 *e = meshes[m] + 4u * i;
            out[256u * m + i] = (e[0] & 0xFFu) | (e[1] & 0xFFu) << 8 | (e[2] & 0xFFu) << 16 | (e[3] & 0xFFu) << 24;
        }
}

s32 ISP_LSC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &g_lsc20Desc, &mod);
    // On failure mod may not point to a module, so the hooks are installed only after this test.
    if (ret != RET_OK) return ret;
    mod->Query = ISP_LSC20_Query;
    mod->Preinitial = ISP_LSC20_Preinitial;
    mod->Initial = ISP_LSC20_Initial;
    mod->Prepare_Post_Stream_On = ISP_LSC20_Prepare_Post_Stream_On;
    mod->Execute = ISP_LSC20_Execute;
    mod->Handle_Evt = ISP_LSC20_Handle_Evt;
    mod->Destroy = ISP_LSC20_Destroy;
    mod->Dumping = ISP_LSC20_Dumping;
    return RET_OK;
}

s32 ISP_LSC20_Query(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    for (u32 s = 0; s < ISP_SRAM_SLOT_NUM; ++s) {
        // Slots from 8 upwards get size 0, as four banks with two slots each use just the first
        // eight.
        pCtx->sramSize[ISP_LSC20_SRAM_AREA][s] = s < 8 ? k_sramSize[s] : 0u;
        pCtx->sramApplyMode[ISP_LSC20_SRAM_AREA][s] = 0;
    }
    return ISP_Submod_Query(pCtx, &g_lsc20Desc);
}

s32 ISP_LSC20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &g_lsc20Desc); }

s32 ISP_LSC20_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    isp_lsc20_t *obj = Obj(pCtx);
    if (obj == nullptr) {
        LSC_LOG(LOG_LEVEL_ERR, "Memory allocation failure.");
        return RET_NO_MEMORY;
    }
    const calibration_params_t *cal = ISP_Raw_Calib(pCtx);
    u32 *ctl = W(pCtx, k_ctl), *step = W(pCtx, k_step), *ct = W(pCtx, k_ct), *centre = W(pCtx, k_centre);
    if (cal == nullptr || ctl == nullptr || step == nullptr || ct == nullptr || centre == nullptr) return RET_BAD_VALUE;
    LSC_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    obj->camId = pCtx->camId;
    obj->pointNum = 3;
    obj->alpha = 0;
    // The smoothing in Execute starts from this 0, so with a non-zero aeMode the first blend moves
    // only 30 percent of the way to its target.
    obj->prevAlpha = 0;
    obj->smoothWeight = 30;
    // Sorted copies: the calibration keeps its pairs for the distance routine.
    for (u32 i = 0; i < 3; ++i) {
        obj->rgPos[i] = cal->lsc.calLscMeshRGPos[i];
        obj->bgPos[i] = cal->lsc.calLscMeshBGPos[i];
    }
    // The two lists are sorted independently, so equal indexes no longer have to belong to the
    // same light source. Execute passes the unsorted calibration pairs along with them for that
    // reason.
    ASC_Sort(obj->rgPos, 3);
    ASC_Sort(obj->bgPos, 3);

    // Execute drives this bit from the bypass mode, so the block starts out bypassed until
    // Prepare_Post_Stream_On or Execute clears it.
    ISP_Field_Set(ctl, 31, 1, 1);
    ISP_Field_Set(ctl, 24, 4, cal->lsc.calLscMeshScale);
    // Must be set before the table load below, which reads this bit from the image and skips the
    // meshes when it is 1.
    ISP_Field_Set(ctl, 28, 1, ISP_LSC20_Radial_Only(pCtx));
    ISP_Field_Set(ct, 0, 4, cal->lsc.calLscRadialFrac);
    // Execute clears this bit again when it writes its own mesh index and alpha next to it.
    ISP_Field_Set(ct, 4, 1, 1);
    ISP_Field_Set(centre, 0, 13, cal->lsc.calLscCenCol);
    ISP_Field_Set(centre, 16, 13, cal->lsc.calLscCenRow);
    *step = ISP_LSC20_Grid_Step(ISP_Raw_Width(pCtx), ISP_Raw_Height(pCtx));
    const s32 ret = ISP_Submod_Initial_Batch(pCtx, &g_lsc20Desc);
    ISP_LSC20_Set_Mesh_Lut_With_Cmdpool(pCtx);
    LSC_LOG(LOG_LEVEL_INFO, "lsc init Done");
    LSC_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return ret;
}

// Queues the meshes on the SRAM pools and the radial tables on the immediate pool. It takes the
// method from bit 28 of the image rather than from the context, so the control word has to be
// filled in first.
s32 ISP_LSC20_Set_Mesh_Lut_With_Cmdpool(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || Obj(pCtx) == nullptr) return RET_BAD_VALUE;
    const cal_lsc_params_t &c = ISP_Raw_Calib(pCtx)->lsc;
    u32 *ctl = W(pCtx, k_ctl), *ct = W(pCtx, k_ct);
    if (ctl == nullptr || ct == nullptr) return RET_BAD_VALUE;
    const u32 delay = ISP_Hw_Delay(pCtx);
    if (ISP_Field_Get(*ctl, 28, 1) == 0) {
        // Calibration supplies three sets for four banks, so the last bank repeats the low set and
        // no bank is left unwritten. The row number here is the bank number, and Execute selects
        // index 0 to 2 in the same order.
        const u32 *banks[4][3] = {
            {c.calLscMeshLutRHigh, c.calLscMeshLutGHigh, c.calLscMeshLutBHigh},
            {c.calLscMeshLutRMid, c.calLscMeshLutGMid, c.calLscMeshLutBMid},
            {c.calLscMeshLutRLow, c.calLscMeshLutGLow, c.calLscMeshLutBLow},
            {c.calLscMeshLutRLow, c.calLscMeshLutGLow, c.calLscMeshLutBLow},
        };
        u32 packed[ISP_LSC20_MESH_WORDS];
        for (u32 b = 0; b < 4; ++b) {
            // The bank select goes first, on its own pool, so the mesh words land in that bank.
            ISP_Field_Set(ct, 15, 2, b);
            ISP_Append_Cmd(pCtx->sramPool[ISP_LSC20_SRAM_AREA][2 * b], 0, delay, ISP_CMD_WRITE, k_ct, ct, 0);
            ISP_LSC20_Pack_Bank(banks[b][0], banks[b][1], banks[b][2], packed);
            ISP_Append_Batch_Cmd(pCtx->sramPool[ISP_LSC20_SRAM_AREA][2 * b + 1], 0, delay, ISP_LSC20_MESH_WORDS,
                                 ISP_CMD_WRITE, ISP_LSC20_MESH_ADDR, packed, 0);
        }
    }
    ISP_Field_Set(ct, 0, 4, c.calLscRadialFrac);
    // After the mesh loop the image still selects bank 3. Prepare_Post_Stream_On sets the
    // selection back to 0.
    ISP_Append_Cmd(pCtx->riNowPool, 0, delay, ISP_CMD_WRITE, k_ct, ct, 0);
    // These four tables fill the rest of the 90-word run after its four control words: 33 words at
    // 0x1030, 16 at 0x10B4, 4 at 0x10F4 and 33 at 0x1104, ending just before 0x1188. Since they
    // live in the image, Execute sends them again with its full batch.
    u32 *rGr = W(pCtx, 0x83C01030u), *gbB = W(pCtx, 0x83C01104u), *loc = W(pCtx, 0x83C010B4u),
        *log2 = W(pCtx, 0x83C010F4u);
    if (rGr == nullptr || gbB == nullptr || loc == nullptr || log2 == nullptr) return RET_BAD_VALUE;
    for (u32 i = 0; i < 33; ++i) {
        // Two 10-bit gains share a word, the first in bits 9-0. R = 512 with Gr = 256 gives
        // 0x40200.
        rGr[i] = (c.calLscGainLutR[i] & 0x3FFu) | (c.calLscGainLutGr[i] & 0x3FFu) << 10;
        gbB[i] = (c.calLscGainLutGb[i] & 0x3FFu) | (c.calLscGainLutB[i] & 0x3FFu) << 10;
    }
    for (u32 i = 0; i < 16; ++i) loc[i] = (c.calLscLocLut[2 * i] & 0xFFFFu) | (c.calLscLocLut[2 * i + 1] & 0xFFFFu) << 16;
    for (u32 i = 0; i < 4; ++i) {
        // The nibbles are ORed in, so the word must be cleared first or a second call would mix in
        // the old table.
        log2[i] = 0;
        for (u32 j = 0; j < 8; ++j) log2[i] |= (c.calLscLog2Lut[8 * i + j] & 0xFu) << (4 * j);
    }
    ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, delay, 33, ISP_CMD_WRITE, 0x83C01030u, rGr, 0);
    ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, delay, 33, ISP_CMD_WRITE, 0x83C01104u, gbB, 0);
    ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, delay, 16, ISP_CMD_WRITE, 0x83C010B4u, loc, 0);
    return ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, delay, 4, ISP_CMD_WRITE, 0x83C010F4u, log2, 0);
}

s32 ISP_LSC20_Prepare_Post_Stream_On(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || Obj(pCtx) == nullptr) return RET_BAD_VALUE;
    u32 *ctl = W(pCtx, k_ctl), *ct = W(pCtx, k_ct);
    if (ctl == nullptr || ct == nullptr) return RET_BAD_VALUE;
    const u32 delay = ISP_Hw_Delay(pCtx);
    // Ends the bypass set by Initial. Both changes go into the image as well as the pool, so later
    // full batches carry them too.
    ISP_Field_Set(ctl, 31, 1, 0);
    ISP_Field_Set(ct, 15, 2, 0);
    s32 ret = ISP_Append_Cmd(pCtx->riNowPool, 0, delay, ISP_CMD_WRITE, k_ctl, ctl, 0);
    ret |= ISP_Append_Cmd(pCtx->riNowPool, 0, delay, ISP_CMD_WRITE, k_ct, ct, 0);
    return ret;
}

s32 ISP_LSC20_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr || Obj(pCtx) == nullptr) return RET_BAD_VALUE;
    isp_lsc20_t *obj = Obj(pCtx);
    const isp_info_t *info = pCtx->info;
    u32 *ctl = W(pCtx, k_ctl), *step = W(pCtx, k_step), *ct = W(pCtx, k_ct), *centre = W(pCtx, k_centre);
    if (ctl == nullptr || step == nullptr || ct == nullptr || centre == nullptr) return RET_BAD_VALUE;
    LSC_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    // Refreshed even in manual mode, because the batch at the end sends the control word in either
    // case.
    ISP_Field_Set(ctl, 31, 1, ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_LSC));
    if (ISP_Raw_Size_Changed(pCtx) != 0) {
        const u32 w = ISP_Raw_Width(pCtx), h = ISP_Raw_Height(pCtx);
        *step = ISP_LSC20_Grid_Step(w, h);
        // Without a sensor size (no sensor and no offline image) the calibration centre stays.
        const calibration_params_t *cal = ISP_Raw_Calib(pCtx);
        if (info->cropWidth != 0 && info->cropHeight != 0) {
            // The calibrated centre is scaled from the sensor crop to the current raw size,
            // multiplying first so the division loses less. A centre column of 960 on a 1920 crop
            // becomes 480 at a raw width of 960.
            ISP_Field_Set(centre, 0, 13, w * cal->lsc.calLscCenCol / info->cropWidth);
            ISP_Field_Set(centre, 16, 13, h * cal->lsc.calLscCenRow / info->cropHeight);
        }
    }
    bool skipped = true;
    // In manual mode the mesh index, alpha and strength stay as the image holds them, so values
    // set by events survive.
    if (ISP_Submod_Get_Manual_Mode(pCtx, ISP_MOD_LSC) != 1) {
        const calibration_params_t *cal = ISP_Raw_Calib(pCtx);
        skipped = false;
        const tune_isp_params_t *tune = info->pTuneIsp;
        // Without enabled tuning these stay 0, and the strength written below is then 0 too.
        u32 s[3] = {0, 0, 0};
        if (tune != nullptr && tune->lsc.lscTuneEnable != 0)
            Calculate_Dynamic_Parameters(s, ISP_RC_Tab(tune->lsc.lscGainInterpTab), 3, info->luxIndex, 1);
        // The white point is the reciprocal of the gain, scaled by 1024 * 1024: a gain of 1024
        // gives 1024 and a gain of 2048 gives 512. A gain of 0 takes the largest value instead of
        // dividing by zero.
        const u32 rg = info->wbGain[0] != 0 ? 0x100000u / info->wbGain[0] : 0x100000u;
        const u32 bg = info->wbGain[2] != 0 ? 0x100000u / info->wbGain[2] : 0x100000u;
        u32 lo = 0, hi = 0;
        const u32 wgt = Get_WBGain_Dist_Interp(rg, static_cast<s32>(bg), &lo, &hi, obj->rgPos, obj->bgPos,
                                               cal->lsc.calLscMeshRGPos, cal->lsc.calLscMeshBGPos,
                                               obj->pointNum);
        const u32 idx = lo < 2 ? lo : 2u;
        // Alpha runs against the returned weight: 55 gives 200, and 255 or more gives 0 instead of
        // wrapping below zero.
        u32 alpha = wgt < 255 ? 255u - wgt : 0u;
        if (info->aeMode != 0)
            alpha = (obj->smoothWeight * alpha + (100u - obj->smoothWeight) * obj->prevAlpha + 50u) / 100u;
        obj->alpha = alpha;
        obj->prevAlpha = alpha;
        ISP_Field_Set(ct, 5, 2, idx);
        ISP_Field_Set(ct, 7, 8, alpha);
        ISP_Field_Set(ct, 4, 1, 0);
        // The strength blends entries lo and lo + 1 with the same alpha as the meshes. From lo = 2
        // on there is no next entry, so the last one is used unblended.
        const s32 strength = lo == 0   ? Interpolate(alpha, 255, 0, static_cast<s32>(s[0]), static_cast<s32>(s[1]))
                             : lo == 1 ? Interpolate(alpha, 255, 0, static_cast<s32>(s[1]), static_cast<s32>(s[2]))
                                       : static_cast<s32>(s[2]);
        ISP_Field_Set(ctl, 0, 11, static_cast<u32>(strength));
        LSC_LOG(LOG_LEVEL_INFO, "CID:%d,FrameN:%6d, luxIdx:%d, awb gain:(%d, %d, %d) tabIdx:%d, alpha:%d, lscStrength:%d",
                obj->camId, pCtx->frameNum, info->luxIndex, info->wbGain[0], info->wbGain[1], info->wbGain[2], idx, alpha,
                ISP_Field_Get(*ctl, 0, 11));
    }
    // ctl sits at the block's base address, so this sends all 90 words of the run, tables
    // included, and not just the control words changed above.
    const s32 ret = ISP_Append_Batch_Cmd(pCtx->execPool, pCtx->frameNum + pCtx->frameDelay, ISP_Hw_Delay(pCtx),
                                         ISP_LSC20_REG_NUM, ISP_CMD_WRITE, ISP_LSC20_BASE, ctl, 0);
    LSC_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    // A failed append takes precedence. Only a successful batch in manual mode reports that there
    // was nothing to do.
    return ret == RET_OK && skipped ? RET_NOTHING_TO_DO : ret;
}

s32 ISP_LSC20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        LSC_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (pEvt->evtId < 0x31E01u || pEvt->evtId > 0x31E09u) return RET_OK;
    return ISP_LSC20_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_LSC20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_LSC); }
s32 ISP_LSC20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &g_lsc20Desc, dumpMask); }
