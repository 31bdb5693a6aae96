#pragma once
// The software 3A node: the third node of every camera's pipeline. Once per frame, when the
// statistics are in, it prepares the inputs of AF, AE and AWB, runs them in that order in step
// with the sensor node (the stage flags of the frame record), and posts their results into the
// frame record for the sensor node and the ISP blocks. It routes the 3A runtime events, keeps the
// last exposure of each camera across a stop and start, reads the focus back-jump step file and
// writes the statistics dumps.
//
// Threads: Execute runs on the camera's request thread, Handle_Events on "Hal_api_Thread";
// every operation takes the camera's node mutex, so the rows and the algorithms need no other lock.
#include "isp_uapi.h"
#include "node_ops.h"
#include "sw3a_types.h"

// ---------------------------------------------------------------- gain units
// The frame record and the sensor path count sensor gains 1024 = 1.0; the 3A counts 4096 = 1.0.
// The node converts once, here, where a value crosses between the two.
#define SW3A_SENSOR_GAIN_ONE 1024u
#define SW3A_GAIN_ONE 4096u
#define SW3A_SENSOR_TO_3A_GAIN (SW3A_GAIN_ONE / SW3A_SENSOR_GAIN_ONE)

// Sensor gain (1024 = 1.0) to 3A gain (4096 = 1.0), saturating.
u32 SW3A_Gain_From_Sensor(u32 sensorGain);
// 3A gain to sensor gain, rounded.
u32 SW3A_Gain_To_Sensor(u32 gain3a);

// ---------------------------------------------------------------- event ids
#define SW3A_EVT_MIN 0x40001u
#define SW3A_EVT_MAX 0x40518u
#define SW3A_EVT_AE_MIN 0x40101u
#define SW3A_EVT_AE_MAX 0x40199u
#define SW3A_EVT_AWB_MIN 0x40201u
#define SW3A_EVT_AWB_MAX 0x4029Du
#define SW3A_EVT_AF_MIN 0x40301u
#define SW3A_EVT_AF_MAX 0x40327u
#define SW3A_EVT_CH_GAIN_MIN 0x40401u
#define SW3A_EVT_CH_GAIN_MAX 0x40403u
#define SW3A_EVT_FACE_MIN 0x40501u
#define SW3A_EVT_FACE_MAX 0x40518u

enum face_api_id_t : u32 {
    FACE_DETECT_IMG_W = 0x40501,
    FACE_DETECT_IMG_H = 0x40502,
    FACE_NUM = 0x40503,
    FACE_INDEX = 0x40504,
    FACE_CONFDENCE = 0x40505,
    FACE_ROT_ANGLE = 0x40506,
    FACE_X = 0x40507,
    FACE_Y = 0x40508,
    FACE_W = 0x40509,
    FACE_H = 0x4050a,
    FACE_LEFT_EYE_L_X = 0x4050b,  // the fourteen landmark coordinates follow in landmark order
    FACE_NOSE_Y = 0x40518,
};

// ---------------------------------------------------------------- what the node reads of the other nodes

// The sensor node's and the ISP node's values the node reads, collected per call.
typedef struct sw3a_node_info {
    // sensor node
    u8 motorValid;
    u32 motorType;
    u16 focusRangeMin;
    u16 focusRangeMax;
    u32 lineTime;  // Q12 microseconds
    u32 fps100;
    sensor_exp_params_t expParams;  // the sensor node's limits, gains 1024 = 1.0
    tune_params_t *pTuneParams;
    calibration_params_t *pCalibParams;
    u32 colorFilterType;  // Bayer pattern; 4 RGB-IR
    u32 startLines;       // the long exposure the sensor streams on (its Initial), lines
    u32 startGain;        // and its sensor gain, 1024 = 1.0
    // ISP node
    u16 sensorWidth;  // sensor image size (the face-detection seed)
    u16 sensorHeight;
    u16 sensorOutWidth;
    u16 sensorOutHeight;
    u16 imgWidth;  // after the pre-scaler
    u16 imgHeight;
    u16 aacRoiWidth;  // statistics window
    u16 aacRoiHeight;
    u8 statSkipX;
    u8 statSkipY;
    u32 sofCount;
} sw3a_node_info_t;

// Fills what the camera's sensor and ISP nodes hold now; fields of a node that is not there stay 0.
void SW3A_Get_Node_Info(const frame_init_data_t *pInitData, sw3a_node_info_t *pInfo);
// The exposure the sensor node starts streaming with (startLines, startGain), read only where the
// sensor's stream-on has finished writing it: the node's own stream-on step, not its event work.
void SW3A_Get_Start_Exposure(const frame_init_data_t *pInitData, sw3a_node_info_t *pInfo);

// ---------------------------------------------------------------- operations

// The SW3A node's operation table, `SW3ANodeOps`.
node_ops_t *Get_SW3A_Node_Ops(void);

s32 SW3A_Acquire(frame_init_data_t *pInitData);
s32 SW3A_Initial(frame_init_data_t *pInitData);
s32 SW3A_Handle_Events(frame_init_data_t *pInitData, node_event_work_t *pEvtWork);
s32 SW3A_Execute(frame_data_t *pFrameData);
s32 SW3A_Destroy(frame_init_data_t *pInitData);

#define SW3A_PREPARE_AF 0u
#define SW3A_PREPARE_AE 1u
#define SW3A_PREPARE_AWB 2u  // any other value
// Fills one input record of the camera's row for the frame (once per frame the face work and the
// statistics block size first). 0; -22 when the frame has no statistics.
s32 SW3A_Input_Prepare(frame_data_t *pFrameData, sw3a_internal_t *pRow, u32 which);

#define SW3A_AAO_HEADER_WORDS 20u
#define SW3A_AAO_FILE_SIZE (SW3A_AAO_HEADER_WORDS * 4u + ISP_STATS_BUF_SIZE + ISP_STATS_LTM_SIZE)
// Writes the frame's statistics dump "F%u%06u.AAO" into the working directory.
void SW3A_Dump_AAO(const frame_data_t *pFrameData, const sw3a_node_info_t *pInfo);

// The face events 0x40501..0x40518 on the camera's face record. 0; -22.
s32 Face_Info_Special_API_Handle(frame_init_data_t *pInitData, u32 evtId, u32 dirt, u32 *pValue);
// Sorts the valid faces into descending area (stable).
void Face_Sort(face_info_t *pFace);
// Derives each valid face's landmarkRoi; imgWidth and imgHeight limit the minima.
void Face_Landmark_Correction(face_info_t *pFace, u32 imgWidth, u32 imgHeight);

// The camera's rows (none for a camera index of 16 or more).
sw3a_internal_t *SW3A_Get_Internal_Data(u32 camId);
sw3a_last_info_t *SW3A_Get_Last_Info(u32 camId);

// Test only: clears sw3aInternalData, sw3aLastInfo and every node-info override.
void SW3A_Test_Reset(void);
// Test only: the node reads pInfo instead of the camera's sensor and ISP nodes (none: the nodes).
void SW3A_Test_Set_Node_Info(u32 camId, const sw3a_node_info_t *pInfo);
