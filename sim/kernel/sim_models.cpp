// The device models of the simulated platform, in start order (stopped in reverse order).
#include "sim_models.h"

#include "isp/sim_csi.h"

const sim_model_t g_simModels[] = {
    {"dmi", Sim_Dmi_Start, Sim_Dmi_Stop},
    {"mem", Sim_Mem_Start, Sim_Mem_Stop},
    {"video", Sim_Video_Start, Sim_Video_Stop},
    {"sensor", Sim_Sensor_Start, Sim_Sensor_Stop},
    {"isp", Sim_Isp_Start, Sim_Isp_Stop},
    {"csi", Sim_Csi_Start, Sim_Csi_Stop},
    {"display", Sim_Display_Start, Sim_Display_Stop},
};
const size_t g_simModelCount = sizeof g_simModels / sizeof g_simModels[0];
