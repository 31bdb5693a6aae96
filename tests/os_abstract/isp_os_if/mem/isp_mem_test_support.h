#pragma once
// Fixture of the memory layer's tests: the layer's process-wide state fresh for every test, its
// log in a file of the test's folder, and helpers to look at the simulated board.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "isp_dma_hw_intf.h"
#include "isp_hw_buf_allocator.h"
#include "isp_inter_buf_mgr.h"
#include "isp_mem.h"
#include "isp_mem_m4.h"
#include "log.h"
#include "mem/sim_mem.h"
#include "mem/sim_mem_test.h"
#include "sim_test.h"
#include "sys_dev.h"
#include "test_text.h"

class IspMemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_To_Test_File("mem.log", 0x5555555555555ul);  // every group up to DBG
    }
    void TearDown() override
    {
        Isp_Inter_Buf_Mgr_Test_Reset();
        Isp_PL_Mem_Destroy();
        Isp_PL_Buffer_Test_Reset();
        Isp_Hw_Buf_Test_Reset();
        Log_Test_Reset();
    }
    // A board for this test; call before the layer touches a device.
    static void Board(const char *json) { ASSERT_EQ(Sim_Test_Set_Board_Json(json), 0); }

    static std::string Log_Text() { return Log_File_Text("mem.log"); }
    static bool Logged(const std::string &what) { return Log_Text().find(what) != std::string::npos; }

    static std::vector<u8> Pattern(size_t n, u8 seed)
    {
        std::vector<u8> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(seed + i * 13 + (i >> 8));
        return v;
    }
    static std::vector<u8> Sim_Read(u64 addr, size_t n, sim_mem_space_t space = SIM_MEM_SPACE_ISP)
    {
        std::vector<u8> v(n);
        EXPECT_EQ(Sim_Mem_Read(space, addr, v.data(), n), 0);
        return v;
    }
    static std::vector<u8> Cpu_Bytes(u64 addr, size_t n)
    {
        const u8 *p = reinterpret_cast<const u8 *>(addr);
        return std::vector<u8>(p, p + n);
    }

    // The wrapper's Alloc of one buffer.
    static s32 Alloc(hw_buf_t *buf, u32 size, const char *name, u32 type, u32 contiguous = 1)
    {
        hw_buf_allocator_t *w = Get_Hw_Buf_Ops_Wapper();
        hw_buf_alloc_req_t req = {};
        req.size = size;
        req.contiguous = contiguous;
        req.pName = name;
        req.allocType = type;
        req.pHwBuf = buf;
        return w->Alloc(w, &req);
    }
    static s32 Release(hw_buf_t *buf, u8 keep = 0)
    {
        hw_buf_allocator_t *w = Get_Hw_Buf_Ops_Wapper();
        hw_buf_release_req_t req = {buf, keep};
        return w->Release(w, &req);
    }
    static s32 Import(hw_buf_t *buf, s32 fd, const char *name, u32 size, u32 type)
    {
        hw_buf_allocator_t *w = Get_Hw_Buf_Ops_Wapper();
        hw_buf_import_req_t req = {};
        req.fd = fd;
        req.pName = name;
        req.size = size;
        req.count = 1;
        req.allocType = type;
        req.pHwBuf = buf;
        return w->Import(w, &req);
    }
    static bool Descriptor_Open(s32 fd)
    {
        for (const auto &d : Sim_Test_Open_Descriptors())
            if (d.fd == fd) return true;
        return false;
    }
};
