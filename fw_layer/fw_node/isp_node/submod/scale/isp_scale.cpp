// Output-scaler programming and the dewarp tables of scaler 0.
#include "isp_scale.h"

#include <cmath>
#include <cstring>

#include "cmdr.h"
#include "isp_hw_if.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "log.h"
#include "sca/sca20/isp_sca20.h"

// Programs the output scalers and computes the dewarp tables of scaler 0. The programming routines
// prepare words in the per-camera register images, mostly the SCA and TOP ones, and then send them
// with immediate register writes; ISP_Scale_Set_Scl_Dewarp stops at the image. Scale_Coef_Roi
// clears both dewarp enable bits whichever scaler it programs, so Scale_Dwp has to run after it
// for dewarp to stay on. Dwp_Param_Calc hands its results to Scale_Dwp through process-wide
// tables, which is one reason both run under scaleMutex.
std::mutex scaleMutex;

// Filled row by row with as many entries per row as the picture has block columns, not with a
// fixed stride: at 60 columns, row 1 starts at entry 60. Entries past the last block are 0.
u32 g_scl_oct_dewarp_h_tab_3072[3072];
u32 g_scl_oct_dewarp_h_tab_up_64[64];
u32 g_scl_oct_dewarp_h_tab_dw_64[64];
u32 g_scl_oct_dewarp_h_tab_lf_48[48];
u32 g_scl_oct_dewarp_h_tab_rg_48[48];
u32 g_scl_oct_dewarp_h_tab_cor_4[4];
// One entry per block row, in 1/8192 pixel; the two pad entries below continue this column by one
// row above and one row below the picture.
u32 g_scl_oct_hori_dewarp_ini[48];
u32 g_scl_oct_hori_dewarp_ini_pad_2[2];

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_SCAL;
// 24 words of 6-tap coefficients (96 bytes) plus 16 words of 4-tap coefficients (64 bytes).
constexpr u32 k_coefWords = 40u;
// 40 coefficient words + 48 row offsets + 2 corner words + 32 upper + 32 lower + 24 left + 24
// right border words = 202. Scale_Dwp sends the list only when exactly this many entries were
// gathered.
constexpr u32 k_dwpListWords = 202u;
constexpr s32 k_maxStep = 0x7FFF;  // the 15-bit step fields (8192 = 1:1)

#define SCA_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)
// A line under another function name than the caller's.
#define SCA_LOG_FN(fn, level, ...)                                                         \
    do {                                                                                   \
        if (Log_Check_Subgroup_Level(LOG_ISP, k_logBit, (level)))                          \
            Log_Print(LOG_ISP, (level), __FILE__, __LINE__, (fn), __VA_ARGS__);           \
    } while (0)

u32 *Sca_Word(isp_ctx_t *ctx, u32 addr) { return ISP_Submod_Other_Word(ctx, ISP_MOD_SCA, addr); }
u32 *Top_Word(isp_ctx_t *ctx, u32 addr) { return ISP_Submod_Other_Word(ctx, ISP_MOD_TOP, addr); }

// The scaler words are written at once, and a direct write lands in the bank the TOP block
// selected last. Outside an event dispatch (which holds the Lock and keeps the camera's bank open)
// this opens the camera's own bank around them, under the command registers' Lock so that no other
// camera's selection interleaves: else a second camera's scaler words reach the first camera's bank
// and its scaled output is never programmed.
class own_bank_t {
public:
    explicit own_bank_t(isp_ctx_t *ctx) : m_ctx(ctx), m_open(ctx->evtLocked == 0)
    {
        // Inside an event dispatch the bank and the Lock already belong to the dispatch, so
        // neither is touched here.
        if (!m_open) return;
        if (m_ctx->pCmdr != nullptr) m_ctx->pCmdr->Lock(m_ctx->pCmdr, 1);
        ISP_Top_Multicam_Select_Regcfg(m_ctx, 0, nullptr);
    }
    ~own_bank_t()
    {
        // Undoes the constructor in reverse: the bank selection is ended while the Lock is still
        // held, so no other camera can select in between.
        if (!m_open) return;
        ISP_Top_Multicam_Select_Regcfg(m_ctx, 1, nullptr);
        if (m_ctx->pCmdr != nullptr) m_ctx->pCmdr->Lock(m_ctx->pCmdr, 0);
    }
    // A copy would end the bank selection and release the Lock a second time.
    own_bank_t(const own_bank_t &) = delete;
    own_bank_t &operator=(const own_bank_t &) = delete;

private:
    isp_ctx_t *m_ctx;
    // Decided once at construction, so that the destructor releases exactly what was taken even if
    // evtLocked changes in the meantime.
    bool m_open;
};

// Writes an image word at once (a missing word writes 0).
void Write_Word(u32 addr, const u32 *w) { ISP_Write_Register(addr, w != nullptr ? *w : 0u); }

s32 Div(s32 a, s32 b) { return b == 0 ? 0 : a / b; }

// Round half away from zero into an unsigned 32-bit word.
u32 Round_U32(double v) { return static_cast<u32>(static_cast<s64>(std::llround(v))); }

const isp_sca20_t *Sca_State(isp_ctx_t *ctx)
{
    return reinterpret_cast<const isp_sca20_t *>(ctx->modules[ISP_MOD_SCA]);
}

// Copies level L of both banks into the SCA image and, with a list, appends the 40 writes.
void Load_Coef(isp_ctx_t *ctx, u32 hLevel, u32 vLevel, isp_reg_write_t *list, u32 *count)
{
    // The banks store level 16 first, hence the (16 - level) offset: level 16 starts at byte 0,
    // level 15 at byte 96 or 64. Levels above 16 would wrap the unsigned subtraction, so callers
    // must pass 0 to 16.
    ISP_Scale_Write_Table_8Bit(Sca_Word(ctx, ISP_SCA_COEF6), ISP_SCA_COEF6, ISP_COEF6_LEVEL_BYTES,
                               cCoef6TapBank + (16u - hLevel) * ISP_COEF6_LEVEL_BYTES, list, count);
    ISP_Scale_Write_Table_8Bit(Sca_Word(ctx, ISP_SCA_COEF4), ISP_SCA_COEF4, ISP_COEF4_LEVEL_BYTES,
                               cCoef4TapBank + (16u - vLevel) * ISP_COEF4_LEVEL_BYTES, list, count);
}

}  // namespace

const s8 *ISP_Scale_Acquire_Coef6(void) { return cCoef6TapBank; }
const s8 *ISP_Scale_Acquire_Coef4(void) { return cCoef4TapBank; }

// A null source leaves image, list and count untouched. The list has no bound here, so the caller
// must size it for the words it asks for. Trailing bytes that do not fill a word are dropped (10
// bytes give 2 words), yet a length below 4 still reads four source bytes.
void ISP_Scale_Write_Table_8Bit(u32 *pWords, u32 firstAddr, u32 lenBytes, const s8 *pSrc, isp_reg_write_t *pList,
                                u32 *pCount)
{
    if (pSrc == nullptr) return;
    const u32 words = lenBytes / 4u != 0 ? lenBytes / 4u : 1u;
    for (u32 i = 0; i < words; ++i) {
        u32 w = 0;
        // The cast to u8 comes first so that a negative coefficient does not sign-extend over its
        // neighbours: the bytes 1, -1, 0, 2 become 0x0200FF01.
        for (u32 b = 0; b < 4u; ++b) w |= static_cast<u32>(static_cast<u8>(pSrc[4u * i + b])) << (8u * b);
        if (pWords != nullptr) pWords[i] = w;
        if (pList != nullptr && pCount != nullptr) {
            pList[*pCount] = {firstAddr + 4u * i, w};
            (*pCount)++;
        }
    }
}

// Gives the ratio in sixteenths, rounded down and capped at 16: 0.5 gives level 8, 0.667 gives 10,
// and anything below 1/16 gives 0.
u32 ISP_Scale_H_Level(float ratio)
{
    if (ratio >= 1.0f) return 16;
    for (u32 l = 15; l >= 1; --l)
        if (ratio >= static_cast<float>(l) / 16.0f) return l;
    return 0;
}

// For example 0.5 is 64/128, which misses level 7 (65/128) and reaches level 6 (56/128). A ratio
// just under 1 gives 13, and below 11/128 the level is 0.
u32 ISP_Scale_V_Level(float ratio)
{
    if (ratio >= 1.0f) return 16;
    // Thresholds fall by 9/128 from 119/128 (level 13); 14 and 15 are never chosen.
    for (u32 l = 13; l >= 1; --l)
        if (ratio >= static_cast<float>(119u - 9u * (13u - l)) / 128.0f) return l;
    return 0;
}

// Besides returning the length, this refreshes the image words it reads and may update the
// stream's htotal, so it is not a pure query.
u32 Scale_Get_Htotal(isp_ctx_t *pCtx)
{
    static const char *const k_fn = "Top_Get_Htotal";
    if (pCtx == nullptr) return ISP_SCA_HTOTAL_DEFAULT;
    u32 *top0 = Top_Word(pCtx, ISP_TOP_CTRL0);
    const u32 ctrl = ISP_Read_Register(ISP_TOP_CTRL0);
    if (top0 != nullptr) *top0 = ctrl;
    // With the pre-scaler's length selected, the upper half of its register decides and the
    // function ends here; the VIN word, the frame counter and the stream's htotal are not
    // involved.
    if ((ctrl & (1u << 9)) != 0) {
        const u32 psc = ISP_Read_Register(ISP_PSC_HTOTAL);
        u32 *w = ISP_Submod_Other_Word(pCtx, ISP_MOD_PSC, ISP_PSC_HTOTAL);
        if (w != nullptr) *w = psc;
        const u32 v = psc >> 16;
        return v != 0 ? v : ISP_SCA_HTOTAL_DEFAULT;
    }
    // In DDR offline mode the VIN word is not consulted: value stays 0 and the final return
    // supplies the default.
    u32 value = 0;
    if (pCtx->info == nullptr || pCtx->info->ddrOfflineMode == 0) {
        // VIN keeps the line length in its image word; nothing rewrites it while this runs, so
        // one read decides (no wait under the scaler mutex or the command registers' lock).
        const u32 *vin = ISP_Submod_Other_Word(pCtx, ISP_MOD_VIN, ISP_VIN_HTOTAL);
        value = vin != nullptr ? (*vin & 0xFFFFu) : 0u;
        u32 *meas = ISP_Submod_Other_Word(pCtx, ISP_MOD_VIN, ISP_VIN_HTOTAL_MEAS);
        if (meas != nullptr) *meas = value;
        if (value == 0) {
            SCA_LOG_FN(k_fn, LOG_LEVEL_WARN, "Get Htotal timeout, %d", ISP_SCA_HTOTAL_DEFAULT);
            value = ISP_SCA_HTOTAL_DEFAULT;
        }
    }
    const u32 frm = ISP_Read_Register(ISP_TOP_FRAME_CNT);
    u32 *fw = Top_Word(pCtx, ISP_TOP_FRAME_CNT);
    if (fw != nullptr) *fw = frm;
    SCA_LOG_FN(k_fn, LOG_LEVEL_VERB, "FrmCnt=%d", frm);
    if (pCtx->streamCfg != nullptr && value != pCtx->streamCfg->htotal) {
        SCA_LOG_FN(k_fn, LOG_LEVEL_CFG, "Htotal have changed from %d to %d", pCtx->streamCfg->htotal, value);
        pCtx->streamCfg->htotal = value;
    }
    return value != 0 ? value : ISP_SCA_HTOTAL_DEFAULT;
}

// The largest step covers out x k_maxStep / 8192 input pixels: the output is the window whole
// while that falls short of it by less than a pixel (an exact quarter does), else only its
// top-left part.
bool Scale_Reaches(s32 inWidth, s32 inHeight, s32 outWidth, s32 outHeight)
{
    // Rounds odd outputs up to even exactly as Scale_Coef_Roi does, so both judge the same size.
    // From 1920 pixels the need is 1919 x 8192 = 15720448: an output of 480 covers 15728160 and
    // passes, 478 covers 15662626 and fails. The products are 64-bit because large sizes overflow
    // 32 bits.
    const s64 outW = (outWidth + 1) & ~1, outH = (outHeight + 1) & ~1;
    return outW > 0 && outH > 0 && outW * k_maxStep >= (static_cast<s64>(inWidth) - 1) * 8192 &&
           outH * k_maxStep >= (static_cast<s64>(inHeight) - 1) * 8192;
}

s32 Scale_Least(s32 in)
{
    // The smallest even output that passes the test of Scale_Reaches for one side: divide rounding
    // up, then round up to even. 1920 gives 480 and 1080 gives 270.
    const s64 need = (static_cast<s64>(in) - 1) * 8192;
    return static_cast<s32>(((need + k_maxStep - 1) / k_maxStep + 1) & ~1);
}

// Works in three stages: validate, build the words in the image and a coefficient list, then write
// the registers. The early validation returns come before the bank and the locks are taken.
s32 Scale_Coef_Roi(isp_ctx_t *pCtx, u32 index, u32 opMode, u32 hLevel, u32 vLevel, s32 outWidth, s32 outHeight,
                   s32 cropLeft, s32 cropRight, s32 cropUp, s32 cropDown, s32 inWidth, s32 inHeight)
{
    if (pCtx == nullptr || pCtx->streamCfg == nullptr) {
        SCA_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // The levels are checked even when opMode is 1, where they are replaced further down, so such
    // a caller must still pass values from 0 to 16.
    if (hLevel > 16 || vLevel > 16 || index > 3) {
        SCA_LOG(LOG_LEVEL_ERR, "nodeHLLvl nodeVLLvl Set is out of range.");
        return RET_BAD_VALUE;
    }
    const s32 cropW = inWidth - cropLeft - cropRight;
    const s32 cropH = inHeight - cropUp - cropDown;
    // A crop that leaves no image, or no output, would put negative steps and sizes into the
    // fields: refused before anything is touched.
    if (cropLeft < 0 || cropRight < 0 || cropUp < 0 || cropDown < 0 || cropW <= 0 || cropH <= 0 || outWidth <= 0 ||
        outHeight <= 0) {
        SCA_LOG(LOG_LEVEL_ERR, "SCA crop leaves no image: in %d x %d, crop Lf[%d] Rg[%d] Up[%d] Dw[%d], out %d x %d",
                inWidth, inHeight, cropLeft, cropRight, cropUp, cropDown, outWidth, outHeight);
        return RET_BAD_VALUE;
    }
    // The Lock before scaleMutex, in the order an event dispatch takes them.
    const own_bank_t bank(pCtx);
    // Being declared after the bank object, this guard is destroyed first: scaleMutex is released
    // before the bank is closed and the Lock dropped.
    std::lock_guard<std::mutex> lock(scaleMutex);
    SCA_LOG(LOG_LEVEL_CFG, "SCA Crop Lf[%d] Rg[%d] Up[%d] Dw[%d]", cropLeft, cropRight, cropUp, cropDown);
    // Odd sizes go up to the next even one, 1079 becoming 1080; steps, line length and size fields
    // use the rounded values.
    const s32 outW = (outWidth + 1) & ~1;
    const s32 outH = (outHeight + 1) & ~1;
    const isp_stream_cfg_t *cfg = pCtx->streamCfg;
    // Mode 1 derives the levels from output size over the stream's psc size. An output of 960 x
    // 540 from 1920 x 1080 has ratio 0.5 both ways and gets horizontal level 8 and vertical level
    // 6.
    if (opMode == 1) {
        const float r = cfg->pscWidth != 0 ? static_cast<float>(outW) / static_cast<float>(cfg->pscWidth) : 1.0f;
        const float v = cfg->pscHeight != 0 ? static_cast<float>(outH) / static_cast<float>(cfg->pscHeight) : 1.0f;
        hLevel = ISP_Scale_H_Level(r);
        vLevel = ISP_Scale_V_Level(v);
    }
    SCA_LOG(LOG_LEVEL_INFO, "SCA Current OpMode :%d ", opMode);
    SCA_LOG(LOG_LEVEL_INFO, "Current Level Select Result:[%d, %d] ", hLevel, vLevel);
    SCA_LOG(LOG_LEVEL_INFO, "Current Output Resolution: (%d, %d) ", outW, outH);

    auto *list = static_cast<isp_reg_write_t *>(Mem_OS_Malloc(k_coefWords * sizeof(isp_reg_write_t)));
    // Neither scaler image words nor scaler registers have been changed yet, and leaving the scope
    // releases both locks.
    if (list == nullptr) {
        SCA_LOG(LOG_LEVEL_ERR, "Memory allocated failed!!!");
        return RET_BAD_VALUE;
    }
    u32 count = 0;
    Load_Coef(pCtx, hLevel, vLevel, list, &count);
    if (count != k_coefWords) SCA_LOG(LOG_LEVEL_ERR, "Memory allocated wrong size: %u -- %u", k_coefWords, count);

    const u32 htotal = Scale_Get_Htotal(pCtx);
    const u32 base = Isp_Sca_Base(index);
    u32 *w[ISP_SCA_REG_NUM];
    u32 scratch[ISP_SCA_REG_NUM] = {};
    // A word the image does not hold is redirected to a zeroed local, so the field updates and the
    // final register writes need no null checks.
    for (u32 i = 0; i < ISP_SCA_REG_NUM; ++i) {
        w[i] = Sca_Word(pCtx, base + 4u * i);
        if (w[i] == nullptr) w[i] = &scratch[i];
    }
    ISP_Field_Set(w[0], 1, 2, 3u);
    ISP_Field_Set(w[0], 16, 12, static_cast<u32>(cropDown));
    // Input pixels per output pixel with 13 fraction bits: a 1920 window to 1280 gives 12288, that
    // is 1.5. The crop must already be subtracted, which is how cropRight takes effect; it has no
    // field of its own.
    const s32 hStep = Div(cropW * 8192, outW);
    const s32 vStep = Div(cropH * 8192, outH);
    // The step fields hold at most k_maxStep: a stream the application refused at its start
    // (Scale_Reaches) is the only one a larger step would cut.
    ISP_Field_Set(w[1], 0, 15, static_cast<u32>(hStep < k_maxStep ? hStep : k_maxStep));
    ISP_Field_Set(w[1], 16, 15, static_cast<u32>(vStep < k_maxStep ? vStep : k_maxStep));
    ISP_Field_Set(w[2], 0, 9, 0);
    ISP_Field_Set(w[2], 10, 3, 0);
    // Integer division makes this a range: an output height of 270 sets the bit for window heights
    // 1080 to 1083.
    ISP_Field_Set(w[2], 9, 1, outH == cropH / 4 ? 1u : 0u);
    ISP_Field_Set(w[2], 13, 12, static_cast<u32>(cropLeft));
    // The start position has 13 fraction bits: whole cropped lines plus a fraction taken from the
    // output height modulo the window height. With no crop, 1080 to 540 lines gives 540 x 8192 /
    // 1080 = 4096, half a line.
    ISP_Field_Set(w[3], 0, 25, static_cast<u32>(cropUp * 8192 + Div((outH % cropH) * 8192, cropH)));
    // The line length grows by the vertical reduction: 2492 at 1080 to 540 lines becomes 4984. The
    // lowest bit is then forced to that of the input length, so an odd input length yields an odd
    // result.
    const u32 outHtotal = static_cast<u32>(Div(static_cast<s32>(htotal) * cropH, outH));
    ISP_Field_Set(w[4], 0, 16, (outHtotal & ~1u) | (htotal & 1u));
    ISP_Field_Set(w[5], 0, 13, static_cast<u32>(outW));
    ISP_Field_Set(w[5], 16, 13, static_cast<u32>(outH));

    u32 *top1 = Top_Word(pCtx, ISP_TOP_CTRL1);
    const isp_sca20_t *sca = Sca_State(pCtx);
    const u8 preset = sca != nullptr ? sca->roiPreset : 0;
    if (top1 != nullptr) {
        // For scaler 0 either an active crop or a preset enables it; for the others only the
        // preset counts. A missing SCA state counts as no preset.
        const u32 on = index == 0 && sca != nullptr && sca->cropEnable == 1 ? 1u : (preset != 0 ? 1u : 0u);
        ISP_Field_Set(top1, 10 + index, 1, on);
        ISP_Field_Set(top1, 14, 1, 0);
    }
    Write_Word(ISP_TOP_CTRL1, top1);
    // Dewarp is switched off in the hardware before the coefficients and scaler words below are
    // replaced.
    u32 *ctrl = Sca_Word(pCtx, ISP_SCA_CTRL);
    if (ctrl != nullptr) ISP_Field_Set(ctrl, 0, 1, 0);
    Write_Word(ISP_SCA_CTRL, ctrl);
    for (u32 i = 0; i < count; ++i) ISP_Write_Register(list[i].addr, list[i].value);
    for (u32 i = 0; i < ISP_SCA_REG_NUM; ++i) ISP_Write_Register(base + 4u * i, *w[i]);
    Mem_OS_Free(&list);
    SCA_LOG(LOG_LEVEL_CFG, "CID:%d, img_out_htotal :%d, Scale output size: %d x %d", pCtx->camId,
            ISP_Field_Get(*w[4], 0, 16), ISP_Field_Get(*w[5], 0, 13), ISP_Field_Get(*w[5], 16, 13));
    *w[5] = ISP_Read_Register(base + 0x14u);
    return RET_OK;
}

// ---- Dewarp ----

void Scale_Dwp_Test_Reset(void)
{
    memset(g_scl_oct_dewarp_h_tab_3072, 0, sizeof g_scl_oct_dewarp_h_tab_3072);
    memset(g_scl_oct_dewarp_h_tab_up_64, 0, sizeof g_scl_oct_dewarp_h_tab_up_64);
    memset(g_scl_oct_dewarp_h_tab_dw_64, 0, sizeof g_scl_oct_dewarp_h_tab_dw_64);
    memset(g_scl_oct_dewarp_h_tab_lf_48, 0, sizeof g_scl_oct_dewarp_h_tab_lf_48);
    memset(g_scl_oct_dewarp_h_tab_rg_48, 0, sizeof g_scl_oct_dewarp_h_tab_rg_48);
    memset(g_scl_oct_dewarp_h_tab_cor_4, 0, sizeof g_scl_oct_dewarp_h_tab_cor_4);
    memset(g_scl_oct_hori_dewarp_ini, 0, sizeof g_scl_oct_hori_dewarp_ini);
    memset(g_scl_oct_hori_dewarp_ini_pad_2, 0, sizeof g_scl_oct_hori_dewarp_ini_pad_2);
}

namespace {

// B is the side of a square block in pixels, Cn and R the block columns and rows, Ch the columns
// in each half of the picture.
struct dwp_geom {
    u32 B, Cn, R, Ch;
};

// Picks the smallest power of two that splits the longer side into at most 64 blocks. 1920 x 1080:
// 1920 / 64 = 30, so B is 32, with 60 columns, 34 rows (the last one partial) and 30 columns per
// half.
dwp_geom Dwp_Geometry(u32 W, u32 H)
{
    dwp_geom g{};
    const double m = static_cast<double>(W > H ? W : H) / 64.0;
    g.B = 1u << static_cast<u32>(std::ceil(std::log2(m)));
    g.Cn = (W + g.B - 1u) / g.B;
    g.R = (H + g.B - 1u) / g.B;
    g.Ch = g.Cn / 2u;
    return g;
}

// Steps 4 to 10: the tables of a level into the process-wide tables.
void Dwp_Param_Calc(const dwp_geom &g, u32 W, u32 H, u32 level, u32 offset, u32 strength)
{
    const float cx = static_cast<float>(W) / 2.0f;
    const float cy = static_cast<float>(H) / 2.0f;
    const float B = static_cast<float>(g.B);
    const u32 t1 = W / 8u;
    const u32 t2 = (W / 100u) * strength;
    // The displacement grows linearly with the level and is full at 20. For W = 1920 and strength
    // 10, the smaller of 240 and 19 x 10 = 190 counts, so level 10 gives 95 pixels.
    const float d = static_cast<float>(level * (t1 < t2 ? t1 : t2)) / 20.0f;
    const float o = static_cast<float>(offset);
    const float aL = cx - o;
    const float aR = (static_cast<float>(W) - o) - cx;
    float t[48];
    for (u32 r = 0; r < g.R; ++r) t[r] = cy - (static_cast<float>(r) * B + 15.5f);
    float xL[32], xR[32];
    for (u32 c = 0; c < g.Ch; ++c) {
        xL[c] = cx - B / 2.0f - static_cast<float>(c) * B - 0.5f;
        xR[c] = static_cast<float>(g.Ch + c) * B - (cx - B / 2.0f) - 0.5f;
    }
    // The first row lies farthest from the centre and sets the scale: kL and kR are chosen so that
    // its half-width shrinks to the edge moved in by offset plus d. With W = 1920, offset 0 and d
    // = 95, that is 960 to 865. Rows near the middle, where t is close to 0, stay almost
    // unchanged.
    const float t02 = t[0] * t[0];
    const float kL = (aL / (cx - std::trunc(o + d)) - 1.0f) / t02;
    const float kR = (aR / (std::trunc(static_cast<float>(W) - o - d) - cx) - 1.0f) / t02;
    const float p30 = 1073741824.0f;
    static u32 DL[48][32], DR[48][32];
    u32 E[48] = {};
    // Source distance between x and x - 1 on the curve x / (1 + q x x / 2^30), in 1/65536 pixel; q
    // = 0 gives exactly 65536. It needs double: near the edge the terms reach about 943.5 x 65536,
    // or 61.8 million, beyond what a float holds to the unit, and their small difference is the
    // result.
    auto step = [](float q, float x) -> u32 {
        const double a = static_cast<double>(x) * 65536.0 / (1.0 + static_cast<double>(q) * x * x / 1073741824.0);
        const double xm = static_cast<double>(x) - 1.0;
        const double b = xm * 65536.0 / (1.0 + static_cast<double>(q) * xm * xm / 1073741824.0);
        return Round_U32(a - b);
    };
    for (u32 r = 0; r < g.R; ++r) {
        const float sL = aL / (1.0f + kL * t[r] * t[r]);
        // Solves the curve for this row so that the distance aL lands exactly on sL; qR does the
        // same on the right.
        const float qL = (aL - sL) * p30 / (aL * aL * sL);
        // How far the left picture edge moves in this row, with 13 fraction bits. In the example
        // above, row 0 moves 95 pixels and stores 95 x 8192 = 778240.
        E[r] = Round_U32(static_cast<double>((cx - cx / (1.0f + qL * cx * cx / p30)) * 8192.0f));
        const float sR = aR / (1.0f + kR * t[r] * t[r]);
        const float qR = (aR - sR) * p30 / (aR * aR * sR);
        for (u32 c = 0; c < g.Ch; ++c) {
            DL[r][c] = step(qL, xL[c]);
            DR[r][c] = step(qR, xR[c]);
        }
    }
    static u32 T[3072];
    memset(T, 0, sizeof T);
    // The two halves are joined into one row-major table, and the shift brings 16 fraction bits
    // down to 12.
    for (u32 i = 0; i < g.Cn * g.R; ++i) {
        const u32 row = i / g.Cn, col = i % g.Cn;
        if (col < g.Ch)
            T[i] = DL[row][col] >> 4;
        else if (col - g.Ch < g.Ch)
            T[i] = DR[row][col - g.Ch] >> 4;
    }
    u32 up[64] = {}, dw[64] = {}, lf[64] = {}, rg[64] = {}, cor[4] = {};
    const u32 Cn = g.Cn, R = g.R;
    // The borders lie one block outside the picture and continue the two nearest entries in a
    // straight line: 4000 at the edge and 4010 inside give 3990.
    for (u32 c = 0; c < Cn; ++c) {
        up[c] = 2u * T[c] - T[Cn + c];
        dw[c] = 2u * T[(R - 1u) * Cn + c] - T[(R - 2u) * Cn + c];
    }
    for (u32 r = 0; r < R; ++r) {
        lf[r] = 2u * T[r * Cn] - T[r * Cn + 1u];
        rg[r] = 2u * T[r * Cn + Cn - 1u] - T[r * Cn + Cn - 2u];
    }
    // Each corner is the average of two straight-line continuations, one along the horizontal
    // border and one along the vertical border, with the added 1 rounding a half up. With up 4000,
    // 4010 and lf 3990, 4000 it is (3990 + 3980) / 2 = 3985.
    cor[0] = (2u * (up[0] + lf[0]) + 1u - (up[1] + lf[1])) >> 1;
    cor[1] = (2u * (up[Cn - 1u] + rg[0]) + 1u - (up[Cn - 2u] + rg[1])) >> 1;
    cor[2] = (2u * (lf[R - 1u] + dw[0]) + 1u - (dw[1] + lf[R - 2u])) >> 1;
    cor[3] = (2u * (dw[Cn - 1u] + rg[R - 1u]) + 1u - (dw[Cn - 2u] + rg[R - 2u])) >> 1;
    const u32 pad0 = 2u * E[0] - E[1];
    const u32 pad1 = 2u * E[R - 1u] - E[R - 2u];
    // Entries have 12 bits, and a value outside them becomes 0. That includes a step of exactly
    // one pixel, 65536 >> 4 = 4096, and differences that wrapped below zero. It must run after the
    // borders and corners are derived, or they would be extrapolated from these zeros.
    auto limit = [](u32 &v) {
        if (v > 0xFFFu) v = 0;
    };
    for (u32 &v : T) limit(v);
    for (u32 c = 0; c < Cn; ++c) {
        limit(up[c]);
        limit(dw[c]);
    }
    for (u32 r = 0; r < R; ++r) {
        limit(lf[r]);
        limit(rg[r]);
    }
    for (u32 &v : cor) limit(v);
    memcpy(g_scl_oct_dewarp_h_tab_3072, T, sizeof T);
    memcpy(g_scl_oct_dewarp_h_tab_up_64, up, sizeof up);
    memcpy(g_scl_oct_dewarp_h_tab_dw_64, dw, sizeof dw);
    memcpy(g_scl_oct_dewarp_h_tab_cor_4, cor, sizeof cor);
    // The local side arrays have 64 entries, but at most 48 rows exist, so only the size of the
    // destination is copied.
    memcpy(g_scl_oct_dewarp_h_tab_lf_48, lf, sizeof g_scl_oct_dewarp_h_tab_lf_48);
    memcpy(g_scl_oct_dewarp_h_tab_rg_48, rg, sizeof g_scl_oct_dewarp_h_tab_rg_48);
    memcpy(g_scl_oct_hori_dewarp_ini, E, sizeof g_scl_oct_hori_dewarp_ini);
    g_scl_oct_hori_dewarp_ini_pad_2[0] = pad0;
    g_scl_oct_hori_dewarp_ini_pad_2[1] = pad1;
}

// Two table entries a word: entry 2k in bits 0-11, entry 2k + 1 in bits 16-27.
u32 Pack2(const u32 *tab, u32 k) { return (tab[2u * k] & 0xFFFu) | ((tab[2u * k + 1u] & 0xFFFu) << 16); }

}  // namespace

s32 Scale_Dwp(isp_ctx_t *pCtx, u32 a, u32 level, u32 offset, u32 strength)
{
    if (pCtx == nullptr || pCtx->streamCfg == nullptr) return RET_BAD_VALUE;
    const u32 W = pCtx->streamCfg->pscWidth;
    const u32 H = pCtx->streamCfg->pscHeight;
    if (W < 1920u || H < 1080u) {
        SCA_LOG(LOG_LEVEL_WARN, "DEWARP not support input size less than 1080p");
        return RET_NOTHING_TO_DO;
    }
    if (a != 0) return RET_BAD_VALUE;
    const dwp_geom g = Dwp_Geometry(W, H);
    // The block size has 7 bits, the tables room for 64 columns, 48 rows and 3072 steps.
    if (g.B > 127u || g.Cn > 64u || g.R > 48u || g.Cn * g.R > 3072u) {
        SCA_LOG(LOG_LEVEL_ERR, "DEWARP input size %u x %u does not fit the tables: block %u, %u x %u blocks", W, H, g.B,
                g.Cn, g.R);
        return RET_BAD_VALUE;
    }
    // The coefficient words, 0x83C01CE0 and TOP's word are shared with every scaler programming.
    std::lock_guard<std::mutex> lock(scaleMutex);
    u32 *top1 = Top_Word(pCtx, ISP_TOP_CTRL1);
    u32 *ctrl = Sca_Word(pCtx, ISP_SCA_CTRL);
    // Both enable bits go off and reach the hardware before any table changes, so dewarp does not
    // run on a half-written set.
    if (top1 != nullptr) ISP_Field_Set(top1, 14, 1, 0);
    if (ctrl != nullptr) ISP_Field_Set(ctrl, 0, 1, 0);
    Write_Word(ISP_TOP_CTRL0, Top_Word(pCtx, ISP_TOP_CTRL0));
    Write_Word(ISP_TOP_CTRL1, top1);
    Write_Word(ISP_SCA_CTRL, ctrl);
    SCA_LOG(LOG_LEVEL_INFO, "Scale_Dwp %d", level);
    if (level > 20u)
        SCA_LOG_FN("Dwp_Param_Calc", LOG_LEVEL_ERR, "Err: Wrong node setting!, max is %d", 20);
    else
        Dwp_Param_Calc(g, W, H, level, offset, strength);

    // The SRAM packs its pairs more tightly than Pack2 does: the second entry starts at bit 12,
    // not 16. These 1536 words are written directly and go neither into the list nor into the
    // image.
    for (u32 k = 0; k < ISP_SCA_DWP_SRAM_WORDS; ++k) {
        const u32 v = (g_scl_oct_dewarp_h_tab_3072[2u * k] & 0xFFFu) |
                      ((g_scl_oct_dewarp_h_tab_3072[2u * k + 1u] & 0xFFFu) << 12);
        ISP_Write_Register(ISP_SCA_DWP_SRAM + 4u * k, v);
    }
    isp_reg_write_t list[k_dwpListWords];
    u32 n = 0;
    Load_Coef(pCtx, 16, 16, list, &n);
    auto add = [&](u32 addr, u32 v) {
        if (n < k_dwpListWords) list[n++] = {addr, v};
        u32 *w = Sca_Word(pCtx, addr);
        // The image mirrors 0x83C01CE0 to 0x83C01DBC only.
        if (w != nullptr && addr <= 0x83C01DBCu) *w = v;
    };
    // From here to the right border the addresses run without a gap, ending just below the 6-tap
    // coefficients at 0x83C01F78.
    for (u32 r = 0; r < 48u; ++r) add(0x83C01CF0u + 4u * r, g_scl_oct_hori_dewarp_ini[r]);
    add(0x83C01DB0u, Pack2(g_scl_oct_dewarp_h_tab_cor_4, 0));
    add(0x83C01DB4u, Pack2(g_scl_oct_dewarp_h_tab_cor_4, 1));
    for (u32 k = 0; k < 32u; ++k) add(0x83C01DB8u + 4u * k, Pack2(g_scl_oct_dewarp_h_tab_up_64, k));
    for (u32 k = 0; k < 32u; ++k) add(0x83C01E38u + 4u * k, Pack2(g_scl_oct_dewarp_h_tab_dw_64, k));
    for (u32 k = 0; k < 24u; ++k) add(0x83C01EB8u + 4u * k, Pack2(g_scl_oct_dewarp_h_tab_lf_48, k));
    for (u32 k = 0; k < 24u; ++k) add(0x83C01F18u + 4u * k, Pack2(g_scl_oct_dewarp_h_tab_rg_48, k));
    u32 *geom = Sca_Word(pCtx, ISP_SCA_DWP_GEOM);
    if (geom != nullptr) {
        // Rows and columns are stored less one: 1920 x 1080 gives 32, 32, 33 and 59.
        ISP_Field_Set(geom, 0, 7, g.B);
        ISP_Field_Set(geom, 8, 7, g.B);
        ISP_Field_Set(geom, 16, 6, g.R - 1u);
        ISP_Field_Set(geom, 24, 6, g.Cn - 1u);
    }
    u32 *pad0 = Sca_Word(pCtx, 0x83C01CE8u);
    u32 *pad1 = Sca_Word(pCtx, 0x83C01CECu);
    if (pad0 != nullptr) *pad0 = g_scl_oct_hori_dewarp_ini_pad_2[0];
    if (pad1 != nullptr) *pad1 = g_scl_oct_hori_dewarp_ini_pad_2[1];
    if (n == k_dwpListWords) {
        SCA_LOG(LOG_LEVEL_CFG, "CID:%d, dewarp config, input size:%d x %d", pCtx->camId, W, H);
        for (u32 i = 0; i < n; ++i) ISP_Write_Register(list[i].addr, list[i].value);
    } else {
        SCA_LOG(LOG_LEVEL_ERR, "Memory allocated wrong size: %u -- %u", k_dwpListWords, n);
    }
    // Level 0 goes through the same table writes and differs here, leaving both enable bits off.
    const u32 on = level != 0 ? 1u : 0u;
    if (top1 != nullptr) ISP_Field_Set(top1, 14, 1, on);
    if (ctrl != nullptr) ISP_Field_Set(ctrl, 0, 1, on);
    Write_Word(ISP_TOP_CTRL1, top1);
    const u32 b0 = Isp_Sca_Base(0);
    Write_Word(b0, Sca_Word(pCtx, b0));
    Write_Word(b0 + 0x10u, Sca_Word(pCtx, b0 + 0x10u));
    Write_Word(b0 + 0x14u, Sca_Word(pCtx, b0 + 0x14u));
    Write_Word(ISP_SCA_CTRL, ctrl);
    Write_Word(ISP_SCA_DWP_GEOM, geom);
    Write_Word(0x83C01CE8u, pad0);
    Write_Word(0x83C01CECu, pad1);
    return RET_OK;
}

// Prepares image words only, but through Scale_Get_Htotal it still reads registers and may update
// the stream's htotal.
s32 ISP_Scale_Set_Scl_Dewarp(isp_ctx_t *pCtx, u32 a)
{
    if (pCtx == nullptr || pCtx->info == nullptr || pCtx->streamCfg == nullptr) return RET_BAD_VALUE;
    if (pCtx->info->cropWidth < 1080u) {
        LOG_WARN(LOG_ISP, "Dewarp return at NOT-1080P ");
        return RET_NOTHING_TO_DO;
    }
    if (a != 0) return RET_BAD_VALUE;
    const isp_stream_cfg_t *cfg = pCtx->streamCfg;
    u32 *ctrl = Sca_Word(pCtx, ISP_SCA_CTRL);
    if (ctrl != nullptr) ISP_Field_Set(ctrl, 0, 1, 0);
    const u32 htotal = Scale_Get_Htotal(pCtx);
    const u32 b0 = Isp_Sca_Base(0);
    u32 *ht = Sca_Word(pCtx, b0 + 0x10u);
    if (ht != nullptr && cfg->pscWidth != 0) {
        // 2492 at 1920 to 1280 pixels gives 1661, stored as 1660 because the lowest bit is taken
        // from the input length.
        const u32 v = htotal * cfg->opPreWidth / cfg->pscWidth;
        ISP_Field_Set(ht, 0, 16, (v & ~1u) | (htotal & 1u));
    }
    u32 *w0 = Sca_Word(pCtx, b0);
    if (w0 != nullptr) ISP_Field_Set(w0, 1, 2, 0);
    const float r = cfg->pscWidth != 0 ? static_cast<float>(cfg->opPreWidth) / cfg->pscWidth : 1.0f;
    const float v = cfg->pscHeight != 0 ? static_cast<float>(cfg->opPreHeight) / cfg->pscHeight : 1.0f;
    // With no list the coefficients go to the image only. 1920 x 1080 to 1280 x 720 is a ratio of
    // 0.667, so horizontal level 10 and vertical level 9.
    Load_Coef(pCtx, ISP_Scale_H_Level(r), ISP_Scale_V_Level(v), nullptr, nullptr);
    const calibration_params_t *cal = pCtx->info->pCalib;
    // Without calibration data the table words keep what the image already held.
    if (cal != nullptr) {
        auto set = [&](u32 addr, u32 val) {
            u32 *w = Sca_Word(pCtx, addr);
            if (w != nullptr) *w = val;
        };
        set(0x83C01CE8u, cal->dewarp.calDewarpTabIniPad2[0]);
        set(0x83C01CECu, cal->dewarp.calDewarpTabIniPad2[1]);
        for (u32 i = 0; i < 48u; ++i) set(0x83C01CF0u + 4u * i, cal->dewarp.calDewarpTabIni[i]);
        set(0x83C01DB0u, (cal->dewarp.calDewarpTabCOR[0] & 0xFFFu) | ((cal->dewarp.calDewarpTabCOR[1] & 0xFFFu) << 16));
        set(0x83C01DB8u, (cal->dewarp.calDewarpTabUP[0] & 0xFFFu) | ((cal->dewarp.calDewarpTabUP[1] & 0xFFFu) << 16));
        set(0x83C01DBCu, (cal->dewarp.calDewarpTabUP[2] & 0xFFFu) | ((cal->dewarp.calDewarpTabUP[3] & 0xFFFu) << 16));
    }
    if (ctrl != nullptr) ISP_Field_Set(ctrl, 0, 1, 1);
    return RET_OK;
}
