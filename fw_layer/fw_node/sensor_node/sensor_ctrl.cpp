// Sensor controller: power steps, register lists and per-frame exposure as command buffers.
#include "sensor_ctrl.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "log.h"

namespace {

// Keeps the first failure: "nothing to do" counts as success, and a later error must not turn an
// earlier errno into another number.
s32 Accumulate(s32 acc, s32 rc)
{
    rc = Ret_Normalise(rc);
    // Takes acc as it stands, so a caller seeding it with a raw result has to normalise that
    // first, as Sensor_Ctrl_Stream_On does.
    return acc != RET_OK ? acc : rc;
}

// Where the items of a list go: the port byte and (bus 0 only) the slave address.
struct i2c_target {
    u8 port;
    u32 slaveAddr;
};

// Appends one single-command batch per list entry, then submits them all together under
// applyFrame, so a list goes out whole or not at all. Both Sensor_Submit_Cmd overloads end here.
// Submit's result is passed on without Ret_Normalise.
s32 Submit_List(cmd_pool_t *pool, u32 cmdType, u32 applyFrame, u32 effectFrame, const reg_list_t *list,
                const i2c_target *target)
{
    // The length is checked before anything is appended, so an oversized list leaves the pool
    // untouched. An empty list may have a null regs pointer; it skips the loop and still reaches
    // Submit.
    if (pool == nullptr || pool->Append_Batch_Cmd == nullptr || pool->Submit == nullptr || list == nullptr ||
        target == nullptr || (list->regCnt != 0 && list->regs == nullptr) || list->regCnt > pool->config.maxCmdCnt) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const u32 bus = pool->config.bus;
    s32 acc = RET_OK;
    for (u32 i = 0; i < list->regCnt; ++i) {
        if (bus != CMD_BUS_I2C && bus != CMD_BUS_I2C_NO_ADDR) continue;
        // A reference, not a copy: pData below gets an address inside the list's own array, which
        // outlives this iteration.
        reg_setting_t &entry = list->regs[i];
        cmd_pool_batch_t batch;
        memset(&batch, 0, sizeof batch);
        batch.applyFrameNum = applyFrame;
        batch.effectFrameNum = effectFrame;
        batch.cmdCnt = 1;
        // The two bus layouts differ in the slave address, which only the plain I2C batch carries;
        // the register widths come from the list and apply to all its entries.
        if (bus == CMD_BUS_I2C) {
            batch.i2c.port = target->port;
            batch.i2c.slaveAddr = target->slaveAddr;
            batch.i2c.access = CMD_ACCESS_WRITE;
            batch.i2c.addrBytes = list->addrWidth;
            batch.i2c.dataBytes = list->dataWidth;
            batch.i2c.regAddr = entry.regAddr;
            batch.i2c.pData = &entry.regVal;
            batch.i2c.delay = entry.delayUs;
        } else {
            batch.i2cNoAddr.port = target->port;
            batch.i2cNoAddr.access = CMD_ACCESS_WRITE;
            batch.i2cNoAddr.addrBytes = list->addrWidth;
            batch.i2cNoAddr.dataBytes = list->dataWidth;
            batch.i2cNoAddr.regAddr = entry.regAddr;
            batch.i2cNoAddr.pData = &entry.regVal;
            batch.i2cNoAddr.delay = entry.delayUs;
        }
        // The loop goes on after a failure, while acc holds on to the first error for the return
        // value.
        acc = Accumulate(acc, pool->Append_Batch_Cmd(pool, &batch));
        if (acc != RET_OK) LOG_RES_ERR(LOG_SENSOR, acc);
    }
    if (acc != RET_OK) {
        // Nothing of a half-filled list may reach the sensor later with another list.
        if (pool->Clear != nullptr) pool->Clear(pool, applyFrame);
        return acc;
    }
    return pool->Submit(pool, cmdType, applyFrame);
}

// Returns null after logging when the pool cannot be made. Sensor_Ctrl_Query stores that null, and
// most methods below take it as nothing to send.
cmd_pool_t *Make_Pool(sensor_ctrl_t *ctrl, const char *name, u32 bus, u32 mode, u32 capacity, u32 bufNum)
{
    const cmd_pool_config_t cfg = Cmd_Pool_Config(ctrl->sensorIndex, CMD_DEV_SENSOR, bus, mode, capacity, bufNum, name);
    cmd_pool_t *pool = Cmd_Pool_Create(ctrl->pCmdr, &cfg);
    if (pool == nullptr) LOG_ERR(LOG_SENSOR, "Create cmd pool failed %d!", RET_NO_MEMORY);
    return pool;
}

// A failure is logged and not returned, so one bad pool does not stop the rest of the teardown.
void Destroy_Pool(cmd_pool_t **pool)
{
    s32 rc = Cmd_Pool_Destroy(pool);
    if (rc != RET_OK) LOG_RES_ERR(LOG_SENSOR, rc);
}

// Empties the list but keeps its entry array.
void Clear_List(reg_list_t *list)
{
    // Wipes SENSOR_CTRL_EXEC_CMD_NUM entries whatever regCnt says, so it fits only a list whose
    // array was allocated at that size, such as expRegList. A driver's or mode's own list must not
    // be passed here.
    if (list->regs != nullptr) memset(list->regs, 0, sizeof(reg_setting_t) * SENSOR_CTRL_EXEC_CMD_NUM);
    list->dataWidth = 0;
    list->addrWidth = 0;
    list->reserved = 0;
    list->regCnt = 0;
}

}  // namespace

// The two overloads differ only in the driver type that supplies the port and slave address. The
// driver is checked here because it is read before Submit_List makes its own checks.
s32 Sensor_Submit_Cmd(cmd_pool_t *pPool, u32 cmdType, u32 applyFrame, u32 effectFrame, const reg_list_t *pList,
                      const sensor_driver_t *pDrv)
{
    if (pDrv == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const i2c_target target{pDrv->auxPort, pDrv->i2cAddr};
    return Submit_List(pPool, cmdType, applyFrame, effectFrame, pList, &target);
}

s32 Sensor_Submit_Cmd(cmd_pool_t *pPool, u32 cmdType, u32 applyFrame, u32 effectFrame, const reg_list_t *pList,
                      const actuator_driver_t *pDrv)
{
    if (pDrv == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const i2c_target target{pDrv->auxPort, pDrv->i2cAddr};
    return Submit_List(pPool, cmdType, applyFrame, effectFrame, pList, &target);
}

// Unlike a register list, each power step is submitted by itself, in array order and for frame 0.
// A failed step is skipped and the later ones still run; the first error is returned. Zero steps
// give RET_OK without a submit.
s32 Sensor_Submit_Power_Cmd(cmd_pool_t *pPool, u32 cmdType, const power_setting_t *pSteps, u32 stepNum)
{
    if (pPool == nullptr || pPool->Append_Batch_Cmd == nullptr || pPool->Submit == nullptr ||
        (pSteps == nullptr && stepNum != 0)) {
        LOG_ERR(LOG_SENSOR, "Error! res = %d, pCmdPool %p, pPowerSettings %p", RET_BAD_VALUE,
                static_cast<void *>(pPool), static_cast<const void *>(pSteps));
        return RET_BAD_VALUE;
    }
    s32 acc = RET_OK;
    for (u32 i = 0; i < stepNum; ++i) {
        const power_setting_t &step = pSteps[i];
        cmd_pool_batch_t batch;
        memset(&batch, 0, sizeof batch);
        batch.cmdCnt = 1;
        batch.power.kind = step.kind;
        batch.power.value = step.value;
        batch.power.enable = step.enable;
        batch.power.delay = step.delayUs;
        s32 rc = Ret_Normalise(pPool->Append_Batch_Cmd(pPool, &batch));
        if (rc == RET_OK) {
            rc = Ret_Normalise(pPool->Submit(pPool, cmdType, 0));
        } else {
            // The step is dropped: nothing of it may ride with the next step's buffer.
            if (pPool->Clear != nullptr) pPool->Clear(pPool, 0);
        }
        if (rc != RET_OK) LOG_RES_ERR(LOG_SENSOR, rc);
        acc = Accumulate(acc, rc);
    }
    return acc;
}

// Builds the controller without any pool; Sensor_Ctrl_Query makes those. The driver, mode and
// pCmdr pointers are stored as given and not released by Sensor_Ctrl_Destory, so they must outlive
// the controller.
s32 Sensor_Ctrl_Create(sensor_ctrl_t **ppCtrl, const sensor_ctrl_create_t *pConfig)
{
    if (ppCtrl == nullptr || pConfig == nullptr || pConfig->pCmdr == nullptr || pConfig->pSensorDrv == nullptr ||
        pConfig->pSensorMode == nullptr) {
        LOG_ERR(LOG_SENSOR, "Error! res = %d, %p %p %p %p", RET_BAD_VALUE, static_cast<void *>(ppCtrl),
                static_cast<const void *>(pConfig), pConfig ? static_cast<void *>(pConfig->pCmdr) : nullptr,
                pConfig ? static_cast<const void *>(pConfig->pSensorDrv) : nullptr);
        return RET_BAD_VALUE;
    }
    void *mem = Mem_OS_Malloc(sizeof(sensor_ctrl_t));
    if (mem == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    // Constructed in place because the memory comes from Mem_OS_Malloc and the struct holds an
    // atomic. Members not assigned below start from their defaults. Sensor_Ctrl_Destory runs the
    // matching destructor by hand.
    auto *ctrl = new (mem) sensor_ctrl_t{};
    ctrl->camId = pConfig->camId;
    ctrl->sensorIndex = pConfig->sensorIndex;
    ctrl->pSensorDrv = pConfig->pSensorDrv;
    ctrl->pSensorMode = pConfig->pSensorMode;
    ctrl->pCmdr = pConfig->pCmdr;
    Mutex_OS_Init(&ctrl->pExpLock);
    ctrl->expRegList.regs = static_cast<reg_setting_t *>(Mem_OS_Malloc(sizeof(reg_setting_t) * SENSOR_CTRL_EXEC_CMD_NUM));
    *ppCtrl = ctrl;
    // The object has already been handed out at this point, so after this RET_NO_MEMORY *ppCtrl is
    // set and still belongs to the caller. The earlier error returns leave *ppCtrl untouched.
    if (ctrl->expRegList.regs == nullptr || ctrl->pExpLock == nullptr) {
        LOG_ERR(LOG_SENSOR, "hwReq or regsCfg malloc failed ! ");
        return RET_NO_MEMORY;
    }
    return RET_OK;
}

// Works out the capacities from the driver and mode lists, then makes the pools. Only null pools
// are created, so a repeated call retries those that failed and keeps the others at their old
// size. RET_OK does not mean that every pool exists.
s32 Sensor_Ctrl_Query(sensor_ctrl_t *pCtrl)
{
    if (pCtrl == nullptr || pCtrl->pSensorDrv == nullptr || pCtrl->pSensorMode == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const sensor_driver_t *drv = pCtrl->pSensorDrv;
    u32 *cap = pCtrl->poolCapacity;
    cap[SENSOR_CTRL_CAP_POWER_UP] = drv->powerUpCnt;
    cap[SENSOR_CTRL_CAP_MODE_LIST] = pCtrl->pSensorMode->regList.regCnt;
    cap[SENSOR_CTRL_CAP_STREAM_ON] = drv->streamOnRegList.regCnt;
    cap[SENSOR_CTRL_CAP_EXEC] = SENSOR_CTRL_EXEC_CMD_NUM;
    cap[SENSOR_CTRL_CAP_STREAM_OFF] = drv->streamOffRegList.regCnt;
    cap[SENSOR_CTRL_CAP_POWER_DOWN] = drv->powerDownCnt;
    // The right-now pool carries the initial list and, at stream-on, the exposure list as well.
    const u32 riNow = std::max({drv->initRegList.regCnt, cap[SENSOR_CTRL_CAP_MODE_LIST], cap[SENSOR_CTRL_CAP_STREAM_ON],
                                cap[SENSOR_CTRL_CAP_STREAM_OFF], SENSOR_CTRL_EXEC_CMD_NUM});

    if (pCtrl->pPowerUpPool == nullptr)
        pCtrl->pPowerUpPool = Make_Pool(pCtrl, SENSOR_CTRL_POWER_UP_POOL_NAME, CMD_BUS_POWER, CMD_APPLY_NOW,
                                        cap[SENSOR_CTRL_CAP_POWER_UP], 1);
    if (pCtrl->pPowerDownPool == nullptr)
        pCtrl->pPowerDownPool = Make_Pool(pCtrl, SENSOR_CTRL_POWER_DOWN_POOL_NAME, CMD_BUS_POWER, CMD_APPLY_NOW,
                                          cap[SENSOR_CTRL_CAP_POWER_DOWN], 1);
    if (pCtrl->pRiNowPool == nullptr)
        pCtrl->pRiNowPool = Make_Pool(pCtrl, SENSOR_CTRL_RINOW_POOL_NAME, CMD_BUS_I2C, CMD_APPLY_NOW, riNow, 1);
    // The only pool applied at start of frame rather than at once, and the only one with several
    // buffers, since its lists are tagged with the frame they belong to.
    if (pCtrl->pExecPool == nullptr)
        pCtrl->pExecPool = Make_Pool(pCtrl, SENSOR_CTRL_EXEC_POOL_NAME, CMD_BUS_I2C, CMD_APPLY_AT_SOF,
                                     SENSOR_CTRL_EXEC_CMD_NUM, SENSOR_CTRL_EXEC_BUF_NUM);
    return RET_OK;
}

s32 Sensor_Ctrl_Prepare_Power_Cmd(sensor_ctrl_t *pCtrl)
{
    if (pCtrl == nullptr || pCtrl->pSensorDrv == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (pCtrl->pPowerUpPool == nullptr) return RET_OK;
    return Sensor_Submit_Power_Cmd(pCtrl->pPowerUpPool, CMD_TYPE_POWER_UP, pCtrl->pSensorDrv->powerUpSettings,
                                   pCtrl->pSensorDrv->powerUpCnt);
}

// Has to run before the mode, stream and exposure calls, because they use the frameDelay stored
// here for their effect frame. The delay is kept even when the driver has no initial list. A
// missing pool is reported as RET_BAD_VALUE when there is a list to send.
s32 Sensor_Ctrl_Initialize(sensor_ctrl_t *pCtrl, u32 frameDelay)
{
    if (pCtrl == nullptr || pCtrl->pSensorDrv == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    pCtrl->frameDelay = frameDelay;
    const reg_list_t &init = pCtrl->pSensorDrv->initRegList;
    // Not an error: Ret_Normalise turns this code into success, so a caller should not compare the
    // raw result with RET_OK alone.
    if (init.regCnt == 0) return RET_NOTHING_TO_DO;
    return Sensor_Submit_Cmd(pCtrl->pRiNowPool, CMD_TYPE_INIT, 0, frameDelay, &init, pCtrl->pSensorDrv);
}

// Sends the mode's list without storing pMode; pSensorMode stays as set at creation. The right-now
// pool was sized from that stored mode, so a longer list in pMode can be refused by Submit_List.
s32 Sensor_Configure_Mode(sensor_ctrl_t *pCtrl, const sensor_mode_t *pMode)
{
    if (pCtrl == nullptr || pMode == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (pCtrl->pRiNowPool == nullptr) return RET_OK;
    return Sensor_Submit_Cmd(pCtrl->pRiNowPool, CMD_TYPE_INIT, 0, pCtrl->frameDelay, &pMode->regList,
                             pCtrl->pSensorDrv);
}

// Sends the stream-on list and then the pending exposure list as two separate submits. The second
// is tried even if the first failed. The exposure list is not cleared here, so it stays filled
// until the next update or apply.
s32 Sensor_Ctrl_Stream_On(sensor_ctrl_t *pCtrl)
{
    if (pCtrl == nullptr || pCtrl->pSensorDrv == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (pCtrl->pRiNowPool == nullptr) return RET_OK;
    s32 res = Sensor_Submit_Cmd(pCtrl->pRiNowPool, CMD_TYPE_STREAM_ON, 0, pCtrl->frameDelay,
                                &pCtrl->pSensorDrv->streamOnRegList, pCtrl->pSensorDrv);
    s32 rc;
    {
        // The node filled the exposure list just before; the manual API may fill it too.
        Mutex_OS_Lock(pCtrl->pExpLock);
        rc = Sensor_Submit_Cmd(pCtrl->pRiNowPool, CMD_TYPE_STREAM_ON, 0, pCtrl->frameDelay, &pCtrl->expRegList,
                               pCtrl->pSensorDrv);
        Mutex_OS_Unlock(pCtrl->pExpLock);
    }
    // res is normalised first because Accumulate keeps any acc other than RET_OK; a raw "nothing
    // to do" would otherwise hide a real failure of the exposure submit.
    res = Accumulate(Ret_Normalise(res), rc);
    LOG_INFO(LOG_SENSOR, "Sensor Stream On Done! ");
    return res;
}

s32 Sensor_Ctrl_Stream_Off(sensor_ctrl_t *pCtrl)
{
    if (pCtrl == nullptr || pCtrl->pSensorDrv == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (pCtrl->pRiNowPool == nullptr) return RET_OK;
    return Sensor_Submit_Cmd(pCtrl->pRiNowPool, CMD_TYPE_STREAM_OFF, 0, pCtrl->frameDelay,
                             &pCtrl->pSensorDrv->streamOffRegList, pCtrl->pSensorDrv);
}

// Turns the exposure state into register entries in expRegList but sends nothing;
// Sensor_Apply_Exposure or Sensor_Ctrl_Stream_On does that. Two updates before an apply leave only
// the later one.
s32 Sensor_Update_Exposure(sensor_ctrl_t *pCtrl, sensor_exp_state_t *pExpState)
{
    if (pCtrl == nullptr || pExpState == nullptr || pCtrl->pSensorDrv == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // When offline, the list is left as it was and the driver is not called.
    if (pCtrl->offline.load() != 0) return RET_OK;
    sensor_exp_fill_t fill = pCtrl->pSensorDrv->Fill_Exposure_Reg;
    if (fill == nullptr) {
        LOG_WARN(LOG_SENSOR, "Sensor drvier expsoure function is NULL !");
        return RET_OK;
    }
    if (pCtrl->expRegList.regs == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    Mutex_OS_Lock(pCtrl->pExpLock);
    // Drops an earlier fill that was not applied, widths included, so that none of its entries mix
    // with the new ones.
    if (pCtrl->expRegList.regCnt != 0) Clear_List(&pCtrl->expRegList);
    // Runs with pExpLock held. The driver function is given no size, so it must stay within the
    // SENSOR_CTRL_EXEC_CMD_NUM entries of the array.
    fill(pExpState, &pCtrl->expRegList);
    Mutex_OS_Unlock(pCtrl->pExpLock);
    LOG_DBG(LOG_SENSOR, "Sensor drvier expsoure function update");
    return RET_OK;
}

// Queues the pending exposure for frameNum and marks it as effective frameDelay frames later:
// frame 10 with a delay of 2 gives effect frame 12. With nothing pending, an empty list is still
// submitted for that frame.
s32 Sensor_Apply_Exposure(sensor_ctrl_t *pCtrl, u32 frameNum)
{
    if (pCtrl == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (pCtrl->pExecPool == nullptr) return RET_OK;
    Mutex_OS_Lock(pCtrl->pExpLock);
    s32 rc = Sensor_Submit_Cmd(pCtrl->pExecPool, CMD_TYPE_PER_FRAME, frameNum, frameNum + pCtrl->frameDelay,
                               &pCtrl->expRegList, pCtrl->pSensorDrv);
    // Cleared whether or not the submit worked, so a failed exposure is not sent again for a later
    // frame. It stays under the lock so that an update cannot slip in between submit and clear and
    // be lost.
    if (pCtrl->expRegList.regCnt != 0) Clear_List(&pCtrl->expRegList);
    Mutex_OS_Unlock(pCtrl->pExpLock);
    LOG_DBG(LOG_SENSOR, "Sensor drvier expsoure PARAMS APPLY");
    return rc;
}

// All ones means there is no controller or no exposure pool. The relaxed load gives an untorn
// number only; it does not order other data of the pool.
u32 Sensor_Ctrl_Get_Executed_Frame_Num(sensor_ctrl_t *pCtrl)
{
    if (pCtrl == nullptr || pCtrl->pExecPool == nullptr) return 0xFFFFFFFFu;
    // The register's loop thread moves it while the request thread asks.
    return static_cast<u32>(std::atomic_ref<s32>(pCtrl->pExecPool->lastAppliedFrmNum).load(std::memory_order_relaxed));
}

bool Sensor_Ctrl_Is_Frame_Set_Aside(sensor_ctrl_t *pCtrl, u32 frameNum)
{
    if (pCtrl == nullptr) return false;
    return Cmd_Pool_Is_Frame_Set_Aside(pCtrl->pExecPool, frameNum);
}

bool Sensor_Ctrl_Is_Frame_Settled(sensor_ctrl_t *pCtrl, u32 frameNum)
{
    // With no pool nothing can come back, so the answer is true and a caller waiting on the frame
    // is not held up.
    if (pCtrl == nullptr || pCtrl->pExecPool == nullptr) return true;
    // Unsigned: all ones before anything came back, so early frames are over once submitted.
    return frameNum <= static_cast<u32>(Cmd_Pool_Last_Settled_Frame(pCtrl->pExecPool)) ||
           Cmd_Pool_Is_Frame_Set_Aside(pCtrl->pExecPool, frameNum);
}

// Powers the sensor down, then releases the list, pools, lock and object. No other thread may
// still be using the controller, since the exposure lock goes too.
s32 Sensor_Ctrl_Destory(sensor_ctrl_t **ppCtrl)
{
    if (ppCtrl == nullptr || *ppCtrl == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    sensor_ctrl_t *ctrl = *ppCtrl;
    // Must come before the pools are destroyed, as the steps travel through pPowerDownPool. The
    // steps are skipped when offline, and their result does not stop the teardown.
    if (ctrl->offline.load() == 0 && ctrl->pPowerDownPool != nullptr && ctrl->pSensorDrv != nullptr)
        Sensor_Submit_Power_Cmd(ctrl->pPowerDownPool, CMD_TYPE_POWER_DOWN, ctrl->pSensorDrv->powerDownSettings,
                                ctrl->pSensorDrv->powerDownCnt);
    Mem_OS_Free(&ctrl->expRegList.regs);
    Destroy_Pool(&ctrl->pPowerUpPool);
    Destroy_Pool(&ctrl->pPowerDownPool);
    Destroy_Pool(&ctrl->pRiNowPool);
    Destroy_Pool(&ctrl->pExecPool);
    Mutex_OS_Destroy(&ctrl->pExpLock);
    ctrl->~sensor_ctrl_t();
    Mem_OS_Free(ppCtrl);
    return RET_OK;
}

// Picks the frame length, in lines, that makes room for the exposure, and writes only frameLength.
// It reads defaultFrameLength and maxFps, so it should follow Sensor_Update_Max_Fps when the rate
// changes.
s32 Sensor_Adjust_Fps(sensor_exp_state_t *pExpState, const sensor_mode_t *pMode)
{
    if (pExpState == nullptr || pMode == nullptr || pMode->expParams == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    sensor_exp_state_t &s = *pExpState;
    // Held in 64 bits so that the sums below cannot wrap before clamp32 limits them.
    const u64 margin = pMode->frameLengthMargin;
    const u64 lineL = s.lineCnt[SENSOR_EXP_IDX_LONG];
    const u64 maxM = pMode->expParams->maxLineCnt[SENSOR_EXP_IDX_MID];
    const u64 maxS = pMode->expParams->maxLineCnt[SENSOR_EXP_IDX_SHORT];
    const u64 def = s.defaultFrameLength;
    auto clamp32 = [](u64 v) { return static_cast<u32>(std::min<u64>(v, 0xFFFFFFFFu)); };
    switch (s.modeHdrMode) {
    case SENSOR_HDR_MODE_NORMAL: {
        // The exposure plus margin stretches the frame only past the default: 3000 lines with
        // margin 8 and default 2250 give 3008.
        s.frameLength = clamp32(std::max(lineL + margin, def));
        // A minimum rate of 0 sets no cap.
        if (!(s.minFps > 0.0f)) return RET_OK;
        // Frame length grows as the rate falls, so this is the length at minFps, rounded to
        // nearest. A default of 2250 at 30 fps with a minimum of 10 gives 6750; with a minimum of
        // 25 it gives 2700.
        const float capF = static_cast<float>(s.defaultFrameLength) * s.maxFps / s.minFps + 0.5f;
        // The limits are tested before the cast because converting an out-of-range float to u32 is
        // undefined in C++.
        const u32 cap = capF >= 4294967295.0f ? 0xFFFFFFFFu : capF <= 0.0f ? 0u : static_cast<u32>(capF);
        // The shortened length is stored even though RET_FAILED is returned: 3008 against a cap of
        // 2700 leaves frameLength at 2700.
        if (cap < s.frameLength) {
            LOG_WARN(LOG_SENSOR, "Error! minFrameLength:%d, frameLength(%d) > maxFrameLength(%d)",
                     s.defaultFrameLength, s.frameLength, cap);
            s.frameLength = cap;
            return RET_FAILED;
        }
        return RET_OK;
    }
    case SENSOR_HDR_MODE_DOL2: {
        // Uses the mode's largest mid exposure, not the current one, so the length does not move
        // with the mid exposure. With default 2250 and margin 8, 4800 + 200 gives 5008 > 4500,
        // hence 8 + 2500 = 2508; 4000 + 200 stays at 2250. No minFps cap is applied here.
        const u64 e = lineL + maxM;
        s.frameLength = e + margin > 2 * def ? clamp32(margin + e / 2) : s.defaultFrameLength;
        return RET_OK;
    }
    case SENSOR_HDR_MODE_DOL3: {
        // The same scheme with three exposures and a divisor of 4: with default 2250 and margin 8,
        // 9200 + 400 + 100 gives 9708 > 9000, hence 8 + 2425 = 2433.
        const u64 e = lineL + maxM + maxS;
        s.frameLength = e + margin > 4 * def ? clamp32(margin + e / 4) : s.defaultFrameLength;
        return RET_OK;
    }
    // Other modes keep their current frameLength.
    default: return RET_OK;
    }
}

// Derives the default frame length from the line time and the wanted rate. frameLength itself is
// not changed; Sensor_Adjust_Fps does that.
s32 Sensor_Update_Max_Fps(sensor_exp_state_t *pExpState, const sensor_mode_t *pMode, u32 lineTime, float fps)
{
    if (pExpState == nullptr || pMode == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    sensor_exp_state_t &s = *pExpState;
    // Written as a negated comparison so that a NaN rate is rejected as well. A rejected rate
    // leaves the state unchanged.
    if (!(fps <= pMode->maxFps) || fps < s.minFps) {
        LOG_WARN(LOG_SENSOR, "WARNNING ! Max fps = %f is abnormal, need in range(%f,%f)", static_cast<double>(fps),
                 static_cast<double>(s.minFps), static_cast<double>(pMode->maxFps));
        return RET_FAILED;
    }
    // Nanoseconds per line; the product is taken in 64 bits so a long line cannot wrap.
    const u64 tWide = (static_cast<u64>(lineTime) * 1000u) >> 12;
    const u32 t = static_cast<u32>(std::min<u64>(tWide, 0xFFFFFFFFu));
    const float x = static_cast<float>(t) * fps;
    // Zero when fps is 0 or when the line time rounds down to 0 ns, as any lineTime below 5 does;
    // a fixed long frame avoids the division.
    if (x == 0.0f) {
        s.defaultFrameLength = 1000000000u;
    } else {
        // Adding half the divisor rounds to nearest: lineTime 61440 is 15000 ns, at 25 fps x is
        // 375000, and 2666.67 becomes 2667.
        const float len = (1e9f + x / 2.0f) / x;
        s.defaultFrameLength = len >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<u32>(len);
    }
    // Has to change together with defaultFrameLength, since Sensor_Adjust_Fps multiplies the two
    // to find its cap.
    s.maxFps = fps;
    LOG_INFO(LOG_SENSOR, "Update defaultFrameLength = %u , max fps = %.2f", s.defaultFrameLength,
             static_cast<double>(fps));
    return RET_OK;
}
