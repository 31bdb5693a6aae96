// The manual exposure API: reads and writes of the sensor's runtime parameters (0x20201..0x20216).
// Writes with AE off refill the exposure registers at once (the next frame's submission carries
// them); with AE on, line and gain writes are parked for the test modes.
#include <algorithm>

#include "log.h"
#include "sensor_node.h"

namespace {

// 4194303 is 0xFFFFFFFF >> 10, the largest result the 32-bit shift in Raw_To_X100 can give, so
// larger gains stick to this ceiling.
constexpr u32 k_x100Wrap = 4194303u;  // raw-to-x100 result when g x 100 + 512 wraps 32 bits

u32 To_U32(u64 v) { return static_cast<u32>(std::min<u64>(v, 0xFFFFFFFFu)); }

// Converts hundredths to raw with rounding; adding 50 before the division rounds to nearest. With
// 1024 as gain 1.0, 250 (2.50x) gives (256000 + 50) / 100 = 2560. Results beyond 32 bits saturate.
u32 X100_To_Raw(u32 v) { return To_U32((static_cast<u64>(v) * SENSOR_GAIN_ONE + 50) / 100); }

// Inverse of X100_To_Raw: adding 512 before the shift by 10 rounds to nearest. Raw 2560 gives
// 256512 >> 10 = 250, so 2.50x survives the round trip.
u32 Raw_To_X100(u32 g)
{
    const u64 sum = static_cast<u64>(g) * 100 + 512;
    // The sum is formed in 64 bits so that this test can see the overflow; it is reached from g =
    // 42949668 on.
    if (sum > 0xFFFFFFFFull) return k_x100Wrap;
    return static_cast<u32>(sum) >> 10;
}

u32 Ratio64(u64 x, u64 y) { return To_U32(Sensor_Round_Div64(x * SENSOR_ISP_GAIN_ONE, y)); }

// Both bounds are inclusive. The warning is logged just when the value has to change, so a write
// within range stays silent.
u32 Clamp_Logged(u32 v, u32 lo, u32 hi)
{
    if (v >= lo && v <= hi) return v;
    LOG_WARN(LOG_SENSOR, "The para (%d) is limited to [%d, %d].", v, lo, hi);
    return v < lo ? lo : hi;
}

// Passes the exposure state to the sensor's register fill. The fill may change the gains in the
// state to what the sensor can really do, so ratios and gain checks have to come after this call.
void Fill(sensor_node_t *node) { Sensor_Update_Exposure(node->pSensorCtrl, &node->expState); }

// Exposure i over the next shorter one, as lines times gain, 4096 = 1. For example 1000 lines at
// gain 2048 over 250 lines at gain 1024 is 2048000 / 256000 = 8, returned as 32768. It reads index
// i + 1, so i must stay below the last exposure.
u32 Line_Gain_Ratio(const sensor_exp_state_t &st, u32 i)
{
    return Ratio64(static_cast<u64>(st.lineCnt[i]) * st.sensorGain[i],
                   static_cast<u64>(st.lineCnt[i + 1]) * st.sensorGain[i + 1]);
}

// Test settings are taken only while AE runs; the clamped value goes back into the event.
void Test_Setting(sensor_node_t *node, node_event_t *evt, u32 *field, u32 lo, u32 hi)
{
    // With AE off both the field and the event keep their values, so the caller gets its own
    // number back unclamped.
    if (node->aeEnable == 0) return;
    const u32 v = Clamp_Logged(evt->data, lo, hi);
    evt->data = v;
    *field = v;
}

// The rate the multi-camera layout allows camera camId in HDR mode h; -1 when it allows none.
s32 Required_Fps(const sensor_node_t *node, u32 h)
{
    // Layouts 1 to 5 list the permitted pairs of camera and mode, and a pair not listed gives -1.
    // In layout 1, camera 0 gets 10 fps in DOL2 and 7 in DOL3, while a request for normal mode is
    // refused.
    const u32 cam = node->camId;
    const u32 n = node->validContextNum;
    switch (node->multiCamMode) {
    case 0: {
        const s32 fps = static_cast<s32>(node->targetFps);
        // This layout accepts whatever mode is asked for and never looks at h, so the caller has
        // to check the mode's range first. A target that turns negative as a signed number counts
        // as not allowed.
        return fps >= 0 ? fps : -1;
    }
    case 1:
        if (cam == 0 && h == SENSOR_HDR_MODE_DOL2) return 10;
        if (cam == 0 && h == SENSOR_HDR_MODE_DOL3) return 7;
        return -1;
    case 2:
        if (cam == 1 && h == SENSOR_HDR_MODE_DOL2) return 7;
        if (cam == 0 && h == SENSOR_HDR_MODE_DOL3) return 7;
        if (cam == 0 && h == SENSOR_HDR_MODE_NORMAL) return 15;
        return -1;
    case 3:
        if (cam == 0 && h == SENSOR_HDR_MODE_DOL2) return 10;
        if (cam == 0 && h == SENSOR_HDR_MODE_NORMAL) return 15;
        return -1;
    case 4: return cam == 1 && h == SENSOR_HDR_MODE_NORMAL ? 10 : -1;
    case 5: return cam == 0 && h == SENSOR_HDR_MODE_DOL2 ? 7 : -1;
    case 6:
        // The contexts share 30 fps: two give 15, four give 7 after truncation. Zero contexts
        // yield 0 instead of a division by zero, and 0 still passes the caller's test for a
        // negative rate.
        if (cam == 0 && h == SENSOR_HDR_MODE_NORMAL) return n != 0 ? static_cast<s32>(30 / n) : 0;
        return -1;
    // Layouts not listed above allow normal mode alone, and just from three contexts up: n = 3
    // gives 10 fps.
    default: return h == SENSOR_HDR_MODE_NORMAL && n > 2 ? static_cast<s32>(30 / n) : -1;
    }
}

// Handles a write of the HDR mode. The sensor is not reconfigured here: an accepted change is
// recorded in the node and handed on as a recovery request carrying the new mode and the frame
// rate from Required_Fps.
void Sensor_Multi_Cam_Support(sensor_node_t *node, node_event_work_t *work)
{
    const u32 h = work->evt.data;
    // A write of the mode already running ends here, so it raises no recovery request.
    if (h == node->hdrMode) return;
    if (h > SENSOR_HDR_MODE_API_MAX) {
        LOG_WARN(LOG_SENSOR, "CID:%d, hdr mode %u out of range [0, %u], refused", node->camId, h,
                 SENSOR_HDR_MODE_API_MAX);
        return;
    }
    const s32 fps = Required_Fps(node, h);
    LOG_INFO(LOG_SENSOR, "CID:%d, multiCamMode:%d, hdr:%d, requireFps:%d", node->camId, node->multiCamMode, h, fps);
    if (fps < 0) {
        // The camera goes on in the mode it runs, so later writes take that mode's branches.
        LOG_WARN(LOG_SENSOR, "Not Support This mode!!");
        return;
    }
    // Stored at once, before the requested recovery is carried out, so exposure and gain writes
    // that follow already take the new mode's branches.
    node->hdrMode = h;
    work->evt.rcvyReq = 1;
    work->rcvyKind = 0;
    work->rcvyParam[0] = h;
    work->rcvyParam[1] = static_cast<u32>(fps);
}

// Sets the upper frame-rate limit, in normal mode only. A request below the lower limit is raised
// to it and written back, so the event shows the rate that was used.
void Max_Fps_Change(sensor_node_t *node, node_event_t *evt)
{
    if (node->hdrMode != SENSOR_HDR_MODE_NORMAL) {
        LOG_WARN(LOG_SENSOR, "Hdr mode = %d,  not support framerate yet", node->hdrMode);
        return;
    }
    sensor_exp_state_t &st = node->expState;
    // The limit is cut to whole frames per second before the comparison: with a minimum of 7.5 a
    // request for 7 is not clipped.
    const u32 minFps = static_cast<u32>(std::max(st.minFps, 0.0f));
    if (evt->data < minFps) {
        LOG_WARN(LOG_SENSOR, "Set max fps (%d) < min fps(%d), Clip to min fps!!", evt->data, minFps);
        evt->data = minFps;
    }
    Sensor_Update_Max_Fps(&st, node->pSensorMode, node->lineTime, static_cast<float>(evt->data));
    Fill(node);
}

// Lowering the minimum frame rate allows longer frames, so this recomputes how many lines the long
// exposure may take and shortens the current one if it no longer fits.
void Sensor_Update_Min_Fps(sensor_node_t *node, node_event_t *evt)
{
    const u32 hdr = node->hdrMode;
    if (hdr > SENSOR_HDR_MODE_DOL3) {
        LOG_WARN(LOG_SENSOR, "Hdr mode = %d,  not support framerate yet", hdr);
        return;
    }
    sensor_exp_state_t &st = node->expState;
    const sensor_mode_t &mode = *node->pSensorMode;
    u32 f = evt->data;
    if (static_cast<float>(f) > st.maxFps) {
        LOG_WARN(LOG_SENSOR, "Set min fps (%d) > max fps(%.2f), Clip to max fps!!", f, static_cast<double>(st.maxFps));
        f = static_cast<u32>(std::max(st.maxFps, 0.0f));
        evt->data = f;
    }
    // A rate of 0, or one above what the sensor mode can run, changes neither limits nor line
    // counts; the registers are still refilled below.
    if (static_cast<float>(f) > mode.maxFps || f < 1) {
        LOG_WARN(LOG_SENSOR, "WARNNING ! min fps = %d is abnormal ", f);
    } else {
        // Line time in nanoseconds: lineTime / SENSOR_LINE_TIME_SCALE is microseconds per line,
        // the same unit Time_Write relies on.
        const float t = static_cast<float>(node->lineTime) * 1000.0f / static_cast<float>(SENSOR_LINE_TIME_SCALE);
        const float ft = static_cast<float>(f) * t;
        // Lines in one frame at f fps, plus one half so that the later truncation rounds to
        // nearest. A 10 us line at 25 fps gives ft = 250000 and q = 4000.5. A line time of 0 would
        // divide by zero, hence the fixed value.
        const float q = ft == 0.0f ? 1e9f : (1e9f + ft / 2.0f) / ft;
        float below = static_cast<float>(mode.frameLengthMargin);
        // The exposures of a DOL frame share its length, so the maxima of the shorter ones come
        // off the long one's room. With 4000 lines, a margin of 10, 400 for mid and 50 for short,
        // 3540 remain. The comparisons depend on the order of the mode constants.
        if (hdr >= SENSOR_HDR_MODE_DOL2) below += static_cast<float>(node->expParams.maxLineCnt[SENSOR_EXP_IDX_MID]);
        if (hdr >= SENSOR_HDR_MODE_DOL3) below += static_cast<float>(node->expParams.maxLineCnt[SENSOR_EXP_IDX_SHORT]);
        const float maxL = q - below;
        u32 &maxLong = node->expParams.maxLineCnt[SENSOR_EXP_IDX_LONG];
        // Casting a negative or too large float to u32 is undefined, so both ends are cut first;
        // 4294967040 is the largest float below 2^32.
        maxLong = maxL > 0.0f ? static_cast<u32>(std::min(maxL, 4294967040.0f)) : 0;
        st.minFps = static_cast<float>(f);
        // The limit can shorten the current exposure but does not lengthen it when the new maximum
        // is higher.
        st.lineCnt[SENSOR_EXP_IDX_LONG] = std::min(st.lineCnt[SENSOR_EXP_IDX_LONG], maxLong);
        LOG_INFO(LOG_SENSOR, "Update maxLineCntLong = %u, minfps = %.2f", maxLong, static_cast<double>(st.minFps));
    }
    Fill(node);
}

// Reads of the parameters; false for an id without a value.
bool Read_Value(const sensor_node_t *node, u32 id, u32 *v)
{
    const sensor_exp_state_t &st = node->expState;
    switch (id) {
    case SENSOR_HDR_MODE: *v = node->hdrMode; return true;
    case SENSOR_EXPO_TIME_L_LINE: *v = st.lineCnt[0]; return true;
    case SENSOR_EXPO_TIME_M_LINE: *v = st.lineCnt[1]; return true;
    case SENSOR_EXPO_TIME_S_LINE: *v = st.lineCnt[2]; return true;
    // These are the stored microseconds, not a conversion of the line counts. Exposure_Step
    // refreshes them from the lines while AE runs; with AE off they hold what Time_Write last
    // stored.
    case SENSOR_EXPO_TIME_L_US: *v = node->expTimeUs[0]; return true;
    case SENSOR_EXPO_TIME_M_US: *v = node->expTimeUs[1]; return true;
    case SENSOR_EXPO_TIME_S_US: *v = node->expTimeUs[2]; return true;
    case SENSOR_GAIN_L: *v = st.sensorGain[0]; return true;
    case SENSOR_GAIN_L_X: *v = Raw_To_X100(st.sensorGain[0]); return true;
    case SENSOR_GAIN_M: *v = st.sensorGain[1]; return true;
    case SENSOR_GAIN_M_X: *v = Raw_To_X100(st.sensorGain[1]); return true;
    case SENSOR_GAIN_S: *v = st.sensorGain[2]; return true;
    case SENSOR_GAIN_S_X: *v = Raw_To_X100(st.sensorGain[2]); return true;
    case SENSOR_GAIN_VS: *v = st.sensorGain[3]; return true;
    case SENSOR_GAIN_VS_X: *v = Raw_To_X100(st.sensorGain[3]); return true;
    // Frame rates are reported in whole numbers, so 29.97 reads as 29.
    case SENSOR_MAX_FPS: *v = static_cast<u32>(std::max(st.maxFps, 0.0f)); return true;
    case SENSOR_MIN_FPS: *v = static_cast<u32>(std::max(st.minFps, 0.0f)); return true;
    case SENSOR_TEST_EXP_STEP: *v = node->testExpStep; return true;
    case SENSOR_TEST_GAIN_STEP: *v = node->testGainStep; return true;
    case SENSOR_TEST_MODE: *v = node->senTestMode; return true;
    default: return false;
    }
}

// A line-count write: idx 0 L, 1 M, 2 S.
void Line_Write(sensor_node_t *node, u32 idx, u32 v)
{
    if (node->aeEnable != 0) {
        // Parked as written: the limits are not applied here, and expState stays with the AE.
        node->pendingLineCnt[idx] = v;
        return;
    }
    // Stored first because the update functions take their input from expState, clamp it there and
    // refill the registers. The event keeps the requested number; a later read shows the clamped
    // one.
    node->expState.lineCnt[idx] = v;
    if (idx == 0) Sensor_Long_Integration_Time_Update_Manual_V2(node);
    if (idx == 1) Sensor_Mid_Integration_Time_Update_Manual_V2(node);
    if (idx == 2) Sensor_Short_Integration_Time_Update_Manual_V2(node);
}

// An exposure-time write in microseconds (AE off only).
void Time_Write(sensor_node_t *node, u32 idx, u32 v)
{
    if (node->aeEnable != 0) return;
    // Microseconds to lines, rounded to nearest: 10000 us at 10 us per line is 1000 lines.
    const u64 lines = Sensor_Round_Div64(static_cast<u64>(v) * SENSOR_LINE_TIME_SCALE, node->lineTime);
    node->expState.lineCnt[idx] = To_U32(lines);
    if (idx == 0) Sensor_Long_Integration_Time_Update_Manual_V2(node);
    if (idx == 1) Sensor_Mid_Integration_Time_Update_Manual_V2(node);
    if (idx == 2) Sensor_Short_Integration_Time_Update_Manual_V2(node);
    // Keeps the time as requested, not one recomputed from the clamped lines. With AE off,
    // Exposure_Step submits this value as the exposure time.
    node->expTimeUs[idx] = v;
}

// A raw gain write (AE off); with AE on only the L gain parks into all four pending gains.
void Gain_Write(sensor_node_t *node, u32 idx, u32 v)
{
    if (node->aeEnable != 0) {
        if (idx == 0)
            for (u32 &g : node->pendingGain) g = v;
        return;
    }
    // Without individual gains the update copies the L gain over the shorter exposures the HDR
    // mode uses, so in DOL2 an M gain written here is replaced by L's at once.
    node->expState.sensorGain[idx] = v;
    Sensor_Analog_Gain_Update_Manual_V2(node);
}

void Gain_X100_Write(sensor_node_t *node, u32 idx, node_event_t *evt)
{
    // Unlike the raw write, nothing is parked with AE on: the request is dropped and the event
    // stays as it was.
    if (node->aeEnable != 0) return;
    const u32 raw = X100_To_Raw(evt->data);
    node->expState.sensorGain[idx] = raw;
    Sensor_Analog_Gain_Update_Manual_V2(node);
    // Reports the request after rounding to raw units, before the sensor's limits: the update
    // clamps expState, not this local value.
    evt->data = Raw_To_X100(raw);
}

}  // namespace

// Applies the gains held in expState: L is clamped, shared with the other exposures or left
// individual, filled into the registers, and the exposure ratios are then rebuilt from the result.
s32 Sensor_Analog_Gain_Update_Manual_V2(sensor_node_t *pNode)
{
    if (pNode == nullptr) return RET_BAD_VALUE;
    sensor_node_t *node = pNode;
    sensor_exp_state_t &st = node->expState;
    const u32 lo = node->expParams.minGain;
    const u32 hi = node->expParams.maxGain;
    u32 g = st.sensorGain[0];
    // The upper limit is applied first, so the minimum wins should the two cross. Exposure_Step
    // resets maxGain for each exposure it processes, so the limit can differ between two writes.
    if (g > hi) g = hi;
    if (g < lo) g = lo;
    if (g != st.sensorGain[0])
        LOG_WARN(LOG_SENSOR, "analog gain out of range [%d , %d], analogGain = %d applyAnalogGain= %d", lo, hi,
                 st.sensorGain[0], g);
    if (st.gainIndividualEn == 0) {
        switch (node->hdrMode) {
        case SENSOR_HDR_MODE_DOL2:
        case SENSOR_HDR_MODE_STITCH2: st.sensorGain[1] = g; break;
        case SENSOR_HDR_MODE_DOL3:
        case SENSOR_HDR_MODE_STITCH3: st.sensorGain[1] = st.sensorGain[2] = g; break;
        case SENSOR_HDR_MODE_DOL4: st.sensorGain[1] = st.sensorGain[2] = st.sensorGain[3] = g; break;
        default: break;
        }
    } else if (node->hdrMode == SENSOR_HDR_MODE_DOL2) {
        // With individual gains the shorter exposures are clamped in DOL2 and DOL3; the other
        // modes pass them on as written.
        st.sensorGain[1] = Clamp_Logged(st.sensorGain[1], lo, hi);
    } else if (node->hdrMode == SENSOR_HDR_MODE_DOL3) {
        st.sensorGain[1] = Clamp_Logged(st.sensorGain[1], lo, hi);
        st.sensorGain[2] = Clamp_Logged(st.sensorGain[2], lo, hi);
    }
    // Stored after the warning, which prints the old value, and before the fill, which has to see
    // the clamped one.
    st.sensorGain[0] = g;
    Fill(node);
    // The fill may have rewritten the gain, so the test comes after it. A gain below 1.0 is raised
    // here so that the ratios below do not use it.
    if (st.sensorGain[0] < SENSOR_GAIN_ONE) {
        LOG_ERR(LOG_SENSOR, "CID:%d, Sensor driver return sensor gain(%d) error!! must greater than 1024.", node->camId,
                st.sensorGain[0]);
        st.sensorGain[0] = SENSOR_GAIN_ONE;
    }
    node->expRatio[0] = Line_Gain_Ratio(st, 0);
    node->expRatio[1] = Line_Gain_Ratio(st, 1);
    LOG_INFO(LOG_SENSOR, "CID:%d, gainIndividualEn:%d, gain_L/M/S/VS(%d,%d,%d,%d)", node->camId, st.gainIndividualEn,
             st.sensorGain[0], st.sensorGain[1], st.sensorGain[2], st.sensorGain[3]);
    return RET_OK;
}

// Applies the L line count held in expState. Modes above STITCH3 return at once with RET_OK,
// leaving the count unclamped and the registers unfilled.
s32 Sensor_Long_Integration_Time_Update_Manual_V2(sensor_node_t *pNode)
{
    if (pNode == nullptr) return RET_BAD_VALUE;
    sensor_node_t *node = pNode;
    sensor_exp_state_t &st = node->expState;
    if (node->hdrMode > SENSOR_HDR_MODE_STITCH3) return RET_OK;
    st.lineCnt[0] = Clamp_Logged(st.lineCnt[0], node->expParams.minLineCnt, node->expParams.maxLineCnt[0]);
    // Fits the frame rate to the new line count before the fill, so both go out with the same
    // refill.
    Sensor_Adjust_Fps(&st, node->pSensorMode);
    Fill(node);
    // Normal mode has a single exposure, so its ratio is left alone.
    if (node->hdrMode != SENSOR_HDR_MODE_NORMAL) node->expRatio[0] = Line_Gain_Ratio(st, 0);
    LOG_INFO(LOG_SENSOR, "CID:%d, ExpLongNew:%d, lm_Ratio:%f,FL:%u", node->camId, st.lineCnt[0],
             node->expRatio[0] / 4096.0, st.frameLength);
    return RET_OK;
}

s32 Sensor_Mid_Integration_Time_Update_Manual_V2(sensor_node_t *pNode)
{
    if (pNode == nullptr) return RET_BAD_VALUE;
    sensor_node_t *node = pNode;
    sensor_exp_state_t &st = node->expState;
    if (node->hdrMode < SENSOR_HDR_MODE_DOL2 || node->hdrMode > SENSOR_HDR_MODE_STITCH3) {
        LOG_INFO(LOG_SENSOR, "Current Mode Not support!");
        return RET_OK;
    }
    st.lineCnt[1] = Clamp_Logged(st.lineCnt[1], node->expParams.minLineCnt, node->expParams.maxLineCnt[1]);
    Fill(node);
    // M is the divisor of the first ratio and the dividend of the second, so both change with it.
    node->expRatio[0] = Line_Gain_Ratio(st, 0);
    node->expRatio[1] = Line_Gain_Ratio(st, 1);
    LOG_INFO(LOG_SENSOR, "CID:%d, ExpMidNew:%d, lmRatio:%f, msRatio:%f", node->camId, st.lineCnt[1],
             node->expRatio[0] / 4096.0, node->expRatio[1] / 4096.0);
    return RET_OK;
}

s32 Sensor_Short_Integration_Time_Update_Manual_V2(sensor_node_t *pNode)
{
    if (pNode == nullptr) return RET_BAD_VALUE;
    sensor_node_t *node = pNode;
    sensor_exp_state_t &st = node->expState;
    if (node->hdrMode != SENSOR_HDR_MODE_DOL3 && node->hdrMode != SENSOR_HDR_MODE_STITCH3) {
        LOG_INFO(LOG_SENSOR, "Current Mode Not support!");
        return RET_OK;
    }
    st.lineCnt[2] = Clamp_Logged(st.lineCnt[2], node->expParams.minLineCnt, node->expParams.maxLineCnt[2]);
    Fill(node);
    // S appears in the M to S ratio only; the L to M ratio logged below is the one already stored.
    node->expRatio[1] = Line_Gain_Ratio(st, 1);
    LOG_INFO(LOG_SENSOR, "CID:%d, ExpShortNew:%d, lmRatio:%f, msRatio:%f", node->camId, st.lineCnt[2],
             node->expRatio[0] / 4096.0, node->expRatio[1] / 4096.0);
    return RET_OK;
}

// Entry point of the parameter API. RET_OK does not mean that a write was taken: refused, clipped
// and ignored writes return it too, and ids outside the API's range pass through untouched.
s32 Sensor_Special_API_Handle_V2(sensor_node_t *pNode, node_event_work_t *pEvtWork)
{
    // The mode is checked here because the frame-rate and long-exposure paths use it without a
    // test of their own.
    if (pNode == nullptr || pEvtWork == nullptr || pNode->pSensorMode == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    sensor_node_t *node = pNode;
    node_event_t *evt = &pEvtWork->evt;
    const u32 id = evt->evtId;
    if (id < SENSOR_API_EVT_MIN || id > SENSOR_API_EVT_MAX) return RET_OK;
    // Whatever is not marked as a write is answered as a read. An id without a value leaves the
    // event's data unchanged.
    if (evt->dirt != META_EVT_DIRT_WRITE) {
        u32 v = 0;
        if (Read_Value(node, id, &v)) evt->data = v;
        return RET_OK;
    }
    const u32 v = evt->data;
    switch (id) {
    case SENSOR_HDR_MODE: Sensor_Multi_Cam_Support(node, pEvtWork); break;
    case SENSOR_EXPO_TIME_L_LINE: Line_Write(node, 0, v); break;
    case SENSOR_EXPO_TIME_M_LINE: Line_Write(node, 1, v); break;
    case SENSOR_EXPO_TIME_S_LINE: Line_Write(node, 2, v); break;
    case SENSOR_EXPO_TIME_L_US: Time_Write(node, 0, v); break;
    case SENSOR_EXPO_TIME_M_US: Time_Write(node, 1, v); break;
    case SENSOR_EXPO_TIME_S_US: Time_Write(node, 2, v); break;
    case SENSOR_GAIN_L: Gain_Write(node, 0, v); break;
    case SENSOR_GAIN_L_X: Gain_X100_Write(node, 0, evt); break;
    case SENSOR_GAIN_M: Gain_Write(node, 1, v); break;
    case SENSOR_GAIN_M_X: Gain_X100_Write(node, 1, evt); break;
    case SENSOR_GAIN_S: Gain_Write(node, 2, v); break;
    case SENSOR_GAIN_S_X: Gain_X100_Write(node, 2, evt); break;
    case SENSOR_GAIN_VS: Gain_Write(node, 3, v); break;
    case SENSOR_GAIN_VS_X: Gain_X100_Write(node, 3, evt); break;
    case SENSOR_MAX_FPS: Max_Fps_Change(node, evt); break;
    case SENSOR_MIN_FPS: Sensor_Update_Min_Fps(node, evt); break;
    // The step ranges are enforced here, 1 to 100 for exposure and 4 to 1024 for gain. The test
    // mode stored below reaches a frame through Exposure_Step, which copies it into the frame's
    // init data.
    case SENSOR_TEST_EXP_STEP: Test_Setting(node, evt, &node->testExpStep, 1, 100); break;
    case SENSOR_TEST_GAIN_STEP: Test_Setting(node, evt, &node->testGainStep, 4, 1024); break;
    case SENSOR_TEST_MODE: Test_Setting(node, evt, &node->senTestMode, 0, SENSOR_TEST_MODE_MAX); break;
    default: break;
    }
    return RET_OK;
}
