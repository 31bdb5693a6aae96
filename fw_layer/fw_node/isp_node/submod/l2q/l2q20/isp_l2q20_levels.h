#pragma once
// What L2Q publishes for the blocks after it: its linear level (24-bit) and its companded level
// (12-bit), as its Execute left them for the frame.
#include "isp_node_types.h"

// RET_OK with both levels when the block table's L2Q entry is L2Q's own object; otherwise (no
// row, or a placeholder entry) RET_NOTHING_TO_DO with the outputs untouched.
s32 ISP_L2Q20_Get_Levels(const isp_ctx_t *pCtx, u32 *pLinear, u32 *pCompanded);
