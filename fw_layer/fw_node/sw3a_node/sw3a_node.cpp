// The SW3A node: per-frame AF, AE and AWB in step with the sensor node, the 3A event routing, the
// backup of the last exposure and the statistics dump.
#include "sw3a_node.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>

#include "aec20_core.h"
#include "af20_core.h"
#include "awb20_core.h"
#include "log.h"
#include "os_utils.h"

void SW3A_Test_Clear_Node_Info(void);  // sw3a_node_info.cpp

namespace {

// Process-wide rows, one per camera index: never cleared while the process runs (the outputs
// carry over from frame to frame, the last info from one run of the pipeline to the next).
sw3a_internal_t sw3aInternalData[SW3A_CAM_NUM];
sw3a_last_info_t sw3aLastInfo[SW3A_CAM_NUM];

// The node's mutex per camera: the per-frame passes and the event dispatch of a camera take it.
std::mutex g_nodeLock[SW3A_CAM_NUM];

// What a master camera's AE published for its slaves (a consistent copy of its sync block), under
// its own lock so a slave never reads a block half rewritten; a leaf lock, taken last.
std::mutex g_syncLock[SW3A_CAM_NUM];
ae_sync_t g_syncPublished[SW3A_CAM_NUM];

constexpr u32 k_maxHdrBackupMode = SENSOR_HDR_MODE_DOL3;  // modes 0..2 are backed up
constexpr u32 k_masterCamMax = SW3A_CAM_NUM - 1;
constexpr u32 k_motorCfgLimit = 29;  // back-jump steps of 29 and more are not taken
constexpr u32 k_motorNameSize = 14;
constexpr u32 k_faceMaxCoord = 3840;
constexpr u32 k_faceMinImg = 128;
constexpr u32 k_faceSortMaxPair = 3;
constexpr u32 k_aaoFrameDigitsMax = 999999;  // frames the six digits of a dump name hold  // compares reach (2, 3) at most

// Face seed at pipeline start.
constexpr u32 k_faceSeedX = 585;
constexpr u32 k_faceSeedY = 480;
constexpr u32 k_faceSeedW = 93;
constexpr u32 k_faceSeedH = 0;
constexpr u8 k_faceSeedConfidence = 100;

bool Cam_Ok(u32 camId) { return camId < SW3A_CAM_NUM; }

u32 Sat_U32(u64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v); }

// The exposure whose line AF's exposure uses: the one AE controls in each HDR mode.
u32 Af_Exposure_Index(u32 hdrMode)
{
    switch (hdrMode) {
    case SENSOR_HDR_MODE_DOL2:
    case SENSOR_HDR_MODE_STITCH2: return SENSOR_EXP_IDX_MID;
    case SENSOR_HDR_MODE_DOL3:
    case SENSOR_HDR_MODE_STITCH3: return SENSOR_EXP_IDX_SHORT;
    default: return SENSOR_EXP_IDX_LONG;
    }
}

// (a x 4096 + b / 2) / b in 64 bits, or a x 4096 when b is 0; saturated to 32 bits.
u32 Ratio_Q12(u64 a, u64 b)
{
    if (b == 0) return Sat_U32(a * SW3A_GAIN_ONE);
    return Sat_U32((a * SW3A_GAIN_ONE + b / 2) / b);
}

// ---------------------------------------------------------------- per-frame stages

void Af_Stage(frame_data_t *fd, sw3a_internal_t *row, const sw3a_node_info_t &info, s32 *pRes)
{
    frame_init_data_t *init = fd->pInitData;
    const u32 cam = init->camId;
    const u32 frame = fd->frameNum.load(std::memory_order_relaxed);
    LOG_TRACE(LOG_3A, "E %u - %u", cam, frame);
    if (info.motorValid != 0) {
        *pRes = SW3A_Input_Prepare(fd, row, SW3A_PREPARE_AF);
        if (*pRes == RET_OK) {
            if (Log_Check_Subgroup_Level(LOG_3A, LOG_3A_GROUP_AF, LOG_LEVEL_TRACE)) LOG_TRACE(LOG_3A, "Enter");
            AF_Process(init->pAfHandle, &row->afInput, &row->afOutput);
            const af_output_t &out = row->afOutput;
            fd->afResult.focusTarget = static_cast<u16>(out.focusTarget);
            fd->afResult.zoomTarget = static_cast<u16>(out.zoomTarget);
            fd->motorZeroFlag = out.setZeroFlag;
            fd->afResult.homeReq = out.setZeroReq;
            fd->afStatCfg = out.statCfg;
            init->afMode = out.afMode;
            if (Log_Check_Subgroup_Level(LOG_3A, LOG_3A_GROUP_AF, LOG_LEVEL_TRACE)) LOG_TRACE(LOG_3A, "Exit");
        }
    }
    fd->sw3aStage[FRAME_SW3A_AF_STAGE] = 1;
    fd->afApplied = 0;
    LOG_TRACE(LOG_3A, "X %u - %u", cam, frame);
}

// The master of AE synchronisation is the camera's configured one (its AE tuning), not a byte of
// its own AE output: AE writes that byte only for non-slaves, so a slave would always follow
// camera 0.
u32 Sync_Master(const sw3a_node_info_t &info, u32 cam)
{
    if (info.pTuneParams == nullptr) return cam;
    const u32 m = info.pTuneParams->sw3aParams.ae.aeSyncParam.masterCamId;
    return m > k_masterCamMax ? k_masterCamMax : m;
}

void Ae_Stage(frame_data_t *fd, sw3a_internal_t *row, const sw3a_node_info_t &info, s32 *pRes)
{
    frame_init_data_t *init = fd->pInitData;
    const u32 cam = init->camId;
    const u32 frame = fd->frameNum.load(std::memory_order_relaxed);
    LOG_TRACE(LOG_3A, "E %u - %u", cam, frame);
    const u32 master = Sync_Master(info, cam);
    if (master == cam) {
        row->aeInput.sync = row->aeOutput.sync;
    } else {
        std::lock_guard<std::mutex> lock(g_syncLock[master]);
        row->aeInput.sync = g_syncPublished[master];
    }
    *pRes = SW3A_Input_Prepare(fd, row, SW3A_PREPARE_AE);
    if (*pRes == RET_OK) {
        if (Log_Check_Subgroup_Level(LOG_3A, LOG_3A_GROUP_AEC, LOG_LEVEL_TRACE)) LOG_TRACE(LOG_3A, "Enter");
        if (row->aeInput.pStats == nullptr || row->aeInput.pFace == nullptr)
            LOG_ERR(LOG_3A, "pAEInput params is NULL");
        const u32 modeBefore = init->aeMode;
        AEC_Process(init->pAeHandle, &row->aeInput, &row->aeOutput);
        {
            std::lock_guard<std::mutex> lock(g_syncLock[cam]);
            g_syncPublished[cam] = row->aeOutput.sync;
        }
        const ae_output_t &out = row->aeOutput;
        frame_ae_result_t &res = fd->aeResult;
        fd->luxIndex = out.luxIndex;
        res.totalGain = SW3A_Gain_To_Sensor(out.totalGain);
        fd->lumaDiff = out.lumaDiff;
        fd->convDirection = out.convDirection;
        fd->exceedToBound = modeBefore == 0 ? 0 : out.exceedToBound;
        fd->faceStatsSel = out.faceStatsSel;
        fd->faceTargetActive = out.faceTargetActive;
        fd->highlightSupMode = out.highlightSupMode;
        for (u32 i = 0; i < SW3A_EXP_NUM; i++) {
            res.expLine[i] = out.expLine[i];
            res.sensorGain[i] = SW3A_Gain_To_Sensor(out.sensorGain[i]);
        }
        res.gainIndividualEn = out.hdrSensorGainIndividual;
        fd->hdrTriggerSensorGainSel = out.hdrTriggerSensorGainSel;
        res.dol2LongRef = out.hdrExpBase;  // 1: the long exposure is the base
        res.fpsReq = out.antiFlickerFixFpsEn;
        res.fps100 = out.antiFlickerMaxFps;
        res.ispGain = out.hdrIspGain;
        res.rgbirFactor = out.ispGainRatioForIr;
        fd->aeWeightMesh = out.pWeightMesh;
        // The luma summary reaches the sensor node only while a sensor test mode runs.
        if (init->senTestMode != 0) res.pStats = out.pAvgY != nullptr ? &out.pAvgY->centre : nullptr;
        fd->aeStable = modeBefore == 0 ? 1 : out.aeStable;
        init->aeMode = out.aeEnable;
        // AF's next input sees 1 while AE is off.
        row->aeOutput.aeStable = fd->aeStable;
        if (Log_Check_Subgroup_Level(LOG_3A, LOG_3A_GROUP_AEC, LOG_LEVEL_TRACE)) LOG_TRACE(LOG_3A, "Exit");
    }
    fd->sw3aStage[FRAME_SW3A_AE_STAGE] = 1;
    fd->aeApplied = 0;
    LOG_TRACE(LOG_3A, "X %u - %u", cam, frame);
}

void Awb_Stage(frame_data_t *fd, sw3a_internal_t *row, const sw3a_node_info_t &info, s32 *pRes)
{
    frame_init_data_t *init = fd->pInitData;
    const u32 cam = init->camId;
    const u32 frame = fd->frameNum.load(std::memory_order_relaxed);
    LOG_TRACE(LOG_3A, "E %u - %u", cam, frame);
    *pRes = SW3A_Input_Prepare(fd, row, SW3A_PREPARE_AWB);
    if (*pRes == RET_OK) {
        if (Log_Check_Subgroup_Level(LOG_3A, LOG_3A_GROUP_AWB, LOG_LEVEL_TRACE)) LOG_TRACE(LOG_3A, "Enter");
        const u32 modeBefore = init->awbMode;
        AWB_Process(init->pAwbHandle, &row->awbInput, &row->awbOutput);
        const awb_output_t &out = row->awbOutput;
        for (u32 i = 0; i < 3; i++) fd->wbGain[i] = out.awbGain[i] & 0xFFFFu;
        fd->colorTemp = out.colorTemp;
        fd->awbDarkPixelThr = out.darkPixelThr;
        fd->awbSatPixelThr = out.satPixelThr;
        fd->awbShiftBits = out.shiftBits;
        fd->awbGainUpdated = out.gainUpdated;
        fd->awbStable = modeBefore == 0 ? 1 : out.stable;
        init->awbMode = out.awbEnable;
        if (Log_Check_Subgroup_Level(LOG_3A, LOG_3A_GROUP_AWB, LOG_LEVEL_TRACE)) LOG_TRACE(LOG_3A, "Exit");
        // The dump needs the frame's statistics, so only a prepared frame is dumped.
        if (row->aeOutput.aaoDumpCount != 0) SW3A_Dump_AAO(fd, &info);
    }
    fd->sw3aStage[FRAME_SW3A_AWB_STAGE] = 1;
    fd->sw3aStage[FRAME_SW3A_DONE_STAGE] = 1;
    LOG_TRACE(LOG_3A, "X %u - %u", cam, frame);
}

// ---------------------------------------------------------------- creation

void Read_Motor_Cfg(u32 cam, tune_params_t *tune, af_init_params_t *rec)
{
    char name[k_motorNameSize] = {};
    std::snprintf(name, sizeof(name), "motor_%d.bin", static_cast<s32>(cam));
    rec->motorCfgValid = 0;
    FILE *file = FS_OS_Open(name, "rb");
    u8 bytes[2] = {};
    const size_t got = file != nullptr ? FS_OS_Read(file, bytes, sizeof(bytes)) : 0;
    if (file != nullptr) FS_OS_Close(file);
    // An empty file carries no step: it is treated like a missing one.
    if (got == 0) {
        LOG_WARN(LOG_3A, "CID:%d, Open file %s for read failed on SDCard!", static_cast<s32>(cam), name);
        return;
    }
    // The file is one byte; anything longer was not written by the AF, and its first byte is no step.
    if (got != 1) {
        LOG_WARN(LOG_3A, "CID:%d, file %s is longer than one byte, not a back-jump step, set to default:%d!",
                 static_cast<s32>(cam), name, tune != nullptr ? tune->sw3aParams.af.afBackjumpCompStep : 0);
        return;
    }
    const u8 value = bytes[0];
    rec->motorCfgValue = value;
    if (value < k_motorCfgLimit) {
        rec->motorCfgValid = 1;
        if (tune != nullptr) tune->sw3aParams.af.afBackjumpCompStep = value;
        LOG_CFG(LOG_3A, "CID:%d, Open file %s for read successful, motorCfgValue:%d!", static_cast<s32>(cam), name,
                value);
    } else {
        LOG_CFG(LOG_3A, "CID:%d, Open file %s for read successful, motorCfgValue(%d) not right, set to default:%d!",
                static_cast<s32>(cam), name, value, tune != nullptr ? tune->sw3aParams.af.afBackjumpCompStep : 0);
    }
}

// ---------------------------------------------------------------- face

void Swap_Faces(face_info_t *f, u32 a, u32 b)
{
    std::swap(f->faces[a], f->faces[b]);
    std::swap(f->confidence[a], f->confidence[b]);
    std::swap(f->rotAngle[a], f->rotAngle[b]);
    for (u32 k = 0; k < FACE_LANDMARK_NUM; k++) std::swap(f->landmarks[a][k], f->landmarks[b][k]);
}

u32 Clamp_Max(u32 v, u32 hi) { return v > hi ? hi : v; }

u32 Clamp_Range(u32 v, u32 lo, u32 hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// ---------------------------------------------------------------- units

u32 SW3A_Gain_From_Sensor(u32 sensorGain) { return Sat_U32(static_cast<u64>(sensorGain) * SW3A_SENSOR_TO_3A_GAIN); }

u32 SW3A_Gain_To_Sensor(u32 gain3a) { return Math_OS_DIV_Interger_Round(gain3a, SW3A_SENSOR_TO_3A_GAIN); }

// ---------------------------------------------------------------- rows

sw3a_internal_t *SW3A_Get_Internal_Data(u32 camId) { return Cam_Ok(camId) ? &sw3aInternalData[camId] : nullptr; }

sw3a_last_info_t *SW3A_Get_Last_Info(u32 camId) { return Cam_Ok(camId) ? &sw3aLastInfo[camId] : nullptr; }

void SW3A_Test_Reset(void)
{
    for (u32 i = 0; i < SW3A_CAM_NUM; i++) {
        std::lock_guard<std::mutex> lock(g_nodeLock[i]);
        sw3aInternalData[i] = {};
        sw3aLastInfo[i] = {};
        std::lock_guard<std::mutex> syncLock(g_syncLock[i]);
        g_syncPublished[i] = {};
    }
    SW3A_Test_Clear_Node_Info();
}

// ---------------------------------------------------------------- operations

s32 SW3A_Acquire(frame_init_data_t *pInitData)
{
    if (pInitData == nullptr || !Cam_Ok(pInitData->camId)) {
        LOG_RES_ERR(LOG_3A, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const u32 cam = pInitData->camId;
    const u32 m = pInitData->hdrMode;
    std::lock_guard<std::mutex> lock(g_nodeLock[cam]);
    const sw3a_last_info_t &last = sw3aLastInfo[cam];
    // Modes 3 to 5 have slots that are never written (zero: the sensor's defaults); beyond them none.
    const bool slot = m < SW3A_HDR_MODE_NUM;
    for (u32 i = 0; i < SW3A_EXP_NUM; i++) {
        pInitData->initExpLine[i] = slot ? last.expLine[m][i] : 0;
        pInitData->initSensorGain[i] = slot ? SW3A_Gain_To_Sensor(last.sensorGain[m][i]) : 0;
    }
    pInitData->initIspGain = slot ? last.ispGain[m] : 0;
    pInitData->initLuxIndex = slot ? last.luxIndex[m] : 0;
    for (u32 i = 0; i < 3; i++) pInitData->initWbGain[i] = last.awbGain[i];
    if (last.valid == 1) pInitData->aeMode = last.aeEnable;
    LOG_CFG(LOG_3A, "CID:%d, Init Sensor Mode (%d) ExpLine(%u, %u, %u, %u), sensorGain(%u, %u, %u, %u)!",
            static_cast<s32>(cam), static_cast<s32>(m), pInitData->initExpLine[0], pInitData->initExpLine[1],
            pInitData->initExpLine[2], pInitData->initExpLine[3], pInitData->initSensorGain[0],
            pInitData->initSensorGain[1], pInitData->initSensorGain[2], pInitData->initSensorGain[3]);
    return RET_OK;
}

s32 SW3A_Initial(frame_init_data_t *pInitData)
{
    if (pInitData == nullptr || !Cam_Ok(pInitData->camId)) {
        LOG_RES_ERR(LOG_3A, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    LOG_TRACE(LOG_3A, "Enter");
    const u32 cam = pInitData->camId;
    const u32 m = pInitData->hdrMode;
    const bool slot = m < SW3A_HDR_MODE_NUM;
    sw3a_node_info_t info;
    SW3A_Get_Node_Info(pInitData, &info);
    SW3A_Get_Start_Exposure(pInitData, &info);
    std::lock_guard<std::mutex> lock(g_nodeLock[cam]);
    sw3a_internal_t &row = sw3aInternalData[cam];
    const sw3a_last_info_t &last = sw3aLastInfo[cam];
    tune_params_t *tune = info.pTuneParams;
    s32 res = RET_OK;

    // 1. Face seed.
    face_info_t &face = pInitData->faceInfo;
    face = {};
    face.detectImgWidth = info.sensorWidth;
    face.detectImgHeight = info.sensorHeight;
    face.faceNum = 1;
    face.faces[0] = {0, k_faceSeedX, k_faceSeedY, k_faceSeedW, k_faceSeedH};
    face.confidence[0] = k_faceSeedConfidence;

    // The row's prepared mark belongs to the last run: a first frame numbered like the last
    // prepared one must still be prepared. Nothing else of the row is cleared.
    row.preparedValid = 0;

    // 2. AE_Init reads the image sizes through the input pointer.
    row.aeInput.imgWidth = info.imgWidth;
    row.aeInput.imgHeight = info.imgHeight;
    row.aeInput.sensorWidth = info.sensorOutWidth;
    row.aeInput.sensorHeight = info.sensorOutHeight;

    // 3. AE.
    ae_init_params_t aeInit = {};
    aeInit.camId = cam;
    aeInit.hdrMode = m;
    aeInit.aeLogEnable = last.aeLogEnable;
    aeInit.lineTime = info.lineTime;
    aeInit.fps100 = info.fps100;
    aeInit.luxIndex = slot ? last.luxIndex[m] : 0;
    aeInit.expIndex = slot ? last.expIndex[m] : 0;
    for (u32 i = 0; i < SW3A_HDR_RATIO_NUM; i++) aeInit.hdrRatio[i] = slot ? last.hdrRatio[m][i] : 0;
    aeInit.pAeInput = &row.aeInput;
    aeInit.multiCamMode = pInitData->multiCamMode;
    pInitData->pAeHandle = nullptr;
    res |= AEC_Init(&pInitData->pAeHandle, &aeInit);
    LOG_DBG(LOG_3A, "CID:%d, aecHandle:%p", static_cast<s32>(cam), pInitData->pAeHandle);
    res |= AEC_Set_Parameters(pInitData->pAeHandle, tune != nullptr ? &tune->sw3aParams.ae : nullptr);
    LOG_DBG(LOG_3A, "CID:%d, Set ae params done", static_cast<s32>(cam));
    // AE counts gains 4096 = 1.0: it gets a converted copy of the sensor node's limits.
    sensor_exp_params_t limits = info.expParams;
    limits.maxGain = SW3A_Gain_From_Sensor(limits.maxGain);
    limits.minGain = SW3A_Gain_From_Sensor(limits.minGain);
    res |= AEC_Set_Sensor_Parameters(pInitData->pAeHandle, &limits);
    // Without a backed-up exposure the sensor streams on its own start exposure (the defaults of a
    // zero start exposure): the AE's history must describe that one, not the table entry of its
    // default index, or its first step is taken from a frame it misjudges. Linear mode only: in
    // the HDR modes the AE's table is that of its base exposure, which need not be the long one.
    if (m == 0 && pInitData->initExpLine[0] == 0 && info.startLines != 0 && info.startGain != 0)
        res |= AEC_Seed_Start_Exposure(pInitData->pAeHandle, info.startLines, SW3A_Gain_From_Sensor(info.startGain));
    LOG_DBG(LOG_3A, "CID:%d, Set sensor params done", static_cast<s32>(cam));

    // 4. AWB.
    awb_init_params_t awbInit = {};
    awbInit.camId = cam;
    awbInit.awbMode = pInitData->awbMode;
    awbInit.hdrMode = m;
    awbInit.statSkipX = info.statSkipX;
    awbInit.statSkipY = info.statSkipY;
    awbInit.logMode = last.awbLogEnable;
    for (u32 i = 0; i < 3; i++) awbInit.startGain[i] = last.awbGain[i];
    awbInit.pWbCalib = info.pCalibParams != nullptr ? &info.pCalibParams->wb : nullptr;
    pInitData->pAwbHandle = nullptr;
    res |= AWB_Init(&pInitData->pAwbHandle, &awbInit);
    LOG_DBG(LOG_3A, "CID:%d, awbHandle:%p", static_cast<s32>(cam), pInitData->pAwbHandle);
    res |= AWB_Set_Parameters(pInitData->pAwbHandle, tune != nullptr ? &tune->sw3aParams.awb : nullptr,
                              &pInitData->awbDarkPixelThr, &pInitData->awbSatPixelThr, &pInitData->awbShiftBits);
    // The AE reads the AAC sums at the shift of the last AWB run, but the first AE frame of a run
    // comes before the AWB's first run (a fresh row holds 0, which would read the sums 256 times
    // too small): until then the sums are at the shift the AWB starts with.
    row.awbOutput.shiftBits = pInitData->awbShiftBits;
    res |= AWB_Set_Gain_Range(pInitData->pAwbHandle, tune != nullptr ? &tune->ispParams.gainRange : nullptr);
    // The ISP starts from the AWB's start gains (the last ones the camera held, else the
    // calibration's), so the frames before the AWB's first result show no cast.
    if (pInitData->pAwbHandle != nullptr) AWB_Get_Gain(pInitData->pAwbHandle, pInitData->initWbGain);
    LOG_DBG(LOG_3A, "CID:%d, Set params done", static_cast<s32>(cam));

    // 5. AF, with a motor only.
    pInitData->pAfHandle = nullptr;
    if (info.motorValid != 0) {
        af_init_params_t afInit = {};
        afInit.camId = cam;
        afInit.afMode = pInitData->afMode;
        afInit.motorType = info.motorType;
        afInit.motorValid = info.motorValid;
        afInit.zoomInit = tune != nullptr ? tune->sw3aParams.af.afMotorZoomInit : 0;
        afInit.focusInit = tune != nullptr ? tune->sw3aParams.af.afMotorFocusInit : 0;
        afInit.focusRangeMin = info.focusRangeMin;
        afInit.focusRangeMax = info.focusRangeMax;
        afInit.imgWidth = info.imgWidth;
        afInit.imgHeight = info.imgHeight;
        afInit.statSkipX = info.statSkipX;
        afInit.statSkipY = info.statSkipY;
        Read_Motor_Cfg(cam, tune, &afInit);
        res |= AF_Init(&pInitData->pAfHandle, &afInit);
        LOG_DBG(LOG_3A, "CID:%d, afHandle:%p,initZoom:%d,FocusRange(%d,%d)", static_cast<s32>(cam),
                pInitData->pAfHandle, static_cast<s32>(afInit.zoomInit), afInit.focusRangeMin, afInit.focusRangeMax);
        res |= AF_Set_Parameters(pInitData->pAfHandle, tune != nullptr ? &tune->sw3aParams.af : nullptr);
        LOG_DBG(LOG_3A, "CID:%d, Set params done", static_cast<s32>(cam));
    }
    LOG_TRACE(LOG_3A, "Exit");
    return res;
}

s32 SW3A_Execute(frame_data_t *pFrameData)
{
    if (pFrameData == nullptr || pFrameData->pInitData == nullptr || !Cam_Ok(pFrameData->pInitData->camId)) {
        LOG_RES_ERR(LOG_3A, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    frame_data_t *fd = pFrameData;
    const u32 cam = fd->pInitData->camId;
    if (fd->sensorStarted == 0 || fd->isStatsInputReady == 0) return RET_OK;
    sw3a_node_info_t info;
    SW3A_Get_Node_Info(fd->pInitData, &info);
    std::lock_guard<std::mutex> lock(g_nodeLock[cam]);
    sw3a_internal_t *row = &sw3aInternalData[cam];
    s32 res = RET_OK;
    // Each stage's condition is looked at when the call reaches it: all three run in one call only
    // when the sensor node's flags are already set.
    const auto ready = [fd] { return fd->sensorStarted == 1 && fd->isStatsInputReady == 1; };
    if (ready() && fd->sw3aStage[FRAME_SW3A_AF_STAGE] == 0) Af_Stage(fd, row, info, &res);
    if (ready() && fd->sw3aStage[FRAME_SW3A_AE_STAGE] == 0 && fd->afApplied == 1) Ae_Stage(fd, row, info, &res);
    if (ready() && fd->sw3aStage[FRAME_SW3A_AWB_STAGE] == 0 && fd->aeApplied == 1) Awb_Stage(fd, row, info, &res);
    return res;
}

s32 SW3A_Handle_Events(frame_init_data_t *pInitData, node_event_work_t *pEvtWork)
{
    if (pInitData == nullptr || pEvtWork == nullptr || !Cam_Ok(pInitData->camId)) {
        LOG_ERR(LOG_3A, "Error! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    node_event_t &evt = pEvtWork->evt;
    LOG_DBG(LOG_3A, "status = %u, camId = %u, evtId = 0x%x, evtDirection = %u, evtData = %u", evt.status, evt.camId,
            evt.evtId, evt.dirt, evt.data);
    if (evt.status != META_EVT_STATUS_PENDING) return RET_OK;
    LOG_VERB(LOG_3A, "evtId 0x%x", evt.evtId);
    const u32 id = evt.evtId;
    if (id < SW3A_EVT_MIN || id > SW3A_EVT_MAX) return RET_OK;
    const u32 cam = pInitData->camId;
    sw3a_node_info_t info;
    SW3A_Get_Node_Info(pInitData, &info);
    std::lock_guard<std::mutex> lock(g_nodeLock[cam]);
    s32 res = RET_OK;
    if (id >= SW3A_EVT_AE_MIN && id <= SW3A_EVT_AE_MAX) {
        res = AE_Special_API_Handle(pInitData->pAeHandle, id, evt.dirt, &evt.data);
    } else if (id >= SW3A_EVT_CH_GAIN_MIN && id <= SW3A_EVT_CH_GAIN_MAX) {
        res = Channnel_Gain_Special_API_Handle(pInitData->pAwbHandle, id, evt.dirt, &evt.data);
    } else if (id >= SW3A_EVT_AWB_MIN && id <= SW3A_EVT_AWB_MAX) {
        res = AWB_Special_API_Handle(pInitData->pAwbHandle, id, evt.dirt, &evt.data);
    } else if (id >= SW3A_EVT_AF_MIN && id <= SW3A_EVT_AF_MAX) {
        if (info.motorValid != 0)
            res = AF_Special_API_Handle(pInitData->pAfHandle, id, evt.dirt, &evt.data);
        else
            LOG_INFO(LOG_3A, "CID:%d, There is no valid motor, all AF APIs can't read and write!!",
                     static_cast<s32>(cam));
    } else if (id >= SW3A_EVT_FACE_MIN && id <= SW3A_EVT_FACE_MAX) {
        res = Face_Info_Special_API_Handle(pInitData, id, evt.dirt, &evt.data);
    } else {
        return RET_BAD_VALUE;
    }
    if (res != RET_OK) return res;
    LOG_VERB(LOG_3A, "evtId = 0x%x, evtData = %u", evt.evtId, evt.data);
    evt.status = META_EVT_STATUS_HANDLED;
    return RET_OK;
}

s32 SW3A_Destroy(frame_init_data_t *pInitData)
{
    if (pInitData == nullptr || !Cam_Ok(pInitData->camId)) {
        LOG_RES_ERR(LOG_3A, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    LOG_TRACE(LOG_3A, "Enter");
    const u32 cam = pInitData->camId;
    const u32 m = pInitData->hdrMode;
    std::lock_guard<std::mutex> lock(g_nodeLock[cam]);
    if (m <= k_maxHdrBackupMode) {
        const sw3a_internal_t &row = sw3aInternalData[cam];
        const ae_output_t &ae = row.aeOutput;
        sw3a_last_info_t &last = sw3aLastInfo[cam];
        for (u32 i = 0; i < 3; i++) last.awbGain[i] = row.awbOutput.awbGain[i];
        last.afZoomTarget = row.afOutput.zoomTarget;
        last.afFocusTarget = row.afOutput.focusTarget;
        last.aeEnable = ae.aeEnable;
        last.expIndex[m] = ae.expIndex;
        last.luxIndex[m] = ae.luxIndex;
        last.aeLogEnable = ae.aeLogEnable;
        last.awbLogEnable = row.awbOutput.logMode;
        last.valid = 1;
        if (m == SENSOR_HDR_MODE_NORMAL) {
            last.expLine[0][0] = ae.expLine[0];
            const u32 isp = row.aeInput.actualIspGain;
            last.ispGain[0] = isp;
            // 64 bits: totalGain x 4096 wraps 32 bits from a total gain of 256x.
            const u64 scaled = static_cast<u64>(ae.totalGain) * SW3A_GAIN_ONE;
            last.sensorGain[0][0] = Sat_U32(isp != 0 ? scaled / isp : scaled);
        } else {
            for (u32 i = 0; i < SW3A_EXP_NUM; i++) {
                last.expLine[m][i] = ae.expLine[i];
                last.sensorGain[m][i] = ae.sensorGain[i];
            }
            last.ispGain[m] = ae.hdrIspGain;
        }
        const u64 l = static_cast<u64>(ae.expLine[0]) * ae.sensorGain[0];
        const u64 mid = static_cast<u64>(ae.expLine[1]) * ae.sensorGain[1];
        const u64 s = static_cast<u64>(ae.expLine[2]) * ae.sensorGain[2];
        last.hdrRatio[m][0] = Ratio_Q12(l, mid);
        last.hdrRatio[m][1] = Ratio_Q12(mid, s);
        LOG_CFG(LOG_3A,
                "CID:%d, Backup Sensor Mode (%d) ExpLine(%u, %u, %u, %u), sensorGain(%u, %u, %u, %u), expIndex:%d!",
                static_cast<s32>(cam), static_cast<s32>(m), last.expLine[m][0], last.expLine[m][1], last.expLine[m][2],
                last.expLine[m][3], last.sensorGain[m][0], last.sensorGain[m][1], last.sensorGain[m][2],
                last.sensorGain[m][3], static_cast<s32>(last.expIndex[m]));
    }
    s32 res = AEC_Deinit(pInitData->pAeHandle);
    res |= AWB_Deinit(pInitData->pAwbHandle);
    res |= AF_Deinit(pInitData->pAfHandle);
    pInitData->pAeHandle = nullptr;
    pInitData->pAwbHandle = nullptr;
    pInitData->pAfHandle = nullptr;
    LOG_TRACE(LOG_3A, "Exit");
    return res;
}

// ---------------------------------------------------------------- input preparation

s32 SW3A_Input_Prepare(frame_data_t *pFrameData, sw3a_internal_t *pRow, u32 which)
{
    if (Log_Check_Subgroup_Level(LOG_3A, LOG_3A_GROUP_AEC, LOG_LEVEL_TRACE)) LOG_TRACE(LOG_3A, "Enter");
    if (pFrameData == nullptr || pFrameData->pInitData == nullptr || pRow == nullptr) {
        LOG_RES_ERR(LOG_3A, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    frame_data_t *fd = pFrameData;
    frame_init_data_t *init = fd->pInitData;
    if (fd->pStats == nullptr) {
        LOG_ERR(LOG_3A, "input stats is NULL");
        return RET_BAD_VALUE;
    }
    sw3a_node_info_t info;
    SW3A_Get_Node_Info(init, &info);
    const u32 frame = fd->frameNum.load(std::memory_order_relaxed);
    face_info_t *face = &init->faceInfo;
    if (pRow->preparedValid == 0 || pRow->preparedFrameNum != frame) {
        if (face->faceNum >= 2) Face_Sort(face);
        if (face->faceNum >= 1) Face_Landmark_Correction(face, info.imgWidth, info.imgHeight);
        const u32 blk = ((info.aacRoiWidth & 0xFFE0u) * (info.aacRoiHeight & 0xFFE0u)) >> 10;
        pRow->preparedFrameNum = frame;
        pRow->preparedValid = 1;
        pRow->aeInput.blkTotalPixel = static_cast<u16>(blk);
        pRow->awbInput.blkTotalPixel = static_cast<u16>(blk);
        pRow->afInput.blkTotalPixel = static_cast<u16>(blk);
        LOG_VERB(LOG_3A, "CID:%d, FrameN:%6d, aacRoiSize(%4d x %4d),blkTotalPixelCount:%d",
                 static_cast<s32>(init->camId), static_cast<s32>(frame), info.aacRoiWidth, info.aacRoiHeight,
                 static_cast<s32>(blk));
    }
    const ae_output_t &aeOut = pRow->aeOutput;
    if (which == SW3A_PREPARE_AF) {
        af_input_t &in = pRow->afInput;
        in.afMode = init->afMode;
        in.stats = fd->pStats;
        in.frameN = frame;
        // AF runs before AE within a frame: its AE-derived fields come from the last AE run.
        in.luxIdx = aeOut.luxIndex;
        in.avgY = aeOut.cwv;
        in.totalGain = aeOut.totalGain;
        in.ispGain = fd->ispDgain;
        in.bloomCount = fd->bloomCount;
        in.focusPos = static_cast<s16>(fd->focusPos);
        in.zoomPos = static_cast<s16>(fd->zoomPos);
        in.imgWidth = info.imgWidth;
        in.imgHeight = info.imgHeight;
        in.aeStable = aeOut.aeStable;
        in.ddrOffline = init->ddrOffline;
        in.searchTag = fd->searchTag;
        in.focusMoveFinish = fd->focusMoveDone;
        in.zoomMoveFinish = fd->zoomMoveDone;
        in.focusRefusals = fd->focusRefusals;
        in.exposure = static_cast<u64>(aeOut.totalGain) * aeOut.expLine[Af_Exposure_Index(init->hdrMode)];
        in.face = face;
    } else if (which == SW3A_PREPARE_AE) {
        ae_input_t &in = pRow->aeInput;
        in.aeEnable = init->aeMode;
        in.sofCount = info.sofCount;
        in.frameNum = frame;
        in.imgWidth = info.imgWidth;
        in.imgHeight = info.imgHeight;
        in.sensorWidth = info.sensorOutWidth;
        in.sensorHeight = info.sensorOutHeight;
        in.pStats = fd->pStats;
        in.blc = static_cast<u16>(fd->blackLevel);
        for (u32 i = 0; i < SW3A_EXP_NUM; i++) {
            in.actualLineCount[i] = static_cast<u16>(fd->expLine[i]);
            in.actualSensorGain[i] = SW3A_Gain_From_Sensor(fd->sensorGain[i]);
            in.actualExpTime[i] = fd->expTime[i];
            in.maxLineCount[i] = info.expParams.maxLineCnt[i];
        }
        in.actualIspGain = fd->ispDgain;
        // The tuning's digital-gain range is in ISP gain units already (4096 = 1.0).
        in.maxDigitalGain = info.pTuneParams != nullptr ? info.pTuneParams->ispParams.gainRange.maxDigitalGain : 0;
        in.maxAnalogGain = SW3A_Gain_From_Sensor(info.expParams.maxGain);
        for (u32 i = 0; i < 3; i++) in.wbGain[i] = fd->wbGainInEffect[i];
        in.aacShift = pRow->awbOutput.shiftBits;
        in.colorFilterType = info.colorFilterType;
        in.senTestMode = static_cast<u8>(init->senTestMode);
        in.ddrOffline = init->ddrOffline;
        in.pFace = face;
    } else {
        awb_input_t &in = pRow->awbInput;
        in.awbEnable = init->awbMode;
        in.pStats = fd->pStats;
        in.frameN = frame;
        in.luxIdx = fd->luxIndex;  // this frame's AE result
        in.aeContrast = aeOut.contrast;
        in.ltmTotalGain = fd->ltmTotalGain;
        in.ltmBlock = fd->pLtmBlock;
        for (u32 i = 0; i < 3; i++) in.previousGain[i] = fd->wbGainIsp[i];
        in.face = face;
        in.blc = static_cast<u16>(fd->blackLevel);
    }
    return RET_OK;
}

// ---------------------------------------------------------------- statistics dump

void SW3A_Dump_AAO(const frame_data_t *pFrameData, const sw3a_node_info_t *pInfo)
{
    if (pFrameData == nullptr || pFrameData->pStats == nullptr || pInfo == nullptr) {
        LOG_RES_ERR(LOG_3A, RET_BAD_VALUE);
        return;
    }
    const frame_data_t *fd = pFrameData;
    const u32 cam = fd->camId;
    const u32 frame = fd->frameNum.load(std::memory_order_relaxed);
    // The whole name, never cut (cut to 12 characters, camera 10 and up or frame 1,000,000 and up
    // would lose the extension). A frame of more than six digits is set apart from the camera by
    // '_': "F%u%06u" alone gives camera 1 frame 1000123 and camera 11 frame 000123 one name.
    char name[32];
    if (frame <= k_aaoFrameDigitsMax)
        std::snprintf(name, sizeof(name), "F%u%06u.AAO", cam, frame);
    else
        std::snprintf(name, sizeof(name), "F%u_%u.AAO", cam, frame);

    u32 header[SW3A_AAO_HEADER_WORDS] = {};
    header[0] = SW3A_AAO_HEADER_WORDS;
    header[1] = cam;
    header[2] = fd->luxIndex;
    header[3] = SW3A_Gain_From_Sensor(fd->sensorGain[0]);  // the file counts 4096 = 1.0
    header[4] = fd->ispDgain;
    for (u32 i = 0; i < 3; i++) header[5 + i] = fd->wbGainIsp[i];
    for (u32 i = 0; i < SW3A_EXP_NUM; i++) header[8 + i] = fd->expLine[i];
    const u32 skip = (pInfo->statSkipX + 1u) * (pInfo->statSkipY + 1u);
    header[12] = ((pInfo->aacRoiWidth & ~63u) * (pInfo->aacRoiHeight & ~63u) / 1024u) / skip;
    header[13] = pInfo->imgWidth;
    header[14] = pInfo->imgHeight;
    for (u32 i = 1; i < SW3A_EXP_NUM; i++) header[14 + i] = SW3A_Gain_From_Sensor(fd->sensorGain[i]);
    header[18] = fd->awbShiftBits;
    header[19] = SW3A_AAO_HEADER_WORDS;

    LOG_CFG(LOG_3A, "CID:%d,lux:%d,AGain:%d,DGain:%d,AWBGain(%d,%d,%d)ExpL/M/S/VS(%d,%d,%d,%d)", static_cast<s32>(cam),
            static_cast<s32>(header[2]), static_cast<s32>(header[3]), static_cast<s32>(header[4]),
            static_cast<s32>(header[5]), static_cast<s32>(header[6]), static_cast<s32>(header[7]),
            static_cast<s32>(header[8]), static_cast<s32>(header[9]), static_cast<s32>(header[10]),
            static_cast<s32>(header[11]));
    FILE *file = FS_OS_Open(name, "wb");
    if (file == nullptr) {
        LOG_ERR(LOG_3A, "Open file %s for write failed on SDCard!", name);
        return;
    }
    // A frame without LTM statistics dumps zeros in their place.
    static const u32 k_noLtm[ISP_STATS_LTM_BLOCK_NUM + 1] = {};
    const void *ltm = fd->pLtmBlock != nullptr ? static_cast<const void *>(fd->pLtmBlock) : k_noLtm;
    size_t written = FS_OS_Write(file, header, sizeof(header));
    written += FS_OS_Write(file, fd->pStats, ISP_STATS_BUF_SIZE);
    written += FS_OS_Write(file, ltm, ISP_STATS_LTM_SIZE);
    FS_OS_Close(file);
    LOG_CFG(LOG_3A, "Save AAO data (%d) Bytes To File %s Done!", static_cast<s32>(written), name);
}

// ---------------------------------------------------------------- face information

s32 Face_Info_Special_API_Handle(frame_init_data_t *pInitData, u32 evtId, u32 dirt, u32 *pValue)
{
    if (pInitData == nullptr || pValue == nullptr) return RET_BAD_VALUE;
    face_info_t &f = pInitData->faceInfo;
    const u32 s = pInitData->faceIndex > FACE_MAX_NUM - 1 ? FACE_MAX_NUM - 1 : pInitData->faceIndex;
    const bool write = dirt == META_EVT_DIRT_WRITE;
    const u32 v = *pValue;
    // Each write stores the clamped value and hands it back, so the caller sees what was taken.
    auto put = [&](auto &field, u32 clamped) {
        if (write) {
            field = static_cast<std::remove_reference_t<decltype(field)>>(clamped);
            *pValue = clamped;
        } else {
            *pValue = field;
        }
    };
    switch (evtId) {
    case FACE_DETECT_IMG_W: put(f.detectImgWidth, Clamp_Range(v, k_faceMinImg, k_faceMaxCoord)); break;
    case FACE_DETECT_IMG_H: put(f.detectImgHeight, Clamp_Range(v, k_faceMinImg, k_faceMaxCoord)); break;
    case FACE_NUM: put(f.faceNum, Clamp_Max(v, FACE_MAX_NUM)); break;
    case FACE_INDEX: put(pInitData->faceIndex, Clamp_Max(v, FACE_MAX_NUM - 1)); break;
    case FACE_CONFDENCE: put(f.confidence[s], Clamp_Max(v, 100)); break;
    case FACE_ROT_ANGLE: put(f.rotAngle[s], Clamp_Max(v, 180)); break;
    case FACE_X: put(f.faces[s].x, Clamp_Max(v, k_faceMaxCoord)); break;
    case FACE_Y: put(f.faces[s].y, Clamp_Max(v, k_faceMaxCoord)); break;
    case FACE_W: put(f.faces[s].w, Clamp_Max(v, k_faceMaxCoord)); break;
    case FACE_H: put(f.faces[s].h, Clamp_Max(v, k_faceMaxCoord)); break;
    default:
        if (evtId >= FACE_LEFT_EYE_L_X && evtId <= FACE_NOSE_Y) {
            put(f.landmarks[s][evtId - FACE_LEFT_EYE_L_X], Clamp_Max(v, k_faceMaxCoord));
            break;
        }
        LOG_CFG(LOG_3A, "CID:%d, API:apiIndex %d Not Support", static_cast<s32>(pInitData->camId),
                static_cast<s32>(evtId));
        return RET_BAD_VALUE;
    }
    return RET_OK;
}

void Face_Sort(face_info_t *pFace)
{
    if (pFace == nullptr || pFace->faceNum < 2) return;
    const u32 num = pFace->faceNum > FACE_MAX_NUM ? FACE_MAX_NUM : pFace->faceNum;
    for (u32 n = num - 1; n >= 1; n--) {
        for (u32 i = 0; i < n && i < k_faceSortMaxPair; i++) {
            const u32 a0 = pFace->faces[i].w * pFace->faces[i].h;
            const u32 a1 = pFace->faces[i + 1].w * pFace->faces[i + 1].h;
            if (a1 > a0) Swap_Faces(pFace, i, i + 1);
        }
    }
}

void Face_Landmark_Correction(face_info_t *pFace, u32 imgWidth, u32 imgHeight)
{
    if (pFace == nullptr) return;
    const u32 num = pFace->faceNum > FACE_MAX_NUM ? FACE_MAX_NUM : pFace->faceNum;
    constexpr u32 k_points = 6;  // eyes' corners and mouth corners; the nose is not used
    for (u32 i = 0; i < num; i++) {
        pFace->useLandmarkRoi[i] = 0;
        const u16 *lm = pFace->landmarks[i];
        u32 minX = lm[0], maxX = lm[0], minY = lm[1], maxY = lm[1];
        for (u32 p = 1; p < k_points; p++) {
            minX = lm[2 * p] < minX ? lm[2 * p] : minX;
            maxX = lm[2 * p] > maxX ? lm[2 * p] : maxX;
            minY = lm[2 * p + 1] < minY ? lm[2 * p + 1] : minY;
            maxY = lm[2 * p + 1] > maxY ? lm[2 * p + 1] : maxY;
        }
        minX = minX < imgWidth ? minX : imgWidth;
        minY = minY < imgHeight ? minY : imgHeight;
        const u32 cx = (minX + maxX) >> 1;
        const u32 cy = (minY + maxY) >> 1;
        const u32 a = pFace->rotAngle[i] % 90u;
        const u32 factor = 100u * (a > 45 ? a : 90 - a);
        const u32 roiW = factor * (maxX - minX) / 9000u;
        const u32 roiH = factor * (maxY - minY) / 9000u;
        const face_rect_t &r = pFace->faces[i];
        if (r.x < cx && cx < r.x + r.w && r.y < cy && cy < r.y + r.h) {
            pFace->landmarkRoi[i].x = cx - (roiW >> 1);
            pFace->landmarkRoi[i].y = cy - (roiH >> 1);
            pFace->landmarkRoi[i].w = roiW;
            pFace->landmarkRoi[i].h = roiH;
            pFace->useLandmarkRoi[i] = 1;
        }
        LOG_VERB(LOG_3A, "Face%ld:(%d,%d,%d,%d),landmarkROI:(%d,%d,%d,%d),useLandmarkRoi=%d", static_cast<long>(i),
                 static_cast<s32>(r.x), static_cast<s32>(r.y), static_cast<s32>(r.w), static_cast<s32>(r.h),
                 static_cast<s32>(pFace->landmarkRoi[i].x), static_cast<s32>(pFace->landmarkRoi[i].y),
                 static_cast<s32>(roiW), static_cast<s32>(roiH), pFace->useLandmarkRoi[i]);
    }
}

// ---------------------------------------------------------------- table

namespace {

// In node_ops_t slot order; Query, Prepare_Stream_On, Flush, Pre_Stream_Off, Prepare_Stream_Off
// and Dumping are empty.
node_ops_t SW3ANodeOps = {
    SW3A_Acquire, nullptr, SW3A_Initial, nullptr, SW3A_Handle_Events, SW3A_Execute,
    nullptr,      nullptr, nullptr,      SW3A_Destroy, nullptr,
};

}  // namespace

node_ops_t *Get_SW3A_Node_Ops(void) { return &SW3ANodeOps; }
