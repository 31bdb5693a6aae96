// The HDR decompanding block.
#include "isp_q2l20.h"

#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "l2q/l2q20/isp_l2q20.h"

namespace {

// Pulls the two companding levels from L2Q and programs them, with a bypass bit, into two
// registers. Create hooks the methods into the block table, Initial settles the bypass bit before
// streaming, and Execute refreshes both words and queues them for each frame. The object's level
// field mirrors the linear level, and Get_Level hands it to other blocks. The lookups go through
// ISP_Q2L20_Object, so a placeholder in the table reads as no Q2L at all.
const isp_submod_desc_t k_desc = {
    ISP_MOD_Q2L,      LOG_ISP_GROUP_Q2L, LOG_ISP_GROUP_Q2L, sizeof(isp_q2l20_t), ISP_Q2L20_BASE, ISP_Q2L20_REG_NUM,
    ISP_Q2L20_REG_NUM, ISP_Q2L20_REG_NUM, ISP_Q2L20_CTRL,  16,
};
#define Q2L_LOG(level, ...) ISP_SUBMOD_LOG(LOG_ISP_GROUP_Q2L, level, __VA_ARGS__)

// HDR modes whose exposures the front end compands: DOL2, DOL3, STITCH2, STITCH3, DOL4.
bool Supported(u32 hdrMode) { return hdrMode >= 1 && hdrMode <= 5; }

}  // namespace

// The cast back to isp_q2l20_t relies on common staying its first member.
isp_q2l20_t *ISP_Q2L20_Object(const isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return nullptr;
    isp_submod_t *mod = pCtx->modules[ISP_MOD_Q2L];
    // Only Q2L's own Create fills this Destroy slot, so the slot tells its object from a placeholder.
    return mod != nullptr && mod->Destroy == ISP_Q2L20_Destroy ? reinterpret_cast<isp_q2l20_t *>(mod) : nullptr;
}

s32 ISP_Q2L20_Get_Level(const isp_ctx_t *pCtx, u32 *pLevel)
{
    const isp_q2l20_t *q2l = ISP_Q2L20_Object(pCtx);
    // The output is written even without an object, so a caller that ignores the return code still
    // gets a defined 0.
    if (pLevel != nullptr) *pLevel = q2l != nullptr ? q2l->level : 0u;
    return q2l != nullptr ? RET_OK : RET_NOTHING_TO_DO;
}

s32 ISP_Q2L20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    if (ret != RET_OK) return ret;
    mod->Query = ISP_Q2L20_Query;
    mod->Preinitial = ISP_Q2L20_Preinitial;
    mod->Initial = ISP_Q2L20_Initial;
    mod->Execute = ISP_Q2L20_Execute;
    mod->Destroy = ISP_Q2L20_Destroy;
    mod->Dumping = ISP_Q2L20_Dumping;
    return RET_OK;
}

s32 ISP_Q2L20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_Q2L20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_Q2L20_Initial(isp_ctx_t *pCtx)
{
    isp_q2l20_t *q2l = ISP_Q2L20_Object(pCtx);
    if (q2l == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    Q2L_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    u32 *ctrl = ISP_Submod_Word(pCtx, &q2l->common, ISP_Q2L20_CTRL);
    if (ctrl == nullptr) return RET_BAD_VALUE;
    if (pCtx->info->hdrMode != 0) {
        // Only the hardware bit: a bypass switch already set keeps Q2L off from the first Execute.
        ISP_Field_Set(ctrl, 16, 1, 0);
    } else {
        // Both the register bit and the bypass switch are set, because Execute copies the switch
        // over bit 16; with the bit alone, the first Execute could turn the block back on in
        // normal mode.
        ISP_Field_Set(ctrl, 16, 1, 1);
        ISP_Submod_Set_Bypass_Mode(pCtx, ISP_MOD_Q2L, 1);
    }
    const s32 ret = ISP_Append_Cmd(pCtx->riNowPool, 0, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE, ISP_Q2L20_CTRL, ctrl, 0);
    Q2L_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return ret;
}

s32 ISP_Q2L20_Execute(isp_ctx_t *pCtx)
{
    isp_q2l20_t *q2l = ISP_Q2L20_Object(pCtx);
    if (q2l == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    Q2L_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    u32 *lin = ISP_Submod_Word(pCtx, &q2l->common, ISP_Q2L20_BASE);
    u32 *ctrl = ISP_Submod_Word(pCtx, &q2l->common, ISP_Q2L20_CTRL);
    if (lin == nullptr || ctrl == nullptr) return RET_BAD_VALUE;
    ISP_Field_Set(ctrl, 16, 1, ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_Q2L));
    const u32 mode = pCtx->info->hdrMode;
    if (Supported(mode)) {
        u32 linear = 0, companded = 0;
        if (ISP_L2Q20_Get_Levels(pCtx, &linear, &companded) == RET_OK) {
            // Drops the low 4 bits of L2Q's linear level and keeps 20 bits, so 0x12340 becomes
            // 0x1234. The same value goes into the register and into level, which keeps Get_Level
            // in step with the hardware word.
            const u32 level = (linear >> 4) & 0xFFFFFu;
            ISP_Field_Set(lin, 0, 20, level);
            ISP_Field_Set(ctrl, 0, 12, companded & 0xFFFu);
            q2l->level = level;
        } else if (q2l->noL2qWarned == 0) {
            // No L2Q object publishes levels: keep the last ones rather than read a placeholder.
            q2l->noL2qWarned = 1;
            Q2L_LOG(LOG_LEVEL_WARN, "no L2Q levels, Q2L keeps level 0x%x", q2l->level);
        }
    } else if (mode != 0) {
        ISP_Submod_Set_Bypass_Mode(pCtx, ISP_MOD_Q2L, 1);
        Q2L_LOG(LOG_LEVEL_WARN, "%s", "not support Q2L mode");
        // Nothing new is programmed for an unsupported mode, so level is taken back from the word
        // that stays in force.
        q2l->level = ISP_Field_Get(*lin, 0, 20);
    }
    // The batch starts at the linear word and runs on into the control word, so the bypass bit
    // goes out in every mode, including those where no level changed.
    const s32 ret = ISP_Append_Batch_Cmd(pCtx->execPool, pCtx->frameNum + pCtx->frameDelay, ISP_Hw_Delay(pCtx),
                                         ISP_Q2L20_REG_NUM, ISP_CMD_WRITE, ISP_Q2L20_BASE, lin, 0);
    Q2L_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return ret;
}

s32 ISP_Q2L20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_Q2L); }
s32 ISP_Q2L20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
