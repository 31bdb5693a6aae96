// The colour lookup block: cube loads and the per-frame bypass.
#include "clut/clut20/isp_clut20.h"

#include <cstring>

#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "log.h"

u32 CLUT_Sram_0[729 * 3];
u32 CLUT_Sram_1[648 * 3];
u32 CLUT_Sram_2[648 * 3];
u32 CLUT_Sram_3[576 * 3];
u32 CLUT_Sram_4[648 * 3];
u32 CLUT_Sram_5[576 * 3];
u32 CLUT_Sram_6[576 * 3];
u32 CLUT_Sram_7[512 * 3];

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_CLUT;
const isp_submod_desc_t k_desc = {
    ISP_MOD_CLUT, LOG_ISP_GROUP_CLUT, LOG_ISP_GROUP_CLUT, sizeof(isp_submod_t), ISP_CLUT_BASE, ISP_CLUT_REG_NUM,
    ISP_CLUT_REG_NUM, 1, 0, 0,
};
#define CLUT_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

struct bank {
    u32 *words;
    u32 nodes;
};
const bank k_banks[CLUT20_BANKS] = {{CLUT_Sram_0, 729}, {CLUT_Sram_1, 648}, {CLUT_Sram_2, 648}, {CLUT_Sram_3, 576},
                                    {CLUT_Sram_4, 648}, {CLUT_Sram_5, 576}, {CLUT_Sram_6, 576}, {CLUT_Sram_7, 512}};

u32 *Ctrl(isp_ctx_t *ctx) { return ctx->modules[ISP_MOD_CLUT] != nullptr ? ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_CLUT], ISP_CLUT_CTRL) : nullptr; }
u32 *Top_En(isp_ctx_t *ctx) { return ISP_Submod_Other_Word(ctx, ISP_MOD_TOP, ISP_CLUT_TOP_EN); }

// Stores the control word and writes it at once.
void Write_Ctrl(u32 *ctrl)
{
    ISP_Write_Register(ISP_CLUT_CTRL, *ctrl);
}

}  // namespace

u32 *CLUT20_Bank(u32 bankIdx, u32 *pNodes)
{
    if (bankIdx >= CLUT20_BANKS) return nullptr;
    if (pNodes != nullptr) *pNodes = k_banks[bankIdx].nodes;
    return k_banks[bankIdx].words;
}

void CLUT20_Reorder_Sram_Data(const u32 *pCube)
{
    if (pCube == nullptr) return;
    u32 fill[CLUT20_BANKS] = {};
    for (u32 i = 0; i < CLUT20_DIM; ++i) {
        for (u32 j = 0; j < CLUT20_DIM; ++j) {
            for (u32 k = 0; k < CLUT20_DIM; ++k) {
                const u32 b = 4u * (i & 1u) + 2u * (j & 1u) + (k & 1u);
                const u32 *node = pCube + ((i * CLUT20_DIM + j) * CLUT20_DIM + k) * 3u;
                u32 *dst = k_banks[b].words + 3u * fill[b]++;
                dst[0] = node[0];
                dst[1] = node[1];
                dst[2] = node[2];
            }
        }
    }
}

void CLUT20_Set_1D_Lut(isp_ctx_t *pCtx, const u32 *pLut)
{
    if (pCtx == nullptr || pLut == nullptr || pCtx->modules[ISP_MOD_CLUT] == nullptr) return;
    for (u32 n = 0; n < 64; ++n) {
        u32 *w = ISP_Submod_Word(pCtx, pCtx->modules[ISP_MOD_CLUT], ISP_CLUT_BASE + 4u * n);
        const u32 v = (pLut[2 * n] & 0xFFFFu) | (pLut[2 * n + 1] & 0xFFFFu) << 16;
        if (w != nullptr) *w = v;
        ISP_Write_Register(ISP_CLUT_BASE + 4u * n, v);
    }
    u32 *ctrl = Ctrl(pCtx);
    if (ctrl == nullptr) return;
    ISP_Field_Set(ctrl, 0, 12, pLut[128]);
    Write_Ctrl(ctrl);
}

void CLUT20_Wr_Sram_All(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return;
    u32 *ctrl = Ctrl(pCtx);
    if (ctrl == nullptr) return;
    for (u32 c = 0; c < 3; ++c) {
        for (u32 b = 0; b < CLUT20_BANKS; ++b) {
            ISP_Field_Set(ctrl, 12, 2, c);
            ISP_Field_Set(ctrl, 16, 3, b);
            Write_Ctrl(ctrl);
            for (u32 m = 0; m < k_banks[b].nodes; ++m) ISP_Write_Register(ISP_CLUT_SRAM + 4u * m, k_banks[b].words[3u * m + c]);
        }
    }
    ISP_Field_Set(ctrl, 12, 2, 3);
    Write_Ctrl(ctrl);
}

void CLUT20_Sram_Init(isp_ctx_t *pCtx)
{
    CLUT20_Set_1D_Lut(pCtx, uCLUT20_1D_LUT);
    CLUT20_Reorder_Sram_Data(uCLUT20_3D_LUT);
    CLUT20_Wr_Sram_All(pCtx);
}

void CLUT20_Set_Function(isp_ctx_t *pCtx, s32 selection)
{
    if (pCtx == nullptr) return;
    u32 *ctrl = Ctrl(pCtx);
    u32 *top = Top_En(pCtx);
    if (ctrl == nullptr || top == nullptr) return;
    if (selection == 1 || selection == 2) {
        ISP_Field_Set(top, 26, 1, 1);
        ISP_Field_Set(ctrl, 19, 1, 0);
        CLUT20_Set_1D_Lut(pCtx, uCLUT20_1D_LUT);
        CLUT20_Reorder_Sram_Data(selection == 1 ? uCLUT20_3D_LUT : uCLUT20_3D_LUT_Sat130);
        CLUT20_Wr_Sram_All(pCtx);
    }
    Write_Ctrl(ctrl);
    ISP_Write_Register(ISP_CLUT_TOP_EN, *top);
}

void ISP_CLUT20_Test_Reset()
{
    for (const bank &b : k_banks) memset(b.words, 0, b.nodes * 3u * sizeof(u32));
}

s32 ISP_CLUT20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    if (ret != RET_OK) return ret;
    mod->Query = ISP_CLUT20_Query;
    mod->Preinitial = ISP_CLUT20_Preinitial;
    mod->Initial = ISP_CLUT20_Initial;
    mod->Execute = ISP_CLUT20_Execute;
    mod->Handle_Evt = ISP_CLUT20_Handle_Evt;
    mod->Destroy = ISP_CLUT20_Destroy;
    mod->Dumping = ISP_CLUT20_Dumping;
    return RET_OK;
}

s32 ISP_CLUT20_Hold_Bypassed(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->modules[ISP_MOD_CLUT] != nullptr) return RET_OK;
    u32 *ctrl = ISP_Submod_Other_Word(pCtx, ISP_MOD_CLUT, ISP_CLUT_CTRL);
    if (ctrl == nullptr) return RET_BAD_VALUE;
    ISP_Field_Set(ctrl, 19, 1, 1);
    return ISP_Append_Cmd(pCtx->riNowPool, 0, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE, ISP_CLUT_CTRL, ctrl, 0);
}

s32 ISP_CLUT20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_CLUT20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_CLUT20_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->modules[ISP_MOD_CLUT] == nullptr) return RET_BAD_VALUE;
    CLUT20_Set_Function(pCtx, 1);
    u32 *ctrl = Ctrl(pCtx);
    if (ctrl != nullptr) ISP_Field_Set(ctrl, 19, 1, 1);
    if (pCtx->info == nullptr || pCtx->info->tpgTestMode == 0) ISP_Submod_Set_Bypass_Mode(pCtx, ISP_MOD_CLUT, 1);
    return ISP_Submod_Initial_Batch(pCtx, &k_desc);
}

s32 ISP_CLUT20_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->modules[ISP_MOD_CLUT] == nullptr) return RET_BAD_VALUE;
    u32 *ctrl = Ctrl(pCtx);
    if (ctrl == nullptr) return RET_BAD_VALUE;
    ISP_Field_Set(ctrl, 19, 1, ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_CLUT));
    return ISP_Append_Cmd(pCtx->execPool, pCtx->frameNum + pCtx->frameDelay, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE,
                          ISP_CLUT_CTRL, ctrl, 0);
}

s32 ISP_CLUT20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        CLUT_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (pEvt->evtId != ISP_CLUT_EVT_BYPASS && pEvt->evtId != ISP_CLUT_EVT_SET) return RET_OK;
    return ISP_CLUT20_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_CLUT20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (ISP_FE_Evt_Check(pCtx, pEvt) != RET_OK) return RET_BAD_VALUE;
    CLUT_LOG(LOG_LEVEL_CFG, "CLUT event 0x%x, _CLUT_START 0x%x", pEvt->evtId, 0x30900u);
    const u32 *hw = ISP_Submod_Other_Word(pCtx, ISP_MOD_TOP, ISP_CLUT_TOP_HW);
    if (hw == nullptr || ISP_Field_Get(*hw, 19, 1) == 0) {
        CLUT_LOG(LOG_LEVEL_CFG, "%s", "CLUT MODULE NOT EXIST in This HW!!!!");
        return RET_OK;
    }
    if (pEvt->evtId == ISP_CLUT_EVT_BYPASS) return ISP_Submod_Evt_Bypass(pCtx, &k_desc, pEvt);
    u32 *ctrl = Ctrl(pCtx);
    u32 *top = Top_En(pCtx);
    if (ctrl == nullptr || top == nullptr) return RET_BAD_VALUE;
    if (pEvt->dirt == META_EVT_DIRT_READ) {
        pEvt->data = ISP_Field_Get(*top, 26, 1) == 1 && ISP_Field_Get(*ctrl, 19, 1) == 0 ? 1u : 0u;
        return RET_OK;
    }
    s32 value = static_cast<s32>(pEvt->data);
    if (value < 0 || value > 2) {
        // The range warning goes by the ISP group alone.
        LOG_WARN(LOG_ISP, "The para (%d) is limited to [%d, %d].", value, 0, 2);
        value = value < 0 ? 0 : 2;
    }
    pEvt->data = static_cast<u32>(value);
    CLUT20_Set_Function(pCtx, value);
    ISP_Submod_Set_Bypass_Mode(pCtx, ISP_MOD_CLUT, value <= 0 ? 1u : 0u);
    CLUT_LOG(LOG_LEVEL_CFG, "ISP_API_CLUT_SET : %d", value);
    return RET_OK;
}

s32 ISP_CLUT20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_CLUT); }
s32 ISP_CLUT20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
