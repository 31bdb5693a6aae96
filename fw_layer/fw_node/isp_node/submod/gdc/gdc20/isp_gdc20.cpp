// The geometric distortion correction block.
#include "isp_gdc20.h"

#include <algorithm>

#include "image_format.h"
#include "isp_common.h"
#include "isp_hw_if.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "isp_gdc20_lut.h"
#include "scale/isp_scale.h"

namespace {

// Feeds the geometry engine from the calibration and decides whether the current stream can be
// corrected. Preinitial queues reads into the block's own register copies, Initial changes single
// fields of those copies and sends them on, so the read-back has to come first. Large tables go
// out as immediate register writes, while most control words go through the batch pool. The
// stream-on step compares the stream with the size the grid was made for, rebuilds the tables when
// they differ, and leaves its verdict in the refused flag that the run events test. Execute does
// no per-frame work, since events start the engine.
#define GDC_LOG(level, ...) ISP_SUBMOD_LOG(LOG_ISP_GROUP_GDC, level, __VA_ARGS__)

// The calibration arrays at fixed distances from calGdcGridNum, as the rebuild reads them.
static_assert(offsetof(cal_gdc_params_t, calGdcGridSizeLog2) == 4u * GDC20_CAL_SIZE_LOG2);
static_assert(offsetof(cal_gdc_params_t, calGdclutInitMax) == 4u * GDC20_CAL_INIT_MAX);
static_assert(offsetof(cal_gdc_params_t, calGdcLut1089) == 4u * GDC20_CAL_LUT);
static_assert(offsetof(cal_gdc_params_t, calGdcTileLocationInitX) == 4u * GDC20_CAL_INIT_X);
static_assert(offsetof(cal_gdc_params_t, calGdcTileLocationInitY) == 4u * GDC20_CAL_INIT_Y);
static_assert(offsetof(cal_gdc_params_t, calGdcTileLocation8160) == 4u * GDC20_CAL_TILE_LOC);
static_assert(offsetof(cal_gdc_params_t, calGdcTileSize2040) == 4u * GDC20_CAL_TILE_SIZE);
// After the 8160 tile size words come two words of calGdcLutInitMaxS, then calGdcLut1089S. The
// sizeof check makes that array the end of the structure, so a member added anywhere stops the
// build.
static_assert(offsetof(cal_gdc_params_t, calGdcLutInitMaxS) == 4u * (GDC20_CAL_TILE_SIZE + 8160u));
static_assert(offsetof(cal_gdc_params_t, calGdcLut1089S) == 4u * (GDC20_CAL_TILE_SIZE + 8162u));
static_assert(sizeof(cal_gdc_params_t) == 4u * (GDC20_CAL_TILE_SIZE + 8162u + GDC20_LUT_SIZE));

constexpr u32 k_tileLocWords = 32400u;
constexpr u32 k_tileSizeWords = 8160u;
// An identity: entries 0 and 4 are 1 << 20, standing for one, and the rest are zero. Initial puts
// each into a 27-bit field.
constexpr u32 k_unitXform[6] = {0x100000u, 0, 0, 0, 0x100000u, 0};

// Create and Query both take this one descriptor, so the register range and command counts cannot
// differ between them. The initialiser is positional, so the order of the entries matters.
const isp_submod_desc_t k_desc = {
    ISP_MOD_GDC,    LOG_ISP_GROUP_GDC, LOG_ISP_GROUP_GDC, sizeof(isp_gdc20_t), GDC20_REG_CTRL, GDC20_REG_CTRL_NUM,
    GDC20_INIT_CNT, GDC20_EXEC_CNT,    0,                 0,
};

// The cast relies on the common part being the first member of isp_gdc20_t. The result is also
// null when the context has no such module, so callers test it before use.
isp_gdc20_t *Object(isp_ctx_t *ctx)
{
    return ctx != nullptr ? reinterpret_cast<isp_gdc20_t *>(ctx->modules[ISP_MOD_GDC]) : nullptr;
}

// The pointer is used as the base of the whole calibration structure: callers add the GDC20_CAL_
// word offsets to it, which the assertions above tie to the real layout. It points into the live
// calibration, not a copy, and ctx itself must not be null.
const u32 *Cal_Gdc(const isp_ctx_t *ctx)
{
    if (ctx->info == nullptr || ctx->info->pCalib == nullptr) return nullptr;
    return ctx->info->pCalib->gdc.calGdcGridNum;
}

// The LUT through the window: bank by bank, each after its bank select; bank 3 stays selected.
void Write_Lut_Banks(u32 *ctrl, const u32 *lut)
{
    // Bit 0 of the bank picks odd columns and bit 1 odd rows of the 33 x 33 knots, so the banks
    // hold 17 x 17, 17 x 16, 16 x 17 and 16 x 16 entries, 1089 together. The four knots of a grid
    // cell thus fall in four different banks.
    for (u32 bank = 0; bank < 4u; ++bank) {
        ISP_Field_Set(ctrl, 30, 2, bank);
        // All banks share the same window addresses, so this select must reach the engine before
        // the data below. It sends the whole control word, including whatever grid fields the copy
        // holds at that moment.
        ISP_Write_Register(GDC20_REG_CTRL, *ctrl);
        const u32 words = (bank & 1u) != 0u ? 16u : 17u;
        const u32 rows = (bank & 2u) != 0u ? 16u : 17u;
        for (u32 br = 0; br < rows; ++br) {
            for (u32 bc = 0; bc < words; ++bc) {
                // In bank 1, br = 2 and bc = 3 give row 4, column 7, written at window offset 4 *
                // (2 * 16 + 3) = 140.
                const u32 r = 2u * br + (bank >> 1), c = 2u * bc + (bank & 1u);
                ISP_Write_Register(GDC20_LUT_WINDOW + 4u * (br * words + bc), lut[GDC20_KNOTS * r + c]);
            }
        }
    }
}

void Write_Run(u32 addr, const u32 *words, u32 count)
{
    for (u32 i = 0; i < count; ++i) ISP_Write_Register(addr + 4u * i, words[i]);
}

// Changes the block's copies only; the caller has to send both words. Fields of 13 bits take sides
// up to 8191 and the 12-bit ones halves up to 4095, enough for 7680 x 4320. For 3840 x 2160 the
// frame fields read 0x0F000870.
void Set_Frame_Words(isp_gdc20_t *gdc, u32 w, u32 h)
{
    u32 *half = ISP_GDC20_Word(gdc, GDC20_REG_HALF_W);
    u32 *frame = ISP_GDC20_Word(gdc, GDC20_REG_FRAME);
    ISP_Field_Set(half, 0, 12, w / 2u);
    ISP_Field_Set(half, 16, 12, w / 2u);
    ISP_Field_Set(frame, 0, 13, h);
    ISP_Field_Set(frame, 16, 13, w);
}

}  // namespace

u32 ISP_GDC20_Vert_Coef_Word(u32 k)
{
    const s8 *bank = ISP_Scale_Acquire_Coef4();
    u32 word = 0;
    // The cast through u8 stops a negative tap from sign-extending over the bytes above it: -1 in
    // byte 0 adds 0x000000FF, not 0xFFFFFFFF.
    for (u32 b = 0; b < 4u; ++b) word |= static_cast<u32>(static_cast<u8>(bank[4u * k + b])) << (8u * b);
    return word;
}

// Writing through the result alters the copy, not the engine. Initial and the stream-on step
// dereference it unchecked, so every address they pass must stay inside one of the three groups.
u32 *ISP_GDC20_Word(isp_gdc20_t *pGdc, u32 addr)
{
    if (pGdc == nullptr || (addr & 3u) != 0u) return nullptr;
    // The upper bounds are exclusive; 0x83d0001c, for example, is base[7].
    if (addr >= GDC20_REG_BASE && addr < GDC20_REG_BASE + 4u * GDC20_REG_BASE_NUM)
        return &pGdc->base[(addr - GDC20_REG_BASE) / 4u];
    if (addr >= GDC20_REG_CTRL && addr < GDC20_REG_CTRL + 4u * GDC20_REG_CTRL_NUM)
        return &pGdc->ctrl[(addr - GDC20_REG_CTRL) / 4u];
    if (addr >= GDC20_REG_DMA && addr < GDC20_REG_DMA + 4u * GDC20_REG_DMA_NUM)
        return &pGdc->dma[(addr - GDC20_REG_DMA) / 4u];
    return nullptr;
}

void ISP_GDC20_Native_Size(u32 gdcMode, u32 *pWidth, u32 *pHeight)
{
    u32 w = 0, h = 0;
    if (gdcMode == 1u) {
        w = 3840u;
        h = 2160u;
    } else if (gdcMode == 2u) {
        w = 7680u;
        h = 4320u;
    }
    if (pWidth != nullptr) *pWidth = w;
    if (pHeight != nullptr) *pHeight = h;
}

// Stream 1 counts only when at least two streams are configured and both its sides are non-zero;
// one zero side sends both to the display size. With neither source the result is 0 x 0.
void ISP_GDC20_Frame_Size(const isp_ctx_t *pCtx, u32 *pWidth, u32 *pHeight)
{
    u32 w = 0, h = 0;
    const isp_stream_cfg_t *cfg = pCtx != nullptr ? pCtx->streamCfg : nullptr;
    // The engine reads and writes whole frames of this size: the stream's buffers, not the
    // preview's (a 1280x720 stream beside a 1080p preview had every run refused).
    if (cfg != nullptr && cfg->outputStreamNum > 1u && cfg->stream[1].width != 0u && cfg->stream[1].height != 0u) {
        w = cfg->stream[1].width;
        h = cfg->stream[1].height;
    } else if (pCtx != nullptr && pCtx->share != nullptr) {
        w = pCtx->share->displayWidth;
        h = pCtx->share->displayHeight;
    }
    if (pWidth != nullptr) *pWidth = w;
    if (pHeight != nullptr) *pHeight = h;
}

// Unlike the two size functions above, this one needs both output pointers to be valid.
void ISP_GDC20_Picture_Size(const isp_ctx_t *pCtx, u32 *pWidth, u32 *pHeight)
{
    const isp_share_t *share = pCtx != nullptr ? pCtx->share : nullptr;
    *pWidth = share != nullptr ? share->imgWidth : 0u;
    *pHeight = share != nullptr ? share->imgHeight : 0u;
}

s32 ISP_GDC20_Grid_Native_Size(const isp_ctx_t *pCtx, u32 *pWidth, u32 *pHeight)
{
    u32 nw = 0, nh = 0;
    const u32 mode = pCtx != nullptr && pCtx->info != nullptr ? pCtx->info->gdcMode : 0u;
    const u32 *cal = pCtx != nullptr ? Cal_Gdc(pCtx) : nullptr;
    if (cal == nullptr) return RET_BAD_VALUE;
    // What the grid covers, from its own layout fields: large cells then small ones per axis.
    const u32 *gn = cal + GDC20_CAL_GRID_NUM;
    const u32 *sl = cal + GDC20_CAL_SIZE_LOG2;
    // The mask keeps the shift at 15 or less, matching the 4-bit fields Initial programs, and the
    // 64-bit operand keeps a large count from overflowing. A count of 60 with log2 size 6 covers
    // 3840.
    const u64 coverW = (u64{gn[0]} << (sl[0] & 0xFu)) + (u64{gn[1]} << (sl[1] & 0xFu));
    const u64 coverH = (u64{gn[2]} << (sl[2] & 0xFu)) + (u64{gn[3]} << (sl[3] & 0xFu));
    // The zero width test comes first, so an unknown mode fails before any layout is computed.
    // Both axes must match the grid's coverage exactly.
    auto fits = [&](u32 m) {
        u32 w = 0, h = 0;
        ISP_GDC20_Native_Size(m, &w, &h);
        gdc20_axis_t ax{}, ay{};
        return w != 0u && GDC20_Axis_Layout(w, &ax) == RET_OK && GDC20_Axis_Layout(h, &ay) == RET_OK &&
               ax.cw == coverW && ay.cw == coverH;
    };
    u32 found = 0;
    if (fits(mode)) {
        found = mode;
    } else {
        for (u32 m = 1; m <= 2u && found == 0u; ++m)
            if (fits(m)) found = m;
        // Here nw and nh hold the configured mode's size, for the warning only; they are replaced
        // by the fitting mode's size below. A mode without a size gets no warning.
        ISP_GDC20_Native_Size(mode, &nw, &nh);
        if (found == 0u) {
            GDC_LOG(LOG_LEVEL_ERR, "Error! gdcMode %u: the calibration's geometry grid (covering %llux%llu) fits no "
                                   "geometry mode (1: 3840x2160, 2: 7680x4320)",
                    mode, static_cast<unsigned long long>(coverW), static_cast<unsigned long long>(coverH));
            return RET_BAD_VALUE;
        }
        u32 fw = 0, fh = 0;
        ISP_GDC20_Native_Size(found, &fw, &fh);
        if (nw != 0u)
            GDC_LOG(LOG_LEVEL_WARN, "gdcMode %u is for a %ux%u grid; the calibration's is for %ux%u: built from that",
                    mode, nw, nh, fw, fh);
    }
    // The outputs are written only on this success path, so after an error the caller's values are
    // unchanged.
    ISP_GDC20_Native_Size(found, &nw, &nh);
    if (pWidth != nullptr) *pWidth = nw;
    if (pHeight != nullptr) *pHeight = nh;
    return RET_OK;
}

s32 ISP_GDC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    // Leaves before mod is used when the common creation failed. The API event handler is not
    // installed as a hook; it is reached through ISP_GDC20_Handle_Evt.
    if (ret != RET_OK) return ret;
    mod->Query = ISP_GDC20_Query;
    mod->Preinitial = ISP_GDC20_Preinitial;
    mod->Initial = ISP_GDC20_Initial;
    mod->Prepare_Post_Stream_On = ISP_GDC_Prepare_Stream_On;
    mod->Execute = ISP_GDC20_Execute;
    mod->Handle_Evt = ISP_GDC20_Handle_Evt;
    mod->Destroy = ISP_GDC20_Destroy;
    mod->Dumping = ISP_GDC20_Dumping;
    return RET_OK;
}

s32 ISP_GDC20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }

s32 ISP_GDC20_Preinitial(isp_ctx_t *pCtx)
{
    isp_gdc20_t *gdc = Object(pCtx);
    if (gdc == nullptr) return RET_BAD_VALUE;
    // The destinations are the block's own arrays. Bits that Initial does not name keep the values
    // read here when the words are written back.
    ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, 0, GDC20_REG_CTRL_NUM, ISP_CMD_READ, GDC20_REG_CTRL, gdc->ctrl, 0);
    ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, 0, GDC20_REG_BASE_NUM, ISP_CMD_READ, GDC20_REG_BASE, gdc->base, 0);
    return ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, 0, GDC20_REG_DMA_NUM, ISP_CMD_READ, GDC20_REG_DMA, gdc->dma, 0);
}

s32 ISP_GDC20_Initial(isp_ctx_t *pCtx)
{
    isp_gdc20_t *gdc = Object(pCtx);
    if (gdc == nullptr) return RET_BAD_VALUE;
    const u32 *cal = Cal_Gdc(pCtx);
    if (cal == nullptr) {
        GDC_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // 32 means the calibration grid unchanged, which is what is loaded below, so the recorded
    // strength and the engine's LUT agree.
    gdc->lutStrength = GDC20_STRENGTH_DEFAULT;
    Write_Run(GDC20_TILE_LOC, cal + GDC20_CAL_TILE_LOC, k_tileLocWords);
    GDC_LOG(LOG_LEVEL_CFG, "tile location %u, tile size %u, lut %u, init x %u, init y %u, coef %u, start event 0x%x",
            k_tileLocWords, k_tileSizeWords, GDC20_LUT_SIZE, GDC20_MAX_TILES_Y, GDC20_MAX_TILES_X, 64u, 0x31502u);
    Write_Run(GDC20_TILE_SIZE, cal + GDC20_CAL_TILE_SIZE, k_tileSizeWords);
    u32 *ctrl = ISP_GDC20_Word(gdc, GDC20_REG_CTRL);
    Write_Lut_Banks(ctrl, cal + GDC20_CAL_LUT);
    Write_Run(GDC20_TILE_ROW_X, cal + GDC20_CAL_INIT_X, GDC20_MAX_TILES_Y);
    Write_Run(GDC20_TILE_COL_Y, cal + GDC20_CAL_INIT_Y, GDC20_MAX_TILES_X);
    // Grid fields from the calibration; the control field cleared, the bank bits kept.
    const u32 *gn = cal + GDC20_CAL_GRID_NUM;
    const u32 *sl = cal + GDC20_CAL_SIZE_LOG2;
    const u32 *mx = cal + GDC20_CAL_INIT_MAX;
    // These five 6-bit fields fill bits 0 to 29, so the bank select in bits 30 and 31 stays at 3
    // as Write_Lut_Banks left it.
    ISP_Field_Set(ctrl, 0, 6, gn[0]);
    ISP_Field_Set(ctrl, 6, 6, gn[1]);
    ISP_Field_Set(ctrl, 12, 6, gn[2]);
    ISP_Field_Set(ctrl, 18, 6, gn[3]);
    ISP_Field_Set(ctrl, 24, 6, 0);
    for (u32 k = 0; k < GDC20_COEF_WORDS; ++k) {
        u32 *w = ISP_GDC20_Word(gdc, GDC20_REG_COEF + 4u * k);
        *w = ISP_GDC20_Vert_Coef_Word(k);
    }
    // A single pointer serves all sixteen words because they lie consecutively in the control
    // group's copy.
    Write_Run(GDC20_REG_COEF, ISP_GDC20_Word(gdc, GDC20_REG_COEF), GDC20_COEF_WORDS);
    u32 *scx = ISP_GDC20_Word(gdc, GDC20_REG_SCALE_X);
    u32 *scy = ISP_GDC20_Word(gdc, GDC20_REG_SCALE_Y);
    ISP_Field_Set(scx, 0, 4, sl[0]);
    ISP_Field_Set(scx, 4, 4, sl[1]);
    ISP_Field_Set(scx, 8, 17, mx[0]);
    ISP_Field_Set(scy, 0, 4, sl[2]);
    ISP_Field_Set(scy, 4, 4, sl[3]);
    ISP_Field_Set(scy, 8, 17, mx[1]);
    for (u32 i = 0; i < 6u; ++i) ISP_Field_Set(ISP_GDC20_Word(gdc, GDC20_REG_XFORM + 4u * i), 0, 27, k_unitXform[i]);
    u32 w = 0, h = 0;
    ISP_GDC20_Frame_Size(pCtx, &w, &h);
    Set_Frame_Words(gdc, w, h);
    const u32 delay = ISP_Hw_Delay(pCtx);
    s32 ret = ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, delay, 1, ISP_CMD_WRITE, GDC20_REG_CTRL, ctrl, 0);
    // Two words in one command: the Y scale word must directly follow the X one, in the engine and
    // in the copy.
    ret |= ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, delay, 2, ISP_CMD_WRITE, GDC20_REG_SCALE_X, scx, 0);
    ret |= ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, delay, 6, ISP_CMD_WRITE, GDC20_REG_XFORM,
                                ISP_GDC20_Word(gdc, GDC20_REG_XFORM), 0);
    ret |= ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, delay, 2, ISP_CMD_WRITE, GDC20_REG_HALF_W,
                                ISP_GDC20_Word(gdc, GDC20_REG_HALF_W), 0);
    // Codes are merged with OR, so a failure of any append shows as non-zero but the value may be
    // none of the originals: -22 | -12 is -2. Compare it with RET_OK only.
    return ret;
}

s32 ISP_GDC_Prepare_Stream_On(isp_ctx_t *pCtx)
{
    isp_gdc20_t *gdc = Object(pCtx);
    if (gdc == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const u32 mode = pCtx->info->gdcMode;
    // Set before the stream checks so that every early return below leaves the runs refused; only
    // reaching the end clears it.
    gdc->refused = 1;
    u32 nw = 0, nh = 0;
    ISP_GDC20_Native_Size(mode, &nw, &nh);
    if (nw == 0u) {
        // No size to read the grid against: the engine would run on tables no mode describes.
        GDC_LOG(LOG_LEVEL_ERR, "Error! GDC is not enabled! gdcMode %u is no geometry mode (1: 3840x2160, 2: 7680x4320)",
                mode);
        return RET_BAD_VALUE;
    }
    u32 w = 0, h = 0;
    ISP_GDC20_Frame_Size(pCtx, &w, &h);
    // The engine reads and writes 8-bit 4:2:0 planes: any other layout would come out scrambled.
    const isp_stream_cfg_t *cfg = pCtx->streamCfg;
    if (cfg != nullptr && cfg->outputStreamNum > 1u && cfg->stream[1].format != IMAGE_FORMAT_NV12 &&
        cfg->stream[1].format != IMAGE_FORMAT_NV21) {
        GDC_LOG(LOG_LEVEL_ERR, "Error! gdcMode %u corrects NV12 or NV21 frames; stream 1 (%ux%u) has format %u", mode, w,
                h, cfg->stream[1].format);
        return RET_BAD_VALUE;
    }
    const u32 *cal = Cal_Gdc(pCtx);
    // Replaces the mode's size with the size the grid really fits, which can belong to the other
    // mode. Success also implies that cal is not null.
    if (ISP_GDC20_Grid_Native_Size(pCtx, &nw, &nh) != RET_OK) return RET_BAD_VALUE;
    // A 1920x1080 stream on a 3840x2160 grid is rebuilt here; a 3840x2160 one skips the rebuild.
    if ((w != nw || h != nh) && cal != nullptr) {
        // The tile mapping reads the frame size from the engine's words: they follow the stream
        // when it changed since Initial.
        u32 *frame = ISP_GDC20_Word(gdc, GDC20_REG_FRAME);
        const u32 before = *frame;
        Set_Frame_Words(gdc, w, h);
        // Comparing the frame word alone is enough: it holds both sides, and the half-size word
        // derives from the width.
        if (*frame != before) {
            ISP_Write_Register(GDC20_REG_HALF_W, *ISP_GDC20_Word(gdc, GDC20_REG_HALF_W));
            ISP_Write_Register(GDC20_REG_FRAME, *frame);
        }
        u32 pw = 0, ph = 0;
        ISP_GDC20_Picture_Size(pCtx, &pw, &ph);
        const s32 ret = ISP_GDC20_Update_Lut(gdc->ctrl, gdc->lutStrength, w, h, nw, nh, cal, pw, ph);
        // RET_NO_MEMORY is let through because the grid itself was rebuilt and only the tile
        // tables were not; the strength event accepts it in the same way.
        if (ret != RET_OK && ret != RET_NO_MEMORY) {
            GDC_LOG(LOG_LEVEL_ERR, "Error! gdcMode %u: no geometry grid for the %ux%u stream, res = %d", mode, w, h, ret);
            return ret;
        }
    }
    gdc->refused = 0;
    return RET_OK;
}

s32 ISP_GDC20_Execute(isp_ctx_t *pCtx)
{
    (void)pCtx;
    GDC_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    GDC_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return RET_OK;
}

// A null argument is an error, but an id outside the range is not: 0x31507 returns RET_OK with the
// event untouched.
s32 ISP_GDC20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        GDC_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // The node's table counts one id past the last this block serves.
    if (pEvt->evtId < GDC20_EVT_FIRST || pEvt->evtId > GDC20_EVT_LAST) return RET_OK;
    return ISP_GDC20_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_GDC20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_GDC); }

s32 ISP_GDC20_Dumping(isp_ctx_t *pCtx, u64 dumpMask)
{
    isp_gdc20_t *gdc = Object(pCtx);
    if (gdc == nullptr) return RET_BAD_VALUE;
    // Each module has its own bit in the mask; the 64-bit one keeps the shift valid for module
    // numbers above 31.
    if ((dumpMask & (u64{1} << ISP_MOD_GDC)) == 0u) return RET_OK;
    // Prints the block's copy of the control group, without reading the engine; the base and DMA
    // groups are left out.
    for (u32 i = 0; i < GDC20_REG_CTRL_NUM; ++i)
        GDC_LOG(LOG_LEVEL_VERB, "%-10lx  %-10lx\r\n", static_cast<unsigned long>(GDC20_REG_CTRL + 4u * i),
                static_cast<unsigned long>(gdc->ctrl[i]));
    return RET_OK;
}
