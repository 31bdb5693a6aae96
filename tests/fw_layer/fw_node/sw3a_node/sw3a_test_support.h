#pragma once
// A camera's node context, frame records and a statistics buffer for driving the SW3A node
// directly; the sensor and ISP nodes are stood in for by the node-info override and by the stage
// flags the tests set.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "log.h"
#include "sw3a_node.h"
#include "test_text.h"

class Sw3a_Fixture : public ::testing::Test {
protected:
    static constexpr const char *k_log = "sw3a.log";

    void SetUp() override
    {
        SW3A_Test_Reset();
        Log_To_Test_File(k_log, 0x6ull << (4 * LOG_3A), 0);  // 3A to VERB
        tune = std::make_unique<tune_params_t>();
        calib = std::make_unique<calibration_params_t>();
        stats.assign(ISP_STATS_BUF_SIZE, 0);
        for (u32 c = 0; c < SW3A_CAM_NUM; c++) init[c].camId = c;
        info = Default_Info();
        Set_Info(0, info);
    }
    void TearDown() override
    {
        for (u32 c = 0; c < SW3A_CAM_NUM; c++)
            if (created[c]) SW3A_Destroy(&init[c]);
        SW3A_Test_Reset();
        Log_Test_Reset();
    }

    sw3a_node_info_t Default_Info()
    {
        sw3a_node_info_t i = {};
        i.motorValid = 1;
        i.motorType = 1;  // a VCM, as the default board's dw9714
        i.focusRangeMin = 0;
        i.focusRangeMax = 1023;
        i.lineTime = 60681;
        i.fps100 = 3000;
        i.expParams.maxGain = 33532;
        i.expParams.minGain = 1024;
        i.expParams.maxLineCnt[0] = 2230;
        i.pTuneParams = tune.get();
        i.pCalibParams = calib.get();
        i.sensorWidth = 3840;
        i.sensorHeight = 2160;
        i.sensorOutWidth = 1920;
        i.sensorOutHeight = 1080;
        i.imgWidth = 1920;
        i.imgHeight = 1080;
        i.aacRoiWidth = 1920;
        i.aacRoiHeight = 1080;
        return i;
    }
    void Set_Info(u32 cam, const sw3a_node_info_t &i) { SW3A_Test_Set_Node_Info(cam, &i); }

    // Acquire and Initial as the pipeline calls them.
    s32 Create(u32 cam = 0)
    {
        SW3A_Acquire(&init[cam]);
        created[cam] = true;
        return SW3A_Initial(&init[cam]);
    }

    // A frame record of the camera as the sensor and ISP nodes leave it when the statistics are in.
    std::unique_ptr<frame_data_t> Frame(u32 frame, u32 cam = 0, bool withStats = true)
    {
        auto fd = std::make_unique<frame_data_t>();
        fd->pInitData = &init[cam];
        fd->camId = cam;
        fd->frameNum.store(frame);
        fd->sensorStarted = 1;
        fd->isStatsInputReady = 1;
        fd->pStats = withStats ? stats.data() : nullptr;
        for (u32 i = 0; i < 4; i++) {
            fd->sensorGain[i] = 1024;
            fd->expLine[i] = 1000;
        }
        fd->ispDgain = 4096;
        return fd;
    }

    // The sensor node's part of the handshake between SW3A passes.
    static void Sensor_Pass(frame_data_t *fd)
    {
        if (fd->sw3aStage[FRAME_SW3A_AF_STAGE] != 0 && fd->afApplied == 0) fd->afApplied = 1;
        if (fd->sw3aStage[FRAME_SW3A_AE_STAGE] != 0 && fd->aeApplied == 0) fd->aeApplied = 1;
    }
    // Runs the frame to sw3aDone; the statuses of the three Execute calls that ran a stage.
    static std::vector<s32> Run_Frame(frame_data_t *fd)
    {
        std::vector<s32> res;
        for (u32 pass = 0; pass < 6 && fd->sw3aStage[FRAME_SW3A_DONE_STAGE] == 0; pass++) {
            res.push_back(SW3A_Execute(fd));
            Sensor_Pass(fd);
        }
        return res;
    }

    static std::string Log_Text()
    {
        Log_Sync_Cache();
        return Read_File(k_log);
    }
    static bool Logged(const std::string &what) { return Log_Text().find(what) != std::string::npos; }

    frame_init_data_t init[SW3A_CAM_NUM] = {};
    bool created[SW3A_CAM_NUM] = {};
    std::unique_ptr<tune_params_t> tune;
    std::unique_ptr<calibration_params_t> calib;
    std::vector<u8> stats;
    sw3a_node_info_t info = {};
};
