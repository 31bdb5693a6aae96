#pragma once
// The processing-block fixture: a real ISP node of camera 0 (or more) on the simulated board,
// acquired and queried, so its context has the real pools, images and stream configuration the
// blocks run against; and a small test block that drives the common routines (a few words, one
// switch and one interpolation table, a bypass bit, three event ids). Later block tests reuse it.
#include "../isp_node_test_support.h"
#include "image_format.h"
#include "isp/sim_isp_test.h"
#include "isp_api.h"
#include "isp_submod_common.h"
#include "scale/isp_scale.h"
#include "scale/sca/sca20/isp_sca20.h"

// Bits [shift, shift + width) of a register word (a width of 32 keeps the whole word).
inline u32 Bits(u32 w, u32 shift, u32 width) { return (w >> shift) & (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)); }
// A register field: its word, first bit and width.
struct Field {
    u32 addr, shift, width;
};

// ---- The test block (module type BLC: it has a bypass and a manual bit) ----

constexpr u32 TB_TYPE = ISP_MOD_BLC;
constexpr u32 TB_BASE = 0x83C01000u;
constexpr u32 TB_WORDS = 4u;  // word 0 bit 0 bypass; word 1 bits 0-7 switch result; words 2, 3 interp
constexpr u32 TB_EVT_BYPASS = 0x30501u;
constexpr u32 TB_EVT_FIELD = 0x30502u;   // word 1 bits 0-7, range 0-200
constexpr u32 TB_EVT_UNSERVED = 0x30503u;

typedef struct tb_block {
    isp_submod_t common;
    u32 tuneEnable;
    u32 switchTab[1 + 15 * 2];  // valid rows, then (region, 1 parameter) rows
    u32 interpTab[1 + 15 * 3];  // (region, 2 parameters) rows
} tb_block_t;

inline const isp_submod_desc_t k_tbDesc = {
    TB_TYPE, LOG_ISP_GROUP_BLC, LOG_ISP_GROUP_BLC, sizeof(tb_block_t), TB_BASE, TB_WORDS, TB_WORDS, TB_WORDS,
    TB_BASE, 0,
};
inline const isp_fe_field_t k_tbField = {"tb_reg_4", 0, 8, 0, 200};

inline void Tb_Store(isp_ctx_t *ctx, isp_submod_t *mod, const u32 (*sw)[ISP_SUBMOD_PARAM_MAX],
                     const u32 (*ip)[ISP_SUBMOD_PARAM_MAX])
{
    ISP_Field_Set(ISP_Submod_Word(ctx, mod, TB_BASE + 4), 0, 8, sw[0][0]);
    *ISP_Submod_Word(ctx, mod, TB_BASE + 8) = ip[0][0];
    *ISP_Submod_Word(ctx, mod, TB_BASE + 12) = ip[0][1];
}

inline s32 Tb_Query(isp_ctx_t *ctx) { return ISP_Submod_Query(ctx, &k_tbDesc); }
inline s32 Tb_Preinitial(isp_ctx_t *ctx) { return ISP_Submod_Preinitial(ctx, &k_tbDesc); }
inline s32 Tb_Execute(isp_ctx_t *ctx)
{
    auto *tb = reinterpret_cast<tb_block_t *>(ctx->modules[TB_TYPE]);
    isp_submod_exec_t ex = {};
    ex.tuneSwitch = tb->tuneEnable;
    ex.key = ctx->info->triggerGain;
    ex.switchNum = 1;
    ex.switchTab[0] = {tb->switchTab, 1};
    ex.interpNum = 1;
    ex.interpTab[0] = {tb->interpTab, 2};
    ex.Store = Tb_Store;
    return ISP_Submod_Execute(ctx, &k_tbDesc, &ex);
}
inline s32 Tb_Api(isp_ctx_t *ctx, node_event_t *evt)
{
    switch (evt->evtId) {
    case TB_EVT_BYPASS: return ISP_Submod_Evt_Bypass(ctx, &k_tbDesc, evt);
    case TB_EVT_FIELD: return ISP_Submod_Evt_Field(ctx, &k_tbDesc, &k_tbField, evt);
    default: return ISP_Submod_Evt_Unserved(evt);
    }
}
inline s32 Tb_Handle_Evt(isp_ctx_t *ctx, node_event_t *evt) { return ISP_Submod_Handle_Evt(ctx, evt, &k_tbDesc, Tb_Api); }
inline s32 Tb_Destroy(isp_ctx_t *ctx) { return ISP_Submod_Destroy(ctx, TB_TYPE); }
inline s32 Tb_Dumping(isp_ctx_t *ctx, u64 mask) { return ISP_Submod_Dumping(ctx, &k_tbDesc, mask); }

inline s32 Tb_Create(isp_ctx_t *ctx, hw_pipe_entry_t *row)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(ctx, row, &k_tbDesc, &mod);
    if (ret != RET_OK) return ret;
    mod->Query = Tb_Query;
    mod->Preinitial = Tb_Preinitial;
    mod->Execute = Tb_Execute;
    mod->Handle_Evt = Tb_Handle_Evt;
    mod->Destroy = Tb_Destroy;
    mod->Dumping = Tb_Dumping;
    return RET_OK;
}

// ---- Fixture ----

class IspBlockTest : public IspNodeTest {
protected:
    void SetUp() override
    {
        IspNodeTest::SetUp();
        ISP_SCA20_Test_Reset();
        Scale_Dwp_Test_Reset();
    }
    void TearDown() override
    {
        IspNodeTest::TearDown();
        ISP_SCA20_Test_Reset();
        Scale_Dwp_Test_Reset();
    }
    // Camera cam acquired and queried on the board; its streams as given (format, w, h, port).
    isp_ctx_t *Node(u32 cam, std::initializer_list<frame_stream_desc_t> streams, u8 contexts = 1, u32 multiCamMode = 0)
    {
        if (m_hw == nullptr) Board(nullptr, contexts);
        frame_init_data_t *init = Init(cam, contexts, multiCamMode);
        init->streamNum = static_cast<u32>(streams.size());
        u32 i = 0;
        for (const frame_stream_desc_t &s : streams) init->streams[i++] = s;
        EXPECT_EQ(ISP_Acquire(init), 0);
        EXPECT_EQ(ISP_Query(init), 0);
        m_init = init;
        return &Isp_Node_Of(init)->ctx;
    }
    static u32 Img(isp_ctx_t *ctx, u32 addr) { return *Isp_Reg_Word(&ctx->regImages[ctx->frameIdx], addr); }
    static u32 &ImgRef(isp_ctx_t *ctx, u32 addr) { return *Isp_Reg_Word(&ctx->regImages[ctx->frameIdx], addr); }
    // The immediate ISP register writes and reads the simulation executed since the last clear,
    // as (address, access) in order.
    static std::vector<sim_isp_cmd_entry_t> Direct_Entries()
    {
        std::vector<sim_isp_cmd_entry_t> out;
        for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Journal())
            if (r.bus == CMD_BUS_AHB && r.cmdCnt == 1 && r.entries.size() == 1) out.push_back(r.entries[0]);
        return out;
    }
    frame_init_data_t *m_init = nullptr;
};

inline frame_stream_desc_t Stream(u32 format, u32 w, u32 h, u32 port) { return {0, format, w, h, port}; }
