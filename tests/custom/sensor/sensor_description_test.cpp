// The built-in sensor descriptions against their tables, the mode lists against what the
// exposure registers and the probe rely on, and the auxiliary-port twins.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "sensor_driver.h"

namespace {

// Compares the built-in sensor descriptions with the tables that Models() builds, then checks that
// the register lists mean what the descriptions claim. For the second part, each mode's list is
// replayed into a RegMap, and Decode turns the resulting registers into a frame length, a gain and
// a streaming state. Further tests cover the auxiliary twins, which share their lists with the
// base description, and the dummy's chip-id mask. The loaders hand out shared records, so a test
// that changes one must have it rewritten before it ends.
struct PowerStep {
    u32 kind, value;
    u8 enable;
    u32 extra, delayUs;
};

struct RegRow {
    u32 addr, val, delayUs;
};

// Holds what differs between modes. The link rate is given in units of a million and scaled in the
// test, and sixth is compared with the extWord field of the exposure parameters.
struct ModeSpec {
    u32 width, height, offX, offY;
    float minFps, maxFps;
    u32 hdr, frameLength, margin;
    u32 maxL, maxM, maxS, sixth, maxGain;
    u32 linkMbps;
    u32 listCnt;
    int listId;  // modes with one id share one list; -1: no list
};

// The position of an entry in modes is its index in the driver's mode array, so the order matters.
// An empty power or register vector means that the driver must report a count of 0.
struct ModelSpec {
    const char *name;
    sensor_driver_t *(*load)(void);
    u32 i2c, dataWidth, addrWidth, bayer, chipId, chipReg, chipMask;
    std::vector<PowerStep> up, down;
    std::vector<RegRow> init, on, off;
    u32 width, height;
    std::vector<ModeSpec> modes;
    sensor_exp_fill_t fill;
};

// Shared by ov08d10 and the three ov138xx models, so a change here alters what is expected of all
// four. Steps are compared in order: kinds 6 and 5 appear first with enable 0 and again with
// enable 1 after kind 4.
const std::vector<PowerStep> kOvUp = {{6, 0, 0, 3, 10000}, {5, 0, 0, 2, 10000}, {4, 1, 1, 2, 10000},
                                      {6, 1, 1, 3, 10000}, {5, 1, 1, 2, 10000}, {7, 1, 1, 4, 10000}};
const std::vector<PowerStep> kOv138Down = {{4, 0, 0, 2, 10000}, {6, 1, 0, 3, 10000}, {5, 1, 0, 2, 10000}, {7, 1, 0, 4, 10000}};

// Fills in what the modes of ov13858, ov13855 and ov13850 have in common: 15 to 30 frames per
// second, no HDR, a long exposure only and one gain limit.
ModeSpec Ov138Mode(u32 w, u32 h, u32 offX, u32 offY, u32 fl, u32 margin, u32 maxL, u32 link, u32 cnt, int id)
{
    return {w, h, offX, offY, 15, 30, SENSOR_HDR_MODE_NORMAL, fl, margin, maxL, 0, 0, 1, 33532, link, cnt, id};
}

// The dummy's modes carry no register list, hence the count of 0 and the id of -1. The link rate
// is 0 unless given, as it is for the 3264x2448 mode.
ModeSpec DummyMode(u32 w, u32 h, float minFps, float maxFps, u32 hdr, u32 fl, u32 margin, u32 l, u32 m, u32 s, u32 sixth,
                   u32 link = 0)
{
    return {w, h, 0, 0, minFps, maxFps, hdr, fl, margin, l, m, s, sixth, 33532, link, 0, -1};
}

// Builds a new table on each call. List ids count from 0 within each model, so the same id in two
// models does not mean a shared list. In ov08d10, modes 0 and 1 both carry id 0 and must point at
// one list, while mode 2 has its own.
std::vector<ModelSpec> Models()
{
    return {
        {"ov5647", Load_Ov5647_Sensor_Driver, 0x36, 1, 2, 2, 0x56, 0x300A, 0xFFFF,
         {{6, 0, 0, 3, 500000}}, {{6, 1, 1, 3, 10000}}, {},
         {{0x4809, 0x3F, 0}, {0x4800, 0x04, 500}, {0x4202, 0x00, 500}, {0x300D, 0x00, 500}, {0x0100, 0x01, 327680}},
         {{0x4800, 0x25, 20000}, {0x0100, 0x00, 1280}}, 1920, 1080,
         {{2592, 1944, 0, 0, 15, 30, 0, 2860, 1, 2880, 0, 0, 1, 65535, 250, 100, 0},
          {1280, 720, 0, 0, 15, 30, 0, 1620, 1, 2860, 0, 0, 1, 65535, 250, 104, 1}},
         OV5647_Fill_Exposure_Reg},
        {"dummy", Load_Dummy_Sensor_Driver, 0x1A, 1, 2, 0, 0x0E, 0x31DC, 0xFFFD, {}, {}, {}, {}, {}, 1920, 1080,
         {DummyMode(1920, 1080, 15, 30, 0, 1125, 1, 2248, 0, 0, 1),
          DummyMode(1920, 1080, 10, 15, 1, 1406, 20, 3696, 500, 0, 20),
          DummyMode(1920, 1080, 7.5f, 7.5f, 2, 1125, 1, 3000, 800, 300, 1),
          DummyMode(1920, 1080, 30, 30, 4, 1125, 1, 1349, 800, 200, 1),
          DummyMode(1920, 1080, 15, 15, 3, 2250, 1, 2249, 500, 0, 1),
          DummyMode(1280, 720, 30, 30, 0, 1125, 1, 2248, 0, 0, 1),
          DummyMode(1280, 720, 15, 15, 1, 1406, 1, 3696, 500, 0, 20),
          DummyMode(1920, 1080, 7.5f, 7.5f, 5, 1406, 1, 3000, 800, 300, 1),
          DummyMode(1280, 720, 7.5f, 7.5f, 2, 1125, 1, 3000, 800, 300, 1),
          DummyMode(1280, 720, 15, 15, 3, 1125, 1, 2249, 500, 0, 1),
          DummyMode(1280, 720, 30, 30, 4, 1125, 1, 1349, 800, 200, 1),
          DummyMode(3840, 2160, 7.5f, 7.5f, 0, 1125, 1, 2248, 0, 0, 1),
          DummyMode(4080, 3060, 5, 5, 0, 1125, 1, 2248, 0, 0, 1),
          DummyMode(3840, 2160, 1, 4, 1, 1125, 1, 3696, 500, 0, 20),
          DummyMode(3264, 2448, 15, 30, 0, 2608, 20, 2248, 0, 0, 1, 720),
          DummyMode(4224, 3136, 1, 2, 0, 3375, 1, 2248, 0, 0, 1)},
         DUMMY_Fill_Exposure_Reg},
        {"ov08d10", Load_Ov08d10_Sensor_Driver, 0x10, 1, 1, 1, 0x56, 0x00, 0xFF, kOvUp,
         {{7, 0, 0, 4, 0}, {4, 0, 0, 2, 0}, {6, 0, 0, 3, 0}, {5, 0, 0, 2, 0}},
         {{0xFD, 0x00, 16384}, {0x20, 0x0E, 16384}},
         {{0xFD, 0x00, 1024}, {0x20, 0x0F, 1024}, {0xE7, 0x03, 1024}, {0xE7, 0x00, 16384}, {0xA0, 0x01, 1024}},
         {{0xFD, 0x00, 0}, {0x20, 0x0F, 0}, {0xE7, 0x03, 0}, {0xE7, 0x00, 8192}, {0xA0, 0x00, 0}}, 3280, 2460,
         {{3264, 2448, 0, 0, 15, 30, 0, 2608, 20, 2248, 0, 0, 1, 33532, 720, 127, 0},
          {3264, 2160, 0, 0, 15, 30, 0, 2608, 20, 2248, 0, 0, 1, 33532, 720, 127, 0},
          {1920, 1080, 0, 0, 15, 30, 0, 2504, 1, 2248, 0, 0, 1, 33532, 720, 142, 1}},
         OV08D10_Fill_Exposure_Reg},
        {"imx415", Load_Imx415_Sensor_Driver, 0x1A, 1, 2, 0, 0xE0, 0x311A, 0xFFF,
         {{4, 1, 1, 2, 10000}, {5, 0, 0, 2, 10000}, {5, 1, 1, 2, 10000}, {7, 1, 1, 4, 10000}},
         {{7, 0, 0, 4, 400}, {5, 0, 0, 2, 400}, {4, 0, 0, 2, 400}}, {},
         {{0x3000, 0x00, 30000}, {0x3002, 0x00, 400}}, {{0x3002, 0x01, 400}, {0x3000, 0x01, 400}}, 3264, 2160,
         {{1920, 1080, 0, 38, 15, 30, 0, 2250, 20, 3328, 0, 0, 1, 33532, 594, 201, 0},
          {3264, 2160, 0, 38, 15, 30, 0, 3360, 1, 3328, 0, 0, 1, 33532, 594, 201, 1}},
         IMX415_Fill_Exposure_Reg},
        {"ov13858", Load_Ov13858_Sensor_Driver, 0x10, 1, 2, 3, 0xD8, 0x300B, 0xFFFF, kOvUp, kOv138Down, {},
         {{0x0100, 0x01, 0}}, {{0x0100, 0x00, 0}}, 4256, 3168,
         {Ov138Mode(4224, 3136, 0, 0, 3214, 4, 1122, 540, 188, 0), Ov138Mode(3264, 2160, 0, 0, 3214, 4, 1122, 540, 188, 0),
          Ov138Mode(1920, 1080, 96, 245, 1608, 4, 1122, 270, 201, 1)},
         OV13858_Fill_Exposure_Reg},
        {"ov13855", Load_Ov13855_Sensor_Driver, 0x36, 1, 2, 1, 0x55, 0x300C, 0xFFFF, kOvUp, kOv138Down, {},
         {{0x0100, 0x01, 0}}, {{0x0100, 0x00, 0}}, 4256, 3168,
         {Ov138Mode(4224, 3136, 0, 0, 3214, 4, 1122, 540, 188, 0), Ov138Mode(3264, 2160, 0, 0, 3214, 4, 1122, 540, 188, 0),
          Ov138Mode(1920, 1080, 0, 0, 1608, 4, 1122, 270, 201, 1)},
         OV13855_Fill_Exposure_Reg},
        {"ov13850", Load_Ov13850_Sensor_Driver, 0x10, 1, 2, 1, 0xD8, 0x300A, 0xFFFF, kOvUp, kOv138Down, {},
         {{0x0100, 0x01, 3840}}, {{0x0100, 0x00, 0}}, 4256, 3168,
         {Ov138Mode(4224, 3136, 0, 0, 3328, 2, 3328, 576, 258, 0), Ov138Mode(3264, 2160, 0, 0, 3328, 2, 3328, 576, 258, 0),
          Ov138Mode(1920, 1080, 0, 0, 3328, 2, 3328, 400, 259, 1)},
         OV13850_Fill_Exposure_Reg},
    };
}

// The widths are checked for empty lists too, so a driver must set them even where it has no
// entries. The fatal count check comes before the loop because the loop indexes the driver's array
// by the table's size.
void ExpectRegList(const reg_list_t &list, const std::vector<RegRow> &rows, u32 dataWidth, u32 addrWidth)
{
    EXPECT_EQ(list.dataWidth, dataWidth);
    EXPECT_EQ(list.addrWidth, addrWidth);
    EXPECT_EQ(list.reserved, 0u);
    ASSERT_EQ(list.regCnt, rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "entry " << i);
        EXPECT_EQ(list.regs[i].regAddr, rows[i].addr);
        EXPECT_EQ(list.regs[i].regVal, rows[i].val);
        EXPECT_EQ(list.regs[i].delayUs, rows[i].delayUs);
    }
}

// A count of 0 must come with a null pointer, as for both of the dummy's sequences. Otherwise the
// steps are compared in order, since a power sequence depends on it.
void ExpectPower(const power_setting_t *steps, u32 count, const std::vector<PowerStep> &expected)
{
    ASSERT_EQ(count, expected.size());
    if (count == 0) {
        EXPECT_EQ(steps, nullptr);
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        EXPECT_EQ(steps[i].kind, expected[i].kind);
        EXPECT_EQ(steps[i].value, expected[i].value);
        EXPECT_EQ(steps[i].enable, expected[i].enable);
        EXPECT_EQ(steps[i].extra, expected[i].extra);
        EXPECT_EQ(steps[i].delayUs, expected[i].delayUs);
    }
}

TEST(SensorDescription, EveryModelMatchesItsTable)
{
    // Declared outside the model loop so that a list shared by two different models is noticed.
    // The map from list id to list, further down, is made anew for each model because the ids
    // restart at 0.
    std::set<const reg_setting_t *> listsSeen;
    for (const ModelSpec &m : Models()) {
        SCOPED_TRACE(m.name);
        const sensor_driver_t *d = m.load();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->reserved0, 0u);
        EXPECT_STREQ(d->name, m.name);
        EXPECT_EQ(d->i2cAddr, m.i2c);
        EXPECT_EQ(d->auxPort, 0);
        EXPECT_EQ(d->dataWidth, m.dataWidth);
        EXPECT_EQ(d->addrWidth, m.addrWidth);
        EXPECT_EQ(d->bayerPattern, m.bayer);
        EXPECT_EQ(d->chipId, m.chipId);
        EXPECT_EQ(d->chipIdReg, m.chipReg);
        EXPECT_EQ(d->chipIdMask, m.chipMask);
        {
            SCOPED_TRACE("power up");
            ExpectPower(d->powerUpSettings, d->powerUpCnt, m.up);
        }
        {
            SCOPED_TRACE("power down");
            ExpectPower(d->powerDownSettings, d->powerDownCnt, m.down);
        }
        {
            SCOPED_TRACE("initial list");
            ExpectRegList(d->initRegList, m.init, m.dataWidth, m.addrWidth);
        }
        {
            SCOPED_TRACE("stream-on list");
            ExpectRegList(d->streamOnRegList, m.on, m.dataWidth, m.addrWidth);
        }
        {
            SCOPED_TRACE("stream-off list");
            ExpectRegList(d->streamOffRegList, m.off, m.dataWidth, m.addrWidth);
        }
        EXPECT_EQ(d->sensorWidth, m.width);
        EXPECT_EQ(d->sensorHeight, m.height);
        EXPECT_EQ(d->Fill_Exposure_Reg, m.fill);
        EXPECT_EQ(d->expDelay, 2u);
        EXPECT_EQ(d->reserved1, 0u);

        std::map<int, const reg_setting_t *> listById;
        // Runs over every mode slot of the driver, not just those in the table, so a surplus mode
        // is found as well.
        for (u32 i = 0; i < SENSOR_MODE_MAX_NUM; ++i) {
            SCOPED_TRACE(testing::Message() << "mode " << i);
            const sensor_mode_t &mode = d->modes[i];
            // Slots past the table must look unused in every way that is tested here: not present,
            // without exposure parameters and with an empty list.
            if (i >= m.modes.size()) {
                EXPECT_FALSE(Sensor_Mode_Is_Present(mode));
                EXPECT_EQ(mode.expParams, nullptr);
                EXPECT_EQ(mode.regList.regCnt, 0u);
                continue;
            }
            const ModeSpec &s = m.modes[i];
            EXPECT_TRUE(Sensor_Mode_Is_Present(mode));
            EXPECT_EQ(mode.width, s.width);
            EXPECT_EQ(mode.height, s.height);
            EXPECT_EQ(mode.offsetX, s.offX);
            EXPECT_EQ(mode.offsetY, s.offY);
            EXPECT_FLOAT_EQ(mode.minFps, s.minFps);
            EXPECT_FLOAT_EQ(mode.maxFps, s.maxFps);
            EXPECT_EQ(mode.hdrMode, s.hdr);
            EXPECT_EQ(mode.frameLength, s.frameLength);
            EXPECT_EQ(mode.frameLengthMargin, s.margin);
            // The driver keeps the rate in full units: 594 in the table stands for 594000000,
            // which fits in 32 bits.
            EXPECT_EQ(mode.linkRate, s.linkMbps * 1000000u);
            EXPECT_EQ(mode.reserved, 0u);
            ASSERT_NE(mode.expParams, nullptr);
            // The minimum line count of 1, the minimum gain of 1024 (1x in Q10) and a very short
            // exposure limit of 0 hold for all modes, so they are not in the table.
            EXPECT_EQ(mode.expParams->minLineCnt, 1u);
            EXPECT_EQ(mode.expParams->maxLineCnt[SENSOR_EXP_IDX_LONG], s.maxL);
            EXPECT_EQ(mode.expParams->maxLineCnt[SENSOR_EXP_IDX_MID], s.maxM);
            EXPECT_EQ(mode.expParams->maxLineCnt[SENSOR_EXP_IDX_SHORT], s.maxS);
            EXPECT_EQ(mode.expParams->maxLineCnt[SENSOR_EXP_IDX_VSHORT], 0u);
            EXPECT_EQ(mode.expParams->extWord, s.sixth);
            EXPECT_EQ(mode.expParams->maxGain, s.maxGain);
            EXPECT_EQ(mode.expParams->minGain, 1024u);
            EXPECT_EQ(mode.regList.regCnt, s.listCnt);
            // A mode without a list must have a null entry pointer besides the count of 0 just
            // checked. The widths are not looked at in that case.
            if (s.listId < 0) {
                EXPECT_EQ(mode.regList.regs, nullptr);
                continue;
            }
            EXPECT_EQ(mode.regList.dataWidth, m.dataWidth);
            EXPECT_EQ(mode.regList.addrWidth, m.addrWidth);
            ASSERT_NE(mode.regList.regs, nullptr);
            // emplace stores the pointer only when the id is new and otherwise returns the stored
            // one. For ov13858, mode 0 stores list 0, mode 1 finds it and must have the same
            // pointer, and mode 2 stores list 1, which must not have been seen before.
            auto [it, fresh] = listById.emplace(s.listId, mode.regList.regs);
            if (fresh) {
                // A list of its own: not shared with another mode or model.
                EXPECT_TRUE(listsSeen.insert(mode.regList.regs).second);
            } else {
                EXPECT_EQ(mode.regList.regs, it->second) << "modes naming one list share it";
            }
        }
    }
}

TEST(SensorDescription, Ov5647FullSizeListStartsAsGivenAndEndsStreaming)
{
    const reg_list_t &list = Load_Ov5647_Sensor_Driver()->modes[0].regList;
    const std::vector<RegRow> head = {{0x3000, 0x0F, 1024}, {0x3001, 0xFF, 1024}, {0x3002, 0xE4, 100},
                                      {0x4800, 0x25, 1024}, {0x4202, 0x0F, 1024}, {0x300D, 0x01, 100}};
    // Fatal because the loop reads that many entries. It also makes regCnt at least 6, so regCnt -
    // 1 below cannot wrap.
    ASSERT_GE(list.regCnt, head.size());
    for (size_t i = 0; i < head.size(); ++i) {
        EXPECT_EQ(list.regs[i].regAddr, head[i].addr);
        EXPECT_EQ(list.regs[i].regVal, head[i].val);
        EXPECT_EQ(list.regs[i].delayUs, head[i].delayUs);
    }
    // The closing write of 1 to 0x0100 starts streaming. This is why the replay test expects mode
    // 0 of this model to be streaming.
    const reg_setting_t &last = list.regs[list.regCnt - 1];
    EXPECT_EQ(last.regAddr, 0x0100u);
    EXPECT_EQ(last.regVal, 0x01u);
}

// What a mode list leaves in the sensor's registers, read back the way the exposure registers are
// decoded: (page << 16 | address) -> last value written.
struct RegMap {
    std::map<u32, u32> regs;
    u32 lastFrameLengthWrite = 0;
    u32 lastLatch = 0;
    bool paged;
    explicit RegMap(bool pagedModel) : paged(pagedModel) {}
    // The page is the last value written to 0xFD, or 0 before the first such write. Models without
    // pages always get 0.
    u32 Page() const { return paged && regs.count(0xFD) ? regs.at(0xFD) : 0; }
    void Write(u32 index, u32 addr, u32 val)
    {
        // The page register itself is filed under page 0 whichever page is selected, because
        // Page() looks for it there. Filed under page 1, a later return to page 0 would go unseen.
        // Other addresses take the current page: 0x0B on page 1 becomes key 0x1000B.
        const u32 page = (paged && addr != 0xFD) ? Page() : 0;
        regs[page << 16 | addr] = val;
        // Page 1 addresses 0x0B to 0x0D hold the three frame-length bytes that Decode reads. Their
        // position in the list is kept, not their value, to compare it with the latch.
        if (paged && page == 1 && addr >= 0x0B && addr <= 0x0D) {
            lastFrameLengthWrite = index;
        }
        // Writing 1 to address 0x01 on page 1 counts as the latch. The last one matters, since an
        // earlier latch would not cover values written after it.
        if (paged && page == 1 && addr == 0x01 && val == 1) {
            lastLatch = index;
        }
    }
    // A register that was never written reads as 0, the same as one written with 0. Use Has where
    // the difference matters.
    u32 Get(u32 addr, u32 page = 0) const
    {
        auto it = regs.find(page << 16 | addr);
        return it == regs.end() ? 0 : it->second;
    }
    bool Has(u32 addr, u32 page = 0) const { return regs.count(page << 16 | addr) != 0; }
};

struct ListDecode {
    u32 frameLength;
    u32 gain;  // Q10
    bool streaming;
};

// Turns the final register values into comparable numbers using each model's own layout. Names
// without a branch of their own fall through to the last formula, which serves ov13858 and
// ov13855, so a new model with another layout needs its own branch.
ListDecode Decode(const char *model, const RegMap &r)
{
    const std::string name = model;
    if (name == "ov5647") {
        // 2860 lines is 0x0B2C, stored as 0x0B and 0x2C. A gain register of 16 gives 16 * 64 =
        // 1024, which is 1x.
        return {r.Get(0x380E) << 8 | r.Get(0x380F), (r.Get(0x350A) << 8 | r.Get(0x350B)) * 64, r.Get(0x0100) == 1};
    }
    if (name == "ov08d10") {
        // 2608 lines is 0x000A30, stored as 0x00, 0x0A and 0x30. Gain value 16 means 1x. If the
        // list never wrote the gain, the unsigned sum wraps round to 0 rather than 1024, and the
        // test fails as it should.
        return {r.Get(0x0B, 1) << 16 | r.Get(0x0C, 1) << 8 | r.Get(0x0D, 1), 1024 + 64 * (r.Get(0x24, 1) - 16),
                r.Get(0xA0, 0) == 1};
    }
    if (name == "imx415") {
        // The frame length is 20 bits with the lowest byte at 0x3024: 3360 is 0x00D20, so 0x20,
        // 0x0D and 0. Gain value 20 means 1x. The sensor counts as standing only if both 0x3000
        // and 0x3002 hold 1, as the stream-off list leaves them. Unwritten registers read 0, so a
        // mode list must write both.
        return {(r.Get(0x3026) & 0xF) << 16 | r.Get(0x3025) << 8 | r.Get(0x3024), 1024 + 48 * (r.Get(0x3090) - 20),
                !(r.Get(0x3000) == 1 && r.Get(0x3002) == 1)};
    }
    if (name == "ov13850") {
        // The top bit of the high byte is not part of the length. 3328 is 0x0D00, stored as 0x0D
        // and 0x00, and gain value 16 gives 1024.
        return {(r.Get(0x380E) & 0x7F) << 8 | r.Get(0x380F), r.Get(0x350B) * 64, r.Get(0x0100) == 1};
    }
    // ov13858, ov13855
    return {(r.Get(0x380E) & 0x7F) << 8 | r.Get(0x380F), 8 * (r.Get(0x3508) << 8 | r.Get(0x3509)), r.Get(0x0100) == 1};
}

// The simulated sensors and the sensor node take a mode's frame length from its list: each list
// programs it in the registers the exposure fill writes, leaves the gain at 1x, never overwrites
// the chip-id register and (but for the ov5647 full-size list) leaves the sensor standing.
TEST(SensorDescription, ModeListsProgramTheirFrameLengthAndLeaveTheSensorStanding)
{
    for (const ModelSpec &m : Models()) {
        if (m.modes.front().listId < 0) {
            continue;  // the dummy has no lists
        }
        const sensor_driver_t *d = m.load();
        for (u32 i = 0; i < m.modes.size(); ++i) {
            SCOPED_TRACE(testing::Message() << m.name << " mode " << i);
            const reg_list_t &list = d->modes[i].regList;
            // A new map for each mode, so a list must program everything checked here itself and
            // cannot lean on an earlier one. A one-byte address width marks the paged model, which
            // is ov08d10 in this table.
            RegMap r(m.addrWidth == 1);
            for (u32 k = 0; k < list.regCnt; ++k) {
                r.Write(k, list.regs[k].regAddr, list.regs[k].regVal);
                // Addresses must fit the model's address width, and values must fit in one byte,
                // the data width of all these models.
                EXPECT_LE(list.regs[k].regAddr, m.addrWidth == 1 ? 0xFFu : 0xFFFFu);
                EXPECT_LE(list.regs[k].regVal, 0xFFu);
            }
            const ListDecode got = Decode(m.name, r);
            EXPECT_EQ(got.frameLength, d->modes[i].frameLength);
            EXPECT_EQ(got.gain, 1024u);
            // Mode 0 of ov5647 is the one list that ends with the sensor streaming. The others
            // must leave it standing.
            EXPECT_EQ(got.streaming, std::string(m.name) == "ov5647" && i == 0);
            // Has is needed here because Get would not tell a write of 0 from no write. For
            // ov08d10 the id is at address 0x00 on page 0, so writes to 0x00 on another page do
            // not count.
            EXPECT_FALSE(r.Has(m.chipReg)) << "the chip-id register must keep its id";
            if (std::string(m.name) == "ov08d10") {
                // Strictly greater, so a list without a latch, whose index stays 0, fails too.
                EXPECT_GT(r.lastLatch, r.lastFrameLengthWrite) << "page-1 values take effect at the latch";
            }
            if (std::string(m.name) == "imx415") {
                EXPECT_EQ(r.Get(0x3001), 0u) << "no register hold left on";
            }
        }
    }
}

struct AuxCase {
    sensor_driver_t *(*aux)(void);
    sensor_driver_t *(*base)(void);
    const char *name;
};

TEST(SensorDescription, AuxiliaryLoadersGiveNamedPortOneTwinsSharingTheLists)
{
    // The second and third auxiliary loaders of ov08d10 and imx415 give a name ending in _aux1 as
    // well, so the name does not tell which loader a twin came from.
    const AuxCase cases[] = {
        {Load_Ov5647_Aux1_Sensor_Driver, Load_Ov5647_Sensor_Driver, "ov5647_aux1"},
        {Load_Dummy_Aux1_Sensor_Driver, Load_Dummy_Sensor_Driver, "dummy_aux1"},
        {Load_Ov08d10_Aux1_Sensor_Driver, Load_Ov08d10_Sensor_Driver, "ov08d10_aux1"},
        {Load_Ov08d10_Aux2_Sensor_Driver, Load_Ov08d10_Sensor_Driver, "ov08d10_aux1"},
        {Load_Ov08d10_Aux3_Sensor_Driver, Load_Ov08d10_Sensor_Driver, "ov08d10_aux1"},
        {Load_Imx415_Aux1_Sensor_Driver, Load_Imx415_Sensor_Driver, "imx415_aux1"},
        {Load_Imx415_Aux2_Sensor_Driver, Load_Imx415_Sensor_Driver, "imx415_aux1"},
        {Load_Imx415_Aux3_Sensor_Driver, Load_Imx415_Sensor_Driver, "imx415_aux1"},
        {Load_Ov13858_Aux1_Sensor_Driver, Load_Ov13858_Sensor_Driver, "ov13858_aux1"},
        {Load_Ov13855_Aux1_Sensor_Driver, Load_Ov13855_Sensor_Driver, "ov13855_aux1"},
        {Load_Ov13850_Aux1_Sensor_Driver, Load_Ov13850_Sensor_Driver, "ov13850_aux1"},
    };
    std::set<const sensor_driver_t *> twins;
    for (const AuxCase &c : cases) {
        const sensor_driver_t *base = c.base();
        sensor_driver_t *twin = c.aux();
        SCOPED_TRACE(c.name);
        ASSERT_NE(twin, nullptr);
        EXPECT_NE(twin, base);
        // The set spans all cases, so loaders that give the same name must still return separate
        // records.
        EXPECT_TRUE(twins.insert(twin).second) << "one twin per loader";
        EXPECT_STREQ(twin->name, c.name);
        EXPECT_EQ(twin->auxPort, 1);
        // Checked after the twin has been loaded, to show that making the twin does not alter the
        // description it is made from.
        EXPECT_EQ(base->auxPort, 0) << "the built-in description stays on port 0";
        EXPECT_STRNE(base->name, c.name);
        EXPECT_EQ(twin->i2cAddr, base->i2cAddr);
        EXPECT_EQ(twin->dataWidth, base->dataWidth);
        EXPECT_EQ(twin->addrWidth, base->addrWidth);
        EXPECT_EQ(twin->chipId, base->chipId);
        EXPECT_EQ(twin->chipIdReg, base->chipIdReg);
        EXPECT_EQ(twin->chipIdMask, base->chipIdMask);
        EXPECT_EQ(twin->bayerPattern, base->bayerPattern);
        // Here and below, equal pointers mean that the twin refers to the base's arrays instead of
        // copying them. A change to a shared array would show up in both.
        EXPECT_EQ(twin->powerUpSettings, base->powerUpSettings);
        EXPECT_EQ(twin->powerUpCnt, base->powerUpCnt);
        EXPECT_EQ(twin->powerDownSettings, base->powerDownSettings);
        EXPECT_EQ(twin->powerDownCnt, base->powerDownCnt);
        EXPECT_EQ(twin->initRegList.regs, base->initRegList.regs);
        EXPECT_EQ(twin->streamOnRegList.regs, base->streamOnRegList.regs);
        EXPECT_EQ(twin->streamOffRegList.regs, base->streamOffRegList.regs);
        for (u32 i = 0; i < SENSOR_MODE_MAX_NUM; ++i) {
            EXPECT_EQ(twin->modes[i].regList.regs, base->modes[i].regList.regs);
            EXPECT_EQ(twin->modes[i].regList.regCnt, base->modes[i].regList.regCnt);
            EXPECT_EQ(twin->modes[i].expParams, base->modes[i].expParams);
            EXPECT_EQ(twin->modes[i].frameLength, base->modes[i].frameLength);
        }
        EXPECT_EQ(twin->Fill_Exposure_Reg, base->Fill_Exposure_Reg);
        EXPECT_EQ(twin->expDelay, 2u);

        // The twin is rewritten on each call.
        twin->name = "scribbled";
        twin->i2cAddr = 0x7F;
        // This call does the rewriting, so it must come before the two checks that follow. It also
        // removes the planted values from a record that other tests load.
        EXPECT_EQ(c.aux(), twin);
        EXPECT_STREQ(twin->name, c.name);
        EXPECT_EQ(twin->i2cAddr, base->i2cAddr);
    }
    EXPECT_EQ(Load_Dummy_Aux1_Sensor_Driver()->powerUpCnt, 0u);
    EXPECT_EQ(Load_Dummy_Aux1_Sensor_Driver()->powerDownCnt, 0u);
}

// The probe accepts a read when (value XOR id) AND mask is 0: the dummy's mask lets 0x0C pass.
TEST(SensorDescription, DummyChipIdMaskAcceptsBitOneEitherWay)
{
    const sensor_driver_t *d = Load_Dummy_Sensor_Driver();
    // The mask 0xFFFD ignores bit 1. For 0x0C the difference from 0x0E is 0x02, which the mask
    // clears, so it matches. For 0x0F the difference is 0x01, which the mask keeps. For 0x00 it is
    // 0x0E, of which 0x0C remains, so both are refused.
    auto matches = [d](u32 value) { return ((value ^ d->chipId) & d->chipIdMask) == 0; };
    EXPECT_TRUE(matches(0x0E));
    EXPECT_TRUE(matches(0x0C));
    EXPECT_FALSE(matches(0x0F));
    EXPECT_FALSE(matches(0x00));
}

}  // namespace
