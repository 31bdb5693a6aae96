// Face AWB: the face statistics of the estimation stage and the prediction from the skin targets.
#include "awb20_test_support.h"

namespace {

using namespace awb_test;

class AwbFace : public AwbCamera {
protected:
    void SetUp() override
    {
        AwbCamera::SetUp();
        face.detectImgWidth = 1920;
        face.detectImgHeight = 1080;
        input.face = &face;
        tuning.faceAwbParam = {1, 0, 100, 8, 100, 10, 100, 20, 60, 256, 256};
    }
    // A face of w x h pixels centred at (cx, cy).
    void Face(u32 i, u32 cx, u32 cy, u32 w, u32 h)
    {
        face.faceNum = static_cast<u8>(std::max<u32>(face.faceNum, i + 1));
        face.faces[i] = {0, cx - w / 2, cy - h / 2, w, h};
        face.confidence[i] = 90;
    }
    face_info_t face{};
};

TEST_F(AwbFace, FaceStatisticsReadTheFaceBlocksAndLeaveTheRecord)
{
    Make();
    awb_context_t *x = Ctx();
    x->pInput = &input;  // the record the frame brings
    for (u32 b = 0; b < AWB_BLOCKS; b++) x->blockPoint[b] = {static_cast<s16>(b % 32), static_cast<s16>(-(b / 32))};
    // 240 x 270 at the centre: columns (840 + 30) / 60 = 14 .. (1080 + 30) / 60 = 18.
    Face(0, 960, 540, 240, 270);
    const face_info_t before = face;
    AWB_Face_Statistics(x);
    EXPECT_EQ(x->facePoint.x, 16);   // mean of columns 14..17 = 15.5, half away from zero
    EXPECT_EQ(x->facePoint.y, -16);  // rows (405 + 16) / 33 = 12 .. (675 + 16) / 33 = 20: mean -15.5
    EXPECT_EQ(x->faceInCount, 1u);
    EXPECT_EQ(x->faceOutCount, 0u);
    EXPECT_EQ(x->maxFaceSize, 240u * 270);
    EXPECT_EQ(memcmp(&face, &before, sizeof(face)), 0) << "scale 100 changes nothing";
    // A face below the low size ratio (10 / 1024 of the image = 20250 pixels) counts nothing.
    face.faces[0] = {0, 900, 500, 100, 100};
    AWB_Face_Statistics(x);
    EXPECT_EQ(x->faceOutCount, 1u);
    EXPECT_EQ(x->faceInCount, 1u);
    EXPECT_EQ(x->facePoint.x, 16);
}

TEST_F(AwbFace, ScaledFacesNeverGrowTheRecordAndStayInsideTheGrid)
{
    tuning.faceAwbParam.faceScale = 1000;
    tuning.faceAwbParam.enableNR = 1;
    Make();
    // A face over most of the image, scaled ten times: its block range passes the grid on every
    // side and must be clipped (the weights of the blocks are cut in place).
    Face(0, 1700, 900, 400, 400);
    Face(1, 200, 200, 400, 400);
    const face_info_t before = face;
    stats.Flat(350, 512, 224);
    Frames(30);  // ten estimation cycles
    EXPECT_EQ(memcmp(&face, &before, sizeof(face)), 0) << "the record keeps what the events wrote";
    EXPECT_GE(Ctx()->faceInCount, 9u);
    // With the grid clipped the whole grid is one face: every block weight cut to 0 by NR at fw 256.
    EXPECT_EQ(Ctx()->blockWeight[0], 0);
    EXPECT_EQ(Ctx()->blockWeight[AWB_BLOCKS - 1], 0);
}

class AwbFacePredict : public AwbFace {
protected:
    // Skin targets at (100 + 50 k, 40) for k = 0..6; the face at `point`.
    void Targets(awb_context_t *x, awb_point_t point)
    {
        cal->awbLightSkin.validSize = 7;
        x->skinRefCount = 7;
        for (u32 k = 0; k < 7; k++) {
            x->faceTargetPoint[k] = {static_cast<s16>(100 + 50 * k), 40};
            x->lightSourcePoint[k] = {static_cast<s16>(100 + 50 * k), 0};
        }
        x->facePoint = point;
        x->faceSizeProb = 100;
        x->faceInCount = 10;
        x->faceOutCount = 0;
    }
};

TEST_F(AwbFacePredict, FaceWithinToleranceOfATargetTakesItWholeWithoutShift)
{
    Make();
    awb_context_t *x = Ctx();
    Targets(x, {202, 38});  // 2^2 + 2^2 = 8 = the tolerance from target 2
    AWB_Face_Predict(x);
    for (u32 k = 0; k < 7; k++) EXPECT_EQ(x->targetWeight[k], k == 2 ? 1024 : 0) << k;
    EXPECT_EQ(x->faceShiftXY.x, 0);
    EXPECT_EQ(x->faceShiftXY.y, 0);
    EXPECT_EQ(x->faceNeutralXY.x, 200);
    EXPECT_EQ(x->faceNeutralXY.y, 0);
    EXPECT_EQ(x->faceProb, 100);
}

TEST_F(AwbFacePredict, FarTargetsGetNoWeightNearerOnesShareAndTheFaceShifts)
{
    Make();
    awb_context_t *x = Ctx();
    Targets(x, {175, 60});  // halfway between targets 1 and 2, 20 above them
    AWB_Face_Predict(x);
    // d = 25^2 + 20^2 = 1025 to both; targets 0 and 3 at 75^2 + 400 > 2.5 x 1025: nothing.
    EXPECT_EQ(x->targetWeight[1], 50);
    EXPECT_EQ(x->targetWeight[2], 50);
    EXPECT_EQ(x->targetWeight[0], 0);
    EXPECT_EQ(x->targetWeight[3], 0);
    EXPECT_EQ(x->faceTargetXY.x, 175);
    EXPECT_EQ(x->faceTargetXY.y, 40);
    EXPECT_EQ(x->faceShiftXY.x, 0);
    EXPECT_EQ(x->faceShiftXY.y, 20 - 8);
    EXPECT_EQ(x->faceNeutralXY.x, 175);
    EXPECT_EQ(x->faceNeutralXY.y, 12);
}

// A cycle with no weighted target (no skin rows, or every weight 0) keeps the last predicted
// neutral point and its gain. The point already holds the last shift: adding that shift again on
// every such cycle, as a literal "neutral + shift" would, walks the white point away by the shift
// each cycle with no face to support it.
TEST_F(AwbFacePredict, CyclesWithoutAWeightedTargetKeepTheLastNeutralPoint)
{
    Make();
    awb_context_t *x = Ctx();
    Targets(x, {175, 60});
    AWB_Face_Predict(x);
    ASSERT_EQ(x->faceShiftXY.y, 12);
    ASSERT_EQ(x->faceNeutralXY.x, 175);
    ASSERT_EQ(x->faceNeutralXY.y, 12);
    const awb_gain_t gain = x->faceGain;
    struct Case {
        const char *name;
        u32 rows;
        bool zeroTargets;
    };
    for (const Case c : {Case{"no skin rows", 0, false}, Case{"every target weight 0", 7, true}}) {
        SCOPED_TRACE(c.name);
        cal->awbLightSkin.validSize = c.rows;
        // A target with a zero coordinate has no distance: none gets a weight.
        if (c.zeroTargets)
            for (u32 k = 0; k < 7; k++) x->faceTargetPoint[k] = {0, static_cast<s16>(40 + k)};
        for (u32 cycle = 0; cycle < 3; ++cycle) {
            x->faceSizeProb = 100;
            AWB_Face_Predict(x);
            EXPECT_EQ(x->faceNeutralXY.x, 175) << cycle;
            EXPECT_EQ(x->faceNeutralXY.y, 12) << cycle;
            EXPECT_EQ(x->faceShiftXY.y, 12) << cycle;
            EXPECT_EQ(x->faceGain.r, gain.r) << cycle;
            EXPECT_EQ(x->faceGain.b, gain.b) << cycle;
        }
    }
}

TEST_F(AwbFacePredict, NegativeCoordinatesShiftByTheSignedDistance)
{
    Make();
    awb_context_t *x = Ctx();
    Targets(x, {0, 0});
    for (u32 k = 0; k < 7; k++) x->faceTargetPoint[k] = {static_cast<s16>(-20 - 50 * static_cast<s32>(k)), -10};
    x->facePoint = {-100, -50};
    AWB_Face_Predict(x);
    // Nearest target 1 (-70, -10): 900 + 1600 = 2500; target 2 (-120, -10): 400 + 1600 = 2000 is nearer.
    EXPECT_EQ(x->nearestTarget, 2);
    EXPECT_LT(x->faceShiftXY.y, 0);
    EXPECT_EQ(x->faceShiftXY.y, -50 + 8 + 10);
}

TEST_F(AwbFacePredict, FaceProbabilityFadesAndPerLightThresholds)
{
    Make();
    awb_context_t *x = Ctx();
    Targets(x, {202, 38});
    struct Case {
        u32 in, out, prob;
    };
    for (const Case &c : {Case{10, 0, 100}, Case{5, 0, 0}, Case{10, 6, 0}, Case{10, 4, 50}, Case{7, 0, 40}}) {
        SCOPED_TRACE(testing::Message() << c.in << " " << c.out);
        x->faceInCount = c.in;
        x->faceOutCount = c.out;
        x->faceSizeProb = 100;
        AWB_Face_Predict(x);
        EXPECT_EQ(x->faceProb, c.prob);
    }
    // Per light: by the distance of the light's mean from the predicted neutral point.
    x->faceInCount = 10;
    x->faceOutCount = 0;
    x->faceSizeProb = 100;
    for (u32 k = 0; k < 7; k++) {
        x->lightWeight[k] = 100;
        x->lightMean[k] = {static_cast<s16>(200 + 10 * k), 0};  // 0, 10, .. 60 from (200, 0)
    }
    AWB_Face_Predict(x);
    EXPECT_EQ(x->faceLightProb[0], 0);
    EXPECT_EQ(x->faceLightProb[2], 0) << "at distThrLow";
    EXPECT_EQ(x->faceLightProb[6], 100) << "at distThrHi";
    EXPECT_GT(x->faceLightProb[4], 0);
    x->faceAwbParam.distThrLow = x->faceAwbParam.distThrHi = 30;
    AWB_Face_Predict(x);
    for (u32 k = 0; k < 7; k++) EXPECT_EQ(x->faceLightProb[k], 0) << k;
}

TEST_F(AwbFace, ReferencePointsFromTheSkinRows)
{
    cal->awbDarkSkin.validSize = 7;
    cal->awbLightSkin.validSize = 5;
    for (u32 k = 0; k < 7; k++) {
        for (u32 c = 0; c < 3; c++) {
            cal->awbLightSkin.rows[k].params[c] = static_cast<s32>(k_lights[k][c] * (c == 0 ? 3 : 2) / 2);
            cal->awbDarkSkin.rows[k].params[c] = static_cast<s32>(k_lights[k][c] / 2);
        }
    }
    Make();
    awb_context_t *x = Ctx();
    EXPECT_EQ(x->skinRefCount, 5);
    for (u32 k = 0; k < 5; k++) {
        awb_point_t p;
        Rgb_To_Xryr(x, k_lights[k][0] * 3 / 2, k_lights[k][1], k_lights[k][2], &p);
        EXPECT_EQ(x->faceTargetPoint[k].x, p.x) << k;
        EXPECT_EQ(x->faceTargetPoint[k].y, p.y) << k;
        EXPECT_GT(x->faceTargetPoint[k].x, x->lightSourcePoint[k].x) << "a redder point than the light's white";
    }
}

}  // namespace
