#pragma once
// The local tone-mapping block (module type 31): the register side of the software tone-mapping
// loop (LTM_SW, type 32, the row before it). Initial programs the statistics decimation and the
// start values; every frame LTM copies LTM_SW's results unless bypassed or switched off.
#include "isp_fe_skeleton.h"
#include "isp_node_types.h"

constexpr u32 ISP_LTM20_BASE = 0x83C011E0u;   // bypass 0, 1, filter time 12-8, vskip+1 23-16, hskip+1 31-24
constexpr u32 ISP_LTM20_ALPHA = 0x83C011E4u;  // forward 12-0, reverse 28-16
constexpr u32 ISP_LTM20_GAIN = 0x83C011E8u;   // max gain 15-0, max lighten 24-16
constexpr u32 ISP_LTM20_CLIP = 0x83C011ECu;   // contrast limit threshold 15-0, strength 25-16
constexpr u32 ISP_LTM20_LOCAL = 0x83C011F0u;  // local contrast 10-0, 23-16 cleared
constexpr u32 ISP_LTM20_HIST = 0x83C011F4u;   // temporal alpha 11-0, offset 27-16
constexpr u32 ISP_LTM20_AMP = 0x83C011F8u;    // amplify alpha 12-0, strength 23-16
constexpr u32 ISP_LTM20_CURVE = 0x83C01200u;  // 33 words, two points each (point 64 alone)
constexpr u32 ISP_LTM20_REG_NUM = 41u;
constexpr u32 ISP_LTM20_INIT_NUM = 7u;

typedef struct isp_ltm20 {
    isp_submod_t common;
} isp_ltm20_t;

s32 ISP_LTM20_Query(isp_ctx_t *pCtx);
s32 ISP_LTM20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_LTM20_Initial(isp_ctx_t *pCtx);
s32 ISP_LTM20_Execute(isp_ctx_t *pCtx);
s32 ISP_LTM20_Destroy(isp_ctx_t *pCtx);
s32 ISP_LTM20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);

// LTM's object in the block table, or none (missing row or a placeholder).
isp_ltm20_t *ISP_LTM20_Object(const isp_ctx_t *pCtx);
// The gain product of the programmed fields: amplify alpha x maximum gain x maximum lighten.
u32 ISP_LTM20_Gain_Product(isp_ctx_t *pCtx);
// A parameter event on one of LTM's register fields (the tone-mapping loop owns LTM's ids): a read
// gives the field, a write limits it, stores it and writes the word at once. The field routine's
// status; -22 without LTM's object.
s32 ISP_LTM20_Evt_Field(isp_ctx_t *pCtx, const isp_fe_field_t *pField, node_event_t *pEvt);
