// CMB block: start values by HDR mode, the per-frame merge set-up and the parameter events.
#include "cmb/cmb20/isp_cmb20.h"

#include <algorithm>
#include <cstring>

#include "iq_utils.h"
#include "isp_common.h"
#include "isp_hw_if.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_CMB;
const isp_submod_desc_t k_desc = {
    ISP_MOD_CMB, k_logBit, k_logBit, sizeof(isp_cmb20_t), CMB_REG_BASE, CMB_REG_NUM, CMB_REG_NUM, CMB_REG_NUM, 0, 0,
};

constexpr u32 k_one = 4096;
constexpr u32 k_thrOpen = 4095;      // threshold that keeps a stage merging
constexpr u32 k_thrClosed = 0x1001;  // -4095: the stage takes the later exposure only
constexpr u32 k_npOpen = 65535;
constexpr u32 k_blcNum = 20;

enum stage_t : u32 { LM = 0, MS = 1, SVS = 2 };

isp_cmb20_t *Obj(isp_ctx_t *ctx) { return ctx != nullptr ? reinterpret_cast<isp_cmb20_t *>(ctx->modules[ISP_MOD_CMB]) : nullptr; }

struct words {
    u32 *w;
    u32 &operator[](u32 k) const { return w[k]; }
};

// Ratio term of a stage: LM bits 0-12 of word 1, MS bits 16-28 of word 1, SVS bits 0-12 of word 2.
void Set_Term(words r, u32 s, u32 v)
{
    if (s == LM) ISP_Field_Set(&r[1], 0, 13, v);
    if (s == MS) ISP_Field_Set(&r[1], 16, 13, v);
    if (s == SVS) ISP_Field_Set(&r[2], 0, 13, v);
}
u32 Get_Term(words r, u32 s)
{
    return s == LM ? ISP_Field_Get(r[1], 0, 13) : s == MS ? ISP_Field_Get(r[1], 16, 13) : ISP_Field_Get(r[2], 0, 13);
}
void Set_Thr(words r, u32 s, u32 t1, u32 t2)
{
    ISP_Field_Set(&r[19 + s], 0, 13, t1);
    ISP_Field_Set(&r[19 + s], 16, 13, t2);
}
void Set_Np(words r, u32 s, u32 v) { ISP_Field_Set(&r[22 + s], 0, 16, v); }
void Set_Move(words r, u32 s, u32 v) { ISP_Field_Set(&r[25 + s], 0, 18, v); }

// One stage passed through: term 4096, thresholds t, np 65535, move 0.
void Open_Stage(words r, u32 s, u32 thr)
{
    Set_Term(r, s, k_one);
    Set_Thr(r, s, thr, thr);
    Set_Np(r, s, k_npOpen);
    Set_Move(r, s, 0);
}

bool Two_Exposures(u32 mode) { return mode == 1 || mode == 3; }
bool Three_Exposures(u32 mode) { return mode == 2 || mode == 4; }

const u32 *Blc_Table(const isp_info_t *info)
{
    if (info->pTuneIsp != nullptr && info->pTuneIsp->blc.blcTuneEnable == 1)
        return reinterpret_cast<const u32 *>(&info->pTuneIsp->blc.blcGainInterpTab);
    return info->pCalib != nullptr ? reinterpret_cast<const u32 *>(&info->pCalib->blc.calBlcGainTab) : nullptr;
}

// The gain a black-level row is chosen by: near the sensor's maximum the ISP gain counts too. In 64
// bits: the product passes 2^32 long before the sum is shifted back.
u32 Blc_Key(const isp_info_t *info, u32 gain)
{
    if (gain < static_cast<u64>(info->maxSensorGain) * 90u / 100u) return gain;
    const u64 key = (static_cast<u64>(gain) * info->aeDigitalGain + 2048u) >> 12;
    return key > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(key);
}

void Blc_Row(const isp_info_t *info, u32 gain, u32 *row)
{
    memset(row, 0, k_blcNum * sizeof(u32));
    const u32 *tab = Blc_Table(info);
    if (tab != nullptr) Calculate_Dynamic_Parameters(row, tab, k_blcNum, Blc_Key(info, gain), 1);
}

void Blc_Rows(const isp_info_t *info, u32 (*rows)[k_blcNum])
{
    for (u32 e = 0; e < 3; ++e) Blc_Row(info, info->sensorGain[e], rows[e]);
}

// Words 12-15: an output black level per channel, << 4 into bits 0-23.
void Set_Out_Blc(words r, const u32 *four)
{
    for (u32 c = 0; c < 4; ++c) ISP_Field_Set(&r[12 + c], 0, 24, four[c] << 4);
}
u32 Sum4(const u32 *four) { return four[0] + four[1] + four[2] + four[3]; }

// D(n, d): rounded quotient, n for d = 0; 64-bit so the rounding sum never wraps.
u64 Div_Round(u64 n, u64 d) { return d == 0 ? n : (n + d / 2u) / d; }
u64 K_Of(u32 t) { return t == 0 ? (1ull << 20) : ((1ull << 20) + t / 2u) / t; }

void Apply_Defaults(words r, u32 mode)
{
    if (mode == 0 || mode > 5) {
        for (u32 s : {LM, MS, SVS}) Open_Stage(r, s, k_thrOpen);
    } else if (Two_Exposures(mode)) {
        for (u32 s : {MS, SVS}) Open_Stage(r, s, k_thrOpen);
    } else if (Three_Exposures(mode)) {
        Open_Stage(r, SVS, k_thrOpen);
    }
}

// Forced outputs 1..9: which stages pass (thresholds 4095) and which close (-4095).
void Apply_Out_Mode(words r, u32 outMode)
{
    struct row {
        s8 st[3];  // 0: untouched, 1: open (4095), 2: closed (-4095)
    };
    static constexpr row k_rows[10] = {
        {{0, 0, 0}}, {{1, 1, 1}}, {{2, 1, 1}}, {{2, 2, 1}}, {{2, 2, 2}},
        {{0, 1, 1}}, {{2, 0, 1}}, {{2, 2, 0}}, {{0, 0, 1}}, {{2, 0, 0}},
    };
    if (outMode == 0 || outMode > 9) return;
    for (u32 s = 0; s < 3; ++s) {
        const s8 v = k_rows[outMode].st[s];
        if (v != 0) Open_Stage(r, s, v == 1 ? k_thrOpen : k_thrClosed);
    }
}

// ---- Parameter events ----

struct cmb_field {
    u32 id;
    const char *field;  // logged
    const char *reg;    // register name: offset after the last '_'
    u8 shift;
    u8 width;
    s32 max;     // 0: thresholds, cut to 13 bits without a limit
    u8 signedRead;
};

constexpr cmb_field k_fields[] = {
    {0x30A03, "r_cmb_alpha_out_mode", "cmb_cmb_reg_00", 8, 2, 3, 0},
    {0x30A0B, "r_cmb_np_mult_lm", "cmb_cmb_reg_58", 0, 16, 65535, 0},
    {0x30A0C, "r_cmb_np_mult_ms", "cmb_cmb_reg_5c", 0, 16, 65535, 0},
    {0x30A0D, "r_cmb_np_mult_svs", "cmb_cmb_reg_60", 0, 16, 65535, 0},
    {0x30A0E, "r_cmb_move_mult_lm", "cmb_cmb_reg_64", 0, 18, 262143, 0},
    {0x30A0F, "r_cmb_move_mult_ms", "cmb_cmb_reg_68", 0, 18, 262143, 0},
    {0x30A10, "r_cmb_move_mult_svs", "cmb_cmb_reg_6c", 0, 18, 262143, 0},
    {0x30A14, "r_cmb_static_thresh1_lm", "cmb_cmb_reg_4c", 0, 13, 0, 1},
    {0x30A15, "r_cmb_static_thresh2_lm", "cmb_cmb_reg_4c", 16, 13, 0, 1},
    {0x30A16, "r_cmb_static_thresh1_ms", "cmb_cmb_reg_50", 0, 13, 0, 1},
    {0x30A17, "r_cmb_static_thresh2_ms", "cmb_cmb_reg_50", 16, 13, 0, 1},
    {0x30A18, "r_cmb_static_thresh1_svs", "cmb_cmb_reg_54", 0, 13, 0, 1},
    {0x30A19, "r_cmb_static_thresh2_svs", "cmb_cmb_reg_54", 16, 13, 0, 1},
    {0x30A1A, "r_cmb_blacklevel_long_0_", "cmb_cmb_reg_10", 0, 16, 4095, 0},
    {0x30A1B, "r_cmb_blacklevel_long_1_", "cmb_cmb_reg_10", 16, 16, 4095, 0},
    {0x30A1C, "r_cmb_blacklevel_long_2_", "cmb_cmb_reg_14", 0, 16, 4095, 0},
    {0x30A1D, "r_cmb_blacklevel_long_3_", "cmb_cmb_reg_14", 16, 16, 4095, 0},
    {0x30A1E, "r_cmb_blacklevel_medium_0_", "cmb_cmb_reg_18", 0, 12, 4095, 0},
    {0x30A1F, "r_cmb_blacklevel_medium_1_", "cmb_cmb_reg_18", 16, 12, 4095, 0},
    {0x30A20, "r_cmb_blacklevel_medium_2_", "cmb_cmb_reg_1c", 0, 12, 4095, 0},
    {0x30A21, "r_cmb_blacklevel_medium_3_", "cmb_cmb_reg_1c", 16, 12, 4095, 0},
    {0x30A22, "r_cmb_blacklevel_short_0_", "cmb_cmb_reg_20", 0, 12, 4095, 0},
    {0x30A23, "r_cmb_blacklevel_short_1_", "cmb_cmb_reg_20", 16, 12, 4095, 0},
    {0x30A24, "r_cmb_blacklevel_short_2_", "cmb_cmb_reg_24", 0, 12, 4095, 0},
    {0x30A25, "r_cmb_blacklevel_short_3_", "cmb_cmb_reg_24", 16, 12, 4095, 0},
    {0x30A26, "r_cmb_blacklevel_vshort_0_", "cmb_cmb_reg_28", 0, 12, 4095, 0},
    {0x30A27, "r_cmb_blacklevel_vshort_1_", "cmb_cmb_reg_28", 16, 12, 4095, 0},
    {0x30A28, "r_cmb_blacklevel_vshort_2_", "cmb_cmb_reg_2c", 0, 12, 4095, 0},
    {0x30A29, "r_cmb_blacklevel_vshort_3_", "cmb_cmb_reg_2c", 16, 12, 4095, 0},
};

s32 Evt_Field(isp_ctx_t *ctx, const cmb_field &f, node_event_t *evt)
{
    s32 offset = ISP_FE_Reg_Offset(f.reg);
    if (offset < 0 || offset >= static_cast<s32>(4 * CMB_REG_NUM)) {
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_ERR, "register name is wrong: %s", f.reg);
        offset = 0;
    }
    const u32 addr = CMB_REG_BASE + static_cast<u32>(offset);
    u32 *word = ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_CMB], addr);
    if (word == nullptr) return RET_BAD_VALUE;
    if (evt->dirt == META_EVT_DIRT_READ) {
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_CFG, "%s: read val: 0x%x", f.field, *word);
        const u32 v = ISP_Field_Get(*word, f.shift, f.width);
        evt->data = f.signedRead != 0 ? ISP_HW_Signed_Value_Adjust_To_32Bits(v, 4095) : v;
        return RET_OK;
    }
    u32 value = evt->data;
    if (f.max != 0) {
        value = static_cast<u32>(ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 0, f.max));
        evt->data = value;
    }
    ISP_Field_Set(word, f.shift, f.width, value);  // thresholds: two's complement cut to 13 bits
    ISP_Write_Register(addr, *word);
    ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_CFG, "%s: write :0x%x 0x%x offset %d", f.field, addr, *word, offset);
    return RET_OK;
}

s32 Evt_Out_Mode(isp_ctx_t *ctx, node_event_t *evt)
{
    isp_cmb20_t *o = Obj(ctx);
    if (evt->dirt == META_EVT_DIRT_READ) {
        evt->data = o->outMode;
        return RET_OK;
    }
    const u32 *w0 = ISP_Submod_Word(ctx, &o->common, CMB_REG_BASE);
    if (w0 != nullptr && (*w0 & 1u) != 0) {
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_WARN, "Please don't bypass CMB before set cmb debug out mode!!!");
        return RET_OK;
    }
    if (ctx->info->hdrMode == 0) {
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_WARN, "Current mode(%d) isn't HDR mode!!!", ctx->info->hdrMode);
        return RET_OK;
    }
    const s32 v = ISP_FE_Evt_Limit(k_logBit, static_cast<s32>(evt->data), 0, 9);
    evt->data = static_cast<u32>(v);
    o->outMode = static_cast<u8>(v);
    return RET_OK;
}

}  // namespace

u32 ISP_CMB20_Term(u64 q)
{
    if (q == 0) return k_one;
    return static_cast<u32>(std::min<u64>((q / 2u + (1ull << 22)) / q, k_one));
}

u32 ISP_CMB20_Blc_Sum(const isp_ctx_t *pCtx, u32 hdrMode)
{
    const isp_submod_t *mod = pCtx != nullptr ? pCtx->modules[ISP_MOD_CMB] : nullptr;
    // A placeholder entry is a bare block record: only CMB's own object has the sums.
    if (mod == nullptr || mod->Destroy != ISP_CMB20_Destroy) return 0;
    const auto *o = reinterpret_cast<const isp_cmb20_t *>(mod);
    if (Two_Exposures(hdrMode)) return o->blcSumMedium;
    if (Three_Exposures(hdrMode) || hdrMode == 5) return o->blcSumShort;
    return 0;
}

s32 ISP_CMB20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *m = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &m);
    if (ret != RET_OK) return ret;
    m->Query = ISP_CMB_Query;
    m->Preinitial = ISP_CMB20_Preinitial;
    m->Initial = ISP_CMB20_Initial;
    m->Execute = ISP_CMB20_Execute;
    m->Handle_Evt = ISP_CMB20_Handle_Evt;
    m->Destroy = ISP_CMB20_Destroy;
    m->Dumping = ISP_CMB20_Dumping;
    return RET_OK;
}

s32 ISP_CMB_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_CMB20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_CMB20_Initial(isp_ctx_t *pCtx)
{
    isp_cmb20_t *o = Obj(pCtx);
    if (o == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    u32 *base = ISP_Submod_Word(pCtx, &o->common, CMB_REG_BASE);
    if (base == nullptr) return RET_BAD_VALUE;
    const words r{base};
    const u32 mode = pCtx->info->hdrMode;
    r[0] |= 1u;
    ISP_Field_Set(&r[31], 16, 13, 0);
    const tune_isp_cmb_v1_t *t = pCtx->info->pTuneIsp != nullptr ? &pCtx->info->pTuneIsp->cmb : nullptr;
    if (mode <= 5) {
        if (!Two_Exposures(mode)) Set_Term(r, LM, k_one);
        Set_Term(r, MS, k_one);
        Set_Term(r, SVS, k_one);
        if (mode == 0) {
            for (u32 s : {LM, MS, SVS}) {
                Set_Thr(r, s, k_thrOpen, k_thrOpen);
                Set_Np(r, s, k_npOpen);
                Set_Move(r, s, 0);
            }
            ISP_Submod_Set_Bypass_Mode(pCtx, ISP_MOD_CMB, 1);
        } else {
            const bool three = !Two_Exposures(mode);
            Set_Thr(r, LM, t != nullptr ? t->cmbThresh1Lm : 0u, t != nullptr ? t->cmbThresh2Lm : 0u);
            if (three)
                Set_Thr(r, MS, t != nullptr ? t->cmbThresh1Ms : 0u, t != nullptr ? t->cmbThresh2Ms : 0u);
            else
                Set_Thr(r, MS, k_thrOpen, k_thrOpen);
            Set_Thr(r, SVS, k_thrOpen, k_thrOpen);
            Set_Np(r, LM, 16);
            Set_Np(r, MS, three ? 16u : k_npOpen);
            Set_Np(r, SVS, k_npOpen);
            Set_Move(r, LM, t != nullptr ? t->cmbMovLmMult : 0u);
            Set_Move(r, MS, three && t != nullptr ? t->cmbMovMsMult : 0u);
            Set_Move(r, SVS, mode == 5 && t != nullptr ? t->cmbMovMsMult : 0u);
        }
    }
    const s32 ret = ISP_Submod_Initial_Batch(pCtx, &k_desc);
    ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_CFG, "CID:%d,FrameN:%6d, thresh1_lm:%d, thresh2_lm:%d", pCtx->camId,
                   pCtx->frameNum, ISP_Field_Get(r[19], 0, 13), ISP_Field_Get(r[19], 16, 13));
    return ret;
}

s32 ISP_CMB20_Execute(isp_ctx_t *pCtx)
{
    isp_cmb20_t *o = Obj(pCtx);
    if (o == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    u32 *base = ISP_Submod_Word(pCtx, &o->common, CMB_REG_BASE);
    if (base == nullptr) return RET_BAD_VALUE;
    const words r{base};
    const isp_info_t *info = pCtx->info;
    ISP_Field_Set(&r[0], 0, 1, ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_CMB));
    if (ISP_Submod_Get_Manual_Mode(pCtx, ISP_MOD_CMB) != 1) {
        const u32 mode = info->hdrMode;
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_INFO,
                       "CID:%d, luxIdx:%3d, triggerGain:%6d, SensorGain:%6d,%6d,%6d,ispGain:%6d,maxSensorGain:%6d",
                       pCtx->camId, info->luxIndex, info->triggerGain, info->sensorGain[0], info->sensorGain[1],
                       info->sensorGain[2], info->aeDigitalGain, info->maxSensorGain);
        const tune_isp_cmb_v1_t *t = info->pTuneIsp != nullptr ? &info->pTuneIsp->cmb : nullptr;
        if (t != nullptr) {
            u32 lut[128] = {};
            Calculate_Dynamic_Parameters(lut, reinterpret_cast<const u32 *>(&t->cmbLutTab), 128, info->triggerGain, 1);
            for (u32 k = 0; k < 32; ++k)
                r[32 + k] = (lut[4 * k] & 0xFFu) | ((lut[4 * k + 1] & 0xFFu) << 8) | ((lut[4 * k + 2] & 0xFFu) << 16) |
                            ((lut[4 * k + 3] & 0xFFu) << 24);
            u32 g[8] = {};
            u32 lux[6] = {};
            Calculate_Dynamic_Parameters(g, reinterpret_cast<const u32 *>(&t->cmbGainInterpTab), 8, info->triggerGain, 1);
            Calculate_Dynamic_Parameters(lux, reinterpret_cast<const u32 *>(&t->cmbLuxInterpTab), 6, info->luxIndex, 1);
            for (u32 s = 0; s < 3; ++s) Set_Thr(r, s, lux[2 * s], lux[2 * s + 1]);
            Set_Np(r, LM, g[0]);
            Set_Np(r, MS, g[1]);
            Set_Np(r, SVS, g[2]);
            Set_Move(r, LM, g[4]);
            Set_Move(r, MS, g[5]);
            Set_Move(r, SVS, g[3]);
        }
        u32 bl[3][k_blcNum];
        Blc_Rows(info, bl);
        const u32 *normal = &bl[0][0];
        const u32 *dolL = &bl[0][8];
        const u32 *dolM = &bl[1][12];
        const u32 *dolS = &bl[2][16];
        if (mode == 0) {
            ISP_Field_Set(&r[4], 0, 16, normal[0] >> 8);
            ISP_Field_Set(&r[4], 16, 16, normal[1] >> 8);
            ISP_Field_Set(&r[5], 0, 16, normal[2] >> 8);
            ISP_Field_Set(&r[5], 16, 16, normal[3] >> 8);
            Set_Out_Blc(r, normal);
        } else if (mode <= 5) {
            ISP_Field_Set(&r[4], 0, 16, dolL[0] >> 8);
            ISP_Field_Set(&r[4], 16, 16, dolL[1] >> 8);
            ISP_Field_Set(&r[5], 0, 16, dolL[2] >> 8);
            ISP_Field_Set(&r[5], 16, 16, dolL[3] >> 8);
            for (u32 c = 0; c < 4; ++c) {
                const u32 w = c / 2, sh = (c % 2) * 16;
                ISP_Field_Set(&r[6 + w], sh, 12, dolM[c] >> 8);
                ISP_Field_Set(&r[8 + w], sh, 12, dolS[c] >> 8);
                ISP_Field_Set(&r[10 + w], sh, 12, dolS[c] >> 8);
            }
        } else {
            Set_Out_Blc(r, normal);
        }
        // The q products and quotients in 64 bits: ratios of 16 and more pass 2^32 in 32.
        const u64 lmR = info->expRatio[0], msR = info->expRatio[1], svsR = info->expRatio[2];
        if (Two_Exposures(mode)) {
            Set_Out_Blc(r, dolM);
            o->blcSumMedium = 4u * Sum4(dolM);
            Set_Term(r, LM, ISP_CMB20_Term((lmR * 1024u + 2048u) >> 12));
        } else if (Three_Exposures(mode)) {
            Set_Out_Blc(r, dolS);
            o->blcSumShort = 4u * Sum4(dolS);
            const u64 qMs = (msR * 1024u + 2048u) >> 12;
            const u64 qLm = (lmR * qMs + 2048u) >> 12;
            Set_Term(r, MS, ISP_CMB20_Term(qMs));
            Set_Term(r, LM, static_cast<u32>(std::min<u64>(Div_Round(qMs * 4096u, qLm), k_one)));
        } else if (mode == 5) {
            Set_Out_Blc(r, dolS);
            o->blcSumShort = 4u * Sum4(dolS);
            const u64 qSvs = (svsR * 1024u + 2048u) >> 12;
            const u64 qMs = (msR * qSvs + 2048u) >> 12;
            const u64 qLm = (lmR * qMs + 2048u) >> 12;
            Set_Term(r, SVS, ISP_CMB20_Term(qSvs));
            Set_Term(r, MS, static_cast<u32>(std::min<u64>(Div_Round(qSvs * 4096u, qMs), k_one)));
            Set_Term(r, LM, static_cast<u32>(std::min<u64>(Div_Round(qMs * 4096u, qLm), k_one)));
        }
        if (o->outMode == 0) {
            Apply_Defaults(r, mode);
        } else {
            Blc_Rows(info, bl);
            Apply_Out_Mode(r, o->outMode);
            if (o->outMode == 1) Set_Out_Blc(r, dolL);
            if (o->outMode == 2) Set_Out_Blc(r, dolM);
            if (o->outMode == 3) Set_Out_Blc(r, dolS);
            if (o->outMode == 4) {
                // Very short only: the short-exposure levels at the fourth exposure's gain.
                u32 vs[k_blcNum];
                Blc_Row(info, info->sensorGain[3], vs);
                Set_Out_Blc(r, &vs[16]);
            }
        }
        const u64 kLm = K_Of(Get_Term(r, LM)), kMs = K_Of(Get_Term(r, MS)), kSvs = K_Of(Get_Term(r, SVS));
        u64 l = k_one, m = k_one;
        if (Two_Exposures(mode)) {
            l = Div_Round(1ull << 20, kLm);
        } else if (Three_Exposures(mode)) {
            l = Div_Round(1ull << 28, kLm * kMs);
            m = Div_Round(1ull << 20, kMs);
        } else if (mode == 5) {
            l = Div_Round(1ull << 36, kLm * kMs * kSvs);
            m = Div_Round(1ull << 28, kMs * kSvs);
        }
        ISP_Field_Set(&r[3], 0, 13, static_cast<u32>(l & 0x1FFFu));
        ISP_Field_Set(&r[3], 16, 13, static_cast<u32>(m & 0x1FFFu));
        for (u32 k = 16; k <= 18; ++k) {
            ISP_Field_Set(&r[k], 0, 12, info->wbGain[0] & 0xFFFu);
            ISP_Field_Set(&r[k], 16, 12, info->wbGain[2] & 0xFFFu);
        }
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_INFO,
                       "CID:%d, FrameN:%6d, actualRatio:(%5.2f,%5.2f,%5.2f), expratio_regs(%d, %d, %d), blend_l_m(%d, %d)",
                       pCtx->camId, pCtx->frameNum, info->expRatio[0] / 4096.0, info->expRatio[1] / 4096.0,
                       info->expRatio[2] / 4096.0, Get_Term(r, LM), Get_Term(r, MS), Get_Term(r, SVS),
                       static_cast<u32>(l & 0x1FFFu), static_cast<u32>(m & 0x1FFFu));
    }
    return ISP_Append_Batch_Cmd(pCtx->execPool, pCtx->frameNum + pCtx->frameDelay, ISP_Hw_Delay(pCtx), CMB_REG_NUM,
                                ISP_CMD_WRITE, CMB_REG_BASE, base, 0);
}

s32 ISP_CMB20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (pEvt->evtId < CMB_EVT_FIRST || pEvt->evtId > CMB_EVT_LAST) return RET_OK;
    return ISP_CMB20_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_CMB20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr || Obj(pCtx) == nullptr || pCtx->info == nullptr) {
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_CFG, "CMB event 0x%x, _CMB_START 0x%x", pEvt->evtId, 0x30A00u);
    if (pEvt->evtId == 0x30A01u) return ISP_Submod_Evt_Bypass(pCtx, &k_desc, pEvt);
    if (pEvt->evtId == 0x30A02u) return Evt_Out_Mode(pCtx, pEvt);
    for (const cmb_field &f : k_fields)
        if (f.id == pEvt->evtId) return Evt_Field(pCtx, f, pEvt);
    return ISP_Submod_Evt_Unserved(pEvt);
}

s32 ISP_CMB20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_CMB); }

s32 ISP_CMB20_Dumping(isp_ctx_t *pCtx, u64 dumpMask)
{
    isp_cmb20_t *o = Obj(pCtx);
    if (o == nullptr) return RET_BAD_VALUE;
    if ((dumpMask & Isp_Mod_Bit(ISP_MOD_CMB)) == 0) return RET_OK;
    for (u32 k = 0; k < CMB_REG_NUM; ++k) {
        const u32 addr = CMB_REG_BASE + 4u * k;
        const u32 *w = ISP_Submod_Word(pCtx, &o->common, addr);
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_VERB, "%-10lx  %-10ld\r\n", static_cast<unsigned long>(addr),
                       static_cast<long>(w != nullptr ? *w : 0u));
    }
    return RET_OK;
}
