// ov08d10 exposure fill: normal mode only; writes go to register page 1 and are latched at the end.
#include "log.h"
#include "sensor_exp_fill.h"

static s32 OV08D10_Normal_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list)
{
    const u32 vts = state->frameLength;
    const u32 lines = state->lineCnt[SENSOR_EXP_IDX_LONG];
    const u32 requested = state->sensorGain[SENSOR_EXP_IDX_LONG];
    u32 code;
    u32 gain;
    if (requested <= 1024) {
        code = 16;
        gain = 1024;
    } else if (requested > 15871) {
        code = 248;
        gain = 15872;
    } else {
        // Since 1024 is 16 x 64, code counts whole 1/16 gain steps and gain equals code x 64: a
        // request of 1500 gives code 23 and gain 1472.
        code = (requested - 1024) / 64 + 16;
        gain = requested & ~63u;
    }

    exp_reg_batch_t batch;
    batch.Add(0xFD, 1);
    batch.Add(0x0B, (vts >> 16) & 0xFF);
    batch.Add(0x0C, (vts >> 8) & 0xFF);
    batch.Add(0x0D, vts & 0xFF);
    // The exposure registers count half lines.
    batch.Add(0x02, (lines >> 15) & 0xFF);
    batch.Add(0x03, (lines >> 7) & 0xFF);
    // The three bytes together hold 2 x lines: 1000 lines become 2000, or 0x07D0, written as 0x00,
    // 0x07 and 0xD0.
    batch.Add(0x04, (lines & 0x7F) << 1);
    batch.Add(0x24, code);
    batch.Add(0x01, 1);
    const s32 res = Sensor_Exp_Append(list, batch, 1, 1);
    if (res != RET_OK) {
        return res;
    }
    // The rounded gain is stored only after the append succeeded, so a refused list leaves the
    // state as it was.
    state->sensorGain[SENSOR_EXP_IDX_LONG] = gain;
    LOG_DBG(LOG_SENSOR, "Sensor exposure lines %d, gainRegValue %d, analogGain %d", (s32)(2 * lines), (s32)code,
            (s32)gain);
    return RET_OK;
}

s32 OV08D10_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list)
{
    if (Sensor_Exp_Input_Is_Null(state, list)) {
        return RET_BAD_VALUE;
    }
    // Another HDR mode is logged and returns success, with nothing appended and the gain
    // unchanged.
    if (state->modeHdrMode != SENSOR_HDR_MODE_NORMAL) {
        Sensor_Exp_Unsupported_Hdr_Mode(state->modeHdrMode);
        return RET_OK;
    }
    return OV08D10_Normal_Fill_Exposure_Reg(state, list);
}
