// AF face window: usable faces, the in and out frame counts, the steadiness counters, the lock and
// the face trigger, the large and small windows, and the face rectangle taken into image pixels.
#include "af20_test_support.h"

namespace {

using af_test::AfHarness;

class AfFace : public AfHarness {
protected:
    void SetUp() override
    {
        AfHarness::SetUp();
        Make();
        m_face.detectImgWidth = af_test::IMG_W;
        m_face.detectImgHeight = af_test::IMG_H;
        m_input.face = &m_face;
        m_ctx->input = &m_input;
        m_normal = m_ctx->statCfg;
    }
    void Put(u32 x, u32 y, u32 w, u32 h, u8 score = 90)
    {
        m_face.faceNum = 1;
        m_face.faces[0] = {0, x, y, w, h};
        m_face.confidence[0] = score;
    }
    void Gone() { m_face.faceNum = 0; }
    // One face step as AF_Process runs it; the face trigger as the search start clears it.
    bool Step()
    {
        AF_Set_Face_ROI(m_ctx);
        const bool raised = m_ctx->faceAf != 0;
        m_ctx->faceAf = 0;
        return raised;
    }
    u32 Raised(u32 frames)
    {
        u32 n = 0;
        for (u32 i = 0; i < frames; i++) n += Step() ? 1 : 0;
        return n;
    }
    void Expect_Window(u32 x, u32 y, u32 w, u32 h)
    {
        EXPECT_EQ(m_ctx->statCfg.roiX, x);
        EXPECT_EQ(m_ctx->statCfg.roiY, y);
        EXPECT_EQ(m_ctx->statCfg.roiW, w);
        EXPECT_EQ(m_ctx->statCfg.roiH, h);
    }
    face_info_t m_face{};
    af_stat_cfg_t m_normal{};
};

TEST_F(AfFace, ScoreAndAreaDecideWhetherAFaceCounts)
{
    // m = 1920 x 1080 x 100 / 10000 = 20736 (detection units, here image pixels). A face must
    // also be as large as the statistics' smallest window (their blocks of 4 pixels) each way, else
    // its window would measure what lies around it.
    const u32 minW = m_ctx->statCfg.blockNumX * AF_STAT_MIN_BLOCK_SIDE;
    const u32 minH = m_ctx->statCfg.blockNumY * AF_STAT_MIN_BLOCK_SIDE;
    const struct {
        const char *name;
        u8 num, score;
        u32 w, h;
        u32 minArea;  // faceMinArea, 1/10000 of the detection's area
        bool usable;
    } cases[] = {
        {"score 50", 1, 50, 200, 200, 100, false},
        {"score 51", 1, 51, 200, 200, 100, true},
        {"no face", 0, 90, 200, 200, 100, false},
        {"area m - 1", 1, 90, 143, 145, 100, false},
        {"area m", 1, 90, 144, 144, 100, true},
        {"no area, minimum 0", 1, 90, 93, 0, 0, false},
        {"a row short of the statistics' window, minimum 0", 1, 90, 600, minH - 1, 0, false},
        {"a column short of it, minimum 0", 1, 90, minW - 1, 600, 0, false},
        {"the statistics' window, minimum 0", 1, 90, minW, minH, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_ctx->face.faceMinArea = c.minArea;
        m_ctx->faceInCnt = m_ctx->faceOutCnt = 0;
        Put(400, 300, c.w, c.h, c.score);
        m_face.faceNum = c.num;
        Step();
        EXPECT_EQ(m_ctx->faceInCnt, c.usable ? 1 : 0);
        EXPECT_EQ(m_ctx->faceOutCnt, c.usable ? 0 : 1);
    }
}

TEST_F(AfFace, InFramesOfOneStillNeedTwoFrames)
{
    m_tune.faceAfRoiParam.rows[0].params[5] = 1;
    m_ctx->face.faceInFrames = 1;
    Put(400, 300, 100, 100);
    Step();
    EXPECT_EQ(m_ctx->trigFaceAe, 0);
    Step();
    EXPECT_EQ(m_ctx->trigFaceAe, 1);
}

TEST_F(AfFace, SteadyFaceRaisesTheTriggerOnceUntilItMovesAway)
{
    Put(400, 300, 80, 80);
    // The first frame is not steady (no earlier face); six steady frames exceed the count 5.
    u32 first = 0;
    for (u32 i = 1; i <= 20 && first == 0; i++)
        if (Step()) first = i;
    EXPECT_EQ(first, 7u);
    EXPECT_EQ(m_ctx->lockedFaceRect.x, 400u);
    EXPECT_EQ(Raised(15), 0u);
    EXPECT_EQ(m_ctx->faceLocked, 1);
    // 5 pixels is 10 / 4096 of the width: still the locked face.
    Put(405, 300, 80, 80);
    EXPECT_EQ(Raised(10), 0u);
    // 30 pixels is 64 / 4096: a new face position, raised at once (the counters never reset).
    Put(435, 300, 80, 80);
    EXPECT_TRUE(Step());
    EXPECT_EQ(m_ctx->lockedFaceRect.x, 435u);
    EXPECT_EQ(Raised(10), 0u);
}

TEST_F(AfFace, HeldFaceCanRaiseTheTriggerAndGivesWayOnTheOutthMissingFrame)
{
    const struct {
        const char *name;
        u8 locked;
        u16 outBefore;
        bool raised;
    } cases[] = {
        {"held, not locked", 0, 0, true},
        {"held, locked", 1, 0, false},
        {"missing out frames", 0, 7, false},  // this is the 8th missing frame
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_ctx->faceInCnt = 4;
        m_ctx->faceOutCnt = c.outBefore;
        m_ctx->faceStableCnt = m_ctx->faceNearCnt = 6;
        m_ctx->faceLocked = c.locked;
        m_ctx->faceRect = {0, 700, 200, 90, 90};
        m_ctx->lockedFaceRect = {};
        Gone();
        EXPECT_EQ(Step(), c.raised);
        EXPECT_EQ(m_ctx->lockedFaceRect.x, c.raised ? 700u : 0u);
    }
}

TEST_F(AfFace, FaceWindowLastsOutMinusOneMissingFramesThenTheNormalWindowEveryFrame)
{
    Put(600, 400, 100, 100);
    for (u32 i = 0; i < 5; i++) Step();
    Expect_Window(600, 400, 100, 100);
    Gone();
    for (u32 i = 1; i <= 7; i++) {
        Step();
        EXPECT_EQ(m_ctx->statCfg.roiX, 600) << "missing frame " << i;
    }
    Step();
    Expect_Window(m_normal.roiX, m_normal.roiY, m_normal.roiW, m_normal.roiH);
    // From then on every frame computes the normal window, so a window change takes effect.
    m_ctx->roiX = 0;
    Step();
    EXPECT_EQ(m_ctx->statCfg.roiX, 0);
}

TEST_F(AfFace, SmallFaceWindowAroundItsCentre)
{
    const struct {
        const char *name;
        u32 scale, left, right;
        u32 x, y, w, h;
        u32 wx, wy, ww, wh;
    } cases[] = {
        // 60 x 60 is small (at most 4 m = 8292). The defaults: the face's own rectangle, also at
        // the left and top edges.
        {"defaults", 100, 100, 100, 400, 300, 60, 60, 400, 300, 60, 60},
        {"defaults at the corner", 100, 100, 100, 0, 0, 60, 60, 0, 0, 60, 60},
        // Scale 150: half sizes 45; at the corner the centre is pushed in to (45, 45).
        {"scaled", 150, 100, 100, 400, 300, 60, 60, 385, 285, 90, 90},
        {"scaled at the corner", 150, 100, 100, 0, 0, 60, 60, 0, 0, 90, 90},
        // Sides: left 200 % and right 100 % of the half width 30.
        {"sides", 100, 200, 100, 400, 300, 60, 60, 370, 300, 90, 60},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_ctx->face.faceRoiScale = c.scale;
        m_ctx->face.faceRoiLeft = c.left;
        m_ctx->face.faceRoiRight = c.right;
        Put(c.x, c.y, c.w, c.h);
        Step();
        EXPECT_EQ(m_ctx->faceRoiActive, 1);
        EXPECT_EQ(m_ctx->faceRoi.x, c.wx);
        EXPECT_EQ(m_ctx->faceRoi.y, c.wy);
        EXPECT_EQ(m_ctx->faceRoi.w, c.ww);
        EXPECT_EQ(m_ctx->faceRoi.h, c.wh);
        // The statistics window is the rectangle on even origins.
        Expect_Window(c.wx & ~1u, c.wy & ~1u, c.ww & ~1u, c.wh & ~1u);
    }
}

// A window the statistics cannot measure (the shipped tunings once had all face percentages at 0,
// which made every small face's window 0 x 0) is refused with one line and grown about its centre
// to the minimum: blocks x 4 pixels each way, inside the image. (A 40 x 40 face, as large as that
// minimum, its window scaled from it: a smaller face is not used at all.)
TEST_F(AfFace, FaceWindowBelowTheStatisticsMinimumIsGrownAboutItsCentre)
{
    const u32 minW = m_ctx->statCfg.blockNumX * AF_STAT_MIN_BLOCK_SIDE;
    const u32 minH = m_ctx->statCfg.blockNumY * AF_STAT_MIN_BLOCK_SIDE;
    const struct {
        const char *name;
        u32 percent;  // every side
        u32 x, y;     // a 40 x 40 face
        u32 wx, wy;   // origin of the window measured
    } cases[] = {
        {"sides 0", 0, 400, 300, 420 - minW / 2, 320 - minH / 2},
        {"sides 0 past the far corner", 0, af_test::IMG_W - 20, af_test::IMG_H - 20, af_test::IMG_W - minW,
         af_test::IMG_H - minH},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // m = 1920 x 1080 x 2 / 10000 = 414: the face (1600) takes the scaled window.
        m_ctx->face.faceMinArea = 2;
        m_ctx->face.faceRoiTop = m_ctx->face.faceRoiBottom = c.percent;
        m_ctx->face.faceRoiLeft = m_ctx->face.faceRoiRight = c.percent;
        const size_t logged = Log_Text().size();
        for (int i = 0; i < 3; i++) {
            Put(c.x, c.y, 40, 40);
            Step();
        }
        Expect_Window(c.wx & ~1u, c.wy & ~1u, minW, minH);
        EXPECT_GT(m_ctx->roiPixelSum, 0u);
        EXPECT_EQ(Count_Of(Log_Text().substr(logged), "below the statistics minimum"), 1u) << "once for a face held still";
    }
}

TEST_F(AfFace, AreaBetweenTheTwoLimitsKeepsWhicheverWindowItHad)
{
    // 43 x 194 = 8342 = 4 m + 50; scale 200 tells the scaled window (86 wide) from the face's own.
    m_ctx->face.faceRoiScale = 200;
    const struct {
        u8 activeBefore;
        u8 activeAfter;
        u32 width;
    } cases[] = {{1, 1, 86}, {0, 0, 42}};
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.activeBefore));
        m_ctx->faceRoiActive = c.activeBefore;
        Put(800, 400, 43, 194);
        Step();
        EXPECT_EQ(m_ctx->faceRoiActive, c.activeAfter);
        EXPECT_EQ(m_ctx->statCfg.roiW, c.width);
    }
}

TEST_F(AfFace, DetectionCoordinatesAreTakenIntoImagePixels)
{
    m_face.detectImgWidth = 3840;
    m_face.detectImgHeight = 2160;
    const struct {
        const char *name;
        u32 x, y, w, h;
        u8 landmark;
        u32 wx, wy, ww, wh;
    } cases[] = {
        {"inside", 3000, 800, 400, 400, 0, 1500, 400, 200, 200},
        // Past the detection image's right edge: the window keeps its size, moved inside.
        {"beyond the edge", 3900, 2100, 400, 400, 0, 1720, 880, 200, 200},
        // The landmark rectangle replaces the face for position and size.
        {"landmark", 3000, 800, 400, 400, 1, 200, 100, 300, 150},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.x, c.y, c.w, c.h);
        m_face.landmarkRoi[0] = {0, 400, 200, 600, 300};
        m_face.useLandmarkRoi[0] = c.landmark;
        m_ctx->faceRoiActive = 0;
        Step();
        Expect_Window(c.wx, c.wy, c.ww, c.wh);
        EXPECT_LE(static_cast<u32>(m_ctx->statCfg.roiX) + m_ctx->statCfg.roiW, af_test::IMG_W);
        EXPECT_LE(static_cast<u32>(m_ctx->statCfg.roiY) + m_ctx->statCfg.roiH, af_test::IMG_H);
    }
}

// Through the monitor: a steady face starts one search once AF has focused.
TEST_F(AfHarness, SteadyFaceStartsOneSearchThroughTheMonitor)
{
    Make();
    ASSERT_GT(Run_To_Done(), 0u);
    for (u32 i = 0; i < 10; i++) Frame();
    face_info_t face{};
    face.faceNum = 1;
    face.detectImgWidth = 3840;
    face.detectImgHeight = 2160;
    face.faces[0] = {0, 1600, 800, 400, 400};
    face.confidence[0] = 90;
    m_input.face = &face;
    u32 searches = 0;
    for (u32 i = 0; i < 200; i++) {
        Frame();
        if (m_ctx->eAFState == AF_STATE_SEARCH_START) searches++;
    }
    EXPECT_EQ(searches, 1u);
    EXPECT_EQ(m_ctx->faceLocked, 1);
    EXPECT_EQ(m_ctx->statCfg.roiX, 800);
    EXPECT_NE(Log_Text().find(",AFTrig:0,FaceAF:1,"), std::string::npos);
}

// A face smaller than the statistics' smallest window each way is not used (no window, no face
// search): said once while it is held, again only after a usable face or none came between.
TEST_F(AfFace, AFaceSmallerThanTheStatisticsWindowIsNotUsedAndSaidOnce)
{
    m_ctx->face.faceMinArea = 0;
    const u32 minW = m_ctx->statCfg.blockNumX * AF_STAT_MIN_BLOCK_SIDE;
    const u32 minH = m_ctx->statCfg.blockNumY * AF_STAT_MIN_BLOCK_SIDE;
    const char said[] = "pixels is smaller than the focus statistics' window";
    const size_t logged = Log_Text().size();
    for (int i = 0; i < 20; i++) {
        Put(800, 400, minW - 2, minH - 2);
        EXPECT_FALSE(Step());
    }
    EXPECT_EQ(m_ctx->faceInCnt, 0u);
    EXPECT_EQ(m_ctx->statCfg.roiX, m_normal.roiX) << "the normal window stays";
    EXPECT_EQ(m_ctx->statCfg.roiW, m_normal.roiW);
    EXPECT_EQ(Count_Of(Log_Text().substr(logged), said), 1u);
    Gone();
    Step();
    Put(800, 400, minW - 2, minH - 2);
    Step();
    EXPECT_EQ(Count_Of(Log_Text().substr(logged), said), 2u) << "a new small face is said again";
    Put(800, 400, minW, minH);
    Step();
    EXPECT_EQ(m_ctx->faceInCnt, 1u) << "a face as large as the window is used";
}

}  // namespace
