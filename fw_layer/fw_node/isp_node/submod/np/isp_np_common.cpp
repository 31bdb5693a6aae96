// The noise-profile computation: profiles by sensor gain, scaled to the combined image and merged
// along the entry axis where CMB changes exposure.
#include "np/isp_np_common.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "iq_utils.h"
#include "isp_submod_common.h"
#include "np/np20/isp_np20.h"
#include "os_utils.h"

namespace {

// Builds one frame's 128-entry noise profile and packs it into the NP register image; the register
// write is left to the caller. Noise_Profile_Update first loads a profile per exposure through
// Profile, taking the sensor gain as key. In the two- and three-exposure modes it then turns CMB's
// switch thresholds into entry indexes with Thr_Index and NP_Index, scales each profile by its
// weight and exposure ratio, and joins neighbours with Blend. When a weight or ratio needed for
// merging is 0, the long profile goes out unscaled.
constexpr u32 k_logBit = LOG_ISP_GROUP_NP;
constexpr u32 k_cmbThrLm = 0x83C00CECu;
constexpr u32 k_cmbThrMs = 0x83C00CF0u;

// (a + b / 2) / b in unsigned 32 bits, a / b when the sum wraps.
u32 Round_Div(u32 a, u32 b)
{
    // A zero divisor gives the dividend back. Otherwise half the divisor is added to round: 330 /
    // 128 becomes (330 + 64) / 128 = 3, where plain division gives 2.
    if (b == 0) return a;
    const u32 s = a + b / 2u;
    return s < a ? a / b : s / b;
}

// The thresholds are 13-bit fields, so v stays at or below 8191 x 4096. A double holds that
// exactly, and a perfect square is not pushed up by the ceiling.
u32 Ceil_Sqrt(u64 v) { return static_cast<u32>(std::ceil(std::sqrt(static_cast<double>(v)))); }

// Threshold as an entry index: 64 x ceil(sqrt(thr x 4096 / ratio)); the product when ratio is 0.
u32 Thr_Index(u32 thr, u64 ratio)
{
    // The ratio is in 4096ths. Threshold 1024 at ratio 16384 (4.0) gives q = 256, root 16, level
    // 64 x 16 = 1024 and entry 78.
    const u64 n = static_cast<u64>(thr) * 4096u;
    const u64 q = ratio != 0 ? n / ratio : n;
    return NP_Index(64u * Ceil_Sqrt(q));
}

// ceilDiv((hi^k - i^k) x a + (i^k - mid^k) x b, hi^k - mid^k) with u64 powers.
u32 Blend(u32 i, u32 mid, u32 hi, u32 k, u32 a, u32 b)
{
    // Needs mid <= i <= hi and mid < hi, or the unsigned differences wrap or the divisor is 0.
    // With k = 1, mid 10, hi 20, i 15, a 40 and b 20 this is (5 x 40 + 5 x 20) / 10 = 30. A higher
    // k holds the result near a for longer.
    const u64 pi = Power(i, k), pm = Power(mid, k), ph = Power(hi, k);
    const u64 num = (ph - pi) * a + (pi - pm) * b;
    return Math_OS_DIV_Float_Round(static_cast<double>(num), static_cast<double>(ph - pm));
}

void Profile(const isp_info_t *info, u32 gain, bool useTune, bool hdr, u32 *out)
{
    // With no table for the chosen source, out is left untouched, so callers must clear it first.
    const u32 *tab = nullptr;
    if (useTune && info->pTuneIsp != nullptr)
        tab = reinterpret_cast<const u32 *>(&info->pTuneIsp->np.npLutTab);
    else if (!useTune && info->pCalib != nullptr)
        tab = hdr ? reinterpret_cast<const u32 *>(&info->pCalib->noise.calNoiseProfileDOLTab)
                  : reinterpret_cast<const u32 *>(&info->pCalib->noise.calNoiseProfileLinearTab);
    if (tab != nullptr) Calculate_Dynamic_Parameters(out, tab, NP_ENTRY_NUM, gain, 1);
}

}  // namespace

// The axis steps by 1 up to level 4, by 2 up to 100, by 32 up to 900 and by 64 up to 4096, which
// lands on entry 126. A higher level comes back unchanged and may lie past the table, so callers
// cap the result at NP_ENTRY_NUM.
u32 NP_Index(u32 v)
{
    if (v <= 4) return v;
    if (v <= 100) return 4 + (v - 4) / 2;
    if (v <= 900) return 52 + (v - 100) / 32;
    if (v <= 4096) return 77 + (v - 900) / 64;
    return v;
}

void Noise_Profile_Update(isp_ctx_t *pCtx)
{
    auto *o = pCtx != nullptr ? reinterpret_cast<isp_np20_t *>(pCtx->modules[ISP_MOD_NP]) : nullptr;
    if (o == nullptr || pCtx->info == nullptr) return;
    const isp_info_t *info = pCtx->info;
    u32 *regs = ISP_Submod_Word(pCtx, &o->common, NP_REG_BASE);
    if (regs == nullptr) return;
    ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_INFO, "CID:%u, sensorGainLong:%u, sensorGainMiddle:%u, sensorGainShort:%u",
                   pCtx->camId, info->sensorGain[0], info->sensorGain[1], info->sensorGain[2]);
    u32 L[NP_ENTRY_NUM], M[NP_ENTRY_NUM], S[NP_ENTRY_NUM], out[NP_ENTRY_NUM];
    // Zeros stand in for a profile that Profile cannot load or that the HDR mode does not ask for.
    memset(L, 0, sizeof L);
    memset(M, 0, sizeof M);
    memset(S, 0, sizeof S);
    const bool useTune = info->pTuneIsp != nullptr && info->pTuneIsp->np.npLutUseTune != 0;
    const u32 mode = info->hdrMode;
    // Modes 1 and 3 merge two exposures, modes 2 and 4 merge three; this choice also selects the
    // merge branch below.
    const bool two = mode == 1 || mode == 3;
    const bool three = mode == 2 || mode == 4;
    if (mode == 0) {
        Profile(info, info->sensorGain[0], useTune, false, L);
    } else if (two || three) {
        Profile(info, info->sensorGain[0], useTune, true, L);
        Profile(info, info->sensorGain[1], useTune, true, M);
        if (three) Profile(info, info->sensorGain[2], useTune, true, S);
    } else if (mode == 5 && !useTune) {
        Profile(info, info->sensorGain[0], useTune, true, L);
    }
    // The long profile is the default result; the merge branches overwrite it entry by entry.
    memcpy(out, L, sizeof out);

    // Each CMB word holds a lower threshold in bits 0-12 and an upper one in bits 16-28. A missing
    // word counts as 0, which puts both indexes at entry 0.
    const u32 *thrLm = ISP_Submod_Other_Word(pCtx, ISP_MOD_CMB, k_cmbThrLm);
    const u32 *thrMs = ISP_Submod_Other_Word(pCtx, ISP_MOD_CMB, k_cmbThrMs);
    const u32 thr1lm = thrLm != nullptr ? ISP_Field_Get(*thrLm, 0, 13) : 0u;
    const u32 thr2lm = thrLm != nullptr ? ISP_Field_Get(*thrLm, 16, 13) : 0u;
    const u32 thr1ms = thrMs != nullptr ? ISP_Field_Get(*thrMs, 0, 13) : 0u;
    const u32 thr2ms = thrMs != nullptr ? ISP_Field_Get(*thrMs, 16, 13) : 0u;
    const u32 lm = info->expRatio[0], ms = info->expRatio[1];
    // The per-entry log prints 128 lines, so it is held to one frame in a hundred.
    const bool debug = pCtx->frameNum % 100u == 0;

    if (two && o->npLGain != 0 && o->npMGain != 0) {
        if (lm == 0) {
            ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_ERR, "LM Ratio %d", 0);
        } else {
            // Every threshold stays on the axis, so t1 <= tMid <= t2 and no difference wraps.
            const u32 t1 = std::min(Thr_Index(thr1lm, lm), NP_ENTRY_NUM);
            const u32 t2 = std::min(std::max(t1, Thr_Index(thr2lm, lm)), NP_ENTRY_NUM);
            // npTransGainLM places the middle point between the thresholds in 1024ths. With t1 =
            // 78, t2 = 94 and a gain of 512, tMid is 78 + 8 = 86: entries 0-86 take L, 87-93 are
            // blended and 94 onward take M.
            const u32 tMid = t1 + Round_Div((t2 - t1) * o->npTransGainLM, 1024u);
            ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_INFO,
                           "L/MGain(%d,%d), Thr1/2lm(%d,%d), lmratio4096(%d), t1_tMidLM_t2(%d,%d,%d)", o->npLGain,
                           o->npMGain, thr1lm, thr2lm, lm, t1, tMid, t2);
            // The long profile shrinks by the square root of the exposure ratio. The factor 64
            // below is the root of 4096 and 128 is a weight of 1.0: weight 128, L = 40 and lm =
            // 16384 give 327680 / 16384 = 20.
            const double dl = std::sqrt(static_cast<double>(lm)) * 128.0;
            for (u32 i = 0; i < NP_ENTRY_NUM; ++i) {
                const u32 npl = Math_OS_DIV_Float_Round(static_cast<double>(o->npLGain * L[i] * 64u), dl);
                const u32 npm = Round_Div(o->npMGain * M[i], 128u);
                // Testing tMid first means Blend runs only with tMid < i < t2, so its divisor is
                // not 0 even when the thresholds coincide.
                const u32 e = i <= tMid ? npl : i < t2 ? Blend(i, tMid, t2, o->npFitOrderLM, npl, npm) : npm;
                out[i] = e;
                if (debug)
                    ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_DBG,
                                   "t1/tMidLM/t2(%d,%d,%d), %3dth LUT modulation(L/M->MOD): %2d/%2d->%2d, NPL %d, NPM "
                                   "%d, L/MGain(%d,%d), TransGainLM %d, fitOrderLM %d\n",
                                   t1, tMid, t2, i, L[i], M[i], e, npl, npm, o->npLGain, o->npMGain, o->npTransGainLM,
                                   o->npFitOrderLM);
            }
        }
    } else if (three && o->npLGain != 0 && o->npMGain != 0 && o->npSGain != 0) {
        if (lm == 0 || ms == 0) {
            ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_ERR, "LM Ratio: %d, MS Ratio: %d", lm, ms);
        } else {
            // In 64 bits: the product of two ratios of 16 is 2^32.
            const u64 ls = static_cast<u64>(lm / 64u) * (ms / 64u);
            // The L/M thresholds use the long-to-short ratio and the M/S ones the middle-to-short
            // ratio, which puts both pairs on the combined image's axis. Each maximum keeps t1 <=
            // t2 <= t3 <= t4, so the segments cannot overlap.
            const u32 t1 = std::min(Thr_Index(thr1lm, ls), NP_ENTRY_NUM);
            const u32 t2 = std::min(std::max(t1, Thr_Index(thr2lm, ls)), NP_ENTRY_NUM);
            const u32 t3 = std::min(std::max(t2, Thr_Index(thr1ms, ms)), NP_ENTRY_NUM);
            const u32 t4 = std::min(std::max(t3, Thr_Index(thr2ms, ms)), NP_ENTRY_NUM);
            const u32 tMidLm = t1 + Round_Div((t2 - t1) * o->npTransGainLM, 1024u);
            const u32 tMidMs = t3 + Round_Div((t4 - t3) * o->npTransGainMS, 1024u);
            ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_INFO,
                           "L/M/SGain(%d,%d,%d), Thr1/2lm(%d,%d), Thr1/2ms(%d,%d), lmratio4096(%d), msratio4096(%d), "
                           "t1_tMidLM_t2(%d,%d,%d), t3_tMidMS_t4(%d,%d,%d)",
                           o->npLGain, o->npMGain, o->npSGain, thr1lm, thr2lm, thr1ms, thr2ms, lm, ms, t1, tMidLm, t2,
                           t3, tMidMs, t4);
            // L is reduced by both ratios and M by the second one, while S takes its weight alone.
            // With both ratios at 16384 and weights of 128, an L of 40 becomes 10 and an M of 40
            // becomes 20.
            const double dl = std::sqrt(static_cast<double>(static_cast<u64>(lm) * ms)) * 128.0;
            const double dm = std::sqrt(static_cast<double>(ms)) * 128.0;
            for (u32 i = 0; i < NP_ENTRY_NUM; ++i) {
                const u32 npl = Math_OS_DIV_Float_Round(static_cast<double>(o->npLGain * L[i] * 4096u), dl);
                const u32 npm = Math_OS_DIV_Float_Round(static_cast<double>(o->npMGain * M[i] * 64u), dm);
                const u32 nps = Round_Div(o->npSGain * S[i], 128u);
                // The upper bounds t2 and t4 belong to the blends here, where Blend yields exactly
                // its second value, so each segment joins the next without a step.
                u32 e;
                if (i <= tMidLm)
                    e = npl;
                else if (i <= t2)
                    e = Blend(i, tMidLm, t2, o->npFitOrderLM, npl, npm);
                else if (i <= tMidMs)
                    e = npm;
                else if (i <= t4)
                    e = Blend(i, tMidMs, t4, o->npFitOrderMS, npm, nps);
                else
                    e = nps;
                out[i] = e;
                if (debug)
                    ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_DBG,
                                   "t1/tMidLM/t2/t3/tMidMS/t4(%d,%d,%d,%d,%d,%d), %3dth LUT modulation(L/M/S->MOD): "
                                   "%2d/%2d/%2d->%2d, NPL %d, NPM %d, NPS %d, L/M/SGain(%d,%d,%d), TransGainLM %d, "
                                   "TransGainMS %d, fitOrderLM %d, fitOrderMS %d\n",
                                   t1, tMidLm, t2, t3, tMidMs, t4, i, L[i], M[i], S[i], e, npl, npm, nps, o->npLGain,
                                   o->npMGain, o->npSGain, o->npTransGainLM, o->npTransGainMS, o->npFitOrderLM,
                                   o->npFitOrderMS);
            }
        }
    }
    // Four entries share a word with the lowest entry in the low byte, so entry 127 ends up in the
    // top byte of word 31.
    for (u32 k = 0; k < NP_REG_NUM; ++k)
        regs[k] = (out[4 * k] & 0xFFu) | ((out[4 * k + 1] & 0xFFu) << 8) | ((out[4 * k + 2] & 0xFFu) << 16) |
                  ((out[4 * k + 3] & 0xFFu) << 24);
}
