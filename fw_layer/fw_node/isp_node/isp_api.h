#pragma once
// ISP event dispatch: block parameter ids to their block, the version queries and the manual-mode
// switches.
#include "isp_node_types.h"

// Event ids of the ISP node itself.
enum isp_api_id_t : u32 {
    ISP_API_CALI_VERSION = 0x101,
    ISP_API_SW3A_TUNE_VERSION = 0x102,
    ISP_API_ISP_TUNE_VERSION = 0x103,
    ISP_API_QUARN_VERSION = 0x104,
    ISP_API_SAVE_QUARN_CFG = 0x105,
    ISP_API_MANUAL_ALL = 0x201,
    ISP_API_MANUAL_FIRST = 0x202,  // CMB
    ISP_API_MANUAL_LAST = 0x215,   // PCE
    ISP_API_IFBC_SAVE = 0x30001,
    ISP_API_IFBC_VOUT_DONE = 0x30003,
    ISP_API_BLOCK_FIRST = 0x30100,
    ISP_API_BLOCK_LAST = 0x33C47,
};

constexpr u32 ISP_API_QUARN_CFG_VERSION = 0x4240703u;
constexpr u32 ISP_API_UNKNOWN_DATA = 0xFFFFFFFu;  // a block's answer to an id it does not own

extern const u32 g_ispModsApiSize[ISP_MOD_NUM];
u32 ISP_API_Mods_Size(u32 modType);

// The module type an event id is routed to, or -1.
s32 ISP_API_Route(u32 evtId);

// Routes the event; the event's status becomes 2 when handled. -22 without node or event.
s32 ISP_API_Handle_Evt(isp_node_t *pNode, node_event_t *pEvt);
