// Camera 0's real pipeline on the default simulated board, 1920x1080 at 30 fps: creation, stream
// on, the ISP register dump, stream off and destruction, as the ISP node takes part in them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "camera0_pipeline.h"
#include "hw_env.h"
#include "isp_caps.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "isp_inter_buf_mgr.h"
#include "isp_node.h"
#include "isp_pipe.h"
#include "log.h"
#include "mem/sim_mem_test.h"
#include "metadata.h"
#include "pipeline.h"
#include "sim_test.h"
#include "test_text.h"

namespace {

std::set<u64> Live_Buffers()
{
    std::set<u64> out;
    for (const sim_mem_alloc_info_t &a : Sim_Test_Mem_Allocations())
        if (a.kind == SIM_MEM_KIND_CMA || a.kind == SIM_MEM_KIND_DMABUF) out.insert(a.id);
    return out;
}

using IspNodePipeline = Camera0_Pipeline;

TEST_F(IspNodePipeline, CreateStreamDumpAndDestroyCameraZero)
{
    const std::set<u64> before = Live_Buffers();
    stream_buf_mgr_t *mgrs[FRAME_STREAM_NUM] = {};
    layer_cbs_t upper = {};
    pipeline_create_params_t params = {0, m_md, &upper, &m_cfg, mgrs};
    m_pipe = Pipeline_Create(&params);
    ASSERT_NE(m_pipe, nullptr);

    // The blocks of the master rows in table order, without GDC (geometry mode 0).
    const std::string created = Log_Text();
    size_t pos = 0;
    u32 count = 0;
    for (u32 i = 0; i < ISP_PIPE_MASTER_ROWS; ++i) {
        const hw_pipe_entry_t &row = pipelineMaster[i];
        char line[96];
        snprintf(line, sizeof line, "Create pipeine IQ %u, type %u, section %u, created num %u", i, row.modType,
                 row.domain, count + 1);
        const size_t at = created.find(line, pos);
        if (row.modType == ISP_MOD_GDC) {
            EXPECT_EQ(at, std::string::npos);
            continue;
        }
        ASSERT_NE(at, std::string::npos) << line;
        pos = at;
        count++;
    }
    EXPECT_EQ(count, 42u);

    // The clocks: 0x8001, then at least 100 ms later aclk 1200 / sclk 600.
    const std::vector<sim_mem_clock_t> clocks = Sim_Test_Mem_Clock_Requests();
    const std::vector<u64> deinits = Sim_Test_Mem_Deinit_Times();
    ASSERT_EQ(clocks.size(), 1u);
    ASSERT_EQ(deinits.size(), 1u);
    EXPECT_EQ(clocks[0].aclk, 1200u);
    EXPECT_EQ(clocks[0].sclk, 600u);
    EXPECT_GE(clocks[0].atNs, deinits[0] + 100000000ull);

    EXPECT_TRUE(Ret_Is_Ok(m_pipe->Stream_On(m_pipe)));
    EXPECT_NE(Log_Text().find("cam 0: ISP prepare stream on done !"), std::string::npos);
    EXPECT_EQ(m_pipe->Dump(m_pipe, 0x5800000000000000ull), 0);
    const std::string regs = Read_File("reg_0.txt");
    size_t lines = 0;
    for (char ch : regs) lines += ch == '\n';
    EXPECT_EQ(lines, (0x83C11000u - 0x83C00000u) / 4u + 1u);
    EXPECT_EQ(regs.rfind("0x83c00000 0x", 0), 0u);
    EXPECT_NE(regs.find("\n0x83c000dc 0x2\n"), std::string::npos);
    EXPECT_NE(regs.find("\n0x83c11000 0x"), std::string::npos);
    EXPECT_TRUE(Ret_Is_Ok(m_pipe->Stream_Off(m_pipe)));
    Pipeline_Destroy(&m_pipe);
    EXPECT_NE(Log_Text().find("destroy successful !"), std::string::npos);
    // Nothing the node allocated is left.
    EXPECT_EQ(Live_Buffers(), before);
    EXPECT_EQ(g_ispGlobalSharedInfo.userCount, 0u);
}

}  // namespace
