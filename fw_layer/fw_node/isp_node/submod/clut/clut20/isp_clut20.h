#pragma once
// The colour lookup block (module type 8, master pipe only): a 129-entry 1D curve and a
// 17 x 17 x 17 colour cube in eight SRAM banks, loaded with immediate register writes at Initial
// and when a cube is selected; per frame only the bypass bit is sent.
#include "isp_node_types.h"

constexpr u32 CLUT20_1D_SIZE = 129u;
constexpr u32 CLUT20_DIM = 17u;
constexpr u32 CLUT20_NODES = CLUT20_DIM * CLUT20_DIM * CLUT20_DIM;
constexpr u32 CLUT20_CUBE_WORDS = CLUT20_NODES * 3u;
constexpr u32 CLUT20_BANKS = 8u;

constexpr u32 ISP_CLUT_BASE = 0x83C01400u;
constexpr u32 ISP_CLUT_REG_NUM = 65u;
constexpr u32 ISP_CLUT_CTRL = 0x83C01500u;
constexpr u32 ISP_CLUT_SRAM = 0x83C09600u;
constexpr u32 ISP_CLUT_TOP_EN = 0x83C00004u;   // bit 26 enable
constexpr u32 ISP_CLUT_TOP_HW = 0x83C000E8u;   // bit 19 present
constexpr u32 ISP_CLUT_EVT_BYPASS = 0x30901u;
constexpr u32 ISP_CLUT_EVT_SET = 0x30902u;

extern const u32 uCLUT20_1D_LUT[CLUT20_1D_SIZE];
extern const u32 uCLUT20_3D_LUT[CLUT20_CUBE_WORDS];
extern const u32 uCLUT20_3D_LUT_Sat130[CLUT20_CUBE_WORDS];

// Bank images: the cube split by node parity, bank b = 4 (i odd) + 2 (j odd) + (k odd), nodes of
// three words in ascending (i, j, k) order. Process-wide, the last cube loaded.
extern u32 CLUT_Sram_0[729 * 3];
extern u32 CLUT_Sram_1[648 * 3];
extern u32 CLUT_Sram_2[648 * 3];
extern u32 CLUT_Sram_3[576 * 3];
extern u32 CLUT_Sram_4[648 * 3];
extern u32 CLUT_Sram_5[576 * 3];
extern u32 CLUT_Sram_6[576 * 3];
extern u32 CLUT_Sram_7[512 * 3];
// Bank b's image and its node count.
u32 *CLUT20_Bank(u32 bank, u32 *pNodes);

void CLUT20_Reorder_Sram_Data(const u32 *pCube);
void CLUT20_Set_1D_Lut(isp_ctx_t *pCtx, const u32 *pLut);
void CLUT20_Wr_Sram_All(isp_ctx_t *pCtx);
void CLUT20_Sram_Init(isp_ctx_t *pCtx);
void CLUT20_Set_Function(isp_ctx_t *pCtx, s32 selection);
// Tests: the bank images cleared.
void ISP_CLUT20_Test_Reset();

// A context without the block (a slave pipe): the enable in TOP (bit 26 of 0x83C00004) serves every
// context, so the context's own control word must hold the lookup bypassed, or the master's enable
// sends its frames through a curve no one loaded in its bank (a black picture). Appends that word
// to the immediate pool (one command more than the pipe's blocks count at Query).
s32 ISP_CLUT20_Hold_Bypassed(isp_ctx_t *pCtx);

s32 ISP_CLUT20_Query(isp_ctx_t *pCtx);
s32 ISP_CLUT20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_CLUT20_Initial(isp_ctx_t *pCtx);
s32 ISP_CLUT20_Execute(isp_ctx_t *pCtx);
s32 ISP_CLUT20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_CLUT20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_CLUT20_Destroy(isp_ctx_t *pCtx);
s32 ISP_CLUT20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
