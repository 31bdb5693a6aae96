// The luma sharpening block.
#include "isp_lsh20.h"

#include <array>

#include "iq_utils.h"
#include "isp_common.h"
#include "isp_hw_if.h"
#include "isp_raw_corr.h"
#include "isp_submod_create.h"
#include "isp_const_math.h"
#include "log.h"
#include "tune_params.h"

// Turns tuning tables into the registers of the luma sharpening block. Execute picks the key and
// describes the tables to the shared routine, handing over Store as the callback that places the
// resulting parameters in the register image. Store expands eight curves through Curve, raises the
// second-stage strengths when the SDE-sharpen flag is set, and loads one row of neighbourhood
// weights. The weight table is computed at compile time, and its current row is kept in the object
// for the event code to read.
const isp_submod_desc_t g_lsh20Desc = {
    ISP_MOD_LSH, LOG_ISP_GROUP_LSH, LOG_ISP_GROUP_LSH, sizeof(isp_lsh20_t), ISP_LSH20_BASE, ISP_LSH20_REG_NUM,
    ISP_LSH20_REG_NUM, ISP_LSH20_REG_NUM, ISP_LSH20_BASE, 25,
};

// Store and the event handler both index this table by position. A change of order must also be
// made in the starts and codes arrays of Store and in the event id table.
const isp_lsh20_curve_t g_lsh20Curves[8] = {
    {0x83C018F4u, 12}, {0x83C01908u, 12}, {0x83C01914u, 12}, {0x83C01930u, 12},
    {0x83C01940u, 12}, {0x83C0198Cu, 16}, {0x83C01978u, 16}, {0x83C01994u, 16},
};

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_LSH;
#define LSH_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

// Builds the weights as rounded Gaussians with a peak of 63 and a sigma of 0.3 times the row
// number. In row 12 sigma is 3.6, so entry 1 is 63 * exp(-1 / 25.92) = 60.6, stored as 61.
constexpr std::array<std::array<u32, 32>, LSH_FILT_ROWS> Make_Weights()
{
    std::array<std::array<u32, 32>, LSH_FILT_ROWS> t{};
    for (u32 r = 0; r < LSH_FILT_ROWS; ++r)
        for (u32 i = 0; i < 32; ++i) {
            // Row 0 would have a sigma of 0 and divide by zero, so the first two rows are set
            // directly to a single centre weight.
            if (r <= 1) {
                t[r][i] = i == 0 ? 63u : 0u;
            } else if (r == LSH_FILT_ROW_MAX) {
                // The last row is flat, with all 32 neighbours weighted equally, and does not
                // follow the formula.
                t[r][i] = 63u;
            } else {
                const double s = 0.3 * r;
                // i * i is unsigned, so it is converted to double before the minus sign is
                // applied. Adding 0.5 makes the cast round to nearest.
                t[r][i] = static_cast<u32>(63.0 * Const_Exp_Neg(-static_cast<double>(i * i) / (2.0 * s * s)) + 0.5);
            }
        }
    return t;
}
constexpr auto k_weightTable = Make_Weights();
// These checks pin the rounding at sensitive places, such as row 12, where entry 11 is the last
// one above zero. A change to the exponential helper that shifts a weight there stops the build.
static_assert(k_weightTable[2][1] == 16 && k_weightTable[12][1] == 61 && k_weightTable[12][11] == 1);
static_assert(k_weightTable[50][31] == 7 && k_weightTable[12][12] == 0);

isp_lsh20_t *Obj(isp_ctx_t *ctx) { return reinterpret_cast<isp_lsh20_t *>(ctx->modules[ISP_MOD_LSH]); }
u32 *W(isp_ctx_t *ctx, u32 addr) { return ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_LSH], addr); }

void Set(isp_ctx_t *ctx, u32 addr, u32 shift, u32 width, u32 value) { ISP_Field_Set(W(ctx, addr), shift, width, value); }

// Turns a start value and two slope codes into four knots and stores them as two pairs, at addr
// and addr + 4. The second knot of each pair sits at the curve's own shift.
void Curve(isp_ctx_t *ctx, const isp_lsh20_curve_t &c, u32 start, u32 k1, u32 k2)
{
    u32 t[4] = {};
    Four_To_Five_Curve(start, k1, k2, &t[0], &t[1], &t[2], &t[3]);
    // The upper limit is applied while the value is still unsigned. A huge result such as
    // 0xFFFFFFF0 becomes 1024, whereas casting first would make it negative and clip it to 0.
    for (u32 &k : t) k = static_cast<u32>(Clip(static_cast<s32>(k > 1024u ? 1024u : k), 0, 1024));
    Set(ctx, c.addr, 0, 11, t[0]);
    Set(ctx, c.addr, c.hiShift, 11, t[1]);
    Set(ctx, c.addr + 4u, 0, 11, t[2]);
    Set(ctx, c.addr + 4u, c.hiShift, 11, t[3]);
}

// Copies one set of tuned parameters into the register image. The index into p or s is the
// parameter's position in the tuning table, so these numbers must follow the table layout and not
// the register order.
void Store(isp_ctx_t *ctx, isp_submod_t *mod, const u32 (*sw)[ISP_SUBMOD_PARAM_MAX],
           const u32 (*ip)[ISP_SUBMOD_PARAM_MAX])
{
    auto *obj = reinterpret_cast<isp_lsh20_t *>(mod);
    const u32 *s = sw[0];
    const u32 *p = ip[0];
    Set(ctx, 0x83C018F0u, 0, 9, p[0]);
    Set(ctx, 0x83C018FCu, 0, 10, p[2]);
    Set(ctx, 0x83C018FCu, 12, 10, p[3]);
    Set(ctx, 0x83C01900u, 0, 10, p[4]);
    Set(ctx, 0x83C018F0u, 12, 12, p[5]);
    Set(ctx, 0x83C01910u, 0, 12, p[6]);
    Set(ctx, 0x83C01900u, 12, 9, p[8]);
    Set(ctx, 0x83C01904u, 0, 9, p[9]);
    Set(ctx, 0x83C01904u, 12, 9, p[10]);
    Set(ctx, 0x83C0191Cu, 0, 9, p[12]);
    Set(ctx, 0x83C0191Cu, 12, 9, p[13]);
    Set(ctx, 0x83C01920u, 0, 9, p[14]);
    Set(ctx, 0x83C01924u, 16, 14, p[15]);
    Set(ctx, 0x83C01924u, 0, 14, p[16]);
    Set(ctx, 0x83C01910u, 12, 9, p[17]);
    Set(ctx, 0x83C01920u, 12, 14, p[18]);
    Set(ctx, 0x83C01938u, 0, 12, p[20]);
    Set(ctx, 0x83C01938u, 12, 12, p[21]);
    Set(ctx, 0x83C0193Cu, 0, 12, p[22]);
    Set(ctx, 0x83C01948u, 0, 12, p[24]);
    Set(ctx, 0x83C01948u, 12, 12, p[25]);
    Set(ctx, 0x83C0193Cu, 12, 12, p[26]);
    Set(ctx, 0x83C01988u, 0, 9, p[30]);
    Set(ctx, 0x83C01988u, 16, 9, p[31]);
    Set(ctx, 0x83C01984u, 16, 9, p[32]);
    Set(ctx, 0x83C01980u, 0, 9, p[34]);
    Set(ctx, 0x83C01980u, 16, 9, p[35]);
    Set(ctx, 0x83C01984u, 0, 9, p[36]);
    Set(ctx, 0x83C0199Cu, 0, 9, p[38]);
    Set(ctx, 0x83C0199Cu, 16, 9, p[39]);
    Set(ctx, 0x83C019A0u, 0, 9, p[40]);
    Set(ctx, 0x83C019A0u, 16, 9, p[41]);
    // Second stage: raised by the SDE-sharpen offset, saturated rather than wrapped.
    Set(ctx, 0x83C0194Cu, 0, 14, ISP_LSH20_Str2(p[28], obj->sdeSharpen));
    Set(ctx, 0x83C0194Cu, 16, 14, ISP_LSH20_Str2(p[27], obj->sdeSharpen));
    // Curves: (start parameter, switch parameters of code 1 and 2); the twelfth switch is unused.
    const u32 starts[8] = {p[1], p[7], p[11], p[19], p[23], p[29], p[33], p[37]};
    // Each row pairs with the curve of the same position. The codes are not evenly spaced, because
    // s[6] is the single-bit field written after the loop.
    const u32 codes[8][2] = {{s[0], s[1]},   {s[2], s[3]},   {s[4], s[5]},   {s[7], s[8]},
                             {s[9], s[10]},  {s[12], s[13]}, {s[14], s[15]}, {s[16], s[17]}};
    for (u32 i = 0; i < 8; ++i) Curve(ctx, g_lsh20Curves[i], starts[i], codes[i][0], codes[i][1]);
    Set(ctx, 0x83C018F0u, 24, 1, s[6]);
    // A tuned row beyond the table would read past it: the last row, reported once.
    u32 row = p[42];
    if (row > LSH_FILT_ROW_MAX) {
        if (obj->rowWarned == 0)
            LSH_LOG(LOG_LEVEL_WARN, "lshNlmTable %u out of range, use %u", row, LSH_FILT_ROW_MAX);
        obj->rowWarned = 1;
        row = LSH_FILT_ROW_MAX;
    }
    // The row has been limited by now, so the call does not reject it for its range and leave the
    // old weights in place. The last argument is 0, which fills the image words without touching
    // the registers.
    Set_LSH_FILT_TABLE(obj, 0, &row, W(ctx, ISP_LSH20_WEIGHTS), 0);
}

}  // namespace

// A built-in array cannot be initialised from a std::array, so the macros spell out each element.
// Ten blocks of ten rows plus row 100 make the 101 rows.
const u32 LSH_FILT_Table[LSH_FILT_ROWS][32] = {
#define LSH_ROW8(r, b) \
    k_weightTable[r][b], k_weightTable[r][b + 1], k_weightTable[r][b + 2], k_weightTable[r][b + 3], \
        k_weightTable[r][b + 4], k_weightTable[r][b + 5], k_weightTable[r][b + 6], k_weightTable[r][b + 7]
#define LSH_ROW(r) {LSH_ROW8(r, 0), LSH_ROW8(r, 8), LSH_ROW8(r, 16), LSH_ROW8(r, 24)}
#define LSH_ROWS10(b) \
    LSH_ROW(b), LSH_ROW(b + 1), LSH_ROW(b + 2), LSH_ROW(b + 3), LSH_ROW(b + 4), LSH_ROW(b + 5), LSH_ROW(b + 6), \
        LSH_ROW(b + 7), LSH_ROW(b + 8), LSH_ROW(b + 9)
    LSH_ROWS10(0), LSH_ROWS10(10), LSH_ROWS10(20), LSH_ROWS10(30), LSH_ROWS10(40), LSH_ROWS10(50), LSH_ROWS10(60),
    LSH_ROWS10(70), LSH_ROWS10(80), LSH_ROWS10(90), LSH_ROW(100),
#undef LSH_ROWS10
#undef LSH_ROW
#undef LSH_ROW8
};

// The sum is formed in 64 bits so it cannot wrap before the comparison. With the flag set, 1000
// becomes 1400 and 16200 becomes 16383.
u32 ISP_LSH20_Str2(u32 value, u32 sdeSharpen)
{
    const u64 v = static_cast<u64>(value) + (sdeSharpen != 0 ? LSH_SDE_SHARPEN_OFFSET : 0u);
    return v > LSH_STR2_MAX ? LSH_STR2_MAX : static_cast<u32>(v);
}

s32 Set_LSH_FILT_TABLE(isp_lsh20_t *pObj, u32 dirt, u32 *pValue, u32 *pWords, u8 immediate)
{
    if (pObj == nullptr || pValue == nullptr) return RET_BAD_VALUE;
    // A read returns before pWords is checked, so callers may pass a null pointer for it.
    if (dirt != 0) {
        *pValue = pObj->weightRow;
        return RET_OK;
    }
    // Checked before anything is stored, so a rejected row leaves both the remembered row and the
    // weight words unchanged.
    if (*pValue > LSH_FILT_ROW_MAX || pWords == nullptr) return RET_BAD_VALUE;
    pObj->weightRow = *pValue;
    const u32 *row = LSH_FILT_Table[*pValue];
    for (u32 k = 0; k < 8; ++k) {
        pWords[k] = 0;
        // Four weights share a word, the first in bits 7-0. Row 2 begins 63, 16, 0, 0 and gives
        // 0x0000103F.
        for (u32 j = 0; j < 4; ++j) pWords[k] |= (row[4 * k + j] & 0xFFu) << (8 * j);
    }
    if (immediate != 0)
        for (u32 k = 0; k < 8; ++k) ISP_Write_Register(ISP_LSH20_WEIGHTS + 4u * k, pWords[k]);
    return RET_OK;
}

s32 ISP_LSH20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &g_lsh20Desc, &mod);
    if (ret != RET_OK) return ret;
    mod->Query = ISP_LSH20_Query;
    mod->Preinitial = ISP_LSH20_Preinitial;
    mod->Initial = ISP_LSH20_Initial;
    mod->Execute = ISP_LSH20_Execute;
    mod->Handle_Evt = ISP_LSH20_Handle_Evt;
    mod->Destroy = ISP_LSH20_Destroy;
    mod->Dumping = ISP_LSH20_Dumping;
    return RET_OK;
}

s32 ISP_LSH20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &g_lsh20Desc); }
s32 ISP_LSH20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &g_lsh20Desc); }

s32 ISP_LSH20_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || Obj(pCtx) == nullptr) return RET_BAD_VALUE;
    LSH_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    // Row 12, with a sigma of 3.6, is the starting choice until Store or an event loads another.
    // It is put into the image before the initial batch is built.
    u32 row = 12;
    Set_LSH_FILT_TABLE(Obj(pCtx), 0, &row, W(pCtx, ISP_LSH20_WEIGHTS), 0);
    const s32 ret = ISP_Submod_Initial_Batch(pCtx, &g_lsh20Desc);
    LSH_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return ret;
}

s32 ISP_LSH20_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr || Obj(pCtx) == nullptr) return RET_BAD_VALUE;
    const tune_isp_params_t *tune = pCtx->info->pTuneIsp;
    isp_submod_exec_t ex = {};
    ex.skipIsNothingToDo = 1;
    if (tune != nullptr) {
        ex.tuneSwitch = tune->lsh.lshTuneEnable;
        // The tuning chooses what the tables are looked up by: lux index for a non-zero
        // dynamicType, otherwise the trigger gain.
        ex.key = tune->lsh.dynamicType != 0 ? pCtx->info->luxIndex : pCtx->info->triggerGain;
        ex.switchNum = 1;
        // The counts 18 here and 43 below must cover the highest indexes Store reads, s[17] and
        // p[42]. Raise them together with any parameter added there.
        ex.switchTab[0] = {ISP_RC_Tab(tune->lsh.lshSwitchTab), 18};
        ex.interpNum = 1;
        ex.interpTab[0] = {ISP_RC_Tab(tune->lsh.lshInterpTab), 43};
        ex.Store = Store;
    }
    return ISP_Submod_Execute(pCtx, &g_lsh20Desc, &ex);
}

s32 ISP_LSH20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_LSH); }
s32 ISP_LSH20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &g_lsh20Desc, dumpMask); }
