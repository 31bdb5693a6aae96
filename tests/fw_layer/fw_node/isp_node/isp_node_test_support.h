#pragma once
// Shared pieces of the ISP node tests: the log in a file, the simulated board with the hardware
// interface and a thread-less command register, and recording test blocks that a test puts into
// a pipe in place of the real ones.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cmdr.h"
#include "fw_api_cfg.h"
#include "isp_caps.h"
#include "isp_common.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "isp_isr.h"
#include "isp_inter_buf_mgr.h"
#include "isp_mem.h"
#include "isp_mem_m4.h"
#include "isp_node.h"
#include "isp_node_internal.h"
#include "isp_pipe.h"
#include "log.h"
#include "sim_test.h"
#include "test_text.h"


// ---- Recording test blocks ----

// One call a test block received: module type and pass (ISP_PASS_*; events as ISP_PASS_NUM).
struct test_call {
    u32 type;
    u32 pass;
    bool operator==(const test_call &o) const { return type == o.type && pass == o.pass; }
};
constexpr u32 TEST_PASS_EVENT = ISP_PASS_NUM;

// What each test block does, by module type (reset before every case).
struct test_block_cfg {
    s32 result[ISP_PASS_NUM + 1] = {};  // status each slot returns
    u32 initCnt = 0;
    u32 execCnt = 0;
    struct sram {
        u32 row, slot, size, mode;
    };
    std::vector<sram> srams;
    bool noQuery = false;  // leave the Query slot empty
};

inline std::vector<test_call> g_testCalls;
inline std::vector<u32> g_testEvtIds[ISP_MOD_TABLE_SIZE];
inline test_block_cfg g_testCfg[ISP_MOD_TABLE_SIZE];

template <u32 Type, u32 Pass>
s32 Test_Slot(isp_ctx_t *ctx)
{
    g_testCalls.push_back({Type, Pass});
    if constexpr (Pass == ISP_PASS_QUERY) {
        ctx->riNowCmdNum += g_testCfg[Type].initCnt;
        ctx->execCmdNum += g_testCfg[Type].execCnt;
        for (const auto &s : g_testCfg[Type].srams) {
            ctx->sramSize[s.row][s.slot] = s.size;
            ctx->sramApplyMode[s.row][s.slot] = s.mode;
        }
    }
    if constexpr (Pass == ISP_PASS_DESTROY) Mem_OS_Free(&ctx->modules[Type]);
    return g_testCfg[Type].result[Pass];
}

template <u32 Type>
s32 Test_Evt(isp_ctx_t *ctx, node_event_t *evt)
{
    (void)ctx;
    g_testCalls.push_back({Type, TEST_PASS_EVENT});
    g_testEvtIds[Type].push_back(evt->evtId);
    return g_testCfg[Type].result[TEST_PASS_EVENT];
}

template <u32 Type>
s32 Test_Dumping(isp_ctx_t *ctx, u64 mask)
{
    (void)ctx;
    (void)mask;
    g_testCalls.push_back({Type, ISP_PASS_DUMPING});
    return g_testCfg[Type].result[ISP_PASS_DUMPING];
}

template <u32 Type>
s32 Test_Block_Create(isp_ctx_t *ctx, hw_pipe_entry_t *row)
{
    auto *m = static_cast<isp_submod_t *>(Mem_OS_Malloc(sizeof(isp_submod_t)));
    m->modType = row->modType;
    m->instance = row->instance;
    if (!g_testCfg[Type].noQuery) m->Query = Test_Slot<Type, ISP_PASS_QUERY>;
    m->Preinitial = Test_Slot<Type, ISP_PASS_PREINITIAL>;
    m->Initial = Test_Slot<Type, ISP_PASS_INITIAL>;
    m->Stream_On = Test_Slot<Type, ISP_PASS_STREAM_ON>;
    m->Prepare_Post_Stream_On = Test_Slot<Type, ISP_PASS_POST_STREAM_ON>;
    m->Prexecute = Test_Slot<Type, ISP_PASS_PREXECUTE>;
    m->Execute = Test_Slot<Type, ISP_PASS_EXECUTE>;
    m->Handle_Evt = Test_Evt<Type>;
    m->Prepare_Stream_Off = Test_Slot<Type, ISP_PASS_STREAM_OFF>;
    m->Destroy = Test_Slot<Type, ISP_PASS_DESTROY>;
    m->Dumping = Test_Dumping<Type>;
    ctx->modules[Type] = m;
    return RET_OK;
}

template <size_t... I>
constexpr std::array<isp_submod_create_t, sizeof...(I)> Test_Creates(std::index_sequence<I...>)
{
    return {Test_Block_Create<static_cast<u32>(I)>...};
}
// The test block create function of every module type.
inline constexpr auto k_testCreate = Test_Creates(std::make_index_sequence<ISP_MOD_NUM>{});

// The module types of the rows a pass reaches, in call order.
inline std::vector<u32> Called_Types(u32 pass)
{
    std::vector<u32> out;
    for (const test_call &c : g_testCalls)
        if (c.pass == pass) out.push_back(c.type);
    return out;
}

// The raw-correction blocks, whose SRAM tables and set-up traffic node tests that count pools and
// buffers leave out.
inline const std::initializer_list<u32> k_rawCorrTypes = {ISP_MOD_LSC, ISP_MOD_DPC, ISP_MOD_CAC, ISP_MOD_RTNR,
                                                          ISP_MOD_MVD};

// ---- Fixture ----

// The raw front-end blocks (DCP aside, which some cases replace themselves): tests that count
// the pools or the commands of other blocks put test blocks in their rows.
inline const std::vector<u32> k_rawFrontEndTypes = {ISP_MOD_LNC, ISP_MOD_CMB, ISP_MOD_NP,  ISP_MOD_RIR,
                                                                  ISP_MOD_L2Q, ISP_MOD_ADB, ISP_MOD_MCFB, ISP_MOD_PSC};

// Starts of frame counted for a camera while it lives, one a millisecond, as the interrupt thread
// counts them for a streaming camera. A dump's save waits for the next one before it reads the
// ring; a board that streams nothing never gives one, and each save would sit out its two-second
// timeout. Made after the node is up (its set-up clears the counts).
class sol_ticks {
public:
    explicit sol_ticks(u32 camId) : m_thread([this, camId] {
        while (!m_stop.load()) {
            std::atomic_ref<u32>(g_isr.solFrame[camId]).fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    })
    {
    }
    sol_ticks(const sol_ticks &) = delete;
    sol_ticks &operator=(const sol_ticks &) = delete;
    ~sol_ticks()
    {
        m_stop.store(true);
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class IspNodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every group at every level but the OS interface's, at warnings: bringing an ISP up sends
        // thousands of single-register applies, each of which would log its open and its buffer,
        // and no case reads those lines.
        Log_To_Test_File("isp.log", 0x7772777777777ul);
        s_logFrom = 0;
        s_log.text.clear();
        ISP_Node_Test_Reset();
        memcpy(m_master, pipelineMaster, sizeof m_master);
        g_testCalls.clear();
        // Cases of one process share the test blocks' settings: each starts from none.
        for (test_block_cfg &c : g_testCfg) c = test_block_cfg{};
        for (std::vector<u32> &ids : g_testEvtIds) ids.clear();
    }
    void TearDown() override
    {
        for (frame_init_data_t *init : m_inits)
            if (init->pIspNode != nullptr) ISP_Destroy(init);
        for (frame_init_data_t *init : m_inits) delete init;
        for (cmdr_t *&c : m_cmdrs) Cmdr_Destroy(&c);
        if (m_hw != nullptr) ISP_Hw_If_Release(&m_hw);
        memcpy(pipelineMaster, m_master, sizeof m_master);
        ISP_Node_Test_Reset();
        ISP_Caps_Test_Reset();
        FW_Api_Cfg_Test_Reset();
        Isp_Inter_Buf_Mgr_Test_Reset();
        ISP_Hw_If_Test_Reset();
        Isp_Hw_Buf_Test_Reset();
        Log_Test_Reset();
    }
    // The board (none: the built-in default), the hardware interface for cams cameras.
    void Board(const char *json = nullptr, u32 cams = 1)
    {
        if (json != nullptr) {
            ASSERT_EQ(Sim_Test_Set_Board_Json(json), 0);
        }
        ASSERT_EQ(ISP_Hw_If_Acquire(&m_hw, cams, 0), 0);
    }
    cmdr_t *Cmdr(u32 cam)
    {
        cmdr_create_params_t p = {cam, m_hw, 0, 0};
        cmdr_t *c = Cmdr_Create(&p);
        EXPECT_NE(c, nullptr);
        m_cmdrs.push_back(c);
        return c;
    }
    // The camera's last command register replaced by one that runs its loop thread, then its ISP
    // node acquired, queried and initialised.
    void Start_With_Loop(frame_init_data_t *init, u32 cam)
    {
        cmdr_create_params_t p = {cam, m_hw, 1, 0};
        Cmdr_Destroy(&m_cmdrs.back());
        m_cmdrs.pop_back();
        init->pCmdr = Cmdr_Create(&p);
        ASSERT_NE(init->pCmdr, nullptr);
        m_cmdrs.push_back(init->pCmdr);
        ASSERT_EQ(Ret_Normalise(ISP_Acquire(init)), 0);
        ASSERT_EQ(Ret_Normalise(ISP_Query(init)), 0);
        ASSERT_EQ(Ret_Normalise(ISP_Initial(init)), 0);
    }
    // A frame-init record of a 1920x1080 preview camera with its command register.
    frame_init_data_t *Init(u32 cam, u8 contexts = 1, u32 multiCamMode = 0)
    {
        auto *init = new frame_init_data_t{};
        init->camId = cam;
        init->validContextNum = contexts;
        init->multiCamMode = multiCamMode;
        init->streamNum = 1;
        init->streams[0] = {0, 0, 1920, 1080, 0};
        init->inputWidth = 1920;
        init->inputHeight = 1080;
        init->pCmdr = m_hw != nullptr ? Cmdr(cam) : nullptr;
        m_inits.push_back(init);
        return init;
    }
    // Puts the test block of each listed module type into the master rows of that type.
    void Test_Blocks_In_Master(const std::vector<u32> &types)
    {
        for (u32 t : types) Test_Blocks_In_Master({t});
    }
    void Test_Blocks_In_Master(std::initializer_list<u32> types)
    {
        for (u32 t : types) {
            for (hw_pipe_entry_t &row : pipelineMaster) {
                if (row.modType == t) row.create = k_testCreate[t];
            }
        }
    }
    // A node without hardware over the given pipe, its blocks the test blocks of the rows.
    isp_node_t *Manual_Node(frame_init_data_t *init, const hw_pipe_t &pipe)
    {
        auto *node = static_cast<isp_node_t *>(Mem_OS_Malloc(sizeof(isp_node_t)));
        init->pIspNode = node;
        node->camId = init->camId;
        node->hwPipe = pipe;
        isp_ctx_t *ctx = &node->ctx;
        ctx->camId = init->camId;
        ctx->pNode = node;
        ctx->caps = &node->caps;
        ctx->info = &node->info;
        ctx->share = ctx->statsState = &node->info.stats;
        ctx->regImages = g_ispGlobalSharedInfo.regImage;
        ctx->pCmdr = init->pCmdr;
        node->caps.hwDelay = 1;
        Mutex_OS_Init(&node->pNodeLock);
        for (u32 i = 0; i < pipe.num; ++i) {
            hw_pipe_entry_t *row = &pipe.pEntry[i];
            if (row->enable != 0 && row->modType < ISP_MOD_NUM) k_testCreate[row->modType](ctx, row);
        }
        return node;
    }
    // The log from the last Log_Mark on: at this level it grows by megabytes, and a case that looks
    // for lines after each of many events would read it whole every time, so what was read stays
    // and only what the log gained since is read.
    static const std::string &Log_All()
    {
        Log_Sync_Cache();
        return s_log.Refresh();
    }
    static std::string Log_Text()
    {
        const std::string &all = Log_All();
        return s_logFrom < static_cast<std::streamoff>(all.size()) ? all.substr(static_cast<size_t>(s_logFrom)) : std::string();
    }
    static void Log_Mark() { s_logFrom = static_cast<std::streamoff>(Log_All().size()); }
    static inline std::streamoff s_logFrom = 0;
    static inline file_tail s_log{"isp.log"};
    static bool Logged(const std::string &what)
    {
        const std::string &all = Log_All();
        return s_logFrom <= static_cast<std::streamoff>(all.size()) && all.find(what, static_cast<size_t>(s_logFrom)) != std::string::npos;
    }

    isp_hw_if_t *m_hw = nullptr;
    std::vector<cmdr_t *> m_cmdrs;
    std::vector<frame_init_data_t *> m_inits;
    hw_pipe_entry_t m_master[ISP_PIPE_MASTER_ROWS];
};
