#pragma once
// AFSTAT: the focus statistics the AF reads. Window and companions follow the AF's window record
// every frame; the gamma curve comes once from the tuning set.
#include "isp_node_types.h"

constexpr u32 AFSTAT_REG_BASE = 0x83C02288u;  // 32 words
constexpr u32 AFSTAT_REG_NUM = 32u;
constexpr u32 AFSTAT_REG_CTRL0 = 0x83C02288u;
constexpr u32 AFSTAT_REG_CTRL1 = 0x83C0228Cu;
constexpr u32 AFSTAT_REG_BLOOM = 0x83C02294u;
constexpr u32 AFSTAT_REG_WIN_XY = 0x83C02298u;
constexpr u32 AFSTAT_REG_WIN_WH = 0x83C0229Cu;
constexpr u32 AFSTAT_REG_BLOCK = 0x83C022A4u;
constexpr u32 AFSTAT_REG_BLOCK_NUM = 0x83C022A8u;
constexpr u32 AFSTAT_REG_CFG = 0x83C022C0u;
constexpr u32 AFSTAT_REG_GAMMA = 0x83C022C4u;       // points 0-31, two per word
constexpr u32 AFSTAT_REG_GAMMA_LAST = 0x83C02304u;  // point 32
constexpr u32 AFSTAT_GAMMA_POINTS = 33u;

s32 ISP_AFSTAT_Preinitial(isp_ctx_t *pCtx);
s32 ISP_AFSTAT_Initial(isp_ctx_t *pCtx);
s32 ISP_AFSTAT_Prexecute(isp_ctx_t *pCtx);
s32 ISP_AFSTAT_Execute(isp_ctx_t *pCtx);
s32 ISP_AFSTAT_Destroy(isp_ctx_t *pCtx);
s32 ISP_AFSTAT_Dumping(isp_ctx_t *pCtx, u64 dumpMask);

// The 33 gamma points (each modulo 4096) into words 15 to 31 of the image.
void ISP_AFSTAT_Pack_Gamma(const u32 *pLut, isp_reg_image_t *pImage);
