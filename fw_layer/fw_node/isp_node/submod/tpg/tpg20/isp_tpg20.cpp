// TPG block: the pattern words at Initial, the generator bypass and the pattern every frame while
// TOP routes the generator in, the register dump.
#include "tpg/tpg20/isp_tpg20.h"

#include "isp_common.h"
#include "isp_fe_skeleton.h"
#include "isp_submod_create.h"
#include "top/top20/isp_top20.h"

// Feeds a generated test pattern into the pipeline by writing four control words to every run of
// generator registers. Initial builds the words in the register image, copies them to atomics in
// g_tpgCtl and sends them once. Execute then takes the atomics as its source and sends them again
// per frame, as long as TOP's enable word routes the generator in. The atomics are shared with the
// event thread, which can change the pattern between frames.
isp_tpg_ctl_t g_tpgCtl;

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_TPG;
constexpr u32 k_initCnt = TPG_RUN_NUM * TPG_RUN_WORDS;
// One command more than at start-up, where the runs alone are counted.
constexpr u32 k_execCnt = k_initCnt + 1u;

const isp_fe_desc_t k_desc = {
    ISP_MOD_TPG, k_logBit, k_initCnt, k_execCnt, TPG_RUN_NUM,
    {{TPG_REG_RUN0, 4}, {TPG_REG_RUN0 + 0x10u, 4}, {TPG_REG_RUN0 + 0x20u, 4}, {TPG_REG_RUN0 + 0x30u, 4}},
};
// The register dump shows the first two runs only.
const isp_fe_desc_t k_dumpDesc = {
    ISP_MOD_TPG, k_logBit, k_initCnt, k_execCnt, 2, {{TPG_REG_RUN0, 4}, {TPG_REG_RUN0 + 0x10u, 4}},
};

// The blocks the start-up pattern would be altered by.
constexpr u32 k_initBypass[] = {ISP_MOD_RTNR, ISP_MOD_YTNR, ISP_MOD_LTM, ISP_MOD_PCE};

// Dereferences unchecked, so callers test the image for null first and pass addresses it holds.
u32 &W(isp_reg_image_t *img, u32 addr) { return *Isp_Reg_Word(img, addr); }

}  // namespace

// Fills a local slot table and shares it into g_tpgCtl.head, the one object all cameras use. Slots
// not named here remain null.
s32 ISP_TPG20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    if (pCtx == nullptr || pEntry == nullptr) {
        LOG_ERR(LOG_ISP, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    isp_submod_t m{};
    m.modType = pEntry->modType;
    m.instance = pEntry->instance;
    m.Query = ISP_TPG20_Query;
    m.Preinitial = ISP_TPG20_Preinitial;
    m.Initial = ISP_TPG20_Initial;
    m.Execute = ISP_TPG20_Execute;
    m.Handle_Evt = ISP_TPG20_Handle_Evt;
    m.Destroy = ISP_TPG20_Destroy;
    m.Dumping = ISP_TPG20_Dumping;
    ISP_Submod_Share(g_tpgCtl.head, m);
    pCtx->modules[ISP_MOD_TPG] = &g_tpgCtl.head;
    return RET_OK;
}

s32 ISP_TPG20_Query(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    return ISP_FE_Query(pCtx, &k_desc);
}

s32 ISP_TPG20_Preinitial(isp_ctx_t *pCtx) { return ISP_FE_Preinitial(pCtx, &g_tpgCtl.head, &k_desc); }

// Bypasses the given modules and remembers which bypasses were new. Modules already bypassed
// beforehand are left out of patternBits, so they can be told apart from those the pattern caused.
void ISP_TPG20_Set_Pattern_Bypass(isp_ctx_t *pCtx, const u32 *pModTypes, u32 num)
{
    if (pCtx == nullptr || pCtx->camId >= ISP_CAM_NUM) return;
    const u32 before = g_ispGlobalSharedInfo.bypassMode[pCtx->camId];
    for (u32 i = 0; i < num; ++i) ISP_Submod_Set_Bypass_Mode(pCtx, pModTypes[i], 1);
    // If the bypass word goes from 0b0010 to 0b0110, 0b0100 is recorded. The OR keeps what earlier
    // calls recorded, which is why Initial clears the field first.
    g_tpgCtl.patternBits[pCtx->camId] |= g_ispGlobalSharedInfo.bypassMode[pCtx->camId] & ~before;
}

// Resets the pattern state of this camera, prepares the words for test mode 1 and sends them to
// all runs. In another mode the image words go out as they are.
s32 ISP_TPG20_Initial(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_FE_Image(pCtx, &g_tpgCtl.head);
    if (img == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const u32 testMode = pCtx->info->tpgTestMode;
    ISP_FE_LOG(k_logBit, LOG_LEVEL_CFG, "tpgTestMode=%d", testMode);
    g_tpgCtl.tpgMode.store(static_cast<s32>(testMode));
    if (pCtx->camId < ISP_CAM_NUM) {
        // Done before Set_Pattern_Bypass below, which adds to patternBits; clearing afterwards
        // would lose the record.
        g_tpgCtl.savedValid[pCtx->camId] = 0;
        g_tpgCtl.patternBits[pCtx->camId] = 0;
    }
    if (testMode == 1) {
        u32 &w0 = W(img, TPG_REG_RUN0);
        u32 &w1 = W(img, TPG_REG_RUN0 + 4u);
        u32 &w2 = W(img, TPG_REG_RUN0 + 8u);
        // Each edit replaces the low bits alone: 5 bits in the first word, 20 in the second and 16
        // in the third. The upper bits keep their image values.
        w0 = (w0 & ~0x1Fu) | 1u;
        w1 = (w1 & ~0xFFFFFu) | 0x400FFu;
        w2 = (w2 & ~0xFFFFu) | 0x8080u;
        ISP_TPG20_Set_Pattern_Bypass(pCtx, k_initBypass, sizeof k_initBypass / sizeof k_initBypass[0]);
    }
    // Execute reads these copies, not the image, so they have to match what is sent here.
    for (u32 i = 0; i < TPG_RUN_WORDS; ++i) g_tpgCtl.tpgCtrl[i].store(W(img, TPG_REG_RUN0 + 4u * i));
    // Sets the flag for every camera at once: test mode 0 bypasses the generator, any other mode
    // lets it run.
    for (std::atomic<u8> &b : g_tpgCtl.tpgBypass) b.store(testMode == 0 ? 1u : 0u);

    s32 ret = RET_OK;
    const u32 frame = pCtx->frameNum + pCtx->frameDelay;
    // The source is the first run's words in each round while the target address moves on by one
    // stride, so all runs receive identical values.
    for (u32 r = 0; r < TPG_RUN_NUM; ++r)
        ret |= Ret_Normalise(ISP_Append_Batch_Cmd(pCtx->riNowPool, frame, ISP_Hw_Delay(pCtx), TPG_RUN_WORDS,
                                                  ISP_CMD_WRITE, TPG_REG_RUN0 + TPG_RUN_STRIDE * r,
                                                  Isp_Reg_Word(img, TPG_REG_RUN0), 0));
    ISP_FE_Exit(&k_desc);
    return ret;
}

// Puts the camera's bypass flag into the fourth control word and, if TOP has the generator
// enabled, copies the control words to the image and appends them for every run. With the
// generator not routed in, the bypass bit and the log are still updated.
s32 ISP_TPG20_Execute(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_FE_Image(pCtx, &g_tpgCtl.head);
    if (img == nullptr || pCtx->camId >= ISP_CAM_NUM) return RET_BAD_VALUE;
    // Atomic bit operations follow, so a change the event thread makes to other bits of the same
    // word at that moment is not lost.
    const u32 byp = g_tpgCtl.tpgBypass[pCtx->camId & 15u].load();
    if (byp != 0)
        g_tpgCtl.tpgCtrl[3].fetch_or(1u << TPG_BYPASS_BIT);
    else
        g_tpgCtl.tpgCtrl[3].fetch_and(~(1u << TPG_BYPASS_BIT));
    s32 ret = RET_OK;
    isp_reg_image_t *top = ISP_TOP20_Image(pCtx);
    // This is TOP's image word, not TPG's. Bits 1 to 4 hold the exposure mask TOP's Initial sets
    // in test mode, and an absent word counts as not routed.
    u32 *en0 = Isp_Reg_Word(top, TOP_REG_EN0);
    // The event thread sets the mask as it switches a pattern on.
    if (en0 != nullptr && ((std::atomic_ref<u32>(*en0).load() >> 1) & 0xFu) != 0) {
        // Each run's image words take the pattern, so every batch carries the same four values.
        const u32 apply = pCtx->frameNum + pCtx->frameDelay;
        for (u32 r = 0; r < TPG_RUN_NUM; ++r) {
            const u32 base = TPG_REG_RUN0 + TPG_RUN_STRIDE * r;
            for (u32 i = 0; i < TPG_RUN_WORDS; ++i) W(img, base + 4u * i) = g_tpgCtl.tpgCtrl[i].load();
            ret |= Ret_Normalise(ISP_Append_Batch_Cmd(pCtx->execPool, apply, ISP_Hw_Delay(pCtx), TPG_RUN_WORDS,
                                                      ISP_CMD_WRITE, base, Isp_Reg_Word(img, base), 0));
        }
    }
    // Loaded afresh for the log, so the line can show a change made after the batches were
    // appended. After the start-up pattern the method is 1 and the shift 0, from (0x400FF >> 8) &
    // 0xFF.
    const u32 w0 = g_tpgCtl.tpgCtrl[0].load();
    const u32 w1 = g_tpgCtl.tpgCtrl[1].load();
    const u32 w3 = g_tpgCtl.tpgCtrl[3].load();
    ISP_FE_LOG(k_logBit, LOG_LEVEL_INFO, "CID:%d, group:%d, r_tpg0_byp:%d, method:%d, r_tpg_bar_frm_sft_h:%d",
               pCtx->camId, g_tpgCtl.head.instance, (w3 >> TPG_BYPASS_BIT) & 1u, w0 & 0xFu, (w1 >> 8) & 0xFFu);
    ISP_FE_Exit(&k_desc);
    return ret;
}

// Ids other than the two TPG ones return RET_OK unhandled, as they belong to other blocks.
s32 ISP_TPG20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    const s32 chk = ISP_FE_Evt_Check(pCtx, pEvt);
    if (chk != RET_OK) return chk;
    if (pEvt->evtId != TPG_API_MODE && pEvt->evtId != TPG_API_SFT_SPEED) return RET_OK;
    return ISP_TPG20_API_Handle_Evt(pCtx, pEvt);
}

// Clears this context's slot and leaves g_tpgCtl in place for the other cameras.
s32 ISP_TPG20_Destroy(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    pCtx->modules[ISP_MOD_TPG] = nullptr;
    return RET_OK;
}

s32 ISP_TPG20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_FE_Dumping(pCtx, &g_tpgCtl.head, &k_dumpDesc, dumpMask); }

void ISP_TPG20_Test_Reset(void)
{
    // Members are reset one by one because std::atomic cannot be copy-assigned, so a whole-object
    // assignment as in TOP's reset would not compile.
    g_tpgCtl.head = isp_submod_t{};
    for (std::atomic<u32> &w : g_tpgCtl.tpgCtrl) w.store(0);
    g_tpgCtl.tpgMode.store(0);
    for (std::atomic<u8> &b : g_tpgCtl.tpgBypass) b.store(0);
    for (u32 i = 0; i < ISP_CAM_NUM; ++i) {
        g_tpgCtl.savedBypassWord[i] = 0;
        g_tpgCtl.savedValid[i] = 0;
        g_tpgCtl.patternBits[i] = 0;
    }
}
