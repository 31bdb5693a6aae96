#pragma once
// Shared pieces of the controller tests: the log in a file, the hardware interface and a real
// command register on the simulated board, and views of what reached the simulated hardware.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmdr.h"
#include "csi_ctrl.h"
#include "isp/sim_isp_test.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "log.h"
#include "sensor/sim_sensor_test.h"
#include "sim_test.h"
#include "test_text.h"
#include "timer_os.h"

// One register access as the simulated ISP executed it.
struct reg_access {
    u32 access;
    u32 addr;
    u32 value;
    bool lastOfBuffer;  // the last entry of its command buffer
};

inline bool operator==(const reg_access &a, const reg_access &b)
{
    return a.access == b.access && a.addr == b.addr && a.value == b.value;
}

inline std::ostream &operator<<(std::ostream &os, const reg_access &a)
{
    return os << (a.access == CMD_ACCESS_READ ? "R " : "W ") << std::hex << "0x" << a.addr << " = 0x" << a.value
              << std::dec;
}

// The register accesses of the executed buffers of a device, in order.
inline std::vector<reg_access> Reg_Accesses(u32 dev)
{
    std::vector<reg_access> out;
    for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Journal()) {
        if (r.device != dev || r.bus != CMD_BUS_AHB) continue;
        for (size_t i = 0; i < r.entries.size(); ++i)
            out.push_back({r.entries[i].access, r.entries[i].regAddr, r.entries[i].value, i + 1 == r.entries.size()});
    }
    return out;
}

// The executed buffers of a device.
inline std::vector<sim_isp_apply_rec_t> Applied(u32 dev)
{
    std::vector<sim_isp_apply_rec_t> out;
    for (sim_isp_apply_rec_t &r : Sim_Isp_Test_Journal())
        if (r.device == dev) out.push_back(std::move(r));
    return out;
}

// The log of every group up to DBG in "sensor.log"; the interface and a register of camera 0
// fresh for every case.
class SensorNodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_To_Test_File("sensor.log", 0x5555555555555ul);
        CSI_Snapshot_Test_Reset();
    }
    void TearDown() override
    {
        if (m_cmdr != nullptr) Cmdr_Destroy(&m_cmdr);
        if (m_hw != nullptr) ISP_Hw_If_Release(&m_hw);
        Timer_OS_Test_Reset();
        ISP_Hw_If_Test_Reset();
        Isp_Hw_Buf_Test_Reset();
        Log_Test_Reset();
    }
    static void Board(const char *json) { ASSERT_EQ(Sim_Test_Set_Board_Json(json), 0); }

    // The hardware interface and the camera's command register (with its loop thread or without).
    cmdr_t *Register(bool withThread, u32 camId = 0)
    {
        if (m_hw == nullptr) {
            EXPECT_EQ(ISP_Hw_If_Acquire(&m_hw, 1, camId), 0);
        }
        if (m_cmdr == nullptr) {
            cmdr_create_params_t params = {};
            params.camId = camId;
            params.pHwIf = m_hw;
            params.createThread = withThread ? 1 : 0;
            params.delayUs = 0;
            m_cmdr = Cmdr_Create(&params);
            EXPECT_NE(m_cmdr, nullptr);
        }
        return m_cmdr;
    }
    static std::string Log_Text() { return Log_File_Text("sensor.log"); }
    static bool Logged(const std::string &what) { return Log_Text().find(what) != std::string::npos; }

    isp_hw_if_t *m_hw = nullptr;
    cmdr_t *m_cmdr = nullptr;
};
