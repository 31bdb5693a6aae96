#pragma once
// TOP (module type 51): block enables from the capability words, interrupt enables and masks,
// start-of-line position, Bayer order, compression channels, frame counters, the debug-output tap
// and the multi-camera register-bank selection. One static object for the process; its mutex
// serialises the bank selection of all cameras and lives from the first Create to the Destroy of
// the last ISP user.
#include "isp_node_types.h"

// Registers of the TOP range 0x83C00000..0x83C001B0 (109 words).
constexpr u32 TOP_REG_BASE = 0x83C00000u;
constexpr u32 TOP_REG_NUM = 109u;
constexpr u32 TOP_REG_EN0 = 0x83C00000u;
constexpr u32 TOP_REG_EN1 = 0x83C00004u;
constexpr u32 TOP_REG_EN2 = 0x83C00008u;
constexpr u32 TOP_REG_COMP = 0x83C0000Cu;
constexpr u32 TOP_REG_10 = 0x83C00010u;
constexpr u32 TOP_REG_14 = 0x83C00014u;
constexpr u32 TOP_REG_SOL_LINE = 0x83C00030u;
constexpr u32 TOP_REG_DBG = 0x83C00038u;
constexpr u32 TOP_REG_BAYER = 0x83C0003Cu;
constexpr u32 TOP_REG_FCNT_SEL = 0x83C00044u;
constexpr u32 TOP_REG_BANK_ACCESS = 0x83C00048u;
constexpr u32 TOP_REG_BANK_SEL = 0x83C00050u;
constexpr u32 TOP_REG_IRQ0_EN = 0x83C00060u;
constexpr u32 TOP_REG_IRQ0_MASK = 0x83C00064u;
constexpr u32 TOP_REG_IRQ0_CLR = 0x83C00068u;
constexpr u32 TOP_REG_IRQ1_EN = 0x83C00070u;
constexpr u32 TOP_REG_IRQ1_MASK = 0x83C00074u;
constexpr u32 TOP_REG_IRQ1_CLR = 0x83C00078u;
constexpr u32 TOP_REG_MD5_FIRST = 0x83C00088u;  // six words: R, G, B, each low then high
constexpr u32 TOP_REG_FCNT0 = 0x83C000A8u;
constexpr u32 TOP_REG_FCNT1 = 0x83C000ACu;
// Words of other blocks TOP edits.
constexpr u32 TOP_RTNR_REG_EF0 = 0x83C00EF0u;
constexpr u32 TOP_AESTAT_REG_SKIP = 0x83C02308u;
constexpr u32 TOP_VIN_REG_CHN_SEL = 0x83C00B68u;
constexpr u32 TOP_VIN_REG_B78 = 0x83C00B78u;
constexpr u32 TOP_RGBIR_REG = 0x83C400D0u;

// Event ids (0x334xx) and their range start.
constexpr u32 TOP_API_START = 0x33400u;
constexpr u32 TOP_API_FIRST = 0x33401u;
constexpr u32 TOP_API_DEBUG_OUT_MODE = 0x33402u;
constexpr u32 TOP_API_SKIP_FRAME = 0x33403u;
constexpr u32 TOP_API_OUT_INDEX = 0x33404u;
constexpr u32 TOP_API_LAST = 0x33405u;
constexpr u32 TOP_DBG_MODE_NUM = 50u;
// Recovery kind a SKIP_FRAME reset to 0 asks for.
constexpr u32 TOP_RCVY_KIND_3A_SKIP = 4u;

typedef struct isp_top_ctl {
    isp_submod_t head;
    mutex_os_t *pMutex;  // bank selection; none before the first Create and after the last user
} isp_top_ctl_t;

extern isp_top_ctl_t g_topCtrl;
// Names of the debug-output taps, by DEBUG_OUT_MODE value.
extern const char *const M4DbgMode[TOP_DBG_MODE_NUM];

s32 ISP_TOP20_Query(isp_ctx_t *pCtx);
s32 ISP_TOP20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_TOP20_Initial(isp_ctx_t *pCtx);
s32 ISP_TOP20_Prepare_Post_Stream_On(isp_ctx_t *pCtx);
s32 ISP_TOP20_Prexecute(isp_ctx_t *pCtx);
s32 ISP_TOP20_Execute(isp_ctx_t *pCtx);
s32 ISP_TOP20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_TOP20_Prepare_Stream_Off(isp_ctx_t *pCtx);
s32 ISP_TOP20_Destroy(isp_ctx_t *pCtx);
s32 ISP_TOP20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);

// Frame counters of every context and VIN channel back to 0 (immediate pool, frame 0); the OR of
// the appends.
s32 ISP_TOP20_Reset_Framecnt(isp_ctx_t *pCtx);
// The TOP parameter events 0x33401..0x33405.
s32 ISP_TOP20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);

// The register image TOP edits for the context (its instance's), or none.
isp_reg_image_t *ISP_TOP20_Image(isp_ctx_t *pCtx);

// Test only: the static object back to zero, its mutex destroyed.
void ISP_TOP20_Test_Reset(void);
