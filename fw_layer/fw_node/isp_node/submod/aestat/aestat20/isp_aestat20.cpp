// AESTAT block: statistics windows, decimation, thresholds, sub-windows, weight SRAMs and the
// on-screen-display modes of the statistics.
#include <atomic>

#include "aestat/aestat20/isp_aestat20.h"

#include <cstring>

#include "frame_3a_types.h"
#include "iq_utils.h"
#include "isp_common.h"
#include "isp_fe_skeleton.h"
#include "isp_hw_if.h"
#include "isp_isr.h"
#include "isp_node.h"
#include "isp_submod_create.h"
#include "isp_uapi.h"

namespace {

// Programs the AE statistics hardware through a register image in memory: fields of the image are
// edited first, then runs of its words are appended to command pools. Query reserves pool space,
// Preinitial and Initial fill the image and send the first setup, and Execute refreshes windows,
// thresholds and sub-windows for a frame. The weights go round a loop: Prexecute queues reads of
// the SRAMs, compares earlier reads with the AE's mesh and leaves mismatch flags in the AE's
// record, and Execute writes the SRAMs while such a flag is up. Create has to run before the steps
// that use the image, because they reach it through the module slot it fills.
constexpr u32 k_logBit = LOG_ISP_GROUP_STATS;
constexpr u32 k_evtBase = 0x30200u;
constexpr u32 k_evtOsd = 0x30202u;
// In bytes, and equal to k_groupWords words, so the four groups lie end to end: 0x83C021D8 + 4 *
// 16 = 0x83C02218, the first address of the ADB block. A fifth group would overwrite that block.
constexpr u32 k_aepGroupStride = 16u;
constexpr u32 k_groupWords = 4u;
// The run holds the control word, an address pair for each sub-window from 0x83C0224C, one word at
// 0x83C0226C that this code leaves alone, and the pixel counts from 0x83C02270.
constexpr u32 k_subwinWords = 14u;
constexpr u32 k_debugWords = 2u;
// Thresholds are moved left by 8 minus the shift, so the shift may not exceed 8: the subtraction
// is unsigned and would wrap.
constexpr u32 k_maxShift = 8u;
constexpr u32 k_thrMask = 0xFFFFFu;
constexpr u32 k_aepLevelMax = 4095u;
constexpr u32 k_topReg = 0x83C00008u;
// Indexed by the LUT number from Aep_Srams, with AAC at 3. The rows of readBack follow the same
// order, so both have to change together.
constexpr u32 k_sramAddr[4] = {AESTAT_SRAM_AEP0, AESTAT_SRAM_AEP1, AESTAT_SRAM_AEP2, AESTAT_SRAM_AAC};

#define AESTAT_LOG(level, ...) ISP_FE_LOG(k_logBit, (level), __VA_ARGS__)

// The slot stores a pointer to the object's base. Casting it back works only while base stays the
// first member of isp_aestat20_t.
isp_aestat20_t *Obj(isp_ctx_t *ctx)
{
    return ctx != nullptr ? reinterpret_cast<isp_aestat20_t *>(ctx->modules[ISP_MOD_AESTAT]) : nullptr;
}

isp_reg_image_t *Image(isp_ctx_t *ctx)
{
    isp_aestat20_t *o = Obj(ctx);
    return o != nullptr ? ISP_FE_Image(ctx, &o->base) : nullptr;
}

u32 *W(isp_reg_image_t *img, u32 addr) { return Isp_Reg_Word(img, addr); }

// Replaces one bit field and keeps the rest of the word. A value too wide for the field loses its
// upper bits without notice and never spills into a neighbour: 0x2001 in a 13-bit field becomes 1.
// Callers that need saturation must clamp first.
void Field(u32 *word, u32 shift, u32 width, u32 value)
{
    // A 32-bit shift of a 32-bit value is undefined, hence the separate case for full width.
    const u32 mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << shift;
    *word = (*word & ~mask) | ((value << shift) & mask);
}

// Window of a size: the size rounded down to a multiple of 64, centred on even coordinates.
void Default_Window(u32 width, u32 height, u32 *xy, u32 *wh)
{
    // The origin is half of the remainder modulo 64, rounded down to even. For a height of 1080
    // the window is 1024 high and starts at (270 & 15) * 2 = 28, which leaves 28 lines above and
    // below.
    Field(xy, 0, 13, ((width >> 2) & 15u) * 2u);
    Field(xy, 16, 13, ((height >> 2) & 15u) * 2u);
    // The mask covers 13 bits, so a size has to stay below 8192.
    Field(wh, 0, 13, width & 0x1FC0u);
    Field(wh, 16, 13, height & 0x1FC0u);
}

// Takes the AE's rectangle as it is, without the rounding to 64 or the centring of Default_Window;
// bits above the low 13 are dropped.
void Roi_Window(const ae_stats_roi_t &roi, u32 *xy, u32 *wh)
{
    Field(xy, 0, 13, roi.x & 0x1FFFu);
    Field(xy, 16, 13, roi.y & 0x1FFFu);
    Field(wh, 0, 13, roi.w & 0x1FFFu);
    Field(wh, 16, 13, roi.h & 0x1FFFu);
}

// The AEP SRAMs of an HDR mode, in write order; their count.
u32 Aep_Srams(u32 hdrMode, u32 *lut)
{
    // The caller's array needs room for three entries, and those past the returned count stay
    // unset. An unlisted mode returns 0, so the loops built on the count touch no AEP SRAM. Query,
    // Prexecute and Execute all use this table, which keeps the reserved, verified and written
    // SRAMs the same.
    switch (hdrMode) {
    case 0: lut[0] = 0; return 1;
    case 1:
    case 3: lut[0] = 1; lut[1] = 0; return 2;
    case 2:
    case 4: lut[0] = 2; lut[1] = 1; lut[2] = 0; return 3;
    default: return 0;
    }
}

// A null result means there is no AE record; Execute then falls back to default windows and
// Prexecute has nothing to verify.
ae_stats_ctrl_t *Ctrl(isp_ctx_t *ctx) { return ctx->info != nullptr ? static_cast<ae_stats_ctrl_t *>(ctx->info->pAeWeightMesh) : nullptr; }

// The SRAM words of the mesh the AE's record holds now (the AE may be rebuilding it meanwhile).
void Pack_Record(ae_stats_ctrl_t &rec, u32 *pSramVal)
{
    u32 mesh[AE_STATS_MESH_NUM];
    // Each call takes a fresh copy of the mesh, so the image Prexecute compares and the one
    // Execute writes can differ if the AE changes the weights in between.
    for (u32 k = 0; k < AE_STATS_MESH_NUM; ++k) mesh[k] = Ae_Stats_Mesh_Word(rec, k);
    ISP_AESTAT20_Pack_Weights(mesh, pSramVal);
}

// Appends the block's register runs with the image as the data buffer for both directions: reads
// land in it and writes are taken from it. The words add up to 16 + 4 + 14 + 2 = 36, the number
// Query reserves, so a new run here needs a larger reservation there. Statuses are ORed together,
// and a failed append does not stop the later ones.
s32 Append_Groups(isp_ctx_t *ctx, cmd_pool_t *pool, u32 frame, u32 access, bool withDebug)
{
    isp_reg_image_t *img = Image(ctx);
    const u32 lat = ISP_Hw_Delay(ctx);
    s32 ret = RET_OK;
    for (u32 g = 0; g < 4; ++g) {
        const u32 a = AESTAT_REG_AEP0 + g * k_aepGroupStride;
        ret |= Ret_Normalise(ISP_Append_Batch_Cmd(pool, frame, lat, k_groupWords, access, a, W(img, a), 0));
    }
    ret |= Ret_Normalise(
        ISP_Append_Batch_Cmd(pool, frame, lat, k_groupWords, access, AESTAT_REG_AAC_THR, W(img, AESTAT_REG_AAC_THR), 0));
    ret |= Ret_Normalise(
        ISP_Append_Batch_Cmd(pool, frame, lat, k_subwinWords, access, AESTAT_REG_SUBWIN, W(img, AESTAT_REG_SUBWIN), 0));
    // Preinitial and Initial include the debug words; the per-frame path leaves them out and sends
    // 34.
    if (withDebug)
        ret |= Ret_Normalise(
            ISP_Append_Batch_Cmd(pool, frame, lat, k_debugWords, access, AESTAT_REG_DEBUG, W(img, AESTAT_REG_DEBUG), 0));
    return ret;
}

struct osd_wait {
    u32 camId;
};

// Adapts the shadow wait to the callback form that ISP_Evt_Wait_Unlocked takes. The outcome of the
// wait is not passed on, so the caller sees RET_OK in any case.
s32 Osd_Wait(void *arg)
{
    ISR_Wait_Register_Shadow(static_cast<osd_wait *>(arg)->camId, 1);
    return RET_OK;
}

// Debug markers of the statistics buffer: label and three offsets each.
struct marker_row {
    const char *label;
    u32 offsets[3];
};
// The offsets are in bytes and each names an 8-byte marker. For aep0 the last one is at 4088 and
// ends at 4096, where aep1 begins. The furthest read ends at 55440 + 8 = 55448, so the buffer must
// be at least that long.
constexpr marker_row k_markers[] = {
    {"aep0", {0, 2048, 4088}},         {"aep1", {4096, 6144, 8184}},     {"aep2", {8192, 10240, 12280}},
    {"aep3", {12288, 14336, 16376}},   {"aac ", {16384, 40960, 53240}},  {"aay ", {53248, 54272, 55288}},
    {"af  ", {54272, 54592, 54904}},   {"adb ", {54944, 55200, 55440}},
};

void ISP_AESTAT20_Print_Debug_Info(isp_ctx_t *ctx, const u8 *stats)
{
    for (const marker_row &m : k_markers) {
        for (u32 off : m.offsets) {
            u64 v = 0;
            // Copying the bytes avoids the alignment and aliasing demands of a direct 64-bit read.
            memcpy(&v, stats + off, sizeof v);
            // The fields sit at the two ends of the word. For 0x9300000000000040 the top byte 0x93
            // gives frmIdx 2, ctxIdx 1 and statType 3, and the low 12 bits give wordCnt 64.
            LOG_WARN(LOG_ISP, "CID:%u, frmNum %u ---> [%s][0x%llx] frmIdx:%u,ctxIdx:%u,statType:%u,wordCnt:%u", ctx->camId,
                     ctx->frameNum, m.label, static_cast<unsigned long long>(v), static_cast<u32>(v >> 62),
                     static_cast<u32>((v >> 60) & 3u), static_cast<u32>((v >> 56) & 15u), static_cast<u32>(v & 0xFFFu));
        }
    }
}

}  // namespace

// Reads 1024 entries (8 for each of the 128 words). Only the low four bits count, so a weight of
// 16 is stored as 0. The weights 1 to 8 pack into 0x87654321.
void ISP_AESTAT20_Pack_Weights(const u32 *pWeights, u32 *pSramVal)
{
    for (u32 k = 0; k < AESTAT_SRAM_WORDS; ++k) {
        u32 w = 0;
        for (u32 j = 0; j < 8; ++j) w |= (pWeights[8 * k + j] & 0xFu) << (4 * j);
        pSramVal[k] = w;
    }
}

s32 ISP_AESTAT20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    if (pCtx == nullptr || pEntry == nullptr) {
        LOG_ERR(LOG_ISP, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    auto *o = static_cast<isp_aestat20_t *>(Mem_OS_Malloc(sizeof(isp_aestat20_t)));
    if (o == nullptr) {
        LOG_ERR(LOG_ISP, "Err! ret = %d", RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    isp_submod_t *m = &o->base;
    m->modType = pEntry->modType;
    m->instance = pEntry->instance;
    m->Query = ISP_AESTAT20_Query;
    m->Preinitial = ISP_AESTAT20_Preinitial;
    m->Initial = ISP_AESTAT20_Initial;
    m->Prexecute = ISP_AESTAT20_Prexecute;
    m->Execute = ISP_AESTAT20_Execute;
    m->Handle_Evt = ISP_AESTAT20_Handle_Evt;
    m->Destroy = ISP_AESTAT20_Destroy;
    m->Dumping = ISP_AESTAT20_Dumping;
    pCtx->modules[ISP_MOD_AESTAT] = m;
    return RET_OK;
}

// Adds to counters in the context, so every call reserves again. For HDR mode 1 the immediate pool
// gets 36 + 128 for AAC + 2 * 128 for AEP = 420 commands, and the execute pool 36.
s32 ISP_AESTAT20_Query(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    pCtx->riNowCmdNum += 36;
    pCtx->execCmdNum += 36;
    // Both rows are cleared first, so that slots the current HDR mode does not use keep size 0.
    for (u32 row : {AESTAT_SRAM_ROW_AEP, AESTAT_SRAM_ROW_AAC}) {
        for (u32 s = 0; s < ISP_SRAM_SLOT_NUM; ++s) {
            pCtx->sramSize[row][s] = 0;
            pCtx->sramApplyMode[row][s] = 2;
        }
    }
    pCtx->sramSize[AESTAT_SRAM_ROW_AAC][0] = AESTAT_SRAM_WORDS;
    // The immediate pool needs this room because Prexecute queues its read-back of an SRAM there,
    // one command per word.
    pCtx->riNowCmdNum += AESTAT_SRAM_WORDS;
    u32 lut[3];
    const u32 n = Aep_Srams(pCtx->info->hdrMode, lut);
    for (u32 i = 0; i < n; ++i) {
        pCtx->sramSize[AESTAT_SRAM_ROW_AEP][lut[i]] = AESTAT_SRAM_WORDS;
        pCtx->riNowCmdNum += AESTAT_SRAM_WORDS;
    }
    return RET_OK;
}

s32 ISP_AESTATS_Query(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    pCtx->riNowCmdNum += 32;
    pCtx->execCmdNum += 15;
    return RET_OK;
}

s32 ISP_AESTAT20_Preinitial(isp_ctx_t *pCtx)
{
    if (Image(pCtx) == nullptr) return RET_BAD_VALUE;
    // Queues reads of the registers into the image. Initial changes single fields and takes the
    // AAC shift from the image, so the bits it keeps are those fetched here.
    return Append_Groups(pCtx, pCtx->riNowPool, 0, ISP_CMD_READ, true);
}

s32 ISP_AESTAT20_Initial(isp_ctx_t *pCtx)
{
    isp_reg_image_t *img = Image(pCtx);
    if (img == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    isp_info_t *info = pCtx->info;
    const u32 inW = info->stats.imgWidth, inH = info->stats.imgHeight;
    const u32 pscW = info->stats.displayWidth, pscH = info->stats.displayHeight;
    // Starting skips for the three statistics. A skip of n keeps one sample in n + 1, as the pixel
    // count in Execute shows, so 1 halves and 3 quarters the columns.
    u8 aepH = 1, aepV = 0, aacH = 0, aacV = 0, subH = 1, subV = 0;
    if (pCtx->caps != nullptr && pCtx->caps->pdmod == 1) {
        aepH = 3;
        aacH = 1;
    }
    // Both sides must reach 7680 x 4320; a wide but low image keeps the earlier skips.
    if (inW > 7679 && inH > 4319) {
        aepH = 3;
        aepV = 1;
    }
    // Runs after the pdmod case, so at this size the AAC skip of 3 replaces the 1 set there.
    if (pscW > 7679 && pscH > 4319) {
        aacH = 3;
        subH = 3;
        subV = 1;
    }
    // The skips go in by address, so the call can change the starting values. The limit of 15 is
    // the largest value the 4-bit skip fields can hold.
    Find_Minimum_HSkip_VSkip(static_cast<u16>(inW), static_cast<u16>(inH), 15, 1u << 24, &aepH, &aepV);
    Find_Minimum_HSkip_VSkip(static_cast<u16>(pscW), static_cast<u16>(pscH), 15, 1u << 24, &aacH, &aacV);
    Find_Minimum_HSkip_VSkip(static_cast<u16>(pscW), static_cast<u16>(pscH), 15, 1u << 20, &subH, &subV);

    for (u32 g = 0; g < 4; ++g) {
        const u32 a = AESTAT_REG_AEP0 + g * k_aepGroupStride;
        u32 *w1 = W(img, a + 4);
        Field(w1, 0, 4, aepH);
        Field(w1, 4, 4, aepV);
        // Starts at the top of the 12-bit range; Execute replaces it once there is an AE record.
        Field(w1, 8, 12, k_aepLevelMax);
        Field(w1, 20, 1, 0);
        Default_Window(inW, inH, W(img, a + 8), W(img, a + 12));
    }
    // The shift comes from the register image rather than from a setting, and is limited to 8
    // before it is subtracted below.
    u32 shift = (*W(img, AESTAT_REG_AAC_THR) >> 20) & 15u;
    if (shift > k_maxShift) shift = k_maxShift;
    // One word carries both thresholds, the minimum in the low half and the maximum in the high
    // half. With 0x0F000010 and a shift of 4, the registers get 0x10 << 4 = 0x100 and 0xF00 << 4 =
    // 0xF000.
    const u32 minThr = info->awbPixelThr & 0xFFFFu;
    const u32 maxThr = info->awbPixelThr >> 16;
    u32 *thr = W(img, AESTAT_REG_AAC_THR);
    Field(thr, 0, 20, (maxThr << (k_maxShift - shift)) & k_thrMask);
    Field(thr, 20, 4, shift);
    u32 *cfg = W(img, AESTAT_REG_AAC_CFG);
    Field(cfg, 0, 4, aacH);
    Field(cfg, 4, 4, aacV);
    Field(cfg, 8, 20, (minThr << (k_maxShift - shift)) & k_thrMask);
    Field(cfg, 28, 1, 0);
    Default_Window(pscW, pscH, W(img, AESTAT_REG_AAC_WIN_XY), W(img, AESTAT_REG_AAC_WIN_WH));
    u32 *sub = W(img, AESTAT_REG_SUBWIN);
    Field(sub, 0, 4, subH);
    Field(sub, 4, 4, subV);
    Field(sub, 12, 1, 0);
    // Bits 5-4 of this word are the ones Execute tests before it prints the buffer markers, so
    // printing starts out disabled.
    Field(W(img, AESTAT_REG_DEBUG), 1, 5, 0);
    // Hands the shift on to Execute, which reads it from here and not from the register image.
    info->aacShift = static_cast<u8>(shift);
    if (pCtx->pNode != nullptr) {
        // The SW3A node reads these from its own thread (the node view's sizes).
        std::atomic_ref<u8>(pCtx->pNode->statSkipX).store(static_cast<u8>(aacH), std::memory_order_relaxed);
        // Relaxed stores keep each value whole but give no order between them, so a reader may see
        // a new skip beside an old size.
        std::atomic_ref<u8>(pCtx->pNode->statSkipY).store(static_cast<u8>(aacV), std::memory_order_relaxed);
        // Uses the mask of Default_Window, so the published size equals the window programmed
        // above.
        std::atomic_ref<u16>(pCtx->pNode->aacRoiWidth).store(static_cast<u16>(pscW & 0x1FC0u), std::memory_order_relaxed);
        std::atomic_ref<u16>(pCtx->pNode->aacRoiHeight).store(static_cast<u16>(pscH & 0x1FC0u), std::memory_order_relaxed);
    }
    const s32 ret = Append_Groups(pCtx, pCtx->riNowPool, 0, ISP_CMD_WRITE, true);
    AESTAT_LOG(LOG_LEVEL_CFG, "CID:%d, sensorMode:%d", static_cast<s32>(pCtx->camId), static_cast<s32>(info->hdrMode));
    return ret;
}

// Checks whether the SRAMs hold the AE's weights. The reads are only queued here, so a write made
// by Execute shows up in the comparison of a later call. Once a comparison matches, the verified
// flag ends both the reads and the comparisons for that set.
s32 ISP_AESTAT20_Prexecute(isp_ctx_t *pCtx)
{
    isp_aestat20_t *o = Obj(pCtx);
    if (o == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    ae_stats_ctrl_t *rec = Ctrl(pCtx);
    // Only frame index 0 verifies, which is also the index that Execute allows to write when
    // multiCtx is not 1.
    if (pCtx->frameIdx != 0 || rec == nullptr) return RET_OK;
    u32 sramVal[AESTAT_SRAM_WORDS];  // the compare image of this call
    Pack_Record(*rec, sramVal);
    const u32 lat = ISP_Hw_Delay(pCtx);
    s32 ret = RET_OK;
    if (AeStat_Flag(*rec, AE_STATS_AEP_WEIGHT_UPDATE) != 0 && o->aepVerified == 0) {
        u32 lut[3];
        const u32 n = Aep_Srams(pCtx->info->hdrMode, lut);
        u8 mismatch = 0;
        for (u32 i = 0; i < n; ++i) {
            ret |= Ret_Normalise(ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, lat, AESTAT_SRAM_WORDS, ISP_CMD_READ,
                                                      k_sramAddr[lut[i]], o->readBack[lut[i]], 0));
        }
        // The buffers hold what the reads of an earlier frame brought back.
        for (u32 i = 0; i < n; ++i)
            if (memcmp(o->readBack[lut[i]], sramVal, sizeof sramVal) != 0) mismatch = 1;
        if (mismatch == 0) o->aepVerified = 1;
        // Execute reads this flag from the record: 1 makes it write the SRAMs again, 0 stops the
        // writes.
        AeStat_Flag(*rec, AE_STATS_AEP_WEIGHT_MISMATCH) = mismatch;
        AESTAT_LOG(LOG_LEVEL_INFO, "CID:%d, frameN:%6d, aepWeightUpdate:%d, sram[64]:%d(w), %d(r)",
                   static_cast<s32>(pCtx->camId), static_cast<s32>(pCtx->frameNum), mismatch, static_cast<s32>(sramVal[64]),
                   static_cast<s32>(o->readBack[0][64]));
    }
    if (AeStat_Flag(*rec, AE_STATS_AAC_WEIGHT_UPDATE) != 0 && o->aacVerified == 0) {
        // Same cycle as for AEP, with the single AAC SRAM and row 3 of the buffers.
        ret |= Ret_Normalise(ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, lat, AESTAT_SRAM_WORDS, ISP_CMD_READ,
                                                  AESTAT_SRAM_AAC, o->readBack[3], 0));
        const u8 mismatch = memcmp(o->readBack[3], sramVal, sizeof sramVal) != 0 ? 1 : 0;
        if (mismatch == 0) o->aacVerified = 1;
        AeStat_Flag(*rec, AE_STATS_AAC_WEIGHT_MISMATCH) = mismatch;
        AESTAT_LOG(LOG_LEVEL_INFO, "CID:%d, frameN:%6d, aacWeightUpdate:%d, sram[64]:%d(w), %d(r)",
                   static_cast<s32>(pCtx->camId), static_cast<s32>(pCtx->frameNum), mismatch, static_cast<s32>(sramVal[64]),
                   static_cast<s32>(o->readBack[3][64]));
    }
    return ret;
}

// Brings the image up to date from the AE's record, queues the weight writes that are due and
// sends the register runs. Without a record the windows fall back to the defaults, the update bits
// go to 0, and the AEP level and the sub-windows stay as the image has them.
s32 ISP_AESTAT20_Execute(isp_ctx_t *pCtx)
{
    isp_reg_image_t *img = Image(pCtx);
    if (img == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    isp_info_t *info = pCtx->info;
    ae_stats_ctrl_t *rec = Ctrl(pCtx);
    const u32 frame = pCtx->frameNum + pCtx->frameDelay;
    const u32 lat = ISP_Hw_Delay(pCtx);

    // The AEP words may start from 0 because the merge below restores their upper bits from the
    // image. The AAC words are written back whole, so they must start from the image to keep the
    // bits outside the two 13-bit fields.
    u32 aepXy = 0, aepWh = 0, aacXy = *W(img, AESTAT_REG_AAC_WIN_XY), aacWh = *W(img, AESTAT_REG_AAC_WIN_WH);
    if (rec != nullptr && AeStat_Aep_Override(*rec).enable != 0)
        Roi_Window(AeStat_Aep_Override(*rec), &aepXy, &aepWh);
    else
        Default_Window(info->stats.imgWidth, info->stats.imgHeight, &aepXy, &aepWh);
    if (rec != nullptr && AeStat_Aac_Override(*rec).enable != 0)
        Roi_Window(AeStat_Aac_Override(*rec), &aacXy, &aacWh);
    else
        Default_Window(info->stats.displayWidth, info->stats.displayHeight, &aacXy, &aacWh);

    u32 shift = info->aacShift;
    // Limited again, since the value comes from shared info; the result is stored back so that its
    // readers see the shift in use.
    if (shift > k_maxShift) shift = k_maxShift;
    info->aacShift = static_cast<u8>(shift);
    u64 minThr = static_cast<u64>(info->awbPixelThr & 0xFFFFu) << (k_maxShift - shift);
    u64 maxThr = static_cast<u64>(info->awbPixelThr >> 16) << (k_maxShift - shift);
    // Saturates instead of cutting bits: 0x2000 with shift 0 becomes 0x200000, which is held at
    // 0xFFFFF, while masking it to 20 bits would give 0.
    if (minThr > k_thrMask) minThr = k_thrMask;
    if (maxThr > k_thrMask) maxThr = k_thrMask;

    const u8 aepUpdate = rec != nullptr ? AeStat_Flag(*rec, AE_STATS_AEP_WEIGHT_UPDATE) & 1u : 0u;
    const u8 aacUpdate = rec != nullptr ? AeStat_Flag(*rec, AE_STATS_AAC_WEIGHT_UPDATE) & 1u : 0u;
    for (u32 g = 0; g < 4; ++g) {
        const u32 a = AESTAT_REG_AEP0 + g * k_aepGroupStride;
        u32 *w1 = W(img, a + 4);
        if (rec != nullptr) {
            // Clamped because Field would cut 4096 down to 0 in its 12 bits.
            const u32 level = AeStat_Aep_Level(*rec) > k_aepLevelMax ? k_aepLevelMax : AeStat_Aep_Level(*rec);
            Field(w1, 8, 12, level);
        }
        Field(w1, 20, 1, aepUpdate);
        *W(img, a + 8) = (*W(img, a + 8) & 0xE000E000u) | (aepXy & 0x1FFF1FFFu);
        *W(img, a + 12) = (*W(img, a + 12) & 0xE000E000u) | (aepWh & 0x1FFF1FFFu);
    }
    u32 *thr = W(img, AESTAT_REG_AAC_THR);
    Field(thr, 0, 20, static_cast<u32>(maxThr));
    Field(thr, 20, 4, shift);
    *W(img, AESTAT_REG_AAC_WIN_XY) = aacXy;
    *W(img, AESTAT_REG_AAC_WIN_WH) = aacWh;
    u32 *cfg = W(img, AESTAT_REG_AAC_CFG);
    Field(cfg, 8, 20, static_cast<u32>(minThr));
    Field(cfg, 28, 1, aacUpdate);

    u32 *sub = W(img, AESTAT_REG_SUBWIN);
    if (rec != nullptr) {
        // The skips are taken from the image, where Initial put them, so the counts below match
        // the decimation in force.
        const u32 skipH = *sub & 15u, skipV = (*sub >> 4) & 15u;
        for (u32 n = 0; n < AE_STATS_WINDOW_NUM; ++n) {
            const ae_stats_roi_t &r = AeStat_Sub_Window(*rec, n);
            // The enable bits start at bit 8 and must end below bit 12, where the
            // on-screen-display mode begins.
            Field(sub, 8 + n, 1, r.enable & 1u);
            // A disabled window keeps its old position and count in the image.
            if ((r.enable & 1u) == 0) continue;
            // Each window has two words, 8 bytes apart from the next: window 2 uses 0x83C0225C for
            // x and width and 0x83C02260 for y and height.
            u32 *a = W(img, 0x83C0224Cu + 8 * n);
            u32 *b = W(img, 0x83C02250u + 8 * n);
            Field(a, 0, 13, r.x);
            Field(a, 16, 13, r.w);
            Field(b, 0, 13, r.y);
            Field(b, 16, 13, r.h);
            // Counted pixels in units of 16. A 640 x 480 window with skips 1 and 0 gives 307200 /
            // 2 = 153600, and 153600 >> 4 = 9600. The product is formed in 64 bits so that it
            // cannot overflow before the division.
            const u64 count = (static_cast<u64>(r.w) * r.h / ((skipH + 1) * (skipV + 1))) >> 4;
            Field(W(img, 0x83C02270u + 4 * n), 0, 20, static_cast<u32>(count & 0xFFFFFu));
        }
    }

    s32 ret = RET_OK;
    const bool mayWrite = pCtx->multiCtx == 1 || pCtx->frameIdx == 0;
    // Avoids packing the mesh when no write can follow. It does not pair the flags: an AEP update
    // with only an AAC mismatch passes here, and the tests inside then write nothing.
    if (rec != nullptr && mayWrite && (aepUpdate != 0 || aacUpdate != 0) &&
        (AeStat_Flag(*rec, AE_STATS_AEP_WEIGHT_MISMATCH) != 0 || AeStat_Flag(*rec, AE_STATS_AAC_WEIGHT_MISMATCH) != 0)) {
        u32 sramVal[AESTAT_SRAM_WORDS];  // the write image of this call; the pools copy it
        Pack_Record(*rec, sramVal);
        if (aepUpdate != 0 && AeStat_Flag(*rec, AE_STATS_AEP_WEIGHT_MISMATCH) != 0) {
            u32 lut[3];
            // The same table sized the pool slots in Query, so only slots with reserved room are
            // used.
            const u32 n = Aep_Srams(info->hdrMode, lut);
            for (u32 i = 0; i < n; ++i)
                ret |= Ret_Normalise(ISP_Append_Batch_Cmd(pCtx->sramPool[AESTAT_SRAM_ROW_AEP][lut[i]], frame, lat,
                                                          AESTAT_SRAM_WORDS, ISP_CMD_WRITE, k_sramAddr[lut[i]], sramVal, 0));
        }
        if (aacUpdate != 0 && AeStat_Flag(*rec, AE_STATS_AAC_WEIGHT_MISMATCH) != 0)
            ret |= Ret_Normalise(ISP_Append_Batch_Cmd(pCtx->sramPool[AESTAT_SRAM_ROW_AAC][0], frame, lat,
                                                      AESTAT_SRAM_WORDS, ISP_CMD_WRITE, AESTAT_SRAM_AAC, sramVal, 0));
    }
    ret |= Append_Groups(pCtx, pCtx->execPool, frame, ISP_CMD_WRITE, false);
    AESTAT_LOG(LOG_LEVEL_INFO, "CID:%d,aacMinThr:%d,aacMaxThr:%d,aepWeight:%d,aacWeight:%d, hdrMode:%d",
               static_cast<s32>(pCtx->camId), static_cast<s32>(minThr), static_cast<s32>(maxThr), aepUpdate, aacUpdate,
               static_cast<s32>(info->hdrMode));
    const stream_buf_t *buf = info->stats.pCurStatsBuf;
    // Printing needs a debug selection in bits 5-4 and a current buffer, and runs on every fifth
    // frame number to limit the log.
    if (((*W(img, AESTAT_REG_DEBUG) >> 4) & 3u) != 0 && pCtx->frameNum % 5 == 0 && buf != nullptr && buf->addr != 0)
        ISP_AESTAT20_Print_Debug_Info(pCtx, reinterpret_cast<const u8 *>(buf->addr));
    if (pCtx->pNode != nullptr) {
        // Published again because an AE override may have replaced the default window that Initial
        // announced.
        std::atomic_ref<u16>(pCtx->pNode->aacRoiWidth).store(static_cast<u16>(aacWh & 0x1FFFu), std::memory_order_relaxed);
        std::atomic_ref<u16>(pCtx->pNode->aacRoiHeight)
            .store(static_cast<u16>((aacWh >> 16) & 0x1FFFu), std::memory_order_relaxed);
    }
    return ret;
}

s32 ISP_AESTAT20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        LOG_ERR(LOG_ISP, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (pEvt->evtId == 0x30201u || pEvt->evtId == k_evtOsd) return ISP_AESTAT20_API_Handle_Evt(pCtx, pEvt);
    return RET_OK;
}

s32 ISP_AESTAT20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        LOG_ERR(LOG_ISP, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    AESTAT_LOG(LOG_LEVEL_INFO, "AESTAT event 0x%x, _AESTAT_START 0x%x", pEvt->evtId, k_evtBase);
    // The other identifier let through by Handle_Evt, 0x30201, ends here as an unknown event.
    if (pEvt->evtId != k_evtOsd) return ISP_FE_Evt_Unknown(pEvt);
    isp_reg_image_t *img = Image(pCtx);
    if (img == nullptr) return RET_BAD_VALUE;
    // Mode changes go into the image as well as straight to the register. Execute sends this word
    // again with its run, and would otherwise undo the mode.
    u32 *word = W(img, AESTAT_REG_SUBWIN);
    if (pEvt->dirt == META_EVT_DIRT_WRITE) {
        switch (pEvt->data) {
        case 0:
            // Clears only bit 12; the mode bits 14-13 keep their last value.
            Field(word, 12, 1, 0);
            ISP_Write_Register(AESTAT_REG_SUBWIN, *word);
            break;
        case 1:
            Field(word, 12, 3, 1);
            ISP_Write_Register(AESTAT_REG_SUBWIN, *word);
            AESTAT_LOG(LOG_LEVEL_CFG, "OSD AE Hist mode");
            break;
        case 2:
            // Sets bits 14-12 to 101, which the read branch below recognises as mode 2.
            Field(word, 12, 3, 5);
            ISP_Write_Register(AESTAT_REG_SUBWIN, *word);
            AESTAT_LOG(LOG_LEVEL_CFG, "OSD Mesh mode");
            break;
        case 3: {
            // This mode takes two writes: bit 12 first, then 01 in bits 14-13 after the wait,
            // which makes 011, the 3 the read branch looks for.
            Field(word, 12, 1, 1);
            ISP_Write_Register(AESTAT_REG_SUBWIN, *word);
            // The ISP takes the first write over at the next start of line; the wait holds no lock.
            osd_wait arg = {pCtx->camId};
            ISP_Evt_Wait_Unlocked(pCtx, Osd_Wait, &arg);
            // Edits the image word as it stands after the unlocked wait, so changes made to other
            // bits meanwhile are kept.
            Field(word, 13, 2, 1);
            ISP_Write_Register(AESTAT_REG_SUBWIN, *word);
            AESTAT_LOG(LOG_LEVEL_CFG, "OSD PSNR mode");
            break;
        }
        default: AESTAT_LOG(LOG_LEVEL_WARN, "Incorrect OSD mode"); break;
        }
    } else {
        // A mode is reported only when these bits and bit 5 of the TOP word agree. For other
        // combinations, such as 0 here with the TOP bit set, the event's data stays as the caller
        // passed it.
        const u32 osd = (*word >> 12) & 7u;
        isp_submod_t *top = pCtx->modules[ISP_MOD_TOP];
        isp_reg_image_t *topImg = top != nullptr ? ISP_FE_Image(pCtx, top) : img;
        const bool topBit = ((*W(topImg, k_topReg) >> 5) & 1u) != 0;
        if (topBit && osd == 1)
            pEvt->data = 1;
        else if (topBit && osd == 5)
            pEvt->data = 2;
        else if (topBit && osd == 3)
            pEvt->data = 3;
        else if ((osd & 1u) == 0 && !topBit)
            pEvt->data = 0;
    }
    return RET_OK;
}

s32 ISP_AESTAT20_Destroy(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    // The slot points at the start of the whole object, so the read-back buffers go with it.
    Mem_OS_Free(&pCtx->modules[ISP_MOD_AESTAT]);
    return RET_OK;
}

s32 ISP_AESTAT20_Dumping(isp_ctx_t *pCtx, u64 dumpMask)
{
    isp_reg_image_t *img = Image(pCtx);
    if (img == nullptr || (dumpMask & Isp_Mod_Bit(ISP_MOD_AESTAT)) == 0) return RET_OK;
    auto line = [&](u32 addr) {
        AESTAT_LOG(LOG_LEVEL_VERB, "%-10lx  %-10lx\r\n", static_cast<unsigned long>(addr),
                   static_cast<unsigned long>(*W(img, addr)));
    };
    // Words run in the outer loop and groups in the inner one, so the same word of all four groups
    // is listed side by side.
    for (u32 i = 0; i < k_groupWords; ++i)
        for (u32 g = 0; g < 4; ++g) line(AESTAT_REG_AEP0 + g * k_aepGroupStride + 4 * i);
    for (u32 i = 0; i < k_groupWords; ++i) line(AESTAT_REG_AAC_THR + 4 * i);
    for (u32 i = 0; i < k_subwinWords; ++i) line(AESTAT_REG_SUBWIN + 4 * i);
    line(AESTAT_REG_DEBUG);
    line(AESTAT_REG_DEBUG + 4);
    return RET_OK;
}
