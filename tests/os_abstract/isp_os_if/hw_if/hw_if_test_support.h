#pragma once
// Shared pieces of the hardware-interface and command-pool tests: the log in a file, command
// buffers in CMA memory with their backing record, and a fixture that puts the process-wide
// interface and memory layer back after each case.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "log.h"
#include "sim_test.h"
#include "test_text.h"

// A command buffer in its own CMA memory, as a pool would hand it to the interface.
struct test_cmd_buf {
    isp_hw_alloc_t alloc{};
    cmd_buf_t *buf = nullptr;

    // Buffer of the bus with room for n entries (at least one); 0 on success.
    s32 Make(u32 camera, u32 dev, u32 bus, u32 type, u32 n)
    {
        u32 size = ISP_HW_Calculate_Cmdbuf_Size(bus, n);
        hw_buf_allocator_t *w = Get_Hw_Buf_Ops_Wapper();
        hw_buf_alloc_req_t req = {};
        req.size = size;
        req.contiguous = 1;
        req.pName = "test_cmd";
        req.allocType = HW_ALLOC_TYPE_CMA;
        req.pHwBuf = &alloc.hwBuf;
        s32 rc = w->Alloc(w, &req);
        if (rc != 0) return rc;
        alloc.streamBuf.pHwBuf = &alloc.hwBuf;
        buf = reinterpret_cast<cmd_buf_t *>(alloc.hwBuf.virtAddr);
        memset(buf, 0, size);
        buf->config.camId = camera;
        buf->config.dev = dev;
        buf->config.bus = bus;
        buf->config.maxCmdCnt = n;
        buf->config.bufNum = 1;
        buf->config.bufSize = size;
        snprintf(buf->config.name, sizeof buf->config.name, "TestCmd");
        buf->cmdType = type;
        buf->order = ISP_Hw_Get_Order(type, dev);
        buf->status = CMD_BUF_SUBMITTED;
        buf->pStreamBuf = &alloc.streamBuf;
        return 0;
    }
    void Free()
    {
        if (buf == nullptr) return;
        hw_buf_allocator_t *w = Get_Hw_Buf_Ops_Wapper();
        hw_buf_release_req_t req = {&alloc.hwBuf, 0};
        w->Release(w, &req);
        buf = nullptr;
    }
    ~test_cmd_buf() { Free(); }
};

// The interface's log (every group up to DBG) in "hwif.log"; the interface, the node names and
// the memory layer fresh for every case.
class HwIfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_To_Test_File("hwif.log", 0x5555555555555ul);
    }
    void TearDown() override
    {
        ISP_Hw_If_Test_Reset();
        Isp_Hw_Buf_Test_Reset();
        Log_Test_Reset();
    }
    static void Board(const char *json) { ASSERT_EQ(Sim_Test_Set_Board_Json(json), 0); }
    static std::string Log_Text() { return Log_File_Text("hwif.log"); }
    static bool Logged(const std::string &what) { return Log_Text().find(what) != std::string::npos; }
};

// The imx415's power-up steps (kind, value, enable) as its description gives them.
constexpr cmd_power_setting_t k_testImx415PowerUp[] = {
    {4, 1, 1, {}, 0, 0}, {5, 0, 0, {}, 0, 0}, {5, 1, 1, {}, 0, 0}, {7, 1, 1, {}, 0, 0}};

// Powers the camera's imx415 through the interface (it answers on I2C only when powered).
inline void Power_Up(isp_hw_if_t *hw, u32 camera)
{
    test_cmd_buf c;
    ASSERT_EQ(c.Make(camera, CMD_DEV_SENSOR, CMD_BUS_POWER, CMD_TYPE_POWER_UP, 4), 0);
    memcpy(Cmd_Buf_Entries<cmd_power_setting_t>(c.buf), k_testImx415PowerUp, sizeof k_testImx415PowerUp);
    c.buf->cmdCnt = 4;
    ASSERT_EQ(hw->Apply(hw, c.buf), 0);
}
