// The SW3A node: stage gating, event routing, input preparation, backup and restore, the focus
// back-jump file, the statistics dump and the gain units.
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "awb20_core.h"
#include "frame_3a.h"
#include "frame_ctrl.h"
#include "sw3a_test_support.h"

namespace {

using Sw3aNode = Sw3a_Fixture;

// Copies the frame record's stage flags into a std::array, so that one EXPECT_EQ compares the
// whole set by value and prints it on a mismatch. A plain array would be compared by address.
std::array<u8, FRAME_SW3A_STAGE_NUM> Stages(const frame_data_t &fd)
{
    std::array<u8, FRAME_SW3A_STAGE_NUM> s{};
    for (u32 i = 0; i < FRAME_SW3A_STAGE_NUM; i++) s[i] = fd.sw3aStage[i];
    return s;
}

// ---------------------------------------------------------------- stage gating

TEST_F(Sw3aNode, StagesRunOnlyWhenTheirFlagsAllowInOrder)
{
    // The six flags preset the frame before a single SW3A_Execute call, and the rest is what must
    // be found after it. The rows are filled by position, so the order of these members has to
    // match the table.
    struct Case {
        const char *name;
        u8 started, statsReady, afDone, afApplied, aeDone, aeApplied;
        std::array<u8, FRAME_SW3A_STAGE_NUM> stagesAfter;
        u8 afAppliedAfter, aeAppliedAfter;
    };
    const Case cases[] = {
        {"sensor not started", 0, 1, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"statistics not in", 1, 0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"fresh frame: AF only", 1, 1, 0, 0, 0, 0, {1, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"AF done, sensor not yet", 1, 1, 1, 0, 0, 0, {1, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"AF applied: AE", 1, 1, 1, 1, 0, 0, {1, 1, 0, 0, 0, 0, 0, 0}, 1, 0},
        {"AE done, sensor not yet", 1, 1, 1, 1, 1, 0, {1, 1, 0, 0, 0, 0, 0, 0}, 1, 0},
        {"exposure submitted: AWB", 1, 1, 1, 1, 1, 1, {1, 1, 1, 0, 1, 0, 0, 0}, 1, 1},
        // AE and AWB wait for the sensor even when the other flags say yes.
        {"AE applied but AF not", 1, 1, 1, 0, 1, 1, {1, 1, 1, 0, 1, 0, 0, 0}, 0, 1},
    };
    // One node serves the whole table. The rows take the frame numbers 10 to 17, so no row reuses
    // a number that the node has already seen.
    ASSERT_EQ(Create(), RET_OK);
    u32 frame = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto fd = Frame(frame++);
        fd->sensorStarted = c.started;
        fd->isStatsInputReady = c.statsReady;
        fd->sw3aStage[FRAME_SW3A_AF_STAGE] = c.afDone;
        fd->afApplied = c.afApplied;
        fd->sw3aStage[FRAME_SW3A_AE_STAGE] = c.aeDone;
        fd->aeApplied = c.aeApplied;
        // One call goes no further than the sensor allows. A fresh frame stops after AF because
        // afApplied is still 0, and AE runs only in a later call, once that flag is 1.
        EXPECT_EQ(SW3A_Execute(fd.get()), RET_OK);
        EXPECT_EQ(Stages(*fd), c.stagesAfter);
        // In each row the applied flags expected afterwards equal the preset ones: the node only
        // reads them, and setting them is left to the sensor side.
        EXPECT_EQ(fd->afApplied, c.afAppliedAfter);
        EXPECT_EQ(fd->aeApplied, c.aeAppliedAfter);
    }
}

TEST_F(Sw3aNode, CallWithoutSensorFlagsChangesNothing)
{
    ASSERT_EQ(Create(), RET_OK);
    auto fd = Frame(20);
    fd->sensorStarted = 0;
    // Taken by value, because SW3A_Get_Internal_Data returns a pointer to the live row. A kept
    // pointer would compare the row with itself.
    const sw3a_internal_t before = *SW3A_Get_Internal_Data(0);
    auto copy = std::make_unique<frame_data_t>();
    // A raw byte copy takes the padding along, so the memcmp after the call can differ only where
    // the call wrote. The cast to void * tells the compiler that copying the object as bytes is
    // meant.
    std::memcpy(static_cast<void *>(copy.get()), fd.get(), sizeof(frame_data_t));
    EXPECT_EQ(SW3A_Execute(fd.get()), RET_OK);
    EXPECT_EQ(std::memcmp(static_cast<void *>(copy.get()), fd.get(), sizeof(frame_data_t)), 0);
    EXPECT_EQ(std::memcmp(&before, SW3A_Get_Internal_Data(0), sizeof(sw3a_internal_t)), 0);
}

TEST_F(Sw3aNode, EachStageRunsOncePerFrame)
{
    ASSERT_EQ(Create(), RET_OK);
    auto fd = Frame(30);
    fd->focusPos = 300;
    fd->sensorGain[0] = 2048;
    // A full frame gives three results, one each for AF, AE and AWB. The sensor flags have to
    // change between the stages, so one pass is not enough.
    ASSERT_EQ(Run_Frame(fd.get()).size(), 3u);
    EXPECT_EQ(fd->afResult.focusTarget, 300);
    // The gain makes a round trip: 2048 is multiplied by 4 into the 3A unit (8192), comes back
    // from the AE unchanged and is divided by 4 again to 2048.
    EXPECT_EQ(fd->aeResult.totalGain, 2048u);
    EXPECT_EQ(fd->sw3aStage[FRAME_SW3A_DONE_STAGE], 1);
    // Later passes over the same record run nothing again, whatever the inputs say now.
    fd->focusPos = 400;
    // Both inputs now differ from those of the first run. A stage that ran again would carry 400
    // or 4096 into the results, and the checks after the loop would fail.
    fd->sensorGain[0] = 4096;
    // Three more passes, as many as a whole frame takes, each followed by the sensor's pass so
    // that no stage is held back merely by a missing applied flag.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(SW3A_Execute(fd.get()), RET_OK);
        Sensor_Pass(fd.get());
    }
    EXPECT_EQ(fd->afResult.focusTarget, 300);
    EXPECT_EQ(fd->aeResult.totalGain, 2048u);
}

TEST_F(Sw3aNode, FrameWithoutStatisticsMarksEveryStageDoneAndLeavesResultsZero)
{
    ASSERT_EQ(Create(), RET_OK);
    auto fd = Frame(40, 0, false);
    fd->focusPos = 300;
    const std::vector<s32> res = Run_Frame(fd.get());
    // Each stage fails on its own and still marks itself done. The frame therefore moves on
    // through all three stages; a stage that left its flag at 0 would be tried again on the next
    // pass and block those behind it.
    EXPECT_EQ(res, (std::vector<s32>{RET_BAD_VALUE, RET_BAD_VALUE, RET_BAD_VALUE}));
    EXPECT_EQ(Stages(*fd), (std::array<u8, FRAME_SW3A_STAGE_NUM>{1, 1, 1, 0, 1, 0, 0, 0}));
    EXPECT_EQ(fd->afResult.focusTarget, 0);
    EXPECT_EQ(fd->aeResult.totalGain, 0u);
    EXPECT_EQ(fd->aeResult.expLine[0], 0);
    // The pointers and values of the result stay at zero when the stages fail, so a reader of the
    // record has to expect a null weight mesh on such a frame.
    EXPECT_EQ(fd->aeWeightMesh, nullptr);
    EXPECT_EQ(fd->wbGain[0], 0u);
    EXPECT_EQ(fd->awbShiftBits, 0);
    EXPECT_TRUE(Logged("input stats is NULL"));
}

TEST_F(Sw3aNode, CameraWithoutMotorOnlyMarksAfDone)
{
    // The motor flag has to be registered before Create, because Create decides by it whether an
    // AF is made. The null pAfHandle checked below is the result.
    info.motorValid = 0;
    Set_Info(0, info);
    ASSERT_EQ(Create(), RET_OK);
    EXPECT_EQ(init[0].pAfHandle, nullptr);
    auto fd = Frame(50, 0, false);  // no statistics: AF must not even prepare its input
    fd->focusPos = 300;
    EXPECT_EQ(SW3A_Execute(fd.get()), RET_OK);
    EXPECT_EQ(fd->sw3aStage[FRAME_SW3A_AF_STAGE], 1);
    EXPECT_EQ(fd->afApplied, 0);
    EXPECT_EQ(fd->afResult.focusTarget, 0);
    // The previous test shows that preparing input without statistics logs this text. Its absence
    // here proves that the AF stage was marked done before any preparation.
    EXPECT_FALSE(Logged("input stats is NULL"));
}

TEST_F(Sw3aNode, ModeWordsFollowTheAlgorithmsAndAeOffReportsStable)
{
    // AE and AWB are off and AF is on. An AE that is off has nothing to settle, so it must report
    // stable and not out of bounds; otherwise whoever waits for stability would wait for ever.
    init[0].aeMode = 0;
    init[0].awbMode = 0;
    init[0].afMode = 1;
    ASSERT_EQ(Create(), RET_OK);
    auto fd = Frame(60);
    Run_Frame(fd.get());
    // The algorithms hand the enable state back unchanged; the mode from before the run picks
    // the stable flags.
    EXPECT_EQ(init[0].aeMode, 0u);
    EXPECT_EQ(init[0].afMode, 1u);
    EXPECT_EQ(fd->aeStable, 1);
    EXPECT_EQ(fd->exceedToBound, 0);
    EXPECT_EQ(fd->awbStable, 1);
    EXPECT_EQ(SW3A_Get_Internal_Data(0)->aeOutput.aeStable, 1);
    // The AE result reaches the frame record: a flat weight mesh and the AWB statistics words.
    ASSERT_NE(fd->aeWeightMesh, nullptr);
    // The first and the last block stand for the whole mesh here: equal weights at both ends are
    // what a flat mesh gives.
    EXPECT_EQ(fd->aeWeightMesh->weightMesh[0], fd->aeWeightMesh->weightMesh[AE_STATS_MESH_NUM - 1]);
    EXPECT_EQ(fd->aeWeightMesh->aepLevel, AE_STATS_LEVEL_INIT);
    EXPECT_EQ(fd->awbShiftBits, AWB_SHIFT_BITS_LINEAR);
}

TEST_F(Sw3aNode, AwbResultReachesTheFrameRecordAndGainUpdatedComesOnce)
{
    init[0].awbMode = 1;
    tune->ispParams.gainRange = {16384, 4096, 1792, 256, 1024, 256, 1792, 256};
    ASSERT_EQ(Create(), RET_OK);
    // The same node runs four frames in a row. Only so can a flag raised once after creation be
    // told from one raised on every frame.
    for (u32 n = 0; n < 4; n++) {
        SCOPED_TRACE(n);
        auto fd = Frame(70 + n);
        Run_Frame(fd.get());
        const awb_output_t &o = SW3A_Get_Internal_Data(0)->awbOutput;
        // The record is expected to hold the low 16 bits of each AWB gain, hence the mask on the
        // AWB's side of the comparison.
        for (u32 i = 0; i < 3; i++) EXPECT_EQ(fd->wbGain[i], o.awbGain[i] & 0xFFFFu);
        // 256 is a gain of 1.0 in the AWB's unit, so G is never below unity. This also rules out a
        // pass in which the record and the AWB output are both zero.
        EXPECT_GE(fd->wbGain[1], 256u);
        EXPECT_EQ(fd->colorTemp, o.colorTemp);
        EXPECT_EQ(fd->awbDarkPixelThr, o.darkPixelThr);
        EXPECT_EQ(fd->awbSatPixelThr, o.satPixelThr);
        EXPECT_EQ(fd->awbShiftBits, AWB_SHIFT_BITS_LINEAR);
        EXPECT_EQ(fd->awbStable, o.stable);
        // Once after creation, then not again.
        EXPECT_EQ(fd->awbGainUpdated, n == 0 ? 1 : 0);
    }
}

TEST_F(Sw3aNode, AfWindowRecordReachesTheFrameRecordWhenTheFirstSearchStarts)
{
    init[0].afMode = 1;
    tune_af_params_t &af = tune->sw3aParams.af;
    af.afRoi.roi = {5, 5, 5, 5};
    af.afRoiBlockNumX = 3;
    af.afRoiBlockNumY = 3;
    af.afFocusCoarseStep = 12;
    af.afBloomingThr = 4000;
    af.afZoomFocusMappingTab.validSize = 1;
    af.afZoomFocusMappingTab.rows[0] = {0, {0, 1023, 0, 0}};
    // A lux row: its last value is the window scale (100 %) the normal window is computed with.
    af.afParamByLux.validSize = 1;
    af.afParamByLux.rows[0] = {0, {15, 6, 3, 6, 5, 1, 20, 2, 10, 5, 1060, 980, 1045, 985, 86, 86, 100}};
    ASSERT_EQ(Create(), RET_OK);
    // Frame 1: the monitor sends the AF to its search start; the window is not new this frame.
    auto first = Frame(1);
    Run_Frame(first.get());
    ASSERT_NE(first->afStatCfg, nullptr);
    // The record is handed over from the first frame on, but with update 0. A reader must look at
    // the flag and not take a non-null pointer as a new window.
    EXPECT_EQ(first->afStatCfg->update, 0);
    // Frame 2: the search start marks the window for AFSTAT.
    auto second = Frame(2);
    Run_Frame(second.get());
    const af_stat_cfg_t *w = second->afStatCfg;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->update, 1);
    // The window is as large as its offset, 640 x 360 at (640, 360), which is the middle third in
    // each direction of a 1920 x 1080 picture.
    EXPECT_EQ(w->roiX, 640);
    EXPECT_EQ(w->roiY, 360);
    EXPECT_EQ(w->roiW, 640);
    EXPECT_EQ(w->roiH, 360);
    EXPECT_EQ(w->blockNumX, 3);
    EXPECT_EQ(w->bloomingThr, 4000u);
    EXPECT_EQ(w->rawSelect, 1);
    // Without a motor the AF does not run and the frame carries no record.
    info.motorValid = 0;
    // The information changes while the node lives, with no new Create, and has to count from the
    // next frame on. The AF handle still exists at this point, so the flag alone keeps the AF from
    // running.
    Set_Info(0, info);
    auto third = Frame(3);
    Run_Frame(third.get());
    // The pointer has to be null and not the one of frame 2; a left-over record would have its
    // window applied once more.
    EXPECT_EQ(third->afStatCfg, nullptr);
}

TEST_F(Sw3aNode, LumaSummaryReachesTheSensorOnlyWhileATestModeRuns)
{
    ASSERT_EQ(Create(), RET_OK);
    auto fd = Frame(61);
    Run_Frame(fd.get());
    EXPECT_EQ(fd->aeResult.pStats, nullptr);
    // Set after Create, so the test mode has to be looked up on each frame and not just once when
    // the node is made.
    init[0].senTestMode = 7;
    auto test = Frame(62);
    Run_Frame(test.get());
    ASSERT_NE(SW3A_Get_Internal_Data(0)->aeOutput.pAvgY, nullptr);
    // The address is compared, not the content: the sensor gets a pointer into the node's own AE
    // output. It stays tied to that output, and what it points to can change with the next AE run.
    EXPECT_EQ(test->aeResult.pStats, &SW3A_Get_Internal_Data(0)->aeOutput.pAvgY->centre);
}

// ---------------------------------------------------------------- event routing

TEST_F(Sw3aNode, EventsRouteByIdAndStatus)
{
    // The event's status, id, dirt and data go in; res and the two After fields tell what the
    // caller finds. In the rows a pending event has status 1 and a served one status 2.
    struct Case {
        const char *name;
        bool motor;
        u32 status, id, dirt, data;
        s32 res;
        u32 statusAfter, dataAfter;
        const char *logged;
    };
    // Three outcomes are kept apart. An id in a gap of the node's range gives RET_BAD_VALUE and
    // stays pending; an id outside the range gives RET_OK and stays pending, so another node can
    // still take it; a served id turns to status 2. A value out of limits is not refused: the
    // limited value is stored and written back into the event, as with face index 7, which becomes
    // 3.
    const Case cases[] = {
        {"gap below AE", true, 1, 0x40100, 0, 5, RET_BAD_VALUE, 1, 5, nullptr},
        {"gap after channel gains", true, 1, 0x40450, 0, 5, RET_BAD_VALUE, 1, 5, nullptr},
        {"past the range", true, 1, 0x40519, 0, 5, RET_OK, 1, 5, nullptr},
        {"another node's id", true, 1, 0x30000, 0, 5, RET_OK, 1, 5, nullptr},
        {"already handled", true, 2, 0x40504, 0, 7, RET_OK, 2, 7, nullptr},
        {"empty pop", true, 0, 0x40504, 0, 7, RET_OK, 0, 7, nullptr},
        {"face index clamped", true, 1, FACE_INDEX, 0, 7, RET_OK, 2, 3, nullptr},
        {"face width clamped", true, 1, FACE_DETECT_IMG_W, 0, 100, RET_OK, 2, 128, nullptr},
        {"AE id not served", true, 1, 0x40104, 0, 5, RET_BAD_VALUE, 1, 5, "CID:0, API:apiIndex 262404 Not Support"},
        {"AE weight table, limited", true, 1, 0x4013d, 0, 9, RET_OK, 2, 5, nullptr},
        {"AE log switch, limited", true, 1, 0x40102, 0, 7, RET_OK, 2, 2, nullptr},
        {"channel gain, manual mode, limited", true, 1, 0x40401, 0, 5, RET_OK, 2, 256, nullptr},
        {"AWB shift bits, limited", true, 1, 0x4029D, 0, 50, RET_OK, 2, 8, nullptr},
        {"AF mode, clamped", true, 1, 0x40301, 0, 5, RET_OK, 2, 2, "Enable AF"},
        {"AF without a motor", false, 1, 0x40327, 0, 5, RET_OK, 2, 5,
         "CID:0, There is no valid motor, all AF APIs can't read and write!!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        info.motorValid = c.motor ? 1 : 0;
        Set_Info(0, info);
        // The motor flag differs between rows and decides at Create whether there is an AF, so
        // each row needs a new node. The first row finds nothing to destroy.
        if (created[0]) SW3A_Destroy(&init[0]);
        ASSERT_EQ(Create(), RET_OK);
        node_event_work_t work = {};
        work.evt = {c.status, 0, c.id, c.dirt, c.data, 0, nullptr, 0, 0};
        // The event is changed in place. The two checks that follow therefore read the caller's
        // own copy, not something returned.
        EXPECT_EQ(SW3A_Handle_Events(&init[0], &work), c.res);
        EXPECT_EQ(work.evt.status, c.statusAfter);
        EXPECT_EQ(work.evt.data, c.dataAfter);
        if (c.logged != nullptr) {
            EXPECT_TRUE(Logged(c.logged)) << c.logged;
        }
    }
    EXPECT_EQ(SW3A_Handle_Events(nullptr, nullptr), RET_BAD_VALUE);
    EXPECT_TRUE(Logged("Error! ret = -22"));
}

// ---------------------------------------------------------------- face information

s32 Face_Write(frame_init_data_t *init, u32 id, u32 *v) { return Face_Info_Special_API_Handle(init, id, 0, v); }

TEST_F(Sw3aNode, FaceEventsClampUnsignedAndWriteTheValueBack)
{
    struct Case {
        u32 id, value, stored;
    };
    // The order of the rows matters: FACE_INDEX 7 and then 2 leave face 2 selected, and the
    // per-face rows further down write to whatever face is selected then. The image width has a
    // lower limit as well as an upper one, so 100 is raised to 128.
    const Case cases[] = {
        {FACE_INDEX, 7, 3},
        {FACE_INDEX, 2, 2},
        {FACE_DETECT_IMG_W, 100, 128},
        {FACE_DETECT_IMG_H, 5000, 3840},
        {FACE_NUM, 9, 4},
        {FACE_CONFDENCE, 101, 100},
        {FACE_ROT_ANGLE, 200, 180},
        {FACE_X, static_cast<u32>(-5), 3840},  // a negative number is a large unsigned one
        {FACE_H, 77, 77},
        {FACE_NOSE_Y, 4000, 3840},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        u32 v = c.value;
        ASSERT_EQ(Face_Write(&init[0], c.id, &v), RET_OK);
        // The handler clamps through the pointer, so the caller sees the stored value at once. The
        // read back below, with 1 as the third argument where Face_Write passes 0, proves that the
        // same value was kept.
        EXPECT_EQ(v, c.stored);
        u32 r = 0;
        ASSERT_EQ(Face_Info_Special_API_Handle(&init[0], c.id, 1, &r), RET_OK);
        EXPECT_EQ(r, c.stored);
    }
    // Per-face fields land in the face that faceIndex (2 by now) addresses.
    EXPECT_EQ(init[0].faceInfo.faces[2].x, 3840u);
    EXPECT_EQ(init[0].faceInfo.faces[2].h, 77u);
    // Landmarks lie as x, y pairs, so slot 13 = 2 x 6 + 1 is the y of the seventh point, the nose,
    // behind the twelve slots of the eye and mouth corners.
    EXPECT_EQ(init[0].faceInfo.landmarks[2][13], 3840u);
    u32 v = 0;
    EXPECT_EQ(Face_Info_Special_API_Handle(nullptr, FACE_NUM, 0, &v), RET_BAD_VALUE);
    // The handler itself refuses this id. SW3A_Handle_Events returns RET_OK for the same id in the
    // routing test, because there it lies outside the node's range.
    EXPECT_EQ(Face_Info_Special_API_Handle(&init[0], 0x40519, 0, &v), RET_BAD_VALUE);
}

TEST_F(Sw3aNode, FaceSortIsStableByAreaAndMovesOnlyTheFaceData)
{
    face_info_t f = {};
    f.faceNum = 3;
    // The second and third face have the same area in different shapes (20 x 20 and 40 x 10). Only
    // a stable sort keeps them in their old order.
    const u32 wh[3][2] = {{10, 10}, {20, 20}, {40, 10}};  // areas 100, 400, 400
    for (u32 i = 0; i < 3; i++) {
        // Each moved field is a multiple of i + 1, so after the sort its value tells which face it
        // came from, and a field left behind shows up at once.
        f.faces[i] = {i + 1, 0, 0, wh[i][0], wh[i][1]};
        f.confidence[i] = static_cast<u8>(10 * (i + 1));
        f.rotAngle[i] = static_cast<u8>(i + 1);
        f.landmarks[i][0] = static_cast<u16>(100 * (i + 1));
        f.landmarkRoi[i].x = 7 * (i + 1);
        f.useLandmarkRoi[i] = static_cast<u8>(i);
    }
    Face_Sort(&f);
    // Largest area first: 400, 400, 100. The two equal ones keep the order 2, 3, and the smallest
    // goes from the front to the end.
    const u32 order[3] = {2, 3, 1};  // ids: the second face, the third, the first
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(f.faces[i].id, order[i]);
        EXPECT_EQ(f.confidence[i], 10 * order[i]);
        EXPECT_EQ(f.rotAngle[i], order[i]);
        EXPECT_EQ(f.landmarks[i][0], 100 * order[i]);
        // The landmark box and its use flag stay with the slot, not with the face. They fit the
        // sorted faces only after Face_Landmark_Correction has worked them out anew.
        EXPECT_EQ(f.landmarkRoi[i].x, 7 * (i + 1));  // not moved
        EXPECT_EQ(f.useLandmarkRoi[i], i);
    }
}

// Builds a record with one face of 100 x 100 and the six corner points. The remaining landmark
// slots stay zero, and the results below show that they do not pull the box to the origin.
face_info_t Landmark_Face(u8 angle)
{
    face_info_t f = {};
    f.faceNum = 1;
    f.faces[0] = {0, 0, 0, 100, 100};
    f.rotAngle[0] = angle;
    // Eye corners at x 10, 20, 40, 50 with y 20; mouth corners at x 20 and 40 with y 60.
    const u16 pts[12] = {10, 20, 20, 20, 40, 20, 50, 20, 20, 60, 40, 60};
    for (u32 k = 0; k < 12; k++) f.landmarks[0][k] = pts[k];
    return f;
}

TEST_F(Sw3aNode, LandmarkCorrectionFollowsTheExample)
{
    face_info_t f = Landmark_Face(0);
    Face_Landmark_Correction(&f, 1920, 1080);
    EXPECT_EQ(f.useLandmarkRoi[0], 1);
    EXPECT_EQ(f.landmarkRoi[0].x, 10u);
    EXPECT_EQ(f.landmarkRoi[0].y, 20u);
    // The x span is 50 - 10 = 40 and the y span 60 - 20 = 40. Angle 0 counts as factor 90, and 40
    // x 90 / 90 leaves the span as it is.
    EXPECT_EQ(f.landmarkRoi[0].w, 40u);
    EXPECT_EQ(f.landmarkRoi[0].h, 40u);
    // The ISP image limits the minima: a 5-pixel-wide image pulls minX from 10 to 5.
    face_info_t g = Landmark_Face(0);
    Face_Landmark_Correction(&g, 5, 1080);
    // Only the minimum is limited: 50 - 5 = 45. Were the maximum held to the image too, the width
    // would be 0.
    EXPECT_EQ(g.landmarkRoi[0].w, 45u);
}

TEST_F(Sw3aNode, LandmarkAngleFactorScalesTheSpan)
{
    struct Case {
        u8 angle;
        u32 factor;
    };
    // The size of the box is span x factor / 90. An angle above 90 is folded back, so 135 gives
    // 180 - 135 = 45. Angles 0 and 180 would give a factor of 0 and an empty box; they count as
    // 90, the full span.
    const Case cases[] = {{180, 90}, {0, 90}, {135, 45}, {46, 46}, {45, 45}, {89, 89}, {90, 90}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.angle);
        face_info_t f = {};
        f.faceNum = 1;
        f.faces[0] = {0, 0, 0, 200, 200};
        f.rotAngle[0] = c.angle;
        // x span 90 so that roiW equals the factor; y span 0.
        const u16 xs[6] = {10, 100, 10, 100, 10, 100};
        for (u32 p = 0; p < 6; p++) {
            f.landmarks[0][2 * p] = xs[p];
            f.landmarks[0][2 * p + 1] = 50;
        }
        Face_Landmark_Correction(&f, 1920, 1080);
        EXPECT_EQ(f.landmarkRoi[0].w, c.factor);
    }
}

TEST_F(Sw3aNode, AllZeroLandmarksKeepThePreviousRoi)
{
    face_info_t f = {};
    f.faceNum = 1;
    f.faces[0] = {0, 0, 0, 100, 100};
    // Five different values, so a box that is cleared or partly rewritten cannot pass for the
    // previous one.
    f.landmarkRoi[0] = {0, 1, 2, 3, 4};
    f.useLandmarkRoi[0] = 1;
    Face_Landmark_Correction(&f, 1920, 1080);
    // The flag drops although the old box stays in place. A reader has to check useLandmarkRoi
    // first, because the box alone does not show that it is out of date.
    EXPECT_EQ(f.useLandmarkRoi[0], 0);
    EXPECT_EQ(f.landmarkRoi[0].x, 1u);
    EXPECT_EQ(f.landmarkRoi[0].h, 4u);
}

TEST_F(Sw3aNode, InitialSeedsTheFaceRecord)
{
    // Left-overs set on purpose before Create: a count of 4 and a confidence in the last slot.
    // Create must clear the whole record and not just write the one seeded face over it.
    init[0].faceInfo.faceNum = 4;
    init[0].faceInfo.confidence[3] = 9;
    ASSERT_EQ(Create(), RET_OK);
    const face_info_t &f = init[0].faceInfo;
    EXPECT_EQ(f.detectImgWidth, 3840);
    EXPECT_EQ(f.detectImgHeight, 2160);
    EXPECT_EQ(f.faceNum, 1);
    EXPECT_EQ(f.faces[0].x, 585u);
    EXPECT_EQ(f.faces[0].y, 480u);
    EXPECT_EQ(f.faces[0].w, 93u);
    // A height of 0 gives the seeded face an area of 0, so any reported face with a real size is
    // sorted in front of it.
    EXPECT_EQ(f.faces[0].h, 0u);
    EXPECT_EQ(f.confidence[0], 100);
    EXPECT_EQ(f.confidence[3], 0);
}

TEST_F(Sw3aNode, FacesWrittenBetweenStagesAreSortedInTheNextFrame)
{
    ASSERT_EQ(Create(), RET_OK);
    auto fd = Frame(70);
    EXPECT_EQ(SW3A_Execute(fd.get()), RET_OK);  // AF stage: this frame's face work is done
    Sensor_Pass(fd.get());
    u32 v = 2;
    // The index has to be written before the width and height, since these go to the selected
    // face. The variable is passed by pointer and may come back clamped, but 50 is within the
    // limits, so it can be used for both writes.
    Face_Write(&init[0], FACE_NUM, &v);
    v = 1;
    Face_Write(&init[0], FACE_INDEX, &v);
    v = 50;
    Face_Write(&init[0], FACE_W, &v);
    Face_Write(&init[0], FACE_H, &v);  // face 1: area 2500 > face 0's 93 x 0
    EXPECT_EQ(SW3A_Execute(fd.get()), RET_OK);  // AE stage of the same frame
    // The seeded face is still in front: sorting is done once per frame, on the first pass. The
    // stages of one frame thus see the same order even when new faces arrive between them.
    EXPECT_EQ(init[0].faceInfo.faces[0].x, 585u);
    auto next = Frame(71);
    EXPECT_EQ(SW3A_Execute(next.get()), RET_OK);
    EXPECT_EQ(init[0].faceInfo.faces[0].w, 50u);
    EXPECT_EQ(init[0].faceInfo.faces[1].x, 585u);
}

// ---------------------------------------------------------------- input preparation

TEST_F(Sw3aNode, BlockSizeRoundsTheStatisticsWindowDownTo32)
{
    struct Case {
        u16 w, h;
        u16 blk;
    };
    // Both sides are rounded down to a multiple of 32, multiplied and divided by 1024. For 1920 x
    // 1080 this is 1920 x 1056 / 1024 = 1980, and for 64 x 64 it is 4. A width of 31 rounds to 0,
    // so a block size of 0 has to be expected.
    const Case cases[] = {{1920, 1080, 1980}, {3840, 2160, 8040}, {31, 1080, 0}, {64, 64, 4}};
    ASSERT_EQ(Create(), RET_OK);
    u32 frame = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        info.aacRoiWidth = c.w;
        info.aacRoiHeight = c.h;
        Set_Info(0, info);
        auto fd = Frame(frame++);
        // A single preparation for the AE fills in the block size for all three algorithms, which
        // the next checks rely on. Each row uses a new frame number so that its window is really
        // read.
        ASSERT_EQ(SW3A_Input_Prepare(fd.get(), SW3A_Get_Internal_Data(0), SW3A_PREPARE_AE), RET_OK);
        const sw3a_internal_t *row = SW3A_Get_Internal_Data(0);
        EXPECT_EQ(row->aeInput.blkTotalPixel, c.blk);
        EXPECT_EQ(row->awbInput.blkTotalPixel, c.blk);
        EXPECT_EQ(row->afInput.blkTotalPixel, c.blk);
    }
    EXPECT_TRUE(Logged("aacRoiSize(1920 x 1080),blkTotalPixelCount:1980"));
}

TEST_F(Sw3aNode, AfExposureComesFromTheLastAeOutputByHdrMode)
{
    struct Case {
        u32 hdrMode;
        u64 exposure;
    };
    // Lines L 100, M 200, S 300, VS 400 of the last AE output, total gain 5000.
    const Case cases[] = {{0, 500000}, {5, 500000}, {1, 1000000}, {3, 1000000}, {2, 1500000}, {4, 1500000}};
    // No node is created here. The row is filled by hand as if an AE had already run, so only the
    // preparation itself is tested.
    sw3a_internal_t *row = SW3A_Get_Internal_Data(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hdrMode);
        init[0].hdrMode = c.hdrMode;
        row->aeOutput.totalGain = 5000;
        // Four different lengths show which line was used. Modes 0 and 5 take L (100 x 5000 =
        // 500000), modes 1 and 3 take M (1000000), and modes 2 and 4 take S (1500000).
        const u16 lines[4] = {100, 200, 300, 400};
        for (u32 i = 0; i < 4; i++) row->aeOutput.expLine[i] = lines[i];
        row->aeOutput.luxIndex = 321;
        auto fd = Frame(200 + c.hdrMode);
        ASSERT_EQ(SW3A_Input_Prepare(fd.get(), row, SW3A_PREPARE_AF), RET_OK);
        EXPECT_EQ(row->afInput.exposure, c.exposure);
        EXPECT_EQ(row->afInput.totalGain, 5000u);
        EXPECT_EQ(row->afInput.luxIdx, 321u);
    }
}

TEST_F(Sw3aNode, WhiteBalanceInputsTakeTheRightTriple)
{
    auto fd = Frame(300);
    // The two triples differ by 100, so a mix-up shows. The AE must get the gains in effect, and
    // the AWB those of the ISP as its previous gains.
    for (u32 i = 0; i < 3; i++) {
        fd->wbGainIsp[i] = 300 + i;
        fd->wbGainInEffect[i] = 400 + i;
    }
    fd->luxIndex = 77;
    sw3a_internal_t *row = SW3A_Get_Internal_Data(0);
    ASSERT_EQ(SW3A_Input_Prepare(fd.get(), row, SW3A_PREPARE_AE), RET_OK);
    ASSERT_EQ(SW3A_Input_Prepare(fd.get(), row, SW3A_PREPARE_AWB), RET_OK);
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(row->aeInput.wbGain[i], 400 + i);
        EXPECT_EQ(row->awbInput.previousGain[i], 300 + i);
    }
    EXPECT_EQ(row->awbInput.luxIdx, 77);
}

// The AAC sums carry the precision of the statistics shift. The AE of a run's first frame runs
// before the AWB's first run: it must read them at the shift the AWB starts with, not at the zero
// of a fresh row (which reads them 256 times too small).
TEST_F(Sw3aNode, FirstAeFrameOfAFreshNodeReadsTheSumsAtTheAwbsStartingShift)
{
    struct Case {
        u32 hdrMode;
        u8 shift;
    };
    const Case cases[] = {{0, AWB_SHIFT_BITS_LINEAR}, {1, AWB_SHIFT_BITS_HDR}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hdrMode);
        SW3A_Test_Reset();  // program start: the row has never seen an AWB run
        Set_Info(0, info);
        init[0].hdrMode = c.hdrMode;
        ASSERT_EQ(Create(), RET_OK);
        auto fd = Frame(1);
        ASSERT_EQ(SW3A_Input_Prepare(fd.get(), SW3A_Get_Internal_Data(0), SW3A_PREPARE_AE), RET_OK);
        EXPECT_EQ(SW3A_Get_Internal_Data(0)->aeInput.aacShift, c.shift);
        SW3A_Destroy(&init[0]);
        // Keeps the flag in step with the explicit Destroy above, so that nothing guarded by it
        // destroys the same node a second time.
        created[0] = false;
    }
}

TEST_F(Sw3aNode, FirstFrameNumberedLikeTheLastRunsIsPrepared)
{
    ASSERT_EQ(Create(), RET_OK);
    auto fd = Frame(5);
    Run_Frame(fd.get());
    EXPECT_EQ(SW3A_Get_Internal_Data(0)->aeInput.blkTotalPixel, 1980);
    // If the number 5 outlived the run, the next run's frame 5 would pass for one already
    // prepared, and the block size would stay at 1980 instead of becoming 64 x 64 / 1024 = 4.
    SW3A_Destroy(&init[0]);
    // The next run's first frame has the same number; the window is smaller now.
    info.aacRoiWidth = 64;
    info.aacRoiHeight = 64;
    Set_Info(0, info);
    ASSERT_EQ(Create(), RET_OK);
    auto again = Frame(5);
    Run_Frame(again.get());
    EXPECT_EQ(SW3A_Get_Internal_Data(0)->aeInput.blkTotalPixel, 4);
    EXPECT_EQ(init[0].faceInfo.useLandmarkRoi[0], 0);
}

// ---------------------------------------------------------------- units

TEST_F(Sw3aNode, SensorGainsCrossIntoAndOutOfThe3aUnitsOnce)
{
    ASSERT_EQ(Create(), RET_OK);
    auto fd = Frame(400);
    fd->sensorGain[0] = 2048;  // 2x in the frame record's unit
    Run_Frame(fd.get());
    const sw3a_internal_t *row = SW3A_Get_Internal_Data(0);
    EXPECT_EQ(row->aeInput.actualSensorGain[0], 8192u);
    // The limits need the same factor of 4 as the gains. An unconverted maximum would cap the AE
    // at a quarter of what the sensor can give.
    EXPECT_EQ(row->aeInput.maxAnalogGain, 33532u * 4);
    // AE is off: it reports the gain in effect, 8192 (2x in 3A units); the frame record carries
    // 2048. Line counts have no unit to convert and cross as the AE decided them.
    EXPECT_EQ(row->aeOutput.totalGain, 8192u);
    EXPECT_EQ(fd->aeResult.totalGain, 2048u);
    // Rules out that the comparison below passes with zero on both sides.
    ASSERT_NE(row->aeOutput.expLine[0], 0);
    EXPECT_EQ(fd->aeResult.expLine[0], row->aeOutput.expLine[0]);
    // One 3A step is a quarter of a sensor step. 8190 / 4 = 2047.5 rounds up to 2048, while 8189 /
    // 4 = 2047.25 rounds down to 2047.
    EXPECT_EQ(SW3A_Gain_To_Sensor(8190), 2048u);  // rounded
    EXPECT_EQ(SW3A_Gain_To_Sensor(8189), 2047u);
    EXPECT_EQ(SW3A_Gain_From_Sensor(0x40000000u), 0xFFFFFFFFu);  // saturates
}

// ---------------------------------------------------------------- backup and restore

struct Backup_Case {
    const char *name;
    u32 hdrMode;
    // Total gain, ISP gain and line gains are in the 3A unit, where 4096 is 1.0. The linear row
    // needs totalGain and ispIn, the HDR rows gains and hdrIspGain.
    u32 totalGain;
    u32 ispIn;  // actual ISP gain of the last AE input
    u16 lines[4];
    u32 gains[4];
    u32 hdrIspGain;
    // what the next Acquire restores
    u16 startLines[4];
    u32 startGains[4];  // 1024 = 1.0
    u32 startIsp;
    // Exposure ratios L to M and M to S, with 4096 for 1.0. In the DOL2 row L is 1000 x 4096 and M
    // is 100 x 8192, a ratio of 5, hence 20480. A divisor of 0 counts as 1.
    u32 ratios[2];
};

TEST_F(Sw3aNode, BackupAndRestoreGoldenValues)
{
    // In linear mode the sensor's share of the gain is totalGain x 4096 / ISP gain, then divided
    // by 4 for the sensor unit: 8192 x 4096 / 8192 = 4096 gives 1024. An ISP gain of 0 divides by
    // 1 instead, so 1000 gives 1024000. The HDR rows just divide each line's gain by 4.
    const Backup_Case cases[] = {
        {"linear", 0, 8192, 4096, {1200, 0, 0, 0}, {0, 0, 0, 0}, 0, {1200, 0, 0, 0}, {2048, 0, 0, 0}, 4096, {0, 0}},
        {"linear ISP gain 2x", 0, 8192, 8192, {900, 0, 0, 0}, {0, 0, 0, 0}, 0, {900, 0, 0, 0}, {1024, 0, 0, 0}, 8192,
         {0, 0}},
        // 2^21 x 4096 wraps 32 bits to 0.
        {"linear 512x", 0, 1u << 21, 4096, {10, 0, 0, 0}, {0, 0, 0, 0}, 0, {10, 0, 0, 0}, {1u << 19, 0, 0, 0}, 4096,
         {0, 0}},
        {"linear no ISP gain", 0, 1000, 0, {10, 0, 0, 0}, {0, 0, 0, 0}, 0, {10, 0, 0, 0}, {1024000, 0, 0, 0}, 0, {0, 0}},
        {"DOL2", 1, 0, 0, {1000, 100, 0, 0}, {4096, 8192, 0, 0}, 5000, {1000, 100, 0, 0}, {1024, 2048, 0, 0}, 5000,
         {20480, 3355443200u}},  // no S exposure: M x gain x 4096,
        // L x gain x 4096 far above 32 bits: the dividend is 64-bit.
        {"DOL3", 2, 0, 0, {60000, 3000, 30, 0}, {65536, 4096, 4096, 0}, 4096, {60000, 3000, 30, 0},
         {16384, 1024, 1024, 0}, 4096, {1310720, 409600}},
        {"STITCH2 not kept", 3, 8192, 4096, {1000, 100, 0, 0}, {4096, 4096, 0, 0}, 4096, {0, 0, 0, 0}, {0, 0, 0, 0}, 0,
         {0, 0}},
        {"DOL4 not kept", 5, 8192, 4096, {1000, 100, 10, 1}, {4096, 4096, 4096, 4096}, 4096, {0, 0, 0, 0},
         {0, 0, 0, 0}, 0, {0, 0}},
    };
    for (const Backup_Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from an empty state; otherwise the rows that must not be kept would find
        // the backup of an earlier row.
        SW3A_Test_Reset();
        Set_Info(0, info);
        init[0] = {};
        init[0].hdrMode = c.hdrMode;
        // The run starts with AE on, but the AE output below says off. An aeMode of 0 after the
        // next Acquire can therefore only come from the backup.
        init[0].aeMode = 1;
        sw3a_internal_t *row = SW3A_Get_Internal_Data(0);
        row->aeOutput.totalGain = c.totalGain;
        row->aeInput.actualIspGain = c.ispIn;
        for (u32 i = 0; i < 4; i++) {
            row->aeOutput.expLine[i] = c.lines[i];
            row->aeOutput.sensorGain[i] = c.gains[i];
        }
        row->aeOutput.hdrIspGain = c.hdrIspGain;
        row->aeOutput.aeEnable = 0;
        row->aeOutput.luxIndex = 250;
        // Destroy makes the backup from the row filled above; no node was created for it.
        SW3A_Destroy(&init[0]);
        // Only modes 0 to 2 are backed up. For the others Acquire must leave the start values at
        // zero and the caller's aeMode at 1.
        const bool kept = c.hdrMode <= 2;
        EXPECT_EQ(SW3A_Get_Last_Info(0)->valid, kept ? 1 : 0);
        if (kept) {
            EXPECT_EQ(SW3A_Get_Last_Info(0)->hdrRatio[c.hdrMode][0], c.ratios[0]);
            EXPECT_EQ(SW3A_Get_Last_Info(0)->hdrRatio[c.hdrMode][1], c.ratios[1]);
        }
        // The next run of the same camera.
        frame_init_data_t next = {};
        next.hdrMode = c.hdrMode;
        next.aeMode = 1;
        ASSERT_EQ(SW3A_Acquire(&next), RET_OK);
        for (u32 i = 0; i < 4; i++) {
            EXPECT_EQ(next.initExpLine[i], c.startLines[i]) << i;
            EXPECT_EQ(next.initSensorGain[i], c.startGains[i]) << i;
        }
        EXPECT_EQ(next.initIspGain, c.startIsp);
        EXPECT_EQ(next.initLuxIndex, kept ? 250u : 0u);
        // aecMode follows the backed-up enable state only when a backup exists.
        EXPECT_EQ(next.aeMode, kept ? 0u : 1u);
    }
    // The two log lines use different units: the restored gains are in the sensor's unit (8192 / 4
    // = 2048), the backed-up one is still in the 3A unit (2097152 = 2^21).
    EXPECT_TRUE(Logged("CID:0, Init Sensor Mode (1) ExpLine(1000, 100, 0, 0), sensorGain(1024, 2048, 0, 0)!"));
    EXPECT_TRUE(Logged("CID:0, Backup Sensor Mode (0) ExpLine(10, 0, 0, 0), sensorGain(2097152, 0, 0, 0), expIndex:0!"));
}

TEST_F(Sw3aNode, DestroyOrsTheDeinitStatusesAndWithoutMotorReportsTheAbsentAf)
{
    info.motorValid = 0;
    Set_Info(0, info);
    ASSERT_EQ(Create(), RET_OK);
    // Cleared before the explicit Destroy, whose status is what this test wants to see.
    created[0] = false;
    EXPECT_EQ(SW3A_Destroy(&init[0]), RET_BAD_VALUE);
    EXPECT_TRUE(Logged("First init Not need free memory!"));
    // The missing AF makes the whole call report an error, yet the AE is still released. The error
    // status therefore does not mean that the node is still alive.
    EXPECT_EQ(init[0].pAeHandle, nullptr);
}

// ---------------------------------------------------------------- focus back-jump file

void Write_Motor_File(const char *name, const std::string &bytes)
{
    FILE *f = std::fopen(name, "wb");
    // A fatal assertion only leaves this helper, not the calling test, and works here because the
    // helper returns void.
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

TEST_F(Sw3aNode, MotorFileStepIsTakenBelow29)
{
    struct Case {
        const char *name;
        bool present;
        std::string bytes;
        u8 stepAfter;
        const char *logged;
    };
    // 28 is the largest step taken; 29 is the first one refused and leaves the tuning at 5. A
    // missing and an empty file log the same text. In the last row each byte alone would be a good
    // step of 12, so the length is the only ground for refusing it.
    const Case cases[] = {
        {"28 taken", true, std::string(1, '\x1c'), 28, "CID:0, Open file motor_0.bin for read successful, motorCfgValue:28!"},
        {"29 refused", true, std::string(1, '\x1d'), 5,
         "CID:0, Open file motor_0.bin for read successful, motorCfgValue(29) not right, set to default:5!"},
        {"255 refused", true, std::string(1, '\xff'), 5, "motorCfgValue(255) not right"},
        {"missing", false, "", 5, "CID:0, Open file motor_0.bin for read failed on SDCard!"},
        {"empty", true, "", 5, "CID:0, Open file motor_0.bin for read failed on SDCard!"},
        {"two bytes", true, std::string("\x0c\x0c", 2), 5,
         "CID:0, file motor_0.bin is longer than one byte, not a back-jump step, set to default:5!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first, so that neither the row before nor an earlier run can supply a file to
        // the row that expects none.
        std::remove("motor_0.bin");
        if (c.present) Write_Motor_File("motor_0.bin", c.bytes);
        // Create writes an accepted step into the tuning itself. Without setting it again, the 28
        // of the first row would still stand in the rows that expect 5.
        tune->sw3aParams.af.afBackjumpCompStep = 5;
        if (created[0]) SW3A_Destroy(&init[0]);
        ASSERT_EQ(Create(), RET_OK);
        EXPECT_EQ(tune->sw3aParams.af.afBackjumpCompStep, c.stepAfter);
        EXPECT_TRUE(Logged(c.logged)) << c.logged;
    }
    std::remove("motor_0.bin");
}

TEST_F(Sw3aNode, MotorFileIsReadOnlyWithAValidMotor)
{
    // A step of 12 would be accepted, so the missing motor alone can explain why the tuning keeps
    // its 5.
    Write_Motor_File("motor_0.bin", std::string(1, '\x0c'));
    info.motorValid = 0;
    Set_Info(0, info);
    tune->sw3aParams.af.afBackjumpCompStep = 5;
    ASSERT_EQ(Create(), RET_OK);
    EXPECT_EQ(tune->sw3aParams.af.afBackjumpCompStep, 5);
    std::remove("motor_0.bin");
}

// ---------------------------------------------------------------- statistics dump

u32 Word(const std::string &file, u32 i)
{
    // Copied with memcpy because the bytes of a string need not be aligned for a u32. The word is
    // read in the byte order of the machine running the test.
    u32 w = 0;
    std::memcpy(&w, file.data() + 4 * i, 4);
    return w;
}

TEST_F(Sw3aNode, AaoFileCarriesTheHeaderStatisticsAndLtm)
{
    info.aacRoiWidth = 1920;
    info.aacRoiHeight = 1080;
    info.statSkipX = 1;
    info.statSkipY = 0;
    info.imgWidth = 1280;
    info.imgHeight = 720;
    auto fd = Frame(123);
    fd->luxIndex = 345;
    const u32 gains[4] = {2048, 1024, 3072, 4096};
    const u32 lines[4] = {1111, 222, 33, 4};
    for (u32 i = 0; i < 4; i++) {
        fd->sensorGain[i] = gains[i];
        fd->expLine[i] = lines[i];
    }
    fd->ispDgain = 5000;
    fd->wbGainIsp[0] = 400;
    fd->wbGainIsp[1] = 256;
    fd->wbGainIsp[2] = 500;
    fd->awbShiftBits = 8;
    // A running pattern in place of a constant, so that a shifted or shortened copy of the
    // statistics shows in the comparison.
    for (u32 i = 0; i < ISP_STATS_BUF_SIZE; i++) stats[i] = static_cast<u8>(i * 7);
    std::vector<u32> ltm(ISP_STATS_LTM_BLOCK_NUM + 1);
    for (u32 i = 0; i < ltm.size(); i++) ltm[i] = 0xA0000000u + i;
    fd->pLtmBlock = ltm.data();
    SW3A_Dump_AAO(fd.get(), &info);

    const std::string file = Read_File("F0000123.AAO");
    // The 20 header words take 80 bytes; the statistics buffer and the LTM words follow without a
    // gap and make up the other 56484.
    ASSERT_EQ(file.size(), 56564u);
    // Sensor gains are written in the 3A unit: 2048 becomes 8192, and 1024, 3072 and 4096 become
    // 4096, 12288 and 16384. The window is rounded to 64 here, not to 32 as for the algorithms'
    // inputs, so the same 1080 lines count as 1024 and not as 1056.
    const u32 expected[20] = {20,   0,    345,  8192, 5000, 400,   256,   500, 1111, 222,
                              33,   4,
                              // (1920 & ~63) x (1080 & ~63) / 1024 = 1920 x 1024 / 1024, halved by the skip
                              960,  1280, 720,  4096, 12288, 16384, 8,   20};
    for (u32 i = 0; i < 20; i++) EXPECT_EQ(Word(file, i), expected[i]) << "word " << i;
    EXPECT_EQ(std::memcmp(file.data() + 80, stats.data(), ISP_STATS_BUF_SIZE), 0);
    EXPECT_EQ(std::memcmp(file.data() + 80 + ISP_STATS_BUF_SIZE, ltm.data(), ISP_STATS_LTM_SIZE), 0);
    EXPECT_TRUE(Logged("CID:0,lux:345,AGain:8192,DGain:5000,AWBGain(400,256,500)ExpL/M/S/VS(1111,222,33,4)"));
    EXPECT_TRUE(Logged("Save AAO data (56564) Bytes To File F0000123.AAO Done!"));
}

TEST_F(Sw3aNode, AaoNamesAreWholeAndDistinct)
{
    struct Case {
        u32 cam, frame;
        const char *name;
    };
    // The frame number has at least six digits behind the camera number. A longer one is set off
    // by an underscore: without it, camera 1 with frame 1000123 and camera 11 with frame 123 would
    // both be F11000123.AAO.
    const Case cases[] = {
        {0, 123, "F0000123.AAO"},
        {12, 5, "F12000005.AAO"},
        {1, 1000123, "F1_1000123.AAO"},
        {11, 123, "F11000123.AAO"},
    };
    // All files are written before the first is looked at. If two cases shared a name, the later
    // check would miss its file, since each check removes its own.
    for (const Case &c : cases) {
        auto fd = Frame(c.frame, c.cam);
        SW3A_Dump_AAO(fd.get(), &info);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st = {};
        ASSERT_EQ(stat(c.name, &st), 0);
        EXPECT_EQ(st.st_size, 56564);
        std::remove(c.name);
    }
}

TEST_F(Sw3aNode, UnopenableAaoFileIsLoggedAndTheFrameGoesOn)
{
    // A folder of that name makes opening for write fail whatever rights the test runs with, which
    // a read-only file would not do for a privileged user.
    ASSERT_EQ(mkdir("F0000124.AAO", 0700), 0);  // a folder where the file should go
    auto fd = Frame(124);
    SW3A_Dump_AAO(fd.get(), &info);
    EXPECT_TRUE(Logged("Open file F0000124.AAO for write failed on SDCard!"));
    rmdir("F0000124.AAO");
}

// ---------------------------------------------------------------- synchronisation

TEST_F(Sw3aNode, SlaveFollowsItsConfiguredMasterNotCameraZero)
{
    // Camera 1 is configured as a slave of camera 2; camera 2 as its own master.
    auto tune1 = std::make_unique<tune_params_t>();
    tune1->sw3aParams.ae.aeSyncParam.isSlaveCam = 1;
    tune1->sw3aParams.ae.aeSyncParam.masterCamId = 2;
    auto tune2 = std::make_unique<tune_params_t>();
    tune2->sw3aParams.ae.aeSyncParam.masterCamId = 2;
    sw3a_node_info_t i1 = info, i2 = info;
    i1.pTuneParams = tune1.get();
    i2.pTuneParams = tune2.get();
    Set_Info(1, i1);
    Set_Info(2, i2);
    // All three cameras are put into multi-camera mode before any is created, the master as well
    // as the slave.
    for (u32 c = 0; c < 3; c++) init[c].multiCamMode = 1;
    // Cameras 0 and 2 start from different lux and exposure indexes (their last run's), so their
    // AEs publish blocks that tell them apart.
    SW3A_Get_Last_Info(0)->luxIndex[0] = 900;
    SW3A_Get_Last_Info(0)->expIndex[0] = 9000;
    SW3A_Get_Last_Info(2)->luxIndex[0] = 200;
    SW3A_Get_Last_Info(2)->expIndex[0] = 2000;
    // The indexes above have to be in place by now, because each AE takes its starting values from
    // its camera's last run when the node is created.
    ASSERT_EQ(Create(0), RET_OK);
    ASSERT_EQ(Create(1), RET_OK);
    ASSERT_EQ(Create(2), RET_OK);
    // Cameras 0 and 2 run their AE and publish their blocks; then camera 1's.
    auto f0 = Frame(10, 0);
    Run_Frame(f0.get());
    auto f2 = Frame(10, 2);
    Run_Frame(f2.get());
    // Makes sure that the two candidates really published different blocks. Otherwise the slave's
    // 200 below would not prove whom it followed.
    ASSERT_EQ(SW3A_Get_Internal_Data(0)->aeOutput.sync.luxIndex, 900u);
    ASSERT_EQ(SW3A_Get_Internal_Data(2)->aeOutput.sync.luxIndex, 200u);
    // The slave runs last on purpose: it takes the master's block as it stands at that moment, so
    // the master's AE has to have run before.
    auto f1 = Frame(10, 1);
    Run_Frame(f1.get());
    const ae_sync_t &got = SW3A_Get_Internal_Data(1)->aeInput.sync;
    EXPECT_EQ(got.luxIndex, 200u);
    EXPECT_EQ(got.expIndex, 2000u);
    EXPECT_EQ(got.masterCamId, 2);
    // A master index beyond the cameras is limited to 15.
    tune1->sw3aParams.ae.aeSyncParam.masterCamId = 200;
    auto g1 = Frame(11, 1);
    Run_Frame(g1.get());
    // 200 is cut to camera 15, which has never run here, so its block is still zero. The change of
    // the tuning counts from the next frame, without a new Create.
    EXPECT_EQ(SW3A_Get_Internal_Data(1)->aeInput.sync.luxIndex, 0u);
}

// ---------------------------------------------------------------- AE statistics control record

TEST(Sw3aRecords, AeStatisticsBlockReadsWhatAeWrote)
{
    // make_unique zero-fills the record, and the test sets different values, so an accessor that
    // reaches the wrong field returns a wrong number.
    auto rec = std::make_unique<ae_stats_ctrl_t>();
    rec->meshUpdate[0] = 1;
    rec->meshUpdate[1] = 2;
    rec->meshUpdate[2] = 3;
    rec->meshUpdate[3] = 4;
    rec->aepLevel = AE_STATS_LEVEL_INIT;
    rec->weightMesh[1023] = 0xF;
    rec->yuvWindow[3] = {1, 10, 20, 30, 40};
    rec->rawRoiReg = {1, 1, 2, 3, 4};
    rec->yuvRoiReg = {0, 5, 6, 7, 8};
    EXPECT_EQ(AeStat_Flag(*rec, AE_STATS_AEP_WEIGHT_UPDATE), 1);
    EXPECT_EQ(AeStat_Flag(*rec, AE_STATS_AAC_WEIGHT_UPDATE), 2);
    EXPECT_EQ(AeStat_Flag(*rec, AE_STATS_AEP_WEIGHT_MISMATCH), 3);
    EXPECT_EQ(AeStat_Flag(*rec, AE_STATS_AAC_WEIGHT_MISMATCH), 4);
    EXPECT_EQ(AeStat_Aep_Level(*rec), 4095);
    EXPECT_EQ(AeStat_Block_Weights(*rec)[1023], 0xFu);
    EXPECT_EQ(AeStat_Sub_Window(*rec, 3).h, 40);
    EXPECT_EQ(AeStat_Aep_Override(*rec).w, 3);
    EXPECT_EQ(AeStat_Aac_Override(*rec).x, 5);
    // The statistics block writes its mismatch bytes back through its own names.
    AeStat_Flag(*rec, AE_STATS_AAC_WEIGHT_MISMATCH) = 0;
    // AeStat_Flag gives a reference into the record, so the assignment above has to arrive in
    // meshUpdate[3] itself and not in a copy.
    EXPECT_EQ(rec->meshUpdate[3], 0);
    // Byte positions as the hardware-facing side expects them.
    const u8 *b = reinterpret_cast<const u8 *>(rec.get());
    u16 level = 0;
    // Reads by byte offset, without the member names: moving a member would pass the checks above
    // but not this one. The level lies at byte 8 and the weights start at byte 12, four bytes
    // each.
    std::memcpy(&level, b + 8, 2);
    EXPECT_EQ(level, 4095);
    u32 w = 0;
    std::memcpy(&w, b + 12 + 4 * 1023, 4);
    EXPECT_EQ(w, 0xFu);
}

TEST(Sw3aRecords, WbGainInEffectIsTheIspGainsOfTheRecordThatTakesEffect)
{
    // Settings written at frame f + apply delay take effect hwDelay later: the first camera frame
    // that sees them, in records back.
    EXPECT_EQ(Frame_Isp_Effect_Records(1, 1, 1), 2u);  // sensor delay 2, one camera
    // Apply delay and hardware delay are added, divided by the number of cameras and rounded up:
    // (2 + 1) / 2 gives 2, and (0 + 1) / 2 gives 1.
    EXPECT_EQ(Frame_Isp_Effect_Records(2, 1, 2), 2u);  // two cameras share the ISP
    EXPECT_EQ(Frame_Isp_Effect_Records(0, 1, 2), 1u);  // no apply delay
    EXPECT_EQ(Frame_Isp_Effect_Records(20, 1, 1), 4u);  // the links reach four records back

    frame_ctrl_ops_t *ops = Get_Frame_Ctrl_Ops();
    const u32 cam = 3;
    ASSERT_EQ(ops->Initial_Frame_Ctrl(cam), RET_OK);
    // With a step of 1 the records of one camera are one frame number apart, so two records back
    // from frame 10 is frame 8.
    ops->Get_Frame_Init_Data(cam)->frameStep = 1;
    frame_data_t *f8 = ops->Acquire_Frame_Data(cam, 8);
    frame_data_t *f9 = ops->Acquire_Frame_Data(cam, 9);
    frame_data_t *f10 = ops->Acquire_Frame_Data(cam, 10);
    // Fatal on purpose: the loop below writes through all three pointers.
    ASSERT_TRUE(f8 != nullptr && f9 != nullptr && f10 != nullptr);
    for (u32 i = 0; i < 3; i++) {
        f8->wbGainIsp[i] = 100 + i;
        f9->wbGainIsp[i] = 200 + i;
        f10->wbGainIsp[i] = 300 + i;
    }
    Frame_Fill_Wb_Gain_In_Effect(f10, 2);
    Frame_Fill_Wb_Gain_In_Effect(f9, 2);  // frame 7 is not held: the record's own gains
    for (u32 i = 0; i < 3; i++) {
        // Frame 10 gets the gains of frame 8 and not those of frame 9, while frame 9 falls back to
        // its own, so the field is filled even at the start of a run.
        EXPECT_EQ(f10->wbGainInEffect[i], 100 + i);
        EXPECT_EQ(f9->wbGainInEffect[i], 200 + i);
    }
    // All acquired records are handed back before the frame control is destroyed, so it goes down
    // with none of them still in use.
    for (u32 f = 8; f <= 10; f++) EXPECT_EQ(ops->Returns_Frame_Data(cam, f), RET_OK);
    EXPECT_EQ(ops->Destroy_Frame_Ctrl(cam), RET_OK);
}

TEST(Sw3aRecords, AacWordSplitsIntoItsThreeFields)
{
    // The count takes the top 16 bits, the two sums 24 bits each below it. Each field has its own
    // digits, so a wrong shift or mask changes at least one of the checks.
    const u64 word = (u64{0xBEEF} << 48) | (u64{0x123456} << 24) | 0xABCDEF;
    const isp_aac_entry_t e = Isp_Aac_Split(word);
    EXPECT_EQ(e.sum0, 0xABCDEFu);
    EXPECT_EQ(e.sum1, 0x123456u);
    EXPECT_EQ(e.count, 0xBEEFu);
    EXPECT_EQ(Isp_Aac_Join(e.sum0, e.sum1, e.count), word);
}

}  // namespace
