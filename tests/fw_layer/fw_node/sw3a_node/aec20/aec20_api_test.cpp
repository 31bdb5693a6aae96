// The AE's runtime parameter events: every field id written below, at and above its limits, read
// back, with the convergence rule of its group; then the ids whose writes do more than store.
#include <functional>

#include "aec20_test_support.h"

namespace {

using namespace aec_test;

// Both accesses go through one handler call: a third argument of 0 writes and 1 reads, and the
// value travels through the same pointer in either direction. Make and Ctx come from the base
// fixture, so a test builds the instance first and then inspects the context fields directly.
class AeApi : public AeCamera {
protected:
    s32 Write(u32 id, u32 *v) { return AE_Special_API_Handle(handle, id, 0, v); }
    s32 Read(u32 id, u32 *v) { return AE_Special_API_Handle(handle, id, 1, v); }
    // The handler may overwrite the word it is given with the value it accepted. Since v is a
    // local copy, returning it hands the caller the limited value, so a test compares the result
    // with what should be stored and not with what it passed in.
    u32 Write_Value(u32 id, u32 v)
    {
        EXPECT_EQ(Write(id, &v), RET_OK) << std::hex << id;
        return v;
    }
    u32 Read_Value(u32 id)
    {
        // The pattern is a marker: a read that reports success without filling the word would
        // return it and fail the caller's comparison, where a zero start could pass for a real
        // result.
        u32 v = 0xA5A5A5A5u;
        EXPECT_EQ(Read(id, &v), RET_OK) << std::hex << id;
        return v;
    }
};

// How a row limits what it is given.
enum class Rule { Clamp, Signed, NonZero, Positive, LowByte, Plain };
// Which writes of the row leave `aeStable`.
enum class Stable { Clears, Keeps, SyncOnly };

// One id with the context field behind it and the rule for its input. The field is fetched
// straight from the context, so a write is checked independently of the read path, and s64 holds
// both negative values and the full u32 range.
struct Row {
    u32 id;
    std::function<s64(ae_context_t *)> field;
    Rule rule;
    s64 lo;
    s64 hi;
    Stable stable;
};

// The expression is pasted after x->, so nested and indexed members such as
// convSpeedAdj[0].deltaLow work as well as plain ones. The cast to s64 gives fields of different
// widths and signs one function type.
#define F(expr) [](ae_context_t *x) -> s64 { return x->expr; }

// The field rows of the id table, as the parameter list gives them.
const std::vector<Row> &Field_Rows()
{
    // The limits lo and hi are constants, so ids whose limit depends on a partner field, the HDR
    // mode, the image size or the table length are tested separately below. The rows are run one
    // after another on the same context, so each starts from the values the earlier ones left
    // behind.
    static const std::vector<Row> rows = {
        {0x40105, F(aeStableInRange), Rule::Clamp, 1, 45, Stable::Clears},
        {0x40106, F(aeStableOutRange), Rule::Clamp, 2, 188, Stable::Clears},
        {0x40107, F(aeTriggerEvThr), Rule::Clamp, 2, 188, Stable::Clears},
        {0x40108, F(aeChgFrameCnt), Rule::Clamp, 0, 255, Stable::Clears},
        {0x40109, F(aeStableOutFrameCnt), Rule::Clamp, 0, 255, Stable::Clears},
        {0x4010a, F(aeStableOutConvStep), Rule::Clamp, 3, 100, Stable::Clears},
        {0x4010b, F(aeTriggerLumaIdx), Rule::Clamp, 0, 3, Stable::Clears},
        {0x4010c, F(aeSaturationThr), Rule::Clamp, 0, 1023, Stable::Clears},
        {0x4010d, F(aeConvergeStep), Rule::Clamp, 3, 100, Stable::Clears},
        {0x4010e, F(aeMaxConvSpeed), Rule::Clamp, 30, 200, Stable::Clears},
        {0x4010f, F(convSpeedAdj[0].deltaLow), Rule::Clamp, 10, 200, Stable::Keeps},
        {0x40110, F(convSpeedAdj[0].deltaHigh), Rule::Clamp, 20, 200, Stable::Keeps},
        {0x40111, F(convSpeedAdj[0].maxPercent), Rule::Clamp, 100, 200, Stable::Keeps},
        {0x40112, F(convSpeedAdj[1].deltaLow), Rule::Clamp, 10, 200, Stable::Keeps},
        {0x40113, F(convSpeedAdj[1].deltaHigh), Rule::Clamp, 20, 200, Stable::Keeps},
        {0x40114, F(convSpeedAdj[1].maxPercent), Rule::Clamp, 100, 200, Stable::Keeps},
        {0x40115, F(stableInRange), Rule::Clamp, 1, 47, Stable::Keeps},
        {0x40116, F(stableOutRange0), Rule::Clamp, 1, 188, Stable::Keeps},
        {0x40117, F(stableOutRange1), Rule::Clamp, 1, 188, Stable::Keeps},
        {0x40118, F(stableOutRange2), Rule::Clamp, 1, 188, Stable::Keeps},
        {0x40119, F(stableOutDelayFrmNum0), Rule::Clamp, 0, 255, Stable::Keeps},
        {0x4011a, F(stableOutDelayFrmNum1), Rule::Clamp, 0, 255, Stable::Keeps},
        {0x4011b, F(stableOutDelayFrmNum2), Rule::Clamp, 0, 255, Stable::Keeps},
        {0x4011c, F(stableUnderSpeed), Rule::Clamp, 1, 100, Stable::Keeps},
        {0x4011d, F(stableOverSpeed), Rule::Clamp, 1, 100, Stable::Keeps},
        {0x4011e, F(brightToTargetSpeed), Rule::Clamp, 1, 100, Stable::Keeps},
        {0x4011f, F(darkToTargetSpeed), Rule::Clamp, 1, 100, Stable::Keeps},
        {0x40120, F(satToTargetSpeed), Rule::Clamp, 1, 100, Stable::Keeps},
        {0x40121, F(extDarkToTargetSpeed), Rule::Clamp, 1, 100, Stable::Keeps},
        {0x40122, F(maxSpeed), Rule::Clamp, 1, 100, Stable::Keeps},
        {0x40125, F(manualSetParamsEnable), Rule::Positive, 0, 1, Stable::Clears},
        {0x40126, F(luxConvRow.aeTarget), Rule::Clamp, 1, 1023, Stable::Clears},
        {0x40127, F(luxConvRow.aeHighContrTarget), Rule::Clamp, 0, 1000, Stable::Clears},
        {0x4012c, F(ratioConvStep[0]), Rule::Clamp, 1, 32, Stable::Clears},
        {0x4012d, F(ratioConvStep[1]), Rule::Clamp, 1, 32, Stable::Clears},
        {0x4012e, F(luxConvRow.aeLongTarget), Rule::Clamp, 0, 100, Stable::Clears},
        {0x4012f, F(luxConvRow.aeLmRatioMax), Rule::Clamp, 1, 1024, Stable::Clears},
        {0x40130, F(luxConvRow.aeMidTarget), Rule::Clamp, 0, 100, Stable::Clears},
        {0x40131, F(luxConvRow.aeMsRatioMax), Rule::Clamp, 1, 256, Stable::Clears},
        {0x40132, F(luxConvRow.aeShortTarget), Rule::Clamp, 0, 100, Stable::Clears},
        {0x40133, F(luxConvRow.aeSvsRatioMax), Rule::Clamp, 1, 256, Stable::Clears},
        {0x40134, F(luxConvRow.aeSaturationMaxPercent), Rule::Clamp, 0, 102400, Stable::Clears},
        {0x40136, F(yuvRoiSel), Rule::Positive, 0, 1, Stable::Clears},
        {0x4013d, F(aeWeightTabSel), Rule::Clamp, 0, 5, Stable::Clears},
        {0x40141, F(stitchSkipFrames), Rule::Clamp, 0, 10, Stable::Clears},
        {0x40142, F(aaoDumpCount), Rule::Clamp, 0, 65536, Stable::Clears},
        {0x40143, F(luxIndexMethod), Rule::Positive, 0, 1, Stable::Clears},
        {0x40146, F(evCompensation), Rule::Signed, -40, 40, Stable::Clears},
        {0x40148, F(pTuning->autoFlickerDetect), Rule::Positive, 0, 1, Stable::Clears},
        {0x4014b, F(faceAeEnable), Rule::Positive, 0, 1, Stable::Clears},
        {0x4014c, F(faceRow.faceAeStatsSel), Rule::NonZero, 0, 1, Stable::Clears},
        {0x4014d, F(faceRow.faceAeConvergeStep), Rule::Clamp, 1, 32, Stable::Clears},
        {0x4014e, F(faceRow.faceAeStableRange), Rule::Clamp, 1, 255, Stable::Clears},
        {0x4014f, F(faceRow.faceAeRawTarget), Rule::Clamp, 1, 1023, Stable::Clears},
        {0x40150, F(faceRow.faceAeYuvTarget), Rule::Clamp, 1, 1023, Stable::Clears},
        {0x40151, F(faceRow.faceAeScale), Rule::Clamp, 10, 1000, Stable::Clears},
        {0x40152, F(faceRow.faceAeCropTop), Rule::Clamp, 0, 50, Stable::Clears},
        {0x40153, F(faceRow.faceAeCropBot), Rule::Clamp, 0, 50, Stable::Clears},
        {0x40154, F(faceRow.faceAeCropLef), Rule::Clamp, 0, 50, Stable::Clears},
        {0x40155, F(faceRow.faceAeCropRig), Rule::Clamp, 0, 50, Stable::Clears},
        {0x40156, F(faceRow.faceAeInCntThr), Rule::Clamp, 1, 50, Stable::Clears},
        {0x40157, F(faceRow.faceAeOutCntThr), Rule::Clamp, 1, 50, Stable::Clears},
        {0x40158, F(faceRow.faceAeSmallSizeThr), Rule::Clamp, 0, 10000, Stable::Clears},
        {0x4015a, F(adbDetectMode), Rule::NonZero, 0, 1, Stable::Keeps},
        {0x4015b, F(statsCtrl.adbHwFrameNum), Rule::LowByte, 0, 255, Stable::Keeps},
        {0x4015c, F(adbFwFrameNumThr), Rule::LowByte, 0, 255, Stable::Keeps},
        {0x4015d, F(adbAmplifAmplit), Rule::Plain, 0, 0, Stable::Keeps},
        {0x4015e, F(adbFrmPeakCoef), Rule::Plain, 0, 0, Stable::Keeps},
        {0x4015f, F(adbFrmPeakValleyGap), Rule::Plain, 0, 0, Stable::Keeps},
        {0x40160, F(adbFrmValleyThr), Rule::Plain, 0, 0, Stable::Keeps},
        {0x40161, F(syncEnable), Rule::NonZero, 0, 1, Stable::SyncOnly},
        {0x40162, F(isSlaveCam), Rule::NonZero, 0, 1, Stable::SyncOnly},
        {0x40163, F(masterCamId), Rule::Clamp, 0, 15, Stable::SyncOnly},
        {0x40164, F(syncMode), Rule::Clamp, 0, 3, Stable::SyncOnly},
        {0x40165, F(lumaComp), Rule::Clamp, 256, 65536, Stable::SyncOnly},
        {0x4016a, F(manualExpIndexEnable), Rule::NonZero, 0, 1, Stable::SyncOnly},
        {0x4016c, F(aeNewAlgoEnable), Rule::NonZero, 0, 1, Stable::Clears},
        {0x4016d, F(luxTargetRow.refTarget), Rule::Clamp, 1, 1023, Stable::Clears},
        {0x4016e, F(luxTargetRow.darkRefLow), Rule::Clamp, 1, 1023, Stable::Clears},
        {0x4016f, F(luxTargetRow.darkRefHigh), Rule::Clamp, 1, 1023, Stable::Clears},
        {0x40170, F(luxTargetRow.brightRefLow), Rule::Clamp, 1, 1023, Stable::Clears},
        {0x40171, F(luxTargetRow.brightRefHigh), Rule::Clamp, 1, 1023, Stable::Clears},
        {0x40172, F(luxTargetRow.contrastLowLevel), Rule::Clamp, 1, 100000, Stable::Clears},
        {0x40173, F(luxTargetRow.contrastHighLevel), Rule::Clamp, 1, 100000, Stable::Clears},
        {0x40174, F(luxTargetRow.contrastThrL), Rule::Clamp, 0, 1024, Stable::Clears},
        {0x40175, F(luxTargetRow.contrastThrH), Rule::Clamp, 0, 1024, Stable::Clears},
        {0x40176, F(luxTargetRow.minTargetAdjRatio), Rule::Clamp, 10, 100, Stable::Clears},
        {0x40177, F(luxTargetRow.maxTargetAdjRatio), Rule::Clamp, 100, 1000, Stable::Clears},
        {0x40178, F(luxTargetRow.darkRangePrc), Rule::Clamp, 1, 50000, Stable::Clears},
        {0x40179, F(luxTargetRow.brightUpRangePrc), Rule::Clamp, 50000, 100000, Stable::Clears},
        {0x4017a, F(luxTargetRow.brightDnRangePrc), Rule::Clamp, 50000, 100000, Stable::Clears},
        {0x4017b, F(luxTargetRow.hlpRatio), Rule::Clamp, 10, 100, Stable::Clears},
        {0x4017c, F(luxTargetRow.ablRatio), Rule::Clamp, 100, 1000, Stable::Clears},
        {0x4017d, F(luxTargetRow.smoothFactor), Rule::Clamp, 0, 255, Stable::Clears},
        {0x4017e, F(luxHdrRatioRow.hdrFixRatioEn), Rule::Clamp, 0, 7, Stable::Clears},
        {0x4017f, F(luxHdrRatioRow.lmRatioMin), Rule::Clamp, 1, 128, Stable::Clears},
        {0x40180, F(luxHdrRatioRow.lmRatioMax), Rule::Clamp, 1, 128, Stable::Clears},
        {0x40181, F(luxHdrRatioRow.msRatioMin), Rule::Clamp, 1, 128, Stable::Clears},
        {0x40182, F(luxHdrRatioRow.msRatioMax), Rule::Clamp, 1, 128, Stable::Clears},
        {0x40183, F(luxHdrRatioRow.svsRatioMin), Rule::Clamp, 1, 128, Stable::Clears},
        {0x40184, F(luxHdrRatioRow.svsRatioMax), Rule::Clamp, 1, 128, Stable::Clears},
    };
    return rows;
}

#undef F

// An input word and the value expected in the field after limiting. They differ in type because
// the handler takes 32 raw bits while the field may be negative.
struct Probe {
    u32 in;
    s64 stored;
};

// Turns a row into inputs at and just beyond its limits. For 0x40105 with 1 to 45 the pairs are 1
// to 1, 45 to 45, 46 to 45, all ones to 45 and 0 to 1.
std::vector<Probe> Probes(const Row &r)
{
    switch (r.rule) {
    case Rule::Clamp: {
        // All ones has to end at the upper limit, which fixes the comparison as unsigned: read as
        // -1 it would end at the lower one.
        std::vector<Probe> p = {{static_cast<u32>(r.lo), r.lo},
                                {static_cast<u32>(r.hi), r.hi},
                                {static_cast<u32>(r.hi + 1), r.hi},
                                {0xFFFFFFFFu, r.hi}};
        // With a lower limit of 0 there is nothing below to try: 0 - 1 would wrap to all ones,
        // which is already in the list and expects the upper limit.
        if (r.lo > 0) p.push_back({static_cast<u32>(r.lo - 1), r.lo});
        return p;
    }
    case Rule::Signed:
        // Here the word is read as signed. For limits of -40 and 40, the first input is -41,
        // passed as 0xFFFFFFD7, and must be stored as -40; an unsigned comparison would give 40.
        return {{static_cast<u32>(r.lo - 1), r.lo}, {static_cast<u32>(r.lo), r.lo}, {0, 0}, {static_cast<u32>(r.hi), r.hi},
                {static_cast<u32>(r.hi + 1), r.hi}};
    case Rule::NonZero:
        // Any set bit switches the field on, so all ones gives 1. This is the input that separates
        // the rule from Positive.
        return {{0, 0}, {5, 1}, {0xFFFFFFFFu, 1}, {1, 1}};
    case Rule::Positive:
        // The word counts as signed, so all ones is -1 and switches the field off, while 7 becomes
        // 1.
        return {{0, 0}, {7, 1}, {0xFFFFFFFFu, 0}, {1, 1}};
    case Rule::LowByte:
        // The value is cut to eight bits, not limited: 0x1234 keeps 0x34, where a clamp would give
        // 0xFF.
        return {{0x1234, 0x34}, {0, 0}, {0xFF, 0xFF}};
    case Rule::Plain:
        // Values pass through unchanged, so the row's lo and hi are not used.
        return {{123456, 123456}, {0, 0}, {4095, 4095}};
    }
    // The switch covers all the enumerators, so this is reached only with a value outside them. An
    // empty list would make the caller's inner loop check nothing for that row.
    return {};
}

// Runs the whole table twice because the SyncOnly rows clear aeStable only with multi-camera mode
// on. Each probe is a write, a look at the field and a read back.
TEST_F(AeApi, EveryFieldIdIsLimitedWrittenBackReadAndJudgedByItsGroup)
{
    for (const u32 multiCam : {0u, 1u}) {
        // The second pass must release the first instance before Make builds the next one. The
        // mode is set ahead of Make so that the new instance starts with it.
        if (handle != nullptr) AEC_Deinit(handle);
        handle = nullptr;
        init.multiCamMode = multiCam;
        Make();
        ae_context_t *x = Ctx();
        for (const Row &r : Field_Rows()) {
            for (const Probe &p : Probes(r)) {
                SCOPED_TRACE(testing::Message() << "multiCam " << multiCam << " id 0x" << std::hex << r.id << " in 0x"
                                                << p.in);
                // Set before each write because the previous one may have cleared it; without this
                // a row that should clear the flag could pass without doing anything.
                x->aeStable = 1;
                u32 v = p.in;
                ASSERT_EQ(Write(r.id, &v), RET_OK);
                // The signed view is needed for the exposure compensation, where -40 comes back as
                // 0xFFFFFFD8. The other expected values fit in s32, so the cast leaves them as
                // they are.
                EXPECT_EQ(static_cast<s32>(v), p.stored) << "the value taken comes back";
                EXPECT_EQ(r.field(x), p.stored) << "the field";
                const bool clears = r.stable == Stable::Clears || (r.stable == Stable::SyncOnly && multiCam != 0);
                EXPECT_EQ(x->aeStable, clears ? 0 : 1);
                // Set again so that the check after the read judges the read alone, not the write
                // before it.
                x->aeStable = 1;
                EXPECT_EQ(static_cast<s32>(Read_Value(r.id)), p.stored) << "the read";
                EXPECT_EQ(x->aeStable, 1) << "a read changes nothing";
            }
        }
    }
    EXPECT_EQ(Log_Text().find("Not Support"), std::string::npos);
}

TEST_F(AeApi, TuningSectionsSayWhenTheWriteWaitsForTheLuxRows)
{
    Make();
    ae_context_t *x = Ctx();
    struct Case {
        u32 aeEnable, manual;
        u32 id;
        const char *line;  // nullptr: neither line
    };
    // A disabled AE takes precedence over the manual switch, as the first row shows. With AE on
    // and the manual switch off, the normal, face, HDR ratio and target rows all give the second
    // message. The weight table selection in the last row gives neither, although the manual
    // switch is off.
    const Case cases[] = {
        {0, 0, 0x40126, "CID:0, AE Had disable, ae tuning params Not effective immediately!!"},
        {1, 0, 0x40126, "CID:0, AE manualSetParamsEnable is 0, ae tuning params will update by lux index change!!"},
        {1, 1, 0x40126, nullptr},
        {1, 0, 0x40151, "CID:0, AE manualSetParamsEnable is 0"},
        {1, 0, 0x40180, "CID:0, AE manualSetParamsEnable is 0"},
        {1, 0, 0x4016d, "CID:0, AE manualSetParamsEnable is 0"},
        {1, 0, 0x4013d, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " enable " << c.aeEnable << " manual " << c.manual);
        x->aeEnable = c.aeEnable;
        x->manualSetParamsEnable = static_cast<u8>(c.manual);
        Clear_Log();
        // The same 100 serves all ids and its limited result is ignored. For 0x4013d it is cut to
        // 5 and logs a line of its own, which is why the negative check below looks for the tuning
        // text and not for an empty log.
        Write_Value(c.id, 100);
        const std::string log = Log_Text();
        if (c.line != nullptr) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("ae tuning params"), std::string::npos) << log;
        }
    }
}

TEST_F(AeApi, NormalSectionClearsThePerExposureTriggerInHdrModes)
{
    // The same two writes run in a linear and in an HDR mode. A normal-section write disarms the
    // triggers only in the HDR one, and a face-section write leaves them armed in both.
    for (const u32 mode : {static_cast<u32>(AE_HDR_LINEAR), static_cast<u32>(AE_HDR_DOL2)}) {
        if (handle != nullptr) AEC_Deinit(handle);
        handle = nullptr;
        Make(mode);
        ae_context_t *x = Ctx();
        for (u8 &t : x->trigArmed) t = 1;
        Write_Value(0x40126, 200);
        for (u8 t : x->trigArmed) EXPECT_EQ(t, mode == AE_HDR_LINEAR ? 1 : 0) << mode;
        // The DOL2 pass has just cleared the triggers, so they are armed again before the face
        // write is judged.
        for (u8 &t : x->trigArmed) t = 1;
        Write_Value(0x40151, 120);  // face section: not the normal one
        for (u8 t : x->trigArmed) EXPECT_EQ(t, 1);
    }
}

TEST_F(AeApi, UnservedIdsAndIgnoredIds)
{
    Make();
    ae_context_t *x = Ctx();
    x->aeStable = 1;
    // For these ids both directions fail, leave the caller's word at 9 and log one line each,
    // hence the count of two. The log prints the id in decimal, so 0x40104 appears as 262404.
    for (const u32 id : {0x40104u, 0x40135u, 0x40100u, 0x4019au}) {
        SCOPED_TRACE(id);
        Clear_Log();
        for (const u32 dirt : {0u, 1u}) {
            u32 v = 9;
            EXPECT_EQ(AE_Special_API_Handle(handle, id, dirt, &v), RET_BAD_VALUE);
            EXPECT_EQ(v, 9u);
        }
        EXPECT_EQ(Count_Of(Log_Text(), "CID:0, API:apiIndex " + std::to_string(id) + " Not Support"), 2u);
        EXPECT_EQ(x->aeStable, 1);
    }
    // 0x40123 and 0x40124: a read returns 0, a write takes nothing.
    for (const u32 id : {0x40123u, 0x40124u}) {
        // 55 has to survive the write: unlike the field ids, these two succeed without putting an
        // accepted value back into the word.
        u32 v = 55;
        EXPECT_EQ(Write(id, &v), RET_OK);
        EXPECT_EQ(v, 55u);
        EXPECT_EQ(Read_Value(id), 0u);
        EXPECT_EQ(x->aeStable, 1);
    }
    // Read-only results: a write changes nothing.
    x->finalTarget[0] = 100u << 12;
    // The write reports success, yet the target keeps its Q12 value of 100 << 12. A caller cannot
    // tell from the return code that nothing was stored.
    u32 v = 7;
    EXPECT_EQ(Write(0x40193, &v), RET_OK);
    EXPECT_EQ(x->finalTarget[0], 100u << 12);
    EXPECT_EQ(x->aeStable, 1);
}

TEST_F(AeApi, ReadOnlyResultsRoundFromQ12)
{
    Make();
    ae_context_t *x = Ctx();
    // The base index decides which final target 0x40190 returns. At 0 it reads the same entry as
    // 0x40193, so both ids can be tested through finalTarget[0].
    x->expBaseIdx = 0;
    struct Case {
        u32 id;
        u32 *field;
    };
    // 0x4018f is left out because its scaling depends on the target algorithm; it is checked on
    // its own further down.
    const Case cases[] = {
        {0x40188, &x->darkLowTarget},  {0x40189, &x->darkHighTarget}, {0x4018a, &x->brightLowTarget},
        {0x4018b, &x->brightHighTarget}, {0x4018c, &x->longTarget},   {0x4018d, &x->midTarget},
        {0x4018e, &x->shortTarget},    {0x40190, &x->finalTarget[0]}, {0x40191, &x->cwvHist},
        {0x40192, &x->cwv[0]},         {0x40193, &x->finalTarget[0]}, {0x40194, &x->cwv[1]},
        {0x40195, &x->finalTarget[1]}, {0x40196, &x->cwv[2]},         {0x40197, &x->finalTarget[2]},
        {0x40198, &x->cwv[3]},         {0x40199, &x->finalTarget[3]},
    };
    struct Value {
        u32 q12, read;
    };
    // Reading adds half a unit, 2048, and shifts right by 12, so a remainder of 2047 rounds down
    // and 2048 rounds up. 0xFFFFF7FF is the largest input whose sum still fits in 32 bits. From
    // 0xFFFFF800 on, a 32-bit sum would wrap and read 0, while the expected result stays at
    // 0xFFFFF.
    const Value values[] = {{(188u << 12) + 2047, 188}, {(188u << 12) + 2048, 189}, {0xFFFFF7FFu, 0xFFFFF},
                            {0xFFFFF800u, 0xFFFFF}, {0xFFFFFFFFu, 0xFFFFF}, {0, 0}};
    for (const Case &c : cases) {
        for (const Value &val : values) {
            SCOPED_TRACE(testing::Message() << std::hex << c.id << " " << val.q12);
            *c.field = val.q12;
            EXPECT_EQ(Read_Value(c.id), val.read);
        }
        *c.field = 0;
    }
    // AE_FINAL_TARGET_RO follows the base exposure.
    x->expBaseIdx = 7;
    // Base index 7 lies beyond the entries used here and has to land on entry 3. Capping at 3 and
    // masking with 3 both give that, so this case does not tell them apart.
    x->finalTarget[3] = 50u << 12;
    EXPECT_EQ(Read_Value(0x40190), 50u);
    // The means and the contrast by target algorithm.
    x->darkMean = 11;
    x->brightUpMean = 12;
    x->brightDnMean = 13;
    x->lowCut = 21;
    x->midCut = 22;
    x->highCut = 23;
    x->contrast = 5u << 12;
    // Ids 0x40185 to 0x40187 return the three means under the new algorithm and the three cuts
    // under the other. The values 11 to 13 and 21 to 23 show which set was read. The contrast
    // changes scale as well: 5 << 12 is returned raw here and rounded to 5 below.
    x->aeNewAlgoEnable = 1;
    EXPECT_EQ(Read_Value(0x40185), 11u);
    EXPECT_EQ(Read_Value(0x40186), 12u);
    EXPECT_EQ(Read_Value(0x40187), 13u);
    EXPECT_EQ(Read_Value(0x4018f), 5u << 12) << "the histogram contrast is a plain ratio";
    x->aeNewAlgoEnable = 0;
    EXPECT_EQ(Read_Value(0x40185), 21u);
    EXPECT_EQ(Read_Value(0x40186), 22u);
    EXPECT_EQ(Read_Value(0x40187), 23u);
    EXPECT_EQ(Read_Value(0x4018f), 5u);
    x->adbDetectFreq = 60;
    EXPECT_EQ(Read_Value(0x40159), 60u);
    u32 v = 50;
    // The detected frequency is a result: the write of 50 is accepted but 60 stays.
    EXPECT_EQ(Write(0x40159, &v), RET_OK);
    EXPECT_EQ(x->adbDetectFreq, 60);
}

// The mesh cell of block k: the middle four blocks share the table's centre, others come in pairs.
u32 Table_Cell(u32 k) { return k <= 13 ? k / 2 : (k <= 17 ? 7 : k / 2 - 1); }

TEST_F(AeApi, WeightTableSelectionIsLimitedAndRebuildsTheMesh)
{
    // Each table gets a pattern of 0 to 15 shifted by its own number, so the same cell differs
    // between tables and a mesh built from the wrong one is noticed. 225 entries are a 15 by 15
    // grid.
    for (u32 t = 0; t < 6; t++)
        for (u32 i = 0; i < 225; i++) tuning.aeWeightTab.tab[t][i] = (i * 7 + t) % 16;
    Make();
    ae_context_t *x = Ctx();
    Clear_Log();
    EXPECT_EQ(Write_Value(0x4013d, 9), 5u);
    EXPECT_EQ(x->aeWeightTabSel, 5);
    u32 sum = 0;
    for (u32 r = 0; r < 32; r++) {
        for (u32 c = 0; c < 32; c++) {
            // Table_Cell maps 32 blocks to 15 cells: blocks 0 to 13 give cells 0 to 6, blocks 14
            // to 17 give cell 7 and blocks 18 to 31 give cells 8 to 14. The 5 is the selected
            // table's shift. Row 0, column 2 falls in cell 1 and expects 7 + 5 = 12.
            const u32 want = ((Table_Cell(r) * 15 + Table_Cell(c)) * 7 + 5) % 16;
            ASSERT_EQ(x->statsCtrl.weightMesh[r * 32 + c], want) << r << "," << c;
            sum += want;
        }
    }
    // The sum has to be recomputed along with the mesh, and the update marks set, or the new
    // weights would be paired with the old total.
    EXPECT_EQ(x->statsCtrl.weightSum, sum);
    for (u8 m : x->statsCtrl.meshUpdate) EXPECT_EQ(m, 1);
    EXPECT_NE(Log_Text().find("CID:0, AE change weight table index to 5."), std::string::npos);
}

TEST_F(AeApi, LevelAndContrastPairsKeepTheirOrderWithAWarning)
{
    Make();
    ae_context_t *x = Ctx();
    auto &c = x->luxConvRow;
    // The second case expects to be stopped at exactly this value, so a different built-in high
    // level would make the table below meaningless.
    ASSERT_EQ(c.aeHighLevel, 97000u);
    struct Case {
        u32 id, in, stored;
        const char *warn;  // nullptr: none
    };
    c.aeLowContrast = 15;
    c.aeHighContrast = 25;
    // The order matters, since each case runs against what the earlier ones stored. Low is first
    // held at 97000, then set to 15000, which becomes the floor for the high level: 100 is raised
    // to 15000. The fixed limits, such as 200000 to 100000 or 5000 to 1023, apply without a
    // warning; only meeting the partner value logs one.
    const Case cases[] = {
        {0x40128, 0, 1, nullptr},
        {0x40128, 200000, 97000, "CID:0, LOW_LEVEL need less than HIGH_LEVEL!!"},
        {0x40128, 15000, 15000, nullptr},
        {0x40129, 100, 15000, "CID:0, HIGH_LEVEL need large than LOW_LEVEL!!"},
        {0x40129, 200000, 100000, nullptr},
        {0x4012a, 30, 25, "CID:0, LOW_CONTRAST need less than HIGH_CONTRAST!!"},
        {0x4012a, 10, 10, nullptr},
        {0x4012b, 5, 10, "CID:0, HIGH_CONTRAST need large than LOW_CONTRAST!!"},
        {0x4012b, 5000, 1023, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.id << std::dec << " " << k.in);
        Clear_Log();
        EXPECT_EQ(Write_Value(k.id, k.in), k.stored);
        EXPECT_EQ(Read_Value(k.id), k.stored);
        const std::string log = Log_Text();
        if (k.warn != nullptr)
            EXPECT_NE(log.find(k.warn), std::string::npos);
        else
            EXPECT_EQ(log.find("need"), std::string::npos);
    }
}

TEST_F(AeApi, HighlightAndBlackLightExcludeEachOther)
{
    Make();
    ae_context_t *x = Ctx();
    x->blackLightEnhance = 1;
    x->aeStable = 1;
    u32 v = 1;
    EXPECT_EQ(Write(0x4013e, &v), RET_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(x->highlightSupMode, 0);
    // Even a refused write clears the stable flag, so convergence is judged again although the
    // mode did not change.
    EXPECT_EQ(x->aeStable, 0);
    EXPECT_NE(Log_Text().find("CID:0 work in blackLightEnhance, can't enabel highlightSupMode!"), std::string::npos);
    x->blackLightEnhance = 0;
    EXPECT_EQ(Write_Value(0x4013e, 1), 1u);
    EXPECT_EQ(x->highlightSupMode, 1);
    EXPECT_EQ(Write_Value(0x4013f, 1), 0u);
    EXPECT_EQ(x->blackLightEnhance, 0);
    EXPECT_NE(Log_Text().find("CID:0 work in highlightSupMode, can't enabel blackLightEnhance!"), std::string::npos);
    // Besides testing the sign, this switches suppression off, which the next write needs: black
    // light enhancement would be refused while it is on.
    EXPECT_EQ(Write_Value(0x4013e, 0xFFFFFFFFu), 0u) << "a negative value counts as 0";
    EXPECT_EQ(Write_Value(0x4013f, 3), 1u);
    EXPECT_EQ(Read_Value(0x4013f), 1u);
}

TEST_F(AeApi, HighlightAndExposureModeMoveTheHdrBase)
{
    // Set before Make so that the instance starts on base 1. Otherwise the switch to 0 below would
    // not be a change.
    tuning.hdrExpBaseSel = 1;
    Make(AE_HDR_DOL2);
    ae_context_t *x = Ctx();
    ASSERT_EQ(x->hdrExpBase, 1u);
    Clear_Log();
    EXPECT_EQ(Write_Value(0x4013e, 1), 1u);
    EXPECT_EQ(x->hdrExpBase, 0u) << "suppression runs on the short base";
    EXPECT_EQ(x->hdrExpBaseApplied, 0u);
    // In DOL2 the index runs opposite to the base selection: base 0 uses exposure index 1 and base
    // 1 uses index 0.
    EXPECT_EQ(x->expBaseIdx, 1u);
    EXPECT_NE(Log_Text().find("HDR exposure base change to 0 done."), std::string::npos);
    EXPECT_EQ(Write_Value(0x40140, 1), 0u) << "the long base is refused while suppression is on";
    // Leaving suppression takes the base from the tuning, which is still 1, and not from the
    // request refused just before.
    EXPECT_EQ(Write_Value(0x4013e, 0), 0u);
    EXPECT_EQ(x->hdrExpBase, 1u) << "back to the tuning's base";
    EXPECT_EQ(x->expBaseIdx, 0u);
    EXPECT_EQ(Write_Value(0x40140, 0), 0u);
    EXPECT_EQ(x->expBaseIdx, 1u);
    EXPECT_EQ(Read_Value(0x40140), 0u);
    // Linear mode: nothing to switch.
    AEC_Deinit(handle);
    handle = nullptr;
    Make();
    x = Ctx();
    // The word that comes back is the base already in use, whatever was asked for.
    EXPECT_EQ(Write_Value(0x40140, 0), x->hdrExpBase);
}

TEST_F(AeApi, HdrOnlyIdsWarnInModesThatCannotTakeThem)
{
    struct Case {
        u32 mode, id, in, stored;
        const char *warn;
    };
    // The limit of 0x40145 follows the number of exposures: 1 for two, 2 for three and 3 for four.
    // A value at the limit passes silently, as 3 does in DOL4, while 4 is cut to 3 with a warning.
    // In linear mode both ids end at 0.
    const Case cases[] = {
        {AE_HDR_LINEAR, 0x40144, 1, 0, "CID:0, current sensor mode(0) not hdr don't support this mode!!"},
        {AE_HDR_DOL3, 0x40144, 1, 1, nullptr},
        {AE_HDR_DOL2, 0x40145, 3, 1, "CID:0, DOL2 or STITCH2 Mode only support max value is:1"},
        {AE_HDR_STITCH3, 0x40145, 3, 2, "CID:0, DOL3 or STITCH3 Mode only support max value is:2"},
        {AE_HDR_DOL4, 0x40145, 4, 3, "CID:0, DOL4 Mode only support max value is:3"},
        {AE_HDR_DOL4, 0x40145, 3, 3, nullptr},
        {AE_HDR_LINEAR, 0x40145, 1, 0, "not hdr"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << std::hex << c.id);
        // The sensor mode is given to Make, so each case needs a new instance.
        if (handle != nullptr) AEC_Deinit(handle);
        handle = nullptr;
        Make(c.mode);
        Clear_Log();
        EXPECT_EQ(Write_Value(c.id, c.in), c.stored);
        EXPECT_EQ(Read_Value(c.id), c.stored);
        const std::string log = Log_Text();
        if (c.warn != nullptr)
            EXPECT_NE(log.find(c.warn), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("support"), std::string::npos) << log;
    }
}

TEST_F(AeApi, AntiFlickerWritesRebuildTheTableOnlyOnAChange)
{
    Make();
    ae_context_t *x = Ctx();
    // This log line stands for one build of the exposure table; counting it after the log is
    // cleared gives the builds caused by a single write.
    const std::string rebuilt = "Exposure table max index";
    struct Case {
        u32 id, in, stored;
        size_t rebuilds;
    };
    // The comparison is made after limiting: 5 for 0x40147 becomes 1, which is already stored, so
    // nothing is rebuilt. The frequency is held between 40 and 70. The last row stores the
    // automatic detection switch, which does not cause a rebuild.
    const Case cases[] = {
        {0x40149, 60, 60, 1}, {0x40149, 60, 60, 0}, {0x40149, 90, 70, 1}, {0x40149, 10, 40, 1},
        {0x40147, 1, 1, 1},   {0x40147, 5, 1, 0},   {0x4014a, 7, 2, 1},   {0x4014a, 2, 2, 0},
        {0x40148, 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << std::dec << " " << c.in);
        Clear_Log();
        EXPECT_EQ(Write_Value(c.id, c.in), c.stored);
        EXPECT_EQ(Read_Value(c.id), c.stored);
        EXPECT_EQ(Count_Of(Log_Text(), rebuilt), c.rebuilds);
    }
    EXPECT_EQ(x->pTuning, &tuning) << "the fields are the tuning block's own";
    EXPECT_EQ(tuning.antiFlickerFrequency, 40);
    EXPECT_EQ(x->adbFreqApplied, 40);
    // Light on 40 Hz mains flickers at 80 Hz, and 1 / 80 s is 12.5 ms, or 12,500,000 ns.
    EXPECT_EQ(x->flickerStepNs, 12500000u) << "the table follows 40 Hz";
    EXPECT_EQ(tuning.antiFlickerEnable, 1);
    EXPECT_EQ(tuning.antiFlickerForceMode, 2);
    EXPECT_EQ(tuning.autoFlickerDetect, 1);
}

TEST_F(AeApi, LuxIndexWhileAeIsOffRefreshesTheRows)
{
    auto &t = tuning.aecLuxConvTab;
    t.validSize = 2;
    // Copying the row first leaves the region and the target as the only differences, so a changed
    // target can come only from the lux index.
    t.rows[1] = t.rows[0];
    t.rows[0].region = 100;
    t.rows[0].params[0] = 100;
    t.rows[1].region = 1000;
    t.rows[1].params[0] = 300;
    Make();
    ae_context_t *x = Ctx();
    const u32 at200 = x->luxConvRow.aeTarget;
    ASSERT_EQ(at200, 122u);  // lux 200: 100 + 200 x 100 / 900
    // AE on: stored, the rows wait for the lux refresh of the next frame.
    x->aeEnable = 1;
    // At 550 the interpolated target would be 100 + 450 x 200 / 900 = 200, so the row still
    // holding the earlier value shows that no refresh took place.
    EXPECT_EQ(Write_Value(0x40103, 550), 550u);
    EXPECT_EQ(x->luxConvRow.aeTarget, at200);
    // AE off: stored limited, the rows follow at once.
    x->aeEnable = 0;
    // The index comes back as 1000, which is also the last row's region, so the target is that
    // row's 300 with no interpolation.
    EXPECT_EQ(Write_Value(0x40103, 1200), 1000u);
    EXPECT_EQ(x->luxIndex, 1000u);
    EXPECT_EQ(x->luxConvRow.aeTarget, 300u);
    EXPECT_EQ(x->lastLuxIdx, 1000u);
    EXPECT_EQ(Read_Value(0x40103), 1000u);
    // The manual switch forces the next refresh.
    EXPECT_EQ(Write_Value(0x40125, 0), 0u);
    // 1010 is the current index plus 10. The remembered index no longer matches, so the next
    // comparison finds a change even though the lux index stayed at 1000.
    EXPECT_EQ(x->lastLuxIdx, 1010u);
}

TEST_F(AeApi, EnableSwitchIsReportedByTheNextOutput)
{
    Make();
    ae_context_t *x = Ctx();
    x->aeEnable = 1;
    // The stitch state and the gains start away from their reset values, so the checks below fail
    // if the switch leaves them alone.
    x->stitchFrameCnt = 3;
    x->stitchConverged = 1;
    for (u32 &g : x->lumaCompGain) g = 5000;
    EXPECT_EQ(Write_Value(0x40101, 0), 0u);
    EXPECT_EQ(x->aeEnable, 0u);
    EXPECT_EQ(x->requestedEnable, 0u);
    EXPECT_EQ(x->enableChanged, 1);
    EXPECT_EQ(x->stitchFrameCnt, 0);
    EXPECT_EQ(x->stitchConverged, 0);
    for (u32 g : x->lumaCompGain) EXPECT_EQ(g, 4096u);
    EXPECT_EQ(Read_Value(0x40101), 0u);
    EXPECT_EQ(Write_Value(0x40101, 9), 1u);
    EXPECT_EQ(x->requestedEnable, 1u);
}

TEST_F(AeApi, RoiWritesGoToTheSelectedRoiAndItsRegisters)
{
    Make();
    ae_context_t *x = Ctx();
    ASSERT_EQ(x->aeStatsSel, 5);  // built-in tuning: YUV statistics, ROI as a mesh
    EXPECT_EQ(Write_Value(0x4013c, 9), 6u);
    EXPECT_EQ(Write_Value(0x4013c, 0), 0u);
    EXPECT_EQ(Read_Value(0x4013c), 0u);
    // Selecting 0 sends the ROI ids that follow to the RAW record; 1 sends the same ids to the YUV
    // record. This has to come before the coordinates are written.
    EXPECT_EQ(Write_Value(0x40136, 0), 0u);
    // RAW ROI in sensor pixels: bw = 1920 / 64 = 30, bh = 1080 / 64 = 16.
    EXPECT_EQ(Write_Value(0x40138, 40), 31u);
    EXPECT_EQ(x->rawRoi.x, 31);
    // The grid is 32 cells wide and x is already 31, so a single column remains. The position has
    // to be written before the width for this limit to apply.
    EXPECT_EQ(Write_Value(0x4013a, 10), 1u) << "the width is cut to the grid";
    EXPECT_EQ(Write_Value(0x40139, 2), 2u);
    EXPECT_EQ(Write_Value(0x4013b, 0), 1u);
    EXPECT_EQ(Write_Value(0x40137, 0x101), 1u);
    EXPECT_EQ(x->statsCtrl.rawRoiReg.enable, 1);
    // A grid cell measures two blocks each way, 60 by 32 pixels. The ROI therefore starts at 1860
    // and, being 60 wide, ends exactly at the image width of 1920.
    EXPECT_EQ(x->statsCtrl.rawRoiReg.x, 31 * 60);
    EXPECT_EQ(x->statsCtrl.rawRoiReg.y, 2 * 32);
    EXPECT_EQ(x->statsCtrl.rawRoiReg.w, 60);
    EXPECT_EQ(x->statsCtrl.rawRoiReg.h, 32);
    EXPECT_EQ(Read_Value(0x40138), 31u);
    EXPECT_EQ(Read_Value(0x4013a), 1u);
    // The YUV ROI is a separate record.
    EXPECT_EQ(Write_Value(0x40136, 1), 1u);
    EXPECT_EQ(Read_Value(0x40138), x->yuvRoi.x);
    EXPECT_EQ(Write_Value(0x40138, 4), 4u);
    EXPECT_EQ(x->yuvRoi.x, 4);
    EXPECT_EQ(x->rawRoi.x, 31);
    // Switching the YUV ROI off brings the table mesh back.
    x->statsCtrl.weightMesh[0] = 9;
    // The YUV record is still the selected one, so it is the YUV ROI that goes off. The 9 planted
    // in the mesh must be replaced by the table's weight.
    EXPECT_EQ(Write_Value(0x40137, 0), 0u);
    EXPECT_EQ(x->weightRoi.enable, 0);
    EXPECT_EQ(x->statsCtrl.weightMesh[0], 1u);
}

TEST_F(AeApi, SizeBoundIdsFollowTheImageAndTheTable)
{
    Ae_Test_Knees(tuning);
    Make();
    ae_context_t *x = Ctx();
    const u32 top = x->expTableMaxIndex;
    // Guards the last cases: index 3 must lie inside the table to be stored unchanged.
    ASSERT_GT(top, 100u);
    struct Case {
        u32 id, in, stored;
    };
    // For a 1920 by 1080 image the first and third ids stop one short of half the size, 959 and
    // 539, and the second and fourth one short of the full size, 1919 and 1079. The exposure index
    // stops at the last table entry.
    const Case cases[] = {
        {0x40166, 5000, 959}, {0x40167, 5000, 1919}, {0x40168, 5000, 539}, {0x40169, 5000, 1079},
        {0x40166, 100, 100},  {0x4016b, 5000, top},  {0x4016b, 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << std::dec << " " << c.in);
        EXPECT_EQ(Write_Value(c.id, c.in), c.stored);
        EXPECT_EQ(Read_Value(c.id), c.stored);
    }
    EXPECT_EQ(x->cropLeft, 100);
    EXPECT_EQ(x->manualExpIndex, 3);
    EXPECT_EQ(Write_Value(0x40143, 0), 0u);
    // Method 0 takes a quarter of the line time; adding 2 before the division rounds to the
    // nearest value, with halves going up.
    EXPECT_EQ(x->lux1Exposure, (IMX415_LINE_TIME + 2) / 4);
    EXPECT_EQ(Write_Value(0x40143, 1), 1u);
    EXPECT_EQ(x->lux1Exposure, 1024u);
    EXPECT_NE(Log_Text().find("CID:0, lux1Exposure=1024"), std::string::npos);
}

TEST_F(AeApi, RatioMaximaMarkTheRatioThatChanged)
{
    Make(AE_HDR_DOL3);
    ae_context_t *x = Ctx();
    struct Case {
        u32 id, in;
        u8 bits;
    };
    // A known start of 32 makes the first write of 32 to each of the first two ids a write without
    // change, which must leave the bits at 0.
    x->luxConvRow.aeLmRatioMax = 32;
    x->luxConvRow.aeMsRatioMax = 32;
    x->luxConvRow.aeSvsRatioMax = 32;
    // The three ids own bits 0, 1 and 2. The 300 is limited to 256, which still differs from 32
    // and so sets its bit.
    const Case cases[] = {{0x4012f, 32, 0}, {0x4012f, 64, 1}, {0x40131, 32, 0}, {0x40131, 300, 2}, {0x40133, 16, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << std::dec << " " << c.in);
        // Cleared for each case so that a bit left by an earlier write cannot stand in for this
        // one.
        x->hdrRatioChangedBits = 0;
        Write_Value(c.id, c.in);
        EXPECT_EQ(x->hdrRatioChangedBits, c.bits);
    }
}

TEST_F(AeApi, FaceSwitchesResetTheFaceMetering)
{
    Make();
    ae_context_t *x = Ctx();
    x->faceInCnt = 3;
    x->faceOutCnt = 2;
    // The mesh weight and the window are planted as if face metering had changed them. Switching
    // it off has to undo both: the weight returns to 1 and the window is disabled and widened to
    // the full 1920.
    x->statsCtrl.weightMesh[100] = 15;
    x->statsCtrl.yuvWindow[1] = {1, 10, 10, 20, 20};
    EXPECT_EQ(Write_Value(0x4014b, 0), 0u);
    EXPECT_EQ(x->faceAeEnable, 0u);
    EXPECT_EQ(x->faceInCnt, 0u);
    EXPECT_EQ(x->faceOutCnt, 0u);
    EXPECT_EQ(x->statsCtrl.weightMesh[100], 1u) << "the table mesh is back";
    EXPECT_EQ(x->statsCtrl.yuvWindow[1].enable, 0);
    EXPECT_EQ(x->statsCtrl.yuvWindow[1].w, 1920);
    // FACE_STATS_SEL: 1 restores the mesh, 0 the windows; the RAW face mesh is forgotten.
    x->faceRawRoiSet = 1;
    x->statsCtrl.weightMesh[100] = 15;
    EXPECT_EQ(Write_Value(0x4014c, 4), 1u);
    EXPECT_EQ(x->statsCtrl.weightMesh[100], 1u);
    EXPECT_EQ(x->faceRawRoiSet, 0);
    // The window is changed only now, after the selection of 1, so its reset can be credited to
    // the selection of 0 that follows.
    x->statsCtrl.yuvWindow[0] = {1, 10, 10, 20, 20};
    EXPECT_EQ(Write_Value(0x4014c, 0), 0u);
    EXPECT_EQ(x->statsCtrl.yuvWindow[0].enable, 0);
}

}  // namespace
