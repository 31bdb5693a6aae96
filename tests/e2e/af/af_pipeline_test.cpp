// AF inside camera 0's real pipeline on the default simulated board (imx415 behind a dw9714 VCM),
// in process: the AF window reaches the AF statistics block's registers and repeats there frame
// after frame until it changes; a lens target AF posts for frame n goes out with the sensor node's
// write applied in frame n, the board runs it after a start of frame and samples it as the lens of
// the next frame, so the statistics that see it reach AF a frame after the next pass: the climb
// reads a position no earlier than two frames after it posted it ("afMoveSkipFrame" 1).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "camera0_pipeline.h"
#include "isp/sim_engine.h"
#include "isp/sim_isp_test.h"
#include "test_build.h"

namespace {

constexpr u32 k_winXy = 0x83C02298u, k_winWh = 0x83C0229Cu;

s32 Take_Result(layer_cbs_t *, request_t *) { return RET_OK; }
s32 Take_Notice(layer_cbs_t *, notify_msg_t *) { return RET_OK; }

// One "AF_Set_HW_ROI" line: the frame and the window it gave AFSTAT.
struct roi_line {
    u32 frame, x, y, w, h;
};
std::vector<roi_line> Roi_Lines(const std::string &log)
{
    std::vector<roi_line> out;
    for (size_t at = log.find("AF_Set_HW_ROI("); at != std::string::npos; at = log.find("AF_Set_HW_ROI(", at + 1)) {
        const size_t f = log.find("FrameN:", at);
        roi_line l{};
        if (f != std::string::npos &&
            std::sscanf(log.c_str() + f, "FrameN:%u,roi(%u,%u,%u,%u)", &l.frame, &l.x, &l.y, &l.w, &l.h) == 5)
            out.push_back(l);
    }
    return out;
}

// The sensor node's "afMode" line per frame: the focus target it handed the actuator.
std::map<u32, u32> Targets(const std::string &log)
{
    std::map<u32, u32> out;
    for (size_t at = log.find("Af_Request("); at != std::string::npos; at = log.find("Af_Request(", at + 1)) {
        const size_t f = log.find("FrameN:", at);
        u32 frame = 0, mode = 0, zoom = 0, focus = 0;
        if (f != std::string::npos &&
            std::sscanf(log.c_str() + f, "FrameN:%u, afMode %u, zoom:%u, focus:%u", &frame, &mode, &zoom, &focus) == 4)
            out[frame] = focus;
    }
    return out;
}

// The climb's lines: the frame, the position it names and the focus value it read.
struct climb_line {
    u32 frame;
    s32 pos;
};
std::vector<climb_line> Climb_Lines(const std::string &log)
{
    std::vector<climb_line> out;
    for (size_t at = log.find(",AF_Pos["); at != std::string::npos; at = log.find(",AF_Pos[", at + 1)) {
        const size_t f = log.rfind("FrameN:", at);
        climb_line l{};
        if (f != std::string::npos && std::sscanf(log.c_str() + f, "FrameN:%u", &l.frame) == 1 &&
            std::sscanf(log.c_str() + at, ",AF_Pos[%d]", &l.pos) == 1)
            out.push_back(l);
    }
    return out;
}

class AfPipeline : public Camera0_Pipeline {
protected:
    void TearDown() override
    {
        Camera0_Pipeline::TearDown();
        for (metadata_t *&md : m_reqMd)
            if (md != nullptr) Metadata_Destroy(&md);
    }
    void Start()
    {
        const u32 afMode = 1;
        ASSERT_EQ(Metadata_Set(m_md, META_TAG_AF_MODE, &afMode, sizeof afMode), 0);
        m_upper.Process_Result = Take_Result;
        m_upper.Notify = Take_Notice;
        Create_And_Stream_On(&m_upper);
        if (HasFatalFailure()) return;
        for (metadata_t *&md : m_reqMd) md = Metadata_Create();
    }
    // Runs requests from m_next until `frames` more completed; what went wrong, or empty.
    std::string Run_Requests(u32 frames)
    {
        for (u32 end = m_next + frames; m_next < end && m_next < k_requests; ++m_next) {
            const std::string error = Execute_Request(m_next, m_reqMd[m_next]);
            if (!error.empty()) return error;
        }
        return "";
    }
    // Runs requests until the log holds `count` lines with `text`, at most `frames` more (the
    // log is read every ten frames: it grows by every group's DEBUG lines).
    std::string Run_Until(const char *text, u32 count, u32 frames)
    {
        for (u32 i = 0; i < frames; i += 10) {
            if (Count_Of(Log_Text(), text) >= count) return "";
            const std::string e = Run_Requests(10);
            if (!e.empty()) return e;
        }
        return Count_Of(Log_Text(), text) >= count ? "" : std::string("no ") + text + " line";
    }
    // An AF event through the pipeline's event path.
    void Af_Event(u32 id, u32 data)
    {
        node_event_t e = {META_EVT_STATUS_PENDING, 0, id, META_EVT_DIRT_WRITE, data, 0, nullptr, 0, 0};
        ASSERT_TRUE(Ret_Is_Ok(Pipeline_Handle_Event(m_pipe, &e))) << std::hex << id;
        ASSERT_EQ(e.status, (u32)META_EVT_STATUS_HANDLED) << std::hex << id;
    }
    static constexpr u32 k_requests = 300;
    layer_cbs_t m_upper{};
    metadata_t *m_reqMd[k_requests] = {};
    u32 m_next = 0;
};

// The values the camera's applied buffers wrote to `addr`, with their apply frames, in order.
std::vector<std::pair<u32, u32>> Writes_Of(u32 addr)
{
    std::vector<std::pair<u32, u32>> out;
    for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Journal())
        if (r.camera == 0 && r.bus == CMD_BUS_AHB)
            for (const sim_isp_cmd_entry_t &e : r.entries)
                if (e.regAddr == addr && e.access != CMD_ACCESS_READ) out.push_back({r.applyFrameNum, e.value});
    return out;
}

TEST_F(AfPipeline, WindowReachesAfstatAndRepeatsUntilItChanges)
{
    Start();
    if (HasFatalFailure()) return;
    Af_Event(0x40302, 1);  // the window lines
    ASSERT_EQ(Run_Requests(30), "");
    // A window a third of the image from its left and top, a third wide and high (fifteenths).
    Af_Event(0x40311, 5);
    Af_Event(0x40312, 5);
    Af_Event(0x40313, 5);
    Af_Event(0x40314, 5);
    ASSERT_EQ(Run_Requests(30), "");
    ASSERT_TRUE(Ret_Is_Ok(m_pipe->Stream_Off(m_pipe)));
    const std::vector<roi_line> rois = Roi_Lines(Log_Text());
    ASSERT_FALSE(rois.empty());
    const roi_line first = rois.front();
    roi_line changed{};
    for (const roi_line &l : rois)
        if (changed.frame == 0 && (l.x != first.x || l.y != first.y || l.w != first.w || l.h != first.h)) changed = l;
    ASSERT_NE(changed.frame, 0u) << "the window events changed the window";
    // 5/15 of 1920 x 1080, even origins.
    EXPECT_EQ(changed.x, 640u);
    EXPECT_EQ(changed.y, 360u);
    const u32 xy0 = first.x | first.y << 16, wh0 = first.w | first.h << 16;
    const u32 xy1 = changed.x | changed.y << 16, wh1 = changed.w | changed.h << 16;
    // Every frame's write carries the window AFSTAT holds: the first until the change, the new one
    // from at most two frames after the frame AF set it.
    const auto xy = Writes_Of(k_winXy), wh = Writes_Of(k_winWh);
    ASSERT_EQ(xy.size(), wh.size());
    u32 firstNew = 0, writesOld = 0;
    for (size_t i = 0; i < xy.size(); i++) {
        if (xy[i].first <= first.frame) continue;  // before AF's first window
        if (xy[i].second == xy1 && wh[i].second == wh1) {
            if (firstNew == 0) firstNew = xy[i].first;
            continue;
        }
        EXPECT_EQ(firstNew, 0u) << "frame " << xy[i].first << " went back to another window";
        EXPECT_EQ(xy[i].second, xy0) << "frame " << xy[i].first;
        EXPECT_EQ(wh[i].second, wh0) << "frame " << xy[i].first;
        writesOld++;
    }
    EXPECT_GE(writesOld, 10u) << "the first window repeated frame after frame";
    ASSERT_NE(firstNew, 0u);
    EXPECT_GE(firstNew, changed.frame);
    EXPECT_LE(firstNew, changed.frame + 2);
    EXPECT_EQ(Sim_Isp_Test_Reg(k_winXy), xy1);
    EXPECT_EQ(Sim_Isp_Test_Reg(k_winWh), wh1);
}

// The dw9714's writes the board executed: the position, the apply frame the firmware gave the
// buffer and the board's frame whose start of frame it followed.
struct motor_write {
    u32 applyFrame, sof;
    s32 pos;
};
std::vector<motor_write> Motor_Writes()
{
    std::vector<motor_write> out;
    for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Journal())
        if (r.camera == 0 && r.bus == CMD_BUS_I2C && r.result == 0)
            for (const sim_isp_cmd_entry_t &e : r.entries)
                if (e.slaveAddr == 0x0C && e.access != CMD_ACCESS_READ)
                    out.push_back({r.applyFrameNum, r.sof, static_cast<s32>(((e.regAddr & 0x3F) << 4 | (e.value & 0xFF) >> 4))});
    return out;
}

TEST_F(AfPipeline, LensTargetGoesOutInItsFrameAndTheClimbReadsItAfterTheSettleFrame)
{
    Start();
    if (HasFatalFailure()) return;
    Af_Event(0x40302, 1);  // the climb's lines
    ASSERT_EQ(Run_Requests(60), "");
    ASSERT_TRUE(Ret_Is_Ok(m_pipe->Stream_Off(m_pipe)));
    const std::string log = Log_Text();
    std::map<u32, s32> lens;  // the board's frame -> the lens position at its start
    for (const sim_engine_exposure_rec_t &e : Sim_Engine_Test_Exposures(0)) lens[e.frame] = e.lensPosition;
    const std::map<u32, u32> targets = Targets(log);
    std::map<s32, u32> postedAt;  // target -> the frame AF last posted it for (a search revisits)
    const std::vector<motor_write> writes = Motor_Writes();
    ASSERT_GE(writes.size(), 5u) << "the first search moved the lens";
    std::map<u32, s32> lastInFrame;  // the board's frame -> the last position written in it
    for (const motor_write &w : writes) {
        // The sensor node writes the target in the frame AF posted it for...
        const auto t = targets.find(w.applyFrame);
        ASSERT_NE(t, targets.end()) << "apply frame " << w.applyFrame;
        EXPECT_EQ(static_cast<s32>(t->second), w.pos) << "apply frame " << w.applyFrame;
        lastInFrame[w.sof] = w.pos;
    }
    // ...the board runs it after a start of frame, and the lens takes it at the next one (a
    // late pass of a slow build may leave two writes in one frame: the later one holds).
    for (const auto &[sof, pos] : lastInFrame) {
        if (lens.count(sof + 1) != 0) {
            EXPECT_EQ(lens[sof + 1], pos) << "board frame " << sof;
        }
    }
    // So the statistics that see a move come a frame after the one that follows its posting: the
    // climb reads a position at the earliest two frames after the frame that posted it.
    const std::vector<climb_line> climb = Climb_Lines(log);
    ASSERT_GE(climb.size(), 4u);
    u32 checked = 0;
    for (const climb_line &c : climb) {
        // The first frame of the run of frames that held the target the read names.
        u32 posted = 0;
        s32 held = -1;
        for (const auto &[frame, target] : targets) {
            if (frame >= c.frame) break;
            if (static_cast<s32>(target) != held) posted = frame;
            held = static_cast<s32>(target);
        }
        if (held != c.pos || posted == 0) continue;
        EXPECT_GE(c.frame, posted + 2) << "the climb read " << c.pos << " in frame " << c.frame;
        checked++;
    }
    EXPECT_GE(checked, 4u);
}


// A face from a 3840 x 2160 detector on the 1920 x 1080 image: AFSTAT's window becomes the face
// scaled to the image, the face held still starts one search (and no second while it stays), and
// once the face is gone for the out-frames the normal window comes back.
TEST_F(AfPipeline, FaceWindowIsTheScaledFaceStartsOneSearchAndGoesWithIt)
{
    // Some two hundred frames at the frame rate, the first search's included: a sanitizer build
    // on a loaded machine has taken longer than a case's time limit for them.
    if (!k_realTimeBuild) GTEST_SKIP() << "two hundred paced frames need a plain build";
    // The 3A's INFO lines and every other group's warnings only: this case streams some two
    // hundred frames, and a sanitizer build writing every DEBUG line does not get there in time.
    Log_To_Test_File("pipeline.log", 0x2222222422222ul);
    Start();
    if (HasFatalFailure()) return;
    Af_Event(0x40302, 2);  // the trigger lines
    ASSERT_EQ(Run_Until("[MoveComplete]", 1, 250), "") << "the first search";
    ASSERT_EQ(Run_Requests(5), "");
    const u32 normalXy = Sim_Isp_Test_Reg(k_winXy), normalWh = Sim_Isp_Test_Reg(k_winWh);
    const size_t trigBefore = Count_Of(Log_Text(), ",AFTrig:");
    // A large face (a third of the detector's area): its window is the rectangle itself.
    const u32 faceEvents[][2] = {{0x40501, 3840}, {0x40502, 2160}, {0x40503, 1}, {0x40504, 0}, {0x40505, 90},
                                 {0x40507, 1600}, {0x40508, 800},  {0x40509, 1280}, {0x4050a, 1080}};
    for (const auto &e : faceEvents) {
        node_event_t evt = {META_EVT_STATUS_PENDING, 0, e[0], META_EVT_DIRT_WRITE, e[1], 0, nullptr, 0, 0};
        ASSERT_TRUE(Ret_Is_Ok(Pipeline_Handle_Event(m_pipe, &evt))) << std::hex << e[0];
    }
    ASSERT_EQ(Run_Until(",AFTrig:", trigBefore + 1, 60), "") << "the steady face starts a search";
    ASSERT_EQ(Run_Requests(20), "");
    EXPECT_EQ(Count_Of(Log_Text(), ",AFTrig:"), trigBefore + 1) << "one search for the held face";
    // The face scaled by 1920 / 3840 and 1080 / 2160.
    const u32 faceXy = 800u | 400u << 16, faceWh = 640u | 540u << 16;
    EXPECT_EQ(Sim_Isp_Test_Reg(k_winXy), faceXy);
    EXPECT_EQ(Sim_Isp_Test_Reg(k_winWh), faceWh);
    node_event_t none = {META_EVT_STATUS_PENDING, 0, 0x40503, META_EVT_DIRT_WRITE, 0, 0, nullptr, 0, 0};
    ASSERT_TRUE(Ret_Is_Ok(Pipeline_Handle_Event(m_pipe, &none)));
    ASSERT_EQ(Run_Requests(20), "");
    ASSERT_TRUE(Ret_Is_Ok(m_pipe->Stream_Off(m_pipe)));
    EXPECT_NE(normalXy, faceXy);
    EXPECT_EQ(Sim_Isp_Test_Reg(k_winXy), normalXy);
    EXPECT_EQ(Sim_Isp_Test_Reg(k_winWh), normalWh);
}

}  // namespace
