// VIN block: creation, passes, crop windows, raw depth, control edits and the mode-switch hooks.
#include "vin/vin20/isp_vin.h"
#include "vin/vin20/isp_vin20_ddr.h"
#include "vin/vin20/isp_vin20_dump.h"
#include "vin/vin20/isp_vin20_zsl.h"

#include <algorithm>
#include <atomic>

#include "ifbc/ifbc20/isp_ifbc20.h"
#include "image_format.h"
#include "isp_common.h"
#include "isp_fe_skeleton.h"
#include "isp_hw_if.h"
#include "isp_isr.h"
#include "isp_node.h"
#include "isp_submod_create.h"

// One object serves every context. The init and stream flags in it make the first caller do the
// shared work, while crop, cropPending and roiPreset have one entry per hardware context, indexed
// by frameIdx & 15.
isp_vin_ctl_t g_vinCtl;

// The row is the 5-bit matrix field (bits 26-30 of VIN_REG_MATRIX), the column is camera 0 to 3,
// and the entry is the input channel that camera uses. Each row is a different permutation of the
// four channels, so no two cameras share one.
const u8 vinInputMatrixTable[24][4] = {
    {0, 1, 2, 3}, {0, 2, 1, 3}, {1, 0, 2, 3}, {2, 0, 1, 3}, {1, 2, 0, 3}, {2, 1, 0, 3},
    {0, 1, 3, 2}, {0, 2, 3, 1}, {1, 0, 3, 2}, {2, 0, 3, 1}, {1, 2, 3, 0}, {2, 1, 3, 0},
    {0, 3, 2, 1}, {0, 3, 1, 2}, {1, 3, 2, 0}, {2, 3, 0, 1}, {1, 3, 0, 2}, {2, 3, 1, 0},
    {3, 1, 2, 0}, {3, 2, 1, 0}, {3, 0, 2, 1}, {3, 0, 1, 2}, {3, 2, 0, 1}, {3, 1, 0, 2},
};

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_VIN;
constexpr u32 k_initCnt = 65u;
const isp_fe_desc_t k_desc = {ISP_MOD_VIN, k_logBit, k_initCnt, VIN_REG_NUM, 1, {{VIN_REG_BASE, VIN_REG_NUM}}};

constexpr u32 k_hTotalPad = 640u;
constexpr u32 k_hTotalPadMode7 = 400u;
constexpr u32 k_ad0Value = 241u;
constexpr u32 k_statsLogPeriod = 50u;
constexpr u32 k_htotalLogFrame = 10u;
constexpr u32 k_dolColumnOffset = 4u;
constexpr u32 k_shadowPollMax = 2001u;
// DDR offline image types 0 to 10 -> raw depth code.
constexpr u32 k_ddrDepthCode[11] = {0, 1, 2, 2, 2, 2, 2, 2, 3, 4, 5};

// Gives a reference into the register image without a null test, so the address must belong to the
// image. Writing through it changes only the image; the hardware follows through a queued command
// or ISP_Write_Register.
u32 &W(isp_reg_image_t *img, u32 addr) { return *Isp_Reg_Word(img, addr); }

// Replaces width bits at shift and keeps the rest; surplus bits of value are cut off. Width must
// stay below 32, since 1u << 32 is undefined. Field(w, 26, 5, 10) clears 0x7C000000 and sets
// 0x28000000.
void Field(u32 &w, u32 shift, u32 width, u32 value)
{
    const u32 mask = ((1u << width) - 1u) << shift;
    w = (w & ~mask) | ((value << shift) & mask);
}

// Queues count consecutive words starting at addr, with the image as their source, so the image
// has to be edited before this call.
s32 Batch(isp_ctx_t *ctx, cmd_pool_t *pool, u32 frame, isp_reg_image_t *img, u32 addr, u32 count)
{
    return Ret_Normalise(
        ISP_Append_Batch_Cmd(pool, frame, ISP_Hw_Delay(ctx), count, ISP_CMD_WRITE, addr, Isp_Reg_Word(img, addr), 0));
}

s32 Append_Write(isp_ctx_t *ctx, cmd_pool_t *pool, u32 frame, isp_reg_image_t *img, u32 addr, u32 delay = 0)
{
    return Ret_Normalise(ISP_Append_Cmd(pool, frame, ISP_Hw_Delay(ctx), ISP_CMD_WRITE, addr, Isp_Reg_Word(img, addr), delay));
}

s32 Append_Read(isp_ctx_t *ctx, cmd_pool_t *pool, u32 frame, u32 addr, u32 *pDest)
{
    return Ret_Normalise(ISP_Append_Cmd(pool, frame, ISP_Hw_Delay(ctx), ISP_CMD_READ, addr, pDest, 0));
}

bool Vin_Compression(const isp_info_t *info) { return info->vinIfbcLosslessEnable != 0 || info->vinIfbcLossyEnable != 0; }

// Callback for ISP_Evt_Wait_Unlocked; arg points to the caller's delay in microseconds.
s32 Sleep_Us(void *arg)
{
    Time_OS_Usleep(*static_cast<u32 *>(arg));
    return RET_OK;
}

// The register and image word a control operation edits.
u32 Op_Register(u32 op)
{
    switch (op) {
    case VIN_OP_STOP:
    case VIN_OP_START: return VIN_REG_CTRL;
    case VIN_OP_HOLD_ON:
    case VIN_OP_HOLD_OFF: return VIN_REG_WORK;
    // Both shadow-hold operations end here, since their bits 7 and 8 are in the mode word.
    default: return VIN_REG_MODE;
    }
}

// Edits the image word first, then passes it on in one of two ways. With a pool the write is
// queued for the given frame and the delay travels with the command; without a pool the register
// is written at once and the delay is waited out here.
s32 Configure_At(isp_ctx_t *ctx, u32 op, cmd_pool_t *pool, u32 frame, u32 delayUs)
{
    isp_reg_image_t *img = ISP_VIN_Image(ctx);
    // The upper bound also gives the default case below its meaning: with larger values refused,
    // what remains there is VIN_OP_SHADOW_HOLD_ON.
    if (img == nullptr || op > VIN_OP_SHADOW_HOLD_ON) return RET_BAD_VALUE;
    const u32 addr = Op_Register(op);
    u32 &w = W(img, addr);
    switch (op) {
    case VIN_OP_STOP: w &= ~1u; break;
    case VIN_OP_START: w |= 1u; break;
    case VIN_OP_HOLD_ON:
        w |= 1u << 20;
        // Bit 22 joins the hold only for live multi-camera input. HOLD_OFF clears both bits in any
        // case, so it need not know which form was set.
        if (g_vinCtl.ddrOfflineMode == 0 && g_vinCtl.multiCamMode != 0) w |= 1u << 22;
        break;
    case VIN_OP_HOLD_OFF: w &= ~((1u << 20) | (1u << 22)); break;
    case VIN_OP_SHADOW_HOLD_OFF: w &= ~((1u << 7) | (1u << 8)); break;
    default: w |= (1u << 7) | (1u << 8); break;
    }
    if (pool != nullptr) return Append_Write(ctx, pool, frame, img, addr, delayUs);
    ISP_Write_Register(addr, w);
    if (delayUs != 0) {
        u32 d = delayUs;
        ISP_Evt_Wait_Unlocked(ctx, Sleep_Us, &d);
    }
    return RET_OK;
}

// Window words of a channel: first the lines, then the columns.
u32 Window_Reg(u32 channel) { return VIN_REG_WIN0 - 8u * channel; }

void Write_Window(isp_reg_image_t *img, u32 channel, u32 sx, u32 sy, u32 ex, u32 ey)
{
    u32 &lines = W(img, Window_Reg(channel));
    u32 &cols = W(img, Window_Reg(channel) + 4u);
    const u32 keep = 0xE000E000u;
    lines = (lines & keep) | (sy & 0x1FFFu) | ((ey & 0x1FFFu) << 16);
    cols = (cols & keep) | (sx & 0x1FFFu) | ((ex & 0x1FFFu) << 16);
}

// Picks the row of vinInputMatrixTable that sends the only camera to channel 0. Camera 2 gets row
// 4, {1, 2, 0, 3}, whose entry 2 is 0; camera 3 gets row 10, whose entry 3 is 0.
u32 Single_Matrix_Index(u32 camId)
{
    switch (camId) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 10;
    default: return 0;
    }
}

// Derives the work, mode and sync words from the HDR mode, then lets compression and DDR offline
// input override parts of them. The order matters, because each later step replaces values that an
// earlier one chose. Only the image changes; Initial queues it afterwards.
void Single_Camera_Programming(isp_ctx_t *ctx, isp_reg_image_t *img)
{
    const isp_info_t *info = ctx->info;
    u32 &work = W(img, VIN_REG_WORK);
    u32 &mode = W(img, VIN_REG_MODE);
    u32 &sync = W(img, VIN_REG_SYNC);
    const u32 dolAll = ISP_IFBC20_Dol_All_Offline();
    Field(W(img, VIN_REG_MATRIX), 26, 5, Single_Matrix_Index(ctx->camId));
    // Bits 0-6 and 8-11 of the work word come from the HDR mode; bit 7 and 12-15 stay.
    auto hdrBits = [&work](u32 v) { work = (work & ~0xF7Fu) | (v & 0xF7Fu); };
    u32 syncMode = 0;
    switch (info->hdrMode) {
    case 0: {
        hdrBits(0);
        syncMode = dolAll == 1 ? 1u : 0u;
        // Only the stream mask is wanted here, so both output pointers are null. A raw output
        // stream forces sync mode 1 whatever the DOL setting gave.
        const u32 mask = ISP_VIN_Config_Raw_Video_Mode(ctx, nullptr, nullptr);
        if (mask != 0) {
            syncMode = 1;
            ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "config VIN raw video mode Mask(%d) r_vin_sync_gen_mode(%d)Scuess",
                       mask, syncMode);
        }
        break;
    }
    case 1:
        hdrBits(0x53);
        Field(mode, 0, 7, 4);
        syncMode = dolAll == 1 ? 3u : 1u;
        break;
    case 2:
        hdrBits(0x453);
        Field(mode, 0, 7, 4);
        syncMode = dolAll == 1 ? 7u : 3u;
        break;
    case 3:
        hdrBits(0x43);
        syncMode = 3;
        break;
    case 4:
        hdrBits(0x143);
        syncMode = 7;
        break;
    case 5:
        hdrBits(0x853);
        syncMode = 7;
        break;
    default: syncMode = 0; break;
    }
    // Replaces the sync mode chosen by the switch and ties bit 6 of the work word to the DOL
    // setting. HDR mode 3 had sync mode 3; with compression and all DOL frames offline it becomes
    // 7.
    if (Vin_Compression(info)) {
        Field(work, 6, 1, dolAll != 1 ? 1u : 0u);
        if (info->hdrMode == 0)
            syncMode = 1;
        else if (info->hdrMode == 1)
            syncMode = dolAll == 1 ? 3u : 1u;
        else
            syncMode = dolAll == 1 ? 7u : 3u;
    }
    Field(sync, 0, 4, 1);
    Field(sync, 4, 4, syncMode);
    // DDR input rewrites the low work bits last. The value 0x13 puts 3 in bits 0-3 and 1 in bits
    // 4-5; HDR modes 1, 2 and 5 then differ only in bits 10-11, which get 0, 1 and 2. Other HDR
    // modes keep the bits set above and log a warning.
    if (info->ddrOfflineMode != 0) {
        g_vinCtl.vinWorkMode = 11;
        work |= 1u << 7;
        switch (info->hdrMode) {
        case 0: Field(work, 0, 4, 0); break;
        case 1:
            Field(work, 0, 6, 0x13);
            Field(work, 10, 2, 0);
            break;
        case 2:
            Field(work, 0, 6, 0x13);
            Field(work, 10, 2, 1);
            break;
        case 5:
            Field(work, 0, 6, 0x13);
            Field(work, 10, 2, 2);
            break;
        default: ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "DDR Process not support hdr mode %d", info->hdrMode); break;
        }
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "r_vin_work_mode(%d) r_vin_hdr_mode(%d) r_vin_rgb_mode(%d) r_vin_yuv_mode(%d)",
                   work & 0xFu, (work >> 4) & 3u, (work >> 17) & 3u, (work >> 19) & 1u);
    }
}

// One row of the multi-camera table (modes 1 to 7).
struct multi_row {
    s32 workMode;   // r_vin_work_mode, or -1: bits 0-5 below
    u32 bits05;     // bits 0-5 of the work word
    s32 bits1011;   // bits 10-11, -1 untouched
    u32 matrix;
    u32 syncMode;
    u32 slot;       // 0x83C00B04
    u32 ddrCtx;     // DDR offline: bits 12-15 of 0x83C00AE0
    s32 ddrFcnt;    // DDR offline: 0x83C00B84, -1 unchanged
};

// The row number is multiCamMode itself; row 0 is left empty so that no offset is needed.
constexpr multi_row k_multiRows[8] = {
    {},
    {4, 0, -1, 0, 3, 4, 1, -1},
    {-1, 0x17, 0, 1, 7, 4, 1, 1},
    {-1, 0x17, 1, 12, 15, 4, 1, 2},
    {-1, 0x1D, -1, 1, 15, 4, 1, 5},
    {8, 0, -1, 0, 7, 36, 2, 0},
    {12, 0, -1, 0, 15, 36, 2, 16},
    {10, 0, -1, 0, 15, 228, 3, -1},
};

// Modes 1 to 7 are taken from the table and return early. For any other mode, live input needs
// nothing more here, while DDR input gets time slots computed from the number of valid contexts.
void Multi_Camera_Programming(isp_ctx_t *ctx, isp_reg_image_t *img)
{
    const isp_info_t *info = ctx->info;
    u32 &work = W(img, VIN_REG_WORK);
    u32 &mode = W(img, VIN_REG_MODE);
    u32 &sync = W(img, VIN_REG_SYNC);
    const bool ddr = info->ddrOfflineMode != 0;
    const u32 m = info->multiCamMode;
    if (m >= 1 && m <= 7) {
        const multi_row &r = k_multiRows[m];
        mode |= 1u << 9;
        Field(sync, 0, 4, 1);
        // A row with a work mode replaces only bits 0-3 and leaves the HDR bits above them.
        // Otherwise bits 0-5 are set together: 0x17 in row 2 means 7 in bits 0-3 and 1 in bits
        // 4-5.
        if (r.workMode >= 0) {
            Field(work, 0, 4, static_cast<u32>(r.workMode));
        } else {
            Field(work, 0, 6, r.bits05);
            if (r.bits1011 >= 0) Field(work, 10, 2, static_cast<u32>(r.bits1011));
        }
        // Mode 4 copies the low 24 bits of two neighbouring words; the top byte of each target
        // stays as it was.
        if (m == 4) {
            Field(W(img, VIN_REG_AFC), 0, 24, W(img, VIN_REG_AF4) & 0xFFFFFFu);
            Field(W(img, VIN_REG_B00), 0, 24, W(img, VIN_REG_AF8) & 0xFFFFFFu);
        }
        Field(W(img, VIN_REG_MATRIX), 26, 5, r.matrix);
        Field(sync, 4, 4, r.syncMode);
        W(img, VIN_REG_SLOT) = r.slot;
        // Runs after the row's work mode has been written, because DDR input must end with 11 in
        // bits 0-3 whatever the row put there.
        if (ddr) {
            g_vinCtl.vinWorkMode = 11;
            work |= 1u << 7;
            Field(work, 0, 4, 11);
            Field(mode, 12, 4, r.ddrCtx);
            if (r.ddrFcnt >= 0) W(img, VIN_REG_FCNT) = static_cast<u32>(r.ddrFcnt);
        }
        return;
    }
    if (!ddr) return;
    // More contexts than the listed modes: DDR offline time slots, four per group.
    const u32 v = info->validContextNum;
    g_vinCtl.vinWorkMode = 11;
    work |= 1u << 7;
    Field(work, 0, 4, 11);
    mode |= 1u << 9;
    // The field holds the index of the last context, so 6 contexts give 5. A count of zero would
    // wrap in the subtraction and is given 15 explicitly.
    Field(mode, 12, 4, v == 0 ? 15u : v - 1u);
    Field(sync, 0, 4, 1);
    Field(sync, 4, 4, 0);
    // Two bits per context in each register: the slot within a group, then the group. Context 6
    // gets slot 2 and group 1, both at bits 12-13.
    for (u32 i = 0; i < v && i < ISP_CAM_NUM; ++i) {
        Field(W(img, VIN_REG_SLOT), 2 * i, 2, i % 4u);
        Field(W(img, VIN_REG_SLOT_GROUP), 2 * i, 2, (i / 4u) % 4u);
    }
}

// ISR_Wait_Register_Shadow of one start of line: polls the interrupt layer's count every
// millisecond, at most 2,001 times.
s32 Wait_Shadow(void *arg)
{
    const u32 cam = *static_cast<u32 *>(arg);
    // The interrupt layer advances this counter while the loop runs, so it is read atomically; a
    // plain read could be kept in a register and never change.
    std::atomic_ref<u32> sol(g_isr.solFrame[cam]);
    const u32 last = sol.load(std::memory_order_relaxed);
    u32 polls = 0;
    u32 cur = last;
    // The unsigned difference stays right across a wrap: from 0xFFFFFFFF to 0 it is 1, which ends
    // the wait.
    while ((cur = sol.load(std::memory_order_relaxed)) - last < 1u) {
        // Bounds the wait when no start of line arrives, for instance with a silent sensor. The
        // function then logs and returns the unchanged count as usual, so callers do not get an
        // error code.
        if (++polls >= k_shadowPollMax) {
            LOG_WARN(LOG_OSIF, "Wait SOL timeout: lastFrameCnt %u, curFrameCnt %u", last, cur);
            break;
        }
        Time_OS_Msleep(1);
    }
    LOG_INFO(LOG_ISP, "ISR_Wait_Register_Shadow done, delayMs %u ms", polls);
    return static_cast<s32>(cur);
}

}  // namespace

// Returns null for a missing context or image array. Callers test this before using W, which would
// dereference the null.
isp_reg_image_t *ISP_VIN_Image(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->regImages == nullptr) return nullptr;
    // VIN's instance word is never set: every context edits image 0.
    return &pCtx->regImages[0];
}

// Builds the method table locally and hands it to the shared head, then points this context's
// module slot at that head. All cameras therefore run the same methods on the same g_vinCtl.
s32 ISP_VIN20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    if (pCtx == nullptr || pEntry == nullptr) {
        LOG_ERR(LOG_ISP, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    isp_submod_t m{};
    m.Query = ISP_VIN_Query;
    m.Preinitial = ISP_VIN_Preinitial;
    m.Initial = ISP_VIN_Initial;
    m.Stream_On = ISP_VIN_Prepare_Stream_On;
    m.Prepare_Post_Stream_On = ISP_VIN_Prepare_Post_Stream_On;
    m.Prexecute = ISP_VIN_Prexecute;
    m.Execute = ISP_VIN_Execute;
    m.Handle_Evt = ISP_VIN_Handle_Evt;
    m.Prepare_Stream_Off = ISP_VIN_Prepare_Stream_Off;
    m.Destroy = ISP_VIN_Destroy;
    m.Dumping = ISP_VIN_Dumping;
    m.Handle_Isr = nullptr;
    ISP_Submod_Share(g_vinCtl.head, m);
    pCtx->modules[ISP_MOD_VIN] = &g_vinCtl.head;
    return RET_OK;
}

s32 ISP_VIN_Query(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    // Adds to the context's command totals instead of setting them, so counts already gathered
    // there are kept.
    pCtx->riNowCmdNum += k_initCnt;
    pCtx->execCmdNum += VIN_REG_NUM;
    if (pCtx->share != nullptr) pCtx->share->multiCtx = pCtx->info->validContextNum > 1 ? 1 : 0;
    return RET_OK;
}

s32 ISP_VIN_Preinitial(isp_ctx_t *pCtx) { return ISP_FE_Preinitial(pCtx, &g_vinCtl.head, &k_desc); }

// Locked entry to Configure_At for callers outside this file's anonymous namespace. Queued
// commands go to the context's current frame; a null pool means an immediate register write.
s32 ISP_VIN_Configure(isp_ctx_t *pCtx, u32 op, cmd_pool_t *pPool, u32 delayUs)
{
    isp_vin_image_lock vinLock;
    if (pCtx == nullptr) return RET_BAD_VALUE;
    return Configure_At(pCtx, op, pPool, pCtx->frameNum, delayUs);
}

// Finds the first enabled RAW10, RAW12 or RAW16 output and returns its bit, 1 << i; 0 means raw
// video does not apply, which includes any HDR or multi-camera mode. The line size and format code
// are stored only if both pointers are given. RAW10 at 1920 pixels gives 1920 * 10 / 8 = 2400
// bytes.
u32 ISP_VIN_Config_Raw_Video_Mode(isp_ctx_t *pCtx, u32 *pLineBytes, u32 *pRawFormat)
{
    isp_vin_image_lock vinLock;
    if (pCtx == nullptr || pCtx->info == nullptr || pCtx->share == nullptr) return 0;
    const isp_info_t *info = pCtx->info;
    const isp_share_t *share = pCtx->share;
    if (info->multiCamMode != 0 || info->hdrMode != 0 || share->outStreamNum == 0) return 0;
    const u32 n = share->outStreamNum < ISP_STREAM_NUM ? share->outStreamNum : ISP_STREAM_NUM;
    for (u32 i = 0; i < n; ++i) {
        const isp_out_stream_t &s = share->outStream[i];
        if ((s.enable & 1u) == 0) continue;
        u32 bits = 0;
        u32 code = 0;
        switch (s.format) {
        case IMAGE_FORMAT_RAW10: bits = 10; code = 1; break;
        case IMAGE_FORMAT_RAW12: bits = 12; code = 2; break;
        case IMAGE_FORMAT_RAW16: bits = 16; code = 4; break;
        // Continues the for loop, not just the switch, so a stream of another format is passed
        // over and the next one is looked at.
        default: continue;
        }
        if (pLineBytes != nullptr && pRawFormat != nullptr) {
            *pLineBytes = static_cast<u32>(info->maxImgWidth) * bits / 8u;
            *pRawFormat = code;
        }
        return 1u << i;
    }
    return 0;
}

// Type is a channel number for 0 to 3 and a context number above that; only the image is edited,
// and the caller queues it.
void ISP_VIN_Set_Crop_Info(isp_ctx_t *pCtx, u32 type, const u32 start[2], const u32 end[2])
{
    isp_vin_image_lock vinLock;
    isp_reg_image_t *img = ISP_VIN_Image(pCtx);
    if (img == nullptr || pCtx->info == nullptr || type >= ISP_CAM_NUM) return;
    const isp_info_t *info = pCtx->info;
    if (type < 4) {
        // HDR modes 1 and 2 move both column ends by 4, which keeps the width: 0 to 1919 becomes 4
        // to 1923. Lines are not moved.
        const u32 off = (info->hdrMode == 1 || info->hdrMode == 2) ? k_dolColumnOffset : 0u;
        Write_Window(img, type, start[0] + off, start[1], end[0] + off, end[1]);
        return;
    }
    // Contexts 4 to 15 have a size register instead of a window: the full raw image.
    u32 &size = W(img, VIN_REG_CTX_SIZE + 4u * (type - 4u));
    // Start and end are not used on this path. Height goes to bits 16-28 and width to bits 0-12,
    // as plain sizes and not inclusive ends: 1920 x 1080 gives 0x04380780 plus the kept bits.
    size = (size & ~((0x1FFFu << 16) | 0x1FFFu)) | ((static_cast<u32>(info->cropHeight) & 0x1FFFu) << 16) |
           (static_cast<u32>(info->cropWidth) & 0x1FFFu);
}

// Writes the same window to each channel the camera feeds. A camera can own several channels, and
// one that was left out would keep an old window. In multi-camera mode 3, for example, camera 0
// owns channels 0 to 2 and camera 1 owns channel 3.
void ISP_VIN_Configure_Input_Size(isp_ctx_t *pCtx, const u32 start[2], const u32 end[2])
{
    isp_vin_image_lock vinLock;
    if (pCtx == nullptr || pCtx->info == nullptr) return;
    const isp_info_t *info = pCtx->info;
    const u32 cam = pCtx->camId;
    u32 chans[4];
    u32 n = 0;
    switch (info->multiCamMode) {
    case 0: n = 4; chans[0] = 0; chans[1] = 1; chans[2] = 2; chans[3] = 3; break;
    case 2:
        if (cam == 0) { n = 2; chans[0] = 0; chans[1] = 1; }
        else if (cam == 1) { n = 1; chans[0] = 2; }
        break;
    case 3:
        if (cam == 0) { n = 3; chans[0] = 0; chans[1] = 1; chans[2] = 2; }
        else if (cam == 1) { n = 1; chans[0] = 3; }
        break;
    case 4:
        if (cam == 0) { n = 2; chans[0] = 0; chans[1] = 1; }
        else if (cam == 1) { n = 2; chans[0] = 3; chans[1] = 2; }
        break;
    case 6:
        if (cam == 0) { n = 2; chans[0] = 0; chans[1] = 1; }
        else if (cam == 1) { n = 1; chans[0] = 2; }
        else if (cam == 2) { n = 1; chans[0] = 3; }
        break;
    default: break;
    }
    // No list was chosen, either because the mode has none or because the camera is not in it. The
    // camera number then serves as the type, so camera 5 ends up in a context size register.
    if (n == 0) {
        ISP_VIN_Set_Crop_Info(pCtx, cam, start, end);
    } else {
        for (u32 i = 0; i < n; ++i) ISP_VIN_Set_Crop_Info(pCtx, chans[i], start, end);
    }
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "CID:%d, hdrMode:%d, VIN crop size set as:(%u, %u, %u, %u), hwDelay:%d", cam,
               info->hdrMode, start[0], start[1], end[0], end[1], ISP_Hw_Delay(pCtx));
}

// Stores the raw depth code in the top nine bits of the work word: three bits for channel 0 at bit
// 23, then two bits each for channels 1 to 3. The channel is looked up through the matrix field,
// so that field must be programmed before this runs.
void ISP_VIN_Initial_Type(isp_ctx_t *pCtx)
{
    isp_vin_image_lock vinLock;
    isp_reg_image_t *img = ISP_VIN_Image(pCtx);
    if (img == nullptr || pCtx->info == nullptr) return;
    const isp_info_t *info = pCtx->info;
    u32 code = info->camRawBit;
    // Frames from DDR carry their own depth, which replaces the sensor's: image type 8 maps to
    // code 3.
    if (info->ddrOfflineMode != 0 && g_vinCtl.ddrOfflineImgType <= 10) code = k_ddrDepthCode[g_vinCtl.ddrOfflineImgType];
    const u32 matrix = (W(img, VIN_REG_MATRIX) >> 26) & 0x1Fu;
    const u32 cam = pCtx->camId;
    const u32 chn = (cam <= 3 && matrix <= 23) ? vinInputMatrixTable[matrix][cam] : cam;
    u32 &work = W(img, VIN_REG_WORK);
    u32 field = work >> 23;
    if (chn == 0 && code <= 5) {
        field = (field & ~7u) | code;
    } else if (chn >= 1 && chn <= 3) {
        // The shifts are 3, 5 and 7 within the field, so channel 2 lands at bits 28-29 of the
        // word. Two bits cannot hold all the codes, and those from 2 upward are stored as 2.
        const u32 shift = 2 * chn + 1;
        field = (field & ~(3u << shift)) | ((code < 2 ? code : 2u) << shift);
    } else {
        // Reached by channel 0 with a code above 5 and by channels beyond 3. The depth bits then
        // stay as they were.
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "data bit depth is invalid %d", code);
    }
    work = (work & 0x007FFFFFu) | ((field & 0x1FFu) << 23);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "CID: %d, camRawBit: %d, rawDataBit: 0x%x, r_vin_raw_data_mode: 0x%x", cam,
               info->camRawBit, code, field & 0x1FFu);
}

// The first context programs the whole block and the shared state; later contexts add only their
// windows, sizes and depth. Called methods such as ISP_VIN_Configure_Input_Size take the image
// lock again on this thread, so the lock has to allow nesting.
s32 ISP_VIN_Initial(isp_ctx_t *pCtx)
{
    isp_vin_image_lock vinLock;
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_VIN_Image(pCtx);
    if (img == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const isp_info_t *info = pCtx->info;
    cmd_pool_t *pool = pCtx->riNowPool;
    const isp_rect_t &crop = info->cropInfo;
    const u32 start[2] = {crop.x, crop.y};
    // The ends are inclusive, hence the minus one: x 0 with width 1920 ends at 1919. The crop
    // needs a width and height of at least 1, or the end falls before the start.
    const u32 end[2] = {crop.x + crop.width - 1u, crop.y + crop.height - 1u};
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "vinInitFlag: %d", g_vinCtl.vinInitFlag);
    if (g_vinCtl.vinInitFlag != 0) {
        ISP_VIN_Configure_Input_Size(pCtx, start, end);
        ISP_VIN_Initial_Type(pCtx);
        // Queues only the parts a later context may have touched: the work word and those after
        // it, the four channel windows of two words each, and the twelve context size words. The
        // stop and start around the first programming are not repeated.
        s32 ret = Batch(pCtx, pool, 0, img, VIN_REG_WORK, 8);
        ret |= Batch(pCtx, pool, 0, img, VIN_REG_WIN3, 8);
        ret |= Batch(pCtx, pool, 0, img, VIN_REG_CTX_SIZE, 12);
        ISP_FE_Exit(&k_desc);
        return ret;
    }
    g_vinCtl.vinInitFlag = 1;
    // Stop is queued first and the matching start last, so the block is programmed between the
    // two.
    Configure_At(pCtx, VIN_OP_STOP, pool, 0, 0);
    // The windows follow the context's own modes (read from info), so the first context's DOL
    // offset and channel choice do not depend on state set below.
    ISP_VIN_Configure_Input_Size(pCtx, start, end);
    g_vinCtl.dumpMode = 8;
    g_vinCtl.vinDumpFrameCnt = 0;
    g_vinCtl.multiCamMode = info->multiCamMode;
    g_vinCtl.hdrMode = info->hdrMode;
    g_vinCtl.validContextNum = info->validContextNum;
    g_vinCtl.ddrOfflineMode = info->ddrOfflineMode;
    // Image types above 10 have no entry in the depth table. They fall back to 8, as does every
    // run without DDR input.
    g_vinCtl.ddrOfflineImgType = (info->ddrOfflineMode != 0 && info->ddrOfflineImgType <= 10) ? info->ddrOfflineImgType : 8u;
    g_vinCtl.vinWorkMode = 0;
    g_vinCtl.ddrOfflineFps = info->fps100 / 100u;
    // Has to come before the camera programming below, which reads this setting back through
    // ISP_IFBC20_Dol_All_Offline. Mode 1 passes 0, other non-zero modes pass 1, and 0 leaves the
    // setting alone.
    if (info->vinOfflineMode != 0) ISP_IFBC20_Set_Dol_All_Offline(info->vinOfflineMode != 1 ? 1u : 0u);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "CID:%d, ddrOfflineMode(%d) ddrOfflineImgType(%d) ddrOfflineFps(%d) vinWorkMode(%d)",
               pCtx->camId, g_vinCtl.ddrOfflineMode, g_vinCtl.ddrOfflineImgType, g_vinCtl.ddrOfflineFps,
               g_vinCtl.vinWorkMode);

    // Common set-up.
    Field(W(img, VIN_REG_MATRIX), 26, 5, 0);
    u32 &mode = W(img, VIN_REG_MODE);
    mode |= (1u << 7) | (1u << 8) | (1u << 17);
    // Clears what the multi-camera path may set again afterwards, such as bit 9 and the context
    // number in bits 12-15, so it must run before that path.
    mode &= ~((1u << 9) | (0x1Fu << 12) | (0x7FFu << 18));
    u32 &sync = W(img, VIN_REG_SYNC);
    // Keeps bits 8-15 only, then sets bits 0 and 27. Bit 10, set further down for multi-camera
    // modes, lies in the kept range.
    sync = (sync & 0xFF00u) | 1u | (1u << 27);
    Field(W(img, VIN_REG_AE8), 0, 6, 3);
    Field(W(img, VIN_REG_WORK), 0, 12, 0);

    // Line and frame length from the raw image width and the process-wide core clock.
    const u32 hTotal = Format_Byte_Align(static_cast<u32>(info->cropWidth) + (info->multiCamMode == 7 ? k_hTotalPadMode7 : k_hTotalPad), 32);
    // The context's own clock wins; zero there means it is not known yet and the node's value is
    // used.
    const u32 sclk = pCtx->sclk != 0 ? pCtx->sclk : ISP_Node_Get_Sclk();
    // Clock cycles per second are shared out over frame rate, contexts and line length. With
    // fps100 3000, one context and hTotal 2560 the divisor is 30 * 2560 = 76800; an sclk of 600
    // then gives 7812 lines before alignment. Rates below 1 frame per second or no valid context
    // make the divisor 0, and vtotal becomes 0 instead of dividing by it.
    const u64 divisor = static_cast<u64>(info->fps100 / 100u) * info->validContextNum * hTotal;
    const u32 vtotal = divisor != 0 ? Format_Byte_Align(static_cast<u32>(static_cast<u64>(sclk) * 1000000u / divisor), 32) : 0u;
    W(img, VIN_REG_TOTAL) = (vtotal << 16) | (hTotal & 0xFFFFu);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "hTotal: %d, vtotal: %d, validContextNum:%d", hTotal, vtotal,
               info->validContextNum);

    if (info->multiCamMode != 0) sync |= 1u << 10;
    W(img, VIN_REG_CTRL) &= ~(1u << 1);
    for (u32 i = 0; i < 4; ++i) Field(W(img, VIN_REG_AD0 + 4u * i), 0, 17, k_ad0Value);
    W(img, VIN_REG_SLOT) = 0;
    W(img, VIN_REG_FCNT) = 0;

    if (info->multiCamMode == 0)
        Single_Camera_Programming(pCtx, img);
    else
        Multi_Camera_Programming(pCtx, img);

    // Comes after the single or multi-camera programming because it needs their matrix field to
    // find the camera's channel.
    ISP_VIN_Initial_Type(pCtx);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG,
               "r_vin_work_mode(%d) sync_gen_en(%d) r_vin_rgb_mode(%d) sync_gen_mode(%d) lut_frame_index(%d)",
               W(img, VIN_REG_WORK) & 0xFu, sync & 0xFu, (W(img, VIN_REG_WORK) >> 17) & 3u, (sync >> 4) & 0xFu,
               W(img, VIN_REG_SLOT));
    const s32 ret = Batch(pCtx, pool, 0, img, VIN_REG_BASE, VIN_REG_NUM);

    // Channel 0's window as written is the crop of the context's hardware context.
    const u32 lines = W(img, Window_Reg(0));
    const u32 cols = W(img, Window_Reg(0) + 4u);
    g_vinCtl.crop[pCtx->frameIdx & 15u] = {cols & 0x1FFFu, lines & 0x1FFFu, (cols >> 16) & 0x1FFFu, (lines >> 16) & 0x1FFFu};
    Configure_At(pCtx, VIN_OP_START, pool, 0, 0);
    ISP_FE_Exit(&k_desc);
    return ret;
}

// Only the first camera to stream does the work, since the input is shared; streamOnDone stays set
// until g_vinCtl is reset.
s32 ISP_VIN_Prepare_Stream_On(isp_ctx_t *pCtx)
{
    isp_vin_image_lock vinLock;
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_VIN_Image(pCtx);
    if (img == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    s32 ret = RET_OK;
    if (g_vinCtl.streamOnDone == 0) {
        g_vinCtl.streamOnDone = 1;
        cmd_pool_t *pool = pCtx->riNowPool;
        Configure_At(pCtx, VIN_OP_STOP, pool, 0, 0);
        W(img, VIN_REG_MATRIX) |= 1u << 4;
        // This edit has no write of its own. SHADOW_HOLD_OFF below changes and queues the same
        // mode word, and so carries the new field with it.
        Field(W(img, VIN_REG_MODE), 0, 7, g_vinCtl.multiCamMode != 0 ? 4u : 1u);
        ret = Append_Write(pCtx, pool, 0, img, VIN_REG_MATRIX);
        Configure_At(pCtx, VIN_OP_SHADOW_HOLD_OFF, pool, 0, 0);
        Configure_At(pCtx, VIN_OP_START, pool, 0, 0);
    }
    ISP_FE_Exit(&k_desc);
    return ret;
}

// Queues one round of frame count and phase reads for the four channels; the results land in
// g_vinCtl, where Prexecute logs them later.
s32 ISP_VIN_Prepare_Post_Stream_On(isp_ctx_t *pCtx)
{
    isp_vin_image_lock vinLock;
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_VIN_Image(pCtx);
    if (img == nullptr) return RET_BAD_VALUE;
    cmd_pool_t *pool = pCtx->riNowPool;
    s32 ret = RET_OK;
    u32 &ctrl = W(img, VIN_REG_CTRL);
    if (g_vinCtl.ddrOfflineMode != 0) {
        ctrl |= 1u << 1;
        ret |= Append_Write(pCtx, pool, 0, img, VIN_REG_CTRL);
    }
    // The two phase and count registers are shared, and the control word selects the channel they
    // show. Each select must therefore be queued ahead of its two reads, or a value would be
    // stored under the wrong channel.
    for (u32 i = 0; i < 4; ++i) {
        Field(ctrl, 4, 2, i);
        Field(ctrl, 7, 2, i);
        ctrl |= 1u << 6;
        ret |= Append_Write(pCtx, pool, 0, img, VIN_REG_CTRL);
        ret |= Append_Read(pCtx, pool, 0, VIN_REG_PHASE, &g_vinCtl.phaseDiff[i]);
        ret |= Append_Read(pCtx, pool, 0, VIN_REG_FCNT, &g_vinCtl.vinFCnt[i]);
    }
    ISP_FE_Exit(&k_desc);
    return ret;
}

// Runs ahead of Execute and refreshes the image's copy of VIN_REG_HTOTAL01, from which Execute
// takes the line length.
s32 ISP_VIN_Prexecute(isp_ctx_t *pCtx)
{
    isp_vin_image_lock vinLock;
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_VIN_Image(pCtx);
    if (img == nullptr) return RET_BAD_VALUE;
    cmd_pool_t *pool = pCtx->riNowPool;
    const u32 frame = pCtx->frameNum;
    s32 ret = Append_Read(pCtx, pool, frame, VIN_REG_HTOTAL01, Isp_Reg_Word(img, VIN_REG_HTOTAL01));
    // Only hardware context 0 on frames 0, 50, 100 and so on takes part, so the shared counters
    // are read and logged once per period and not once per camera.
    if (frame % k_statsLogPeriod == 0 && pCtx->frameIdx == 0) {
        // The values of the previous round: this round's reads complete at the pool's submit.
        const u32 *h = g_vinCtl.measuredHtotal;
        ISP_FE_LOG(k_logBit, LOG_LEVEL_INFO,
                   "CID:%d,FrameN:%6u, vinFCnt[0/1/2/3]:[%6u, %6u, %6u, %6u], phaseDiff[%7u, %7u, %7u, %7u] "
                   "htotal[%4u,%4u,%4u,%4u]",
                   pCtx->frameIdx, frame, g_vinCtl.vinFCnt[0], g_vinCtl.vinFCnt[1], g_vinCtl.vinFCnt[2],
                   g_vinCtl.vinFCnt[3], g_vinCtl.phaseDiff[0], g_vinCtl.phaseDiff[1], g_vinCtl.phaseDiff[2],
                   g_vinCtl.phaseDiff[3], h[0] & 0xFFFFu, h[0] >> 16, h[1] & 0xFFFFu, h[1] >> 16);
        u32 &ctrl = W(img, VIN_REG_CTRL);
        for (u32 i = 0; i < 4; ++i) {
            Field(ctrl, 4, 2, i);
            Field(ctrl, 7, 2, i);
            ctrl |= 1u << 6;
            ret |= Append_Write(pCtx, pool, frame, img, VIN_REG_CTRL);
            ret |= Append_Read(pCtx, pool, frame, VIN_REG_PHASE, &g_vinCtl.phaseDiff[i]);
            ret |= Append_Read(pCtx, pool, frame, VIN_REG_FCNT, &g_vinCtl.vinFCnt[i]);
        }
        ret |= Append_Read(pCtx, pool, frame, VIN_REG_HTOTAL01, &g_vinCtl.measuredHtotal[0]);
        ret |= Append_Read(pCtx, pool, frame, VIN_REG_HTOTAL23, &g_vinCtl.measuredHtotal[1]);
    }
    ISP_FE_Exit(&k_desc);
    return ret;
}

// Applies a crop window left pending by Initial's recorded crop and the ROI events, and publishes
// the new size to the other blocks through the share structure.
s32 ISP_VIN_Execute(isp_ctx_t *pCtx)
{
    isp_vin_image_lock vinLock;
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_VIN_Image(pCtx);
    if (img == nullptr || pCtx->share == nullptr) return RET_BAD_VALUE;
    isp_share_t *share = pCtx->share;
    // The line length is the low half of the word; the upper half belongs to the next channel, as
    // the statistics log in Prexecute shows.
    share->imgHtotal = W(img, VIN_REG_HTOTAL01) & 0xFFFFu;
    if (pCtx->frameNum == k_htotalLogFrame) ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "imgHtotal %u", share->imgHtotal);
    s32 ret = RET_OK;
    const u32 hw = pCtx->frameIdx & 15u;
    const vin_crop_win_t &c = g_vinCtl.crop[hw];
    if (g_vinCtl.cropPending[hw] != 0 && (c.endX <= c.startX || c.endY <= c.startY)) {
        // An inverted or empty window would wrap the size: it waits until its fields make sense.
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "CID:%d, crop window (%u, %u)-(%u, %u) is empty, kept pending",
                   pCtx->camId, c.startX, c.startY, c.endX, c.endY);
    } else if (g_vinCtl.cropPending[hw] != 0) {
        // Cleared before the window is applied, so one event leads to one update; a rejected
        // window never gets here and keeps its flag.
        g_vinCtl.cropPending[hw] = 0;
        const u32 start[2] = {c.startX, c.startY};
        const u32 end[2] = {c.endX, c.endY};
        ISP_VIN_Configure_Input_Size(pCtx, start, end);
        share->winChanged = 1;
        // Ends are inclusive: the size is one more than their difference.
        share->imgWidth = static_cast<u16>(c.endX - c.startX + 1u);
        share->imgHeight = static_cast<u16>(c.endY - c.startY + 1u);
        // The write goes to the execution pool and is tagged for a later frame, frameNum +
        // frameDelay. Eight words cover all four channels, whichever of them this camera owns.
        ret = Batch(pCtx, pCtx->execPool, pCtx->frameNum + pCtx->frameDelay, img, VIN_REG_WIN3, 8);
    }
    ISP_FE_Exit(&k_desc);
    return ret;
}

// Shuts the shared input down once, for whichever camera comes first. Queued writes hold the input
// and give running frames time to finish, then a common tail leaves the shadow hold set.
s32 ISP_VIN_Prepare_Stream_Off(isp_ctx_t *pCtx)
{
    isp_vin_image_lock vinLock;
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_VIN_Image(pCtx);
    if (img == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    s32 ret = RET_OK;
    if (g_vinCtl.streamOffDone == 0) {
        g_vinCtl.streamOffDone = 1;
        cmd_pool_t *pool = pCtx->riNowPool;
        // The steps below edit the image while queueing. These copies put the three words back at
        // the end, so the image keeps the streaming set-up and not the shut-down state.
        const u32 savedWork = W(img, VIN_REG_WORK);
        const u32 savedMode = W(img, VIN_REG_MODE);
        const u32 savedCtrl = W(img, VIN_REG_CTRL);
        // Two frames and 10 ms.
        const u32 d = pCtx->info->framePeriodMs * 2000u + 10000u;
        // The delay d is in microseconds: a frame period of 33 ms gives 33 * 2000 + 10000 = 76000.
        if (g_vinCtl.ddrOfflineMode == 1) {
            ret |= Configure_At(pCtx, VIN_OP_HOLD_ON, pool, 0, d);
            W(img, VIN_REG_CTRL) &= ~(1u << 1);
            ret |= Append_Write(pCtx, pool, 0, img, VIN_REG_CTRL);
        } else if (g_vinCtl.ddrOfflineMode == 0 && g_vinCtl.multiCamMode != 0) {
            ret |= Configure_At(pCtx, VIN_OP_STOP, pool, 0, 0);
            ret |= Configure_At(pCtx, VIN_OP_SHADOW_HOLD_ON, pool, 0, 0);
            // Stream-on put 4 in this field for multi-camera input; it returns to 1 before the
            // hold. The change is made while the input is stopped and the shadow is held, and the
            // restart then waits d before HOLD_ON is queued.
            Field(W(img, VIN_REG_MODE), 0, 7, 1);
            ret |= Append_Write(pCtx, pool, 0, img, VIN_REG_MODE);
            ret |= Configure_At(pCtx, VIN_OP_START, pool, 0, d);
            ret |= Configure_At(pCtx, VIN_OP_HOLD_ON, pool, 0, 0);
            ret |= Configure_At(pCtx, VIN_OP_STOP, pool, 0, 0);
            ret |= Configure_At(pCtx, VIN_OP_SHADOW_HOLD_OFF, pool, 0, 0);
            ret |= Configure_At(pCtx, VIN_OP_START, pool, 0, d);
        } else if (g_vinCtl.ddrOfflineMode == 0) {
            ret |= Configure_At(pCtx, VIN_OP_HOLD_ON, pool, 0, d);
        }
        // Common end for all modes, including DDR modes other than 0 and 1, which have no steps of
        // their own above.
        Configure_At(pCtx, VIN_OP_STOP, pool, 0, 0);
        Configure_At(pCtx, VIN_OP_SHADOW_HOLD_ON, pool, 0, 0);
        Configure_At(pCtx, VIN_OP_START, pool, 0, 0);
        W(img, VIN_REG_WORK) = savedWork;
        W(img, VIN_REG_MODE) = savedMode;
        W(img, VIN_REG_CTRL) = savedCtrl;
    }
    ISP_FE_Exit(&k_desc);
    return ret;
}

namespace {

// ROI presets and coordinates of the context's crop window; the window reaches the hardware at
// the context's next Execute.
void Roi_Evt(isp_ctx_t *ctx, node_event_t *evt)
{
    const u32 h = ctx->frameIdx & 15u;
    vin_crop_win_t &c = g_vinCtl.crop[h];
    const s32 w = static_cast<s32>(ctx->info->cropInfo.width);
    const s32 hh = static_cast<s32>(ctx->info->cropInfo.height);
    const bool read = evt->dirt == META_EVT_DIRT_READ;
    if (evt->evtId == VIN_API_ROI) {
        if (read) {
            evt->data = g_vinCtl.roiPreset[h];
            return;
        }
        // Repeating the current preset is ignored, so it neither overwrites coordinates set since
        // then nor causes a new window update.
        if (evt->data == g_vinCtl.roiPreset[h]) return;
        const u32 p = std::min(evt->data, 2u);
        g_vinCtl.roiPreset[h] = static_cast<u8>(p);
        vin_crop_win_t win = {0, 0, 0, 0};
        bool change = true;
        // Preset 0 is the full crop, 1919 and 1079 for 1920 x 1080. The lower bound of 0 keeps an
        // empty crop from producing an end of -1.
        if (p == 0) {
            win.endX = static_cast<u32>(std::max(w - 1, 0));
            win.endY = static_cast<u32>(std::max(hh - 1, 0));
        } else if (w == 1920 && hh == 1080) {
            // Ends are inclusive, so preset 1 is 1280 x 720 and preset 2 is 640 x 480.
            win.endX = p == 1 ? 1279u : 639u;
            win.endY = p == 1 ? 719u : 479u;
        } else if (w == 1280 && hh == 720 && p == 1) {
            win.endX = 639u;
            win.endY = 479u;
        } else if (w > 1920 && hh > 1080 && p == 1) {
            win.endX = 1919u;
            win.endY = 1079u;
        } else {
            // No window is defined for this size and preset, for example preset 2 on a 1280 x 720
            // crop. The preset is still remembered and reads back, but the window stays.
            change = false;
        }
        if (change) {
            c = win;
            g_vinCtl.cropPending[h] = 1;
        }
        return;
    }
    // The upper limits of the starts are signed: a window narrower than 320 x 240 gives 0.
    struct field {
        u32 *value;
        s32 min, max;
    };
    // Each coordinate has its own limits. For a 1920 x 1080 crop, start X may reach 1600 and start
    // Y 840, while the ends run from 320 to 1920 and 1080.
    const field f = evt->evtId == VIN_API_ROI_START_X   ? field{&c.startX, 0, std::max(w - 320, 0)}
                    : evt->evtId == VIN_API_ROI_START_Y ? field{&c.startY, 0, std::max(hh - 240, 0)}
                    : evt->evtId == VIN_API_ROI_END_X   ? field{&c.endX, 320, std::max(w, 320)}
                                                        : field{&c.endY, 320, std::max(hh, 320)};
    if (read) {
        evt->data = *f.value;
        return;
    }
    if (evt->data == *f.value) return;
    // Each field is checked alone, so start X 1600 with end X 320 is accepted at this point.
    // Execute compares the pairs and keeps the window pending until they fit, which lets the
    // caller set the four values in any order.
    g_vinCtl.cropPending[h] = 1;
    // The wider signed type keeps large requests positive: 0xFFFFFFFF is cut to the maximum and
    // does not turn into -1 and then the minimum.
    const s64 v = static_cast<s64>(evt->data);
    *f.value = static_cast<u32>(v < f.min ? f.min : v > f.max ? f.max : v);
}

}  // namespace

// Wraps the event handlers with a refresh of the image and, for most events, a stop and start of
// the input. Events outside the VIN range return RET_OK before any register is touched.
s32 ISP_VIN_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    isp_vin_image_lock vinLock;
    const s32 chk = ISP_FE_Evt_Check(pCtx, pEvt);
    if (chk != RET_OK) return chk;
    if (pEvt->evtId < VIN_API_FIRST || pEvt->evtId > VIN_API_LAST) return RET_OK;
    isp_reg_image_t *img = ISP_VIN_Image(pCtx);
    if (img == nullptr) return RET_BAD_VALUE;
    // Loads the image from the hardware first, because the stop, the handlers and the start write
    // whole words back, and an outdated image would undo register changes made since.
    for (u32 i = 0; i < VIN_REG_NUM; ++i) W(img, VIN_REG_BASE + 4u * i) = ISP_Read_Register(VIN_REG_BASE + 4u * i);
    // The save of a multi-camera dump copies the camera's frames out of its own channel, for
    // hundreds of milliseconds: the shared input keeps running for the other cameras (stopping it
    // dropped their frames). Every other event runs with the input stopped.
    const bool shared = pEvt->evtId == VIN_API_SAVE_RAW && g_vinCtl.multiCamMode != 0;
    if (!shared) ISP_VIN_Configure(pCtx, VIN_OP_STOP, nullptr, 0);
    const s32 ret = ISP_VIN20_API_Handle_Evt(pCtx, pEvt);
    // Runs whatever the handler returned, so a failed event does not leave the input stopped.
    if (!shared) ISP_VIN_Configure(pCtx, VIN_OP_START, nullptr, 0);
    return ret;
}

s32 ISP_VIN20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    const s32 chk = ISP_FE_Evt_Check(pCtx, pEvt);
    if (chk != RET_OK) return chk;
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "VIN event 0x%x, _VIN_START 0x%x", pEvt->evtId, VIN_API_START);
    s32 ret = RET_OK;
    // The three handlers are asked in turn, and a true result means the event was taken and ret
    // holds its outcome. Events nobody claims go on to the unsupported range, the ROI controls and
    // finally the unknown-event path.
    if (ISP_VIN20_DDR_Handle_Evt(pCtx, pEvt, &ret)) return ret;
    if (ISP_VIN20_Dump_Handle_Evt(pCtx, pEvt, &ret)) return ret;
    if (ISP_VIN20_Zsl_Handle_Evt(pCtx, pEvt, &ret)) return ret;
    const u32 id = pEvt->evtId;
    // A read of an unsupported control gives 0 and a write only logs; both report success.
    if (id == VIN_API_UNSUPPORTED || (id >= VIN_API_UNSUPPORTED_FIRST && id <= VIN_API_UNSUPPORTED_LAST)) {
        if (pEvt->dirt == META_EVT_DIRT_READ)
            pEvt->data = 0;
        else
            ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "not supported in M4");
        return RET_OK;
    }
    if (id >= VIN_API_ROI && id <= VIN_API_ROI_END_Y) {
        Roi_Evt(pCtx, pEvt);
        return RET_OK;
    }
    return ISP_FE_Evt_Unknown(pEvt);
}

// Detaches this camera and resets the shared state only when no user remains. Clearing it earlier
// would drop vinInitFlag and the stream flags under cameras that are still running.
s32 ISP_VIN_Destroy(isp_ctx_t *pCtx)
{
    isp_vin_image_lock vinLock;
    ISP_FE_Enter(&k_desc);
    if (pCtx == nullptr) return RET_BAD_VALUE;
    pCtx->modules[ISP_MOD_VIN] = nullptr;
    // A dump still pending: its buffers go with the camera, not the PL row's windows.
    ISP_VIN20_Return_Pl_Windows(pCtx);
    // Shared by every camera: cleared only once the last ISP user is gone.
    if (g_ispGlobalSharedInfo.userCount == 0) {
        const u32 procNum = g_vinCtl.ddrProcNum;
        // The reset clears the init and stream flags, so the next first camera programs the whole
        // block again. It also empties the method table in head, which the next Create fills. Only
        // ddrProcNum is carried over.
        g_vinCtl = isp_vin_ctl_t{};
        g_vinCtl.ddrProcNum = procNum;
    }
    ISP_FE_Exit(&k_desc);
    return RET_OK;
}

s32 ISP_VIN_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_FE_Dumping(pCtx, &g_vinCtl.head, &k_desc, dumpMask); }

// Writes registers directly and queues nothing: the hold bit first, then a wait for one start of
// line, then the stop. ISP_VIN_Config_After_Mode_Switch undoes both bits.
s32 ISP_VIN_Config_Before_Mode_Switch(isp_ctx_t *pCtx)
{
    isp_vin_image_lock vinLock;
    isp_reg_image_t *img = ISP_VIN_Image(pCtx);
    // The camera number is checked here because Wait_Shadow uses it as an index into the interrupt
    // layer's counters.
    if (img == nullptr || pCtx->camId >= ISP_CAM_NUM) return RET_BAD_VALUE;
    W(img, VIN_REG_MODE) |= 1u << 7;
    ISP_Write_Register(VIN_REG_MODE, W(img, VIN_REG_MODE));
    u32 cam = pCtx->camId;
    // The result is not used: after a timeout the switch goes on and the input is stopped anyway.
    // The local cam must outlive the wait, as only its address is passed.
    ISP_Evt_Wait_Unlocked(pCtx, Wait_Shadow, &cam);
    W(img, VIN_REG_CTRL) &= ~1u;
    ISP_Write_Register(VIN_REG_CTRL, W(img, VIN_REG_CTRL));
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "VIN stream off and host cfg done = 0");
    return RET_OK;
}

// Releases the hold bit before setting the start bit, so the input does not start with the mode
// word still held.
s32 ISP_VIN_Config_After_Mode_Switch(isp_ctx_t *pCtx)
{
    isp_vin_image_lock vinLock;
    isp_reg_image_t *img = ISP_VIN_Image(pCtx);
    if (img == nullptr) return RET_BAD_VALUE;
    W(img, VIN_REG_MODE) &= ~(1u << 7);
    ISP_Write_Register(VIN_REG_MODE, W(img, VIN_REG_MODE));
    W(img, VIN_REG_CTRL) |= 1u;
    ISP_Write_Register(VIN_REG_CTRL, W(img, VIN_REG_CTRL));
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "VIN stream on and host cfg done = 1");
    return RET_OK;
}

// Unlike Destroy, this clears ddrProcNum as well and does not look at the user count.
void ISP_VIN_Test_Reset(void) { g_vinCtl = isp_vin_ctl_t{}; }
