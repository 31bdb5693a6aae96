#pragma once
// A fixture for camera 0's real pipeline on the default simulated board, in process: the log to
// "pipeline.log", metadata for camera 0 with one context, one 1920x1080 RGB stream at 30 fps on port
// 0x18; teardown destroys the pipeline and resets every layer and block the pipeline reached.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "hw_env.h"
#include "ifbc/ifbc20/isp_ifbc20.h"
#include "isp_caps.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "isp_inter_buf_mgr.h"
#include "isp_node.h"
#include "log.h"
#include "metadata.h"
#include "pipeline.h"
#include "test_text.h"
#include "top/top20/isp_top20.h"
#include "vin/vin20/isp_vin.h"

class Camera0_Pipeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_To_Test_File("pipeline.log", 0x5555555555555ul);
        ISP_Node_Test_Reset();
        m_md = Metadata_Create();
        ASSERT_NE(m_md, nullptr);
        u32 cam = 0;
        u8 contexts = 1;
        ASSERT_EQ(Metadata_Set(m_md, META_TAG_CAM_ID, &cam, sizeof cam), 0);
        ASSERT_EQ(Metadata_Set(m_md, META_TAG_VALID_CONTEXT_NUM, &contexts, sizeof contexts), 0);
        m_cfg.fps = 30.0f;
        m_cfg.outputStreamNum = 1;
        stream_info_t &s = m_cfg.outputStreams[0];
        s.camId = 0;
        s.streamId = 0;
        s.width = 1920;
        s.height = 1080;
        s.format = 7;
        s.outPort = 0x18u;
    }
    void TearDown() override
    {
        if (m_pipe != nullptr) Pipeline_Destroy(&m_pipe);
        Metadata_Destroy(&m_md);
        ISP_Node_Test_Reset();
        ISP_Caps_Test_Reset();
        Isp_Inter_Buf_Mgr_Test_Reset();
        ISP_Hw_If_Test_Reset();
        Isp_Hw_Buf_Test_Reset();
        HW_Env_Test_Reset();
        ISP_TOP20_Test_Reset();
        ISP_VIN_Test_Reset();
        ISP_IFBC20_Test_Reset();
        Log_Test_Reset();
    }
    static std::string Log_Text() { return Log_File_Text("pipeline.log"); }
    // Creates camera 0's pipeline with the upper layer's callbacks and streams it on, the
    // post-stream-on pass included (a fatal failure on the way leaves m_pipe as far as it got).
    void Create_And_Stream_On(layer_cbs_t *upper)
    {
        stream_buf_mgr_t *mgrs[FRAME_STREAM_NUM] = {};
        pipeline_create_params_t params = {0, m_md, upper, &m_cfg, mgrs};
        m_pipe = Pipeline_Create(&params);
        ASSERT_NE(m_pipe, nullptr);
        ASSERT_TRUE(Ret_Is_Ok(m_pipe->Stream_On(m_pipe)));
        s32 on = RET_NOTHING_TO_DO;
        ASSERT_TRUE(Wait_Until([&] { return (on = ISP_Hw_Camera_Stream_On_Result(m_pipe->pHwIf, 0)) != RET_NOTHING_TO_DO; },
                               std::chrono::seconds(120)));
        ASSERT_EQ(on, RET_OK);
        ASSERT_TRUE(Ret_Is_Ok(m_pipe->Post_Stream_On(m_pipe)));
    }

    // Sends camera 0's request of `frame` with its metadata, waiting while the pipeline is not
    // ready for it; what went wrong, or empty.
    std::string Execute_Request(u32 frame, metadata_t *md)
    {
        request_t req{};
        req.camId = 0;
        req.frameNum = frame;
        req.pMetadata = md;
        s32 ret = RET_NOTHING_TO_DO;
        if (!Wait_Until([&] { return (ret = m_pipe->Execute(m_pipe, &req)) != RET_NOTHING_TO_DO; },
                        std::chrono::seconds(120)))
            return "request " + std::to_string(frame) + " never completed";
        if (!Ret_Is_Ok(ret)) return "request " + std::to_string(frame) + " failed: " + std::to_string(ret);
        return "";
    }

    metadata_t *m_md = nullptr;
    stream_config_t m_cfg{};
    pipeline_t *m_pipe = nullptr;
};
