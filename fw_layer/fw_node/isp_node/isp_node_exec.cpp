// The ISP node's per-frame work: Execute as a resumable sequence of stages guarded by the frame
// record's flags and the frame state's interrupt bits, the save logic, Flush, and the view the
// pipeline reads of the node's counters and frame states.
//
// Threads: Execute, Flush and the save logic run on the camera's request thread (Execute under
// the node's mutex); the interrupt thread writes the frame states, counters and done flags, all
// read here through atomics.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cmdr.h"
#include "isp_common.h"
#include "isp_isr.h"
#include "isp_node.h"
#include "isp_node_internal.h"
#include "isp_submod_create.h"
#include "log.h"

namespace {

constexpr u32 k_flushSettleMs = 200u;

// Blocks on shared pipe rows edit the register image of instance 0 (TOP's words, among them those
// NP and MVD set), and a submit applied at once copies register reads back into image words:
// cameras' request threads run these passes side by side, each under its own node mutex only. One
// camera's bracketed pass and its immediate submit at a time keeps every word whole. Taken after
// the node mutex and before the command registers' Lock, as the node mutex is.
std::mutex g_sharedImageLock;
// Set while this thread's save (called from a frame's pending check) holds the images: its waits
// let them go, as an event dispatch's do.
thread_local bool t_saveHoldsImages = false;
constexpr u32 k_topLogBit = 44u;  // module bit of TOP's log
constexpr u32 k_statsDumpEvery = 10u;
constexpr u32 k_hdrModeNormal = 0u;  // linear: one exposure

u32 Slot(u32 frame) { return frame % ISP_FRAME_STATE_NUM; }

template <typename T>
T Load(T &word)
{
    return std::atomic_ref<T>(word).load(std::memory_order_acquire);
}
template <typename T>
void Store(T &word, T value)
{
    std::atomic_ref<T>(word).store(value, std::memory_order_release);
}

s32 Bracket(isp_node_t *node, u32 flag, cmd_pool_t *pool) { return ISP_Top_Multicam_Select_Regcfg(&node->ctx, flag, pool); }

u32 Interval(const isp_node_t *node) { return node->info.frameInterval != 0 ? node->info.frameInterval : 1u; }

// The record k intervals before the frame (k 1 to 4), or none.
frame_data_t *Back(frame_data_t *fd, u32 k) { return k >= 1 && k < FRAME_NEIGHBOUR_NUM - 1 ? fd->pNeighbour[k] : nullptr; }

// Exposure words of a record: lines L, M, S, gains L, M, S, then line VS, gain VS, ISP gain.
void Record_Exposure(const frame_data_t *rec, u32 *words)
{
    for (u32 i = 0; i < 3; ++i) {
        words[i] = rec->expLine[i];
        words[3 + i] = rec->sensorGain[i];
    }
    words[6] = rec->expLine[3];
    words[7] = rec->sensorGain[3];
    words[8] = rec->ispDgain;
}

u32 Exposure_Words(const isp_node_t *node) { return node->info.hdrMode == 4 ? FRAME_STATS_EXP_NUM : 6u; }

bool Global_Manual(const isp_node_t *node) { return ISP_Submod_Get_Manual_Mode(&node->ctx, ISP_MOD_TOP) != 0; }

void Trigger_Pending(isp_node_t *node, isp_frame_state_t &st)
{
    cmdr_t *cmdr = node->ctx.pCmdr;
    thread_os_t *t = cmdr->pThread;
    if (t != nullptr && t->isRunning.load() == 1) return;
    const u8 status = st.view.status.load();
    struct trig {
        u8 bit;
        std::atomic<u8> *done;
    };
    const trig trigs[] = {{0x08u, &st.sofTrigDone}, {0x10u, &st.solTrigDone}, {0x20u, &st.dgrTrigDone}};
    for (const trig &t2 : trigs) {
        if ((status & t2.bit) == 0 || t2.done->load() != 0) continue;
        cmdr->Trigger(cmdr);
        t2.done->store(1);
    }
}

// The node's part of the 3A handshake once the statistics are in.
void Fill_Handshake(isp_node_t *node, frame_data_t *fd)
{
    isp_info_t &info = node->info;
    // Exactly what DGN programmed and published, and BLC's black level.
    fd->ispDgain = info.stats.ispGain;
    for (u32 i = 0; i < 3; ++i) fd->wbGainIsp[i] = info.stats.wbGain[i];
    // The gains in effect are those the record of the apply delay back held.
    const u32 back = node->ctx.frameDelay / Interval(node);
    const frame_data_t *src = back == 0 ? fd : Back(fd, back);
    for (u32 i = 0; i < 3; ++i) fd->wbGainInEffect[i] = src != nullptr && src->wbGainIsp[i] != 0 ? src->wbGainIsp[i] : fd->wbGainIsp[i];
    // The RGB-IR colour ratios the AE reads.
    if (info.bayerPattern == 4)
        for (u32 i = 0; i < 3; ++i) fd->rirRatio[i] = info.stats.rirRatios[i];
    fd->blackLevel = info.stats.blackLevel;
    fd->ltmTotalGain = info.stats.ltmGain;
    fd->pLtmBlock = nullptr;
    fd->pStats = reinterpret_cast<const u8 *>(fd->statsAddr);
    fd->isStatsInputReady = 1;
}

s32 Prexecute_Stage(isp_node_t *node, frame_data_t *fd, isp_frame_state_t &st, u32 F, u32 d, u32 I)
{
    isp_ctx_t *ctx = &node->ctx;
    isp_share_t *ss = ctx->statsState;
    stream_buf_t *buf = &node->statsBuf;
    if ((st.view.status.load() & ISP_FRAME_STATUS_SETTLED) != 0) {
        // The frame keeps its statistics buffer from the dequeue on, so a pass refused below (a
        // late frame's commands) is retried on the same buffer and the close or a flush gives it
        // back. Left in no one's hands, each refusal lost a buffer, and once all were lost no
        // frame completed again while the hardware went on.
        buf = fd->pStatsBuf != nullptr ? fd->pStatsBuf : ISP_Get_HW3a_Stats_Buffers(fd);
        if (buf == nullptr) return RET_NOTHING_TO_DO;
        fd->pStatsBuf = buf;
        if (Load(ss->hw3aFrameSkip) != 0 && buf->addr != 0) {
            node->statsBuf = *buf;
            memcpy(node->statsCopy, reinterpret_cast<const void *>(buf->addr), ISP_STATS_BUF_SIZE);
            node->statsBuf.addr = reinterpret_cast<u64>(node->statsCopy);
        }
    }
    if (buf->addr != 0) {
        std::lock_guard<std::mutex> images(g_sharedImageLock);
        Bracket(node, 0, ctx->riNowPool);
        const s32 pre = ISP_Node_Pass(node, ISP_PASS_PREXECUTE, 0);
        Bracket(node, 1, ctx->riNowPool);
        const s32 sub = ISP_Submit_Batch_Cmd(ctx->riNowPool, CMD_TYPE_PER_FRAME, F + d);
        if (!Ret_Is_Ok(pre)) return pre;
        if (!Ret_Is_Ok(sub)) return sub;
    }
    const u64 ts = st.statsTs.load();
    ss->statsTs = ts;
    ss->pCurStatsBuf = buf;
    fd->pStatsBuf = buf;
    fd->statsAddr = buf->addr;
    fd->statsTs = ts;
    fd->statsStateWord = ss->recWord;
    fd->statsFrameSkip = Load(ss->hw3aFrameSkip);
    fd->pStatsState = ss;

    // The exposure the statistics were taken under.
    const u32 s = ss->statsBaseFrame;
    const u32 e = ctx->effSensorDelay;
    const u32 words = Exposure_Words(node);
    u32 taken[FRAME_STATS_EXP_NUM] = {};
    const u32 cur[FRAME_STATS_EXP_NUM] = {ss->statsExp[0], ss->statsExp[1], ss->statsExp[2], ss->statsExp[3],
                                          ss->statsExp[4], ss->statsExp[5], ss->statsExpHdr4[0], ss->statsExpHdr4[1],
                                          ss->statsExpHdr4[2]};
    const frame_data_t *from = nullptr;
    if (static_cast<u64>(F) < static_cast<u64>(I) + static_cast<u64>(s) * (e + 1)) {
        const u32 m = node->caps.hwDelay;  // capability word 7
        if (ctx->multiCtx != 0 && static_cast<u64>(F) >= static_cast<u64>(I) + static_cast<u64>(s) * (m + 1))
            from = Back(fd, m + 1);
    } else {
        from = Back(fd, e + 1);
    }
    if (from != nullptr)
        Record_Exposure(from, taken);
    else
        memcpy(taken, cur, sizeof taken);
    for (u32 i = 0; i < words; ++i) fd->statsExp[i] = taken[i];
    for (u32 i = 0; i < 6; ++i) ss->statsExp[i] = taken[i];
    if (words > 6)
        for (u32 i = 0; i < 3; ++i) ss->statsExpHdr4[i] = taken[6 + i];

    fd->ispStatsDone = 1;
    Fill_Handshake(node, fd);

    if ((ctx->dumpFlags & ISP_DUMP_REG_UPDATE_BIT) != 0) {
        ctx->dumpFlags &= ~ISP_DUMP_REG_UPDATE_BIT;
        const u32 req = node->statsDumpReq++;
        if (req % k_statsDumpEvery == 0 && buf->addr != 0) {
            char name[32];
            snprintf(name, sizeof name, "sta%d_%d", static_cast<s32>(node->hwPipe.hwIdx), static_cast<s32>(req));
            FILE *f = FS_OS_Open(name, "wb");
            size_t written = 0;
            if (f != nullptr) {
                written = FS_OS_Write(f, reinterpret_cast<const void *>(buf->addr), ISP_STATS_BUF_SIZE);
                FS_OS_Close(f);
            }
            if (written == 0) LOG_WARN(LOG_ISP, "ISP NODE STATS DUMPING WRITTENBYTES: %d", 0);
        }
    }
    return RET_OK;
}

void Copy_3A_Into_Info(isp_node_t *node, const frame_data_t *fd)
{
    isp_info_t &info = node->info;
    const frame_ae_result_t &ae = fd->aeResult;
    u32 trigger = ae.totalGain;
    if (ae.gainIndividualEn != 0) {
        const u32 idx = fd->hdrTriggerSensorGainSel < 3 ? fd->hdrTriggerSensorGainSel : 3u;
        trigger = static_cast<u32>((static_cast<u64>(ae.totalGain) * ae.sensorGain[idx] + 0x800u) >> 12);
    }
    info.triggerGain = trigger;
    info.luxIndex = fd->luxIndex;
    // The sensor node turned the AE's result into the sensor gains it submitted for this frame and
    // the ISP gain left over. In linear mode the AE hands over its total gain alone, so the sensor
    // gain is the sensor node's; in HDR modes the AE splits the gains per exposure itself and they
    // stay its own. A frame without a submission (no sensor to drive) keeps what the AE gave.
    const bool submitted = fd->aeApplied != 0;
    const bool linear = info.hdrMode == k_hdrModeNormal;
    for (u32 i = 0; i < 4; ++i) {
        info.sensorGain[i] = submitted && linear ? (i == 0 ? fd->sensorExp.sensorGain[0] : 0u) : ae.sensorGain[i];
        info.expLine[i] = ae.expLine[i];
    }
    for (u32 i = 0; i < 3; ++i) {
        if (fd->wbGain[i] != 0) info.wbGain[i] = fd->wbGain[i];
        info.expRatio[i] = fd->sensorExp.expRatio[i];
    }
    info.lineTime = fd->lineTime;
    info.pAeWeightMesh = const_cast<ae_stats_ctrl_t *>(fd->aeWeightMesh);
    // A frame in which AF did not run has no record: AFSTAT then leaves its window as it is.
    info.pAfHwRoi = fd->afStatCfg;
    if (fd->awbDarkPixelThr != 0 || fd->awbSatPixelThr != 0) {
        info.awbPixelThr = static_cast<u32>(fd->awbDarkPixelThr) | (static_cast<u32>(fd->awbSatPixelThr) << 16);
        info.aacShift = fd->awbShiftBits;
    }
    // The residual ISP gain, in every mode: clamped to the tuning's digital range, and corrected
    // for what the sensor's fill made of its gain (the manual gain while AE is off, which DGN does
    // not take). 0 leaves the gain as it was.
    const u32 ispGain = submitted ? fd->sensorExp.ispGain : ae.ispGain;
    if (ispGain != 0) info.aeDigitalGain = ispGain;
    info.awbGainUpdated = fd->awbGainUpdated;
    info.highlightSupMode = fd->highlightSupMode;
    info.faceStatsSel = fd->faceStatsSel;
    info.faceTargetActive = fd->faceTargetActive;
    info.convDirection = fd->convDirection;
    info.lumaDiff = fd->lumaDiff;
}

s32 Submit_Sram(isp_ctx_t *ctx, u32 frame)
{
    s32 ret = RET_OK;
    for (u32 r = 0; r < ISP_SRAM_ROW_NUM; ++r) {
        for (u32 s = 0; s < ISP_SRAM_SLOT_NUM; ++s) {
            cmd_pool_t *pool = ctx->sramPool[r][s];
            if (pool == nullptr || ctx->sramApplyMode[r][s] != 2) continue;
            cmd_buf_t *cur = pool->pCurCmdBuf.load();
            if (cur == nullptr || cur->applyFrameNum != frame) continue;
            const s32 rc = ISP_Submit_Batch_Cmd(pool, CMD_TYPE_PER_FRAME, frame);
            if (!Ret_Is_Ok(rc)) ret = rc;
        }
    }
    return ret;
}

s32 Execute_Stage(isp_node_t *node, frame_data_t *fd, u32 F, u32 d, u32 I, bool manual)
{
    isp_ctx_t *ctx = &node->ctx;
    frame_init_data_t *init = fd->pInitData;
    node->info.aeMode = static_cast<u8>(init->aeMode);
    node->info.awbMode = static_cast<u8>(init->awbMode);
    // The frame's buffers are submitted for their start of line: with the register's loop running
    // the submit only files them (the loop applies them later on its own thread), but filing waits
    // for the loop's lock, which a pass keeps through its register-done waits under the registers'
    // shared Lock. Holding the images through it made every other camera's passes wait for this
    // camera's loop. Without a loop the submit may apply, and copy reads back, here: then it stays
    // under the lock.
    thread_os_t *loop = ctx->pCmdr != nullptr ? ctx->pCmdr->pThread : nullptr;
    const bool filesOnly = loop != nullptr && loop->isRunning.load() == 1;
    std::unique_lock<std::mutex> images(g_sharedImageLock);
    if (manual) {
        fd->ispCalcDone = 1;
        if (filesOnly) images.unlock();
        return ISP_Submit_Batch_Cmd(ctx->execPool, CMD_TYPE_PER_FRAME, F + d);
    }
    Copy_3A_Into_Info(node, fd);
    LOG_DBG(LOG_ISP, "CID:%d, FrameN:%6d, Execute trigger gain is %8d, luxIdx is %4d, IQ Numbers %2d",
            static_cast<s32>(node->camId), static_cast<s32>(F), static_cast<s32>(node->info.triggerGain),
            static_cast<s32>(node->info.luxIndex), node->createdNum);
    Bracket(node, 0, ctx->execPool);
    const s32 ex = ISP_Node_Pass(node, ISP_PASS_EXECUTE, 0);
    Bracket(node, 1, ctx->execPool);
    if (filesOnly) images.unlock();
    if (!Ret_Is_Ok(ex)) return ex;
    fd->ispCalcDone = 1;
    LOG_DBG(LOG_ISP, "CID:%d, FrameN:%6d, sofFlag:%d, Calculate Done", static_cast<s32>(node->camId),
            static_cast<s32>(F), static_cast<s32>(node->frameState[Slot(F)].view.status.load() >> 3 & 1u));
    if ((ctx->dumpFlags & ISP_DUMP_STATS_BIT) != 0) {
        ctx->dumpFlags &= ~ISP_DUMP_STATS_BIT;
        const u8 toFile = (ctx->dumpFlags & ISP_DUMP_REG_FILE_BIT) != 0 ? 1 : 0;
        ISP_Dump_Cmd(ctx->execPool, F, toFile);
        for (auto &row : ctx->sramPool)
            for (cmd_pool_t *pool : row)
                if (pool != nullptr) ISP_Dump_Cmd(pool, F, toFile);
    }
    s32 ret = RET_OK;
    if (ctx->multiCtx != 0 && F == I) {
        for (u32 f = I; f < I + d; f += Interval(node)) {
            const s32 rc = ISP_Submit_Batch_Cmd(ctx->execPool, CMD_TYPE_PER_FRAME, f);
            if (!Ret_Is_Ok(rc)) ret = rc;
        }
    }
    const s32 rc = ISP_Submit_Batch_Cmd(ctx->execPool, CMD_TYPE_PER_FRAME, F + d);
    if (!Ret_Is_Ok(rc)) return rc;
    const s32 sram = Submit_Sram(ctx, F + d);
    if (!Ret_Is_Ok(sram)) return sram;
    return ret;
}

void Close_Frame(isp_node_t *node, frame_data_t *fd, u32 F)
{
    isp_ctx_t *ctx = &node->ctx;
    isp_share_t *ss = ctx->statsState;
    const u32 slot = Slot(F);
    Store(g_isr.statsFrameSkip, Load(ss->hw3aFrameSkip));
    if (fd->pStatsBuf != nullptr && fd->pStatsBuf != &node->statsBuf) {
        const s32 rc = ISP_Stats_Give_Back(ctx, fd->pStatsBuf);
        if (!Ret_Is_Ok(rc)) LOG_RES_ERR(LOG_ISP, rc);
    }
    fd->pStatsBuf = nullptr;
    const u32 cur[FRAME_STATS_EXP_NUM] = {ss->statsExp[0], ss->statsExp[1], ss->statsExp[2], ss->statsExp[3],
                                          ss->statsExp[4], ss->statsExp[5], ss->statsExpHdr4[0], ss->statsExpHdr4[1],
                                          ss->statsExpHdr4[2]};
    for (u32 i = 0; i < Exposure_Words(node); ++i) fd->frameExp[i] = cur[i];

    // The frame's error record goes into the frame record for the pipeline to report.
    isp_frame_err_t &e = node->frameErr[slot];
    Isp_Frame_Err_Lock(&e);
    if (e.valid != 0) {
        fd->errPending = 1;
        fd->hwCamId = e.camId;
        fd->hwFrameCnt = e.frameNum;
        for (u32 i = 0; i < FRAME_ERR_WORD_NUM; ++i) fd->errWord[i] = e.errMask[i];
        fd->errWordNum = static_cast<u32>(e.errMaskNum);
        for (u32 i = 0; i < FRAME_ERR_TEXT_NUM; ++i) fd->errText[i] = e.errText[i];
        fd->errTextNum = static_cast<u32>(e.errTextNum);
    }
    e.valid = 0;
    e.overflow = 0;
    memset(e.errMask, 0, sizeof e.errMask);
    e.errMaskNum = 0;
    memset(static_cast<void *>(e.errText), 0, sizeof e.errText);
    e.errTextNum = 0;
    e.aeMiss = 0;
    Isp_Frame_Err_Unlock(&e);
    // The pipeline still reads the frame's done bits and shutter time after the node is done with
    // it (it collects the output buffers and sends the results later), so those two stay until
    // the slot is half a ring away; the node's own words go now.
    isp_frame_state_t &st = node->frameState[slot];
    const u16 done = st.view.doneBits.load();
    const u64 shutter = st.view.timestamp.load();
    Isp_Frame_State_Clear(&st);
    st.view.doneBits.store(done);
    st.view.timestamp.store(shutter);
    isp_frame_state_t &old = node->frameState[Slot(F + ISP_FRAME_STATE_NUM / 2)];
    old.view.doneBits.store(0);
    old.view.timestamp.store(0);

    const bool ifbc = node->info.vinIfbcLosslessEnable != 0 || node->info.vinIfbcLossyEnable != 0 ||
                      node->info.nrIfbcLosslessEnable != 0 || node->info.nrIfbcLossyEnable != 0;
    std::atomic_ref<u8> alive(node->solAlive);
    if (ifbc && alive.load() != 0) {
        fd->pInitData->watchdogActive = 1;
        alive.store(0);
    }
    // Save states re-armed from the requests (the dump starts store them on event threads).
    isp_shared_info_t &g = g_ispGlobalSharedInfo;
    struct rearm {
        u8 req;
        isp_save_t save;
        const char *text;
    };
    const rearm rows[] = {
        {std::atomic_ref<u8>(g.vinRawPending).load(), ISP_SAVE_VIN_RAW, "SET vin buf pending for cam %u, frame %u"},
        {std::atomic_ref<u8>(g.specialRawPending).load(), ISP_SAVE_SPEC_RAW, "SET spec raw buf pending for cam %u, frame %u"},
        {std::atomic_ref<u8>(g.ifbcBufPending).load(), ISP_SAVE_IFBC, "SET ifbc buf pending for cam %u, frame %u"},
        {std::atomic_ref<u8>(g.vout0BufPending).load(), ISP_SAVE_VOUT0, "SET vout0 buf pending for camid:%u framNum:%d"},
        {std::atomic_ref<u8>(g.vout1BufPending).load(), ISP_SAVE_VOUT1, "SET vout1 buf pending for camid:%u framNum:%d"},
        {std::atomic_ref<u8>(g.vout2BufPending).load(), ISP_SAVE_VOUT2, "SET vout2 buf pending for camid:%u framNum:%d"},
        {std::atomic_ref<u8>(g.vout3BufPending).load(), ISP_SAVE_VOUT3, "SET vout3 buf pending for camid:%u framNum:%d"},
    };
    for (const rearm &r : rows) {
        if (r.req != 1 || st.saveState[r.save].load() != 0) continue;
        st.saveState[r.save].store(1);
        LOG_DBG(LOG_ISP, r.text, node->camId, F);
    }
    fd->ispExeDone = 1;
    LOG_TRACE(LOG_ISP, "X %u - %u", node->camId, F);
}

s32 Call_Evt(isp_ctx_t *ctx, u32 modType, u32 evtId, u32 data)
{
    isp_submod_t *mod = modType < ISP_MOD_TABLE_SIZE ? ctx->modules[modType] : nullptr;
    if (mod == nullptr || mod->Handle_Evt == nullptr) return RET_NOTHING_TO_DO;
    node_event_t evt;
    memset(&evt, 0, sizeof evt);
    evt.status = META_EVT_STATUS_PENDING;
    evt.camId = ctx->camId;
    evt.evtId = evtId;
    evt.dirt = META_EVT_DIRT_WRITE;
    evt.data = data;
    // A save reads back and restores words of blocks every camera shares (VIN's image among
    // them), as the cameras' register passes do: under the same lock.
    std::lock_guard<std::mutex> images(g_sharedImageLock);
    t_saveHoldsImages = true;
    const s32 ret = mod->Handle_Evt(ctx, &evt);
    t_saveHoldsImages = false;
    return ret;
}

}  // namespace

// An event's handler edits the same image words (VIN's and TOP's among them) on the event's thread
// while other cameras' passes run: the dispatch takes the images in the passes' order.
void ISP_Shared_Image_Lock(void) { g_sharedImageLock.lock(); }
void ISP_Shared_Image_Unlock(void) { g_sharedImageLock.unlock(); }
bool ISP_Save_Holds_Images(void) { return t_saveHoldsImages; }

stream_buf_t *ISP_Get_HW3a_Stats_Buffers(frame_data_t *pFrameData)
{
    if (pFrameData == nullptr) return nullptr;
    isp_node_t *node = Isp_Node_Of(pFrameData->pInitData);
    stream_buf_mgr_t *mgr = node != nullptr ? node->ctx.pStatsBufMgr : nullptr;
    if (mgr == nullptr || mgr->HW_Dequeue == nullptr) return nullptr;
    const u32 F = pFrameData->frameNum.load(std::memory_order_relaxed);
    const u64 key = (static_cast<u64>(F) << 32) | (mgr->camStreamId & 0xFFFFFFFFu);
    stream_buf_t *buf = mgr->HW_Dequeue(mgr, key, 0);
    if (buf == nullptr) {
        LOG_WARN(LOG_ISP, "No avaliable Stats Buffer, hw3aFrameSkip:%d, FrameN:%8d",
                 static_cast<s32>(Load(node->ctx.statsState->hw3aFrameSkip)), static_cast<s32>(F));
        return nullptr;
    }
    LOG_DBG(LOG_ISP, "Dequeue frmNum %u, pStatsBuffer %p", F, static_cast<void *>(buf));
    return buf;
}

void ISP_Handle_Internal_Buffer_Pending(frame_data_t *pFrameData)
{
    if (pFrameData == nullptr) return;
    isp_node_t *node = Isp_Node_Of(pFrameData->pInitData);
    if (node == nullptr) return;
    isp_ctx_t *ctx = &node->ctx;
    frame_init_data_t *init = pFrameData->pInitData;
    const u32 cam = node->camId;
    const u32 F = pFrameData->frameNum.load(std::memory_order_relaxed);
    isp_frame_state_t &st = node->frameState[Slot(F)];
    isp_shared_info_t &g = g_ispGlobalSharedInfo;
    const u16 done = st.view.doneBits.load();
    std::atomic_ref<u8> vinDone(ctx->vinRawDone), voutDone(ctx->voutDone), ifbcDone(ctx->ifbcDone),
        specDone(ctx->specRawDone);
    const u64 extra = node->info.saveWord;

    // Another camera's event thread raises the AE requests of the whole group: taken atomically.
    if (std::atomic_ref<u8>(ctx->stopAeReq).exchange(0) != 0) {
        ctx->savedAeMode = init->aeMode;
        init->aeMode = 0;
        LOG_CFG(LOG_ISP, "Stop AE for cam %u, AE:%u->%u", cam, ctx->savedAeMode, 0u);
    }
    auto pend = [&](isp_save_t s, const char *text) {
        if (st.saveState[s].load() == 0) {
            st.saveState[s].store(1);
            LOG_DBG(LOG_ISP, text, cam, F);
        }
    };
    // The dump events set these on the event thread.
    if (std::atomic_ref<u8>(g.vinRawPending).load() != 0) {
        pend(ISP_SAVE_VIN_RAW, "SET vin buf pending for cam %u, frame %u");
        const bool byBit = (done & ISP_DONE_VIN_RAW) != 0 && st.saveState[ISP_SAVE_VIN_RAW].load() == 1 && extra != 0;
        if (std::atomic_ref<u32>(ctx->hdrRawCountdown).load() == 0 && (vinDone.load() == 1 || byBit)) {
            vinDone.store(0);
            st.saveState[ISP_SAVE_VIN_RAW].store(2);
            LOG_CFG(LOG_ISP, "ISP_API_VIN_SAVE_RAW for cam %u, frame %u", cam, F);
            Call_Evt(ctx, ISP_MOD_VIN, 0x33501u, 0);
        }
    }
    if (std::atomic_ref<u8>(g.specialRawPending).load() != 0) {
        pend(ISP_SAVE_SPEC_RAW, "SET spec raw buf pending for cam %u, frame %u");
        const bool byBit = (st.specialBits.load() & 0x2u) != 0 && st.saveState[ISP_SAVE_SPEC_RAW].load() == 1 && extra != 0;
        if (byBit || specDone.load() == 1) {
            specDone.store(0);
            st.saveState[ISP_SAVE_SPEC_RAW].store(2);
            LOG_CFG(LOG_ISP, "ISP_API_VIN_SAVE_RAW for cam %u, frame %u", cam, F);
            Call_Evt(ctx, ISP_MOD_VIN, 0x33501u, 0);
        }
    }
    if (std::atomic_ref<u8>(g.ifbcBufPending).load() != 0) {
        LOG_DBG(LOG_ISP, "SET ifbc buf pending for cam %u, frame %u", cam, F);
        if (st.saveState[ISP_SAVE_IFBC].load() == 0) st.saveState[ISP_SAVE_IFBC].store(1);
        if (((done & ISP_DONE_IFBC) != 0 && st.saveState[ISP_SAVE_IFBC].load() == 1) || ifbcDone.load() != 0) {
            st.saveState[ISP_SAVE_IFBC].store(2);
            ifbcDone.store(0);
            LOG_CFG(LOG_ISP, "ISP_API_VOUT_0_NR_INFO for cam %u, frame %u", cam, F);
            Call_Evt(ctx, ISP_MOD_IFBC, 0x30001u, 9);
        }
    }
    struct vout {
        u8 req;
        isp_save_t save;
        u16 bit;
        u32 data;
        const char *pending;
        const char *saved;
    };
    const vout vouts[] = {
        {std::atomic_ref<u8>(g.vout0BufPending).load(), ISP_SAVE_VOUT0, ISP_DONE_VOUT0, 0, "SET vout0 buf pending for camid:%u framNum:%d",
         "ISP_API_VOUT_0_SAVE_DATA for cam %u, frame %u"},
        {std::atomic_ref<u8>(g.vout1BufPending).load(), ISP_SAVE_VOUT1, ISP_DONE_VOUT1, 1, "SET vout1 buf pending for camid:%u framNum:%d",
         "ISP_API_VOUT_1_SAVE_DATA for cam %u, frame %u"},
        {std::atomic_ref<u8>(g.vout2BufPending).load(), ISP_SAVE_VOUT2, ISP_DONE_VOUT2, 2, "SET vout2 buf pending for camid:%u framNum:%d",
         "ISP_API_VOUT_2_SAVE_DATA for cam %u, frame %u"},
        {std::atomic_ref<u8>(g.vout3BufPending).load(), ISP_SAVE_VOUT3, ISP_DONE_VOUT3, 3, "SET vout3 buf pending for camid:%u framNum:%d",
         "ISP_API_VOUT_3_SAVE_DATA for cam %u, frame %u"},
    };
    for (const vout &v : vouts) {
        if (v.req == 0) continue;
        pend(v.save, v.pending);
        // The dump's done bit as the interrupt thread latched it (its frame's record may have
        // been dropped). A bit in the record alone may be the stream's own from before the dump
        // (an output that also streams raises it every frame): the interrupt thread latches only
        // the ring's.
        std::atomic_ref<u32> latch(ctx->voutDoneFrame[&v - vouts]);
        const u32 from = latch.load();
        const bool latched = from != 0 && F >= from;
        if (!latched || st.saveState[v.save].load() != 1) continue;
        st.saveState[v.save].store(2);
        LOG_CFG(LOG_ISP, v.saved, cam, F);
        Call_Evt(ctx, ISP_MOD_IFBC, 0x30001u, v.data);
        latch.store(0);
        if (v.save == ISP_SAVE_VOUT0 || v.save == ISP_SAVE_VOUT3) voutDone.store(0);
    }
    // No pipe row creates a block in slot 60, so the AFBC save has no receiver here.
    if (std::atomic_ref<u8>(ctx->restoreAeReq).exchange(0) != 0) {
        LOG_CFG(LOG_ISP, "Restore AE for cam %u, AE:%u->%u", cam, init->aeMode, ctx->savedAeMode);
        init->aeMode = ctx->savedAeMode;
    }
}

s32 ISP_Execute(frame_data_t *pFrameData)
{
    isp_node_t *node = pFrameData != nullptr ? Isp_Node_Of(pFrameData->pInitData) : nullptr;
    frame_data_t *fd = pFrameData;
    if (fd != nullptr && Log_Check_Subgroup_Level(LOG_ISP, k_topLogBit, LOG_LEVEL_DBG))
        LOG_DBG(LOG_ISP,
                "CID:%d, FrameN:%6d, sw3a ready %d, isStatsInputReady:%d,sensorDone %d, ispCalcDone %d, "
                "updateRegDoneFlag %d, ispExeDone %d",
                node != nullptr ? static_cast<s32>(node->camId) : -1,
                static_cast<s32>(fd->frameNum.load(std::memory_order_relaxed)), fd->sw3aStage[FRAME_SW3A_DONE_STAGE],
                fd->statsBufQueued, fd->sensorDone, fd->ispCalcDone, fd->updateRegDoneFlag, fd->ispExeDone);
    if (fd == nullptr || fd->pInitData == nullptr || node == nullptr || node->ctx.pCmdr == nullptr) {
        LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (node->acquireStatus != RET_OK) return node->acquireStatus;
    const u32 F = fd->frameNum.load(std::memory_order_relaxed);
    if (fd->statsBufQueued == 0) LOG_TRACE(LOG_ISP, "E %u - %u", node->camId, F);
    Mutex_OS_Lock(node->pNodeLock);
    isp_ctx_t *ctx = &node->ctx;
    frame_init_data_t *init = fd->pInitData;
    isp_frame_state_t &st = node->frameState[Slot(F)];
    ctx->frameNum = F;
    fd->pIspFrameStatus = &st.view;
    bool manual = Global_Manual(node);
    const u32 d = ctx->frameDelay;
    if (node->initFrameNum == 0) node->initFrameNum = F;
    const u32 I = node->initFrameNum;
    s32 ret = RET_OK;

    do {
        if (init->dumpIspInitReg != 0) {
            init->dumpIspInitReg = 0;
            s32 written = 0;
            ret = ISP_Reg_Dump(node->hwPipe.hwIdx, &written);
            if (!Ret_Is_Ok(ret)) break;
        }
        Trigger_Pending(node, st);
        ISP_Handle_Internal_Buffer_Pending(fd);

        if (fd->statsBufQueued == 0) {
            stream_buf_t *buf = ISP_Stats_Take(ctx);
            if (buf == nullptr) {
                ret = RET_NO_MEMORY;
                break;
            }
            buf->frameId = F;
            ret = ctx->pStatsBufMgr->HW_Enqueue(ctx->pStatsBufMgr, buf);
            LOG_DBG(LOG_ISP, "Enqueue frmNum %u, pStatsBuffer %p", F, static_cast<void *>(buf));
            if (!Ret_Is_Ok(ret)) {
                LOG_RES_ERR(LOG_ISP, ret);
                ISP_Stats_Give_Back(ctx, buf);
                break;
            }
            fd->statsBufQueued = 1;
        }
        if (fd->ispExeDone == 0 && (st.view.status.load() & ISP_FRAME_STATUS_STATS_READY) != 0 &&
            fd->sw3aStage[FRAME_SW3A_DONE_STAGE] == 0 && fd->statsBufQueued == 1 && fd->ispStatsDone == 0) {
            ret = Prexecute_Stage(node, fd, st, F, d, I);
            if (ret == RET_NOTHING_TO_DO) ret = RET_OK;
            if (!Ret_Is_Ok(ret)) break;
        }
        if (manual && node->caps.FullPageMode != 0 && init->validContextNum > 1) manual = false;
        if (fd->ispExeDone == 0 && fd->sw3aStage[FRAME_SW3A_DONE_STAGE] == 1 && fd->sensorDone == 1 &&
            fd->ispCalcDone == 0 && fd->statsAddr != 0) {
            ret = Execute_Stage(node, fd, F, d, I, manual);
            if (!Ret_Is_Ok(ret)) break;
        }
        if (fd->ispExeDone == 0 && fd->ispCalcDone == 1 && fd->updateRegDoneFlag == 0) {
            // Applied or set aside as overdue: either way the frame's registers are done with.
            const s32 last = Cmd_Pool_Last_Settled_Frame(ctx->execPool);
            if (F < I + d || (last >= 0 && static_cast<u32>(last) >= F)) {
                ctx->frameNum = F;
                LOG_DBG(LOG_ISP,
                        "CID:%d, FrameN:%6d, solFlag:%d, Isp apply regs Done. lastProcessedFrmId %u initframeNum %u "
                        "applyDelay %u)",
                        static_cast<s32>(node->camId), static_cast<s32>(F), (st.view.status.load() >> 4) & 1,
                        static_cast<u32>(last), I, d);
                fd->updateRegDoneFlag = 1;
            }
        }
        if (fd->ispExeDone == 0 && fd->updateRegDoneFlag == 1) Close_Frame(node, fd, F);
    } while (false);
    Mutex_OS_Unlock(node->pNodeLock);
    return ret;
}

s32 ISP_Flush(frame_data_t *pFrameData, u32 flag)
{
    isp_node_t *node = pFrameData != nullptr ? Isp_Node_Of(pFrameData->pInitData) : nullptr;
    if (node == nullptr) {
        LOG_RES_ERR(LOG_ISP, RET_FAILED);
        return RET_FAILED;
    }
    // A flush begins a stop: a pre-scaler set-up waiting for a measured line length gives up at
    // once (the stop's own stream-off comes only after the event it runs in has ended).
    if (flag == NODE_FLUSH_AT_FLUSH) std::atomic_ref<u8>(node->info.pscLineFlag).store(1);
    frame_data_t *fd = pFrameData;
    isp_ctx_t *ctx = &node->ctx;
    Mutex_OS_Lock(node->pNodeLock);
    if (fd->statsBufQueued == 1 && fd->ispStatsDone == 0 && fd->pStatsBuf == nullptr)
        fd->pStatsBuf = ISP_Get_HW3a_Stats_Buffers(fd);
    s32 ret = RET_OK;
    if (fd->pStatsBuf != nullptr && fd->pStatsBuf != &node->statsBuf) {
        const s32 rc = ISP_Stats_Give_Back(ctx, fd->pStatsBuf);
        if (!Ret_Is_Ok(rc)) {
            LOG_RES_ERR(LOG_ISP, rc);
            ret = rc;
        }
    }
    fd->pStatsBuf = nullptr;
    fd->pStats = nullptr;
    if (flag != 0 && ret == RET_OK) {
        Time_OS_Msleep(k_flushSettleMs);
        stream_buf_mgr_t *mgr = ctx->pStatsBufMgr;
        const u32 queued = mgr != nullptr && mgr->HW_Queryqueue != nullptr ? mgr->HW_Queryqueue(mgr) : 0u;
        for (u32 i = 0; i < queued; ++i) {
            const u64 key = mgr->camStreamId & 0xFFFFFFFFu;
            stream_buf_t *buf = mgr->HW_Dequeue(mgr, key, 0);
            if (buf == nullptr) break;
            LOG_DBG(LOG_ISP, "Dequeue frmNum %u, pStatsBuffer %p", buf->frameId, static_cast<void *>(buf));
            ISP_Stats_Give_Back(ctx, buf);
        }
    }
    Mutex_OS_Unlock(node->pNodeLock);
    return ret;
}

// ---- The view ----

namespace {

isp_node_t *View_Node(const frame_init_data_t *init) { return Isp_Node_Of(init); }

u32 View_Sof(const frame_init_data_t *init)
{
    isp_node_t *n = View_Node(init);
    return n != nullptr && n->camId < ISP_CAM_NUM ? Load(g_isr.sofFrame[n->camId]) : 0u;
}
u32 View_Stats(const frame_init_data_t *init)
{
    isp_node_t *n = View_Node(init);
    return n != nullptr && n->camId < ISP_CAM_NUM ? Load(g_isr.statsFrame[n->camId]) : 0u;
}
u32 View_Eol(const frame_init_data_t *init)
{
    isp_node_t *n = View_Node(init);
    return n != nullptr && n->camId < ISP_CAM_NUM ? Load(g_isr.rcdFrame[n->camId]) : 0u;
}
u32 View_Step(const frame_init_data_t *init)
{
    isp_node_t *n = View_Node(init);
    return n != nullptr && n->info.frameInterval != 0 ? n->info.frameInterval : 1u;
}
u32 View_Stats_Delay(const frame_init_data_t *init)
{
    isp_node_t *n = View_Node(init);
    return n != nullptr ? n->info.stats.statsDelay : 0u;
}
u8 View_Multi(const frame_init_data_t *init)
{
    isp_node_t *n = View_Node(init);
    return n != nullptr ? n->ctx.multiCtx : 0;
}
u8 View_Single(const frame_init_data_t *init)
{
    isp_node_t *n = View_Node(init);
    return n != nullptr ? n->caps.singleInterval : 0;
}
isp_frame_status_t *View_Status(const frame_init_data_t *init, u32 frame)
{
    isp_node_t *n = View_Node(init);
    return n != nullptr ? &n->frameState[Slot(frame)].view : nullptr;
}

void View_Sizes(const frame_init_data_t *init, isp_node_sizes_t *sizes)
{
    *sizes = {};
    const isp_node_t *n = View_Node(init);
    if (n == nullptr) return;
    // The statistics block sets the window and skips on the request thread while this runs on another.
    auto load = [](const auto &field) {
        using T = std::remove_cvref_t<decltype(field)>;
        return std::atomic_ref<T>(const_cast<T &>(field)).load(std::memory_order_relaxed);
    };
    *sizes = {n->sensorWidth, n->sensorHeight, n->sensorOutWidth, n->sensorOutHeight, n->imgWidth, n->imgHeight,
              load(n->aacRoiWidth), load(n->aacRoiHeight), load(n->statSkipX), load(n->statSkipY)};
}

u32 View_Apply_Delay(const frame_init_data_t *init)
{
    isp_node_t *n = View_Node(init);
    return n != nullptr ? n->ctx.frameDelay : 0u;
}

u8 View_Has_Geometry(const frame_init_data_t *pInitData)
{
    const isp_node_t *node = Isp_Node_Of(pInitData);
    return node != nullptr && node->ctx.modules[ISP_MOD_GDC] != nullptr ? 1u : 0u;
}

constexpr isp_node_view_t ISPNodeView = {
    View_Sof,    View_Stats,  View_Eol,    View_Step,  View_Stats_Delay, View_Multi,
    View_Single, View_Status, View_Sizes, View_Apply_Delay, View_Has_Geometry,
};

}  // namespace

const isp_node_view_t *Get_ISP_Node_View(void) { return &ISPNodeView; }

std::mutex &ISP_Node_Shared_Image_Lock() { return g_sharedImageLock; }
