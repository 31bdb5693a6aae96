// IFBC block: the internal buffers, the channel programming, stream-off and the direct routines.
#include "ifbc/ifbc20/isp_ifbc20.h"
#include "ifbc/ifbc20/isp_ifbc20_api.h"

#include <algorithm>
#include <cmath>

#include "image_format.h"
#include "isp_common.h"
#include "isp_fe_skeleton.h"
#include "isp_hw_if.h"
#include "isp_submod_create.h"
#include "vin/vin20/isp_vin.h"

// Sets up the channels that write raw frames, noise reduction data and statistics to DDR. The
// first Initial computes the buffer sizes, allocates the buffers, fills the channels' register
// image and queues those words; later ones only give their context its statistics slot. This state
// is shared by all contexts, and Destroy frees the buffers and clears it once the last ISP user is
// gone. Reset, Dump_Enable and the Configure routines bypass the command pools: they change the
// image and write the registers at once.
isp_ifbc_ctl_t g_ifbcCtl;

// Initial queues the channel words in this order and stream-off walks the same list. A channel
// missing here would be programmed in the image but neither sent nor switched off.
const u32 ifbcmods[IFBC_MODS_NUM] = {0, 1, 2, 3, 22, 4, 5, 7, 8, 9, 10, 11, 12, 23};

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_IFBC;
constexpr u32 k_initCnt = 289u;
const isp_fe_desc_t k_desc = {ISP_MOD_IFBC, k_logBit, k_initCnt, 0, 1, {{IFBC_REG_BASE, IFBC_REG_NUM}}};

// Destroy's order.
constexpr u32 k_freeOrder[] = {BUF_MV_INFO,  BUF_SAD_INFO, BUF_RTNR,     BUF_YTNR_Y,   BUF_YTNR_C,
                               BUF_YTNR_MV,  BUF_LTM_HIST, BUF_AE0_STATS, BUF_FBC_H_R, BUF_FBC_YR_C,
                               BUF_FBC_YR_Y, BUF_VIN_LONG, BUF_VIN_MID,  BUF_VIN_S,    BUF_VIN_VS,
                               BUF_FBC_H_V0, BUF_FBC_H_V2, BUF_FBC_H_V3, BUF_FBC_H_V4, BUF_PCE_HIST};
// Initial allocates twelve buffers by name, four raw ones and four raw headers, which are these
// twenty ids. A new buffer has to be added here too, or Destroy leaves it allocated.
static_assert(sizeof k_freeOrder / sizeof k_freeOrder[0] == 20);

// Indexed by channel 0 to 3. The header table below uses the same index, so the two must stay in
// step.
constexpr u32 k_daw[4] = {BUF_VIN_LONG, BUF_VIN_MID, BUF_VIN_S, BUF_VIN_VS};
constexpr u32 k_dawHeader[4] = {BUF_FBC_H_V0, BUF_FBC_H_V2, BUF_FBC_H_V3, BUF_FBC_H_V4};
// Goes into the slice word shifted left by one, giving 2160. Bit 0 stays clear there, whereas
// sliced channels set it.
constexpr u32 k_unslicedLines = 1080u;
constexpr u32 k_appendWords[8] = {IFBC_W_LOSSY, IFBC_W_SLICE,  IFBC_W_START,  IFBC_W_STRIDE,
                                  IFBC_W_CTRL,  IFBC_W_OFFSET, IFBC_W_HEADER, IFBC_W_HEADER_SIZE};

u32 A32(u64 v) { return Format_Byte_Align(static_cast<u32>(v), 32); }

// Gives a reference into the register image, so an assignment reaches the hardware only after the
// word is queued or written. The image must hold the register, as the pointer is used without a
// test.
u32 &Ch(isp_reg_image_t *img, u32 ch, u32 w) { return *Isp_Reg_Word(img, Ifbc_Reg(ch, w)); }

u32 Ctrl_Reg(u32 ch) { return Ifbc_Reg(ch, IFBC_W_CTRL); }

// The control word with format, wrap and enable as its last write; bits 5, 6 kept.
void Set_Ctrl(u32 &ctrl, u32 fmt, u32 wrap, u32 enable)
{
    ctrl = (ctrl & ~(IFBC_CTRL_FMT_MASK | (0xFFu << IFBC_CTRL_WRAP_SHIFT) | IFBC_CTRL_DUMP_EN)) | (fmt & IFBC_CTRL_FMT_MASK) |
           ((wrap & 0xFFu) << IFBC_CTRL_WRAP_SHIFT) | (enable != 0 ? IFBC_CTRL_DUMP_EN : 0u);
}

// Slices of a frame of h lines with s lines per slice, minus one: ceil(h / s) - 1 in single
// precision; 0 for a slice size of 0.
u32 Slice_Count(u32 h, u32 s)
{
    if (s == 0) return 0;
    const float q = std::ceil(static_cast<float>(h) / static_cast<float>(s));
    // 1080 lines in slices of 128 give ceil(8.44) - 1 = 8. A height of 0 gives q = 0, and the test
    // keeps the subtraction from wrapping.
    return q >= 1.0f ? static_cast<u32>(q) - 1u : 0u;
}

// (a + m / 2) / m, or a / m when the sum overflows 32 bits.
u32 Round_Div(u32 a, u32 m)
{
    const u64 sum = static_cast<u64>(a) + m / 2u;
    return sum > 0xFFFFFFFFu ? a / m : static_cast<u32>(sum / m);
}

// Strides are bytes per line and offsets bytes per frame. v, s and o are the numbers of frames to
// hold: one per context, and for raw (s) and noise reduction (o) one more when compressed.
struct ifbc_sizes {
    u32 W, H, v, s, o;
    u32 rawFrame, hdr0, nrHdr;
    u32 mvStride, mvOffset, sadStride, sadOffset, rtnrStride, rtnrOffset, ytnrStride, ytnrOffset, ytnrMvOffset;
};

ifbc_sizes Sizes(const isp_info_t *info, bool vinComp, bool nrComp)
{
    ifbc_sizes z{};
    z.W = info->maxImgWidth;
    z.H = info->maxImgHeight;
    z.v = info->validContextNum;
    // Compression needs one frame more than there are contexts: 2 contexts take 3 raw frames with
    // it and 2 without.
    z.s = z.v + (vinComp ? 1u : 0u);
    z.o = z.v + (nrComp ? 1u : 0u);
    // Raw data takes 1.5 bytes per pixel: 1920 x 1080 gives 2880 bytes per line and 3110400 per
    // frame.
    z.rawFrame = (3u * z.W / 2u) * z.H;
    // One header byte per 1024 pixels plus 32, before alignment: 2025 + 32 = 2057 for 1920 x 1080.
    // Initial may enlarge hdr0 later, but nrHdr stays.
    z.hdr0 = z.nrHdr = A32(static_cast<u64>(z.W) * z.H / 1024u + 32u);
    z.mvStride = A32(z.W / 32u);
    z.mvOffset = A32(static_cast<u64>(z.H) * z.mvStride / 4u);
    z.sadStride = A32(3u * z.W / 8u);
    z.sadOffset = A32(static_cast<u64>(z.H) * z.sadStride / 4u);
    z.rtnrStride = A32(3u * z.W / 2u);
    z.rtnrOffset = A32(static_cast<u64>(z.H) * z.rtnrStride);
    z.ytnrStride = A32(5u * z.W / 4u);
    z.ytnrOffset = A32(static_cast<u64>(z.ytnrStride) * 2u * z.H);
    z.ytnrMvOffset = A32(static_cast<u64>(z.H) * z.ytnrStride);
    return z;
}

struct ifbc_addrs {
    u32 a[32];  // ISP-side address by buffer id (0 when it could not be taken)
};

// Clears the address first, so an id that fails at a later step reads as 0 and never as a stale
// address. Sizes above 32 bits are refused because the request field is 32 bits wide.
s32 Alloc(isp_ctx_t *ctx, u32 id, u64 size, ifbc_addrs *addrs)
{
    inter_buf_mgr_t *m = ctx->pInterBufMgr;
    addrs->a[id] = 0;
    if (m == nullptr || m->Alloc == nullptr || m->Get_Ddr_Addr == nullptr || size > 0xFFFFFFFFu) return RET_BAD_VALUE;
    // An image size of 0 (no sensor and no offline size) leaves the channel without memory.
    if (size == 0) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "buffer %u of 0 bytes not allocated", id);
        return RET_OK;
    }
    inter_buf_req_t req = {id, static_cast<u32>(size)};
    s32 rc = Ret_Normalise(m->Alloc(m, &req));
    if (rc != RET_OK) return rc;
    u64 a = 0;
    // The buffer already exists here. If only the address lookup fails, it stays allocated and
    // Destroy finds it through its active mark.
    rc = Ret_Normalise(m->Get_Ddr_Addr(m, id, &a));
    if (rc == RET_OK) addrs->a[id] = static_cast<u32>(a);
    return rc;
}

// The DAW fields that rules 2 and 3 give every raw channel before slicing.
struct daw_base {
    u32 stride, fmt, offset, hsize, wrap;
};

// The channels written in slices grow with the HDR mode: mode 1 slices channel 0, mode 2 channels
// 0 and 1, mode 5 channels 0 to 2. Channel 3 is never sliced.
bool Daw_Sliced(u32 k, u32 hdrMode)
{
    switch (k) {
    case 0: return hdrMode != 0;
    case 1: return hdrMode == 2 || hdrMode == 5;
    case 2: return hdrMode == 5;
    default: return false;
    }
}

// Decides whether raw channel k writes to DDR. A nonzero ddrOfflineMode turns them all off, except
// channel 0 with compression. With one camera, HDR mode 2 and dolAll 0, channels 0 to 2 are on and
// 3 is off; mode 5 with dolAll 1 turns on all four.
u32 Daw_Enable(u32 k, const isp_info_t *info, bool vinComp, u32 dolAll)
{
    const bool notOffline = info->ddrOfflineMode == 0;
    const u32 mc = info->multiCamMode;
    const u32 hdr = info->hdrMode;
    switch (k) {
    case 0:
        if (vinComp) return 1;
        if (mc >= 1 && mc <= 7 && notOffline) return 1;
        return (mc == 0 && notOffline && (hdr != 0 || dolAll != 0)) ? 1u : 0u;
    case 1:
        if (mc >= 1 && mc <= 7) return notOffline ? 1u : 0u;
        if (mc != 0) return 0;
        if (hdr == 0) return 0;
        // HDR mode 1 needs this channel only when all exposures go through DDR; the other HDR
        // modes use it in either case.
        if (hdr == 1) return (notOffline && dolAll != 0) ? 1u : 0u;
        return notOffline ? 1u : 0u;
    case 2:
        if (mc >= 2 && mc <= 7) return notOffline ? 1u : 0u;
        if (mc == 0 && (hdr == 2 || hdr == 4 || hdr == 5)) return notOffline ? 1u : 0u;
        return 0;
    default:
        if (mc == 3 || mc == 4 || mc == 6 || mc == 7) return notOffline ? 1u : 0u;
        if (mc == 0 && hdr == 5 && dolAll == 1) return notOffline ? 1u : 0u;
        return 0;
    }
}

// Fills the image for raw channels 0 to 3 from a common base, then adjusts it for slicing and raw
// video output. Channel 0 has to come first because its raw video result is used for the others.
// It also changes VIN's image, so the caller must hold the VIN image lock.
void Program_Daw(isp_ctx_t *ctx, isp_reg_image_t *img, const ifbc_sizes &z, const ifbc_addrs &addrs, bool vinComp)
{
    const isp_info_t *info = ctx->info;
    const u32 dolAll = g_ifbcCtl.dolAllOffline;
    const bool vinLossy = info->vinIfbcLossyEnable == 1;
    daw_base base;
    base.stride = 3u * z.W / 2u;
    base.offset = z.rawFrame;
    base.hsize = z.hdr0;
    if (vinComp) {
        base.fmt = vinLossy ? 0u : 15u;
        // The wrap field is the frame count minus one; compressed raw buffers hold v + 1 frames.
        base.wrap = z.v;
    } else {
        base.fmt = 2;
        base.wrap = info->multiCamMode != 0 ? 1u : 0u;
    }
    u32 rawStride = 0;
    u32 rawFmt = 0;
    u32 rawMask = 0;
    u32 largestSlice = 0;
    for (u32 k = 0; k < 4; ++k) {
        u32 stride = base.stride;
        u32 fmt = base.fmt;
        u32 offset = base.offset;
        u32 hsize = base.hsize;
        u32 wrap = base.wrap;
        u32 slice = k_unslicedLines << 1;
        // For a sliced channel the wrap counts slices and the offset is the size of one slice.
        // With 1080 lines, width 1920 and slice size 128, wrap is 8, the offset is 128 * 2880 =
        // 368640 and the slice word is 1 | 256 = 257.
        if (vinComp && dolAll == 0 && Daw_Sliced(k, info->hdrMode)) {
            const u32 S = info->vinIfbcSliceSize[k];
            const u32 S8 = S & 0xFFu;
            const u32 m = std::min<u32>(Slice_Count(z.H, S8), 255u);
            wrap = m;
            offset = S8 * (3u * z.W / 2u);
            hsize = m != 0 ? A32(static_cast<u64>(Round_Div(z.hdr0, m)) + 32u) : A32(static_cast<u64>(z.hdr0) + 32u);
            slice = 1u | ((S & 0x1FFFu) << 1);
            if (!vinLossy) {
                // VIN has one field for all channels, so it gets the largest slice size seen so
                // far plus one. Sizes 128, 64 and 64 leave 129 there. Lossy compression leaves the
                // field alone.
                largestSlice = std::max(largestSlice, S);
                u32 *mode = Isp_Reg_Word(ISP_VIN_Image(ctx), VIN_REG_MODE);
                if (mode != nullptr) *mode = (*mode & ~(0x1FFFu << 16)) | (((largestSlice + 1u) & 0x1FFFu) << 16);
            }
        }
        if (k == 0) {
            // Raw video output: DAW0 carries the RAW stream in single-camera normal mode.
            rawStride = stride;
            rawFmt = fmt;
            rawMask = ISP_VIN_Config_Raw_Video_Mode(ctx, &rawStride, &rawFmt);
        }
        // rawMask outlives the first pass, so channels 1 to 3 also take the raw stride and format.
        // The frame offset and the forced enable below apply to channel 0 only.
        if (rawMask != 0) {
            stride = rawStride;
            fmt = rawFmt;
        }
        u32 enable = Daw_Enable(k, info, vinComp, dolAll);
        if (k == 0 && rawMask != 0) {
            // Computed again because the raw video mode may have changed the stride that the base
            // offset was built on.
            offset = stride * z.H;
            enable = 1;
            ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG,
                       "config daw0 raw mode Mask(%d) dataformat(%d) linestride(%d) frameoffset0(0x%x) r_dump_en(%d) "
                       "Scuess",
                       rawMask, fmt, stride, offset, 1);
        }
        Ch(img, k, IFBC_W_START) = addrs.a[k_daw[k]];
        Ch(img, k, IFBC_W_HEADER) = addrs.a[k_dawHeader[k]];
        Ch(img, k, IFBC_W_STRIDE) = stride;
        Ch(img, k, IFBC_W_OFFSET) = offset;
        Ch(img, k, IFBC_W_HEADER_SIZE) = hsize;
        Ch(img, k, IFBC_W_SLICE) = slice;
        u32 &lossy = Ch(img, k, IFBC_W_LOSSY);
        lossy = (lossy & ~1u) | (vinLossy ? 1u : 0u);
        u32 &ctrl = Ch(img, k, IFBC_W_CTRL);
        // Cleared here because Set_Ctrl leaves both bits as it finds them.
        ctrl &= ~(IFBC_CTRL_BIT7 | IFBC_CTRL_BIT17);
        Set_Ctrl(ctrl, fmt, wrap, enable);
    }
}

// Channels 4, 5, 7 to 12, 22 and 23.
void Program_Channels(isp_ctx_t *ctx, isp_reg_image_t *img, const ifbc_sizes &z, const ifbc_addrs &addrs, bool nrComp)
{
    const isp_info_t *info = ctx->info;
    // Wrap is the frame count minus one, held at 0 when there are no contexts so that it does not
    // become 255 in the eight-bit field.
    const u32 wrapV = z.v != 0 ? z.v - 1u : 0u;
    const u32 wrapO = z.o != 0 ? z.o - 1u : 0u;
    const u32 nrFmt = info->nrIfbcLossyEnable != 0 ? 0u : 15u;
    // keepStride leaves the stride word in the image as it is, used for channels 11 and 12.
    // Channel 22 gets its address and format but is not enabled.
    struct row {
        u32 ch, start, header, stride, offset, fmt, wrap;
        bool keepStride;
        u32 enable;
    };
    const pl_buffer_t *pl = ctx->pPlBuf;
    // Channel 22 points at the raw area of the context's PL record, or at 0 without a record.
    const u32 rawArea = pl != nullptr ? static_cast<u32>(pl->rawAreaAddr) : 0u;
    // The offsets 16384 and 4096 of channels 11 and 23 equal the bytes per context that Initial
    // allocates for them, so each pair must change together.
    const row rows[] = {
        {4, addrs.a[BUF_MV_INFO], 0, z.mvStride, z.mvOffset, 10, wrapV, false, 1},
        {5, addrs.a[BUF_SAD_INFO], 0, z.sadStride, z.sadOffset, 2, wrapV, false, 1},
        {7, addrs.a[BUF_RTNR], addrs.a[BUF_FBC_H_R], z.rtnrStride, z.rtnrOffset, nrComp ? nrFmt : 2u, nrComp ? wrapO : wrapV, false, 1},
        {8, addrs.a[BUF_YTNR_Y], addrs.a[BUF_FBC_YR_Y], z.ytnrStride, z.ytnrOffset, nrComp ? nrFmt : 1u, nrComp ? wrapO : wrapV, false, 1},
        {9, addrs.a[BUF_YTNR_C], addrs.a[BUF_FBC_YR_C], z.ytnrStride, z.ytnrOffset, nrComp ? nrFmt : 1u, nrComp ? wrapO : wrapV, false, 1},
        {10, addrs.a[BUF_YTNR_MV], 0, z.ytnrStride, z.ytnrMvOffset, 1, wrapV, false, 1},
        {11, addrs.a[BUF_LTM_HIST], 0, 0, 16384, 4, wrapV, true, 1},
        {12, g_ifbcCtl.statsDdrAddr[0], 0, 0, IFBC_STATS_SLOT_SIZE, 15, wrapV, true, 1},
        {22, rawArea, 0, 2u * z.W, 2u * z.W * z.H, 4, wrapV, false, 0},
        {23, addrs.a[BUF_PCE_HIST], 0, 256, 4096, 2, wrapV, false, 1},
    };
    for (const row &r : rows) {
        Ch(img, r.ch, IFBC_W_START) = r.start;
        if (!r.keepStride) Ch(img, r.ch, IFBC_W_STRIDE) = r.stride;
        Ch(img, r.ch, IFBC_W_OFFSET) = r.offset;
        // Only these three channels have a header buffer. Its address and size are written even
        // without compression, while the slice and lossy words are set only with it.
        if (r.ch >= 7 && r.ch <= 9) {
            Ch(img, r.ch, IFBC_W_HEADER) = r.header;
            Ch(img, r.ch, IFBC_W_HEADER_SIZE) = z.nrHdr;
            if (nrComp) {
                Ch(img, r.ch, IFBC_W_SLICE) = k_unslicedLines << 1;
                u32 &lossy = Ch(img, r.ch, IFBC_W_LOSSY);
                lossy = (lossy & ~1u) | (info->nrIfbcLossyEnable != 0 ? 1u : 0u);
            }
        }
        u32 &ctrl = Ch(img, r.ch, IFBC_W_CTRL);
        // Bit 7 goes with format 1, which channel 10 always uses and channels 8 and 9 use when
        // uncompressed. Channel 12 keeps the bit it has.
        if (r.ch != 12) ctrl = r.fmt == 1 ? (ctrl | IFBC_CTRL_BIT7) : (ctrl & ~IFBC_CTRL_BIT7);
        if (r.ch == 22) ctrl &= ~IFBC_CTRL_BIT17;
        Set_Ctrl(ctrl, r.fmt, r.wrap, r.enable);
        if (r.ch == 12)
            ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "Cid:%d, start_addr0:0x%x, ", ctx->camId, g_ifbcCtl.statsDdrAddr[0]);
    }
}

// Step 9 of Initial: the context's statistics slot into its PL record.
void Publish_Slot(isp_ctx_t *ctx)
{
    pl_buffer_t *pl = ctx->pPlBuf;
    if (pl == nullptr) {
        // A camera above 15 has no PL record.
        LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
        return;
    }
    // The low four bits of the frame index choose the slot, so index 17 uses slot 1.
    const u32 hw = ctx->frameIdx & 15u;
    pl->ae0StatsAddress = g_ifbcCtl.statsDdrAddr[hw];
    pl->ae0StatsUserAddr = reinterpret_cast<u64>(g_ifbcCtl.statsVirtAddr[hw]);
}

// Common precondition of the direct routines: the block was created for this context, the channel
// number is in range and a register image exists.
bool Block_Ready(isp_ctx_t *ctx, u32 channel) { return ctx != nullptr && ctx->modules[ISP_MOD_IFBC] != nullptr && channel < IFBC_CH_NUM && ISP_IFBC20_Image(ctx) != nullptr; }

}  // namespace

u32 ISP_IFBC20_Dol_All_Offline(void) { return g_ifbcCtl.dolAllOffline; }
// Set this before the first Initial: the raw channels are programmed from it only then, and a
// later change does not reprogram them.
void ISP_IFBC20_Set_Dol_All_Offline(u32 value) { g_ifbcCtl.dolAllOffline = value; }

isp_reg_image_t *ISP_IFBC20_Image(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->regImages == nullptr) return nullptr;
    // The image belongs to the hardware instance of the shared head. An instance out of range
    // falls back to image 0.
    const u32 inst = g_ifbcCtl.head.instance;
    return &pCtx->regImages[inst < ISP_CAM_NUM ? inst : 0u];
}

s32 ISP_IFBC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    if (pCtx == nullptr || pEntry == nullptr) {
        LOG_ERR(LOG_ISP, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    isp_submod_t m{};
    m.modType = pEntry->modType;
    m.instance = pEntry->instance;
    m.Query = ISP_IFBC20_Query;
    m.Preinitial = ISP_IFBC20_Preinitial;
    m.Initial = ISP_IFBC20_Initial;
    m.Stream_On = nullptr;
    m.Prepare_Post_Stream_On = nullptr;
    m.Prexecute = ISP_IFBC20_Prexecute;
    m.Execute = ISP_IFBC20_Execute;
    m.Handle_Evt = ISP_IFBC20_Handle_Evt;
    m.Prepare_Stream_Off = ISP_IFBC20_Prepare_Stream_Off;
    m.Destroy = ISP_IFBC20_Destroy;
    m.Dumping = ISP_IFBC20_Dumping;
    m.Handle_Isr = ISP_IFBC20_Handle_Isr;
    // The slots are built in a local object and merged into the one global head. Each context's
    // table entry then points to that head, so contexts share the block's state.
    ISP_Submod_Share(g_ifbcCtl.head, m);
    pCtx->modules[ISP_MOD_IFBC] = &g_ifbcCtl.head;
    return RET_OK;
}

s32 ISP_IFBC20_Query(isp_ctx_t *pCtx) { return ISP_FE_Query(pCtx, &k_desc); }

s32 ISP_IFBC20_Preinitial(isp_ctx_t *pCtx) { return ISP_FE_Preinitial(pCtx, &g_ifbcCtl.head, &k_desc); }

s32 ISP_IFBC20_Initial(isp_ctx_t *pCtx)
{
    // Held for the whole routine because programming the raw channels may change VIN's mode word,
    // which is also queued from VIN's image further down.
    isp_vin_image_lock vinLock;
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_IFBC20_Image(pCtx);
    if (img == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    s32 ret = RET_OK;
    if (g_ifbcCtl.initDone == 0) {
        // Set before the work starts, so the next context does not allocate again, even after a
        // failure. Destroy clears it.
        g_ifbcCtl.initDone = 1;
        const isp_info_t *info = pCtx->info;
        const bool vinComp = info->vinIfbcLosslessEnable != 0 || info->vinIfbcLossyEnable != 0;
        const bool nrComp = info->nrIfbcLosslessEnable != 0 || info->nrIfbcLossyEnable != 0;
        ifbc_sizes z = Sizes(info, vinComp, nrComp);
        // Sliced HDR input needs room for one header per slice.
        if (vinComp && g_ifbcCtl.dolAllOffline == 0 && info->hdrMode != 0) {
            const u32 n = Slice_Count(z.H, info->vinIfbcSliceSize[0]);
            if (n != 0) {
                const u32 m = std::min<u32>(n, 255u);
                const u64 T = static_cast<u64>(m) * A32(static_cast<u64>(Round_Div(z.hdr0, m)) + 32u);
                const u64 v1 = static_cast<u64>(z.v) + 1u;
                // Each slice needs its own header part, and these can add up to more than the
                // plain frame headers. With hdr0 2080, 67 slices and one context, a part is 31 +
                // 32 aligned to 64, so T is 4288. Two frames hold only 4160, and hdr0 becomes
                // 2144.
                if (v1 * z.hdr0 < T) {
                    const u64 sum = T + v1 / 2u;
                    z.hdr0 = static_cast<u32>(sum > 0xFFFFFFFFu ? T / v1 : sum / v1);
                }
            }
        }
        ifbc_addrs addrs{};
        // The statistics buffer comes first because channel 12 is programmed from the slot
        // addresses derived from it.
        s32 statsRc = Alloc(pCtx, BUF_AE0_STATS, IFBC_STATS_BUF_SIZE, &addrs);
        if (statsRc == RET_OK) {
            void *virt = nullptr;
            inter_buf_mgr_t *m = pCtx->pInterBufMgr;
            statsRc = m->Get_Virt_Addr != nullptr ? Ret_Normalise(m->Get_Virt_Addr(m, BUF_AE0_STATS, &virt)) : RET_BAD_VALUE;
            if (statsRc == RET_OK) {
                if (pCtx->pPlBuf != nullptr) {
                    // The record first gets the base and size of the whole buffer; Publish_Slot
                    // later narrows the two addresses to one slot. The log below prints the base,
                    // as it runs before that.
                    pCtx->pPlBuf->ae0StatsAddress = addrs.a[BUF_AE0_STATS];
                    pCtx->pPlBuf->ae0StatsSize = IFBC_STATS_BUF_SIZE;
                    pCtx->pPlBuf->ae0StatsUserAddr = reinterpret_cast<u64>(virt);
                }
                // One buffer is split into equal slots, one per camera. The device and CPU
                // addresses advance by the same step, so index i names the same memory in both
                // tables.
                for (u32 i = 0; i < ISP_CAM_NUM; ++i) {
                    g_ifbcCtl.statsDdrAddr[i] = addrs.a[BUF_AE0_STATS] + i * IFBC_STATS_SLOT_SIZE;
                    g_ifbcCtl.statsVirtAddr[i] = static_cast<u8 *>(virt) + static_cast<size_t>(i) * IFBC_STATS_SLOT_SIZE;
                }
            }
        }
        // Codes are merged with OR so that every allocation is still tried. The result can be
        // compared with RET_OK but may not be a single error code.
        ret |= statsRc;
        const u64 v = z.v, s = z.s, o = z.o;
        ret |= Alloc(pCtx, BUF_MV_INFO, v * z.mvOffset, &addrs);
        ret |= Alloc(pCtx, BUF_SAD_INFO, v * z.sadOffset, &addrs);
        ret |= Alloc(pCtx, BUF_RTNR, o * z.rtnrOffset, &addrs);
        ret |= Alloc(pCtx, BUF_YTNR_Y, o * z.ytnrOffset, &addrs);
        ret |= Alloc(pCtx, BUF_YTNR_C, o * z.ytnrOffset, &addrs);
        ret |= Alloc(pCtx, BUF_YTNR_MV, v * z.ytnrMvOffset, &addrs);
        ret |= Alloc(pCtx, BUF_LTM_HIST, v * 16384u, &addrs);
        ret |= Alloc(pCtx, BUF_PCE_HIST, v * 4096u, &addrs);
        ret |= Alloc(pCtx, BUF_FBC_H_R, o * z.nrHdr, &addrs);
        ret |= Alloc(pCtx, BUF_FBC_YR_C, o * z.nrHdr, &addrs);
        ret |= Alloc(pCtx, BUF_FBC_YR_Y, o * z.nrHdr, &addrs);
        // All four raw buffers and their headers are allocated at full size, whether or not the
        // HDR and camera modes enable the channel.
        for (u32 id : k_daw) ret |= Alloc(pCtx, id, s * z.rawFrame, &addrs);
        for (u32 id : k_dawHeader) ret |= Alloc(pCtx, id, s * z.hdr0, &addrs);
        if (ret != RET_OK)
            ISP_FE_LOG(k_logBit, LOG_LEVEL_ERR, "allocate failed!");
        else
            ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "allocate success!");

        Program_Channels(pCtx, img, z, addrs, nrComp);
        Program_Daw(pCtx, img, z, addrs, vinComp);
        const u32 statsAddr = pCtx->pPlBuf != nullptr ? pCtx->pPlBuf->ae0StatsAddress : g_ifbcCtl.statsDdrAddr[0];
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG,
                   "\n max imgSize(%4d x %4d),WDMA DDR Memory allocated:\n"
                   "                 DAW0  :        0x%x, size: %d Byte\n"
                   "                 DAW1  :        0x%x, size: %d Byte\n"
                   "                 DAW2  :        0x%x, size: %d Byte\n"
                   "                 DAW3  :        0x%x, size: %d Byte\n"
                   "                 MvInfo:        0x%x, size: %d Byte\n"
                   "                 SadInfo:       0x%x, size: %d Byte\n"
                   "                 RtnrIir:       0x%x, size: %d Byte\n"
                   "                 YtnrIirY:      0x%x, size: %d Byte\n"
                   "                 YtnrIirC:      0x%x, size: %d Byte\n"
                   "                 YtnrRegMv:     0x%x, size: %d Byte\n"
                   "                 LTMHist:       0x%x, size: %d Byte\n"
                   "                 PCEHist:       0x%x, size: %d Byte\n"
                   "                 3AStats:       0x%x, size: %d Byte\n"
                   "                 DAW0Head:      0x%x, size: %d Byte\n"
                   "                 DAW1Head:      0x%x, size: %d Byte\n"
                   "                 DAW2Head:      0x%x, size: %d Byte\n"
                   "                 RtnrIirHead:   0x%x, size: %d Byte\n"
                   "                 YtnrIirYHead:  0x%x, size: %d Byte\n"
                   "                 YtnrIirCHead:  0x%x, size: %d Byte\n",
                   z.W, z.H, addrs.a[BUF_VIN_LONG], z.rawFrame, addrs.a[BUF_VIN_MID], z.rawFrame, addrs.a[BUF_VIN_S],
                   z.rawFrame, addrs.a[BUF_VIN_VS], z.rawFrame, addrs.a[BUF_MV_INFO], z.mvOffset, addrs.a[BUF_SAD_INFO],
                   z.sadOffset, addrs.a[BUF_RTNR], z.rtnrOffset, addrs.a[BUF_YTNR_Y], z.ytnrOffset, addrs.a[BUF_YTNR_C],
                   z.ytnrOffset, addrs.a[BUF_YTNR_MV], z.ytnrMvOffset, addrs.a[BUF_LTM_HIST], 16384,
                   addrs.a[BUF_PCE_HIST], 4096, statsAddr, IFBC_STATS_SLOT_SIZE, addrs.a[BUF_FBC_H_V0], z.hdr0,
                   addrs.a[BUF_FBC_H_V2], z.hdr0, addrs.a[BUF_FBC_H_V3], z.hdr0, addrs.a[BUF_FBC_H_R], z.nrHdr,
                   addrs.a[BUF_FBC_YR_Y], z.nrHdr, addrs.a[BUF_FBC_YR_C], z.nrHdr);
        cmd_pool_t *pool = pCtx->riNowPool;
        // Queues eight words for each listed channel from the image, so both Program routines must
        // have run before this.
        for (u32 ch : ifbcmods)
            for (u32 w : k_appendWords)
                ret |= Ret_Normalise(ISP_Append_Cmd(pool, 0, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE, Ifbc_Reg(ch, w),
                                                    &Ch(img, ch, w), 0));
        // VIN's mode word carries the slice size that Program_Daw may have set there, so it is
        // sent along with the channels.
        ret |= Ret_Normalise(ISP_Append_Cmd(pool, 0, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE, VIN_REG_MODE,
                                            Isp_Reg_Word(ISP_VIN_Image(pCtx), VIN_REG_MODE), 0));
    }
    // Outside the one-time part because every context needs its own slot. It relies on the slot
    // addresses the first Initial stored.
    Publish_Slot(pCtx);
    ISP_FE_Exit(&k_desc);
    return ret;
}

// Nothing is done per frame here or in Execute: the channels keep running on what Initial
// programmed.
s32 ISP_IFBC20_Prexecute(isp_ctx_t *pCtx)
{
    (void)pCtx;
    ISP_FE_Enter(&k_desc);
    ISP_FE_Exit(&k_desc);
    return RET_OK;
}

s32 ISP_IFBC20_Execute(isp_ctx_t *pCtx)
{
    (void)pCtx;
    ISP_FE_Enter(&k_desc);
    ISP_FE_Exit(&k_desc);
    return RET_OK;
}

s32 ISP_IFBC20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    const s32 chk = ISP_FE_Evt_Check(pCtx, pEvt);
    if (chk != RET_OK) return chk;
    const u32 id = pEvt->evtId;
    // Ids outside the block's range are accepted without effect; the save and stop ids lie apart
    // from the range and are named one by one.
    if ((id >= IFBC_EVT_FIRST && id <= IFBC_EVT_LAST) || id == IFBC_EVT_SAVE || id == IFBC_EVT_STOP)
        return ISP_IFBC20_API_Handle_Evt(pCtx, pEvt);
    return RET_OK;
}

// Hands the channel list to the shared stream-off routine, with Ctrl_Reg to find each control
// register and the enable and reset bits to work on.
s32 ISP_IFBC20_Prepare_Stream_Off(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_IFBC20_Image(pCtx);
    if (img == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const s32 ret = ISP_FE_Channels_Off(pCtx, img, ifbcmods, IFBC_MODS_NUM, Ctrl_Reg, IFBC_CTRL_DUMP_EN,
                                        IFBC_CTRL_RESET);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "CID:%d, FrameN:%6d, IFBC reset cmd prepared done.", pCtx->camId,
               pCtx->frameNum);
    ISP_FE_Exit(&k_desc);
    return ret;
}

s32 ISP_IFBC20_Destroy(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    if (pCtx == nullptr) return RET_BAD_VALUE;
    s32 ret = RET_OK;
    // Other cameras stream from the statistics buffer until the last ISP user is gone.
    if (g_ispGlobalSharedInfo.userCount == 0 && g_ifbcCtl.initDone == 1) {
        inter_buf_mgr_t *m = pCtx->pInterBufMgr;
        // Only what Initial could allocate is freed.
        for (u32 id : k_freeOrder) {
            if (m == nullptr || m->Free == nullptr) {
                ret |= RET_BAD_VALUE;
                break;
            }
            // The active mark skips ids that were never allocated, such as those with a size of 0.
            if (m->entry[id].active != 0) ret |= Ret_Normalise(m->Free(m, id));
        }
        const u32 dolAll = g_ifbcCtl.dolAllOffline;
        // Also clears initDone and the slots in the shared head, so Create and Initial must both
        // run again before the block is used.
        g_ifbcCtl = isp_ifbc_ctl_t{};
        // With a single camera the offline flag survives the reset, so the next Initial still sees
        // it; with several cameras it goes back to 0.
        if (pCtx->info == nullptr || pCtx->info->multiCamMode == 0) g_ifbcCtl.dolAllOffline = dolAll;
    }
    pCtx->modules[ISP_MOD_IFBC] = nullptr;
    ISP_FE_Exit(&k_desc);
    return ret;
}

s32 ISP_IFBC20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_FE_Dumping(pCtx, &g_ifbcCtl.head, &k_desc, dumpMask); }

s32 ISP_IFBC20_Handle_Isr(isp_ctx_t *pCtx)
{
    // The ISP node never calls this slot; the output buffers move through the video nodes.
    (void)pCtx;
    return RET_OK;
}

s32 ISP_IFBC20_Reset(isp_ctx_t *pCtx, u32 channel)
{
    if (!Block_Ready(pCtx, channel)) return RET_BAD_VALUE;
    u32 &ctrl = Ch(ISP_IFBC20_Image(pCtx), channel, IFBC_W_CTRL);
    ctrl |= IFBC_CTRL_RESET;
    ISP_Write_Register(Ifbc_Reg(channel, IFBC_W_CTRL), ctrl);
    return RET_OK;
}

s32 ISP_IFBC20_Dump_Enable(isp_ctx_t *pCtx, u32 channel, u32 on)
{
    if (!Block_Ready(pCtx, channel)) return RET_BAD_VALUE;
    u32 &ctrl = Ch(ISP_IFBC20_Image(pCtx), channel, IFBC_W_CTRL);
    // Only bit 0 of the argument counts, so 2 switches the channel off. The other control bits are
    // written back as the image holds them.
    ctrl = (on & 1u) != 0 ? (ctrl | IFBC_CTRL_DUMP_EN) : (ctrl & ~IFBC_CTRL_DUMP_EN);
    ISP_Write_Register(Ifbc_Reg(channel, IFBC_W_CTRL), ctrl);
    return RET_OK;
}

s32 ISP_IFBC20_Configure(isp_ctx_t *pCtx, u32 channel, const ifbc_ch_cfg_t *pCfg)
{
    if (!Block_Ready(pCtx, channel) || pCfg == nullptr) return RET_BAD_VALUE;
    isp_reg_image_t *img = ISP_IFBC20_Image(pCtx);
    Ch(img, channel, IFBC_W_START) = pCfg->startAddr;
    Ch(img, channel, IFBC_W_STRIDE) = pCfg->lineStride;
    Ch(img, channel, IFBC_W_OFFSET) = pCfg->frameOffset;
    u32 &ctrl = Ch(img, channel, IFBC_W_CTRL);
    // Replaces bits 0 to 15 and bit 17, and keeps the remaining upper bits. Wrap 2 with format 15
    // and the single bits 0 gives 0x20F in the low half.
    ctrl = (ctrl & ~(0xFFFFu | IFBC_CTRL_BIT17)) | ((pCfg->cfgBit17 & 1u) << 17) | ((pCfg->wrapNum & 0xFFu) << 8) |
           (pCfg->dataFormat & 0x1Fu) | ((pCfg->cfgBit5 & 1u) << 5) | ((pCfg->cfgBit6 & 1u) << 6) |
           ((pCfg->cfgBit7 & 1u) << 7);
    // The control word goes last, so the address, stride and offset are already in the registers
    // when the new format takes effect.
    for (u32 w : {IFBC_W_START, IFBC_W_STRIDE, IFBC_W_OFFSET, IFBC_W_CTRL})
        ISP_Write_Register(Ifbc_Reg(channel, w), Ch(img, channel, w));
    return RET_OK;
}

// Changes only the header address and size. The control word is not written, so format and enable
// stay as they are.
s32 ISP_IFBC20_Configure_Header_Info(isp_ctx_t *pCtx, u32 channel, u32 headerAddr, u32 headerSize)
{
    if (!Block_Ready(pCtx, channel)) return RET_BAD_VALUE;
    isp_reg_image_t *img = ISP_IFBC20_Image(pCtx);
    Ch(img, channel, IFBC_W_HEADER) = headerAddr;
    Ch(img, channel, IFBC_W_HEADER_SIZE) = headerSize;
    ISP_Write_Register(Ifbc_Reg(channel, IFBC_W_HEADER), headerAddr);
    ISP_Write_Register(Ifbc_Reg(channel, IFBC_W_HEADER_SIZE), headerSize);
    return RET_OK;
}

// Clears the state only: buffers are not freed, and context tables that point to the shared head
// are left as they are.
void ISP_IFBC20_Test_Reset(void) { g_ifbcCtl = isp_ifbc_ctl_t{}; }
