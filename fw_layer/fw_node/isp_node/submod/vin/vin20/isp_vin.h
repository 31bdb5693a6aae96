#pragma once
// VIN (module type 52): the ISP's video input. Four input channels with crop windows, line and
// frame timing, the mapping of camera contexts to channels and time slots, stream on and off.
// One static object for the process (g_vinCtl); the first context that initialises VIN programs
// the whole block, later contexts only their windows, raw depth and size registers. The state is
// zeroed at the last ISP user's Destroy (the DDR process count survives).
#include "isp_node_types.h"

// Register range 0x83C00AA0..0x83C00B90 (61 words).
constexpr u32 VIN_REG_BASE = 0x83C00AA0u;
constexpr u32 VIN_REG_NUM = 61u;
constexpr u32 VIN_REG_WORK = 0x83C00AA0u;  // work, HDR and raw-depth fields, input hold
constexpr u32 VIN_REG_MATRIX = 0x83C00AACu;
constexpr u32 VIN_REG_WIN3 = 0x83C00AB0u;  // windows of channels 3, 2, 1, 0 (two words each)
constexpr u32 VIN_REG_WIN0 = 0x83C00AC8u;
constexpr u32 VIN_REG_AD0 = 0x83C00AD0u;
constexpr u32 VIN_REG_MODE = 0x83C00AE0u;
constexpr u32 VIN_REG_SYNC = 0x83C00AE4u;
constexpr u32 VIN_REG_AE8 = 0x83C00AE8u;
constexpr u32 VIN_REG_TOTAL = 0x83C00AECu;  // vtotal << 16 | hTotal
constexpr u32 VIN_REG_AF4 = 0x83C00AF4u;
constexpr u32 VIN_REG_AF8 = 0x83C00AF8u;
constexpr u32 VIN_REG_AFC = 0x83C00AFCu;
constexpr u32 VIN_REG_B00 = 0x83C00B00u;
constexpr u32 VIN_REG_SLOT = 0x83C00B04u;
constexpr u32 VIN_REG_SLOT_GROUP = 0x83C00B08u;
constexpr u32 VIN_REG_CTX_SIZE = 0x83C00B0Cu;  // contexts 4 to 15
constexpr u32 VIN_REG_HTOTAL01 = 0x83C00B40u;
constexpr u32 VIN_REG_HTOTAL23 = 0x83C00B44u;
constexpr u32 VIN_REG_CTRL = 0x83C00B68u;  // enable, DDR run, channel select
constexpr u32 VIN_REG_FCNT = 0x83C00B84u;
constexpr u32 VIN_REG_PHASE = 0x83C00B90u;

// Event ids of VIN (0x33501..0x3351B).
constexpr u32 VIN_API_START = 0x33500u;
constexpr u32 VIN_API_FIRST = 0x33501u;
constexpr u32 VIN_API_LAST = 0x3351Bu;
constexpr u32 VIN_API_UNSUPPORTED = 0x33508u;
constexpr u32 VIN_API_UNSUPPORTED_FIRST = 0x3350Bu;
constexpr u32 VIN_API_UNSUPPORTED_LAST = 0x33513u;
constexpr u32 VIN_API_ROI = 0x33517u;
constexpr u32 VIN_API_ROI_START_X = 0x33518u;
constexpr u32 VIN_API_ROI_START_Y = 0x33519u;
constexpr u32 VIN_API_ROI_END_X = 0x3351Au;
constexpr u32 VIN_API_ROI_END_Y = 0x3351Bu;

// ISP_VIN_Configure operations.
enum vin_op_t : u32 {
    VIN_OP_STOP = 0,
    VIN_OP_START = 1,
    VIN_OP_HOLD_ON = 2,
    VIN_OP_HOLD_OFF = 3,
    VIN_OP_SHADOW_HOLD_OFF = 4,
    VIN_OP_SHADOW_HOLD_ON = 5,
};

typedef struct vin_crop_win {
    u32 startX;
    u32 startY;
    u32 endX;  // inclusive
    u32 endY;
} vin_crop_win_t;

typedef struct isp_vin_ctl {
    isp_submod_t head;
    u32 multiCamMode;
    u8 streamOnDone;
    u8 streamOffDone;
    u8 vinInitFlag;
    u32 hdrMode;
    u32 validContextNum;
    u8 ddrOfflineMode;
    u32 ddrOfflineFps;
    u32 ddrOfflineImgType;
    u32 ddrProcNum;  // survives Destroy
    u8 keepAeDump;
    u8 dumpBusy;
    u8 vinWorkMode;
    u32 vinBackup[VIN_REG_NUM];
    u32 ifbcBackup[48];
    u32 ifbdBackup[48];
    u8 zslState;
    u32 dumpMode;
    u32 vinDumpFrameCnt;
    u8 ifbcChnEn[4];
    u8 savedSyncGenMode;
    u8 vinDumpIdx;
    u8 roiPreset[ISP_CAM_NUM];
    u8 cropPending[ISP_CAM_NUM];
    vin_crop_win_t crop[ISP_CAM_NUM];
    // The four measured line lengths (u16 each) as the two words read from 0x83C00B40/44.
    u32 measuredHtotal[2];
    u32 phaseDiff[4];
    u32 vinFCnt[4];
} isp_vin_ctl_t;

extern isp_vin_ctl_t g_vinCtl;
// Channel of a camera id (column) for each input matrix index (row).
extern const u8 vinInputMatrixTable[24][4];

s32 ISP_VIN_Query(isp_ctx_t *pCtx);
s32 ISP_VIN_Preinitial(isp_ctx_t *pCtx);
s32 ISP_VIN_Initial(isp_ctx_t *pCtx);
s32 ISP_VIN_Prepare_Stream_On(isp_ctx_t *pCtx);
s32 ISP_VIN_Prepare_Post_Stream_On(isp_ctx_t *pCtx);
s32 ISP_VIN_Prexecute(isp_ctx_t *pCtx);
s32 ISP_VIN_Execute(isp_ctx_t *pCtx);
s32 ISP_VIN_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_VIN_Prepare_Stream_Off(isp_ctx_t *pCtx);
s32 ISP_VIN_Destroy(isp_ctx_t *pCtx);
s32 ISP_VIN_Dumping(isp_ctx_t *pCtx, u64 dumpMask);

// One control edit (vin_op_t): with a pool a write of the changed register at frameNum with the
// delay as its trailing delay; without one a direct write, then a sleep of the delay.
s32 ISP_VIN_Configure(isp_ctx_t *pCtx, u32 op, cmd_pool_t *pPool, u32 delayUs);
// 1 << index of the first enabled RAW10/12/16 output stream in single-camera normal mode, else 0;
// with both outputs the line bytes and the raw format code (1 RAW10, 2 RAW12, 4 RAW16).
u32 ISP_VIN_Config_Raw_Video_Mode(isp_ctx_t *pCtx, u32 *pLineBytes, u32 *pRawFormat);
// The context's windows (ends inclusive) into the channels or size registers it uses.
void ISP_VIN_Configure_Input_Size(isp_ctx_t *pCtx, const u32 start[2], const u32 end[2]);
// Types 0 to 3: the window of that channel; 4 to 15: the size register of that context.
void ISP_VIN_Set_Crop_Info(isp_ctx_t *pCtx, u32 type, const u32 start[2], const u32 end[2]);
// The raw depth field of the context's channel.
void ISP_VIN_Initial_Type(isp_ctx_t *pCtx);
// The parameter events: DDR offline, raw dumps, ROI; the ids VIN does not support answer 0 (0x33508,
// 0x3350B to 0x33513); others, 0x33514 among them, 0xFFFFFFF and RET_NOTHING_TO_DO.
s32 ISP_VIN20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
// For a sensor mode switch (nothing calls them yet).
s32 ISP_VIN_Config_Before_Mode_Switch(isp_ctx_t *pCtx);
s32 ISP_VIN_Config_After_Mode_Switch(isp_ctx_t *pCtx);

// The register image VIN edits (image 0), or none.
isp_reg_image_t *ISP_VIN_Image(isp_ctx_t *pCtx);

// Test only: the static object back to zero.
void ISP_VIN_Test_Reset(void);
