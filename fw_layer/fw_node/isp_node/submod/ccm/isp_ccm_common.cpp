// The colour matrix of the CCM block.
#include "isp_ccm_common.h"

#include "iq_utils.h"
#include "isp_submod_common.h"
#include "log.h"
#include "os_utils.h"

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_CCM;
#define CCM_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

void Log_Rows(const s32 *m)
{
    for (u32 r = 0; r < 3; ++r) CCM_LOG(LOG_LEVEL_INFO, "%d, %d, %d ", m[3 * r], m[3 * r + 1], m[3 * r + 2]);
}

// The frame's R/G or B/G in the calibration scale (4096 = 1.0), rounded; a gain of 0 gives G * 4096.
u32 Ratio(u32 g, u32 c)
{
    u32 num = g * 4096u;
    if (c == 0) return num;
    // The rounding half is left out where it would carry past 32 bits.
    if (num <= 0xFFFFFFFFu - c / 2u) num += c / 2u;
    return num / c;
}

}  // namespace

isp_ccm_obj_t *ISP_CCM_Object(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return nullptr;
    return reinterpret_cast<isp_ccm_obj_t *>(pCtx->modules[ISP_MOD_CCM]);
}

s32 Color_Matrix_Reg_2_Actual(u16 code)
{
    if ((code & 0x2000u) == 0) return code;
    return -static_cast<s32>((0u - static_cast<u32>(code)) & 0x3FFFu);
}

u32 Color_Matrix_Actual_2_Reg(s32 value)
{
    return value < 0 ? static_cast<u32>(value) & 0x3FFFu : static_cast<u32>(value);
}

s32 Color_Matrix_Cal_2_Actual(u32 stored)
{
    return stored <= 8191u ? static_cast<s32>(stored) : static_cast<s32>(8192u - stored);
}

void Saturation_Color_Matrix_Update(isp_ctx_t *pCtx)
{
    isp_ccm_obj_t *obj = ISP_CCM_Object(pCtx);
    if (obj == nullptr || pCtx->info == nullptr) return;
    const tune_isp_params_t *tune = pCtx->info->pTuneIsp;
    if (tune != nullptr) {
        const u32 gain = pCtx->info->triggerGain;
        u32 sat = 0;
        Calculate_Dynamic_Parameters(&sat, reinterpret_cast<const u32 *>(&tune->ccm.ccmGainInterpTab), 1, gain, 1);
        // At low gains the scene's brightness governs the saturation.
        if (gain <= 1400u)
            Calculate_Dynamic_Parameters(&sat, reinterpret_cast<const u32 *>(&tune->ccm.ccmLuxInterpTab), 1,
                                         pCtx->info->luxIndex, 1);
        obj->state.saturation = static_cast<u16>(sat);
        if (pCtx->frameNum % 12u == 0) CCM_LOG(LOG_LEVEL_INFO, "%d, %d", gain, obj->state.saturation);
    }
    Saturation_Color_Matrix_Calculate(pCtx);
}

void Saturation_Color_Matrix_Calculate(isp_ctx_t *pCtx)
{
    isp_ccm_obj_t *obj = ISP_CCM_Object(pCtx);
    if (obj == nullptr) return;
    const s32 s = obj->state.saturation;
    const s32 rest = 256 - s;
    s32 *m = obj->state.satMatrix;
    // Luma weights 76 and 150 of 256 (blue 30); C++ division truncates toward zero as it must.
    m[0] = (256 * s + 76 * rest) / 256;
    m[1] = 150 * rest / 256;
    m[2] = 256 - m[0] - m[1];
    m[3] = 76 * rest / 256;
    m[4] = (256 * s + 150 * rest) / 256;
    m[5] = 256 - m[3] - m[4];
    m[6] = m[3];
    m[7] = m[1];
    m[8] = 256 - m[6] - m[7];
    if (pCtx->frameNum % 30u == 0) Log_Rows(m);
}

void Color_Temperature_Color_Matrix_Update_By_WBGain(isp_ctx_t *pCtx)
{
    isp_ccm_obj_t *obj = ISP_CCM_Object(pCtx);
    if (obj == nullptr || pCtx->info == nullptr) return;
    ccm_state_t &st = obj->state;
    const u32 r = pCtx->info->wbGain[0], g = pCtx->info->wbGain[1], b = pCtx->info->wbGain[2];
    const u32 rg = Ratio(g, r);
    const u32 bg = Ratio(g, b);
    const cal_color_matrix_tab_t *cal = pCtx->info->pCalib != nullptr ? &pCtx->info->pCalib->ccm.calColorMatrixTab : nullptr;
    const u32 n = st.calMatrixNum >= 1 && st.calMatrixNum <= ISP_CCM_CAL_MAX ? st.calMatrixNum : 1u;
    u32 lo = 0, hi = 0, w = 0;
    if (st.manualIndexEnable == 1) {
        lo = st.ccmIndex;
        hi = static_cast<u32>(Clip(static_cast<s32>(st.ccmIndex) + 1, 0, static_cast<s32>(n) - 1));
        w = st.interParam;
    } else if (cal != nullptr) {
        w = Get_WBGain_Dist_Interp(rg, static_cast<s32>(bg), &lo, &hi, st.sortedRGPos, st.sortedBGPos,
                                   cal->calColorMatrixRGPos, cal->calColorMatrixBGPos, n);
    }
    // Indices address the calibration rows; nothing beyond them is read.
    if (lo >= ISP_CCM_CAL_MAX) lo = ISP_CCM_CAL_MAX - 1u;
    if (hi >= ISP_CCM_CAL_MAX) hi = ISP_CCM_CAL_MAX - 1u;
    st.ccmIndex = static_cast<u8>(lo);
    st.interParam = static_cast<u16>(w);
    s32 *ct = st.ctMatrix;
    if (cal == nullptr) {
        for (u32 k = 0; k < 9; ++k) ct[k] = 0;
    } else if (lo == hi) {
        for (u32 k = 0; k < 9; ++k) ct[k] = Color_Matrix_Cal_2_Actual(cal->calColorMatrix[lo][k]);
    } else {
        const s32 wh = static_cast<s32>(w), wl = 256 - wh;
        for (u32 row = 0; row < 3; ++row) {
            for (u32 col = 0; col < 2; ++col) {
                const s32 L = Color_Matrix_Cal_2_Actual(cal->calColorMatrix[lo][3 * row + col]);
                const s32 H = Color_Matrix_Cal_2_Actual(cal->calColorMatrix[hi][3 * row + col]);
                // 64-bit: calibration files may hold values far outside the 13-bit magnitude.
                ct[3 * row + col] = static_cast<s32>((static_cast<s64>(wh) * H + static_cast<s64>(wl) * L) / 256);
            }
            ct[3 * row + 2] = static_cast<s32>(1024 - static_cast<s64>(ct[3 * row]) - ct[3 * row + 1]);
        }
    }
    if (pCtx->frameNum % 30u == 0) {
        CCM_LOG(LOG_LEVEL_INFO, "CID:%d, RG:%d, BG:%d", pCtx->camId, rg, bg);
        Log_Rows(ct);
    }
}

void Color_Matrix_Update(isp_ctx_t *pCtx)
{
    isp_ccm_obj_t *obj = ISP_CCM_Object(pCtx);
    if (obj == nullptr) return;
    ccm_state_t &st = obj->state;
    for (u32 x = 0; x < 3; ++x) {
        for (u32 y = 0; y < 2; ++y) {
            s64 sum = 0;
            for (u32 k = 0; k < 3; ++k) sum += static_cast<s64>(st.satMatrix[3 * x + k]) * st.ctMatrix[3 * k + y];
            st.finalMatrix[3 * x + y] = static_cast<s32>(sum / 256);
        }
        st.finalMatrix[3 * x + 2] = static_cast<s32>(1024 - static_cast<s64>(st.finalMatrix[3 * x]) - st.finalMatrix[3 * x + 1]);
    }
    for (u32 k = 0; k < 9; ++k) st.regMatrix[k] = Color_Matrix_Actual_2_Reg(st.finalMatrix[k]);
    if (pCtx->frameNum % 30u == 0) Log_Rows(st.finalMatrix);
    // Element k: word and shift of its field (RR, RG | RB | GR, GG | GB | BR, BG | BB).
    static constexpr u32 k_word[9] = {0, 0, 1, 2, 2, 3, 4, 4, 5};
    static constexpr u32 k_shift[9] = {0, 16, 0, 0, 16, 0, 0, 16, 0};
    for (u32 k = 0; k < 9; ++k) {
        u32 *w = ISP_Submod_Word(pCtx, &obj->common, ISP_CCM_BASE + 4u * k_word[k]);
        if (w != nullptr) ISP_Field_Set(w, k_shift[k], 14, st.regMatrix[k]);
    }
}
