#pragma once
// The HDR motion-detection block (module type 34): detection controls by total gain, and the
// motion path's delay kept in step with the image path, switched on or off in TOP.
#include "isp_node_types.h"
#include "isp_submod_common.h"

constexpr u32 ISP_MVD20_BASE = 0x83C01840u;
constexpr u32 ISP_MVD20_REG_NUM = 10u;
constexpr u32 MVD_DELAY_ROWS = 18u;
constexpr u32 MVD_STAGE_ROWS = 17u;
constexpr u32 MVD_MOTION_STAGE = 17u;
constexpr u32 MVD_KERNEL_NUM = 8u;

typedef struct mvd_delay_row {
    u32 id;
    u32 lines;
    u32 pixels;
} mvd_delay_row_t;

typedef struct mvd_delay_desc {
    u32 rowNum;
    const mvd_delay_row_t *table;
} mvd_delay_desc_t;

// A stage of the image path: counted when its bit of TOP 0x83C000E8 is set (always for -1), and
// then its delay added when its enable bit is set (1 pixel otherwise).
typedef struct mvd_stage_row {
    u32 id;
    s32 countedBit;
    u32 enableAddr;
    u32 enableBit;
} mvd_stage_row_t;

typedef struct isp_mvd20 {
    isp_submod_t common;
    u32 sqrtRatio;  // the square-root ratio parameter
} isp_mvd20_t;

extern const u32 g_mvdKernel[MVD_KERNEL_NUM];
extern const mvd_delay_row_t mvdModDelay1P[MVD_DELAY_ROWS];
extern const mvd_delay_row_t mvdModDelay2P[MVD_DELAY_ROWS];
extern const mvd_delay_row_t mvdModDelayLtdm[MVD_DELAY_ROWS];
extern const mvd_delay_desc_t mvdModDelayFor1P;
extern const mvd_delay_desc_t mvdModDelayFor2P;
extern const mvd_delay_desc_t mvdModDelayForLtdm;
extern const mvd_delay_desc_t *pMvdModDelay;
extern const mvd_stage_row_t g_mvdStages[MVD_STAGE_ROWS];
extern const isp_submod_desc_t g_mvd20Desc;

// The kernel of an index, indexes above 7 reading as 7.
u32 ISP_MVD20_Kernel(u32 index);
// Adds the row of stage id to *lines and *pixels; -22 with a warning for an id without a row.
s32 MVD20_Delay_Line_Pixel_Accumulation(const mvd_delay_desc_t *pDesc, u32 id, u32 *lines, u32 *pixels);
// The delays of the current TOP configuration into MVD's image, and the motion path switched in
// TOP (written at once) when its state changes.
s32 MVD20_Delay_Line_Pixel_Calculation(isp_ctx_t *pCtx);

s32 ISP_MVD20_Query(isp_ctx_t *pCtx);
s32 ISP_MVD20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_MVD20_Initial(isp_ctx_t *pCtx);
s32 ISP_MVD20_Stream_On(isp_ctx_t *pCtx);
s32 ISP_MVD20_Execute(isp_ctx_t *pCtx);
s32 ISP_MVD20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_MVD20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_MVD20_Destroy(isp_ctx_t *pCtx);
s32 ISP_MVD20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
