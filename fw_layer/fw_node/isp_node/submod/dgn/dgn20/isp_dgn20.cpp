// The digital gain and white-balance gain block.
#include "isp_dgn20.h"

#include "blc/blc20/isp_blc20.h"
#include "iq_utils.h"
#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "os_utils.h"
#include "tune_params.h"

namespace {

// Turns the exposure and white-balance results of each frame into digital gain, channel gains and
// a histogram-driven stretch. Initial seeds the state from the held register words, Stream_On
// replaces the channel gains with the start gains if there are any, and Execute then recomputes
// and sends the whole block per frame. The gains in effect live in chGain, from which the
// registers are refilled, so they survive frames without new input. BLC's gains multiply the
// white-balance gains on the way in and are divided out again when held gains are published
// through the share.
const isp_submod_desc_t k_desc = {
    ISP_MOD_DGN,      LOG_ISP_GROUP_DGN, LOG_ISP_GROUP_DGN, sizeof(isp_dgn20_t), ISP_DGN20_BASE, ISP_DGN20_REG_NUM,
    ISP_DGN20_REG_NUM, ISP_DGN20_REG_NUM, ISP_DGN20_BASE,  31,
};
#define DGN_LOG(level, ...) ISP_SUBMOD_LOG(LOG_ISP_GROUP_DGN, level, __VA_ARGS__)

// Widths of the register fields: 20 bits of digital gain and 12 bits per channel gain. Ratios are
// in 1/10000, so 10000 is the whole histogram.
constexpr u32 k_dgainMask = 0xFFFFFu;
constexpr u32 k_chMask = 0xFFFu;
constexpr u32 k_ratioMax = 10000u;

// The order of the tests shows only when lo exceeds hi: with lo 300 and hi 200, 250 becomes 200
// and 150 becomes 300.
u32 Clamp_Range(u32 v, u32 lo, u32 hi)
{
    // The maximum first, unsigned, as the range's owners expect.
    if (v > hi) return hi;
    return v < lo ? lo : v;
}

// The four channel-gain fields from R, Gr, Gb, B.
void Set_Channels(isp_ctx_t *ctx, isp_dgn20_t *dgn, u32 r, u32 gr, u32 gb, u32 b)
{
    // Changes the held words only; the caller queues them. Red and blue take the low halves, and
    // the greens the high halves.
    u32 *rgr = ISP_Submod_Word(ctx, &dgn->common, ISP_DGN20_RGR);
    u32 *bgb = ISP_Submod_Word(ctx, &dgn->common, ISP_DGN20_BGB);
    if (rgr == nullptr || bgb == nullptr) return;
    ISP_Field_Set(rgr, 0, 12, r);
    ISP_Field_Set(rgr, 16, 12, gr);
    ISP_Field_Set(bgb, 0, 12, b);
    ISP_Field_Set(bgb, 16, 12, gb);
}

// Step 3: the AWB gains within the tuning's range.
void Clamp_Wb(const isp_info_t *info, u32 awb[3])
{
    // Without tuning there is no range, and the gains pass unchanged.
    if (info->pTuneIsp == nullptr) return;
    const tune_isp_gain_range_t &r = info->pTuneIsp->gainRange;
    awb[0] = Clamp_Range(awb[0], r.minRChannelGain, r.maxRChannelGain);
    awb[1] = Clamp_Range(awb[1], r.minGChannelGain, r.maxGChannelGain);
    awb[2] = Clamp_Range(awb[2], r.minBChannelGain, r.maxBChannelGain);
}

// Step 4: the channel gains of clamped white-balance gains with BLC's compensation, into the state.
void Take_Wb(isp_dgn20_t *dgn, const u32 blc[3], const u32 awb[3])
{
    // 1024 is 1.0 for BLC's gain, and adding 512 rounds to nearest: 1100 x 263 = 289300, which
    // gives 283 rather than 282. The product is formed in 64 bits so that large gains cannot
    // overflow. Both greens receive the same value.
    const u32 r = static_cast<u32>((static_cast<u64>(blc[0]) * awb[0] + 512u) >> 10);
    const u32 g = static_cast<u32>((static_cast<u64>(blc[1]) * awb[1] + 512u) >> 10);
    const u32 b = static_cast<u32>((static_cast<u64>(blc[2]) * awb[2] + 512u) >> 10);
    dgn->chGain[DGN_CH_R] = r;
    dgn->chGain[DGN_CH_GR] = g;
    dgn->chGain[DGN_CH_GB] = g;
    dgn->chGain[DGN_CH_B] = b;
}

const u32 *Histogram(const isp_ctx_t *ctx)
{
    // Without a statistics buffer the result is null, which makes ISP_DGN20_Calc_Blc_Up_Level keep
    // its threshold.
    if (ctx->share == nullptr || ctx->share->pCurStatsBuf == nullptr || ctx->share->pCurStatsBuf->addr == 0)
        return nullptr;
    return reinterpret_cast<const u32 *>(ctx->share->pCurStatsBuf->addr + ISP_DGN20_HIST_OFFSET);
}

}  // namespace

u32 ISP_DGN20_Stretch_Gain(u32 upThr)
{
    // A threshold of 0 gives 1024 and one of 1024 gives 1365, about 4/3 of that. The threshold
    // must not exceed 4095: at 4096 the unsigned subtraction would wrap.
    const u32 div = 0xFFFEBu - 256u * upThr;
    return div != 0 ? 0x3FFFFC00u / div : 0u;
}

u16 ISP_DGN20_Calc_Blc_Up_Level(isp_dgn20_t *pDgn, const u32 *pHist)
{
    // Finds the level above which upRatio of the pixels lie, takes its distance from 4095 as the
    // goal, and moves the threshold towards that goal by speed/256 per call. Call it once per
    // frame, since each call advances the smoothing. The two tables take 12 KB of stack.
    if (pDgn == nullptr) return 0;
    if (pHist == nullptr) return pDgn->upThr;
    // Every bin counts 10 more than measured, on a copy: the statistics stay as measured.
    u64 cum[ISP_DGN20_HIST_BINS];
    u64 total = 0;
    for (u32 i = 0; i < ISP_DGN20_HIST_BINS; ++i) {
        // The 10 extra counts make the total at least 10240, so an empty histogram cannot cause a
        // division by zero.
        total += static_cast<u64>(pHist[i]) + 10u;
        cum[i] = total;
    }
    u32 S[ISP_DGN20_HIST_BINS];
    // The cumulative share in 1/10000. The 64-bit sum leaves room for the multiplication by 10000.
    for (u32 i = 0; i + 1 < ISP_DGN20_HIST_BINS; ++i) S[i] = static_cast<u32>(cum[i] * 10000u / total);
    S[ISP_DGN20_HIST_BINS - 1] = 10000u;
    const u32 ratio = pDgn->upRatio <= k_ratioMax ? pDgn->upRatio : k_ratioMax;
    // The share that must lie below the level: an upRatio of 100 (1%) looks for 9900.
    const u32 target = 10000u - ratio;
    // Stays at 4095, making the goal 0, when no interval holds the target: below the first bin's
    // share or above that of the second-last bin.
    u32 position = 4095u;
    for (u32 i = 0; i + 1 < ISP_DGN20_HIST_BINS - 1; ++i) {
        const u32 lo = S[i] < S[i + 1] ? S[i] : S[i + 1];
        const u32 hi = S[i] < S[i + 1] ? S[i + 1] : S[i];
        if (target < lo || target > hi) continue;
        u32 diff = S[i + 1] - S[i];
        // Equal neighbours would divide by zero. The target then equals S[i], so the numerator is
        // 0 and any divisor will do.
        if (diff == 0) diff = 1;
        // A bin spans 4 of the 4096 levels and 4i + 2 is its middle. With S[500] = 9880, S[501] =
        // 9920 and target 9900 the position is 2002 + 80 / 40 = 2004.
        const u32 pos = 4u * i + 2u + (4u * (target - S[i])) / diff;
        position = static_cast<u32>(Clip(static_cast<s32>(pos), 0, 4095));
        break;
    }
    const u32 speed = pDgn->speed <= 256u ? pDgn->speed : 256u;
    // A ratio of 0 asks for no stretch, so the threshold decays towards 0 instead of jumping
    // there.
    const u32 goal = ratio != 0 ? 4095u - position : 0u;
    // With speed 25 and goal 2091 the threshold goes from 0 to 204 and then to 388. Speed 256
    // takes the goal at once, and 0 holds the old value. Both inputs are at most 4095, so the
    // result stays within 12 bits.
    const u16 thr = static_cast<u16>((speed * goal + (256u - speed) * pDgn->prevThr) >> 8);
    pDgn->upThr = thr;
    pDgn->prevThr = thr;
    return thr;
}

isp_dgn20_t *ISP_DGN20_Object(const isp_ctx_t *pCtx)
{
    // The cast relies on common being the first member of isp_dgn20_t.
    if (pCtx == nullptr) return nullptr;
    isp_submod_t *mod = pCtx->modules[ISP_MOD_DGN];
    // Only DGN's own Create fills this Destroy slot, so the slot tells its object from a placeholder.
    return mod != nullptr && mod->Destroy == ISP_DGN20_Destroy ? reinterpret_cast<isp_dgn20_t *>(mod) : nullptr;
}

s32 ISP_DGN20_Get_Channel_Gains(const isp_ctx_t *pCtx, u32 pGain[4])
{
    const isp_dgn20_t *dgn = ISP_DGN20_Object(pCtx);
    // Reads the state, not the registers: with white balance off these are still the held gains,
    // although 256 is programmed. The array is filled in either case.
    for (u32 i = 0; i < 4; ++i) pGain[i] = dgn != nullptr ? dgn->chGain[i] : 256u;
    return dgn != nullptr ? RET_OK : RET_NOTHING_TO_DO;
}

s32 ISP_DGN20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    if (ret != RET_OK) return ret;
    // Filling Destroy also marks the object as DGN's; until then ISP_DGN20_Object returns null.
    mod->Query = ISP_DGN20_Query;
    mod->Preinitial = ISP_DGN20_Preinitial;
    mod->Initial = ISP_DGN20_Initial;
    mod->Stream_On = ISP_DGN20_Stream_On;
    mod->Execute = ISP_DGN20_Execute;
    mod->Handle_Evt = ISP_DGN20_Handle_Evt;
    mod->Destroy = ISP_DGN20_Destroy;
    mod->Dumping = ISP_DGN20_Dumping;
    return RET_OK;
}

s32 ISP_DGN20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_DGN20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_DGN20_Initial(isp_ctx_t *pCtx)
{
    isp_dgn20_t *dgn = ISP_DGN20_Object(pCtx);
    if (dgn == nullptr) return RET_BAD_VALUE;
    DGN_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    u32 *a0 = ISP_Submod_Word(pCtx, &dgn->common, ISP_DGN20_BASE);
    u32 *rgr = ISP_Submod_Word(pCtx, &dgn->common, ISP_DGN20_RGR);
    u32 *bgb = ISP_Submod_Word(pCtx, &dgn->common, ISP_DGN20_BGB);
    u32 *init = ISP_Submod_Word(pCtx, &dgn->common, ISP_DGN20_INIT);
    u32 *en = ISP_Submod_Word(pCtx, &dgn->common, ISP_DGN20_STHEN);
    if (a0 == nullptr || rgr == nullptr || bgb == nullptr || init == nullptr || en == nullptr) return RET_BAD_VALUE;
    ISP_Field_Set(init, 0, 8, 102);
    // Only this word is queued here; the other registers are first sent by Stream_On or Execute.
    const s32 ret = ISP_Append_Cmd(pCtx->riNowPool, 0, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE, ISP_DGN20_INIT, init, 0);
    // The state starts from what the held words contain, so Execute repeats those gains until new
    // ones arrive.
    dgn->dgain = *a0 & k_dgainMask;
    dgn->chGain[DGN_CH_R] = ISP_Field_Get(*rgr, 0, 12);
    dgn->chGain[DGN_CH_GR] = ISP_Field_Get(*rgr, 16, 12);
    dgn->chGain[DGN_CH_B] = ISP_Field_Get(*bgb, 0, 12);
    dgn->chGain[DGN_CH_GB] = ISP_Field_Get(*bgb, 16, 12);
    dgn->sthEnable = static_cast<u8>(*en & 1u);
    dgn->wbEnable = 1;
    // 25/256, so the up level covers about a tenth of the remaining distance per frame.
    dgn->speed = 25;
    if (pCtx->share != nullptr) {
        // Publishes the starting gains so that readers of the share have values before the first
        // Execute. Gr stands for green.
        pCtx->share->ispGain = dgn->dgain;
        pCtx->share->wbGain[0] = dgn->chGain[DGN_CH_R];
        pCtx->share->wbGain[1] = dgn->chGain[DGN_CH_GR];
        pCtx->share->wbGain[2] = dgn->chGain[DGN_CH_B];
    }
    DGN_LOG(LOG_LEVEL_INFO, "awb default gain(%d,%d,%d,%d)", dgn->chGain[DGN_CH_R], dgn->chGain[DGN_CH_GR],
            dgn->chGain[DGN_CH_GB], dgn->chGain[DGN_CH_B]);
    DGN_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return ret;
}

s32 ISP_DGN20_Stream_On(isp_ctx_t *pCtx)
{
    isp_dgn20_t *dgn = ISP_DGN20_Object(pCtx);
    if (dgn == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const isp_info_t *info = pCtx->info;
    // A zero channel means no start gains, which is not an error: the gains from Initial stay in
    // force.
    if (info->wbGain[0] == 0 || info->wbGain[1] == 0 || info->wbGain[2] == 0) return RET_OK;
    u32 *rgr = ISP_Submod_Word(pCtx, &dgn->common, ISP_DGN20_RGR);
    if (rgr == nullptr) return RET_BAD_VALUE;
    u32 awb[3] = {info->wbGain[0], info->wbGain[1], info->wbGain[2]};
    Clamp_Wb(info, awb);
    u32 blc[3];
    ISP_BLC20_Get_Gains(pCtx, blc);
    Take_Wb(dgn, blc, awb);
    // The state has taken the gains either way; with white balance off the register words are left
    // alone.
    if (dgn->wbEnable != 0)
        Set_Channels(pCtx, dgn, dgn->chGain[DGN_CH_R], dgn->chGain[DGN_CH_GR], dgn->chGain[DGN_CH_GB],
                     dgn->chGain[DGN_CH_B]);
    if (pCtx->share != nullptr)
        for (u32 i = 0; i < 3; ++i) pCtx->share->wbGain[i] = awb[i];
    DGN_LOG(LOG_LEVEL_INFO, "CID:%d, awb start gain:(%d, %d, %d),channelGain(%d,%d,%d,%d)", pCtx->camId, awb[0], awb[1],
            awb[2], dgn->chGain[DGN_CH_R], dgn->chGain[DGN_CH_GR], dgn->chGain[DGN_CH_GB], dgn->chGain[DGN_CH_B]);
    // R/Gr and B/Gb are neighbouring words.
    return ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, ISP_Hw_Delay(pCtx), 2, ISP_CMD_WRITE, ISP_DGN20_RGR, rgr, 0);
}

// Updates the held words step by step and sends the nine-word block as one batch, so the gains and
// the stretch reach the same frame. The order matters where steps share data: gains are clamped
// before BLC's compensation, and the threshold is computed before the stretch gain made from it.
s32 ISP_DGN20_Execute(isp_ctx_t *pCtx)
{
    isp_dgn20_t *dgn = ISP_DGN20_Object(pCtx);
    if (dgn == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const isp_info_t *info = pCtx->info;
    u32 *a0 = ISP_Submod_Word(pCtx, &dgn->common, ISP_DGN20_BASE);
    u32 *rgr = ISP_Submod_Word(pCtx, &dgn->common, ISP_DGN20_RGR);
    u32 *bgb = ISP_Submod_Word(pCtx, &dgn->common, ISP_DGN20_BGB);
    u32 *thrW = ISP_Submod_Word(pCtx, &dgn->common, ISP_DGN20_UPTHR);
    u32 *gainW = ISP_Submod_Word(pCtx, &dgn->common, ISP_DGN20_STHGAIN);
    u32 *enW = ISP_Submod_Word(pCtx, &dgn->common, ISP_DGN20_STHEN);
    // Checked before anything changes, so a failure leaves the state, the share and the registers
    // as they were.
    if (a0 == nullptr || rgr == nullptr || bgb == nullptr || thrW == nullptr || gainW == nullptr || enW == nullptr)
        return RET_BAD_VALUE;
    DGN_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    isp_share_t *share = pCtx->share;

    // 1-2: bypass bit and digital gain.
    ISP_Field_Set(a0, 31, 1, ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_DGN));
    // With aeMode 0 the AE's gain is ignored and the value already in the state is used again.
    if (info->aeMode != 0) dgn->dgain = info->aeDigitalGain;
    ISP_Field_Set(a0, 0, 20, dgn->dgain & k_dgainMask);
    // Read back from the word, so the share gets the 20 bits programmed, not the wider state
    // value.
    const u32 programmed = *a0 & k_dgainMask;
    if (share != nullptr) share->ispGain = programmed;

    // 3: the AWB gains within the tuning's range.
    u32 awb[3] = {info->wbGain[0], info->wbGain[1], info->wbGain[2]};
    Clamp_Wb(info, awb);
    u32 published[3] = {awb[0], awb[1], awb[2]};

    // 4: channel gains, with BLC's compensation of the same frame (1024 each without BLC).
    u32 blc[3];
    ISP_BLC20_Get_Gains(pCtx, blc);
    if (info->awbMode != 0 || info->awbGainUpdated != 0) {
        // Also taken into the state, so gains of a manual write are held once the flag clears.
        Take_Wb(dgn, blc, awb);
    } else {
        // The gains in effect, back-computed from the programmed channel gains.
        const u32 src[3] = {dgn->chGain[DGN_CH_R], dgn->chGain[DGN_CH_GR], dgn->chGain[DGN_CH_B]};
        // Reverses Take_Wb with rounding: 283 under a BLC gain of 1100 gives (289792 + 550) / 1100
        // = 263, the gain that went in. Dividing by this frame's BLC gain means the result can
        // move while the channel gain is held. A zero BLC gain skips the division.
        for (u32 i = 0; i < 3; ++i) {
            const u64 p = static_cast<u64>(src[i] & k_chMask) * 1024u;
            published[i] = static_cast<u32>(blc[i] != 0 ? (p + blc[i] / 2u) / blc[i] : p);
        }
    }
    // Rewritten from the state every frame, because a frame with white balance off leaves 256 in
    // these words.
    Set_Channels(pCtx, dgn, dgn->chGain[DGN_CH_R], dgn->chGain[DGN_CH_GR], dgn->chGain[DGN_CH_GB],
                 dgn->chGain[DGN_CH_B]);
    if (share != nullptr)
        for (u32 i = 0; i < 3; ++i) share->wbGain[i] = published[i];
    // 5: white balance off.
    if (dgn->wbEnable == 0) Set_Channels(pCtx, dgn, 256, 256, 256, 256);

    // 6: stretch enable and up ratio from the tuning.
    const tune_isp_params_t *tune = info->pTuneIsp;
    // In manual mode, or without enabled tuning, sthEnable and upRatio keep their present values.
    if (ISP_Submod_Get_Manual_Mode(pCtx, ISP_MOD_DGN) != 1 && tune != nullptr && tune->dgn.dgnTuneEnable != 0) {
        u32 en = 0, ratio = 0;
        // Both tables are looked up by triggerGain; the last argument is 0 for the switch table
        // and 1 for the interpolated one.
        Calculate_Dynamic_Parameters(&en, reinterpret_cast<const u32 *>(&tune->dgn.dgnGainSwitchTab), 1,
                                     info->triggerGain, 0);
        Calculate_Dynamic_Parameters(&ratio, reinterpret_cast<const u32 *>(&tune->dgn.dgnGainInterpTab), 1,
                                     info->triggerGain, 1);
        // A one-bit switch, as the event and the register take it: bit 0 of the table's value.
        dgn->sthEnable = static_cast<u8>(en & 1u);
        // Limited before the narrowing to 16 bits, where 70000 would otherwise turn into 4464.
        dgn->upRatio = static_cast<u16>(ratio <= k_ratioMax ? ratio : k_ratioMax);
    }

    // 7: up level, every frame.
    ISP_DGN20_Calc_Blc_Up_Level(dgn, Histogram(pCtx));
    ISP_Field_Set(thrW, 0, 12, dgn->upThr);
    ISP_Field_Set(enW, 0, 1, dgn->sthEnable);
    // While the stretch is disabled the gain word keeps its last value.
    if (dgn->sthEnable != 0) ISP_Field_Set(gainW, 0, 22, ISP_DGN20_Stretch_Gain(dgn->upThr));

    // 8
    DGN_LOG(LOG_LEVEL_INFO, "CID:%d, FrameN:%d, ispDGain:%d, ctl:%d, input:%d, blcSthEnable:%d, blcSthUpThr:%d",
            pCtx->camId, pCtx->frameNum, programmed, dgn->dgain, info->aeDigitalGain, dgn->sthEnable, dgn->upThr);
    DGN_LOG(LOG_LEVEL_INFO, "CID:%d, awb gain input:(%d, %d, %d),channelGain(%d,%d,%d,%d)", pCtx->camId,
            info->wbGain[0], info->wbGain[1], info->wbGain[2], ISP_Field_Get(*rgr, 0, 12), ISP_Field_Get(*rgr, 16, 12),
            ISP_Field_Get(*bgb, 16, 12), ISP_Field_Get(*bgb, 0, 12));

    // 9
    const s32 ret = ISP_Append_Batch_Cmd(pCtx->execPool, pCtx->frameNum + pCtx->frameDelay, ISP_Hw_Delay(pCtx),
                                         ISP_DGN20_REG_NUM, ISP_CMD_WRITE, ISP_DGN20_BASE, a0, 0);
    DGN_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return ret;
}

s32 ISP_DGN20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    // The node's parameter count reaches one id past ISP_GAIN_X: that id is not the block's.
    if (pCtx != nullptr && pEvt != nullptr && pEvt->evtId > ISP_DGN20_EVT_LAST) return RET_OK;
    // A null context or event skips the id test above and is left to the common handler, which
    // gets the block's own event function as its last argument.
    return ISP_Submod_Handle_Evt(pCtx, pEvt, &k_desc, ISP_DGN20_API_Handle_Evt);
}

s32 ISP_DGN20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_DGN); }
s32 ISP_DGN20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
