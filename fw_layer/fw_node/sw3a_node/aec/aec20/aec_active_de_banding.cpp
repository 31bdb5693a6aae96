// Anti-banding detection: a 64-point fixed-point FFT of the ADB block's row-band samples finds a
// 100 Hz or 120 Hz flicker line and sets the tuning's anti-flicker frequency to match, so that the
// exposure table is rebuilt on whole flicker periods.
// The arithmetic is the hardware reference's 32-bit integer arithmetic; it wraps on purpose (a
// bright DC term squares past 32 bits), so every wrapping operation goes through unsigned types.
#include <algorithm>
#include <cstring>

#include "aec20_ctx.h"

// round(sin(k x pi / 64) x 1024), k = 0..32: a quarter wave.
constexpr s32 sinp4Lut[33] = {0,   50,  100, 150, 200, 249, 297, 345, 392, 438, 483,  526,  569,  610,  650,  688, 724,
                              759, 792, 822, 851, 878, 903, 926, 946, 964, 980, 993, 1004, 1013, 1019, 1023, 1024};

namespace {

constexpr u32 k_holdFrames = 128;
constexpr u32 k_freqLow = 81;    // Hz of flicker (twice the mains)
constexpr u32 k_freqHigh = 139;
constexpr u32 k_freq60From = 112;

s32 Wrap_Add(s32 a, s32 b) { return static_cast<s32>(static_cast<u32>(a) + static_cast<u32>(b)); }
s32 Wrap_Sub(s32 a, s32 b) { return static_cast<s32>(static_cast<u32>(a) - static_cast<u32>(b)); }
u32 Wrap_Mul(s32 a, s32 b) { return static_cast<u32>(a) * static_cast<u32>(b); }

}  // namespace

s32 AE_Adb_Sin2p(s32 k, s32 n)
{
    if (k < 0 || k > n || n <= 0) return 1023;
    const s32 step = 128 / n;
    const s32 q1 = n >> 2;
    const s32 q2 = n >> 1;
    const s32 q3 = (3 * n) >> 2;
    if (k < q1) return sinp4Lut[k * step];
    if (k < q2) return sinp4Lut[(q2 - k) * step];
    if (k < q3) return -sinp4Lut[(k - q2) * step];
    return -sinp4Lut[(n - k) * step];
}

s32 AE_Adb_Cos2p(s32 k, s32 n)
{
    if (k < 0 || k > n || n <= 0) return 1023;
    const s32 step = 128 / n;
    const s32 q1 = n >> 2;
    const s32 q2 = n >> 1;
    const s32 q3 = (3 * n) >> 2;
    if (k < q1) return sinp4Lut[(q1 - k) * step];
    if (k < q2) return -sinp4Lut[(k - q1) * step];
    if (k < q3) return -sinp4Lut[(q3 - k) * step];
    return sinp4Lut[(k - q3) * step];
}

void AE_Adb_Complex_Mul(const ae_adb_complex_t *a, const ae_adb_complex_t *b, ae_adb_complex_t *out)
{
    const u32 re = Wrap_Mul(a->re, b->re) - Wrap_Mul(a->im, b->im);
    const u32 im = Wrap_Mul(a->im, b->re) + Wrap_Mul(b->im, a->re);
    out->re = static_cast<s32>(re) >> 10;
    out->im = static_cast<s32>(im) >> 10;
}

void AE_Adb_FFT(ae_adb_complex_t *x, u32 n)
{
    if (x == nullptr || n < 2 || n > AE_ADB_POINTS) return;
    // 1. Bit-reversal order.
    u32 j = 0;
    for (u32 i = 1; i < n; i++) {
        u32 m = n / 2;
        while (m > 0 && j >= m) {
            j -= m;
            m /= 2;
        }
        j += m;
        if (j > i) std::swap(x[i], x[j]);
    }
    // 2. Butterflies, no scaling between stages.
    for (u32 h = 1; h < n; h *= 2) {
        for (u32 k = 0; k < h; k++) {
            const s32 angle = static_cast<s32>(k * n / h);
            const ae_adb_complex_t w = {AE_Adb_Cos2p(angle, static_cast<s32>(2 * n)),
                                        -AE_Adb_Sin2p(angle, static_cast<s32>(2 * n))};
            for (u32 p = k; p + h < n; p += 2 * h) {
                const u32 q = p + h;
                ae_adb_complex_t t;
                AE_Adb_Complex_Mul(&x[q], &w, &t);
                x[q] = {Wrap_Sub(x[p].re, t.re), Wrap_Sub(x[p].im, t.im)};
                x[p] = {Wrap_Add(x[p].re, t.re), Wrap_Add(x[p].im, t.im)};
            }
        }
    }
}

void AE_Adb_Power(const ae_context_t *ctx, const ae_adb_complex_t *x, u32 *power)
{
    for (u32 k = 0; k < AE_ADB_BINS; k++) {
        const u32 p = (Wrap_Mul(x[k].im, x[k].im) + Wrap_Mul(x[k].re, x[k].re)) * ctx->adbAmplifAmplit;
        const s32 sp = static_cast<s32>(p);
        // A power that wrapped past the sign bit is divided towards zero, as the hardware reference does.
        power[k] = sp >= 0 ? (p + 512) >> 10 : static_cast<u32>(sp / 1024);
    }
}

// Bins are compared as the signed values the power step gives; a bin that wrapped negative is no peak.
u32 AE_Adb_Scan(const ae_context_t *ctx, u32 peak, const u32 *bins, u32 peakLoc)
{
    const s32 gap = static_cast<s32>(std::min<u32>(ctx->adbFrmPeakValleyGap, 31));
    const s32 lo = std::max<s32>(static_cast<s32>(peakLoc) - gap, 0);
    const s32 hi = std::min<s32>(static_cast<s32>(peakLoc) + gap, 31);
    u64 valley = 0;
    for (s32 i = 1; i < static_cast<s32>(AE_ADB_BINS); i++) {
        if (i >= lo && i <= hi) continue;
        const u32 side = bins[i] == 0 ? 1u : bins[i];
        // The coefficient (up to 4095) times a bin needs 64 bits.
        if (static_cast<u64>(peak) < ((static_cast<u64>(side) * ctx->adbFrmPeakCoef) >> 3)) return 0;
        valley += bins[i];
    }
    const s64 allowed = static_cast<s64>(ctx->adbFrmValleyThr) * (lo - hi + 31);
    return allowed >= 0 && valley <= static_cast<u64>(allowed) ? 1 : 0;
}

u32 AE_Adb_DetectResult(const ae_context_t *ctx, const u32 *bins, u32 *flag, u32 *peakLoc)
{
    u32 loc = 0;
    s32 best = 0;
    for (u32 k = 1; k < AE_ADB_BINS; k++) {
        const s32 v = static_cast<s32>(bins[k]);
        if (v > best) {
            best = v;
            loc = k;
        }
    }
    *peakLoc = loc;
    *flag = loc != 0 ? AE_Adb_Scan(ctx, bins[loc], bins, loc) : 0;
    return *flag;
}

namespace {

constexpr u32 k_flicker50 = 100;  // Hz of flicker under 50 Hz and 60 Hz mains
constexpr u32 k_flicker60 = 120;
constexpr u32 k_rowBlock = 128;     // the ADB block counts rows in whole blocks of 128
constexpr u32 k_binFrac = 1024;     // fractions of a bin
constexpr u64 k_usQ12 = 4096000000ull;  // 10^6 us in Q12
// A line this near the middle between two bins can peak in either: the mirror of the line at the
// negative frequency pulls the low bins by up to about 0.09 bin. Lines nearer the middle than
// this margin do not count as held apart.
constexpr u32 k_minMargin = 92;
constexpr u32 k_windowHoldFrames = 8;  // frames before the block counts the chosen window (apply delay)
constexpr u32 k_shutterBase = 16000000;  // 1/16 Hz x us

// Where a line of `hz` lies across a window of `us` Q12 microseconds, in 1/1024 bins.
u64 Line_Pos(u32 hz, u64 rows, u64 rowTime)
{
    const u64 span = rows * rowTime;  // Q12 us; rows < 8192, a row time below 2^34
    return (static_cast<u64>(hz) * k_binFrac * span + k_usQ12 / 2) / k_usQ12;
}

// The bin a line at `pos` peaks in: bin 0 is the picture's mean, so a line below half a bin still
// peaks in bin 1.
u32 Line_Bin(u64 pos) { return static_cast<u32>(std::max<u64>((pos + k_binFrac / 2) / k_binFrac, 1)); }

u32 Line_Margin(u64 pos)
{
    if (pos < k_binFrac / 2) return k_binFrac / 2;  // deep in bin 1 wherever it is
    const u32 frac = static_cast<u32>(pos % k_binFrac);
    return frac >= k_binFrac / 2 ? frac - k_binFrac / 2 : k_binFrac / 2 - frac;
}

}  // namespace

ae_adb_window_t AE_Adb_Window_Bins(u32 rows, u64 rowTime)
{
    const u64 p100 = Line_Pos(k_flicker50, rows, rowTime);
    const u64 p120 = Line_Pos(k_flicker60, rows, rowTime);
    return {rows, Line_Bin(p100), Line_Bin(p120), std::min(Line_Margin(p100), Line_Margin(p120))};
}

ae_adb_window_t AE_Adb_Choose_Window(u32 height, u64 rowTime)
{
    ae_adb_window_t best{0, 0, 0, 0};
    if (rowTime == 0) return best;
    // Longest windows first: on equal margins the one that averages more rows wins.
    for (u32 rows = height & 0x1F80u; rows >= k_rowBlock; rows -= k_rowBlock) {
        const ae_adb_window_t w = AE_Adb_Window_Bins(rows, rowTime);
        if (w.bin100 == w.bin120 || w.bin120 >= AE_ADB_BINS || w.margin < k_minMargin) continue;
        if (best.rows == 0 || w.margin > best.margin) best = w;
    }
    return best;
}

void AE_Adb_Set_Window(ae_context_t *ctx)
{
    // Rows of an HDR frame interleave the exposures: each exposure's row takes two or three lines.
    u64 rowTime = ctx->lineTime;
    if (ctx->hdrMode == AE_HDR_DOL2) rowTime *= 2;
    if (ctx->hdrMode == AE_HDR_DOL3) rowTime *= 3;
    const u32 counted = ctx->sensorHeight & 0x1F80u;
    const ae_adb_window_t w = AE_Adb_Choose_Window(ctx->sensorHeight, rowTime);
    const u8 wasAmbiguous = ctx->adbBinsAmbiguous;
    const ae_adb_window_t used = w.rows != 0 ? w : AE_Adb_Window_Bins(counted, rowTime);
    ctx->adbBinsAmbiguous = w.rows == 0 ? 1 : 0;
    ctx->adbWindowRows = static_cast<u16>(used.rows);
    ctx->adbBin100 = static_cast<u8>(std::min<u32>(used.bin100, 255));
    ctx->adbBin120 = static_cast<u8>(std::min<u32>(used.bin120, 255));
    // The block counts our window from a few frames on; the spectra before it are of its own.
    ctx->statsCtrl.adbRowBlocks = static_cast<u8>(w.rows / k_rowBlock);
    if (w.rows != 0 && w.rows != counted) ctx->adbHoldCnt = k_windowHoldFrames;
    // The bin width of the window in 1/16 Hz.
    const u64 readout = static_cast<u64>(used.rows) * rowTime;
    if (readout < AE_Q12_ONE) {
        ctx->adbLineShutterTime = k_shutterBase;
    } else {
        const u64 p = readout >> 12;
        ctx->adbLineShutterTime = static_cast<u32>((p / 2 + k_shutterBase) / p);
    }
    AE_LOG(LOG_LEVEL_DBG, "adbLineShutterTime:%d, lineTime:%d", ctx->adbLineShutterTime, ctx->lineTime);
    AE_LOG(LOG_LEVEL_CFG, "CID:%d, anti-banding window %u rows: 100 Hz in bin %u, 120 Hz in bin %u", ctx->camId,
           used.rows, used.bin100, used.bin120);
    if (ctx->adbBinsAmbiguous != 0 && wasAmbiguous == 0) {
        AE_LOG(LOG_LEVEL_WARN,
               "CID:%d, anti-banding cannot tell 100 Hz from 120 Hz flicker (50 Hz from 60 Hz mains): no window of "
               "%u rows at %u ns a row holds them in different bins; keeping the tuned %u Hz",
               ctx->camId, ctx->sensorHeight, static_cast<u32>(rowTime * 1000 >> 12),
               ctx->pTuning != nullptr ? ctx->pTuning->antiFlickerFrequency : 0u);
    }
}

u32 AE_Adb_Bin_Freq(const ae_context_t *ctx, u32 peakLoc)
{
    if (peakLoc == 0) return 0;
    if (peakLoc == ctx->adbBin100) return k_flicker50;
    if (peakLoc == ctx->adbBin120) return k_flicker60;
    return 0;
}

void AE_Adb_Frm_Proc(ae_context_t *ctx)
{
    if (ctx == nullptr || ctx->pStats == nullptr) return;
    const u8 *block = ctx->pStats + AE_STATS_ADB;
    u32 flag = 0;
    u32 freq = 0;
    u32 peakLoc = 0;
    u32 frameStart = ctx->frameNum;
    u32 updated = 0;
    // 1. Statistics not refreshed since the last frame: nothing to learn from them.
    if (memcmp(block, ctx->adbPrevStats, AE_STATS_ADB_BYTES) != 0) {
        updated = 1;
        // 2. Copy and transform.
        memcpy(ctx->adbPrevStats, block, AE_STATS_ADB_BYTES);
        ae_adb_complex_t x[AE_ADB_POINTS];
        memcpy(x, block, sizeof(x));
        AE_Adb_FFT(x, AE_ADB_POINTS);
        // 3. Power.
        u32 power[AE_ADB_BINS];
        AE_Adb_Power(ctx, x, power);
        bool decide = true;
        const u32 *spectrum = power;
        u32 averaged[AE_ADB_BINS];
        if (ctx->adbDetectMode == 1) {
            // 4. Accumulate over adbFwFrameNumThr + 1 spectra.
            if (ctx->adbAccumCnt < ctx->adbFwFrameNumThr) {
                for (u32 k = 0; k < AE_ADB_BINS; k++)
                    ctx->adbAccum[k] = AE_Sat_U32(static_cast<u64>(ctx->adbAccum[k]) + power[k]);
                ctx->adbAccumCnt++;
                decide = false;
                frameStart = 0;
            } else {
                const u64 count = static_cast<u64>(ctx->adbFwFrameNumThr) + 1;
                for (u32 k = 0; k < AE_ADB_BINS; k++)
                    averaged[k] = static_cast<u32>((static_cast<u64>(ctx->adbAccum[k]) + power[k]) / count);
                memset(ctx->adbAccum, 0, sizeof(ctx->adbAccum));
                ctx->adbAccumCnt = 0;
                spectrum = averaged;
                frameStart = static_cast<u32>((static_cast<u64>(ctx->frameNum) + 1) * count - 1);
            }
        }
        if (decide) {
            // 6. Decision; 7. frequency.
            AE_Adb_DetectResult(ctx, spectrum, &flag, &peakLoc);
            // The window was chosen so that 100 Hz and 120 Hz lines peak in bins of their own: the
            // peak's bin names the frequency (a multiple of the bin width would read 75 or 150 Hz).
            if (flag == 1) freq = AE_Adb_Bin_Freq(ctx, peakLoc);
            if (ctx->adbBinsAmbiguous != 0) {
                // Either frequency may have made the line: the tuned one stays, and is the one shown.
                freq = freq != 0 && ctx->pTuning != nullptr ? 2u * ctx->pTuning->antiFlickerFrequency : 0u;
            } else if (freq >= k_freqLow && freq <= k_freqHigh && ctx->pTuning != nullptr) {
                ctx->adbDetectFreq = static_cast<u8>(freq >> 1);
                ctx->adbFreqApplied = ctx->pTuning->antiFlickerFrequency;
                ctx->adbHoldCnt = k_holdFrames;
                ctx->pTuning->antiFlickerFrequency = freq >= k_freq60From ? 60 : 50;
            }
        }
    }
    // 8. Log.
    if (AE_Log_Frame(ctx) || flag == 1) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d, FrameN:%6d, bandFlag:%d, bandFreq:%3d, peakLoc:%3d, frameStart:%6d, adbStatsHadUpdate:%d",
               ctx->camId, ctx->frameNum, flag, freq, peakLoc, frameStart, updated);
    }
}
