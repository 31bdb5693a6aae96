#pragma once
// The sensor node: the first node of every camera's pipeline. It picks the sensor mode for the
// requested size, HDR mode and rate, owns the camera's sensor, CSI and actuator controllers,
// powers and programs the sensor, streams it on and off, turns each frame's AE result into line
// counts, sensor gains and a residual ISP gain, drives the focus actuator from the AF result,
// serves the sensor and motor events (the manual exposure API), runs the sensor test modes and
// dumps the parameter sets.
//
// The node object lives in the camera's node context (pSensorNode), where the ISP and SW3A nodes
// read it. Threads: Execute runs on the camera's request thread, Handle_Events on
// "Hal_api_Thread"; both take the node's mutex, so the exposure state needs no other lock. The
// sensor controller's exposure mutex is taken inside it (fill and submission).
#include "actuator_ctrl.h"
#include "camera_module.h"
#include "csi_ctrl.h"
#include "node_ops.h"
#include "os_utils.h"
#include "sensor_ctrl.h"

#define SENSOR_NODE_MAX_FRAME_DELAY 3u  // the frame record's history reaches 4 records back
#define SENSOR_GAIN_ONE 1024u           // sensor gains: 1024 = 1.0
#define SENSOR_ISP_GAIN_ONE 4096u       // residual ISP gain: 4096 = 1.0
#define SENSOR_LINE_TIME_SCALE 4096u    // line time in 1/4096 microsecond
#define SENSOR_LINE_TIME_BASE 4096000000.0f  // 1 s in 1/4096 microsecond
#define SENSOR_BAYER_RGBIR 4u           // Bayer pattern whose ISP gain takes the RGB-IR factor
#define SENSOR_TEST_MODE_MAX 7u

// Line-time factor by HDR mode: the exposures of a DOL frame share its lines. DOL4 takes 8,
// continuing 2 and 4, so its line time is never 0.
constexpr u32 Sensor_Line_Time_Factor(u32 hdrMode)
{
    return hdrMode == SENSOR_HDR_MODE_DOL2 ? 2u : hdrMode == SENSOR_HDR_MODE_DOL3 ? 4u
                                              : hdrMode >= SENSOR_HDR_MODE_DOL4   ? 8u
                                                                                  : 1u;
}

// Dump flags of the node context: the group in the top four bits, the JSON bit 58.
#define DUMP_GROUP_SENSOR 4u
#define DUMP_GROUP_SHIFT 60u
#define DUMP_JSON_BIT 58u
#define SENSOR_DUMP_TUNING_JSON "/mnt/dump.tun"
#define SENSOR_DUMP_CALIBRATION_JSON "/mnt/dump.cal"
#define SENSOR_DUMP_TUNING_HEADER "/mnt/tuning.h"
#define SENSOR_DUMP_CALIBRATION_HEADER "/mnt/cal.h"

// Event ids of the sensor.
#define SENSOR_MOTOR_EVT_MIN 0x10001u
#define SENSOR_MOTOR_EVT_MAX 0x10107u
#define SENSOR_EMPTY_EVT_MIN 0x20101u
#define SENSOR_EMPTY_EVT_MAX 0x2010Au
#define SENSOR_API_EVT_MIN 0x20201u
#define SENSOR_API_EVT_MAX 0x20216u
enum sensor_api_id_t : u32 {
    SENSOR_HDR_MODE = 0x20201,
    SENSOR_EXPO_TIME_L_LINE = 0x20204,
    SENSOR_EXPO_TIME_M_LINE = 0x20205,
    SENSOR_EXPO_TIME_S_LINE = 0x20206,
    SENSOR_EXPO_TIME_L_US = 0x20207,
    SENSOR_EXPO_TIME_M_US = 0x20208,
    SENSOR_EXPO_TIME_S_US = 0x20209,
    SENSOR_GAIN_L = 0x2020A,
    SENSOR_GAIN_L_X = 0x2020B,
    SENSOR_GAIN_M = 0x2020C,
    SENSOR_GAIN_M_X = 0x2020D,
    SENSOR_GAIN_S = 0x2020E,
    SENSOR_GAIN_S_X = 0x2020F,
    SENSOR_GAIN_VS = 0x20210,
    SENSOR_GAIN_VS_X = 0x20211,
    SENSOR_MAX_FPS = 0x20212,
    SENSOR_MIN_FPS = 0x20213,
    SENSOR_TEST_EXP_STEP = 0x20214,
    SENSOR_TEST_GAIN_STEP = 0x20215,
    SENSOR_TEST_MODE = 0x20216,
};
#define SENSOR_HDR_MODE_API_MAX 5u  // highest HDR mode a write may ask for

// Linearity test files (working directory).
#define SENSOR_LNC_FILE_R "LNCCR.TXT"
#define SENSOR_LNC_FILE_G "LNCCG.TXT"
#define SENSOR_LNC_FILE_B "LNCCB.TXT"

// Submissions the node remembers: more than the frames between a submission and its effect
// (frameDelay + 1, at most 4) plus those the sensor refused on the way.
#define SENSOR_SUBMIT_HISTORY_NUM 8u

// One exposure submission of the node: the frame it was submitted for and what it asked of the
// sensor (gains 1024 = 1.0, lines, exposure times in microseconds).
typedef struct sensor_submission {
    u32 frameNum;
    u32 gain[4];
    u32 lineCnt[4];
    u32 timeUs[4];
} sensor_submission_t;

typedef struct sensor_node {
    u32 camId;
    u32 sensorIndex;
    u32 lastExpFrameN;
    u32 maxSensorGain;  // 1024 = 1.0
    u32 hdrMode;        // sensor_hdr_mode_t
    float targetFps;
    u8 ddrOfflineMode;
    u8 validContextNum;
    u32 aeEnable;
    u32 senTestMode;
    u32 frameStep;
    u32 multiCamMode;
    sensor_exp_params_t expParams;  // maxGain is the node's gainLimit
    tune_params_t *pTuneParams;
    calibration_params_t *pCalibParams;
    u32 bayerPattern;
    u32 modeWindow[4];  // offset x, offset y, width, height
    u32 maxFps100;
    u32 frameDelay;
    u32 lineTime;  // 1/4096 microsecond
    u8 hasActuator;
    u32 actuatorType;
    u16 focusMinPos;
    u16 focusMaxPos;
    u32 appliedGain[4];
    u32 expTimeUs[4];
    u32 ispGain;      // 4096 = 1.0
    u32 expRatio[3];  // L/M, M/S, S/VS, 4096 = 1
    sensor_exp_state_t expState;
    const sensor_driver_t *pSensorDrv;
    const actuator_driver_t *pActuatorDrv;
    const csi_params_t *pCsiParams;
    tune_params_t *pSlotTuneParams;
    calibration_params_t *pSlotCalibParams;
    u32 testLineCnt[4];
    u32 testGain[4];
    u32 testExpStep;
    u32 testGainStep;
    u32 pendingGain[4];
    u32 pendingLineCnt[4];
    u8 testFileWritten;  // the linearity test's first file write of the run is done
    const sensor_mode_t *pSensorMode;
    sensor_ctrl_t *pSensorCtrl;
    actuator_ctrl_t *pActuatorCtrl;
    csi_ctrl_t *pCsiCtrl;
    // The exposure the sensor streams on with: in effect until the first submission takes effect.
    u32 startGain[4];
    u32 startLineCnt[4];
    // The exposure the last started record reported in effect: reported again while nothing the
    // sensor took since is old enough to be in effect.
    u32 effGain[4];
    u32 effLineCnt[4];
    u32 effTimeUs[4];
    u8 effValid;
    // The node's own submissions since stream-on, the newest SENSOR_SUBMIT_HISTORY_NUM of them (slot
    // submittedNum % SENSOR_SUBMIT_HISTORY_NUM is the next): a frame starts with the newest one old
    // enough to be in effect that the sensor took. The frame records cannot tell: those of dropped
    // frames are handed back cleared, and a record may find none where its history points.
    sensor_submission_t submitted[SENSOR_SUBMIT_HISTORY_NUM];
    u32 submittedNum;
    // Taken by Execute and Handle_Events (request thread and "Hal_api_Thread").
    mutex_os_t *pNodeLock;
} sensor_node_t;

// The sensor node's operation table, `SensorNodeOps`.
node_ops_t *Get_Sensor_Node_Ops(void);

s32 Sensor_Acquire(frame_init_data_t *pInitData);
s32 Sensor_Query(frame_init_data_t *pInitData);
s32 Sensor_Initial(frame_init_data_t *pInitData);
s32 Sensor_Prepare_Stream_On(frame_init_data_t *pInitData);
s32 Sensor_Handle_Events(frame_init_data_t *pInitData, node_event_work_t *pEvtWork);
s32 Sensor_Execute(frame_data_t *pFrameData);
s32 Sensor_Pre_Stream_Off(frame_init_data_t *pInitData);
s32 Sensor_Prepare_Stream_Off(frame_init_data_t *pInitData);
s32 Sensor_Destroy(frame_init_data_t *pInitData);
s32 Sensor_Dumping(frame_init_data_t *pInitData);

// Picks the mode slot for the node context's preview size, HDR mode and rate (may rewrite the
// preview size to the mode's); the slot, which has no exposure parameters when none is valid.
u32 Sensor_Select_Mode(const sensor_driver_t *pDrv, frame_init_data_t *pInitData);

// The manual exposure API (ids 0x20201..0x20216); the caller sets the event's status.
s32 Sensor_Special_API_Handle_V2(sensor_node_t *pNode, node_event_work_t *pEvtWork);
s32 Sensor_Analog_Gain_Update_Manual_V2(sensor_node_t *pNode);
s32 Sensor_Long_Integration_Time_Update_Manual_V2(sensor_node_t *pNode);
s32 Sensor_Mid_Integration_Time_Update_Manual_V2(sensor_node_t *pNode);
s32 Sensor_Short_Integration_Time_Update_Manual_V2(sensor_node_t *pNode);

// One sensor test step for the frame (the node context's test mode).
void Sensor_Test(frame_data_t *pFrameData);
void Sensor_Exposure_Time_Linear_TestRes_Dump(u32 lineCnt, const frame_ae_stats_t *pStats, const char *mode);
void Dump_Text_To_File(const char *path, const char *text, const char *mode);

// Rounded quotient a / b (a when b is 0; plain a / b when a + b/2 wraps).
u32 Sensor_Round_Div(u32 a, u32 b);
u64 Sensor_Round_Div64(u64 a, u64 b);

// Test only: the process-wide test-mode counters back to their start values.
void Sensor_Test_Reset_Counters(void);
