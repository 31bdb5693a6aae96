// YUV face AE inside camera 0's real pipeline on the default simulated board (in process): with the
// face statistics on the YUV windows, the AE statistics block's sub-window registers hold the
// face's window and the statistics' luma area the histogram of that window alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <string>

#include "camera0_pipeline.h"
#include "isp/sim_engine.h"
#include "isp/sim_isp_test.h"
#include "scene/sim_scene.h"
#include "tune_loader.h"
#include "test_paths.h"

namespace {

constexpr u32 k_subCtrl = 0x83C02248u, k_subWin0 = 0x83C0224Cu, k_subWin1 = 0x83C02250u, k_subCount0 = 0x83C02270u;

s32 Take_Result(layer_cbs_t *, request_t *) { return RET_OK; }
s32 Take_Notice(layer_cbs_t *, notify_msg_t *) { return RET_OK; }

// The committed imx415 calibration and normal tuning, copied to the working folder where the
// loader takes them (without them AE stays off).
const char *const k_tuningFiles[] = {"imx415.cal", "imx415_nor.tun"};

class AeFacePipeline : public Camera0_Pipeline {
protected:
    void SetUp() override
    {
        Camera0_Pipeline::SetUp();
        Tune_Loader_Test_Reset();
        for (const char *f : k_tuningFiles)
            std::filesystem::copy_file(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/" + f, f,
                                       std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override
    {
        Camera0_Pipeline::TearDown();
        for (const char *f : k_tuningFiles) std::filesystem::remove(f);
        Tune_Loader_Test_Reset();
        for (metadata_t *&md : m_reqMd)
            if (md != nullptr) Metadata_Destroy(&md);
        Sim_Scene_Test_Set(sim_scene_t{});
    }
    void Start()
    {
        const u32 aeMode = 1;  // automatic exposure
        ASSERT_EQ(Metadata_Set(m_md, META_TAG_AEC_MODE, &aeMode, sizeof aeMode), 0);
        m_upper.Process_Result = Take_Result;
        m_upper.Notify = Take_Notice;
        Create_And_Stream_On(&m_upper);
        if (HasFatalFailure()) return;
        for (metadata_t *&md : m_reqMd) md = Metadata_Create();
    }
    // Runs requests until `done` holds after one, at most `frames`; what went wrong, or empty.
    template <typename F>
    std::string Run_Until(F done, u32 frames)
    {
        for (u32 end = m_next + frames; m_next < end && m_next < k_requests; ++m_next) {
            const std::string error = Execute_Request(m_next, m_reqMd[m_next]);
            if (!error.empty()) return error;
            if (done()) {
                ++m_next;
                return "";
            }
        }
        return "ran out of frames";
    }
    std::string Run_Frames(u32 frames)
    {
        u32 n = 0;
        return Run_Until([&] { return ++n >= frames; }, frames);
    }
    void Event(u32 id, u32 data)
    {
        node_event_t e = {META_EVT_STATUS_PENDING, 0, id, META_EVT_DIRT_WRITE, data, 0, nullptr, 0, 0};
        ASSERT_TRUE(Ret_Is_Ok(Pipeline_Handle_Event(m_pipe, &e))) << std::hex << id;
    }
    // What a frame's linear luma is to the scene's light: its exposure time, analogue gain and the
    // digital gain it latched (the statistics are black-subtracted and linear); 0 without records.
    static double Exposure_Scale(u32 frame)
    {
        double exposure = 0, dgain = 0;
        for (const sim_engine_exposure_rec_t &e : Sim_Engine_Test_Exposures(0))
            if (e.frame == frame) exposure = e.expTimeUs * e.gain / 1024.0;
        for (const sim_engine_grey_rec_t &g : Sim_Engine_Test_Grey(0))
            if (g.frame == frame) dgain = g.dgain / 4096.0;
        return exposure * dgain;
    }
    static constexpr u32 k_requests = 200;
    layer_cbs_t m_upper{};
    metadata_t *m_reqMd[k_requests] = {};
    u32 m_next = 0;
};

TEST_F(AeFacePipeline, YuvFaceStatisticsMeasureTheFaceWindowAlone)
{
    // A dark face patch (a quarter of the light) on a bright card; the face's rectangle in
    // 1920 x 1080 detection coordinates is the patch.
    sim_scene_t scene;
    scene.chart = SIM_CHART_FLAT;
    scene.reflectance = 0.6;
    scene.patchCount = 1;
    const double rect[4] = {0.35, 0.3, 0.65, 0.7};
    std::copy(rect, rect + 4, scene.patches[0].rect);
    Sim_Scene_Skin(true, scene.patches[0].reflectance);
    scene.patches[0].luminance = 0.25;
    Start();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Sim_Scene_Test_Set(scene), 0);  // the board's scene is in force from stream-on
    ASSERT_EQ(Run_Frames(10), "");
    ASSERT_EQ((Sim_Isp_Test_Reg(k_subCtrl) >> 8) & 15u, 0u) << "no window before a face";
    const std::vector<sim_engine_stats_rec_t> frameStats = Sim_Engine_Test_Stats(0);
    ASSERT_FALSE(frameStats.empty());
    const auto *frameBlk = reinterpret_cast<const isp_stats_buf_t *>(frameStats.back().data.data());
    double frameSum = 0, frameCount = 0;
    for (u32 k = 0; k < ISP_STATS_AAY_BINS; ++k) {
        frameSum += static_cast<double>(frameBlk->aay[k]) * k;
        frameCount += frameBlk->aay[k];
    }
    ASSERT_GT(frameCount, 0);
    const double frameScale = Exposure_Scale(frameStats.back().frame);
    ASSERT_GT(frameScale, 0) << "no exposure record of frame " << frameStats.back().frame;

    // Manual parameters, so that the lux refresh keeps what the events write: YUV statistics, the
    // face window the face itself (scale 100, no crops).
    const u32 params[][2] = {{0x40125, 1}, {0x4014c, 1}, {0x40151, 100}, {0x40152, 0}, {0x40153, 0}, {0x40154, 0}, {0x40155, 0}};
    for (const auto &p : params) ASSERT_NO_FATAL_FAILURE(Event(p[0], p[1]));
    const u32 faceEvents[][2] = {{0x40501, 1920}, {0x40502, 1080}, {0x40504, 0},   {0x40505, 100}, {0x40507, 672},
                                 {0x40508, 324},  {0x40509, 576},  {0x4050a, 432}, {0x40503, 1}};
    for (const auto &e : faceEvents) ASSERT_NO_FATAL_FAILURE(Event(e[0], e[1]));
    ASSERT_EQ(Run_Until([] { return ((Sim_Isp_Test_Reg(k_subCtrl) >> 8) & 15u) != 0; }, 60), "")
        << "the face window never reached the statistics block";
    ASSERT_EQ(Run_Frames(5), "");
    ASSERT_TRUE(Ret_Is_Ok(m_pipe->Stream_Off(m_pipe)));

    // One window, sub-window 0, the face's rectangle, and its pixel count.
    const u32 ctrl = Sim_Isp_Test_Reg(k_subCtrl);
    EXPECT_EQ((ctrl >> 8) & 15u, 1u);
    EXPECT_EQ(Sim_Isp_Test_Reg(k_subWin0), 672u | 576u << 16);
    EXPECT_EQ(Sim_Isp_Test_Reg(k_subWin1), 324u | 432u << 16);
    const u32 hs = (ctrl & 15u) + 1, vs = ((ctrl >> 4) & 15u) + 1;
    EXPECT_EQ(Sim_Isp_Test_Reg(k_subCount0) & 0xFFFFFu, (576u * 432u / (hs * vs)) >> 4);
    EXPECT_TRUE(Sim_Engine_Test_Stats_Faults(0).empty());

    // The luma area: one 256-bin histogram of the window's cells, all of the uniform face (a
    // narrow peak), darker than the frame's histogram before.
    const std::vector<sim_engine_stats_rec_t> stats = Sim_Engine_Test_Stats(0);
    ASSERT_FALSE(stats.empty());
    const auto *blk = reinterpret_cast<const isp_stats_buf_t *>(stats.back().data.data());
    const u64 cells = static_cast<u64>(576 / 2 / hs) * (432 / 2 / vs);
    EXPECT_EQ(std::accumulate(blk->aay, blk->aay + ISP_STATS_AAY_BINS, u64{0}), cells);
    const u32 mode = static_cast<u32>(std::max_element(blk->aay, blk->aay + ISP_STATS_AAY_BINS) - blk->aay);
    u64 near = 0;
    for (u32 k = mode > 8 ? mode - 8 : 0; k <= std::min(mode + 8, ISP_STATS_AAY_BINS - 1); ++k) near += blk->aay[k];
    EXPECT_GE(near, cells * 99 / 100) << "mode " << mode;
    // The AE moves the exposure between the two frames (the face AE brightens a dark face), so
    // each histogram is taken back to the scene's light by its own frame's exposure.
    const double faceScale = Exposure_Scale(stats.back().frame);
    ASSERT_GT(faceScale, 0) << "no exposure record of frame " << stats.back().frame;
    EXPECT_LT((mode + 0.5) / faceScale, 0.6 * (frameSum / frameCount) / frameScale)
        << "the face (mode " << mode << ") is darker than the frame (mean " << frameSum / frameCount << ")";
}

}  // namespace
