// ov13850 exposure fill: normal mode only. The gain code is the gain in 1/16 steps of 0x350B
// (16 = 1x), kept within 1x and the register's byte, so the gain reported back is never below 1x.
#include "log.h"
#include "sensor_exp_fill.h"

static s32 OV13850_Normal_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list)
{
    const u32 vts = state->frameLength;
    const u32 lines = state->lineCnt[SENSOR_EXP_IDX_LONG];
    u32 code = state->sensorGain[SENSOR_EXP_IDX_LONG] / 64;
    code = code < 16 ? 16 : (code > 255 ? 255 : code);

    exp_reg_batch_t batch;
    Ov13_Stage_Frame_Lines(batch, vts, lines);
    batch.Add(0x350A, 0);
    batch.Add(0x350B, code);
    const s32 res = Sensor_Exp_Append(list, batch, 1, 2);
    if (res != RET_OK) {
        return res;
    }
    state->sensorGain[SENSOR_EXP_IDX_LONG] = code * 64;
    LOG_INFO(LOG_SENSOR, "Sensor exposure lines %d, analogGain %d", (s32)lines, (s32)(code * 64));
    return RET_OK;
}

s32 OV13850_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list)
{
    if (Sensor_Exp_Input_Is_Null(state, list)) {
        return RET_BAD_VALUE;
    }
    if (state->modeHdrMode != SENSOR_HDR_MODE_NORMAL) {
        Sensor_Exp_Unsupported_Hdr_Mode(state->modeHdrMode);
        return RET_OK;
    }
    return OV13850_Normal_Fill_Exposure_Reg(state, list);
}
