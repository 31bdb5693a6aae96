// Face AE: presence of a face over frame sequences, the face windows and mesh, the face luma from
// the face histograms and the face target.
#include "aec20_test_support.h"

namespace {

using namespace aec_test;

class AeFace : public AeCamera {
protected:
    void SetUp() override
    {
        AeCamera::SetUp();
        face.detectImgWidth = 1920;
        face.detectImgHeight = 1080;
        input.pFace = &face;
    }
    // Face row: RAW or YUV, scale 100, no crops, the given thresholds.
    void Face_Row(u32 yuv, u32 inThr = 4, u32 outThr = 8)
    {
        auto &r = Ctx()->faceRow;
        r.faceAeStatsSel = yuv;
        r.faceAeScale = 100;
        r.faceAeCropTop = r.faceAeCropBot = r.faceAeCropLef = r.faceAeCropRig = 0;
        r.faceAeInCntThr = inThr;
        r.faceAeOutCntThr = outThr;
        r.faceAeSmallSizeThr = 2;
        r.faceAeRawTarget = 300;
        r.faceAeYuvTarget = 600;
        r.faceAeConvergeStep = 9;
        r.faceAeStableRange = 7;
    }
    // One face in the middle: blocks 16..18 x 16..21 of a 1920 x 1080 image (bw 60, bh 33).
    void One_Face(u8 confidence)
    {
        face.faceNum = 1;
        face.faces[0] = {0, 960, 540, 192, 216};
        face.confidence[0] = confidence;
    }
    void No_Face() { face.faceNum = 0; }
    u32 Mesh_Blocks() const
    {
        u32 n = 0;
        for (u32 w : Ctx()->statsCtrl.weightMesh) n += w != 0;
        return n;
    }
    const ae_context_t *Ctx() const { return static_cast<const ae_context_t *>(handle); }
    ae_context_t *Ctx() { return static_cast<ae_context_t *>(handle); }
    face_info_t face{};
};

// ---------------------------------------------------------------- presence

// The face trigger (consumed by the convergence step after each frame) is raised where the face's
// error enters or leaves the loop: on the frame the face is established and on its drop; not on
// the frames it stays or is held, where a forced step at zero error would keep the exposure moving.
struct Step {
    bool seen;       // a face of the step's confidence in the record
    u8 confidence;
    u32 inCnt, outCnt, active, trigger;
    bool faceMesh;   // RAW: the face blocks only; YUV: window 0 on the face
};

struct Sequence {
    const char *name;
    u32 yuv, inThr, outThr;
    std::vector<Step> steps;
};

TEST_F(AeFace, PresenceOverFrameSequences)
{
    const std::vector<Sequence> sequences = {
        {"score 50 never counts", 0, 1, 8,
         {{true, 50, 0, 1, 0, 0, false}, {true, 50, 0, 2, 0, 0, false}, {true, 50, 0, 3, 0, 0, false}}},
        {"score 51 counts; in-threshold 1 still needs two frames", 0, 1, 8,
         {{true, 51, 1, 0, 0, 0, false}, {true, 51, 2, 0, 1, 1, true}, {true, 51, 3, 0, 1, 0, true}}},
        {"out-threshold 0 drops on the second missing frame", 0, 1, 0,
         {{true, 80, 1, 0, 0, 0, false},
          {true, 80, 2, 0, 1, 1, true},
          {false, 0, 2, 1, 1, 0, true},    // held
          {false, 0, 0, 2, 0, 1, false},   // dropped, normal mesh back
          {false, 0, 0, 3, 0, 0, false}}},
        {"seen then lost before established", 0, 4, 8,
         {{true, 80, 1, 0, 0, 0, false}, {false, 0, 1, 1, 0, 0, false}, {true, 80, 2, 0, 0, 0, false}}},
        {"YUV: windows follow a seen face", 1, 3, 8,
         {{true, 80, 1, 0, 0, 0, true}, {true, 80, 2, 0, 0, 0, true}, {true, 80, 3, 0, 1, 1, true},
          {false, 0, 3, 1, 1, 0, true}}},
    };
    for (const Sequence &s : sequences) {
        SCOPED_TRACE(s.name);
        if (handle != nullptr) AEC_Deinit(handle);
        handle = nullptr;
        Make();
        Face_Row(s.yuv, s.inThr, s.outThr);
        ASSERT_EQ(Mesh_Blocks(), 1024u) << "the table mesh weighs every block";
        u32 n = 0;
        for (const Step &st : s.steps) {
            SCOPED_TRACE(++n);
            if (st.seen)
                One_Face(st.confidence);
            else
                No_Face();
            AE_Set_Face_ROI(Ctx());
            const ae_context_t *x = Ctx();
            EXPECT_EQ(x->faceInCnt, st.inCnt);
            EXPECT_EQ(x->faceOutCnt, st.outCnt);
            EXPECT_EQ(x->faceActive, st.active);
            EXPECT_EQ(x->faceTrigger, st.trigger);
            Ctx()->faceTrigger = 0;  // the convergence step consumes it
            if (s.yuv == 0) {
                EXPECT_EQ(Mesh_Blocks(), st.faceMesh ? 18u : 1024u);
                if (st.faceMesh) {
                    EXPECT_EQ(x->statsCtrl.weightMesh[16 * 32 + 16], 1u);
                    EXPECT_EQ(x->statsCtrl.weightMesh[21 * 32 + 18], 1u);
                    EXPECT_EQ(x->statsCtrl.weightMesh[22 * 32 + 18], 0u);
                }
            } else {
                const ae_stats_roi_t &w = x->statsCtrl.yuvWindow[0];
                EXPECT_EQ(w.enable, st.faceMesh ? 1 : 0);
                if (st.faceMesh) {
                    EXPECT_EQ(w.x, 960);
                    EXPECT_EQ(w.y, 540);
                    EXPECT_EQ(w.w, 192);
                    EXPECT_EQ(w.h, 216);
                }
            }
        }
    }
}

TEST_F(AeFace, DroppedFaceClearsItsLuma)
{
    Make();
    Face_Row(0, 1, 1);
    One_Face(90);
    AE_Set_Face_ROI(Ctx());
    AE_Set_Face_ROI(Ctx());
    ae_context_t *x = Ctx();
    x->smoothFdY = 400 << 12;
    for (u32 &h : x->fdYHistory) h = 400 << 12;
    x->faceAdj = 9000;
    No_Face();
    AE_Set_Face_ROI(Ctx());
    AE_Set_Face_ROI(Ctx());
    EXPECT_EQ(x->faceActive, 0u);
    EXPECT_EQ(x->smoothFdY, 0u);
    EXPECT_EQ(x->fdYHistory[4], 0u);
    EXPECT_EQ(x->faceAdj, 4096u);
    EXPECT_EQ(x->faceInfo.faceNum, 0);
}

// ---------------------------------------------------------------- windows and mesh

TEST_F(AeFace, FaceWindows)
{
    Make();
    Face_Row(0);
    ae_context_t *x = Ctx();
    face.faceNum = 1;
    // A face at the left edge grown by half: starts at 0 and stays inside the image.
    x->faceRow.faceAeScale = 150;
    face.faces[0] = {0, 0, 400, 200, 200};
    ae_stats_roi_t w = AE_Face_Window(x, &face, 0);
    EXPECT_EQ(w.x, 0);
    EXPECT_EQ(w.w, 300);
    EXPECT_EQ(w.y, 350);
    face.faces[0] = {0, 1800, 1000, 200, 200};
    w = AE_Face_Window(x, &face, 0);
    EXPECT_LE(w.x + w.w, 1920);
    EXPECT_LE(w.y + w.h, 1080);
    // A landmark rectangle is taken as it is, only scaled to the image.
    face.detectImgWidth = 3840;
    face.detectImgHeight = 2160;
    face.useLandmarkRoi[0] = 1;
    face.landmarkRoi[0] = {0, 1000, 800, 300, 400};
    w = AE_Face_Window(x, &face, 0);
    EXPECT_EQ(w.x, 500);
    EXPECT_EQ(w.y, 400);
    EXPECT_EQ(w.w, 150);
    EXPECT_EQ(w.h, 200);
    // Crops summing to 100: no width, and no block of the mesh.
    face.useLandmarkRoi[0] = 0;
    face.detectImgWidth = 1920;
    face.detectImgHeight = 1080;
    x->faceRow.faceAeScale = 100;
    x->faceRow.faceAeCropLef = 50;
    x->faceRow.faceAeCropRig = 50;
    One_Face(90);
    w = AE_Face_Window(x, &face, 0);
    EXPECT_EQ(w.w, 0);
    AE_Set_Face_RAW_ROI(x);
    EXPECT_EQ(Mesh_Blocks(), 1024u) << "an empty face mesh is not applied";
}

TEST_F(AeFace, MeshIsRebuiltOnlyForAFaceThatMoved)
{
    Make();
    Face_Row(0, 1, 8);
    ae_context_t *x = Ctx();
    One_Face(90);
    AE_Set_Face_ROI(x);
    AE_Set_Face_ROI(x);
    ASSERT_EQ(x->statsCtrl.weightMesh[16 * 32 + 16], 1u);
    // imgWidth >> 6 = 30: a move of 29 keeps the mesh, 30 rebuilds it (block 16 -> 17 for x 1020).
    face.faces[0].x = 960 + 29;
    AE_Set_Face_ROI(x);
    EXPECT_EQ(x->statsCtrl.weightMesh[16 * 32 + 16], 1u);
    face.faces[0].x = 1020;
    x->faceInfo.faces[0].x = 960;
    AE_Set_Face_ROI(x);
    EXPECT_EQ(x->statsCtrl.weightMesh[16 * 32 + 16], 0u);
    EXPECT_EQ(x->statsCtrl.weightMesh[16 * 32 + 17], 1u);
    EXPECT_EQ(x->aeRoi.x, 17);
}

TEST_F(AeFace, MeshRangeIsClippedToTheGrid)
{
    // 60 x 60: one pixel per block, so a face on the lower right reaches column and row 59.
    input.imgWidth = 60;
    input.imgHeight = 60;
    Make();
    Face_Row(0);
    face.detectImgWidth = 60;
    face.detectImgHeight = 60;
    face.faceNum = 1;
    face.confidence[0] = 90;
    face.faces[0] = {0, 30, 30, 30, 30};
    AE_Set_Face_RAW_ROI(Ctx());
    EXPECT_EQ(Mesh_Blocks(), 4u) << "columns and rows 30 and 31 only";
    EXPECT_EQ(Ctx()->statsCtrl.weightMesh[31 * 32 + 31], 1u);
    EXPECT_EQ(Ctx()->aeRoi.w, 2);
}

// ---------------------------------------------------------------- face luma

TEST_F(AeFace, YuvFaceLumaFromTheFaceHistograms)
{
    Make();
    Face_Row(1);
    ae_context_t *x = Ctx();
    x->pStats = stats.buf.data();
    u32 *h = stats.Hist(HIST_256);
    // One face: one 256-bin histogram, shift 14.
    One_Face(90);
    face.faces[0] = {0, 864, 432, 192, 216};  // centred
    x->faceInfo = face;
    h[100] = 1000;
    AE_Calc_Face_Y(x);
    EXPECT_EQ(x->fdY, 1636763u);  // (100 x 1000 << 14) / 1001
    EXPECT_EQ(x->smoothFdY, 1636763u) << "the history starts full";
    // Two faces: two 64-bin histograms, shift 16, weighted by confidence and centre weight.
    memset(h, 0, 1024);
    h[20] = 100;
    h[64 + 40] = 100;
    face.faceNum = 2;
    face.faces[1] = face.faces[0];
    face.confidence[0] = 60;
    face.confidence[1] = 90;
    x->faceInfo = face;
    for (u32 &v : x->fdYHistory) v = 0;
    AE_Calc_Face_Y(x);
    EXPECT_EQ(x->fdY, 2076387u);  // (60 x 1297742 + 90 x 2595485) / 150
    // Confidences 0: no face luma, the history untouched.
    face.confidence[0] = 0;
    face.confidence[1] = 0;
    x->faceInfo = face;
    const u32 smooth = x->smoothFdY;
    AE_Calc_Face_Y(x);
    EXPECT_EQ(x->fdY, 0u);
    EXPECT_EQ(x->smoothFdY, smooth);
    EXPECT_EQ(x->fdYHistory[4], 2076387u);
    // From the second missing frame the luma is left alone.
    x->fdY = 123;
    x->faceOutCnt = 2;
    AE_Calc_Face_Y(x);
    EXPECT_EQ(x->fdY, 123u);
}

TEST_F(AeFace, SmoothingWeighsTheLastFiveLumas)
{
    Make();
    Face_Row(0);
    ae_context_t *x = Ctx();
    const u32 lumas[] = {100, 100, 100, 100, 100, 400};
    for (u32 y : lumas) {
        x->cwv[0] = y << 12;
        AE_Calc_Face_Y(x);
    }
    EXPECT_EQ(x->fdY, 400u << 12);
    EXPECT_EQ(x->smoothFdY, static_cast<u32>((100ull * 19 + 400ull * 2) * 4096 / 21));
}

TEST_F(AeFace, CentreWeightOfADetectorLargerThanTheImage)
{
    input.imgWidth = 1920;
    input.imgHeight = 1080;
    Make();
    face.detectImgWidth = 3840;
    face.detectImgHeight = 2160;
    face.faceNum = 1;
    face.faces[0] = {0, 1720, 880, 400, 400};  // centred in detection coordinates
    EXPECT_EQ(AE_Face_Centre_Weight(Ctx(), &face, 0), 100u);
    // A quarter of the image off in x: D = ((2 x 1024)^2 >> 12) x 100 >> 12 = 25.
    face.faces[0].x = 1720 + 960;
    EXPECT_EQ(AE_Face_Centre_Weight(Ctx(), &face, 0), 75u);
    // In a corner: 0.
    face.faces[0] = {0, 0, 0, 10, 10};
    EXPECT_EQ(AE_Face_Centre_Weight(Ctx(), &face, 0), 0u);
}

// ---------------------------------------------------------------- face target

TEST_F(AeFace, YuvTargetFollowsTheFaceLuma)
{
    Make();
    Face_Row(1);
    ae_context_t *x = Ctx();
    struct Case {
        const char *name;
        u32 target, faceLuma, minAdj;
        u32 faceAdj, finalTarget;
    };
    const Case cases[] = {
        {"half its target", 600, 300, 4096, 8192, 188 * 6553},
        {"half, large minimum", 600, 300, 7000, 8192, 188 * 7000},
        {"at its target", 600, 600, 4096, 4096, 188 * 4096},
        {"10 % too bright", 600, 660, 4096, 3723, 188 * 4468},
        {"twice too bright", 300, 600, 4096, 2048, 188 * 2457},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        x->faceRow.faceAeYuvTarget = c.target;
        x->faceActive = 1;
        x->smoothFdY = c.faceLuma << 12;
        x->faceMinAdj = c.minAdj;
        x->finalTarget[0] = 188u << 12;
        x->aeConvergeStep = 3;
        AE_Hist_Calc_Face_Target(x);
        EXPECT_EQ(x->faceAdj, c.faceAdj);
        EXPECT_EQ(x->finalTarget[0], c.finalTarget);
        EXPECT_EQ(x->faceTargetActive, 1u);
        EXPECT_EQ(x->aeConvergeStep, 9);
        EXPECT_EQ(x->aeStableInRange, 7);
    }
}

TEST_F(AeFace, RawTargetReplacesTheTargetAndTheLuma)
{
    Make();
    Face_Row(0);
    ae_context_t *x = Ctx();
    x->faceActive = 1;
    x->smoothFdY = 77u << 12;
    x->finalTarget[0] = 188u << 12;
    x->cwv[0] = 500u << 12;
    AE_Hist_Calc_Face_Target(x);
    EXPECT_EQ(x->finalTarget[0], 300u * 4096);
    EXPECT_EQ(x->cwv[0], 77u << 12);
    EXPECT_EQ(x->faceTargetActive, 1u);
    // No face established, or no luma, or face AE off: the target stays.
    for (int k = 0; k < 3; k++) {
        x->faceActive = k == 0 ? 0 : 1;
        x->smoothFdY = k == 1 ? 0 : 77u << 12;
        x->faceAeEnable = k == 2 ? 0 : 1;
        x->finalTarget[0] = 188u << 12;
        AE_Hist_Calc_Face_Target(x);
        EXPECT_EQ(x->finalTarget[0], 188u << 12) << k;
        EXPECT_EQ(x->faceTargetActive, 0u) << k;
    }
}

}  // namespace
