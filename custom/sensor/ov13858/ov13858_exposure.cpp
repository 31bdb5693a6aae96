// ov13858 exposure fill: normal mode only; the analog gain comes from the sensor's 56-row table.
#include "log.h"
#include "sensor_exp_fill.h"

static s32 OV13858_Normal_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list)
{
    exp_reg_batch_t batch;
    const u32 row = Ov1385x_Stage_Exposure(lookupTable, *state, batch);
    const s32 res = Sensor_Exp_Append(list, batch, 1, 2);
    if (res != RET_OK) {
        return res;
    }
    state->sensorGain[SENSOR_EXP_IDX_LONG] = lookupTable[row].gain;
    LOG_DBG(LOG_SENSOR, "Sensor exposure lines %d, lookupSel %d, analogGain %d",
            (s32)state->lineCnt[SENSOR_EXP_IDX_LONG], (s32)row, (s32)lookupTable[row].gain);
    return RET_OK;
}

s32 OV13858_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list)
{
    if (Sensor_Exp_Input_Is_Null(state, list)) {
        return RET_BAD_VALUE;
    }
    if (state->modeHdrMode != SENSOR_HDR_MODE_NORMAL) {
        Sensor_Exp_Unsupported_Hdr_Mode(state->modeHdrMode);
        return RET_OK;
    }
    return OV13858_Normal_Fill_Exposure_Reg(state, list);
}
