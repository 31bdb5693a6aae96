// The software local tone-mapping loop against an independent reference over frame sequences (with
// LTM copying each frame's results into its fields), its edge cases, its parameter events, a frame
// without statistics, and two cameras running the loop at once on one shared tuning set.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "ltm/ltm20/isp_ltm20.h"
#include "ltm_sw/ltm20_sw/isp_ltm20_sw.h"
#include "ltm_sw_ref.h"
#include "raw_gain_test_support.h"

namespace {

using hist_t = std::vector<u32>;

// ---- The reference, written from the loop's description (its targets in ltm_sw_ref.h) ----

using namespace tone_ref;

// One frame's inputs for both the loop and the reference. hist is not owned, so the histogram must
// outlive the frame. Building it as frame_in f{&h} leaves the other members at the defaults given
// here.
struct frame_in {
    const hist_t *hist;
    u32 lux = 300;
    u8 aeMode = 1;
    u8 highlight = 0;
    // A hold needs faceSel and faceTarget both at 1. direction then decides which movement of the
    // lighten strength is held back: 1 stops a decrease, 2 stops an increase.
    u8 faceSel = 0;
    u8 faceTarget = 0;
    u8 direction = 0;
    u32 lumaDiff = 0;
    u32 hdrMode = 0;
    u32 expRatio = 0;
    bool manual = false;
};

// The tuning words the reference reads (the same values as the loaded set's tables).
struct tables {
    // These words stay as loaded, while the loop writes its regions into the tuning set's curve
    // table. The reference takes the regions from its own parameters instead.
    std::vector<u32> lux, hlLux, curve, ratio;
    u32 filterTime = 7;
};

struct ltm_ref {
    // The 23 parameters before the first lookup. They matter when the first frame is manual,
    // because no table is read then.
    std::vector<u32> p{200, 128, 100, 990, 1, 30, 80, 120, 0, 184, 99, 5, 30, 50, 400, 128, 0, 0, 0, 0, 0, 0, 0};
    u32 filterTime = 0;
    u32 low = 0, high = 0, contrast = 0;
    float dark = 0.0f;
    u32 lighten = 0, prevLighten = 0, str = 128, prevStr = 128;
    // The prev values are where the first frame with AE on starts stepping from: lighten 0,
    // strength 128, alpha 2048, gain 200 and forward alpha 0. A fresh ltm_ref therefore matches a
    // loop that has just been initialised.
    u32 alpha = 2048, prevAlpha = 2048, gain = 0, prevGain = 200, fwd = 0, prevFwd = 0;
    u32 temporal = 0, base = 512;
    std::array<u32, 65> curve{};
    bool held = false;

    void Frame(const frame_in &in, const tables &t)
    {
        const hist_t &h = *in.hist;
        // In manual mode the parameters and the filter time of the last automatic frame stay in
        // force, but the targets are still computed from the new histogram.
        if (!in.manual) {
            filterTime = t.filterTime;
            p = iq_ref::Lookup((in.highlight == 1 ? t.hlLux : t.lux).data(), 23, in.lux, true);
        }
        const ltm_targets tg = Ltm_Targets(h, p, t.curve);
        // The level must be a histogram bin, 0 to 1023, so the second lux row's 2000 is kept as
        // 1023. The signed cast makes a very large unsigned word count as negative and become 0.
        p[P_DARK_LEVEL] = static_cast<u32>(std::clamp<s32>(static_cast<s32>(p[P_DARK_LEVEL]), 0, 1023));
        dark = tg.dark;
        low = tg.low;
        high = tg.high;
        contrast = tg.contrast;
        const u32 lightenTarget = tg.lighten, strTarget = tg.strength;
        // With AE on the value moves a tenth of the way to its target; with AE off it takes the
        // target at once.
        lighten = in.aeMode != 0 ? Ref_Step(10, prevLighten, lightenTarget) : lightenTarget;
        str = in.aeMode != 0 ? Ref_Step(10, prevStr, strTarget) : strTarget;
        // The hold compares this frame's stepped lighten with the last accepted one, so it must be
        // decided before prevLighten is updated. An unchanged lighten does not hold.
        held = in.faceSel == 1 && in.faceTarget == 1 &&
               ((in.direction == 1 && lighten < prevLighten) || (in.direction == 2 && lighten > prevLighten));
        // fwd and curve need no restoring here: they are assigned in the other branch alone, so a
        // held frame still has the last accepted ones.
        if (held) {
            lighten = prevLighten;
            str = prevStr;
            alpha = prevAlpha;
            gain = prevGain;
        } else {
            prevLighten = lighten;
            prevStr = str;
            alpha = in.aeMode != 0 ? Ref_Step(30, prevAlpha, tg.alpha) : tg.alpha;
            gain = in.aeMode != 0 ? Ref_Step(30, prevGain, tg.gain) : tg.gain;
            fwd = in.aeMode != 0 ? Ref_Step(30, prevFwd, tg.fwd) : tg.fwd;
            // The curve takes its target at once, even with AE on, unlike the stepped values
            // around it.
            curve = tg.curve;
            prevAlpha = alpha;
            prevGain = gain;
            prevFwd = fwd;
        }
        temporal = in.manual ? base : Ref_Temporal_Alpha(base, in.lumaDiff);
        // This comes last so that it replaces the filter time from the tuning set. Highlight mode
        // and manual mode both keep the earlier value.
        if (in.hdrMode == 1 && in.highlight == 0 && !in.manual) filterTime = iq_ref::Lookup(t.ratio.data(), 1, in.expRatio, true)[0];
    }
};

std::vector<u32> Row23(std::initializer_list<u32> v) { return std::vector<u32>(v); }

frame_in In(const hist_t &h, u32 lux, u8 aeMode = 1)
{
    frame_in f{&h};
    f.lux = lux;
    f.aeMode = aeMode;
    return f;
}

// ---- Fixture ----

class LtmSw : public RawGainTest {
protected:
    void SetUp() override
    {
        // The base class must run first, since the lines below use the context and the tuning set.
        RawGainTest::SetUp();
        ASSERT_NE(Sw(), nullptr);
        ASSERT_NE(ISP_LTM20_Object(m_ctx), nullptr);
        m_ctx->share->displayWidth = 1920;
        m_ctx->share->displayHeight = 1080;
        m_stats = std::make_unique<isp_stats_buf_t>();
        // The stream buffer carries the address as a plain integer; m_stats keeps ownership and
        // must live as long as frames are run.
        m_buf.addr = reinterpret_cast<u64>(m_stats.get());
        m_ctx->share->pCurStatsBuf = &m_buf;
        Tables(m_tune.get(), m_tab);
        m_ctx->info->hdrMode = 0;
        ASSERT_EQ(ISP_LTM20_SW_Initial(m_ctx), 0);
        ASSERT_EQ(ISP_LTM20_Initial(m_ctx), 0);
        ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_LTM, 0);
    }
    void TearDown() override
    {
        // Manual mode is cleared while the context still exists, before the base class takes the
        // fixture down.
        ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_LTM, 0);
        RawGainTest::TearDown();
    }
    // Two lux rows with distinct values (the second one's dark level beyond the histogram), a
    // highlight row, a three-row curve table and a two-row ratio table.
    static void Tables(tune_isp_params_t *tune, tables &t)
    {
        // The same numbers go into the tuning set and into t, so the loop and the reference start
        // from equal tables. Being static, it can fill another pair as well.
        tune->ltm.ltmTuneEnable = 1;
        tune->ltm.ltmSpatialFilterTime = 7;
        // Lux 100 and 500 hit a row exactly and lux 300 lies between them. Columns 12 and 13 hold
        // the curve regions, (10, 60) in the first row and (20, 80) in the second.
        t.lux = iq_ref::Table(23, {{100, Row23({150, 1000, 100, 990, 1, 30, 60, 200, 0, 184, 99, 40, 10, 60, 900, 3000,
                                                5000, 300, 100, 2000, 20, 180, 700})},
                                   {500, Row23({300, 500, 50, 950, 2, 20, 30, 250, 1, 200, 90, 2000, 20, 80, 1024, 4000,
                                                100, 512, 0, 4095, 0, 255, 1024})}});
        t.hlLux = iq_ref::Table(23, {{0, Row23({100, 2000, 200, 900, 3, 12, 10, 90, 0, 100, 80, 100, 5, 40, 600, 2500,
                                                 7, 9, 300, 900, 40, 60, 512})}});
        std::vector<u32> r0(65), r1(65), r2(65);
        // Three clearly different shapes: r0 rises by 64 a point and reaches the cap of 4095 at
        // the last one, r1 reaches it from point 43 on, and r2 falls from 4095 to 895. A blend
        // with the wrong weights then gives a different curve.
        for (u32 j = 0; j < 65; ++j) {
            r0[j] = std::min(64u * j, 4095u);
            r1[j] = std::min(96u * j, 4095u);
            r2[j] = 4095u - std::min(50u * j, 4095u);
        }
        // The first two regions start as 0 because the loop overwrites them with the dark-share
        // bounds of the current parameters; the third row stays at 90.
        t.curve = iq_ref::Table(65, {{0, r0}, {0, r1}, {90, r2}});
        t.ratio = iq_ref::Table(1, {{4096, {6}}, {16384, {12}}});
        t.filterTime = 7;
        Set_Table(tune->ltm.ltmLuxInterpTab, t.lux);
        Set_Table(tune->ltm.ltmHlSupLuxInterpTab, t.hlLux);
        Set_Table(tune->ltm.ltmCurveInterpTab, t.curve);
        Set_Table(tune->ltm.ltmRatioInterpTab, t.ratio);
    }
    isp_ltm20_sw_t *Sw() { return ISP_LTM20_SW_Object(m_ctx); }
    void Inputs(const frame_in &in)
    {
        // The loop reads its histogram from entry 1 of aacHist, so this is the one to fill.
        std::copy(in.hist->begin(), in.hist->end(), m_stats->aacHist[1]);
        isp_info_t *info = m_ctx->info;
        info->luxIndex = in.lux;
        info->aeMode = in.aeMode;
        info->highlightSupMode = in.highlight;
        info->faceStatsSel = in.faceSel;
        info->faceTargetActive = in.faceTarget;
        info->convDirection = in.direction;
        info->lumaDiff = in.lumaDiff;
        info->hdrMode = in.hdrMode;
        info->expRatio[0] = in.expRatio;
        // Set on every call, so a frame without the manual flag ends the manual mode of the frame
        // before it.
        ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_LTM, in.manual ? 1 : 0);
    }
    // One frame: the loop, then LTM's copy; the frame's buffer dropped.
    void Frame(const frame_in &in)
    {
        Inputs(in);
        // The loop must run before LTM, which copies the loop's fresh results into its register
        // fields. In the other order the registers would lag one frame behind.
        ASSERT_EQ(ISP_LTM20_SW_Execute(m_ctx), 0);
        ASSERT_EQ(ISP_LTM20_Execute(m_ctx), 0);
        ASSERT_EQ(Exec_Writes().size(), 41u);
        Clear_Exec();
    }
    // The loop's measurements and LTM's fields against the reference.
    void Expect(const ltm_ref &r)
    {
        const isp_ltm20_sw_t *sw = Sw();
        EXPECT_EQ(sw->lowCut, r.low);
        EXPECT_EQ(sw->highCut, r.high);
        EXPECT_EQ(sw->contrast, r.contrast);
        EXPECT_EQ(sw->darkPrc, r.dark);
        // The register takes at least 5, in five bits from bit 8. The table's 7 is stored as it
        // is, while a filter time of 0 would show as 5.
        EXPECT_EQ((W(ISP_LTM20_BASE) >> 8) & 31u, std::max(r.filterTime, 5u) & 31u);
        EXPECT_EQ(W(ISP_LTM20_GAIN) & 0xFFFFu, r.gain & 0xFFFFu);
        EXPECT_EQ((W(ISP_LTM20_GAIN) >> 16) & 0x1FFu, r.lighten & 0x1FFu);
        EXPECT_EQ(W(ISP_LTM20_AMP) & 0x1FFFu, r.alpha & 0x1FFFu);
        EXPECT_EQ((W(ISP_LTM20_AMP) >> 16) & 0xFFu, r.str & 0xFFu);
        EXPECT_EQ(W(ISP_LTM20_ALPHA) & 0x1FFFu, r.fwd & 0x1FFFu);
        EXPECT_EQ(W(ISP_LTM20_CLIP) & 0x3FFFFFFu, (r.p[P_CL_THR] & 0xFFFFu) | (r.p[P_CL_STR] & 0x3FFu) << 16);
        EXPECT_EQ(W(ISP_LTM20_LOCAL) & 0x7FFu, r.p[P_LOCAL_CONTRAST] & 0x7FFu);
        EXPECT_EQ(W(ISP_LTM20_HIST) & 0xFFFu, r.temporal & 0xFFFu);
        // Two curve points share a word, the even one in the low half. 65 points fill 32 words,
        // and point 64 stands alone in the word at offset 128.
        for (u32 k = 0; k < 32; ++k)
            EXPECT_EQ(W(ISP_LTM20_CURVE + 4 * k), (r.curve[2 * k] & 0xFFFFu) | r.curve[2 * k + 1] << 16) << "word " << k;
        EXPECT_EQ(W(ISP_LTM20_CURVE + 128) & 0xFFFFu, r.curve[64] & 0xFFFFu);
        // The shared gain is the product of alpha, maximum gain and lighten as they stand in the
        // registers, after being cut to their field widths.
        EXPECT_EQ(m_ctx->share->ltmGain, (W(ISP_LTM20_AMP) & 0x1FFFu) * (W(ISP_LTM20_GAIN) & 0xFFFFu) *
                                             ((W(ISP_LTM20_GAIN) >> 16) & 0x1FFu));
    }
    // Calls the loop's handler directly and passes data both ways: the value to write goes in, the
    // answer comes back in the same variable.
    s32 Event(u32 id, u32 dirt, u32 &data)
    {
        node_event_work_t e = Evt(id, dirt, data);
        const s32 r = ISP_LTM20_SW_Handle_Evt(m_ctx, &e.evt);
        data = e.evt.data;
        return r;
    }
    std::unique_ptr<isp_stats_buf_t> m_stats;
    stream_buf_t m_buf{};
    tables m_tab;
};

hist_t Band(u32 from, u32 to, u32 count)
{
    hist_t h(1024, 0);
    // Both ends are included, so Band(200, 400, 1000) has 201 filled bins. to must stay below
    // 1024.
    for (u32 i = from; i <= to; ++i) h[i] = count;
    return h;
}

struct hists {
    hist_t band = Band(200, 400, 1000);
    hist_t zero = hist_t(1024, 0);
    hist_t darkPeak;  // a tenth and more in bin 0: low cut 0
    hist_t bimodal;
    hist_t bright = Band(700, 1000, 3000);
    hist_t dim = Band(10, 120, 5000);
    hists()
    {
        darkPeak = Band(500, 600, 1000);
        // Bin 0 holds 60000 of 161000 pixels, about 37 %, so a search for the first tenth stops
        // there at once.
        darkPeak[0] = 60000;
        bimodal = Band(20, 60, 4000);
        for (u32 i = 800; i < 900; ++i) bimodal[i] = 2500;
    }
};

TEST_F(LtmSw, LoopMatchesTheReferenceOverFrames)
{
    const hists H;
    struct Seq {
        const char *name;
        std::vector<frame_in> frames;
    };
    auto F = [](const hist_t &h, u32 lux, u8 ae) {
        frame_in f{&h};
        f.lux = lux;
        f.aeMode = ae;
        return f;
    };
    // These helpers take a frame by value and return the changed copy, so they can be nested
    // without affecting another frame in the list.
    auto Face = [](frame_in f, u8 sel, u8 target, u8 dir) {
        f.faceSel = sel;
        f.faceTarget = target;
        f.direction = dir;
        return f;
    };
    auto Luma = [](frame_in f, u32 e) {
        f.lumaDiff = e;
        return f;
    };
    auto Hdr = [](frame_in f, u32 mode, u32 ratio, u8 hl) {
        f.hdrMode = mode;
        f.expRatio = ratio;
        f.highlight = hl;
        return f;
    };
    auto Manual = [](frame_in f) {
        f.manual = true;
        return f;
    };
    // The frames point into H, which must stay alive through the loop below. The order within a
    // sequence matters, because the steps and the hold depend on the frame before.
    const Seq seqs[] = {
        {"AE off jumps to the targets",
         {F(H.band, 100, 0), F(H.darkPeak, 300, 0), F(H.bimodal, 500, 0), F(H.dim, 800, 0), F(H.bright, 50, 0)}},
        {"AE on converges",
         {F(H.dim, 300, 1), F(H.dim, 300, 1), F(H.bright, 300, 1), F(H.bright, 300, 1), F(H.bimodal, 450, 1),
          F(H.darkPeak, 450, 1), F(H.band, 450, 1), F(H.band, 450, 1), F(H.band, 450, 1)}},
        {"highlight table", {Hdr(F(H.bimodal, 300, 1), 0, 0, 1), Hdr(F(H.dim, 300, 1), 0, 0, 1), F(H.dim, 300, 1)}},
        {"hold against a brightening AE",
         {Face(F(H.darkPeak, 100, 0), 1, 1, 1), Face(F(H.band, 100, 0), 1, 1, 1), Face(F(H.dim, 100, 1), 1, 1, 1),
          Face(F(H.darkPeak, 100, 1), 1, 1, 1), Face(F(H.band, 100, 1), 1, 1, 1)}},
        {"hold against a darkening AE",
         {Face(F(H.band, 100, 0), 1, 1, 2), Face(F(H.darkPeak, 100, 0), 1, 1, 2), Face(F(H.band, 100, 1), 1, 1, 2),
          Face(F(H.darkPeak, 100, 1), 1, 1, 2)}},
        {"one face flag never holds",
         {Face(F(H.darkPeak, 100, 0), 1, 0, 1), Face(F(H.band, 100, 0), 1, 0, 1), Face(F(H.darkPeak, 100, 0), 0, 1, 2),
          Face(F(H.band, 100, 0), 0, 1, 1)}},
        {"temporal alpha by luma error",
         {Luma(F(H.band, 300, 1), 0), Luma(F(H.band, 300, 1), 33), Luma(F(H.band, 300, 1), 48), Luma(F(H.band, 300, 1), 64),
          Luma(F(H.band, 300, 1), 95), Luma(F(H.band, 300, 1), 96), Luma(F(H.band, 300, 1), 300),
          Luma(F(H.band, 300, 1), 511), Luma(F(H.band, 300, 1), 5000)}},
        {"zero histogram between frames", {F(H.bimodal, 300, 1), F(H.zero, 300, 1), F(H.bimodal, 300, 1)}},
        {"manual mode freezes the parameters",
         {F(H.bimodal, 100, 1), Manual(Luma(F(H.dim, 500, 1), 60)), Manual(F(H.bright, 500, 1)), F(H.bright, 500, 1)}},
        {"DOL2 filter time by exposure ratio",
         {Hdr(F(H.band, 300, 1), 1, 4096, 0), Hdr(F(H.band, 300, 1), 1, 10000, 0), Hdr(F(H.band, 300, 1), 1, 90000, 1),
          Hdr(F(H.band, 300, 1), 2, 10000, 0), Manual(Hdr(F(H.band, 300, 1), 1, 16384, 0))}},
    };
    for (const Seq &s : seqs) {
        SCOPED_TRACE(s.name);
        // The loop starts again for each sequence together with a new reference, so no sequence
        // inherits the convergence state of another.
        ASSERT_EQ(ISP_LTM20_SW_Initial(m_ctx), 0);
        ltm_ref ref;
        for (size_t f = 0; f < s.frames.size(); ++f) {
            SCOPED_TRACE(testing::Message() << "frame " << f);
            Frame(s.frames[f]);
            ref.Frame(s.frames[f], m_tab);
            Expect(ref);
            // The loaded set holds the regions of this frame, unless the frame held.
            if (!ref.held) {
                // The loop writes the dark-share bounds it used into the shared curve table as the
                // regions of rows 0 and 1.
                EXPECT_EQ(m_tune->ltm.ltmCurveInterpTab.rows[0].region, ref.p[P_DARK_MIN_PRC]);
                EXPECT_EQ(m_tune->ltm.ltmCurveInterpTab.rows[1].region, ref.p[P_DARK_MAX_PRC]);
            }
        }
    }
}

TEST_F(LtmSw, MeasurementsOfNamedHistograms)
{
    const hists H;
    // All pixels in bins 200 to 400 with 100 and 990 per mille: a tenth is reached at bin 220 and
    // 99 % at bin 398.
    m_tune->ltm.ltmLuxInterpTab.rows[0].params[P_DARK_PRC] = 100;
    m_tune->ltm.ltmLuxInterpTab.rows[0].params[P_BRIGHT_PRC] = 990;
    // Of 201000 pixels a tenth is 20100. The count passes it with the 21st filled bin, 220. 99 %
    // is 198990, passed with the 199th, 398. Lux 100 selects the first row exactly, so its
    // percentages apply unmixed.
    Frame(In(H.band, 100));
    EXPECT_EQ(Sw()->lowCut, 220u);
    EXPECT_EQ(Sw()->highCut, 398u);
    EXPECT_EQ(Sw()->contrast, (398u << 8) / 220u);
    // A low cut of 0: the contrast is the high cut x 256.
    Frame(In(H.darkPeak, 100));
    EXPECT_EQ(Sw()->lowCut, 0u);
    // Dividing by a low cut of 0 is avoided, and the contrast becomes the high cut shifted by
    // eight bits.
    EXPECT_EQ(Sw()->contrast, Sw()->highCut * 256u);
    EXPECT_GT(Sw()->highCut, 0u);
    // An empty histogram: logged, cuts 0, contrast 0, dark share 0.
    Frame(In(H.zero, 100));
    EXPECT_TRUE(Logged("histSum 0"));
    EXPECT_EQ(Sw()->lowCut, 0u);
    EXPECT_EQ(Sw()->highCut, 0u);
    EXPECT_EQ(Sw()->contrast, 0u);
    EXPECT_EQ(Sw()->darkPrc, 0.0f);
}

TEST_F(LtmSw, ConvergenceStepsByTheDivisors)
{
    const hists H;
    // AE off: every value is its target at once; AE on: a tenth / a thirtieth of the gap, 1 inside
    // the divisor.
    Frame(In(H.dim, 100, 0));
    // A copy, not the pointer: Sw() refers to the live state, which the next frame changes.
    const isp_ltm20_sw_t before = *Sw();
    ltm_ref targets;
    // With AE off the reference jumps to its targets, so one such frame on the bright histogram
    // yields the values the loop should be heading for.
    targets.Frame(In(H.bright, 100, 0), m_tab);
    Frame(In(H.bright, 100, 1));
    const isp_ltm20_sw_t *sw = Sw();
    auto step = [](u32 div, u32 from, u32 to) {
        const u32 d = to > from ? to - from : from - to;
        const u32 s = d < div ? 1u : d / div;
        // A gap of 56 with divisor 10 moves 5, and a gap below the divisor moves 1. Equal values
        // have to be handled apart, as the unit step would otherwise push a settled value off its
        // target.
        return from == to ? to : (to > from ? from + s : from - s);
    };
    EXPECT_EQ(sw->maxLighten, step(10, before.maxLighten, targets.lighten));
    EXPECT_EQ(sw->amplifyStr, step(10, before.amplifyStr, targets.str));
    EXPECT_EQ(sw->amplifyAlpha, step(30, before.amplifyAlpha, targets.alpha));
    EXPECT_EQ(sw->maxGain, step(30, before.maxGain, targets.gain));
    EXPECT_EQ(sw->fwdMappingAlpha, step(30, before.fwdMappingAlpha, targets.fwd));
    // The gaps are wide enough that the steps are real fractions, not the unit step.
    EXPECT_GE(targets.lighten > before.maxLighten ? targets.lighten - before.maxLighten : before.maxLighten - targets.lighten, 20u);
    EXPECT_GE(targets.gain > before.maxGain ? targets.gain - before.maxGain : before.maxGain - targets.gain, 60u);
}

TEST_F(LtmSw, HoldKeepsTheLightenAgainstTheAeDirection)
{
    const hists H;
    // Lighten 110 at a contrast up to 2 x 256, 120 from 30 x 256: the dark-peak frame gives 120,
    // the band frame would bring it to 110.
    auto &row = m_tune->ltm.ltmLuxInterpTab.rows[0].params;
    // Lux 100 reads this row alone. The dark-peak frame has a low cut of 0 and so a contrast far
    // above 30 x 256; the band frame's contrast, (398 << 8) / 220 = 463, is below 2 x 256 = 512.
    row[P_MIN_LIGHTEN] = 110;
    row[P_MAX_LIGHTEN] = 120;
    row[P_DC_MIN] = 2;
    row[P_DC_MAX] = 30;
    struct Case {
        u8 sel, target, dir;
        bool holds;
        const char *line;
    };
    // The lighten falls from 120 to 110 in the second frame. That opposes direction 1 but agrees
    // with direction 2, so the second case must not hold, and neither may a case with one face
    // flag missing.
    const Case cases[] = {
        {1, 1, 1, true, "CID:0,The convergence DarkEnhance of LTM is opposite to AE(Increase)"},
        {1, 1, 2, false, nullptr},
        {0, 1, 1, false, nullptr},
        {1, 0, 1, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << +c.sel << +c.target << " direction " << +c.dir);
        ASSERT_EQ(ISP_LTM20_SW_Initial(m_ctx), 0);
        // Without the mark, the hold message from the first case would make the later checks for
        // its absence fail.
        Log_Mark();
        // The flags from the second frame on: the first one's rise from 0 is not in question.
        frame_in first = In(H.darkPeak, 100, 0), second = In(H.band, 100, 0);
        second.faceSel = c.sel;
        second.faceTarget = c.target;
        second.direction = c.dir;
        Frame(first);
        // The cases need this start: if the first frame did not reach 120, the second would show
        // no decrease to hold back.
        ASSERT_EQ(Sw()->maxLighten, 120u);
        const u32 alpha = Sw()->amplifyAlpha, gain = Sw()->maxGain;
        Frame(second);
        EXPECT_EQ(Sw()->maxLighten, c.holds ? 120u : 110u);
        if (c.holds) {
            EXPECT_EQ(Sw()->amplifyAlpha, alpha);
            EXPECT_EQ(Sw()->maxGain, gain);
            EXPECT_TRUE(Logged(c.line));
        } else {
            EXPECT_NE(Sw()->maxGain, gain);  // the dark share moved the gain target
            EXPECT_FALSE(Logged("opposite to AE"));
        }
    }
}

TEST_F(LtmSw, TemporalAlphaAndFilterTimeByMode)
{
    const hists H;
    // The base after Initial is 512. A luma error of 48 lowers it to 288 and one of 80 to 64,
    // while the small error 20 and the large one 1000 leave it unchanged.
    for (auto [err, want] : {std::pair{48u, 288u}, std::pair{80u, 64u}, std::pair{1000u, 512u}, std::pair{20u, 512u}}) {
        frame_in f = In(H.band, 100);
        f.lumaDiff = err;
        Frame(f);
        EXPECT_EQ(W(ISP_LTM20_HIST) & 0xFFFu, want) << "error " << err;
    }
    // DOL2 takes the ratio table (one row: 9); the other HDR modes keep the set's filter time.
    Set_Table(m_tune->ltm.ltmRatioInterpTab, iq_ref::Table(1, {{4096, {9}}}));
    for (u32 mode = 1; mode <= 5; ++mode) {
        frame_in f = In(H.band, 100);
        f.hdrMode = mode;
        f.expRatio = 8192;
        Frame(f);
        // Mode 1 must show the ratio table's 9 and the other modes the set's 7, although the same
        // exposure ratio is given to each.
        EXPECT_EQ((W(ISP_LTM20_BASE) >> 8) & 31u, mode == 1 ? 9u : 7u) << "mode " << mode;
    }
}

TEST_F(LtmSw, FrameWithoutStatisticsKeepsTheLastResults)
{
    const hists H;
    Frame(In(H.bimodal, 300));
    const isp_ltm20_sw_t before = *Sw();
    // The lambda is called where it is defined, so the snapshot of the 41 registers can be const.
    const std::vector<u32> words = [&] {
        std::vector<u32> w;
        for (u32 i = 0; i < 41; ++i) w.push_back(W(ISP_LTM20_BASE + 4 * i));
        return w;
    }();
    m_ctx->share->pCurStatsBuf = nullptr;
    // Frame() also checks that both Execute calls return 0 and that 41 words go out, so a missing
    // buffer still gives a complete update. Lux and histogram differ from the first frame, so a
    // loop that used them would show new results.
    Frame(In(H.dim, 500));
    EXPECT_TRUE(Logged("Err! no statistics buffer"));
    const isp_ltm20_sw_t *sw = Sw();
    EXPECT_EQ(sw->lowCut, before.lowCut);
    EXPECT_EQ(sw->contrast, before.contrast);
    EXPECT_EQ(sw->maxGain, before.maxGain);
    EXPECT_EQ(memcmp(sw->curve, before.curve, sizeof sw->curve), 0);
    for (u32 i = 0; i < 41; ++i) EXPECT_EQ(W(ISP_LTM20_BASE + 4 * i), words[i]) << i;
    m_ctx->share->pCurStatsBuf = &m_buf;
}

TEST_F(LtmSw, ParameterEvents)
{
    Sim_Isp_Test_Journal_Clear();
    struct Case {
        u32 id, dirt, data;
        s32 ret;
        u32 answer;
        // A signed 64-bit type, so that -1 can mean "no write" beside full 32-bit register
        // addresses.
        s64 writeAddr;  // the register written at once, -1 none
        const char *log;
    };
    // The cases build on each other and must stay in this order. The upper dark bound is set to 50
    // first; a lower bound of 60 is then brought down to 50, and an upper bound of 20 is raised to
    // 50.
    const Case cases[] = {
        {0x3200a, 1, 7, 0, 0, -1, nullptr},  // LTM_CONTRAST_RO right after Initial
        {0x3200a, 0, 9, 0, 9, -1, "Read Only API! Can't support Write"},
        {0x3200b, 1, 7, 0, 0, -1, nullptr},
        {0x3200d, 0, 3, 0, 5, ISP_LTM20_BASE, "tm_spatial_filter_time: write :0x83c011e0 0x"},
        {0x3200d, 1, 0, 0, 5, -1, "tm_spatial_filter_time: read val: 0x"},
        {0x32022, 0, 5000, 0, 4096, ISP_LTM20_ALPHA, "The para (5000) is limited to [0, 4096]."},
        {0x3200c, 0, 300, 0, 300, ISP_LTM20_HIST, "tm_hist_temporal_alpha: write :0x83c011f4 0x"},
        {0x32002, 0, 600, 0, 512, ISP_LTM20_LOCAL, nullptr},
        {0x32003, 0, 0, 0, 1, ISP_LTM20_GAIN, nullptr},
        {0x32004, 0, 77, 0, 77, ISP_LTM20_GAIN, "tm_lighten_str: write :0x83c011e8 0x"},
        {0x32006, 0, 4095, 0, 4095, ISP_LTM20_AMP, nullptr},
        {0x32018, 0, 50, 0, 50, -1, nullptr},
        {0x32017, 0, 60, 0, 50, -1, "darkMinPrc > darkMaxPrc, set darkMinPrc = darkMaxPrc"},
        {0x32018, 0, 20, 0, 50, -1, "darkMaxPrc < darkMinPrc , set darkMaxPrc = darkMinPrc"},
        {0x3200e, 0, 2000, 0, 1000, -1, "The para (2000) is limited to [0, 1000]."},
        {0x32019, 0, 0, 0, 1, -1, nullptr},
        {0x32009, 0, 3, 0, 2, -1, nullptr},
        {0x32001, 0, 3, 0, 3, -1, nullptr},
        {0x32001, 1, 0, 0, 1, -1, nullptr},
        {0x32001, 0, 2, 0, 2, -1, nullptr},
        {0x32005, 1, 0, RET_NOTHING_TO_DO, 0xFFFFFFF, -1, nullptr},
        {0x32007, 0, 1, RET_NOTHING_TO_DO, 0xFFFFFFF, -1, nullptr},
        {0x32101, 1, 0, RET_NOTHING_TO_DO, 0xFFFFFFF, -1, nullptr},
        {0x32025, 1, 5, 0, 5, -1, nullptr},  // beyond the range: untouched
        {0x32601, 1, 5, 0, 5, -1, nullptr},  // PCE's id: untouched
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " dirt " << c.dirt << " data " << std::dec << c.data);
        Sim_Isp_Test_Journal_Clear();
        Log_Mark();
        // The handler overwrites data with its answer, so the case table's own value is copied
        // first.
        u32 data = c.data;
        EXPECT_EQ(Event(c.id, c.dirt, data), c.ret);
        EXPECT_EQ(data, c.answer);
        const auto direct = Direct_Entries();
        if (c.writeAddr >= 0) {
            ASSERT_EQ(direct.size(), 1u);
            EXPECT_EQ(direct[0].regAddr, static_cast<u32>(c.writeAddr));
            // The value sent at once must be the complete register word from the image, including
            // neighbouring fields, not just the edited bits.
            EXPECT_EQ(direct[0].value, W(static_cast<u32>(c.writeAddr)));
        } else {
            EXPECT_TRUE(direct.empty());
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(Logged(c.log)) << c.log;
        }
    }
    // Where the writes landed: LTM's fields and the loop's state.
    const isp_ltm20_sw_t *sw = Sw();
    EXPECT_EQ((W(ISP_LTM20_BASE) >> 8) & 31u, 5u);
    // The edit has to reach the loop's state as well as the register field, because LTM fills its
    // fields from that state on later frames.
    EXPECT_EQ(sw->spatialFilterTime, 5u);
    EXPECT_EQ((W(ISP_LTM20_ALPHA) >> 16) & 0x1FFFu, 4096u);
    EXPECT_EQ(sw->revMappingAlpha, 4096u);
    EXPECT_EQ(W(ISP_LTM20_HIST) & 0xFFFu, 300u);
    EXPECT_EQ(sw->histTemporalAlphaBase, 300u);
    EXPECT_EQ(W(ISP_LTM20_LOCAL) & 0x7FFu, 512u);
    // Two events share this register: a minimum gain of 0 was raised to 1 in the low half, and the
    // lighten strength 77 sits from bit 16 on. Neither write may erase the other.
    EXPECT_EQ(W(ISP_LTM20_GAIN), 1u | 77u << 16);
    EXPECT_EQ(W(ISP_LTM20_AMP) & 0x1FFFu, 4095u);
    EXPECT_EQ(sw->params.ltmDarkMinPrc, 50u);
    EXPECT_EQ(sw->params.ltmDarkMaxPrc, 50u);
    EXPECT_EQ(sw->params.ltmDarkPrc, 1000u);
    EXPECT_EQ(sw->params.ltmGainMin, 1u);
    EXPECT_EQ(sw->logLevel, 2u);
    // Writing 3 read back as 1, and the later 2 leaves the mode at 0, although both writes
    // answered with the value as given.
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_LTM), 0u);
    // A stored value beyond its range reads as the bound and stays.
    Sw()->params.ltmBrightPrc = 5000;
    u32 data = 0;
    EXPECT_EQ(Event(0x3200f, 1, data), 0);
    EXPECT_EQ(data, 1000u);
    // The limit applies to the answer alone; a read must not change the stored parameter.
    EXPECT_EQ(Sw()->params.ltmBrightPrc, 5000u);
}

// Four imx415 cameras share one loaded set: each camera's curve comes from its own dark-share
// regions although both write their regions into the set every frame.
TEST_F(LtmSw, TwoCamerasOnOneSetEachGetTheirOwnCurve)
{
    isp_ctx_t *cam1 = Node(1, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x60)}, 2);
    ASSERT_NE(cam1, nullptr);
    ASSERT_NE(ISP_LTM20_SW_Object(cam1), nullptr);
    auto stats1 = std::make_unique<isp_stats_buf_t>();
    stream_buf_t buf1{};
    buf1.addr = reinterpret_cast<u64>(stats1.get());
    cam1->share->pCurStatsBuf = &buf1;
    // Both cameras now use the same tuning set, so each loop writes its curve regions into the
    // same two table rows.
    cam1->info->pTuneIsp = m_tune.get();
    cam1->info->hdrMode = 0;
    cam1->frameNum = 10;
    ASSERT_EQ(ISP_LTM20_SW_Initial(cam1), 0);
    ASSERT_EQ(ISP_LTM20_SW_Initial(m_ctx), 0);

    const hists H;
    // Lux 100 and 500 select rows with regions (10, 60) and (20, 80).
    frame_in in[2] = {In(H.bimodal, 100, 0), In(H.bimodal, 500, 0)};
    isp_ctx_t *ctx[2] = {m_ctx, cam1};
    std::array<u32, 65> want[2];
    for (u32 c = 0; c < 2; ++c) {
        std::copy(in[c].hist->begin(), in[c].hist->end(), (c == 0 ? m_stats : stats1)->aacHist[1]);
        ctx[c]->info->luxIndex = in[c].lux;
        // With AE off and inputs that do not change, each frame has the same result, so one
        // reference curve serves for all 2000 frames.
        ctx[c]->info->aeMode = 0;
        ltm_ref r;
        r.Frame(in[c], m_tab);
        want[c] = r.curve;
    }
    // If the two curves were equal, a camera using the other one's regions would go unnoticed.
    ASSERT_NE(want[0], want[1]);
    std::atomic<u32> wrong[2] = {0, 0};
    // Holds both threads until they exist, so that their frames overlap and the first does not
    // finish before the second starts.
    std::atomic<bool> go{false};
    auto run = [&](u32 c) {
        while (!go.load()) std::this_thread::yield();
        for (u32 f = 0; f < 2000; ++f) {
            ISP_LTM20_SW_Execute(ctx[c]);
            const isp_ltm20_sw_t *sw = ISP_LTM20_SW_Object(ctx[c]);
            // A mismatch means the curve was looked up with regions that were not this camera's
            // own. Mismatches are counted here and checked after the join, on the main thread.
            if (memcmp(sw->curve, want[c].data(), sizeof sw->curve) != 0) wrong[c]++;
        }
    };
    std::thread t0(run, 0), t1(run, 1);
    go = true;
    t0.join();
    t1.join();
    EXPECT_EQ(wrong[0].load(), 0u);
    EXPECT_EQ(wrong[1].load(), 0u);
    // The set received one camera's regions (the Part's write-back).
    const u32 r0 = m_tune->ltm.ltmCurveInterpTab.rows[0].region, r1 = m_tune->ltm.ltmCurveInterpTab.rows[1].region;
    // Which camera wrote last is not fixed, so each row may hold either camera's bound: 10 or 20
    // in the first, 60 or 80 in the second. The rows are checked apart and may come from different
    // cameras.
    EXPECT_TRUE((r0 == 10u || r0 == 20u) && (r1 == 60u || r1 == 80u)) << r0 << " " << r1;
}

}  // namespace
