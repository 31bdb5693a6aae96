#pragma once
// VIN's zero-shutter-lag store: a ring of 7 raw frames written through IFBC while the preview
// runs at a reduced pre-scaler size; a snapshot replays the frame three slots before the newest
// through IFBD and saves output 0 as RGB24; leaving puts VIN, IFBC and IFBD back as the store
// found them and frees the ring.
#include "isp_node_types.h"

constexpr u32 VIN_API_ZSL_STORE = 0x33502u;
constexpr u32 VIN_API_ZSL_LOAD = 0x33503u;
constexpr u32 VIN_ZSL_FRAMES = 7u;

// ISP_VIN_ZSL_Control operations.
enum vin_zsl_op_t : u32 {
    VIN_ZSL_MODE_IDLE = 0,
    VIN_ZSL_MODE_STORE = 1,
    VIN_ZSL_MODE_SNAP = 2,
    VIN_ZSL_MODE_STORE_AGAIN = 3,
};
// The ZSL state of the VIN object.
enum vin_zsl_state_t : u8 {
    VIN_ZSL_STATE_IDLE = 0,
    VIN_ZSL_STATE_STORE = 1,
    VIN_ZSL_STATE_LOAD = 2,
};

// 0; -22 for an operation in the wrong state or unknown; a refused or failed store's status;
// -110 when the snapshot's read channel never leaves the chosen slot (three frame periods and
// 30 ms), with nothing replayed or saved.
s32 ISP_VIN_ZSL_Control(isp_ctx_t *pCtx, u32 op);
// Operations 0 and 2: the pre-scaler back to the whole input, the display size with it;
// otherwise the preview reduced to 1600 x 900 or 800 x 600 (the display size left to the
// pre-scaler's next pass).
s32 ISP_VIN20_Change_Display_Size(isp_ctx_t *pCtx, u32 op);
// The ring slot a snapshot replays for the write channel's current slot.
u32 ISP_VIN20_Zsl_Snap_Slot(u32 writeSlot);
// Events 0x33502 and 0x33503: true when the id is one, its result in *pRet.
bool ISP_VIN20_Zsl_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt, s32 *pRet);
