// VIN's DDR offline input while it streams (see isp_vin20_ddr.h). Every sleep and shadow wait runs
// without the event locks; every write goes to the hardware at once.
#include "vin/vin20/isp_vin20_ddr.h"

#include "event_types.h"
#include "ifbd/ifbd20/isp_ifbd20.h"
#include "image_format.h"
#include "isp_common.h"
#include "isp_fe_skeleton.h"
#include "isp_hw_if.h"
#include "isp_node.h"
#include "vin/vin20/isp_vin.h"

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_VIN;
constexpr u32 k_hold = 1u << 20;        // 0x83C00AA0: input hold
constexpr u32 k_enable = 1u << 0;       // 0x83C00B68: VIN enable
constexpr u32 k_run = 1u << 1;          // 0x83C00B68: DDR offline input run
constexpr u32 k_shadowHold = 1u << 8;   // 0x83C00AE0
constexpr u32 k_noImageAddr = 0x80000000u;
constexpr u32 k_dataModeMax = 22u;

// Returns a reference into the software image, so an edit through it reaches the hardware only
// when the word is written out with Put or ISP_Write_Register. The lookup result is dereferenced
// unchecked: the address must belong to the image passed in.
u32 &W(isp_reg_image_t *img, u32 addr) { return *Isp_Reg_Word(img, addr); }

void Put(isp_reg_image_t *img, u32 addr) { ISP_Write_Register(addr, W(img, addr)); }

s32 Sleep_Ms(void *arg)
{
    Time_OS_Msleep(*static_cast<u32 *>(arg));
    return 0;
}

// Hands the address of its own parameter to the callback, which is valid only while the wait
// finishes before this function returns.
void Sleep(isp_ctx_t *ctx, u32 ms) { ISP_Evt_Wait_Unlocked(ctx, Sleep_Ms, &ms); }

// The data-format code and bits per pixel of a data mode as VIN programs its offline read.
struct data_mode {
    u32 fmt, bits;
};

// Modes 11 to 15 are loaded as three planes and 16 to 19 as two, so for them the bits count one
// sample of one plane. Whatever is above 19 falls through to the 16-bit format.
data_mode Data_Mode(u32 m)
{
    if (m == 0) return {0, 8};
    if (m == 1) return {1, 10};
    if (m <= 6) return {2, 12};
    if (m == 7) return {3, 14};
    if (m == 8) return {4, 16};
    if (m <= 10) return {5, 20};
    if (m <= 12) return {0, 8};
    if (m == 13) return {1, 10};
    if (m <= 15) return {2, 12};
    if (m <= 17) return {0, 8};
    if (m <= 19) return {1, 10};
    return {4, 16};
}

// Both tables have entries for modes 0 to 10 only, so callers test m <= 10 before indexing. They
// differ only at mode 10: 6 for one camera, 5 for several.
constexpr u8 k_depthSingle[11] = {0, 1, 2, 2, 2, 2, 2, 3, 4, 5, 6};
constexpr u8 k_depthMulti[11] = {0, 1, 2, 2, 2, 2, 2, 3, 4, 5, 5};

void Field(u32 &w, u32 shift, u32 width, u32 value)
{
    // A width of 32 has its own case because shifting a 32-bit value by 32 is undefined. Value
    // bits beyond the width are dropped; shift 17 with width 2 touches only 0x60000.
    const u32 mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << shift;
    w = (w & ~mask) | ((value << shift) & mask);
}

// Asks the application to restart the camera with the DDR offline settings.
void Restart_Request(node_event_t *evt)
{
    // Every event reaches the blocks inside the pipeline's work record, whose recovery words
    // follow the event.
    auto *work = reinterpret_cast<node_event_work_t *>(evt);
    // Only the low byte becomes 1; the upper bytes keep what they held. The parameters below are
    // copied from g_vinCtl now, so callers must store the new settings before calling.
    evt->rcvyReq = (evt->rcvyReq & ~0xFFu) | 1u;
    work->rcvyKind = VIN_RCVY_KIND_DDR_OFFLINE;
    work->rcvyParam[0] = g_vinCtl.ddrOfflineMode;
    work->rcvyParam[1] = g_vinCtl.ddrProcNum;
    work->rcvyParam[2] = g_vinCtl.ddrOfflineImgType;
    work->rcvyParam[3] = 0;
}

// The event carries a total over all contexts, while ddrProcNum holds the share of one. With two
// contexts, writing 7 stores 3 and a later read answers 6.
s32 Process_Num(isp_ctx_t *ctx, node_event_t *evt)
{
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "ISP_API_VIN_DDR_PROCESS_ENABLE %u, dirt %u, ddrOfflineImgType(%d)", evt->data,
               evt->dirt, g_vinCtl.ddrOfflineImgType);
    const u32 contexts = g_vinCtl.validContextNum;
    if (evt->dirt == META_EVT_DIRT_READ) {
        evt->data = contexts * g_vinCtl.ddrProcNum;
        return RET_OK;
    }
    // A larger count would wrap in the channels' 8-bit count byte.
    const u32 v = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 0,
                                                    static_cast<s32>(VIN_DDR_PROC_MAX)));
    evt->data = v;
    // With one context already offline, a new non-zero count is applied to the running read
    // channels and needs no restart. Zero leaves offline mode, which does request one.
    if (g_vinCtl.ddrOfflineMode == 1 && contexts == 1) {
        if (v != 0) {
            ISP_VIN20_Modify_DDR_Num(ctx, v);
            g_vinCtl.ddrProcNum = v;
            return RET_OK;
        }
        g_vinCtl.ddrOfflineMode = 0;
        g_vinCtl.ddrProcNum = 0;
        Restart_Request(evt);
        return RET_OK;
    }
    g_vinCtl.ddrProcNum = contexts != 0 ? v / contexts : 0u;
    // Offline mode needs at least one image per context: with two contexts a total of 1 gives a
    // share of 0 and turns the mode off.
    g_vinCtl.ddrOfflineMode = v >= contexts ? 1u : 0u;
    // For image types above 10 the new count and mode are stored, but no restart is requested
    // here.
    if (g_vinCtl.ddrOfflineMode == 1 && g_vinCtl.ddrOfflineImgType > 10) return RET_OK;
    Restart_Request(evt);
    return RET_OK;
}

s32 Process_Fps(isp_ctx_t *ctx, node_event_t *evt)
{
    if (evt->dirt == META_EVT_DIRT_READ) {
        evt->data = g_vinCtl.ddrOfflineFps;
        return RET_OK;
    }
    const u32 v = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 0, 30));
    evt->data = v;
    // Outside work mode 11 the call still answers RET_OK: the event holds the clamped rate, but
    // neither the stored rate nor the hardware changes.
    if (g_vinCtl.vinWorkMode != 11) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "ERROR! this api only supports ddr offline mode");
        return RET_OK;
    }
    g_vinCtl.ddrOfflineFps = v;
    // Rate 0 switches the top module to manual mode and any other rate switches it back; the
    // timing word for rate 0 is 0.
    ISP_Submod_Set_Manual_Mode(ctx, ISP_MOD_TOP, v == 0 ? 1u : 0u);
    ISP_VIN20_API_DDR_Process_Frame_Rate(ctx, v);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "ISP_API_VIN_DDR_PROCESS_FPS : %d", v);
    return RET_OK;
}

// Configures read channel ch for the offline input, the failures left to IFBD's log.
void Config_Channel(isp_ctx_t *ctx, u32 ch, u32 start, u32 stride, u32 offset, u32 fmt, u32 imgType)
{
    const ifbd_ch_cfg_t cfg = {start, stride, offset, 0, fmt, 0};
    ISP_IFBD20_Config_Offline(ctx, ch, &cfg, imgType);
}

}  // namespace

// Keeps vtotal * hTotal * fps constant, apart from rounding. From 5 fps up the line length stays
// 2492 and the line count varies: 30 fps gives 1140 lines. Below 5 the count stays at 6840 and the
// line grows: 1 fps gives 12460. Both branches meet at 5 fps with 6840 and 2492.
u32 ISP_VIN20_DDR_Timing(u32 fps)
{
    if (fps == 0) return 0;
    if (fps >= 5) return ((34200u / fps) << 16) | 2492u;
    return (6840u << 16) | (12460u / fps);
}

// Changes the timing with the input held and VIN disabled, then restarts the DDR read. It blocks
// for at least 300 ms and leaves run and enable set, whatever they were before.
s32 ISP_VIN20_API_DDR_Process_Frame_Rate(isp_ctx_t *pCtx, u32 fps)
{
    isp_vin_image_lock vinLock;
    isp_reg_image_t *img = ISP_VIN_Image(pCtx);
    if (img == nullptr) return RET_BAD_VALUE;
    const u32 timing = ISP_VIN20_DDR_Timing(fps);
    W(img, VIN_REG_WORK) |= k_hold;
    Put(img, VIN_REG_WORK);
    W(img, VIN_REG_CTRL) &= ~k_enable;
    Put(img, VIN_REG_CTRL);
    Sleep(pCtx, 200);
    W(img, VIN_REG_TOTAL) = timing;
    Put(img, VIN_REG_TOTAL);
    W(img, VIN_REG_CTRL) &= ~k_run;
    Put(img, VIN_REG_CTRL);
    Sleep(pCtx, 100);
    // Run comes back before enable, and the input hold is released last, so input resumes only
    // once both are set.
    W(img, VIN_REG_CTRL) |= k_run;
    Put(img, VIN_REG_CTRL);
    W(img, VIN_REG_CTRL) |= k_enable;
    Put(img, VIN_REG_CTRL);
    W(img, VIN_REG_WORK) &= ~k_hold;
    Put(img, VIN_REG_WORK);
    return RET_OK;
}

// Changes the image count of the live read channels, blocking for at least 700 ms. Both images are
// fetched before the first write, so a missing one returns with the hardware untouched.
s32 ISP_VIN20_Modify_DDR_Num(isp_ctx_t *pCtx, u32 n)
{
    isp_vin_image_lock vinLock;
    isp_reg_image_t *img = ISP_VIN_Image(pCtx);
    isp_reg_image_t *rd = ISP_IFBD20_Image(pCtx);
    if (img == nullptr || rd == nullptr) return RET_BAD_VALUE;
    if (n != 0) ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "ddr process number %u", n - 1u);
    // The wrap field holds the count less one: 4 images write 3, while 0 and 1 both write 0.
    const u32 count = n != 0 ? (n - 1u) & 0xFFu : 0u;
    W(img, VIN_REG_WORK) |= k_hold;
    Put(img, VIN_REG_WORK);
    Sleep(pCtx, 200);
    W(img, VIN_REG_MODE) |= k_shadowHold;
    Put(img, VIN_REG_MODE);
    bool enabled[IFBD_DAR_NUM] = {};
    // The hardware, not the image, decides which channels were reading. This must be recorded
    // before the enables are cleared, since the later passes use it to restart exactly those
    // channels.
    for (u32 i = 0; i < IFBD_DAR_NUM; ++i) enabled[i] = (ISP_Read_Register(Ifbd_Reg(i, IFBD_W_CTRL)) & IFBD_CTRL_READ_EN) != 0;
    auto each = [&](auto edit) {
        for (u32 i = 0; i < IFBD_DAR_NUM; ++i) {
            if (!enabled[i]) continue;
            u32 &ctrl = W(rd, Ifbd_Reg(i, IFBD_W_CTRL));
            edit(ctrl);
            ISP_Write_Register(Ifbd_Reg(i, IFBD_W_CTRL), ctrl);
        }
    };
    // The order matters: reads stop and get 200 ms to drain, the reset gets 100 ms, and the count
    // changes before reading is enabled again. The shadow hold spans all of it.
    each([](u32 &c) { c &= ~IFBD_CTRL_READ_EN; });
    Sleep(pCtx, 200);
    each([](u32 &c) { c |= IFBD_CTRL_RESET; });
    Sleep(pCtx, 100);
    each([count](u32 &c) { c = (c & ~IFBD_CTRL_WRAP_MASK) | (count << IFBD_CTRL_WRAP_SHIFT); });
    each([](u32 &c) { c |= IFBD_CTRL_READ_EN; });
    W(img, VIN_REG_MODE) &= ~k_shadowHold;
    Put(img, VIN_REG_MODE);
    W(img, VIN_REG_WORK) &= ~k_hold;
    Put(img, VIN_REG_WORK);
    Sleep(pCtx, 200);
    return RET_OK;
}

s32 ISP_VIN_Config_Ddr_Data_Mode(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    isp_vin_image_lock vinLock;
    if (pEvt->dirt == META_EVT_DIRT_READ) {
        pEvt->data = g_vinCtl.ddrOfflineImgType;
        return RET_OK;
    }
    const u32 m = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(pEvt->data), 0, k_dataModeMax));
    pEvt->data = m;
    ISP_FE_LOG(k_logBit, LOG_LEVEL_INFO, "Set vinldataMode (%d)", m);
    // Without offline mode the type is not stored; only the clamped value goes back in the event.
    if (g_vinCtl.ddrOfflineMode == 0) return RET_OK;
    isp_reg_image_t *img = ISP_VIN_Image(pCtx);
    if (img == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;

    // Step 2: the type and the fastest rate its planes allow.
    g_vinCtl.ddrOfflineImgType = m;
    // A reference to the stored rate, so a cap persists after this call. Caps only lower it: mode
    // 12 turns 30 into 10 but leaves 5 alone.
    u32 &fps = g_vinCtl.ddrOfflineFps;
    if (m >= 11 && m <= 15 && fps > 10) fps = 10;
    if (m >= 16 && m <= 19 && fps > 15) fps = 15;
    if (m <= 10 && fps > 30) fps = 30;
    ISP_VIN20_API_DDR_Process_Frame_Rate(pCtx, fps);

    // Step 3: the read geometry of the raw input size.
    const data_mode dm = Data_Mode(m);
    const u32 width = pCtx->info->cropWidth, height = pCtx->info->cropHeight;
    // Bytes per line are truncated to whole bytes before alignment: 1928 pixels at 10 bits give
    // 2410, which a 32-byte alignment raises to 2432.
    const u32 stride = Format_Byte_Align(dm.bits * width / 8u, 32);
    const u32 offset = stride * height;
    u32 record[IFBD_DAR_NUM] = {};
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "imgMode(%d) ifbdFmt(%d) imgWidth(%d) imgHeight(%d) lineStride(%d)", m, dm.fmt,
               width, height, stride);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "startAddr(0x%x) dataFormat(%d) lineStride(%d) frameOffset0(0x%x) wrapNum(%d)",
               k_noImageAddr, dm.fmt, stride, offset, 0);

    // Step 4.
    W(img, VIN_REG_CTRL) &= ~k_run;
    Put(img, VIN_REG_CTRL);

    // Step 5 (load and channel failures are IFBD's to report; the set-up goes on).
    s32 ret = RET_OK;
    u32 &work = W(img, VIN_REG_WORK);
    const u32 mc = g_vinCtl.multiCamMode;
    if (mc == 0 && m <= 10) {
        ISP_IFBD20_Ddr_Offline_Load_Image(pCtx, record, height, stride, 1);
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "Enter Single-Cam Offline RAW DDR Setting");
        Field(work, 0, 4, 0);
        Field(work, 23, 3, k_depthSingle[m]);
        Put(img, VIN_REG_WORK);
        Config_Channel(pCtx, 0, record[0], stride, offset, dm.fmt, m);
    } else if (mc == 0 && m >= 16 && m <= 19) {
        ISP_IFBD20_Ddr_Offline_Load_Image(pCtx, record, height, stride, 2);
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "Enter Single-Cam Offline YUV DDR Setting");
        Field(work, 0, 4, 1);
        // Modes 16 and 17 give 0, 18 and 19 give 1.
        Field(work, 19, 1, (m >> 1) & 1u);
        Put(img, VIN_REG_WORK);
        Config_Channel(pCtx, 0, record[0], stride, offset, dm.fmt, m);
        // Mode 16's second plane has half the size of its first, so its frame offset is halved;
        // the other two-plane modes use the full offset.
        Config_Channel(pCtx, 1, record[1], stride, m == 16 ? offset / 2u : offset, dm.fmt, m);
    } else if (mc == 0 && m >= 11 && m <= 15) {
        ISP_IFBD20_Ddr_Offline_Load_Image(pCtx, record, height, stride, 3);
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "Enter Single-Cam Offline RGB DDR Setting");
        Field(work, 0, 4, 2);
        // Modes 11 to 14 give 0 to 3, and 15 gives 0.
        Field(work, 17, 2, (m - 11u) & 3u);
        Put(img, VIN_REG_WORK);
        for (u32 i = 0; i < 3; ++i) Config_Channel(pCtx, i, record[i], stride, offset, dm.fmt, m);
    } else if (mc == 0) {
        // Modes above 19: nothing to set up.
    } else if ((mc == 1 || mc == 5) && m <= 10) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG,
                   mc == 1 ? "Enter Dual-Cam Offline RAW DDR Setting" : "Enter Tripe-Cam Offline RAW DDR Setting");
        // Works on a copy of bits 23 to 31, with a depth code for each camera. Codes for modes up
        // to 6 are at most 2 and so fit the 2-bit fields; higher modes leave those fields as they
        // were. Mode 1 with multiCamMode 5 sets the low seven bits to 0x29.
        u32 field = work >> 23;
        const u32 code = k_depthMulti[m];
        Field(field, 0, 3, code);
        if (m <= 6) {
            Field(field, 3, 2, code);
            if (mc == 5) Field(field, 5, 2, code);
        }
        work = (work & 0x007FFFFFu) | ((field & 0x1FFu) << 23);
        Field(work, 0, 4, 11);
        Put(img, VIN_REG_WORK);
        // No image is loaded for several cameras; channel 0 gets the placeholder start address.
        Config_Channel(pCtx, 0, k_noImageAddr, stride, offset, dm.fmt, m);
    } else if (mc == 1 || mc == 5) {
        // Colour modes of several cameras: nothing to set up.
    } else {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_ERR, "Err, Invalid dataMode(%d) ddrOfflineMode(%d) DataMode(%d) multiCamMode(%d)",
                   m, g_vinCtl.ddrOfflineMode, g_vinCtl.ddrOfflineImgType, pCtx->info->multiCamMode);
        ret = RET_FAILED;
    }

    // Step 6.
    W(img, VIN_REG_CTRL) |= k_run;
    Put(img, VIN_REG_CTRL);
    return ret;
}

// Returns whether the id belongs to this handler; for a foreign id *pRet is left unwritten.
bool ISP_VIN20_DDR_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt, s32 *pRet)
{
    // The handlers called below take this lock again, up to three levels deep for a data mode
    // change, so it must stay re-entrant.
    isp_vin_image_lock vinLock;
    s32 ret = RET_OK;
    switch (pEvt->evtId) {
    case VIN_API_DDR_PROCESS_NUM: ret = Process_Num(pCtx, pEvt); break;
    case VIN_API_DDR_PROCESS_ENABLE:
        ISP_FE_LOG(k_logBit, LOG_LEVEL_INFO, "api is replaced by ISP_API_VIN_DDR_PROCESS_ENABLE");
        break;
    case VIN_API_DDR_PROCESS_FPS: ret = Process_Fps(pCtx, pEvt); break;
    case VIN_API_DDR_LOAD_FRAME:
        if (pEvt->dirt == META_EVT_DIRT_READ) {
            pEvt->data = 0;
            ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "ISP_API_VIN_DDR_LOAD_FRAME read is not supported");
        } else {
            ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "ISP_API_VIN_DDR_LOAD_FRAME write is to be supported");
        }
        break;
    case VIN_API_LOAD_DATA_MODE: ret = ISP_VIN_Config_Ddr_Data_Mode(pCtx, pEvt); break;
    default: return false;
    }
    if (pRet != nullptr) *pRet = ret;
    return true;
}
