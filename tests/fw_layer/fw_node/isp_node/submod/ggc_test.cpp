// The gamma block: the curve selection within the calibration's curves, the packed 65 words
// every frame, the software defog against an independent reference over frame sequences, the
// parameter events and the faults (no statistics, no defog curve).
#include <algorithm>
#include <array>
#include <cmath>

#include "defog_ref.h"
#include "ggc/ggc20/isp_ggc20.h"
#include "raw_gain_test_support.h"

namespace {

using tone_ref::curve_t;
using tone_ref::defog_ref;
using tone_ref::Packed;

// Entry j is 32 * j, so j = 127 gives 4064; j = 128 would give 4096, one more than 12 bits hold,
// and is cut to 4095.
curve_t Linear()
{
    curve_t c{};
    for (u32 j = 0; j < 129; ++j) c[j] = std::min(32u * j, 4095u);
    return c;
}
// A 0.45 power law over the same 129 points, rounded to the nearest integer: it starts at 0, ends
// at 4095 and rises fastest in the dark entries.
curve_t Power()
{
    curve_t c{};
    for (u32 j = 0; j < 129; ++j) c[j] = static_cast<u32>(std::lround(4095.0 * std::pow(std::min(j / 128.0, 1.0), 0.45)));
    return c;
}
// One step from 0 to full scale between two neighbouring entries: it crosses every cut point.
curve_t Step()
{
    // The jump lies between entries 63 and 64, so the curve is flat everywhere else.
    curve_t c{};
    for (u32 j = 0; j < 129; ++j) c[j] = j < 64 ? 0u : 4095u;
    return c;
}

// The fixture owns the statistics buffer and its descriptor, and the shared info only points at
// them. Rows 0, 1 and 2 of the calibration hold the linear, power and step curves, and the tests
// name them by these indices.
class GgcBlock : public RawGainTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the lines below write through the context and
        // calibration it provides.
        RawGainTest::SetUp();
        m_stats = std::make_unique<isp_stats_buf_t>();
        // The descriptor carries the address as an integer, so m_stats has to stay allocated while
        // a frame can read it.
        m_buf.addr = reinterpret_cast<u64>(m_stats.get());
        Stats(true);
        cal_tone_curve_tab_t &t = m_cal->ggc.calToneCurveTab;
        t.validRowSize = 3;
        const curve_t curves[3] = {Linear(), Power(), Step()};
        for (u32 r = 0; r < 3; ++r) std::copy(curves[r].begin(), curves[r].end(), t.calToneCurve[r]);
        ASSERT_NE(Ggc(), nullptr);
        ASSERT_EQ(ISP_GGC20_Initial(m_ctx), 0);
    }
    isp_ggc20_t *Ggc() { return ISP_GGC20_Object(m_ctx); }
    // With false the frame finds a null statistics pointer; the histogram contents stay in m_stats
    // and count again after Stats(true).
    void Stats(bool present) { m_ctx->share->pCurStatsBuf = present ? &m_buf : nullptr; }
    // Copies as many entries as it is given without a bound, so callers pass exactly 1024.
    void Hist(const std::vector<u32> &h) { std::copy(h.begin(), h.end(), m_stats->aacHist[1]); }
    curve_t Curve(u32 row)
    {
        curve_t c{};
        std::copy_n(m_cal->ggc.calToneCurveTab.calToneCurve[row], 129, c.begin());
        return c;
    }
    // The one frame's batch: the 65 words from 0x83c015b0, as queued.
    std::vector<u32> Batch()
    {
        // Tests call Clear_Exec before the next frame whose batch they read, so that the words
        // counted here belong to one frame.
        const auto w = Exec_Writes();
        std::vector<u32> out;
        for (u32 i = 0; i < w.size(); ++i) {
            // Each address must follow the one before by 4 bytes, so a skipped, repeated or
            // reordered word fails here even if the count is right. These are EXPECT checks
            // because ASSERT cannot be used in a function that returns a value.
            EXPECT_EQ(w[i].first, ISP_GGC20_BASE + 4 * i);
            out.push_back(w[i].second);
        }
        EXPECT_EQ(out.size(), 65u);
        return out;
    }
    // data goes both ways: its value is put into the event, and whatever the handler leaves there
    // is copied back, which is how limited values and read answers reach the test.
    s32 Event(u32 id, u32 dirt, u32 &data)
    {
        node_event_work_t e = Evt(id, dirt, data);
        const s32 r = ISP_GGC20_Handle_Evt(m_ctx, &e.evt);
        data = e.evt.data;
        return r;
    }
    std::unique_ptr<isp_stats_buf_t> m_stats;
    stream_buf_t m_buf{};
};

TEST_F(GgcBlock, DefogMatchesTheReferenceOverFrames)
{
    const std::vector<u32> empty(1024, 0);
    std::vector<u32> one(1024, 0), bimodal(1024, 0), spread(1024, 0);
    one[400] = 2000000;
    for (u32 i = 60; i < 90; ++i) bimodal[i] = 30000;
    for (u32 i = 700; i < 760; ++i) bimodal[i] = 12000;
    // Values run from 100 to 599, so no bin is empty, unlike in the other histograms.
    for (u32 i = 0; i < 1024; ++i) spread[i] = 100 + (i * 37) % 500;
    struct Seq {
        const char *name;
        u32 row;  // base curve
        u32 ratio, dark, bright;
        std::vector<const std::vector<u32> *> frames;
    };
    // The histograms change within a sequence because each frame's cut points depend on the
    // previous ones; a smoothing error shows only after such a change.
    const Seq seqs[] = {
        {"empty", 0, 100, 60, 60, {&empty, &empty, &empty, &empty}},
        {"one bin", 0, 100, 60, 60, {&one, &one, &one, &empty, &one}},
        {"bimodal, power curve", 1, 100, 60, 60, {&bimodal, &bimodal, &spread, &bimodal, &bimodal}},
        {"step curve", 2, 100, 60, 60, {&bimodal, &spread, &one, &bimodal}},
        {"ratio 0", 1, 0, 30, 90, {&bimodal, &one, &spread}},
        {"ratio 256", 0, 256, 60, 60, {&bimodal, &one}},
        {"strong cut", 1, 50, 200, 5, {&spread, &bimodal, &spread}},
    };
    for (const Seq &s : seqs) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(ISP_GGC20_Initial(m_ctx), 0);  // cut points back to their start
        isp_ggc20_t *ggc = Ggc();
        ggc->gammaSel = s.row;
        ggc->defogEnable = 1;
        ggc->smoothRatio = s.ratio;
        ggc->darkStrength = s.dark;
        ggc->brightStrength = s.bright;
        // Built once per sequence and outside the frame loop: it carries its own cut points from
        // frame to frame, as the block does, and starts afresh together with Initial.
        defog_ref ref;
        for (size_t f = 0; f < s.frames.size(); ++f) {
            SCOPED_TRACE(testing::Message() << "frame " << f);
            Hist(*s.frames[f]);
            ASSERT_EQ(ISP_GGC20_Execute(m_ctx), 0);
            const curve_t want = ref.Frame(*s.frames[f], Curve(s.row), s.ratio, s.dark, s.bright);
            EXPECT_EQ(Batch(), Packed(want, 0));
            // The points are compared as well as the words, since they are the state the next
            // frame starts from.
            for (u32 i = 0; i < 9; ++i) EXPECT_EQ(static_cast<s64>(ggc->cutX[i]), ref.X[i]) << i;
            EXPECT_EQ(want[0], 0u);
            // Checked on the reference, but the batch has just been compared with the same curve,
            // so a falling step would be wrong in both.
            for (u32 n = 0; n < 128; ++n) EXPECT_LE(want[n], want[n + 1]) << n;
            Clear_Exec();
        }
    }
}

TEST_F(GgcBlock, DefogCutPointsNamedValues)
{
    isp_ggc20_t *ggc = Ggc();
    ggc->defogEnable = 1;
    // The empty histogram: ratio 0 takes the points at once.
    Hist(std::vector<u32>(1024, 0));
    ggc->smoothRatio = 0;
    ASSERT_EQ(ISP_GGC20_Execute(m_ctx), 0);
    // Steps of 512 with two exceptions: the entry at index 5 is 2816 instead of 2560, and the last
    // is 4095 instead of 4096.
    const u32 empty[9] = {0, 512, 1024, 1536, 2048, 2816, 3072, 3584, 4095};
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(ggc->cutX[i], empty[i]) << i;
    Clear_Exec();
    // With the default ratio the fifth point climbs from 2560 towards 2816 and never passes it.
    ASSERT_EQ(ISP_GGC20_Initial(m_ctx), 0);
    ggc->defogEnable = 1;
    u32 prev = ggc->cutX[5];
    for (u32 f = 0; f < 40; ++f) {
        ASSERT_EQ(ISP_GGC20_Execute(m_ctx), 0);
        EXPECT_GE(ggc->cutX[5], prev);
        EXPECT_LE(ggc->cutX[5], 2816u);
        prev = ggc->cutX[5];
        Clear_Exec();
    }
    // After 40 frames at most 6 of the 256 levels between 2560 and 2816 may be left, so a climb
    // that stalls early fails too.
    EXPECT_GE(prev, 2810u);
    // All pixels in one reduced bin: the two ends meet, P8 = P0 + 64.
    std::vector<u32> one(1024, 0);
    one[400] = 1000;  // level 1600 through the linear curve: bin 25
    Hist(one);
    ggc->smoothRatio = 0;
    ASSERT_EQ(ISP_GGC20_Execute(m_ctx), 0);
    // Bin 25 starts at 25 * 64 = 1600, so the points span 1600 to 1664, the width of one reduced
    // bin.
    EXPECT_EQ(ggc->cutX[8], ggc->cutX[0] + 64u);
    EXPECT_EQ(ggc->cutX[0], 25u * 64u);
    Clear_Exec();
    // Ratio 256 freezes the points whatever the histogram.
    u32 held[9];
    std::copy_n(ggc->cutX, 9, held);
    ggc->smoothRatio = 256;
    Hist(std::vector<u32>(1024, 7));
    ASSERT_EQ(ISP_GGC20_Execute(m_ctx), 0);
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(ggc->cutX[i], held[i]) << i;
    // The curve still begins at 0 although the frozen first cut point is 1600.
    EXPECT_EQ(ggc->defogCurve[0], 0u);
}

TEST_F(GgcBlock, SelectionStaysWithinTheCalibrationCurves)
{
    struct Case {
        u32 validRows, tuneSel;
        u32 want;
    };
    // 0 rows counts as one; more than the table's 20 as 20.
    const Case cases[] = {{0, 0, 0}, {0, 3, 0}, {5, 9, 4}, {5, 2, 2}, {25, 30, 19}, {25, 19, 19}, {20, 30, 19}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "rows " << c.validRows << " selection " << c.tuneSel);
        cal_tone_curve_tab_t &t = m_cal->ggc.calToneCurveTab;
        t.validRowSize = c.validRows;
        // Rows start 200 apart and span only 129 values, so no two share a value and a wrong row
        // cannot match. The largest, 19 * 200 + 128 = 3928, stays below the mask.
        for (u32 r = 0; r < 20; ++r)
            for (u32 j = 0; j < 129; ++j) t.calToneCurve[r][j] = (r * 200 + j) & 0xFFF;
        m_tune->ggc.ggcTuneEnable = 1;
        m_tune->ggc.ggcBasicSelection = static_cast<u8>(c.tuneSel);
        // The second frame changes nothing, yet must queue all the words again.
        for (u32 frame = 0; frame < 2; ++frame) {
            ASSERT_EQ(ISP_GGC20_Execute(m_ctx), 0);
            EXPECT_EQ(Ggc()->gammaSel, c.want);
            curve_t want{};
            std::copy_n(t.calToneCurve[c.want], 129, want.begin());
            EXPECT_EQ(Batch(), Packed(want, 0));
            Clear_Exec();
        }
    }
}

TEST_F(GgcBlock, TheEventCurveWinsOnlyWithTheSwitchOffOrInManualMode)
{
    m_cal->ggc.calToneCurveTab.validRowSize = 3;
    m_tune->ggc.ggcBasicSelection = 1;
    struct Case {
        u8 tuneEnable;
        u32 manual;
        u32 want;
    };
    // Only a switch of exactly 1 without manual mode takes the tuning's row 1; a switch of 2
    // counts as off and leaves the event's row 2.
    for (const Case &c : {Case{1, 0, 1}, Case{0, 0, 2}, Case{1, 1, 2}, Case{2, 0, 2}}) {
        SCOPED_TRACE(testing::Message() << "switch " << +c.tuneEnable << " manual " << c.manual);
        m_tune->ggc.ggcTuneEnable = c.tuneEnable;
        ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_GGC, c.manual);
        u32 d = 2;
        // Sent again for each case, because a frame that follows the tuning replaces the stored
        // selection.
        ASSERT_EQ(Event(GGC_EVT_BASIC_SELECTION, 0, d), 0);
        ASSERT_EQ(ISP_GGC20_Execute(m_ctx), 0);
        EXPECT_EQ(Batch(), Packed(Curve(c.want), 0));
        Clear_Exec();
    }
}

TEST_F(GgcBlock, EventsStoreLimitAndAnswer)
{
    struct Case {
        u32 id, dirt, data;
        s32 ret;
        u32 answer;
        const char *log;
    };
    // The order matters: rows with dirt 1 are reads that answer what earlier rows wrote. Bypass
    // and defog enable keep only the lowest bit, so 3 reads back as 1, 2 as 0 and 0x101 as 1.
    const Case cases[] = {
        {GGC_EVT_BASIC_SELECTION, 0, 25, 0, 17, "The para (25) is limited to [0, 17]."},
        {GGC_EVT_BASIC_SELECTION, 1, 0, 0, 17, nullptr},
        {GGC_EVT_BYPASS, 0, 3, 0, 3, nullptr},
        {GGC_EVT_BYPASS, 1, 0, 0, 1, nullptr},
        {GGC_EVT_BYPASS, 0, 2, 0, 2, nullptr},
        {GGC_EVT_BYPASS, 1, 0, 0, 0, nullptr},
        {GGC_EVT_UNSUPPORTED, 0, 5, 0, 5, "This API is not supported yet"},
        {GGC_EVT_DEFOG_ENABLE, 0, 0x101, 0, 0x101, nullptr},
        {GGC_EVT_DEFOG_ENABLE, 1, 0, 0, 1, nullptr},
        {GGC_EVT_DEFOG_GLOBAL_STRENGTH, 0, 80, 0, 80, nullptr},
        {GGC_EVT_DEFOG_GLOBAL_STRENGTH, 1, 0, 0, 80, nullptr},
        {GGC_EVT_DEFOG_LOCAL_STRENGTH, 0, 70, 0, 70, nullptr},
        {GGC_EVT_DEFOG_LOCAL_STRENGTH, 1, 0, 0, 70, nullptr},
        {GGC_EVT_DEFOG_SMOOTH_RATIO, 0, 300, 0, 256, "The para (300) is limited to [0, 256]."},
        {GGC_EVT_DEFOG_SMOOTH_RATIO, 1, 0, 0, 256, nullptr},
        {0x31601, 0, 4, RET_NOTHING_TO_DO, 0xFFFFFFF, nullptr},
        {0x31610, 1, 4, RET_NOTHING_TO_DO, 0xFFFFFFF, nullptr},
        {0x31001, 0, 9, 0, 9, nullptr},  // DGN's id: untouched
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " dirt " << c.dirt << " data " << std::dec << c.data);
        u32 d = c.data;
        EXPECT_EQ(Event(c.id, c.dirt, d), c.ret);
        EXPECT_EQ(d, c.answer);
        if (c.log != nullptr) {
            EXPECT_TRUE(Logged(c.log)) << c.log;
        }
    }
    EXPECT_TRUE(Logged("GGC event 0x31609, _GGC_START 0x31600"));
    isp_ggc20_t *ggc = Ggc();
    EXPECT_EQ(ggc->gammaSel, 17u);
    EXPECT_EQ(ggc->darkStrength, 80u);
    // One global strength event sets both the dark and the bright strength.
    EXPECT_EQ(ggc->brightStrength, 80u);
    EXPECT_EQ(ggc->localStrength, 70u);
    u8 en = 0;
    u32 local = 0;
    EXPECT_EQ(ISP_GGC20_Get_Defog(m_ctx, &en, &local), 0);
    EXPECT_EQ(en, 1u);
    EXPECT_EQ(local, 70u);
    // A selection the event stored beyond the calibration's curves is limited at the next frame.
    m_tune->ggc.ggcTuneEnable = 0;
    ASSERT_EQ(ISP_GGC20_Execute(m_ctx), 0);
    // The event allowed 17, but the calibration has 3 curves, so the frame falls back to the last,
    // row 2.
    EXPECT_EQ(ggc->gammaSel, 2u);
}

TEST_F(GgcBlock, BypassGoesIntoTheLastWordEveryFrameAlsoWithDefog)
{
    for (u8 defog : {0, 1}) {
        Ggc()->defogEnable = defog;
        Hist(std::vector<u32>(1024, 3));
        // Set first and then cleared, so a bypass bit left over from the previous frame would be
        // seen.
        for (u32 bypass : {1u, 0u}) {
            ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_GGC, bypass);
            ASSERT_EQ(ISP_GGC20_Execute(m_ctx), 0);
            const auto w = Batch();
            ASSERT_EQ(w.size(), 65u);
            EXPECT_EQ(w[64] >> 16, bypass);
            // The 129 entries go two to a word, which leaves the last one alone in word 64: bits 0
            // to 11 hold it, bit 16 the bypass, and the rest must be 0.
            EXPECT_EQ(w[64] & 0xFFFEF000u, 0u);
            for (u32 k = 0; k < 64; ++k) EXPECT_EQ(w[k] & 0xF000F000u, 0u);
            Clear_Exec();
        }
    }
}

TEST_F(GgcBlock, WithoutStatisticsTheLastCurveStaysAndTheFrameSucceeds)
{
    isp_ggc20_t *ggc = Ggc();
    ggc->gammaSel = 1;
    ggc->defogEnable = 1;
    // Before the first defog frame: the base curve, not an all-zero one.
    Stats(false);
    ASSERT_EQ(ISP_GGC20_Execute(m_ctx), 0);
    EXPECT_EQ(Batch(), Packed(Curve(1), 0));
    EXPECT_TRUE(Logged("Err! GGC Invalid Input "));
    Clear_Exec();
    // After one: that defog curve, with the cut points unchanged.
    std::vector<u32> bimodal(1024, 0);
    for (u32 i = 100; i < 140; ++i) bimodal[i] = 5000;
    for (u32 i = 800; i < 820; ++i) bimodal[i] = 9000;
    Hist(bimodal);
    Stats(true);
    ASSERT_EQ(ISP_GGC20_Execute(m_ctx), 0);
    const std::vector<u32> defog = Batch();
    // Makes sure defog really changed the curve; otherwise the comparison after the statistics
    // vanish could pass with the base curve.
    EXPECT_NE(defog, Packed(Curve(1), 0));
    u32 cuts[9];
    std::copy_n(ggc->cutX, 9, cuts);
    Clear_Exec();
    Stats(false);
    ASSERT_EQ(ISP_GGC20_Execute(m_ctx), 0);
    EXPECT_EQ(Batch(), defog);
    EXPECT_TRUE(std::equal(cuts, cuts + 9, ggc->cutX));
    Clear_Exec();
    // Defog off: the base curve; on again: the smoothing goes on from the kept points.
    ggc->defogEnable = 0;
    Stats(true);
    ASSERT_EQ(ISP_GGC20_Execute(m_ctx), 0);
    EXPECT_EQ(Batch(), Packed(Curve(1), 0));
    EXPECT_TRUE(std::equal(cuts, cuts + 9, ggc->cutX));
    Clear_Exec();
}

TEST_F(GgcBlock, WithoutADefogCurveDefogCountsAsOff)
{
    // As after a failed allocation at Initial.
    isp_ggc20_t *ggc = Ggc();
    Mem_OS_Free(&ggc->defogCurve);
    ggc->defogEnable = 1;
    // A filled histogram is present, so only the absent curve buffer can be what turns defog off.
    Hist(std::vector<u32>(1024, 50));
    ASSERT_EQ(ISP_GGC20_Execute(m_ctx), 0);
    EXPECT_EQ(Batch(), Packed(Curve(0), 0));
    Clear_Exec();
    // Initial allocates it again when it is missing.
    ASSERT_EQ(ISP_GGC20_Initial(m_ctx), 0);
    ASSERT_NE(ggc->defogCurve, nullptr);
    EXPECT_EQ(ggc->defogCurve[0], 0u);
}

}  // namespace
