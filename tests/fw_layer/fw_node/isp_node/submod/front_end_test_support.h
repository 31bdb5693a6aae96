#pragma once
// Shared helpers of the front-end block tests: nodes brought up on the simulated board with the
// mode fields a case needs, a bare block context without pools for the image-only cases, and
// readers of the commands that reached the simulation or wait in a pool.
#include <functional>
#include <memory>

#include "../isp_node_test_support.h"
#include "board_name.h"
#include "cbc/cbc20/isp_cbc20.h"
#include "ifbc/ifbc20/isp_ifbc20.h"
#include "isp/sim_isp_test.h"
#include "isp_submod_create.h"
#include "mem/sim_mem_test.h"
#include "top/top20/isp_top20.h"
#include "vin/vin20/isp_vin.h"

// A block context without node, pools or hardware: blocks edit image 0 and their appends fail.
struct bare_ctx {
    isp_ctx_t ctx{};
    isp_info_t info{};
    isp_caps_t caps{};
    bare_ctx()
    {
        ctx.info = &info;
        ctx.caps = &caps;
        ctx.share = ctx.statsState = &info.stats;
        ctx.regImages = g_ispGlobalSharedInfo.regImage;
        caps.hwDelay = 1;
        caps.sof_sel = 1;
        caps.hwCapWord1 = caps.hwCapWord2 = 0;
        info.validContextNum = 1;
        info.fps100 = 3000;
        info.framePeriodMs = 33;
    }
};

inline u32 &Img(u32 addr, u32 image = 0) { return *Isp_Reg_Word(&g_ispGlobalSharedInfo.regImage[image], addr); }

// One command as it waits in a pool's current buffer.
struct queued_cmd {
    u32 access;
    u32 addr;
    u32 value;
    u32 delay;
};

inline std::vector<queued_cmd> Pending(cmd_pool_t *pool)
{
    std::vector<queued_cmd> out;
    cmd_buf_t *cur = pool != nullptr ? pool->pCurCmdBuf.load() : nullptr;
    if (cur == nullptr) return out;
    const cmd_ahb_setting_t *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(cur);
    for (u32 i = 0; i < cur->cmdCnt; ++i) out.push_back({e[i].access, e[i].regAddr, e[i].value, e[i].delay});
    return out;
}

// The entries of the camera's ISP buffers of a command type that reached the simulation.
inline std::vector<sim_isp_cmd_entry_t> Applied(u32 cam, u32 type)
{
    std::vector<sim_isp_cmd_entry_t> out;
    for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Find(cam, type, SIM_ISP_ANY, SIM_ISP_ANY))
        out.insert(out.end(), r.entries.begin(), r.entries.end());
    return out;
}

// The last value written to addr among the entries (access 0 or 2), or none.
inline bool Last_Write(const std::vector<sim_isp_cmd_entry_t> &entries, u32 addr, u32 *value)
{
    bool found = false;
    for (const sim_isp_cmd_entry_t &e : entries)
        if (e.regAddr == addr && (e.access == CMD_ACCESS_WRITE || e.access == CMD_ACCESS_WRITE_READ_BACK)) {
            *value = e.value;
            found = true;
        }
    return found;
}

inline size_t Live_Allocations()
{
    size_t n = 0;
    for (const sim_mem_alloc_info_t &a : Sim_Test_Mem_Allocations()) n += a.kind == SIM_MEM_KIND_CMA ? 1 : 0;
    return n;
}

inline const sim_mem_alloc_info_t *Allocation_Named(const std::vector<sim_mem_alloc_info_t> &all, const char *name)
{
    for (const sim_mem_alloc_info_t &a : all)
        if (a.name == name) return &a;
    return nullptr;
}

inline bool Has_Allocation(const char *name)
{
    const auto all = Sim_Test_Mem_Allocations();
    return Allocation_Named(all, name) != nullptr;
}

class FrontEnd : public IspNodeTest {
protected:
    void SetUp() override
    {
        IspNodeTest::SetUp();
        Reset_Blocks();
        memset(BoardName, 0, sizeof BoardName);
    }
    void TearDown() override
    {
        IspNodeTest::TearDown();
        Reset_Blocks();
        memset(BoardName, 0, sizeof BoardName);
    }
    static void Reset_Blocks()
    {
        ISP_TOP20_Test_Reset();
        ISP_VIN_Test_Reset();
        ISP_IFBC20_Test_Reset();
    }
    // A 1920x1080 camera; without a sensor node the offline size stands for the image.
    frame_init_data_t *Cam(u32 cam, u8 contexts = 1, u32 multiCamMode = 0)
    {
        frame_init_data_t *init = Init(cam, contexts, multiCamMode);
        init->ddrOfflineWidth = 1920;
        init->ddrOfflineHeight = 1080;
        return init;
    }
    // Acquire; the tweak (30 fps by default, as the sensor node would give); Query; Initial.
    // The Initial status into *pInitial when asked, else it must succeed.
    isp_node_t *Up(frame_init_data_t *init, const std::function<void(isp_node_t *)> &tweak = {}, s32 *pInitial = nullptr)
    {
        EXPECT_EQ(ISP_Acquire(init), 0);
        isp_node_t *node = Isp_Node_Of(init);
        if (node == nullptr) return nullptr;
        node->info.fps100 = 3000;
        node->info.framePeriodMs = 33;
        if (tweak) tweak(node);
        EXPECT_EQ(ISP_Query(init), 0);
        const s32 rc = Ret_Normalise(ISP_Initial(init));
        if (pInitial != nullptr)
            *pInitial = rc;
        else
            EXPECT_EQ(rc, 0);
        return node;
    }
    static void Set_Board_Name(const char *name)
    {
        memset(BoardName, 0, sizeof BoardName);
        snprintf(BoardName, sizeof BoardName, "%s", name);
    }
};

// A camera of the board set up without streaming, and VIN's events sent straight to its handler.
class VinEvents : public FrontEnd {
public:
    isp_ctx_t *Camera(u32 width = 1920, u32 height = 1080, u32 hdr = 0)
    {
        Board();
        frame_init_data_t *init = Cam(0);
        init->ddrOfflineWidth = width;
        init->ddrOfflineHeight = height;
        init->inputWidth = width;
        init->inputHeight = height;
        init->streams[0].width = width;
        init->streams[0].height = height;
        isp_node_t *node = Up(init, [&](isp_node_t *n) { n->info.hdrMode = hdr; });
        return node != nullptr ? &node->ctx : nullptr;
    }
    static s32 Send(isp_ctx_t *ctx, u32 id, u32 dirt, u32 *data)
    {
        node_event_t e{META_EVT_STATUS_PENDING, 0, id, dirt, *data, 0, nullptr, 0, 0};
        const s32 r = ISP_VIN_Handle_Evt(ctx, &e);
        *data = e.data;
        return r;
    }
    static s32 Write(isp_ctx_t *ctx, u32 id, u32 value) { return Send(ctx, id, META_EVT_DIRT_WRITE, &value); }
    static u32 Read(isp_ctx_t *ctx, u32 id)
    {
        u32 v = 0x12345u;
        EXPECT_EQ(Send(ctx, id, META_EVT_DIRT_READ, &v), 0);
        return v;
    }
    // The words a dump or ZSL set-up must give back: VIN, IFBC and IFBD channels 0 to 3 (slot
    // fields aside) and TOP's interrupt mask.
    static std::vector<u32> Words()
    {
        std::vector<u32> w;
        for (u32 i = 0; i < VIN_REG_NUM; ++i) w.push_back(Sim_Isp_Test_Reg(VIN_REG_BASE + 4 * i));
        for (u32 i = 0; i < 48; ++i) w.push_back(Sim_Isp_Test_Reg(0x83C00380 + 4 * i) & 0x00FFFFFFu);
        for (u32 i = 0; i < 48; ++i) w.push_back(Sim_Isp_Test_Reg(0x83C00800 + 4 * i) & 0x00FFFFFFu);
        w.push_back(Sim_Isp_Test_Reg(0x83C00064));
        return w;
    }
};
