// IFBC's parameter events and output dumps (see isp_ifbc20_api.h). Register edits go into the
// owners' images and to the hardware at once.
#include "ifbc/ifbc20/isp_ifbc20_api.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "csc2/csc2_10/isp_csc2_10.h"
#include "event_types.h"
#include "ifbc/ifbc20/isp_ifbc20.h"
#include "image_format.h"
#include "isp_common.h"
#include "isp_dma_if.h"
#include "isp_fe_skeleton.h"
#include "isp_hw_if.h"
#include "isp_inter_buf_mgr.h"
#include "isp_isr.h"
#include "isp_mem_m4.h"
#include "isp_node.h"
#include "isp_submod_common.h"
#include "top/top20/isp_top20.h"
#include "vin/vin20/isp_vin.h"
#include "vin/vin20/isp_vin20_dump.h"

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_IFBC;
constexpr u32 k_chRgb = 13u, k_chLuma = 16u, k_chChroma = 17u;
constexpr u32 k_topPath = 0x83C00040u;
constexpr u32 k_vinEnable = 0x83C00B68u;  // bit 0: VIN runs
constexpr u32 k_csc2Fmt1 = ISP_CSC2_FMT0 + 4u;
constexpr u32 k_kindNr = 9u;
constexpr const char *k_busy = "Waring! dump function is busy.";
constexpr const char *k_zero = "Warning ! dump number is zero.";

// File counters by kind (4 and 5 share one, 6 and 7 another): zero at process start, never reset.
u32 g_kindCnt[9] = {};
u32 g_nrCnt[11] = {};
// The kind of each group's dump in progress, per hardware context: an RGB and a YUV dump may run
// together, each saves its own kind.
u32 g_rgbKind[ISP_CAM_NUM] = {};
u32 g_yuvKind[ISP_CAM_NUM] = {};

// A dump on an output that also streams (its channel enabled and not a dump when the dump
// starts): what the stream had, so the stop leaves the stream writing and the save gives the
// channel, its done bit's mask and the output's format words back instead of switching them off.
struct stream_words {
    std::atomic<bool> streaming{false};
    u32 w[IFBC_CH_WORDS] = {};
};
stream_words g_stream[IFBC_CH_NUM];
struct group_words {
    u32 mask = 0;  // the done bit's mask bit as it was
    u32 path = 0, conv = 0;
};
group_words g_rgbWords, g_yuvWords;

// What tells a group's ring completion from any other done bit of its output: the ring starts at
// slot 0 with the last write that programs it (the reset, carried by the later control writes),
// and only then is it armed, with the time taken after that write. The kernel stamps each
// interrupt event with the monotonic time it was queued, in the same step that wrote the frame:
// an event queued before the arming time may be the stream's own (its output streamed until the
// ring took the channel over) or the end of a pass the channel wrote before the reset, which the
// reset lets the ring overwrite. So a one-slot ring's done counts only when queued after the
// arming time; a longer ring's only when the channel reports its last slot as the slot it last
// wrote, which after the reset only this pass can reach (its stamp then does not matter: a pass
// that ends between the reset and the arming is still this dump's).
// Each arming is a new dump: the stop a done asks for names the dump it ended, so a stop that
// arrives after that dump was saved (the save stopped its channel) leaves a newer dump's ring alone.
struct dump_arm {
    std::atomic<u64> sinceNs{0};
    std::atomic<u32> wrap{0};
    std::atomic<u32> gen{0};
    std::atomic<u32> stopGen{0};  // the dump a pending stop ends, 0 none
};
dump_arm g_rgbArm, g_yuvArm;

// The arming of the group a VOUT0 (0x2000) or VOUT3 (0x10000) done ends; other bits: none.
dump_arm *Arm_Of(u32 status) { return status == 0x2000u ? &g_rgbArm : status == 0x10000u ? &g_yuvArm : nullptr; }

u64 Monotonic_Ns(void)
{
    // steady_clock is CLOCK_MONOTONIC, the clock of the events' stamps.
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Before the ring's first register write: no done counts until Arm.
void Disarm(dump_arm &a) { a.sinceNs.store(0); }

// After the ring's last register write.
void Arm(dump_arm &a, u32 wrap)
{
    a.wrap.store(wrap);
    u32 g = a.gen.load() + 1u;
    if (g == 0) g = 1;
    a.gen.store(g);
    a.sinceNs.store(Monotonic_Ns());
}

u32 &Ch(isp_reg_image_t *img, u32 ch, u32 w) { return *Isp_Reg_Word(img, Ifbc_Reg(ch, w)); }
u32 Field(u32 v, u32 shift, u32 width) { return (v >> shift) & ((1u << width) - 1u); }
u32 A32(u32 x) { return (x + 31u) & ~31u; }
u32 Ctx_Index(const isp_ctx_t *ctx) { return ctx->frameIdx % ISP_CAM_NUM; }

std::atomic_ref<u8> Pending(u8 &flag) { return std::atomic_ref<u8>(flag); }

void Keep_Stream(isp_reg_image_t *img, u32 ch)
{
    stream_words &b = g_stream[ch];
    for (u32 w = 0; w < IFBC_CH_WORDS; ++w) b.w[w] = Ch(img, ch, w);
    const u32 c = b.w[IFBC_W_CTRL];
    b.streaming.store((c & IFBC_CTRL_DUMP_EN) != 0 && (c & IFBC_CTRL_BIT17) == 0 && b.w[IFBC_W_START] != 0);
}

// The stream's words back into the image and the hardware; false when the channel did not stream.
bool Give_Back_Stream(isp_reg_image_t *img, u32 ch)
{
    stream_words &b = g_stream[ch];
    if (!b.streaming.exchange(false)) return false;
    for (u32 w : {IFBC_W_START, IFBC_W_STRIDE, IFBC_W_OFFSET, IFBC_W_CTRL}) {
        Ch(img, ch, w) = b.w[w];
        ISP_Write_Register(Ifbc_Reg(ch, w), b.w[w]);
    }
    return true;
}

// A word of another block's image: changed and written at once; the hardware word is the base
// when read is set.
void Edit(u32 *w, u32 addr, u32 clear, u32 set, bool read)
{
    const u32 v = ((read || w == nullptr ? ISP_Read_Register(addr) : *w) & ~clear) | set;
    if (w != nullptr) *w = v;
    ISP_Write_Register(addr, v);
}
void Top_Edit(isp_ctx_t *ctx, u32 addr, u32 clear, u32 set, bool read)
{
    Edit(Isp_Reg_Word(ISP_TOP20_Image(ctx), addr), addr, clear, set, read);
}

struct kind_info {
    bool yuv;
    u32 strideNum, strideDen;  // stride = a32(w x num / den)
    u32 bufHalves;             // buffer bytes per frame = Y x halves / 2
    u32 fmt;
    u32 bit6, bit7;
    bool is422;
};

constexpr kind_info k_kinds[9] = {
    {false, 4, 1, 2, 7, 1, 0, false},  // 0 RGB888 (4 bytes a pixel)
    {false, 4, 1, 2, 8, 0, 0, false},  // 1 RGB10
    {false, 2, 1, 2, 0, 0, 0, false},  // 2 RGB565: no request starts it
    {false, 3, 1, 2, 7, 0, 0, false},  // 3 RGB24: 3 x a32(w)
    {true, 1, 1, 3, 1, 0, 0, false},   // 4 YUV420 8-bit
    {true, 5, 4, 3, 1, 0, 1, false},   // 5 YUV420 10-bit
    {true, 1, 1, 4, 1, 0, 0, true},    // 6 YUV422 8-bit
    {true, 5, 4, 4, 1, 0, 1, true},    // 7 YUV422 10-bit
    {true, 2, 1, 3, 14, 0, 0, false},  // 8 P010
};

u32 Stride_Of(u32 kind, u32 w)
{
    if (kind == 3) return 3u * A32(w);
    const kind_info &k = k_kinds[kind];
    return A32(static_cast<u32>(static_cast<u64>(w) * k.strideNum / k.strideDen));
}

// The kind's file name (its counter advanced); false for a kind without one.
bool Make_Name(u32 kind, u32 camId, char *name, size_t size)
{
    const unsigned cam = camId & 0xFu;
    switch (kind) {
    case 0: snprintf(name, size, "R888%xA%02u.rgb", cam, g_kindCnt[0]++); return true;
    case 1: snprintf(name, size, "R10AA%02u.rgb", g_kindCnt[1]++); return true;
    case 2: snprintf(name, size, "R565AA%02u.rgb", g_kindCnt[2]++); return true;
    case 3: snprintf(name, size, "R24%xA%02u.rgb", cam, g_kindCnt[3]++); return true;
    case 4:
    case 5: snprintf(name, size, "Y420%xA%02u.yuv", cam, g_kindCnt[4]++); return true;
    case 6:
    case 7: snprintf(name, size, "Y422AA%02u.yuv", g_kindCnt[6]++); return true;
    case 8: snprintf(name, size, "P010%xA%02u.yuv", cam, g_kindCnt[8]++); return true;
    default: return false;
    }
}

struct nr_info {
    u32 type;
    u32 bufId;
    const char *name;
};
constexpr nr_info k_nr[] = {
    {4, BUF_MV_INFO, "MVDMV%02u.raw"},  {5, BUF_SAD_INFO, "MVDSAD%02u.raw"}, {7, BUF_RTNR, "RIIR%02u.raw"},
    {8, BUF_YTNR_Y, "IIRY%02u.raw"},    {9, BUF_YTNR_C, "IIRC%02u.raw"},     {10, BUF_YTNR_MV, "YTNRMV%02u.raw"},
};
const nr_info *Nr_Of(u32 type)
{
    for (const nr_info &n : k_nr)
        if (n.type == type) return &n;
    return nullptr;
}

// Simultaneous mode: the kind and the camera the dump's frames start with.
void Note_Simultaneous(isp_ctx_t *ctx, u32 kind)
{
    isp_shared_info_t &g = g_ispGlobalSharedInfo;
    g.simultaneousDumpType = static_cast<u8>(kind);
    const u32 v = ctx->info != nullptr ? ctx->info->validContextNum : 0u;
    g.simultaneousNextCam = static_cast<u8>(v != 0 ? (ctx->camId + 1u) % v : ctx->camId + 1u);
}

// In simultaneous mode the two groups share the one set of cameras' frames: one at a time.
bool Other_Group_Busy(bool yuv)
{
    const isp_shared_info_t &g = g_ispGlobalSharedInfo;
    if (g.simultaneousDumpEn == 0) return false;
    return yuv ? Pending(g_ispGlobalSharedInfo.vout0BufPending).load() != 0
               : Pending(g_ispGlobalSharedInfo.vout3BufPending).load() != 0;
}

// An RGB and a YUV dump may run together: each group has its own buffer (the YUV group the one
// named for its luma output), so neither writes into nor frees the other's.
u32 Group_Buffer(bool yuv) { return yuv ? BUF_VOUT3 : BUF_VOUT0; }

void Free_Dump(isp_ctx_t *ctx, bool yuv, s32 *pRet)
{
    inter_buf_mgr_t *m = ctx->pInterBufMgr;
    if (m == nullptr || m->Free == nullptr) return;
    *pRet |= Ret_Normalise(m->Free(m, Group_Buffer(yuv)));
}

// The CPU address of a group's buffer, or null.
u8 *Group_Virt(isp_ctx_t *ctx, bool yuv)
{
    inter_buf_mgr_t *m = ctx->pInterBufMgr;
    void *virt = nullptr;
    if (m == nullptr || m->Get_Virt_Addr == nullptr || m->Get_Virt_Addr(m, Group_Buffer(yuv), &virt) != 0)
        return nullptr;
    return static_cast<u8 *>(virt);
}

// What a group's start checks first: its own dump or the other group's (in simultaneous mode)
// still pending refuses it; a count of 0 is taken as 1 unless refuseZero. The frame count N,
// limited to 1..256 (N - 1 goes into the channel's 8-bit wrap number), into *pN and evt->data;
// false when the start goes no further (*pRet its result).
bool Start_Checks(isp_ctx_t *ctx, node_event_t *evt, bool yuv, bool refuseZero, u32 *pN, s32 *pRet)
{
    isp_shared_info_t &g = g_ispGlobalSharedInfo;
    *pRet = RET_OK;
    if (Pending(yuv ? g.vout3BufPending : g.vout0BufPending).load() != 0 || Other_Group_Busy(yuv)) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "%s", k_busy);
        return false;
    }
    if (evt->data == 0) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "%s", k_zero);
        if (refuseZero) return false;
        evt->data = 1;
    }
    if (ISP_IFBC20_Image(ctx) == nullptr || ctx->share == nullptr) {
        *pRet = RET_BAD_VALUE;
        return false;
    }
    *pN = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 1, 256));
    evt->data = *pN;
    return true;
}

s32 Start_Rgb(isp_ctx_t *ctx, node_event_t *evt, u32 kind)
{
    isp_shared_info_t &g = g_ispGlobalSharedInfo;
    u32 n = 0;
    s32 ret = RET_OK;
    if (!Start_Checks(ctx, evt, false, kind == 3, &n, &ret)) return ret;
    isp_reg_image_t *img = ISP_IFBC20_Image(ctx);
    const isp_share_t *sh = ctx->share;
    const u32 w = sh->displayWidth, h = sh->displayHeight;
    const u32 stride = Stride_Of(kind, w);
    const u32 Y = h * stride;
    u64 phys = 0;
    void *virt = nullptr;
    const s32 rc = ISP_Dump_Buffer_Alloc(ctx, n, Y, Group_Buffer(false), &phys, &virt);
    if (rc != RET_OK) {
        // Nothing may write where nothing was allocated: no channel, no flag.
        ISP_FE_LOG(k_logBit, LOG_LEVEL_ERR, "CID:%d, output dump buffer of %u frames x %u bytes not allocated: %d",
                   ctx->camId, n, Y, rc);
        s32 ignored = 0;
        Free_Dump(ctx, false, &ignored);
        return rc;
    }
    g_ifbcCtl.voutDumpType[Ctx_Index(ctx)] = kind;
    g_rgbKind[Ctx_Index(ctx)] = kind;
    if (g.simultaneousDumpEn != 0)
        Note_Simultaneous(ctx, kind);
    else
        Top_Edit(ctx, TOP_REG_DBG, 0xFu << 8, ((ctx->camId & 0xFu) << 8) | (1u << 20), false);
    Top_Edit(ctx, k_topPath, 0, 3u, false);
    pl_buffer_t *pl = Isp_Get_Buffer_Address(ctx->camId);
    if (pl != nullptr) {
        pl->voutPhyAddr = phys;
        pl->voutVirAddr = reinterpret_cast<u64>(virt);
    }
    const kind_info &k = k_kinds[kind];
    Keep_Stream(img, k_chRgb);
    g_rgbWords.mask = ISP_Read_Register(TOP_REG_IRQ0_MASK) & (1u << 13);
    ifbc_ch_cfg_t cfg{static_cast<u32>(phys), stride, Y, 0, k.bit6, k.fmt, 1, 1, n - 1u, k.bit7};
    Disarm(g_rgbArm);
    ISP_IFBC20_Configure(ctx, k_chRgb, &cfg);
    // Reset before enabling (the reset bit stays in the image word, so the enabling write starts
    // the ring at slot 0): enabled first, the channel could write frames, even a whole pass,
    // before the reset restarts it over them.
    ISP_IFBC20_Reset(ctx, k_chRgb);
    ISP_IFBC20_Dump_Enable(ctx, k_chRgb, 1);
    Arm(g_rgbArm, n - 1u);
    Top_Edit(ctx, TOP_REG_IRQ0_MASK, 1u << 13, 0, true);
    Pending(g.vout0BufPending).store(1);
    const u32 *mask = Isp_Reg_Word(ISP_TOP20_Image(ctx), TOP_REG_IRQ0_MASK);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG,
               "CID:%d, frameN:%6d, intMask:0x%x, voutDumpType:%d, vout0_addr:0x%x,dumpCnt:%d, lineStride:%4d, "
               "imgSize:%4dx%4d",
               ctx->camId, ctx->frameNum, mask != nullptr ? *mask : 0u, kind, Ch(img, k_chRgb, IFBC_W_START), n,
               kind == 3 ? stride / 3u : stride / 4u, w, h);
    return RET_OK;
}

s32 Start_Yuv(isp_ctx_t *ctx, node_event_t *evt, u32 kind)
{
    isp_shared_info_t &g = g_ispGlobalSharedInfo;
    u32 n = 0;
    s32 ret = RET_OK;
    if (!Start_Checks(ctx, evt, true, false, &n, &ret)) return ret;
    isp_reg_image_t *img = ISP_IFBC20_Image(ctx);
    const isp_share_t *sh = ctx->share;
    const kind_info &k = k_kinds[kind];
    const u32 w = sh->displayWidth, h = sh->displayHeight;
    const u32 stride = Stride_Of(kind, w);
    const u32 Y = h * stride;
    const u32 chromaFrame = k.is422 ? Y : Y / 2u;
    // The chroma ring starts at the next 128-byte boundary after the luma ring: the buffer holds
    // that gap too.
    const u64 lumaRing = static_cast<u64>(n) * Y;
    const u64 chromaAt = (lumaRing + 127u) & ~127ull;
    const u64 total = chromaAt + static_cast<u64>(n) * chromaFrame;
    if (total > 0xFFFFFFFFull) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_ERR, "CID:%d, output dump of %u frames too large", ctx->camId, n);
        return RET_BAD_VALUE;
    }
    u64 phys = 0;
    void *virt = nullptr;
    const s32 rc = ISP_Dump_Buffer_Alloc(ctx, 1, static_cast<u32>(total), Group_Buffer(true), &phys, &virt);
    if (rc != RET_OK) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_ERR, "CID:%d, output dump buffer of %u bytes not allocated: %d", ctx->camId,
                   static_cast<u32>(total), rc);
        s32 ignored = 0;
        Free_Dump(ctx, true, &ignored);
        return rc;
    }
    Keep_Stream(img, k_chLuma);
    Keep_Stream(img, k_chChroma);
    g_yuvWords.mask = ISP_Read_Register(TOP_REG_IRQ0_MASK) & (1u << 16);
    Disarm(g_yuvArm);
    // Every kind restarts both rings at slot 0 (the reset bit stays in the image words, so the
    // configuring and enabling writes below carry it): a 4:2:2 ring left at the end of an earlier
    // pass would otherwise write nothing, or report that pass's last slot as this one's.
    ISP_IFBC20_Reset(ctx, k_chLuma);
    ISP_IFBC20_Reset(ctx, k_chChroma);
    g_ifbcCtl.voutDumpType[Ctx_Index(ctx)] = kind;
    g_yuvKind[Ctx_Index(ctx)] = kind;
    const bool nv21 = sh->outStreamNum > 1 && sh->outStream[1].format == IMAGE_FORMAT_NV21;
    u32 *path = Isp_Reg_Word(ISP_TOP20_Image(ctx), k_topPath);
    u32 *conv = ISP_Submod_Other_Word(ctx, ISP_MOD_CSC2, k_csc2Fmt1);
    g_yuvWords.path = path != nullptr ? *path : 0u;
    g_yuvWords.conv = conv != nullptr ? *conv : 0u;
    if (path != nullptr) *path = (*path & ~(0xFu << 6)) | ((k.is422 ? 0x5u : 0x9u) << 6);
    if (conv != nullptr) {
        *conv &= ~(3u << 4);
        if (k.is422) {
            *conv |= 2u << 4;
        } else {
            *conv |= 1u << 4;
            if (nv21) *conv |= 1u << 1;
        }
    }
    if (g.simultaneousDumpEn != 0)
        Note_Simultaneous(ctx, kind);
    else
        Top_Edit(ctx, TOP_REG_DBG, 0xFu << 12, ((ctx->camId & 0xFu) << 12) | (1u << 21), false);
    if (path != nullptr) ISP_Write_Register(k_topPath, *path);
    if (conv != nullptr) ISP_Write_Register(k_csc2Fmt1, *conv);
    pl_buffer_t *pl = Isp_Get_Buffer_Address(ctx->camId);
    if (pl != nullptr) {
        pl->voutPhyAddr = phys;
        pl->voutVirAddr = reinterpret_cast<u64>(virt);
    }
    if (kind == 4 || kind == 5 || kind == 8)
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "CID:%d, *voutPhyAddr:0x%x, *voutVirAddr: 0x%x", ctx->camId,
                   static_cast<u32>(phys), static_cast<u32>(reinterpret_cast<uintptr_t>(virt)));
    const ifbc_ch_cfg_t cfg{static_cast<u32>(phys), stride, Y, 0, 0, k.fmt, 1, 1, n - 1u, k.bit7};
    ifbc_ch_cfg_t chroma = cfg;
    chroma.startAddr = static_cast<u32>(phys + chromaAt);
    chroma.frameOffset = chromaFrame;
    // The chroma partner first: a luma channel that streams becomes a ring with its configuring
    // write, and that ring writes its chroma at once.
    ISP_IFBC20_Configure(ctx, k_chChroma, &chroma);
    ISP_IFBC20_Configure(ctx, k_chLuma, &cfg);
    ISP_IFBC20_Dump_Enable(ctx, k_chLuma, 1);
    ISP_IFBC20_Dump_Enable(ctx, k_chChroma, 1);
    Arm(g_yuvArm, n - 1u);
    Top_Edit(ctx, TOP_REG_IRQ0_MASK, 1u << 16, 0, true);
    Pending(g.vout3BufPending).store(1);
    const u32 *mask = Isp_Reg_Word(ISP_TOP20_Image(ctx), TOP_REG_IRQ0_MASK);
    const u32 m = mask != nullptr ? *mask : 0u;
    if (kind == 4 || kind == 5 || kind == 8)
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG,
                   "CID:%d, frameN:%6d, intMask:0x%x, voutDumpType:%d, vout3_addr:0x%x, vout4_addr:0x%x,dumpCnt:%d, "
                   "lineStride:%4d, frameOffset:%4d, imgSize:%4dx%4d",
                   ctx->camId, ctx->frameNum, m, kind, Ch(img, k_chLuma, IFBC_W_START),
                   Ch(img, k_chChroma, IFBC_W_START), n, stride, Y, w, h);
    else
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG,
                   "CID:%d, frameN:%6d, intMask:0x%x, voutDumpType:%d, vout3_addr:0x%x, vout4_addr:0x%x,dumpCnt:%d, "
                   "lineStride:%4d, imgSize:%4dx%4d",
                   ctx->camId, ctx->frameNum, m, kind, Ch(img, k_chLuma, IFBC_W_START),
                   Ch(img, k_chChroma, IFBC_W_START), n, stride, w, h);
    return RET_OK;
}

s32 Start_Nr(isp_ctx_t *ctx, node_event_t *evt)
{
    isp_shared_info_t &g = g_ispGlobalSharedInfo;
    if (g.simultaneousDumpEn != 0) {
        g.simultaneousDumpEn = 0;
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "Warning ! DUMP_NR_INFO not support Dump Simultaneous.");
    }
    if (Pending(g.ifbcBufPending).load() != 0) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "%s", k_busy);
        return RET_OK;
    }
    const u32 type = g_ifbcCtl.nrInfoType[Ctx_Index(ctx)];
    // A type without a buffer would leave the flag set for good: no interrupt ever saves it.
    if (Nr_Of(type) == nullptr) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "The NR info type is not supported");
        return RET_OK;
    }
    g_ifbcCtl.voutDumpType[Ctx_Index(ctx)] = k_kindNr;
    if (evt->data == 0) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "%s", k_zero);
        evt->data = 1;
    }
    Top_Edit(ctx, TOP_REG_IRQ0_MASK, 1u << type, 0, true);
    Pending(g.ifbcBufPending).store(1);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "Interrupt_Enable: mask: 0x%x, BufPending:%d ", 1u << type,
               Pending(g.ifbcBufPending).load());
    return RET_OK;
}

// 0x30003: the finished channel's control word replaced by a reset alone (by the stream's own
// word when the output streams: the dump ends, the stream goes on); the image keeps its words for
// the save.
void Stop_Channel(u32 ch)
{
    const stream_words &b = g_stream[ch];
    ISP_Write_Register(Ifbc_Reg(ch, IFBC_W_CTRL), b.streaming.load() ? b.w[IFBC_W_CTRL] : IFBC_CTRL_RESET);
}

s32 Stop(u32 status)
{
    // A stop that a ring's done asked for ends that dump only: once it is saved and another
    // started, the newer ring is not this stop's.
    dump_arm *a = Arm_Of(status);
    if (a != nullptr) {
        const u32 due = a->stopGen.exchange(0);
        if (due != 0 && due != a->gen.load()) {
            ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "stop of done 0x%x comes after its dump was saved: ignored", status);
            return RET_OK;
        }
    }
    switch (status) {
    case 0x2000u: Stop_Channel(13); break;
    case 0x4000u: Stop_Channel(14); break;
    case 0x8000u: Stop_Channel(15); break;
    case 0x10000u:
        Stop_Channel(16);
        Stop_Channel(17);
        break;
    default: break;
    }
    return RET_OK;
}

// The name with one character replaced by the camera slot's digit (simultaneous mode).
void Slot_Name(u32 kind, const char *name, u32 slot, char *out, size_t size)
{
    snprintf(out, size, "%s", name);
    if (kind == 8) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "Image type is not supported");
        return;
    }
    const size_t at = kind == 1 || kind == 3 ? 3u : 4u;
    out[at] = static_cast<char>('0' + slot % 10u);
}

s32 Save_Rgb(isp_ctx_t *ctx, u32 kind, const char *name, bool simultaneous)
{
    isp_reg_image_t *img = ISP_IFBC20_Image(ctx);
    isp_shared_info_t &g = g_ispGlobalSharedInfo;
    u32 &ctrl = Ch(img, k_chRgb, IFBC_W_CTRL);
    const u32 frames = Field(ctrl, IFBC_CTRL_WRAP_SHIFT, 8) + 1u;
    const u32 offset = Ch(img, k_chRgb, IFBC_W_OFFSET);
    const u32 start = Ch(img, k_chRgb, IFBC_W_START);
    if (Give_Back_Stream(img, k_chRgb)) {
        Top_Edit(ctx, TOP_REG_IRQ0_MASK, 1u << 13, g_rgbWords.mask, true);
        ISR_Wait_Register_Shadow(ctx->camId, 1);
    } else {
        Top_Edit(ctx, TOP_REG_IRQ0_MASK, 0, 1u << 13, true);
        ctrl &= ~IFBC_CTRL_DUMP_EN;
        ISP_Write_Register(Ifbc_Reg(k_chRgb, IFBC_W_CTRL), ctrl);
        ISR_Wait_Register_Shadow(ctx->camId, 1);
        ctrl = (ctrl & ~(IFBC_CTRL_BIT5 | (0x3FFu << 8))) | IFBC_CTRL_RESET;
        ISP_Write_Register(Ifbc_Reg(k_chRgb, IFBC_W_CTRL), ctrl);
    }
    ISP_Save_AAO(ctx, name);
    if (!simultaneous) {
        Isp_Copy_Mem_To_File(Group_Virt(ctx, false), offset, frames, name);
    } else {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "The function <Save_Multi_Cam_Data> is not yet adapted.");
        const u32 n = ctx->info != nullptr && ctx->info->validContextNum != 0 ? ctx->info->validContextNum : 1u;
        for (u32 i = g.simultaneousNextCam; i < g.simultaneousNextCam + n; ++i) {
            char slotName[32];
            Slot_Name(kind, name, i % n, slotName, sizeof slotName);
            Isp_Dma_Copy_To_SD_Multi_File(start + (i - g.simultaneousNextCam) * offset, offset, frames, n, slotName);
        }
    }
    s32 ret = RET_OK;
    Free_Dump(ctx, false, &ret);
    ISP_Dump_All_Reg(ctx, name);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "Save %d byte from 0x%x , frame number %d", offset * frames, start, frames);
    g_rgbArm.sinceNs.store(0);
    Pending(g.vout0BufPending).store(0);
    return simultaneous ? RET_OK : ret;
}

s32 Save_Yuv(isp_ctx_t *ctx, u32 kind, const char *name, bool simultaneous)
{
    isp_reg_image_t *img = ISP_IFBC20_Image(ctx);
    isp_shared_info_t &g = g_ispGlobalSharedInfo;
    const u32 frames = Field(Ch(img, k_chLuma, IFBC_W_CTRL), IFBC_CTRL_WRAP_SHIFT, 8) + 1u;
    const u32 lumaStart = Ch(img, k_chLuma, IFBC_W_START), chromaStart = Ch(img, k_chChroma, IFBC_W_START);
    const u32 lumaFrame = Ch(img, k_chLuma, IFBC_W_OFFSET), chromaFrame = Ch(img, k_chChroma, IFBC_W_OFFSET);
    const bool streaming = g_stream[k_chLuma].streaming.load();
    if (streaming) {
        Give_Back_Stream(img, k_chLuma);
        Give_Back_Stream(img, k_chChroma);
        Top_Edit(ctx, TOP_REG_IRQ0_MASK, 1u << 16, g_yuvWords.mask, true);
        Top_Edit(ctx, k_topPath, 0xFu << 6, g_yuvWords.path & (0xFu << 6), false);
        Edit(ISP_Submod_Other_Word(ctx, ISP_MOD_CSC2, k_csc2Fmt1), k_csc2Fmt1, 0x3u << 4 | 2u,
             g_yuvWords.conv & (0x3u << 4 | 2u), false);
    } else {
        g_stream[k_chChroma].streaming.store(false);
        Top_Edit(ctx, TOP_REG_IRQ0_MASK, 0, 1u << 16, true);
        for (u32 ch : {k_chLuma, k_chChroma}) {
            u32 &c = Ch(img, ch, IFBC_W_CTRL);
            c = (c & ~((0xFFu << IFBC_CTRL_WRAP_SHIFT) | IFBC_CTRL_DUMP_EN | IFBC_CTRL_RESET)) | IFBC_CTRL_RESET;
            ISP_Write_Register(Ifbc_Reg(ch, IFBC_W_CTRL), c);
        }
        Top_Edit(ctx, k_topPath, 0xFu << 6, 0, false);
        Edit(ISP_Submod_Other_Word(ctx, ISP_MOD_CSC2, k_csc2Fmt1), k_csc2Fmt1, 3u << 4, 0, false);
    }
    ISR_Wait_Register_Shadow(ctx->camId, 1);
    ISP_Save_AAO(ctx, name);
    const u8 *virt = Group_Virt(ctx, true);
    if (!simultaneous) {
        const u32 *top = Isp_Reg_Word(ISP_TOP20_Image(ctx), TOP_REG_MD5_FIRST);
        auto md5 = [&](u32 i) { return top != nullptr ? top[i] : 0u; };
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG,
                   "CID:%d, frameNum: %d, dumped file: %s, TPG MD5 Test Result:\n MD5 R:0x%8x - 0x%8x\n MD5 G:0x%8x - "
                   "0x%8x\n MD5 B:0x%8x - 0x%8x",
                   ctx->camId, ctx->frameNum, name, md5(1), md5(0), md5(3), md5(2), md5(5), md5(4));
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "vout0BufVir:0x%x", static_cast<u32>(reinterpret_cast<uintptr_t>(virt)));
        // The luma ring starts the buffer.
        const u64 chromaAt = chromaStart - lumaStart;
        Isp_Copy_2Phy_Mem_To_SD(virt, virt != nullptr ? virt + chromaAt : nullptr, lumaFrame, chromaFrame, frames,
                                name);
    } else {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "The function <Save_Multi_Cam_Data> is not yet adapted.");
        const u32 n = ctx->info != nullptr && ctx->info->validContextNum != 0 ? ctx->info->validContextNum : 1u;
        for (u32 i = g.simultaneousNextCam; i < g.simultaneousNextCam + n; ++i) {
            char slotName[32];
            Slot_Name(kind, name, i % n, slotName, sizeof slotName);
            const u32 k = i - g.simultaneousNextCam;
            if (chromaStart == 0 && chromaFrame == 0)
                Isp_Dma_Copy_To_SD_Multi_File(lumaStart + k * lumaFrame, lumaFrame, frames, n, slotName);
            else
                Isp_Dma_Copy_2Addr_To_SD_Multi_File(lumaStart + k * lumaFrame, chromaStart + k * chromaFrame,
                                                    lumaFrame, chromaFrame, frames, n, slotName);
        }
    }
    s32 ret = RET_OK;
    Free_Dump(ctx, true, &ret);
    ISP_Dump_All_Reg(ctx, name);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG,
               "Save %d byte from 0x%x, Save %d byte from 0x%x,frame number %d,isInterAfbcBufPending:%d",
               lumaFrame * frames, lumaStart, chromaFrame * frames, chromaStart, frames, 0);
    g_yuvArm.sinceNs.store(0);
    Pending(g.vout3BufPending).store(0);
    return simultaneous ? RET_OK : ret;
}

s32 Save_Nr(isp_ctx_t *ctx)
{
    isp_vin_image_lock vinLock;
    isp_shared_info_t &g = g_ispGlobalSharedInfo;
    const u32 type = g_ifbcCtl.nrInfoType[Ctx_Index(ctx)];
    isp_reg_image_t *vin = ISP_VIN_Image(ctx);
    u32 *en = Isp_Reg_Word(vin, k_vinEnable), *mode = Isp_Reg_Word(vin, VIN_REG_MODE);
    Edit(en, k_vinEnable, 1u, 0, false);
    Edit(mode, VIN_REG_MODE, 0, 1u << 7, false);
    Edit(en, k_vinEnable, 0, 1u, false);
    const nr_info *nr = Nr_Of(type);
    s32 ret = RET_OK;
    void *virt = nullptr;
    char name[32] = {};
    if (nr == nullptr) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "The NR info type is not supported");
    } else {
        inter_buf_mgr_t *m = ctx->pInterBufMgr;
        ret = m != nullptr && m->Get_Virt_Addr != nullptr ? Ret_Normalise(m->Get_Virt_Addr(m, nr->bufId, &virt))
                                                          : RET_BAD_VALUE;
        snprintf(name, sizeof name, nr->name, g_nrCnt[type]++);
    }
    Top_Edit(ctx, TOP_REG_IRQ0_MASK, 0, type < 32 ? 1u << type : 0u, true);
    Pending(g.ifbcBufPending).store(0);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "Interrupt_Enable: mask: 0x%x, BufPending:%d ", type < 32 ? 1u << type : 0u,
               0);
    u32 polls = 0;
    const bool idle = ISP_VIN20_Wait_Idma(ctx, &polls);
    if (idle)
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "idma dump status idle delay_ms = %d ", polls);
    else
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "idma dump status busy delay_ms = %d", polls);
    u32 bytes = 0, start = 0, frames = 0;
    if (nr != nullptr) {
        isp_reg_image_t *img = ISP_IFBC20_Image(ctx);
        frames = Field(Ch(img, type, IFBC_W_CTRL), IFBC_CTRL_WRAP_SHIFT, 8) + 1u;
        bytes = frames * Ch(img, type, IFBC_W_OFFSET);
        start = Ch(img, type, IFBC_W_START);
        if (ret == RET_OK) Isp_Copy_Mem_To_File(virt, bytes, 1, name);
    }
    Edit(mode, VIN_REG_MODE, 1u << 7, 0, false);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "Save %d byte from 0x%x,frame number %d", bytes, start, frames);
    return ret;
}

s32 Save(isp_ctx_t *ctx, u32 group)
{
    isp_shared_info_t &g = g_ispGlobalSharedInfo;
    const bool simultaneous = g.simultaneousDumpEn != 0;
    if (group == IFBC_SAVE_NR) {
        if (Pending(g.ifbcBufPending).load() == 0) return RET_OK;
        return Save_Nr(ctx);
    }
    const bool yuv = group == IFBC_SAVE_YUV;
    if (Pending(yuv ? g.vout3BufPending : g.vout0BufPending).load() == 0) return RET_OK;
    u32 kind = yuv ? g_yuvKind[Ctx_Index(ctx)] : g_rgbKind[Ctx_Index(ctx)];
    if (simultaneous) kind = g.simultaneousDumpType;
    g_ifbcCtl.voutDumpType[Ctx_Index(ctx)] = kind;
    char name[32] = {};
    if (!Make_Name(kind, ctx->camId, name, sizeof name))
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "Image type is not supported");
    if (kind >= 4 && kind <= 8) return Save_Yuv(ctx, kind, name, simultaneous);
    return Save_Rgb(ctx, kind, name, simultaneous);
}

// Reads of the dump ids: the channel's frames less one, or busy while that group's dump runs.
void Read_Dump(isp_ctx_t *ctx, node_event_t *evt)
{
    isp_shared_info_t &g = g_ispGlobalSharedInfo;
    isp_reg_image_t *img = ISP_IFBC20_Image(ctx);
    const u32 id = evt->evtId;
    if (id == 0x31A08u) {
        const u32 hw = ISP_Read_Register(Ifbc_Reg(k_chRgb, IFBC_W_CTRL));
        if (img != nullptr) Ch(img, k_chRgb, IFBC_W_CTRL) = hw;
        evt->data = Field(hw, IFBC_CTRL_WRAP_SHIFT, 8);
        return;
    }
    const bool yuvId = id >= 0x31A03u && id <= 0x31A07u;
    const u8 pending = yuvId ? Pending(g.vout3BufPending).load()
                       : id == 0x31A0Cu ? Pending(g.ifbcBufPending).load()
                                        : Pending(g.vout0BufPending).load();
    if (pending != 0) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "%s", k_busy);
        return;
    }
    if (img == nullptr) return;
    u32 ch = yuvId ? k_chLuma : k_chRgb;
    if (id == 0x31A0Cu) {
        ch = g_ifbcCtl.nrInfoType[Ctx_Index(ctx)];
        if (ch >= IFBC_CH_NUM) {
            evt->data = 0;
            return;
        }
    }
    evt->data = Field(Ch(img, ch, IFBC_W_CTRL), IFBC_CTRL_WRAP_SHIFT, 8);
}

}  // namespace

s32 ISP_IFBC20_YUV420_Dump(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    const u32 kind = pEvt->evtId == 0x31A05u ? 5u : pEvt->evtId == 0x31A07u ? 8u : 4u;
    return Start_Yuv(pCtx, pEvt, kind);
}

s32 ISP_IFBC20_Vout_Save_RGB24(isp_ctx_t *pCtx, node_event_t *pEvt) { return Start_Rgb(pCtx, pEvt, 3); }

s32 ISP_IFBC20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const u32 id = pEvt->evtId;
    const bool read = pEvt->dirt == META_EVT_DIRT_READ;
    ISP_FE_LOG(k_logBit, LOG_LEVEL_INFO, "IFBC event 0x%x, _IFBC_START 0x%x, _IFBC_END 0x%x", id, 0x31A00u,
               0x31A1Du);
    const u32 cx = Ctx_Index(pCtx);
    isp_shared_info_t &g = g_ispGlobalSharedInfo;
    // Every dump start reads back the same way.
    const bool dumpStart = (id >= 0x31A03u && id <= 0x31A0Au) || id == 0x31A0Cu;
    if (read && dumpStart) {
        Read_Dump(pCtx, pEvt);
        return RET_OK;
    }
    switch (id) {
    case IFBC_EVT_SAVE: return read ? RET_OK : Save(pCtx, pEvt->data);
    case IFBC_EVT_STOP: return read ? RET_OK : Stop(pEvt->data);
    case 0x31A01u:
        if (read) {
            pEvt->data = ISP_IFBC20_Dol_All_Offline();
        } else if (pEvt->data == 1) {
            ISP_IFBC20_Set_Dol_All_Offline(1);
            ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "\n                    Next time switch to DOL will enter all offline mode!!\n");
        } else {
            ISP_IFBC20_Set_Dol_All_Offline(0);
            ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG,
                       "\n                    Next time switch to DOL will enter all online+offline mode!!\n");
        }
        return RET_OK;
    case 0x31A03u:
    case 0x31A05u:
    case 0x31A07u:
        return ISP_IFBC20_YUV420_Dump(pCtx, pEvt);
    case 0x31A04u:
    case 0x31A06u:
        return Start_Yuv(pCtx, pEvt, id == 0x31A04u ? 6u : 7u);
    case 0x31A08u:
    case 0x31A09u:
    case 0x31A0Au:
        return id == 0x31A08u ? ISP_IFBC20_Vout_Save_RGB24(pCtx, pEvt) : Start_Rgb(pCtx, pEvt, id == 0x31A09u ? 0u : 1u);
    case 0x31A0Bu:
        if (read) {
            pEvt->data = g_ifbcCtl.nrInfoType[cx];
            return RET_OK;
        }
        g_ifbcCtl.nrInfoType[cx] = pEvt->data;
        switch (pEvt->data) {
        case 4: ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "MVD MV Info Dump Mode!"); break;
        case 5: ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "MVD SAD Info Dump Mode!"); break;
        case 7: ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "RTNR IIR Info Dump Mode!"); break;
        case 8: ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "YTNR IIR_Y Info Dump Mode!"); break;
        case 9: ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "YTNR IIR_C Info Dump Mode!"); break;
        case 10: ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "YTNR MV Info Dump Mode!"); break;
        default: ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "Not Support Dump mode!!"); break;
        }
        return RET_OK;
    case 0x31A0Cu:
        return Start_Nr(pCtx, pEvt);
    case 0x31A1Cu:
        if (read)
            pEvt->data = g.simultaneousDumpEn;
        else
            g.simultaneousDumpEn = static_cast<u8>(pEvt->data);
        return RET_OK;
    default:
        if (id >= IFBC_EVT_FIRST && id <= IFBC_EVT_LAST) {
            pEvt->data = 0xFFFFFFFu;
            return RET_NOTHING_TO_DO;
        }
        return RET_OK;
    }
}

bool ISP_IFBC20_Vout_Dump_Done(u32 status, u64 timestampNs)
{
    const dump_arm *a = Arm_Of(status);
    if (a == nullptr) return true;
    const u64 since = a->sinceNs.load();
    if (since == 0) return false;  // the ring is still being programmed
    const u32 wrap = a->wrap.load();
    // One slot: the slot field reads 0 before and after it, so only the stamp tells.
    if (wrap == 0) return timestampNs > since;
    const u32 ch = status == 0x2000u ? k_chRgb : k_chLuma;
    return ((ISP_Read_Register(Ifbc_Reg(ch, IFBC_W_CTRL)) >> 24) & 0xFFu) == wrap;
}

void ISP_IFBC20_Vout_Stop_Posted(u32 status)
{
    dump_arm *a = Arm_Of(status);
    if (a != nullptr) a->stopGen.store(a->gen.load());
}

u32 ISP_IFBC20_Dump_Count(u32 kind) { return kind < 9 ? g_kindCnt[kind == 5 ? 4 : kind == 7 ? 6 : kind] : 0u; }

u32 ISP_IFBC20_Nr_Dump_Count(u32 nrType) { return nrType < 11 ? g_nrCnt[nrType] : 0u; }
