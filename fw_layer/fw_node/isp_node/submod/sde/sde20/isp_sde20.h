#pragma once
// The special-effect block (module type 49): brightness, saturation, hue, negative image, Y clip and
// Y, U, V contrasts, programmed alike into the four hardware instances; effect and scene presets
// through events.
#include "isp_node_types.h"
#include "isp_submod_common.h"

constexpr u32 ISP_SDE20_INST_NUM = 4u;
constexpr u32 ISP_SDE20_REG_NUM = 8u;  // per instance
constexpr u32 ISP_SDE20_NEUTRAL = 1024u;  // saturation, brightness and contrasts of 1.0
constexpr u32 ISP_SDE20_BASES[ISP_SDE20_INST_NUM] = {0x83C020A8u, 0x83C020E8u, 0x83C02108u, 0x83C02128u};

s32 ISP_SDE20_Query(isp_ctx_t *pCtx);
s32 ISP_SDE20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_SDE20_Initial(isp_ctx_t *pCtx);
s32 ISP_SDE20_Execute(isp_ctx_t *pCtx);
s32 ISP_SDE20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_SDE20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_SDE20_Destroy(isp_ctx_t *pCtx);
s32 ISP_SDE20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
