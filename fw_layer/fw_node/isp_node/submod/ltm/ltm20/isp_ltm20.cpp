// The local tone-mapping block.
#include "isp_ltm20.h"

#include <atomic>

#include "iq_utils.h"
#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "ltm_sw/ltm20_sw/isp_ltm20_sw.h"
#include "tune_params.h"

namespace {

// Turns the software tone-mapping loop's results into bit fields of the block's register words and
// queues those words for the hardware. Create installs the method slots, Initial writes start
// values and queues the first seven words, and each Execute refreshes the bypass bit, takes the
// loop's latest output when tuning is on, and queues all 41 words. The words keep their contents
// between calls, so a field that one frame leaves alone goes out again with its last value.
// Whenever gain fields change, their product is copied to the shared context afterwards.
const isp_submod_desc_t k_desc = {
    ISP_MOD_LTM,         LOG_ISP_GROUP_LTM, LOG_ISP_GROUP_LTM, sizeof(isp_ltm20_t), ISP_LTM20_BASE, ISP_LTM20_REG_NUM,
    ISP_LTM20_REG_NUM,  ISP_LTM20_REG_NUM, ISP_LTM20_BASE,    0,
};
#define LTM_LOG(level, ...) ISP_SUBMOD_LOG(LOG_ISP_GROUP_LTM, level, __VA_ARGS__)

constexpr u32 k_sampleLimit = 1u << 24;

// Gives a pointer to the stored word, so callers edit fields in place; each of them tests it for
// null first.
u32 *Word(isp_ctx_t *ctx, isp_ltm20_t *ltm, u32 addr) { return ISP_Submod_Word(ctx, &ltm->common, addr); }

// Must run after the gain and amplify fields are set, since the product is read back from the
// stored words; called earlier it would share the previous product.
void Publish(isp_ctx_t *ctx)
{
    if (ctx->share != nullptr) ctx->share->ltmGain = ISP_LTM20_Gain_Product(ctx);
}

}  // namespace

// The cast needs the common record to stay the first member of isp_ltm20_t. Null stands for "no
// LTM here", and callers turn it into an error or a zero.
isp_ltm20_t *ISP_LTM20_Object(const isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return nullptr;
    isp_submod_t *mod = pCtx->modules[ISP_MOD_LTM];
    // Only LTM's own Create fills this Destroy slot, so the slot tells its object from a placeholder.
    return mod != nullptr && mod->Destroy == ISP_LTM20_Destroy ? reinterpret_cast<isp_ltm20_t *>(mod) : nullptr;
}

u32 ISP_LTM20_Gain_Product(isp_ctx_t *pCtx)
{
    isp_ltm20_t *ltm = ISP_LTM20_Object(pCtx);
    if (ltm == nullptr) return 0;
    const u32 *gain = Word(pCtx, ltm, ISP_LTM20_GAIN);
    const u32 *amp = Word(pCtx, ltm, ISP_LTM20_AMP);
    if (gain == nullptr || amp == nullptr) return 0;
    // With Initial's start values this is 2048 * 200 * 128 = 52428800.
    return ISP_Field_Get(*amp, 0, 13) * ISP_Field_Get(*gain, 0, 16) * ISP_Field_Get(*gain, 16, 9);
}

s32 ISP_LTM20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    // The slots are filled after a success because mod is still null when creation fails.
    if (ret != RET_OK) return ret;
    mod->Query = ISP_LTM20_Query;
    mod->Preinitial = ISP_LTM20_Preinitial;
    mod->Initial = ISP_LTM20_Initial;
    mod->Execute = ISP_LTM20_Execute;
    mod->Destroy = ISP_LTM20_Destroy;
    mod->Dumping = ISP_LTM20_Dumping;
    return RET_OK;
}

s32 ISP_LTM20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_LTM20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_LTM20_Initial(isp_ctx_t *pCtx)
{
    isp_ltm20_t *ltm = ISP_LTM20_Object(pCtx);
    // A null context also ends here: the lookup returns null for it, so pCtx->info is not
    // evaluated.
    if (ltm == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    u32 *base = Word(pCtx, ltm, ISP_LTM20_BASE);
    u32 *alpha = Word(pCtx, ltm, ISP_LTM20_ALPHA);
    u32 *gain = Word(pCtx, ltm, ISP_LTM20_GAIN);
    u32 *local = Word(pCtx, ltm, ISP_LTM20_LOCAL);
    u32 *hist = Word(pCtx, ltm, ISP_LTM20_HIST);
    u32 *amp = Word(pCtx, ltm, ISP_LTM20_AMP);
    if (!base || !alpha || !gain || !local || !hist || !amp) return RET_BAD_VALUE;
    // 1-2
    ISP_Field_Set(base, 0, 1, 1);
    tune_isp_params_t *tune = pCtx->info->pTuneIsp;
    if (tune != nullptr && tune->ltm.ltmTuneEnable == 1) {
        // The hardware needs at least 5; the loaded set keeps the raised value. The set is shared
        // by the cameras of one sensor model, whose pipelines start on their own threads and whose
        // tone-mapping loops read the value every frame: one atomic word.
        std::atomic_ref<u8> filterTime(tune->ltm.ltmSpatialFilterTime);
        u8 expected = filterTime.load(std::memory_order_relaxed);
        // A failed exchange reloads expected, so the loop ends when this thread stored 5 or
        // another one already raised the value. A loaded 3 becomes 5, a loaded 7 stays.
        while (expected <= 4 && !filterTime.compare_exchange_weak(expected, 5, std::memory_order_relaxed)) {
        }
        // Read again rather than taken from expected, which still holds the old small value after
        // a successful exchange.
        ISP_Field_Set(base, 8, 5, filterTime.load(std::memory_order_relaxed));
        ISP_Field_Set(hist, 16, 12, tune->ltm.ltmQelHistOffset & 0xFFFu);
    }
    // 3
    ISP_Field_Set(base, 1, 1, 1);
    ISP_Field_Set(alpha, 16, 13, 0);
    ISP_Field_Set(hist, 0, 12, 0x555);
    ISP_Field_Set(local, 16, 8, 0);
    // Amplify alpha 2048, strength 128 and gain 200 are also the previous values the software loop
    // starts from, so its first converging step continues from what is programmed here. Change
    // both places together.
    ISP_Field_Set(amp, 0, 13, 2048);
    ISP_Field_Set(amp, 16, 8, 128);
    ISP_Field_Set(gain, 0, 16, 200);
    // 4
    u8 hSkip = 2, vSkip = 2;
    const u16 w = pCtx->share != nullptr ? pCtx->share->displayWidth : 0;
    const u16 h = pCtx->share != nullptr ? pCtx->share->displayHeight : 0;
    Find_Minimum_HSkip_VSkip(w, h, 255, k_sampleLimit, &hSkip, &vSkip);
    // 5-6
    ISP_Field_Set(alpha, 0, 13, pCtx->info->hdrMode != 0 ? 4095u : 0u);
    ISP_Field_Set(gain, 16, 9, 128);
    ISP_Field_Set(local, 0, 11, 1024);
    // The fields hold the skip plus one: a skip of 2 is stored as 3.
    ISP_Field_Set(base, 24, 8, hSkip + 1u);
    ISP_Field_Set(base, 16, 8, vSkip + 1u);
    // 7-8
    Publish(pCtx);
    // The seven words run from the base word to the amplify word. The curve lies behind them and
    // first goes out with Execute.
    return ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, ISP_Hw_Delay(pCtx), ISP_LTM20_INIT_NUM, ISP_CMD_WRITE,
                                ISP_LTM20_BASE, base, 0);
}

s32 ISP_LTM20_Execute(isp_ctx_t *pCtx)
{
    isp_ltm20_t *ltm = ISP_LTM20_Object(pCtx);
    if (ltm == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    u32 *base = Word(pCtx, ltm, ISP_LTM20_BASE);
    if (base == nullptr) return RET_BAD_VALUE;
    // 1
    const u32 bypass = ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_LTM);
    // Set before the branch because the words are queued in both cases; this is how a bypass
    // change reaches the hardware.
    ISP_Field_Set(base, 0, 1, bypass);
    const tune_isp_params_t *tune = pCtx->info->pTuneIsp;
    s32 status = RET_OK;
    // Here the other fields and the shared gain product keep their last values.
    if (tune == nullptr || tune->ltm.ltmTuneEnable == 0 || bypass != 0) {
        // 2
        status = RET_NOTHING_TO_DO;
    } else {
        // 3: the software tone-mapping loop's results of this frame (its row runs just before).
        u32 *alpha = Word(pCtx, ltm, ISP_LTM20_ALPHA);
        u32 *gain = Word(pCtx, ltm, ISP_LTM20_GAIN);
        u32 *clip = Word(pCtx, ltm, ISP_LTM20_CLIP);
        u32 *local = Word(pCtx, ltm, ISP_LTM20_LOCAL);
        u32 *hist = Word(pCtx, ltm, ISP_LTM20_HIST);
        u32 *amp = Word(pCtx, ltm, ISP_LTM20_AMP);
        u32 *curve = Word(pCtx, ltm, ISP_LTM20_CURVE);
        if (!alpha || !gain || !clip || !local || !hist || !amp || !curve) return RET_BAD_VALUE;
        ltm_sw_output_t out;
        // Without an output from the loop the fields stay as they were, and the same settings are
        // queued again.
        if (ISP_LTM20_SW_Take_Output(pCtx, &out) == RET_OK) {
            ISP_Field_Set(base, 8, 5, out.spatialFilterTime);
            ISP_Field_Set(amp, 16, 8, out.amplifyStr);
            ISP_Field_Set(gain, 0, 16, out.maxGain);
            ISP_Field_Set(gain, 16, 9, out.maxLighten);
            ISP_Field_Set(clip, 0, 16, out.contrastLimitThr);
            ISP_Field_Set(clip, 16, 10, out.contrastLimitStr);
            ISP_Field_Set(local, 0, 11, out.localContrast);
            ISP_Field_Set(hist, 0, 12, out.histTemporalAlpha);
            ISP_Field_Set(amp, 0, 13, out.amplifyAlpha);
            ISP_Field_Set(alpha, 0, 13, out.fwdMappingAlpha);
            // Packs the even point low and the odd point high: points 100 and 200 give 100 + 200 *
            // 65536 = 13107300. k = 31 takes points 62 and 63, which leaves point 64 for the line
            // below.
            for (u32 k = 0; k < 32; ++k) curve[k] = (out.curve[2 * k] & 0xFFFFu) | out.curve[2 * k + 1] << 16;
            ISP_Field_Set(&curve[32], 0, 16, out.curve[64]);
        }
        // Logs the stored fields rather than out, so the line shows what is queued even when
        // nothing was taken.
        if (pCtx->frameNum % 3u == 0)
            LTM_LOG(LOG_LEVEL_INFO,
                    "CID %u:ltmSpatialFilterTime %d, histTemporalAlpha %d, amplifyalpha %d,maxGain %d, maxLighten %d, "
                    "fwdMappingAlpha %d, localContrast %d",
                    pCtx->camId, ISP_Field_Get(*base, 8, 5), ISP_Field_Get(*hist, 0, 12), ISP_Field_Get(*amp, 0, 13),
                    ISP_Field_Get(*gain, 0, 16), ISP_Field_Get(*gain, 16, 9), ISP_Field_Get(*alpha, 0, 13),
                    ISP_Field_Get(*local, 0, 11));
        Publish(pCtx);
    }
    // 4: RET_NOTHING_TO_DO goes only onto a success (OR-ed into an errno it would change it).
    const s32 queued = ISP_Append_Batch_Cmd(pCtx->execPool, pCtx->frameNum + pCtx->frameDelay, ISP_Hw_Delay(pCtx),
                                            ISP_LTM20_REG_NUM, ISP_CMD_WRITE, ISP_LTM20_BASE, base, 0);
    return queued == RET_OK ? status : queued;
}

s32 ISP_LTM20_Evt_Field(isp_ctx_t *pCtx, const isp_fe_field_t *pField, node_event_t *pEvt)
{
    if (ISP_LTM20_Object(pCtx) == nullptr) return RET_BAD_VALUE;
    return ISP_Submod_Evt_Field(pCtx, &k_desc, pField, pEvt);
}

s32 ISP_LTM20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_LTM); }
s32 ISP_LTM20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
