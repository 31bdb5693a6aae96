// The digital-gain block: digital gain by the AE flag, channel gains from the AWB gains within
// the tuning's range times BLC's gains, the white-balance switch, bypass, the up level of the
// stretch against an independent reference, Initial, and the parameter events.
#include <algorithm>

#include "raw_gain_test_support.h"

namespace {

// Feeds AE, AWB, BLC, tuning and histogram inputs to the digital-gain block and checks what comes
// out in its state, its register image, the gains it publishes in share and the list of writes.
// Words meant for a frame are read with Exec_Writes and must be cleared before the next Execute is
// counted; words written at once show up in Now_Writes or Direct_Entries. The block's state
// carries over from call to call, so the frame sequences and the event table depend on their
// order. The smoothed up level is checked against up_ref, which keeps its own history in step with
// the block.
class DgnBlock : public RawGainTest {
protected:
    void SetUp() override
    {
        RawGainTest::SetUp();
        tune_isp_gain_range_t &r = m_tune->gainRange;
        // The 480 is the upper limit for the red gain: the tests ask for 600 and expect 480.
        r = {65536, 4096, 480, 100, 1000, 100, 1000, 100};
        m_stats = std::make_unique<isp_stats_buf_t>();
        // The buffer descriptor carries the address as a number and owns nothing; m_stats keeps
        // the memory alive.
        m_buf.addr = reinterpret_cast<u64>(m_stats.get());
    }
    // Attaches or detaches the statistics for the next Execute. Detached is the case of a frame
    // that comes without a histogram.
    void Stats(bool present) { m_ctx->share->pCurStatsBuf = present ? &m_buf : nullptr; }
    u32 *Hist() { return m_stats->aacHist[1]; }
    std::unique_ptr<isp_stats_buf_t> m_stats;
    stream_buf_t m_buf{};
};

TEST_F(DgnBlock, ChannelGainsFollowTheFlagsTheSwitchAndBlc)
{
    struct Case {
        u8 awbMode, updated, wbEnable, bypass, aeMode;
    };
    std::vector<Case> cases;
    // All eight combinations of the two AWB flags and the switch run without bypass and with
    // manual AE; the three extra rows add bypass and AE auto mode.
    for (u8 awb : {0, 1})
        for (u8 upd : {0, 1})
            for (u8 en : {0, 1}) cases.push_back({awb, upd, en, 0, 0});
    cases.push_back({1, 0, 1, 1, 0});
    cases.push_back({1, 0, 1, 0, 1});
    cases.push_back({0, 0, 1, 1, 1});
    isp_info_t *info = m_ctx->info;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "awbMode " << +c.awbMode << " updated " << +c.updated << " wbEnable "
                                        << +c.wbEnable << " bypass " << +c.bypass << " ae " << +c.aeMode);
        isp_dgn20_t *dgn = Dgn();
        ASSERT_NE(dgn, nullptr);
        // 1024 is a BLC gain of one, so 1092 scales the channel gains by about 1.066 and makes a
        // missing or doubled factor visible.
        const u32 blcGain = 1092;
        for (u32 &g : Blc()->gain) g = blcGain;
        info->awbMode = c.awbMode;
        info->awbGainUpdated = c.updated;
        info->aeMode = c.aeMode;
        info->aeDigitalGain = 9000;
        info->wbGain[0] = 600;
        info->wbGain[1] = 256;
        info->wbGain[2] = 300;
        dgn->wbEnable = c.wbEnable;
        dgn->dgain = 0x123456;  // beyond 20 bits: the field takes the low 20
        // Four different values in the order R, GR, GB, B, so a swapped channel shows. They are
        // what the block must keep when no new AWB gains are taken.
        const u32 state[4] = {400, 300, 310, 350};
        std::copy(state, state + 4, dgn->chGain);
        ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_DGN, c.bypass);

        ASSERT_EQ(ISP_DGN20_Execute(m_ctx), 0);

        // Gains are taken from the AWB record in auto mode, or in manual mode when the update flag
        // is set.
        const bool flag = c.awbMode != 0 || c.updated != 0;
        u32 ch[4], pub[3];
        if (flag) {
            // Red is limited first and scaled afterwards: 600 becomes 480, then (480 * 1092 + 512)
            // / 1024 = 512. Without the rounding term it would be 511. Green gives 273 and blue
            // 320 in the same way.
            ch[0] = 512;
            ch[1] = ch[2] = 273;
            ch[3] = 320;
            // The published gains are the limited ones before BLC's factor.
            pub[0] = 480;
            pub[1] = 256;
            pub[2] = 300;
        } else {
            std::copy(state, state + 4, ch);
            // With held gains the published values are worked back by dividing BLC's factor out,
            // with rounding: (400 * 1024 + 546) / 1092 = 375. Green is taken from GR (300), not
            // from GB (310).
            pub[0] = (400 * 1024 + blcGain / 2) / blcGain;
            pub[1] = (300 * 1024 + blcGain / 2) / blcGain;
            pub[2] = (350 * 1024 + blcGain / 2) / blcGain;
        }
        for (u32 i = 0; i < 4; ++i) EXPECT_EQ(dgn->chGain[i], ch[i]) << i;
        // Switching white balance off puts 256, a gain of one, into the register fields, while
        // chGain keeps the real gains for when it is switched on again.
        const u32 f[4] = {c.wbEnable ? ch[0] : 256u, c.wbEnable ? ch[1] : 256u, c.wbEnable ? ch[2] : 256u,
                          c.wbEnable ? ch[3] : 256u};
        EXPECT_EQ(W(ISP_DGN20_RGR) & 0x0FFF0FFFu, f[0] | f[1] << 16);
        // Blue is in the low half and GB in the high half, so the index order is 3 then 2.
        EXPECT_EQ(W(ISP_DGN20_BGB) & 0x0FFF0FFFu, f[3] | f[2] << 16);
        for (u32 i = 0; i < 3; ++i) EXPECT_EQ(m_ctx->share->wbGain[i], pub[i]) << i;
        // AE auto mode takes the AE's gain. Otherwise the block's own gain is used, cut to 20
        // bits: 0x123456 becomes 0x23456, and that cut value is also the one published.
        const u32 dg = c.aeMode != 0 ? 9000u : (0x123456u & 0xFFFFFu);
        EXPECT_EQ(W(ISP_DGN20_BASE) & 0xFFFFFu, dg);
        EXPECT_EQ(W(ISP_DGN20_BASE) >> 31, c.bypass);
        EXPECT_EQ(m_ctx->share->ispGain, dg);
        const auto writes = Exec_Writes();
        // All nine words go out in address order whatever the flags are, bypass included.
        ASSERT_EQ(writes.size(), 9u);
        for (u32 i = 0; i < 9; ++i) EXPECT_EQ(writes[i], std::make_pair(ISP_DGN20_BASE + 4 * i, W(ISP_DGN20_BASE + 4 * i)));
        Clear_Exec();
    }
}

TEST_F(DgnBlock, ManualGainsAreTakenOnceAndHeld)
{
    isp_info_t *info = m_ctx->info;
    info->awbMode = 0;
    info->wbGain[0] = 400;
    info->wbGain[1] = 256;
    info->wbGain[2] = 500;
    info->awbGainUpdated = 1;
    ASSERT_EQ(ISP_DGN20_Execute(m_ctx), 0);
    Clear_Exec();
    // The flag clears; the AWB record changes, the held gains stay.
    info->awbGainUpdated = 0;
    // If the record were read again, 900 would come out as the limit 480, so the 400 below proves
    // that the old gain was held.
    info->wbGain[0] = 900;
    ASSERT_EQ(ISP_DGN20_Execute(m_ctx), 0);
    EXPECT_EQ(W(ISP_DGN20_RGR) & 0xFFFu, 400u);  // BLC gains 1024 after Initial
    EXPECT_EQ(W(ISP_DGN20_BGB) & 0xFFFu, 500u);
    EXPECT_EQ(m_ctx->share->wbGain[0], 400u);
}

// At stream-on the start gains (the node's white-balance gains before the AWB's first result) go
// into the channel gains at once, within the range and with BLC's gains, and are published; none
// (a zero channel) leaves the block as it was.
TEST_F(DgnBlock, StreamOnProgramsTheStartGainsAtOnce)
{
    isp_info_t *info = m_ctx->info;
    isp_dgn20_t *dgn = Dgn();
    ASSERT_NE(dgn, nullptr);
    for (u32 &g : Blc()->gain) g = 1092;
    const u32 state[4] = {400, 300, 310, 350};
    std::copy(state, state + 4, dgn->chGain);
    info->wbGain[0] = 0;
    info->wbGain[1] = 0;
    info->wbGain[2] = 0;
    const size_t before = Now_Writes().size();  // Initial's own word
    ASSERT_EQ(ISP_DGN20_Stream_On(m_ctx), 0);
    // Zero gains must cause no write at all, not a write of the old values.
    EXPECT_EQ(Now_Writes().size(), before);
    EXPECT_EQ(dgn->chGain[0], 400u);
    info->wbGain[0] = 600;  // above the range's 480
    info->wbGain[1] = 256;
    info->wbGain[2] = 300;
    ASSERT_EQ(ISP_DGN20_Stream_On(m_ctx), 0);
    const u32 ch[4] = {512, 273, 273, 320};
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(dgn->chGain[i], ch[i]) << i;
    EXPECT_EQ(W(ISP_DGN20_RGR) & 0x0FFF0FFFu, ch[0] | ch[1] << 16);
    EXPECT_EQ(W(ISP_DGN20_BGB) & 0x0FFF0FFFu, ch[3] | ch[2] << 16);
    const u32 pub[3] = {480, 256, 300};
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(m_ctx->share->wbGain[i], pub[i]) << i;
    const auto writes = Now_Writes();
    // Two words are added to those already pending, and the order RGR then BGB is part of the
    // check.
    ASSERT_EQ(writes.size(), before + 2);
    EXPECT_EQ(writes[before], std::make_pair(ISP_DGN20_RGR, W(ISP_DGN20_RGR)));
    EXPECT_EQ(writes[before + 1], std::make_pair(ISP_DGN20_BGB, W(ISP_DGN20_BGB)));
    EXPECT_TRUE(Exec_Writes().empty()) << "nothing waits for a frame";
}

// The up level as described, written out independently: bins + 10, cumulative shares, the
// bracket in either order, 4095 at the end, smoothing.
struct up_ref {
    // Smoothed threshold of the previous frame; it starts at 0 like the block's.
    u32 prev = 0;
    u32 pos = 0;
    // Computes one frame: finds the level below which 10000 - ratio ten-thousandths of the pixels
    // lie, takes its distance from 4095 and blends that into prev. It must be called once per
    // Execute, or the two histories drift apart.
    u32 Step(const std::vector<u32> &h, u32 ratio, u32 speed)
    {
        std::vector<u64> c(1024);
        u64 t = 0;
        // The 10 added to each bin keeps the total above zero for an empty histogram, which then
        // acts as a flat one with a total of 10240.
        for (u32 i = 0; i < 1024; ++i) c[i] = (t += h[i] + 10ull);
        std::vector<s64> S(1024);
        for (u32 i = 0; i < 1023; ++i) S[i] = static_cast<s64>(c[i] * 10000 / t);
        S[1023] = 10000;
        const s64 target = 10000 - static_cast<s64>(ratio);
        // Stays at 4095 when no bracket holds the target. With ratio 0 the target is 10000, which
        // the last share searched cannot reach.
        pos = 4095;
        for (u32 i = 0; i + 1 < 1023; ++i) {
            if (target >= std::min(S[i], S[i + 1]) && target <= std::max(S[i], S[i + 1])) {
                // Two equal shares would divide by zero. The target then equals S[i], so the
                // numerator is 0 and any divisor gives the same position.
                const s64 d = S[i + 1] - S[i] == 0 ? 1 : S[i + 1] - S[i];
                // A bin covers four of the 4096 levels and the 2 is its middle. Rounding is
                // downwards, and the clamp keeps the result within 12 bits.
                pos = static_cast<u32>(std::clamp<s64>(4 * i + 2 + 4 * (target - S[i]) / d, 0, 4095));
                break;
            }
        }
        // speed is the new frame's weight out of 256: 256 takes the new value outright, 0 keeps
        // prev. Ratio 0 sets the goal to 0, so the threshold fades out instead of jumping.
        prev = ((speed * (ratio != 0 ? 4095 - pos : 0) + (256 - speed) * prev) >> 8) & 0xFFFF;
        return prev;
    }
};

TEST_F(DgnBlock, UpLevelMatchesTheReferenceOverFrames)
{
    std::vector<u32> empty(1024, 0), one(1024, 0), bimodal(1024, 0);
    // A single spike makes the share jump from 137 at bin 699 to 9936 at bin 700. A target of 9000
    // falls inside the jump and gives 4 * 699 + 2 + 3 = 2801.
    one[700] = 500000;
    for (u32 i = 100; i < 110; ++i) bimodal[i] = 40000;
    for (u32 i = 900; i < 920; ++i) bimodal[i] = 25000;
    struct Frame {
        const std::vector<u32> *hist;
        u32 ratio, speed;
    };
    const Frame frames[] = {{&empty, 1000, 256}, {&one, 1000, 25}, {&bimodal, 2500, 25}, {&bimodal, 0, 25},
                            {&one, 500, 0},      {&bimodal, 1000, 256}};
    isp_dgn20_t *dgn = Dgn();
    // Tuning is off so that Execute does not replace the ratio and the stretch switch set here by
    // hand.
    m_tune->dgn.dgnTuneEnable = 0;
    dgn->sthEnable = 1;
    Stats(true);
    up_ref ref;
    for (const Frame &f : frames) {
        SCOPED_TRACE(testing::Message() << "ratio " << f.ratio << " speed " << f.speed);
        std::copy(f.hist->begin(), f.hist->end(), Hist());
        // Whole-buffer copy, to show that the 10 per bin is added in a working copy and not in the
        // shared statistics.
        const isp_stats_buf_t before = *m_stats;
        dgn->upRatio = static_cast<u16>(f.ratio);
        dgn->speed = static_cast<u16>(f.speed);
        ASSERT_EQ(ISP_DGN20_Execute(m_ctx), 0);
        const u32 thr = ref.Step(*f.hist, f.ratio, f.speed);
        EXPECT_EQ(dgn->upThr, thr);
        EXPECT_EQ(W(ISP_DGN20_UPTHR) & 0xFFFu, thr);
        // The stretch gain grows as the threshold rises: for 411 the divisor is 1048555 - 105216 =
        // 943339 and the gain 1138.
        EXPECT_EQ(W(ISP_DGN20_STHGAIN) & 0x3FFFFFu, 0x3FFFFC00u / (0xFFFEBu - 256u * thr));
        EXPECT_EQ(memcmp(&before, m_stats.get(), sizeof before), 0) << "statistics written";
        Clear_Exec();
    }
}

TEST_F(DgnBlock, UpLevelNamedValues)
{
    isp_dgn20_t *dgn = Dgn();
    std::vector<u32> empty(1024, 0);
    std::copy(empty.begin(), empty.end(), Hist());
    Stats(true);
    dgn->sthEnable = 1;
    dgn->upRatio = 1000;
    dgn->speed = 256;
    // Flat histogram, target 9000: the shares at bins 920 and 921 are 8994 and 9003, so the
    // position is 4 * 920 + 2 + 4 * 6 / 9 = 3684, and 4095 - 3684 = 411.
    ASSERT_EQ(ISP_DGN20_Execute(m_ctx), 0);
    EXPECT_EQ(dgn->upThr, 411u);  // position 3684
    EXPECT_EQ(W(ISP_DGN20_STHGAIN) & 0x3FFFFFu, 1138u);
    EXPECT_EQ(W(ISP_DGN20_STHEN) & 1u, 1u);
    Clear_Exec();
    // Speed 25 from 0: 40, 76, 108.
    dgn->upThr = dgn->prevThr = 0;
    dgn->speed = 25;
    // Each step is (25 * 411 + 231 * previous) >> 8: 10275 >> 8 = 40, then 19515 >> 8 = 76, then
    // 27831 >> 8 = 108.
    for (u32 want : {40u, 76u, 108u}) {
        ASSERT_EQ(ISP_DGN20_Execute(m_ctx), 0);
        EXPECT_EQ(dgn->upThr, want);
        Clear_Exec();
    }
    // Ratio 0 decays; speed 0 freezes; a frame without statistics keeps the threshold.
    dgn->upRatio = 0;
    ASSERT_EQ(ISP_DGN20_Execute(m_ctx), 0);
    EXPECT_EQ(dgn->upThr, (231u * 108u) >> 8);
    Clear_Exec();
    const u32 held = dgn->upThr;
    dgn->speed = 0;
    dgn->upRatio = 1000;
    ASSERT_EQ(ISP_DGN20_Execute(m_ctx), 0);
    EXPECT_EQ(dgn->upThr, held);
    Clear_Exec();
    // Full speed would take over a new level at once, so an unchanged threshold can come from
    // nothing but the missing statistics.
    dgn->speed = 256;
    Stats(false);
    ASSERT_EQ(ISP_DGN20_Execute(m_ctx), 0);
    EXPECT_EQ(dgn->upThr, held);
    EXPECT_EQ(W(ISP_DGN20_UPTHR) & 0xFFFu, held);
}

TEST_F(DgnBlock, TuningSetsStretchEnableAndRatioUnlessManual)
{
    isp_dgn20_t *dgn = Dgn();
    Set_Table(m_tune->dgn.dgnGainSwitchTab, iq_ref::Table(1, {{1024, {0}}, {4096, {1}}}));
    Set_Table(m_tune->dgn.dgnGainInterpTab, iq_ref::Table(1, {{1024, {2000}}, {4096, {5000}}}));
    m_tune->dgn.dgnTuneEnable = 1;
    struct Case {
        u32 key, manual;
    } cases[] = {{3000, 0}, {3950, 0}, {2000, 0}, {3950, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        m_ctx->info->triggerGain = c.key;
        ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_DGN, c.manual);
        // 7 is a marker that neither table yields. It must be overwritten in tuned mode and must
        // survive in manual mode.
        dgn->sthEnable = 7;
        dgn->upRatio = 7;
        ASSERT_EQ(ISP_DGN20_Execute(m_ctx), 0);
        const auto sw = iq_ref::Lookup(reinterpret_cast<const u32 *>(&m_tune->dgn.dgnGainSwitchTab), 1, c.key, false);
        const auto ip = iq_ref::Lookup(reinterpret_cast<const u32 *>(&m_tune->dgn.dgnGainInterpTab), 1, c.key, true);
        EXPECT_EQ(dgn->sthEnable, c.manual ? 7u : sw[0]);
        EXPECT_EQ(dgn->upRatio, c.manual ? 7u : ip[0]);
        Clear_Exec();
    }
}

// The stretch switch is one bit, in the register and in the state: a tuned 2 is off, 3 on, as
// the event and the register field take bit 0.
TEST_F(DgnBlock, TunedStretchSwitchTakesBitZero)
{
    isp_dgn20_t *dgn = Dgn();
    m_tune->dgn.dgnTuneEnable = 1;
    Set_Table(m_tune->dgn.dgnGainInterpTab, iq_ref::Table(1, {{1024, {5000}}}));
    m_ctx->info->triggerGain = 1024;
    for (u32 v : {0u, 1u, 2u, 3u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(v);
        Set_Table(m_tune->dgn.dgnGainSwitchTab, iq_ref::Table(1, {{1024, {v}}}));
        // Cleared before each value, because the gain left by an earlier "on" value would hide
        // that the block skipped the write.
        W(ISP_DGN20_STHGAIN) = 0;
        ASSERT_EQ(ISP_DGN20_Execute(m_ctx), 0);
        EXPECT_EQ(dgn->sthEnable, v & 1u);
        EXPECT_EQ(W(ISP_DGN20_STHEN) & 1u, v & 1u);
        // The stretch gain is programmed only while the stretch is on.
        EXPECT_EQ((W(ISP_DGN20_STHGAIN) & 0x3FFFFFu) != 0, (v & 1u) != 0);
        Clear_Exec();
    }
}

TEST_F(DgnBlock, InitialTakesTheReadBackWordsAndQueuesOneWord)
{
    isp_dgn20_t *dgn = Dgn();
    // Bit 31 is set as well, to show that the gain is taken from the low 20 bits alone.
    W(ISP_DGN20_BASE) = 0x80000000u | 0x12345u;
    W(ISP_DGN20_RGR) = 300u | 280u << 16;
    W(ISP_DGN20_BGB) = 350u | 290u << 16;
    W(ISP_DGN20_INIT) = 0xABCD00FFu;
    W(ISP_DGN20_STHEN) = 3;
    // SetUp has already left a pending word, so the new one is counted from here.
    const size_t before = Now_Writes().size();
    EXPECT_EQ(ISP_DGN20_Initial(m_ctx), 0);
    const auto pending = Now_Writes();
    ASSERT_EQ(pending.size(), before + 1);
    EXPECT_EQ(pending.back().first, ISP_DGN20_INIT);
    // The low byte becomes 0x66 and the upper bits keep what was read back.
    EXPECT_EQ(pending.back().second, 0xABCD0066u);
    EXPECT_EQ(dgn->dgain, 0x12345u);
    EXPECT_EQ(dgn->chGain[DGN_CH_R], 300u);
    EXPECT_EQ(dgn->chGain[DGN_CH_GR], 280u);
    EXPECT_EQ(dgn->chGain[DGN_CH_GB], 290u);
    EXPECT_EQ(dgn->chGain[DGN_CH_B], 350u);
    EXPECT_EQ(dgn->sthEnable, 1u);
    // The white-balance switch and the speed are defaults, not values read from the registers set
    // above.
    EXPECT_EQ(dgn->wbEnable, 1u);
    EXPECT_EQ(dgn->speed, 25u);
    EXPECT_EQ(m_ctx->share->ispGain, 0x12345u);
    // BLC's gains are 1024 here, so the published gains equal the channel gains, with GR standing
    // for green.
    EXPECT_EQ(m_ctx->share->wbGain[0], 300u);
    EXPECT_EQ(m_ctx->share->wbGain[1], 280u);
    EXPECT_EQ(m_ctx->share->wbGain[2], 350u);
    EXPECT_TRUE(Logged("awb default gain(300,280,290,350)"));
}

TEST_F(DgnBlock, EventsAnswerWriteAndLogAsTabled)
{
    struct Case {
        // dirt 0 is a write and 1 a read.
        u32 id, dirt, data;
        u8 aeMode;
        u32 allManual;
        // The event's data after the call: the read value, or for a write the value as limited by
        // the block.
        u32 answer;
        std::vector<u32> writes;  // addresses written at once, in order
        // Null means that the log is not checked for this row, not that nothing is logged.
        const char *log;
    };
    isp_dgn20_t *dgn = Dgn();
    // 0x3100D counts in hundredths, with 4096 as a gain of one, and its answer to a write is the
    // converted gain.
    const u32 gainOf3200 = (3200 * 4096 + 50) / 100;
    // Rows build on each other: a read answers with what earlier rows wrote, and the checks after
    // the loop expect the final state. A write refused by AE auto mode keeps its data and writes
    // no register. Limits use signed values, so 0xFFFFFFFF counts as -1 and ends at the lower
    // limit, 4096, not at the upper one.
    const Case cases[] = {
        {0x3100D, 0, 100, 0, 0, 4096, {ISP_DGN20_BASE}, "DGN event 0x3100d, _DGN_START 0x31000"},
        {0x3100D, 1, 0, 0, 0, 100, {}, nullptr},
        {0x3100D, 0, 1000000, 0, 0, gainOf3200, {ISP_DGN20_BASE}, "The para (1000000) is limited to [100, 3200]."},
        {0x3100C, 1, 0, 0, 0, 131072, {}, nullptr},
        {0x3100D, 0, 0, 0, 0, 4096, {ISP_DGN20_BASE}, "The para (0) is limited to [100, 3200]."},
        {0x3100D, 0, 0xFFFFFFFFu, 0, 0, 4096, {ISP_DGN20_BASE}, "The para (-1) is limited to [100, 3200]."},
        {0x3100D, 0, 200, 1, 0, 200, {}, "Not Support, AE is auto mode!"},
        {0x3100C, 0, 5000, 1, 0, 5000, {}, nullptr},
        {0x3100C, 0, 5000, 0, 0, 5000, {ISP_DGN20_BASE}, nullptr},
        {0x31006, 0, 100, 0, 0, 100, {}, "Read only When Manual_Mode_All_Module not enable!"},
        {0x31006, 0, 5000, 0, 1, 4094, {ISP_DGN20_UPTHR, ISP_DGN20_STHGAIN}, "The para (5000) is limited to [0, 4094]."},
        {0x31006, 1, 0, 0, 1, 4094, {}, nullptr},
        {0x31007, 0, 300, 0, 0, 256, {}, "The para (300) is limited to [0, 256]."},
        {0x31007, 1, 0, 0, 0, 256, {}, nullptr},
        {0x31005, 0, 1234, 0, 0, 1234, {}, nullptr},
        {0x31009, 0, 0x1300, 0, 0, 0x1300, {ISP_DGN20_RGR}, nullptr},
        {0x3100A, 0, 301, 0, 0, 301, {ISP_DGN20_RGR, ISP_DGN20_BGB}, nullptr},
        {0x3100A, 1, 0, 0, 0, 301, {}, nullptr},
        {0x3100B, 0, 333, 0, 0, 333, {ISP_DGN20_BGB}, nullptr},
        {0x31008, 0, 0, 0, 0, 0, {ISP_DGN20_RGR, ISP_DGN20_BGB}, nullptr},
        {0x31004, 0, 1, 0, 0, 1, {ISP_DGN20_STHEN, ISP_DGN20_STHGAIN}, nullptr},
        {0x31002, 0, 5, 0, 0, 5, {}, "This API is not supported"},
        {0x31003, 1, 9, 0, 0, 0, {}, nullptr},
        {0x31001, 0, 1, 0, 0, 1, {}, nullptr},
        // One past ISP_GAIN_X, where the node's parameter count ends: not the block's, untouched.
        {0x3100E, 1, 5, 0, 0, 5, {}, nullptr},
        {0x3100E, 0, 6, 0, 0, 6, {}, nullptr},
        {0x30501, 0, 9, 0, 0, 9, {}, nullptr},  // BLC's id: untouched
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " dirt " << c.dirt << " data " << std::dec << c.data);
        m_ctx->info->aeMode = c.aeMode;
        // Manual mode on the top module stands for all modules and opens the threshold write
        // 0x31006, which is refused without it.
        ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_TOP, c.allManual);
        // Log lines and direct writes must belong to this row, so the journal is emptied first.
        Sim_Isp_Test_Journal_Clear();
        node_event_work_t e = Evt(c.id, c.dirt, c.data);
        // The handler returns 0 for refused, unsupported and foreign ids too; a refusal shows in
        // the log and the missing writes.
        EXPECT_EQ(ISP_DGN20_Handle_Evt(m_ctx, &e.evt), 0);
        EXPECT_EQ(e.evt.data, c.answer);
        const auto direct = Direct_Entries();
        ASSERT_EQ(direct.size(), c.writes.size());
        for (size_t i = 0; i < direct.size(); ++i) {
            EXPECT_EQ(direct[i].regAddr, c.writes[i]);
            // The value sent at once must match the image, or the next full frame would undo it.
            EXPECT_EQ(direct[i].value, W(c.writes[i]));
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(Logged(c.log)) << c.log;
        }
    }
    // The written values in state and fields.
    EXPECT_EQ(dgn->dgain, 5000u);
    EXPECT_EQ(W(ISP_DGN20_BASE) & 0xFFFFFu, 5000u);
    EXPECT_EQ(dgn->upThr, 4094u);
    // 4094 leaves a divisor of 491 and a gain of 2186844, which fits the 22-bit field. 4095 would
    // give 4569109, which does not, hence the limit in the table.
    EXPECT_EQ(W(ISP_DGN20_STHGAIN) & 0x3FFFFFu, 0x3FFFFC00u / (0xFFFEBu - 256u * 4094u));
    EXPECT_NE(W(ISP_DGN20_STHGAIN) & 0x3FFFFFu, 0u);
    // State keeps the full value, although a 12-bit register field holds just 0x300 of it.
    EXPECT_EQ(dgn->chGain[DGN_CH_R], 0x1300u);
    // One event id sets both greens, which is why its row expects writes to both gain registers.
    EXPECT_EQ(dgn->chGain[DGN_CH_GR], 301u);
    EXPECT_EQ(dgn->chGain[DGN_CH_GB], 301u);
    EXPECT_EQ(dgn->chGain[DGN_CH_B], 333u);
    EXPECT_EQ(dgn->wbEnable, 0u);
    EXPECT_EQ(W(ISP_DGN20_RGR) & 0x0FFF0FFFu, 256u | 256u << 16);  // white balance off
    // The bypass event changed the mode without a direct write, as its empty write list shows.
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_DGN), 1u);
    // ISP_GAIN_X 1,000,000 programmed 3200 x: 131072.
    EXPECT_EQ(gainOf3200, 131072u);
}

}  // namespace
