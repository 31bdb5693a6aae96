#pragma once
// The demosaic block (module type 16): three initial fields from the tuning, per frame 3 switch
// values, 30 interpolated values and the 128-entry noise curve by total gain, field events, and
// IR_PROCESS, which bypasses DMS, CCM, DPF and CMB together for infrared processing.
#include "isp_node_types.h"

constexpr u32 ISP_DMS_BASE = 0x83C012E0u;
constexpr u32 ISP_DMS_REG_NUM = 51u;
constexpr u32 ISP_DMS_EVT_FIRST = 0x31101u;
constexpr u32 ISP_DMS_EVT_LAST = 0x31126u;
constexpr u32 ISP_DMS_EVT_IR_PROCESS = 0x31126u;

typedef struct isp_dms10 {
    isp_submod_t common;
    u8 irFlag;         // the last value IR_PROCESS wrote
    u32 savedBypass;   // the camera's bypass word when infrared processing was entered
} isp_dms10_t;

s32 ISP_DMS10_Query(isp_ctx_t *pCtx);
s32 ISP_DMS10_Preinitial(isp_ctx_t *pCtx);
s32 ISP_DMS10_Initial(isp_ctx_t *pCtx);
s32 ISP_DMS10_Execute(isp_ctx_t *pCtx);
s32 ISP_DMS10_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_DMS10_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_DMS10_Destroy(isp_ctx_t *pCtx);
s32 ISP_DMS10_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
