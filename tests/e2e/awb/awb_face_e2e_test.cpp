// Face AWB end to end: lumacam on the default board (imx415) looking at a card of one misleading
// colour under 6504 K, with three grey patches and a light-skin face in the middle. The card's
// colour is what a grey shows under a warm light, so the AWB takes most of the frame for a warm
// light and leaves the greys blue. The face, described by "evt" lines, tells the AWB where the light
// lies: its skin colour against the skin references of the committed calibration (the simulated
// sensor's view of the simulation's skin under each calibration light), with the committed
// tuning's face AWB values switched on.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "awb_run.h"
#include "face_run.h"
#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_text.h"

namespace {

// The last frames (by number) judged, once the AWB has settled on what it sees: ten frames it
// called stable after, with face AWB on, its tenth estimation cycle with the face (every third
// frame the AWB runs). A run that never settles ends after k_awbLimit of the AWB's frames.
constexpr u32 k_judged = 30, k_awbLimit = 130;
// The frames streamed past the judged ones: the AWB's lines of the last frames may be cut.
constexpr u32 k_judgedMargin = 5;

// The face AWB's cycle lines ("FrameN:%6d,faceProb:%3d,predictLihgt:...,faceIn/Out:(%6d,%6d)") by frame.
struct face_line {
    u32 prob = 0, in = 0, out = 0;
};
std::map<u32, face_line> Face_Lines(const std::string &out)
{
    std::map<u32, face_line> v;
    for (size_t at = out.find(",predictLihgt:"); at != std::string::npos; at = out.find(",predictLihgt:", at + 1)) {
        const size_t f = out.rfind("FrameN:", at);
        const size_t io = out.find("faceIn/Out:(", at);
        u32 frame = 0;
        face_line l;
        if (f == std::string::npos || io == std::string::npos || sscanf(out.c_str() + f, "FrameN:%u", &frame) != 1 ||
            sscanf(out.c_str() + f, "FrameN:%*u,faceProb:%u", &l.prob) != 1 ||
            sscanf(out.c_str() + io, "faceIn/Out:(%u,%u)", &l.in, &l.out) != 2)
            continue;
        v[frame] = l;
    }
    return v;
}

// The first frame judged (0: the output does not show it yet): after ten stable frames that
// begin, with face AWB on, after a face line counting ten cycles with the face.
u32 Judged_From(const std::string &out, bool faceAwb)
{
    const auto frames = Awb_Frames(out);
    u32 from = 1;
    if (faceAwb) {
        from = 0;
        for (const auto &[frame, l] : Face_Lines(out))
            if (l.in >= 10) {
                from = frame + 1;
                break;
            }
        if (from == 0) return 0;
    }
    const u32 stable = Awb_Stable_From(frames, from);
    return stable == 0 ? 0 : stable + 10;
}

// The first frame judged of a finished run: as above, or for a run that never settled the last
// k_judged frames (0: the run ended early).
u32 Judged_From(const run_result &r, bool faceAwb)
{
    const u32 from = Judged_From(r.out, faceAwb);
    if (from != 0) return from;
    const auto frames = Awb_Frames(r.out);
    return frames.size() < k_awbLimit ? 0 : frames.rbegin()->first - k_judged;
}

// Whether the output shows the judged frames (and a margin), or the AWB has run k_awbLimit frames.
bool Judged_Printed(const std::string &out, bool faceAwb)
{
    const auto frames = Awb_Frames(out);
    if (frames.empty()) return false;
    const u32 from = Judged_From(out, faceAwb);
    return (from != 0 && frames.rbegin()->first >= from + k_judged + k_judgedMargin) || frames.size() >= k_awbLimit;
}

// Streams until the output shows the judged frames; the faces arrive with the AWB's first frame,
// log mode 1 with them (the face lines of every fifth frame, and every frame's input line with the
// face record).
run_result Run_Face_Awb(bool faceAwb)
{
    lumacam_run run = {.recordKeep = k_recordKeepShort, .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 300)};
    // The card: a grey's colour under 2856 K.
    run.boardJson =
        R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": )" + Face_Awb_Scene(2856) + "}";
    run.files = Face_Awb_Files(faceAwb);
    run.stages = {{"", "log:levelMask=4333333544333,sw3aMask=2,ispMask=1\n"
                       "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n"},
                  {", AWB_STABLE=", "evt:camid=0,id=40203,dirt=0,data=1\n" + Face_Patch_Events()},
                  Stop_Once([faceAwb](const std::string &out) { return Judged_Printed(out, faceAwb); })};
    for (const auto &f : run.files) EXPECT_FALSE(f.second.empty()) << f.first;
    return Run_Lumacam_In_Test(faceAwb ? "awb_face_on" : "awb_face_off", run);
}

// The grey patches' mean angular error over the judged frames (-1: none recorded).
double Grey_Error(const run_result &r, bool faceAwb, u32 *frames)
{
    const auto grey = Awb_Grey_Rows(r.journal.get());
    const u32 from = Judged_From(r, faceAwb);
    double sum = 0;
    *frames = 0;
    for (auto it = grey.lower_bound(from); from != 0 && it != grey.end() && it->first < from + k_judged; ++it) {
        EXPECT_EQ(it->second.patches, 3u) << "frame " << it->first;
        sum += it->second.mean;
        ++*frames;
    }
    return *frames != 0 ? sum / *frames : -1;
}

TEST(AwbFaceE2e, AFaceBalancesAMisleadingSceneCloserToNeutral)
{
    const run_result off = Run_Face_Awb(false);
    ASSERT_EQ(off.status, 0) << off.error;
    ASSERT_NE(off.journal, nullptr);
    const run_result on = Run_Face_Awb(true);
    ASSERT_EQ(on.status, 0) << on.error;
    ASSERT_NE(on.journal, nullptr);
    for (const run_result *r : {&off, &on})
        EXPECT_EQ(Count_Of(r->out, "lumacam-sim:"), Count_Of(r->out, "not acknowledged"))
            << "the board refused something besides the start-up probes";

    u32 nOff = 0, nOn = 0;
    const double errOff = Grey_Error(off, false, &nOff), errOn = Grey_Error(on, true, &nOn);
    ASSERT_GE(nOff, 20u);
    ASSERT_GE(nOn, 20u);
    printf("grey error: face AWB off %.2f deg, on %.2f deg\n", errOff, errOn);
    // The misleading card pulls the AWB well off; the face brings the greys at least halfway back.
    EXPECT_GT(errOff, 3.0);
    EXPECT_LE(errOn, errOff / 2);

    // Face AWB ran on the face: ten estimation cycles with it before the judged frames, and no
    // face line at all while it is off.
    EXPECT_EQ(Count_Of(off.out, ",predictLihgt:"), 0u);
    const auto lines = Face_Lines(on.out);
    ASSERT_FALSE(lines.empty()) << "no face AWB line";
    auto before = lines.lower_bound(Judged_From(on, true));
    ASSERT_NE(before, lines.begin());
    --before;
    EXPECT_GE(before->second.in, 10u) << "frame " << before->first;
    EXPECT_EQ(before->second.out, 0u);
    EXPECT_EQ(before->second.prob, 100u);

    // The face record as the AWB read it on every frame once the events had written it whole is
    // what they wrote: the tuning's scaling to 80 % is the AWB's own copy's.
    char record[64];
    snprintf(record, sizeof record, "face[1](%u,%u,%u,%u)", k_faceDetectRect[0], k_faceDetectRect[1],
             k_faceDetectRect[2], k_faceDetectRect[3]);
    const size_t first = on.out.find(std::string(",") + record);
    ASSERT_NE(first, std::string::npos) << "the AWB never read the face";
    const std::string whole = on.out.substr(first);
    const auto awbFrames = Awb_Frames(on.out);
    ASSERT_FALSE(awbFrames.empty());
    EXPECT_GE(Count_Of(whole, record), awbFrames.size() - 1 - 10);
    EXPECT_EQ(Count_Of(whole, ",face["), Count_Of(whole, record));
}

}  // namespace
