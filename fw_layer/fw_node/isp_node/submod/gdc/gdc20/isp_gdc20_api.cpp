// The geometry block's events 0x31501 to 0x31506: LUT strength, control field, setting byte and
// the engine's memory-to-memory run for a buffer pair of the camera context.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "isp_common.h"
#include "isp_dma_hw_intf.h"
#include "isp_gdc20.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "isp_node.h"
#include "isp_submod_common.h"
#include "os_utils.h"

namespace {

#define GDC_LOG(level, ...) ISP_SUBMOD_LOG(LOG_ISP_GROUP_GDC, level, __VA_ARGS__)

enum : u32 {
    GDC_EVT_NONE = 0x31501u,
    GDC_EVT_START = 0x31502u,
    GDC_EVT_CTRL = 0x31503u,
    GDC_EVT_SETTING = 0x31504u,
    GDC_EVT_STRENGTH = 0x31505u,
    GDC_EVT_PPROC = 0x31506u,
};
constexpr u32 k_evtBase = 0x31500u;
constexpr u32 k_regClear0 = 0x83d00014u;
constexpr u32 k_regClear1 = 0x83d00024u;
constexpr u32 k_regStatusClear = 0x83d00018u;
constexpr u32 k_regRunStatus = 0x83d0001cu;
constexpr u32 k_regErrClear = 0x83d00028u;
constexpr u32 k_regErrStatus = 0x83d0002cu;
constexpr u32 k_regStart = 0x83d001bcu;
constexpr u32 k_regChannel = 0x83d00274u;  // + 16 i: start, stride, size
constexpr u32 k_pollWaits = 1001u;
constexpr u32 k_wchLuma = 0x83c00680u;    // output 1's write channels; their start word is at +0x10
constexpr u32 k_wchChroma = 0x83c006b0u;
constexpr u32 k_dumpLuma = 0xF0000000u;   // where the offline run has the engine write
constexpr u32 k_dumpChroma = 0xF5000000u;
constexpr s32 k_retIo = -5;  // -EIO: the output file cannot be created

isp_gdc20_t *Object(isp_ctx_t *ctx) { return reinterpret_cast<isp_gdc20_t *>(ctx->modules[ISP_MOD_GDC]); }

// Waits inside an event handler let go of the node's mutex and the Lock, so an offline run of
// many frames stalls neither the camera's Execute nor its result thread's buffer runs.
s32 Sleep_Ms(void *arg)
{
    Time_OS_Msleep(*static_cast<const u32 *>(arg));
    return RET_OK;
}

void Sleep(isp_ctx_t *ctx, u32 ms) { ISP_Evt_Wait_Released(ctx, Sleep_Ms, &ms); }

s32 Take_Engine(void *)
{
    ISP_GDC20_Engine_Mutex().lock();
    return RET_OK;
}

// The one engine, held from its programming to its last status clear (or across a rebuild of its
// tables). Taken like a wait, with the node's mutex and the Lock let go, so every thread takes
// the engine first, then the node's mutex, then the Lock.
struct engine_hold {
    explicit engine_hold(isp_ctx_t *ctx) { ISP_Evt_Wait_Released(ctx, Take_Engine, nullptr); }
    ~engine_hold() { ISP_GDC20_Engine_Mutex().unlock(); }
    engine_hold(const engine_hold &) = delete;
    engine_hold &operator=(const engine_hold &) = delete;
};

void Yuv_Size(const isp_ctx_t *ctx, u32 *w, u32 *h) { ISP_GDC20_Frame_Size(ctx, w, h); }

void Set_Word(isp_gdc20_t *gdc, u32 addr, u32 value, bool write)
{
    u32 *w = ISP_GDC20_Word(gdc, addr);
    if (w != nullptr) *w = value;
    if (write) ISP_Write_Register(addr, value);
}

struct run_result {
    u32 waits;
    u32 status;
};

// The engine's register traffic of one run: the channel words, the DMA word and the polls' result.
struct engine_run {
    u32 ch[4][3];
    u32 dma;
    run_result r;
};

// Clears a stale status, programs the four channels, starts and polls for both done bits, clears.
// Nothing of it touches the node, and the start may take as long as the engine does (the board
// runs it at the write), so it is made with the node's mutex and the Lock let go like the waits:
// the command register's loop then applies the camera's next frame at its start meanwhile.
s32 Program_And_Poll(void *arg)
{
    auto *x = static_cast<engine_run *>(arg);
    if (ISP_Read_Register(k_regRunStatus) != 0u) ISP_Write_Register(k_regStatusClear, 3);
    ISP_Write_Register(GDC20_REG_DMA, x->dma);
    for (u32 i = 0; i < 4u; ++i)
        for (u32 f = 0; f < 3u; ++f) ISP_Write_Register(k_regChannel + 16u * i + 4u * f, x->ch[i][f]);
    ISP_Write_Register(k_regStart, 1);
    for (;;) {
        x->r.status = ISP_Read_Register(k_regRunStatus);
        if ((x->r.status & 3u) == 3u || x->r.waits >= k_pollWaits) break;
        Time_OS_Msleep(1);
        ++x->r.waits;
    }
    ISP_Write_Register(k_regStatusClear, 3);
    return RET_OK;
}

// Common steps of a memory-to-memory run: the image words under the node's mutex, the registers
// with it let go, under the engine's mutex throughout.
run_result Run_Engine(isp_ctx_t *ctx, isp_gdc20_t *gdc, u32 w, u32 h, u32 inY, u32 inC, u32 outY, u32 outC)
{
    const engine_hold engine(ctx);
    const u32 sy = w * h, sc = sy / 2u;
    u32 *dma = ISP_GDC20_Word(gdc, GDC20_REG_DMA);
    *dma |= 0x80000000u;
    engine_run x{{{inY, w, sy}, {inC, w, sc}, {outY, w, sy}, {outC, w, sc}}, *dma, {0, 0}};
    for (u32 i = 0; i < 4u; ++i)
        for (u32 f = 0; f < 3u; ++f) Set_Word(gdc, k_regChannel + 16u * i + 4u * f, x.ch[i][f], false);
    Set_Word(gdc, k_regStart, 1, false);
    ISP_Evt_Wait_Released(ctx, Program_And_Poll, &x);
    *ISP_GDC20_Word(gdc, k_regRunStatus) = x.r.status;
    return x.r;
}

// One offline frame out of the dump areas into the file: megabytes of copying and writing that
// touch nothing of the node, so made with its mutex and the Lock let go like the run's waits.
struct frame_copy {
    const hw_buf_t *buf;
    FILE *file;
    u32 sy, sc;
};

s32 Copy_And_Write(void *arg)
{
    const auto *c = static_cast<const frame_copy *>(arg);
    Isp_Xdma(k_dumpLuma, c->buf->phyAddr, c->sy, 0);
    Isp_Xdma(k_dumpChroma, c->buf->phyAddr + c->sy, c->sc, 0);
    const size_t n = c->sy + c->sc;
    return FS_OS_Write(c->file, reinterpret_cast<const void *>(static_cast<uintptr_t>(c->buf->virtAddr)), n) == 0u
               ? RET_FAILED
               : RET_OK;
}

s32 Evt_Pproc(isp_ctx_t *ctx, isp_gdc20_t *gdc, node_event_t *evt)
{
    if (evt->dirt != META_EVT_DIRT_WRITE) return RET_OK;
    auto *const *pair = static_cast<hw_buf_t *const *>(evt->pExtData);
    if (pair == nullptr || pair[0] == nullptr || pair[1] == nullptr) {
        GDC_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (gdc->refused != 0) return RET_BAD_VALUE;  // said at the stream-on
    u32 w = 0, h = 0;
    Yuv_Size(ctx, &w, &h);
    const u32 sy = w * h, frame = sy + sy / 2u;
    // The engine writes a whole frame of the YUV size: a smaller buffer on either side is refused.
    if (pair[0]->size < frame || pair[1]->size < frame) {
        GDC_LOG(LOG_LEVEL_ERR, "Error! gdc buffers of %u and %u bytes, frame of %u bytes", pair[0]->size, pair[1]->size,
                frame);
        return RET_BAD_VALUE;
    }
    Set_Word(gdc, k_regClear0, 0, true);
    Set_Word(gdc, k_regClear1, 0, true);
    const u32 in = static_cast<u32>(pair[0]->ispAddr), out = static_cast<u32>(pair[1]->ispAddr);
    const run_result r = Run_Engine(ctx, gdc, w, h, in, in + sy, out, out + sy);
    const u32 err = ISP_Read_Register(k_regErrStatus);
    if (err != 0u) {
        GDC_LOG(LOG_LEVEL_ERR, "Error. gdc error status = 0x%x", err);
        ISP_Write_Register(k_regErrClear, err);
    }
    GDC_LOG(LOG_LEVEL_INFO,
            "gdc done, Addr:0x%x --> 0x%x cost ms %u status = 0x%x ,Dst :ispDdrMapAddr 0x%x, phyAddr 0x%x Frame Size %d",
            in, out, r.waits, r.status, out, static_cast<u32>(pair[1]->phyAddr), static_cast<s32>(frame));
    // The output buffer holds a picture only when the run finished without an error: the camera
    // context must not hand it on otherwise (a refused or failed run leaves it as it was).
    if ((r.status & 3u) != 3u) {
        GDC_LOG(LOG_LEVEL_ERR, "Error. gdc run not done after %u ms, status = 0x%x", r.waits, r.status);
        return RET_TIMED_OUT;
    }
    return err != 0u ? RET_FAILED : RET_OK;
}

// Output 1's plane starts as the output write-DMA block's image holds them; 0 when unprogrammed.
u32 Wch_Start(isp_ctx_t *ctx, u32 ch)
{
    const u32 *w = ISP_Submod_Other_Word(ctx, ISP_MOD_IFBC, ch + 0x10u);
    return w != nullptr ? *w : 0u;
}

// The offline run: n frames of output 1 through the engine into "G%02u_%02u.YUV". A file or a
// buffer that cannot be had ends it before the engine runs, with whatever was taken released.
s32 Evt_Offline_Run(isp_ctx_t *ctx, isp_gdc20_t *gdc, s32 n)
{
    if (n <= 0) {
        GDC_LOG(LOG_LEVEL_CFG, "Invald input parameter %d", n);
        return RET_OK;
    }
    if (gdc->refused != 0) return RET_BAD_VALUE;  // said at the stream-on
    u32 inY = Wch_Start(ctx, k_wchLuma), inC = Wch_Start(ctx, k_wchChroma);
    u32 w = 0, h = 0;
    Yuv_Size(ctx, &w, &h);
    const u32 sy = w * h, sc = sy / 2u;
    // Without a stream on output 1 the engine would read from ISP address 0.
    if (inY == 0u || inC == 0u || sy == 0u) {
        GDC_LOG(LOG_LEVEL_ERR, "Error! no stream on output 1 (luma 0x%x chroma 0x%x, %ux%u), offline run refused", inY,
                inC, w, h);
        return RET_BAD_VALUE;
    }
    Set_Word(gdc, k_regClear0, 0, true);
    Set_Word(gdc, k_regClear1, 0, true);
    const u32 strength = gdc->lutStrength <= GDC20_STRENGTH_MAX ? gdc->lutStrength : GDC20_STRENGTH_MAX;
    char name[32];
    snprintf(name, sizeof name, "G%02u_%02u.YUV", strength, g_gdcRunCounter[strength]);
    ++g_gdcRunCounter[strength];
    FILE *file = FS_OS_Open(name, "wb");
    if (file == nullptr) {
        LOG_ERR(LOG_OSIF, "Open file %s for write failed on SDCard!", name);
        Sleep(ctx, 100);
        return k_retIo;
    }
    hw_buf_allocator_t *ops = Get_Hw_Buf_Ops_Wapper();
    if (ops == nullptr || ops->Alloc == nullptr || ops->Release == nullptr) {
        LOG_ERR(LOG_OSIF, "error! res = %d", RET_BAD_VALUE);
        FS_OS_Close(file);
        return RET_BAD_VALUE;
    }
    hw_buf_t buf{};
    hw_buf_alloc_req_t req{};
    req.size = sy + sc;
    req.contiguous = 1;
    req.pName = "hw_dump";
    req.allocType = HW_ALLOC_TYPE_CMA;
    req.pHwBuf = &buf;
    s32 rc = ops->Alloc(ops, &req);
    if (rc != RET_OK || buf.virtAddr == 0u) {
        LOG_ERR(LOG_OSIF, "memory alloc failed ! ret = %d", rc);
        FS_OS_Close(file);
        if (rc == RET_OK) {
            hw_buf_release_req_t rel{&buf, 0};
            ops->Release(ops, &rel);
            rc = RET_NO_MEMORY;
        }
        return rc;
    }
    LOG_CFG(LOG_OSIF, "localBuf is %x , usrBufAddris %x", static_cast<u32>(buf.phyAddr), static_cast<u32>(buf.virtAddr));
    Sleep(ctx, 100);
    for (s32 i = 0; i < n; ++i) {
        const run_result r = Run_Engine(ctx, gdc, w, h, inY, inC, k_dumpLuma, k_dumpChroma);
        GDC_LOG(LOG_LEVEL_CFG, "gdc frameCnt [%d] done, Addr:0x%x 0x%x cost ms %u status = 0x%x", i, inY, inC, r.waits,
                r.status);
        ISP_Write_Register(k_regStatusClear, 3);
        Sleep(ctx, 33);
        frame_copy copy{&buf, file, sy, sc};
        if (ISP_Evt_Wait_Released(ctx, Copy_And_Write, &copy) != RET_OK) {
            GDC_LOG(LOG_LEVEL_INFO, "Write data to file %s failed!", name);
            break;
        }
        LOG_CFG(LOG_OSIF, "Writting [%d] 0x%x 0x%x (%d + %d)To File(totol size %u) %s.....Start", i, k_dumpLuma,
                k_dumpChroma, static_cast<s32>(sy), static_cast<s32>(sc), static_cast<u32>(n) * (sy + sc), name);
        inY += sy;
        inC += sc;
    }
    FS_OS_Close(file);
    hw_buf_release_req_t rel{&buf, 0};
    return ops->Release(ops, &rel);
}

struct rebuild_args {
    u32 strength, w, h, nativeW, nativeH;
    const u32 *cal;
    u32 picW, picH;
    u32 words[GDC20_REG_CTRL_NUM];
};

s32 Rebuild_Released(void *arg)
{
    auto *a = static_cast<rebuild_args *>(arg);
    return ISP_GDC20_Update_Lut(a->words, a->strength, a->w, a->h, a->nativeW, a->nativeH, a->cal, a->picW,
                                a->picH);
}

s32 Evt_Strength(isp_ctx_t *ctx, isp_gdc20_t *gdc, node_event_t *evt)
{
    if (evt->dirt == META_EVT_DIRT_READ) {
        evt->data = gdc->lutStrength;
        return RET_OK;
    }
    // Above 160 the blend passes the centre knot.
    const u32 s = static_cast<u32>(ISP_FE_Evt_Limit(LOG_ISP_GROUP_GDC, static_cast<s32>(evt->data), 0,
                                                    static_cast<s32>(GDC20_STRENGTH_MAX)));
    evt->data = s;
    s32 ret = RET_OK;
    if (s != gdc->lutStrength) {
        const u32 *cal = ctx->info != nullptr && ctx->info->pCalib != nullptr ? ctx->info->pCalib->gdc.calGdcGridNum
                                                                              : nullptr;
        u32 w = 0, h = 0, nw = 0, nh = 0;
        Yuv_Size(ctx, &w, &h);
        if (cal == nullptr || ISP_GDC20_Grid_Native_Size(ctx, &nw, &nh) != RET_OK) {
            ret = RET_BAD_VALUE;
        } else {
            // The rebuild's tens of thousands of immediate writes take hundreds of milliseconds:
            // made with the engine held but the node's mutex and the Lock let go, so the camera's
            // Execute keeps its per-frame buffers on time. It works on a copy of the block's words,
            // put back under the node's mutex; every other writer of them holds the engine.
            const engine_hold engine(ctx);
            rebuild_args args{s, w, h, nw, nh, cal, 0, 0, {}};
            ISP_GDC20_Picture_Size(ctx, &args.picW, &args.picH);
            memcpy(args.words, gdc->ctrl, sizeof args.words);
            ret = ISP_Evt_Wait_Released(ctx, Rebuild_Released, &args);
            memcpy(gdc->ctrl, args.words, sizeof args.words);
        }
        // The strength is the engine's only once a rebuild took it: a refused one changed nothing
        // (-12: the grid took it, the tile tables not; the grid is what the strength names).
        if (ret == RET_OK || ret == RET_NO_MEMORY) {
            gdc->lutStrength = s;
        } else {
            GDC_LOG(LOG_LEVEL_ERR, "Error! lut table %d not built for %ux%u, res = %d; strength stays %d",
                    static_cast<s32>(s), w, h, ret, static_cast<s32>(gdc->lutStrength));
            evt->data = gdc->lutStrength;
        }
    }
    GDC_LOG(LOG_LEVEL_CFG, "update lut table %d ", static_cast<s32>(gdc->lutStrength));
    return ret == RET_NO_MEMORY ? RET_OK : ret;
}

}  // namespace

u32 g_gdcRunCounter[GDC20_STRENGTH_MAX + 1u];

std::mutex &ISP_GDC20_Engine_Mutex(void)
{
    static std::mutex engine;
    return engine;
}

s32 ISP_GDC20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr || Object(pCtx) == nullptr) {
        GDC_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    isp_gdc20_t *gdc = Object(pCtx);
    GDC_LOG(LOG_LEVEL_INFO, "GDC event 0x%x, _GDC_START 0x%x", pEvt->evtId, k_evtBase);
    const bool read = pEvt->dirt == META_EVT_DIRT_READ;
    u32 *ctrl = ISP_GDC20_Word(gdc, GDC20_REG_CTRL);
    switch (pEvt->evtId) {
    case GDC_EVT_NONE:
        return RET_OK;
    case GDC_EVT_START:
        GDC_LOG(LOG_LEVEL_CFG, "%s", "ISP_API_GDC_START");
        if (read) {
            pEvt->data = ISP_Field_Get(*ISP_GDC20_Word(gdc, GDC20_REG_DMA), 16, 8);
            return RET_OK;
        }
        return Evt_Offline_Run(pCtx, gdc, static_cast<s32>(pEvt->data));
    case GDC_EVT_CTRL:
        if (read) {
            pEvt->data = ISP_Field_Get(*ctrl, 24, 6);
        } else {
            const engine_hold engine(pCtx);
            ISP_Field_Set(ctrl, 24, 6, pEvt->data);
            ISP_Write_Register(GDC20_REG_CTRL, *ctrl);
        }
        return RET_OK;
    case GDC_EVT_SETTING:
        if (read)
            pEvt->data = gdc->setting;
        else
            gdc->setting = static_cast<u8>(pEvt->data & 0xFFu);
        return RET_OK;
    case GDC_EVT_STRENGTH:
        return Evt_Strength(pCtx, gdc, pEvt);
    case GDC_EVT_PPROC:
        return Evt_Pproc(pCtx, gdc, pEvt);
    default:
        return RET_OK;
    }
}
