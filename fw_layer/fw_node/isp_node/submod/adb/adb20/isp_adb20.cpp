// ADB block: set-up from the ISP input size, the AE's frame count per frame.
#include "adb/adb20/isp_adb20.h"

#include <algorithm>

#include "frame_3a_types.h"
#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"

namespace {

const isp_submod_desc_t k_desc = {
    ISP_MOD_ADB, LOG_ISP_GROUP_ADB, LOG_ISP_GROUP_ADB, sizeof(isp_submod_t), ADB_REG_BASE, ADB_REG_NUM, ADB_REG_NUM,
    ADB_REG_NUM, 0, 0,
};

u32 Exposures_Minus_One(u32 hdrMode)
{
    switch (hdrMode) {
    case 1:
    case 3: return 1;
    case 2:
    case 4: return 2;
    case 5: return 3;
    default: return 0;
    }
}

// The counted window: `rows` rows (whole blocks of 128) in the middle of the input's height, and
// the reciprocal of the counted area. Returns whether a word changed.
bool Set_Window(isp_ctx_t *pCtx, u32 rows)
{
    const isp_submod_t *m = pCtx->modules[ISP_MOD_ADB];
    u32 *height = ISP_Submod_Word(pCtx, m, ADB_REG_HEIGHT);
    u32 *recip = ISP_Submod_Word(pCtx, m, ADB_REG_RECIP);
    if (height == nullptr || recip == nullptr) return false;
    const u32 before[2] = {*height, *recip};
    const u32 w = pCtx->info->cropWidth;
    const u32 h = pCtx->info->cropHeight;
    rows = std::min(rows & 0x1F80u, h & 0x1F80u);
    // First row minus one, as 13 bits (the full window's is ((height / 2) mod 64) - 1).
    ISP_Field_Set(height, 0, 13, (h - rows) / 2u - 1u);
    ISP_Field_Set(height, 16, 13, rows);
    const u64 area = static_cast<u64>(w) * rows;
    ISP_Field_Set(recip, 0, 20, area != 0 ? static_cast<u32>(0x10000000ull / area) : 0u);
    return *height != before[0] || *recip != before[1];
}

}  // namespace

s32 ISP_ADB20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *m = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &m);
    if (ret != RET_OK) return ret;
    m->Query = ISP_ADB20_Query;
    m->Preinitial = ISP_ADB20_Preinitial;
    m->Initial = ISP_ADB20_Initial;
    m->Execute = ISP_ADB20_Execute;
    m->Handle_Evt = ISP_ADB20_Handle_Evt;
    m->Destroy = ISP_ADB20_Destroy;
    m->Dumping = ISP_ADB20_Dumping;
    return RET_OK;
}

s32 ISP_ADB20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_ADB20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_ADB20_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const isp_submod_t *m = pCtx->modules[ISP_MOD_ADB];
    u32 *exps = ISP_Submod_Word(pCtx, m, ADB_REG_EXPS);
    u32 *width = ISP_Submod_Word(pCtx, m, ADB_REG_WIDTH);
    u32 *height = ISP_Submod_Word(pCtx, m, ADB_REG_HEIGHT);
    u32 *recip = ISP_Submod_Word(pCtx, m, ADB_REG_RECIP);
    if (exps == nullptr || width == nullptr || height == nullptr || recip == nullptr) return RET_BAD_VALUE;
    ISP_Field_Set(exps, 0, 2, Exposures_Minus_One(pCtx->info->hdrMode));
    ISP_Field_Set(width, 0, 14, 0);
    ISP_Field_Set(width, 16, 14, pCtx->info->cropWidth);
    Set_Window(pCtx, pCtx->info->cropHeight);  // every whole block of 128 rows
    return ISP_Submod_Initial_Batch(pCtx, &k_desc);
}

s32 ISP_ADB20_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    u32 *frames = ISP_Submod_Word(pCtx, pCtx->modules[ISP_MOD_ADB], ADB_REG_FRAMES);
    if (frames == nullptr) return RET_BAD_VALUE;
    // Without the AE's record for the frame the image word goes out as it is.
    const auto *ae = static_cast<const ae_stats_ctrl_t *>(pCtx->info->pAeWeightMesh);
    bool window = false;
    if (ae != nullptr) {
        ISP_Field_Set(frames, 0, 3, ae->adbHwFrameNum);
        // The AE chooses the rows its bins are made of; 0 leaves the block's window.
        if (ae->adbRowBlocks != 0) window = Set_Window(pCtx, static_cast<u32>(ae->adbRowBlocks) * 128u);
    }
    const u32 frame = pCtx->frameNum + pCtx->frameDelay;
    if (!window) return ISP_Append_Cmd(pCtx->execPool, frame, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE, ADB_REG_FRAMES, frames, 0);
    // A new window: the frame count and the window's two words go out together.
    constexpr u32 count = (ADB_REG_RECIP - ADB_REG_FRAMES) / 4u + 1u;
    return ISP_Append_Batch_Cmd(pCtx->execPool, frame, ISP_Hw_Delay(pCtx), count, ISP_CMD_WRITE, ADB_REG_FRAMES,
                                frames, 0);
}

s32 ISP_ADB20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    // No ADB parameter events exist.
    return ISP_FE_Evt_Check(pCtx, pEvt);
}

s32 ISP_ADB20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_ADB); }
s32 ISP_ADB20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
