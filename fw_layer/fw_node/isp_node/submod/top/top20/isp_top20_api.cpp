// TOP parameter events: the debug-output tap, the hardware 3A frame skip and the output index of
// multi-camera operation. The ISP node has selected the camera's bank, so writes go to the
// hardware at once.
#include "isp_fe_skeleton.h"
#include "isp_hw_if.h"
#include "top/top20/isp_top20.h"

// Answers parameter events by reading or changing fields of the register image and, for accepted
// changes, writing the word straight to the hardware. ISP_TOP20_API_Handle_Evt checks the event,
// finds the image and passes both to one handler per id. The value travels in evt->data both ways:
// a read fills it, and a write within limits puts the limited value back. The debug tap and the
// output index share one register, so each handler preserves the other's bits.
const char *const M4DbgMode[TOP_DBG_MODE_NUM] = {
    "ISP output",  "vin in ch0",  "vin in ch1",   "vin in ch2",   "vin in ch3",  "vin out long",
    "vin out middle", "vin out short", "vin out very short", "cmb out", "rir out", "lin out",
    "l2q out",     "psc out",     "dpc out",      "mvd out",      "rnr out",     "rnr mv debug",
    "cac out",     "q2l out",     "blc out",      "lsc out",      "dgn out",     "ltm out",
    "dms out",     "ccm out",     "dpf out",      "ggc out",      "hsv out",     "clut out",
    "csc1 out",    "pce out",     "ytnr out",     "ytnr mv out",  "ynr out",     "ynr_cnr out",
    "lsh out",     "gmd out",     "dwp out",      "sca out",      "scb out",     "scc out",
    "scd out",     "sdea out",    "sdeb out",     "sdec out",     "sded out",    "csc2b out",
    "csc2c out",   "csc2d out",
};

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_TOP;
constexpr s32 k_dbgMax = static_cast<s32>(TOP_DBG_MODE_NUM) - 1;
// Lower than the two-bit field could hold, so a request for 3 is out of range.
constexpr s32 k_skipMax = 2;
constexpr s32 k_outIndexMax = 15;

// Works on bits 0 to 5 of the debug word. The mode is also the index into M4DbgMode, so it must
// lie in 0..49 by the time it is logged.
void Debug_Out_Mode(isp_reg_image_t *img, node_event_t *evt)
{
    u32 *dbg = Isp_Reg_Word(img, TOP_REG_DBG);
    s32 mode;
    if (evt->dirt == META_EVT_DIRT_READ) {
        mode = static_cast<s32>(*dbg & 0x3Fu);
        // Six bits can hold up to 63 while the table has 50 names, so a field value such as 55 has
        // to be limited before the lookup.
        if (mode > k_dbgMax) mode = ISP_FE_Evt_Limit(k_logBit, mode, 0, k_dbgMax);
    } else {
        // The cast makes 0xFFFFFFFF into -1, which the lower limit catches.
        mode = ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 0, k_dbgMax);
        *dbg = (*dbg & ~0x3Fu) | static_cast<u32>(mode);
        ISP_Write_Register(TOP_REG_DBG, *dbg);
    }
    evt->data = static_cast<u32>(mode);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "%s\n", M4DbgMode[mode]);
}

// The skip count sits in bits 1 and 2, so a value of 2 is stored as 0x4. Changes are accepted for
// a single camera in HDR modes 0 to 2.
void Skip_Frame(isp_ctx_t *ctx, isp_reg_image_t *img, node_event_t *evt)
{
    u32 *skip = Isp_Reg_Word(img, TOP_AESTAT_REG_SKIP);
    const u32 cur = (*skip >> 1) & 3u;
    if (evt->dirt == META_EVT_DIRT_READ) {
        evt->data = cur;
        return;
    }
    const u32 value = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 0, k_skipMax));
    // Stored before the checks, so the sender sees the limited value even if the request is then
    // turned down.
    evt->data = value;
    if (value == cur || ctx->info->hdrMode > 2 || ctx->info->multiCamMode != 0) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "The API is not support in multi cam mode or frame stitch");
        return;
    }
    // The shared copy is updated along with the register, so that both carry the same count.
    if (ctx->share != nullptr) ctx->share->hw3aFrameSkip = static_cast<u8>(value);
    *skip = (*skip & ~(3u << 1)) | (value << 1);
    ISP_Write_Register(TOP_AESTAT_REG_SKIP, *skip);
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "3A HW Frame skip is %d.", value);
    if (value == 0) {
        // Every event reaches the blocks inside the pipeline's work record, whose recovery words
        // follow the event.
        auto *work = reinterpret_cast<node_event_work_t *>(evt);
        // Replaces the low byte with 1 and keeps the upper 24 bits. The cast above requires that
        // evt is the event inside a node_event_work_t; a free-standing event would be written past
        // its end.
        evt->rcvyReq = (evt->rcvyReq & ~0xFFu) | 1u;
        work->rcvyKind = TOP_RCVY_KIND_3A_SKIP;
    }
}

// Reading works with any number of cameras, writing needs multi-camera mode. Index 5 sets
// 0x00450000: the index in bits 16 to 19 plus the enable in bit 22.
void Out_Index(isp_ctx_t *ctx, isp_reg_image_t *img, node_event_t *evt)
{
    u32 *dbg = Isp_Reg_Word(img, TOP_REG_DBG);
    if (evt->dirt == META_EVT_DIRT_READ) {
        evt->data = (*dbg >> 16) & 0xFu;
        return;
    }
    if (ctx->info->multiCamMode == 0) {
        ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "The API is not support in single cam mode");
        return;
    }
    const u32 idx = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 0, k_outIndexMax));
    evt->data = idx;
    *dbg = (*dbg & ~(0xFu << 16)) | (idx << 16) | (1u << 22);
    ISP_Write_Register(TOP_REG_DBG, *dbg);
}

}  // namespace

// A request refused by a handler because of the camera mode still returns RET_OK. The first and
// last ids of TOP's range have no handler and go to the default branch.
s32 ISP_TOP20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    const s32 chk = ISP_FE_Evt_Check(pCtx, pEvt);
    if (chk != RET_OK) return chk;
    isp_reg_image_t *img = ISP_TOP20_Image(pCtx);
    if (img == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    ISP_FE_LOG(k_logBit, LOG_LEVEL_INFO, "TOP event 0x%x, _TOP_START 0x%x", pEvt->evtId, TOP_API_START);
    switch (pEvt->evtId) {
    case TOP_API_DEBUG_OUT_MODE: Debug_Out_Mode(img, pEvt); return RET_OK;
    case TOP_API_SKIP_FRAME: Skip_Frame(pCtx, img, pEvt); return RET_OK;
    case TOP_API_OUT_INDEX: Out_Index(pCtx, img, pEvt); return RET_OK;
    default: return ISP_FE_Evt_Unknown(pEvt);
    }
}
