// CSI parameter records and the board-name choice of the ov08d10 records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board_name.h"
#include "csi_params.h"

namespace {

// Checks the CSI parameter records that the loaders return, field by field, through ExpectCsi.
// Most loaders give one fixed record each, but the ov08d10 loaders choose their values from the
// global BoardName at the time of the call. The tests therefore set that name before loading and
// clear it at the end of the board test.
struct CsiSpec {
    u8 phy, csi, dma, vc;
    u32 format, lanes, route, extra;
};

// The flag word and the reserved word are the same in all the records tested, so they are fixed
// here and have no field in CsiSpec.
void ExpectCsi(const csi_params_t *p, const CsiSpec &s)
{
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->phyChannel, s.phy);
    EXPECT_EQ(p->csiIndex, s.csi);
    EXPECT_EQ(p->csiDmaChannel, s.dma);
    EXPECT_EQ(p->vcEnable, s.vc);
    EXPECT_EQ(p->dataFormat, s.format);
    EXPECT_EQ(p->laneMask, s.lanes);
    EXPECT_EQ(p->routeWord, s.route);
    EXPECT_EQ(p->flagWord, 1u);
    EXPECT_EQ(p->extraRcsuBits, s.extra);
    EXPECT_EQ(p->reserved, 0u);
}

// The buffer is cleared first so that a short name leaves no tail of a longer one. A name as long
// as the buffer fills it without a terminating zero, a case the board test includes.
void SetBoardName(const std::string &name)
{
    memset(BoardName, 0, sizeof(BoardName));
    memcpy(BoardName, name.data(), std::min(name.size(), sizeof(BoardName)));
}

struct Ov08d10Port {
    csi_params_t *(*load)(void);
    CsiSpec reference, other;
};

// The reference values differ from the others by the extra bits, and on port 1 also by the PHY
// channel and CSI index: 1 instead of 2. The DMA channel is the port number in both.
const Ov08d10Port kOv08d10Ports[] = {
    {Load_Ov08d10_Csi0_Driver, {0, 0, 0, 1, 1, 0x3, 0, 0x110000}, {0, 0, 0, 1, 1, 0x3, 0, 0}},
    {Load_Ov08d10_Csi1_Driver, {1, 1, 1, 1, 1, 0x3, 0xFF, 0x110000}, {2, 2, 1, 1, 1, 0x3, 0xFF, 0}},
    {Load_Ov08d10_Csi2_Driver, {2, 2, 2, 1, 1, 0x3, 0xFF, 0x110000}, {2, 2, 2, 1, 1, 0x3, 0xFF, 0}},
    {Load_Ov08d10_Csi3_Driver, {3, 3, 3, 1, 1, 0x3, 0xFF, 0x110000}, {3, 3, 3, 1, 1, 0x3, 0xFF, 0}},
};

TEST(CsiParams, FixedRecordsMatchTheirPorts)
{
    SetBoardName("");
    const std::pair<csi_params_t *(*)(void), CsiSpec> cases[] = {
        {Load_Ov5647_Csi0_Driver, {0, 0, 0, 0, 1, 0x3, 0, 0}},   {Load_Ov5647_Csi1_Driver, {2, 2, 1, 0, 1, 0x3, 0, 0}},
        {Load_Dummy_Csi0_Driver, {0, 0, 0, 0, 2, 0xF, 0xFF, 0}}, {Load_Dummy_Csi1_Driver, {0, 0, 0, 0, 2, 0xF, 0xFF, 0}},
        {Load_Imx415_Csi0_Driver, {0, 0, 0, 0, 2, 0xF, 0, 0}},   {Load_Imx415_Csi1_Driver, {2, 2, 1, 0, 2, 0xF, 0, 0}},
        {Load_Imx415_Csi2_Driver, {2, 2, 2, 0, 2, 0xF, 0, 0}},   {Load_Imx415_Csi3_Driver, {3, 3, 3, 0, 2, 0xF, 0, 0}},
        {Load_Ov13858_Csi0_Driver, {0, 0, 0, 0, 1, 0xF, 0, 0}},  {Load_Ov13858_Csi1_Driver, {2, 2, 1, 0, 1, 0xF, 0, 0}},
        {Load_Ov13855_Csi0_Driver, {0, 0, 0, 0, 1, 0xF, 0, 0}},  {Load_Ov13855_Csi1_Driver, {2, 2, 1, 0, 1, 0xF, 0, 0}},
        {Load_Ov13850_Csi0_Driver, {0, 0, 0, 0, 1, 0xF, 0, 0}},  {Load_Ov13850_Csi1_Driver, {2, 2, 1, 0, 1, 0xF, 0, 0}},
    };
    // Addresses are compared, not contents: the two dummy records hold equal values and must still
    // be separate objects.
    std::vector<const csi_params_t *> seen;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "loader " << i);
        const csi_params_t *p = cases[i].first();
        ExpectCsi(p, cases[i].second);
        EXPECT_EQ(cases[i].first(), p) << "a loader always returns its one record";
        EXPECT_EQ(std::find(seen.begin(), seen.end(), p), seen.end()) << "each loader has its own record";
        seen.push_back(p);
    }
}

TEST(CsiParams, Ov08d10RecordsFollowTheBoardName)
{
    // The first ten bytes decide, and case counts. The second board's name is nine bytes long, so
    // its tenth must be a blank: a newline or the end of the text there does not match.
    const std::pair<std::string, bool> boards[] = {
        {"QOR Tarsel Board\n", true},
        {"QOR Tarsel", true},
        {"QOR Tarsel-anything else after the tenth byte", true},
        {"QOR Vokin Board\n", true},  // "QOR Vokin " with its blank
        {"QOR Vokin\n", false},       // without the blank
        {"QOR Vokin", false},
        {"qor tarsel board", false},
        {"Radxa ROCK 5B\n", false},
        {"", false},
        {std::string(BOARD_NAME_SIZE, 'Q'), false},
    };
    for (const auto &[name, reference] : boards) {
        SCOPED_TRACE(name);
        SetBoardName(name);
        // The loaders run again after each change of name, so a choice made at the first call and
        // then kept would fail at the first name that does not match.
        for (const Ov08d10Port &port : kOv08d10Ports) {
            ExpectCsi(port.load(), reference ? port.reference : port.other);
        }
    }
    SetBoardName("");
}

}  // namespace
