#pragma once
// What the ISP node reads of the camera's sensor node.
#include "isp_node_types.h"

typedef struct isp_sensor_link {
    u8 present;          // the camera has a sensor node
    u32 frameDelay;      // the sensor node's frame delay
    isp_rect_t crop;     // the sensor mode's window: offset x, offset y, width, height
    u32 fps100;          // frame-rate word: frames per second x 100
    u32 bayerPattern;
    u32 camRawBit;
    u32 maxSensorGain;  // 1024 = 1.0
    tune_params_t *pTune;
    calibration_params_t *pCalib;
} isp_sensor_link_t;

// Fills the link from the frame-init record's sensor node (all zero without one).
void ISP_Sensor_Link_Read(const frame_init_data_t *pInitData, isp_sensor_link_t *pLink);
