// Voice-coil actuator descriptions and their init, config and IR-cut operations.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "actuator_driver.h"

namespace {

// Checks two actuator drivers against one table, so both models must answer alike. The tests walk
// kActuators: the first compares the loaded description with its row, and the others call the
// row's init, config or IR-cut function directly. The operations talk to no hardware. They fill a
// register list, which the tests inspect for count, widths and entries, using a fresh ActList so
// that no case sees entries left by another.
struct ActuatorSpec {
    const char *name;
    actuator_driver_t *(*load)(void);
    u32 i2c;
    actuator_init_t init;
    actuator_config_t config;
    actuator_ir_cut_process_t irCut;
};

const ActuatorSpec kActuators[] = {
    {"dw9714_actuator", Load_DW9714_Actuator_Driver, 0x0C, dw9714_init, dw9714_config, dw9714_IR_Cut_Process},
    {"vm149c_actuator", Load_VM149C_Actuator_Driver, 0x28, vm149c_init, vm149c_config, vm149c_IR_Cut_Process},
};

// The list points at the entries inside the same object, so a copied ActList would still write
// into the original's array. Declare a new one per case. Counts and widths start at 0, which lets
// a test see whether an operation set them.
struct ActList {
    reg_setting_t regs[REG_LIST_MAX_ENTRIES] = {};
    reg_list_t list = {0, 0, 0, 0, regs};
};

TEST(ActuatorDriver, DescriptionsMatchTheirTable)
{
    for (const ActuatorSpec &s : kActuators) {
        SCOPED_TRACE(s.name);
        const actuator_driver_t *d = s.load();
        ASSERT_NE(d, nullptr);
        // A second load must give the same pointer: the description is one shared record, not a
        // fresh allocation the caller owns.
        EXPECT_EQ(s.load(), d);
        EXPECT_EQ(d->listBusSel, 0u);
        EXPECT_EQ(d->i2cAddr, s.i2c);
        EXPECT_EQ(d->auxPort, 0);
        EXPECT_EQ(d->dataWidth, 1u);
        EXPECT_EQ(d->addrWidth, 1u);
        EXPECT_STREQ(d->name, s.name);
        EXPECT_EQ(d->actuatorType, 1u);
        EXPECT_EQ(d->powerUpSettings, nullptr);
        EXPECT_EQ(d->powerUpCnt, 0u);
        EXPECT_EQ(d->powerDownSettings, nullptr);
        EXPECT_EQ(d->powerDownCnt, 0u);
        EXPECT_EQ(d->riNowRegs, nullptr);
        EXPECT_EQ(d->riNowRegCnt, 0u);
        ASSERT_NE(d->pulseCfg, nullptr);
        EXPECT_EQ(d->pulseCfg->pulseIntervalUs, 2400u);
        EXPECT_EQ(d->pulseCfg->pulseSettings, nullptr);
        EXPECT_EQ(d->pulseCfg->pulseCnt, 0u);
        EXPECT_EQ(d->init, s.init);
        EXPECT_EQ(d->config, s.config);
        EXPECT_EQ(d->IR_Cut_Process, s.irCut);
        EXPECT_EQ(d->focusStartPos, 300u);
        EXPECT_EQ(d->focusStep, 1u);
        EXPECT_EQ(d->focusMaxPos, 1023u);
        EXPECT_EQ(d->zoomStartPos, 160u);
        EXPECT_EQ(d->zoomStep, 1u);
        EXPECT_EQ(d->zoomMaxPos, 480u);
    }
}

TEST(ActuatorDriver, ConfigWritesTheClippedFocusTargetAsOnePositionWord)
{
    // The target is clipped to 1023, shifted left by 4 and split into two bytes, the high one in
    // the address field and the low one in the value field. 300 is 0x12C, shifted 0x12C0, hence
    // 0x12 and 0xC0. 2000 becomes 1023, 0x3FF0, hence 0x3F and 0xF0. 0xFFFFFFFF must clip as a
    // large unsigned number, not pass as -1.
    const std::pair<u32, std::pair<u32, u32>> cases[] = {
        {2000, {0x3F, 0xF0}}, {300, {0x12, 0xC0}}, {1023, {0x3F, 0xF0}}, {1024, {0x3F, 0xF0}},
        {0, {0x00, 0x00}},    {17, {0x01, 0x10}},  {0xFFFFFFFF, {0x3F, 0xF0}},
    };
    for (const ActuatorSpec &s : kActuators) {
        for (const auto &[target, write] : cases) {
            SCOPED_TRACE(testing::Message() << s.name << " target " << target);
            ActList l;
            // Config must leave the entry's delay as it finds it, so a recognisable value is
            // planted here and looked for below.
            l.regs[0].delayUs = 42;
            // The other three position fields are non-zero to show that they add no entry and do
            // not leak into the focus word.
            const actuator_position_t pos = {target, 5, 6, 7};
            ASSERT_EQ(s.config(&pos, &l.list), RET_OK);
            ASSERT_EQ(l.list.regCnt, 1u);
            EXPECT_EQ(l.list.dataWidth, 1u);
            EXPECT_EQ(l.list.addrWidth, 1u);
            EXPECT_EQ(l.regs[0].regAddr, write.first);
            EXPECT_EQ(l.regs[0].regVal, write.second);
            EXPECT_EQ(l.regs[0].delayUs, 42u);
            // Decoded the way the actuator reads its two bytes.
            EXPECT_EQ((l.regs[0].regAddr << 4) | (l.regs[0].regVal >> 4), std::min(target, 1023u));
        }
    }
}

TEST(ActuatorDriver, ConfigAppendsAfterWhatTheListHolds)
{
    for (const ActuatorSpec &s : kActuators) {
        ActList l;
        // With two entries counted, the new one must land at index 2 and the earlier ones must
        // survive.
        l.list.regCnt = 2;
        l.regs[0] = {1, 2, 3};
        const actuator_position_t pos = {300, 0, 0, 0};
        ASSERT_EQ(s.config(&pos, &l.list), RET_OK);
        EXPECT_EQ(l.list.regCnt, 3u);
        EXPECT_EQ(l.regs[0].regAddr, 1u);
        EXPECT_EQ(l.regs[2].regAddr, 0x12u);
        EXPECT_EQ(l.regs[2].regVal, 0xC0u);
    }
}

TEST(ActuatorDriver, ConfigRefusesMissingArgumentsAndAFullList)
{
    for (const ActuatorSpec &s : kActuators) {
        SCOPED_TRACE(s.name);
        ActList l;
        const actuator_position_t pos = {300, 0, 0, 0};
        EXPECT_EQ(s.config(nullptr, &l.list), RET_BAD_VALUE);
        EXPECT_EQ(s.config(&pos, nullptr), RET_BAD_VALUE);
        // A list without an entry array is refused even though its count of 0 suggests room.
        reg_list_t noEntries = {0, 0, 0, 0, nullptr};
        EXPECT_EQ(s.config(&pos, &noEntries), RET_BAD_VALUE);
        // A count equal to the capacity means full: config must refuse and leave the count alone.
        // One less still has a usable last slot, so the next call succeeds and brings the count to
        // the capacity.
        l.list.regCnt = REG_LIST_MAX_ENTRIES;
        EXPECT_EQ(s.config(&pos, &l.list), RET_BAD_VALUE);
        EXPECT_EQ(l.list.regCnt, REG_LIST_MAX_ENTRIES);
        l.list.regCnt = REG_LIST_MAX_ENTRIES - 1;
        EXPECT_EQ(s.config(&pos, &l.list), RET_OK);
        EXPECT_EQ(l.list.regCnt, REG_LIST_MAX_ENTRIES);
    }
}

TEST(ActuatorDriver, InitSetsByteWidthsAndAppendsNothing)
{
    for (const ActuatorSpec &s : kActuators) {
        ActList l;
        // Wrong widths are planted so that the check proves init overwrites them. Init accepts a
        // null first argument but not a null list.
        l.list.dataWidth = 4;
        l.list.addrWidth = 2;
        EXPECT_EQ(s.init(nullptr, &l.list), RET_OK);
        EXPECT_EQ(l.list.dataWidth, 1u);
        EXPECT_EQ(l.list.addrWidth, 1u);
        EXPECT_EQ(l.list.regCnt, 0u);
        EXPECT_EQ(s.init(nullptr, nullptr), RET_BAD_VALUE);
    }
}

TEST(ActuatorDriver, IrCutDoesNothing)
{
    for (const ActuatorSpec &s : kActuators) {
        ActList l;
        const actuator_ir_cut_t ir = {1};
        EXPECT_EQ(s.irCut(&ir, &l.list), RET_OK);
        EXPECT_EQ(l.list.regCnt, 0u);
        // The widths stay 0 as well, so the IR-cut call leaves the list untouched, unlike init and
        // config. It also accepts null for both arguments.
        EXPECT_EQ(l.list.dataWidth, 0u);
        EXPECT_EQ(s.irCut(nullptr, nullptr), RET_OK);
    }
}

}  // namespace
