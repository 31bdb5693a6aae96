// The noise-profile and RGB-IR blocks on a bare context: the entry axis, the merge thresholds and
// blends, the limits of the parameter events; RIR's ratios, matrix choice and events.
#include "cmb/cmb20/isp_cmb20.h"
#include "np/isp_np_common.h"
#include "np/np20/isp_np20.h"
#include "np/np20/isp_np20_api.h"
#include "raw_front_end_test_support.h"
#include "rir/rir10/isp_rir10.h"

namespace {

hw_pipe_entry_t k_npRow = {ISP_MOD_NP, ISP_DOMAIN_RAW, 1, 0, 0, ISP_NP20_Create};

hw_pipe_entry_t k_rirRow = {ISP_MOD_RIR, ISP_DOMAIN_RAW, 1, 0, 0, ISP_RIR10_Create};

using NpBlock = FrontEnd;
using RirBlock = FrontEnd;

// Entry k of the packed profile.
u32 Np_Entry(u32 k) { return (Img(NP_REG_BASE + 4 * (k / 4)) >> (8 * (k % 4))) & 0xFFu; }

struct np_ctx : raw_ctx {
    explicit np_ctx(u32 mode)
    {
        info.hdrMode = mode;
        tune->np.npTuneEnable = 1;
        tune->np.npLGain = tune->np.npMGain = tune->np.npSGain = 128;
        tune->np.npTransGainLM = tune->np.npTransGainMS = 512;
        tune->np.npFitOrderLM = tune->np.npFitOrderMS = 1;
        EXPECT_EQ(ISP_NP20_Create(&ctx, &k_npRow), 0);
    }
    ~np_ctx() { ISP_NP20_Destroy(&ctx); }
    // A flat profile of value v in the table (every gain).
    static void Flat(dynamic_lut_t<128> &tab, u32 row, u32 gain, u32 v)
    {
        tab.rows[row].region = gain;
        for (u32 &p : tab.rows[row].params) p = v;
        if (tab.validSize < row + 1) tab.validSize = row + 1;
    }
    isp_np20_t *Obj() { return reinterpret_cast<isp_np20_t *>(ctx.modules[ISP_MOD_NP]); }
    void Cmb_Thresholds(u32 t1lm, u32 t2lm, u32 t1ms, u32 t2ms)
    {
        Img(0x83C00CECu) = t1lm | (t2lm << 16);
        Img(0x83C00CF0u) = t1ms | (t2ms << 16);
    }
};

TEST_F(NpBlock, EntryIndexOfAnInputLevel)
{
    const std::pair<u32, u32> rows[] = {{0, 0},    {4, 4},    {5, 4},     {100, 52},  {101, 52}, {256, 56},
                                        {512, 64}, {900, 77}, {901, 77},  {4096, 126}, {5000, 5000}};
    for (const auto &[v, idx] : rows) EXPECT_EQ(NP_Index(v), idx) << v;
}

TEST_F(NpBlock, NormalModeWritesTheProfileUnscaledAsLowBytes)
{
    np_ctx c(0);
    c.tune->np.npLGain = 4096;  // weights do not apply to one exposure
    np_ctx::Flat(c.calib->noise.calNoiseProfileLinearTab, 0, 1024, 300);
    ISP_NP20_Initial(&c.ctx);
    c.info.sensorGain[0] = 1024;
    ISP_NP20_Execute(&c.ctx);
    for (u32 k = 0; k < NP_ENTRY_NUM; ++k) EXPECT_EQ(Np_Entry(k), 300u & 0xFFu) << k;
}

TEST_F(NpBlock, TwoExposureMergeSwitchesBetweenTheThresholds)
{
    np_ctx c(1);
    np_ctx::Flat(c.calib->noise.calNoiseProfileDOLTab, 0, 1024, 10);
    np_ctx::Flat(c.calib->noise.calNoiseProfileDOLTab, 1, 2048, 200);
    c.info.sensorGain[0] = 1024;
    c.info.sensorGain[1] = 2048;
    c.info.expRatio[0] = 4096;
    c.Cmb_Thresholds(16, 64, 0, 0);
    ISP_NP20_Initial(&c.ctx);
    ISP_NP20_Execute(&c.ctx);
    EXPECT_TRUE(Logged("t1_tMidLM_t2(56,60,64)"));
    for (u32 i = 0; i <= 60; ++i) EXPECT_EQ(Np_Entry(i), 10u) << i;
    // Linear blend (order 1) from tMid to t2: ceil(((64 - i) x 10 + (i - 60) x 200) / 4).
    for (u32 i = 61; i < 64; ++i) EXPECT_EQ(Np_Entry(i), ((64 - i) * 10 + (i - 60) * 200 + 3) / 4) << i;
    for (u32 i = 64; i < NP_ENTRY_NUM; ++i) EXPECT_EQ(Np_Entry(i), 200u) << i;

    // A ratio of 0 leaves the long profile unmerged, with the error line.
    c.info.expRatio[0] = 0;
    ISP_NP20_Execute(&c.ctx);
    EXPECT_TRUE(Logged("LM Ratio 0"));
    EXPECT_EQ(Np_Entry(127), 10u);
}

TEST_F(NpBlock, ThreeExposureScalingAtRatiosOfSixteen)
{
    np_ctx c(2);
    np_ctx::Flat(c.calib->noise.calNoiseProfileDOLTab, 0, 1024, 100);
    c.info.sensorGain[0] = c.info.sensorGain[1] = c.info.sensorGain[2] = 1024;
    c.info.expRatio[0] = c.info.expRatio[1] = 16 * 4096;  // the product is 2^32
    c.Cmb_Thresholds(4095, 4095, 4095, 4095);
    ISP_NP20_Initial(&c.ctx);
    ISP_NP20_Execute(&c.ctx);
    // NPL = ceil(128 x 100 x 4096 / (sqrt(2^32) x 128)) = ceil(6.25).
    EXPECT_EQ(Np_Entry(0), 7u);
}

TEST_F(NpBlock, ShiftGoesIntoTopKeepingItsOtherBits)
{
    np_ctx c(0);
    Table_Row(c.calib->noise.calNpShiftLinear, 0, 0, {2});
    Table_Row(c.calib->noise.calNpShiftLinear, 1, 4096, {6});
    Img(NP_TOP_SHIFT_REG) = 0xFFFFFFE3u;  // bits 2-4 clear
    c.info.triggerGain = 4096;
    ISP_NP20_Initial(&c.ctx);
    ISP_NP20_Execute(&c.ctx);
    EXPECT_EQ(Img(NP_TOP_SHIFT_REG), 0xFFFFFFE3u | (6u << 2));
    // The skip path leaves profile and shift as they are.
    c.tune->np.npTuneEnable = 0;
    c.tune->np.npLutUseTune = 1;
    c.info.triggerGain = 0;
    Img(NP_REG_BASE) = 0x12345678u;
    ISP_NP20_Execute(&c.ctx);
    EXPECT_EQ(Img(NP_TOP_SHIFT_REG), 0xFFFFFFE3u | (6u << 2));
    EXPECT_EQ(Img(NP_REG_BASE), 0x12345678u);
}

TEST_F(NpBlock, EventsLimitFitOrdersAndTransitionGains)
{
    np_ctx c(1);
    ISP_NP20_Initial(&c.ctx);
    struct row {
        u32 id, value, stored;
    };
    const row rows[] = {{0x32408, 10, 5}, {0x32409, 0, 1}, {0x32406, 2000, 1024}, {0x32407, 300, 300},
                        {0x32403, 0, 0},  {0x32405, 9999, 9999}};
    for (const row &r : rows) {
        node_event_t e = Evt(r.id, META_EVT_DIRT_WRITE, r.value);
        EXPECT_EQ(ISP_NP20_Handle_Evt(&c.ctx, &e), 0) << std::hex << r.id;
        EXPECT_EQ(e.data, r.stored) << std::hex << r.id;
        node_event_t rd = Evt(r.id, META_EVT_DIRT_READ, 0);
        ISP_NP20_Handle_Evt(&c.ctx, &rd);
        EXPECT_EQ(rd.data, r.stored) << std::hex << r.id;
    }
    EXPECT_TRUE(Logged("The para (10) is limited to [1, 5]."));
    node_event_t e = Evt(0x32401, META_EVT_DIRT_WRITE, 1);
    EXPECT_EQ(ISP_NP20_Handle_Evt(&c.ctx, &e), RET_NOTHING_TO_DO);
    EXPECT_EQ(e.data, 0xFFFFFFFu);
    e = Evt(0x3240A, META_EVT_DIRT_WRITE, 1);
    EXPECT_EQ(ISP_NP20_Handle_Evt(&c.ctx, &e), 0);
    EXPECT_EQ(e.data, 1u);
}

// An RGB-IR camera with three calibrated points: (rg, bg) = (1000, 3000), (2000, 2000), (3000, 1000),
// tolerance 100; matrix k has coefficient 00 = 100 x (k + 1) and coefficient 01 = -(k + 1).
struct rir_ctx : raw_ctx {
    explicit rir_ctx(u32 pattern = RIR_BAYER_RGBIR, u32 rows = 3)
    {
        info.bayerPattern = pattern;
        tune->rir.rirTuneEnable = 1;
        auto &cal = calib->rgbir.calColorMatrixTab;
        cal.validRowSize = rows;
        for (u32 k = 0; k < 5; ++k) {
            cal.calColorMatrix[k][0] = 100 * (k + 1);
            cal.calColorMatrix[k][1] = 4096 + k + 1;
            cal.calColorMatrixRGPos[k] = 1000 * (k + 1);
            cal.calColorMatrixBGPos[k] = 3000 - 1000 * k;
            cal.calColorMatrixRGTol[k] = cal.calColorMatrixBGTol[k] = 100;
        }
        EXPECT_EQ(ISP_RIR10_Create(&ctx, &k_rirRow), 0);
        ISP_RIR10_Initial(&ctx);
    }
    ~rir_ctx() { ISP_RIR10_Destroy(&ctx); }
    isp_rir10_t *Obj() { return reinterpret_cast<isp_rir10_t *>(ctx.modules[ISP_MOD_RIR]); }
    // Statistics with IR 0 and G 4096, so rg and bg are the R and B means.
    void Stats(u32 r, u32 b)
    {
        const u32 w[8] = {4, 4, 4, 4, r, 4096, b, 0};
        memcpy(Obj()->statWords, w, sizeof w);
    }
    s32 Event(u32 id, u32 dirt, u32 &data)
    {
        node_event_t e = Evt(id, dirt, data);
        const s32 rc = ISP_RIR10_Handle_Evt(&ctx, &e);
        data = e.data;
        return rc;
    }
};

u32 Rir(u32 offset) { return Img(RIR_REG_BASE + offset); }

TEST_F(RirBlock, InitialClipsTheCalibratedPointCount)
{
    for (const auto &[rows, ct] : {std::pair<u32, u32>{0, 1}, {3, 3}, {7, 5}}) {
        rir_ctx c(RIR_BAYER_RGBIR, rows);
        EXPECT_EQ(c.Obj()->validCT, ct) << rows;
        EXPECT_EQ(c.Obj()->rgbirEnable, 1u);
        EXPECT_EQ(c.Obj()->statTolerance, 30u);
        EXPECT_EQ((Img(0x83C00008u) >> 8) & 1u, 1u);
    }
    rir_ctx plain(0);
    EXPECT_EQ(plain.Obj()->rgbirEnable, 0u);
}

TEST_F(RirBlock, RatiosRenewOnlyBeyondTheTolerance)
{
    rir_ctx c;
    struct row {
        u32 r;
        u32 kept;
    };
    const row rows[] = {{1000, 1000}, {1030, 1000}, {970, 1000}, {1031, 1031}};
    for (const row &r : rows) {
        c.Stats(r.r, 3000);
        ISP_RIR10_Execute(&c.ctx);
        EXPECT_EQ(c.info.stats.rirRatios[0], r.kept) << r.r;
        EXPECT_EQ(c.info.stats.rirRatios[1], 3000u) << r.r;
    }
    // Means in 64 bits: 4 x 0x50000000 passes 2^32.
    const u32 w[8] = {0x100000, 4, 4, 4, 0x50000000, 4096, 0, 0};
    memcpy(c.Obj()->statWords, w, sizeof w);
    ISP_RIR10_Execute(&c.ctx);
    EXPECT_EQ(c.info.stats.rirRatios[0], 5120u);
}

TEST_F(RirBlock, MatrixIsThePointsOwnInsideItsToleranceOrByManualIndex)
{
    rir_ctx c;
    c.Stats(2050, 1980);  // inside point 1
    ISP_RIR10_Execute(&c.ctx);
    EXPECT_EQ(c.Obj()->ccmIndex, 1u);
    EXPECT_EQ(c.Obj()->ccmInterParam, 0u);
    EXPECT_EQ(Rir(0x04) & 0x1FFFu, 200u);
    EXPECT_EQ((Rir(0x04) >> 16) & 0x1FFFu, 0x1FFEu);  // -2
    // Between points 0 and 1 the matrix is a blend of theirs.
    c.Stats(1300, 2700);
    ISP_RIR10_Execute(&c.ctx);
    const u32 p = c.Obj()->ccmInterParam;
    EXPECT_EQ(c.Obj()->ccmIndex, 0u);
    EXPECT_GT(p, 0u);
    EXPECT_LT(p, 256u);
    EXPECT_EQ(static_cast<s32>(c.Obj()->ccm[0]), static_cast<s32>((100 * (256 - p) + 200 * p) / 256));
    // Manual index 2 of three points: idxH clips to 2, so matrix 2 as it is.
    u32 v = 1;
    c.Event(0x32B26, META_EVT_DIRT_WRITE, v);
    v = 2;
    c.Event(0x32B27, META_EVT_DIRT_WRITE, v);
    v = 128;
    c.Event(0x32B28, META_EVT_DIRT_WRITE, v);
    ISP_RIR10_Execute(&c.ctx);
    EXPECT_EQ(c.Obj()->ccm[0], 300);
    EXPECT_EQ(c.Obj()->ccm[1], -3);
    // An index past the points stays on the last one.
    v = 9;
    c.Event(0x32B27, META_EVT_DIRT_WRITE, v);
    ISP_RIR10_Execute(&c.ctx);
    EXPECT_EQ(c.Obj()->ccm[0], 300);
}

TEST_F(RirBlock, EventsEncodeCoefficientsAndLimitFields)
{
    rir_ctx c;
    u32 v = 4097;
    EXPECT_EQ(c.Event(0x32B06, META_EVT_DIRT_WRITE, v), 0);
    EXPECT_EQ(v, 8191u);
    EXPECT_EQ(Rir(0x04) & 0x1FFFu, 8191u);
    u32 read = 0;
    c.Event(0x32B06, META_EVT_DIRT_READ, read);
    EXPECT_EQ(read, 4097u);
    v = 300;
    c.Event(0x32B11, META_EVT_DIRT_WRITE, v);  // coefficient 23: word 0x18, high field
    EXPECT_EQ((Rir(0x18) >> 16) & 0x1FFFu, 300u);

    v = 5000;
    c.Event(0x32B12, META_EVT_DIRT_WRITE, v);
    EXPECT_EQ(v, 4095u);
    EXPECT_EQ(Rir(0x1C) & 0xFFFu, 4095u);
    EXPECT_TRUE(Logged("The para (5000) is limited to [0, 4095]."));

    // Reversed over-exposure thresholds: the slope is 0x10000, not a masked negative one.
    v = 100;
    c.Event(0x32B18, META_EVT_DIRT_WRITE, v);
    v = 50;
    c.Event(0x32B19, META_EVT_DIRT_WRITE, v);
    EXPECT_EQ((Rir(0x38) >> 4) & 0x1FFFFu, 0x10000u);
    v = 164;
    c.Event(0x32B19, META_EVT_DIRT_WRITE, v);
    EXPECT_EQ((Rir(0x38) >> 4) & 0x1FFFFu, 0x10000u / 64u);

    v = 0;
    c.Event(0x32B1A, META_EVT_DIRT_WRITE, v);
    EXPECT_EQ(Rir(0x3C) & 0x1FFFFu, 0x10000u);
    v = 3;
    c.Event(0x32B02, META_EVT_DIRT_WRITE, v);
    EXPECT_EQ(Img(0x83C00038u) & 0x3Fu, 11u);

    v = 1;
    EXPECT_EQ(c.Event(0x32B2A, META_EVT_DIRT_WRITE, v), 0);  // not the block's
    EXPECT_EQ(v, 1u);
}

}  // namespace
