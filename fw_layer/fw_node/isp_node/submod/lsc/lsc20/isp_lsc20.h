#pragma once
// The lens-shading correction block (module type 29): three colour-temperature gain meshes and the
// radial curves from calibration, and every frame the blend between the calibration light sources
// that the white point falls between, with a strength by lux index.
#include "isp_node_types.h"
#include "isp_submod_common.h"

constexpr u32 ISP_LSC20_BASE = 0x83C01020u;
constexpr u32 ISP_LSC20_REG_NUM = 90u;
// Initialisation pool: the run, the radial-fraction word and the four curve batches.
constexpr u32 ISP_LSC20_INIT_CNT = ISP_LSC20_REG_NUM + 1u + 33u + 33u + 16u + 4u;
static_assert(ISP_LSC20_INIT_CNT == 177u);
constexpr u32 ISP_LSC20_MESH_ADDR = 0x83C08900u;
constexpr u32 ISP_LSC20_MESH_WORDS = 768u;
constexpr u32 ISP_LSC20_SRAM_AREA = 3u;
constexpr u32 ISP_LSC20_POINT_MAX = 4u;

typedef struct isp_lsc20 {
    isp_submod_t common;
    u32 camId;
    u32 rgPos[ISP_LSC20_POINT_MAX];  // sorted copies of the calibration's points
    u32 bgPos[ISP_LSC20_POINT_MAX];
    u32 pointNum;
    u32 alpha;
    u32 prevAlpha;
    u32 smoothWeight;  // percent of the new alpha
} isp_lsc20_t;

extern const isp_submod_desc_t g_lsc20Desc;

// Horizontal and vertical grid steps for a size (bits 15-0, 31-16).
u32 ISP_LSC20_Grid_Step(u32 width, u32 height);
// The method the context must use: 1 (radial) for the auxiliary context of a multi-context set-up.
u32 ISP_LSC20_Radial_Only(const isp_ctx_t *pCtx);
// Packs one bank: R mesh, B mesh, G mesh, four 8-bit gains a word, the first in bits 7-0.
void ISP_LSC20_Pack_Bank(const u32 *r, const u32 *g, const u32 *b, u32 out[ISP_LSC20_MESH_WORDS]);

s32 ISP_LSC20_Query(isp_ctx_t *pCtx);
s32 ISP_LSC20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_LSC20_Initial(isp_ctx_t *pCtx);
s32 ISP_LSC20_Set_Mesh_Lut_With_Cmdpool(isp_ctx_t *pCtx);
s32 ISP_LSC20_Prepare_Post_Stream_On(isp_ctx_t *pCtx);
s32 ISP_LSC20_Execute(isp_ctx_t *pCtx);
s32 ISP_LSC20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_LSC20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_LSC20_Destroy(isp_ctx_t *pCtx);
s32 ISP_LSC20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
