// The first colour space conversion block.
#include "csc/csc_10/isp_csc_10.h"

#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "log.h"

namespace {

// Programs a colour space conversion block in two stages: Initial puts fixed coefficients into the
// low bits of four words, and Execute supplies gain-dependent parameters through the Store
// callback. Both edit words found by ISP_Submod_Word and leave the remaining steps to the common
// helpers, which take this descriptor. Create must run first, as it makes the module and installs
// its handlers; it installs none for events.
const isp_submod_desc_t k_desc = {
    ISP_MOD_CSC,     LOG_ISP_GROUP_CSC, LOG_ISP_GROUP_CSC, sizeof(isp_submod_t), ISP_CSC_BASE, ISP_CSC_REG_NUM,
    ISP_CSC_REG_NUM, ISP_CSC_REG_NUM,   0,                 0,
};

// Coefficients fixed at Initial: register and value of bits 0-10.
struct coef {
    u32 addr;
    u32 value;
};
// Each value fits the 11 bits it is given, whose maximum is 2047. The same four registers also
// appear in k_fields, but from bit 12 upwards, so the fixed and the tuned parts do not overwrite
// each other.
constexpr coef k_coefs[] = {{0x83C0180Cu, 1930}, {0x83C01810u, 1654}, {0x83C0181Cu, 1583}, {0x83C01820u, 2001}};

// Fields of the fifteen interpolated parameters in their table order (HiGain0..3, LoGain0..3,
// MaxGain, WeightU0..2, WeightV0..2): register, shift, width.
struct field {
    u32 addr;
    u32 shift;
    u32 width;
};
// The position in this array is the index into the interpolated row, so its order must match the
// tuning table. Entry 10, for example, goes to bits 4-12 of 0x83C01828 and entry 11 to bits 16-24
// of the same word.
constexpr field k_fields[15] = {
    {0x83C01810u, 12, 12}, {0x83C01814u, 12, 12}, {0x83C01818u, 12, 12}, {0x83C0181Cu, 12, 12},
    {0x83C01800u, 12, 12}, {0x83C01804u, 12, 12}, {0x83C01808u, 12, 12}, {0x83C0180Cu, 12, 12},
    {0x83C01830u, 0, 12},  {0x83C01820u, 12, 9},  {0x83C01828u, 4, 9},   {0x83C01828u, 16, 9},
    {0x83C0182Cu, 0, 9},   {0x83C0182Cu, 10, 9},  {0x83C0182Cu, 20, 9},
};

void Store(isp_ctx_t *ctx, isp_submod_t *mod, const u32 (*sw)[ISP_SUBMOD_PARAM_MAX], const u32 (*ip)[ISP_SUBMOD_PARAM_MAX])
{
    u32 *en = ISP_Submod_Word(ctx, mod, ISP_CSC_BASE);
    // The switch row has a single value, which lands in bit 24 of the base word.
    if (en != nullptr) ISP_Field_Set(en, 24, 1, sw[0][0]);
    for (u32 k = 0; k < 15; ++k) {
        u32 *w = ISP_Submod_Word(ctx, mod, k_fields[k].addr);
        // A parameter whose word cannot be found is skipped, and the others are still stored.
        if (w != nullptr) ISP_Field_Set(w, k_fields[k].shift, k_fields[k].width, ip[0][k]);
    }
}

}  // namespace

s32 ISP_CSC_10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    // Handlers are installed only once a module exists.
    if (ret != RET_OK) return ret;
    mod->Query = ISP_CSC_10_Query;
    mod->Preinitial = ISP_CSC_10_Preinitial;
    mod->Initial = ISP_CSC_10_Initial;
    mod->Execute = ISP_CSC_10_Execute;
    mod->Destroy = ISP_CSC_10_Destroy;
    mod->Dumping = ISP_CSC_10_Dumping;
    return RET_OK;
}

s32 ISP_CSC_10_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_CSC_10_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_CSC_10_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->modules[ISP_MOD_CSC] == nullptr) return RET_BAD_VALUE;
    // The coefficients are placed before the common initial step, whose result is the return
    // value. Execute does not write them again.
    for (const coef &c : k_coefs) {
        u32 *w = ISP_Submod_Word(pCtx, pCtx->modules[ISP_MOD_CSC], c.addr);
        if (w != nullptr) ISP_Field_Set(w, 0, 11, c.value);
    }
    return ISP_Submod_Initial_Batch(pCtx, &k_desc);
}

s32 ISP_CSC_10_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const tune_isp_params_t *tune = pCtx->info->pTuneIsp;
    isp_submod_exec_t ex = {};
    // With no tuning data the switch is 0 and no tables are registered, but the common Execute is
    // still called.
    ex.tuneSwitch = tune != nullptr ? tune->csp.cspTuneEnable : 0u;
    // Trigger gain is the only key here; there is no choice of lux index.
    ex.key = pCtx->info->triggerGain;
    if (tune != nullptr) {
        ex.switchNum = 1;
        // The lengths 1 and 15 match what Store reads: sw[0][0] and ip[0][0] to ip[0][14].
        ex.switchTab[0] = {reinterpret_cast<const u32 *>(&tune->csp.cspGainSwitchTab), 1};
        ex.interpNum = 1;
        ex.interpTab[0] = {reinterpret_cast<const u32 *>(&tune->csp.cspGainInterpTab), 15};
    }
    ex.Store = Store;
    ex.skipIsNothingToDo = 1;
    return ISP_Submod_Execute(pCtx, &k_desc, &ex);
}

s32 ISP_CSC_10_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_CSC); }
s32 ISP_CSC_10_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
