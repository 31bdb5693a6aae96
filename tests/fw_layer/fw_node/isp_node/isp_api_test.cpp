// ISP event dispatch through the node's Handle_Events: routing to the blocks, the version queries,
// the manual-mode switches and the multi-context rule.
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "event_types.h"
#include "isp_api.h"
#include "isp_isr.h"
#include "isp_node_test_support.h"

namespace {

// Fixture for a node built by hand on a test board. A test shapes an event with Evt, passes it
// through Send, then checks the return code, the status and data written back, and the traces left
// in g_testEvtIds, g_testCalls, the log and the manual-mode word.
class IspApi : public IspNodeTest {
protected:
    void SetUp() override
    {
        IspNodeTest::SetUp();
        Board();
        m_init = Init(0);
        hw_pipe_t pipe = {};
        // A fatal failure here makes gtest skip the test body, so no test runs with m_node still
        // null.
        ASSERT_EQ(ISP_Get_HW_Pipe(&pipe, 0, 1, 0, 0), 0);
        m_node = Manual_Node(m_init, pipe);
    }
    // One event through Handle_Events: the result; the event comes back in *pEvt.
    s32 Send(node_event_t *pEvt)
    {
        // The handler works on a copy inside a zeroed work item, and copying it back overwrites
        // the caller's event. An event that has been sent therefore carries its old status and
        // data, and is rebuilt with Evt before the next independent check.
        node_event_work_t work = {};
        work.evt = *pEvt;
        const s32 rc = ISP_Handle_Events(m_init, &work);
        *pEvt = work.evt;
        return rc;
    }
    static node_event_t Evt(u32 id, u32 dirt, u32 data = 0)
    {
        // The initializer is positional, so the values must follow the member order of
        // node_event_t. Status starts as pending, which means a handled status seen after Send was
        // set by the dispatch.
        return node_event_t{META_EVT_STATUS_PENDING, 0, id, dirt, data, 0, nullptr, 0, 0};
    }
    u32 Manual_Word() const { return g_ispGlobalSharedInfo.manualMode[0]; }

    frame_init_data_t *m_init = nullptr;
    // Tests change this node directly, by dropping a block or setting a mode, and Send sees the
    // change because ISP_Handle_Events finds the node through m_init.
    isp_node_t *m_node = nullptr;
};

TEST_F(IspApi, BlockIdsReachTheirBlock)
{
    struct Case {
        u32 id;
        u32 type;
    } cases[] = {
        {0x32005, ISP_MOD_LTM_SW}, {0x32C01, ISP_MOD_RTNR}, {0x33C46, ISP_MOD_YTNR}, {0x30501, ISP_MOD_BLC},
        {0x30001, ISP_MOD_IFBC},   {0x30003, ISP_MOD_IFBC}, {0x32D03, ISP_MOD_RTNR}, {0x30101, ISP_MOD_ADB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        // The lists gather ids across sends. Clearing them per case lets the total of 1 below show
        // that the expected block got the event and no other block did.
        for (auto &ids : g_testEvtIds) ids.clear();
        node_event_t e = Evt(c.id, META_EVT_DIRT_READ);
        EXPECT_EQ(Send(&e), 0);
        EXPECT_EQ(e.status, (u32)META_EVT_STATUS_HANDLED);
        EXPECT_EQ(g_testEvtIds[c.type], std::vector<u32>{c.id});
        u32 total = 0;
        for (const auto &ids : g_testEvtIds) total += ids.size();
        EXPECT_EQ(total, 1u);
    }
}

TEST_F(IspApi, IdsOutsideTheNodesRangesAreLeftAlone)
{
    // Two of these sit just past a valid end: 0x33C47 follows 0x33C46, which reaches YTNR, and
    // 0x216 follows 0x215, the last of the twenty module switches (0x202 + 19).
    for (u32 id : {0x33C47u, 0x20005u, 0x0u, 0x216u, 0x40101u}) {
        SCOPED_TRACE(testing::Message() << std::hex << id);
        node_event_t e = Evt(id, META_EVT_DIRT_WRITE, 7);
        EXPECT_EQ(Send(&e), 0);
        EXPECT_EQ(e.status, (u32)META_EVT_STATUS_PENDING);
        EXPECT_EQ(e.data, 7u);
    }
    EXPECT_TRUE(g_testCalls.empty());
}

TEST_F(IspApi, UnroutedIdIsHandledWithItsDataKept)
{
    // 0x30002 lies between 0x30001 and 0x30003, which both reach IFBC, yet maps to no module.
    // Unlike an id outside the ranges it is marked handled, with result 0 and the data untouched.
    node_event_t e = Evt(0x30002, META_EVT_DIRT_READ, 5);
    EXPECT_EQ(Send(&e), 0);
    EXPECT_EQ(e.status, 2u);
    EXPECT_EQ(e.data, 5u);
    EXPECT_TRUE(Logged("modType = -1"));
}

TEST_F(IspApi, BlockAnswersAndFailures)
{
    // A block's soft status counts as handled and is returned as it is.
    g_testCfg[ISP_MOD_BLC].result[TEST_PASS_EVENT] = RET_NOTHING_TO_DO;
    node_event_t e = Evt(0x30501, META_EVT_DIRT_READ);
    EXPECT_EQ(Send(&e), RET_NOTHING_TO_DO);
    EXPECT_EQ(e.status, 2u);
    // A failing block: the event is still marked handled and the failure returned.
    g_testCfg[ISP_MOD_BLC].result[TEST_PASS_EVENT] = -5;
    // A fresh event is needed: the last Send left e handled, so reusing it would make the status
    // check pass whatever the dispatch did.
    e = Evt(0x30501, META_EVT_DIRT_READ);
    EXPECT_EQ(Send(&e), -5);
    EXPECT_EQ(e.status, 2u);
    // A routed id whose block is absent: 0, handled.
    Mem_OS_Free(&m_node->ctx.modules[ISP_MOD_SCA]);
    e = Evt(0x32E01, META_EVT_DIRT_READ);
    EXPECT_EQ(Send(&e), 0);
    EXPECT_EQ(e.status, 2u);
}

// The post-processing event carries the buffers the geometry block corrects: on a pipe without the
// block (a slave pipe) no block took it, so it is not marked handled and -38 says so; the
// context then never passes the untouched buffer on as a corrected picture.
TEST_F(IspApi, PostProcessingEventWithoutTheGeometryBlockIsRefused)
{
    Mem_OS_Free(&m_node->ctx.modules[ISP_MOD_GDC]);
    node_event_t e = Evt(EVT_ID_GDC_PPROC, META_EVT_DIRT_WRITE);
    EXPECT_EQ(Send(&e), RET_FAILED);
    EXPECT_EQ(e.status, (u32)META_EVT_STATUS_PENDING);
    // Another parameter of the absent block is answered as before.
    e = Evt(EVT_ID_GDC_PPROC - 1, META_EVT_DIRT_READ);
    EXPECT_EQ(Send(&e), 0);
    EXPECT_EQ(e.status, 2u);
}

TEST_F(IspApi, VersionQueriesAreReadOnly)
{
    struct Case {
        u32 id;
        const char *warning;
    } cases[] = {
        {0x101, "Read only API for check calibration params verison!"},
        {0x102, "Read only API for check SW3A tune params verison!"},
        {0x103, "Read only API for check ISP tune params verison!"},
        {0x104, "Read only API for check Quarn config params verison!"},
        {0x105, "Read only API for Save Quarn config params verison!"},
    };
    tune_params_t *tune = new tune_params_t{};
    calibration_params_t *cal = new calibration_params_t{};
    // Three different values, so a query that reads the wrong version shows up in the comparison
    // with reads below.
    tune->sw3aParams.sw3aTuneVersion.debug = 0x22;
    tune->ispParams.ispTuneVersion.debug = 0x33;
    cal->calVersion.debug = 0x11;
    // The node gets bare pointers into the two structures, so both must stay alive until the last
    // Send of the loop.
    m_node->info.pTuneSw3a = &tune->sw3aParams;
    m_node->info.pTuneIsp = &tune->ispParams;
    m_node->info.pCalib = cal;
    // Parallel to cases: entry i is the data expected from reading cases[i].id. The first three
    // are the values planted above; the last is the result of saving the file, 0 for success.
    const u32 reads[] = {0x11, 0x22, 0x33, 0x4240703, 0};
    for (u32 i = 0; i < 5; ++i) {
        SCOPED_TRACE(cases[i].warning);
        // Both events start with data 9. The write must leave it at 9 and only log the warning,
        // while the read must replace it.
        node_event_t w = Evt(cases[i].id, META_EVT_DIRT_WRITE, 9);
        EXPECT_EQ(Send(&w), 0);
        EXPECT_EQ(w.data, 9u);
        EXPECT_EQ(w.status, 2u);
        EXPECT_TRUE(Logged(cases[i].warning));
        node_event_t r = Evt(cases[i].id, META_EVT_DIRT_READ, 9);
        EXPECT_EQ(Send(&r), 0);
        EXPECT_EQ(r.data, reads[i]);
    }
    delete tune;
    delete cal;
}

TEST_F(IspApi, QuarnMenuFileIsWrittenOncePerProcess)
{
    unlink(FW_API_CFG_FILE);
    // The written state outlives a single test, and the version test also reads 0x105. Without the
    // reset after the unlink, the save could count as done with no file on disk.
    FW_Api_Cfg_Test_Reset();
    node_event_t r = Evt(0x105, META_EVT_DIRT_READ, 9);
    EXPECT_EQ(Send(&r), 0);
    EXPECT_EQ(r.data, 0u);
    const std::string text = Read_File(FW_API_CFG_FILE);
    // rfind with position 0 can only match at the start, so this is a prefix check. The 14 below
    // is the length of the end marker including its newline.
    EXPECT_EQ(text.rfind("$SensorChannelNum:1\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 14), "###FW_API_END\n");
    struct stat before {};
    ASSERT_EQ(stat(FW_API_CFG_FILE, &before), 0);
    r = Evt(0x105, META_EVT_DIRT_READ, 9);
    EXPECT_EQ(Send(&r), 0);
    EXPECT_EQ(r.data, 0u);
    struct stat after {};
    ASSERT_EQ(stat(FW_API_CFG_FILE, &after), 0);
    EXPECT_EQ(Read_File(FW_API_CFG_FILE), text);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // A rewrite within the same second would give the same text and the same tv_sec, so the
    // nanoseconds are compared too.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(Count_Of(Log_Text(), "[api_rout.cfg] file open scuess"), 1u);
    FW_Api_Cfg_Test_Reset();
}

TEST_F(IspApi, QuarnMenuFailuresAreAnsweredUntilTheFileCanBeWritten)
{
    unlink(FW_API_CFG_FILE);
    // A directory makes the open for writing fail even for root, which permission bits would not.
    ASSERT_EQ(mkdir(FW_API_CFG_FILE, 0755), 0);
    FW_Api_Cfg_Test_Reset();
    for (int i = 0; i < 2; ++i) {
        node_event_t r = Evt(0x105, META_EVT_DIRT_READ, 9);
        EXPECT_EQ(Send(&r), 0);
        // The failure travels in the event's data, not in the return code, which stays 0. Data is
        // unsigned, so -22 arrives as 0xFFFFFFEA and is cast back. The second round shows that a
        // failure is not remembered as done.
        EXPECT_EQ(static_cast<s32>(r.data), -22);
    }
    ASSERT_EQ(rmdir(FW_API_CFG_FILE), 0);
    EXPECT_NE(access(FW_API_CFG_FILE, F_OK), 0);
    node_event_t r = Evt(0x105, META_EVT_DIRT_READ, 9);
    EXPECT_EQ(Send(&r), 0);
    EXPECT_EQ(r.data, 0u);
    EXPECT_EQ(Read_File(FW_API_CFG_FILE).rfind("$SensorChannelNum:1\n", 0), 0u);
    FW_Api_Cfg_Test_Reset();
}

// Calls the save function directly, without a node, so the error is the return value itself. Two
// failed calls must log two failed opens, which shows that each call tries again.
TEST(IspApiCfg, UnwritableFileAnswersFailureUntilItCanBeWritten)
{
    Log_To_Test_File("apicfg.log", 0x4444444444444ul);
    // A directory in the file's place cannot be opened for writing (a file an earlier case of
    // this process wrote goes first).
    unlink(FW_API_CFG_FILE);
    ASSERT_EQ(mkdir(FW_API_CFG_FILE, 0755), 0);
    FW_Api_Cfg_Test_Reset();
    EXPECT_EQ(FW_Save_Quarn_Cfg_File(), -22);
    EXPECT_EQ(FW_Save_Quarn_Cfg_File(), -22);  // never "written" while no file exists
    EXPECT_EQ(Count_Of(Log_File_Text("apicfg.log"), "[api_rout.cfg] file open failed"), 2u);
    rmdir(FW_API_CFG_FILE);
    EXPECT_NE(access(FW_API_CFG_FILE, F_OK), 0);
    EXPECT_EQ(FW_Save_Quarn_Cfg_File(), 0);
    const std::string text = Read_File(FW_API_CFG_FILE);
    EXPECT_EQ(text.rfind("$SensorChannelNum:1\n", 0), 0u);
    EXPECT_EQ(Count_Of(Log_File_Text("apicfg.log"), "[api_rout.cfg] file open scuess"), 1u);
    FW_Api_Cfg_Test_Reset();
    Log_Test_Reset();
}

TEST(IspApiCfg, ConcurrentRequestsWriteOnceAndAnswerOnlyWhenTheFileIsComplete)
{
    Log_To_Test_File("apicfg.log", 0x4444444444444ul);
    unlink(FW_API_CFG_FILE);
    FW_Api_Cfg_Test_Reset();
    std::string seen[4];
    std::vector<std::thread> threads;
    for (auto &text : seen) {
        threads.emplace_back([&text] {
            EXPECT_EQ(FW_Save_Quarn_Cfg_File(), 0);
            // Each thread reads into its own element right after its call returns. A call that
            // returned while another thread was still writing would leave a shorter text here than
            // the one read after the joins.
            text = Read_File(FW_API_CFG_FILE);  // what a tool fetching it after the answer sees
        });
    }
    for (auto &t : threads) t.join();
    const std::string whole = Read_File(FW_API_CFG_FILE);
    EXPECT_GE(whole.size(), 14u);
    EXPECT_EQ(whole.substr(whole.size() - 14), "###FW_API_END\n");
    for (const auto &text : seen) EXPECT_EQ(text, whole);
    EXPECT_EQ(Count_Of(Log_File_Text("apicfg.log"), "[api_rout.cfg] file open scuess"), 1u);
    FW_Api_Cfg_Test_Reset();
    Log_Test_Reset();
}

TEST_F(IspApi, ManualSwitchOfOneModule)
{
    const s32 blc = ISP_Manual_Mode_Bit(ISP_MOD_BLC);
    node_event_t e = Evt(0x205, META_EVT_DIRT_WRITE, 1);
    EXPECT_EQ(Send(&e), 0);
    EXPECT_EQ(Manual_Word(), 1u << blc);
    // Sets the all-modules bit by hand, so that switching one module off has to clear both bits:
    // all modules cannot be manual once one is not.
    g_ispGlobalSharedInfo.manualMode[0] |= 1u << 21;
    e = Evt(0x205, META_EVT_DIRT_READ);
    EXPECT_EQ(Send(&e), 0);
    EXPECT_EQ(e.data, 1u);
    e = Evt(0x205, META_EVT_DIRT_WRITE, 0);
    EXPECT_EQ(Send(&e), 0);
    EXPECT_EQ(Manual_Word(), 0u);  // BLC and the all-modules bit
    // Each switch reaches its own module's bit.
    const u32 types[] = {9, 17, 44, 4, 29, 31, 16, 18, 7, 21, 11, 34, 59, 10, 30, 49, 42, 15, 58, 37};
    for (u32 i = 0; i < 20; ++i) {
        g_ispGlobalSharedInfo.manualMode[0] = 0;
        // Data 3 must still set a single bit: the value counts as on or off and is not shifted
        // into the word. Switch 0x202 + i belongs to types[i], so 0x205 is i = 3, type 4.
        e = Evt(0x202 + i, META_EVT_DIRT_WRITE, 3);
        EXPECT_EQ(Send(&e), 0);
        EXPECT_EQ(Manual_Word(), 1u << ISP_Manual_Mode_Bit(types[i])) << i;
    }
}

TEST_F(IspApi, ManualSwitchOfAllModules)
{
    node_event_t e = Evt(0x201, META_EVT_DIRT_WRITE, 1);
    EXPECT_EQ(Send(&e), 0);
    // 0x3FFFFB is bits 0 to 21 without bit 2, which makes 21 bits: twenty modules plus bit 21.
    EXPECT_EQ(Manual_Word(), 0x3FFFFBu);  // the twenty, the all-modules bit; 43 has no block
    e = Evt(0x201, META_EVT_DIRT_READ);
    EXPECT_EQ(Send(&e), 0);
    EXPECT_EQ(e.data, 1u);
    // After only some modules: 0 and the all-modules bit cleared.
    e = Evt(0x20A, META_EVT_DIRT_WRITE, 0);  // CCM off (clears bit 21 too)
    EXPECT_EQ(Send(&e), 0);
    // Puts bit 21 back while one module is off, a state that no longer holds. The read must answer
    // 0 in place of the 7 and also clear the bit, so this query changes the shared word.
    g_ispGlobalSharedInfo.manualMode[0] |= 1u << 21;
    e = Evt(0x201, META_EVT_DIRT_READ, 7);
    EXPECT_EQ(Send(&e), 0);
    EXPECT_EQ(e.data, 0u);
    EXPECT_EQ(Manual_Word() & (1u << 21), 0u);
    // Write 0 clears them all.
    e = Evt(0x201, META_EVT_DIRT_WRITE, 0);
    EXPECT_EQ(Send(&e), 0);
    EXPECT_EQ(Manual_Word(), 0u);
}

TEST_F(IspApi, FullPageMultiCameraRefusesManualAll)
{
    m_node->caps.FullPageMode = 1;
    m_node->info.multiCamMode = 1;
    node_event_t e = Evt(0x201, META_EVT_DIRT_WRITE, 1);
    // The refusal is not an error to the caller: the result is 0, and only the unchanged word and
    // the log show it.
    EXPECT_EQ(Send(&e), 0);
    EXPECT_EQ(Manual_Word(), 0u);
    EXPECT_TRUE(Logged("HW Fullpage and multi-cam mode not support manual set isp register!"));
    // Reading is 0 even with every bit set.
    g_ispGlobalSharedInfo.manualMode[0] = 0x3FFFFBu;
    e = Evt(0x201, META_EVT_DIRT_READ);
    EXPECT_EQ(Send(&e), 0);
    EXPECT_EQ(e.data, 0u);
}

TEST_F(IspApi, MultiContextEventBeyondTheLastEolWaits)
{
    m_node->ctx.multiCtx = 1;
    m_node->pIsr = &g_isr;
    g_isr.rcdFrame[0] = 5;
    node_event_t e = Evt(0x30601, META_EVT_DIRT_READ);
    // Frame 6 is past the recorded frame 5, so the event stays pending and reaches no block; frame
    // 5 itself is accepted. A block can also return RET_NOTHING_TO_DO, but then the event is
    // marked handled, so only the status tells the two apart.
    e.applyFrame = 6;
    EXPECT_EQ(Send(&e), RET_NOTHING_TO_DO);
    EXPECT_EQ(e.status, 1u);
    EXPECT_TRUE(g_testCalls.empty());
    e.applyFrame = 5;
    EXPECT_EQ(Send(&e), 0);
    EXPECT_EQ(e.status, 2u);
}

TEST_F(IspApi, MissingNodeEventOrRegister)
{
    node_event_work_t work = {};
    EXPECT_EQ(ISP_Handle_Events(m_init, nullptr), -22);
    // A zeroed init structure has no node behind it, which gives the same -22 as a null work item.
    frame_init_data_t empty = {};
    EXPECT_EQ(ISP_Handle_Events(&empty, &work), -22);
    m_node->ctx.pCmdr = nullptr;
    EXPECT_EQ(ISP_Handle_Events(m_init, &work), -22);
    EXPECT_TRUE(Logged("Error! ret = -22"));
    EXPECT_EQ(ISP_API_Handle_Evt(nullptr, &work.evt), -22);
    // This text is not part of the "Error! ret = -22" message checked above, so that message alone
    // cannot satisfy the check.
    EXPECT_TRUE(Logged("Err! ret = -22"));
}

TEST(IspApiTable, ParameterCountsByModuleType)
{
    EXPECT_EQ(ISP_API_Mods_Size(0), 1u);
    EXPECT_EQ(ISP_API_Mods_Size(30), 82u);
    EXPECT_EQ(ISP_API_Mods_Size(59), 71u);
    // 59 is the last type with parameters; 60 is past the end and answers 0. The sum below also
    // covers the entries not checked one by one.
    EXPECT_EQ(ISP_API_Mods_Size(60), 0u);
    u32 sum = 0;
    for (u32 v : g_ispModsApiSize) sum += v;
    EXPECT_EQ(sum, 860u);
}

}  // namespace
