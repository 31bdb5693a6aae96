// CBC block: channel table, idle handshake and the slots.
#include "cbc/cbc20/isp_cbc20.h"

#include "isp_common.h"
#include "isp_fe_skeleton.h"
#include "isp_submod_create.h"

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_CBC;
const isp_fe_desc_t k_desc = {ISP_MOD_CBC, k_logBit, CBC_REG_NUM, 0, 1, {{CBC_REG_BASE, CBC_REG_NUM}}};

// Channel fields by word: single camera, multi-camera (not 7), multi-camera mode 7; -1 left as
// read; -2 the read channel G of single camera.
struct cbc_row {
    u8 word;
    s8 single;
    s8 multi;
    s8 mode7;
};
constexpr s8 k_g = -2;
constexpr cbc_row k_rows[] = {
    {0, 8, 12, 12},  {1, 8, 12, 12},  {2, 8, 12, 12},  {3, 8, 12, 12},  {4, 1, 1, 1},    {5, 2, 1, 1},
    {7, 16, 1, 1},   {8, 8, 1, 1},    {9, 8, 1, 1},    {10, 4, 1, 1},   {12, 6, 6, 6},   {13, 12, 12, 12},
    {14, 6, 6, 12},  {15, 6, 6, 8},   {16, 6, 6, 12},  {17, 6, 6, 8},   {18, 6, 6, 12},  {19, 6, 6, 8},
    {20, 6, 6, 12},  {21, 6, 6, 8},   {33, k_g, 12, 12}, {35, k_g, 12, 12}, {37, k_g, 12, 12}, {39, k_g, 12, 12},
    {40, 1, 1, 1},   {41, 4, 1, 1},   {43, 16, 1, 1},  {44, 12, 1, 1},  {46, 12, 1, 1},  {48, 8, 1, 1},
};

isp_reg_image_t *Image(isp_ctx_t *ctx)
{
    if (ctx == nullptr || ctx->regImages == nullptr) return nullptr;
    const isp_submod_t *m = ctx->modules[ISP_MOD_CBC];
    const u32 inst = m != nullptr ? m->instance : 0u;
    return &ctx->regImages[inst < ISP_CAM_NUM ? inst : 0u];
}

// G: 5 without compression flags; else by HDR mode 4 (two exposures), 3 (three), 5 (others).
u32 Read_Channel_G(u32 hdrMode, u32 ifbcWord)
{
    const bool vinFlag = (ifbcWord & 0xFFu) != 0;
    const bool nrFlag = ((ifbcWord >> 16) & 0xFFu) != 0;
    if (!vinFlag && !nrFlag) return 5;
    switch (hdrMode) {
    case 1:
    case 3: return 4;
    case 2:
    case 4: return 3;
    default: return 5;
    }
}

}  // namespace

s32 ISP_CBC20_Channel_Value(u32 word, u32 multiCamMode, u32 hdrMode, u32 ifbcWord)
{
    for (const cbc_row &r : k_rows) {
        if (r.word != word) continue;
        const s8 v = multiCamMode == 0 ? r.single : multiCamMode == 7 ? r.mode7 : r.multi;
        return v == k_g ? static_cast<s32>(Read_Channel_G(hdrMode, ifbcWord)) : v;
    }
    return -1;
}

s32 ISP_CBC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    s32 ret = RET_OK;
    isp_submod_t *m = ISP_FE_New_Module(pCtx, pEntry, &ret);
    if (m == nullptr) return ret;
    m->Query = ISP_CBC20_Query;
    m->Preinitial = ISP_CBC20_Preinitial;
    m->Initial = ISP_CBC20_Initial;
    m->Execute = ISP_CBC20_Execute;
    m->Handle_Evt = ISP_CBC20_Handle_Evt;
    m->Destroy = ISP_CBC20_Destroy;
    m->Dumping = ISP_CBC20_Dumping;
    pCtx->modules[ISP_MOD_CBC] = m;
    return RET_OK;
}

s32 ISP_CBC20_Query(isp_ctx_t *pCtx) { return ISP_FE_Query(pCtx, &k_desc); }

s32 ISP_CBC20_Preinitial(isp_ctx_t *pCtx) { return ISP_FE_Preinitial(pCtx, pCtx != nullptr ? pCtx->modules[ISP_MOD_CBC] : nullptr, &k_desc); }

s32 ISP_CBC20_Initial(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = Image(pCtx);
    if (img == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const isp_info_t *info = pCtx->info;
    for (u32 w = 0; w < CBC_REG_NUM; ++w) {
        const s32 v = ISP_CBC20_Channel_Value(w, info->multiCamMode, info->hdrMode, info->ifbcWord);
        if (v < 0) continue;
        u32 *word = Isp_Reg_Word(img, CBC_REG_BASE + 4u * w);
        *word = (*word & ~(0x3Fu << 8)) | ((static_cast<u32>(v) & 0x3Fu) << 8);
    }
    const s32 ret = Ret_Normalise(ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, ISP_Hw_Delay(pCtx), CBC_REG_NUM, ISP_CMD_WRITE,
                                                       CBC_REG_BASE, Isp_Reg_Word(img, CBC_REG_BASE), 0));
    ISP_FE_Exit(&k_desc);
    return ret;
}

s32 ISP_CBC20_Execute(isp_ctx_t *pCtx)
{
    (void)pCtx;
    ISP_FE_Enter(&k_desc);
    ISP_FE_Exit(&k_desc);
    return RET_OK;
}

s32 ISP_CBC20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    // No CBC parameter events exist.
    return ISP_FE_Evt_Check(pCtx, pEvt);
}

s32 ISP_CBC20_Wait_Idle(isp_ctx_t *pCtx)
{
    isp_reg_image_t *img = Image(pCtx);
    if (img == nullptr) return RET_BAD_VALUE;
    s32 ret = RET_OK;
    for (u32 addr : {CBC_REG_WR_IDLE, CBC_REG_RD_IDLE}) {
        u32 *w = Isp_Reg_Word(img, addr);
        // Later writes of the image must not carry the request, which the entry has taken: bit 0
        // goes back to the last answer (a stream-off prepared for a later run must not wipe the
        // answer of the one that ran). The answer to this request lands here when it is run.
        const u32 answer = *w & 1u;
        *w |= 1u;
        ret |= Ret_Normalise(
            ISP_Append_Cmd(pCtx->riNowPool, 0, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE_WAIT, addr, w, CBC_IDLE_DELAY_US));
        *w = (*w & ~1u) | answer;
    }
    return ret;
}

s32 ISP_CBC20_Destroy(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    if (pCtx == nullptr) return RET_BAD_VALUE;
    isp_reg_image_t *img = Image(pCtx);
    if (img != nullptr)
        LOG_CFG(LOG_ISP, "CBC_IDLE: wd %u,  rd: %u", *Isp_Reg_Word(img, CBC_REG_WR_IDLE) & 1u,
                *Isp_Reg_Word(img, CBC_REG_RD_IDLE) & 1u);
    Mem_OS_Free(&pCtx->modules[ISP_MOD_CBC]);
    ISP_FE_Exit(&k_desc);
    return RET_OK;
}

s32 ISP_CBC20_Dumping(isp_ctx_t *pCtx, u64 dumpMask)
{
    return ISP_FE_Dumping(pCtx, pCtx != nullptr ? pCtx->modules[ISP_MOD_CBC] : nullptr, &k_desc, dumpMask);
}
