// The sensor node: mode selection, controllers, power-up and register lists, streaming, events
// and dumps. The per-frame work is in sensor_node_exec.cpp, the manual API in sensor_node_api.cpp
// and the test modes in sensor_node_test_mode.cpp.
#include "sensor_node.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>

#include "hw_env.h"
#include "log.h"
#include "params_header.h"
#include "params_json.h"

namespace {

// Start line counts by requested HDR mode (L, M, S, VS).
constexpr u32 k_startLines[SENSOR_HDR_MODE_NUM][SENSOR_EXP_IDX_NUM] = {
    {1000, 0, 0, 0},      // normal
    {1000, 500, 0, 0},    // DOL2
    {1000, 500, 100, 0},  // DOL3
    {1000, 500, 0, 0},    // STITCH2
    {1000, 500, 100, 0},  // STITCH3
    {1000, 500, 100, 10}, // DOL4
};
// Seeds pendingLineCnt at acquire, one value for each exposure in L, M, S, VS order.
constexpr u32 k_pendingLines[SENSOR_EXP_IDX_NUM] = {200, 50, 25, 12};
constexpr u32 k_testLines = 100;
constexpr u32 k_testGain = 2048;
// Stands in for a zero start line count in Sensor_Initial, so no exposure starts at 0 lines and
// the ratios computed there have a non-zero divisor.
constexpr u32 k_startLinesIfZero = 100;
// The ISP node's apply delay while the sensor is initialised: its own Initial runs later and
// derives its delay from the sensor's.
constexpr u32 k_ispDelayAtSensorInit = 0;

// Null for a missing context, before Sensor_Acquire has published a node and after Sensor_Destroy
// has cleared the pointer, so callers need only one test.
sensor_node_t *Node_Of(const frame_init_data_t *init)
{
    return init != nullptr ? static_cast<sensor_node_t *>(init->pSensorNode) : nullptr;
}

// The driver's mode table has a fixed number of slots. One counts as filled only when it has
// exposure parameters, which Sensor_Acquire copies through this pointer.
bool Slot_Valid(const sensor_mode_t &mode) { return mode.expParams != nullptr; }

// Sensor commands are skipped for a DDR offline camera whose slot the ISP can feed offline.
bool Offline(const sensor_node_t *node)
{
    // Only the value 1 counts here; any other non-zero mode still gets its sensor commands.
    if (node->ddrOfflineMode != 1) return false;
    hw_env_t *env = HW_Env_Get_Instance();
    // The camera id is range-checked before it indexes streamCfgs. Without an environment the
    // answer is false, so the commands are sent.
    return env != nullptr && node->camId < HW_ENV_CAMERA_NUM && env->streamCfgs[node->camId].offlineCapable == 1;
}

// Unsigned subtraction that stops at 0: a frame shorter than its margin would otherwise wrap to a
// huge line limit.
u32 Sub_Floor(u32 a, u32 b) { return a > b ? a - b : 0; }

// Saturating conversion that drops the fraction. A plain cast of a float outside the u32 range is
// undefined behaviour in C++.
u32 Float_To_U32(float v)
{
    // Written as a negated comparison so that NaN also ends up as 0.
    if (!(v > 0.0f)) return 0;
    // As a float this constant rounds to 2^32, so everything that passes the test fits a u32.
    if (v >= 4294967295.0f) return 0xFFFFFFFFu;
    return static_cast<u32>(v);
}

// Order of preference among valid slots: higher score, then higher max fps, then lower slot.
bool Better(const sensor_driver_t *drv, const s32 *score, u32 a, u32 b)
{
    // Scores come from Sensor_Select_Mode: 101 for HDR mode and rate, 100 for HDR mode only, 1 for
    // rate only, 0 for neither.
    if (score[a] != score[b]) return score[a] > score[b];
    if (drv->modes[a].maxFps != drv->modes[b].maxFps) return drv->modes[a].maxFps > drv->modes[b].maxFps;
    // Two different slots never tie, so the pick does not depend on the order of the scan.
    return a < b;
}

void Log_Scores(const s32 *score)
{
    for (u32 i = 0; i < SENSOR_MODE_MAX_NUM; i++) LOG_INFO(LOG_SENSOR, "sensor setting index = %d, score = %d", i, score[i]);
}

// The sensor controller's delay follows the node's (capped) frame delay.
u32 Capped_Frame_Delay(u32 camId, u32 delay)
{
    // The exposure history is looked up frameDelay + 1 frames back, so 3 is the largest delay that
    // stays within the 4 records kept.
    if (delay <= SENSOR_NODE_MAX_FRAME_DELAY) return delay;
    LOG_WARN(LOG_SENSOR, "CID:%d, frame delay %u above %u, capped", camId, delay, SENSOR_NODE_MAX_FRAME_DELAY);
    return SENSOR_NODE_MAX_FRAME_DELAY;
}

// Ratio with 4096 = 1.0: 1000 lines against 500 at equal gain gives 8192. A zero y returns x times
// 4096, because the division helper hands back its dividend.
u64 Ratio64(u64 x, u64 y) { return Sensor_Round_Div64(x * SENSOR_ISP_GAIN_ONE, y); }

// Stops at the first controller that fails and does not undo the earlier ones. They stay attached
// to the node, where Sensor_Destroy releases them.
s32 Create_Controllers(sensor_node_t *node, frame_init_data_t *init)
{
    sensor_ctrl_create_t sc = {node->camId, node->sensorIndex, node->pSensorDrv, node->pSensorMode, init->pCmdr};
    s32 res = Sensor_Ctrl_Create(&node->pSensorCtrl, &sc);
    // A success code with a null controller is turned into an error, so the caller never sees
    // success without a controller. The two blocks below follow the same rule.
    if (!Ret_Is_Ok(res) || node->pSensorCtrl == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, Ret_Is_Ok(res) ? RET_NO_MEMORY : res);
        return Ret_Is_Ok(res) ? RET_NO_MEMORY : res;
    }
    csi_ctrl_create_t cc = {node->camId, node->pCsiParams, init->pCmdr};
    res = CSI_Ctrl_Create(&node->pCsiCtrl, &cc);
    if (!Ret_Is_Ok(res) || node->pCsiCtrl == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, Ret_Is_Ok(res) ? RET_NO_MEMORY : res);
        return Ret_Is_Ok(res) ? RET_NO_MEMORY : res;
    }
    if (node->pActuatorDrv != nullptr) {
        actuator_ctrl_create_t ac = {node->camId, node->pActuatorDrv, init->pCmdr};
        res = Actuator_Ctrl_Create(&node->pActuatorCtrl, &ac);
        if (!Ret_Is_Ok(res) || node->pActuatorCtrl == nullptr) {
            LOG_RES_ERR(LOG_SENSOR, Ret_Is_Ok(res) ? RET_NO_DEVICE : res);
            return Ret_Is_Ok(res) ? RET_NO_DEVICE : res;
        }
    }
    return res;
}

// Line time is one second divided by lines per frame, frames per second and the HDR factor, in
// 1/4096 us. 2250 lines at 30 fps in normal mode give 4096000000 / 67500 = 60681, about 14.8 us;
// DOL2 halves that.
void Start_Line_Time(sensor_node_t *node, const sensor_mode_t &mode)
{
    const float product = static_cast<float>(mode.frameLength) * mode.maxFps *
                          static_cast<float>(Sensor_Line_Time_Factor(node->hdrMode));
    // A mode without frame length or rate, such as an empty slot 0, would divide by zero; it gets
    // a line time of one second.
    node->lineTime = product == 0.0f ? static_cast<u32>(SENSOR_LINE_TIME_BASE)
                                     : Float_To_U32(SENSOR_LINE_TIME_BASE / product);
}

}  // namespace

u32 Sensor_Round_Div(u32 a, u32 b)
{
    if (b == 0) return a;
    // Adding half the divisor rounds to nearest with halves going up: 7 / 2 gives (7 + 1) / 2 = 4,
    // and 5 / 4 gives (5 + 2) / 4 = 1.
    const u32 half = b / 2;
    // Close to the top of the range the sum would wrap to a small number and the quotient would
    // collapse towards 0.
    if (a > 0xFFFFFFFFu - half) return a / b;
    return (a + half) / b;
}

u64 Sensor_Round_Div64(u64 a, u64 b)
{
    if (b == 0) return a;
    const u64 half = b / 2;
    if (a > ~0ull - half) return a / b;
    return (a + half) / b;
}

// Scores the filled slots, then picks in one of three ways: by score alone when there is no
// preview size, by score among the slots of exactly that size, or else by the smallest size
// difference with the score only breaking ties. Both pointers must be valid.
u32 Sensor_Select_Mode(const sensor_driver_t *pDrv, frame_init_data_t *pInitData)
{
    const double fps = pInitData->fps;
    s32 score[SENSOR_MODE_MAX_NUM] = {};
    bool anyValid = false;
    for (u32 i = 0; i < SENSOR_MODE_MAX_NUM; i++) {
        const sensor_mode_t &m = pDrv->modes[i];
        if (!Slot_Valid(m)) continue;
        anyValid = true;
        // HDR mode weighs 100 against 1 for the rate, so a matching rate can never make up for the
        // wrong HDR mode.
        if (m.hdrMode == pInitData->hdrMode) score[i] += 100;
        // Half a frame per second of slack on both sides, limits excluded: a mode with a 30 fps
        // maximum accepts 30.4 but not 30.5.
        if (static_cast<double>(m.minFps) - 0.5 < fps && fps < static_cast<double>(m.maxFps) + 0.5) score[i] += 1;
    }
    const u32 pw = pInitData->streams[0].width;
    const u32 ph = pInitData->streams[0].height;
    s32 pick = -1;
    if (pw == 0 || ph == 0) {
        for (u32 i = 0; i < SENSOR_MODE_MAX_NUM; i++)
            if (Slot_Valid(pDrv->modes[i]) && (pick < 0 || Better(pDrv, score, i, static_cast<u32>(pick))))
                pick = static_cast<s32>(i);
        if (pick < 0) {
            LOG_ERR(LOG_SENSOR, "No valid sensor mode (expParams); mode 0 used");
            Log_Scores(score);
            // Slot 0 is not usable here either. Sensor_Acquire tests the returned slot again and
            // fails after publishing the node.
            return 0;
        }
        const sensor_mode_t &m = pDrv->modes[pick];
        LOG_INFO(LOG_SENSOR, "Sensor selected mode [%d] :width = %d height = %d hdrMode = %d, fps = %.2f (no preview geom)",
                 pick, m.width, m.height, m.hdrMode, static_cast<double>(m.maxFps));
        Log_Scores(score);
        return static_cast<u32>(pick);
    }
    for (u32 i = 0; i < SENSOR_MODE_MAX_NUM; i++) {
        const sensor_mode_t &m = pDrv->modes[i];
        // An exact size ranks above everything else: a slot of the right size with the wrong HDR
        // mode beats one of another size with the right HDR mode.
        if (!Slot_Valid(m) || m.width != pw || m.height != ph) continue;
        if (pick < 0 || Better(pDrv, score, i, static_cast<u32>(pick))) pick = static_cast<s32>(i);
    }
    if (pick >= 0) {
        const sensor_mode_t &m = pDrv->modes[pick];
        LOG_INFO(LOG_SENSOR, "Sensor selected mode [%d] exact dim match %ux%u hdrMode = %d, fps = %.2f", pick, m.width,
                 m.height, m.hdrMode, static_cast<double>(m.maxFps));
        Log_Scores(score);
        return static_cast<u32>(pick);
    }
    if (!anyValid) {
        LOG_ERR(LOG_SENSOR, "No valid sensor mode (expParams) for L1 pick; mode 0 used");
        Log_Scores(score);
        return 0;
    }
    u64 best = 0;
    for (u32 i = 0; i < SENSOR_MODE_MAX_NUM; i++) {
        const sensor_mode_t &m = pDrv->modes[i];
        if (!Slot_Valid(m)) continue;
        // The sizes are unsigned, so the smaller is taken from the larger to avoid a wrapped
        // difference.
        const u64 dw = m.width > pw ? m.width - pw : pw - m.width;
        const u64 dh = m.height > ph ? m.height - ph : ph - m.height;
        const u64 l1 = dw + dh;
        // The pick < 0 test lets the first slot in, since no distance is below the initial best of
        // 0. For a 1920x1080 preview, slots of 2560x1440 and 1280x720 are both 640 + 360 = 1000
        // away, so Better decides.
        if (pick < 0 || l1 < best || (l1 == best && Better(pDrv, score, i, static_cast<u32>(pick)))) {
            pick = static_cast<s32>(i);
            best = l1;
        }
    }
    const sensor_mode_t &m = pDrv->modes[pick];
    LOG_WARN(LOG_SENSOR, "No exact dim for preview %ux%u; pick mode [%d] dim %ux%u (L1=%u); overwrite PREVIEW to sensor dim",
             pw, ph, pick, m.width, m.height, static_cast<u32>(std::min<u64>(best, 0xFFFFFFFFu)));
    // From here on the context's preview size is what the chosen mode delivers, and later readers
    // of the context see that instead of the requested size.
    pInitData->streams[0].width = m.width;
    pInitData->streams[0].height = m.height;
    LOG_INFO(LOG_SENSOR, "Sensor selected mode [%d] :width = %d height = %d hdrMode = %d, fps = %.2f (preview adjusted)",
             pick, m.width, m.height, m.hdrMode, static_cast<double>(m.maxFps));
    Log_Scores(score);
    return static_cast<u32>(pick);
}

// Looks up the camera's slot and tuning set, builds the node, picks a mode and fills in start
// values, then publishes the node and creates its controllers. Sensor_Initial later replaces the
// start exposure and submits the first commands.
s32 Sensor_Acquire(frame_init_data_t *pInitData)
{
    if (pInitData == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    frame_init_data_t *init = pInitData;
    const u32 camId = init->camId;
    hw_env_t *env = HW_Env_Get_Instance();
    cam_slot_t *slot = nullptr;
    tune_params_t *tune = nullptr;
    // Both indexes are checked before the lookups use them. Out of range, slot and tune stay null
    // and end in the same error as a failed lookup.
    if (env != nullptr && camId < HW_ENV_CAMERA_NUM && init->hdrMode < HW_ENV_TUNING_SLOT_NUM) {
        slot = env->Get_Sensor_Module_Data != nullptr ? env->Get_Sensor_Module_Data(env, camId) : nullptr;
        tune = env->Get_Tune_Module_Data != nullptr ? env->Get_Tune_Module_Data(env, camId, init->hdrMode) : nullptr;
    }
    if (slot == nullptr || slot->pSensor == nullptr || tune == nullptr) {
        LOG_ERR(LOG_SENSOR, "CID:%d, no camera slot or tuning set for hdr mode %u", camId, init->hdrMode);
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    void *mem = Mem_OS_Malloc(sizeof(sensor_node_t));
    if (mem == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    // Value initialisation zeroes the fields not set below, among them the controller pointers
    // that other operations test. An object placed this way needs its destructor called by hand
    // before the memory is freed.
    auto *node = new (mem) sensor_node_t{};
    Mutex_OS_Init(&node->pNodeLock);
    if (node->pNodeLock == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_NO_MEMORY);
        // The node is not published yet, so it must be released here; the context's pointer is
        // left untouched.
        node->~sensor_node_t();
        Mem_OS_Free(&node);
        return RET_NO_MEMORY;
    }
    node->camId = camId;
    node->pSensorDrv = slot->pSensor;
    node->pActuatorDrv = slot->pActuator;
    if (node->pActuatorDrv != nullptr && (node->pActuatorDrv->actuatorType < ACTUATOR_TYPE_VCM ||
                                          node->pActuatorDrv->actuatorType > ACTUATOR_TYPE_STEPPER2)) {
        // A description of type 0 or above 4 drives no actuator: the camera streams without one.
        LOG_CFG(LOG_SENSOR, "CID:%u actuator %s of type %u: no actuator", camId,
                node->pActuatorDrv->name != nullptr ? node->pActuatorDrv->name : "", node->pActuatorDrv->actuatorType);
        // Only the node's pointer is cleared. The null tests below then skip the focus range and
        // the actuator controller.
        node->pActuatorDrv = nullptr;
    }
    node->pCsiParams = slot->pCsi;
    node->pSlotCalibParams = slot->pCalibration;
    node->pSlotTuneParams = tune;
    node->sensorIndex = slot->sensorIndex;

    // May rewrite the preview size in the context, so anything that depends on that size has to
    // come after this call.
    const u32 modeIdx = Sensor_Select_Mode(node->pSensorDrv, init);
    const sensor_mode_t &mode = node->pSensorDrv->modes[modeIdx];
    const bool valid = Slot_Valid(mode);
    if (!valid) LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);

    node->hdrMode = init->hdrMode;
    // Points into the driver's own mode table, so the driver description must outlive the node.
    node->pSensorMode = &mode;
    node->ddrOfflineMode = init->ddrOffline;
    node->validContextNum = init->validContextNum;
    node->targetFps = init->fps;
    node->aeEnable = init->aeMode;
    node->senTestMode = init->senTestMode;
    sensor_exp_state_t &st = node->expState;
    st.defaultFrameLength = mode.frameLength;
    st.frameLength = mode.frameLength;
    st.maxFps = mode.maxFps;
    st.minFps = mode.minFps;
    st.modeHdrMode = mode.hdrMode;
    st.gainIndividualEn = 0;
    // HDR modes beyond the table use its last row instead of reading past the end.
    const u32 startRow = std::min<u32>(node->hdrMode, SENSOR_HDR_MODE_DOL4);
    for (u32 i = 0; i < SENSOR_EXP_IDX_NUM; i++) st.lineCnt[i] = k_startLines[startRow][i];
    // Needs hdrMode, set above, for the line-time factor.
    Start_Line_Time(node, mode);

    node->pTuneParams = tune;
    node->pCalibParams = slot->pCalibration;
    node->frameDelay = Capped_Frame_Delay(camId, node->pSensorDrv->expDelay);
    node->modeWindow[0] = mode.offsetX;
    node->modeWindow[1] = mode.offsetY;
    node->modeWindow[2] = mode.width;
    node->modeWindow[3] = mode.height;
    node->bayerPattern = slot->bayerPattern;
    // Hundredths of a frame per second, so 12.5 becomes 1250. Any non-zero DDR offline mode
    // reports the requested rate instead of the mode's maximum.
    node->maxFps100 = Float_To_U32(100.0f * (node->ddrOfflineMode != 0 ? node->targetFps : mode.maxFps));
    // A copy, because Sensor_Initial adjusts the line limits for this camera and must not alter
    // the driver's shared description.
    if (valid) node->expParams = *mode.expParams;
    // A non-zero limit from the context replaces the driver's, whether higher or lower; 0 keeps
    // the driver's.
    if (init->maxSenGain != 0) node->expParams.maxGain = init->maxSenGain;
    node->maxSensorGain = node->expParams.maxGain;
    LOG_INFO(LOG_SENSOR,
             "sensorMode[%d]:minGain:%d,maxGain:%d,lineTime:%d,maxLineCnt(%u, %u, %u, %u), dim [w:%d h:%d] maxFps:%5.2f "
             "Tune Version: %d bayer pattern %d ",
             modeIdx, node->expParams.minGain, node->expParams.maxGain, node->lineTime, node->expParams.maxLineCnt[0],
             node->expParams.maxLineCnt[1], node->expParams.maxLineCnt[2], node->expParams.maxLineCnt[3], mode.width,
             mode.height, static_cast<double>(mode.maxFps), tune->tuneVersion.check, node->bayerPattern);

    if (node->pActuatorDrv != nullptr) {
        node->hasActuator = 1;
        node->actuatorType = node->pActuatorDrv->actuatorType;
        node->focusMinPos = static_cast<u16>(node->pActuatorDrv->focusStartPos);
        node->focusMaxPos = static_cast<u16>(node->pActuatorDrv->focusMaxPos);
    }
    for (u32 i = 0; i < SENSOR_EXP_IDX_NUM; i++) {
        node->testLineCnt[i] = k_testLines;
        node->testGain[i] = k_testGain;
        node->pendingLineCnt[i] = k_pendingLines[i];
    }
    node->testFileWritten = 0;
    // Published before the controllers exist, so Sensor_Destroy can find the node if creating one
    // fails. For the same reason the other operations must test their controller pointers.
    init->pSensorNode = node;
    LOG_INFO(LOG_SENSOR, "Sensor acquire Done %p hdr mode = %d , resMode = %d", static_cast<void *>(node),
             node->hdrMode, modeIdx);
    // Without a usable mode the node stays published (its operations skip) but drives nothing.
    if (!valid) return RET_BAD_VALUE;
    return Create_Controllers(node, init);
}

s32 Sensor_Query(frame_init_data_t *pInitData)
{
    sensor_node_t *node = Node_Of(pInitData);
    if (node == nullptr || node->pSensorCtrl == nullptr) return RET_NOTHING_TO_DO;
    // Results are combined with a bitwise OR and the remaining controllers are still queried after
    // a failure. Read the result as zero or non-zero only: -22 | -12 is -2, a code nobody
    // returned.
    s32 res = Ret_Normalise(Sensor_Ctrl_Query(node->pSensorCtrl));
    if (node->pActuatorCtrl != nullptr && node->pActuatorCtrl->Query != nullptr)
        res |= Ret_Normalise(node->pActuatorCtrl->Query(node->pActuatorCtrl));
    if (node->pCsiCtrl != nullptr) res |= Ret_Normalise(CSI_Ctrl_Query(node->pCsiCtrl));
    return res;
}

// Takes the start exposure from the context, fits frame length and line limits to the requested
// rate, then submits power-up and the first register lists unless the camera is offline. Needs a
// node whose sensor controller was created.
s32 Sensor_Initial(frame_init_data_t *pInitData)
{
    sensor_node_t *node = Node_Of(pInitData);
    if (node == nullptr || node->pSensorCtrl == nullptr || node->pSensorMode == nullptr) return RET_NOTHING_TO_DO;
    frame_init_data_t *init = pInitData;
    const sensor_mode_t &mode = *node->pSensorMode;
    sensor_exp_state_t &st = node->expState;
    node->multiCamMode = init->multiCamMode;
    node->frameDelay = Capped_Frame_Delay(node->camId, node->pSensorDrv->expDelay + k_ispDelayAtSensorInit);
    st.gainIndividualEn = 1;

    for (u32 i = 0; i < SENSOR_EXP_IDX_NUM; i++) {
        // Gains below 1.0 are raised to 1.0, which also keeps the ratio divisors below above zero.
        st.sensorGain[i] = std::max<u32>(init->initSensorGain[i], SENSOR_GAIN_ONE);
        st.lineCnt[i] = init->initExpLine[i] != 0 ? init->initExpLine[i] : k_startLinesIfZero;
    }
    // Three ratios between four neighbouring exposures, each exposure being lines times gain. Long
    // 1000 lines and mid 250 at equal gain give 16384, which is 4.0.
    for (u32 i = 0; i < 3; i++) {
        const u64 a = static_cast<u64>(st.lineCnt[i]) * st.sensorGain[i];
        const u64 b = static_cast<u64>(st.lineCnt[i + 1]) * st.sensorGain[i + 1];
        node->expRatio[i] = static_cast<u32>(std::min<u64>(Ratio64(a, b), 0xFFFFFFFFu));
    }
    LOG_INFO(LOG_SENSOR, "CID:%d, initLineCnt(%u, %u, %u, %u),initGain(%u, %u, %u, %u)", node->camId, st.lineCnt[0],
             st.lineCnt[1], st.lineCnt[2], st.lineCnt[3], st.sensorGain[0], st.sensorGain[1], st.sensorGain[2],
             st.sensorGain[3]);

    const float r = node->targetFps;
    // Line time in nanoseconds: 60681 becomes about 14814.7. 1e9 divided by rate times this is
    // then the number of lines in one frame.
    const float t = static_cast<float>(node->lineTime) * 1000.0f / static_cast<float>(SENSOR_LINE_TIME_SCALE);
    const float x = r * t;
    const u32 margin = mode.frameLengthMargin;
    u32 *maxL = &node->expParams.maxLineCnt[SENSOR_EXP_IDX_LONG];
    const u32 maxM = node->expParams.maxLineCnt[SENSOR_EXP_IDX_MID];
    const u32 maxS = node->expParams.maxLineCnt[SENSOR_EXP_IDX_SHORT];
    // A usable request pins both rate limits to the same value, so the frame rate is fixed. The
    // upper test must read maxFps before it is overwritten.
    if (r >= 1.0f && r <= st.maxFps && node->hdrMode <= SENSOR_HDR_MODE_DOL3) {
        st.maxFps = r;
        st.minFps = r;
        const float kx = static_cast<float>(Sensor_Line_Time_Factor(node->hdrMode)) * x;
        // The line time was already divided by the HDR factor, so multiplying it back gives a
        // frame length in the mode's own units: 2250 lines at 30 fps become 2700 at 25 fps.
        // perRate leaves the factor out and counts the lines all exposures share, 5400 for DOL2.
        st.defaultFrameLength = kx == 0.0f ? 1000000000u : Float_To_U32((1e9f + kx / 2.0f) / kx);
        const u32 perRate = x == 0.0f ? 1000000000u : Float_To_U32(1e9f / x);
        // The long exposure gets what the margin and the shorter exposures leave over. With 5400
        // shared lines, a margin of 8 and a mid limit of 500, DOL2 allows 4892.
        if (node->hdrMode == SENSOR_HDR_MODE_NORMAL)
            *maxL = Sub_Floor(st.defaultFrameLength, margin);
        else if (node->hdrMode == SENSOR_HDR_MODE_DOL2)
            *maxL = Sub_Floor(perRate, margin + maxM);
        else
            *maxL = Sub_Floor(perRate, margin + maxM + maxS);
        LOG_INFO(LOG_SENSOR, "CID:%d, defaultFrameLength:%d, maxLineCntLong:%d, lineExposureTime:%6.4f, targetFps:%f",
                 node->camId, st.defaultFrameLength, *maxL, static_cast<double>(t), static_cast<double>(r));
    } else if (r < 1.0f && node->hdrMode == SENSOR_HDR_MODE_NORMAL && node->multiCamMode == 0) {
        // A request below 1 fps in single-camera normal mode fixes no rate. The default frame
        // length stays the mode's, while the long limit grows to a frame at the minimum rate: at
        // 14814.7 ns per line, 15 fps and a margin of 8, that is 4492 lines.
        st.defaultFrameLength = mode.frameLength;
        const float y = st.minFps * t;
        *maxL = y == 0.0f ? 1000000000u - margin : Float_To_U32((1e9f + y / 2.0f) / y - static_cast<float>(margin));
    }
    // A stitched mode takes each exposure of its set in a frame of its own, at the mode's frame
    // length (its rate is never adjusted): as in the normal mode no exposure may be longer than that
    // frame less the margin, or the shutter position wraps and the frame comes out black.
    if (node->hdrMode == SENSOR_HDR_MODE_STITCH2 || node->hdrMode == SENSOR_HDR_MODE_STITCH3) {
        const u32 cap = Sub_Floor(st.frameLength, margin);
        // Applies to all four exposures and only ever lowers a limit.
        for (u32 &m : node->expParams.maxLineCnt) m = std::min(m, cap);
    }

    if (!Offline(node)) {
        // The order matters: power steps for sensor and actuator come first because an unpowered
        // chip takes no register writes, and the mode list follows the sensor's initial list.
        Sensor_Ctrl_Prepare_Power_Cmd(node->pSensorCtrl);
        actuator_ctrl_t *act = node->pActuatorCtrl;
        if (act != nullptr && act->Prepare_Power_Cmd != nullptr) act->Prepare_Power_Cmd(act);
        Sensor_Ctrl_Initialize(node->pSensorCtrl, node->frameDelay);
        if (act != nullptr && act->Initialize != nullptr) act->Initialize(act);
        Sensor_Configure_Mode(node->pSensorCtrl, node->pSensorMode);
    }
    return RET_OK;
}

s32 Sensor_Prepare_Stream_On(frame_init_data_t *pInitData)
{
    sensor_node_t *node = Node_Of(pInitData);
    if (node == nullptr || node->pSensorCtrl == nullptr) return RET_NOTHING_TO_DO;
    // A step of 0 in the context is taken as 1.
    node->frameStep = pInitData->frameStep != 0 ? pInitData->frameStep : 1;
    Mutex_OS_Lock(node->pNodeLock);
    // Nothing submitted before this stream-on is in effect in it.
    node->submittedNum = 0;
    // Clears the remembered exposure of the last run, so the first frames report the start
    // exposure instead.
    node->effValid = 0;
    Mutex_OS_Unlock(node->pNodeLock);
    if (!Offline(node)) {
        // The receiver is set up before the sensor's stream-on list is submitted, so it is
        // configured when data arrives.
        if (node->pCsiParams != nullptr && node->pCsiCtrl != nullptr) {
            const csi_ctrl_config_t cfg = {node->pSensorMode->linkRate};
            Mipi_CSI_Configure(node->pCsiCtrl, 1, &cfg);
        }
        // The event thread can change the exposure state, so the fill and the copy of the start
        // values are made under one lock.
        Mutex_OS_Lock(node->pNodeLock);
        // Must precede the fill, so the stream starts at the default frame length and not at one
        // left over from an earlier exposure.
        node->expState.frameLength = node->expState.defaultFrameLength;
        Sensor_Update_Exposure(node->pSensorCtrl, &node->expState);
        for (u32 i = 0; i < SENSOR_EXP_IDX_NUM; i++) {
            // Copied after the fill, which takes the state by non-const pointer, so these are the
            // values as the fill left them.
            node->startGain[i] = node->expState.sensorGain[i];
            node->startLineCnt[i] = node->expState.lineCnt[i];
        }
        Mutex_OS_Unlock(node->pNodeLock);
        // Must follow Sensor_Update_Exposure, because it also submits the exposure list filled
        // there.
        Sensor_Ctrl_Stream_On(node->pSensorCtrl);
    }
    return RET_OK;
}

s32 Sensor_Pre_Stream_Off(frame_init_data_t *pInitData)
{
    sensor_node_t *node = Node_Of(pInitData);
    if (node == nullptr || node->pCsiCtrl == nullptr) return RET_NOTHING_TO_DO;
    // Goes by the mode alone and not by Offline(), so in mode 1 the CSI interrupts are left as
    // they are.
    if (node->ddrOfflineMode == 1) return RET_OK;
    return CSI_Disable_Irq(node->pCsiCtrl);
}

s32 Sensor_Prepare_Stream_Off(frame_init_data_t *pInitData)
{
    sensor_node_t *node = Node_Of(pInitData);
    if (node == nullptr || node->pSensorCtrl == nullptr) return RET_NOTHING_TO_DO;
    // The sensor is told to stop before its receiver is switched off. The receiver is switched off
    // for offline cameras too.
    if (!Offline(node)) Sensor_Ctrl_Stream_Off(node->pSensorCtrl);
    if (node->pCsiCtrl != nullptr) {
        const csi_ctrl_config_t cfg = {node->pSensorMode != nullptr ? node->pSensorMode->linkRate : 0};
        Mipi_CSI_Configure(node->pCsiCtrl, 0, &cfg);
    }
    return RET_OK;
}

s32 Sensor_Handle_Events(frame_init_data_t *pInitData, node_event_work_t *pEvtWork)
{
    if (pInitData == nullptr || pEvtWork == nullptr) {
        LOG_ERR(LOG_SENSOR, "Error! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    node_event_t *evt = &pEvtWork->evt;
    const u32 id = evt->evtId;
    // Ids that belong to other nodes are not an error. Ids in the gaps between the ranges, such as
    // 0x10108, pass this test but match no branch below and stay pending.
    if (id < SENSOR_MOTOR_EVT_MIN || id > SENSOR_API_EVT_MAX) return RET_OK;
    sensor_node_t *node = Node_Of(pInitData);
    if (node == nullptr) return RET_NOTHING_TO_DO;
    LOG_DBG(LOG_SENSOR, "status = %u, camId = %u, evtId = 0x%x, evtDirection = %u, evtData = %u", evt->status,
            evt->camId, id, evt->dirt, evt->data);
    // An event already served is not run a second time.
    if (evt->status != META_EVT_STATUS_PENDING) return RET_OK;
    LOG_DBG(LOG_SENSOR, "evtId 0x%x", id);
    Mutex_OS_Lock(node->pNodeLock);
    if (id <= SENSOR_MOTOR_EVT_MAX) {
        actuator_ctrl_t *act = node->pActuatorCtrl;
        if (node->hasActuator != 0 && act != nullptr && act->Handle_API != nullptr) {
            act->Handle_API(act, evt);
            LOG_DBG(LOG_SENSOR, "evtId = %u, evtData = %u", id, evt->data);
        } else {
            LOG_WARN(LOG_SENSOR, "CID:%d, There is no valid motor, all motor APIs can't read and write!!", node->camId);
        }
        // Also set when there is no motor, so the request does not stay pending on a camera that
        // can never serve it.
        evt->status = META_EVT_STATUS_HANDLED;
    } else if (id >= SENSOR_EMPTY_EVT_MIN && id <= SENSOR_EMPTY_EVT_MAX) {
        LOG_WARN(LOG_SENSOR, "empty function !");
    } else if (id >= SENSOR_API_EVT_MIN) {
        // A node whose acquire failed can be published without a controller; its event is left
        // pending.
        if (node->pSensorCtrl != nullptr) {
            // Runs with the node lock held, so the manual exposure change cannot interleave with a
            // frame in Sensor_Execute.
            Sensor_Special_API_Handle_V2(node, pEvtWork);
            LOG_DBG(LOG_SENSOR, "pEvtevtId = 0x%x, evtData = %u", id, evt->data);
            evt->status = META_EVT_STATUS_HANDLED;
        } else {
            LOG_WARN(LOG_SENSOR, "CID:%d, no sensor controller, event 0x%x left", node->camId, id);
        }
    }
    Mutex_OS_Unlock(node->pNodeLock);
    return RET_OK;
}

s32 Sensor_Dumping(frame_init_data_t *pInitData)
{
    sensor_node_t *node = Node_Of(pInitData);
    if (node == nullptr) return RET_NOTHING_TO_DO;
    const u64 flag = pInitData->dumpFlag;
    // The flag 0x4400000000000000 selects group 4 with the JSON bit set. Another group returns
    // before anything is written.
    const u32 group = static_cast<u32>(flag >> DUMP_GROUP_SHIFT);
    if (group != DUMP_GROUP_SENSOR) return RET_NOTHING_TO_DO;
    const u32 json = static_cast<u32>((flag >> DUMP_JSON_BIT) & 1u);
    LOG_INFO(LOG_SENSOR, "dumpFlag 0x%" PRIx64 ", dumpGroup %u", static_cast<uint64_t>(flag), group);
    LOG_INFO(LOG_SENSOR, "dumpJson %u", json);
    if (json == 0) return RET_OK;
    // A failed write is reported and the other files are still written.
    struct dump_file {
        // One row per output file: header chooses between the C header writer and the JSON writer,
        // and kind tells the writer which parameter set it gets.
        const char *path;
        bool header;
        u32 kind;
        void *set;
    } files[] = {
        {SENSOR_DUMP_TUNING_JSON, false, PARAMS_KIND_TUNING, node->pTuneParams},
        {SENSOR_DUMP_CALIBRATION_JSON, false, PARAMS_KIND_CALIBRATION, node->pCalibParams},
        {SENSOR_DUMP_TUNING_HEADER, true, PARAMS_KIND_TUNING, node->pTuneParams},
        {SENSOR_DUMP_CALIBRATION_HEADER, true, PARAMS_KIND_CALIBRATION, node->pCalibParams},
    };
    for (const dump_file &f : files) {
        // Sensor_Acquire insists on a tuning set but not on calibration, so the calibration rows
        // can be empty.
        if (f.set == nullptr) {
            LOG_WARN(LOG_SENSOR, "CID:%d, no parameter set for %s", node->camId, f.path);
            continue;
        }
        const s32 res = f.header ? Print_Struct(f.set, f.kind, f.path) : Params_To_Json_File(f.path, f.kind, f.set);
        if (res != RET_OK) LOG_ERR(LOG_SENSOR, "CID:%d, dump %s failed, res = %d", node->camId, f.path, res);
    }
    return RET_OK;
}

// Releases controllers, lock and node in that order. The lock is not taken first, so no request or
// event may still be using the node.
s32 Sensor_Destroy(frame_init_data_t *pInitData)
{
    sensor_node_t *node = Node_Of(pInitData);
    if (node == nullptr) {
        LOG_ERR(LOG_SENSOR, "First init Not need free memory!");
        return RET_BAD_VALUE;
    }
    if (node->pCsiCtrl != nullptr) CSI_Ctrl_Destory(&node->pCsiCtrl);
    if (node->pSensorCtrl != nullptr) Sensor_Ctrl_Destory(&node->pSensorCtrl);
    if (node->pActuatorCtrl != nullptr && node->pActuatorCtrl->Destory != nullptr)
        node->pActuatorCtrl->Destory(&node->pActuatorCtrl);
    Mutex_OS_Destroy(&node->pNodeLock);
    // Matches the placement new in Sensor_Acquire; freeing the memory alone would not run the
    // destructor.
    node->~sensor_node_t();
    Mem_OS_Free(&node);
    // Without this the context would keep a dangling pointer. With it, later operations find no
    // node and a second destroy returns an error.
    pInitData->pSensorNode = nullptr;
    LOG_INFO(LOG_SENSOR, "Free memory successful!");
    return RET_OK;
}

namespace {

// Filled by position, so the entries must keep the order of node_ops_t, and an unused operation
// needs its nullptr to hold the place.
node_ops_t SensorNodeOps = {
    Sensor_Acquire,
    Sensor_Query,
    Sensor_Initial,
    Sensor_Prepare_Stream_On,
    Sensor_Handle_Events,
    Sensor_Execute,
    nullptr,  // Flush: nothing to give back
    Sensor_Pre_Stream_Off,
    Sensor_Prepare_Stream_Off,
    Sensor_Destroy,
    Sensor_Dumping,
};

}  // namespace

// One table serves all cameras; per-camera state lives in the node that each call finds through
// its context.
node_ops_t *Get_Sensor_Node_Ops(void) { return &SensorNodeOps; }
