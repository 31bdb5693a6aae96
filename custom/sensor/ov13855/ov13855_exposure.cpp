// ov13855 exposure fill: normal mode only; the analog gain comes from the sensor's 56-row table.
#include "sensor_exp_fill.h"

s32 OV13855_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list)
{
    return Ov1385x_Fill_Exposure_Reg(ov13855_lookupTable, state, list);
}
