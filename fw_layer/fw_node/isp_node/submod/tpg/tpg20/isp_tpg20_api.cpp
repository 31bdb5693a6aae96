// TPG parameter events: TPG_MODE switches the pattern on or off, TPG_SFT_SPEED sets the bars'
// shift per frame. The ISP node has selected the camera's bank, so the direct write of TOP's
// exposure mask lands in it.
#include "isp_common.h"
#include "isp_fe_skeleton.h"
#include "isp_hw_if.h"
#include "top/top20/isp_top20.h"
#include "tpg/tpg20/isp_tpg20.h"

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_TPG;

// Field values of one mode as Start writes them: method goes to bits 0-3 and variant to bit 4 of
// word 0, shift to bits 8-15 of word 1, and the two levels to the low two bytes of word 2.
struct tpg_pattern {
    u32 method;
    u32 variant;
    u32 shift;
    u32 level0;
    u32 level1;
};

// By mode 1 to 8.
constexpr tpg_pattern k_patterns[TPG_MODE_MAX] = {
    {1, 0, 0, 0x80, 0x80}, {1, 1, 0, 0x80, 0x80}, {2, 0, 0, 0x80, 0x80}, {2, 1, 0, 0x80, 0x80},
    {3, 0, 0, 150, 200},   {1, 0, 8, 150, 200},   {1, 1, 4, 150, 200},   {1, 0, 8, 150, 200},
};

// The blocks that would alter the pattern: every stage for modes 1 to 7, the gains and matrices
// for mode 8.
constexpr u32 k_bypassAll[] = {ISP_MOD_CAC, ISP_MOD_CCM, ISP_MOD_HSV, ISP_MOD_CLUT, ISP_MOD_RIR,
                               ISP_MOD_CMB, ISP_MOD_LNC, ISP_MOD_BLC, ISP_MOD_LSC,  ISP_MOD_DGN,
                               ISP_MOD_LTM, ISP_MOD_GGC, ISP_MOD_PCE, ISP_MOD_SDE};
constexpr u32 k_bypassGains[] = {ISP_MOD_DGN, ISP_MOD_CCM, ISP_MOD_RIR};

// The result is a run of low bits, which Start moves to bits 4-1 of the enable word: HDR mode 2
// gives 7, so 0xE there. Unlisted modes, 0 included, get the single bit.
u32 Exposure_Mask(u32 hdrMode)
{
    switch (hdrMode) {
    case 1:
    case 3: return 3;
    case 2:
    case 4: return 7;
    case 5: return 15;
    default: return 1;
    }
}

// A failed exchange reloads cur, so the new word is rebuilt from the latest value and another
// thread's change to the remaining bits is kept. The width test avoids shifting 1u by 32, which is
// undefined.
void Set_Field(std::atomic<u32> &w, u32 shift, u32 width, u32 value)
{
    const u32 mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << shift;
    u32 cur = w.load();
    while (!w.compare_exchange_weak(cur, (cur & ~mask) | ((value << shift) & mask))) {
    }
}

// Works on the pattern copies and the module bypass word only; no register is written here. It
// does nothing when bits 4-1 of en0 are clear or the camera is already bypassed, so a repeated
// stop cannot restore the bypass word twice.
void Stop(isp_ctx_t *ctx, u32 en0)
{
    const u32 cam = ctx->camId & 15u;
    if (((en0 >> 1) & 0xFu) == 0 || g_tpgCtl.tpgBypass[cam].load() != 0 || ctx->info->bayerPattern == TPG_BAYER_RGBIR)
        return;
    g_tpgCtl.tpgBypass[cam].store(1);
    Set_Field(g_tpgCtl.tpgCtrl[1], 8, 8, 0);
    g_tpgCtl.tpgCtrl[3].fetch_or(1u << TPG_BYPASS_BIT);
    u32 &word = g_ispGlobalSharedInfo.bypassMode[cam];
    if (g_tpgCtl.savedValid[cam] != 0) {
        word = g_tpgCtl.savedBypassWord[cam];
    } else {
        // The pattern came on at start-up, before any word was saved: undo only its own bits, so
        // bypasses other blocks set stay.
        word &= ~g_tpgCtl.patternBits[cam];
    }
    // Both records belong to one pattern run. Left in place, they would let a later stop act on an
    // outdated word or outdated bits.
    g_tpgCtl.savedValid[cam] = 0;
    g_tpgCtl.patternBits[cam] = 0;
}

// Needs v from 1 to 8, because the table is indexed with v - 1; Mode has already turned everything
// else into a stop.
void Start(isp_ctx_t *ctx, isp_reg_image_t *top, u32 v)
{
    const u32 cam = ctx->camId & 15u;
    const tpg_pattern &p = k_patterns[v - 1];
    g_tpgCtl.tpgMode.store(static_cast<s32>(v));
    Set_Field(g_tpgCtl.tpgCtrl[0], 0, 4, p.method);
    Set_Field(g_tpgCtl.tpgCtrl[0], 4, 1, p.variant);
    Set_Field(g_tpgCtl.tpgCtrl[1], 0, 8, 0xFFu);
    Set_Field(g_tpgCtl.tpgCtrl[1], 8, 8, p.shift);
    Set_Field(g_tpgCtl.tpgCtrl[1], 16, 4, 4u);
    Set_Field(g_tpgCtl.tpgCtrl[2], 0, 8, p.level0);
    Set_Field(g_tpgCtl.tpgCtrl[2], 8, 8, p.level1);
    u32 &en0 = *Isp_Reg_Word(top, TOP_REG_EN0);
    // Saves only when the pattern is not running. On a change from mode 3 to mode 5 the bypass
    // word already holds the pattern's own bits, and saving it again would make the later stop
    // keep those blocks bypassed.
    if (((en0 >> 1) & 0xFu) == 0 || g_tpgCtl.tpgBypass[cam].load() != 0) {
        g_tpgCtl.savedBypassWord[cam] = g_ispGlobalSharedInfo.bypassMode[cam];
        g_tpgCtl.savedValid[cam] = 1;
        g_tpgCtl.patternBits[cam] = 0;
    }
    const u32 mask = (en0 & ~(0xFu << 1)) | (Exposure_Mask(ctx->info->hdrMode) << 1);
    // The image word and the register written below get the same value, so a later stop sees the
    // generator's exposure bits in the image.
    std::atomic_ref<u32>(en0).store(mask);
    g_tpgCtl.tpgBypass[cam].store(0);
    g_tpgCtl.tpgCtrl[3].fetch_and(~(1u << TPG_BYPASS_BIT));
    ISP_Write_Register(TOP_REG_EN0, mask);
    if (v <= 7)
        ISP_TPG20_Set_Pattern_Bypass(ctx, k_bypassAll, sizeof k_bypassAll / sizeof k_bypassAll[0]);
    else
        ISP_TPG20_Set_Pattern_Bypass(ctx, k_bypassGains, sizeof k_bypassGains / sizeof k_bypassGains[0]);
}

void Mode(isp_ctx_t *ctx, isp_reg_image_t *top, node_event_t *evt)
{
    const u32 cam = ctx->camId & 15u;
    if (evt->dirt == META_EVT_DIRT_READ) {
        // A bypassed generator reads as mode 0, although tpgMode may still hold the last mode
        // started.
        evt->data = g_tpgCtl.tpgBypass[cam].load() != 0 ? 0u : static_cast<u32>(g_tpgCtl.tpgMode.load());
        return;
    }
    // Out-of-range requests count as a stop: 9 becomes 0.
    u32 v = evt->data > static_cast<u32>(TPG_MODE_MAX) ? 0u : evt->data;
    if (ctx->info->bayerPattern == TPG_BAYER_RGBIR) {
        g_tpgCtl.tpgMode.store(0);
        evt->data = 0;
        ISP_FE_LOG(k_logBit, LOG_LEVEL_WARN, "CID:%d, RGBIR bayer pattern not support enable TPG mode", ctx->camId);
        v = 0;
    }
    if (v == 0) {
        if (evt->data > static_cast<u32>(TPG_MODE_MAX)) g_tpgCtl.tpgMode.store(0);
        Stop(ctx, *Isp_Reg_Word(top, TOP_REG_EN0));
        return;
    }
    Start(ctx, top, v);
}

}  // namespace

s32 ISP_TPG20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    const s32 chk = ISP_FE_Evt_Check(pCtx, pEvt);
    if (chk != RET_OK) return chk;
    if (pCtx->info == nullptr) return RET_BAD_VALUE;
    isp_reg_image_t *top = ISP_TOP20_Image(pCtx);
    // Checked once here, because Mode and Start dereference this image word without a test.
    if (Isp_Reg_Word(top, TOP_REG_EN0) == nullptr) return RET_BAD_VALUE;
    ISP_FE_LOG(k_logBit, LOG_LEVEL_DBG, "CID:%d, TPG event 0x%x, _TPG_START 0x%x", pCtx->camId, pEvt->evtId,
               TPG_API_START);
    if (pEvt->evtId == TPG_API_MODE) {
        Mode(pCtx, top, pEvt);
    } else if (pEvt->evtId == TPG_API_SFT_SPEED) {
        if (pEvt->dirt == META_EVT_DIRT_READ)
            pEvt->data = (g_tpgCtl.tpgCtrl[1].load() >> 8) & 0xFFu;
        else
            Set_Field(g_tpgCtl.tpgCtrl[1], 8, 8, pEvt->data & 0xFFu);
    }
    return RET_OK;
}
