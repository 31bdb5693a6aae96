// imx415 exposure fill: normal mode only; the writes are bracketed by the register hold.
#include "log.h"
#include "sensor_exp_fill.h"

static s32 IMX415_Normal_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list)
{
    const u32 vts = state->frameLength;
    // 2250 lines with 1000 exposed gives 1249 (0x4E1), staged below as 0x00, 0x04 and 0xE1. The
    // exposure must stay below the frame length or the subtraction wraps.
    const u32 shr0 = vts - (state->lineCnt[SENSOR_EXP_IDX_LONG] + 1);
    const u32 requested = state->sensorGain[SENSOR_EXP_IDX_LONG];
    u32 code;
    u32 gain;
    if (requested <= 1024) {
        code = 20;
        gain = 1024;
    } else if (requested > 11584) {
        code = 240;
        gain = 11584;
    } else {
        // Rounds down to a step of 48: 2000 gives n = 20, code 40 and gain 1984. At 11584, n is
        // 220 and the code 240, which meets the upper cap without a jump.
        const u32 n = (requested - 1024) / 48;
        code = n + 20;
        gain = 48 * n + 1024;
    }

    exp_reg_batch_t batch;
    batch.Add(0x3001, 1);
    // The top register takes four bits, so frame length and shutter are limited to 20 bits.
    batch.Add(0x3026, (vts >> 16) & 0xF);
    batch.Add(0x3025, (vts >> 8) & 0xFF);
    batch.Add(0x3024, vts & 0xFF);
    batch.Add(0x3052, (shr0 >> 16) & 0xF);
    batch.Add(0x3051, (shr0 >> 8) & 0xFF);
    batch.Add(0x3050, shr0 & 0xFF);
    batch.Add(0x3090, code);
    batch.Add(0x3001, 0);
    const s32 res = Sensor_Exp_Append(list, batch, 1, 2);
    if (res != RET_OK) {
        return res;
    }
    // Stores the gain the code really stands for, and only after the append succeeded.
    state->sensorGain[SENSOR_EXP_IDX_LONG] = gain;
    LOG_DBG(LOG_SENSOR, "Sensor exposure lines %d, gainRegValue %d, analogGain %d", (s32)shr0, (s32)code, (s32)gain);
    return RET_OK;
}

s32 IMX415_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list)
{
    if (Sensor_Exp_Input_Is_Null(state, list)) {
        return RET_BAD_VALUE;
    }
    // Other HDR modes are reported and return RET_OK with nothing appended.
    if (state->modeHdrMode != SENSOR_HDR_MODE_NORMAL) {
        Sensor_Exp_Unsupported_Hdr_Mode(state->modeHdrMode);
        return RET_OK;
    }
    return IMX415_Normal_Fill_Exposure_Reg(state, list);
}
