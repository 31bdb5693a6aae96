#pragma once
// VIN's DDR offline input while it streams: the frame-rate timing, the frame count of the running
// read channels, the data-mode set-up for RAW, YUV and RGB images, and the events of the PC tool
// that drive them (0x33504 to 0x33507, 0x33516), which VIN's event dispatcher hands here.
#include "isp_node_types.h"

constexpr u32 VIN_API_DDR_PROCESS_NUM = 0x33504u;
constexpr u32 VIN_API_DDR_PROCESS_ENABLE = 0x33505u;
constexpr u32 VIN_API_DDR_PROCESS_FPS = 0x33506u;
constexpr u32 VIN_API_DDR_LOAD_FRAME = 0x33507u;
constexpr u32 VIN_API_LOAD_DATA_MODE = 0x33516u;

// The recovery kind of a restart with new DDR offline settings.
constexpr u32 VIN_RCVY_KIND_DDR_OFFLINE = 2u;
// The largest frame count: count x contexts frames must fit the channels' 8-bit wrap byte.
constexpr u32 VIN_DDR_PROC_MAX = 256u;

// Line and frame length of an offline frame rate (0 to 30): frame length << 16 | line length.
u32 ISP_VIN20_DDR_Timing(u32 fps);
// Reprograms the offline timing at once (input held, VIN and the DDR run bit cycled).
s32 ISP_VIN20_API_DDR_Process_Frame_Rate(isp_ctx_t *pCtx, u32 fps);
// Frames n of the running offline read channels (count byte n - 1).
s32 ISP_VIN20_Modify_DDR_Num(isp_ctx_t *pCtx, u32 n);
// Event 0x33516: the data mode of the offline images; 0, or -38 for a multi-camera mode without one.
s32 ISP_VIN_Config_Ddr_Data_Mode(isp_ctx_t *pCtx, node_event_t *pEvt);
// The DDR offline events: true when the id is one of them, its result in *pRet.
bool ISP_VIN20_DDR_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt, s32 *pRet);
