// VIN's zero-shutter-lag store and snapshot (see isp_vin20_zsl.h). Every register write goes to
// the hardware at once; every sleep and poll runs without the event locks.
#include "vin/vin20/isp_vin20_zsl.h"

#include "event_types.h"
#include "ifbc/ifbc20/isp_ifbc20.h"
#include "ifbc/ifbc20/isp_ifbc20_api.h"
#include "ifbd/ifbd20/isp_ifbd20.h"
#include "isp_common.h"
#include "isp_fe_skeleton.h"
#include "isp_hw_if.h"
#include "isp_inter_buf_mgr.h"
#include "isp_mem_m4.h"
#include "isp_node.h"
#include "isp_submod_common.h"
#include "psc/psc10/isp_psc10.h"
#include "top/top20/isp_top20.h"
#include "vin/vin20/isp_vin.h"
#include "vin/vin20/isp_vin20_dump.h"

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_VIN;
constexpr u32 k_hold = (1u << 20) | (1u << 22);  // 0x83C00AA0: input hold
constexpr u32 k_shadow8 = 1u << 8;               // 0x83C00AE0
constexpr u32 k_zslBit = 1u << 3;                // 0x83C00EF0
constexpr u32 k_idmaWr = 0x83C002FCu;
constexpr u32 k_idmaRd = 0x83C0037Cu;
constexpr u32 k_slotShift = 24u;
constexpr u32 k_snapSleepMs = 200u;
constexpr u32 k_againSleepMs = 100u;

u32 &W(isp_reg_image_t *img, u32 addr) { return *Isp_Reg_Word(img, addr); }

s32 Sleep_Ms(void *arg)
{
    Time_OS_Msleep(*static_cast<u32 *>(arg));
    return 0;
}
void Sleep(isp_ctx_t *ctx, u32 ms) { ISP_Evt_Wait_Unlocked(ctx, Sleep_Ms, &ms); }

// One frame period and 10 ms (a mode without a rate counts as 30 fps).
u32 Period_Ms(const isp_ctx_t *ctx) { return ISP_FE_Frame_Us(ctx) / 1000u + 10u; }

void Vin_Edit(isp_reg_image_t *vin, u32 addr, u32 clear, u32 set)
{
    u32 &w = W(vin, addr);
    w = (w & ~clear) | set;
    ISP_Write_Register(addr, w);
}

// Bit 3 of 0x83C00EF0: the word as RTNR's image holds it (TOP's when RTNR has none), written at once.
void Zsl_Bit(isp_ctx_t *ctx, bool on)
{
    u32 *w = ISP_Submod_Other_Word(ctx, ISP_MOD_RTNR, TOP_RTNR_REG_EF0);
    if (w == nullptr) w = Isp_Reg_Word(ISP_TOP20_Image(ctx), TOP_RTNR_REG_EF0);
    u32 v = w != nullptr ? *w : ISP_Read_Register(TOP_RTNR_REG_EF0);
    v = on ? v | k_zslBit : v & ~k_zslBit;
    if (w != nullptr) *w = v;
    ISP_Write_Register(TOP_RTNR_REG_EF0, v);
}

// The channels of a snapshot: one a exposure.
u32 Snap_Channels(const isp_ctx_t *ctx)
{
    const u32 hdr = ctx->info != nullptr ? ctx->info->hdrMode : 0u;
    return hdr == 0 ? 1u : hdr == 1 ? 2u : 4u;
}

void Reset_Channels(isp_ctx_t *ctx)
{
    for (u32 c = 0; c < 4; ++c) {
        ISP_IFBC20_Reset(ctx, c);
        ISP_IFBD20_Reset(ctx, c);
    }
}

bool Idma_Idle(void) { return ISP_Read_Register(k_idmaWr) != 0 && ISP_Read_Register(k_idmaRd) != 0; }

// The ring's buffers go with the store: nothing points at them once the channels are restored.
void Free_Ring(isp_ctx_t *ctx)
{
    inter_buf_mgr_t *m = ctx->pInterBufMgr;
    if (m == nullptr || m->Free == nullptr || g_vinCtl.multiCamMode != 0) return;
    for (u32 c = 0; c < 3; ++c)
        if (m->entry[BUF_VIN_DUMP0 + c].active != 0) ISP_VIN20_Free_Dump_Buffer(ctx, c, nullptr);
}

s32 Snapshot(isp_ctx_t *ctx)
{
    isp_reg_image_t *ifbc = ISP_IFBC20_Image(ctx);
    isp_reg_image_t *ifbd = ISP_IFBD20_Image(ctx);
    const u32 num = Snap_Channels(ctx);
    const u32 c = Period_Ms(ctx);
    // The ring stops where it is: the set-up's soft reset still stands in the image words, and
    // writing it again would restart the ring at slot 0, losing the slot to replay.
    for (u32 ch = 0; ch < num; ++ch) {
        W(ifbc, Ifbc_Reg(ch, IFBC_W_CTRL)) &= ~IFBC_CTRL_RESET;
        ISP_IFBC20_Dump_Enable(ctx, ch, 0);
    }
    const u32 ctrlW = Ifbc_Reg(0, IFBC_W_CTRL), ctrlR = Ifbd_Reg(0, IFBD_W_CTRL);
    W(ifbc, ctrlW) = ISP_Read_Register(ctrlW);
    const u32 d = ISP_VIN20_Zsl_Snap_Slot((W(ifbc, ctrlW) >> k_slotShift) & 0xFFu);
    // The read channel may be taking slot d: wait until it moves on (at most three frames).
    u32 waited = 0;
    for (;;) {
        W(ifbd, ctrlR) = ISP_Read_Register(ctrlR);
        if (((W(ifbd, ctrlR) >> k_slotShift) & 0xFFu) != d) break;
        if (waited >= 3u * c) {
            ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "CID:%d, ZSL snapshot: read channel still on slot %u after %u ms",
                       ctx->camId, d, waited);
            return RET_TIMED_OUT;
        }
        Sleep(ctx, 1);
        ++waited;
    }
    for (u32 ch = 0; ch < num; ++ch) ISP_IFBD20_Enable(ctx, ch, 0);
    Sleep(ctx, k_snapSleepMs);
    for (u32 ch = 0; ch < num; ++ch) {
        ISP_IFBC20_Reset(ctx, ch);
        ISP_IFBD20_Reset(ctx, ch);
    }
    Sleep(ctx, k_snapSleepMs);
    for (u32 ch = 0; ch < num; ++ch) {
        ISP_IFBD20_Set_Frame_Index(ctx, ch, d, 0);
        ISP_IFBD20_Enable(ctx, ch, 1);
    }
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "CID:%d, ZSL snapshot of ring slot %u", ctx->camId, d);
    Sleep(ctx, 3u * c);
    node_event_t save{};
    save.evtId = 0x31A08u;
    save.dirt = META_EVT_DIRT_WRITE;
    save.data = 1;
    ISP_IFBC20_Vout_Save_RGB24(ctx, &save);
    return RET_OK;
}

s32 Store_Again(isp_ctx_t *ctx)
{
    if (g_vinCtl.zslState != VIN_ZSL_STATE_LOAD) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "Not in ZSL load Mode \n");
        return RET_BAD_VALUE;
    }
    const u32 hdr = ctx->info != nullptr ? ctx->info->hdrMode : 0u;
    for (u32 ch = 0; ch < 3; ++ch) {
        if ((ch == 1 && hdr == 0) || (ch == 2 && hdr != 2)) continue;
        ISP_IFBC20_Dump_Enable(ctx, ch, 1);
        ISP_IFBD20_Set_Frame_Index(ctx, ch, 2, 1);
    }
    Sleep(ctx, k_againSleepMs);
    for (u32 ch = 0; ch < 4; ++ch) ISP_IFBD20_Reset(ctx, ch);
    return RET_OK;
}

s32 Leave(isp_ctx_t *ctx)
{
    if (g_vinCtl.zslState != VIN_ZSL_STATE_STORE && g_vinCtl.zslState != VIN_ZSL_STATE_LOAD) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "Calling VIN_ZSL_MODE_IDLE in error mode\n");
        return RET_BAD_VALUE;
    }
    isp_reg_image_t *vin = ISP_VIN_Image(ctx);
    const u32 c = Period_Ms(ctx);
    if (ctx->info != nullptr && ctx->info->hdrMode != 0) {
        u32 polls = 0;
        if (ISP_VIN20_Wait_Idma(ctx, &polls))
            ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "idma dump status idle uDelay_counter = %d ", polls);
        else
            ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "idma dump status busy uDelay_counter = %d", polls);
    } else {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "idma dump status busy uDelay_counter = %d", 0);
    }
    Reset_Channels(ctx);
    Vin_Edit(vin, VIN_REG_WORK, 0, k_hold);
    ISP_VIN_Configure(ctx, VIN_OP_STOP, nullptr, 0);
    for (u32 ch = 0; ch < 4; ++ch) {
        ISP_IFBC20_Dump_Enable(ctx, ch, 0);
        ISP_IFBD20_Enable(ctx, ch, 0);
    }
    Vin_Edit(vin, VIN_REG_MODE, 0, k_shadow8);
    Sleep(ctx, c);
    if (Idma_Idle())
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "idma status idle");
    else
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "idma status busy");
    Reset_Channels(ctx);
    ISP_VIN_Restore(vin, g_vinCtl.vinBackup);
    ISP_VIN_DMA_Restore(ISP_IFBC20_Image(ctx), ISP_IFBD20_Image(ctx), g_vinCtl.ifbcBackup, g_vinCtl.ifbdBackup);
    Sleep(ctx, c);
    // The channels that ran before the store run again; a read channel only when it was reading.
    for (u32 ch = 0; ch < 4; ++ch) {
        if (g_vinCtl.ifbcChnEn[ch] == 0) continue;
        ISP_IFBC20_Dump_Enable(ctx, ch, 1);
        if ((g_vinCtl.ifbdBackup[IFBD_CH_WORDS * ch + IFBD_W_CTRL] & IFBD_CTRL_READ_EN) != 0)
            ISP_IFBD20_Enable(ctx, ch, 1);
    }
    Free_Ring(ctx);
    u32 &sync = W(vin, VIN_REG_SYNC);
    sync = (sync & ~0xF0u) | ((g_vinCtl.savedSyncGenMode & 0xFu) << 4);
    ISP_Write_Register(VIN_REG_SYNC, sync);
    ISP_VIN_Configure(ctx, VIN_OP_START, nullptr, 0);
    Vin_Edit(vin, VIN_REG_WORK, k_hold, 0);
    Vin_Edit(vin, VIN_REG_MODE, k_shadow8, 0);
    return RET_OK;
}

// VIN's raw channels for this store's set-up, or a line saying another set-up has them.
bool Setup_Claim(isp_ctx_t *ctx)
{
    if (ISP_VIN20_Setup_Claim()) return true;
    ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "CID:%d, ZSL store ignored: another dump or store is being set up", ctx->camId);
    return false;
}

// Event 0x33502.
s32 Store_Evt(isp_ctx_t *ctx, node_event_t *evt)
{
    if (evt->dirt == META_EVT_DIRT_READ) {
        evt->data = g_vinCtl.zslState != VIN_ZSL_STATE_IDLE ? 1u : 0u;
        return RET_OK;
    }
    const s32 v = static_cast<s32>(evt->data);
    if (v == 1) {
        if (g_vinCtl.dumpBusy != 0) return RET_OK;
        // After a snapshot the ring and the back-ups of the first store are still held: storing
        // again re-arms that ring, as the load event does. A new set-up would take its back-ups
        // from the snapshot's channels, and leaving would restore a replay of the ring it frees.
        const u32 op = g_vinCtl.zslState == VIN_ZSL_STATE_LOAD ? VIN_ZSL_MODE_STORE_AGAIN : VIN_ZSL_MODE_STORE;
        if (!Setup_Claim(ctx)) return RET_OK;
        const s32 status = ISP_VIN_ZSL_Control(ctx, op);
        ISP_VIN20_Setup_Release();
        if (status != RET_OK) return status;
        Zsl_Bit(ctx, true);
        ISP_VIN20_Change_Display_Size(ctx, op);
        g_vinCtl.dumpBusy = 1;
        g_vinCtl.zslState = VIN_ZSL_STATE_STORE;
        ISP_FE_LOG(k_logBit, LOG_LEVEL_INFO, "Enter ZSL Store Mode.");
        return RET_OK;
    }
    if (v <= 0) {
        Zsl_Bit(ctx, false);
        ISP_VIN20_Change_Display_Size(ctx, VIN_ZSL_MODE_IDLE);
        const s32 status = ISP_VIN_ZSL_Control(ctx, VIN_ZSL_MODE_IDLE);
        if (status != RET_OK) return status;
        g_vinCtl.dumpBusy = 0;
        g_vinCtl.zslState = VIN_ZSL_STATE_IDLE;
        ISP_FE_LOG(k_logBit, LOG_LEVEL_INFO, "Enter Normal Mode.");
        return RET_OK;
    }
    ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "M4 ZSL does not support param %d", v);
    return RET_OK;
}

// Event 0x33503 (the value written is not looked at).
s32 Load_Evt(isp_ctx_t *ctx, node_event_t *evt)
{
    if (evt->dirt == META_EVT_DIRT_READ) {
        evt->data = g_vinCtl.zslState == VIN_ZSL_STATE_LOAD ? 1u : 0u;
        return RET_OK;
    }
    switch (g_vinCtl.zslState) {
    case VIN_ZSL_STATE_LOAD: {
        if (g_vinCtl.dumpBusy != 0 || !Setup_Claim(ctx)) return RET_OK;
        const s32 status = ISP_VIN_ZSL_Control(ctx, VIN_ZSL_MODE_STORE_AGAIN);
        ISP_VIN20_Setup_Release();
        ISP_VIN20_Change_Display_Size(ctx, VIN_ZSL_MODE_STORE_AGAIN);
        if (status != RET_OK) return status;
        Zsl_Bit(ctx, true);
        g_vinCtl.dumpBusy = 1;
        g_vinCtl.zslState = VIN_ZSL_STATE_STORE;
        ISP_FE_LOG(k_logBit, LOG_LEVEL_INFO, "Enter ZSL Store Mode.");
        return RET_OK;
    }
    case VIN_ZSL_STATE_STORE: {
        Zsl_Bit(ctx, false);
        ISP_VIN20_Change_Display_Size(ctx, VIN_ZSL_MODE_IDLE);
        const s32 status = ISP_VIN_ZSL_Control(ctx, VIN_ZSL_MODE_SNAP);
        g_vinCtl.dumpBusy = 0;
        g_vinCtl.zslState = VIN_ZSL_STATE_LOAD;
        ISP_FE_LOG(k_logBit, LOG_LEVEL_INFO, "Enter ZSL Load Mode (Snap).");
        return status;
    }
    default: ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "Not in ZSL store Mode \n"); return RET_OK;
    }
}

}  // namespace

u32 ISP_VIN20_Zsl_Snap_Slot(u32 writeSlot) { return writeSlot < 3u ? writeSlot + 4u : writeSlot - 3u; }

s32 ISP_VIN_ZSL_Control(isp_ctx_t *pCtx, u32 op)
{
    if (pCtx == nullptr || pCtx->info == nullptr || ISP_VIN_Image(pCtx) == nullptr ||
        ISP_IFBC20_Image(pCtx) == nullptr || ISP_IFBD20_Image(pCtx) == nullptr)
        return RET_BAD_VALUE;
    switch (op) {
    case VIN_ZSL_MODE_IDLE: return Leave(pCtx);
    case VIN_ZSL_MODE_STORE: return ISP_VIN20_API_Trigger_Dump(pCtx, VIN_ZSL_FRAMES, VIN_DUMP_RING_ZSL);
    case VIN_ZSL_MODE_SNAP: return Snapshot(pCtx);
    case VIN_ZSL_MODE_STORE_AGAIN: return Store_Again(pCtx);
    default: return RET_BAD_VALUE;
    }
}

s32 ISP_VIN20_Change_Display_Size(isp_ctx_t *pCtx, u32 op)
{
    if (pCtx == nullptr || pCtx->share == nullptr) return RET_BAD_VALUE;
    isp_share_t *share = pCtx->share;
    const u32 w = share->imgWidth, h = share->imgHeight;
    if (op == VIN_ZSL_MODE_IDLE || op == VIN_ZSL_MODE_SNAP) {
        const s32 ret = Psc_Coef_Roi(pCtx, 0, PSC_LEVEL_MAX, PSC_LEVEL_MAX, w, h, 0, 0, w, h);
        share->displayWidth = static_cast<u16>(w);
        share->displayHeight = static_cast<u16>(h);
        return ret;
    }
    u32 outW = 0, outH = 0;
    if (w > 1600 && h > 900) {
        outW = 1600;
        outH = 900;
    } else if (w > 800 && h > 600) {
        outW = 800;
        outH = 600;
    } else {
        return RET_OK;
    }
    // The reduced input is for a preview alone. The output scalers of the camera's delivered
    // streams are set for the full input (and cannot scale up): fed the reduced image, every
    // frame of those streams would be refused for as long as the store lasts. The store keeps
    // the input they need.
    const isp_stream_cfg_t *cfg = pCtx->streamCfg;
    for (u32 i = 0; cfg != nullptr && i < cfg->outputStreamNum && i < ISP_STREAM_NUM; ++i) {
        if (cfg->stream[i].outPort == 0) continue;
        ISP_FE_LOG(k_logBit, LOG_LEVEL_INFO, "CID:%d, ZSL store keeps the input %ux%u for stream %u (%ux%u)",
                   pCtx->camId, w, h, i, cfg->stream[i].width, cfg->stream[i].height);
        return RET_OK;
    }
    return Psc_Coef_Roi(pCtx, 0, PSC_LEVEL_MAX, PSC_LEVEL_MAX, outW, outH, 0, 0, w, h);
}

bool ISP_VIN20_Zsl_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt, s32 *pRet)
{
    switch (pEvt->evtId) {
    case VIN_API_ZSL_STORE: *pRet = Store_Evt(pCtx, pEvt); return true;
    case VIN_API_ZSL_LOAD: *pRet = Load_Evt(pCtx, pEvt); return true;
    default: return false;
    }
}
