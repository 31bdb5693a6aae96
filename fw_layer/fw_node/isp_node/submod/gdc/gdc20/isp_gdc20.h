#pragma once
// The geometric distortion correction block (module type 20): loads the calibration's grid and
// tile tables into the geometry engine, rebuilds them for the stream's size and LUT strength,
// and answers its runtime events. Its registers lie outside the flat register image, so the
// block keeps its own copy of the three read-back groups of the engine's window.
#include <mutex>

#include "isp_gdc20_lut.h"
#include "isp_node_types.h"

constexpr u32 GDC20_REG_BASE = 0x83d00000u;       // 12 words read back
constexpr u32 GDC20_REG_BASE_NUM = 12u;
constexpr u32 GDC20_REG_CTRL_NUM = 28u;           // from GDC20_REG_CTRL
constexpr u32 GDC20_REG_DMA = 0x83d00270u;        // 19 words read back; bit 31 DMA enable
constexpr u32 GDC20_REG_DMA_NUM = 19u;
constexpr u32 GDC20_REG_COEF = 0x83d00174u;       // 16 vertical filter coefficient words
constexpr u32 GDC20_COEF_WORDS = 16u;
constexpr u32 GDC20_REG_XFORM = 0x83d001c0u;      // six unit-transform coefficients
constexpr u32 GDC20_REG_HALF_W = 0x83d001d8u;
constexpr u32 GDC20_INIT_CNT = 59u;
constexpr u32 GDC20_EXEC_CNT = 47u;
constexpr u32 GDC20_EVT_FIRST = 0x31501u;
constexpr u32 GDC20_EVT_LAST = 0x31506u;
constexpr u32 GDC20_STRENGTH_DEFAULT = 32u;
constexpr u32 GDC20_STRENGTH_MAX = 160u;           // flattens every row and column on its centre knot

// Offline runs made so far at each LUT strength: they number the output files. Process-wide,
// cleared by ISP_GDC20_Test_Reset.
extern u32 g_gdcRunCounter[GDC20_STRENGTH_MAX + 1u];

// The engine's mutex: held for a memory-to-memory run (programming to the last status clear) and
// for an event's reprogramming of its grid. Taken only through ISP_Evt_Wait_Released by event
// handlers, so its holder may wait for the node's mutex and the Lock but never the reverse.
std::mutex &ISP_GDC20_Engine_Mutex(void);

typedef struct isp_gdc20 {
    isp_submod_t common;
    u8 setting;       // stored and returned by event 0x31504 only
    // The stream-on found no grid that corrects the stream (said so): each frame's run is refused,
    // its frame dropped, rather than drawn through tables made for another frame.
    u8 refused;
    u32 lutStrength;  // 32: the calibration grid unchanged
    u32 base[GDC20_REG_BASE_NUM];
    u32 ctrl[GDC20_REG_CTRL_NUM];
    u32 dma[GDC20_REG_DMA_NUM];
} isp_gdc20_t;

// Word k of the vertical filter coefficients (entries 4k..4k+3 by byte): the engine's 16 phases of
// 4 taps are those of the sharpest level of the scalers' 4-tap bank.
u32 ISP_GDC20_Vert_Coef_Word(u32 k);

s32 ISP_GDC20_Query(isp_ctx_t *pCtx);
s32 ISP_GDC20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_GDC20_Initial(isp_ctx_t *pCtx);
s32 ISP_GDC_Prepare_Stream_On(isp_ctx_t *pCtx);
s32 ISP_GDC20_Execute(isp_ctx_t *pCtx);
s32 ISP_GDC20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_GDC20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_GDC20_Destroy(isp_ctx_t *pCtx);
s32 ISP_GDC20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);

// The block's copy of an engine register (the three read-back groups), or none.
u32 *ISP_GDC20_Word(isp_gdc20_t *pGdc, u32 addr);
// The calibration size of a geometry mode: 1 -> 3840 x 2160, 2 -> 7680 x 4320, else 0 x 0.
void ISP_GDC20_Native_Size(u32 gdcMode, u32 *pWidth, u32 *pHeight);
// The native size the calibration's grid was made for: the mode's own size when the grid's layout
// covers it, else the other mode's whose layout the grid has (logged), else refused (-22, logged):
// a grid read against another size than its own maps the picture from the wrong places.
s32 ISP_GDC20_Grid_Native_Size(const isp_ctx_t *pCtx, u32 *pWidth, u32 *pHeight);
// The frame the engine corrects: the camera's first video stream, which the camera context runs
// through it, else (no such stream) the pre-scaled image.
void ISP_GDC20_Frame_Size(const isp_ctx_t *pCtx, u32 *pWidth, u32 *pHeight);
// The sensor picture the corrected frame shows: the image at the ISP's input (0 x 0 unknown).
void ISP_GDC20_Picture_Size(const isp_ctx_t *pCtx, u32 *pWidth, u32 *pHeight);
