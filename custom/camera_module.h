#pragma once
// The camera-module catalogue: per row the camera slot and sensor port, the sensor, actuator and
// CSI loaders, the tuning loader and file per HDR slot and the calibration loader and file. The
// hardware environment probes the rows in order; the first answering row of a slot fills it.
#include "actuator_driver.h"
#include "csi_params.h"
#include "sensor_driver.h"
#include "tune_loader.h"

typedef sensor_driver_t *(*sensor_loader_t)(void);
typedef actuator_driver_t *(*actuator_loader_t)(void);
typedef csi_params_t *(*csi_loader_t)(void);
typedef tune_params_t *(*tune_loader_t)(const char *fileName);
typedef calibration_params_t *(*calibration_loader_t)(const char *fileName);

typedef struct {
    tune_loader_t Load_Tuning;  // none: the HDR slot has no tuning set
    const char *fileName;
} tune_loader_entry_t;

typedef struct {
    calibration_loader_t Load_Calibration;
    const char *fileName;
} calibration_loader_entry_t;

// Tuning slots by HDR mode (sensor_hdr_mode_t): normal, DOL2, DOL3, STITCH2, STITCH3, then unused.
constexpr u32 CAMERA_MODULE_TUNING_SLOT_NUM = 10;

typedef struct {
    u32 camSlot;
    u32 sensorIndex;  // sensor port, 0 to 15
    sensor_loader_t Load_Sensor_Driver;
    actuator_loader_t Load_Actuator_Driver;  // none: the module has no actuator
    csi_loader_t Load_Csi_Driver;
    tune_loader_entry_t tuning[CAMERA_MODULE_TUNING_SLOT_NUM];
    calibration_loader_entry_t calibration;
} camera_module_t;

typedef struct {
    u32 count;
    const camera_module_t *modules;
} supported_modules_t;

// The 18 rows of ports 0 to 3, then an imx415 row for each of ports 4 to 15 (a full-page ISP).
constexpr u32 SUPPORTED_MODULE_NUM = 30;
constexpr u32 SUPPORTED_OFFLINE_MODULE_NUM = 4;

extern const camera_module_t g_M4SupportedModule[SUPPORTED_MODULE_NUM];
extern const camera_module_t g_M4SupportedOfflineModule[SUPPORTED_OFFLINE_MODULE_NUM];

// The offline list when the low byte of offline is set, else the online list; the record is one
// static record rewritten on each call.
supported_modules_t *Get_Supported_Camera_Modules(u32 offline);
