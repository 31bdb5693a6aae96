// Hardware pipe tables and the pass rules of the ISP node over a pipe's rows.
#include "isp_node_test_support.h"
#include "isp_submod_create.h"

namespace {

// Rows run in table order, so this test pins the sequence by position: swapping two rows of
// pipelineMaster fails here even if both blocks are still present.
TEST(IspPipe, MasterTableIsThePassOrder)
{
    constexpr u32 k_order[ISP_PIPE_MASTER_ROWS] = {52, 50, 35, 6,  25, 26, 13, 42, 9,  28, 27, 38, 17, 44, 5,
                                                   40, 4,  34, 33, 29, 15, 32, 31, 1,  3,  0,  16, 7,  8,  18,
                                                   21, 23, 11, 37, 59, 10, 30, 58, 45, 49, 12, 20, 51};
    for (u32 i = 0; i < ISP_PIPE_MASTER_ROWS; ++i) {
        SCOPED_TRACE(i);
        const hw_pipe_entry_t &r = pipelineMaster[i];
        EXPECT_EQ(r.modType, k_order[i]);
        // Domains form contiguous runs: rows 0 to 26 have 0, rows 27 to 32 have 1, rows 33 to 41
        // have 2, and the last row has 4. No row has 3, so a row inserted in the middle shifts
        // every boundary after it.
        EXPECT_EQ(r.domain, i < 27 ? 0u : i < 33 ? 1u : i < 42 ? 2u : 4u);
        EXPECT_EQ(r.enable, 1);
        EXPECT_EQ(r.shared, 0u);
        EXPECT_EQ(r.instance, 0u);
        EXPECT_NE(r.create, nullptr);
    }
    EXPECT_EQ(pipelineMaster[0].create, ISP_VIN20_Create);
    EXPECT_EQ(pipelineMaster[41].create, ISP_GDC20_Create);
    EXPECT_EQ(pipelineMaster[42].create, ISP_TOP20_Create);
}

// Each row gives the request, the expected status and, on success, the resulting selection. Paged
// mode accepts up to 4 contexts and full page up to 16. Mode 3 puts camera 1 on VIN channel 3 and
// camera 2 on channel 4, which is past the four-word map and is refused unless full page is set.
TEST(IspPipe, SelectionByPageModeCameraAndMultiCameraMode)
{
    ISP_Pipe_Test_Reset();
    struct Case {
        u32 cam, contexts, mode;
        u8 fullPage;
        s32 rc;
        u32 vinChn, hwIdx, rows;
        u32 chn[4];
    } cases[] = {
        {0, 5, 0, 0, -22, 0, 0, 0, {}},
        {0, 4, 0, 0, 0, 0, 0, 43, {0, 0, 0, 0}},
        {0, 16, 0, 1, 0, 0, 0, 43, {0, 0, 0, 0}},
        {0, 17, 0, 1, -22, 0, 0, 0, {}},
        {3, 1, 0, 0, 0, 0, 0, 43, {0, 0, 0, 0}},   // one context: the master pipe
        {0, 4, 2, 0, 0, 0, 0, 43, {0, 0, 0, 0}},   // camera 0 in multi-camera operation
        {1, 2, 0, 0, 0, 1, 1, 42, {0, 1, 2, 3}},
        {1, 2, 2, 0, 0, 2, 1, 42, {0, 0, 1, 0}},
        {1, 2, 3, 0, 0, 3, 1, 42, {0, 0, 0, 1}},
        {2, 3, 3, 0, -22, 0, 0, 0, {}},             // VIN channel 4 would leave the map
        {2, 3, 3, 1, 0, 4, 2, 42, {0, 0, 0, 1}},    // full page: no channel map to leave
        {1, 2, 4, 0, 0, 2, 1, 42, {0, 0, 1, 1}},
        {2, 3, 6, 0, 0, 2, 2, 42, {0, 0, 1, 2}},
        {3, 4, 2, 0, -22, 0, 0, 0, {}},
        {16, 2, 0, 1, -22, 0, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "cam " << c.cam << " contexts " << c.contexts << " mode " << c.mode);
        ISP_Pipe_Test_Reset();
        hw_pipe_t pipe = {};
        EXPECT_EQ(ISP_Get_HW_Pipe(&pipe, c.cam, c.contexts, c.mode, c.fullPage), c.rc);
        // The result columns of a refused request are only zero fillers, so nothing is asserted
        // about the pipe after an error.
        if (c.rc != 0) continue;
        EXPECT_EQ(pipe.vinChnIdx, c.vinChn);
        EXPECT_EQ(pipe.hwIdx, c.hwIdx);
        EXPECT_EQ(pipe.num, c.rows);
        for (u32 i = 0; i < 4; ++i) EXPECT_EQ(pipe.chnCam[i], c.chn[i]) << i;
        // The row count tells the two tables apart: 43 rows is the master, 42 is the camera's own
        // slave set. Camera 3 with a single context must therefore point at pipelineMaster and not
        // at pipelineSlaveX[3].
        EXPECT_EQ(pipe.pEntry, c.rows == 43 ? pipelineMaster : pipelineSlaveX[c.cam]);
    }
    EXPECT_EQ(ISP_Get_HW_Pipe(nullptr, 0, 1, 0, 0), -22);
}

// In the case table above, camera 1 in mode 3 starts from a zeroed pipe after a reset and gives 0,
// 0, 0, 1. Here the same request follows a mode 0 selection on the same pipe, and words 1 and 2
// still hold 1 and 2.
TEST(IspPipe, SlaveWordsNotNamedKeepTheirValue)
{
    ISP_Pipe_Test_Reset();
    hw_pipe_t pipe = {};
    ASSERT_EQ(ISP_Get_HW_Pipe(&pipe, 1, 2, 0, 0), 0);  // w1..w3 = 1, 2, 3
    ASSERT_EQ(ISP_Get_HW_Pipe(&pipe, 1, 2, 3, 0), 0);  // only w3 = 1
    EXPECT_EQ(pipe.chnCam[1], 1u);
    EXPECT_EQ(pipe.chnCam[2], 2u);
    EXPECT_EQ(pipe.chnCam[3], 1u);
}

TEST(IspPipe, SlaveSetIsTheTemplateWithInstancesOfTheCamera)
{
    ISP_Pipe_Test_Reset();
    hw_pipe_t pipe = {};
    // Camera 5 of 8 contexts needs full page, since paged mode stops at 4. Its 42 rows are the 43
    // master rows without CLUT and GDC, plus one closing zero row.
    ASSERT_EQ(ISP_Get_HW_Pipe(&pipe, 5, 8, 0, 1), 0);
    ASSERT_EQ(pipe.num, 42u);
    std::vector<u32> types;
    for (u32 i = 0; i < 41; ++i) {
        const hw_pipe_entry_t &r = pipe.pEntry[i];
        types.push_back(r.modType);
        // These four types exist once for all cameras, so their rows keep instance 0, while the
        // other rows carry the camera's index.
        const bool shared = r.modType == ISP_MOD_CBC || r.modType == ISP_MOD_MCFB || r.modType == ISP_MOD_ADB ||
                            r.modType == ISP_MOD_TOP;
        EXPECT_EQ(r.shared, shared ? 1u : 0u) << r.modType;
        EXPECT_EQ(r.instance, shared ? 0u : 5u) << r.modType;
        EXPECT_EQ(r.enable, 1) << r.modType;
    }
    std::vector<u32> expect;
    // Filtering the master table keeps its order, so the comparison checks the slave set's
    // sequence as well as its contents.
    for (const hw_pipe_entry_t &r : pipelineMaster)
        if (r.modType != ISP_MOD_CLUT && r.modType != ISP_MOD_GDC) expect.push_back(r.modType);
    EXPECT_EQ(types, expect);
    // Type 0 is also a real block in the master order, so modType cannot mark this row as empty;
    // enable 0 does.
    const hw_pipe_entry_t &zero = pipe.pEntry[41];
    EXPECT_EQ(zero.modType, 0u);
    EXPECT_EQ(zero.enable, 0);
    EXPECT_EQ(zero.shared, 0u);
    EXPECT_EQ(zero.create, nullptr);
}

// ---- Pass rules over a two-camera slave pipe ----

class IspPass : public IspNodeTest {
protected:
    isp_node_t *Slave_Node()
    {
        hw_pipe_t pipe = {};
        // This has to be EXPECT, because gtest's ASSERT macros return without a value and do not
        // compile in a function that returns a pointer. pEntry points into the camera's slave set,
        // so the create function stored below changes that set itself.
        EXPECT_EQ(ISP_Get_HW_Pipe(&pipe, 1, 2, 0, 0), 0);
        // The zero row gets a create function: enable 0 alone must keep it out of every pass.
        pipe.pEntry[41].create = k_testCreate[ISP_MOD_ADB];
        // Beside camera 0, whose context holds the master pipe and programs the shared blocks.
        g_ispGlobalSharedInfo.hwClaimed[0] = 1;
        return Manual_Node(Init(1, 2), pipe);
    }
    // Builds the expected calls from the master order, leaving out CLUT and GDC, which a slave
    // pipe lacks, and the shared blocks unless the pass is meant to reach them.
    static std::vector<u32> Slave_Types(bool withShared, bool dumpable = false)
    {
        std::vector<u32> out;
        for (const hw_pipe_entry_t &r : pipelineMaster) {
            if (r.modType == ISP_MOD_CLUT || r.modType == ISP_MOD_GDC) continue;
            // Dump words select every module type by its bit (all 64 bits count).
            (void)dumpable;
            const bool shared = r.modType == ISP_MOD_CBC || r.modType == ISP_MOD_MCFB || r.modType == ISP_MOD_ADB ||
                                r.modType == ISP_MOD_TOP;
            if (shared && !withShared) continue;
            out.push_back(r.modType);
        }
        return out;
    }
};

TEST_F(IspPass, RowOrderAndSharedRowsByPass)
{
    isp_node_t *node = Slave_Node();
    struct Case {
        isp_pass_t pass;
        // Differs from the pass only for ISP_PASS_DUMP_PREINITIAL, which calls the blocks'
        // Preinitial slot.
        u32 slot;  // the slot the pass calls
        bool shared;
        bool dumpable;
    } cases[] = {
        {ISP_PASS_QUERY, ISP_PASS_QUERY, true, false},
        {ISP_PASS_PREINITIAL, ISP_PASS_PREINITIAL, false, false},
        {ISP_PASS_INITIAL, ISP_PASS_INITIAL, false, false},
        {ISP_PASS_STREAM_ON, ISP_PASS_STREAM_ON, false, false},
        {ISP_PASS_POST_STREAM_ON, ISP_PASS_POST_STREAM_ON, false, false},
        {ISP_PASS_PREXECUTE, ISP_PASS_PREXECUTE, false, false},
        {ISP_PASS_EXECUTE, ISP_PASS_EXECUTE, false, false},
        {ISP_PASS_STREAM_OFF, ISP_PASS_STREAM_OFF, false, false},
        {ISP_PASS_DUMP_PREINITIAL, ISP_PASS_PREINITIAL, true, true},
        {ISP_PASS_DUMPING, ISP_PASS_DUMPING, true, true},
        {ISP_PASS_DESTROY, ISP_PASS_DESTROY, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pass);
        // Two cases record into the Preinitial slot, so calls left over from the earlier one would
        // spoil the later comparison.
        g_testCalls.clear();
        // The full mask lets the dump passes reach every row. The other passes ignore it: tests
        // below run them with mask 0 and still expect all their rows.
        EXPECT_EQ(ISP_Node_Pass(node, c.pass, ~0ull), 0);
        EXPECT_EQ(Called_Types(c.slot), Slave_Types(c.shared, c.dumpable));
    }
}

// Without camera 0 every camera of a multi-sensor board has a slave pipe: the first slave's
// register passes program the shared blocks (TOP's enables, among them the black level's), the
// others' skip them, and once the master pipe is claimed no slave runs them.
TEST_F(IspPass, TheFirstSlaveProgramsTheSharedBlocksWhileNoContextHoldsTheMasterPipe)
{
    isp_node_t *first = Slave_Node();
    hw_pipe_t pipe = {};
    ASSERT_EQ(ISP_Get_HW_Pipe(&pipe, 2, 3, 0, 0), 0);
    isp_node_t *second = Manual_Node(Init(2, 3), pipe);
    // Must come after Slave_Node(), which sets this flag to 1.
    g_ispGlobalSharedInfo.hwClaimed[0] = 0;  // camera 0 is not streaming
    for (isp_pass_t pass : {ISP_PASS_PREINITIAL, ISP_PASS_INITIAL, ISP_PASS_EXECUTE}) {
        SCOPED_TRACE(pass);
        g_testCalls.clear();
        EXPECT_EQ(ISP_Node_Pass(first, pass, 0), 0);
        EXPECT_EQ(Called_Types(pass), Slave_Types(true));
        g_testCalls.clear();
        EXPECT_EQ(ISP_Node_Pass(second, pass, 0), 0);
        EXPECT_EQ(Called_Types(pass), Slave_Types(false));
    }
    // Neither node is rebuilt after this change, so the claim has to be looked up on each pass and
    // not remembered from when the node was made.
    g_ispGlobalSharedInfo.hwClaimed[0] = 1;
    g_testCalls.clear();
    EXPECT_EQ(ISP_Node_Pass(first, ISP_PASS_EXECUTE, 0), 0);
    EXPECT_EQ(Called_Types(ISP_PASS_EXECUTE), Slave_Types(false));
}

TEST_F(IspPass, DumpPassesTakeTheRowsOfTheMask)
{
    isp_node_t *node = Slave_Node();
    // The bits are named in a different order from the rows, yet the calls come in row order: 52,
    // 6, 51. TOP and CBC are shared and camera 0 holds the master pipe, but dump passes still take
    // them.
    const u64 mask = Isp_Mod_Bit(ISP_MOD_TOP) | Isp_Mod_Bit(ISP_MOD_VIN) | Isp_Mod_Bit(ISP_MOD_CBC);
    EXPECT_EQ(ISP_Node_Pass(node, ISP_PASS_DUMP_PREINITIAL, mask), 0);
    EXPECT_EQ(ISP_Node_Pass(node, ISP_PASS_DUMPING, mask), 0);
    // VIN's type (52) selects VIN too: the whole 64-bit word counts.
    EXPECT_EQ(Called_Types(ISP_PASS_PREINITIAL), (std::vector<u32>{52, 6, 51}));
    EXPECT_EQ(Called_Types(ISP_PASS_DUMPING), (std::vector<u32>{52, 6, 51}));
}

TEST_F(IspPass, FirstFailureEndsThePassWithItsStatus)
{
    isp_node_t *node = Slave_Node();
    struct Case {
        isp_pass_t pass;
        const char *text;
    } cases[] = {
        {ISP_PASS_PREINITIAL, "Mod 44 preinitial failed !"}, {ISP_PASS_INITIAL, "Mod 44 init failed !"},
        {ISP_PASS_STREAM_ON, "Mod 44 streamon failed !"},    {ISP_PASS_POST_STREAM_ON, "Mod 44 post-streamon failed !"},
        {ISP_PASS_EXECUTE, "Mod 44 execute failed !"},       {ISP_PASS_STREAM_OFF, "Mod 44 streamoff failed !"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        g_testCalls.clear();
        g_testCfg[ISP_MOD_RTNR].result[c.pass] = -5;
        // RET_NOTHING_TO_DO of an earlier block is success.
        g_testCfg[ISP_MOD_DPC].result[c.pass] = RET_NOTHING_TO_DO;
        EXPECT_EQ(ISP_Node_Pass(node, c.pass, 0), -5);
        const std::vector<u32> called = Called_Types(c.pass);
        // back() on an empty vector is undefined, so the test stops here if no block was called.
        ASSERT_FALSE(called.empty());
        EXPECT_EQ(called.back(), ISP_MOD_RTNR);
        EXPECT_TRUE(Logged(c.text));
        g_testCfg[ISP_MOD_RTNR].result[c.pass] = 0;
    }
}

TEST_F(IspPass, QueryGoesOnAndReturnsTheLastStatus)
{
    isp_node_t *node = Slave_Node();
    g_testCfg[ISP_MOD_VIN].result[ISP_PASS_QUERY] = -12;
    // VIN is the first row, so its -12 is overwritten by the successes after it and the pass
    // returns 0, leaving only the log line as a trace.
    EXPECT_EQ(ISP_Node_Pass(node, ISP_PASS_QUERY, 0), 0);
    EXPECT_EQ(Called_Types(ISP_PASS_QUERY).size(), Slave_Types(true).size());
    EXPECT_TRUE(Logged("ISP node queryMods 52 failed -12!"));
    // The last row's failure is the pass's status.
    g_testCfg[ISP_MOD_TOP].result[ISP_PASS_QUERY] = -22;
    // VIN still fails with -12 here. The result is exactly -22, so statuses replace each other;
    // OR-ing the two would give -2.
    EXPECT_EQ(ISP_Node_Pass(node, ISP_PASS_QUERY, 0), -22);
}

TEST_F(IspPass, OrPassesNeverOrTheSoftStatusIntoAnErrno)
{
    isp_node_t *node = Slave_Node();
    g_testCfg[ISP_MOD_VIN].result[ISP_PASS_STREAM_OFF] = RET_NOTHING_TO_DO;
    g_testCfg[ISP_MOD_CMB].result[ISP_PASS_STREAM_OFF] = -12;
    // The soft status comes first and the error second. Merging their bits could turn -12 into a
    // different errno, so the exact value is checked.
    EXPECT_EQ(ISP_Node_Pass(node, ISP_PASS_STREAM_OFF, 0), -12);
    g_testCfg[ISP_MOD_VIN].result[ISP_PASS_DUMPING] = RET_NOTHING_TO_DO;
    // The mask leaves VIN as the only row, so its soft status is the only one reported, and the
    // pass still returns 0.
    EXPECT_EQ(ISP_Node_Pass(node, ISP_PASS_DUMPING, Isp_Mod_Bit(ISP_MOD_VIN)), 0);
}

TEST_F(IspPass, StreamOnFailureIsOnlyLogged)
{
    frame_init_data_t *init = Init(1, 2);
    hw_pipe_t pipe = {};
    ASSERT_EQ(ISP_Get_HW_Pipe(&pipe, 1, 2, 0, 0), 0);
    Manual_Node(init, pipe);
    // Without this claim camera 1 would be the first slave and run the shared blocks too, and the
    // Slave_Types(false) comparison below would fail.
    g_ispGlobalSharedInfo.hwClaimed[0] = 1;  // beside camera 0
    g_testCfg[ISP_MOD_VIN].result[ISP_PASS_STREAM_ON] = -5;
    EXPECT_EQ(ISP_Prepare_Stream_On(init), RET_NOTHING_TO_DO);  // no pool: nothing to submit
    // The stream-on pass ends at its first failure and VIN is row 0, so no other block is called;
    // the post-stream-on pass still runs in full.
    EXPECT_EQ(Called_Types(ISP_PASS_STREAM_ON), (std::vector<u32>{ISP_MOD_VIN}));
    EXPECT_EQ(Called_Types(ISP_PASS_POST_STREAM_ON), Slave_Types(false));
    EXPECT_TRUE(Logged("Mod 52 streamon failed !"));
    // A Post_Stream_On failure is the result.
    g_testCalls.clear();
    g_testCfg[ISP_MOD_YNR].result[ISP_PASS_POST_STREAM_ON] = -110;
    // VIN's stream-on still fails with -5 in this call, but only the -110 from the later pass is
    // returned.
    EXPECT_EQ(ISP_Prepare_Stream_On(init), -110);
}

// The rows fit apply = (eff - 1) * interval, where eff is the sensor delay raised to at least 1.
// Delay 3 at interval 2 gives (3 - 1) * 2 = 4. HDR mode 3 forces eff to 1 whatever the delay, so
// delay 3 then gives 0, while HDR mode 1 keeps eff at 3.
TEST(IspApplyDelay, ByHdrModeSensorDelayAndInterval)
{
    struct Case {
        u32 delay, hdr, interval, apply, eff;
    } cases[] = {
        {2, 0, 1, 1, 2}, {3, 0, 2, 4, 3}, {3, 3, 1, 0, 1}, {0, 0, 1, 0, 1}, {1, 0, 4, 0, 1}, {3, 1, 1, 2, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.delay << " " << c.hdr << " " << c.interval);
        // 99 matches no expected value, so a call that leaves the output unwritten is caught.
        u32 eff = 99;
        EXPECT_EQ(ISP_Apply_Delay(c.delay, 1, c.hdr, c.interval, &eff), c.apply);
        EXPECT_EQ(eff, c.eff);
    }
}

}  // namespace
