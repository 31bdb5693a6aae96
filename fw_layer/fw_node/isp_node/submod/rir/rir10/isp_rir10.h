#pragma once
// RIR block: for RGB-IR sensors, the infrared-removal matrix chosen among calibrated
// colour-temperature points by the frame's colour ratios, the black levels and the gradient and
// over-exposure parameters by gain; the ratios go to the AE.
#include "isp_node_types.h"

constexpr u32 RIR_REG_BASE = 0x83C00BC0u;
constexpr u32 RIR_REG_NUM = 27u;
constexpr u32 RIR_REG_EXEC_NUM = 19u;  // offsets 0x00 to 0x48
constexpr u32 RIR_REG_STATS = RIR_REG_BASE + 0x4Cu;  // 8 read-only words
constexpr u32 RIR_STATS_NUM = 8u;
constexpr u32 RIR_BAYER_RGBIR = 4u;
constexpr u32 RIR_EVT_FIRST = 0x32B01u;
constexpr u32 RIR_EVT_LAST = 0x32B29u;

typedef struct isp_rir10 {
    isp_submod_t common;
    u8 rgbirEnable;
    u32 overExpRepo;
    s32 ccm[12];
    u32 ccmReg[12];
    u32 validCT;
    u32 ccmManualIndexEnable;
    u32 ccmIndex;
    u32 ccmInterParam;
    u8 ccmUpdateFlag;
    u32 statTolerance;
    u32 rgStat;
    u32 bgStat;
    u32 irgStat;
    u32 statWords[RIR_STATS_NUM];  // counts R, G, B, IR, then sums R, G, B, IR
} isp_rir10_t;

s32 ISP_RIR10_Query(isp_ctx_t *pCtx);
s32 ISP_RIR10_Preinitial(isp_ctx_t *pCtx);
s32 ISP_RIR10_Initial(isp_ctx_t *pCtx);
s32 ISP_RIR10_Prexecute(isp_ctx_t *pCtx);
s32 ISP_RIR10_Execute(isp_ctx_t *pCtx);
s32 ISP_RIR10_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_RIR10_Destroy(isp_ctx_t *pCtx);
s32 ISP_RIR10_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
// Steps 5 to 7 of the per-frame work: ratios from the statistics words, matrix choice and matrix.
void ISP_RIR10_Color_Matrix_Update_By_RIR_Stats(isp_ctx_t *pCtx, isp_rir10_t *pRir);
