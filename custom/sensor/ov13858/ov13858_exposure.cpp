// ov13858 exposure fill: normal mode only; the analog gain comes from the sensor's 56-row table.
#include "sensor_exp_fill.h"

s32 OV13858_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list)
{
    return Ov1385x_Fill_Exposure_Reg(lookupTable, state, list);
}
