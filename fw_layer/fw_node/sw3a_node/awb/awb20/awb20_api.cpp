// Runtime parameter events of the AWB (0x40201..0x4029D) and the manual channel gains
// (0x40401..0x40403). The row-edited tuning tables are described as groups (index id, table,
// selected-row field, columns with their limits); the single fields as rows of one table.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "awb20_ctx.h"

namespace {

// Both ends of the id range are inclusive. The rows of k_tables and k_fields together cover each
// id between them once, so an event added past the end needs k_awbApiLast raised as well as a new
// row.
constexpr u32 k_awbApiFirst = 0x40201;
constexpr u32 k_awbApiLast = 0x4029D;
constexpr u32 k_selMax = 9;  // the events reach the first ten rows of a table

// ---------------------------------------------------------------- row-edited tables

struct awb_api_column_t {
    // Index of the word inside the row's parameters, which can differ from the entry's position:
    // the shrink group leaves out word 1, so its second entry holds column 2.
    u8 column;
    s32 lo;
    s32 hi;
    bool clamp;  // false: stored as it is
};

// Describes one editable table by byte offsets, so that Table_Event can serve seven tables of
// different types with the same code. An index event picks the row, and the ids after it then read
// or write the columns of that row.
struct awb_api_table_t {
    u32 indexId;  // the field ids follow it, one per column entry
    u32 tableOffset;
    // Parameter words per row without the row's leading word; Row_Params needs it to compute the
    // distance between rows.
    u32 paramCount;
    // Table_Event accesses the selection through a u8 pointer, so the context field named here has
    // to be one byte wide.
    u32 selOffset;  // the context's selected-row byte
    // Used as a printf format with one argument, the valid row count, so it must contain exactly
    // one %d.
    const char *message;
    bool touchesLux;  // a write makes the next statistics stage rescale the areas
    // Sets how many ids the group claims after indexId. It must equal the number of initialised
    // column entries: a larger count would also take ids that belong to the next group.
    u32 columnCount;
    awb_api_column_t columns[17];
};

constexpr s32 k_edge = 1000;

// Expands to two initialisers, tableOffset and then paramCount, so these two members must stay
// adjacent and in this order in awb_api_table_t. The row width is taken from the table's own type
// and follows it when the type changes.
#define TABLE(field) static_cast<u32>(offsetof(tune_awb_params_t, field)), \
                     static_cast<u32>(decltype(tune_awb_params_t::field)::paramCount)
#define SEL(field) static_cast<u32>(offsetof(awb_context_t, field))

// Each group occupies indexId to indexId + columnCount. The first one has 11 columns, so it runs
// from 0x4020f to 0x4021a, and the next starts at 0x4021b. Adding a column therefore shifts into
// the following group unless the ids are moved too.
constexpr awb_api_table_t k_tables[] = {
    {0x4020f, TABLE(awbDetectZone), SEL(selDetectZone), "Zone Index larger than valid size, set as validSize:%d", false, 11,
     {{0, 0, 1, true}, {1, 0, 1000, true}, {2, 1, 1000, true}, {3, 1, 256, true}, {4, 0, 1023, true},
      {5, 0, 1023, true}, {6, 1, 256, true}, {7, -k_edge, k_edge, true}, {8, -k_edge, k_edge, true},
      {9, -k_edge, k_edge, true}, {10, -k_edge, k_edge, true}}},
    {0x4021b, TABLE(awbMisleadColorZone), SEL(selMisleadZone),
     "Mislead color zone Index larger than valid size, set as validSize:%d", false, 14,
     {{0, 0, 1, true}, {1, 0, 16, true}, {2, 0, 1000, true}, {3, 1, 1000, true}, {4, 1, 256, true},
      {5, 0, 1023, true}, {6, 0, 1023, true}, {7, 1, 256, true}, {8, 0, 1000, true}, {9, 0, 512, true},
      {10, -k_edge, k_edge, true}, {11, -k_edge, k_edge, true}, {12, -k_edge, k_edge, true},
      {13, -k_edge, k_edge, true}}},
    {0x4022a, TABLE(awbPrefColorZone), SEL(selPrefZone),
     "Preference color zone Index larger than valid size, set as validSize:%d", false, 11,
     {{0, 0, 1, true}, {1, 0, 6, true}, {2, 0, 1000, true}, {3, 1, 1000, true}, {4, 1, 256, true},
      {5, 0, 256, true}, {6, 0, 256, true}, {7, 0, 256, true}, {8, 0, 256, true}, {9, 128, 512, true},
      {10, 128, 512, true}}},
    {0x40236, TABLE(awbStatisticsShift), SEL(selLimitY), "awb limit Y Index larger than valid size, set as validSize:%d",
     false, 7,
     {{0, 0, 1, true}, {1, 0, 6, true}, {2, 0, 1000, true}, {3, 1, 1000, true}, {4, 1, 256, true},
      {5, 0, 256, true}, {6, 0, 256, true}}},
    {0x4023e, TABLE(awbLightSourceAreaScale), SEL(selAreaScale),
     "awb Light Source Area Scale Index larger than valid size, set as validSize:%d", true, 9,
     {{0, 0, 1, true}, {1, 0, 6, true}, {2, 0, 1000, true}, {3, 1, 1000, true}, {4, 1, 256, true},
      {5, 0, 1024, true}, {6, 0, 1024, true}, {7, 0, 1024, true}, {8, 0, 1024, true}}},
    {0x4025a, TABLE(awbExtraColorZone), SEL(selExtraColor), "Extra color index larger than valid size, set as validSize:%d",
     false, 17,
     {{0, 0, 1, true}, {1, 0, 1000, true}, {2, 1, 1000, true}, {3, 1, 256, true}, {4, 0, 1023, true},
      {5, 0, 1023, true}, {6, 1, 256, true}, {7, 0, 1024, true}, {8, 0, 512, true}, {9, 0, 0, false},
      {10, 0, 0, false}, {11, 0, 0, false}, {12, 0, 0, false}, {13, 0, 7, true}, {14, 0, 256, true},
      {15, 128, 512, true}, {16, 128, 512, true}}},
    // The second word of a shrink row is not read by the AWB and has no event.
    {0x4028a, TABLE(awbShrinkParam), SEL(selShrink), "Shrink index larger than valid size, set as validSize:%d", false, 5,
     {{0, 0, 1, true}, {2, 0, 128, true}, {3, 0, 128, true}, {4, 0, 128, true}, {5, 0, 128, true}}},
};

#undef TABLE
#undef SEL

// ---------------------------------------------------------------- single fields

enum awb_api_loc_t : u8 { AWB_LOC_CTX, AWB_LOC_TUNING };

// Selects the branch of Field_Write that stores the value and runs the follow-up work a plain
// store would miss. Reads ignore it.
enum awb_api_effect_t : u8 {
    AWB_FX_NONE,
    AWB_FX_ENABLE,
    AWB_FX_MANUAL,
    AWB_FX_CALC,      // the estimate is redone at once
    AWB_FX_ROI_ENABLE,
    AWB_FX_ROI,
    AWB_FX_GATED,     // a lux-interpolated word: written only with manual parameters or AWB off
    AWB_FX_FACE_ENABLE,
    AWB_FX_SDE_COOL,
    AWB_FX_SDE_WARM,
};

// One single-value event: where the field lies, how wide it is, its limits and what a write
// triggers. Field_Write compares unsigned, so a negative number passed by a caller looks very
// large and ends at hi.
struct awb_api_field_t {
    u32 id;
    awb_api_loc_t loc;
    u32 offset;
    u8 size;
    u32 lo;
    u32 hi;
    awb_api_effect_t effect;
    const char *refusal;  // the WARN line of a refused gated write
};

// Expands to loc, offset and size in the member order of awb_api_field_t. The sizeof operand is
// not evaluated, so no context is built, and the access width follows the declared field type.
#define CTX(field) AWB_LOC_CTX, static_cast<u32>(offsetof(awb_context_t, field)), \
                   static_cast<u8>(sizeof(awb_context_t{}.field))
// Same three initialisers as CTX, but the offset counts from the start of the block that
// ctx->pTuning points to.
#define TUN(field) AWB_LOC_TUNING, static_cast<u32>(offsetof(tune_awb_params_t, field)), \
                   static_cast<u8>(sizeof(tune_awb_params_t{}.field))

// The refusal texts are printed through "%s", so a percent sign in them would need no escaping.
constexpr const char *k_probRefusal =
    "manualSetTuningParam is 0 and AWB is auto!, can't update lightSource prob tuning params by API!";
constexpr const char *k_gainRefusal = "manualSetTuningParam  is 0!, can't update specialGain params by API!";
constexpr const char *k_weightRefusal = "manualSetTuningParam  is 0!, can't update specialGainWeight params by API!";
constexpr const char *k_neutralRefusal =
    "manualSetTuningParam  is 0 and AWB is auto!, can't update Neutral Gain params by API!";

// The limits must fit the width of the field, because Set drops the upper bits of a wider value.
// For the on/off events with their own branch the limits 0 and 1 agree with the nonzero test made
// there.
constexpr awb_api_field_t k_fields[] = {
    {0x40201, CTX(awbEnable), 0, 1, AWB_FX_ENABLE, nullptr},
    {0x40202, CTX(manualSetParam), 0, 1, AWB_FX_MANUAL, nullptr},
    {0x40203, CTX(logMode), 0, 2, AWB_FX_NONE, nullptr},
    {0x40204, CTX(awbConvergeStep), 1, 20, AWB_FX_NONE, nullptr},
    {0x40205, CTX(awbStableRange), 1, 100, AWB_FX_NONE, nullptr},
    {0x40206, CTX(awbManualRoiEnable), 0, 1, AWB_FX_ROI_ENABLE, nullptr},
    {0x40207, CTX(reqRoi.x), 0, 31, AWB_FX_ROI, nullptr},
    {0x40208, CTX(reqRoi.y), 0, 31, AWB_FX_ROI, nullptr},
    {0x40209, CTX(reqRoi.w), 1, 32, AWB_FX_ROI, nullptr},
    {0x4020a, CTX(reqRoi.h), 1, 32, AWB_FX_ROI, nullptr},
    {0x4020b, CTX(awbPrefGainR), 1, 1024, AWB_FX_NONE, nullptr},
    {0x4020c, CTX(awbPrefGainB), 1, 1024, AWB_FX_NONE, nullptr},
    {0x4020d, CTX(awbLowlightLuxThr), 1, 1024, AWB_FX_CALC, nullptr},
    {0x4020e, CTX(awbLowctRgPosThr), 1, 8192, AWB_FX_CALC, nullptr},
    {0x40248, CTX(lightSourceProb[0]), 0, 256, AWB_FX_GATED, k_probRefusal},
    {0x40249, CTX(lightSourceProb[1]), 0, 256, AWB_FX_GATED, k_probRefusal},
    {0x4024a, CTX(lightSourceProb[2]), 0, 256, AWB_FX_GATED, k_probRefusal},
    {0x4024b, CTX(lightSourceProb[3]), 0, 256, AWB_FX_GATED, k_probRefusal},
    {0x4024c, CTX(lightSourceProb[4]), 0, 256, AWB_FX_GATED, k_probRefusal},
    {0x4024d, CTX(lightSourceProb[5]), 0, 256, AWB_FX_GATED, k_probRefusal},
    {0x4024e, CTX(lightSourceProb[6]), 0, 256, AWB_FX_GATED, k_probRefusal},
    {0x4024f, CTX(faceAwbParam.enable), 0, 1, AWB_FX_FACE_ENABLE, nullptr},
    {0x40250, CTX(faceAwbParam.enableNR), 0, 1, AWB_FX_NONE, nullptr},
    {0x40251, CTX(faceAwbParam.weight), 0, 100, AWB_FX_NONE, nullptr},
    {0x40252, CTX(faceAwbParam.refTargetTolerance), 0, 32, AWB_FX_NONE, nullptr},
    {0x40253, CTX(faceAwbParam.faceScale), 10, 1000, AWB_FX_NONE, nullptr},
    {0x40254, CTX(faceAwbParam.faceSizeRatioLow), 0, 1024, AWB_FX_NONE, nullptr},
    {0x40255, CTX(faceAwbParam.faceSizeRatioHi), 0, 1024, AWB_FX_NONE, nullptr},
    {0x40256, CTX(faceAwbParam.distThrLow), 0, 256, AWB_FX_NONE, nullptr},
    {0x40257, CTX(faceAwbParam.distThrHi), 0, 256, AWB_FX_NONE, nullptr},
    {0x40258, CTX(faceAwbParam.facePrefGainR), 64, 1024, AWB_FX_NONE, nullptr},
    {0x40259, CTX(faceAwbParam.facePrefGainB), 64, 1024, AWB_FX_NONE, nullptr},
    {0x4026c, CTX(specialGain[0]), 256, 1024, AWB_FX_GATED, k_gainRefusal},
    {0x4026d, CTX(specialGain[1]), 256, 1024, AWB_FX_GATED, k_gainRefusal},
    {0x4026e, CTX(specialGain[2]), 256, 1024, AWB_FX_GATED, k_gainRefusal},
    {0x4026f, CTX(specialGain[3]), 256, 1024, AWB_FX_GATED, k_gainRefusal},
    {0x40270, CTX(specialGain[4]), 256, 1024, AWB_FX_GATED, k_gainRefusal},
    {0x40271, CTX(specialGain[5]), 256, 1024, AWB_FX_GATED, k_gainRefusal},
    {0x40272, CTX(specialGain[6]), 256, 1024, AWB_FX_GATED, k_gainRefusal},
    {0x40273, CTX(specialGain[7]), 256, 1024, AWB_FX_GATED, k_gainRefusal},
    {0x40274, CTX(specialGain[8]), 256, 1024, AWB_FX_GATED, k_gainRefusal},
    {0x40275, CTX(specialGain[9]), 256, 1024, AWB_FX_GATED, k_gainRefusal},
    {0x40276, CTX(specialGain[10]), 256, 1024, AWB_FX_GATED, k_gainRefusal},
    {0x40277, CTX(specialGain[11]), 256, 1024, AWB_FX_GATED, k_gainRefusal},
    {0x40278, CTX(specialGain[12]), 256, 1024, AWB_FX_GATED, k_gainRefusal},
    {0x40279, CTX(specialGain[13]), 256, 1024, AWB_FX_GATED, k_gainRefusal},
    {0x4027a, CTX(specialGainWeight[0]), 0, 256, AWB_FX_GATED, k_weightRefusal},
    {0x4027b, CTX(specialGainWeight[1]), 0, 256, AWB_FX_GATED, k_weightRefusal},
    {0x4027c, CTX(specialGainWeight[2]), 0, 256, AWB_FX_GATED, k_weightRefusal},
    {0x4027d, CTX(specialGainWeight[3]), 0, 256, AWB_FX_GATED, k_weightRefusal},
    {0x4027e, CTX(specialGainWeight[4]), 0, 256, AWB_FX_GATED, k_weightRefusal},
    {0x4027f, CTX(specialGainWeight[5]), 0, 256, AWB_FX_GATED, k_weightRefusal},
    {0x40280, CTX(specialGainWeight[6]), 0, 256, AWB_FX_GATED, k_weightRefusal},
    // The neutral words in the order of the events; the row keeps the default gains after the
    // non-neutral weight.
    {0x40281, CTX(nonNeutral[0]), 0, 256, AWB_FX_GATED, k_neutralRefusal},
    {0x40282, CTX(nonNeutral[1]), 0, 256, AWB_FX_GATED, k_neutralRefusal},
    {0x40283, CTX(nonNeutral[2]), 0, 256, AWB_FX_GATED, k_neutralRefusal},
    {0x40284, CTX(nonNeutral[4]), 256, 2048, AWB_FX_GATED, k_neutralRefusal},
    {0x40285, CTX(nonNeutral[5]), 256, 2048, AWB_FX_GATED, k_neutralRefusal},
    {0x40286, CTX(nonNeutral[6]), 256, 2048, AWB_FX_GATED, k_neutralRefusal},
    {0x40287, CTX(nonNeutral[3]), 0, 256, AWB_FX_GATED, k_neutralRefusal},
    {0x40288, CTX(nonNeutral[7]), 0, 256, AWB_FX_GATED, k_neutralRefusal},
    {0x40289, CTX(nonNeutral[8]), 0, 256, AWB_FX_GATED, k_neutralRefusal},
    {0x40290, CTX(otpGain[0].r), 128, 512, AWB_FX_NONE, nullptr},
    {0x40291, CTX(otpGain[0].b), 128, 512, AWB_FX_NONE, nullptr},
    {0x40292, CTX(otpGain[1].r), 128, 512, AWB_FX_NONE, nullptr},
    {0x40293, CTX(otpGain[1].b), 128, 512, AWB_FX_NONE, nullptr},
    {0x40294, CTX(otpGain[2].r), 128, 512, AWB_FX_NONE, nullptr},
    {0x40295, CTX(otpGain[2].b), 128, 512, AWB_FX_NONE, nullptr},
    {0x40296, TUN(awbDarkPixelThr), 0, 2048, AWB_FX_NONE, nullptr},
    {0x40297, TUN(awbSatPixelThr), 2049, 4095, AWB_FX_NONE, nullptr},
    {0x40298, TUN(awbDarkPrcThr), 0, 255, AWB_FX_NONE, nullptr},
    {0x40299, TUN(awbSatPrcThr), 0, 255, AWB_FX_NONE, nullptr},
    {0x4029a, TUN(awbLumaWeightEnable), 0, 1, AWB_FX_NONE, nullptr},
    {0x4029b, CTX(sdeCool), 0, 1, AWB_FX_SDE_COOL, nullptr},
    {0x4029c, CTX(sdeWarm), 0, 1, AWB_FX_SDE_WARM, nullptr},
    {0x4029d, CTX(shiftBits), 0, 8, AWB_FX_NONE, nullptr},
};

#undef CTX
#undef TUN

// Evaluated at compile time. The comparison with the preceding row is strict, so a duplicate id
// fails as well; the lookup stops at the first match and would otherwise hide the second row.
constexpr bool Fields_In_Order()
{
    for (u32 i = 1; i < sizeof(k_fields) / sizeof(k_fields[0]); i++)
        if (k_fields[i].id <= k_fields[i - 1].id) return false;
    return true;
}
static_assert(Fields_In_Order(), "field rows in id order");

// Turns a row's location into a byte pointer. For a tuning row ctx->pTuning must already point to
// a loaded block, since the callers read or write through the result.
u8 *Address(awb_context_t *ctx, awb_api_loc_t loc, u32 offset)
{
    return loc == AWB_LOC_CTX ? reinterpret_cast<u8 *>(ctx) + offset : reinterpret_cast<u8 *>(ctx->pTuning) + offset;
}

// Reads a field of 1, 2 or 4 bytes and widens it without sign extension. Any size other than 1 and
// 2 is handled as 4.
u32 Get(const u8 *p, u8 size)
{
    if (size == 1) return *p;
    if (size == 2) {
        u16 v;
        // Copying the bytes avoids an access through a pointer of another type and makes no demand
        // on the alignment of the offset.
        memcpy(&v, p, 2);
        return v;
    }
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

// Counterpart of Get with the same sizes. The value is cut to the field's width, so Field_Write
// limits it first.
void Set(u8 *p, u8 size, u32 v)
{
    if (size == 1) {
        *p = static_cast<u8>(v);
    } else if (size == 2) {
        const u16 h = static_cast<u16>(v);
        memcpy(p, &h, 2);
    } else {
        memcpy(p, &v, 4);
    }
}

// The table's valid row count and the parameter words of row r.
u32 *Valid_Size(awb_context_t *ctx, const awb_api_table_t &t)
{
    // The count is the first word of a table; the rows follow directly after it.
    return reinterpret_cast<u32 *>(reinterpret_cast<u8 *>(ctx->pTuning) + t.tableOffset);
}
s32 *Row_Params(awb_context_t *ctx, const awb_api_table_t &t, u32 r)
{
    // Skips the count word, so that row 0 begins at base.
    u8 *base = reinterpret_cast<u8 *>(ctx->pTuning) + t.tableOffset + sizeof(u32);
    // Each row has one leading word before its parameters, hence paramCount + 1 words per row and
    // one more word to skip. With 11 parameters, row 2 would have its parameters 4 + 2 * 12 * 4 +
    // 4 = 104 bytes after tableOffset.
    return reinterpret_cast<s32 *>(base + r * (t.paramCount + 1) * sizeof(u32) + sizeof(u32));
}

s32 Clamp_S32(s32 v, s32 lo, s32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Handles one event of a group: k is the distance from the index id, 0 for the row selection and 1
// or more for a column. A nonzero dirt reads into pValue, zero writes and hands back the limited
// value. Column events act on the row selected last, so a caller has to send the index first.
void Table_Event(awb_context_t *ctx, const awb_api_table_t &t, u32 k, u32 dirt, u32 *pValue)
{
    u8 *sel = reinterpret_cast<u8 *>(ctx) + t.selOffset;
    if (k == 0) {
        // Row selection.
        if (dirt != 0) {
            *pValue = *sel;
            return;
        }
        // The cast to signed makes a negative index end at 0 instead of 9.
        const u32 v = static_cast<u32>(Clamp_S32(static_cast<s32>(*pValue), 0, k_selMax));
        *pValue = v;
        const u32 valid = *Valid_Size(ctx, t);
        // Going past the valid rows is logged but not refused: with 4 valid rows a request for 7
        // prints 4 and selects row 3. A table without valid rows keeps the requested index.
        if (v >= valid) AWB_LOG(LOG_LEVEL_CFG, t.message, static_cast<s32>(valid));
        *sel = static_cast<u8>(valid == 0 ? v : (v < valid - 1 ? v : valid - 1));
    } else {
        // Entry 0 belongs to the first id after the index. For example 0x4028c is k = 2 in the
        // shrink group, so it takes columns[1], which is parameter word 2.
        const awb_api_column_t &c = t.columns[k - 1];
        s32 *params = Row_Params(ctx, t, *sel);
        if (dirt != 0) {
            *pValue = static_cast<u32>(params[c.column]);
            return;
        }
        // Columns with clamp false pass unchanged and their lo and hi are not looked at. The
        // others are compared as signed values, which the zone edges from -1000 to 1000 need.
        const s32 v = c.clamp ? Clamp_S32(static_cast<s32>(*pValue), c.lo, c.hi) : static_cast<s32>(*pValue);
        params[c.column] = v;
        *pValue = static_cast<u32>(v);
    }
    // The statistics stage rescales when the lux differs from lastLux by more than 4. With lastLux
    // and lux both 100, the step to 105 gives a difference of 5 and forces it. Row selections come
    // through here too, while reads have returned earlier.
    if (t.touchesLux) ctx->lastLux = static_cast<u16>(ctx->lastLux + 5);
}

// Limits the value, refuses it if the row is gated, then stores it together with its side effects.
// On return pValue holds the value in force, so the caller can see a limited or refused write.
void Field_Write(awb_context_t *ctx, const awb_api_field_t &f, u32 *pValue)
{
    u8 *p = Address(ctx, f.loc, f.offset);
    const u32 x = *pValue;
    u32 v = x < f.lo ? f.lo : (x > f.hi ? f.hi : x);
    // Passes when manualSetParam is 1 or AWB is off. In the remaining case AWB_Statistics_Stage
    // refills the light-source, special-gain and weight words from the tuning tables, so a value
    // written here would soon be replaced.
    if (f.effect == AWB_FX_GATED && ctx->manualSetParam != 1 && ctx->awbEnable != 0) {
        AWB_LOG(LOG_LEVEL_WARN, "%s", f.refusal);
        *pValue = Get(p, f.size);
        return;
    }
    switch (f.effect) {
    case AWB_FX_ENABLE:
        v = x != 0 ? 1 : 0;
        Set(p, f.size, v);
        // Besides the stored switch, the request is left in pendingEnable and flagged by
        // enablePending, for switching on as well as off.
        ctx->pendingEnable = v;
        ctx->enablePending = 1;
        if (v == 0) {
            // Frozen where it stands; the next automatic frame starts with the estimation stage.
            ctx->stageCounter = 2;
            // Both the previous and the calculated gain take the gain in force, so that the three
            // agree from the moment AWB is switched off.
            ctx->prevGain = ctx->awbGain;
            ctx->calcGain = ctx->awbGain;
        }
        break;
    case AWB_FX_MANUAL:
        v = x != 0 ? 1 : 0;
        Set(p, f.size, v);
        // Leaving manual parameters copies the whole face block back from the tuning, which
        // discards what the events 0x4024f to 0x40259 had changed in the context.
        if (v == 0) ctx->faceAwbParam = ctx->pTuning->faceAwbParam;
        break;
    case AWB_FX_ROI_ENABLE:
        v = x != 0 ? 1 : 0;
        Set(p, f.size, v);
        if (v != 0) {
            // Builds the mask from the requested rectangle already in the context; coordinates may
            // therefore be sent before the switch.
            AWB_Set_ROI(ctx);
        } else {
            // Sets each byte of the mask to 1, so no block stays excluded by an earlier rectangle.
            memset(ctx->roiMask, 1, sizeof(ctx->roiMask));
            AWB_LOG(LOG_LEVEL_CFG, "CID:%d, AWB ROI Reset as default(0, 0, 15, 15)", ctx->cid);
        }
        break;
    case AWB_FX_ROI:
        Set(p, f.size, v);
        // Runs after each single coordinate. A rectangle sent as four events passes through
        // intermediate rectangles until the last one arrives.
        AWB_Set_ROI(ctx);
        break;
    case AWB_FX_CALC:
        Set(p, f.size, v);
        // The value is stored first so that this run sees it. The call executes the stage that
        // stageCounter points to, and does nothing without input or when stage 0 has no
        // statistics.
        AWB_Calculation(ctx);
        break;
    case AWB_FX_FACE_ENABLE: {
        // Has to be read before Set overwrites it: the reference point is computed on the change
        // from 0 to 1, not when an already enabled switch is written again.
        const u32 was = ctx->faceAwbParam.enable;
        Set(p, f.size, v);
        if (v == 1 && was == 0) AWB_Calc_Face_Reference_Point(ctx);
        break;
    }
    case AWB_FX_SDE_COOL:
        // Cool and warm exclude each other, and the one set first wins. A request for cool while
        // warm is on leaves cool at 0 and returns 0, so a caller has to clear warm before changing
        // over.
        ctx->sdeCool = 0;
        if (v == 1 && ctx->sdeWarm != 0) {
            AWB_LOG(LOG_LEVEL_INFO, "SDE had set warm, can't set to Cool!!");
            v = 0;
        }
        ctx->sdeCool = static_cast<u8>(v);
        break;
    case AWB_FX_SDE_WARM:
        // Mirror of the cool case, with the roles exchanged.
        ctx->sdeWarm = 0;
        if (v == 1 && ctx->sdeCool != 0) {
            AWB_LOG(LOG_LEVEL_INFO, "SDE had set Cool, can't set to Warm!!");
            v = 0;
        }
        ctx->sdeWarm = static_cast<u8>(v);
        break;
    // Plain fields and gated fields that passed the check above need no more than the store.
    default:
        Set(p, f.size, v);
        break;
    }
    // The luma weight switch lives in the block; the context's copy follows it.
    if (f.id == 0x4029a) ctx->awbLumaWeightEnable = static_cast<u8>(v);
    *pValue = v;
}

}  // namespace

// Entry point for the runtime events: checks its arguments, looks the id up in the row-edited
// groups and then in the single fields, and passes the access on. A nonzero dirt means read, zero
// means write.
s32 AWB_Special_API_Handle(void *pHandle, u32 evtId, u32 dirt, u32 *pValue)
{
    if (pHandle == nullptr) return RET_BAD_VALUE;
    auto *ctx = static_cast<awb_context_t *>(pHandle);
    // Informative: the access still goes ahead, because values may be prepared while AWB is off.
    if (ctx->awbEnable == 0)
        AWB_LOG(LOG_LEVEL_CFG, "CID:%d, AWB is NOT in auto mode, Params Not effective immediately!", ctx->cid);
    if (pValue == nullptr) {
        AWB_LOG(LOG_LEVEL_ERR, "CID:%d, API:apiIndex %d has no value", ctx->cid, static_cast<s32>(evtId));
        return RET_BAD_VALUE;
    }
    if (evtId < k_awbApiFirst || evtId > k_awbApiLast) {
        AWB_LOG(LOG_LEVEL_WARN, "CID:%d, API:apiIndex %d Not Support", ctx->cid, static_cast<s32>(evtId));
        return RET_BAD_VALUE;
    }
    for (const awb_api_table_t &t : k_tables) {
        // The upper bound is inclusive, as columnCount ids follow the index id itself.
        if (evtId >= t.indexId && evtId <= t.indexId + t.columnCount) {
            Table_Event(ctx, t, evtId - t.indexId, dirt, pValue);
            return RET_OK;
        }
    }
    for (const awb_api_field_t &f : k_fields) {
        if (f.id != evtId) continue;
        if (dirt != 0)
            *pValue = Get(Address(ctx, f.loc, f.offset), f.size);
        else
            Field_Write(ctx, f, pValue);
        // A gated write that was refused also ends here with RET_OK; the caller recognises it by
        // the old value in pValue.
        return RET_OK;
    }
    // Reached by an id inside the range that has no row. The present rows leave no such gap, so
    // this catches a row removed later.
    AWB_LOG(LOG_LEVEL_WARN, "CID:%d, API:apiIndex %d Not Support", ctx->cid, static_cast<s32>(evtId));
    return RET_BAD_VALUE;
}

// Reads or writes one channel of the white balance gain, with the same meaning of dirt as above.
// Writes go to awbGain and raise gainUpdated, while reads return prevGain, so a value just written
// need not be the one read back.
s32 Channnel_Gain_Special_API_Handle(void *pHandle, u32 evtId, u32 dirt, u32 *pValue)
{
    if (pHandle == nullptr) return RET_BAD_VALUE;
    auto *ctx = static_cast<awb_context_t *>(pHandle);
    if (pValue == nullptr) {
        AWB_LOG(LOG_LEVEL_ERR, "CID:%d, API:apiIndex %d has no value", ctx->cid, static_cast<s32>(evtId));
        return RET_BAD_VALUE;
    }
    // Refused in automatic mode only: mode 2 is the configuration's manual white balance, which
    // holds the gains like mode 0 and takes them from these writes.
    if (dirt == 0 && ctx->awbEnable == AWB_MODE_AUTO) {
        AWB_LOG(LOG_LEVEL_WARN, "Not Support, AWB is auto mode!");
        // The refusal returns success and leaves pValue untouched. It comes before the id check,
        // so in automatic mode a write to an unknown id ends here as well.
        return RET_OK;
    }
    if (evtId < 0x40401 || evtId > 0x40403) {
        AWB_LOG(LOG_LEVEL_WARN, "CID:%d, API:apiIndex %d Not Support", ctx->cid, static_cast<s32>(evtId));
        return RET_BAD_VALUE;
    }
    // 0 selects red, 1 green and 2 blue, for the read and the write alike.
    const u32 k = evtId - 0x40401;
    if (dirt != 0) {
        *pValue = k == 0 ? ctx->prevGain.r : (k == 1 ? ctx->prevGain.g : ctx->prevGain.b);
        return RET_OK;
    }
    // The menu's range: the node keeps the low 16 bits of a gain, so a larger one would wrap.
    const u32 v = *pValue < AWB_GAIN_ONE ? AWB_GAIN_ONE : std::min(*pValue, AWB_MANUAL_GAIN_MAX);
    u32 &g = k == 0 ? ctx->awbGain.r : (k == 1 ? ctx->awbGain.g : ctx->awbGain.b);
    g = v;
    // Marks awbGain as changed; the channels are set one at a time, so each of the three writes
    // raises it again.
    ctx->gainUpdated = 1;
    *pValue = v;
    return RET_OK;
}
