#pragma once
// Shared pieces of the hardware-environment tests: the log in a file, building the environment on
// a chosen board with its standard output captured, reading files under the simulated root, and
// a fixture that puts every process-wide object back after each case.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "csi_ctrl.h"
#include "hw_env.h"
#include "isp_caps.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "log.h"
#include "sim_test.h"
#include "test_env.h"
#include "test_text.h"
#include "tune_loader.h"
#include "test_paths.h"

// Lines of text that begin with prefix, in order.
inline std::vector<std::string> Lines_Starting(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

// A file of the simulated root ("/tmp/x" lands under it).
inline std::string Sim_Path(const std::string &path) { return std::string(Test_Env_Dir()) + "/simroot" + path; }

class HwEnvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_To_Test_File("hwenv.log", 0x5555555555555ul);
        Remove_Vi_Pipeline_Files();
    }
    // The simulated root outlives a case: a listing or debug file one case left would be read by
    // the next (the debug file switches the dumps to debug mode).
    static void Remove_Vi_Pipeline_Files()
    {
        for (const char *f : {"/tmp/vi_pipeline.txt", "/tmp/vi_pipeline_debug.txt"}) std::remove(Sim_Path(f).c_str());
    }
    void TearDown() override
    {
        HW_Env_Test_Reset();
        ISP_Caps_Test_Reset();
        CSI_Snapshot_Test_Reset();
        ISP_Hw_If_Test_Reset();
        Isp_Hw_Buf_Test_Reset();
        Tune_Loader_Test_Reset();
        Log_Test_Reset();
        Remove_Vi_Pipeline_Files();
    }
    static void Board(const char *json) { ASSERT_EQ(Sim_Test_Set_Board_Json(json), 0); }
    static void Board_File(const char *name)
    {
        ASSERT_EQ(Sim_Test_Set_Board_File((std::string(LUMACAM_BOARDS_DIR) + "/" + name).c_str()), 0);
    }
    // Builds the environment; the "Probe ..." lines it printed on standard output.
    std::vector<std::string> Build(hw_env_t **ppEnv = nullptr)
    {
        testing::internal::CaptureStdout();
        hw_env_t *env = HW_Env_Get_Instance();
        std::string out = testing::internal::GetCapturedStdout();
        if (ppEnv != nullptr) *ppEnv = env;
        EXPECT_NE(env, nullptr);
        return Lines_Starting(out, "Probe ");
    }
    static std::string Log_Text()
    {
        Log_Sync_Cache();
        return Read_File("hwenv.log");
    }
    static bool Logged(const std::string &what) { return Log_Text().find(what) != std::string::npos; }
};
