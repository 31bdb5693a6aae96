// Front-end block skeleton.
#include "isp_fe_skeleton.h"

#include <cstdlib>
#include <cstring>

#include "isp_common.h"
#include "isp_hw_if.h"

// pDesc is read without a test, so Preinitial and Dumping, which start with this call, need a
// valid descriptor.
void ISP_FE_Enter(const isp_fe_desc_t *pDesc) { ISP_FE_LOG(pDesc->logBit, LOG_LEVEL_TRACE, "%s", "Enter"); }
void ISP_FE_Exit(const isp_fe_desc_t *pDesc) { ISP_FE_LOG(pDesc->logBit, LOG_LEVEL_TRACE, "%s", "Exit"); }

isp_reg_image_t *ISP_FE_Image(isp_ctx_t *pCtx, const isp_submod_t *pMod)
{
    // The instance, not the context's camera, picks the image, and it is checked against the
    // camera count before it is used as an index.
    if (pCtx == nullptr || pMod == nullptr || pCtx->regImages == nullptr || pMod->instance >= ISP_CAM_NUM)
        return nullptr;
    return &pCtx->regImages[pMod->instance];
}

s32 ISP_FE_Query(isp_ctx_t *pCtx, const isp_fe_desc_t *pDesc)
{
    if (pCtx == nullptr || pDesc == nullptr) return RET_BAD_VALUE;
    // The counts add up over the blocks of a context, so a second query for the same block would
    // count it twice.
    pCtx->riNowCmdNum += pDesc->initCnt;
    pCtx->execCmdNum += pDesc->execCnt;
    return RET_OK;
}

isp_submod_t *ISP_FE_New_Module(isp_ctx_t *pCtx, const hw_pipe_entry_t *pEntry, s32 *pRet)
{
    s32 ret = RET_OK;
    isp_submod_t *m = nullptr;
    if (pCtx == nullptr || pEntry == nullptr) {
        ret = RET_BAD_VALUE;
    } else {
        m = static_cast<isp_submod_t *>(Mem_OS_Malloc(sizeof(isp_submod_t)));
        if (m == nullptr) ret = RET_NO_MEMORY;
    }
    // Bad arguments and a failed allocation both end here, with ret telling them apart.
    if (m == nullptr) {
        LOG_ERR(LOG_ISP, "Err! ret = %d", ret);
    } else {
        m->modType = pEntry->modType;
        m->instance = pEntry->instance;
    }
    // The status is optional for the caller. The object returned is the caller's to release.
    if (pRet != nullptr) *pRet = ret;
    return m;
}

u32 ISP_FE_Frame_Us(const isp_ctx_t *pCtx)
{
    const u32 fps100 = pCtx->info != nullptr ? pCtx->info->fps100 : 0u;
    // fps100 is the rate times 100: 2500 (25 fps) gives 40000 us, and the fallback of 3000 gives
    // 33333 us.
    return fps100 != 0 ? 100000000u / fps100 : 100000000u / 3000u;
}

s32 ISP_FE_Channels_Off(isp_ctx_t *pCtx, isp_reg_image_t *pImg, const u32 *pChannels, u32 num,
                        u32 (*Ctrl_Reg)(u32 channel), u32 offMask, u32 resetMask)
{
    const u32 wait = ISP_FE_Frame_Us(pCtx);
    cmd_pool_t *pool = pCtx->riNowPool;
    s32 ret = RET_OK;
    // All channels are switched off first, and only the last write carries the wait, so the whole
    // group shares one frame period.
    for (u32 i = 0; i < num; ++i) {
        u32 *ctrl = Isp_Reg_Word(pImg, Ctrl_Reg(pChannels[i]));
        *ctrl &= ~offMask;
        ret |= Ret_Normalise(ISP_Append_Cmd(pool, 0, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE, Ctrl_Reg(pChannels[i]), ctrl,
                                            i + 1 == num ? wait : 0u));
    }
    // The reset is a loop of its own so that it follows the wait. Merged into the first loop, it
    // would reset the earlier channels before the frame period had passed.
    for (u32 i = 0; i < num; ++i) {
        u32 *ctrl = Isp_Reg_Word(pImg, Ctrl_Reg(pChannels[i]));
        *ctrl |= resetMask;
        ret |= Ret_Normalise(ISP_Append_Cmd(pool, 0, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE, Ctrl_Reg(pChannels[i]), ctrl, 0));
    }
    return ret;
}

s32 ISP_FE_Preinitial(isp_ctx_t *pCtx, const isp_submod_t *pMod, const isp_fe_desc_t *pDesc)
{
    ISP_FE_Enter(pDesc);
    isp_reg_image_t *image = ISP_FE_Image(pCtx, pMod);
    s32 ret = RET_OK;
    if (image == nullptr) {
        ret = RET_BAD_VALUE;
    } else {
        const u32 latency = ISP_Hw_Delay(pCtx);
        // Both limits are needed: runNum is the block's count, ISP_FE_RUN_MAX the size of the
        // array.
        for (u32 i = 0; i < pDesc->runNum && i < ISP_FE_RUN_MAX; ++i) {
            const isp_fe_run_t &run = pDesc->runs[i];
            // The append only queues the read; the image words hold register values once the
            // pool's commands have completed. The pool has to be on the AHB bus, as reads are
            // refused on DMA. Append ignores the latency for reads. A run that fails does not stop
            // the next.
            ret |= Ret_Normalise(ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, latency, run.regCount, ISP_CMD_READ,
                                                      run.firstAddr, Isp_Reg_Word(image, run.firstAddr), 0));
        }
    }
    ISP_FE_Exit(pDesc);
    return ret;
}

s32 ISP_FE_Dumping(isp_ctx_t *pCtx, const isp_submod_t *pMod, const isp_fe_desc_t *pDesc, u64 dumpMask)
{
    ISP_FE_Enter(pDesc);
    isp_reg_image_t *image = ISP_FE_Image(pCtx, pMod);
    // Without an image or the mask bit nothing is printed, and the result is still RET_OK.
    if (image != nullptr && (dumpMask & Isp_Mod_Bit(pDesc->modType)) != 0) {
        for (u32 i = 0; i < pDesc->runNum && i < ISP_FE_RUN_MAX; ++i) {
            const isp_fe_run_t &run = pDesc->runs[i];
            for (u32 k = 0; k < run.regCount; ++k) {
                const u32 addr = run.firstAddr + 4u * k;
                const u32 *w = Isp_Reg_Word(image, addr);
                // The value shown is the image's copy, not a fresh hardware read. An address
                // without an image word prints 0.
                ISP_FE_LOG(pDesc->logBit, LOG_LEVEL_VERB, "%-10lx  %-10lx\r\n", static_cast<unsigned long>(addr),
                           static_cast<unsigned long>(w != nullptr ? *w : 0u));
            }
        }
    }
    ISP_FE_Exit(pDesc);
    return RET_OK;
}

s32 ISP_FE_Evt_Check(const isp_ctx_t *pCtx, const node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        LOG_ERR(LOG_ISP, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    return RET_OK;
}

s32 ISP_FE_Evt_Unknown(node_event_t *pEvt)
{
    // The marker has seven Fs (268435455), so it is not -1 when read as s32.
    pEvt->data = 0xFFFFFFFu;
    return RET_NOTHING_TO_DO;
}

s32 ISP_FE_Evt_Limit(u32 logBit, s32 value, s32 min, s32 max)
{
    // Both ends are allowed values. With [0, 255], 255 passes silently and 300 logs the warning
    // and becomes 255.
    if (value >= min && value <= max) return value;
    ISP_FE_LOG(logBit, LOG_LEVEL_WARN, "The para (%d) is limited to [%d, %d].", value, min, max);
    return value < min ? min : max;
}

s32 ISP_FE_Reg_Offset(const char *name)
{
    if (name == nullptr) return -1;
    // Only the part after the last underscore counts: "rir_rir_reg_1c" gives "1c", which is 28.
    const char *us = strrchr(name, '_');
    if (us == nullptr || us[1] == '\0') return -1;
    char *end = nullptr;
    const unsigned long v = strtoul(us + 1, &end, 16);
    // The whole suffix has to be hexadecimal, so "x_gain" is refused. A word made of hex letters
    // is not: "x_add" would give 0xadd, so such a name needs its regAddr set.
    if (end == nullptr || *end != '\0' || v > 0xFFFFul) return -1;
    return static_cast<s32>(v);
}

namespace {

s32 Evt_Field(isp_ctx_t *pCtx, const isp_submod_t *pMod, const isp_fe_desc_t *pDesc, const isp_fe_field_t *pField,
              node_event_t *pEvt, bool unmasked)
{
    // Every pointer is tested here before use, along with the field's shape: shift and width
    // together must stay within one 32-bit word.
    if (ISP_FE_Evt_Check(pCtx, pEvt) != RET_OK || pMod == nullptr || pDesc == nullptr || pField == nullptr ||
        pDesc->runNum == 0 || pField->width == 0 || pField->width > 32 || pField->shift + pField->width > 32)
        return RET_BAD_VALUE;
    const isp_fe_run_t &run = pDesc->runs[0];
    // Log names without a register suffix carry the register itself.
    const s32 offset = pField->regAddr != 0
                           ? (pField->regAddr >= run.firstAddr ? static_cast<s32>(pField->regAddr - run.firstAddr) : -1)
                           : ISP_FE_Reg_Offset(pField->name);
    // The offset has to be word-aligned and inside the first run. With 8 registers, 0x1c is the
    // last one accepted; 0x20 / 4 = 8 is refused.
    if (offset < 0 || (offset & 3) != 0 || static_cast<u32>(offset) / 4u >= run.regCount) {
        LOG_ERR(LOG_ISP, "%s: no register of the block, res = %d", pField->name, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const u32 addr = run.firstAddr + static_cast<u32>(offset);
    u32 *word = Isp_Reg_Word(ISP_FE_Image(pCtx, pMod), addr);
    if (word == nullptr) return RET_BAD_VALUE;
    // Shifting a 32-bit 1 by 32 is undefined in C++, so the full-width mask is given directly. A
    // width of 4 gives 0xF.
    const u32 mask = pField->width == 32 ? 0xFFFFFFFFu : ((1u << pField->width) - 1u);
    if (pEvt->dirt == META_EVT_DIRT_READ) {
        // The value comes from the image, not the hardware, and is not sign-extended: a 4-bit
        // field holding -1 reads back as 0xF.
        pEvt->data = (*word >> pField->shift) & mask;
        if (unmasked)
            ISP_FIELD_LOG(LOG_LEVEL_CFG, "%s: read val: 0x%x", pField->name, *word);
        else
            ISP_FE_LOG(pDesc->logBit, LOG_LEVEL_CFG, "%s: read val: 0x%x", pField->name, *word);
        return RET_OK;
    }
    // The event's data is taken as signed, so a field with a negative minimum can be set below 0.
    const s32 value = ISP_FE_Evt_Limit(pDesc->logBit, static_cast<s32>(pEvt->data), pField->min, pField->max);
    // The sender gets back the value really used, which may differ from the one it sent.
    pEvt->data = static_cast<u32>(value);
    *word = (*word & ~(mask << pField->shift)) | ((static_cast<u32>(value) & mask) << pField->shift);
    // The whole word goes out at once, past the command pools, with the neighbouring fields taken
    // from the image. Writing 5 to a field at shift 8, width 4, turns 0x1234 into 0x1534.
    ISP_Write_Register(addr, *word);
    if (unmasked)
        ISP_FIELD_LOG(LOG_LEVEL_CFG, "%s: write :0x%x 0x%x offset %d", pField->name, addr, *word, offset);
    else
        ISP_FE_LOG(pDesc->logBit, LOG_LEVEL_CFG, "%s: write :0x%x 0x%x offset %d", pField->name, addr, *word, offset);
    return RET_OK;
}

}  // namespace

s32 ISP_FE_Evt_Field(isp_ctx_t *pCtx, const isp_submod_t *pMod, const isp_fe_desc_t *pDesc,
                     const isp_fe_field_t *pField, node_event_t *pEvt)
{
    return Evt_Field(pCtx, pMod, pDesc, pField, pEvt, false);
}

s32 ISP_FE_Evt_Field_Unmasked(isp_ctx_t *pCtx, const isp_submod_t *pMod, const isp_fe_desc_t *pDesc,
                              const isp_fe_field_t *pField, node_event_t *pEvt)
{
    return Evt_Field(pCtx, pMod, pDesc, pField, pEvt, true);
}
