// RIR block: TOP edits and statistics skips at Initial, the statistics read at start of frame,
// the per-frame tables, ratios and matrix.
#include "rir/rir10/isp_rir10.h"

#include <algorithm>

#include "iq_utils.h"
#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "rir/rir10/isp_rir10_api.h"

namespace {

// Drives the RGB-IR block from gain-indexed tuning tables and from the block's own statistics.
// Initial sets the sensor routing bits in TOP, resets the matrix state and picks the statistics
// skips. After that Prexecute queues a read into statWords, and Execute turns those words into
// colour ratios, picks and blends two calibrated matrices, and queues the registers. The ratios
// are also published in the shared area. For a sensor without the RGBIR pattern rgbirEnable is not
// set here, which turns off the statistics read and the full register write.
constexpr u32 k_logBit = LOG_ISP_GROUP_RIR;
const isp_submod_desc_t k_desc = {
    ISP_MOD_RIR, k_logBit, k_logBit, sizeof(isp_rir10_t), RIR_REG_BASE, RIR_REG_NUM, RIR_REG_NUM + 2, RIR_REG_NUM, 0, 0,
};
constexpr u32 k_topStatsEnable = 0x83C00008u;
constexpr u32 k_topRgbirSel = 0x83C00044u;

isp_rir10_t *Obj(isp_ctx_t *ctx) { return ctx != nullptr ? reinterpret_cast<isp_rir10_t *>(ctx->modules[ISP_MOD_RIR]) : nullptr; }
u32 *Reg(isp_ctx_t *ctx, const isp_rir10_t *o, u32 offset) { return ISP_Submod_Word(ctx, &o->common, RIR_REG_BASE + offset); }

// round(4 x sum / count) in 64 bits (4 x sum passes 2^32 above 2^30); 4 x sum for a count of 0.
u64 Mean(u32 sum, u32 count)
{
    // For example, a sum of 5 over 3 pixels gives (20 + 1) / 3 = 7, the rounded value of 6.67. The
    // factor 4 keeps two fraction bits and cancels out in the later ratios.
    const u64 s4 = 4ull * sum;
    return count == 0 ? s4 : (s4 + count / 2u) / count;
}

u64 Round_Div(u64 a, u64 b) { return b == 0 ? a : (a + b / 2u) / b; }

// The larger value comes first because a plain u32 subtraction would wrap below zero.
u32 Diff(u32 a, u32 b) { return a > b ? a - b : b - a; }

// Calibrated coefficients are stored as sign and magnitude with 4096 as the sign: 1000 stays 1000,
// while 5096 becomes -1000.
s32 Coef_Value(u32 c) { return c <= 4095u ? static_cast<s32>(c) : 4096 - static_cast<s32>(c); }

}  // namespace

s32 ISP_RIR10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *m = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &m);
    if (ret != RET_OK) return ret;
    m->Query = ISP_RIR10_Query;
    m->Preinitial = ISP_RIR10_Preinitial;
    m->Initial = ISP_RIR10_Initial;
    m->Prexecute = ISP_RIR10_Prexecute;
    m->Execute = ISP_RIR10_Execute;
    m->Handle_Evt = ISP_RIR10_Handle_Evt;
    m->Destroy = ISP_RIR10_Destroy;
    m->Dumping = ISP_RIR10_Dumping;
    return RET_OK;
}

s32 ISP_RIR10_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_RIR10_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_RIR10_Initial(isp_ctx_t *pCtx)
{
    isp_rir10_t *o = Obj(pCtx);
    if (o == nullptr || pCtx->info == nullptr || pCtx->share == nullptr) return RET_BAD_VALUE;
    const isp_info_t *info = pCtx->info;
    u32 *topSel = ISP_Submod_Other_Word(pCtx, ISP_MOD_TOP, k_topRgbirSel);
    u32 *topStats = ISP_Submod_Other_Word(pCtx, ISP_MOD_TOP, k_topStatsEnable);
    u32 *r0 = Reg(pCtx, o, 0x00), *r38 = Reg(pCtx, o, 0x38), *r48 = Reg(pCtx, o, 0x48);
    if (topSel == nullptr || topStats == nullptr || r0 == nullptr) return RET_BAD_VALUE;
    const isp_ctx_t *hw0 = g_ispGlobalSharedInfo.pCtx[0];
    const isp_ctx_t *hw1 = g_ispGlobalSharedInfo.pCtx[1];
    // The routing is decided only when contexts 0 and 1 both exist with their info; otherwise the
    // TOP word is written back as it was. The four bits are cleared first so that an earlier
    // pairing leaves nothing behind.
    if (hw0 != nullptr && hw1 != nullptr && hw0->info != nullptr && hw1->info != nullptr) {
        *topSel &= ~((1u << 16) | (1u << 17) | (1u << 20) | (1u << 21));
        if (hw1->info->bayerPattern == RIR_BAYER_RGBIR) {
            *topSel |= 1u << 20;
            if (hw0->info->bayerPattern != RIR_BAYER_RGBIR) *topSel |= 1u << 16;
        }
    }
    if (info->bayerPattern == RIR_BAYER_RGBIR) {
        *topStats |= 1u << 8;
        o->rgbirEnable = 1;
    }
    o->ccmManualIndexEnable = 0;
    o->ccmIndex = 0;
    o->ccmInterParam = 0;
    o->ccmUpdateFlag = 1;
    // Ratios are scaled by 4096, so a change of up to 30, about 0.7% of 1.0, counts as noise in
    // the matrix update.
    o->statTolerance = 30;
    const u32 rows = info->pCalib != nullptr ? info->pCalib->rgbir.calColorMatrixTab.validRowSize : 0u;
    // At least 1, because validCT - 1 is used as an unsigned index limit and would wrap at 0. At
    // most 5, the largest count the infrared weighting has a case for.
    o->validCT = std::clamp(rows, 1u, 5u);
    o->overExpRepo = ISP_Field_Get(*r38, 4, 17);
    const tune_isp_rir_v0_t *t = info->pTuneIsp != nullptr ? &info->pTuneIsp->rir : nullptr;
    if (t != nullptr && t->rirTuneEnable != 0) {
        ISP_Field_Set(r0, 0, 3, t->rirInArray);
        ISP_Field_Set(r0, 8, 3, t->rirDebugMode);
        ISP_Field_Set(r38, 0, 1, t->rirBlcInEn);
        ISP_Field_Set(r38, 1, 1, t->rirBlcOutEn);
        // 4096 stands for a ratio of 1.0, a neutral start until the matrix update publishes
        // measured ratios.
        for (u32 &r : pCtx->share->rirRatios) r = 4096;
    }
    const u16 w = pCtx->share->imgWidth, h = pCtx->share->imgHeight;
    u8 skip = 0;
    // Gives the starting skips by image size: 7680x4320 starts at 3, 3840x2160 at 1 and 1920x1080
    // at 0. The search below receives them by pointer, so the registers take whatever it leaves
    // there.
    if (w >= 7680 && h >= 4320)
        skip = 3;
    else if ((w >= 7680 && h >= 2160) || (w >= 3840 && h >= 2160))
        skip = 1;
    u8 hSkip = skip, vSkip = skip;
    Find_Minimum_HSkip_VSkip(w, h, 7, 0x400000u, &hSkip, &vSkip);
    ISP_Field_Set(r48, 24, 3, vSkip);
    ISP_Field_Set(r48, 28, 3, hSkip);
    const u32 delay = ISP_Hw_Delay(pCtx);
    // The results are OR-ed, so a failed append does not stop the later ones and the failure still
    // reaches the caller. The two TOP words belong to another block's range and need commands of
    // their own.
    s32 ret = Ret_Normalise(ISP_Submod_Initial_Batch(pCtx, &k_desc));
    ret |= Ret_Normalise(ISP_Append_Cmd(pCtx->riNowPool, 0, delay, ISP_CMD_WRITE, k_topStatsEnable, topStats, 0));
    ret |= Ret_Normalise(ISP_Append_Cmd(pCtx->riNowPool, 0, delay, ISP_CMD_WRITE, k_topRgbirSel, topSel, 0));
    return ret;
}

// Fills statWords for the matrix update in Execute. The read is for the current frame, without the
// frameDelay that Execute adds to its writes.
s32 ISP_RIR10_Prexecute(isp_ctx_t *pCtx)
{
    isp_rir10_t *o = Obj(pCtx);
    if (o == nullptr) return RET_BAD_VALUE;
    if (o->rgbirEnable == 0) return RET_OK;
    // Reads carry no latency; the node submits the pool right after the pass.
    return ISP_Append_Batch_Cmd(pCtx->riNowPool, pCtx->frameNum, 0, RIR_STATS_NUM, ISP_CMD_READ, RIR_REG_STATS,
                                o->statWords, 0);
}

// Statistics words 0 to 3 are the pixel counts and 4 to 7 the sums, in the order R, G, B, IR. The
// caller must have checked pCalib, which is read here without a test.
void ISP_RIR10_Color_Matrix_Update_By_RIR_Stats(isp_ctx_t *pCtx, isp_rir10_t *o)
{
    const isp_info_t *info = pCtx->info;
    const u32 *sw = o->statWords;
    const u64 R = Mean(sw[4], sw[0]), G = Mean(sw[5], sw[1]), B = Mean(sw[6], sw[2]), IR = Mean(sw[7], sw[3]);
    // Infrared is taken out of each colour, and a colour at or below IR gives 0 instead of
    // wrapping. With R 500, G 900, B 400 and IR 100 the ratios are 400, 300 and 100 over 800, that
    // is 2048, 1536 and 512.
    u64 rg = R > IR ? (R - IR) * 4096u : 0u;
    u64 bg = B > IR ? (B - IR) * 4096u : 0u;
    u64 irg = IR * 4096u;
    // With IR at or above G there is no positive divisor, so the scaled values stay undivided.
    if (IR < G) {
        rg = Round_Div(rg, G - IR);
        bg = Round_Div(bg, G - IR);
        irg = Round_Div(irg, G - IR);
    }
    const u32 nRg = static_cast<u32>(rg), nBg = static_cast<u32>(bg), nIrg = static_cast<u32>(irg);
    // One ratio moving by more than the tolerance replaces all three, so they always come from the
    // same frame. From 2048, a new 2078 is ignored and 2079 is taken. This keeps the matrix from
    // flickering with noise.
    if (Diff(nRg, o->rgStat) > o->statTolerance || Diff(nBg, o->bgStat) > o->statTolerance ||
        Diff(nIrg, o->irgStat) > o->statTolerance) {
        o->rgStat = nRg;
        o->bgStat = nBg;
        o->irgStat = nIrg;
    }
    pCtx->share->rirRatios[0] = o->rgStat;
    pCtx->share->rirRatios[1] = o->bgStat;
    pCtx->share->rirRatios[2] = o->irgStat;

    const cal_rgbir_color_matrix_tab_t &cal = info->pCalib->rgbir.calColorMatrixTab;
    u32 idxL = 0, idxH = 0;
    const u32 W = Get_WBGain_Dist_Interp_Use_Tol(o->rgStat, o->bgStat, &idxL, &idxH, cal.calColorMatrixRGPos,
                                                 cal.calColorMatrixBGPos, cal.calColorMatrixRGTol,
                                                 cal.calColorMatrixBGTol, o->validCT);
    u32 interPara = 0;
    s32 l = 0;
    // A zero W skips the blend and leaves interPara at 0, which gives the matrix at idxL full
    // weight.
    if (W != 0) {
        const u32 ct = o->validCT;
        const bool irWeight = ct == 3 || (ct == 4 && (idxL == 0 || (idxL == 1 && idxH > 1))) ||
                              (ct == 5 && (idxL == 0 || idxH > 2));
        s32 Y, D;
        if (irWeight) {
            const u32 posL = cal.calColorMatrixIrGPos[idxL], posH = cal.calColorMatrixIrGPos[idxH];
            const u32 tolL = cal.calColorMatrixIrGTol[idxL], tolH = cal.calColorMatrixIrGTol[idxH];
            u32 a, b;
            // Each end of the infrared range is pulled inwards by its tolerance: positions 1000
            // and 2000 with tolerances 50 and 100 give 1050 and 1900. Where a tolerance would
            // reach past zero, the position is used unchanged.
            if (posL < posH) {
                a = posL + tolL;
                b = posH <= tolH ? posH : posH - tolH;
            } else {
                a = posL <= tolL ? posL : posL - tolL;
                b = posH + tolH;
            }
            l = Interpolate(o->irgStat, a, b, 256, 0);
            // The stronger of the colour and infrared weights counts on each side. With W 64 and l
            // 128, Y is 192 and D is 320, so interPara is 256 - 154 = 102. D is at least (256 - W)
            // + W = 256, so it cannot be zero.
            Y = std::max(256 - static_cast<s32>(W), l);
            D = Y + std::max(static_cast<s32>(W), 256 - l);
        } else {
            // Matches the formula above with l at 0, for W up to 256.
            Y = 256 - static_cast<s32>(W);
            D = Y + 256;
        }
        interPara = 256u - static_cast<u32>(Round_Div(256ull * static_cast<u64>(Y), static_cast<u64>(D)));
    }
    if (o->ccmManualIndexEnable == 1) {
        // An index beyond the calibrated points would read past the matrices.
        idxL = std::min(o->ccmIndex, o->validCT - 1);
        idxH = std::min(idxL + 1, o->validCT - 1);
        interPara = std::min(o->ccmInterParam, 256u);
    }
    // These fields are both the manual input and the record of what was used, so automatic frames
    // overwrite them, and manual mode continues from the last pair unless new values are set.
    o->ccmIndex = idxL;
    o->ccmInterParam = interPara;

    for (u32 k = 0; k < 12; ++k) {
        const s32 cl = Coef_Value(cal.calColorMatrix[idxL][k]);
        const s32 ch = Coef_Value(cal.calColorMatrix[idxH][k]);
        // interPara is the share of the idxH matrix in 256ths: 1000 and 2000 at 64 give 1250.
        // Signed arithmetic is needed here, as coefficients can be negative.
        o->ccm[k] = idxL == idxH ? cl
                                 : (cl * (256 - static_cast<s32>(interPara)) + ch * static_cast<s32>(interPara)) / 256;
        // Keeps the low 13 bits as two's complement, so -100 is stored as 0x1F9C.
        o->ccmReg[k] = static_cast<u32>(o->ccm[k]) & 0x1FFFu;
    }
    ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_INFO,
                   "CID:%d,validCT:%d,rg_bg_Irg:(%d, %d, %d),indexL_H:%d,%d,IrWeight:%d,rg_bg_Weight:%d,interPara:%d",
                   pCtx->camId, o->validCT, nRg, nBg, nIrg, idxL, idxH, l, 256 - W, interPara);
    if (pCtx->frameNum % 10u == 0)
        for (u32 r = 0; r < 3; ++r)
            ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_DBG, "%d, %d, %d, %d", o->ccm[4 * r], o->ccm[4 * r + 1],
                           o->ccm[4 * r + 2], o->ccm[4 * r + 3]);
    // Two coefficients share a register, the even one in the low half: k = 5 lands in offset 0x0C
    // from bit 16.
    for (u32 k = 0; k < 12; ++k) ISP_Field_Set(Reg(pCtx, o, 0x04 + 4 * (k / 2)), (k % 2) * 16, 13, o->ccmReg[k]);
}

s32 ISP_RIR10_Execute(isp_ctx_t *pCtx)
{
    isp_rir10_t *o = Obj(pCtx);
    if (o == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const isp_info_t *info = pCtx->info;
    u32 *r0 = Reg(pCtx, o, 0x00);
    if (r0 == nullptr) return RET_BAD_VALUE;
    const u32 bypass = ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_RIR);
    // Done before the paths split, so a bypass change reaches the hardware even when no tables are
    // computed.
    ISP_Field_Set(r0, 3, 1, bypass);
    const tune_isp_rir_v0_t *t = info->pTuneIsp != nullptr ? &info->pTuneIsp->rir : nullptr;
    const u32 frame = pCtx->frameNum + pCtx->frameDelay;
    const u32 delay = ISP_Hw_Delay(pCtx);
    s32 ret = RET_OK;
    // In these cases the other words keep their contents, which lets manually set values survive.
    // The caller gets RET_NOTHING_TO_DO if the append succeeds.
    if (o->rgbirEnable == 0 || bypass == 1 || t == nullptr || t->rirTuneEnable == 0 || info->pCalib == nullptr ||
        ISP_Submod_Get_Manual_Mode(pCtx, ISP_MOD_RIR) == 1) {
        ret = ISP_Append_Cmd(pCtx->execPool, frame, delay, ISP_CMD_WRITE, RIR_REG_BASE, r0, 0);
        if (ret == RET_OK) ret = RET_NOTHING_TO_DO;
    } else {
        u32 blc[4] = {}, sw[3] = {}, ip[11] = {};
        // The casts hand each table over as plain u32 words, so the layout of these structures
        // must stay in line with the counts 4, 3 and 11.
        Calculate_Dynamic_Parameters(blc, reinterpret_cast<const u32 *>(&info->pCalib->rgbir.calBlcGainTab), 4,
                                     info->triggerGain, 1);
        Calculate_Dynamic_Parameters(sw, reinterpret_cast<const u32 *>(&t->rirGainSwitchTab), 3, info->triggerGain, 0);
        Calculate_Dynamic_Parameters(ip, reinterpret_cast<const u32 *>(&t->rirGainInterpTab), 11, info->triggerGain, 1);
        ISP_Field_Set(r0, 13, 1, sw[0]);
        ISP_Field_Set(r0, 12, 1, sw[1]);
        u32 *r38 = Reg(pCtx, o, 0x38);
        ISP_Field_Set(r38, 2, 1, sw[2]);
        // Each pair is a register offset and a lowest bit for the entry of ip with the same index,
        // so the order must follow rirGainInterpTab. The last two entries are narrower, 9 and 8
        // bits.
        const u32 fieldOf[11][2] = {{0x1C, 0}, {0x1C, 16}, {0x20, 0}, {0x20, 16}, {0x24, 0}, {0x28, 0},
                                    {0x28, 16}, {0x2C, 0}, {0x2C, 16}, {0x44, 16}, {0x44, 0}};
        for (u32 i = 0; i < 11; ++i)
            ISP_Field_Set(Reg(pCtx, o, fieldOf[i][0]), fieldOf[i][1], i == 9 ? 9u : i == 10 ? 8u : 12u, ip[i]);
        // Reads back the thresholds the loop has just written, so it must follow the loop.
        // Thresholds 1000 and 3048 give 65536 / 2048 = 32; equal or reversed ones give 0x10000,
        // which is why the field needs 17 bits.
        const u32 t1 = ISP_Field_Get(*Reg(pCtx, o, 0x28), 0, 12), t2 = ISP_Field_Get(*Reg(pCtx, o, 0x28), 16, 12);
        o->overExpRepo = t1 < t2 ? 0x10000u / (t2 - t1) : 0x10000u;
        ISP_Field_Set(r38, 4, 17, o->overExpRepo);
        const u32 rGain = ISP_Field_Get(*Reg(pCtx, o, 0x2C), 0, 12), bGain = ISP_Field_Get(*Reg(pCtx, o, 0x2C), 16, 12);
        // The hardware gets the reciprocal of each gain in 1/65536 units, rounded down: 400 gives
        // 163. A zero gain falls back to 0x10000 instead of dividing by zero.
        ISP_Field_Set(Reg(pCtx, o, 0x3C), 0, 17, rGain != 0 ? 0x10000u / rGain : 0x10000u);
        ISP_Field_Set(Reg(pCtx, o, 0x40), 0, 17, bGain != 0 ? 0x10000u / bGain : 0x10000u);
        ISP_RIR10_Color_Matrix_Update_By_RIR_Stats(pCtx, o);
        ISP_Field_Set(Reg(pCtx, o, 0x30), 0, 12, blc[0]);
        ISP_Field_Set(Reg(pCtx, o, 0x30), 16, 12, blc[1]);
        ISP_Field_Set(Reg(pCtx, o, 0x34), 0, 12, blc[2]);
        ISP_Field_Set(Reg(pCtx, o, 0x34), 16, 12, blc[3]);
    }
    // Runs after both paths, so manual or bypassed frames on an RGBIR sensor also send the whole
    // register set. A successful batch leaves ret alone, so RET_NOTHING_TO_DO can still reach the
    // caller.
    if (o->rgbirEnable != 0) {
        const s32 b = Ret_Normalise(ISP_Append_Batch_Cmd(pCtx->execPool, frame, delay, RIR_REG_EXEC_NUM, ISP_CMD_WRITE,
                                                         RIR_REG_BASE, r0, 0));
        if (b != RET_OK) ret = Ret_Normalise(ret) | b;
    }
    return ret;
}

s32 ISP_RIR10_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // Ids outside the RIR range count as success, so an event meant for another block is not
    // reported as an error.
    if (pEvt->evtId < RIR_EVT_FIRST || pEvt->evtId > RIR_EVT_LAST) return RET_OK;
    return ISP_RIR10_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_RIR10_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_RIR); }
s32 ISP_RIR10_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
