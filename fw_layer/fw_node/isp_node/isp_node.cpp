// The ISP node: Acquire, Query, Initial, stream on and off, events, dumps and Destroy, and the
// passes over the blocks of the camera's pipe.
#include "isp_node.h"

#include <atomic>
#include <cstring>
#include <string>

#include "clut/clut20/isp_clut20.h"
#include "cmdr.h"
#include "isp/isp_reset.h"
#include "isp_api.h"
#include "isp_common.h"
#include "isp_dma_hw_intf.h"
#include "isp_hw_if.h"
#include "isp_isr.h"
#include "isp_mem.h"
#include "isp_node_internal.h"
#include "isp_pipe.h"
#include "isp_sensor_link.h"
#include "isp_submod_create.h"
#include "log.h"

// Runs one ISP node per camera through its life: Acquire builds the node and creates its blocks,
// Query sizes the command pools, Initial registers the interrupt and programs the blocks, and
// stream-on, events, stream-off, dumps and Destroy follow. The work on blocks goes through
// ISP_Node_Pass, which walks the rows of the camera's pipe and calls the operation that fits the
// pass. Register commands are gathered between a pair of Bracket calls and then submitted. The
// cameras share g_ispGlobalSharedInfo (pipe claims, contexts, user count, register images), the
// clock state and the owner of the shared rows. A failed Acquire leaves its status in the node;
// the later operations here return that status, while Destroy still releases what was taken.
isp_shared_info_t g_ispGlobalSharedInfo;

namespace {

// The clock set-up runs once per process, failed or not; its sclk serves every later node.
std::atomic<bool> g_ispClkSetUp{false};
// Stays 0 until Set_Up_Clocks succeeds. Acquire and Initial copy it into the context, and Initial
// copies it again because the first camera's Acquire runs before the clock is set up.
std::atomic<u32> g_ispSclk{0};

constexpr u32 k_statsWidth = ISP_STATS_BUF_SIZE;
constexpr u32 k_statsFormat = 10u;
constexpr u32 k_statsUsage = 32u;
constexpr u32 k_statsBufNum = 8u;
constexpr u32 k_statsAllocType = 2u;
constexpr u32 k_statsOutPort = 2u;
constexpr u32 k_execBufNum = 8u;
constexpr u32 k_sramBufNum = 8u;
// Its pools use CMD_BUS_AHB even where full-page mode sends the other SRAM rows over DMA.
constexpr u32 k_sramDirectRow = 3u;  // SRAM row that always goes over the direct bus
constexpr u32 k_clkSettleMs = 100u;

// Indexed by isp_pass_t in the error logs, so a new pass needs its name at the matching position.
// A name left out at the end would be a null pointer given to a %s.
constexpr const char *k_passName[ISP_PASS_NUM] = {
    "query", "preinitial", "init", "streamon", "post-streamon", "prexecute", "execute", "streamoff", "destroy",
    "dump preinitial", "dumping",
};

#define ISP_NODE_ENTER() LOG_TRACE(LOG_ISP, "%s", "Enter")
#define ISP_NODE_EXIT() LOG_TRACE(LOG_ISP, "%s", "Exit")

// Picks the block's operation for a pass and runs it. The called flag separates a block without
// that operation from one that returned RET_OK, so that ISP_Node_Pass does not let a missing
// operation overwrite the status it has gathered.
s32 Call_Slot(isp_submod_t *mod, isp_ctx_t *ctx, isp_pass_t pass, u64 mask, bool *called)
{
    s32 (*op)(isp_ctx_t *) = nullptr;
    *called = false;
    switch (pass) {
    case ISP_PASS_QUERY: op = mod->Query; break;
    case ISP_PASS_PREINITIAL:
    // A dump has no preparation slot of its own: it runs the block's Preinitial again, for the
    // blocks the dump mask selects.
    case ISP_PASS_DUMP_PREINITIAL: op = mod->Preinitial; break;
    case ISP_PASS_INITIAL: op = mod->Initial; break;
    case ISP_PASS_STREAM_ON: op = mod->Stream_On; break;
    case ISP_PASS_POST_STREAM_ON: op = mod->Prepare_Post_Stream_On; break;
    case ISP_PASS_PREXECUTE: op = mod->Prexecute; break;
    case ISP_PASS_EXECUTE: op = mod->Execute; break;
    case ISP_PASS_STREAM_OFF: op = mod->Prepare_Stream_Off; break;
    case ISP_PASS_DESTROY: op = mod->Destroy; break;
    case ISP_PASS_DUMPING:
        // Dumping takes the mask as a second argument, so it cannot go through the common op
        // pointer and is called here.
        if (mod->Dumping == nullptr) return RET_OK;
        *called = true;
        return mod->Dumping(ctx, mask);
    default: return RET_OK;
    }
    if (op == nullptr) return RET_OK;
    *called = true;
    return op(ctx);
}

// Each context creates its own objects for the shared blocks, so Query and Destroy must reach them
// on slave pipes too, and a dump may ask for them from any camera. The other passes program the
// hardware, which one pipe does for all.
bool Pass_Skips_Shared(isp_pass_t pass)
{
    return pass != ISP_PASS_QUERY && pass != ISP_PASS_DESTROY && pass != ISP_PASS_DUMP_PREINITIAL &&
           pass != ISP_PASS_DUMPING;
}

// The blocks every context shares (TOP, CBC, MCFB, ADB) are programmed by the master pipe's passes;
// slave pipes skip their rows. Without camera 0 every camera of a board with several sensors has a
// slave pipe, and those blocks would stay at reset: then the first slave to run a pass programs
// them, until the master pipe is claimed or the slave goes (another slave then takes over at its
// next pass).
std::atomic<const isp_node_t *> g_sharedRowsOwner{nullptr};

bool Runs_Shared_Rows(const isp_node_t *node)
{
    // The master pipe needs no ownership entry: it programs the shared blocks whenever it runs a
    // pass.
    if (node->hwPipe.pEntry == pipelineMaster) return true;
    constexpr u32 k_masterHw = 0;
    // Once the master pipe is claimed no slave qualifies, even one still recorded as the owner.
    if (std::atomic_ref<u8>(g_ispGlobalSharedInfo.hwClaimed[k_masterHw]).load() != 0) return false;
    const isp_node_t *owner = g_sharedRowsOwner.load(std::memory_order_acquire);
    // The exchange succeeds only while the owner is still null. If two slaves arrive together one
    // of them wins, and the load below gives both the same answer: the winner finds itself, the
    // other finds the winner and skips the shared rows.
    if (owner == nullptr) g_sharedRowsOwner.compare_exchange_strong(owner, node, std::memory_order_acq_rel);
    return g_sharedRowsOwner.load(std::memory_order_acquire) == node;
}

// Flag 0 goes before a group of register writes and flag 1 after it, so that they land in this
// camera's bank. The calls must stay paired around each pass. The callers here do not look at the
// status.
s32 Bracket(isp_node_t *node, u32 flag, cmd_pool_t *pool) { return ISP_Top_Multicam_Select_Regcfg(&node->ctx, flag, pool); }

// Applies the submit of every SRAM pool that holds a buffer for the frame; the last status.
s32 Submit_Sram_Pools(isp_ctx_t *ctx, u32 cmdType, u32 frame, s32 status)
{
    for (auto &row : ctx->sramPool) {
        for (cmd_pool_t *pool : row) {
            if (pool == nullptr) continue;
            cmd_buf_t *cur = pool->pCurCmdBuf.load();
            // A pool without a current buffer, or whose buffer is meant for another frame, has
            // nothing for this submit. Initial and stream-on both use frame 0.
            if (cur == nullptr || cur->applyFrameNum != frame) continue;
            status = ISP_Submit_Batch_Cmd(pool, cmdType, frame);
        }
    }
    return status;
}

// Makes one command pool for the context's camera. The capacity is a number of commands per
// buffer. The result is null on failure, which is logged here, so callers need only test the
// pointer.
cmd_pool_t *Make_Pool(isp_ctx_t *ctx, u32 bus, u32 mode, u32 capacity, u32 bufNum, const char *name)
{
    cmd_pool_config_t cfg;
    // Clears the fields that are not set below, so that the pool is not created from stack
    // contents.
    memset(&cfg, 0, sizeof cfg);
    cfg.camId = ctx->camId;
    cfg.dev = CMD_DEV_ISP;
    cfg.bus = bus;
    cfg.applyMode = mode;
    cfg.maxCmdCnt = capacity;
    cfg.bufNum = bufNum;
    snprintf(cfg.name, sizeof cfg.name, "%s", name);
    cmd_pool_t *pool = Cmd_Pool_Create(ctx->pCmdr, &cfg);
    // A pool without buffers cannot carry a command: it counts as not made.
    if (pool != nullptr && pool->pBufMgr == nullptr) Cmd_Pool_Destroy(&pool);
    if (pool == nullptr) LOG_ERR(LOG_ISP, "Create cmd pool failed %d!", RET_NO_MEMORY);
    return pool;
}

// Passes the address of each pointer, in the sets that Query fills. Destroy calls it after the
// blocks have run their Destroy operation.
void Destroy_Pools(isp_ctx_t *ctx)
{
    Cmd_Pool_Destroy(&ctx->riNowPool);
    Cmd_Pool_Destroy(&ctx->execPool);
    for (auto &row : ctx->sramPool)
        for (cmd_pool_t *&pool : row) Cmd_Pool_Destroy(&pool);
}

// Saturates instead of cutting off the high bits: 70000 becomes 65535, where a plain cast would
// give 4464, a believable but wrong size.
u16 To_U16(u32 v) { return static_cast<u16>(v > 0xFFFFu ? 0xFFFFu : v); }

// Names the scaling direction for the log. 1920x1080 to 1280x720 is "down", 1280x720 to 1920x1080
// is "up", and 1920x1080 to 1280x1440 is "mixed" because the axes disagree. Equal sizes would give
// "down", but the caller asks only when they differ.
const char *Scale_Kind(u32 inW, u32 inH, u32 outW, u32 outH)
{
    if (outW <= inW && outH <= inH) return "down";
    if (outW >= inW && outH >= inH) return "up";
    return "mixed";
}

// The isp_info_t fields of Acquire from the frame-init record and the sensor node.
void Fill_Info(isp_node_t *node, const frame_init_data_t *init, const isp_sensor_link_t *sn)
{
    isp_info_t *info = &node->info;
    info->validContextNum = init->validContextNum;
    info->multiCamMode = init->multiCamMode;
    info->ddrOfflineMode = init->ddrOffline;
    info->ddrOfflineImgType = init->ddrOfflineImgType;
    info->ddrOfflineProcNum = init->ddrOfflineProcNum;
    info->ddrOfflineBayerPattern = init->ddrOfflineBayerPattern;
    info->fps100 = sn->fps100;
    // The rate is in hundredths of a frame per second: 2500 gives 40 ms and 3000 gives 33 ms,
    // rounded down. An unknown rate of 0 gives a period of 0 instead of a division by zero.
    info->framePeriodMs = sn->fps100 != 0 ? 100000u / sn->fps100 : 0u;
    info->hdrMode = init->hdrMode;
    info->tpgTestMode = init->tpgTestMode;
    info->vinIfbcLosslessEnable = init->vinIfbcLosslessEn;
    info->vinIfbcLossyEnable = init->vinIfbcLossyEn;
    info->nrIfbcLosslessEnable = init->nrIfbcLosslessEn;
    info->nrIfbcLossyEnable = init->nrIfbcLossyEn;
    // One byte per flag, each reduced to 0 or 1 first so that another non-zero value cannot spill
    // into its neighbour. VIN lossless together with NR lossy gives 0x01000001.
    info->ifbcWord = static_cast<u32>(init->vinIfbcLosslessEn != 0) | (static_cast<u32>(init->vinIfbcLossyEn != 0) << 8) |
                     (static_cast<u32>(init->nrIfbcLosslessEn != 0) << 16) |
                     (static_cast<u32>(init->nrIfbcLossyEn != 0) << 24);
    // Slice sizes below 4 are raised to 4, so an unset 0 becomes 4 as well.
    for (u32 i = 0; i < 3; ++i) info->vinIfbcSliceSize[i] = init->vinIfbcSliceSize[i] < 4 ? 4 : init->vinIfbcSliceSize[i];
    const bool vinIfbc = init->vinIfbcLosslessEn == 1 || init->vinIfbcLossyEn == 1;
    // Mode 2 is forced for VIN compression without HDR and for any multi-camera mode. Otherwise
    // the mode from the frame-init record is kept.
    info->vinOfflineMode = ((init->hdrMode == 0 && vinIfbc) || init->multiCamMode != 0) ? 2 : init->vinOfflineMode;
    info->gdcMode = init->gdcMode;
    info->bayerPattern = sn->bayerPattern;
    info->camRawBit = sn->camRawBit;
    // Without a live sensor window the crop is made from the record and starts at 0,0: the offline
    // image size in DDR offline mode, the input size when no sensor is present.
    if (init->ddrOffline != 0 || sn->present == 0) {
        const u32 w = init->ddrOffline != 0 ? init->ddrOfflineWidth : init->inputWidth;
        const u32 h = init->ddrOffline != 0 ? init->ddrOfflineHeight : init->inputHeight;
        info->cropInfo = {0, 0, w, h};
    } else {
        info->cropInfo = sn->crop;
    }
    info->pscWidth = init->pscWidth;
    info->pscHeight = init->pscHeight;
    info->cropWidth = To_U16(info->cropInfo.width);
    info->cropHeight = To_U16(info->cropInfo.height);
    for (u32 i = 0; i < 4; ++i) info->vinHtotal[i] = init->vinHtotal[i];
    // The input size: the offline image in DDR offline mode, else the sensor's window.
    const u32 inW = init->ddrOffline != 0 ? init->ddrOfflineWidth : info->cropInfo.width;
    const u32 inH = init->ddrOffline != 0 ? init->ddrOfflineHeight : info->cropInfo.height;
    // With a sensor the maximum is the larger of its crop and the offline size, taken separately
    // for width and height. A crop 1920 wide with an offline width of 2560 gives 2560.
    info->maxImgWidth = To_U16(init->ddrOffline != 0 ? init->ddrOfflineWidth
                                                     : (sn->crop.width > init->ddrOfflineWidth ? sn->crop.width
                                                                                               : init->ddrOfflineWidth));
    info->maxImgHeight = To_U16(init->ddrOffline != 0 ? init->ddrOfflineHeight
                                                      : (sn->crop.height > init->ddrOfflineHeight ? sn->crop.height
                                                                                                  : init->ddrOfflineHeight));
    // Without tuning data this block is skipped, and the tuning pointers and the AWB thresholds
    // keep the values they had.
    if (sn->pTune != nullptr) {
        info->pTuneSw3a = &sn->pTune->sw3aParams;
        info->pTuneIsp = &sn->pTune->ispParams;
        // Dark threshold in the low half, saturation threshold from bit 16 up.
        info->awbPixelThr = static_cast<u32>(sn->pTune->sw3aParams.awb.awbDarkPixelThr) |
                            (static_cast<u32>(sn->pTune->sw3aParams.awb.awbSatPixelThr) << 16);
    }
    info->pCalib = sn->pCalib;
    info->aeMode = static_cast<u8>(init->aeMode);
    info->awbMode = static_cast<u8>(init->awbMode);
    info->modeWord = 0;
    isp_share_t *st = &info->stats;
    st->imgWidth = To_U16(inW);
    st->imgHeight = To_U16(inH);
    st->displayWidth = To_U16(inW);
    st->displayHeight = To_U16(inH);
    // The count is limited to the size of the arrays, while the loops below copy all
    // ISP_STREAM_NUM descriptors whatever the count says. Readers must go by the count.
    st->outStreamNum = init->streamNum < ISP_STREAM_NUM ? init->streamNum : ISP_STREAM_NUM;
    for (u32 i = 0; i < ISP_STREAM_NUM; ++i) {
        const frame_stream_desc_t &d = init->streams[i];
        st->outStream[i] = {d.outPort, d.format, d.width, d.height, 0};
    }
    info->const84 = 84;
    info->constFff9ca48 = 0xFFF9CA48u;
    // Output size before pre-scaling: the preview size (or the crop size), or the PSC size when
    // that is set and not larger.
    u32 outW = init->streams[0].width;
    u32 outH = init->streams[0].height;
    // One missing dimension is enough to drop the stream's size, so width and height always come
    // from the same source.
    if (outW == 0 || outH == 0) {
        outW = info->cropInfo.width;
        outH = info->cropInfo.height;
    }
    // Both dimensions must be set and fit. With an output of 1920x1080, a configured 1280x720 is
    // taken, while 2560x1440 is ignored and 1920x1080 stays.
    if (init->pscWidth != 0 && init->pscHeight != 0 && init->pscWidth <= outW && init->pscHeight <= outH) {
        outW = init->pscWidth;
        outH = init->pscHeight;
    }
    info->outWidthPre = To_U16(outW);
    info->outHeightPre = To_U16(outH);
    if (outW != inW || outH != inH)
        LOG_CFG(LOG_ISP, "CID:%d sensor %ux%u vs opPre %ux%u: PSC pre-scale active (%s)", init->camId, inW, inH, outW,
                outH, Scale_Kind(inW, inH, outW, outH));
    info->one = 1;
    info->outStreamNum = st->outStreamNum;
    for (u32 i = 0; i < ISP_STREAM_NUM; ++i) info->outStreams[i] = init->streams[i];
    // The output-port and scaler blocks' view of the streams.
    isp_stream_cfg_t *cfg = &node->streamCfg;
    cfg->opPreWidth = info->outWidthPre;
    cfg->opPreHeight = info->outHeightPre;
    cfg->outputStreamNum = st->outStreamNum;
    for (u32 i = 0; i < ISP_STREAM_NUM; ++i) cfg->stream[i] = init->streams[i];
    // The scalers scale from what the pre-scaler puts out: the size before pre-scaling (the
    // configured pre-scaler size only where it is set and not larger, as outWidthPre has it).
    cfg->pscWidth = info->outWidthPre;
    cfg->pscHeight = info->outHeightPre;
    // All four scalers begin with the same input size, the pre-scaler's output.
    for (u32 k = 0; k < 4; ++k) {
        cfg->scaWidth[k] = cfg->pscWidth;
        cfg->scaHeight[k] = cfg->pscHeight;
    }
    info->inWidth = info->inWidth2 = To_U16(inW);
    info->inHeight = info->inHeight2 = To_U16(inH);
    for (u32 i = 0; i < 4; ++i) {
        info->inWidths[i] = static_cast<s32>(inW);
        info->inHeights[i] = static_cast<s32>(inH);
    }
    // A context count of 0 is treated as 1, because the frame interval is a factor in
    // ISP_Apply_Delay and must not be 0.
    const u8 contexts = init->validContextNum != 0 ? init->validContextNum : 1;
    // Two contexts give an interval of 2, unless the capabilities ask for a single interval, which
    // makes it 1 for any number of contexts.
    info->frameInterval = node->caps.singleInterval != 0 ? 1u : contexts;
    info->const4096 = 4096;
    // Unity until the AE reports and DGN publishes what it read back.
    info->aeDigitalGain = 4096;
    info->stats.ispGain = 4096;
    for (u32 &g : info->stats.wbGain) g = 256;
}

// The one-time clock set-up: 0 or the failure.
s32 Set_Up_Clocks(u32 multiCamMode)
{
    const s32 fd = Get_ISP_Mem_Fd();
    if (fd < 1) {
        LOG_ERR(LOG_APP, "open file /dev/ISP-Mem failed fd(%d)", fd);
        return RET_FAILED;
    }
    u32 zero = 0;
    isp_mem_ioctl_t deinit = {VIDIOC_S_PLATFORM_HW_DEINIT, &zero};
    // The platform is shut down before it is initialised with the new clocks, with a pause between
    // the two. The status of the shutdown is not used; only the initialisation decides the result.
    Isp_Hw_Mem_Ioctl(&deinit);
    Time_OS_Msleep(k_clkSettleMs);
    isp_platform_clk_t clk = {ISP_ACLK, multiCamMode == 0 ? ISP_SCLK_SINGLE : ISP_SCLK_MULTI};
    isp_mem_ioctl_t init = {VIDIOC_S_PLATFORM_HW_INIT, &clk};
    const s32 rc = Isp_Hw_Mem_Ioctl(&init);
    if (rc != RET_OK) {
        LOG_ERR(LOG_ISP, "VIDIOC_S_PLATFORM_HW_INIT failed");
        // A positive failure code is turned into RET_FAILED, so that the caller gets either a
        // negative status or that one.
        return rc < 0 ? rc : RET_FAILED;
    }
    // Stored only after the driver accepted the clocks, so a failed set-up leaves 0 here.
    g_ispSclk.store(clk.sclk);
    LOG_CFG(LOG_ISP, "Re-config ISP clock to aclk %d, sclk %d", clk.aclk, clk.sclk);
    return RET_OK;
}

}  // namespace

// Writes every register of the window, read through the hardware interface, to the file.
s32 ISP_Reg_Dump(u32 hwIdx, s32 *pWritten)
{
    char name[32];
    snprintf(name, sizeof name, "reg_%d.txt", static_cast<s32>(hwIdx));
    FILE *f = FS_OS_Open(name, "w");
    if (f == nullptr) {
        LOG_ERR(LOG_ISP, "Open file %s for write failed on SDCard!", name);
        return RET_FAILED;
    }
    std::string text;
    // A line is at most 22 characters: two values of up to 10 characters each, a space and a
    // newline. 24 bytes per register therefore hold the whole text without growing the string, and
    // the 40-byte line buffer always fits one.
    text.reserve(((ISP_REG_DUMP_LAST - ISP_REG_IMAGE_BASE) / 4u + 1u) * 24u);
    char line[40];
    // The last address is included, which is why the reserve above adds one register to the
    // difference.
    for (u32 addr = ISP_REG_IMAGE_BASE; addr <= ISP_REG_DUMP_LAST; addr += 4) {
        const s32 n = snprintf(line, sizeof line, "0x%x 0x%x\n", addr, ISP_Read_Register(addr));
        text.append(line, static_cast<size_t>(n));
    }
    const size_t written = FS_OS_Write(f, text.data(), text.size());
    FS_OS_Close(f);
    *pWritten = static_cast<s32>(written);
    LOG_CFG(LOG_ISP, "ISP registers dump into reg_%d.txt, WRITTENBYTES: %d", static_cast<s32>(hwIdx), *pWritten);
    // A short write counts as a failure, though the number of bytes written is still reported
    // through pWritten.
    return written == text.size() ? RET_OK : RET_FAILED;
}

namespace {

// The node of the record for an operation; logs the missing record or node.
isp_node_t *Node_For(frame_init_data_t *init)
{
    isp_node_t *node = Isp_Node_Of(init);
    if (node == nullptr) LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
    return node;
}

}  // namespace

// ---- Passes ----

s32 ISP_Node_Pass(isp_node_t *pNode, isp_pass_t pass, u64 dumpMask)
{
    if (pNode == nullptr || pass >= ISP_PASS_NUM) return RET_BAD_VALUE;
    isp_ctx_t *ctx = &pNode->ctx;
    const hw_pipe_t &pipe = pNode->hwPipe;
    // These passes combine the statuses of their blocks with OR instead of returning the first
    // failure. The codes are normalised before they are combined.
    const bool orResults = pass == ISP_PASS_STREAM_OFF || pass == ISP_PASS_DESTROY ||
                           pass == ISP_PASS_DUMP_PREINITIAL || pass == ISP_PASS_DUMPING;
    const bool dumpPass = pass == ISP_PASS_DUMP_PREINITIAL || pass == ISP_PASS_DUMPING;
    s32 ret = RET_OK;
    // The table pointer is null when Acquire failed before it found a pipe. Destroy still runs its
    // pass on such a node, and the loop then does nothing.
    for (u32 i = 0; pipe.pEntry != nullptr && i < pipe.num; ++i) {
        const hw_pipe_entry_t &row = pipe.pEntry[i];
        // A row that is not enabled never reaches a block (the zero row of a slave set would reach
        // ADB through module type 0).
        if (row.enable == 0 || row.modType >= ISP_MOD_NUM) continue;
        if (row.shared != 0 && Pass_Skips_Shared(pass) && !Runs_Shared_Rows(pNode)) continue;
        // A dump reaches a block only if the request names its bit and ISP_DUMP_MOD_MASK allows
        // it. For module type 4 (BLC) that is bit 4, 0x10.
        if (dumpPass && (dumpMask & ISP_DUMP_MOD_MASK & Isp_Mod_Bit(row.modType)) == 0) continue;
        // Empty when this context has no such block, for instance because its create step was not
        // run.
        isp_submod_t *mod = ctx->modules[row.modType];
        if (mod == nullptr) continue;
        bool called = false;
        const s32 rc = Call_Slot(mod, ctx, pass, dumpMask & ISP_DUMP_MOD_MASK, &called);
        if (!called) continue;
        // Query goes on to the remaining blocks after a failure, since each of them may still have
        // its needs to add.
        if (pass == ISP_PASS_QUERY) {
            if (!Ret_Is_Ok(rc)) LOG_ERR(LOG_ISP, "ISP node queryMods %d failed %d!", row.modType, rc);
            ret = rc;
            continue;
        }
        if (orResults) {
            ret |= Ret_Normalise(rc);
            // A failure ends a stream-off or destroy pass at that row. The dump passes carry on,
            // so one block that cannot be dumped does not hide the others.
            if (!Ret_Is_Ok(rc) && !dumpPass) {
                LOG_ERR(LOG_ISP, "Mod %u %s failed !", row.modType, k_passName[pass]);
                break;
            }
            continue;
        }
        // The programming passes stop at the first failure and return the block's own code, so the
        // rows after it are not run. Row order in the pipe table is therefore also the order of
        // programming.
        if (!Ret_Is_Ok(rc)) {
            LOG_ERR(LOG_ISP, "Mod %u %s failed !", row.modType, k_passName[pass]);
            return rc;
        }
    }
    return ret;
}

// ---- Operations ----

u32 ISP_Apply_Delay(u32 sensorDelay, u32 minDelay, u32 hdrMode, u32 frameInterval, u32 *pEffDelay)
{
    // Returns how long to hold settings back, in frames, and reports the effective sensor delay. A
    // sensor delay of 3, a minimum of 2 and an interval of 2 give (3 - 2) x 2 = 2, with an
    // effective delay of 3. A sensor delay of 1 gives 0 with an effective delay of 2. The
    // comparison also keeps the unsigned subtraction from wrapping.
    if (hdrMode != 3 && sensorDelay >= minDelay) {
        if (pEffDelay != nullptr) *pEffDelay = sensorDelay;
        return (sensorDelay - minDelay) * frameInterval;
    }
    // HDR mode 3 ends here whatever the sensor's delay is: no hold, and the minimum as the
    // effective delay.
    if (pEffDelay != nullptr) *pEffDelay = minDelay;
    return 0;
}

u32 ISP_Node_Get_Sclk(void) { return g_ispSclk.load(); }

// Borrows a statistics buffer and notes it in pStatsLent, so that Destroy can return the ones
// still out. A free slot is found before the manager is asked, so no buffer leaves without a
// record. The result is null when the slots are full or the manager has none to give.
stream_buf_t *ISP_Stats_Take(isp_ctx_t *pCtx)
{
    stream_buf_mgr_t *mgr = pCtx != nullptr ? pCtx->pStatsBufMgr : nullptr;
    if (mgr == nullptr || mgr->Get == nullptr) return nullptr;
    for (stream_buf_t *&slot : pCtx->pStatsLent) {
        if (slot != nullptr) continue;
        // If the manager returns null the slot stays null, and so remains free for the next call.
        slot = mgr->Get(mgr, 0);
        return slot;
    }
    return nullptr;
}

// Accepts only a buffer that is noted as lent. Giving the same buffer back twice finds no slot the
// second time and returns RET_BAD_VALUE, so the manager does not get it twice.
s32 ISP_Stats_Give_Back(isp_ctx_t *pCtx, stream_buf_t *pBuf)
{
    if (pCtx == nullptr || pBuf == nullptr || pCtx->pStatsBufMgr == nullptr) return RET_BAD_VALUE;
    for (stream_buf_t *&slot : pCtx->pStatsLent) {
        if (slot != pBuf) continue;
        slot = nullptr;
        return pCtx->pStatsBufMgr->Return(pCtx->pStatsBufMgr, pBuf);
    }
    return RET_BAD_VALUE;
}

// Builds the node step by step: capabilities, pipe, blocks, the claim on the hardware, the
// settings and the statistics stream. Once the node is allocated, a failure only records
// acquireStatus and returns; nothing is undone here. The caller must still call ISP_Destroy, which
// goes by the node's held flags.
s32 ISP_Acquire(frame_init_data_t *pInitData)
{
    ISP_NODE_ENTER();
    if (pInitData == nullptr) {
        LOG_ERR(LOG_ISP, "RET_BAD_VALUE");
        return RET_BAD_VALUE;
    }
    // The code counts on zeroed memory here: createdNum is incremented, and acquireStatus and the
    // held flags are read later, without a first store in this method.
    auto *node = static_cast<isp_node_t *>(Mem_OS_Malloc(sizeof(isp_node_t)));
    if (node == nullptr) {
        LOG_ERR(LOG_ISP, "RET_NO_MEMORY");
        return RET_NO_MEMORY;
    }
    // Attached before the first step that can fail, so that Destroy finds the node after any later
    // error.
    pInitData->pIspNode = node;
    node->pInitData = pInitData;
    Mutex_OS_Init(&node->pNodeLock);
    const u32 cam = pInitData->camId;
    isp_ctx_t *ctx = &node->ctx;
    node->camId = cam;
    ctx->camId = cam;
    ctx->pNode = node;
    // The context points into the node that contains it, so a node must not be copied or moved
    // once it is set up.
    ctx->caps = &node->caps;
    ctx->info = &node->info;
    ctx->statsState = &node->info.stats;
    ctx->share = &node->info.stats;
    ctx->regImages = g_ispGlobalSharedInfo.regImage;
    ctx->streamCfg = &node->streamCfg;
    ctx->pCmdr = pInitData->pCmdr;
    ctx->ppNotify = &pInitData->Notify;
    ctx->sclk = g_ispSclk.load();

    s32 ret = ISP_Get_Capability(&node->caps);
    // The camera number indexes the shared crop table below, so one outside the range is refused
    // before any pipe is looked up.
    if (ret != RET_OK || cam >= ISP_CAM_NUM) {
        node->acquireStatus = ret != RET_OK ? ret : RET_BAD_VALUE;
        LOG_RES_ERR(LOG_ISP, node->acquireStatus);
        return node->acquireStatus;
    }
    const bool vinIfbc = pInitData->vinIfbcLosslessEn != 0;
    // Becomes 0 only for a single live camera with lossless VIN compression in HDR mode 1 or 2; in
    // all other cases it is 1. Initial hands the value to the interrupt registration.
    node->caps.sof_sel = (pInitData->ddrOffline == 0 && pInitData->multiCamMode == 0 && vinIfbc &&
                          (pInitData->hdrMode == 1 || pInitData->hdrMode == 2))
                             ? 0
                             : 1;
    LOG_CFG(LOG_ISP, "CID:%d, ddrOfflineMode:%d, sof_sel:%d", cam, pInitData->ddrOffline, node->caps.sof_sel);

    ret = ISP_Get_HW_Pipe(&node->hwPipe, cam, pInitData->validContextNum, pInitData->multiCamMode,
                          node->caps.FullPageMode);
    if (ret != RET_OK) LOG_ERR(LOG_ISP, "invalid ISP pipeline");
    LOG_CFG(LOG_ISP, "hwPipe size %u", node->hwPipe.num);
    if (ret != RET_OK) {
        node->acquireStatus = ret;
        return ret;
    }
    node->frameIdx = static_cast<u8>(node->hwPipe.hwIdx);
    ctx->frameIdx = node->hwPipe.hwIdx;

    s32 created = RET_OK;
    for (u32 i = 0; i < node->hwPipe.num; ++i) {
        hw_pipe_entry_t *row = &node->hwPipe.pEntry[i];
        LOG_VERB(LOG_ISP, "Checking ISP pipeline IQ Modules %d/%d", i, node->hwPipe.num);
        // Each Acquire decides the GDC row from its own geometry mode, so one camera without
        // geometry does not switch it off for the rest of the process.
        if (row->modType == ISP_MOD_GDC) row->enable = pInitData->gdcMode != 0 ? 1 : 0;
        if (row->enable == 1 && row->create != nullptr && row->modType < ISP_MOD_NUM) {
            const s32 rc = row->create(ctx, row);
            node->createdNum++;
            LOG_INFO(LOG_ISP, "Create pipeine IQ %d, type %d, section %d, created num %d", i, row->modType, row->domain,
                     node->createdNum);
            // A failed block does not stop the others from being created. The combined status is
            // tested only after the pipe has been claimed.
            created |= Ret_Normalise(rc);
        } else {
            LOG_VERB(LOG_ISP, "pipeline IQ %d is not enable or create is null enable %d, create %p", i, row->enable,
                     reinterpret_cast<void *>(row->create));
        }
    }
    // The pipe's channel and context numbers are copied to the frame-init record, which the caller
    // also holds.
    pInitData->vinChnIdx = node->hwPipe.vinChnIdx;
    pInitData->hwCtxIdx = node->hwPipe.hwIdx;
    for (u32 i = 0; i < ISP_PIPE_CHN_NUM; ++i) pInitData->chnCam[i] = node->hwPipe.chnCam[i];

    const u32 hw = node->hwPipe.hwIdx;
    // This exit comes before held.claimed is set, so the Destroy of this node leaves the claim of
    // the other camera in place.
    if (std::atomic_ref<u8>(g_ispGlobalSharedInfo.hwClaimed[hw]).load() != 0) {
        LOG_ERR(LOG_ISP, "isp hardware was used, No more isp hardware available, %d", hw);
        node->acquireStatus = RET_FAILED;
        return RET_FAILED;
    }
    // Other cameras' passes read the claims (who programs the shared blocks).
    std::atomic_ref<u8>(g_ispGlobalSharedInfo.hwClaimed[hw]).store(1);
    g_ispGlobalSharedInfo.pCtx[hw] = ctx;
    // Tells Destroy that the claim and the context entry belong to this node and must be released.
    node->held.claimed = 1;
    if (created != RET_OK) {
        node->acquireStatus = created;
        return created;
    }

    node->isrCallback = ISP_ISR_Callback;
    isp_sensor_link_t sn;
    ISP_Sensor_Link_Read(pInitData, &sn);
    // Must follow the capability query, because the frame interval depends on node->caps, and come
    // before the copies of the sizes below.
    Fill_Info(node, pInitData, &sn);
    // More than one context counts only in full-page mode. The flag makes ISP_Handle_Events wait
    // for the frame's end of line.
    ctx->multiCtx = (node->caps.FullPageMode != 0 && pInitData->validContextNum > 1) ? 1 : 0;
    node->sensorWidth = node->info.stats.imgWidth;
    node->sensorHeight = node->info.stats.imgHeight;
    node->sensorOutWidth = node->info.cropWidth;
    node->sensorOutHeight = node->info.cropHeight;
    node->imgWidth = node->info.stats.displayWidth;
    node->imgHeight = node->info.stats.displayHeight;
    pInitData->frameStep = node->info.frameInterval;

    ctx->pPlBuf = Isp_Acquire_PL_Buffer(cam);
    ctx->pInterBufMgr = Isp_Inter_Buf_Mgr_Create();
    g_ispGlobalSharedInfo.crop[cam] = node->info.cropInfo;
    const isp_rect_t &crop = node->info.cropInfo;
    LOG_CFG(LOG_ISP, "CID:%d,cropInfo:(%d, %d, %d %d)", cam, crop.x, crop.y, crop.width, crop.height);

    stream_info_t si;
    memset(&si, 0, sizeof si);
    si.camId = static_cast<u16>(cam);
    si.streamId = ISP_STATS_STREAM_ID;
    // The statistics buffer is described to the stream manager as an image with a single row,
    // ISP_STATS_BUF_SIZE wide.
    si.width = k_statsWidth;
    si.height = 1;
    si.format = k_statsFormat;
    si.usage = k_statsUsage;
    si.maxBufNum = k_statsBufNum;
    si.reservedBuf = 1;
    si.allocType = k_statsAllocType;
    si.outPort = k_statsOutPort;
    ctx->pStatsBufMgr = Stream_Buf_Mgr_Create(&si);
    // The statistics stream is required: without its manager and interface the Acquire fails,
    // though the claim and the blocks are already held.
    if (ctx->pStatsBufMgr == nullptr || ctx->pStatsBufMgr->Get_If == nullptr ||
        ctx->pStatsBufMgr->Get_If(ctx->pStatsBufMgr, &ctx->pStreamIf[ISP_STATS_STREAM_ID]) != RET_OK) {
        LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
        node->acquireStatus = RET_BAD_VALUE;
        return RET_BAD_VALUE;
    }
    ISP_NODE_EXIT();
    return RET_OK;
}

s32 ISP_Query(frame_init_data_t *pInitData)
{
    ISP_NODE_ENTER();
    isp_node_t *node = Node_For(pInitData);
    if (node == nullptr) return RET_BAD_VALUE;
    if (node->acquireStatus != RET_OK) return node->acquireStatus;
    isp_ctx_t *ctx = &node->ctx;
    // The pass comes before the pools because their capacities are read from the context's command
    // counts and SRAM sizes afterwards.
    const s32 ret = ISP_Node_Pass(node, ISP_PASS_QUERY, 0);
    if (!Ret_Is_Ok(ret)) return ret;

    const isp_caps_t &caps = node->caps;
    if (ctx->modules[ISP_MOD_CLUT] == nullptr) ctx->riNowCmdNum += 1u;  // the lookup held bypassed
    ctx->riNowPool = Make_Pool(ctx, CMD_BUS_AHB, CMD_APPLY_NOW, ctx->riNowCmdNum, 1, "ISPRiNowCmd");
    // Without full-page mode commands go over the direct bus. With it they go by register DMA, in
    // the variant that lastDma selects. The SRAM pools below choose in the same way.
    const u32 execBus = caps.FullPageMode == 0 ? CMD_BUS_AHB : caps.lastDma != 0 ? CMD_BUS_REG_DMA_LAST : CMD_BUS_REG_DMA;
    ctx->execPool = Make_Pool(ctx, execBus, CMD_APPLY_AT_SOL, ctx->execCmdNum, k_execBufNum, "ISPExecCmd");
    const u32 sramBus =
        caps.FullPageMode == 0 ? CMD_BUS_AHB : caps.lastDma != 0 ? CMD_BUS_SRAM_DMA_LAST : CMD_BUS_SRAM_DMA;
    for (u32 r = 0; r < ISP_SRAM_ROW_NUM; ++r) {
        for (u32 s = 0; s < ISP_SRAM_SLOT_NUM; ++s) {
            // A size of 0 means that no block needs this slot. Its pool pointer stays null, and
            // Submit_Sram_Pools skips it.
            if (ctx->sramSize[r][s] == 0) continue;
            char name[CMD_POOL_NAME_SIZE];
            snprintf(name, sizeof name, "%s_%d_%d", "ISPSramCmd", r, s);
            ctx->sramPool[r][s] = Make_Pool(ctx, r == k_sramDirectRow ? CMD_BUS_AHB : sramBus, ctx->sramApplyMode[r][s],
                                            ctx->sramSize[r][s], k_sramBufNum, name);
            // The rest of the row is skipped.
            if (ctx->sramPool[r][s] == nullptr) break;
        }
    }
    ISP_NODE_EXIT();
    return ret;
}

s32 ISP_Initial(frame_init_data_t *pInitData)
{
    ISP_NODE_ENTER();
    isp_node_t *node = Node_For(pInitData);
    if (node == nullptr) return RET_BAD_VALUE;
    if (node->acquireStatus != RET_OK) return node->acquireStatus;
    isp_ctx_t *ctx = &node->ctx;
    isp_info_t *info = &node->info;
    const u32 cam = node->camId;

    isp_isr_reg_t reg;
    memset(&reg, 0, sizeof reg);
    reg.camId = cam;
    reg.vinChnIdx = node->hwPipe.vinChnIdx;
    reg.sofSel = node->caps.sof_sel;
    reg.hwIdx = node->hwPipe.hwIdx;
    reg.frameInterval = info->frameInterval;
    for (u32 i = 0; i < ISP_PIPE_CHN_NUM; ++i) reg.chnCam[i] = node->hwPipe.chnCam[i];
    reg.fullPage = node->caps.FullPageMode;
    reg.option = node->caps.irqOption;
    // The callback is given the node, not the context, despite the name of the field.
    reg.pCtx = node;
    reg.callback = node->isrCallback;
    // Registration comes before the clocks and all programming. Without an interrupt there is
    // nothing to drive the frames, so the whole set-up below is skipped with RET_NO_DEVICE.
    node->pIsr = ISP_ISR_Register_Interrupt(&reg);
    LOG_CFG(LOG_ISP, "CID:%d, frameIdx:%d, sofType:%d, vinChnIdx:%2d, supportMCFB:%d, frameInterval:%d", cam,
            node->frameIdx, reg.sofSel, reg.vinChnIdx, reg.option, reg.frameInterval);
    s32 ret = RET_OK;
    if (node->pIsr == nullptr) {
        ret = RET_NO_DEVICE;
    } else {
        node->held.registered = 1;
        // The exchange lets exactly one caller in the process do the set-up. Later cameras see
        // true and go on without a second attempt, as a new platform initialisation would disturb
        // cameras already running.
        if (!g_ispClkSetUp.exchange(true)) ret = Set_Up_Clocks(info->multiCamMode);
    }
    // The clock chosen once serves every node of the process.
    ctx->sclk = g_ispSclk.load();

    if (ret == RET_OK) {
        isp_sensor_link_t sn;
        ISP_Sensor_Link_Read(pInitData, &sn);
        info->sensorDelay = sn.frameDelay;
        info->maxSensorGain = sn.maxSensorGain;
        // With the interrupt option on, an interval of 2 and an extra delay of 1 give 3. With the
        // option off the delay is 0.
        info->stats.statsDelay = node->caps.irqOption != 0 ? info->frameInterval + info->stats.statsDelayExtra : 0u;
        ctx->frameDelay = ISP_Apply_Delay(info->sensorDelay, node->caps.hwDelay, info->hdrMode, info->frameInterval,
                                          &ctx->effSensorDelay);
        // The hardware is reset only for the first user, and before the count is raised: a reset
        // later on would stop cameras that are already streaming.
        if (g_ispGlobalSharedInfo.userCount == 0) ISP_Reset(node);
        // Other cameras' interrupt threads read the count (the HW 3A re-open): changed atomically.
        std::atomic_ref<u32>(g_ispGlobalSharedInfo.userCount).fetch_add(1);
        // Remembers that this node raised the count, so that Destroy lowers it only for a node
        // that got this far.
        node->held.userRaised = 1;

        // A camera joining running ones initialises while their request threads run the per-frame
        // passes: the shared images are its alone only under their lock.
        std::lock_guard<std::mutex> images(ISP_Node_Shared_Image_Lock());
        Bracket(node, 0, ctx->riNowPool);
        // The status is kept apart so that the bracket is closed and the commands are submitted
        // even when a block fails. The Initial pass begins only after these commands have been
        // applied.
        const s32 pre = ISP_Node_Pass(node, ISP_PASS_PREINITIAL, 0);
        Bracket(node, 1, ctx->riNowPool);
        ret = ISP_Submit_Batch_Cmd(ctx->riNowPool, CMD_TYPE_INIT, 0);
        if (!Ret_Is_Ok(pre)) {
            // What the pass appended is applied; the blocks are not programmed.
            ret = pre;
        } else if (Ret_Is_Ok(ret)) {
            // The Initial pass writes banked words as much as any other pass: outside the camera's
            // own bank bracket they would land in whichever bank was selected last (bank 0).
            Bracket(node, 0, ctx->riNowPool);
            ret = ISP_Node_Pass(node, ISP_PASS_INITIAL, 0);
            // Query reserved one more command in the pool for this when the context has no CLUT
            // block.
            if (Ret_Is_Ok(ret)) ret = ISP_CLUT20_Hold_Bypassed(ctx);
            Bracket(node, 1, ctx->riNowPool);
            if (Ret_Is_Ok(ret)) {
                ret = ISP_Submit_Batch_Cmd(ctx->riNowPool, CMD_TYPE_INIT, 0);
                ret = Submit_Sram_Pools(ctx, CMD_TYPE_INIT, 0, ret);
            } else {
                // Empties the pool of what the failed pass left in it. The status of this submit
                // is dropped so that the pass's own error is returned.
                ISP_Submit_Batch_Cmd(ctx->riNowPool, CMD_TYPE_INIT, 0);
            }
            if (Ret_Is_Ok(ret)) LOG_CFG(LOG_ISP, "init successful !");
        }
    }

    // Overrides the delay worked out above while an IFBC buffer is pending.
    if (g_ispGlobalSharedInfo.ifbcBufPending != 0) info->stats.statsDelay = 0;
    // A null entry in the record leaves the context's interface as it was, so one set earlier is
    // not lost.
    for (u32 i = 0; i < ISP_STREAM_NUM; ++i)
        if (pInitData->pStreamIf[i] != nullptr) ctx->pStreamIf[i] = pInitData->pStreamIf[i];
    const bool ifbc = info->vinIfbcLosslessEnable != 0 || info->vinIfbcLossyEnable != 0 ||
                      info->nrIfbcLosslessEnable != 0 || info->nrIfbcLossyEnable != 0;
    // The watchdog is armed only with compression on and a successful set-up. At 30 frames per
    // second fps100 is 3000, and 10,000,000,000 / 3000 gives 3,333,333 microseconds. An fps100 of
    // 0 gives a timeout of 0.
    if (Ret_Is_Ok(ret) && ifbc) {
        // 100 frame periods in microseconds: 100 x 1,000,000 / (fps100 / 100), in 64 bits (the
        // product does not fit 32).
        pInitData->watchdogTimeout = info->fps100 != 0 ? 100ull * 1000000ull * 100ull / info->fps100 : 0u;
        pInitData->watchdogTime = 0;
        pInitData->watchdogActive = 0;
        pInitData->watchdogRstSent = 0;
        node->solAlive = 0;
        node->blockWord = 100;
    }
    ISP_NODE_EXIT();
    return ret;
}

s32 ISP_Prepare_Stream_On(frame_init_data_t *pInitData)
{
    ISP_NODE_ENTER();
    isp_node_t *node = Node_For(pInitData);
    if (node == nullptr) return RET_BAD_VALUE;
    if (node->acquireStatus != RET_OK) return node->acquireStatus;
    isp_ctx_t *ctx = &node->ctx;
    // The pre-scaler's line-length wait runs again.
    std::atomic_ref<u8>(node->info.pscLineFlag).store(0);
    // Frames count from 1 again at each stream-on.
    node->initFrameNum = 0;
    for (isp_frame_state_t &st : node->frameState) Isp_Frame_State_Clear(&st);
    // Until the AWB gives its first gains the white balance is the 3A's start gains, programmed
    // by DGN's stream-on step: a later stream-on keeps the gains the frames last had.
    isp_info_t *info = &node->info;
    if (info->wbGain[0] == 0 && info->wbGain[1] == 0 && info->wbGain[2] == 0)
        for (u32 i = 0; i < 3; ++i) info->wbGain[i] = pInitData->initWbGain[i];
    Bracket(node, 0, ctx->riNowPool);
    stream_buf_mgr_t *mgr = ctx->pStatsBufMgr;
    // The first statistics buffer is queued as frame 0 before the stream-on pass, so that the
    // hardware has somewhere to write from the start. If none can be had, stream-on continues
    // without it.
    stream_buf_t *stats = ISP_Stats_Take(ctx);
    if (stats != nullptr) {
        stats->frameId = 0;
        mgr->HW_Enqueue(mgr, stats);
        LOG_CFG(LOG_ISP, "Enqueue frmNum %u, pStatsBuffer %p", 0u, static_cast<void *>(stats));
    }
    ISP_Node_Pass(node, ISP_PASS_STREAM_ON, 0);
    Bracket(node, 1, ctx->riNowPool);
    s32 ret = ISP_Submit_Batch_Cmd(ctx->riNowPool, CMD_TYPE_STREAM_ON, 0);
    // The post-stream-on step builds on registers that the first submit has applied, so it runs
    // only if that submit succeeded.
    if (Ret_Is_Ok(ret)) {
        Bracket(node, 0, ctx->riNowPool);
        ret = ISP_Node_Pass(node, ISP_PASS_POST_STREAM_ON, 0);
        Bracket(node, 1, ctx->riNowPool);
        if (!Ret_Is_Ok(ret)) return ret;
        ret = ISP_Submit_Batch_Cmd(ctx->riNowPool, CMD_TYPE_POST_STREAM_ON, 0);
        ret = Submit_Sram_Pools(ctx, CMD_TYPE_POST_STREAM_ON, 0, ret);
        if (Ret_Is_Ok(ret)) LOG_CFG(LOG_ISP, "cam %u: ISP prepare stream on done !", node->camId);
    }
    ISP_NODE_EXIT();
    return ret;
}

s32 ISP_Handle_Events(frame_init_data_t *pInitData, node_event_work_t *pEvtWork)
{
    isp_node_t *node = Isp_Node_Of(pInitData);
    if (node == nullptr || pEvtWork == nullptr || node->ctx.pCmdr == nullptr) {
        LOG_ERR(LOG_ISP, "Error! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (node->acquireStatus != RET_OK) return node->acquireStatus;
    node_event_t *evt = &pEvtWork->evt;
    // The last frame for which the interrupt side recorded an end of line for this camera, or 0
    // without a registered interrupt.
    const u32 lastEol = node->pIsr != nullptr ? node->pIsr->rcdFrame[node->camId] : 0u;
    LOG_DBG(LOG_ISP, "cam %u  frame %u last eol %u", node->camId, evt->applyFrame, lastEol);
    // The node handles two ranges of event ids: from 1 to ISP_API_MANUAL_LAST, and from
    // ISP_API_IFBC_SAVE up to but not including ISP_API_BLOCK_LAST.
    const bool own = (evt->evtId >= 0x1u && evt->evtId <= ISP_API_MANUAL_LAST) ||
                     (evt->evtId >= ISP_API_IFBC_SAVE && evt->evtId <= ISP_API_BLOCK_LAST - 1u);
    // An event for another node is not an error: it is passed over with RET_OK and no lock is
    // taken.
    if (!own) return RET_OK;
    // Offered again once the hardware has taken the frame's registers.
    if (node->ctx.multiCtx != 0 && lastEol < evt->applyFrame) return RET_NOTHING_TO_DO;
    cmdr_t *cmdr = node->ctx.pCmdr;
    // The order is the node's mutex, the shared images, then the command Lock. The wait helpers
    // below release and retake in step with it, and a different order in new code could deadlock
    // with them.
    Mutex_OS_Lock(node->pNodeLock);
    ISP_Shared_Image_Lock();
    cmdr->Lock(cmdr, 1);
    Bracket(node, 0, nullptr);
    // Tells the two wait helpers that this thread holds the locks, so that a handler which must
    // wait can let them go.
    node->ctx.evtLocked = 1;
    const s32 ret = ISP_API_Handle_Evt(node, evt);
    node->ctx.evtLocked = 0;
    Bracket(node, 1, nullptr);
    cmdr->Lock(cmdr, 0);
    ISP_Shared_Image_Unlock();
    Mutex_OS_Unlock(node->pNodeLock);
    return ret;
}

// Runs a wait with the image lock and, inside an event, the command Lock released, so that other
// cameras keep running. The node's mutex stays held. Outside both an event and a save it just
// calls the wait. Shared images may have changed by the time it returns, so callers must not rely
// on values read before it.
s32 ISP_Evt_Wait_Unlocked(isp_ctx_t *pCtx, s32 (*pfnWait)(void *pArg), void *pArg)
{
    if (pfnWait == nullptr) return RET_BAD_VALUE;
    if (ISP_Save_Holds_Images() && (pCtx == nullptr || pCtx->evtLocked == 0)) {
        // A save's polls and settling sleeps add up to a second or more: holding the images
        // through them stopped every other camera's passes, and so its frames.
        const u32 vinDepth = ISP_Vin_Image_Unlock_For_Wait();
        ISP_Shared_Image_Unlock();
        const s32 rc = pfnWait(pArg);
        ISP_Shared_Image_Lock();
        ISP_Vin_Image_Relock(vinDepth);
        return rc;
    }
    if (pCtx == nullptr || pCtx->evtLocked == 0 || pCtx->pCmdr == nullptr) return pfnWait(pArg);
    cmdr_t *cmdr = pCtx->pCmdr;
    // The bank bracket is closed while the Lock is still held, so that other cameras do not start
    // inside this camera's bank.
    ISP_Top_Multicam_Select_Regcfg(pCtx, 1, nullptr);
    const u32 vinDepth = ISP_Vin_Image_Unlock_For_Wait();
    // Cleared while the locks are free, so that a nested wait does not release them a second time.
    pCtx->evtLocked = 0;
    cmdr->Lock(cmdr, 0);
    ISP_Shared_Image_Unlock();
    const s32 rc = pfnWait(pArg);
    ISP_Shared_Image_Lock();
    cmdr->Lock(cmdr, 1);
    ISP_Vin_Image_Relock(vinDepth);
    pCtx->evtLocked = 1;
    // Another camera may have switched the bank while the Lock was free.
    ISP_Top_Multicam_Select_Regcfg(pCtx, 0, nullptr);
    return rc;
}

// Like ISP_Evt_Wait_Unlocked, but it also releases the node's mutex, so that this camera's own
// request thread or a dump can run during the wait. The node's state may therefore have changed on
// return, not only the shared images.
s32 ISP_Evt_Wait_Released(isp_ctx_t *pCtx, s32 (*pfnWait)(void *pArg), void *pArg)
{
    if (pfnWait == nullptr) return RET_BAD_VALUE;
    if (pCtx == nullptr || pCtx->evtLocked == 0 || pCtx->pCmdr == nullptr || pCtx->pNode == nullptr)
        return pfnWait(pArg);
    isp_node_t *node = pCtx->pNode;
    cmdr_t *cmdr = pCtx->pCmdr;
    ISP_Top_Multicam_Select_Regcfg(pCtx, 1, nullptr);
    const u32 vinDepth = ISP_Vin_Image_Unlock_For_Wait();
    pCtx->evtLocked = 0;
    cmdr->Lock(cmdr, 0);
    ISP_Shared_Image_Unlock();
    // Released last, in the reverse of the order in which the dispatch took the locks.
    Mutex_OS_Unlock(node->pNodeLock);
    const s32 rc = pfnWait(pArg);
    // Retaken in the dispatch's own order: the node's mutex, the images, the Lock, VIN's image.
    Mutex_OS_Lock(node->pNodeLock);
    ISP_Shared_Image_Lock();
    cmdr->Lock(cmdr, 1);
    ISP_Vin_Image_Relock(vinDepth);
    pCtx->evtLocked = 1;
    ISP_Top_Multicam_Select_Regcfg(pCtx, 0, nullptr);
    return rc;
}

s32 ISP_Prepare_Stream_Off(frame_init_data_t *pInitData)
{
    ISP_NODE_ENTER();
    isp_node_t *node = Node_For(pInitData);
    if (node == nullptr) return RET_BAD_VALUE;
    // A pre-scaler set-up waiting for a measured line length gives up at once.
    std::atomic_ref<u8>(node->info.pscLineFlag).store(1);
    if (node->acquireStatus != RET_OK) return node->acquireStatus;
    isp_ctx_t *ctx = &node->ctx;
    Bracket(node, 0, ctx->riNowPool);
    s32 ret = ISP_Node_Pass(node, ISP_PASS_STREAM_OFF, 0);
    Bracket(node, 1, ctx->riNowPool);
    // The submit runs even if a block failed, so the stream-off commands gathered before the
    // failure still reach the hardware.
    ret |= Ret_Normalise(ISP_Submit_Batch_Cmd(ctx->riNowPool, CMD_TYPE_STREAM_OFF, 0));
    if (ret == RET_OK) LOG_CFG(LOG_ISP, "cam %u: prepare streamoff successful !", node->camId);
    ISP_NODE_EXIT();
    return ret;
}

s32 ISP_Destroy(frame_init_data_t *pInitData)
{
    ISP_NODE_ENTER();
    isp_node_t *node = Node_For(pInitData);
    if (node == nullptr) return RET_BAD_VALUE;
    // Releases a pre-scaler set-up that is still waiting, as in stream-off, for a node destroyed
    // without one.
    std::atomic_ref<u8>(node->info.pscLineFlag).store(1);
    isp_ctx_t *ctx = &node->ctx;
    // Decided before the count is lowered; afterwards a count of 0 would not show whether this
    // node had been the last to hold it.
    const bool lastUser = node->held.userRaised != 0 && g_ispGlobalSharedInfo.userCount == 1;
    if (node->held.userRaised != 0 && g_ispGlobalSharedInfo.userCount > 0)
        std::atomic_ref<u32>(g_ispGlobalSharedInfo.userCount).fetch_sub(1);
    pInitData->watchdogRstSent = 0;

    // The node's own blocks go whatever its Acquire reached.
    s32 ret = ISP_Node_Pass(node, ISP_PASS_DESTROY, 0);
    // A local copy, because a failed exchange writes the current owner into its first argument.
    const isp_node_t *self = node;
    // Gives up the shared blocks only if this node is the owner, so that a freed node is not left
    // recorded and another slave can take over.
    g_sharedRowsOwner.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    if (ret == RET_OK) LOG_CFG(LOG_ISP, "destroy successful !");

    if (ctx->pStatsBufMgr != nullptr) {
        // Lent buffers go back before their manager is destroyed, since ISP_Stats_Give_Back
        // returns them through it.
        for (stream_buf_t *buf : ctx->pStatsLent)
            if (buf != nullptr) ISP_Stats_Give_Back(ctx, buf);
        ret |= Ret_Normalise(Stream_Buf_Mgr_Destroy(&ctx->pStatsBufMgr));
    }
    Destroy_Pools(ctx);
    // The registration holds a pointer to the node as its callback argument, so it must end before
    // the node is freed below.
    if (node->held.registered != 0) ISP_ISR_Unregister_Interrupt(node->camId);
    if (node->held.claimed != 0) {
        const u32 hw = node->hwPipe.hwIdx;
        std::atomic_ref<u8>(g_ispGlobalSharedInfo.hwClaimed[hw]).store(0);
        g_ispGlobalSharedInfo.pCtx[hw] = nullptr;
    }
    Mutex_OS_Destroy(&node->pNodeLock);
    // The context, the info and the stream settings live inside the node, so ctx must not be used
    // after this line.
    Mem_OS_Free(&pInitData->pIspNode);
    // The count is read again because another camera may have initialised while this one was being
    // taken down; in that case the shared state is left alone.
    if (lastUser && g_ispGlobalSharedInfo.userCount == 0) {
        memset(static_cast<void *>(&g_ispGlobalSharedInfo), 0, sizeof g_ispGlobalSharedInfo);
        Isp_PL_Mem_Destroy();
    }
    ISP_NODE_EXIT();
    return ret;
}

s32 ISP_Dumping(frame_init_data_t *pInitData)
{
    ISP_NODE_ENTER();
    isp_node_t *node = Node_For(pInitData);
    if (node == nullptr) return RET_BAD_VALUE;
    if (node->acquireStatus != RET_OK) return node->acquireStatus;
    isp_ctx_t *ctx = &node->ctx;
    const u64 word = pInitData->dumpFlag;
    const u32 group = static_cast<u32>(word >> ISP_DUMP_GROUP_SHIFT);
    // The upper bits of the word name the group a dump is meant for. A word for another group is
    // left untouched.
    if (group != ISP_DUMP_GROUP) return RET_NOTHING_TO_DO;
    LOG_CFG(LOG_ISP, "dumpFlag 0x%llx, dumpGroup %u", static_cast<unsigned long long>(word), group);
    // The dump fills the same pools and flags the request thread's execute does: it waits for the
    // frame's work to finish rather than mix entries into it.
    Mutex_OS_Lock(node->pNodeLock);
    if ((word & (ISP_DUMP_REG_UPDATE_BIT | ISP_DUMP_STATS_BIT)) != 0) {
        LOG_CFG(LOG_ISP, "trigger update reg / stats dump");
        ctx->dumpFlags = word;
    }
    s32 ret = RET_OK;
    // Any module-type bit (the group field above them holds no block).
    if ((word & ((1ull << ISP_DUMP_GROUP_SHIFT) - 1ull)) != 0) {
        // The preparation commands are submitted before the dumping pass, so the blocks have been
        // set up for the dump when they are read.
        Bracket(node, 0, ctx->riNowPool);
        ret |= ISP_Node_Pass(node, ISP_PASS_DUMP_PREINITIAL, word);
        Bracket(node, 1, ctx->riNowPool);
        ret |= Ret_Normalise(ISP_Submit_Batch_Cmd(ctx->riNowPool, CMD_TYPE_INIT, 0));
        ret |= ISP_Node_Pass(node, ISP_PASS_DUMPING, word);
    }
    if ((word & ISP_DUMP_REG_FILE_BIT) != 0) {
        // Cleared before the file is written, so that one request gives one file even if the word
        // is looked at again.
        pInitData->dumpFlag &= ~ISP_DUMP_REG_FILE_BIT;
        s32 written = 0;
        ret |= ISP_Reg_Dump(node->hwPipe.hwIdx, &written);
    }
    Mutex_OS_Unlock(node->pNodeLock);
    ISP_NODE_EXIT();
    return ret;
}

namespace {

// Filled by position, so the entries must stay in the field order of node_ops_t. The null entry
// marks an operation that this node does not offer.
node_ops_t ISPNodeOps = {
    ISP_Acquire, ISP_Query, ISP_Initial, ISP_Prepare_Stream_On, ISP_Handle_Events, ISP_Execute, ISP_Flush, nullptr,
    ISP_Prepare_Stream_Off, ISP_Destroy, ISP_Dumping,
};

}  // namespace

node_ops_t *Get_ISP_Node_Ops(void) { return &ISPNodeOps; }

// Puts the process-wide state back to its start, so that the next Initial sets the clocks up again
// and the pipes can be claimed anew. It frees no nodes, so a test must destroy its own first.
void ISP_Node_Test_Reset(void)
{
    g_ispClkSetUp.store(false);
    g_ispSclk.store(0);
    g_sharedRowsOwner.store(nullptr);
    memset(static_cast<void *>(&g_ispGlobalSharedInfo), 0, sizeof g_ispGlobalSharedInfo);
    ISP_ISR_Test_Reset();
    ISP_Pipe_Test_Reset();
}
