// The AWB's runtime parameter events and the manual channel gains: row selection and row fields of
// the tuning tables, the single fields with their limits, the gated lux rows, the switches with a
// step of their own, and the channel gains of manual mode.
#include <functional>

#include "awb20_test_support.h"

namespace {

using namespace awb_test;

// The helpers wrap the one API entry whose third argument is the direction: 0 writes, 1 reads. The
// handler works on the caller's word in place, so a write also hands back the value really stored,
// and the tests compare that with what they asked for.
class AwbApi : public AwbCamera {
protected:
    // Returns the word as the handler left it, so a limited request comes back limited: 50 sent to
    // 0x40204 returns 20. A null `h` means the fixture's own camera; passing a handle addresses a
    // second one. RET_OK is expected here, so calls that must fail go to the API directly.
    u32 Write_Value(u32 id, u32 v, void *h = nullptr)
    {
        EXPECT_EQ(AWB_Special_API_Handle(h != nullptr ? h : handle, id, 0, &v), RET_OK) << std::hex << id;
        return v;
    }
    u32 Read_Value(u32 id, void *h = nullptr)
    {
        // The seed is a value no test expects, so a read that reports success without filling the
        // word shows up as a mismatch instead of passing on a leftover zero.
        u32 v = 0xA5A5A5A5u;
        EXPECT_EQ(AWB_Special_API_Handle(h != nullptr ? h : handle, id, 1, &v), RET_OK) << std::hex << id;
        return v;
    }
    static void Clear_Log()
    {
        // The sync has to come before the truncation: lines still held back by the logger would
        // otherwise land in the emptied file and be taken for output of the step that follows.
        Log_Sync_Cache();
        std::ofstream("awb.log", std::ios::trunc).close();
    }
};

// ---------------------------------------------------------------- row-edited tables

struct Column {
    u32 word;  // parameter word of the row
    s32 lo, hi;
    // When false, `lo` and `hi` are ignored and the row must keep the number exactly as sent,
    // negative ones included.
    bool clamped;
};

// One row-edited table as the API exposes it: an index id that selects a row, followed by
// consecutive ids that edit the fields of the selected row. The accessors take the tuning block as
// an argument, so the table list holds no pointer into a particular fixture.
struct Table {
    const char *name;
    u32 indexId;
    // Returns a reference because the test sets the count of valid rows through it as well.
    std::function<u32 &(tune_awb_params_t &)> validSize;
    std::function<s32 *(tune_awb_params_t &, u32)> row;
    const char *message;
    std::vector<Column> columns;  // the field ids after the index id, in order
};

// Expands to two initialisers separated by a comma, filling `validSize` and `row` of Table in that
// order; those two members must therefore stay next to each other. The row accessor does no bounds
// check.
#define T(field)                                                                           \
    [](tune_awb_params_t &t) -> u32 & { return t.field.validSize; },                      \
        [](tune_awb_params_t &t, u32 r) -> s32 * { return t.field.rows[r].params; }

// Column order carries the id, while `word` gives the place in the row, and the two can differ:
// the shrink table has no entry for word 1, so 0x4028b edits word 0 but 0x4028c edits word 2. The
// messages contain the text validSize:3, so they match only while the test sets every table to
// three valid rows.
const std::vector<Table> &Tables()
{
    static const std::vector<Table> tables = {
        {"detect zone", 0x4020f, T(awbDetectZone), "Zone Index larger than valid size, set as validSize:3",
         {{0, 0, 1, true}, {1, 0, 1000, true}, {2, 1, 1000, true}, {3, 1, 256, true}, {4, 0, 1023, true},
          {5, 0, 1023, true}, {6, 1, 256, true}, {7, -1000, 1000, true}, {8, -1000, 1000, true},
          {9, -1000, 1000, true}, {10, -1000, 1000, true}}},
        {"mislead colour zone", 0x4021b, T(awbMisleadColorZone),
         "Mislead color zone Index larger than valid size, set as validSize:3",
         {{0, 0, 1, true}, {1, 0, 16, true}, {2, 0, 1000, true}, {3, 1, 1000, true}, {4, 1, 256, true},
          {5, 0, 1023, true}, {6, 0, 1023, true}, {7, 1, 256, true}, {8, 0, 1000, true}, {9, 0, 512, true},
          {10, -1000, 1000, true}, {11, -1000, 1000, true}, {12, -1000, 1000, true}, {13, -1000, 1000, true}}},
        {"preference colour zone", 0x4022a, T(awbPrefColorZone),
         "Preference color zone Index larger than valid size, set as validSize:3",
         {{0, 0, 1, true}, {1, 0, 6, true}, {2, 0, 1000, true}, {3, 1, 1000, true}, {4, 1, 256, true},
          {5, 0, 256, true}, {6, 0, 256, true}, {7, 0, 256, true}, {8, 0, 256, true}, {9, 128, 512, true},
          {10, 128, 512, true}}},
        {"limit Y", 0x40236, T(awbStatisticsShift), "awb limit Y Index larger than valid size, set as validSize:3",
         {{0, 0, 1, true}, {1, 0, 6, true}, {2, 0, 1000, true}, {3, 1, 1000, true}, {4, 1, 256, true},
          {5, 0, 256, true}, {6, 0, 256, true}}},
        {"area scale", 0x4023e, T(awbLightSourceAreaScale),
         "awb Light Source Area Scale Index larger than valid size, set as validSize:3",
         {{0, 0, 1, true}, {1, 0, 6, true}, {2, 0, 1000, true}, {3, 1, 1000, true}, {4, 1, 256, true},
          {5, 0, 1024, true}, {6, 0, 1024, true}, {7, 0, 1024, true}, {8, 0, 1024, true}}},
        {"extra colour", 0x4025a, T(awbExtraColorZone), "Extra color index larger than valid size, set as validSize:3",
         {{0, 0, 1, true}, {1, 0, 1000, true}, {2, 1, 1000, true}, {3, 1, 256, true}, {4, 0, 1023, true},
          {5, 0, 1023, true}, {6, 1, 256, true}, {7, 0, 1024, true}, {8, 0, 512, true}, {9, 0, 0, false},
          {10, 0, 0, false}, {11, 0, 0, false}, {12, 0, 0, false}, {13, 0, 7, true}, {14, 0, 256, true},
          {15, 128, 512, true}, {16, 128, 512, true}}},
        {"shrink", 0x4028a, T(awbShrinkParam), "Shrink index larger than valid size, set as validSize:3",
         {{0, 0, 1, true}, {2, 0, 128, true}, {3, 0, 128, true}, {4, 0, 128, true}, {5, 0, 128, true}}},
    };
    return tables;
}

#undef T

TEST_F(AwbApi, TableRowsAreSelectedThenEditedInTheTuningBlock)
{
    // Three valid rows are needed for the expected messages, and they leave row 2 as the last
    // valid one, which the out-of-range selections must fall back to.
    for (const Table &t : Tables()) t.validSize(tuning) = 3;
    Make();
    for (const Table &t : Tables()) {
        SCOPED_TRACE(t.name);
        // Selection: clamped to 0..9 and written back; beyond the valid rows the last valid one.
        struct Sel {
            u32 in, back, selected;
            bool message;
        };
        // Two limits apply in turn. 12 is cut to 9, which the write returns, and then to row 2,
        // which a read returns. 0xFFFFFFFF counts as -1 and becomes 0, with no message. The
        // closing entry must stay 2, because the field probes below edit whichever row was
        // selected last.
        for (const Sel &s : {Sel{1, 1, 1, false}, Sel{7, 7, 2, true}, Sel{0xFFFFFFFFu, 0, 0, false},
                             Sel{12, 9, 2, true}, Sel{2, 2, 2, false}}) {
            SCOPED_TRACE(s.in);
            Clear_Log();
            EXPECT_EQ(Write_Value(t.indexId, s.in), s.back);
            EXPECT_EQ(Read_Value(t.indexId), s.selected);
            EXPECT_EQ(Log_Text().find(t.message) != std::string::npos, s.message);
        }
        // Row 2 is selected: every field below, at and above its limits.
        std::vector<s32> row1(t.row(tuning, 1), t.row(tuning, 1) + 17);
        // A copy of row 1 is taken before any field is written, 17 words long because the widest
        // table, extra colour, reaches word 16.
        for (size_t k = 0; k < t.columns.size(); k++) {
            const Column &c = t.columns[k];
            // The first field id directly follows the index id: for limit Y, k = 2 gives 0x40236 +
            // 1 + 2 = 0x40239.
            const u32 id = t.indexId + 1 + static_cast<u32>(k);
            struct Probe {
                s32 in, stored;
            };
            std::vector<Probe> probes;
            // For limits 0 to 1000 the probes are -1, 0, 1000, 1001 and 101000, stored as 0, 0,
            // 1000, 1000 and 1000. The unclamped words get values well outside the other columns'
            // signed limits, to show that nothing cuts them.
            if (c.clamped)
                probes = {{c.lo - 1, c.lo}, {c.lo, c.lo}, {c.hi, c.hi}, {c.hi + 1, c.hi}, {c.hi + 100000, c.hi}};
            else
                probes = {{-5000, -5000}, {5000, 5000}, {7, 7}};
            for (const Probe &p : probes) {
                SCOPED_TRACE(testing::Message() << std::hex << id << std::dec << " in " << p.in);
                // Signed values travel through the unsigned word unchanged in their bits: -1000
                // goes out as 0xFFFFFC18 and is cast back before the comparison.
                EXPECT_EQ(static_cast<s32>(Write_Value(id, static_cast<u32>(p.in))), p.stored);
                EXPECT_EQ(t.row(tuning, 2)[c.word], p.stored) << "the tuning block's own row";
                EXPECT_EQ(static_cast<s32>(Read_Value(id)), p.stored);
            }
            EXPECT_EQ(t.row(tuning, 1)[c.word], row1[c.word]) << "other rows untouched";
        }
    }
    // With no valid row the selection is the clamped value itself.
    tuning.awbDetectZone.validSize = 0;
    // There is no last valid row to fall back to, so 6 passes the 0 to 9 limit and stays selected.
    // The count was changed after Make, so this also relies on the camera looking at the shared
    // block and not at a copy.
    EXPECT_EQ(Write_Value(0x4020f, 6), 6u);
    EXPECT_EQ(Read_Value(0x4020f), 6u);
    EXPECT_EQ(Ctx()->selDetectZone, 6);
}

// The rescale request is visible here as `lastLux` being moved by 5. Selecting a row counts as a
// write just like editing a field, so two writes add up to 10.
TEST_F(AwbApi, AreaScaleWritesMakeTheNextStageRescale)
{
    Make();
    awb_context_t *x = Ctx();
    const u16 lux = x->lastLux;
    Write_Value(0x4023e, 0);
    EXPECT_EQ(x->lastLux, lux + 5);
    // 0x40244 is the sixth field after the index id 0x4023e, word 5 of the row, where 300 lies
    // within 0 to 1024.
    Write_Value(0x40244, 300);
    EXPECT_EQ(x->lastLux, lux + 10);
    Read_Value(0x40244);
    EXPECT_EQ(x->lastLux, lux + 10) << "a read changes nothing";
    Write_Value(0x40210, 1);  // another table: no
    EXPECT_EQ(x->lastLux, lux + 10);
}

// Both cameras are given the address of the same tuning block, so a row edit made through one is
// read back through the other. The row selection is kept per camera, so the second one must select
// row 1 itself before its read means anything.
TEST_F(AwbApi, WritesIntoTheTuningBlockReachEveryCameraSharingIt)
{
    tuning.awbDetectZone.validSize = 2;
    Make();
    void *other = nullptr;
    awb_init_params_t init{};
    init.awbMode = 1;
    init.camId = 1;
    init.pWbCalib = cal.get();
    ASSERT_EQ(AWB_Init(&other, &init), RET_OK);
    ASSERT_EQ(AWB_Set_Parameters(other, &tuning, &dark, &sat, &shift), RET_OK);
    Write_Value(0x4020f, 1);
    // 0x40217 is 0x4020f + 1 + 7, so it edits word 7 of the selected row, a signed field in which
    // -300 is within the limits.
    Write_Value(0x40217, static_cast<u32>(-300));
    Write_Value(0x4020f, 1, other);
    EXPECT_EQ(static_cast<s32>(Read_Value(0x40217, other)), -300);
    EXPECT_EQ(Read_Value(0x4020f, other), 1u);
    // The selection is each camera's own.
    Write_Value(0x4020f, 0, other);
    EXPECT_EQ(Read_Value(0x4020f), 1u);
    // The second camera was created by this test and is not the fixture's `handle`, so it is
    // released here.
    AWB_Deinit(other);
}

// ---------------------------------------------------------------- single fields

struct Field {
    u32 id;
    // Reads the stored value straight from the context, which lets the test tell a correct
    // write-back from a correct store.
    std::function<u32(awb_context_t *)> get;
    u32 lo, hi;
    bool zeroOne;  // any non-zero value is 1
};

// The expression is appended to the context pointer, so it can name a plain member, an array
// element, or a field of the tuning block through `pTuning`.
#define F(expr) [](awb_context_t *x) -> u32 { return static_cast<u32>(x->expr); }

TEST_F(AwbApi, SingleFieldsAreLimitedWrittenBackAndRead)
{
    const std::vector<Field> fields = {
        {0x40203, F(logMode), 0, 2, false},
        {0x40204, F(awbConvergeStep), 1, 20, false},
        {0x40205, F(awbStableRange), 1, 100, false},
        {0x4020b, F(awbPrefGainR), 1, 1024, false},
        {0x4020c, F(awbPrefGainB), 1, 1024, false},
        {0x4020d, F(awbLowlightLuxThr), 1, 1024, false},
        {0x4020e, F(awbLowctRgPosThr), 1, 8192, false},
        {0x40250, F(faceAwbParam.enableNR), 0, 1, false},
        {0x40251, F(faceAwbParam.weight), 0, 100, false},
        {0x40252, F(faceAwbParam.refTargetTolerance), 0, 32, false},
        {0x40253, F(faceAwbParam.faceScale), 10, 1000, false},
        {0x40254, F(faceAwbParam.faceSizeRatioLow), 0, 1024, false},
        {0x40255, F(faceAwbParam.faceSizeRatioHi), 0, 1024, false},
        {0x40256, F(faceAwbParam.distThrLow), 0, 256, false},
        {0x40257, F(faceAwbParam.distThrHi), 0, 256, false},
        {0x40258, F(faceAwbParam.facePrefGainR), 64, 1024, false},
        {0x40259, F(faceAwbParam.facePrefGainB), 64, 1024, false},
        {0x40290, F(otpGain[0].r), 128, 512, false},
        {0x40291, F(otpGain[0].b), 128, 512, false},
        {0x40292, F(otpGain[1].r), 128, 512, false},
        {0x40293, F(otpGain[1].b), 128, 512, false},
        {0x40294, F(otpGain[2].r), 128, 512, false},
        {0x40295, F(otpGain[2].b), 128, 512, false},
        {0x40296, F(pTuning->awbDarkPixelThr), 0, 2048, false},
        {0x40297, F(pTuning->awbSatPixelThr), 2049, 4095, false},
        {0x40298, F(pTuning->awbDarkPrcThr), 0, 255, false},
        {0x40299, F(pTuning->awbSatPrcThr), 0, 255, false},
        {0x4029a, F(pTuning->awbLumaWeightEnable), 0, 1, false},
        {0x4029d, F(shiftBits), 0, 8, false},
        {0x40202, F(manualSetParam), 0, 1, true},
        {0x4024f, F(faceAwbParam.enable), 0, 1, false},
    };
    Make();
    awb_context_t *x = Ctx();
    x->awbEnable = 0;  // no event-time calculation
    for (const Field &f : fields) {
        struct Probe {
            u32 in, stored;
        };
        // With limits 128 to 512 this gives 128, 512, 513 and 70000, the last two stored as 512.
        // 70000 does not fit 16 bits: cut to a u16 before the limit it would be 4464, which the
        // field limited to 8192 would wrongly accept.
        std::vector<Probe> probes = {{f.lo, f.lo}, {f.hi, f.hi}, {f.hi + 1, f.zeroOne ? 1 : f.hi}, {70000, f.zeroOne ? 1 : f.hi}};
        // This probe, or the zero one below, runs last and so leaves the field at its lower limit.
        // The checks after the loop depend on that: the saturation threshold ends at 2049 and the
        // luma weight switch at 0.
        if (f.lo > 0) probes.push_back({f.lo - 1, f.zeroOne ? 1 : f.lo});
        if (f.lo == 0) probes.push_back({0, 0});
        for (const Probe &p : probes) {
            SCOPED_TRACE(testing::Message() << std::hex << f.id << std::dec << " in " << p.in);
            EXPECT_EQ(Write_Value(f.id, p.in), p.stored);
            EXPECT_EQ(f.get(x), p.stored);
            EXPECT_EQ(Read_Value(f.id), p.stored);
        }
    }
    EXPECT_EQ(tuning.awbSatPixelThr, 2049) << "the block's own field";
    EXPECT_EQ(x->awbLumaWeightEnable, 0) << "the context's copy follows the block";
    // The statistics words reach the node with the next frame.
    Write_Value(0x40296, 100);
    Write_Value(0x40297, 4000);
    input.awbEnable = 0;
    input.blc = 0;
    Frame();
    EXPECT_EQ(output.darkPixelThr, 100);
    // With `blc` at 0 the saturation threshold leaves the frame 16 lower than written, 3984 for
    // 4000, while the dark threshold comes out as written.
    EXPECT_EQ(output.satPixelThr, 4000 - 16);
}

#undef F

// The ROI keeps two sets of numbers: the request, limited field by field and returned by reads,
// and the effective `roi`, cut to the grid and used to build the block mask.
TEST_F(AwbApi, ConvergeStepAndRoiEdgeCases)
{
    Make();
    awb_context_t *x = Ctx();
    x->awbEnable = 0;
    EXPECT_EQ(Write_Value(0x40204, 0), 1u);
    EXPECT_EQ(Write_Value(0x40204, 50), 20u);
    EXPECT_EQ(x->awbConvergeStep, 20);
    EXPECT_EQ(Write_Value(0x40206, 3), 1u);
    EXPECT_EQ(Write_Value(0x40207, 40), 31u);
    EXPECT_EQ(x->roi.x, 31u);
    EXPECT_EQ(Write_Value(0x40208, 0), 0u);
    EXPECT_EQ(Write_Value(0x4020a, 0), 1u);
    EXPECT_EQ(Write_Value(0x40209, 10), 10u);
    // Column 31 is the last one, so a width of 10 starting there leaves a single column. Together
    // with a height limited from 0 to 1, exactly one block stays on in the mask.
    EXPECT_EQ(x->roi.w, 1u) << "cut to the grid by the ROI step";
    EXPECT_EQ(Read_Value(0x40209), 10u) << "the request stays as asked";
    u32 on = 0;
    for (u8 m : x->roiMask) on += m;
    EXPECT_EQ(on, 1u);
    // Column 31 of row 0 is entry 31, which shows that the mask is laid out row by row.
    EXPECT_EQ(x->roiMask[31], 1);
    // Off: every block counts again, the fields keep their values.
    Clear_Log();
    EXPECT_EQ(Write_Value(0x40206, 0), 0u);
    on = 0;
    for (u8 m : x->roiMask) on += m;
    // Switching the ROI off fills the mask with ones instead of clearing it; an all-zero mask
    // would leave no block to count.
    EXPECT_EQ(on, AWB_BLOCKS);
    EXPECT_EQ(Read_Value(0x40207), 31u);
    EXPECT_NE(Log_Text().find("CID:0, AWB ROI Reset as default(0, 0, 15, 15)"), std::string::npos);
}

// These fields belong to rows that the automatic cycle refills from the tuning, so a write is
// accepted only if manual parameters are on or AWB is off. A refusal still returns RET_OK; a
// caller notices it by the old value coming back and by the log line.
TEST_F(AwbApi, LuxRowsAreWrittenOnlyWithManualParametersOrAwbOff)
{
    Make();
    awb_context_t *x = Ctx();
    stats.Flat(350, 512, 224);
    Frames(3);  // one whole cycle: the lux rows are the tuning's
    struct Group {
        u32 id;
        u32 *field;
        u32 in, stored;
        const char *refusal;
    };
    // The inputs lie outside the limits on purpose, so that an accepted write also shows the
    // limit: 100 is raised to 256 for the special gain, 5000 lowered to 2048. Ids and array places
    // do not rise together here: 0x40284 is `nonNeutral[4]` and 0x40287 is `nonNeutral[3]`.
    const Group groups[] = {
        {0x4024c, &x->lightSourceProb[4], 300, 256,
         "manualSetTuningParam is 0 and AWB is auto!, can't update lightSource prob tuning params by API!"},
        {0x40274, &x->specialGain[8], 100, 256, "manualSetTuningParam  is 0!, can't update specialGain params by API!"},
        {0x4027e, &x->specialGainWeight[4], 999, 256,
         "manualSetTuningParam  is 0!, can't update specialGainWeight params by API!"},
        {0x40284, &x->nonNeutral[4], 5000, 2048,
         "manualSetTuningParam  is 0 and AWB is auto!, can't update Neutral Gain params by API!"},
        {0x40287, &x->nonNeutral[3], 999, 256,
         "manualSetTuningParam  is 0 and AWB is auto!, can't update Neutral Gain params by API!"},
    };
    for (const Group &g : groups) {
        SCOPED_TRACE(testing::Message() << std::hex << g.id);
        // Automatic, no manual parameters: refused, the value in effect comes back.
        x->manualSetParam = 0;
        x->awbEnable = 1;
        const u32 before = *g.field;
        Clear_Log();
        EXPECT_EQ(Write_Value(g.id, g.in), before);
        EXPECT_EQ(*g.field, before);
        EXPECT_NE(Log_Text().find(g.refusal), std::string::npos);
        EXPECT_EQ(Read_Value(g.id), before);
        // AWB off: taken.
        x->awbEnable = 0;
        // Manual parameters are still 0 at this point, so AWB off is enough by itself, also for
        // the two special-gain groups whose refusal text names just the manual switch.
        EXPECT_EQ(Write_Value(g.id, g.in), g.stored);
        EXPECT_EQ(*g.field, g.stored);
        *g.field = before;
    }
    // With manual parameters a special gain is stored and stays through the statistics stage.
    x->awbEnable = 1;
    EXPECT_EQ(Write_Value(0x40202, 1), 1u);
    EXPECT_EQ(Write_Value(0x40274, 700), 700u);
    while (x->stageCounter % 3 != 0) Frame();
    // The loop above stops when the counter is a multiple of 3, so this frame is the one that runs
    // the statistics stage, and the check after it covers the point where the gain could be
    // replaced.
    Frame();
    EXPECT_EQ(x->specialGain[8], 700u);
    // Manual parameters off: the face parameters return to the block's.
    x->faceAwbParam.weight = 77;
    tuning.faceAwbParam.weight = 12;
    // The context holds 77 and the block 12; the write of 0 copies the block's value over, so face
    // settings made through the API are lost when manual parameters are switched off.
    EXPECT_EQ(Write_Value(0x40202, 0), 0u);
    EXPECT_EQ(x->faceAwbParam.weight, 12u);
}

// A mode can be switched on only while the other is off; the active one has to be written 0 first.
// The steps build on each other's state, so their order matters. A refused request returns 0 with
// success, and an accepted 5 is stored as 1.
TEST_F(AwbApi, SdeModesExcludeEachOther)
{
    Make();
    awb_context_t *x = Ctx();
    struct Step {
        u32 id, in, back;
        u8 cool, warm;
        const char *info;
    };
    const Step steps[] = {
        {0x4029b, 1, 1, 1, 0, nullptr},
        {0x4029c, 1, 0, 1, 0, "SDE had set Cool, can't set to Warm!!"},
        {0x4029b, 0, 0, 0, 0, nullptr},
        {0x4029c, 5, 1, 0, 1, nullptr},
        {0x4029b, 1, 0, 0, 1, "SDE had set warm, can't set to Cool!!"},
        {0x4029c, 0, 0, 0, 0, nullptr},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << std::hex << s.id << " " << s.in);
        Clear_Log();
        EXPECT_EQ(Write_Value(s.id, s.in), s.back);
        EXPECT_EQ(x->sdeCool, s.cool);
        EXPECT_EQ(x->sdeWarm, s.warm);
        if (s.info != nullptr) {
            EXPECT_NE(Log_Text().find(s.info), std::string::npos);
        }
    }
}

TEST_F(AwbApi, EnableOffIsReportedOnceFreezesAndResumesWithTheEstimation)
{
    Make();
    awb_context_t *x = Ctx();
    x->logMode = 2;
    stats.Flat(350, 512, 224);
    Loop(7);
    const awb_gain_t held = x->awbGain;
    EXPECT_EQ(Write_Value(0x40201, 0), 0u);
    // Switching off parks the counter at the estimation stage, which is why the later switch back
    // to automatic starts there. The previous and the calculated gain are both set to the gain in
    // use, so no unfinished convergence step is left to move it.
    EXPECT_EQ(x->stageCounter, 2);
    EXPECT_EQ(x->prevGain.r, held.r);
    EXPECT_EQ(x->calcGain.b, held.b);
    // The node's mode word still says "auto" for the frame that carries the switch out: the
    // switch holds for it already.
    Frame();
    // `input.awbEnable` is still 1 for this frame, so the result must come from the context's
    // switch and not from the node's word.
    EXPECT_EQ(output.awbGain[0], held.r);
    EXPECT_EQ(output.awbEnable, 0u) << "reported once";
    input.awbEnable = 0;
    stats.Flat(600, 512, 100);  // a different scene: held gains ignore it
    Frame();
    EXPECT_EQ(output.awbEnable, 0u);
    EXPECT_EQ(output.awbGain[0], held.r);
    EXPECT_EQ(output.awbGain[2], held.b);
    // Back to automatic: the first frame runs the estimation stage.
    EXPECT_EQ(Write_Value(0x40201, 1), 1u);
    input.awbEnable = 1;
    // Emptying the log right before the frame makes the stage lines found below belong to that
    // frame alone.
    Clear_Log();
    Frame();
    EXPECT_NE(Log_Text().find("Stage[2]"), std::string::npos);
    EXPECT_EQ(Log_Text().find("Stage[0]"), std::string::npos);
}

TEST_F(AwbApi, IdsOutsideTheRangeAndTheManualModeLine)
{
    Make();
    awb_context_t *x = Ctx();
    u32 v = 5;
    // 0x4029E and 0x40200 are the ids directly above and below the accepted range. A rejected read
    // must leave the caller's word as it was, hence the check for 5.
    EXPECT_EQ(AWB_Special_API_Handle(handle, 0x4029E, 0, &v), RET_BAD_VALUE);
    EXPECT_EQ(AWB_Special_API_Handle(handle, 0x40200, 1, &v), RET_BAD_VALUE);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(AWB_Special_API_Handle(nullptr, 0x40203, 1, &v), RET_BAD_VALUE);
    EXPECT_EQ(AWB_Special_API_Handle(handle, 0x40203, 1, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(Log_Text().find("AWB is NOT in auto mode"), std::string::npos);
    x->awbEnable = 0;
    EXPECT_EQ(AWB_Special_API_Handle(handle, 0x4029E, 0, &v), RET_BAD_VALUE);
    // The line appears although the id itself is refused, so the mode is reported before the id is
    // judged.
    EXPECT_NE(Log_Text().find("CID:0, AWB is NOT in auto mode, Params Not effective immediately!"), std::string::npos);
}

TEST_F(AwbApi, EventTimeCalculationNeverReadsAReturnedStatisticsBuffer)
{
    // AWB stays on in this test, because with it off a parameter write triggers no calculation and
    // there would be nothing to check.
    Make();
    awb_context_t *x = Ctx();
    {
        // A buffer of its own, gone after the frame as a stream buffer goes back to the hardware.
        auto buf = std::make_unique<std::vector<u8>>(ISP_STATS_BUF_SIZE, 0);
        memcpy(buf->data(), stats.buf.data(), ISP_STATS_BUF_SIZE);
        // The buffer is freed at the end of this block, and `input.pStats` keeps its address until
        // the last line of the test restores it. No frame may be run in between.
        input.pStats = buf->data();
        x->stageCounter = 2;  // the frame runs the estimation, the next stage is the statistics
        Frame();
        EXPECT_EQ(x->pStats, nullptr) << "forgotten when the frame returns";
    }
    // The counter moved from 2 to a multiple of 3, so the statistics stage is due next. The writes
    // below would need the freed buffer if they ran it; without this precondition they would prove
    // nothing.
    ASSERT_EQ(x->stageCounter % 3, 0);
    const awb_gain_t before = x->calcGain;
    EXPECT_EQ(Write_Value(0x4020d, 512), 512u);  // statistics stage due: skipped
    EXPECT_EQ(Write_Value(0x4020e, 4000), 4000u);
    EXPECT_EQ(Write_Value(0x40207, 3), 3u);
    EXPECT_EQ(x->calcGain.r, before.r);
    // The later stages work on the context's own data.
    x->stageCounter = 2;
    // With the estimation stage due, the calculation may run even though no statistics pointer is
    // set; the check is that the write completes and returns its value.
    EXPECT_EQ(Write_Value(0x4020d, 600), 600u);
    input.pStats = stats.buf.data();
}

// ---------------------------------------------------------------- channel gains

TEST_F(AwbApi, ChannelGainsAreManualModeOnlyAndLimited)
{
    Make();
    awb_context_t *x = Ctx();
    stats.Flat(350, 512, 224);
    Loop(3);
    // Automatic: refused with success, nothing changed.
    const awb_gain_t before = x->awbGain;
    u32 v = 300;
    // In automatic mode the write reports success and leaves the caller's 300 in place, so neither
    // the return code nor the word reveals the refusal. Only the unchanged gain and the log line
    // do.
    EXPECT_EQ(Channnel_Gain_Special_API_Handle(handle, 0x40401, 0, &v), RET_OK);
    EXPECT_EQ(v, 300u);
    EXPECT_EQ(x->awbGain.r, before.r);
    EXPECT_NE(Log_Text().find("Not Support, AWB is auto mode!"), std::string::npos);
    // A read returns the previous frame's gains.
    x->prevGain = {401, 402, 403};
    for (u32 c = 0; c < 3; c++) {
        v = 0;
        // Reads are allowed in automatic mode, and ids 0x40401 to 0x40403 map to r, g and b. The
        // three distinct numbers would expose a swapped channel.
        EXPECT_EQ(Channnel_Gain_Special_API_Handle(handle, 0x40401 + c, 1, &v), RET_OK);
        EXPECT_EQ(v, 401 + c);
    }
    // Manual: limited to the menu's range, reported by the next output.
    x->awbEnable = 0;
    input.awbEnable = 0;
    struct Case {
        u32 id, in, stored;
    };
    // The range is 256 to 3072, so 70000 becomes 3072 and 10 becomes 256. The first channel is
    // written twice before any frame runs, and the output must carry the later value, 3072, not
    // 300.
    for (const Case &c : {Case{0x40401, 300, 300}, Case{0x40402, 70000, 3072}, Case{0x40403, 10, 256}, Case{0x40401, 3072, 3072}}) {
        v = c.in;
        EXPECT_EQ(Channnel_Gain_Special_API_Handle(handle, c.id, 0, &v), RET_OK);
        EXPECT_EQ(v, c.stored);
    }
    Frame();
    EXPECT_EQ(output.gainUpdated, 1);
    EXPECT_EQ(output.awbGain[0], 3072u);
    EXPECT_EQ(output.awbGain[1], 3072u);
    EXPECT_EQ(output.awbGain[2], 256u);
    Frame();
    EXPECT_EQ(output.gainUpdated, 0) << "once";
    v = 0;
    EXPECT_EQ(Channnel_Gain_Special_API_Handle(handle, 0x40404, 0, &v), RET_BAD_VALUE);
    EXPECT_EQ(Channnel_Gain_Special_API_Handle(nullptr, 0x40401, 1, &v), RET_BAD_VALUE);
}

// The configuration's manual white balance (mode 2) holds the gains like mode 0 and takes the
// channel-gain writes; it never estimates.
TEST_F(AwbApi, ManualWhiteBalanceModeTakesChannelGainsAndHoldsThem)
{
    Make();
    awb_context_t *x = Ctx();
    // The mode is set both in the context and in the frame input, so that the next frame does not
    // see two different modes.
    x->awbEnable = 2;
    input.awbEnable = 2;
    stats.Flat(350, 512, 224);
    const awb_gain_t start = x->awbGain;
    Loop(3);
    EXPECT_EQ(x->awbGain.r, start.r) << "no estimate in manual mode";
    EXPECT_EQ(x->awbGain.b, start.b);
    // All three values lie within 256 to 3072 and differ from each other, so they must come back
    // exactly, each on its own channel.
    const u32 gains[3] = {700, 300, 900};
    for (u32 c = 0; c < 3; c++) {
        u32 v = gains[c];
        EXPECT_EQ(Channnel_Gain_Special_API_Handle(handle, 0x40401 + c, 0, &v), RET_OK);
        EXPECT_EQ(v, gains[c]);
    }
    EXPECT_EQ(Log_Text().find("Not Support, AWB is auto mode!"), std::string::npos);
    Frame();
    // Mode 2 is reported as 2 and not folded into the 0 that the switched-off state reports.
    EXPECT_EQ(output.awbEnable, 2u);
    EXPECT_EQ(output.gainUpdated, 1);
    for (u32 c = 0; c < 3; c++) EXPECT_EQ(output.awbGain[c], gains[c]);
    Loop(3);
    for (u32 c = 0; c < 3; c++) EXPECT_EQ(output.awbGain[c], gains[c]) << "held";
}

}  // namespace
