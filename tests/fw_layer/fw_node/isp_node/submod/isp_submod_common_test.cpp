// The common block behaviour on the test block inside a real node: the Execute skeleton (bypass
// field, switch and interpolation tables, manual mode, the full batch every frame), the event
// conventions and the node's handling of them, the dump gate, Destroy, and a batch beyond the
// pool's capacity.
#include "isp_submod_test_support.h"

namespace {

class IspSubmod : public IspBlockTest {
protected:
    void SetUp() override
    {
        IspBlockTest::SetUp();
        for (hw_pipe_entry_t &row : pipelineMaster) {
            if (row.modType == TB_TYPE) row.create = Tb_Create;
            // A recording block after it shows which blocks a pass still reaches.
            if (row.modType == ISP_MOD_DGN) row.create = k_testCreate[ISP_MOD_DGN];
            // The raw-correction blocks ahead of the test block would meet a full pool first.
            for (u32 t : k_rawCorrTypes)
                if (row.modType == t) row.enable = 0;
        }
        // Without the raw front-end blocks before it, the test block is the first to meet a full
        // pool.
        for (hw_pipe_entry_t &row : pipelineMaster)
            for (u32 t : k_rawFrontEndTypes)
                if (row.modType == t || row.modType == ISP_MOD_DCP) row.enable = 0;
        m_ctx = Node(0, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
        m_tb = reinterpret_cast<tb_block_t *>(m_ctx->modules[TB_TYPE]);
        ASSERT_NE(m_tb, nullptr);
        // Switch rows (1024: 10, 4096: 20); interpolation rows (1024: 100, 1000; 4096: 200, 3000).
        const u32 sw[] = {2, 1024, 10, 4096, 20};
        const u32 ip[] = {2, 1024, 100, 1000, 4096, 200, 3000};
        memcpy(m_tb->switchTab, sw, sizeof sw);
        memcpy(m_tb->interpTab, ip, sizeof ip);
        m_ctx->info->triggerGain = 3900;
        m_ctx->frameNum = 10;
    }
    // The entries of the per-frame buffer of the frame (apply frame = frame + apply offset).
    const cmd_ahb_setting_t *Exec_Entries(u32 *count)
    {
        cmd_buf_t *buf = m_ctx->execPool->pCurCmdBuf.load();
        *count = buf != nullptr ? buf->cmdCnt : 0u;
        return buf != nullptr ? Cmd_Buf_Entries<cmd_ahb_setting_t>(buf) : nullptr;
    }
    u32 &Word(u32 k) { return ImgRef(m_ctx, TB_BASE + 4u * k); }
    node_event_work_t Evt(u32 id, u32 dirt, u32 data)
    {
        node_event_work_t w = {};
        w.evt = {META_EVT_STATUS_PENDING, 0, id, dirt, data, 0, nullptr, 0, 0};
        return w;
    }
    isp_ctx_t *m_ctx = nullptr;
    tb_block_t *m_tb = nullptr;
};

// Linear_Interp with a Q10 weight, as the tables' rule states it.
u32 Interp(s32 a, s32 b, u32 key, u32 r0, u32 r1)
{
    const s32 w = static_cast<s32>(((key - r0) * 1024u + (r1 - r0) / 2u) / (r1 - r0));
    return static_cast<u32>((a * 1024 + w * (b - a) + 512) >> 10);
}

TEST_F(IspSubmod, ExecuteQueuesTheWholeRunEveryFrameWhateverTheSwitchesSay)
{
    struct Case {
        const char *what;
        u32 tune;
        u32 manual;
        u32 bypass;
        bool updated;
    } cases[] = {
        {"dynamic update", 1, 0, 0, true},
        {"bypass", 1, 0, 1, true},
        {"switch off", 0, 0, 0, false},
        {"manual mode", 1, 1, 0, false},
    };
    // Switch tables take key + key/20 without interpolation: 4095 stays on row 0.
    const u32 swExpect = 10;
    const u32 ip0 = Interp(100, 200, 3900, 1024, 4096), ip1 = Interp(1000, 3000, 3900, 1024, 4096);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_tb->tuneEnable = c.tune;
        ISP_Submod_Set_Manual_Mode(m_ctx, TB_TYPE, c.manual);
        ISP_Submod_Set_Bypass_Mode(m_ctx, TB_TYPE, c.bypass);
        Word(0) = 0xF0u | (c.bypass ^ 1u);  // the bypass field disagrees before Execute
        Word(1) = 0xAB00u | 0x77u;
        Word(2) = 5;
        Word(3) = 6;
        m_ctx->frameNum += 1;
        EXPECT_EQ(Tb_Execute(m_ctx), 0);
        EXPECT_EQ(Word(0), 0xF0u | c.bypass);
        EXPECT_EQ(Word(1), 0xAB00u | (c.updated ? swExpect : 0x77u));
        EXPECT_EQ(Word(2), c.updated ? ip0 : 5u);
        EXPECT_EQ(Word(3), c.updated ? ip1 : 6u);
        u32 n = 0;
        const cmd_ahb_setting_t *e = Exec_Entries(&n);
        ASSERT_EQ(n, TB_WORDS);
        EXPECT_EQ(m_ctx->execPool->pCurCmdBuf.load()->applyFrameNum, m_ctx->frameNum + m_ctx->frameDelay);
        for (u32 k = 0; k < TB_WORDS; ++k) {
            EXPECT_EQ(e[k].regAddr, TB_BASE + 4u * k);
            EXPECT_EQ(e[k].value, Word(k));
            EXPECT_EQ(e[k].access, (u32)CMD_ACCESS_WRITE);
        }
        // The buffer is dropped, not applied: no frames run here.
        EXPECT_EQ(Cmd_Pool_Clear(m_ctx->execPool, m_ctx->frameNum + m_ctx->frameDelay), 0);
    }
}

TEST_F(IspSubmod, EventsOfTheBlockAndTheirAnswers)
{
    isp_node_t *node = Isp_Node_Of(m_init);
    // A foreign id reaching the block is left untouched with 0.
    node_event_work_t foreign = Evt(0x30601u, META_EVT_DIRT_WRITE, 7);
    EXPECT_EQ(Tb_Handle_Evt(m_ctx, &foreign.evt), 0);
    EXPECT_EQ(foreign.evt.data, 7u);
    EXPECT_EQ(foreign.evt.status, (u32)META_EVT_STATUS_PENDING);
    // An id of its range it does not serve: 0xFFFFFFF, RET_NOTHING_TO_DO, and the node marks it handled.
    node_event_work_t unserved = Evt(TB_EVT_UNSERVED, META_EVT_DIRT_READ, 0);
    EXPECT_EQ(ISP_API_Handle_Evt(node, &unserved.evt), RET_NOTHING_TO_DO);
    EXPECT_EQ(unserved.evt.data, 0xFFFFFFFu);
    EXPECT_EQ(unserved.evt.status, (u32)META_EVT_STATUS_HANDLED);
    // A bypass write of 2 clears the bit (bit 0 counts); 3 sets it.
    ISP_Submod_Set_Bypass_Mode(m_ctx, TB_TYPE, 1);
    node_event_work_t two = Evt(TB_EVT_BYPASS, META_EVT_DIRT_WRITE, 2);
    EXPECT_EQ(Tb_Handle_Evt(m_ctx, &two.evt), 0);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, TB_TYPE), 0u);
    node_event_work_t three = Evt(TB_EVT_BYPASS, META_EVT_DIRT_WRITE, 0x103);
    EXPECT_EQ(Tb_Handle_Evt(m_ctx, &three.evt), 0);
    node_event_work_t rd = Evt(TB_EVT_BYPASS, META_EVT_DIRT_READ, 0);
    EXPECT_EQ(Tb_Handle_Evt(m_ctx, &rd.evt), 0);
    EXPECT_EQ(rd.evt.data, 1u);
    // A field write is limited, stored in the image word and written whole at once.
    Word(1) = 0x5500u;
    Sim_Isp_Test_Journal_Clear();
    node_event_work_t field = Evt(TB_EVT_FIELD, META_EVT_DIRT_WRITE, 250);
    EXPECT_EQ(Tb_Handle_Evt(m_ctx, &field.evt), 0);
    EXPECT_EQ(field.evt.data, 200u);
    EXPECT_EQ(Word(1), 0x5500u | 200u);
    EXPECT_EQ(Sim_Isp_Test_Reg(TB_BASE + 4), 0x5500u | 200u);
    EXPECT_TRUE(Logged("The para (250) is limited to [0, 200]."));
    EXPECT_TRUE(Logged("tb_reg_4: write :0x83c01004 0x55c8 offset 4"));
    // Missing arguments.
    EXPECT_EQ(Tb_Handle_Evt(m_ctx, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(Tb_Handle_Evt(nullptr, &field.evt), RET_BAD_VALUE);
}

TEST_F(IspSubmod, DumpNeedsTheBlocksBitAndDestroyClearsItsEntry)
{
    Word(0) = 0x1234u;
    EXPECT_EQ(Tb_Dumping(m_ctx, ~Isp_Mod_Bit(TB_TYPE)), 0);
    EXPECT_FALSE(Logged("83c01000    1234"));
    EXPECT_EQ(Tb_Dumping(m_ctx, Isp_Mod_Bit(TB_TYPE)), 0);
    EXPECT_TRUE(Logged("83c01000    1234"));
    EXPECT_EQ(Count_Of(Log_Text(), "83c0100"), (size_t)TB_WORDS);
    ISP_Submod_Set_Bypass_Mode(m_ctx, TB_TYPE, 1);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, TB_TYPE), 1u);
    EXPECT_EQ(Tb_Destroy(m_ctx), 0);
    EXPECT_EQ(m_ctx->modules[TB_TYPE], nullptr);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, TB_TYPE), 0u);
}

TEST_F(IspSubmod, ABatchBeyondThePoolEndsTheExecutePass)
{
    isp_node_t *node = Isp_Node_Of(m_init);
    m_ctx->frameNum = 20;
    g_testCalls.clear();
    EXPECT_EQ(ISP_Node_Pass(node, ISP_PASS_EXECUTE, 0), 0);
    EXPECT_EQ(Called_Types(ISP_PASS_EXECUTE), (std::vector<u32>{ISP_MOD_DGN}));
    EXPECT_EQ(Cmd_Pool_Clear(m_ctx->execPool, m_ctx->frameNum + m_ctx->frameDelay), 0);
    // The frame's buffer filled to all but 3 words: the test block's 4 no longer fit.
    const u32 frame = m_ctx->frameNum + m_ctx->frameDelay;
    const u32 room = m_ctx->execPool->config.maxCmdCnt - 3u;
    std::vector<u32> filler(room, 0);
    ASSERT_EQ(ISP_Append_Batch_Cmd(m_ctx->execPool, frame, 1, room, ISP_CMD_WRITE, 0x83C08000u, filler.data(), 0), 0);
    g_testCalls.clear();
    EXPECT_EQ(ISP_Node_Pass(node, ISP_PASS_EXECUTE, 0), RET_NO_MEMORY);
    EXPECT_TRUE(Logged("Mod 4 execute failed !"));
    EXPECT_TRUE(Called_Types(ISP_PASS_EXECUTE).empty());
}

}  // namespace
