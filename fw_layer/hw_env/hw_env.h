#pragma once
// The hardware environment: what the camera stack knows about the attached hardware. Built once
// per process on first use: the camera-module catalogue is probed row by row over I2C, each
// answering module fills its camera slot with its sensor, actuator, CSI, calibration and tuning
// descriptions (the dummy module stands in when nothing answers), the ISP capabilities are read,
// and each camera gets the stream configurations it can offer. It also hands out the ISP output
// ports and writes the vi-pipeline files (which D-PHY, CSI receiver and CSI DMA a sensor uses).
//
// Threads: the first build runs on the configuring thread before any other user exists; later
// the environment is read-only. The output-port mask is atomic; the vi-pipeline dump is
// serialised by its own lock word.
#include <atomic>
#include <cstddef>

#include "camera_module.h"
#include "isp_caps.h"
#include "os_types.h"

#define HW_ENV_CAMERA_NUM 16
#define HW_ENV_SENSOR_STREAM_CFG_NUM 16  // one per sensor mode
#define HW_ENV_TUNING_SLOT_NUM 10        // by HDR mode (sensor_hdr_mode_t)
#define HW_ENV_IMAGE_SIZE_NUM 14         // the platform resolution ladder
#define HW_ENV_HDR_MODE_NUM 6            // HDR modes 0 to 5 get stream configurations
#define HW_ENV_FORMAT_NUM 10             // image formats 0 to 9 per size
#define HW_ENV_STREAM_CFG_NUM 672        // stream configurations of one camera

static_assert(HW_ENV_TUNING_SLOT_NUM == CAMERA_MODULE_TUNING_SLOT_NUM);

// One usable sensor mode.
typedef struct sensor_stream_cfg {
    float maxFps;
    float minFps;
    u32 width;
    u32 height;
    u8 reserved;
    u8 hdrMode;  // sensor_hdr_mode_t
} sensor_stream_cfg_t;

typedef struct cam_slot {
    sensor_driver_t *pSensor;
    actuator_driver_t *pActuator;  // none when the module has no actuator
    csi_params_t *pCsi;
    calibration_params_t *pCalibration;
    u32 sensorStreamCfgNum;
    sensor_stream_cfg_t sensorStreamCfgs[HW_ENV_SENSOR_STREAM_CFG_NUM];
    u8 hasActuator;
    u32 bayerPattern;
    u8 valid;   // the slot is filled
    u8 probed;  // a real sensor answered in this slot
    u32 camSlot;
    u32 sensorIndex;
} cam_slot_t;

// One stream configuration a camera offers.
typedef struct hw_stream_cfg {
    u32 format;  // image_format_t 0 to 9
    u32 width;
    u32 height;
    u32 hdrMode;
} hw_stream_cfg_t;

typedef struct hw_stream_cfg_block {
    u32 count;
    hw_stream_cfg_t cfgs[HW_ENV_STREAM_CFG_NUM];
    u8 offlineCapable;  // the capability byte, copied from isp_caps_t::offlineCapable
} hw_stream_cfg_block_t;

typedef struct hw_image_size {
    u32 width;
    u32 height;
} hw_image_size_t;

// Build state.
enum : u32 {
    HW_ENV_STATE_NONE = 0,
    HW_ENV_STATE_BUILT = 2,
};

typedef struct hw_env hw_env_t;
struct hw_env {
    cam_slot_t slots[HW_ENV_CAMERA_NUM];
    tune_params_t *pTuning[HW_ENV_CAMERA_NUM][HW_ENV_TUNING_SLOT_NUM];
    isp_caps_t caps;
    u32 imageSizeNum;
    hw_image_size_t imageSizes[HW_ENV_IMAGE_SIZE_NUM];
    hw_stream_cfg_block_t streamCfgs[HW_ENV_CAMERA_NUM];
    u32 state;
    supported_modules_t modules;  // the module list in use
    cam_slot_t *(*Get_Sensor_Module_Data)(hw_env_t *env, u32 camId);
    tune_params_t *(*Get_Tune_Module_Data)(hw_env_t *env, u32 camId, u32 hdrSlot);
    u32 (*Get_ISP_Output_Port)(u32 format);
    void (*Put_ISP_Output_Port)(u32 bits);
};

// ISP output ports in use (bit mask); cleared at the first build.
extern std::atomic<u32> g_isp_out_port;
// DDR offline work mode (set before the first build, read by it only).
extern u8 g_isp_offline_mode;

// The environment; the first call builds it.
hw_env_t *HW_Env_Get_Instance(void);
// The environment when a call above built it, else none: builds nothing.
hw_env_t *HW_Env_Peek_Instance(void);

// The camera's slot / the camera's tuning set of an HDR slot; none without an environment.
// Indices are not checked: the camera is 0 to 15, the slot 0 to 9.
cam_slot_t *HW_Env_Get_Sensor_Module_Data(hw_env_t *env, u32 camId);
tune_params_t *HW_Env_Get_Tune_Module_Data(hw_env_t *env, u32 camId, u32 hdrSlot);

// Takes output-port bits for a stream of the format (image_format_t); 0 when none is free.
u32 HW_Env_Get_ISP_Output_Port(u32 format);
// Frees the bits (when any of them is taken).
void HW_Env_Put_ISP_Output_Port(u32 bits);
// The same through the built environment's accessors; 0 / nothing without an environment.
u32 Get_Fw_Availale_Stream_OutPort(u32 format);
void Put_Fw_Availale_Stream_OutPort(u32 bits);
// The camera's stream configurations: *pCount, and their array when the count is not 0.
// Count 0 without an environment or for a camera above 15.
void Get_Fw_Availale_Stream_Cfgs(u32 camId, hw_stream_cfg_t **ppCfgs, u32 *pCount);

// True when the camera is 16 or more or its slot holds no probed sensor (dummy and copied slots
// count as failed).
bool HW_Env_Is_Sensor_Probe_Failed(u32 camId);
// Stores the DDR offline flag for the first build.
void HW_Env_set_Isp_Workmode(u8 mode);
// Cameras with a probed sensor or the capability byte set; at least 1.
u32 HW_Env_Get_Active_Cam_Count(void);
// The hardware contexts a board with several sensors has the ISP laid out for from its first
// start, so that a camera started later joins the running ones: its probed sensors among
// cameras 0 to 3 (the contexts the multi-camera modes serve); 1 with fewer than two.
u32 HW_Env_Get_Shared_Contexts(void);

// Probes one sensor: powers it up (it stays powered) and reads its chip id on the port.
// 0 when the id matches, else a negative status.
s32 Hw_Env_Sensor_Probe(const sensor_driver_t *pSensor, u32 sensorIndex);

// Vi-pipeline files.
#define HW_ENV_VI_PIPELINE_FILE "/tmp/vi_pipeline.txt"
#define HW_ENV_VI_PIPELINE_DEBUG_FILE "/tmp/vi_pipeline_debug.txt"
#define HW_ENV_VI_PIPELINE_LINE_MAX 255  // characters of one debug-file line

// Rewrites the listing file.
void HW_Env_Export_Vi_Pipeline_To_File(void);
// After a camera's stream-on: the first dump after a reset rewrites the listing, later ones
// append it; in debug mode the camera's CSI register snapshots follow.
void HW_Env_Dump_Vi_Pipeline_After_StreamOn(u32 camId);
// At stream-off: the next dump rewrites, and the listing file is truncated.
void HW_Env_Reset_Vi_Pipeline_Dump_State(void);
// True when the debug file has a "debug_mode" line whose value starts with "TRUE".
bool Vi_Pipeline_Is_Debug_Mode(void);

// Test only: forgets the environment (the next HW_Env_Get_Instance builds afresh), the offline
// flag, the output-port mask, the vi-pipeline dump state and the video layer's probe hook.
void HW_Env_Test_Reset(void);
// Test only: the module list source the first build uses instead of the catalogue (none: the
// catalogue again).
void HW_Env_Test_Set_Module_Source(supported_modules_t *(*getModules)(u32 offline));
