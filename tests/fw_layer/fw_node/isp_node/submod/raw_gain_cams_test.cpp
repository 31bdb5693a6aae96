// Two cameras of one sensor model share one tuning and one calibration set: events on camera 0's
// BLC and DGN leave camera 1's per-frame batches as they were, and neither camera writes the sets.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "raw_gain_test_support.h"

namespace {

using TwoCameras = IspBlockTest;

std::vector<std::pair<u32, u32>> Frame_Batch(isp_ctx_t *ctx)
{
    for (auto exec : {ISP_Q2L20_Execute, ISP_BLC20_Execute, ISP_DGN20_Execute}) EXPECT_EQ(exec(ctx), 0);
    std::vector<std::pair<u32, u32>> out = Writes_Of(ctx->execPool);
    Cmd_Pool_Clear(ctx->execPool, ctx->frameNum + ctx->frameDelay);
    ctx->frameNum += 1;
    return out;
}

// A camera on the shared sets, at gain 3000 with AWB gains (400, 256, 500), BLC and DGN initialised.
void Start_On_Shared_Sets(isp_ctx_t *c, tune_isp_params_t *tune, calibration_params_t *cal)
{
    c->info->pTuneIsp = tune;
    c->info->pCalib = cal;
    c->info->triggerGain = 3000;
    c->info->awbMode = 1;
    c->info->wbGain[0] = 400;
    c->info->wbGain[1] = 256;
    c->info->wbGain[2] = 500;
    c->frameNum = 10;
    ASSERT_EQ(ISP_BLC20_Initial(c), 0);
    ASSERT_EQ(ISP_DGN20_Initial(c), 0);
}

TEST_F(TwoCameras, EventsOnCameraZeroLeaveCameraOneAndTheSharedSetsAlone)
{
    isp_ctx_t *cams[2] = {Node(0, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)}, 2),
                          Node(1, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x60)}, 2)};
    ASSERT_NE(cams[0]->frameIdx, cams[1]->frameIdx);
    auto tune = std::make_unique<tune_isp_params_t>();
    auto cal = std::make_unique<calibration_params_t>();
    tune->blc.blcTuneEnable = 1;
    // A level beyond the scale: each camera clips it in its own copy.
    const std::vector<u32> blc = iq_ref::Table(20, {{1024, {0x200000, 0x4000, 0x4000, 0x4000}}, {8192, {0x8000, 0x8000, 0x8000, 0x8000}}});
    memcpy(&tune->blc.blcGainInterpTab, blc.data(), sizeof tune->blc.blcGainInterpTab);
    memcpy(&cal->blc.calBlcGainTab, blc.data(), sizeof cal->blc.calBlcGainTab);
    tune->dgn.dgnTuneEnable = 1;
    const std::vector<u32> ratio = iq_ref::Table(1, {{1024, {1000}}, {8192, {3000}}});
    memcpy(&tune->dgn.dgnGainInterpTab, ratio.data(), sizeof tune->dgn.dgnGainInterpTab);
    tune->gainRange = {65536, 0, 1000, 100, 1000, 100, 1000, 100};
    for (isp_ctx_t *c : cams) ASSERT_NO_FATAL_FAILURE(Start_On_Shared_Sets(c, tune.get(), cal.get()));
    const tune_isp_params_t tuneBefore = *tune;
    std::vector<u8> calBefore(sizeof(calibration_params_t));
    memcpy(calBefore.data(), cal.get(), calBefore.size());

    Frame_Batch(cams[0]);
    const auto before = Frame_Batch(cams[1]);
    ASSERT_EQ(before.size(), 2u + 4u + 9u);
    struct Ev {
        u32 id, data;
    } events[] = {{0x30503, 500},  {0x30506, 600},   {0x30501, 1},   {0x31009, 300}, {0x3100A, 280},
                  {0x3100D, 200},  {0x31004, 1},     {0x31005, 3000}, {0x31007, 200}, {0x31008, 0},
                  {0x31001, 1}};
    for (const Ev &e : events) {
        node_event_work_t w = {};
        w.evt = {META_EVT_STATUS_PENDING, 0, e.id, META_EVT_DIRT_WRITE, e.data, 0, nullptr, 0, 0};
        s32 rc = e.id < 0x31000 ? ISP_BLC20_Handle_Evt(cams[0], &w.evt) : ISP_DGN20_Handle_Evt(cams[0], &w.evt);
        EXPECT_EQ(rc, 0) << std::hex << e.id;
    }
    const auto changed = Frame_Batch(cams[0]);
    EXPECT_NE(changed, Frame_Batch(cams[1]));  // camera 0's own batch moved
    const auto after = Frame_Batch(cams[1]);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], before[i]) << std::hex << after[i].first;
    EXPECT_EQ(memcmp(&tuneBefore, tune.get(), sizeof tuneBefore), 0);
    EXPECT_EQ(memcmp(calBefore.data(), cal.get(), calBefore.size()), 0);
}

// The same while frames stream: camera 0's events go through the node's event path on this
// thread while another runs both cameras' frames, each under its node's lock as Execute takes it.
// Camera 1's batches never move and the shared sets stay as loaded (under TSan: no race on the
// blocks' state or the shared sets).
TEST_F(TwoCameras, EventsOnCameraZeroWhileBothCamerasRunFrames)
{
    isp_ctx_t *cams[2] = {nullptr, nullptr};
    frame_init_data_t *inits[2] = {nullptr, nullptr};
    cams[0] = Node(0, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)}, 2);
    inits[0] = m_init;
    cams[1] = Node(1, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x60)}, 2);
    inits[1] = m_init;
    auto tune = std::make_unique<tune_isp_params_t>();
    auto cal = std::make_unique<calibration_params_t>();
    tune->blc.blcTuneEnable = 1;
    const std::vector<u32> blc = iq_ref::Table(20, {{1024, {0x200000, 0x4000, 0x4000, 0x4000}}});
    memcpy(&tune->blc.blcGainInterpTab, blc.data(), sizeof tune->blc.blcGainInterpTab);
    memcpy(&cal->blc.calBlcGainTab, blc.data(), sizeof cal->blc.calBlcGainTab);
    tune->dgn.dgnTuneEnable = 1;
    tune->gainRange = {65536, 0, 1000, 100, 1000, 100, 1000, 100};
    for (isp_ctx_t *c : cams) ASSERT_NO_FATAL_FAILURE(Start_On_Shared_Sets(c, tune.get(), cal.get()));
    const tune_isp_params_t tuneBefore = *tune;
    std::vector<u8> calBefore(sizeof(calibration_params_t));
    memcpy(calBefore.data(), cal.get(), calBefore.size());
    Frame_Batch(cams[0]);
    const auto before = Frame_Batch(cams[1]);

    std::atomic<bool> stop{false};
    std::vector<std::vector<std::pair<u32, u32>>> seen;
    std::atomic<u32> frames0{0};
    std::thread frames([&] {
        while (!stop.load()) {
            for (u32 c = 0; c < 2; ++c) {
                Mutex_OS_Lock(Isp_Node_Of(inits[c])->pNodeLock);
                auto b = Frame_Batch(cams[c]);
                Mutex_OS_Unlock(Isp_Node_Of(inits[c])->pNodeLock);
                if (c == 1) seen.push_back(std::move(b));
                else ++frames0;
            }
        }
    });
    const struct {
        u32 id, data;
    } events[] = {{0x30503, 500}, {0x30501, 1}, {0x31009, 300}, {0x3100A, 280}, {0x3100D, 200},
                  {0x31004, 1},   {0x31005, 3000}, {0x31006, 100}, {0x31008, 0}, {0x31001, 1},
                  {0x30501, 0},   {0x31001, 0},    {0x31008, 1}};
    for (u32 round = 0; round < 40; ++round)
        for (const auto &e : events) {
            node_event_work_t w = {};
            w.evt = {META_EVT_STATUS_PENDING, 0, e.id, META_EVT_DIRT_WRITE, e.data + round, 0, nullptr, 0, 0};
            EXPECT_EQ(ISP_Handle_Events(inits[0], &w), 0) << std::hex << e.id;
        }
    // Some frames of both cameras ran while the events went in.
    while (frames0 < 4) std::this_thread::yield();
    stop.store(true);
    frames.join();
    ASSERT_FALSE(seen.empty());
    for (const auto &b : seen) {
        ASSERT_EQ(b.size(), before.size());
        for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i], before[i]) << std::hex << b[i].first;
    }
    EXPECT_EQ(memcmp(&tuneBefore, tune.get(), sizeof tuneBefore), 0);
    EXPECT_EQ(memcmp(calBefore.data(), cal.get(), calBefore.size()), 0);
}

}  // namespace
