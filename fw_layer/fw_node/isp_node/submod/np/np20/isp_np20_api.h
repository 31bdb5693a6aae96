#pragma once
// NP's parameter events 0x32401..0x32409.
#include "isp_node_types.h"

s32 ISP_NP20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
// A fit order or transition gain as the block may use it (limited, with the limit message).
u32 ISP_NP20_Limit_Param(u32 evtId, u32 value);
