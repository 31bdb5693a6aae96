// The sensor node's per-frame work: the exposure in effect, the AF request, the AE result turned
// into line counts, sensor gains and a residual ISP gain per HDR mode, the submission with the
// frame delay, and the frame's completion.
#include <algorithm>

#include "log.h"
#include "sensor_node.h"

namespace {

constexpr u32 k_one = SENSOR_GAIN_ONE;

u32 To_U32(u64 v) { return static_cast<u32>(std::min<u64>(v, 0xFFFFFFFFu)); }

// Ratio of x to y with 32-bit operands, 4096 = 1.
u32 Ratio32(u32 x, u32 y) { return Sensor_Round_Div(x * SENSOR_ISP_GAIN_ONE, y); }
// Ratio of x to y with 64-bit operands.
u32 Ratio64(u64 x, u64 y) { return To_U32(Sensor_Round_Div64(x * SENSOR_ISP_GAIN_ONE, y)); }

// total / g: the part of the total gain the sensor gain g leaves to the ISP, 4096 = 1.
u32 Total_Over(u32 total, u32 g)
{
    if (g == 0) return To_U32(static_cast<u64>(total) * SENSOR_ISP_GAIN_ONE);
    return To_U32((static_cast<u64>(total) * SENSOR_ISP_GAIN_ONE + g / 2) / g);
}

struct exp_step {
    sensor_node_t *node;
    frame_data_t *fd;
    const frame_ae_result_t *ae;
    sensor_exp_state_t *st;

    u32 Clamp(u32 g) const { return std::min(g, node->expParams.maxGain); }
    // A / g via G: the ISP gain A corrected by what the sensor made of the requested gain G.
    u32 Via(u32 a, u32 g, u32 G) const { return To_U32(Sensor_Round_Div64(static_cast<u64>(Clamp(G)) * a, g)); }
    void Fps() const { Sensor_Adjust_Fps(st, node->pSensorMode); }
    void Fill() const { Sensor_Update_Exposure(node->pSensorCtrl, st); }
    // A gain below 1.0 from the fill is an error of the description.
    void Check(u32 idx) const
    {
        if (st->sensorGain[idx] >= k_one) return;
        LOG_ERR(LOG_SENSOR, "CID:%d, Sensor driver return sensor gain(%d) error!! must greater than 1024.", node->camId,
                st->sensorGain[idx]);
        st->sensorGain[idx] = k_one;
    }
    void Raise(u32 idx) const { st->sensorGain[idx] = std::max(st->sensorGain[idx], k_one); }
    // The n - 1 shorter exposures take the long exposure's gain as filled (at least 1.0).
    void Follow_Long(u32 n) const
    {
        Check(0);
        for (u32 i = 1; i < n; i++) st->sensorGain[i] = st->sensorGain[0];
    }
    // Exposure i over exposure i + 1, lines times gain, 4096 = 1.
    u32 Gained_Ratio(u32 i) const
    {
        return Ratio64(static_cast<u64>(st->lineCnt[i]) * st->sensorGain[i],
                       static_cast<u64>(st->lineCnt[i + 1]) * st->sensorGain[i + 1]);
    }
    u32 Frame() const { return fd->frameNum.load(std::memory_order_relaxed); }
    void Lines(u32 n) const
    {
        for (u32 i = 0; i < n; i++) st->lineCnt[i] = ae->expLine[i];
    }
};

void Normal_Mode_Exposure_Update(const exp_step &s)
{
    sensor_exp_state_t &st = *s.st;
    st.sensorGain[SENSOR_EXP_IDX_LONG] = s.Clamp(s.ae->totalGain);
    s.Lines(1);
    s.Fps();
    s.Fill();
    s.Raise(SENSOR_EXP_IDX_LONG);
    s.node->ispGain = Total_Over(s.ae->totalGain, st.sensorGain[0]);
    LOG_INFO(LOG_SENSOR, "CID:%d,FrameN:%6d,Exp/SensorGain/ISPGain(%4d,%6d,%5d), FL:(%4d)", s.node->camId, s.Frame(),
             st.lineCnt[0], st.sensorGain[0], s.node->ispGain, st.frameLength);
}

void DOL2_Mode_Exposure_Update(const exp_step &s)
{
    sensor_exp_state_t &st = *s.st;
    st.sensorGain[0] = s.Clamp(s.ae->totalGain);
    s.Lines(2);
    s.Fps();
    s.Fill();
    s.Follow_Long(2);
    s.node->ispGain = Total_Over(s.ae->totalGain, st.sensorGain[0]);
    s.node->expRatio[0] = Ratio32(st.lineCnt[0], st.lineCnt[1]);
    LOG_INFO(LOG_SENSOR, "CID:%d,FrameN:%6d,Exp_L_M/SensorGain/ISPGain((%4d,%3d),%6d,%5d) FL:%d", s.node->camId,
             s.Frame(), st.lineCnt[0], st.lineCnt[1], st.sensorGain[0], s.node->ispGain, st.frameLength);
}

void DOL2_Mode_Exposure_Update_V2(const exp_step &s)
{
    sensor_exp_state_t &st = *s.st;
    const u32 *G = s.ae->sensorGain;
    st.sensorGain[0] = s.Clamp(G[0]);
    st.sensorGain[1] = s.Clamp(G[1]);
    s.Lines(2);
    s.Fps();
    s.Fill();
    s.Check(0);
    s.Check(1);
    const u32 a = s.ae->ispGain;
    s.node->ispGain = s.ae->dol2LongRef != 0 ? s.Via(a, st.sensorGain[0], G[0]) : s.Via(a, st.sensorGain[1], G[1]);
    s.node->expRatio[0] = s.Gained_Ratio(0);
    LOG_INFO(LOG_SENSOR, "CID:%d,FrameN:%6d,Exp_L_M/SensorGain_L_M/ISPGain((%4d,%3d),(%6d,%6d),%5d) FL:%d",
             s.node->camId, s.Frame(), st.lineCnt[0], st.lineCnt[1], st.sensorGain[0], st.sensorGain[1],
             s.node->ispGain, st.frameLength);
}

void DOL3_Mode_Exposure_Update(const exp_step &s)
{
    sensor_exp_state_t &st = *s.st;
    st.sensorGain[0] = s.Clamp(s.ae->totalGain);
    s.Lines(3);
    s.Fps();
    s.Fill();
    s.Follow_Long(3);
    s.node->ispGain = Total_Over(s.ae->totalGain, st.sensorGain[0]);
    s.node->expRatio[0] = Ratio32(st.lineCnt[0], st.lineCnt[1]);
    s.node->expRatio[1] = Ratio32(st.lineCnt[1], st.lineCnt[2]);
    LOG_INFO(LOG_SENSOR, "CID:%d,FrameN:%6d,Exp_L_M_S/SensorGain/ISPGain((%4d,%3d,%3d),%6d,%5d) FL:%d", s.node->camId,
             s.Frame(), st.lineCnt[0], st.lineCnt[1], st.lineCnt[2], st.sensorGain[0], s.node->ispGain,
             st.frameLength);
}

void DOL3_Mode_Exposure_Update_V2(const exp_step &s)
{
    sensor_exp_state_t &st = *s.st;
    const u32 *G = s.ae->sensorGain;
    for (u32 i = 0; i < 3; i++) st.sensorGain[i] = s.Clamp(G[i]);
    s.Lines(3);
    s.Fps();
    s.Fill();
    for (u32 i = 0; i < 3; i++) s.Check(i);
    const u32 first = s.Via(s.ae->ispGain, st.sensorGain[1], G[1]);
    s.node->ispGain = s.Via(first, st.sensorGain[2], G[2]);
    s.node->expRatio[0] = s.Gained_Ratio(0);
    s.node->expRatio[1] = s.Gained_Ratio(1);
    LOG_INFO(LOG_SENSOR,
             "CID:%d,FrameN:%6d,Exp_L_M_S/SensorGain_L_M_S/ISPGain((%4d,%3d,%3d),(%6d,%6d,%6d),%5d) FL:%d,(%d,%d,%d,%d)",
             s.node->camId, s.Frame(), st.lineCnt[0], st.lineCnt[1], st.lineCnt[2], st.sensorGain[0],
             st.sensorGain[1], st.sensorGain[2], s.node->ispGain, st.frameLength, s.ae->totalGain, s.Clamp(G[0]),
             s.Clamp(G[1]), s.Clamp(G[2]));
}

// The sensor takes one exposure per frame (L0 with the applied gain); the state then describes
// the stitched set for the other nodes.
void Frame_Stitch_Mode_Exposure_Update(const exp_step &s)
{
    sensor_exp_state_t &st = *s.st;
    const frame_ae_result_t *ae = s.ae;
    const bool individual = ae->gainIndividualEn != 0;
    const bool stitch3 = s.node->hdrMode == SENSOR_HDR_MODE_STITCH3;
    st.sensorGain[0] = individual ? ae->sensorGain[0] : s.Clamp(ae->totalGain);
    st.lineCnt[0] = ae->expLine[0];
    s.Fill();
    s.Raise(0);
    const u32 appliedGain = st.sensorGain[0];
    if (!individual) {
        s.node->ispGain = Total_Over(ae->totalGain, appliedGain);
    } else if ((!stitch3 && ae->expLine[1] == ae->expLine[0]) || (stitch3 && ae->expLine[2] == ae->expLine[0])) {
        s.node->ispGain = s.Via(ae->ispGain, appliedGain, ae->sensorGain[0]);
    }
    // Each exposure of the set keeps its own sensor gain: the shared one the frames take without
    // individual gains, else the AE's gain of that exposure. Left at 1.0, the ratios (and so the
    // combiner's weights) would be too large by the gain and the picture darker by as much.
    const auto setGain = [&](u32 i) { return std::max(individual ? s.Clamp(ae->sensorGain[i]) : appliedGain, k_one); };
    st.sensorGain[0] = individual ? ae->sensorGain[3] : appliedGain;
    st.sensorGain[1] = setGain(1);
    st.sensorGain[2] = stitch3 ? setGain(2) : st.sensorGain[1];
    st.lineCnt[0] = ae->expLine[3];
    st.lineCnt[1] = ae->expLine[1];
    st.lineCnt[2] = stitch3 ? ae->expLine[2] : 0;
    s.node->expRatio[0] = s.Gained_Ratio(0);
    if (stitch3)
        s.node->expRatio[1] = s.Gained_Ratio(1);
    LOG_INFO(LOG_SENSOR,
             "CID:%d,FrameN:%6d,ExpL/M/S/SGainL/M/S/ISPGain((%4d,%3d,%3d),(%6d,%6d,%6d),%5d),lmRatio:%5.2f,msRatio:%5.2f, "
             "applyExp_Gain:%4d,%5d",
             s.node->camId, s.Frame(), st.lineCnt[0], st.lineCnt[1], st.lineCnt[2], st.sensorGain[0],
             st.sensorGain[1], st.sensorGain[2], s.node->ispGain, s.node->expRatio[0] / 4096.0,
             s.node->expRatio[1] / 4096.0, ae->expLine[0], appliedGain);
}

void DOL4_Mode_Exposure_Update(const exp_step &s)
{
    sensor_exp_state_t &st = *s.st;
    st.sensorGain[0] = s.Clamp(s.ae->totalGain);
    s.Lines(3);
    s.Fill();
    s.Follow_Long(4);
    s.node->ispGain = Total_Over(s.ae->totalGain, st.sensorGain[0]);
    for (u32 i = 0; i < 3; i++) s.node->expRatio[i] = Ratio32(st.lineCnt[i], st.lineCnt[i + 1]);
    LOG_INFO(LOG_SENSOR, "CID:%d,FrameN:%6d,Exp_L_M_S_VS/SensorGain/ISPGain((%4d,%3d,%3d,%3d),%6d,%5d) FL:%d",
             s.node->camId, s.Frame(), st.lineCnt[0], st.lineCnt[1], st.lineCnt[2], st.lineCnt[3], st.sensorGain[0],
             s.node->ispGain, st.frameLength);
}

void DOL4_Mode_Exposure_Update_V2(const exp_step &s)
{
    sensor_exp_state_t &st = *s.st;
    const u32 *G = s.ae->sensorGain;
    for (u32 i = 0; i < 4; i++) st.sensorGain[i] = s.Clamp(G[i]);
    s.Lines(3);
    s.Fill();
    for (u32 i = 0; i < 4; i++) s.Check(i);
    const u32 first = s.Via(s.ae->ispGain, st.sensorGain[1], G[1]);
    s.node->ispGain = s.Via(first, st.sensorGain[3], G[3]);
    for (u32 i = 0; i < 3; i++)
        s.node->expRatio[i] = s.Gained_Ratio(i);
    LOG_INFO(LOG_SENSOR,
             "CID:%d,FrameN:%6d,Exp_L_M_S/SensorGain_L_M_S/ISPGain((%4d,%3d,%3d,%3d),(%6d,%6d,%6d,%6d),%5d) FL:%d",
             s.node->camId, s.Frame(), st.lineCnt[0], st.lineCnt[1], st.lineCnt[2], st.lineCnt[3], st.sensorGain[0],
             st.sensorGain[1], st.sensorGain[2], st.sensorGain[3], s.node->ispGain, st.frameLength);
}

void Hdr_Mode_Update(const exp_step &s)
{
    const bool individual = s.ae->gainIndividualEn != 0;
    switch (s.node->hdrMode) {
    case SENSOR_HDR_MODE_NORMAL: Normal_Mode_Exposure_Update(s); break;
    case SENSOR_HDR_MODE_DOL2:
        individual ? DOL2_Mode_Exposure_Update_V2(s) : DOL2_Mode_Exposure_Update(s);
        break;
    case SENSOR_HDR_MODE_DOL3:
        individual ? DOL3_Mode_Exposure_Update_V2(s) : DOL3_Mode_Exposure_Update(s);
        break;
    case SENSOR_HDR_MODE_STITCH2:
    case SENSOR_HDR_MODE_STITCH3: Frame_Stitch_Mode_Exposure_Update(s); break;
    case SENSOR_HDR_MODE_DOL4:
        individual ? DOL4_Mode_Exposure_Update_V2(s) : DOL4_Mode_Exposure_Update(s);
        break;
    default: break;
    }
}

// The AE's frame-rate request, taken when it lies below the rate in force (the configured one, or
// an earlier request's) and inside the mode's range: anti-flicker never runs the sensor faster
// than the camera was set to.
void Frame_Rate_Request(sensor_node_t *node, const frame_ae_result_t *ae)
{
    const sensor_mode_t &mode = *node->pSensorMode;
    if (ae->fpsReq != 1) return;
    const float inForce = node->expState.maxFps;
    const u32 ceiling = static_cast<u32>(inForce > 0.0f ? inForce : 0.0f) * 100u;
    if (!(ae->fps100 < ceiling && ae->fps100 > 500)) return;
    const float f = static_cast<float>(ae->fps100) / 100.0f;
    if (f > mode.minFps + 0.5f && f < mode.maxFps - 0.5f)
        Sensor_Update_Max_Fps(&node->expState, &mode, node->lineTime, f);
}

u32 Exp_Time_Us(u32 lines, u32 lineTime)
{
    return To_U32((static_cast<u64>(lines) * lineTime + SENSOR_LINE_TIME_SCALE / 2) / SENSOR_LINE_TIME_SCALE);
}

// The submission in effect at a frame whose exposure the sensor took at `latest` at the latest:
// the newest one submitted for `latest` or before that the sensor did not refuse or set aside.
// None when nothing the node remembers qualifies (*older: it remembers too little to say).
const sensor_submission_t *In_Effect(const sensor_node_t *node, s64 latest, bool *older)
{
    const u32 n = node->submittedNum;
    const u32 kept = std::min(n, SENSOR_SUBMIT_HISTORY_NUM);
    for (u32 k = 1; k <= kept; k++) {
        const sensor_submission_t &e = node->submitted[(n - k) % SENSOR_SUBMIT_HISTORY_NUM];
        if (static_cast<s64>(e.frameNum) > latest) continue;
        if (Sensor_Ctrl_Is_Frame_Set_Aside(node->pSensorCtrl, e.frameNum)) continue;
        return &e;
    }
    *older = n > SENSOR_SUBMIT_HISTORY_NUM;
    return nullptr;
}

// Step 1: what is in effect for the frame, and the actuator's positions.
void Start_Frame(sensor_node_t *node, frame_data_t *fd)
{
    frame_init_data_t *init = fd->pInitData;
    const u32 frame = fd->frameNum.load(std::memory_order_relaxed);
    LOG_TRACE(LOG_SENSOR, "E %u - %u", node->camId, frame);
    const u32 d = node->frameDelay;
    const u32 step = node->frameStep != 0 ? node->frameStep : 1;
    // An exposure submitted for frame f is in effect from f + step x (d + 1) on. The record of that
    // frame may be gone: after dropped frames the pipeline hands their records back cleared, and the
    // sensor keeps running with the last exposure it took, so the node looks in its own submissions.
    // Signed, so frames just after stream-on do not wrap to huge numbers.
    const s64 latest = static_cast<s64>(frame) - static_cast<s64>(step) * (d + 1);
    bool older = false;
    const sensor_submission_t *src = In_Effect(node, latest, &older);
    for (u32 i = 0; i < SENSOR_EXP_IDX_NUM; i++) {
        if (src != nullptr) {
            fd->sensorGain[i] = src->gain[i];
            fd->expLine[i] = src->lineCnt[i];
            fd->expTime[i] = src->timeUs[i];
        } else if (older && node->effValid != 0) {
            // Everything remembered was set aside: nothing newer than the last frame's exposure
            // reached the sensor.
            fd->sensorGain[i] = node->effGain[i];
            fd->expLine[i] = node->effLineCnt[i];
            fd->expTime[i] = node->effTimeUs[i];
        } else {
            // Until the first submission takes effect the sensor runs with what it streamed on with.
            fd->sensorGain[i] = node->startGain[i];
            fd->expLine[i] = node->startLineCnt[i];
            fd->expTime[i] = Exp_Time_Us(node->startLineCnt[i], node->lineTime);
        }
        node->effGain[i] = fd->sensorGain[i];
        node->effLineCnt[i] = fd->expLine[i];
        node->effTimeUs[i] = fd->expTime[i];
    }
    node->effValid = 1;
    actuator_ctrl_t *act = node->pActuatorCtrl;
    if (act != nullptr) {
        if (init->afMode != 0 && act->Acquire_Motion_State != nullptr) act->Acquire_Motion_State(act);
        actuator_state_t as = {};
        if (Actuator_Ctrl_Get_State(act, &as) == RET_OK) {
            fd->zoomPos = static_cast<u16>(as.zoomPos);
            fd->focusPos = static_cast<u16>(as.focusPos);
            fd->zoomMoveDone = as.zoomMoveFinish;
            fd->focusMoveDone = as.focusMoveFinish;
            fd->focusRefusals = as.focusRefusals;
        }
    }
    fd->sensorStarted = 1;
    LOG_INFO(LOG_SENSOR,
             "CID:%u,FrameN:%6u,lineCount(%4u,%4u,%4u,%4u),sensorGain(%5d,%5d,%5d,%5d),zoom:%4u, focus:%4u, "
             "zoomMoveFinish:%u, focusMoveFinish:%u",
             node->camId, frame, fd->expLine[0], fd->expLine[1], fd->expLine[2], fd->expLine[3], fd->sensorGain[0],
             fd->sensorGain[1], fd->sensorGain[2], fd->sensorGain[3], fd->zoomPos, fd->focusPos, fd->zoomMoveDone,
             fd->focusMoveDone);
}

// Step 2: the AF targets to the actuator.
void Af_Request(sensor_node_t *node, frame_data_t *fd)
{
    const frame_init_data_t *init = fd->pInitData;
    const u32 frame = fd->frameNum.load(std::memory_order_relaxed);
    if (init->afMode != 0) {
        const frame_af_result_t &af = fd->afResult;
        LOG_INFO(LOG_SENSOR, "CID:%u, FrameN:%6u, afMode %u, zoom:%4u, focus:%4u", node->camId, frame, init->afMode,
                 af.zoomTarget, af.focusTarget);
        actuator_ctrl_t *act = node->pActuatorCtrl;
        if (act != nullptr && act->Process_Request != nullptr) {
            const actuator_request_t req = {frame, af.focusTarget, af.zoomTarget, af.homeReq};
            act->Process_Request(act, &req);
        }
    }
    fd->afApplied = 1;
}

// Step 3: the exposure of the frame.
s32 Exposure_Step(sensor_node_t *node, frame_data_t *fd)
{
    frame_init_data_t *init = fd->pInitData;
    const frame_ae_result_t *ae = &fd->aeResult;
    const u32 frame = fd->frameNum.load(std::memory_order_relaxed);
    sensor_exp_state_t &st = node->expState;
    node->pSensorCtrl->offline.store(node->ddrOfflineMode);
    st.gainIndividualEn = ae->gainIndividualEn;
    node->aeEnable = init->aeMode;
    // Written only when it changes: the SW3A node's event thread reads the exposure limits while
    // frames run, and a rewrite of the same value every frame would race with that read.
    const u32 maxGain = node->ddrOfflineMode == 1 && init->aeMode == 1 ? node->expParams.minGain : node->maxSensorGain;
    if (node->expParams.maxGain != maxGain) node->expParams.maxGain = maxGain;

    if (init->senTestMode != 0) {
        Sensor_Test(fd);
    } else if (node->aeEnable != 0) {
        Frame_Rate_Request(node, ae);
        Hdr_Mode_Update({node, fd, ae, &st});
    }
    const s32 res = Sensor_Apply_Exposure(node->pSensorCtrl, frame);

    frame_sensor_exp_t &sub = fd->sensorExp;
    for (u32 i = 0; i < SENSOR_EXP_IDX_NUM; i++) {
        node->appliedGain[i] = st.gainIndividualEn != 0 ? st.sensorGain[i] : st.sensorGain[SENSOR_EXP_IDX_LONG];
        sub.sensorGain[i] = node->appliedGain[i];
        sub.expLine[i] = st.lineCnt[i];
        if (node->aeEnable != 0) node->expTimeUs[i] = Exp_Time_Us(st.lineCnt[i], node->lineTime);
        sub.expTime[i] = node->expTimeUs[i];
    }

    u32 g = node->ispGain;
    const tune_params_t *tune = node->pTuneParams;
    if (tune != nullptr) {
        const tune_isp_gain_range_t &range = tune->ispParams.gainRange;
        g = std::max(std::min(g, range.maxDigitalGain), range.minDigitalGain);
    }
    if (node->bayerPattern == SENSOR_BAYER_RGBIR) {
        const u64 p = static_cast<u64>(g) * ae->rgbirFactor;
        g = To_U32((p > ~0ull - 2048 ? p : p + 2048) >> 12);
    }
    if (node->aeEnable == 0) g = ae->manualIspGain;
    sub.ispGain = g;
    fd->lineTime = node->lineTime;
    for (u32 i = 0; i < 3; i++) sub.expRatio[i] = node->expRatio[i];

    // Remembered for the frames it will be in effect in; one that never went out is not.
    if (Ret_Is_Ok(res)) {
        sensor_submission_t &h = node->submitted[node->submittedNum % SENSOR_SUBMIT_HISTORY_NUM];
        h.frameNum = frame;
        for (u32 i = 0; i < SENSOR_EXP_IDX_NUM; i++) {
            h.gain[i] = sub.sensorGain[i];
            h.lineCnt[i] = sub.expLine[i];
            h.timeUs[i] = sub.expTime[i];
        }
        node->submittedNum++;
    }

    init->senTestMode = node->senTestMode;
    fd->aeApplied = 1;
    node->lastExpFrameN = frame;
    return res;
}

}  // namespace

s32 Sensor_Execute(frame_data_t *pFrameData)
{
    if (pFrameData == nullptr || pFrameData->pInitData == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    frame_data_t *fd = pFrameData;
    auto *node = static_cast<sensor_node_t *>(fd->pInitData->pSensorNode);
    if (node == nullptr || node->pSensorCtrl == nullptr || node->pSensorMode == nullptr) {
        // No sensor to drive: the frame needs nothing more from this node.
        fd->sensorDone = 1;
        fd->sensorNodeDone = 1;
        return RET_NOTHING_TO_DO;
    }
    Mutex_OS_Lock(node->pNodeLock);
    if (fd->sensorStarted == 0) Start_Frame(node, fd);
    if (fd->sw3aStage[FRAME_SW3A_AF_STAGE] != 0 && fd->afApplied == 0) Af_Request(node, fd);
    s32 res = RET_OK;
    if (fd->sw3aStage[FRAME_SW3A_AE_STAGE] != 0 && fd->aeApplied == 0) res = Exposure_Step(node, fd);
    if (fd->aeApplied != 0 && fd->sensorNodeDone == 0) {
        const u32 frame = fd->frameNum.load(std::memory_order_relaxed);
        // A frame whose exposure was refused or set aside is over too: nothing more comes.
        if (Sensor_Ctrl_Is_Frame_Settled(node->pSensorCtrl, frame)) {
            fd->sensorDone = 1;
            fd->sensorNodeDone = 1;
            LOG_TRACE(LOG_SENSOR, "X %u - %u", node->camId, frame);
        }
    }
    Mutex_OS_Unlock(node->pNodeLock);
    return res;
}
