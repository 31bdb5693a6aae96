#pragma once
// PSC pre-scaler: crops and scales the sensor image to the pre-scaled size the rest of the pipe
// works on. One process-wide object serves every camera; its set-up writes the registers of every
// hardware bank at once.
#include "isp_node_types.h"

constexpr u32 PSC_REG_BASE = 0x83C00DC0u;
constexpr u32 PSC_REG_NUM = 50u;
constexpr u32 PSC_EVT_FIRST = 0x32701u;
constexpr u32 PSC_EVT_ROI = 0x32703u;
constexpr u32 PSC_DEFAULT_HTOTAL = 2492u;
constexpr u32 PSC_LEVEL_MAX = 16u;
constexpr u32 PSC_HTOTAL_READS = 200u;
constexpr u32 PSC_HTOTAL_WAIT_US = 10000u;
constexpr u32 PSC_CAM_SLOTS = 16u;

typedef struct isp_psc_ctl {
    isp_submod_t common;
    u8 roiMode;
    u8 needScale;
    u8 sizeChanged[PSC_CAM_SLOTS];
    u8 regUpdateRunning;
    u8 pscAllowed;
    u32 inWidth[PSC_CAM_SLOTS];
    u32 inHeight[PSC_CAM_SLOTS];
    u32 shadow[PSC_REG_NUM];
} isp_psc_ctl_t;

extern isp_psc_ctl_t g_pscCtl;

s32 ISP_PSC_Query(isp_ctx_t *pCtx);
s32 ISP_PSC_Preinitial(isp_ctx_t *pCtx);
s32 ISP_PSC_Initial(isp_ctx_t *pCtx);
s32 ISP_PSC_Stream_On(isp_ctx_t *pCtx);
s32 ISP_PSC_Prexecute(isp_ctx_t *pCtx);
s32 ISP_PSC_Execute(isp_ctx_t *pCtx);
s32 ISP_PSC_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_PSC_Destroy(isp_ctx_t *pCtx);
s32 ISP_PSC_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
s32 ISP_PSC10_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);

// The set-up: crop (cropX, cropY) of the input, scaled to the output size rounded up to multiples
// of 8. 0; -22 for a level above 16 or an output or window of size 0 (nothing changed).
s32 Psc_Coef_Roi(isp_ctx_t *pCtx, u32 mode, u32 hLevel, u32 vLevel, u32 outWidth, u32 outHeight, u32 cropX, u32 cropY,
                 u32 inWidth, u32 inHeight);
u32 Psc_Leverage_Cnt_Cal(u32 outWidth, u32 outHeight, u32 cropX, u32 cropY, u32 inWidth, u32 inHeight, u32 htotal);
// The measured input line length: up to 200 reads 10 ms apart, 2492 after the last; 0 at once
// while the node stops (pscLineFlag).
u32 Get_Top_Htotal(isp_ctx_t *pCtx);
s32 ISP_PSC_Register_Update(isp_ctx_t *pCtx);
s32 PSC_Update_Htotal(isp_ctx_t *pCtx, u32 htotal, u32 outWidth, u32 outHeight, u32 cropX, u32 cropY, u32 inWidth,
                      u32 inHeight);

// Test only: the object back to zero.
void ISP_PSC_Test_Reset(void);
