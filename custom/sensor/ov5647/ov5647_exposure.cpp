// ov5647 exposure fill: normal mode only; the frame length stays what the mode list programmed.
#include "log.h"
#include "sensor_exp_fill.h"

static s32 OV5647_Normal_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list)
{
    const u32 lines = state->lineCnt[SENSOR_EXP_IDX_LONG];
    const u32 gain = state->sensorGain[SENSOR_EXP_IDX_LONG];
    // One code step is 1/16 of 1x: a gain of 2000 gives code 31, reported back as 1984. Below 1024
    // the code is held at 16, or 1x.
    u32 code = gain > 1023 ? gain / 64 : 16;
    // Keeps the code within ten bits, so the largest gain is 1023 x 64 = 65472.
    if (code > 1023) {
        code = 1023;
    }

    exp_reg_batch_t batch;
    // The three registers hold lines x 16: 1000 lines, or 0x3E8, give 0x80, 0x3E and 0x00 in this
    // order.
    batch.Add(0x3502, (lines & 0xF) << 4);
    batch.Add(0x3501, (lines >> 4) & 0xFF);
    batch.Add(0x3500, (lines >> 12) & 0xF);
    batch.Add(0x350A, code >> 8);
    batch.Add(0x350B, code & 0xFF);
    const s32 res = Sensor_Exp_Append(list, batch, 1, 2);
    if (res != RET_OK) {
        return res;
    }
    state->sensorGain[SENSOR_EXP_IDX_LONG] = code * 64;
    return RET_OK;
}

s32 OV5647_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list)
{
    if (Sensor_Exp_Input_Is_Null(state, list)) {
        return RET_BAD_VALUE;
    }
    if (state->modeHdrMode != SENSOR_HDR_MODE_NORMAL) {
        Sensor_Exp_Unsupported_Hdr_Mode(state->modeHdrMode);
        return RET_OK;
    }
    return OV5647_Normal_Fill_Exposure_Reg(state, list);
}
