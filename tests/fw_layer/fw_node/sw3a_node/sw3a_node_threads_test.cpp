// The SW3A node under its two threads: the request thread's passes and the event thread's face
// writes on one camera, and a slave camera reading its master's synchronisation block while the
// master's request thread runs.
#include <atomic>
#include <thread>

#include "sw3a_test_support.h"

namespace {

using Sw3aThreads = Sw3a_Fixture;

TEST_F(Sw3aThreads, EventsAndFramesOfOneCameraDoNotTearTheFaceRecord)
{
    ASSERT_EQ(Create(), RET_OK);
    std::atomic<bool> stop{false};
    std::thread events([&] {
        u32 n = 0;
        while (!stop.load()) {
            node_event_work_t work = {};
            work.evt = {1, 0, FACE_NUM, 0, 1 + n % 4, 0, nullptr, 0, 0};
            SW3A_Handle_Events(&init[0], &work);
            work.evt = {1, 0, FACE_W, 0, 10 + n % 50, 0, nullptr, 0, 0};
            SW3A_Handle_Events(&init[0], &work);
            n++;
        }
    });
    for (u32 f = 1; f <= 300; f++) {
        auto fd = Frame(f);
        ASSERT_EQ(Run_Frame(fd.get()).size(), 3u);
        ASSERT_EQ(fd->sw3aStage[FRAME_SW3A_DONE_STAGE], 1);
    }
    stop.store(true);
    events.join();
}

TEST_F(Sw3aThreads, SlaveReadsAWholeBlockWhileItsMasterRuns)
{
    auto slaveTune = std::make_unique<tune_params_t>();
    slaveTune->sw3aParams.ae.aeSyncParam.masterCamId = 2;
    auto masterTune = std::make_unique<tune_params_t>();
    masterTune->sw3aParams.ae.aeSyncParam.masterCamId = 2;
    sw3a_node_info_t slave = info, master = info;
    slave.pTuneParams = slaveTune.get();
    master.pTuneParams = masterTune.get();
    Set_Info(1, slave);
    Set_Info(2, master);
    ASSERT_EQ(Create(1), RET_OK);
    ASSERT_EQ(Create(2), RET_OK);
    std::thread masterThread([&] {
        for (u32 f = 1; f <= 300; f++) {
            // Outside multi-camera mode the master's AE leaves its block alone: the test writes a new one
            // each frame in its place.
            SW3A_Get_Internal_Data(2)->aeOutput.sync = {f, f, f, f, 1, 2};
            auto fd = Frame(f, 2);
            Run_Frame(fd.get());
        }
    });
    for (u32 f = 1; f <= 300; f++) {
        auto fd = Frame(f, 1);
        Run_Frame(fd.get());
        const ae_sync_t &got = SW3A_Get_Internal_Data(1)->aeInput.sync;
        // One block from one master run: its words agree.
        ASSERT_EQ(got.luxIndex, got.expIndex);
        ASSERT_EQ(got.luxIndex, got.hdrRatio);
    }
    masterThread.join();
}

}  // namespace
