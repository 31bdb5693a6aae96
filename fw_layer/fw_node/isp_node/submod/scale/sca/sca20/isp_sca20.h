#pragma once
// The output-scaler block (module type 45): which scaler serves which stream, their programming
// at initialisation and first stream-on, and the scaling events (ROI presets, crop window,
// dewarp level).
#include "isp_node_types.h"

typedef struct isp_sca20 {
    isp_submod_t common;
    u8 roiPreset;  // last applied SCA_ROI preset; also the scaling-active mark
    u8 cropEnable;
    u32 startX;  // crop window start, pixels
    u32 startY;
    u8 dewarpLevel;
    // The pre-scaled size the scalers were last set up from (initialisation, stream-on, a window
    // change while streaming): a crop window of another size sets them up again.
    u32 fromWidth;
    u32 fromHeight;
} isp_sca20_t;

// Event ids.
constexpr u32 ISP_SCA_EVT_FIRST = 0x32E01u;
constexpr u32 ISP_SCA_EVT_ROI = 0x32E02u;
constexpr u32 ISP_SCA_EVT_CROP_EN = 0x32E03u;
constexpr u32 ISP_SCA_EVT_START_X = 0x32E04u;
constexpr u32 ISP_SCA_EVT_START_Y = 0x32E05u;
constexpr u32 ISP_SCA_EVT_DEWARP = 0x32E06u;
constexpr u32 ISP_SCA_EVT_LAST = 0x32E07u;
constexpr u32 ISP_SCA_RCVY_KIND = 3u;  // recovery type of a preset change: no command line

// The scaler of an output-port mask (0-3), or -1.
s32 ISP_SCA20_Scaler_Of(u32 portMask);

// Whether a scaler reaches a width x height stream from the fromWidth x fromHeight picture before
// it (the pre-scaled size) with the crop initialisation gives; when not, *pLeastW x *pLeastH is the
// smallest stream it reaches from there.
bool ISP_SCA20_Reaches(u32 fromWidth, u32 fromHeight, u32 width, u32 height, u32 *pLeastW, u32 *pLeastH);

s32 ISP_SCA20_Query(isp_ctx_t *pCtx);
s32 ISP_SCA20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_SCA20_Initial(isp_ctx_t *pCtx);
s32 ISP_SCA20_Stream_On(isp_ctx_t *pCtx);
s32 ISP_SCA20_Prexecute(isp_ctx_t *pCtx);
s32 ISP_SCA20_Execute(isp_ctx_t *pCtx);
s32 ISP_SCA20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_SCA20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_SCA20_Destroy(isp_ctx_t *pCtx);
s32 ISP_SCA20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
// 1 when the size fits the VIN output size, else 0 (with the warning).
u8 ISP_SCA20_Check_Output_Size(u32 width, u32 height, u32 vinWidth, u32 vinHeight);

// First-stream-on flags of camera indices 0 to 3 (process-wide, 1 at start).
extern u8 onlyFirst_0;
extern u8 onlyFirst_1;
extern u8 onlyFirst_2;
extern u8 onlyFirst_3;
// Test only: the first-stream-on flags back to 1.
void ISP_SCA20_Test_Reset(void);
