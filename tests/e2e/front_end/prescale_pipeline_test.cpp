// Camera 0's real pipeline on the default simulated board, in process, pre-scaling the 1920 x 1080
// mode to 1280 x 720: the pre-scaler's set-up at the first start (its words in the bank,
// TOP's enable, VIN's select), and once frames flow the pre-scaled size in the block records, the
// AAC window on the pre-scaled image, and the board's record of the image it took every frame.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "camera0_pipeline.h"
#include "isp/sim_engine.h"
#include "isp/sim_isp_test.h"
#include "isp_node_types.h"
#include "psc/psc10/isp_psc10.h"
#include "scale/isp_scale.h"
#include "test_text.h"

namespace {

s32 Take_Result(layer_cbs_t *, request_t *) { return RET_OK; }
s32 Take_Notice(layer_cbs_t *, notify_msg_t *) { return RET_OK; }

u32 Bank_Word(u32 k, u32 bank) { return Sim_Isp_Test_Reg_Bank(PSC_REG_BASE + 4u * k, bank); }

// The little-endian words of the level-16 coefficient rows (6 taps: 24 words; 4 taps: 16 words).
std::vector<u32> Level16_Words()
{
    std::vector<u32> out;
    auto put = [&](const s8 *src, u32 bytes) {
        for (u32 k = 0; k < bytes / 4; ++k) {
            const u8 *b = reinterpret_cast<const u8 *>(src + 4 * k);
            out.push_back(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<u32>(b[3]) << 24));
        }
    };
    put(ISP_Scale_Acquire_Coef6(), 96);
    put(ISP_Scale_Acquire_Coef4(), 64);
    return out;
}

class PrescalePipeline : public Camera0_Pipeline {
protected:
    void SetUp() override
    {
        Camera0_Pipeline::SetUp();
        // The sensor node puts a preview size no mode has back to the mode's: the pre-scaled size
        // comes from the pscWidth/pscHeight keys.
        m_cfg.outputStreams[0].width = 1280;
        m_cfg.outputStreams[0].height = 720;
        const u16 w = 1280, h = 720;
        ASSERT_EQ(Metadata_Set(m_md, META_TAG_PSC_WIDTH, &w, sizeof w), 0);
        ASSERT_EQ(Metadata_Set(m_md, META_TAG_PSC_HEIGHT, &h, sizeof h), 0);
    }
    void TearDown() override
    {
        for (metadata_t *&md : m_reqMd)
            if (md != nullptr) Metadata_Destroy(&md);
        Camera0_Pipeline::TearDown();
    }
    void Start()
    {
        m_upper.Process_Result = Take_Result;
        m_upper.Notify = Take_Notice;
        Create_And_Stream_On(&m_upper);
        if (HasFatalFailure()) return;
        for (metadata_t *&md : m_reqMd) md = Metadata_Create();
    }
    // Hands the pipeline `frames` more requests, each once it takes it; what went wrong, or empty.
    std::string Run_Requests(u32 frames)
    {
        for (u32 n = 0; n < frames; ++n) {
            const u32 r = m_next++;
            const std::string error = Execute_Request(r, m_reqMd[r % k_requests]);
            if (!error.empty()) return error;
        }
        return "";
    }
    static constexpr u32 k_requests = 12;
    u32 m_next = 0;
    layer_cbs_t m_upper{};
    metadata_t *m_reqMd[k_requests] = {};
};

TEST_F(PrescalePipeline, PreviewSmallerThanTheModeStreamsPreScaledFrames)
{
    Start();
    if (HasFatalFailure()) return;

    // The first start's set-up (frame 0, htotal 2492): 1920 x 1080 -> 1280 x 720.
    const std::string log = Log_Text();
    EXPECT_NE(log.find("CID:0, pscNeedScale:1"), std::string::npos);
    EXPECT_NE(log.find("CID:0, reconfigure W*H(1920,1080) --> W*H(1280,720)"), std::string::npos);
    EXPECT_EQ(Bank_Word(0, 0), (3738u << 16) | 3u);
    EXPECT_EQ(Bank_Word(1, 0), (720u << 16) | 1280u);
    EXPECT_EQ(Bank_Word(2, 0), (2490u << 16) | 0x3000u);
    EXPECT_EQ(Bank_Word(47, 0), 0x30000u);
    EXPECT_EQ(Bank_Word(48, 0), 0x00030001u);
    const std::vector<u32> level16 = Level16_Words();
    for (u32 k = 0; k < level16.size(); ++k) EXPECT_EQ(Bank_Word(7 + k, 0), level16[k]) << "word " << 7 + k;
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00000u) & (1u << 9), 1u << 9);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00AE8u) & 0x3Fu, 3u);

    // Once frames flow: the pre-scaled size in the blocks' record, the AAC window on it, and the
    // board's record of a 1280 x 720 image every frame with no output refused.
    ASSERT_EQ(Run_Requests(k_requests), "");
    const isp_share_t &share = Isp_Node_Of(m_pipe->pInitData)->info.stats;
    EXPECT_EQ(share.displayWidth, 1280u);
    EXPECT_EQ(share.displayHeight, 720u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C02240u), (704u << 16) | 1280u);
    const std::vector<sim_psc_geometry_t> frames = Sim_Engine_Test_Prescale(0);
    ASSERT_FALSE(frames.empty());
    for (const sim_psc_geometry_t &g : frames) {
        SCOPED_TRACE(g.frame);
        EXPECT_TRUE(g.on);
        EXPECT_EQ(g.fault, "");
        EXPECT_EQ(g.width, 1280u);
        EXPECT_EQ(g.height, 720u);
        EXPECT_EQ(g.inWidth, 1920u);
    }
    EXPECT_EQ(Sim_Engine_Test_Output_Mismatches(0), 0u);
    u64 rendered = 0, refused = 0;
    Sim_Engine_Test_Output_Counts(0, &rendered, &refused);
    EXPECT_EQ(refused, 0u);  // (no buffers are queued in process: lumacam's runs judge the pictures)
    // Statistics came from the pre-scaled image every frame they were due.
    EXPECT_FALSE(Sim_Engine_Test_Stats(0).empty());
    ASSERT_TRUE(Ret_Is_Ok(m_pipe->Stream_Off(m_pipe)));
}


// The ROI event's other sizes while a 1920 x 1080 preview streams (no pre-scaling asked for), one
// after the other: 0 and 11 put the sensor size back (the pre-scaler out of the path), 3 crops
// (192, 96) and scales to 1600 x 900 (programmed 1600 x 904). Each new size reaches the blocks'
// record at the next frame and the board takes it from then on.
class PrescaleValues : public PrescalePipeline {
protected:
    void SetUp() override
    {
        Camera0_Pipeline::SetUp();  // the preview at the mode's size: the pre-scaler stays off
    }
};

TEST_F(PrescaleValues, RoiValuesRestoreOrCropTheSensorImage)
{
    Start();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Run_Requests(4), "");
    struct step {
        u32 value;
        bool on;
        u32 left, top, width, height;
        const char *line;
    };
    const step steps[] = {
        {7, true, 0, 0, 1280, 720, "pscOutSize:1280 x  720"},  {0, false, 0, 0, 1920, 1080, "pscOutSize:1920 x 1080"},
        {3, true, 96, 48, 1600, 904, "pscOutSize:1600 x  904"}, {11, false, 0, 0, 1920, 1080, "pscOutSize:1920 x 1080"},
    };
    const isp_share_t &share = Isp_Node_Of(m_pipe->pInitData)->info.stats;
    // Every way out goes through the stream-off below: a pipeline destroyed while streaming frees
    // buffers its dequeue thread still reads.
    for (const step &st : steps) {
        SCOPED_TRACE(st.value);
        const size_t logFrom = Log_Text().size();
        node_event_t e = {META_EVT_STATUS_PENDING, 0, PSC_EVT_ROI, META_EVT_DIRT_WRITE, st.value, 0, nullptr, 0, 0};
        EXPECT_EQ(Pipeline_Handle_Event(m_pipe, &e), RET_OK);  // the sensor is large enough for 3
        EXPECT_NE(Log_Text().find(st.line, logFrom), std::string::npos);
        // The board's record keeps its newest frames: a frame after the event by its number.
        const std::vector<sim_psc_geometry_t> before = Sim_Engine_Test_Prescale(0);
        const u32 last = before.empty() ? 0u : before.back().frame;
        const std::string ran = Run_Requests(6);
        EXPECT_EQ(ran, "");
        if (!ran.empty()) break;
        EXPECT_EQ(share.displayWidth, st.width);
        EXPECT_EQ(share.displayHeight, st.height);
        // The last frame the board ran took the new image. The requests are taken as soon as the
        // pipeline has room for them, which can be before the board has run another frame.
        std::vector<sim_psc_geometry_t> frames;
        const bool later = Wait_Until([&] {
            frames = Sim_Engine_Test_Prescale(0);
            return !frames.empty() && frames.back().frame > last;
        });
        EXPECT_TRUE(later) << last;
        if (!later) break;
        const sim_psc_geometry_t &g = frames.back();
        EXPECT_EQ(g.fault, "");
        EXPECT_EQ(g.on, st.on);
        EXPECT_EQ(g.left, st.left);
        EXPECT_EQ(g.top, st.top);
        EXPECT_EQ(g.width, st.width);
        EXPECT_EQ(g.height, st.height);
    }
    EXPECT_EQ(Log_Text().find("do not supprot output"), std::string::npos);
    ASSERT_TRUE(Ret_Is_Ok(m_pipe->Stream_Off(m_pipe)));
}

}  // namespace
