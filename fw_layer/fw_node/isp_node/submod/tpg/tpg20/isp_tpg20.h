#pragma once
// TPG (module type 50): the test pattern generator that stands in for the sensor input. Four runs
// of four words, all programmed with the same four values; whether the ISP takes its input from
// the generator is TOP's exposure mask (0x83C00000 bits 4-1). One static object for the process.
//
// Threads: Execute runs on the request thread, the events on "Hal_api_Thread"; both touch the
// pattern words and the bypass flags, so those are atomics.
#include <atomic>

#include "isp_node_types.h"

constexpr u32 TPG_REG_RUN0 = 0x83C00C60u;  // runs at 0x83C00C60, C70, C80, C90
constexpr u32 TPG_RUN_NUM = 4u;
constexpr u32 TPG_RUN_WORDS = 4u;
constexpr u32 TPG_RUN_STRIDE = 0x10u;
constexpr u32 TPG_BYPASS_BIT = 2u;  // word 3: r_tpg0_byp

constexpr u32 TPG_API_START = 0x33300u;
constexpr u32 TPG_API_MODE = 0x33301u;
constexpr u32 TPG_API_SFT_SPEED = 0x33302u;
constexpr s32 TPG_MODE_MAX = 8;
constexpr u32 TPG_BAYER_RGBIR = 4u;

typedef struct isp_tpg_ctl {
    isp_submod_t head;
    std::atomic<u32> tpgCtrl[TPG_RUN_WORDS];  // copies of 0x83C00C60..0x83C00C6C
    std::atomic<s32> tpgMode;
    std::atomic<u8> tpgBypass[ISP_CAM_NUM];  // by camId & 15: 1 while the generator is bypassed
    u32 savedBypassWord[ISP_CAM_NUM];        // the camera's module bypass word before the pattern
    // 1 while savedBypassWord holds a word this camera saved; the bypass bits the pattern set on
    // top of the word it found (what a stop clears when no word was saved).
    u8 savedValid[ISP_CAM_NUM];
    u32 patternBits[ISP_CAM_NUM];
} isp_tpg_ctl_t;

extern isp_tpg_ctl_t g_tpgCtl;

s32 ISP_TPG20_Query(isp_ctx_t *pCtx);
s32 ISP_TPG20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_TPG20_Initial(isp_ctx_t *pCtx);
s32 ISP_TPG20_Execute(isp_ctx_t *pCtx);
s32 ISP_TPG20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_TPG20_Destroy(isp_ctx_t *pCtx);
s32 ISP_TPG20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
// TPG_MODE and TPG_SFT_SPEED.
s32 ISP_TPG20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);

// Sets bypass bits of the camera's module bypass word through the block helpers and records the
// bits that were clear before, so a stop without a saved word clears only those.
void ISP_TPG20_Set_Pattern_Bypass(isp_ctx_t *pCtx, const u32 *pModTypes, u32 num);

// Test only: the static object back to zero.
void ISP_TPG20_Test_Reset(void);
