// VIN's raw dumps (see isp_vin20_dump.h). Every sleep and poll runs without the event locks;
// every register write goes to the hardware at once.
#include "vin/vin20/isp_vin20_dump.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "blc/blc20/isp_blc20.h"
#include "ccm/ccm10/isp_ccm10.h"
#include "dgn/dgn20/isp_dgn20.h"
#include "event_types.h"
#include "ifbc/ifbc20/isp_ifbc20.h"
#include "ifbd/ifbd20/isp_ifbd20.h"
#include "isp_common.h"
#include "isp_dma_hw_intf.h"
#include "isp_dma_if.h"
#include "isp_fe_skeleton.h"
#include "isp_hw_if.h"
#include "isp_isr.h"
#include "isp_mem_m4.h"
#include "isp_node.h"
#include "isp_submod_common.h"
#include "rir/rir10/isp_rir10.h"
#include "top/top20/isp_top20.h"
#include "vin/vin20/isp_vin.h"
#include "vin/vin20/isp_vin20_zsl.h"

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_VIN;
// Restore_Sequence and the single-camera set-up raise both bits before they stop or reprogram the
// input and drop them as the last VIN step, so no frame comes in while the channel set-up is half
// changed.
constexpr u32 k_hold = (1u << 20) | (1u << 22);  // 0x83C00AA0: input hold
constexpr u32 k_shadow7 = 1u << 7;               // 0x83C00AE0
constexpr u32 k_shadow8 = 1u << 8;
constexpr u32 k_idmaWr = 0x83C002FCu;
constexpr u32 k_idmaRd = 0x83C0037Cu;
// ISP_VIN20_Wait_Idma sleeps 1 ms after each poll that fails, so a DMA that never turns idle costs
// at least 1001 ms before the caller goes on.
constexpr u32 k_idmaPolls = 1001u;
// 0x50000000 is 1342177280 bytes, or 1280 MiB. Max_Frames divides it by the size of one frame.
constexpr u32 k_maxBytes = 0x50000000u;
constexpr u32 k_ifbcBackupFirst = 0x83C00380u;  // channels 0 to 3 of IFBC and IFBD: 48 words each
constexpr u32 k_ifbdBackupFirst = 0x83C00800u;
constexpr u32 k_backupWords = 48u;
// The number serves twice: as the IFBC channel that takes the non-sensor dumps, and as its bit in
// TOP_REG_IRQ0_MASK. Being outside channels 0 to 3, it needs neither Backup nor a restore after
// the save.
constexpr u32 k_specialChannel = 22u;
constexpr u32 k_ddrWorkMode = 11u;
constexpr u32 k_txtTag = 32u;

// A dump's or a store's set-up lets the locks go in its polls and sleeps, and marks the dump busy
// only at its end: meanwhile another camera's request must find VIN's raw channels taken.
std::atomic<bool> g_setupRunning{false};

// The file counters: zero at process start, never reset.
u32 g_dumpCnt = 0;
// Indexed by the dumped camera (vinDumpIdx & 3), so each camera numbers its own files in a
// multi-camera mode.
u32 g_multiDumpCnt[4] = {};
u32 g_specialCnt = 0;

// The address must be one that the image holds: the pointer is dereferenced untested. The
// reference lets a caller change the word in place, but nothing reaches the hardware until Put or
// ISP_Write_Register.
u32 &W(isp_reg_image_t *img, u32 addr) { return *Isp_Reg_Word(img, addr); }
void Put(isp_reg_image_t *img, u32 addr) { ISP_Write_Register(addr, W(img, addr)); }

s32 Sleep_Ms(void *arg)
{
    Time_OS_Msleep(*static_cast<u32 *>(arg));
    return 0;
}
// The address of the parameter is handed over, which works because the sleep has ended when the
// call returns. Other events can run meanwhile, so state read before a sleep may have changed
// after it.
void Sleep(isp_ctx_t *ctx, u32 ms) { ISP_Evt_Wait_Unlocked(ctx, Sleep_Ms, &ms); }

// Copying a dump out and writing its file take a frame or more per frame dumped (far more on a
// slow card): the images are let go meanwhile, as through the save's sleeps, so the other cameras'
// passes, and so their frames, go on. The copy reads the dump's memory, no image.
template <typename F>
s32 Unlocked(isp_ctx_t *ctx, F work)
{
    // The lambda captures nothing and so converts to a plain function pointer; the real work, with
    // its captures, travels through the void pointer. It lives in this frame, so it must have
    // finished by the time the wait returns.
    return ISP_Evt_Wait_Unlocked(ctx, [](void *arg) { return (*static_cast<F *>(arg))(); }, &work);
}
s32 Copy_To_SD(isp_ctx_t *ctx, u32 addr, u32 blockSize, u32 count, const char *path)
{
    return Unlocked(ctx, [=] { return Isp_Dma_Copy_To_SD(addr, blockSize, count, path); });
}

// Three frame periods and 10 ms.
u32 Settle_Ms(const isp_ctx_t *ctx) { return 3u * ISP_FE_Frame_Us(ctx) / 1000u + 10u; }

// A TOP register: read from the hardware, changed, kept in TOP's image, written at once.
void Top_Edit(isp_ctx_t *ctx, u32 addr, u32 clear, u32 set)
{
    u32 *w = Isp_Reg_Word(ISP_TOP20_Image(ctx), addr);
    // The set bits are applied after the clear, so a bit in both ends up set. A field is changed
    // by passing its whole mask as clear and the shifted value as set. Starting from the hardware
    // keeps bits which the image does not know of.
    const u32 v = (ISP_Read_Register(addr) & ~clear) | set;
    if (w != nullptr) *w = v;
    ISP_Write_Register(addr, v);
}

void Vin_Edit(isp_reg_image_t *vin, u32 addr, u32 clear, u32 set)
{
    // Unlike Top_Edit, this starts from the image and not from the hardware, so the image must be
    // current: a bit changed only in the register would be overwritten here.
    u32 &w = W(vin, addr);
    w = (w & ~clear) | set;
    Put(vin, addr);
}


bool Vin_Compression_On(isp_ctx_t *ctx)
{
    // Any of the low four bits counts as on, and a missing TOP word counts as off. With
    // compression on, a sensor dump leaves channels 0 to 3 as they are: no back-up, no new
    // buffers, and no restore after the save.
    const u32 *w = Isp_Reg_Word(ISP_TOP20_Image(ctx), TOP_REG_COMP);
    return w != nullptr && (*w & 0xFu) != 0;
}

// This splits all dumps in two: modes 2 and 8 use channels 0 to 3 through
// ISP_VIN20_API_Trigger_Dump, and the others use channel 22 through Special_Setup. Dump_Raw and
// Save_Raw must both get the same answer for one dump.
bool Sensor_Mode(u32 mode) { return mode == 2 || mode == 8; }

// Data format and TOP tap of a dump mode; the stride multiplier in halves of a pixel's bytes.
struct dump_mode {
    u32 fmt;
    u32 tap;
    u32 strideNum;  // stride = width x strideNum / 2
};

bool Mode_Info(u32 mode, dump_mode *out)
{
    // An unknown mode still fills *out with zeros, so a caller that goes on after false works with
    // format 0 and tap 0. A strideNum of 3 means 1.5 bytes per pixel, 4 means 2 bytes and 6 means
    // 3 bytes.
    switch (mode) {
    case 2: *out = {2, 0, 3}; return true;
    case 3: *out = {2, 3, 3}; return true;
    case 4: *out = {2, 2, 3}; return true;
    case 6: *out = {2, 6, 3}; return true;
    case 8: *out = {4, 0, 4}; return true;
    case 9: *out = {6, 1, 6}; return true;
    case 15: *out = {9, 4, 6}; return true;
    default: *out = {0, 0, 0}; return false;
    }
}

const char *Special_Name(u32 mode)
{
    // Each string is a printf format that takes g_specialCnt as its one argument. For a mode
    // without a name the null makes Special_Save write to a file called ERROR.
    switch (mode) {
    case 3: return "LTM12_%02u.RAW";
    case 4: return "L2Q12_%02u.RAW";
    case 6: return "IR12_%02u.RAW";
    case 9: return "CMB24_%02u.RAW";
    case 15: return "DMS12_%02u.RGB";
    default: return nullptr;
    }
}

u32 Raw2Fmt(u32 mode)
{
    dump_mode m;
    if (!Mode_Info(mode, &m)) ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "Not Support raw type");
    return m.fmt;
}

// The raw image size (the size VIN's line length is made from).
u32 Max_Frames(const isp_info_t *info)
{
    // Two bytes per pixel are counted whatever the dump mode, in 64 bits so that the product
    // cannot wrap. For 1920 x 1080 a frame is 4147200 bytes, and 1342177280 / 4147200 gives 323
    // frames. A zero size gives 0, which makes Refused turn down any request.
    const u64 px = static_cast<u64>(info->cropWidth) * info->cropHeight * 2u;
    return px == 0 ? 0u : static_cast<u32>(k_maxBytes / px);
}

// Channels (and their PL buffer index) of a camera in a multi-camera mode; the count, 0 for none.
u32 Multi_Channels(u32 mode, u32 cam, u32 ch[3], u32 buf[3])
{
    // Fills the arrays from pairs of channel and buffer index and returns how many there are.
    // Entries past that count stay unset, so callers must not read them.
    auto set = [&](std::initializer_list<std::pair<u32, u32>> l) {
        u32 n = 0;
        for (auto [c, b] : l) {
            ch[n] = c;
            buf[n] = b;
            ++n;
        }
        return n;
    };
    // The cameras take their channels in order, while each camera's buffer index starts again at
    // 0. In mode 4, camera 1 gets channels 2 and 3 with its own buffers 0 and 1.
    switch (mode) {
    case 1: return cam == 0 ? set({{0, 0}}) : cam == 1 ? set({{1, 0}}) : 0u;
    case 2: return cam == 0 ? set({{0, 0}, {1, 1}}) : cam == 1 ? set({{2, 0}}) : 0u;
    case 3: return cam == 0 ? set({{0, 0}, {1, 1}, {2, 2}}) : cam == 1 ? set({{3, 0}}) : 0u;
    case 4: return cam == 0 ? set({{0, 0}, {1, 1}}) : cam == 1 ? set({{2, 0}, {3, 1}}) : 0u;
    case 5: return cam <= 2 ? set({{cam, 0}}) : 0u;
    case 6: return cam == 0 ? set({{0, 0}, {1, 1}}) : cam <= 2 ? set({{cam + 1u, 0}}) : 0u;
    case 7: return cam <= 3 ? set({{cam, 0}}) : 0u;
    // 0xFF tells an unknown mode from a camera that has no channel in a known one (0). It must be
    // tested before any loop over the count, as the callers' arrays have three entries.
    default: return 0xFFu;  // unknown
    }
}

// Channels of a single camera's exposures.
u32 Single_Channels(u32 hdrMode) { return hdrMode == 0 ? 1u : hdrMode == 2 ? 3u : 2u; }

// The flag is a plain byte in the shared data, so atomic_ref is what makes this store atomic for
// other threads.
void Set_Pending(u8 &flag, u8 value) { std::atomic_ref<u8>(flag).store(value); }

// The stop-AE or restore-AE request of every claimed context of the camera group.
void Ae_Requests(isp_ctx_t *ctx, bool stop)
{
    // Only the first validContextNum slots are visited, and no more than the table has; empty
    // slots among them are skipped.
    const u32 n = ctx->info->validContextNum;
    for (u32 h = 0; h < n && h < ISP_CAM_NUM; ++h) {
        isp_ctx_t *c = g_ispGlobalSharedInfo.pCtx[h];
        if (c == nullptr) continue;
        std::atomic_ref<u8>(stop ? c->stopAeReq : c->restoreAeReq).store(1);
    }
}

// Backs up VIN and channels 0 to 3 of IFBC and IFBD from their images; keeps each write
// channel's enable.
void Backup(isp_ctx_t *ctx, isp_reg_image_t *vin)
{
    isp_reg_image_t *ifbc = ISP_IFBC20_Image(ctx);
    isp_reg_image_t *ifbd = ISP_IFBD20_Image(ctx);
    // These words come from the images, not from the hardware, so they hold what was last
    // programmed through the driver. The copy has to be made before the dump changes any channel.
    for (u32 i = 0; i < k_backupWords; ++i) {
        g_vinCtl.ifbcBackup[i] = W(ifbc, k_ifbcBackupFirst + 4u * i);
        g_vinCtl.ifbdBackup[i] = W(ifbd, k_ifbdBackupFirst + 4u * i);
    }
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "iDMA backup");
    for (u32 c = 0; c < 4; ++c) {
        const u32 addr = Ifbc_Reg(c, IFBC_W_CTRL);
        // The control word is read from the hardware after the copy above. The back-up thus keeps
        // the image's word, while ifbcChnEn records whether the channel was really writing;
        // Channels_From_Backup goes by the latter.
        W(ifbc, addr) = ISP_Read_Register(addr);
        g_vinCtl.ifbcChnEn[c] = (W(ifbc, addr) & IFBC_CTRL_DUMP_EN) != 0 ? 1u : 0u;
    }
    for (u32 i = 0; i < VIN_REG_NUM; ++i) g_vinCtl.vinBackup[i] = W(vin, VIN_REG_BASE + 4u * i);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "VIN backup");
}

void Channels_Off(isp_ctx_t *ctx, bool reset)
{
    // Stopping and resetting are separate calls so that a sleep can stand between them and a frame
    // under way can end before its channel is reset. Undo_Setup is the one caller that does both
    // at once.
    for (u32 c = 0; c < 4; ++c) {
        if (reset) {
            ISP_IFBC20_Reset(ctx, c);
            ISP_IFBD20_Reset(ctx, c);
        } else {
            ISP_IFBC20_Dump_Enable(ctx, c, 0);
            ISP_IFBD20_Enable(ctx, c, 0);
        }
    }
}

// The channels that ran before the dump run again; a read channel only when it was reading, so
// VIN and the DMA end as they were.
void Channels_From_Backup(isp_ctx_t *ctx)
{
    for (u32 c = 0; c < 4; ++c)
        if (g_vinCtl.ifbcChnEn[c] != 0) {
            // A channel whose write side was off is skipped here altogether. For the others the
            // write side starts first, and the read side follows only if the back-up's control
            // word at 12 x c + IFBD_W_CTRL had its read bit set.
            ISP_IFBC20_Dump_Enable(ctx, c, 1);
            if ((g_vinCtl.ifbdBackup[IFBD_CH_WORDS * c + IFBD_W_CTRL] & IFBD_CTRL_READ_EN) != 0) ISP_IFBD20_Enable(ctx, c, 1);
        }
}

void Configure_Channel(isp_ctx_t *ctx, u32 ch, u32 addr, u32 stride, u32 size, u32 fmt, u32 n, bool ring)
{
    // The write and the read channel get the same address, stride, frame offset, format and wrap
    // count, so the reader walks the same slots that the writer fills. Both enables come last,
    // once both sides are fully set.
    ifbc_ch_cfg_t w = {};
    w.startAddr = addr;
    w.lineStride = stride;
    w.frameOffset = size;
    w.dataFormat = fmt;
    w.cfgBit5 = 1;
    w.cfgBit17 = ring ? 0u : 1u;
    // The hardware takes the number of the last slot: 8 frames give 7. A count of 0 would wrap
    // round, which is why Refused turns it down first, and the cap at VIN_DUMP_WRAP_MAX keeps the
    // value within the read side's 8 bits.
    w.wrapNum = n - 1u;
    ISP_IFBC20_Configure(ctx, ch, &w);
    ifbd_ch_cfg_t r = {};
    r.startAddr = addr;
    r.lineStride = stride;
    r.frameOffset = size;
    r.dataFormat = fmt;
    r.wrapNum = static_cast<u8>(n - 1u);
    ISP_IFBD20_Configure(ctx, ch, &r);
    ISP_IFBC20_Dump_Enable(ctx, ch, 1);
    ISP_IFBD20_Enable(ctx, ch, 1);
}

// Puts VIN and the channels back as the back-ups hold them (a set-up that failed part-way).
void Undo_Setup(isp_ctx_t *ctx, isp_reg_image_t *vin)
{
    // Backup must have run in the same set-up, or old values would be written back. The channels
    // are stopped and reset before the registers change, and they run again only after VIN and the
    // DMA words are in place.
    Channels_Off(ctx, false);
    Channels_Off(ctx, true);
    ISP_VIN_Restore(vin, g_vinCtl.vinBackup);
    ISP_VIN_DMA_Restore(ISP_IFBC20_Image(ctx), ISP_IFBD20_Image(ctx), g_vinCtl.ifbcBackup, g_vinCtl.ifbdBackup);
    Channels_From_Backup(ctx);
}

void Free_Buffer(isp_ctx_t *ctx, u32 id, s32 *pRet)
{
    inter_buf_mgr_t *mgr = ctx->pInterBufMgr;
    if (mgr == nullptr) return;
    // The status is ORed into *pRet, so one result can gather several frees: zero means that all
    // went well, but after two failures the value need not be either one's code. Without a buffer
    // manager *pRet is left as it was.
    const s32 r = mgr->Free(mgr, id);
    if (pRet != nullptr) *pRet |= Ret_Normalise(r);
}

// A single camera's dump buffer stands in its PL row's raw dump window while the dump runs (the
// save reads it from there); the window's own addresses are kept here and put back at the free,
// so a later multi-camera dump, which writes into the window, never takes a freed buffer.
struct pl_window {
    u64 dump = 0, user = 0;
    bool lent = false;
};
pl_window g_plWindows[ISP_PL_BUFFER_NUM][3];

void Lend_Pl_Window(const isp_ctx_t *ctx, u32 c, u64 phys, void *virt)
{
    pl_buffer_t *pl = Isp_Get_Buffer_Address(ctx->camId);
    if (pl == nullptr || c >= 3) return;
    pl_window &w = g_plWindows[ctx->camId][c];
    // The addresses are kept on the first loan only. A second loan before the return would
    // otherwise store a dump buffer's address as the window's own, and Return_Pl_Window would put
    // that back after the buffer was freed.
    if (!w.lent) w = {pl->rawDumpAddr[c], pl->rawUserAddr[c], true};
    pl->rawDumpAddr[c] = phys;
    pl->rawUserAddr[c] = reinterpret_cast<u64>(virt);
}

// Checks of a request before anything is programmed: 0, or 0x80000009 with the reason logged.
s32 Refused(isp_ctx_t *ctx, u32 n, u32 mode, bool sensor)
{
    if (n == 0) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "!!!! Dump frame number can not be 0.");
        return RET_NOTHING_TO_DO;
    }
    const u32 max = Max_Frames(ctx->info);
    // The smaller of the memory limit and the fixed cap decides. With 1920 x 1080 frames and a
    // limit of 323, a request for 324 fails here.
    if (n > std::min(max, VIN_DUMP_FRAMES_CAP)) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN,
                   "RAW Dump %d frame is larger than max %d(511) frame which exceeds the DDR maximum storage space!", n,
                   max);
        return RET_NOTHING_TO_DO;
    }
    // Of the modes up to 10 the list turns down 0, 1, 2, 7, 8 and 10. Dump_Raw passes sensor as
    // true only for modes 2 and 8, so both sensor dumps are refused while VIN works from DDR.
    if (sensor && g_vinCtl.vinWorkMode == k_ddrWorkMode && mode <= 10 && mode != 3 && mode != 4 && mode != 5 &&
        mode != 6 && mode != 9) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "DDR Process mode don't support vin dump(%d)!!", mode);
        return RET_NOTHING_TO_DO;
    }
    return RET_OK;
}

// Channels 0 to 3 for a sensor dump; the status of the last allocation.
s32 Sensor_Channels(isp_ctx_t *ctx, u32 n, bool ring, u32 *pAllocated)
{
    const isp_info_t *info = ctx->info;
    u32 size = 0, stride = 0;
    Calculate_Raw_Stride_Length(info->cropWidth, info->cropHeight, g_vinCtl.dumpMode, &size, &stride);
    const u32 fmt = Raw2Fmt(g_vinCtl.dumpMode);
    pl_buffer_t *pl = Isp_Get_Buffer_Address(ctx->camId);
    s32 ret = RET_OK;
    if (g_vinCtl.multiCamMode == 0) {
        const u32 num = Single_Channels(info->hdrMode);
        for (u32 c = 0; c < num; ++c) {
            u64 phys = 0;
            void *virt = nullptr;
            // One buffer holds all n frames of an exposure, and the buffer ids follow the channel
            // numbers. The caller's bit for the channel is set only after success, so that its
            // clean-up frees exactly what was allocated.
            ret = ISP_Dump_Buffer_Alloc(ctx, n, size, BUF_VIN_DUMP0 + c, &phys, &virt);
            if (ret != RET_OK) {
                // The channel stays off: it must not write where nothing was allocated.
                LOG_ERR(LOG_ISP, "CID:%d, raw dump buffer %u for channel %u not allocated: %d", ctx->camId,
                        BUF_VIN_DUMP0 + c, c, ret);
                return ret;
            }
            *pAllocated |= 1u << c;
            Lend_Pl_Window(ctx, c, phys, virt);
            Configure_Channel(ctx, c, static_cast<u32>(phys), stride, size, fmt, n, ring);
        }
        return ret;
    }
    u32 ch[3], buf[3];
    // In a multi-camera mode nothing is allocated: the channels write straight into the camera's
    // raw dump windows. pAllocated therefore stays as it came, and there is no buffer to free
    // after the save.
    const u32 num = Multi_Channels(g_vinCtl.multiCamMode, ctx->camId, ch, buf);
    if (num == 0xFFu) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "CID:%d, unknown multi cam mode: %d", ctx->camId, g_vinCtl.multiCamMode);
        return RET_OK;
    }
    for (u32 i = 0; i < num; ++i) {
        const u32 addr = pl != nullptr ? static_cast<u32>(pl->rawDumpAddr[buf[i]]) : 0u;
        if (addr == 0) continue;  // nothing there to write into
        Configure_Channel(ctx, ch[i], addr, stride, size, fmt, n, ring);
    }
    return ret;
}

// The write-done interrupt bits of the dump's channels.
u32 Dump_Irq_Bits(isp_ctx_t *ctx)
{
    // Bit c stands for channel c. A single camera with hdrMode 2 gives 0x7; in multi-camera mode
    // 4, camera 1 uses channels 2 and 3 and gives 0xC.
    if (g_vinCtl.multiCamMode == 0) {
        const u32 hdr = ctx->info->hdrMode;
        return hdr == 1 || hdr == 3 ? 0x3u : hdr == 2 || hdr == 4 ? 0x7u : 0x1u;
    }
    u32 ch[3], buf[3];
    const u32 num = Multi_Channels(g_vinCtl.multiCamMode, ctx->camId, ch, buf);
    if (num == 0xFFu) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "CID:%d, unknown multi cam mode: %d", ctx->camId, g_vinCtl.multiCamMode);
        return 0;
    }
    u32 bits = 0;
    for (u32 i = 0; i < num; ++i) bits |= 1u << ch[i];
    return bits;
}

s32 Special_Setup(isp_ctx_t *ctx, u32 n)
{
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "ISP_VIN20_API_Special_Raw_Dump_Cfg");
    const u32 mode = g_vinCtl.dumpMode;
    dump_mode m;
    if (!Mode_Info(mode, &m) || Sensor_Mode(mode))
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "[%s] Not Support raw type  %d !!", "Get_Vout_Raw_Dump_Type", mode);
    // The tap goes into bits 18 to 20 of the TOP register. For mode 6 the tap is 6, so 0x180000 is
    // set after the three bits are cleared.
    const u32 tap = Sensor_Mode(mode) ? 0u : m.tap;
    Top_Edit(ctx, 0x83C00040u, 7u << 18, (tap & 7u) << 18);
    g_vinCtl.vinDumpFrameCnt = n;
    // The channel is stopped and reset before its new buffer is known, so it cannot go on writing
    // with the settings of an earlier dump.
    ISP_IFBC20_Dump_Enable(ctx, k_specialChannel, 0);
    ISP_IFBC20_Reset(ctx, k_specialChannel);
    u32 size = 0, stride = 0;
    Calculate_Raw_Stride_Length(ctx->info->cropWidth, ctx->info->cropHeight, mode, &size, &stride);
    const u32 fmt = Raw2Fmt(mode);
    u64 phys = 0;
    void *virt = nullptr;
    const s32 ret = ISP_Dump_Buffer_Alloc(ctx, n, size, BUF_VIN_DUMP0, &phys, &virt);
    if (ret != RET_OK) {
        LOG_ERR(LOG_ISP, "CID:%d, special dump buffer not allocated: %d", ctx->camId, ret);
        return ret;
    }
    pl_buffer_t *pl = Isp_Get_Buffer_Address(ctx->camId);
    if (pl != nullptr) {
        // Special_Save finds the images through the user address kept here. This field is separate
        // from the raw dump windows, so nothing is lent and nothing needs to be returned.
        pl->rawSpecAddr = phys;
        pl->rawSpecUserAddr = reinterpret_cast<u64>(virt);
    }
    ifbc_ch_cfg_t w = {};
    w.startAddr = static_cast<u32>(phys);
    w.lineStride = stride;
    w.frameOffset = size;
    w.dataFormat = fmt;
    w.cfgBit5 = 1;
    w.cfgBit17 = 1;
    w.wrapNum = n - 1u;
    ISP_IFBC20_Configure(ctx, k_specialChannel, &w);
    ISP_IFBC20_Dump_Enable(ctx, k_specialChannel, 1);
    ISP_IFBC20_Reset(ctx, k_specialChannel);
    // Clearing the mask bit lets the channel's interrupt through. This comes last, when the
    // channel is already set up, and Special_Save sets the bit again as its first step.
    Top_Edit(ctx, TOP_REG_IRQ0_MASK, 1u << k_specialChannel, 0);
    return ret;
}

// Channels 0 to 3 of one DMA block back to their backup. The input may run meanwhile (another
// camera's, or this one's between a save's steps), and a channel takes a frame whenever its
// enable is on: each channel is off while any of its words changes and comes on again only once
// all of them are in, else a frame could start on the backup's ring start with the dump's frame
// offset and slots, a ring past its buffer.
static_assert(IFBC_CH_WORDS == IFBD_CH_WORDS && k_backupWords == 4u * IFBC_CH_WORDS);
void Dma_Restore_Block(isp_reg_image_t *img, u32 first, u32 ctrlWord, u32 enable, const u32 *backup)
{
    // First pass: every channel that the image shows as enabled is switched off, and the others
    // are not touched. The test relies on the image, so the image must agree with the hardware
    // about the enables.
    for (u32 c = 0; c < 4; ++c) {
        const u32 addr = first + 4u * (IFBC_CH_WORDS * c + ctrlWord);
        u32 &ctrl = W(img, addr);
        if ((ctrl & enable) == 0) continue;
        ctrl &= ~enable;
        ISP_Write_Register(addr, ctrl);
    }
    for (u32 i = 0; i < k_backupWords; ++i) {
        const u32 addr = first + 4u * i;
        // Second pass: all words go in, but the control word of each channel goes in without its
        // enable. With 12 words per channel, i % 12 finds the control word in each of the four.
        const u32 v = i % IFBC_CH_WORDS == ctrlWord ? backup[i] & ~enable : backup[i];
        W(img, addr) = v;
        ISP_Write_Register(addr, v);
        ISP_FE_LOG(k_logBit, LOG_LEVEL_DBG, "VIN DMA restore 0x%x = 0x%x", addr, v);
    }
    // Third pass: only channels that were enabled in the back-up get their control word a second
    // time, now complete. A channel that was off before the dump stays off.
    for (u32 c = 0; c < 4; ++c) {
        const u32 i = IFBC_CH_WORDS * c + ctrlWord;
        if ((backup[i] & enable) == 0) continue;
        W(img, first + 4u * i) = backup[i];
        ISP_Write_Register(first + 4u * i, backup[i]);
        ISP_FE_LOG(k_logBit, LOG_LEVEL_DBG, "VIN DMA restore 0x%x = 0x%x", first + 4u * i, backup[i]);
    }
}

void Return_Pl_Window(const isp_ctx_t *ctx, u32 c)
{
    pl_buffer_t *pl = Isp_Get_Buffer_Address(ctx->camId);  // none past the table's rows
    if (pl == nullptr) return;
    pl_window &w = g_plWindows[ctx->camId][c];
    // Only a window that was lent is written back, and the mark is cleared afterwards. A second
    // call is thus harmless, and a camera that never dumped keeps its addresses.
    if (!w.lent) return;
    pl->rawDumpAddr[c] = w.dump;
    pl->rawUserAddr[c] = w.user;
    w.lent = false;
}

// ---- Saves ----

void Restore_Sequence(isp_ctx_t *ctx, isp_reg_image_t *vin, u32 d)
{
    // The order matters: hold the input, let frames end, stop VIN, stop the channels, wait again,
    // and only then reset and restore. The idle test in the middle only chooses the log line; the
    // restore goes on in either case.
    Vin_Edit(vin, VIN_REG_WORK, 0, k_hold);
    Sleep(ctx, d);
    ISP_VIN_Configure(ctx, VIN_OP_STOP, nullptr, 0);
    Channels_Off(ctx, false);
    Sleep(ctx, d);
    const bool idle = ISP_Read_Register(k_idmaWr) != 0 && ISP_Read_Register(k_idmaRd) != 0;
    if (idle)
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "idma status idle");
    else
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "idma status busy");
    Channels_Off(ctx, true);
    ISP_VIN_Restore(vin, g_vinCtl.vinBackup);
    ISP_VIN_DMA_Restore(ISP_IFBC20_Image(ctx), ISP_IFBD20_Image(ctx), g_vinCtl.ifbcBackup, g_vinCtl.ifbdBackup);
    Sleep(ctx, d);
    Channels_From_Backup(ctx);
    // Bits 4 to 7 are put back from savedSyncGenMode, which the set-up took just before it
    // replaced them. VIN starts after this, and the input hold is released last of all.
    u32 &sync = W(vin, VIN_REG_SYNC);
    sync = (sync & ~0xF0u) | ((g_vinCtl.savedSyncGenMode & 0xFu) << 4);
    Put(vin, VIN_REG_SYNC);
    ISP_VIN_Configure(ctx, VIN_OP_START, nullptr, 0);
    Vin_Edit(vin, VIN_REG_WORK, k_hold, 0);
}

void Set_Framecnt(isp_ctx_t *ctx, isp_reg_image_t *vin)
{
    u32 cnt[4] = {};
    // Bits 4 and 5 of the control register choose whose frame count VIN_REG_FCNT shows. All four
    // are read before any is written to TOP, and the selector is left on 3.
    for (u32 c = 0; c < 4; ++c) {
        u32 &ctrl = W(vin, VIN_REG_CTRL);
        ctrl = (ctrl & ~(3u << 4)) | (c << 4);
        Put(vin, VIN_REG_CTRL);
        cnt[c] = ISP_Read_Register(VIN_REG_FCNT);
    }
    for (u32 i = 0; i < 4; ++i) {
        // The same index goes into two 4-bit fields, at bits 24 and 28, before the two count
        // registers are written: index 2 gives 0x22000000.
        Top_Edit(ctx, TOP_REG_FCNT_SEL, 0xFF000000u, (i << 24) | (i << 28));
        ISP_Write_Register(TOP_REG_FCNT0, cnt[i]);
        ISP_Write_Register(TOP_REG_FCNT1, cnt[i]);
    }
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "sol_3a:%6d", cnt[0]);
    // This undoes the end of ISP_VIN20_API_Trigger_Dump, which masks bit 24 under the same sof_sel
    // condition. The bit opens only after the counts are in TOP.
    Top_Edit(ctx, TOP_REG_IRQ0_MASK, 1u << 24, 0);
}

// One exposure's file: CPU copy of n frames of the channel's frame offset.
void Save_Exposure(isp_ctx_t *ctx, u32 c, const char *name, u32 n, s32 *pRet, bool flush)
{
    const pl_buffer_t *pl = Isp_Get_Buffer_Address(ctx->camId);
    // The frame size comes from the read channel's image, so this must run before Restore_Sequence
    // puts the old words back.
    const u32 t = W(ISP_IFBD20_Image(ctx), Ifbd_Reg(c, IFBD_W_OFFSET));
    const u32 phys = pl != nullptr ? static_cast<u32>(pl->rawDumpAddr[c]) : 0u;
    void *virt = pl != nullptr ? reinterpret_cast<void *>(pl->rawUserAddr[c]) : nullptr;
    if (flush) ISP_Flush_Cache(k_txtTag, phys, virt, n * t);
    Unlocked(ctx, [=] { return Isp_Copy_Mem_To_File(virt, t, n, name); });
    ISP_FE_LOG(k_logBit, LOG_LEVEL_DBG, "phyaddr: 0x%x, virtualAddr: 0x%x", phys,
               static_cast<u32>(reinterpret_cast<uintptr_t>(virt)));
    // The free comes after the copy, since it also takes the dump's address out of the window that
    // the copy has just read from.
    ISP_VIN20_Free_Dump_Buffer(ctx, c, pRet);
}

s32 Single_Cam_Save(isp_ctx_t *ctx, isp_reg_image_t *vin)
{
    const isp_info_t *info = ctx->info;
    // Used for each settling sleep of this save. A frame time of 33333 us gives 99999 / 1000 + 10
    // = 109 ms.
    const u32 d = Settle_Ms(ctx);
    const u32 hdr = info->hdrMode;
    const bool comp = Vin_Compression_On(ctx);
    Vin_Edit(vin, VIN_REG_MODE, 0, k_shadow8);
    Top_Edit(ctx, TOP_REG_IRQ0_MASK, 0, hdr != 0 ? 0x7u : 0x1u);
    Vin_Edit(vin, VIN_REG_MODE, 0, k_shadow7 | k_shadow8);
    u32 polls = 0;
    bool idle = false;
    // Without HDR nothing is polled, so idle stays false and the log below reports busy with a
    // delay of 0; in that case the line says nothing about the DMA's real state.
    if (hdr != 0) idle = ISP_VIN20_Wait_Idma(ctx, &polls);
    // The channels are stopped and reset before any file is written, so the images do not change
    // under the copy. With compression on they are left alone.
    if (!comp) {
        Channels_Off(ctx, false);
        if (idle)
            ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "idma dump status idle delay_ms = %d ", polls);
        else
            ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "idma dump status busy delay_ms = %d", polls);
        Sleep(ctx, d);
        Channels_Off(ctx, true);
    }
    const u32 n = g_vinCtl.vinDumpFrameCnt;
    isp_reg_image_t *ifbd = ISP_IFBD20_Image(ctx);
    const pl_buffer_t *pl = Isp_Get_Buffer_Address(ctx->camId);
    s32 ret = RET_OK;
    char name[32];
    // The line of exposure c: base, line bytes, lines, frames (the long one leads with the frame).
    auto sizeLine = [&](const char *fmt, u32 c, const char *depth) {
        // A frame is stride x height bytes, so t / stride gives the line count back; a zero stride
        // is shown as 0 lines. The format for exposure 0 must start with the frame number, because
        // only that branch passes it.
        const u32 stride = W(ifbd, Ifbd_Reg(c, IFBD_W_STRIDE));
        const u32 t = W(ifbd, Ifbd_Reg(c, IFBD_W_OFFSET));
        const u32 base = static_cast<u32>(pl != nullptr ? pl->rawDumpAddr[c] : 0u);
        if (c == 0)
            ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, fmt, ctx->frameNum, base, stride, stride != 0 ? t / stride : 0u, n,
                       depth);
        else
            ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, fmt, base, stride, stride != 0 ? t / stride : 0u, n, depth);
    };
    if (hdr <= 4) {
        snprintf(name, sizeof name, "VinL%02u.RAW", g_dumpCnt);
        const char *depth = hdr == 2 || hdr == 4 ? ", bitDepth:12" : hdr == 0 ? ", bitDepth:16" : "";
        sizeLine("FrameN:%u, bufBaseL 0x%x, wrHsizeL %u, wrVsizeL %u, vinDumpFrameCnt %u%s", 0, depth);
        // This must come before name is reused for the next exposure: the parameter file takes its
        // own name from the long exposure's RAW file.
        ISP_VIN20_Save_Sensor_ISP_Simple_Parameter(ctx, name);
        if (hdr != 0) ISP_Dump_All_Reg(ctx, name);
        Save_Exposure(ctx, 0, name, n, &ret, hdr == 0);
        if (hdr != 0) {
            snprintf(name, sizeof name, "VinM%02u.RAW", g_dumpCnt);
            sizeLine("bufBaseM 0x%x, wrHsizeM %u, wrVsizeM %u, vinDumpFrameCnt %u%s", 1, depth);
            Save_Exposure(ctx, 1, name, n, &ret, false);
        }
        if (hdr == 2 || hdr == 4) {
            snprintf(name, sizeof name, "VinS%02u.RAW", g_dumpCnt);
            sizeLine("bufBaseS 0x%x, wrHsizeS %u, wrVsizeS %u, vinDumpFrameCnt %u%s", 2, depth);
            Save_Exposure(ctx, 2, name, n, &ret, false);
        }
        if ((W(ISP_TOP20_Image(ctx), TOP_REG_COMP) & 1u) != 0) {
            isp_reg_image_t *ifbc = ISP_IFBC20_Image(ctx);
            const char *hd[3] = {"VinL%02u.hd", "VinM%02u.hd", "VinS%02u.hd"};
            for (u32 c = 0; c < Single_Channels(hdr); ++c) {
                snprintf(name, sizeof name, hd[c], g_dumpCnt);
                Copy_To_SD(ctx, W(ifbc, Ifbc_Reg(c, IFBC_W_HEADER)), W(ifbc, Ifbc_Reg(c, IFBC_W_HEADER_SIZE)), n,
                                   name);
            }
        }
    }
    g_vinCtl.vinDumpFrameCnt = 0;
    // The counter moves once, after all files of the dump, so the RAW, TXT and header files of one
    // dump share a number.
    if (ret == RET_OK) ++g_dumpCnt;
    if (!comp) Restore_Sequence(ctx, vin, d);
    Vin_Edit(vin, VIN_REG_MODE, k_shadow7 | k_shadow8, 0);
    if (ctx->caps != nullptr && ctx->caps->sof_sel == 0) Set_Framecnt(ctx, vin);
    Vin_Edit(vin, VIN_REG_MODE, k_shadow8, 0);
    return ret;
}

s32 Multi_Cam_Save(isp_ctx_t *ctx, isp_reg_image_t *vin)
{
    // The camera is the one remembered when the dump was triggered, not the context that asks for
    // the save. The mask keeps it within the four counters.
    const u32 k = g_vinCtl.vinDumpIdx & 3u;
    const u32 mode = g_vinCtl.multiCamMode;
    Vin_Edit(vin, VIN_REG_MODE, 0, k_shadow8);
    u32 ch[3], buf[3];
    u32 num = Multi_Channels(mode, k, ch, buf);
    if (num == 0xFFu) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "CID:%d, unknown multi cam mode: %d", ctx->camId, mode);
        num = 0;
    }
    u32 bits = 0;
    for (u32 i = 0; i < num; ++i) bits |= 1u << ch[i];
    Top_Edit(ctx, TOP_REG_IRQ0_MASK, 0, bits);
    // Only the write side of channels 0 to 3 is stopped here, and the wait that follows lets
    // running writes end before the memory is copied.
    for (u32 c = 0; c < 4; ++c) ISP_IFBC20_Dump_Enable(ctx, c, 0);
    ISP_VIN20_Wait_Idma(ctx, nullptr);
    const u32 n = g_vinCtl.vinDumpFrameCnt;
    isp_reg_image_t *ifbc = ISP_IFBC20_Image(ctx);
    char name[32];
    if (num > 0) {
        const u32 l = ch[0];
        // Base, size and stride are read from the write channel's image, because these dumps go
        // into windows and have no buffer of their own. They must be read before
        // ISP_VIN_DMA_Restore overwrites them. One size serves all exposures, as Sensor_Channels
        // sets every channel alike.
        const u32 start = W(ifbc, Ifbc_Reg(l, IFBC_W_START));
        const u32 t = W(ifbc, Ifbc_Reg(l, IFBC_W_OFFSET));
        const u32 stride = W(ifbc, Ifbc_Reg(l, IFBC_W_STRIDE));
        snprintf(name, sizeof name, "ViL%u%02u.RAW", k, g_multiDumpCnt[k]);
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG,
                   "FrameN:%u, bufBaseL 0x%x, wrHsizeL %u, wrVsizeL %u, vinDumpFrameCnt %u, vinDumpIdx: %d",
                   ctx->frameNum, start, stride, stride != 0 ? t / stride : 0u, n, k);
        ISP_VIN20_Save_Sensor_ISP_Simple_Parameter(ctx, name);
        Copy_To_SD(ctx, start, t, n, name);
        // These tests follow the table in Multi_Channels: a second channel for camera 0 in modes
        // 2, 3 and 6 and for both cameras in mode 4, a third for camera 0 in mode 3. The test of
        // num guards the unset entries of ch.
        const bool mid = ((mode == 2 || mode == 6 || mode == 3) && k == 0) || mode == 4;
        const bool shrt = mode == 3 && k == 0;
        if (mid && num > 1) {
            snprintf(name, sizeof name, "ViM%u%02u.RAW", k, g_multiDumpCnt[k]);
            Copy_To_SD(ctx, W(ifbc, Ifbc_Reg(ch[1], IFBC_W_START)), t, n, name);
        }
        if (shrt && num > 2) {
            snprintf(name, sizeof name, "ViS%u%02u.RAW", k, g_multiDumpCnt[k]);
            Copy_To_SD(ctx, W(ifbc, Ifbc_Reg(ch[2], IFBC_W_START)), t, n, name);
        }
        if ((W(ISP_TOP20_Image(ctx), TOP_REG_COMP) & 1u) != 0) {
            // The dump index keeps two cameras' headers apart.
            snprintf(name, sizeof name, "ViL%u%02u.hd", k, g_multiDumpCnt[k]);
            Copy_To_SD(ctx, W(ifbc, Ifbc_Reg(l, IFBC_W_HEADER)), W(ifbc, Ifbc_Reg(l, IFBC_W_HEADER_SIZE)), n, name);
            if (mid && num > 1) {
                snprintf(name, sizeof name, "ViM%u%02u.hd", k, g_multiDumpCnt[k]);
                Copy_To_SD(ctx, W(ifbc, Ifbc_Reg(ch[1], IFBC_W_HEADER)),
                                   W(ifbc, Ifbc_Reg(ch[1], IFBC_W_HEADER_SIZE)), n, name);
            }
            if (shrt && num > 2) {
                snprintf(name, sizeof name, "ViS%u%02u.hd", k, g_multiDumpCnt[k]);
                Copy_To_SD(ctx, W(ifbc, Ifbc_Reg(ch[2], IFBC_W_HEADER)),
                                   W(ifbc, Ifbc_Reg(ch[2], IFBC_W_HEADER_SIZE)), n, name);
            }
        }
    }
    g_vinCtl.vinDumpFrameCnt = 0;
    ++g_multiDumpCnt[k];
    if (!Vin_Compression_On(ctx)) {
        ISP_VIN_DMA_Restore(ifbc, ISP_IFBD20_Image(ctx), g_vinCtl.ifbcBackup, g_vinCtl.ifbdBackup);
        Channels_Off(ctx, false);
        // One frame period and 5 ms (a mode without a rate counts as 30 fps).
        Sleep(ctx, ISP_FE_Frame_Us(ctx) / 1000u + 5u);
        Channels_Off(ctx, true);
        Channels_From_Backup(ctx);
    }
    Vin_Edit(vin, VIN_REG_MODE, k_shadow7 | k_shadow8, 0);
    return RET_OK;
}

s32 Special_Save(isp_ctx_t *ctx, isp_reg_image_t *vin)
{
    // The interrupt is masked before the channel stops. The stop and the reset are each followed
    // by a wait for the register shadow, so the reset is not issued until the wait after the stop
    // has ended.
    Top_Edit(ctx, TOP_REG_IRQ0_MASK, 0, 1u << k_specialChannel);
    ISP_IFBC20_Dump_Enable(ctx, k_specialChannel, 0);
    ISR_Wait_Register_Shadow(ctx->camId, 1);
    ISP_IFBC20_Reset(ctx, k_specialChannel);
    ISR_Wait_Register_Shadow(ctx->camId, 1);
    ISP_VIN_Configure(ctx, VIN_OP_STOP, nullptr, 0);
    Vin_Edit(vin, VIN_REG_MODE, 0, k_shadow7 | k_shadow8);
    ISP_VIN_Configure(ctx, VIN_OP_START, nullptr, 0);
    u32 polls = 0;
    if (ctx->info->hdrMode != 0) {
        if (ISP_VIN20_Wait_Idma(ctx, &polls))
            ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "idma dump status idle delay_ms = %d ", polls);
        else
            ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "idma dump status busy delay_ms = %d", polls);
    } else {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "idma dump status busy delay_ms = %d", 0);
    }
    const char *fmt = Special_Name(g_vinCtl.dumpMode);
    char name[32];
    if (fmt != nullptr)
        snprintf(name, sizeof name, fmt, g_specialCnt);
    else
        snprintf(name, sizeof name, "ERROR");
    isp_reg_image_t *ifbc = ISP_IFBC20_Image(ctx);
    // The size comes from channel 22's image, as Special_Setup programmed it; nothing between the
    // dump and this point sets that channel up anew.
    const u32 t = W(ifbc, Ifbc_Reg(k_specialChannel, IFBC_W_OFFSET));
    const u32 stride = W(ifbc, Ifbc_Reg(k_specialChannel, IFBC_W_STRIDE));
    const u32 n = g_vinCtl.vinDumpFrameCnt;
    const pl_buffer_t *pl = Isp_Get_Buffer_Address(ctx->camId);
    void *virt = pl != nullptr ? reinterpret_cast<void *>(pl->rawSpecUserAddr) : nullptr;
    Unlocked(ctx, [=] { return Isp_Copy_Mem_To_File(virt, t, n, name); });
    s32 ret = RET_OK;
    // The buffer is freed directly and not through ISP_VIN20_Free_Dump_Buffer, because a special
    // dump lends no window that would have to be returned.
    Free_Buffer(ctx, BUF_VIN_DUMP0, &ret);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "bufBaseL 0x%x, wrHsizeL %u, wrVsizeL %u, vinDumpFrameCnt %u",
               W(ifbc, Ifbc_Reg(k_specialChannel, IFBC_W_START)), stride, stride != 0 ? t / stride : 0u, n);
    g_vinCtl.vinDumpFrameCnt = 0;
    ++g_specialCnt;
    Vin_Edit(vin, VIN_REG_MODE, k_shadow7 | k_shadow8, 0);
    return ret;
}

s32 Save_Raw(isp_ctx_t *ctx, isp_reg_image_t *vin)
{
    // A save without a dump is no error: it returns at once and touches no register.
    if (g_vinCtl.dumpBusy == 0) return RET_OK;
    const bool sensor = Sensor_Mode(g_vinCtl.dumpMode);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_INFO, "VIN Dump save raw to SDCard!");
    s32 ret = RET_OK;
    // The path is chosen from the current dump mode and multi-camera mode, so neither may be
    // changed between the dump and its save.
    if (!sensor)
        ret = Special_Save(ctx, vin);
    else if (g_vinCtl.multiCamMode != 0)
        ret = Multi_Cam_Save(ctx, vin);
    else
        ret = Single_Cam_Save(ctx, vin);
    ISP_Write_Register(TOP_REG_IRQ0_CLR, 0xFFFFFFFFu);
    // When the save reports a failure, the dump stays busy, its pending flag stays set and AE is
    // not asked to resume. Dump_Raw then answers RET_BUSY until a save succeeds.
    if (ret != RET_OK) return ret;
    g_vinCtl.dumpBusy = 0;
    Set_Pending(sensor ? g_ispGlobalSharedInfo.vinRawPending : g_ispGlobalSharedInfo.specialRawPending, 0);
    if (g_vinCtl.keepAeDump == 0) Ae_Requests(ctx, false);
    return RET_OK;
}

s32 Dump_Raw(isp_ctx_t *ctx, node_event_t *evt)
{
    if (evt->dirt == META_EVT_DIRT_READ) {
        evt->data = g_vinCtl.vinDumpFrameCnt;
        return RET_OK;
    }
    const u32 mode = g_vinCtl.dumpMode;
    // Modes 0 and 5 return success although nothing is started, so the caller cannot tell from the
    // status alone that there will be no files.
    if (mode == 0 || mode == 5) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "Not Support dump mode(%u)", mode);
        return RET_OK;
    }
    ISP_FE_LOG(k_logBit, LOG_LEVEL_INFO, "trigger VIN dump raw, mode %u,num %u", mode, evt->data);
    // One dump at a time (the raw channels and their buffers are the ISP's, not the camera's): a
    // second one, of this camera or another, is refused with a line rather than dropped unsaid.
    if (g_vinCtl.dumpBusy != 0) {
        LOG_ERR(LOG_ISP, "CID:%d, raw dump of %u frames refused: a raw dump is still being saved (one at a time: ask "
                         "again once its files are written), res = %d",
                ctx->camId, evt->data, RET_BUSY);
        return RET_BUSY;
    }
    // From the store to leaving, zero-shutter-lag holds the raw channels, their back-ups and the
    // ring's buffers (after a snapshot too): a dump would take its back-ups from the ring's set-up
    // and write its frames into the ring's smaller buffer.
    if (g_vinCtl.zslState != VIN_ZSL_STATE_IDLE) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "CID:%d, no raw dump while zero-shutter-lag holds the raw buffers (state %u)",
                   ctx->camId, g_vinCtl.zslState);
        return RET_NOTHING_TO_DO;
    }
    const bool sensor = Sensor_Mode(mode);
    // The request is checked as it came, before the limit below is applied: a count of 0 would
    // otherwise become 1 and an over-large one would be cut without a refusal.
    const s32 refused = Refused(ctx, evt->data, mode, sensor);
    if (refused != RET_OK) return refused;
    // N - 1 goes into the channels' 8-bit wrap number.
    const u32 n = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 1,
                                                    static_cast<s32>(VIN_DUMP_WRAP_MAX)));
    // The limited count goes back into the event, so the requester can see how many frames will
    // really be dumped.
    evt->data = n;
    // Claimed only after all the checks, so the early returns above need no release. From here on
    // there is a single way out, and it passes the release.
    if (!ISP_VIN20_Setup_Claim()) {
        LOG_ERR(LOG_ISP, "CID:%d, raw dump of %u frames refused: another dump or store is being set up, res = %d",
                ctx->camId, n, RET_BUSY);
        return RET_BUSY;
    }
    const s32 status = sensor ? ISP_VIN20_API_Trigger_Dump(ctx, n, VIN_DUMP_SINGLE_PASS) : Special_Setup(ctx, n);
    if (status == RET_OK) {
        // Pending, busy and the AE request are set only after a good set-up. They are set before
        // the claim is released, so another request finds either the claim or the busy mark and
        // never a gap between them.
        Set_Pending(sensor ? g_ispGlobalSharedInfo.vinRawPending : g_ispGlobalSharedInfo.specialRawPending, 1);
        g_vinCtl.dumpBusy = 1;
        if (g_vinCtl.keepAeDump == 0) Ae_Requests(ctx, true);
    }
    ISP_VIN20_Setup_Release();
    return status;
}

const char *Dump_Mode_Text(u32 mode, bool *pWarn)
{
    *pWarn = false;
    switch (mode) {
    case 0: return "M4 no support COMPRESSED RAW8 mode!";
    case 2: return "Sensor RAW12 Dump mode!";
    case 3: return "LTM RAW12 Dump mode!";
    case 4: return "L2Q RAW12 Dump mode!";
    case 5: return "M4 no support L2Q + LTM RAW12 simultaneously Dump!";
    case 6: return "IR RAW12 Dump mode!";
    case 8: return "Sensor RAW16 Dump mode!";
    case 9: return "CMB RAW24 Dump mode!";
    case 15: return "DMS RGB12 Dump mode!";
    default: *pWarn = true; return "Not Support Dump mode!!";
    }
}

}  // namespace

bool ISP_VIN20_Wait_Idma(isp_ctx_t *ctx, u32 *pPolls)
{
    u32 polls = 0;
    bool idle = false;
    // Both status registers must read non-zero in the same poll. An idle DMA returns at once with
    // 0 polls; after 1001 failed polls the result is false. The count is also the number of 1 ms
    // sleeps made.
    while (polls < k_idmaPolls) {
        if (ISP_Read_Register(k_idmaWr) != 0 && ISP_Read_Register(k_idmaRd) != 0) {
            idle = true;
            break;
        }
        ++polls;
        Sleep(ctx, 1);
    }
    if (pPolls != nullptr) *pPolls = polls;
    return idle;
}

void Calculate_Raw_Stride_Length(u32 width, u32 height, u32 mode, u32 *pFrameSize, u32 *pStride)
{
    dump_mode m;
    u32 stride = 0;
    if (!Mode_Info(mode, &m)) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "Not Support Dump mode %u!!", mode);
    } else {
        // The line is rounded up to a multiple of 32 bytes. In mode 2 a width of 1928 gives 1928 x
        // 3 / 2 = 2892 and then 2912, while 1920 gives 2880, which already fits. An unknown mode
        // leaves both results at 0.
        stride = static_cast<u32>(static_cast<u64>(width) * m.strideNum / 2u);
        if (mode == 9) stride &= 0x1FFFFFFFu;
        stride = (stride + 31u) & ~31u;
    }
    if (pStride != nullptr) *pStride = stride;
    if (pFrameSize != nullptr) *pFrameSize = stride * height;
}

s32 ISP_VIN20_API_Trigger_Dump(isp_ctx_t *pCtx, u32 frameNum, u32 ring)
{
    isp_vin_image_lock vinLock;
    isp_reg_image_t *vin = ISP_VIN_Image(pCtx);
    if (vin == nullptr || pCtx->info == nullptr || ISP_IFBC20_Image(pCtx) == nullptr ||
        ISP_IFBD20_Image(pCtx) == nullptr)
        return RET_BAD_VALUE;
    // Checked here as well, since this entry can be called without Dump_Raw. Nothing has been
    // changed yet, so a refusal needs no clean-up.
    const s32 refused = Refused(pCtx, frameNum, g_vinCtl.dumpMode, true);
    if (refused != RET_OK) return refused;
    const u32 n = std::min(frameNum, VIN_DUMP_WRAP_MAX);
    const bool isRing = ring == VIN_DUMP_RING_ZSL;
    const bool comp = Vin_Compression_On(pCtx);
    // The back-up must come before the stop and the mode bits below, so that it holds VIN as it
    // ran before the dump. Undo_Setup and both sensor saves depend on it.
    if (!comp) Backup(pCtx, vin);
    ISP_VIN_Configure(pCtx, VIN_OP_STOP, nullptr, 0);
    Vin_Edit(vin, VIN_REG_MODE, 0, k_shadow7 | k_shadow8);
    ISP_VIN_Configure(pCtx, VIN_OP_START, nullptr, 0);
    g_vinCtl.vinDumpFrameCnt = n;
    g_vinCtl.savedSyncGenMode = static_cast<u8>((W(vin, VIN_REG_SYNC) >> 4) & 0xFu);
    u32 polls = 0;
    ISP_VIN20_Wait_Idma(pCtx, &polls);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "delay ms %u", polls);
    const u32 d = Settle_Ms(pCtx);
    Sleep(pCtx, d);
    s32 ret = RET_OK;
    u32 allocated = 0;
    if (!comp) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "ISP_VIN20_API_Sensor_Raw_Dump_Cfg, FrameN:%u", n);
        Channels_Off(pCtx, false);
        Sleep(pCtx, d);
        Channels_Off(pCtx, true);
        // Clears what is latched for channels 0 to 3 after their reset, so that a frame written
        // before the dump is not taken for one of its own.
        ISP_Write_Register(TOP_REG_IRQ0_CLR, 15u);
        ret = Sensor_Channels(pCtx, n, isRing, &allocated);
        if (ret != RET_OK) {
            // Nothing of the dump stays: buffers freed, VIN and the channels as before.
            for (u32 c = 0; c < 3; ++c)
                if ((allocated & (1u << c)) != 0) ISP_VIN20_Free_Dump_Buffer(pCtx, c, nullptr);
            Undo_Setup(pCtx, vin);
            g_vinCtl.vinDumpFrameCnt = 0;
            return ret;
        }
        if (g_vinCtl.multiCamMode == 0) {
            // The input is held while the sync field changes, and only a single camera goes this
            // way. The hold ends near the end of the function, after the mode bits are set.
            Vin_Edit(vin, VIN_REG_WORK, 0, k_hold);
            Sleep(pCtx, d);
            // Taken a second time, after the sleeps and just before the field is replaced, because
            // this is the value that Restore_Sequence writes back.
            g_vinCtl.savedSyncGenMode = static_cast<u8>((W(vin, VIN_REG_SYNC) >> 4) & 0xFu);
            const u32 hdr = pCtx->info->hdrMode;
            const u32 sync = hdr == 0 ? 1u : hdr == 2 || hdr == 4 ? 7u : 3u;
            u32 &s = W(vin, VIN_REG_SYNC);
            // One bit per exposure goes into bits 4 to 7: hdrMode 0 sets 0x10, hdrMode 1 sets 0x30
            // and hdrMode 2 sets 0x70.
            s = (s & ~0xF0u) | (sync << 4);
            Put(vin, VIN_REG_SYNC);
            ISP_VIN_Configure(pCtx, VIN_OP_START, nullptr, 0);
        }
    }
    g_vinCtl.vinDumpFrameCnt = n;
    if (!isRing) {
        // A dump opens the write-done interrupts of its channels, and the save masks them again. A
        // ring set-up leaves the mask alone.
        Top_Edit(pCtx, TOP_REG_IRQ0_MASK, Dump_Irq_Bits(pCtx), 0);
        if (g_vinCtl.multiCamMode != 0) g_vinCtl.vinDumpIdx = static_cast<u8>(pCtx->camId & 3u);
    }
    // A dump ends its set-up with bit 7 clear and bit 8 set; a ring ends with both clear.
    Vin_Edit(vin, VIN_REG_MODE, k_shadow7 | (isRing ? k_shadow8 : 0u), isRing ? 0u : k_shadow8);
    Vin_Edit(vin, VIN_REG_WORK, k_hold, 0);
    if (pCtx->caps != nullptr && pCtx->caps->sof_sel == 0) Top_Edit(pCtx, TOP_REG_IRQ0_MASK, 0, 1u << 24);
    return ret;
}

bool ISP_VIN20_Dump_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt, s32 *pRet)
{
    // The return value tells only whether the id belongs here; success or failure is in *pRet.
    // Save and dump need VIN's image, while the mode and the AE setting work without it because
    // they touch only g_vinCtl.
    isp_vin_image_lock vinLock;
    isp_reg_image_t *vin = ISP_VIN_Image(pCtx);
    const bool read = pEvt->dirt == META_EVT_DIRT_READ;
    switch (pEvt->evtId) {
    case VIN_API_SAVE_RAW:
        ISP_FE_LOG(k_logBit, LOG_LEVEL_DBG, "ISP_API_VIN_SAVE_RAW");
        *pRet = vin != nullptr ? Save_Raw(pCtx, vin) : RET_BAD_VALUE;
        return true;
    case VIN_API_DUMP_RAW_MODE: {
        if (read) {
            pEvt->data = g_vinCtl.dumpMode;
        } else {
            // Any value is stored, even one whose text is a warning. An unsuitable mode is dealt
            // with later, when a dump is asked for.
            g_vinCtl.dumpMode = pEvt->data;
            bool warn = false;
            const char *text = Dump_Mode_Text(pEvt->data, &warn);
            ISP_FE_LOG(k_logBit, warn ? LOG_LEVEL_WARN : LOG_LEVEL_CFG, "%s", text);
        }
        *pRet = RET_OK;
        return true;
    }
    case VIN_API_DUMP_RAW:
        *pRet = vin != nullptr ? Dump_Raw(pCtx, pEvt) : RET_BAD_VALUE;
        return true;
    case VIN_API_KEEP_AE:
        if (read) {
            pEvt->data = g_vinCtl.keepAeDump;
        } else if (static_cast<s32>(pEvt->data) >= 1) {
            g_vinCtl.keepAeDump = 1;
            ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "Don't disable AE when RAW dump");
        } else {
            g_vinCtl.keepAeDump = 0;
            ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "Need disable AE when RAW dump");
        }
        *pRet = RET_OK;
        return true;
    default: return false;
    }
}

std::string ISP_VIN20_Simple_Parameter_Text(isp_ctx_t *pCtx)
{
    const isp_info_t *info = pCtx->info;
    std::string text;
    // Each line keeps its 32 bytes: a longer value's excess is what the next line overwrites.
    auto line = [&](const char *fmt, auto value) {
        char buf[80];
        snprintf(buf, sizeof buf, fmt, value);
        std::string s(buf);
        // Pads or cuts every entry to the same length, so a reader can find it by its position. A
        // ten-digit value makes 34 bytes of a 32-byte line, and the cut takes off the last two.
        s.resize(VIN_TXT_SLOT, ' ');
        text += s;
    };
    const u32 ispGain = pCtx->share != nullptr ? pCtx->share->ispGain : 0u;
    line("%-8u //camId              \r\n", pCtx->frameIdx);
    line("%-8u //FrameNum         \r\n\r\n", pCtx->frameNum);
    line("%-8u //Lux_index          \r\n", info->luxIndex);
    line("%-8u //SENSOR_GAIN_L      \r\n", info->sensorGain[0]);
    line("%-8u //SENSOR_GAIN_M      \r\n", info->sensorGain[1]);
    line("%-8u //SENSOR_GAIN_S      \r\n", info->sensorGain[2]);
    line("%-8u //SENSOR_GAIN_VS     \r\n", info->sensorGain[3]);
    line("%-8u //ISP_GAIN_Q8_12     \r\n", ispGain);
    // The product is formed in 64 bits before the shift by 12, so 4096 stands for a gain of one:
    // 2048 x 8192 >> 12 gives 4096.
    line("%-8u //Total_GAIN       \r\n\r\n",
         static_cast<u32>((static_cast<u64>(info->sensorGain[0]) * ispGain) >> 12));
    line("%-8u //AWB_GAIN_R         \r\n", info->wbGain[0]);
    line("%-8u //AWB_GAIN_G         \r\n", info->wbGain[1]);
    line("%-8u //AWB_GAIN_B       \r\n\r\n", info->wbGain[2]);
    u32 blc[4] = {}, dgn[4] = {}, ccm[9] = {};
    // A failed read fills the array with zeros again, so partly written values never reach the
    // text. The same holds for the two reads below.
    if (ISP_BLC20_Get_Levels(pCtx, blc) != RET_OK) std::fill(blc, blc + 4, 0u);
    if (ISP_DGN20_Get_Channel_Gains(pCtx, dgn) != RET_OK) std::fill(dgn, dgn + 4, 0u);
    if (ISP_CCM10_Get_Codes(pCtx, ccm) != RET_OK) std::fill(ccm, ccm + 9, 0u);
    line("%-8u //BLC_OCT_R_QA0      \r\n", blc[0]);
    line("%-8u //BLC_OCT_GR_QA0     \r\n", blc[1]);
    line("%-8u //BLC_OCT_GB_QA0     \r\n", blc[2]);
    line("%-8u //BLC_OCT_B_QA0    \r\n\r\n", blc[3]);
    line("%-8u //WBG_OCT_R_Q48      \r\n", dgn[0]);
    line("%-8u //WBG_OCT_GR_Q48     \r\n", dgn[1]);
    line("%-8u //WBG_OCT_GB_Q48     \r\n", dgn[2]);
    line("%-8u //WBG_OCT_B_Q48    \r\n\r\n", dgn[3]);
    // Lines times line time, shifted down by 12: 1000 lines with a line time of 40960 give
    // 40960000 >> 12 = 10000.
    auto us = [&](u32 i) { return static_cast<u32>(info->expLine[i] * info->lineTime) >> 12; };
    // The number of entries depends on the mode: two for 0, four for 1 and 3, six for 2 and 4,
    // eight for 5 and none for another value. Everything after this block moves with it, so a
    // reader must know the mode to find the later entries.
    switch (info->hdrMode) {
    case 0:
        line("%-8u //INTEGRATION_L_US   \r\n", us(0));
        line("%-8d //INTEGRATION_L    \r\n\r\n", static_cast<s32>(info->expLine[0]));
        break;
    case 1:
    case 3:
        line("%-8u //INTEGRATION_L_US   \r\n", us(0));
        line("%-8u //INTEGRATION_M_US \r\n\r\n", us(1));
        line("%-8d //INTEGRATION_L      \r\n", static_cast<s32>(info->expLine[0]));
        line("%-8d //INTEGRATION_M    \r\n\r\n", static_cast<s32>(info->expLine[1]));
        break;
    case 2:
    case 4:
        line("%-8u //INTEGRATION_L_US   \r\n", us(0));
        line("%-8u //INTEGRATION_M_US   \r\n", us(1));
        line("%-8u //INTEGRATION_S_US \r\n\r\n", us(2));
        line("%-8d //INTEGRATION_L      \r\n", static_cast<s32>(info->expLine[0]));
        line("%-8d //INTEGRATION_M      \r\n", static_cast<s32>(info->expLine[1]));
        line("%-8d //INTEGRATION_S    \r\n\r\n", static_cast<s32>(info->expLine[2]));
        break;
    case 5:
        line("%-8u //INTEGRATION_L_US   \r\n", us(0));
        line("%-8u //INTEGRATION_M_US   \r\n", us(1));
        line("%-8u //INTEGRATION_S_US   \r\n", us(2));
        line("%-8u //INTEGRATION_VS_US\r\n\r\n", us(3));
        line("%-8d //INTEGRATION_L      \r\n", static_cast<s32>(info->expLine[0]));
        line("%-8d //INTEGRATION_M      \r\n", static_cast<s32>(info->expLine[1]));
        line("%-8d //INTEGRATION_S      \r\n", static_cast<s32>(info->expLine[2]));
        line("%-8d //INTEGRATION_VS   \r\n\r\n", static_cast<s32>(info->expLine[3]));
        break;
    default: break;
    }
    line("%-8u //aeDollmRatio       \r\n", info->expRatio[0]);
    line("%-8u //aeDolmsRatio       \r\n", info->expRatio[1]);
    line("%-8u //aeDolsvsRatio    \r\n\r\n", info->expRatio[2]);
    static const char *const k_ccm[9] = {
        "%-8u //CCM_RR             \r\n", "%-8u //CCM_RG             \r\n", "%-8u //CCM_RB             \r\n",
        "%-8u //CCM_GR             \r\n", "%-8u //CCM_GG             \r\n", "%-8u //CCM_GB             \r\n",
        "%-8u //CCM_BR             \r\n", "%-8u //CCM_BG             \r\n", "%-8u //CCM_BB           \r\n\r\n",
    };
    for (u32 i = 0; i < 9; ++i) line(k_ccm[i], ccm[i]);
    static const char *const k_rir[12] = {
        "%-8u //RIR_CCM_00         \r\n", "%-8u //RIR_CCM_01         \r\n", "%-8u //RIR_CCM_02         \r\n",
        "%-8u //RIR_CCM_03         \r\n", "%-8u //RIR_CCM_10         \r\n", "%-8u //RIR_CCM_11         \r\n",
        "%-8u //RIR_CCM_12         \r\n", "%-8u //RIR_CCM_13         \r\n", "%-8u //RIR_CCM_20         \r\n",
        "%-8u //RIR_CCM_21         \r\n", "%-8u //RIR_CCM_22         \r\n", "%-8u //RIR_CCM_23       \r\n\r\n",
    };
    isp_submod_t *rir = pCtx->modules[ISP_MOD_RIR];
    auto rirWord = [&](u32 offset) {
        const u32 *w = rir != nullptr ? ISP_Submod_Word(pCtx, rir, RIR_REG_BASE + offset) : nullptr;
        return w != nullptr ? *w : 0u;
    };
    // Each word holds two 13-bit values, the even one in the low half. For k = 5 the word is at
    // offset 0x04 + 4 x 2 = 0x0C and the value is taken from bit 16 up. Without the module or the
    // word, 0 is printed.
    for (u32 k = 0; k < 12; ++k) line(k_rir[k], (rirWord(0x04u + 4u * (k / 2u)) >> ((k % 2u) * 16u)) & 0x1FFFu);
    line("%-8u //RIR_BLC_R          \r\n", rirWord(0x30u) & 0xFFFu);
    line("%-8u //RIR_BLC_G          \r\n", (rirWord(0x30u) >> 16) & 0xFFFu);
    line("%-8u //RIR_BLC_B          \r\n", rirWord(0x34u) & 0xFFFu);
    line("%-8u //RIR_BLC_IR       \r\n\r\n", (rirWord(0x34u) >> 16) & 0xFFFu);
    return text;
}

u32 ISP_VIN20_Save_Sensor_ISP_Simple_Parameter(isp_ctx_t *pCtx, const char *pRawName)
{
    isp_vin_image_lock vinLock;
    if (pCtx == nullptr || pCtx->info == nullptr || pRawName == nullptr) return 0;
    std::string name(pRawName);
    if (name.size() < 3) return 0;
    // VinL07.RAW becomes VinL07.TXT. Only the last three characters are replaced, so the name must
    // end in a three-letter extension; one shorter than three characters is turned down above.
    name.replace(name.size() - 3, 3, "TXT");
    const std::string text = ISP_VIN20_Simple_Parameter_Text(pCtx);
    u32 written = 0;
    FILE *f = FS_OS_Open(name.c_str(), "wb");
    if (f == nullptr) {
        LOG_ERR(LOG_ISP, "Open file %s for write failed on SDCard!", name.c_str());
    } else {
        written = static_cast<u32>(FS_OS_Write(f, text.data(), text.size()));
        FS_OS_Close(f);
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "Save Sensor&ISP simple data To File %s Done!.", name.c_str());
    }
    // Called even when the text file could not be opened, and with the RAW name, not the changed
    // one. The return value counts the bytes of the text file only.
    ISP_Save_AAO(pCtx, pRawName);
    return written;
}

void ISP_VIN_Restore(isp_reg_image_t *pVinImg, const u32 *pBackup)
{
    if (pVinImg == nullptr || pBackup == nullptr) return;
    // The back-up must hold VIN_REG_NUM words in address order, as Backup stores them. Image and
    // hardware are written together, so a later Vin_Edit starts from the restored values.
    for (u32 i = 0; i < VIN_REG_NUM; ++i) {
        const u32 addr = VIN_REG_BASE + 4u * i;
        W(pVinImg, addr) = pBackup[i];
        ISP_Write_Register(addr, pBackup[i]);
        ISP_FE_LOG(k_logBit, LOG_LEVEL_DBG, "VIN restore 0x%x = 0x%x", addr, pBackup[i]);
    }
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "VIN restored");
}

void ISP_VIN_DMA_Restore(isp_reg_image_t *pIfbcImg, isp_reg_image_t *pIfbdImg, const u32 *pIfbcBackup,
                         const u32 *pIfbdBackup)
{
    if (pIfbcImg == nullptr || pIfbdImg == nullptr || pIfbcBackup == nullptr || pIfbdBackup == nullptr) return;
    // The write channels go back before the read channels. If any pointer is null nothing at all
    // is restored, so the two blocks cannot end up with only one of them done.
    Dma_Restore_Block(pIfbcImg, k_ifbcBackupFirst, IFBC_W_CTRL, IFBC_CTRL_DUMP_EN, pIfbcBackup);
    Dma_Restore_Block(pIfbdImg, k_ifbdBackupFirst, IFBD_W_CTRL, IFBD_CTRL_READ_EN, pIfbdBackup);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "VIN DMA restored");
}

// The exchange tests and takes the mark in one step, so only one of two simultaneous callers gets
// true. That caller must release it on every way out; one that got false must not, or it would
// open the way during another's set-up.
bool ISP_VIN20_Setup_Claim(void) { return !g_setupRunning.exchange(true); }
void ISP_VIN20_Setup_Release(void) { g_setupRunning.store(false); }

void ISP_VIN20_Free_Dump_Buffer(isp_ctx_t *pCtx, u32 channel, s32 *pRet)
{
    if (pCtx == nullptr || channel >= 3) return;
    // The buffer is freed first and the window gets its own addresses back right after. A channel
    // of 3 or more is ignored and leaves *pRet unchanged.
    Free_Buffer(pCtx, BUF_VIN_DUMP0 + channel, pRet);
    Return_Pl_Window(pCtx, channel);
}

void ISP_VIN20_Return_Pl_Windows(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return;
    // Puts the addresses back without freeing any buffer; windows that are not lent are left as
    // they are.
    for (u32 c = 0; c < 3; ++c) Return_Pl_Window(pCtx, c);
}

// The counter is raised after the files are written, so this is the number the next dump will use;
// the last saved one has a number one lower.
u32 ISP_VIN20_Dump_Count(void) { return g_dumpCnt; }
u32 ISP_VIN20_Multi_Dump_Count(u32 index) { return g_multiDumpCnt[index & 3u]; }
u32 ISP_VIN20_Special_Dump_Count(void) { return g_specialCnt; }
