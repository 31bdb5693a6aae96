// Video nodes: acquisition by bus information with reference counts, control-only nodes streamed
// by the private controls, the pixel-format table and refused indices.
#include <fcntl.h>

#include <cstring>
#include <vector>

#include "isp_stream_if.h"
#include "mem/sim_mem_test.h"
#include "v4l2_test_support.h"

namespace {

// Exercises the acquire, stream and release cycle of the video core and observes it from outside,
// through the simulated opens, calls and controls and through the log. Acquired nodes are kept in
// g_pV4lCoreTbl, and the stream calls name them by camera and stream index, so a node must be
// acquired and given a reserved buffer before it can stream. Camera -1 stands for the
// configuration node. Opens_Of filters the open descriptors by camera, which keeps the counts for
// one camera apart from the rest.
std::vector<sim_video_open_info_t> Opens_Of(s32 camera)
{
    std::vector<sim_video_open_info_t> out;
    for (const auto &o : Sim_Test_Video_Opens())
        if (o.camera == camera) out.push_back(o);
    return out;
}

// As a probe hook, a non-zero return marks the sensor as not probed, so camera 1 fails while 0 and
// 2 pass.
bool Probe_Failed_For_Camera_1(u32 camId) { return camId == 1; }

class V4lCore : public V4l2Test {};

}  // namespace

TEST_F(V4lCore, AcquiringTwiceGivesOneNodeTwoReferencesAndOneDescriptor)
{
    v4l_core_t *a = ISP_Core_V4L_Acquire(3, 0, 0);
    v4l_core_t *b = ISP_Core_V4L_Acquire(3, 0, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refCount, 2u);
    EXPECT_EQ(a->isVideoNode, 1);
    EXPECT_EQ(a->isCtrlOnly, 0);
    // Rows are numbered by camera plus one because the configuration node, camera -1, takes row 0.
    // Camera 3 with stream 0 is therefore found at 4 * V4L_CORE_STREAM_NUM + 0.
    EXPECT_EQ(g_pV4lCoreTbl[4 * V4L_CORE_STREAM_NUM + 0], a);
    ASSERT_EQ(Opens_Of(3).size(), 1u);
    EXPECT_EQ(Opens_Of(3)[0].fd, a->fd);
    EXPECT_NE(Log_Text().find("is ispDev: ispDevName:/dev/video3, capabiliy.bus_info:platform:selvo_isp_v4l2-03"),
              std::string::npos);

    // Another stream of the camera opens the same device with its own descriptor.
    v4l_core_t *other = ISP_Core_V4L_Acquire(3, 1, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->fd, a->fd);
    EXPECT_EQ(Opens_Of(3).size(), 2u);

    // Release drops one reference and clears the caller's pointer. a and b name the same node, so
    // its descriptor and table entry stay until b is released as well.
    EXPECT_EQ(ISP_Core_V4L_Release(&a), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(Opens_Of(3).size(), 2u);
    EXPECT_EQ(b->refCount, 1u);
    EXPECT_EQ(ISP_Core_V4L_Release(&b), 0);
    EXPECT_EQ(Opens_Of(3).size(), 1u);
    EXPECT_EQ(g_pV4lCoreTbl[4 * V4L_CORE_STREAM_NUM + 0], nullptr);
    EXPECT_EQ(ISP_Core_V4L_Release(&other), 0);
    EXPECT_TRUE(Opens_Of(3).empty());
    // other was cleared by the release above, so this call meets a null node and must report it.
    EXPECT_EQ(ISP_Core_V4L_Release(&other), RET_BAD_VALUE);
}

TEST_F(V4lCore, TheConfigurationNodeIsFoundByItsBusInformation)
{
    v4l_core_t *cfg = ISP_Core_V4L_Acquire(-1, 0, 0);
    ASSERT_NE(cfg, nullptr);
    EXPECT_GE(cfg->fd, 0);
    EXPECT_EQ(cfg->isVideoNode, 0);
    EXPECT_EQ(cfg->isCtrlOnly, 1);
    EXPECT_EQ(g_pV4lCoreTbl[0], cfg);
    EXPECT_EQ(Opens_Of(-1).size(), 1u);
    ISP_Core_V4L_Release(&cfg);
    EXPECT_TRUE(Opens_Of(-1).empty());
}

// A camera whose video node the board lacks gets no node: it would be set up and never stream.
TEST_F(V4lCore, ACameraWithoutADeviceGetsNoNode)
{
    // With two video nodes on the board camera 5 finds no device. The board is set before the
    // acquire so that the search runs on it.
    ASSERT_EQ(Sim_Test_Set_Board_Json(R"({"isp":{"videoNodes":2}})"), 0);
    v4l_core_t *node = ISP_Core_V4L_Acquire(5, 0, 0);
    EXPECT_EQ(node, nullptr);
    EXPECT_TRUE(Sim_Test_Open_Descriptors().empty());
    EXPECT_EQ(ISP_Core_V4l_Stream_On(5, 0), RET_BAD_VALUE);  // nothing was kept
}

TEST_F(V4lCore, OutOfRangeCamerasAndStreamsGetNoNodeAndTouchNothing)
{
    Sim_Test_Video_Path(0);  // the simulation runs
    // Taken after the simulation has started, so that whatever the start opens or records does not
    // count against the refused calls.
    auto before = Sim_Test_Open_Descriptors();
    Sim_Test_Journal_Clear();
    struct {
        s32 cam;
        u32 stream;
        const char *message;
    } cases[] = {
        {16, 0, "camId is invalid! camId = 16"},
        {-2, 0, "camId is invalid! camId = -2"},
        {0, 7, "streamId is invalid! streamId = 7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(ISP_Core_V4L_Acquire(c.cam, c.stream, 0), nullptr);
        EXPECT_NE(Log_Text().find(c.message), std::string::npos);
    }
    EXPECT_EQ(ISP_Core_V4l_Stream_On(16, 0), RET_BAD_VALUE);
    EXPECT_EQ(ISP_Core_V4l_Stream_On(0, 7), RET_BAD_VALUE);
    // Stopping a stream that cannot exist counts as done, whereas starting one is an error.
    EXPECT_EQ(ISP_Core_V4l_Stream_Off(16, 0), 0);
    EXPECT_TRUE(Sim_Test_Journal().empty());
    EXPECT_EQ(Sim_Test_Open_Descriptors().size(), before.size());
}

TEST_F(V4lCore, StreamOnWithoutReservedBufferIsRefused)
{
    v4l_core_t *node = ISP_Core_V4L_Acquire(0, 0, 0);
    ASSERT_NE(node, nullptr);
    // Acquiring the node makes device calls of its own. Emptying the list here lets the check
    // below prove that the refused start sent none.
    Sim_Test_Video_Calls_Clear();
    EXPECT_EQ(ISP_Core_V4l_Stream_On(0, 0), RET_BAD_VALUE);
    EXPECT_NE(Log_Text().find("thiz->pReservedBuffer 0x0 invalid parameter"), std::string::npos);
    EXPECT_TRUE(Sim_Test_Video_Calls().empty());
    EXPECT_EQ(ISP_Core_V4l_Stream_On(0, 1), RET_BAD_VALUE);  // no node
    ISP_Core_V4L_Release(&node);
}

TEST_F(V4lCore, ControlOnlyNodesStreamByControlsWithoutFormatBuffersOrThread)
{
    ASSERT_EQ(Sim_Test_Set_Board_Json(R"({"isp":{"videoNodes":3,"controlOnly":true}})"), 0);
    ISP_Core_V4l_Set_Probe_Hook(Probe_Failed_For_Camera_1);
    stream_info_t info{};
    info.width = 64;
    info.height = 32;
    info.maxBufNum = 2;
    info.planeNum = 1;
    stream_buf_t reserved[3]{};
    v4l_core_t *nodes[3];
    for (u32 cam = 0; cam < 3; cam++) {
        nodes[cam] = ISP_Core_V4L_Acquire(static_cast<s32>(cam), 0, 0);
        ASSERT_NE(nodes[cam], nullptr);
        EXPECT_EQ(nodes[cam]->isCtrlOnly, 1);
        reserved[cam].pStreamInfo = &info;
        reserved[cam].reserved = 1;
        // The node holds a plain pointer to the reserved buffer, so the array has to outlive the
        // releases at the end of the test.
        nodes[cam]->pReservedBuffer = &reserved[cam];
        EXPECT_EQ(ISP_Core_V4l_QBuf(nodes[cam], &reserved[cam]), 0);
    }
    EXPECT_EQ(ISP_Core_V4l_Stream_On(0, 0), 0);
    EXPECT_EQ(ISP_Core_V4l_Stream_On(1, 0), 0);
    ISP_Core_V4l_Set_Probe_Hook(nullptr);  // without a hook a sensor counts as probed
    EXPECT_EQ(ISP_Core_V4l_Stream_On(2, 0), 0);
    EXPECT_EQ(ISP_Core_V4l_Stream_On(0, 0), 0);  // already streaming: nothing sent
    for (u32 cam = 0; cam < 3; cam++) EXPECT_EQ(ISP_Core_V4l_Stream_Off(static_cast<s32>(cam), 0), 0);

    auto ctrls = Sim_Test_Video_Controls();
    // All starts come first, then all stops. Camera 1 starts with value 0 because the hook reports
    // its sensor as not probed. The second start of camera 0 leaves no entry, so seven stream
    // calls give six controls.
    struct {
        s32 cam;
        u32 id;
        s32 value;
    } want[] = {{0, ISP_CID_STREAM_ON, 1}, {1, ISP_CID_STREAM_ON, 0}, {2, ISP_CID_STREAM_ON, 1},
                {0, ISP_CID_STREAM_OFF, 1}, {1, ISP_CID_STREAM_OFF, 1}, {2, ISP_CID_STREAM_OFF, 1}};
    ASSERT_EQ(ctrls.size(), std::size(want));
    for (size_t i = 0; i < ctrls.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ctrls[i].camera, want[i].cam);
        EXPECT_EQ(ctrls[i].id, want[i].id);
        EXPECT_EQ(ctrls[i].value, want[i].value);
    }
    // Only the capability query and the controls are allowed; a format, buffer or stream request
    // would fail here.
    for (const auto &call : Sim_Test_Video_Calls())
        EXPECT_TRUE(call.request == VIDIOC_QUERYCAP || call.request == VIDIOC_S_CTRL) << std::hex << call.request;
    for (auto *&node : nodes) {
        // Read before the release, which drops the node's last reference.
        EXPECT_EQ(node->pBufThread, nullptr);
        ISP_Core_V4L_Release(&node);
    }
    EXPECT_EQ(Count_Of(Log_Text(), "v4l_buf_Thread_"), 0u);
}

TEST_F(V4lCore, TheConfigurationNodeStreamsOnByItsSensorAbsentValue)
{
    // The flag is given at acquire time, so each round releases its node and the next one acquires
    // it anew. Absent 0 has to start with value 1, absent 1 with value 0.
    for (u8 absent : {0, 1}) {
        SCOPED_TRACE(absent);
        v4l_core_t *cfg = ISP_Core_V4L_Acquire(-1, 0, absent);
        ASSERT_NE(cfg, nullptr);
        stream_buf_t reserved{};
        cfg->pReservedBuffer = &reserved;
        EXPECT_EQ(ISP_Core_V4l_Stream_On(-1, 0), 0);
        auto ctrls = Sim_Test_Video_Controls();
        ASSERT_FALSE(ctrls.empty());
        // The list may still hold controls of the round before, so only its last entry is
        // examined.
        EXPECT_EQ(ctrls.back().camera, -1);
        EXPECT_EQ(ctrls.back().value, absent == 0 ? 1 : 0);
        ISP_Core_V4L_Release(&cfg);  // streams off on the way
        EXPECT_EQ(Sim_Test_Video_Controls().back().id, ISP_CID_STREAM_OFF);
    }
}

TEST_F(V4lCore, EveryImageFormatHasItsPixelFormatAndOthersFallBackToNv12)
{
    // The codes hold four characters with the first in the lowest byte: 0x3231564E is 4E 56 31 32,
    // which reads NV12. The last three rows are formats without an entry of their own and get the
    // code of format 0.
    struct {
        u32 format;
        u32 fourcc;
    } cases[] = {
        {0, 0x3231564E}, {1, 0x3132564E}, {2, 0x36313058}, {3, 0x3631564E}, {5, 0x33424752},
        {6, 0x34424752}, {7, 0x30574152}, {8, 0x32574152}, {9, 0x36574152}, {10, 0x54415453},
        {4, 0x3231564E}, {11, 0x3231564E}, {0xFFFFFFFF, 0x3231564E},
    };
    for (const auto &c : cases) EXPECT_EQ(ISP_Core_V4l_Fourcc(c.format), c.fourcc) << c.format;
    std::string log = Log_Text();
    // One message for each of the formats 4, 11 and 0xFFFFFFFF. Format 0 yields the same code but
    // is supported, so it logs nothing.
    EXPECT_EQ(Count_Of(log, "not support format yet , format = "), 3u);
    EXPECT_NE(log.find("not support format yet , format = 4"), std::string::npos);
    EXPECT_NE(log.find("not support format yet , format = 11"), std::string::npos);
}
