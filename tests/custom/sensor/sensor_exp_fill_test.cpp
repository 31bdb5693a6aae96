// Exposure fills: the exact writes and written-back gains per model, the common rules and the
// list-room and DOL mends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "sensor_exp_fill.h"

namespace {

using Pairs = std::vector<std::pair<u32, u32>>;

// An emptied exposure list with the room the sensor controller gives it.
struct ExpList {
    // Zeroed, so a test can tell that a refused fill wrote nothing by finding every address still
    // 0.
    reg_setting_t regs[REG_LIST_MAX_ENTRIES] = {};
    // The list points into this object's own array, so a copied ExpList would still read and write
    // the array of the one it was copied from. The tests declare a new one for each fill instead
    // of copying.
    reg_list_t list = {0, 0, 0, 0, regs};

    // Collects address and value pairs from index from up to regCnt. Delay words are left out, so
    // a test that cares about them must read regs directly. If from is at or past regCnt the
    // result is empty.
    Pairs Entries(u32 from = 0) const
    {
        Pairs out;
        for (u32 i = from; i < list.regCnt; ++i) {
            out.emplace_back(regs[i].regAddr, regs[i].regVal);
        }
        return out;
    }
};

// Builds a fill's input. Going by the cases below, hdr 0 is the normal mode, 1 is DOL2, 2 is DOL3,
// 3 is STITCH2 and 4 is STITCH3. Middle and short gains default to 1024, which is 1x, so a
// single-exposure case also shows that those two gains come back unchanged.
sensor_exp_state_t State(u32 hdr, u32 vts, u32 l, u32 gain, u32 m = 0, u32 s = 0, u32 gainM = 1024, u32 gainS = 1024,
                         u32 individual = 0)
{
    sensor_exp_state_t st{};
    st.defaultFrameLength = vts;
    st.frameLength = vts;
    // Only matters for the DOL cases here: when it is 0 the middle gain is not quantised (4096
    // comes back as 4096), and when it is 1 each gain gets its own table index (4096 as a short
    // gain comes back as 4077).
    st.gainIndividualEn = individual;
    st.sensorGain[SENSOR_EXP_IDX_LONG] = gain;
    st.sensorGain[SENSOR_EXP_IDX_MID] = gainM;
    st.sensorGain[SENSOR_EXP_IDX_SHORT] = gainS;
    st.lineCnt[SENSOR_EXP_IDX_LONG] = l;
    st.lineCnt[SENSOR_EXP_IDX_MID] = m;
    st.lineCnt[SENSOR_EXP_IDX_SHORT] = s;
    st.maxFps = 30;
    st.minFps = 15;
    st.modeHdrMode = hdr;
    return st;
}

// One input state with everything the fill must produce from it. The fill changes the state in
// place, so the expected gains and line counts are listed apart from the input.
struct FillCase {
    const char *what;
    sensor_exp_fill_t fill;
    sensor_exp_state_t in;
    u32 dataWidth, addrWidth;
    // Compared entry by entry, so order counts as much as content. Some models write the same
    // address twice, such as 0x3001 with 1 first and 0 last, and swapping the two must fail the
    // test.
    Pairs writes;
    u32 gainL, gainM, gainS;  // written back
    u32 linesM, linesS;       // after the fill
};

// Exposure time is encoded in two ways. The OV models except ov08d10 write the line count shifted
// left by 4: 1000 lines is 0x3E80, split into 0, 0x3E, 0x80. ov08d10 writes twice the line count,
// 1000 giving 0x07D0. imx415 and the dummy write a start position, frame length minus lines minus
// 1: 2250 - 1000 - 1 = 1249, or 0x04E1. Longer exposure therefore means a smaller number on those
// two.
std::vector<FillCase> FillCases()
{
    // In DOL2 the long position counts from twice the frame length: 2 * 1406 - 2000 - 1 = 811, or
    // 0x032B. The middle one counts from the 0x01FD (509) in 0x3031 and 0x3030: 509 - 300 - 1 =
    // 208. DOL3 uses four frame lengths, 4 * 1125 - 3000 - 1 = 1499, or 0x05DB, with the middle
    // counted from 805 and the short from 1112. A middle count of 804 gives position 0, which is
    // where its cap comes from.
    return {
        {"ov5647 g 1000 gives code 16 and 1024", OV5647_Fill_Exposure_Reg, State(0, 2860, 0x1234, 1000), 1, 2,
         {{0x3502, 0x40}, {0x3501, 0x23}, {0x3500, 0x1}, {0x350A, 0}, {0x350B, 16}}, 1024, 1024, 1024, 0, 0},
        {"ov5647 gain code capped at 1023", OV5647_Fill_Exposure_Reg, State(0, 2860, 100, 100000), 1, 2,
         {{0x3502, 0x40}, {0x3501, 0x06}, {0x3500, 0}, {0x350A, 3}, {0x350B, 0xFF}}, 1023 * 64, 1024, 1024, 0, 0},
        {"ov08d10 g 20000 gives 248 and 15872", OV08D10_Fill_Exposure_Reg, State(0, 2608, 1000, 20000), 1, 1,
         {{0xFD, 1}, {0x0B, 0}, {0x0C, 0x0A}, {0x0D, 0x30}, {0x02, 0}, {0x03, 7}, {0x04, 0xD0}, {0x24, 248}, {0x01, 1}},
         15872, 1024, 1024, 0, 0},
        {"ov08d10 g 1500 gives 23 and 1472", OV08D10_Fill_Exposure_Reg, State(0, 0x12345, 0x8000, 1500), 1, 1,
         {{0xFD, 1}, {0x0B, 0x01}, {0x0C, 0x23}, {0x0D, 0x45}, {0x02, 1}, {0x03, 0}, {0x04, 0}, {0x24, 23}, {0x01, 1}},
         1472, 1024, 1024, 0, 0},
        {"ov08d10 g at or below 1x gives 16", OV08D10_Fill_Exposure_Reg, State(0, 2608, 1, 1024), 1, 1,
         {{0xFD, 1}, {0x0B, 0}, {0x0C, 0x0A}, {0x0D, 0x30}, {0x02, 0}, {0x03, 0}, {0x04, 2}, {0x24, 16}, {0x01, 1}},
         1024, 1024, 1024, 0, 0},
        {"imx415 g 12000 gives 240 and 11584", IMX415_Fill_Exposure_Reg, State(0, 2250, 1000, 12000), 1, 2,
         {{0x3001, 1}, {0x3026, 0}, {0x3025, 0x08}, {0x3024, 0xCA}, {0x3052, 0}, {0x3051, 0x04}, {0x3050, 0xE1},
          {0x3090, 240}, {0x3001, 0}},
         11584, 1024, 1024, 0, 0},
        {"imx415 g 2000 gives code 40 and 1984", IMX415_Fill_Exposure_Reg, State(0, 0x1ABCD, 0x10000, 2000), 1, 2,
         {{0x3001, 1}, {0x3026, 1}, {0x3025, 0xAB}, {0x3024, 0xCD}, {0x3052, 0}, {0x3051, 0xAB}, {0x3050, 0xCC},
          {0x3090, 40}, {0x3001, 0}},
         1984, 1024, 1024, 0, 0},
        {"imx415 g below 1x gives code 20", IMX415_Fill_Exposure_Reg, State(0, 3360, 3358, 500), 1, 2,
         {{0x3001, 1}, {0x3026, 0}, {0x3025, 0x0D}, {0x3024, 0x20}, {0x3052, 0}, {0x3051, 0}, {0x3050, 1},
          {0x3090, 20}, {0x3001, 0}},
         1024, 1024, 1024, 0, 0},
        {"ov13858 g 1500 gives row 3", OV13858_Fill_Exposure_Reg, State(0, 3214, 1000, 1500), 1, 2,
         {{0x380E, 0x0C}, {0x380F, 0x8E}, {0x3500, 0}, {0x3501, 0x3E}, {0x3502, 0x80}, {0x3508, 0}, {0x3509, 176}},
         1408, 1024, 1024, 0, 0},
        {"ov13858 g 1280 gives the row below, row 1", OV13858_Fill_Exposure_Reg, State(0, 0x8123, 0x12345, 1280), 1, 2,
         {{0x380E, 0x01}, {0x380F, 0x23}, {0x3500, 0x2}, {0x3501, 0x34}, {0x3502, 0x50}, {0x3508, 0}, {0x3509, 144}},
         1152, 1024, 1024, 0, 0},
        {"ov13858 g above the table gives row 55", OV13858_Fill_Exposure_Reg, State(0, 1608, 16, 40000), 1, 2,
         {{0x380E, 0x06}, {0x380F, 0x48}, {0x3500, 0}, {0x3501, 1}, {0x3502, 0}, {0x3508, 7}, {0x3509, 0xC0}},
         15872, 1024, 1024, 0, 0},
        {"ov13855 g 1500 gives row 3", OV13855_Fill_Exposure_Reg, State(0, 3214, 1000, 1500), 1, 2,
         {{0x380E, 0x0C}, {0x380F, 0x8E}, {0x3500, 0}, {0x3501, 0x3E}, {0x3502, 0x80}, {0x3508, 0}, {0x3509, 176}},
         1408, 1024, 1024, 0, 0},
        {"ov13855 g 8200 gives row 40", OV13855_Fill_Exposure_Reg, State(0, 3214, 1000, 8200), 1, 2,
         {{0x380E, 0x0C}, {0x380F, 0x8E}, {0x3500, 0}, {0x3501, 0x3E}, {0x3502, 0x80}, {0x3508, 4}, {0x3509, 0}},
         8192, 1024, 1024, 0, 0},
        {"ov13850 g 5000 gives 78 steps of 1/16", OV13850_Fill_Exposure_Reg, State(0, 3328, 1000, 5000), 1, 2,
         {{0x380E, 0x0D}, {0x380F, 0x00}, {0x3500, 0}, {0x3501, 0x3E}, {0x3502, 0x80}, {0x350A, 0}, {0x350B, 78}},
         4992, 1024, 1024, 0, 0},
        {"ov13850 g below 1x reports 1x", OV13850_Fill_Exposure_Reg, State(0, 3328, 1000, 1000), 1, 2,
         {{0x380E, 0x0D}, {0x380F, 0x00}, {0x3500, 0}, {0x3501, 0x3E}, {0x3502, 0x80}, {0x350A, 0}, {0x350B, 16}},
         1024, 1024, 1024, 0, 0},
        {"dummy normal g 1100 gives index 2", DUMMY_Fill_Exposure_Reg, State(0, 1125, 1000, 1100), 1, 2,
         {{0x3001, 1}, {0x301A, 0}, {0x3019, 0x04}, {0x3018, 0x65}, {0x3021, 0}, {0x3020, 124}, {0x3014, 2}, {0x3001, 0}},
         1097, 1024, 1024, 0, 0},
        {"dummy STITCH2 shares the normal path", DUMMY_Fill_Exposure_Reg, State(3, 2250, 2000, 6843842), 1, 2,
         {{0x3001, 1}, {0x301A, 0}, {0x3019, 0x08}, {0x3018, 0xCA}, {0x3021, 0}, {0x3020, 249}, {0x3014, 255}, {0x3001, 0}},
         6843842, 1024, 1024, 0, 0},
        {"dummy STITCH3 shares the normal path", DUMMY_Fill_Exposure_Reg, State(4, 1125, 100, 1024), 1, 2,
         {{0x3001, 1}, {0x301A, 0}, {0x3019, 0x04}, {0x3018, 0x65}, {0x3021, 0x04}, {0x3020, 0x00}, {0x3014, 0}, {0x3001, 0}},
         1024, 1024, 1024, 0, 0},
        {"dummy DOL2 individual gains", DUMMY_Fill_Exposure_Reg, State(1, 1406, 2000, 1100, 300, 0, 2048, 1024, 1), 1, 2,
         {{0x3001, 1}, {0x301A, 0}, {0x3019, 0x05}, {0x3018, 0x7E}, {0x3026, 0}, {0x3025, 0x03}, {0x3024, 0x2B},
          {0x3032, 0}, {0x3031, 1}, {0x3030, 0xFD}, {0x3022, 0}, {0x3021, 0}, {0x3020, 208}, {0x3014, 2},
          {0x3010, 0x61}, {0x30F2, 20}, {0x3001, 0}},
         1097, 2043, 1024, 300, 0},
        {"dummy DOL2 middle lines capped at 508 keep SHS2 at 0", DUMMY_Fill_Exposure_Reg,
         State(1, 1406, 2000, 1024, 600, 0, 4096, 1024, 0), 1, 2,
         {{0x3001, 1}, {0x301A, 0}, {0x3019, 0x05}, {0x3018, 0x7E}, {0x3026, 0}, {0x3025, 0x03}, {0x3024, 0x2B},
          {0x3032, 0}, {0x3031, 1}, {0x3030, 0xFD}, {0x3022, 0}, {0x3021, 0}, {0x3020, 0}, {0x3014, 0},
          {0x3010, 0x21}, {0x3001, 0}},
         1024, 4096, 1024, 508, 0},
        {"dummy DOL3 caps S at 307 first, then M at 804", DUMMY_Fill_Exposure_Reg,
         State(2, 1125, 3000, 1024, 900, 400, 1024, 1024, 0), 1, 2,
         {{0x3001, 1}, {0x301A, 0}, {0x3019, 0x04}, {0x3018, 0x65}, {0x302A, 0}, {0x3029, 0x05}, {0x3028, 0xDB},
          {0x3032, 0}, {0x3031, 3}, {0x3030, 0x25}, {0x3022, 0}, {0x3021, 0}, {0x3020, 0},
          {0x3036, 0}, {0x3035, 4}, {0x3034, 0x58}, {0x3026, 0}, {0x3025, 3}, {0x3024, 0x24}, {0x3014, 0},
          {0x3010, 0x21}, {0x3001, 0}},
         1024, 1024, 1024, 804, 307},
        {"dummy DOL3 individual gains within the caps", DUMMY_Fill_Exposure_Reg,
         State(2, 1125, 3000, 2000, 800, 300, 1100, 4096, 1), 1, 2,
         {{0x3001, 1}, {0x301A, 0}, {0x3019, 0x04}, {0x3018, 0x65}, {0x302A, 0}, {0x3029, 0x05}, {0x3028, 0xDB},
          {0x3032, 0}, {0x3031, 3}, {0x3030, 0x25}, {0x3022, 0}, {0x3021, 0}, {0x3020, 4},
          {0x3036, 0}, {0x3035, 4}, {0x3034, 0x58}, {0x3026, 0}, {0x3025, 3}, {0x3024, 0x2B}, {0x3014, 19},
          {0x3010, 0x61}, {0x30F2, 2}, {0x30F6, 40}, {0x3001, 0}},
         1974, 1097, 4077, 800, 300},
    };
}

// Runs each table row through its fill and compares the register list, the widths and the state
// written back.
TEST(SensorExpFill, WritesTheExactRegistersAndWritesBackQuantisedGains)
{
    for (const FillCase &c : FillCases()) {
        SCOPED_TRACE(c.what);
        ExpList l;
        // A working copy, because the fill overwrites gains and line counts while c.in is still
        // needed for the comparisons below.
        sensor_exp_state_t st = c.in;
        // A fatal check: if a fill is refused, the test stops here and the later rows are not run.
        // The trace label above names the row at fault.
        ASSERT_EQ(c.fill(&st, &l.list), RET_OK);
        EXPECT_EQ(l.Entries(), c.writes);
        EXPECT_EQ(l.list.dataWidth, c.dataWidth);
        EXPECT_EQ(l.list.addrWidth, c.addrWidth);
        EXPECT_EQ(st.sensorGain[SENSOR_EXP_IDX_LONG], c.gainL);
        EXPECT_EQ(st.sensorGain[SENSOR_EXP_IDX_MID], c.gainM);
        EXPECT_EQ(st.sensorGain[SENSOR_EXP_IDX_SHORT], c.gainS);
        // The long line count is never capped or written back, unlike the middle and short ones in
        // DOL modes.
        EXPECT_EQ(st.lineCnt[SENSOR_EXP_IDX_LONG], c.in.lineCnt[SENSOR_EXP_IDX_LONG]);
        EXPECT_EQ(st.lineCnt[SENSOR_EXP_IDX_MID], c.linesM);
        EXPECT_EQ(st.lineCnt[SENSOR_EXP_IDX_SHORT], c.linesS);
        EXPECT_EQ(st.frameLength, c.in.frameLength);
    }
}

// One row per model for the tests that loop over models. A new model needs a row here to get the
// null, unhandled mode, append and list-room checks.
struct ModelFill {
    const char *name;
    sensor_exp_fill_t fill;
    // Modes in which the fill appends entries. A mode missing from this set is expected to succeed
    // without appending, so the set must match the fill exactly.
    std::vector<u32> handledModes;
};

const ModelFill kFills[] = {
    {"ov5647", OV5647_Fill_Exposure_Reg, {0}},
    {"dummy", DUMMY_Fill_Exposure_Reg, {0, 1, 2, 3, 4}},
    {"ov08d10", OV08D10_Fill_Exposure_Reg, {0}},
    {"imx415", IMX415_Fill_Exposure_Reg, {0}},
    {"ov13858", OV13858_Fill_Exposure_Reg, {0}},
    {"ov13855", OV13855_Fill_Exposure_Reg, {0}},
    {"ov13850", OV13850_Fill_Exposure_Reg, {0}},
};

// Covers three refusals: no state, no list, and a list whose entry pointer is null.
TEST(SensorExpFill, MissingStateOrListIsRefused)
{
    for (const ModelFill &f : kFills) {
        SCOPED_TRACE(f.name);
        ExpList l;
        sensor_exp_state_t st = State(0, 1125, 100, 2048);
        EXPECT_EQ(f.fill(nullptr, &l.list), RET_BAD_VALUE);
        EXPECT_EQ(f.fill(&st, nullptr), RET_BAD_VALUE);
        reg_list_t noEntries = {0, 0, 0, 0, nullptr};
        EXPECT_EQ(f.fill(&st, &noEntries), RET_BAD_VALUE);
        EXPECT_EQ(noEntries.regCnt, 0u);
        // The refusal must come before any gain write-back. On the dummy model a write-back would
        // show here, since 2048 quantises to table entry 20, which is 2043.
        EXPECT_EQ(st.sensorGain[SENSOR_EXP_IDX_LONG], 2048u);
    }
}

TEST(SensorExpFill, UnhandledHdrModeAppendsNothingAndSucceeds)
{
    for (const ModelFill &f : kFills) {
        // The upper bound is inclusive, so the value SENSOR_HDR_MODE_NUM itself is tried too. The
        // dummy row lists modes 0 to 4, so for that model only a value of 5 or more gets past the
        // skip below.
        for (u32 mode = 0; mode <= SENSOR_HDR_MODE_NUM; ++mode) {
            if (std::find(f.handledModes.begin(), f.handledModes.end(), mode) != f.handledModes.end()) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << f.name << " hdr mode " << mode);
            ExpList l;
            // Marker values that differ from the widths of 1 and 2 a working fill sets and from
            // the 0 a DOL fill puts in reserved, so any write to these fields shows up.
            l.list.dataWidth = 7;
            l.list.addrWidth = 9;
            l.list.reserved = 5;
            // 3000 is not a multiple of 64 and lies between gain steps, so a fill that quantised
            // it by mistake would change it.
            sensor_exp_state_t st = State(mode, 1125, 100, 3000, 50, 10, 3000, 3000, 1);
            EXPECT_EQ(f.fill(&st, &l.list), RET_OK);
            EXPECT_EQ(l.list.regCnt, 0u);
            EXPECT_EQ(l.list.dataWidth, 7u);
            EXPECT_EQ(l.list.addrWidth, 9u);
            EXPECT_EQ(l.list.reserved, 5u);
            EXPECT_EQ(st.sensorGain[SENSOR_EXP_IDX_LONG], 3000u);
        }
    }
}

// Entries go after what the list already holds; the delay words are left as they are.
TEST(SensorExpFill, AppendsAtTheCurrentCountKeepingDelayWords)
{
    for (const ModelFill &f : kFills) {
        for (u32 mode : f.handledModes) {
            SCOPED_TRACE(testing::Message() << f.name << " hdr mode " << mode);
            // The reference run into an empty list. The second run must append the same entries
            // after the three already present.
            ExpList fresh;
            sensor_exp_state_t st = State(mode, 1406, 200, 3000, 100, 50, 2000, 2000, 1);
            ASSERT_EQ(f.fill(&st, &fresh.list), RET_OK);

            ExpList l;
            for (u32 i = 0; i < REG_LIST_MAX_ENTRIES; ++i) {
                // Every slot gets its own delay, including the slots about to be filled, so both a
                // cleared delay and one moved to another slot are caught.
                l.regs[i] = {0xAAAA, 0xBB, 1000 + i};
            }
            l.list.regCnt = 3;
            // Rebuilt because the first fill replaced the gain with its quantised value. Feeding
            // that back could select another step: on the ov1385x tables 3000 lands on 2944, and a
            // gain equal to a row may give the row below.
            st = State(mode, 1406, 200, 3000, 100, 50, 2000, 2000, 1);
            ASSERT_EQ(f.fill(&st, &l.list), RET_OK);
            ASSERT_EQ(l.list.regCnt, 3 + fresh.list.regCnt);
            EXPECT_EQ(l.Entries(3), fresh.Entries());
            for (u32 i = 0; i < 3; ++i) {
                EXPECT_EQ(l.regs[i].regAddr, 0xAAAAu);
                EXPECT_EQ(l.regs[i].regVal, 0xBBu);
            }
            for (u32 i = 0; i < REG_LIST_MAX_ENTRIES; ++i) {
                EXPECT_EQ(l.regs[i].delayUs, 1000 + i);
            }
        }
    }
}

// A list that was not emptied must not overflow its 64 entries: the fill fits exactly or is
// refused whole, list and state untouched.
TEST(SensorExpFill, ListWithoutRoomIsRefusedWithNothingAppended)
{
    for (const ModelFill &f : kFills) {
        for (u32 mode : f.handledModes) {
            SCOPED_TRACE(testing::Message() << f.name << " hdr mode " << mode);
            // The 900 middle and 400 short lines exceed the DOL caps, and 3000 falls between gain
            // steps. A refused fill that had already begun its write-back would therefore leave a
            // visible change in the state.
            const sensor_exp_state_t in = State(mode, 1406, 200, 3000, 900, 400, 2000, 2000, 1);
            ExpList fresh;
            sensor_exp_state_t st = in;
            ASSERT_EQ(f.fill(&st, &fresh.list), RET_OK);
            // The entry count is measured, not fixed, because it depends on model and mode: 5 for
            // ov5647 but 24 for the dummy in DOL3 with individual gains.
            const u32 n = fresh.list.regCnt;
            ASSERT_GT(n, 0u);

            ExpList exact;
            // Leaves exactly n free slots. With 64 entries and the 5 writes of ov5647 the fill
            // starts at 59 and ends at 64, which must still be accepted.
            exact.list.regCnt = REG_LIST_MAX_ENTRIES - n;
            st = in;
            EXPECT_EQ(f.fill(&st, &exact.list), RET_OK);
            EXPECT_EQ(exact.list.regCnt, REG_LIST_MAX_ENTRIES);

            // One slot too few, no slot at all, and a count already past the end. The last one
            // matters because a room check that subtracts the count from the maximum in unsigned
            // arithmetic would wrap round to a huge number.
            for (u32 start : {REG_LIST_MAX_ENTRIES - n + 1, REG_LIST_MAX_ENTRIES, REG_LIST_MAX_ENTRIES + 10}) {
                ExpList full;
                full.list.regCnt = start;
                // Nonzero because a DOL fill clears this word on success, and a refusal must come
                // before that.
                full.list.reserved = 3;
                st = in;
                EXPECT_EQ(f.fill(&st, &full.list), RET_BAD_VALUE);
                EXPECT_EQ(full.list.regCnt, start);
                EXPECT_EQ(full.list.dataWidth, 0u);
                EXPECT_EQ(full.list.reserved, 3u);
                for (const reg_setting_t &r : full.regs) {
                    EXPECT_EQ(r.regAddr, 0u);
                }
                // Compares the whole state, so a change to any field counts, not just to the gains
                // and line counts.
                EXPECT_EQ(0, memcmp(&st, &in, sizeof(st))) << "no write-back from a refused fill";
            }
        }
    }
}

TEST(SensorExpFill, DolFillsClearTheListReservedWord)
{
    for (u32 mode : {1u, 2u}) {
        ExpList l;
        // Starts nonzero so that the 0 expected below can only come from the fill.
        l.list.reserved = 0x55;
        sensor_exp_state_t st = State(mode, 1125, 100, 1024, 50, 10);
        ASSERT_EQ(DUMMY_Fill_Exposure_Reg(&st, &l.list), RET_OK);
        EXPECT_EQ(l.list.reserved, 0u);
    }
}

// The DOL shutter positions stay at or after line 0 for every middle and short exposure.
TEST(SensorExpFill, DummyDolShutterPositionsNeverGoNegative)
{
    // Steps of 7 land on both sides of the two middle caps: 504 and 511 around 508, 798 and 805
    // around 804. The short values below do the same around 307.
    for (u32 m = 0; m <= 1200; m += 7) {
        for (u32 s : {0u, 100u, 306u, 307u, 308u, 900u}) {
            SCOPED_TRACE(testing::Message() << "M " << m << " S " << s);
            ExpList dol2;
            sensor_exp_state_t st = State(1, 1406, 2000, 1024, m, 0);
            ASSERT_EQ(DUMMY_Fill_Exposure_Reg(&st, &dol2.list), RET_OK);
            const Pairs w2 = dol2.Entries();
            // Entries 10 to 12 hold 0x3022, 0x3021 and 0x3020, high byte first. The indexes follow
            // the write order in the DOL cases above, so a change in that order has to be made
            // here as well.
            const u32 shs2 = w2[10].second << 16 | w2[11].second << 8 | w2[12].second;
            // Position plus lines is constant at 509 - 1. With 0 lines the position is 508, and
            // with 508 lines it is 0. Without the cap, 511 lines would take the unsigned
            // subtraction below zero.
            EXPECT_EQ(shs2 + st.lineCnt[SENSOR_EXP_IDX_MID], 508u);
            EXPECT_EQ(st.lineCnt[SENSOR_EXP_IDX_MID], std::min(m, 508u));

            ExpList dol3;
            st = State(2, 1125, 3000, 1024, m, s);
            ASSERT_EQ(DUMMY_Fill_Exposure_Reg(&st, &dol3.list), RET_OK);
            const Pairs w3 = dol3.Entries();
            const u32 shs2b = w3[10].second << 16 | w3[11].second << 8 | w3[12].second;
            // Entries 17 and 18 are the low two bytes, 0x3025 and 0x3024. The high byte in entry
            // 16 is skipped, since a position of at most 1111 fits in 16 bits.
            const u32 shs3 = w3[17].second << 8 | w3[18].second;
            EXPECT_EQ(shs2b + st.lineCnt[SENSOR_EXP_IDX_MID], 804u);
            // The short exposure counts from 1112, so 307 lines give position 804 and 0 lines give
            // 1111.
            EXPECT_EQ(shs3 + st.lineCnt[SENSOR_EXP_IDX_SHORT], 1111u);
            EXPECT_EQ(st.lineCnt[SENSOR_EXP_IDX_MID], std::min(m, 804u));
            EXPECT_EQ(st.lineCnt[SENSOR_EXP_IDX_SHORT], std::min(s, 307u));
        }
    }
}

TEST(SensorExpFill, DummyGainTableFollowsTheDecibelSteps)
{
    for (u32 k = 0; k < DUMMY_GAIN_TABLE_SIZE; ++k) {
        // Each entry is 0.3 dB above the one before, rounded to the nearest integer with 1024 as
        // 1x. Entry 1 is 1060, entry 2 is 1097, and entry 20, at 6 dB, is 2043.
        EXPECT_EQ(DUMMY_Reg_Gain_Table[k], static_cast<u32>(std::llround(1024.0 * std::pow(10.0, 0.3 * k / 20.0))))
            << "entry " << k;
    }
    EXPECT_EQ(DUMMY_Reg_Gain_Table[255], 6843842u);
}

TEST(SensorExpFill, DummyGainQuantisesToTheEntryAtOrBelow)
{
    // Each case is a gain, then the expected index and the gain written back. 1059 stays on entry
    // 0 while 1060 reaches entry 1. Gains below 1x are raised to 1024, and gains beyond the table
    // are held at entry 255.
    const std::pair<u32, std::pair<u32, u32>> cases[] = {
        {0, {0, 1024}},       {1024, {0, 1024}},     {1059, {0, 1024}},          {1060, {1, 1060}},
        {1100, {2, 1097}},    {6843841, {254, DUMMY_Reg_Gain_Table[254]}},       {6843842, {255, 6843842}},
        {0xFFFFFFFF, {255, 6843842}},
    };
    for (const auto &[gain, expected] : cases) {
        // The function rewrites the gain through its pointer, so it gets a copy and the original
        // stays available for the failure message.
        u32 g = gain;
        EXPECT_EQ(Dummy_Gain_To_Index(&g), expected.first) << gain;
        EXPECT_EQ(g, expected.second) << gain;
    }
}

TEST(SensorExpFill, Ov1385xGainRowsEncodeTheirGain)
{
    for (const auto *table : {&lookupTable, &ov13855_lookupTable}) {
        EXPECT_EQ((*table)[0].gain, 1024u);
        EXPECT_EQ((*table)[24].gain, 4096u);
        EXPECT_EQ((*table)[40].gain, 8192u);
        EXPECT_EQ((*table)[55].gain, 15872u);
        for (u32 k = 0; k < OV1385X_GAIN_ROW_NUM; ++k) {
            // The register pair holds the gain divided by 8, with coarse as the high byte. 1408 /
            // 8 = 176 gives coarse 0 and fine 176, and 15872 / 8 = 1984 gives coarse 7 and fine
            // 192.
            EXPECT_EQ((*table)[k].gain / 8, (*table)[k].coarse * 256u + (*table)[k].fine) << k;
            if (k > 0) {
                // The steps double twice: 24 of 128 lead from 1024 to 4096, 16 of 256 to 8192, and
                // 15 of 512 to 15872.
                const u32 step = k <= 24 ? 128 : k <= 40 ? 256 : 512;
                EXPECT_EQ((*table)[k].gain - (*table)[k - 1].gain, step) << k;
            }
        }
    }
}

// The search never reports more gain than asked for above 1x, and lands on the row at or just
// below the request (a gain equal to a row may give the row below, as the sensor's search does).
TEST(SensorExpFill, Ov1385xRowSearchLandsAtOrJustBelowTheGain)
{
    // Both end gains are left out and checked separately below. The top one gives the last row,
    // which has no row after it to compare with.
    for (u32 g = 1025; g < 15872; ++g) {
        const u32 row = Ov1385x_Gain_Row(lookupTable, g);
        // Must stay fatal and come first, because the check on the next row indexes row + 1.
        ASSERT_LT(row, OV1385X_GAIN_ROW_NUM - 1) << g;
        ASSERT_LE(lookupTable[row].gain, g) << g;
        // Equality is allowed on purpose: 1280 is the gain of row 2 but the search returns row 1,
        // whereas 1408 does return its own row 3.
        ASSERT_LE(g, lookupTable[row + 1].gain) << g;
    }
    EXPECT_EQ(Ov1385x_Gain_Row(lookupTable, 1280), 1u);
    EXPECT_EQ(Ov1385x_Gain_Row(lookupTable, 1408), 3u);
    EXPECT_EQ(Ov1385x_Gain_Row(lookupTable, 1500), 3u);
    EXPECT_EQ(Ov1385x_Gain_Row(lookupTable, 1024), 0u);
    EXPECT_EQ(Ov1385x_Gain_Row(lookupTable, 15872), 55u);
}

// The sensor node makes up the rest of the gain in the ISP, so the sensor must never report less
// than 1x back.
TEST(SensorExpFill, Ov13850NeverReportsLessThanUnityGain)
{
    // The range runs from 0 to beyond the largest code, 255 * 64 = 16320, so it covers the floor,
    // the normal steps and the cap.
    for (u32 g = 0; g <= 20000; g += 3) {
        ExpList l;
        sensor_exp_state_t st = State(0, 3328, 1000, g);
        ASSERT_EQ(OV13850_Fill_Exposure_Reg(&st, &l.list), RET_OK);
        const u32 back = st.sensorGain[SENSOR_EXP_IDX_LONG];
        ASSERT_GE(back, 1024u) << g;
        ASSERT_LE(back, 255u * 64) << g;
        if (g >= 1024 && g < 255 * 64) {
            ASSERT_LE(back, g) << g;
            // Together with the check above, this keeps the loss under one step of 64: a request
            // for 5000 gives 78 * 64 = 4992, which is 8 short.
            ASSERT_GT(back + 64, g) << g;
        }
        // Entry 6 is 0x350B, the gain code. The register must agree with the reported gain below
        // 1x too, so the code itself is held at 16 and not just the value written back.
        ASSERT_EQ(l.regs[6].regVal * 64, back);
    }
}

}  // namespace
