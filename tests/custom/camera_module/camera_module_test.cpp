// The camera-module catalogue: rows in probe order, loaders and files per HDR slot, and the
// offline list.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "camera_module.h"

namespace {

// Compares the online and offline camera-module lists with a table of expected rows.
// Get_Supported_Camera_Modules picks the list from its flag, and ExpectRow then checks one row's
// slot, port, loaders and file names for each HDR slot. The first 18 online rows come from kRows,
// while the remaining rows are computed from their index. Row order is part of what is tested, so
// moving a row in the catalogue means moving it here too. The list record is shared between calls,
// so a test must finish with one list before asking for another.
enum Kind { NORMAL_ONLY, WITH_DOL };

// The fields from kind to calibration are filled by the NORMAL and DOL macros, so their order here
// must match the order in those macros. The model is used both as the stem of the file names and
// as the expected start of the sensor's name.
struct RowSpec {
    u32 slot, index;
    sensor_loader_t sensor;
    actuator_loader_t actuator;
    csi_loader_t csi;
    const char *model;
    Kind kind;
    tune_loader_t normal, dol2, dol3;
    calibration_loader_t calibration;
};

// Expands to five initialisers, kind to calibration, pasting the model into the loader names:
// NORMAL(Ov5647) gives Load_Ov5647_Normal_Tuning, two nulls for the DOL loaders and
// Load_Ov5647_Calibration. The argument must be spelt exactly as in the loader names.
#define NORMAL(M) NORMAL_ONLY, Load_##M##_Normal_Tuning, nullptr, nullptr, Load_##M##_Calibration
#define DOL(M) WITH_DOL, Load_##M##_Normal_Tuning, Load_##M##_Dol2_Tuning, Load_##M##_Dol3_Tuning, Load_##M##_Calibration

// Compared index by index with the start of the online list. Other tests also refer to rows by
// number (1, 6, 12 and 16), so inserting a row here shifts those as well.
const RowSpec kRows[] = {
    {0, 0, Load_Ov13858_Sensor_Driver, Load_DW9714_Actuator_Driver, Load_Ov13858_Csi0_Driver, "ov13858", NORMAL(Ov13858)},
    {1, 2, Load_Ov13858_Aux1_Sensor_Driver, Load_DW9714_Actuator_Driver, Load_Ov13858_Csi1_Driver, "ov13858", NORMAL(Ov13858)},
    {0, 0, Load_Ov13855_Sensor_Driver, Load_DW9714_Actuator_Driver, Load_Ov13855_Csi0_Driver, "ov13855", NORMAL(Ov13855)},
    {1, 1, Load_Ov13855_Aux1_Sensor_Driver, Load_DW9714_Actuator_Driver, Load_Ov13855_Csi1_Driver, "ov13855", NORMAL(Ov13855)},
    {0, 0, Load_Ov13850_Sensor_Driver, Load_VM149C_Actuator_Driver, Load_Ov13850_Csi0_Driver, "ov13850", NORMAL(Ov13850)},
    {1, 1, Load_Ov13850_Aux1_Sensor_Driver, Load_DW9714_Actuator_Driver, Load_Ov13850_Csi1_Driver, "ov13850", NORMAL(Ov13850)},
    {0, 0, Load_Ov08d10_Sensor_Driver, Load_DW9714_Actuator_Driver, Load_Ov08d10_Csi0_Driver, "ov08d10", DOL(Ov08d10)},
    {1, 1, Load_Ov08d10_Aux1_Sensor_Driver, nullptr, Load_Ov08d10_Csi1_Driver, "ov08d10", DOL(Ov08d10)},
    {2, 2, Load_Ov08d10_Aux2_Sensor_Driver, nullptr, Load_Ov08d10_Csi2_Driver, "ov08d10", DOL(Ov08d10)},
    {3, 3, Load_Ov08d10_Aux3_Sensor_Driver, nullptr, Load_Ov08d10_Csi3_Driver, "ov08d10", DOL(Ov08d10)},
    {0, 0, Load_Ov5647_Sensor_Driver, Load_VM149C_Actuator_Driver, Load_Ov5647_Csi0_Driver, "ov5647", NORMAL(Ov5647)},
    {1, 1, Load_Ov5647_Aux1_Sensor_Driver, Load_DW9714_Actuator_Driver, Load_Ov5647_Csi1_Driver, "ov5647", NORMAL(Ov5647)},
    {0, 0, Load_Imx415_Sensor_Driver, Load_DW9714_Actuator_Driver, Load_Imx415_Csi0_Driver, "imx415", DOL(Imx415)},
    {1, 1, Load_Imx415_Aux1_Sensor_Driver, nullptr, Load_Imx415_Csi1_Driver, "imx415", DOL(Imx415)},
    {2, 2, Load_Imx415_Aux2_Sensor_Driver, nullptr, Load_Imx415_Csi2_Driver, "imx415", DOL(Imx415)},
    {3, 3, Load_Imx415_Aux3_Sensor_Driver, nullptr, Load_Imx415_Csi3_Driver, "imx415", DOL(Imx415)},
    {0, 0, Load_Dummy_Sensor_Driver, nullptr, Load_Dummy_Csi0_Driver, "dummy", DOL(Dummy)},
    {1, 1, Load_Dummy_Aux1_Sensor_Driver, nullptr, Load_Dummy_Csi1_Driver, "dummy", DOL(Dummy)},
};

#define DOL_ROW(M) WITH_DOL, Load_##M##_Normal_Tuning, Load_##M##_Dol2_Tuning, Load_##M##_Dol3_Tuning, Load_##M##_Calibration

// An ASSERT that fails in here leaves this helper but not the calling test, so the caller goes on
// to its next check or row.
void ExpectRow(const camera_module_t &row, const RowSpec &s)
{
    EXPECT_EQ(row.camSlot, s.slot);
    EXPECT_EQ(row.sensorIndex, s.index);
    EXPECT_EQ(row.Load_Sensor_Driver, s.sensor);
    EXPECT_EQ(row.Load_Actuator_Driver, s.actuator);
    EXPECT_EQ(row.Load_Csi_Driver, s.csi);
    const std::string m = s.model;
    // Slots 3 and 4 repeat the loaders and files of slots 1 and 2. For an ov08d10 row, slot 3
    // therefore expects the dol2 loader with "ov08d10_dol2.tun".
    const tune_loader_t loaders[5] = {s.normal, s.dol2, s.dol3, s.dol2, s.dol3};
    const std::string files[5] = {m + "_nor.tun", m + "_dol2.tun", m + "_dol3.tun", m + "_dol2.tun", m + "_dol3.tun"};
    for (u32 slot = 0; slot < CAMERA_MODULE_TUNING_SLOT_NUM; ++slot) {
        SCOPED_TRACE(testing::Message() << "HDR slot " << slot);
        const tune_loader_entry_t &t = row.tuning[slot];
        // Slot 0 is filled in each row, slots 1 to 4 only for models with DOL tuning, and later
        // slots must be empty. The test against 5 also keeps the index inside the two five-element
        // arrays.
        if (slot == 0 || (slot < 5 && s.kind == WITH_DOL)) {
            EXPECT_EQ(t.Load_Tuning, loaders[slot]);
            ASSERT_NE(t.fileName, nullptr);
            EXPECT_EQ(std::string(t.fileName), files[slot]);
        } else {
            EXPECT_EQ(t.Load_Tuning, nullptr);
            EXPECT_EQ(t.fileName, nullptr);
        }
    }
    EXPECT_EQ(row.calibration.Load_Calibration, s.calibration);
    ASSERT_NE(row.calibration.fileName, nullptr);
    EXPECT_EQ(std::string(row.calibration.fileName), m + ".cal");
}

TEST(CameraModule, OnlineListHasItsRowsInProbeOrder)
{
    const supported_modules_t *list = Get_Supported_Camera_Modules(0);
    ASSERT_NE(list, nullptr);
    // Fatal on purpose: the loops below index the list up to this count and up to the size of
    // kRows.
    ASSERT_EQ(list->count, 30u);
    ASSERT_EQ(list->modules, g_M4SupportedModule);
    for (u32 i = 0; i < std::size(kRows); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i);
        ExpectRow(list->modules[i], kRows[i]);
        // The row's sensor loader gives the row's model.
        const sensor_driver_t *d = list->modules[i].Load_Sensor_Driver();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: "ov13858_aux1" passes for the model "ov13858".
        EXPECT_EQ(std::string(d->name).rfind(kRows[i].model, 0), 0u) << d->name;
        // The auxiliary flag is 1 for every slot but 0, so slots 2 and 3 also expect 1, not their
        // slot number.
        EXPECT_EQ(d->auxPort, list->modules[i].camSlot == 0 ? 0 : 1);
    }

    // Rows 18 to 29: an imx415 on each of ports 4 to 15 (a full-page ISP), each with a description
    // and a CSI record of its own; ports share the four links as virtual channels.
    for (u32 i = std::size(kRows); i < list->count; ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i);
        const camera_module_t &row = list->modules[i];
        // Row 18 gives 18 - 18 + 4 = port 4, and row 29 gives port 15.
        const u32 port = i - std::size(kRows) + 4;
        // The row's own sensor and CSI loaders are passed in as the expected ones, since they have
        // no entry in kRows. What they return is checked next.
        ExpectRow(row, {port, port, row.Load_Sensor_Driver, nullptr, row.Load_Csi_Driver, "imx415", DOL_ROW(Imx415)});
        const sensor_driver_t *d = row.Load_Sensor_Driver();
        EXPECT_STREQ(d->name, "imx415_aux1");
        EXPECT_EQ(d->auxPort, 1);
        EXPECT_EQ(d->chipId, Load_Imx415_Sensor_Driver()->chipId);
        // The row's description shares its name with the imx415 auxiliary twins, so the pointer is
        // what tells it from the one on port 3.
        EXPECT_NE(d, Load_Imx415_Aux3_Sensor_Driver());
        const csi_params_t *csi = row.Load_Csi_Driver();
        const csi_params_t *link[] = {Load_Imx415_Csi0_Driver(), Load_Imx415_Csi1_Driver(), Load_Imx415_Csi2_Driver(),
                                      Load_Imx415_Csi3_Driver()};
        EXPECT_EQ(csi->vcEnable, 1);
        // The link is the port modulo 4: port 4 uses link 0, port 6 link 2 and port 15 link 3.
        // Channel, index, DMA channel and lanes must match that link's record, while vcEnable is 1
        // here.
        EXPECT_EQ(csi->phyChannel, link[port % 4]->phyChannel);
        EXPECT_EQ(csi->csiIndex, link[port % 4]->csiIndex);
        EXPECT_EQ(csi->csiDmaChannel, link[port % 4]->csiDmaChannel);
        EXPECT_EQ(csi->laneMask, link[port % 4]->laneMask);
        // Comparing with each earlier port row covers every pair once, so two rows that share a
        // description or a CSI record are caught.
        for (u32 j = std::size(kRows); j < i; ++j) {
            EXPECT_NE(list->modules[j].Load_Sensor_Driver(), d) << "row " << j;
            EXPECT_NE(list->modules[j].Load_Csi_Driver(), csi) << "row " << j;
        }
    }

    // Slot 0 probe priority.
    std::vector<std::string> slot0;
    // Gathered in list order, so the comparison below fixes the order in which slot 0 candidates
    // appear, with the dummy after all real sensors.
    for (u32 i = 0; i < list->count; ++i) {
        if (list->modules[i].camSlot == 0) {
            slot0.push_back(list->modules[i].Load_Sensor_Driver()->name);
        }
    }
    EXPECT_EQ(slot0, (std::vector<std::string>{"ov13858", "ov13855", "ov13850", "ov08d10", "ov5647", "imx415", "dummy"}));
}

TEST(CameraModule, OnlyTheSecondOv13858RowUsesAnotherPortThanItsSlot)
{
    const supported_modules_t *list = Get_Supported_Camera_Modules(0);
    for (u32 i = 0; i < list->count; ++i) {
        // The comparison must be true for every row but row 1, which sits in slot 1 and uses port
        // 2.
        EXPECT_EQ(list->modules[i].sensorIndex == list->modules[i].camSlot, i != 1) << "row " << i;
    }
    EXPECT_EQ(list->modules[1].camSlot, 1u);
    EXPECT_EQ(list->modules[1].sensorIndex, 2u);
}

TEST(CameraModule, StitchSlotsGetTheSameSetsAsTheDolSlots)
{
    // These are the slot 0 rows of the three models with DOL tuning: ov08d10, imx415 and dummy.
    for (u32 row : {6u, 12u, 16u}) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        const camera_module_t &m = g_M4SupportedModule[row];
        tune_params_t *dol2 = m.tuning[1].Load_Tuning(m.tuning[1].fileName);
        tune_params_t *dol3 = m.tuning[2].Load_Tuning(m.tuning[2].fileName);
        ASSERT_NE(dol2, nullptr);
        ASSERT_NE(dol3, nullptr);
        EXPECT_NE(dol2, dol3);
        // Pointer equality is meant: the stitch slot must give the very set that the DOL slot
        // gave, not an equal copy.
        EXPECT_EQ(m.tuning[3].Load_Tuning(m.tuning[3].fileName), dol2);
        EXPECT_EQ(m.tuning[4].Load_Tuning(m.tuning[4].fileName), dol3);
    }
}

TEST(CameraModule, OfflineFlagGivesFourDummyRowsOnPortZero)
{
    const RowSpec &dummy = kRows[16];
    // Each of these has a non-zero low byte, including 0x101. 0x100, tried at the end, has a low
    // byte of 0 and so selects the online list.
    for (u32 flag : {1u, 0xFFu, 0x101u}) {
        SCOPED_TRACE(testing::Message() << "flag " << flag);
        const supported_modules_t *list = Get_Supported_Camera_Modules(flag);
        ASSERT_EQ(list->count, 4u);
        ASSERT_EQ(list->modules, g_M4SupportedOfflineModule);
        for (u32 i = 0; i < list->count; ++i) {
            SCOPED_TRACE(testing::Message() << "row " << i);
            ExpectRow(list->modules[i], dummy);
        }
    }
    // Only the low byte counts.
    EXPECT_EQ(Get_Supported_Camera_Modules(0x100)->count, SUPPORTED_MODULE_NUM);
}

TEST(CameraModule, ListRecordIsOneStaticRecordRewrittenOnEachCall)
{
    // The order of these two calls matters. The second rewrites the record that both pointers
    // name, so the count read through online is the offline 4. Code that keeps the pointer across
    // another call sees the list change.
    supported_modules_t *online = Get_Supported_Camera_Modules(0);
    supported_modules_t *offline = Get_Supported_Camera_Modules(1);
    EXPECT_EQ(online, offline);
    EXPECT_EQ(online->count, 4u);
    // The next call must fill the record again instead of relying on what it holds.
    online->count = 0;
    EXPECT_EQ(Get_Supported_Camera_Modules(0)->count, SUPPORTED_MODULE_NUM);
}

}  // namespace

#undef NORMAL
#undef DOL
#undef DOL_ROW
