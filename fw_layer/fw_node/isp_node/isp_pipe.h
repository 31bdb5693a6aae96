#pragma once
// Hardware pipe tables: the master pipe, the slave sets built from their template, and the pipe
// selection of this ISP generation.
#include "isp_node_types.h"

#define ISP_PIPE_MASTER_ROWS 43
#define ISP_PIPE_SLAVE_ROWS 42

extern hw_pipe_entry_t pipelineMaster[ISP_PIPE_MASTER_ROWS];
extern hw_pipe_entry_t pipelineSlaveX[ISP_CAM_NUM][ISP_PIPE_SLAVE_ROWS];
extern hw_pipe_t hwPipelines[ISP_CAM_NUM];

// The pipe of the camera: 0, or -22 for a request the hardware cannot serve (no output record,
// more valid contexts than the page mode allows, a camera above 15, or, without full-page mode, a
// slave pipe whose VIN channel would not be one of the four).
s32 ISP_Get_HW_Pipe(hw_pipe_t *pPipe, u32 camId, u32 validContextNum, u32 multiCamMode, u8 fullPage);
s32 ISP_Get_HW_Pipe_M4(hw_pipe_t *pPipe, u32 camId, u32 validContextNum, u32 multiCamMode, u8 fullPage);

// Test only: the slave sets and descriptors 1 to 15 back to their start, GDC enabled again.
void ISP_Pipe_Test_Reset(void);
