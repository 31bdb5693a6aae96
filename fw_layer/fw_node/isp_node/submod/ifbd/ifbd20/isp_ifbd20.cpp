// IFBD block: channel programming at Initial, stream-off, dumps and the DDR offline image loader.
#include "ifbd/ifbd20/isp_ifbd20.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "image_format.h"
#include "isp_common.h"
#include "isp_fe_skeleton.h"
#include "isp_hw_if.h"
#include "isp_isr.h"
#include "isp_node.h"
#include "isp_submod_create.h"
#include "stream_buf_mgr.h"
#include "ifbc/ifbc20/isp_ifbc20.h"
#include "vin/vin20/isp_vin.h"

// Channel 10 is not in this list, so Initial queues no register writes for it and stream-off does
// not pass it on. A channel added here gets both.
const u32 ifbdmods[IFBD_MODS_NUM] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12};

// Start address and wrap field as they stood before ISP_IFBD20_Set_Frame_Index moved a channel to
// one frame; its restore call reads them back. They are indexed by channel alone, so all contexts
// share them.
u32 uStartAddr0Old[IFBD_CH_NUM];
u32 uWrapNumOld[IFBD_CH_NUM];

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_IFBD;
const isp_fe_desc_t k_desc = {ISP_MOD_IFBD, k_logBit, IFBD_REG_NUM, 0, 1, {{IFBD_REG_BASE, IFBD_REG_NUM}}};

// The order the addresses are asked in.
constexpr u32 k_askOrder[] = {BUF_MV_INFO,  BUF_SAD_INFO, BUF_RTNR,     BUF_YTNR_Y,   BUF_YTNR_C,
                              BUF_YTNR_MV,  BUF_LTM_HIST, BUF_PCE_HIST, BUF_VIN_LONG, BUF_VIN_MID,
                              BUF_VIN_S,    BUF_VIN_VS,   BUF_FBC_H_V0, BUF_FBC_H_V2, BUF_FBC_H_V3,
                              BUF_FBC_H_V4, BUF_FBC_H_R,  BUF_FBC_YR_C, BUF_FBC_YR_Y};
// Pins the list's length: an id dropped from it would keep address 0 in Initial's table, and its
// channel would be programmed with that.
static_assert(sizeof k_askOrder / sizeof k_askOrder[0] == 19);

// Entry k is the data buffer of DAR k; the header table below runs in parallel, so both must keep
// the same order.
constexpr u32 k_darData[IFBD_DAR_NUM] = {BUF_VIN_LONG, BUF_VIN_MID, BUF_VIN_S, BUF_VIN_VS};
constexpr u32 k_darHeader[IFBD_DAR_NUM] = {BUF_FBC_H_V0, BUF_FBC_H_V2, BUF_FBC_H_V3, BUF_FBC_H_V4};
// The eight words Initial queues for each channel. A word changed in the image but absent from
// this list would not be queued by Initial.
constexpr u32 k_appendWords[8] = {IFBD_W_LOSSY, IFBD_W_SLICE,  IFBD_W_START,  IFBD_W_STRIDE,
                                  IFBD_W_CTRL,  IFBD_W_OFFSET, IFBD_W_HEADER, IFBD_W_HEADER_OFFSET};
constexpr u32 k_sliceWord = 1080u << 1;  // slice mode 0, 1080 slice lines
// Printed in the offline geometry log only. The start addresses that are programmed come from the
// loader's record.
constexpr u32 k_offlineLogAddr = 0x80000000u;
// The 2,001st poll gives up without sleeping, so a wait sleeps at most 2,000 times for 1 ms, about
// two seconds.
constexpr u32 k_shadowPollMax = 2001u;

// By DDR offline image type 0 to 19; larger types read 16 bits in format 4.
constexpr u8 k_ddrBits[20] = {8, 10, 12, 12, 12, 12, 14, 16, 16, 20, 24, 8, 8, 16, 16, 8, 8, 16, 16, 0};
// Parallel to the bit table: 8 bits go with format 0, 10 with 1, 12 with 2, 14 with 3, 16 with 4,
// and 20 or 24 with 5. Type 19 has 0 bits, which Initial takes as unsupported.
constexpr u8 k_ddrFormat[20] = {0, 1, 2, 2, 2, 2, 3, 4, 4, 5, 5, 0, 0, 4, 4, 0, 0, 4, 4, 0};

// Entry i fills image slot i and start address record[i]. The names carry no directory, so they
// are looked up in the process's working directory.
const char *const k_imageFiles[IFBD_IMAGE_NUM] = {"DDR0.IMG", "DDR1.IMG", "DDR2.IMG"};

// The module table holds the address of the object's head, so the cast back needs head to stay the
// first member. Destroy frees through the same address and relies on this too.
isp_ifbd_ctl_t *Ctl(isp_ctx_t *ctx)
{
    return ctx != nullptr ? reinterpret_cast<isp_ifbd_ctl_t *>(ctx->modules[ISP_MOD_IFBD]) : nullptr;
}

u32 A32(u64 v) { return Format_Byte_Align(static_cast<u32>(v), 32); }

// Refers to the word in the register image, not in the hardware: a change takes effect only once
// it is written with ISP_Write_Register or queued as a command. There is no check here, so callers
// must have a valid image and channel.
u32 &Ch(isp_reg_image_t *img, u32 ch, u32 w) { return *Isp_Reg_Word(img, Ifbd_Reg(ch, w)); }

u32 Ctrl_Reg(u32 ch) { return Ifbd_Reg(ch, IFBD_W_CTRL); }

// Replaces only the format and wrap fields; the other control bits, such as read enable and reset,
// keep their value in the image. Wrap is cut to 8 bits.
void Set_Fmt_Wrap(u32 &ctrl, u32 fmt, u32 wrap)
{
    ctrl = (ctrl & ~(IFBD_CTRL_FMT_MASK | IFBD_CTRL_WRAP_MASK)) | (fmt & IFBD_CTRL_FMT_MASK) |
           ((wrap & 0xFFu) << IFBD_CTRL_WRAP_SHIFT);
}

void Set_Enable(u32 &ctrl, bool on) { ctrl = on ? (ctrl | IFBD_CTRL_READ_EN) : (ctrl & ~IFBD_CTRL_READ_EN); }

// Common gate of the direct channel routines. A null context also fails here, because Ctl then
// returns null.
bool Block_Ready(isp_ctx_t *ctx, u32 channel)
{
    return Ctl(ctx) != nullptr && channel < IFBD_CH_NUM && ISP_IFBD20_Image(ctx) != nullptr;
}

// Width or height of a crop word: last - first + 1 (0 for a reversed window).
u32 Crop_Size(u32 word)
{
    // The first position is in bits 0 to 12 and the last in bits 16 to 28. For 0x0EFF0000 that is
    // 0 and 3839, which gives 3840.
    const u32 first = word & 0x1FFFu;
    const u32 last = (word >> 16) & 0x1FFFu;
    return last >= first ? last - first + 1u : 0u;
}

// ISR_Wait_Register_Shadow of one update: polls the camera's start-of-line count every
// millisecond, at most 2,001 times.
s32 Wait_Shadow(void *arg)
{
    // The argument points to a camera id; the modulo keeps the index inside the counter array.
    const u32 cam = *static_cast<u32 *>(arg) % ISP_CAM_NUM;
    // The counter is a plain integer changed elsewhere. The atomic view forces a fresh load on
    // each pass; with an ordinary read the compiler could load it once and spin on the old value.
    // Relaxed order is enough, since only the change of the count matters here.
    std::atomic_ref<u32> sol(g_isr.solFrame[cam]);
    const u32 last = sol.load(std::memory_order_relaxed);
    u32 polls = 0;
    u32 cur = last;
    // Tests for a different value rather than a larger one, so the wait also ends when the counter
    // wraps to 0.
    while ((cur = sol.load(std::memory_order_relaxed)) == last) {
        if (++polls >= k_shadowPollMax) {
            LOG_WARN(LOG_OSIF, "Wait SOL timeout: lastFrameCnt %u, curFrameCnt %u", last, cur);
            break;
        }
        Time_OS_Msleep(1);
    }
    LOG_INFO(LOG_ISP, "ISR_Wait_Register_Shadow done, delayMs %u ms", polls);
    // After a timeout this is still the old count, not an error code, so the result alone does not
    // tell the caller that the wait failed.
    return static_cast<s32>(cur);
}

// Sizes of the channel table.
struct ifbd_sizes {
    u32 W, H, v;
    u32 darStride, darOffset, hdrOffset;
    u32 mvStride, mvOffset, sadStride, sadOffset, rtnrStride, rtnrOffset, ytnrStride, ytnrOffset, ytnrMvOffset;
};

ifbd_sizes Sizes(const isp_info_t *info)
{
    ifbd_sizes z{};
    z.W = info->maxImgWidth;
    z.H = info->maxImgHeight;
    z.v = info->validContextNum;
    // One and a half bytes per pixel, which is 12 bits packed and fits format 2. A 3840 x 2160
    // image gives a stride of 5,760 and a frame offset of 12,441,600 bytes.
    z.darStride = 3u * z.W / 2u;
    z.darOffset = z.darStride * z.H;
    // One header byte for every 1,024 pixels plus 32, then aligned to 32. For 3840 x 2160 that is
    // 8,100 + 32 = 8,132 before alignment.
    z.hdrOffset = A32(static_cast<u64>(z.W) * z.H / 1024u + 32u);
    z.mvStride = A32(z.W / 32u);
    z.mvOffset = A32(static_cast<u64>(z.H) * z.mvStride / 4u);
    z.sadStride = A32(3u * z.W / 8u);
    // A quarter of the height in lines. The product is taken before the division, so a height that
    // is no multiple of 4 is not rounded down first: 2,160 * 1,440 / 4 = 777,600.
    z.sadOffset = A32(static_cast<u64>(z.H) * z.sadStride / 4u);
    z.rtnrStride = A32(3u * z.W / 2u);
    z.rtnrOffset = A32(static_cast<u64>(z.H) * z.rtnrStride);
    z.ytnrStride = A32(5u * z.W / 4u);
    // Twice the height in lines, used for both the Y and the C channel; the MV channel below has
    // the same stride but only the height once.
    z.ytnrOffset = A32(2u * static_cast<u64>(z.H) * z.ytnrStride);
    z.ytnrMvOffset = A32(static_cast<u64>(z.H) * z.ytnrStride);
    return z;
}

// The DAR fields the steps fill before the words are written.
struct dar_params {
    u32 stride, fmt, wrap, offset, lossy;
};

// Read enables of DAR0 to DAR3.
bool Dar_Enable(u32 k, const isp_info_t *info, bool vinComp, bool dolAll)
{
    const u32 m = info->multiCamMode;
    // Exactly mode 1. Initial treats every nonzero mode as offline for the geometry, so the two
    // tests differ for other values.
    const bool off = info->ddrOfflineMode == 1;
    const u32 hdr = info->hdrMode;
    // With several cameras the mode number alone picks the channels and hdrMode is not looked at.
    // Mode 2, for example, reads DAR0 to DAR2 and leaves DAR3 off, unless offline mode 1 leaves
    // only DAR0 on.
    if (m != 0) {
        switch (k) {
        case 0: return m <= 7 || vinComp || off;
        case 1: return m >= 1 && m <= 7 && !off;
        case 2: return m >= 2 && m <= 7 && !off;
        default: return (m == 3 || m == 4 || m == 6 || m == 7) && !off;
        }
    }
    // In HDR modes 1, 2 and 5 the highest DAR is read only when all exposures go through DDR or
    // the input is offline. Mode 2 reads DAR0 and DAR1 in any case and DAR2 only then; mode 5 does
    // the same with DAR3.
    switch (k) {
    case 0: return vinComp || off || dolAll || hdr != 0;
    case 1: return hdr >= 2 || (hdr == 1 && (dolAll || off));
    case 2: return hdr == 4 || hdr == 5 || (hdr == 2 && (dolAll || off));
    default: return hdr == 5 && (dolAll || off);
    }
}

bool Dar_Copies_Daw(u32 k, u32 hdrMode)
{
    // For HDR modes 2 and 5 these are the DARs that Dar_Enable turns on without the all-offline
    // condition: 0 and 1 for mode 2, and 0 to 2 for mode 5. In other modes only DAR0 copies.
    switch (k) {
    case 0: return true;
    case 1: return hdrMode == 2 || hdrMode == 5;
    case 2: return hdrMode == 5;
    default: return false;
    }
}

// Step 4: the loop channels.
void Program_Loops(isp_ctx_t *ctx, isp_reg_image_t *img, const ifbd_sizes &z, const u32 *a, bool nrComp)
{
    const isp_info_t *info = ctx->info;
    // The wrap field holds the last slot's index for uncompressed rings: two contexts give 1.
    // Adding 255 instead of subtracting 1 turns a context count of 0 into 255 without an
    // underflow.
    const u32 wrapV = (z.v + 255u) & 0xFFu;  // v - 1 modulo 256
    const bool nrLossy = info->nrIfbcLossyEnable != 0;
    const u32 nrFmt = nrLossy ? 0u : 15u;
    struct row {
        u32 ch, start, header, stride, offset, fmt;
        bool nr, setStride;
    };
    // The rows are filled by position, so their order must match the struct's fields. Only the
    // three rows with nr set have a header buffer and can be compressed.
    const row rows[] = {
        {4, a[BUF_MV_INFO], 0, z.mvStride, z.mvOffset, 10, false, true},
        {5, a[BUF_SAD_INFO], 0, z.sadStride, z.sadOffset, 2, false, true},
        {6, a[BUF_RTNR], a[BUF_FBC_H_R], z.rtnrStride, z.rtnrOffset, 2, true, true},
        {7, a[BUF_YTNR_MV], 0, z.ytnrStride, z.ytnrMvOffset, 1, false, true},
        {8, a[BUF_YTNR_Y], a[BUF_FBC_YR_Y], z.ytnrStride, z.ytnrOffset, 1, true, true},
        {9, a[BUF_YTNR_C], a[BUF_FBC_YR_C], z.ytnrStride, z.ytnrOffset, 1, true, true},
        {11, a[BUF_LTM_HIST], 0, 0, 16384, 4, false, false},
        {12, a[BUF_PCE_HIST], 0, 256, 4096, 2, false, true},
    };
    for (const row &r : rows) {
        Ch(img, r.ch, IFBD_W_START) = r.start;
        // Channel 11 is the one row without setStride: its stride word stays as it is in the
        // image.
        if (r.setStride) Ch(img, r.ch, IFBD_W_STRIDE) = r.stride;
        Ch(img, r.ch, IFBD_W_OFFSET) = r.offset;
        u32 fmt = r.fmt;
        u32 wrap = wrapV;
        if (r.nr) {
            Ch(img, r.ch, IFBD_W_HEADER) = r.header;
            Ch(img, r.ch, IFBD_W_HEADER_OFFSET) = z.hdrOffset;
            // Compression replaces the row's format with 0 (lossy) or 15 (lossless), and the wrap
            // field becomes the context count itself: for two contexts 2 instead of 1.
            if (nrComp) {
                fmt = nrFmt;
                wrap = z.v & 0xFFu;
                if (nrLossy) Ch(img, r.ch, IFBD_W_LOSSY) |= 1u;
            }
        }
        u32 &ctrl = Ch(img, r.ch, IFBD_W_CTRL);
        Set_Fmt_Wrap(ctrl, fmt, wrap);
        Set_Enable(ctrl, true);
    }
}

}  // namespace

u32 ISP_IFBD20_Ddr_Bits(u32 imgType) { return imgType < 20u ? k_ddrBits[imgType] : 16u; }
u32 ISP_IFBD20_Ddr_Format(u32 imgType) { return imgType < 20u ? k_ddrFormat[imgType] : 4u; }

// Selects the register image by the block's instance, and an instance out of range falls back to
// image 0. It is null until Create has run and the context has its images, so callers must test
// the result.
isp_reg_image_t *ISP_IFBD20_Image(isp_ctx_t *pCtx)
{
    const isp_ifbd_ctl_t *ctl = Ctl(pCtx);
    if (ctl == nullptr || pCtx->regImages == nullptr) return nullptr;
    const u32 inst = ctl->head.instance;
    return &pCtx->regImages[inst < ISP_CAM_NUM ? inst : 0u];
}

s32 ISP_IFBD20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    if (pCtx == nullptr || pEntry == nullptr) {
        LOG_ERR(LOG_ISP, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    auto *ctl = static_cast<isp_ifbd_ctl_t *>(Mem_OS_Malloc(sizeof(isp_ifbd_ctl_t)));
    if (ctl == nullptr) {
        LOG_ERR(LOG_ISP, "Err! ret = %d", RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    *ctl = isp_ifbd_ctl_t{};
    isp_submod_t &m = ctl->head;
    m.modType = pEntry->modType;
    m.instance = pEntry->instance;
    m.Query = ISP_IFBD20_Query;
    m.Preinitial = ISP_IFBD20_Preinitial;
    m.Initial = ISP_IFBD20_Initial;
    m.Execute = ISP_IFBD20_Execute;
    m.Handle_Evt = ISP_IFBD20_Handle_Evt;
    m.Prepare_Stream_Off = ISP_IFBD20_Prepare_Stream_Off;
    m.Destroy = ISP_IFBD20_Destroy;
    m.Dumping = ISP_IFBD20_Dumping;
    // Entered last, when all the handlers are set. From here on the context's table owns the
    // object, and Destroy frees it through this entry.
    pCtx->modules[ISP_MOD_IFBD] = &m;
    return RET_OK;
}

s32 ISP_IFBD20_Query(isp_ctx_t *pCtx) { return ISP_FE_Query(pCtx, &k_desc); }

s32 ISP_IFBD20_Preinitial(isp_ctx_t *pCtx)
{
    isp_ifbd_ctl_t *ctl = Ctl(pCtx);
    if (ctl == nullptr) return RET_BAD_VALUE;
    return ISP_FE_Preinitial(pCtx, &ctl->head, &k_desc);
}

s32 ISP_IFBD20_Initial(isp_ctx_t *pCtx)
{
    // Held until the function returns, on the early returns too, because the steps below read
    // VIN's crop words and its raw video mode.
    isp_vin_image_lock vinLock;
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_IFBD20_Image(pCtx);
    if (img == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const isp_info_t *info = pCtx->info;
    const bool vinComp = info->vinIfbcLosslessEnable != 0 || info->vinIfbcLossyEnable != 0;
    const bool nrComp = info->nrIfbcLosslessEnable != 0 || info->nrIfbcLossyEnable != 0;
    const bool dolAll = ISP_IFBC20_Dol_All_Offline() != 0;
    const ifbd_sizes z = Sizes(info);
    // Codes are OR-ed together and the steps go on after a failure. The result therefore shows
    // that something failed, but with two different codes it need not equal either of them.
    s32 ret = RET_OK;

    // Step 2: addresses by id (a name lookup would miss "YTNR_Y " and "YTNR_C ").
    u32 a[BUF_ID_NUM] = {};
    inter_buf_mgr_t *mgr = pCtx->pInterBufMgr;
    for (u32 id : k_askOrder) {
        u64 addr = 0;
        // Without a buffer manager the addresses stay 0 and the error is recorded, but the
        // channels are still programmed.
        if (mgr == nullptr || mgr->Get_Ddr_Addr == nullptr) {
            ret |= RET_BAD_VALUE;
            continue;
        }
        // A buffer the write DMA did not allocate (no size for it) leaves its channel at 0.
        if (mgr->entry[id].active == 0) continue;
        ret |= Ret_Normalise(mgr->Get_Ddr_Addr(mgr, id, &addr));
        // The start registers are 32 bits wide, so only the low half of the address is kept.
        a[id] = static_cast<u32>(addr);
    }

    // Step 3: DAR parameters from the input compression.
    dar_params dar{};
    dar.stride = z.darStride;
    dar.offset = z.darOffset;
    // Compressed rings take the context count as their wrap value, as the noise-reduction loops
    // do. Lossy wins when both compression flags are set.
    if (vinComp) {
        dar.fmt = info->vinIfbcLossyEnable != 0 ? 0u : 15u;
        dar.wrap = z.v & 0xFFu;
        dar.lossy = info->vinIfbcLossyEnable != 0 ? 1u : 0u;
    } else {
        // Format 2 is the 12-bit format that goes with the stride of one and a half bytes per
        // pixel.
        dar.fmt = 2;
        dar.wrap = info->multiCamMode != 0 ? 1u : 0u;
        dar.lossy = 0;
    }

    // Step 4.
    Program_Loops(pCtx, img, z, a, nrComp);

    // Step 5: DDR offline geometry and images.
    u32 record[IFBD_DAR_NUM] = {};
    // Offline geometry starts from the online values and replaces stride, offset, format and wrap.
    // The record above starts at 0, and a DAR without a loaded image keeps that as its start
    // address.
    dar_params off = dar;
    bool offline = info->ddrOfflineMode != 0;
    bool offlineUnsupported = false;
    if (offline) {
        const u32 type = info->ddrOfflineImgType;
        // VIN's words, in VIN's image.
        isp_reg_image_t *vin = ISP_VIN_Image(pCtx) != nullptr ? ISP_VIN_Image(pCtx) : img;
        const u32 width = Crop_Size(*Isp_Reg_Word(vin, IFBD_VIN_CROP_X));
        const u32 height = Crop_Size(*Isp_Reg_Word(vin, IFBD_VIN_CROP_Y));
        const u32 bits = ISP_IFBD20_Ddr_Bits(type);
        // With a crop 3840 wide and 12 bits this is 3840 * 12 / 8 = 5,760, and 2,160 lines make a
        // frame offset of 12,441,600. The product is 64 bits wide so that a large width cannot
        // overflow before the division.
        off.stride = A32(static_cast<u64>(width) * bits / 8u);
        off.offset = height * off.stride;
        off.fmt = ISP_IFBD20_Ddr_Format(type);
        const u32 proc = info->ddrOfflineProcNum;
        // The index of the last frame in the ring: 4 frames give 3. With several cameras each
        // context has its own run of frames, so 4 frames for 2 contexts give 7, matching the
        // copies the loader lays out one after another.
        off.wrap = (info->multiCamMode != 0 ? proc * z.v - 1u : proc - 1u) & 0xFFu;
        if (bits == 0) {
            // A zero stride would read nothing: the DARs stay off instead.
            offlineUnsupported = true;
            ISP_FE_LOG(k_logBit, LOG_LEVEL_ERR, "unsupported ddrOfflineImgType(%d), DAR0-3 left off", type);
        } else if (type <= 10) {
            // One file per exposure: HDR modes 0, 1 and 2 load one, two and three. Other HDR modes
            // load nothing, and neither do types above 10.
            u32 images = 0;
            switch (info->hdrMode) {
            case 0: images = 1; break;
            case 1: images = 2; break;
            case 2: images = 3; break;
            default: break;
            }
            if (images != 0) ret |= Ret_Normalise(ISP_IFBD20_Ddr_Offline_Load_Image(pCtx, record, height, off.stride, images));
        }
        ISP_FE_LOG(k_logBit, LOG_LEVEL_DBG,
                   "ddrOfflineImgType(%d) wrHsizeL(%d) wrVsizeL(%d) bitDepth(%d) startAddr(0x%x) lineStride(%d) "
                   "frameOffset0(%d) dataFormat(%d) wrapNum(%d)",
                   type, width, height, bits, k_offlineLogAddr, off.stride, off.offset, off.fmt, off.wrap);
        // Types above 19 are skipped by the offline override in the loop below, so this is how
        // they get the offline geometry while keeping their buffer addresses.
        dar.stride = off.stride;
        dar.offset = off.offset;
        dar.fmt = off.fmt;
        dar.wrap = off.wrap;
    }

    // Steps 6 to 9: DAR0 to DAR3.
    const u32 dawCopy = vinComp && !dolAll;
    // Each pass starts from the common values and lets later rules override earlier ones: the
    // write DMA copy, then raw mode for DAR0, then the offline values, then the unsupported type.
    // Reordering the blocks changes which one wins.
    for (u32 k = 0; k < IFBD_DAR_NUM; ++k) {
        u32 slice = k_sliceWord;
        u32 wrap = dar.wrap;
        u32 offset = dar.offset;
        u32 hdrOffset = z.hdrOffset;
        u32 stride = dar.stride;
        u32 fmt = dar.fmt;
        if (dawCopy && Dar_Copies_Daw(k, info->hdrMode)) {
            // The write DMA's matching channel, in its image.
            isp_reg_image_t *daw = ISP_IFBC20_Image(pCtx) != nullptr ? ISP_IFBC20_Image(pCtx) : img;
            // The write channels' registers are 48 bytes (12 words) apart, so DAR2 reads from the
            // base plus 96.
            const u32 base = IFBD_DAW_REG_BASE + 48u * k;
            // Reader and writer share one ring, so slot count, frame offset and header offset must
            // be the same on both sides. These are read from the image, so the write DMA must have
            // been programmed before this runs. Stride and format still come from the parameters
            // above.
            slice = *Isp_Reg_Word(daw, base + 4u * IFBD_W_SLICE);
            wrap = (*Isp_Reg_Word(daw, base + 4u * IFBD_W_CTRL) >> IFBD_CTRL_WRAP_SHIFT) & 0xFFu;
            offset = *Isp_Reg_Word(daw, base + 4u * IFBD_W_OFFSET);
            hdrOffset = *Isp_Reg_Word(daw, base + 4u * IFBD_W_HEADER_OFFSET);
        }
        bool enable = Dar_Enable(k, info, vinComp, dolAll);
        u32 start = a[k_darData[k]];
        if (k == 0) {
            // The query gets copies, so whatever it stores in them is used only when it returns a
            // nonzero mask.
            u32 rawStride = stride;
            u32 rawFmt = fmt;
            const u32 mask = ISP_VIN_Config_Raw_Video_Mode(pCtx, &rawStride, &rawFmt);
            if (mask != 0) {
                stride = rawStride;
                fmt = rawFmt & IFBD_CTRL_FMT_MASK;
                offset = stride * z.H;
                enable = true;
                ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG,
                           "config dar0 raw mode Mask(%d) dataformat(%d) linestride(%d) frameoffset0(0x%x) r_read_en(%d) "
                           "Scuess",
                           mask, fmt, stride, offset, 1);
            }
        }
        // Replaces what raw mode and the write DMA copy set, except the header offset and slice
        // word. The start becomes the loaded image's address instead of the VIN buffer's.
        if (offline && info->ddrOfflineImgType <= 19) {
            start = record[k];
            stride = off.stride;
            fmt = off.fmt;
            wrap = off.wrap;
            offset = off.offset;
            // DAR1 advances half as far per frame for types 16 and up. With type 16 (8 bits) at
            // 3840 x 2160 the offset is 8,294,400 for DAR0 and 4,147,200 for DAR1.
            if (k == 1 && info->ddrOfflineImgType >= 16) offset /= 2u;
            // Applies to every nonzero offline mode, not only mode 1 as in Dar_Enable. DAR2 and
            // DAR3 keep the decision made there.
            if (k <= 1) enable = true;
        }
        // Must come after the forced enable above: type 19 has no bit depth but passes the test
        // for types up to 19, so DAR0 and DAR1 would otherwise be turned on with a zero stride.
        if (offlineUnsupported) enable = false;
        u32 &lossy = Ch(img, k, IFBD_W_LOSSY);
        // Only bit 0 belongs to this setting, and the rest of the word is kept.
        lossy = (lossy & ~1u) | dar.lossy;
        Ch(img, k, IFBD_W_SLICE) = slice;
        Ch(img, k, IFBD_W_START) = start;
        Ch(img, k, IFBD_W_HEADER) = a[k_darHeader[k]];
        Ch(img, k, IFBD_W_STRIDE) = stride;
        Ch(img, k, IFBD_W_OFFSET) = offset;
        Ch(img, k, IFBD_W_HEADER_OFFSET) = hdrOffset;
        u32 &ctrl = Ch(img, k, IFBD_W_CTRL);
        Set_Fmt_Wrap(ctrl, fmt, wrap);
        Set_Enable(ctrl, enable);
    }
    if (offline && info->ddrOfflineImgType <= 19)
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "r_start_addr0: 0x%x, r_frame_offset0:0x%x", Ch(img, 0, IFBD_W_START),
                   Ch(img, 0, IFBD_W_OFFSET));

    // Step 10.
    const u32 darOffset = Ch(img, 0, IFBD_W_OFFSET);
    // The sizes are the offsets from one frame to the next, not the size of a whole ring. The DAR
    // lines print the image words after all overrides, while the loop channels print the
    // calculated values.
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG,
               "\n RDMA DDR Memory allocated:\n"
               "                 DAR0  :        0x%x, size: %d Byte\n"
               "                 DAR1  :        0x%x, size: %d Byte\n"
               "                 DAR2  :        0x%x, size: %d Byte\n"
               "                 DAR3  :        0x%x, size: %d Byte\n"
               "                 MvInfo:        0x%x, size: %d Byte\n"
               "                 SadInfo:       0x%x, size: %d Byte\n"
               "                 RtnrIir:       0x%x, size: %d Byte\n"
               "                 YtnrIirY:      0x%x, size: %d Byte\n"
               "                 YtnrIirC:      0x%x, size: %d Byte\n"
               "                 YtnrRegMv:     0x%x, size: %d Byte\n"
               "                 LTMHist:       0x%x, size: %d Byte\n"
               "                 PCEHist:       0x%x, size: %d Byte\n"
               "                 DAR0Head:      0x%x, size: %d Byte\n"
               "                 DAR1Head:      0x%x, size: %d Byte\n"
               "                 DAR2Head:      0x%x, size: %d Byte\n"
               "                 RtnrIirHead:   0x%x, size: %d Byte\n"
               "                 YtnrIirYHead:  0x%x, size: %d Byte\n"
               "                 YtnrIirCHead:  0x%x, size: %d Byte\n",
               Ch(img, 0, IFBD_W_START), darOffset, Ch(img, 1, IFBD_W_START), Ch(img, 1, IFBD_W_OFFSET),
               Ch(img, 2, IFBD_W_START), Ch(img, 2, IFBD_W_OFFSET), Ch(img, 3, IFBD_W_START),
               Ch(img, 3, IFBD_W_OFFSET), a[BUF_MV_INFO], z.mvOffset, a[BUF_SAD_INFO], z.sadOffset, a[BUF_RTNR],
               z.rtnrOffset, a[BUF_YTNR_Y], z.ytnrOffset, a[BUF_YTNR_C], z.ytnrOffset, a[BUF_YTNR_MV],
               z.ytnrMvOffset, a[BUF_LTM_HIST], 16384, a[BUF_PCE_HIST], 4096, a[BUF_FBC_H_V0],
               Ch(img, 0, IFBD_W_HEADER_OFFSET), a[BUF_FBC_H_V2], Ch(img, 1, IFBD_W_HEADER_OFFSET), a[BUF_FBC_H_V3],
               Ch(img, 2, IFBD_W_HEADER_OFFSET), a[BUF_FBC_H_R], z.hdrOffset, a[BUF_FBC_YR_Y], z.hdrOffset,
               a[BUF_FBC_YR_C], z.hdrOffset);

    // Step 11.
    cmd_pool_t *pool = pCtx->riNowPool;
    // Up to here only the image has changed; this queues it, eight writes for each of the twelve
    // channels. A failed append is recorded and the remaining words are still queued.
    for (u32 ch : ifbdmods)
        for (u32 w : k_appendWords)
            ret |= Ret_Normalise(
                ISP_Append_Cmd(pool, 0, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE, Ifbd_Reg(ch, w), &Ch(img, ch, w), 0));
    ISP_FE_Exit(&k_desc);
    return ret;
}

s32 ISP_IFBD20_Execute(isp_ctx_t *pCtx)
{
    (void)pCtx;
    ISP_FE_Enter(&k_desc);
    ISP_FE_Exit(&k_desc);
    return RET_OK;
}

s32 ISP_IFBD20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    // IFBD has no parameter events.
    return ISP_FE_Evt_Check(pCtx, pEvt);
}

s32 ISP_IFBD20_Prepare_Stream_Off(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_IFBD20_Image(pCtx);
    if (img == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    // The helper gets the channel list, a function that turns a channel into its control register,
    // and the bits for read enable and reset, so it needs no knowledge of this block's layout.
    const s32 ret = ISP_FE_Channels_Off(pCtx, img, ifbdmods, IFBD_MODS_NUM, Ctrl_Reg, IFBD_CTRL_READ_EN,
                                        IFBD_CTRL_RESET);
    ISP_FE_Exit(&k_desc);
    return ret;
}

s32 ISP_IFBD20_Destroy(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    if (pCtx == nullptr) return RET_BAD_VALUE;
    // Must come before the free, because the only pointers to the image buffers and their managers
    // are in the object.
    ISP_IFBD20_Release_Images(pCtx);
    // Frees the object through its table entry, which also clears the entry.
    Mem_OS_Free(&pCtx->modules[ISP_MOD_IFBD]);
    ISP_FE_Exit(&k_desc);
    return RET_OK;
}

s32 ISP_IFBD20_Dumping(isp_ctx_t *pCtx, u64 dumpMask)
{
    isp_ifbd_ctl_t *ctl = Ctl(pCtx);
    if (ctl == nullptr) return RET_BAD_VALUE;
    return ISP_FE_Dumping(pCtx, &ctl->head, &k_desc, dumpMask);
}

// ---- Direct channel routines ----

s32 ISP_IFBD20_Configure(isp_ctx_t *pCtx, u32 channel, const ifbd_ch_cfg_t *pCfg)
{
    if (!Block_Ready(pCtx, channel) || pCfg == nullptr) return RET_BAD_VALUE;
    isp_reg_image_t *img = ISP_IFBD20_Image(pCtx);
    Ch(img, channel, IFBD_W_START) = pCfg->startAddr;
    Ch(img, channel, IFBD_W_STRIDE) = pCfg->lineStride;
    Ch(img, channel, IFBD_W_OFFSET) = pCfg->frameOffset;
    // The read enable bit is left as the image has it, so configuring a channel neither starts nor
    // stops it.
    Set_Fmt_Wrap(Ch(img, channel, IFBD_W_CTRL), pCfg->dataFormat, pCfg->wrapNum);
    // Written straight to the registers instead of through the command pool, with the control word
    // after the address and geometry.
    for (u32 w : {IFBD_W_START, IFBD_W_STRIDE, IFBD_W_OFFSET, IFBD_W_CTRL})
        ISP_Write_Register(Ifbd_Reg(channel, w), Ch(img, channel, w));
    ISP_FE_LOG(k_logBit, LOG_LEVEL_DBG,
               "IFBD_DAR%d r_start_addr0(0x%x) r_line_stride(%d) r_data_format(%d) wrapNum(%d) frameOffset0(0x%x)",
               channel, pCfg->startAddr, pCfg->lineStride, pCfg->dataFormat & IFBD_CTRL_FMT_MASK, pCfg->wrapNum,
               pCfg->frameOffset);
    return RET_OK;
}

s32 ISP_IFBD20_Reset(isp_ctx_t *pCtx, u32 channel)
{
    if (!Block_Ready(pCtx, channel)) return RET_BAD_VALUE;
    u32 &ctrl = Ch(ISP_IFBD20_Image(pCtx), channel, IFBD_W_CTRL);
    ctrl |= IFBD_CTRL_RESET;
    ISP_Write_Register(Ifbd_Reg(channel, IFBD_W_CTRL), ctrl);
    return RET_OK;
}

s32 ISP_IFBD20_Enable(isp_ctx_t *pCtx, u32 channel, u32 on)
{
    if (!Block_Ready(pCtx, channel)) return RET_BAD_VALUE;
    u32 &ctrl = Ch(ISP_IFBD20_Image(pCtx), channel, IFBD_W_CTRL);
    // Only bit 0 of the argument counts: 1 and 3 enable the channel, 0 and 2 disable it.
    Set_Enable(ctrl, (on & 1u) != 0);
    ISP_Write_Register(Ifbd_Reg(channel, IFBD_W_CTRL), ctrl);
    return RET_OK;
}

s32 ISP_IFBD20_Config_Offline(isp_ctx_t *pCtx, u32 channel, const ifbd_ch_cfg_t *pCfg, u32 imageType)
{
    (void)imageType;
    if (!Block_Ready(pCtx, channel) || pCfg == nullptr) return RET_BAD_VALUE;
    // The order matters: reading is stopped, a new start of line is awaited so the channel is not
    // reconfigured in the middle of its old frame, then it is reset, given its new geometry and
    // started. If the wait times out after about two seconds, the sequence goes on all the same.
    ISP_IFBD20_Enable(pCtx, channel, 0);
    u32 cam = pCtx->camId;
    ISP_Evt_Wait_Unlocked(pCtx, Wait_Shadow, &cam);
    ISP_IFBD20_Reset(pCtx, channel);
    ISP_IFBD20_Configure(pCtx, channel, pCfg);
    ISP_IFBD20_Enable(pCtx, channel, 1);
    return RET_OK;
}

s32 ISP_IFBD20_Set_Frame_Index(isp_ctx_t *pCtx, u32 channel, u32 index, u32 restore)
{
    if (!Block_Ready(pCtx, channel)) return RET_BAD_VALUE;
    isp_reg_image_t *img = ISP_IFBD20_Image(pCtx);
    u32 &start = Ch(img, channel, IFBD_W_START);
    u32 &ctrl = Ch(img, channel, IFBD_W_CTRL);
    // Saves the ring, then points the channel at one frame of it: start 0x80000000, offset
    // 0xBDD800 and index 2 give 0x817BB000. Clearing the wrap field keeps the channel on that
    // frame. Restore before choosing another index, since a second call here would save the moved
    // address and the zero wrap as the old values.
    if (restore == 0) {
        uStartAddr0Old[channel] = start;
        uWrapNumOld[channel] = (ctrl >> IFBD_CTRL_WRAP_SHIFT) & 0xFFu;
        start = uStartAddr0Old[channel] + index * Ch(img, channel, IFBD_W_OFFSET);
        ctrl &= ~IFBD_CTRL_WRAP_MASK;
    } else {
        // Needs an earlier call with restore 0 for this channel; before one, the saved address and
        // wrap are both 0.
        start = uStartAddr0Old[channel];
        ctrl = (ctrl & ~IFBD_CTRL_WRAP_MASK) | ((uWrapNumOld[channel] & 0xFFu) << IFBD_CTRL_WRAP_SHIFT);
    }
    ISP_Write_Register(Ifbd_Reg(channel, IFBD_W_CTRL), ctrl);
    ISP_Write_Register(Ifbd_Reg(channel, IFBD_W_START), start);
    return RET_OK;
}

s32 ISP_IFBD20_Update_DAR_Start_Addr(isp_ctx_t *pCtx, u32 channel, u32 start, u32 headerStart, u32 wrapCount)
{
    if (!Block_Ready(pCtx, channel)) return RET_BAD_VALUE;
    isp_reg_image_t *img = ISP_IFBD20_Image(pCtx);
    // Only the low 8 bits select the slot, the width of the wrap field: 257 selects slot 1. The
    // log below prints the full count.
    const u32 n = wrapCount & 0xFFu;
    // Data and header move by the same number of slots, each with its own offset, so that a
    // compressed frame keeps its matching header.
    Ch(img, channel, IFBD_W_START) = start + n * Ch(img, channel, IFBD_W_OFFSET);
    Ch(img, channel, IFBD_W_HEADER) = headerStart + n * Ch(img, channel, IFBD_W_HEADER_OFFSET);
    // One batch covers two words beginning at the start address, so the header word must directly
    // follow it, both in the image and in the registers.
    const s32 ret = ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, 0, 2, ISP_CMD_WRITE, Ifbd_Reg(channel, IFBD_W_START),
                                         &Ch(img, channel, IFBD_W_START), 0);
    const u32 mc = pCtx->info != nullptr ? pCtx->info->multiCamMode : 0u;
    ISP_FE_LOG(k_logBit, LOG_LEVEL_INFO,
               "CID:%d, FrameN:%6d, multiCamMode:%d, mod:%d, wrapCnt:%d, r_start_addr0:0x%8x, r_start_addr1:0x%8x",
               pCtx->camId, pCtx->frameNum, mc, channel, wrapCount, Ch(img, channel, IFBD_W_START),
               Ch(img, channel, IFBD_W_HEADER));
    return ret;
}

// ---- DDR offline image loader ----

namespace {

// One DMA buffer of size bytes for the camera's offline input, taken from a manager of its own.
s32 Take_Image_Buffer(isp_ctx_t *ctx, isp_ifbd_ctl_t *ctl, u32 slot, u64 size)
{
    stream_info_t si;
    memset(&si, 0, sizeof si);
    si.camId = static_cast<u16>(ctx->camId);
    si.streamId = IFBD_DDR_STREAM_ID;
    // Described in bytes: an image-format description would size the buffer by the image type.
    si.width = static_cast<u32>(size);
    // One line whose width is the byte count. The width field is 32 bits, so the size must fit;
    // the loader rejects larger totals before it calls this.
    si.height = 1;
    si.format = IMAGE_FORMAT_BYTE;
    si.maxBufNum = 1;
    // The channel is given a single start address, so the memory must be physically contiguous,
    // which CMA provides.
    si.allocType = STREAM_ALLOC_CMA;
    stream_buf_mgr_t *mgr = Stream_Buf_Mgr_Create(&si);
    if (mgr == nullptr) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_ERR, "create buffer manager failed");
        return RET_NO_MEMORY;
    }
    stream_buf_t *buf = mgr->Get != nullptr ? mgr->Get(mgr, 0) : nullptr;
    // A buffer without a CPU mapping is of no use here, because the file is read into it through
    // that address.
    if (buf == nullptr || buf->pHwBuf == nullptr || buf->pHwBuf->virtAddr == 0) {
        // The buffer goes back to its manager before the manager is destroyed.
        if (buf != nullptr && mgr->Return != nullptr) mgr->Return(mgr, buf);
        Stream_Buf_Mgr_Destroy(&mgr);
        ISP_FE_LOG(k_logBit, LOG_LEVEL_ERR, "create buffer manager failed");
        return RET_NO_MEMORY;
    }
    // Stored only on success, so a slot holds both the manager and its buffer or neither.
    // ISP_IFBD20_Release_Images gives them back.
    ctl->pImgMgr[slot] = mgr;
    ctl->pImgBuf[slot] = buf;
    return RET_OK;
}

u8 *Cpu_Of(const stream_buf_t *buf) { return reinterpret_cast<u8 *>(buf->pHwBuf->virtAddr); }
u32 Phys_Of(const stream_buf_t *buf) { return static_cast<u32>(buf->pHwBuf->phyAddr); }

// A regular file opened for reading, or none (a directory or device is no image).
FILE *Open_Image(const char *name)
{
    FILE *f = fopen(name, "rb");
    if (f == nullptr) return nullptr;
    struct stat st;
    // Tests the file that is already open rather than its name, so the file checked is the one
    // that will be read.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        return nullptr;
    }
    return f;
}

}  // namespace

// Can be called repeatedly: empty slots are skipped and released ones are cleared. The loader
// calls it before each new load, and Destroy before the object goes.
void ISP_IFBD20_Release_Images(isp_ctx_t *pCtx)
{
    isp_ifbd_ctl_t *ctl = Ctl(pCtx);
    if (ctl == nullptr) return;
    for (u32 i = 0; i < IFBD_IMAGE_NUM; ++i) {
        stream_buf_mgr_t *mgr = ctl->pImgMgr[i];
        if (mgr == nullptr) continue;
        if (ctl->pImgBuf[i] != nullptr && mgr->Return != nullptr) mgr->Return(mgr, ctl->pImgBuf[i]);
        ctl->pImgBuf[i] = nullptr;
        if (Stream_Buf_Mgr_Destroy(&mgr) != RET_OK) LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
        // The destroy call got the address of a local copy, so the slot has to be cleared here, or
        // the next release would use a dead manager. This happens even when the destroy reports an
        // error.
        ctl->pImgMgr[i] = nullptr;
    }
}

s32 ISP_IFBD20_Ddr_Offline_Load_Image(isp_ctx_t *pCtx, u32 *record, u32 height, u32 stride, u32 imageCount)
{
    isp_ifbd_ctl_t *ctl = Ctl(pCtx);
    if (ctl == nullptr || pCtx->info == nullptr || record == nullptr) {
        LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const isp_info_t *info = pCtx->info;
    const u32 procNum = info->ddrOfflineProcNum;
    const u32 v = info->validContextNum;
    // All frames of one image: 5,760 * 2,160 * 4 frames = 49,766,400 bytes. The first image needs
    // this once per context, so 99,532,800 for two; the total must fit the 32-bit size of the
    // buffer description.
    const u64 len = static_cast<u64>(stride) * height * procNum;
    const u64 total = len * (v > 1 ? v : 1u);
    if (total > 0xFFFFFFFFu) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_ERR, "image of %llu bytes is too large", static_cast<unsigned long long>(total));
        return RET_BAD_VALUE;
    }
    // A new load replaces the images of the last one.
    ISP_IFBD20_Release_Images(pCtx);
    // A size of 0 still takes a one-byte buffer, so slot 0 is always filled when this step
    // succeeds.
    s32 ret = Take_Image_Buffer(pCtx, ctl, 0, total != 0 ? total : 1u);
    if (ret != RET_OK) return ret;
    if (imageCount == 0) return RET_OK;

    const u32 n = imageCount < IFBD_IMAGE_NUM ? imageCount : IFBD_IMAGE_NUM;
    // Starts as nulls, so the cleanup paths can walk all the slots however many files were opened.
    FILE *files[IFBD_IMAGE_NUM] = {};
    bool missing = false;
    // All files are opened before any is read. If one is missing, the load ends with the caller's
    // record untouched.
    for (u32 i = 0; i < n; ++i) {
        files[i] = Open_Image(k_imageFiles[i]);
        missing = missing || files[i] == nullptr;
    }
    // The first buffer is already taken at this point and stays in its slot until the next load or
    // Destroy releases it.
    if (missing) {
        for (FILE *f : files)
            if (f != nullptr) fclose(f);
        ISP_FE_LOG(k_logBit, LOG_LEVEL_ERR, "load image failed!");
        return RET_NOTHING_TO_DO;
    }
    // The second and third images each get memory of their own.
    for (u32 i = 1; i < n && ret == RET_OK; ++i) ret = Take_Image_Buffer(pCtx, ctl, i, len != 0 ? len : 1u);
    // Buffers taken before the failure also stay in their slots for the next release; only the
    // files have to be closed here.
    if (ret != RET_OK) {
        for (FILE *f : files)
            if (f != nullptr) fclose(f);
        return ret;
    }
    // Counts down and stops before slot 0: three images give 2, then 1, and a single image gives
    // no pass. Slot 0 is handled separately because it also holds the copies for the other
    // contexts.
    for (u32 i = n; i-- > 1;) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "loading image from %s", k_imageFiles[i]);
        (void)fread(Cpu_Of(ctl->pImgBuf[i]), 1, len, files[i]);
        record[i] = Phys_Of(ctl->pImgBuf[i]);
        fclose(files[i]);
    }
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "loading image from %s", k_imageFiles[0]);
    u8 *cpu = Cpu_Of(ctl->pImgBuf[0]);
    u64 readSize = fread(cpu, 1, len, files[0]);
    fclose(files[0]);
    // Every further context gets its own copy of the first image, len bytes apart: with 49,766,400
    // bytes and two contexts the second copy starts at that offset. Copies are made only after a
    // full read.
    if (v > 1 && readSize == len) {
        for (u32 c = 1; c < v; ++c) memcpy(cpu + c * len, cpu, len);
        readSize = len * v;
    }
    record[0] = Phys_Of(ctl->pImgBuf[0]);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG,
               "read_size=%d, imgsize=%d, ddrOfflineProcNum=%d, validContextNum=%d, ddrOfflineImgType=%d, "
               "longAddr:0x%x, virtual addr:0x%x",
               static_cast<s32>(readSize), stride * height, procNum, v, info->ddrOfflineImgType, record[0],
               static_cast<u32>(reinterpret_cast<uintptr_t>(cpu)));
    return RET_OK;
}
