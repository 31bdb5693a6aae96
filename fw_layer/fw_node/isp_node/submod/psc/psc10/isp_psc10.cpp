// PSC pre-scaler: need-scale decision, the set-up and its register update into every bank, the
// measured line length, the publication of a new pre-scaled size and the ROI event.
#include "psc/psc10/isp_psc10.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "isp_common.h"
#include "isp_hw_if.h"
#include "isp_node.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "scale/isp_scale.h"
#include "top/top20/isp_top20.h"
#include "vin/vin20/isp_vin.h"

// Turns an output size and crop into the pre-scaler's register set, held in one shadow shared by
// the cameras, and writes it into each context's bank. Initial records the input sizes and decides
// whether scaling is needed; the last camera's Stream_On or an ROI event then runs Psc_Coef_Roi,
// which measures the line length, fills the shadow and calls ISP_PSC_Register_Update. Prexecute
// later passes a changed size on to each camera. g_pscMutex guards this state: VIN's image lock is
// taken before it, TOP's mutex inside it, and no wait happens under it.
isp_psc_ctl_t g_pscCtl;

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_PSC;
const isp_fe_desc_t k_desc = {ISP_MOD_PSC, k_logBit, PSC_REG_NUM, 52, 1, {{PSC_REG_BASE, PSC_REG_NUM}}};

constexpr u32 k_vinHtotalReg = 0x83C00B40u;
constexpr u32 k_vinPscSel = 0x83C00AE8u;
constexpr u32 k_topCapWord = 0x83C000E8u;
constexpr u32 k_topEnWord = 0x83C00000u;
constexpr u32 k_topPscOn = 1u << 9;  // pre-scaler in use

// Serialises the set-ups and updates of every camera and thread (never held across a sleep).
std::mutex g_pscMutex;

#define PSC_LOG(level, ...) ISP_FE_LOG(k_logBit, level, __VA_ARGS__)

// Rounds up to a multiple of 8: 900 becomes 904 and 1080 stays.
u32 Round8(u32 v) { return (v + 7u) & ~7u; }

// Gives a reference without a null check, so the caller must first know that TOP's image exists.
u32 &Top(isp_ctx_t *ctx, u32 addr) { return *Isp_Reg_Word(ISP_TOP20_Image(ctx), addr); }

// Line length from the sensor's settings, used on frame 0 in place of a measurement. Modes 1, 2
// and 5 have their own entries, other modes use entry 0, and a zero entry falls back to the
// default.
u32 Input_Htotal(const isp_info_t *info)
{
    u32 idx = 0;
    if (info->hdrMode == 1) idx = 1;
    if (info->hdrMode == 2) idx = 2;
    if (info->hdrMode == 5) idx = 3;
    const u32 h = info->vinHtotal[idx];
    return h != 0 ? h : PSC_DEFAULT_HTOTAL;
}

s32 Sleep_10ms(void *)
{
    Time_OS_Usleep(PSC_HTOTAL_WAIT_US);
    return RET_OK;
}

// The flag can be set by another thread while this one waits, hence the atomic read. Nonzero means
// the wait for the line length should end.
bool Stopping(const isp_ctx_t *ctx) { return std::atomic_ref<u8>(ctx->info->pscLineFlag).load() != 0; }

void Select_Levels(u32 mode, u32 outW, u32 outH, u32 *hLevel, u32 *vLevel)
{
    // Mode 0 keeps the levels the caller passed in.
    if (mode == 0) return;
    static constexpr double k_h[] = {0.75, 0.6875, 0.625, 0.5625, 0.5, 0.4375, 0.375, 0.3125, 0.25};
    static constexpr double k_v[] = {0.71875, 0.6484375, 0.578125, 0.5078125, 0.4375, 0.3671875, 0.296875};
    // Ratios are taken against 1920 x 1080, and the first threshold reached in each descending
    // table sets the level. An output of 960 x 540 has 0.5 on both sides and gets level 12 twice.
    // Below the tables, the horizontal level is 7 and the vertical one 10 or 9.
    const double rh = outW / 1920.0, rv = outH / 1080.0;
    *hLevel = 7;
    for (u32 i = 0; i < 9; ++i)
        if (rh >= k_h[i]) {
            *hLevel = 16 - i;
            break;
        }
    *vLevel = rv >= 0.25 ? 10u : 9u;
    for (u32 i = 0; i < 7; ++i)
        if (rv >= k_v[i]) {
            *vLevel = 16 - i;
            break;
        }
}

void Copy_Bank(u32 *words, const s8 *src, u32 bytes)
{
    for (u32 k = 0; k < bytes / 4; ++k) {
        // Reading through u8 avoids sign extension: a coefficient of -1 must fill one byte with
        // 0xFF and not spill into the bytes above it.
        const u8 *b = reinterpret_cast<const u8 *>(src + 4 * k);
        words[k] = static_cast<u32>(b[0]) | (static_cast<u32>(b[1]) << 8) | (static_cast<u32>(b[2]) << 16) |
                   (static_cast<u32>(b[3]) << 24);
    }
}

// One row of the ROI event: output size, crop, whether the sensor must be at least 1920 x 1080.
struct roi_row {
    u32 w, h, x, y;
    bool needFullHd;
};

roi_row Roi_Of(u32 value, u32 sensorW, u32 sensorH)
{
    const s32 v = static_cast<s32>(value);
    // Values 1 to 5 move a 1600 x 900 output in steps of 64 by 32, so 3 crops at (192, 96).
    if (v >= 1 && v <= 5) return {1600, 900, value * 64u, value * 32u, true};
    switch (v) {
    case 6: return {1600, 900, 0, 0, true};
    case 7: return {1280, 720, 0, 0, false};
    case 8: return {1280, 720, 100, 100, true};
    case 9: return {sensorW / 2u, sensorH / 2u, 0, 0, false};
    case 10: return {640, 480, 0, 0, false};
    // Any other value asks for the full sensor size without a crop.
    default: return {sensorW, sensorH, 0, 0, false};
    }
}

}  // namespace

s32 ISP_PSC10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    if (pCtx == nullptr || pEntry == nullptr) {
        LOG_ERR(LOG_ISP, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    isp_submod_t m{};
    m.modType = pEntry->modType;
    m.instance = pEntry->instance;
    m.Query = ISP_PSC_Query;
    m.Preinitial = ISP_PSC_Preinitial;
    m.Initial = ISP_PSC_Initial;
    m.Stream_On = ISP_PSC_Stream_On;
    m.Prexecute = ISP_PSC_Prexecute;
    m.Execute = ISP_PSC_Execute;
    m.Handle_Evt = ISP_PSC_Handle_Evt;
    m.Destroy = ISP_PSC_Destroy;
    m.Dumping = ISP_PSC_Dumping;
    ISP_Submod_Share(g_pscCtl.common, m);
    // Each camera's slot points to the same object, which is why sizes and change flags are kept
    // in arrays indexed by camera.
    pCtx->modules[ISP_MOD_PSC] = &g_pscCtl.common;
    return RET_OK;
}

s32 ISP_PSC_Query(isp_ctx_t *pCtx) { return ISP_FE_Query(pCtx, &k_desc); }

s32 ISP_PSC_Preinitial(isp_ctx_t *pCtx) { return ISP_FE_Preinitial(pCtx, &g_pscCtl.common, &k_desc); }

s32 ISP_PSC_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr || pCtx->share == nullptr || pCtx->streamCfg == nullptr)
        return RET_BAD_VALUE;
    const isp_info_t *info = pCtx->info;
    const u32 cam = pCtx->camId & 15u;
    const u32 n = info->validContextNum;
    std::lock_guard<std::mutex> lock(g_pscMutex);
    // Each camera's Initial starts the decision afresh, so the one that runs last determines the
    // shared result.
    g_pscCtl.needScale = 0;
    g_pscCtl.pscAllowed = 1;
    g_pscCtl.inWidth[cam] = pCtx->share->imgWidth;
    g_pscCtl.inHeight[cam] = pCtx->share->imgHeight;
    const bool differs = pCtx->share->imgWidth != pCtx->streamCfg->opPreWidth ||
                         pCtx->share->imgHeight != pCtx->streamCfg->opPreHeight;
    u8 value = 0;
    if (n != 0) {
        bool same = true;
        // The sizes are compared when the last camera arrives, which relies on the other cameras
        // having stored theirs before it.
        if (n > 1 && pCtx->camId == n - 1)
            for (u32 i = 0; i < n && i < PSC_CAM_SLOTS; ++i)
                same = same && g_pscCtl.inWidth[i] == g_pscCtl.inWidth[0] && g_pscCtl.inHeight[i] == g_pscCtl.inHeight[0];
        if (same) {
            value = differs ? 1 : 0;
            g_pscCtl.needScale = value;
        } else {
            // Different input sizes cannot share one register set, so both the ROI event and
            // Stream_On are kept from scaling.
            g_pscCtl.pscAllowed = 0;
            PSC_LOG(LOG_LEVEL_WARN, "CID:%d, Multi-cam input size is not same, can't open PSC!!", pCtx->camId);
        }
    }
    g_ispGlobalSharedInfo.pscNeedScale = value;
    PSC_LOG(LOG_LEVEL_CFG, "CID:%d, pscNeedScale:%d", pCtx->camId, value);
    // Camera 0 seeds the shared shadow from its register image; later set-ups change the shadow
    // and write the banks from it.
    if (pCtx->camId == 0) {
        u32 *img = Isp_Reg_Word(ISP_FE_Image(pCtx, &g_pscCtl.common), PSC_REG_BASE);
        if (img != nullptr) {
            ISP_Field_Set(&img[0], 16, 16, PSC_DEFAULT_HTOTAL);
            ISP_Field_Set(&img[2], 16, 16, PSC_DEFAULT_HTOTAL - 2u);
            img[48] = 0x00030001u;
            img[49] = 0x00020002u;
            memcpy(g_pscCtl.shadow, img, sizeof g_pscCtl.shadow);
        }
    }
    return RET_OK;
}

s32 ISP_PSC_Stream_On(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr || pCtx->streamCfg == nullptr) return RET_BAD_VALUE;
    u32 inW = 0, inH = 0, outW = 0, outH = 0;
    {
        std::lock_guard<std::mutex> lock(g_pscMutex);
        // One set-up serves every context, so only the camera with the highest number performs it.
        if (pCtx->camId + 1u != pCtx->info->validContextNum) return RET_OK;
        const u32 cam = pCtx->camId & 15u;
        inW = g_pscCtl.inWidth[cam];
        inH = g_pscCtl.inHeight[cam];
        if (g_pscCtl.needScale == 1) {
            outW = pCtx->streamCfg->opPreWidth;
            outH = pCtx->streamCfg->opPreHeight;
        } else {
            // The registers outlive a pipeline: a size an event set while an earlier pipeline
            // streamed would still be scaled to while this one works on the input size. Put
            // the input size back.
            const u32 *en0 = Isp_Reg_Word(ISP_TOP20_Image(pCtx), k_topEnWord);
            if (g_pscCtl.pscAllowed != 1 || en0 == nullptr || (*en0 & k_topPscOn) == 0) return RET_OK;
            outW = inW;
            outH = inH;
        }
        // The request is used up here, so a later stream-on does not repeat it unless Initial asks
        // again.
        g_pscCtl.needScale = 0;
    }
    // Called after the lock's scope has closed: Psc_Coef_Roi takes g_pscMutex itself, and a
    // std::mutex cannot be locked twice by one thread.
    const s32 ret = Psc_Coef_Roi(pCtx, 0, PSC_LEVEL_MAX, PSC_LEVEL_MAX, outW, outH, 0, 0, inW, inH);
    PSC_LOG(LOG_LEVEL_CFG, "CID:%d, reconfigure W*H(%d,%d) --> W*H(%d,%d)", pCtx->camId, inW, inH, outW, outH);
    return ret;
}

// Chooses the leverage count as a share of the line length, according to how much of the window
// the output keeps. Both sides above 40% give htotal - 2 and both above 33% give nine tenths.
// Smaller outputs get two tenths when the input or output is nearly square, one tenth in a narrow
// band around 30 to 32%, and otherwise 0 or 3.
u32 Psc_Leverage_Cnt_Cal(u32 outW, u32 outH, u32 cropX, u32 cropY, u32 inW, u32 inH, u32 htotal)
{
    // The crops must lie inside the input, or these unsigned differences wrap.
    const u64 effW = inW - 2u * (cropX / 2u);
    const u64 effH = inH - cropY;
    auto pct = [](u64 v, u64 p) { return v * p / 100u; };
    // The smallest count still has the parity of the line length: 3 for an odd one, 0 for an even
    // one.
    const u32 odd = (htotal & 1u) != 0 ? 3u : 0u;
    u64 f;
    if (outH > pct(effH, 33) && outW > pct(effW, 33)) {
        if (outH > effH * 4u / 10u && outW > effW * 4u / 10u) return htotal - 2u;
        f = static_cast<u64>(htotal) * 9u / 10u;
    } else if ((inW > pct(inH, 88) && inW < pct(inH, 125)) || (outW > pct(outH, 88) && outW < pct(outH, 125))) {
        f = 2u * static_cast<u64>(htotal) / 10u;
    } else if (outH < pct(effH, 30) || outW < pct(effW, 30)) {
        return odd;
    } else if (outH < pct(effH, 32) || outW < pct(effW, 32)) {
        f = htotal / 10u;
    } else {
        return odd;
    }
    // Matches the parity of the line length. An output of 672 x 384 from 1920 x 1080 with htotal
    // 2201 gives 1980, which drops to 1979.
    if ((f & 1u) != (htotal & 1u)) f -= 1u;
    return static_cast<u32>(f);
}

// Returns the measured line length, the default when the reads run out, or 0 when the stream is
// stopping. Callers must treat 0 as an order to leave the hardware alone.
u32 Get_Top_Htotal(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr) return 0;
    // The reads stay local: VIN's and TOP's register images take these words from their own
    // per-frame reads, which another camera's frame thread copies in meanwhile.
    // The sleeps let the node's mutex go too: up to two seconds of them would hold the camera's
    // frames, and a stop, which drains those frames before it stops the node, would wait them out.
    u32 htotal = 0;
    u32 reads = 0;
    while (htotal == 0 && reads < PSC_HTOTAL_READS) {
        // Checked before each read, so a stop is noticed after at most one more sleep.
        if (Stopping(pCtx)) return 0;
        const u32 v = ISP_Read_Register(k_vinHtotalReg);
        htotal = v & 0xFFFFu;
        ++reads;
        if (htotal == 0) ISP_Evt_Wait_Released(pCtx, Sleep_10ms, nullptr);
    }
    // A stop during the last sleep must not be taken for a timeout and answered with the default
    // length.
    if (Stopping(pCtx)) return 0;
    if (htotal == 0) {
        LOG_WARN(LOG_ISP, "Get Htotal timeout, %d", PSC_DEFAULT_HTOTAL);
        htotal = PSC_DEFAULT_HTOTAL;
    }
    const u32 frames = ISP_Read_Register(TOP_REG_FCNT0);
    LOG_VERB(LOG_ISP, "FrmCnt=%ld", static_cast<long>(frames));
    return htotal;
}

// Writes the shadow into the bank of each context. Psc_Coef_Roi calls this holding g_pscMutex,
// which keeps the shadow from changing between banks.
s32 ISP_PSC_Register_Update(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr || ISP_TOP20_Image(pCtx) == nullptr) return RET_BAD_VALUE;
    const u32 n = pCtx->info->validContextNum;
    const u32 *w1 = &g_pscCtl.shadow[1];
    {
        // The bank loop excludes every other bank selection.
        Mutex_OS_Lock(g_topCtrl.pMutex);
        // These are references into TOP's image, so the loop changes the image itself; the saved
        // copies bring back the caller's bank afterwards.
        u32 &sel = Top(pCtx, TOP_REG_BANK_SEL);
        u32 &acc = Top(pCtx, TOP_REG_BANK_ACCESS);
        const u32 savedSel = sel;
        const u32 savedAcc = acc;
        for (u32 i = 0; i < n; ++i) {
            sel = (sel & ~3u) | (i & 3u);
            ISP_Write_Register(TOP_REG_BANK_SEL, sel);
            // Bit 0 is written before a bank's registers and bit 1 after them. Each is cleared in
            // the image right after its write, so the next write does not carry it along.
            acc |= 1u;
            ISP_Write_Register(TOP_REG_BANK_ACCESS, acc);
            acc &= ~1u;
            for (u32 k = 0; k < PSC_REG_NUM; ++k) ISP_Write_Register(PSC_REG_BASE + 4u * k, g_pscCtl.shadow[k]);
            acc |= 2u;
            ISP_Write_Register(TOP_REG_BANK_ACCESS, acc);
            acc &= ~2u;
            PSC_LOG(LOG_LEVEL_CFG, "CID:%d, FrameN:%6d, Update PSC all regs for Context:%d. pscOutSize:%4d x %4d",
                    pCtx->camId, pCtx->frameNum, i, *w1 & 0x1FFFu, (*w1 >> 16) & 0x1FFFu);
        }
        if (n > 1) {
            // The live register is read, not the image, so the value saved for re-opening is what
            // the hardware had before the close.
            const u32 en = ISP_Read_Register(TOP_REG_EN2);
            PSC_LOG(LOG_LEVEL_CFG, "CID:%d, FrameN:%6d, backup HW3A top_top_reg_08:0x%8x.", pCtx->camId,
                    pCtx->frameNum, en);
            u32 &top08 = Top(pCtx, TOP_REG_EN2);
            // Clears the enables in bits 0-6 and bit 13 and keeps the rest of the word.
            top08 &= ~(0x7Fu | (1u << 13));
            ISP_Write_Register(TOP_REG_EN2, top08);
            PSC_LOG(LOG_LEVEL_CFG, "CID:%d, multi-cam need disable HW 3A before PSC enable.", pCtx->camId);
            // Published only once the close is written: a pipeline reporting its frame behind the
            // start-of-frame count lets the interrupt handling re-open at its next start of frame,
            // and a re-open before the close would leave the HW 3A closed for good.
            std::atomic_ref<u32>(g_ispGlobalSharedInfo.hw3aFrame).store(pCtx->frameNum);
            std::atomic_ref<u32>(g_ispGlobalSharedInfo.hw3aEnableWord).store(en);
        } else {
            // A single camera closes nothing, and 0 leaves no saved word behind from an earlier
            // set-up.
            std::atomic_ref<u32>(g_ispGlobalSharedInfo.hw3aEnableWord).store(0);
        }
        sel = savedSel;
        ISP_Write_Register(TOP_REG_BANK_SEL, sel);
        // The caller's bracket stays open, so its later direct writes land in its own bank.
        if ((savedAcc & 3u) == 1u) {
            acc = savedAcc;
            ISP_Write_Register(TOP_REG_BANK_ACCESS, acc);
        }
        Mutex_OS_Unlock(g_topCtrl.pMutex);
    }
    // Written after the bank loop, so the pre-scaler's on bit reaches the hardware once each bank
    // holds the new set.
    const u32 en0 = Top(pCtx, TOP_REG_EN0);
    ISP_Write_Register(TOP_REG_EN0, en0);
    PSC_LOG(LOG_LEVEL_CFG, "CID:%d, FrameN:%6d, Update TOP Regs for PSC(%d) update.", pCtx->camId, pCtx->frameNum,
            (en0 >> 9) & 1u);
    return RET_OK;
}

s32 Psc_Coef_Roi(isp_ctx_t *pCtx, u32 mode, u32 hLevel, u32 vLevel, u32 outWidth, u32 outHeight, u32 cropX, u32 cropY,
                 u32 inWidth, u32 inHeight)
{
    if (pCtx == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    // The levels are subtracted from PSC_LEVEL_MAX to find a coefficient row; a larger one would
    // wrap and read outside the tables.
    if (hLevel > PSC_LEVEL_MAX || vLevel > PSC_LEVEL_MAX) {
        PSC_LOG(LOG_LEVEL_ERR, "nodeHLLvl nodeVLLvl Set is out of range.");
        return RET_BAD_VALUE;
    }
    const u32 outW = Round8(outWidth), outH = Round8(outHeight);
    // A size of 0 would divide by zero below; a crop as large as the input leaves no window.
    if (outW == 0 || outH == 0 || 2u * (cropX / 2u) >= inWidth || cropY >= inHeight) {
        PSC_LOG(LOG_LEVEL_ERR, "CID:%d, PSC output %ux%u of window (%u, %u) in %ux%u is empty, not applied",
                pCtx->camId, outWidth, outHeight, cropX, cropY, inWidth, inHeight);
        return RET_BAD_VALUE;
    }
    // Crops count in pairs of pixels and lines, so a cropX of 65 removes 64.
    const u32 effW = inWidth - 2u * (cropX / 2u);
    const u32 effH = inHeight - 2u * (cropY / 2u);
    // The measured line length first: its wait holds no lock.
    u32 htotal = pCtx->frameNum == 0 ? Input_Htotal(pCtx->info) : Get_Top_Htotal(pCtx);
    if (htotal != 0) {
        // VIN's scaler select before the PSC lock, never under it: the VIN snapshot events resize
        // through here holding VIN's image, and the two locks taken the other way round could
        // deadlock against a resize from another thread.
        isp_vin_image_lock vinLock;
        u32 *sel = Isp_Reg_Word(ISP_VIN_Image(pCtx), k_vinPscSel);
        if (sel != nullptr) ISP_Field_Set(sel, 0, 6, 3);
    }

    std::lock_guard<std::mutex> lock(g_pscMutex);
    u32 *s = g_pscCtl.shadow;
    // The two enable bits stay off while the set is rebuilt and return once a valid line length
    // has been entered.
    s[0] &= ~3u;
    Select_Levels(mode, outWidth, outHeight, &hLevel, &vLevel);
    PSC_LOG(LOG_LEVEL_INFO, "Current OpMode :%d ", mode);
    PSC_LOG(LOG_LEVEL_INFO, "Current Output Resolution: (%d, %d) ", outW, outH);
    PSC_LOG(LOG_LEVEL_INFO, "Current Level Select Result:[%d, %d] ", hLevel, vLevel);
    // Each horizontal level occupies 96 bytes and fills words 7-30; each vertical level occupies
    // 64 bytes and fills words 31-46. The highest level is stored first.
    Copy_Bank(&s[7], ISP_Scale_Acquire_Coef6() + (PSC_LEVEL_MAX - hLevel) * 96u, 96);
    Copy_Bank(&s[31], ISP_Scale_Acquire_Coef4() + (PSC_LEVEL_MAX - vLevel) * 64u, 64);
    PSC_LOG(LOG_LEVEL_CFG, "pre-scaling coef config");
    const u32 size = (outW & 0x1FFFu) | ((outH & 0x1FFFu) << 16);
    // Has to be compared before s[1] receives the new size below. Prexecute uses the resulting
    // flags to tell each camera.
    const u8 changed = (s[1] & 0x1FFF1FFFu) != size ? 1 : 0;
    memset(g_pscCtl.sizeChanged, changed, sizeof g_pscCtl.sizeChanged);
    // Vertical step with 17 fraction bits: 1080 lines to 720 is 1.5, or 196608. The 19-bit field
    // ends just below 4.0, so a stronger reduction is held at its maximum.
    const u64 vr = (static_cast<u64>(effH) << 17) / outH;
    ISP_Field_Set(&s[47], 0, 19, vr > 0x7FFFFu ? 0x7FFFFu : static_cast<u32>(vr));
    ISP_Field_Set(&s[1], 0, 13, outW);
    ISP_Field_Set(&s[1], 16, 13, outH);
    ISP_Field_Set(&s[0], 4, 12, cropY / 2u);
    // Horizontal step with 13 fraction bits: 1920 to 1280 gives 12288. Its 15-bit field also ends
    // just below 4.0.
    const u64 hr = (static_cast<u64>(effW) << 13) / outW;
    ISP_Field_Set(&s[2], 0, 15, hr > 0x7FFFu ? 0x7FFFu : static_cast<u32>(hr));
    ISP_Field_Set(&s[3], 13, 12, cropX / 4u);
    ISP_Field_Set(&s[4], 13, 12, cropX / 4u);
    ISP_Field_Set(&s[5], 17, 12, cropY / 2u);
    // The start line carries the same 17 fraction bits as the vertical step.
    ISP_Field_Set(&s[6], 0, 29, (cropY / 2u) << 17);
    // The stream is stopping: the shadow keeps the new size with its enable bits off, and no PSC
    // register is written.
    if (htotal == 0) {
        PSC_LOG(LOG_LEVEL_INFO, "Stop PSC Enable !!");
        return RET_OK;
    }
    // Fewer output lines each get more time: 1080 lines of 2200 clocks spread over 720 lines give
    // 3300. The low bit is copied from the input length, so 2201 gives 3301.
    const u32 outHtotal = (htotal & 1u) | (static_cast<u32>(static_cast<u64>(effH) * htotal / outH) & ~1u);
    ISP_Field_Set(&s[0], 16, 16, outHtotal);
    PSC_LOG(LOG_LEVEL_INFO, "OCT_OUT_HTOTAL :%d ", outHtotal);
    const u32 lev = Psc_Leverage_Cnt_Cal(outW, outH, cropX, cropY, inWidth, inHeight, htotal);
    ISP_Field_Set(&s[2], 16, 16, lev);
    PSC_LOG(LOG_LEVEL_INFO, "PSC_OCT_LEVERAGE_CNT :%d ", lev);
    s[0] |= 3u;
    u32 *en0 = Isp_Reg_Word(ISP_TOP20_Image(pCtx), TOP_REG_EN0);
    // With no crop and an output equal to the input, the pre-scaler is switched off in TOP. The
    // rounded size is compared, so an input that is not a multiple of 8 keeps it on.
    const bool on = cropX != 0 || cropY != 0 || outW != inWidth || outH != inHeight;
    if (en0 != nullptr) ISP_Field_Set(en0, 9, 1, on ? 1u : 0u);
    s[48] = 0x00030001u;
    g_pscCtl.regUpdateRunning = 1;
    const s32 ret = ISP_PSC_Register_Update(pCtx);
    g_pscCtl.regUpdateRunning = 0;
    return ret;
}

// Adjusts a running set-up to a new line length: two registers change, while the coefficients,
// steps and sizes stay.
s32 PSC_Update_Htotal(isp_ctx_t *pCtx, u32 htotal, u32 outWidth, u32 outHeight, u32 cropX, u32 cropY, u32 inWidth,
                      u32 inHeight)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    const u32 outW = Round8(outWidth), outH = Round8(outHeight);
    if (outW == 0 || outH == 0 || cropY >= inHeight) return RET_BAD_VALUE;
    const u32 effH = inHeight - 2u * (cropY / 2u);
    std::lock_guard<std::mutex> lock(g_pscMutex);
    u32 *s = g_pscCtl.shadow;
    // Same formula as in Psc_Coef_Roi; the two must stay in step, or a later update would alter
    // the timing of an unchanged size.
    const u32 outHtotal = (htotal & 1u) | (static_cast<u32>(static_cast<u64>(effH) * htotal / outH) & ~1u);
    const u32 lev = Psc_Leverage_Cnt_Cal(outW, outH, cropX, cropY, inWidth, inHeight, htotal);
    ISP_Field_Set(&s[0], 16, 16, outHtotal);
    ISP_Field_Set(&s[2], 16, 16, lev);
    s[0] = (s[0] & ~3u) | 3u;
    PSC_LOG(LOG_LEVEL_CFG, "vin_htoal:%u PSC_HTOTAL:%u ", htotal, outHtotal);
    PSC_LOG(LOG_LEVEL_CFG, "PSC_OCT_LEVERAGE_CNT :%d ", lev);
    // Written directly without choosing a bank, so the values land in the one currently selected.
    // The leverage count goes before the word that holds the enable bits.
    ISP_Write_Register(PSC_REG_BASE + 8u, s[2]);
    ISP_Write_Register(PSC_REG_BASE, s[0]);
    return RET_OK;
}

s32 ISP_PSC_Prexecute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->share == nullptr || pCtx->streamCfg == nullptr) return RET_BAD_VALUE;
    const u32 cam = pCtx->camId & 15u;
    isp_share_t *share = pCtx->share;
    isp_stream_cfg_t *cfg = pCtx->streamCfg;
    const u32 *cap = Isp_Reg_Word(ISP_TOP20_Image(pCtx), k_topCapWord);
    std::lock_guard<std::mutex> lock(g_pscMutex);
    // The change is published when TOP's captured word has bit 6 set; until then this camera's
    // flag stays pending.
    if (g_pscCtl.sizeChanged[cam] != 0 && cap != nullptr && (*cap & (1u << 6)) != 0) {
        const u32 w1 = g_pscCtl.shadow[1];
        // The size comes from the shadow, so the blocks see the rounded size that the hardware
        // produces.
        share->displayWidth = cfg->pscWidth = static_cast<u16>(w1 & 0x1FFFu);
        share->displayHeight = cfg->pscHeight = static_cast<u16>((w1 >> 16) & 0x1FFFu);
        share->displaySizeChanged = cfg->pscSizeChanged = 1;
        g_pscCtl.sizeChanged[cam] = 0;
        // Returning here leaves a window change that arrived in the same frame for the next call.
        return RET_OK;
    }
    // The scalers' mark stays set until their next stream-on takes the new size (they are
    // programmed at stream-on only); the blocks' flag is for this frame alone.
    share->displaySizeChanged = 0;
    if (share->winChanged == 1) {
        // A new window starts from the plain image size, without pre-scaling.
        share->displayWidth = cfg->pscWidth = share->imgWidth;
        share->displayHeight = cfg->pscHeight = share->imgHeight;
        share->displaySizeChanged = cfg->pscSizeChanged = 1;
        // Taken; 2 tells the output scalers, whose Prexecute follows, to take the new window now.
        share->winChanged = ISP_WIN_CHANGED_FOR_SCALERS;
    }
    return RET_OK;
}

s32 ISP_PSC_Execute(isp_ctx_t *pCtx)
{
    (void)pCtx;
    // No work is due per frame: the registers are written when a set-up or line length changes.
    return RET_OK;
}

s32 ISP_PSC_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (ISP_FE_Evt_Check(pCtx, pEvt) != RET_OK) return RET_BAD_VALUE;
    if (pEvt->evtId < PSC_EVT_FIRST || pEvt->evtId > PSC_EVT_ROI) return RET_OK;
    return ISP_PSC10_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_PSC10_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (ISP_FE_Evt_Check(pCtx, pEvt) != RET_OK || pCtx->info == nullptr) return RET_BAD_VALUE;
    PSC_LOG(LOG_LEVEL_INFO, "PSC event 0x%x, _PSC_START 0x%x", pEvt->evtId, 0x32700u);
    if (pEvt->evtId != PSC_EVT_ROI) return ISP_FE_Evt_Unknown(pEvt);
    {
        // This scope releases the lock before Psc_Coef_Roi, which takes it again.
        std::lock_guard<std::mutex> lock(g_pscMutex);
        if (pEvt->dirt == META_EVT_DIRT_READ) {
            pEvt->data = g_pscCtl.roiMode;
            return RET_OK;
        }
        if (g_pscCtl.pscAllowed != 1) {
            PSC_LOG(LOG_LEVEL_WARN, "CID:%d, Multi-cam input size is not same, can open PSC!!", pCtx->camId);
            return RET_OK;
        }
        g_pscCtl.roiMode = static_cast<u8>(pEvt->data);
    }
    // The event measures against the sensor's crop size, not the image size stored at Initial.
    const u32 sw = pCtx->info->cropWidth, sh = pCtx->info->cropHeight;
    const roi_row r = Roi_Of(pEvt->data, sw, sh);
    // A sensor that is too small does not stop the set-up; it changes the answer to
    // RET_NOTHING_TO_DO when the set-up itself succeeded.
    const bool fits = !r.needFullHd || (sw >= 1920 && sh >= 1080);
    const s32 ret = Psc_Coef_Roi(pCtx, 0, PSC_LEVEL_MAX, PSC_LEVEL_MAX, r.w, r.h, r.x, r.y, sw, sh);
    if (!fits) {
        PSC_LOG(LOG_LEVEL_INFO, "Sensor size (%d, %d) do not supprot output (%d, %d)", sw, sh, r.w, r.h);
        return ret == RET_OK ? RET_NOTHING_TO_DO : ret;
    }
    return ret;
}

s32 ISP_PSC_Destroy(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    // The camera lets go of the shared object in any case; its contents stay for the cameras still
    // in use.
    pCtx->modules[ISP_MOD_PSC] = nullptr;
    // The node lowers the user count before its Destroy pass: the last user clears the object.
    if (g_ispGlobalSharedInfo.userCount == 0) {
        std::lock_guard<std::mutex> lock(g_pscMutex);
        g_pscCtl = isp_psc_ctl_t{};
    }
    return RET_OK;
}

s32 ISP_PSC_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_FE_Dumping(pCtx, &g_pscCtl.common, &k_desc, dumpMask); }

void ISP_PSC_Test_Reset(void)
{
    // Clears the shared state whatever the user count, callbacks included, so Create has to run
    // again before the block is used.
    std::lock_guard<std::mutex> lock(g_pscMutex);
    g_pscCtl = isp_psc_ctl_t{};
}
