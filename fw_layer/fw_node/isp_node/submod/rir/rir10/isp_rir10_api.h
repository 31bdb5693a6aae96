#pragma once
// RIR's parameter events 0x32B01..0x32B29.
#include "isp_node_types.h"

s32 ISP_RIR10_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
