#pragma once
// Start and stop functions of the device models listed in sim_models.cpp.
#include "sim_node.h"

s32 Sim_Dmi_Start(const sim_board_t *board);
void Sim_Dmi_Stop(void);
s32 Sim_Mem_Start(const sim_board_t *board);  // sim/mem: /dev/ISP-Mem, dma-heaps, address table
void Sim_Mem_Stop(void);
s32 Sim_Video_Start(const sim_board_t *board);  // sim/kernel/sim_video.cpp: video nodes, events
void Sim_Video_Stop(void);
s32 Sim_Sensor_Start(const sim_board_t *board);  // sim/sensor: sensors and motors on the I2C buses
void Sim_Sensor_Stop(void);
s32 Sim_Isp_Start(const sim_board_t *board);  // sim/isp: media, sub-devices, registers, VIDIOC_APPLY_CMD
void Sim_Isp_Stop(void);
s32 Sim_Display_Start(const sim_board_t *board);  // sim/display: the display library's stand-in
void Sim_Display_Stop(void);
