#pragma once
// AESTAT: the hardware statistics the software 3A reads (AEP exposure histograms, the 32 x 32 AAC
// blocks with their histograms, AAY, four user sub-windows) and the weight SRAMs of the blocks,
// written from the AE's weight grid and verified by reading them back.
#include "isp_node_types.h"

constexpr u32 AESTAT_SRAM_WORDS = 128u;
constexpr u32 AESTAT_SRAM_AEP0 = 0x83C0BE00u;  // row 6 LUT 0
constexpr u32 AESTAT_SRAM_AEP1 = 0x83C0C000u;  // row 6 LUT 1
constexpr u32 AESTAT_SRAM_AEP2 = 0x83C0C200u;  // row 6 LUT 2
constexpr u32 AESTAT_SRAM_AAC = 0x83C0C600u;   // row 7 LUT 0
constexpr u32 AESTAT_SRAM_ROW_AEP = 6u;
constexpr u32 AESTAT_SRAM_ROW_AAC = 7u;

constexpr u32 AESTAT_REG_AEP0 = 0x83C021D8u;  // four groups of four words, 16 bytes apart
constexpr u32 AESTAT_REG_AAC_THR = 0x83C02238u;
constexpr u32 AESTAT_REG_AAC_WIN_XY = 0x83C0223Cu;
constexpr u32 AESTAT_REG_AAC_WIN_WH = 0x83C02240u;
constexpr u32 AESTAT_REG_AAC_CFG = 0x83C02244u;
constexpr u32 AESTAT_REG_SUBWIN = 0x83C02248u;  // 14 words
constexpr u32 AESTAT_REG_DEBUG = 0x83C02308u;   // 2 words

// The block object: the contract header, then the read-back buffers and the verified flags.
typedef struct isp_aestat20 {
    isp_submod_t base;
    u32 readBack[4][AESTAT_SRAM_WORDS];  // AEP0, AEP1, AEP2, AAC
    u8 aepVerified;
    u8 aacVerified;
} isp_aestat20_t;

s32 ISP_AESTAT20_Query(isp_ctx_t *pCtx);
s32 ISP_AESTAT20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_AESTAT20_Initial(isp_ctx_t *pCtx);
s32 ISP_AESTAT20_Prexecute(isp_ctx_t *pCtx);
s32 ISP_AESTAT20_Execute(isp_ctx_t *pCtx);
s32 ISP_AESTAT20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_AESTAT20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_AESTAT20_Destroy(isp_ctx_t *pCtx);
s32 ISP_AESTAT20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
// The smaller query the AF statistics block uses as its Query: +32 immediate, +15 execute.
s32 ISP_AESTATS_Query(isp_ctx_t *pCtx);

// Packs 1024 weights (low 4 bits each) into 128 words: word k holds weights 8k..8k+7, weight 8k+j
// in bits 4j..4j+3.
void ISP_AESTAT20_Pack_Weights(const u32 *pWeights, u32 *pSramVal);
