// Exposure fill of the dummy (virtual) sensor: normal and stitch modes share one register set,
// DOL2 and DOL3 program the shutter and readout positions of each exposure.
#include "log.h"
#include "sensor_exp_fill.h"

namespace {
// Readout positions of the second and third DOL exposures.
constexpr u32 DOL2_RHS1 = 509;
constexpr u32 DOL3_RHS1 = 805;
// The two readout positions are 1112 - 805 = 307 lines apart, which is also the cap of the short
// exposure.
constexpr u32 DOL3_RHS2 = 1112;
// Longest middle and short exposures whose shutter positions stay at or after line 0
// (SHS2 = RHS1 - 1 - M, SHS3 = RHS2 - 1 - S).
constexpr u32 DOL2_MAX_MID_LINES = DOL2_RHS1 - 1;
// At this cap of 804 lines SHS2 is 805 - 1 - 804 = 0.
constexpr u32 DOL3_MAX_MID_LINES = DOL3_RHS1 - 1;
// At this cap SHS3 is 1112 - 1 - 307 = 804, one line before the second exposure's readout
// position.
constexpr u32 DOL3_MAX_SHORT_LINES = 307;

// A 24-bit value over three byte registers at low, low + 1 and low + 2, high byte first.
void Stage_U24(exp_reg_batch_t &batch, u32 low, u32 value)
{
    // A frame length of 1125 (0x465) at 0x3018 stages 0x00 at 0x301A, 0x04 at 0x3019 and 0x65 at
    // 0x3018.
    batch.Add(low + 2, (value >> 16) & 0xFF);
    batch.Add(low + 1, (value >> 8) & 0xFF);
    batch.Add(low, value & 0xFF);
}

void Stage_Vmax(exp_reg_batch_t &batch, u32 vts) { Stage_U24(batch, 0x3018, vts); }
}  // namespace

// The shutter opens late enough to leave the wanted lines before the frame ends: 2250 lines with
// 2248 exposed gives 2250 - 2248 - 1 = 1. The line count must stay below the frame length, as the
// unsigned subtraction would wrap.
static s32 DUMMY_Normal_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list)
{
    const u32 vts = state->frameLength;
    const u32 shs = vts - state->lineCnt[SENSOR_EXP_IDX_LONG] - 1;
    u32 gain = state->sensorGain[SENSOR_EXP_IDX_LONG];
    // The gain is passed by address as a local copy, so state changes only once the append has
    // succeeded.
    const u32 index = Dummy_Gain_To_Index(&gain);

    exp_reg_batch_t batch;
    // 0x3001 is set first and cleared last, so the frame length, shutter and gain writes all lie
    // between the two.
    batch.Add(0x3001, 1);
    Stage_Vmax(batch, vts);
    batch.Add(0x3021, shs >> 8);
    batch.Add(0x3020, shs & 0xFF);
    batch.Add(0x3014, index);
    batch.Add(0x3001, 0);
    const s32 res = Sensor_Exp_Append(list, batch, 1, 2);
    if (res != RET_OK) {
        return res;
    }
    state->sensorGain[SENSOR_EXP_IDX_LONG] = gain;
    return RET_OK;
}

static s32 DUMMY_Dol2_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list)
{
    const u32 vts = state->frameLength;
    // The long exposure is measured against two frame lengths: 1406 lines with 2000 exposed gives
    // 2812 - 2000 - 1 = 811. It must stay below 2 * vts or the subtraction wraps.
    const u32 shs1 = 2 * vts - state->lineCnt[SENSOR_EXP_IDX_LONG] - 1;
    u32 mid = state->lineCnt[SENSOR_EXP_IDX_MID];
    // Without this cap the unsigned SHS2 below would wrap for 509 lines or more.
    if (mid > DOL2_MAX_MID_LINES) {
        LOG_WARN(LOG_SENSOR,
                 "expLine[SENSOR_EXP_IDX_MID](%d) is lager than the max value (%d), set expLine[SENSOR_EXP_IDX_MID] = %d",
                 (s32)mid, (s32)DOL2_MAX_MID_LINES, (s32)DOL2_MAX_MID_LINES);
        mid = DOL2_MAX_MID_LINES;
    }
    // 500 middle lines give 509 - 1 - 500 = 8.
    const u32 shs2 = DOL2_RHS1 - 1 - mid;
    u32 gainLong = state->sensorGain[SENSOR_EXP_IDX_LONG];
    u32 gainMid = state->sensorGain[SENSOR_EXP_IDX_MID];
    const u32 indexLong = Dummy_Gain_To_Index(&gainLong);
    const bool individual = state->gainIndividualEn != 0;

    exp_reg_batch_t batch;
    batch.Add(0x3001, 1);
    Stage_Vmax(batch, vts);
    Stage_U24(batch, 0x3024, shs1);
    Stage_U24(batch, 0x3030, DOL2_RHS1);
    Stage_U24(batch, 0x3020, shs2);
    batch.Add(0x3014, indexLong);
    // Without individual gains no middle gain is written, and the state's middle gain is left as
    // it was.
    if (individual) {
        batch.Add(0x3010, 0x61);
        batch.Add(0x30F2, Dummy_Gain_To_Index(&gainMid));
    } else {
        batch.Add(0x3010, 0x21);
    }
    batch.Add(0x3001, 0);
    const s32 res = Sensor_Exp_Append(list, batch, 1, 2);
    if (res != RET_OK) {
        return res;
    }
    // Cleared only by the DOL fills, and only after a successful append; the normal fill leaves
    // this field alone.
    list->reserved = 0;
    // The capped line count goes back into state, so it matches what was staged for the sensor.
    state->lineCnt[SENSOR_EXP_IDX_MID] = mid;
    state->sensorGain[SENSOR_EXP_IDX_LONG] = gainLong;
    if (individual) {
        state->sensorGain[SENSOR_EXP_IDX_MID] = gainMid;
    }
    return RET_OK;
}

static s32 DUMMY_Dol3_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list)
{
    const u32 vts = state->frameLength;
    // Here the long exposure is measured against four frame lengths: 1125 lines with 3000 exposed
    // gives 4500 - 3000 - 1 = 1499.
    const u32 shs1 = 4 * vts - state->lineCnt[SENSOR_EXP_IDX_LONG] - 1;
    // The short exposure is capped first: the middle exposure's room depends on it.
    u32 shortLines = state->lineCnt[SENSOR_EXP_IDX_SHORT];
    if (shortLines > DOL3_MAX_SHORT_LINES) {
        LOG_WARN(LOG_SENSOR,
                 " expLine[SENSOR_EXP_IDX_SHORT] %d is lager than the max value , set expLine[SENSOR_EXP_IDX_SHORT] = %d ",
                 (s32)shortLines, (s32)DOL3_MAX_SHORT_LINES);
        shortLines = DOL3_MAX_SHORT_LINES;
    }
    u32 mid = state->lineCnt[SENSOR_EXP_IDX_MID];
    if (mid > DOL3_MAX_MID_LINES) {
        LOG_WARN(LOG_SENSOR,
                 " expLine[SENSOR_EXP_IDX_MID] %d is lager than the max value , set expLine[SENSOR_EXP_IDX_MID] = %d ",
                 (s32)mid, (s32)DOL3_MAX_MID_LINES);
        mid = DOL3_MAX_MID_LINES;
    }
    const u32 shs2 = DOL3_RHS1 - 1 - mid;
    // 300 short lines give 1112 - 1 - 300 = 811.
    const u32 shs3 = DOL3_RHS2 - 1 - shortLines;
    u32 gainLong = state->sensorGain[SENSOR_EXP_IDX_LONG];
    u32 gainMid = state->sensorGain[SENSOR_EXP_IDX_MID];
    u32 gainShort = state->sensorGain[SENSOR_EXP_IDX_SHORT];
    const u32 indexLong = Dummy_Gain_To_Index(&gainLong);
    const bool individual = state->gainIndividualEn != 0;

    exp_reg_batch_t batch;
    batch.Add(0x3001, 1);
    Stage_Vmax(batch, vts);
    // The register layout differs from DOL2: the long shutter moves to 0x3028, and 0x3024, which
    // holds it in DOL2, takes the short shutter. Copying an address from one fill to the other
    // would program the wrong exposure.
    Stage_U24(batch, 0x3028, shs1);
    Stage_U24(batch, 0x3030, DOL3_RHS1);
    Stage_U24(batch, 0x3020, shs2);
    Stage_U24(batch, 0x3034, DOL3_RHS2);
    Stage_U24(batch, 0x3024, shs3);
    batch.Add(0x3014, indexLong);
    if (individual) {
        batch.Add(0x3010, 0x61);
        batch.Add(0x30F2, Dummy_Gain_To_Index(&gainMid));
        batch.Add(0x30F6, Dummy_Gain_To_Index(&gainShort));
    } else {
        batch.Add(0x3010, 0x21);
    }
    batch.Add(0x3001, 0);
    const s32 res = Sensor_Exp_Append(list, batch, 1, 2);
    if (res != RET_OK) {
        return res;
    }
    list->reserved = 0;
    // Nothing is stored back until the append has succeeded, so a failed call leaves the exposure
    // state as it was.
    state->lineCnt[SENSOR_EXP_IDX_MID] = mid;
    state->lineCnt[SENSOR_EXP_IDX_SHORT] = shortLines;
    state->sensorGain[SENSOR_EXP_IDX_LONG] = gainLong;
    if (individual) {
        state->sensorGain[SENSOR_EXP_IDX_MID] = gainMid;
        state->sensorGain[SENSOR_EXP_IDX_SHORT] = gainShort;
    }
    return RET_OK;
}

// Rejects null input before reading the HDR mode, then hands over to the fill for that mode. A
// mode without a fill is reported and still returns RET_OK, with nothing appended and state
// unchanged, so success does not prove that registers were staged.
s32 DUMMY_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list)
{
    if (Sensor_Exp_Input_Is_Null(state, list)) {
        return RET_BAD_VALUE;
    }
    switch (state->modeHdrMode) {
    case SENSOR_HDR_MODE_NORMAL:
    case SENSOR_HDR_MODE_STITCH2:
    case SENSOR_HDR_MODE_STITCH3:
        return DUMMY_Normal_Fill_Exposure_Reg(state, list);
    case SENSOR_HDR_MODE_DOL2:
        return DUMMY_Dol2_Fill_Exposure_Reg(state, list);
    case SENSOR_HDR_MODE_DOL3:
        return DUMMY_Dol3_Fill_Exposure_Reg(state, list);
    default:
        Sensor_Exp_Unsupported_Hdr_Mode(state->modeHdrMode);
        return RET_OK;
    }
}
