#pragma once
// VIN's raw dumps: the dump mode and keep-AE events, a sensor raw dump of N frames through the raw
// write channels 0 to 3 (or the zero-shutter-lag ring), a special dump of a pipe tap through write
// channel 22, the save of a finished dump into files, and the restore of VIN, IFBC and IFBD.
// Every check runs before anything is programmed, so a refused dump leaves nothing pending,
// allocated or changed; a set-up that fails later puts VIN and the channels back and frees what it
// allocated.
#include "isp_node_types.h"

constexpr u32 VIN_API_SAVE_RAW = 0x33501u;
constexpr u32 VIN_API_DUMP_RAW_MODE = 0x33509u;
constexpr u32 VIN_API_DUMP_RAW = 0x3350Au;
constexpr u32 VIN_API_KEEP_AE = 0x33515u;

constexpr u32 VIN_DUMP_MODE_DEFAULT = 8u;
constexpr u32 VIN_DUMP_FRAMES_CAP = 512u;  // the storage limit of a request
constexpr u32 VIN_DUMP_WRAP_MAX = 256u;    // the 8-bit wrap number holds N - 1
constexpr u32 VIN_DUMP_RING_ZSL = 1u;      // ring argument of the zero-shutter-lag store
constexpr u32 VIN_DUMP_SINGLE_PASS = 4u;   // ring argument of event 0x3350A
constexpr u32 VIN_TXT_SLOT = 32u;          // bytes of one parameter-file line

// Line stride (32-byte aligned) and frame size of a dump mode at width x height; 0 and 0 for an
// unsupported mode.
void Calculate_Raw_Stride_Length(u32 width, u32 height, u32 mode, u32 *pFrameSize, u32 *pStride);
// The sensor raw dump set-up (ring 1: the zero-shutter-lag ring, no interrupts). 0, 0x80000009 for
// a refused request, or the failing allocation's status.
s32 ISP_VIN20_API_Trigger_Dump(isp_ctx_t *pCtx, u32 frameNum, u32 ring);
// Polls (1 ms apart, at most 1001 times, with the node's locks let go) until both IDMA status
// words read idle: true when idle, the polls taken in *pPolls unless null.
bool ISP_VIN20_Wait_Idma(isp_ctx_t *pCtx, u32 *pPolls);
// The dump events 0x33501, 0x33509, 0x3350A, 0x33515: true when the id is one, its result in *pRet.
bool ISP_VIN20_Dump_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt, s32 *pRet);
// The parameter file of a RAW file name (its last three characters replaced by "TXT"), then the
// statistics file. The length written (0 when the file could not be opened).
u32 ISP_VIN20_Save_Sensor_ISP_Simple_Parameter(isp_ctx_t *pCtx, const char *pRawName);
// The text of the parameter file (exactly its length).
std::string ISP_VIN20_Simple_Parameter_Text(isp_ctx_t *pCtx);
// VIN's raw channels for one dump or zero-shutter-lag set-up at a time (their set-ups let the
// locks go before the dump is marked busy): false when another set-up holds them; released at its
// end, whatever its result.
bool ISP_VIN20_Setup_Claim(void);
void ISP_VIN20_Setup_Release(void);
// Frees the sensor dump buffer of an exposure channel (0 to 2) into *pRet (ORed, unless null) and
// gives the camera's PL row its raw dump window back.
void ISP_VIN20_Free_Dump_Buffer(isp_ctx_t *pCtx, u32 channel, s32 *pRet);
// The camera's PL row gets back every raw dump window a dump's buffer still stands in (the
// camera is going, and its buffers with it).
void ISP_VIN20_Return_Pl_Windows(isp_ctx_t *pCtx);
// Back-ups written back at once, in address order; a DMA channel stays off until all its words
// are in.
void ISP_VIN_Restore(isp_reg_image_t *pVinImg, const u32 *pBackup);
void ISP_VIN_DMA_Restore(isp_reg_image_t *pIfbcImg, isp_reg_image_t *pIfbdImg, const u32 *pIfbcBackup,
                         const u32 *pIfbdBackup);

// The file counters (process-wide, never reset): single-camera, per dump index, special.
u32 ISP_VIN20_Dump_Count(void);
u32 ISP_VIN20_Multi_Dump_Count(u32 index);
u32 ISP_VIN20_Special_Dump_Count(void);
