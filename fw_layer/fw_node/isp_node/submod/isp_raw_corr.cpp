// Values the raw-correction blocks read from other blocks, and their field events.
#include "isp_raw_corr.h"

#include <cmath>

#include "calibration_params.h"

#include "blc/blc20/isp_blc20.h"
#include "iq_utils.h"
#include "isp_hw_if.h"
#include "l2q/l2q20/isp_l2q20.h"
#include "log.h"

// Without a context or shared state this reads as unchanged (0), and the width and height below
// read as 0, so a caller that divides by a size must handle zero itself.
u8 ISP_Raw_Size_Changed(const isp_ctx_t *pCtx)
{
    return pCtx != nullptr && pCtx->share != nullptr ? pCtx->share->displaySizeChanged : 0u;
}

u32 ISP_Raw_Width(const isp_ctx_t *pCtx) { return pCtx != nullptr && pCtx->share != nullptr ? pCtx->share->displayWidth : 0u; }

u32 ISP_Raw_Height(const isp_ctx_t *pCtx)
{
    return pCtx != nullptr && pCtx->share != nullptr ? pCtx->share->displayHeight : 0u;
}

void ISP_Raw_Blc_Levels(const isp_ctx_t *pCtx, u32 levels[4])
{
    // BLC's levels as its last pass left them (a block after this one in pipe order: the previous
    // frame's); a pipe without BLC's own block (a placeholder row) reads as no black level.
    (void)ISP_BLC20_Get_Levels(pCtx, levels);
}

// The getter's status is ignored, so both locals start at 0 to keep the result defined if nothing
// is stored in them.
u32 ISP_Raw_L2q_Level(const isp_ctx_t *pCtx)
{
    // The quantized black level: the 12-bit companded level L2Q last wrote.
    u32 linear = 0, companded = 0;
    (void)ISP_L2Q20_Get_Levels(pCtx, &linear, &companded);
    return companded;
}

// Never returns null: a context without calibration gets one static, zero-filled set that outlives
// the call. Callers can read fields unchecked, but must cope with zero values there.
const calibration_params_t *ISP_Raw_Calib(const isp_ctx_t *pCtx)
{
    static const calibration_params_t k_none = {};
    return pCtx != nullptr && pCtx->info != nullptr && pCtx->info->pCalib != nullptr ? pCtx->info->pCalib : &k_none;
}

u32 ISP_Raw_Cmb_Ratio(isp_ctx_t *pCtx)
{
    // The image word is there whether or not CMB has a block object.
    const u32 *w = ISP_Submod_Other_Word(pCtx, ISP_MOD_CMB, 0x83C00CA4u);
    // Bits 12..0, so 0 to 8191. A missing word also gives 0, which ISP_Raw_Sqrt_Ratio_Factor
    // accepts.
    return w != nullptr ? (*w & 0x1FFFu) : 0u;
}

// Ratio 4096 gives 1.0 and 1024 gives 2.0. Zero would divide by zero, so it takes the factor of
// ratio 1, sqrt(4096) = 64.
double ISP_Raw_Sqrt_Ratio_Factor(u32 ratio) { return ratio == 0 ? 64.0 : std::sqrt(4096.0 / static_cast<double>(ratio)); }

// Rounds half up, then keeps the low six bits, so large products wrap instead of saturating: 10 at
// factor 2.0 gives 20, but 40 gives 80, stored as 16.
u32 ISP_Raw_Sqrt_Ratio_Field(u32 value, double factor)
{
    // Masked before it becomes an integer: a product beyond 32 bits has no unsigned value.
    return static_cast<u32>(std::fmod(std::floor(value * factor + 0.5), 64.0));
}

s32 ISP_RC_Sqrt_Ratio_Evt(isp_ctx_t *pCtx, u32 logBit, u32 *pWord, u32 addr, u32 shift, u32 *pParam, node_event_t *pEvt)
{
    if (pCtx == nullptr || pWord == nullptr || pParam == nullptr || pEvt == nullptr) return RET_BAD_VALUE;
    const double k = ISP_Raw_Sqrt_Ratio_Factor(ISP_Raw_Cmb_Ratio(pCtx));
    if (pEvt->dirt == META_EVT_DIRT_READ) {
        // A read returns the unscaled parameter, since rounding and wrapping mean the register
        // field cannot be turned back into it.
        pEvt->data = *pParam;
    } else {
        *pParam = pEvt->data;
        // The field is scaled with the CMB ratio of this moment; a later ratio change does not
        // reach it through this call.
        ISP_Field_Set(pWord, shift, 6, ISP_Raw_Sqrt_Ratio_Field(pEvt->data, k));
        ISP_Write_Register(addr, *pWord);
    }
    ISP_SUBMOD_LOG(logBit, LOG_LEVEL_CFG, "Final sqrt ratio reg(%d) = param(%d) * sqrtCMBrio(%f)",
                   ISP_Field_Get(*pWord, shift, 6), *pParam, k);
    return RET_OK;
}

s32 ISP_RC_Evt_Field(isp_ctx_t *pCtx, const isp_submod_t *pMod, u32 logBit, u32 base, const isp_rc_field_t *pField,
                     node_event_t *pEvt, bool readLimit)
{
    if (pCtx == nullptr || pEvt == nullptr || pField == nullptr) return RET_BAD_VALUE;
    // The word may come back null; ISP_RC_Evt_Word rejects that with RET_BAD_VALUE.
    return ISP_RC_Evt_Word(ISP_Submod_Word(pCtx, pMod, pField->addr), logBit, base, pField, pEvt, readLimit);
}

s32 ISP_RC_Evt_Word(u32 *word, u32 logBit, u32 base, const isp_rc_field_t *pField, node_event_t *pEvt, bool readLimit)
{
    if (word == nullptr || pEvt == nullptr || pField == nullptr) return RET_BAD_VALUE;
    if (pEvt->dirt == META_EVT_DIRT_READ) {
        const u32 v = ISP_Field_Get(*word, pField->shift, pField->width);
        // Only the reported value is limited; the word itself stays as it was.
        pEvt->data = readLimit ? static_cast<u32>(ISP_FE_Evt_Limit(logBit, static_cast<s32>(v), pField->min, pField->max)) : v;
        if (pField->name != nullptr) ISP_SUBMOD_LOG(logBit, LOG_LEVEL_CFG, "%s: read val: 0x%x", pField->name, *word);
        return RET_OK;
    }
    // The limit works on signed values, so event data from 0x80000000 up counts as negative.
    const s32 v = ISP_FE_Evt_Limit(logBit, static_cast<s32>(pEvt->data), pField->min, pField->max);
    // The limited value goes back into the event, so the sender sees what was programmed.
    pEvt->data = static_cast<u32>(v);
    ISP_Field_Set(word, pField->shift, pField->width, static_cast<u32>(v));
    ISP_Write_Register(pField->addr, *word);
    if (pField->name != nullptr)
        ISP_SUBMOD_LOG(logBit, LOG_LEVEL_CFG, "%s: write :0x%x 0x%x offset %d", pField->name, pField->addr, *word,
                       static_cast<s32>(pField->addr - base));
    return RET_OK;
}

// Four knots sit two per word: t1 and t2 in pLo, t3 and t4 in pHi. Events 0 and 2 handle the first
// knot and the middle length t3 - t2; 1 and 3 handle the slopes of the segments t1 to t2 and t3 to
// t4.
s32 ISP_RC_Curve_Evt(u32 *pLo, u32 *pHi, u32 logBit, const isp_rc_curve_t *pCurve, u32 which, node_event_t *pEvt)
{
    if (pLo == nullptr || pHi == nullptr || pCurve == nullptr || pEvt == nullptr || which > 3) return RET_BAD_VALUE;
    const isp_rc_curve_t &c = *pCurve;
    u32 t1 = ISP_Field_Get(*pLo, 0, c.width), t2 = ISP_Field_Get(*pLo, c.hiShift, c.width);
    u32 t3 = ISP_Field_Get(*pHi, 0, c.width), t4 = ISP_Field_Get(*pHi, c.hiShift, c.width);
    if (pEvt->dirt == META_EVT_DIRT_READ) {
        s32 v = 0;
        switch (which) {
        case 0: v = static_cast<s32>(t1); break;
        case 1: v = static_cast<s32>(C4_to_C5_Log2_Int(t2 - t1)); break;
        // Subtracted as signed so that disorder stays visible: t2 = 48 and t3 = 40 give -8, which
        // the check below can catch.
        case 2: v = static_cast<s32>(t3) - static_cast<s32>(t2); break;
        default: v = static_cast<s32>(C4_to_C5_Log2_Int(t4 - t3)); break;
        }
        // A negative readMax entry means that this value has no read limit of its own.
        if (c.readMax[which] >= 0) {
            v = ISP_FE_Evt_Limit(logBit, v, 0, c.readMax[which]);
        } else if (which == 2 && v < 0) {
            // Knots out of order (left so by the hardware, never by these events) read as an empty
            // middle segment, not as a length wrapped to nearly 2^32.
            v = ISP_FE_Evt_Limit(logBit, v, 0, c.stageMax);
        }
        pEvt->data = static_cast<u32>(v);
        return RET_OK;
    }
    const bool slope = which == 1 || which == 3;
    const u32 v = static_cast<u32>(ISP_FE_Evt_Limit(logBit, static_cast<s32>(pEvt->data), 0, slope ? c.slopeMax : c.stageMax));
    pEvt->data = v;
    // Each helper gets all four knots by pointer and may move more than one, so all four are
    // stored again and both words written.
    switch (which) {
    case 0: Get_Stage_1_To_Cal_Curve(v, &t1, &t2, &t3, &t4); break;
    case 1: Get_Slope_1_To_Cal_Curve(v, &t1, &t2, &t3, &t4); break;
    case 2: Get_Stage_2_To_Cal_Curve(v, &t1, &t2, &t3, &t4); break;
    default: Get_Slope_2_To_Cal_Curve(v, &t1, &t2, &t3, &t4); break;
    }
    // Caps each knot after the helpers ran. The event data was set earlier, so a later read can
    // return less than it: with clip 1023, a knot of 1100 is stored as 1023.
    auto clip = [&c](u32 t) { return t > c.clip ? c.clip : t; };
    ISP_Field_Set(pLo, 0, c.width, clip(t1));
    ISP_Field_Set(pLo, c.hiShift, c.width, clip(t2));
    ISP_Field_Set(pHi, 0, c.width, clip(t3));
    ISP_Field_Set(pHi, c.hiShift, c.width, clip(t4));
    ISP_Write_Register(c.addr, *pLo);
    ISP_Write_Register(c.addr + 4u, *pHi);
    return RET_OK;
}
