// The sensor and motor models of the simulated board, one per catalogue model. Each decodes the
// registers that set its frame length, exposure lines and analog gain the way the part does.
#include <array>
#include <cmath>
#include <cstring>

#include "sim_sensor_model.h"

namespace {

u32 Clamp_Non_Negative(s64 v) { return v < 0 ? 0 : v > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<u32>(v); }

// ---- Power sequences: (line, level) in sending order ----

const sim_power_step_t k_ov5647PowerUp[] = {{6, 0}};
// ov08d10 and the three ov138xx share their board's power sequence.
const sim_power_step_t k_ovPowerUp[] = {{6, 0}, {5, 0}, {4, 1}, {6, 1}, {5, 1}, {7, 1}};
const sim_power_step_t k_imx415PowerUp[] = {{4, 1}, {5, 0}, {5, 1}, {7, 1}};

// ---- Stream control ----

bool Ov_Streaming(const sim_reg_map_t &regs) { return (Sim_Reg(regs, 0x0100) & 1) != 0; }
bool Ov08d10_Streaming(const sim_reg_map_t &regs) { return (Sim_Reg(regs, 0x0A0) & 1) != 0; }  // page 0
// Standby (0x3000) and master stop (0x3002) both released.
bool Imx415_Streaming(const sim_reg_map_t &regs)
{
    return (Sim_Reg(regs, 0x3000) & 1) == 0 && (Sim_Reg(regs, 0x3002) & 1) == 0;
}
const sim_reg_default_t k_imx415Defaults[] = {{0x3000, 1}, {0x3002, 1}};

// ---- Exposure decoding ----

// OmniVision long exposure: 0x3500[3:0] 0x3501 0x3502[7:4] in lines.
u32 Ov_Long_Lines(const sim_reg_map_t &r)
{
    return (Sim_Reg(r, 0x3500) & 0xF) << 12 | (Sim_Reg(r, 0x3501) & 0xFF) << 4 | (Sim_Reg(r, 0x3502) & 0xFF) >> 4;
}

// Gain in 1/16 steps in 0x350A[1:0] 0x350B.
u32 Ov_Sixteenth_Gain(const sim_reg_map_t &r)
{
    return ((Sim_Reg(r, 0x350A) & 0x3) << 8 | (Sim_Reg(r, 0x350B) & 0xFF)) * 64;
}

void Ov5647_Decode(const sim_reg_map_t &r, sim_sensor_exposure_t *out)
{
    out->frameLength = (Sim_Reg(r, 0x380E) & 0xFF) << 8 | (Sim_Reg(r, 0x380F) & 0xFF);
    out->lines[SIM_SENSOR_EXP_LONG] = Ov_Long_Lines(r);
    out->gains[SIM_SENSOR_EXP_LONG] = Ov_Sixteenth_Gain(r);
}

u32 Ov138xx_Frame_Length(const sim_reg_map_t &r)
{
    return (Sim_Reg(r, 0x380E) & 0x7F) << 8 | (Sim_Reg(r, 0x380F) & 0xFF);
}

// ov13858 / ov13855: gain / 8 = 0x3508 x 256 + 0x3509.
void Ov13858_Decode(const sim_reg_map_t &r, sim_sensor_exposure_t *out)
{
    out->frameLength = Ov138xx_Frame_Length(r);
    out->lines[SIM_SENSOR_EXP_LONG] = Ov_Long_Lines(r);
    out->gains[SIM_SENSOR_EXP_LONG] = ((Sim_Reg(r, 0x3508) & 0xFF) << 8 | (Sim_Reg(r, 0x3509) & 0xFF)) * 8;
}

void Ov13850_Decode(const sim_reg_map_t &r, sim_sensor_exposure_t *out)
{
    out->frameLength = Ov138xx_Frame_Length(r);
    out->lines[SIM_SENSOR_EXP_LONG] = Ov_Long_Lines(r);
    out->gains[SIM_SENSOR_EXP_LONG] = Ov_Sixteenth_Gain(r);
}

// ov08d10, page 1: frame length 0x0B-0x0D, exposure in half lines 0x02-0x04, gain code 0x24 with
// 16 = 1x in 1/16 steps.
void Ov08d10_Decode(const sim_reg_map_t &r, sim_sensor_exposure_t *out)
{
    out->frameLength = Sim_Reg_Bytes(r, 0x10B, 0x10C, 0x10D);
    out->lines[SIM_SENSOR_EXP_LONG] = Sim_Reg_Bytes(r, 0x102, 0x103, 0x104) >> 1;
    out->gains[SIM_SENSOR_EXP_LONG] = Clamp_Non_Negative(1024 + 64 * (static_cast<s64>(Sim_Reg(r, 0x124) & 0xFF) - 16));
}

// imx415: VMAX 0x3024-0x3026 (20 bits), shutter SHR0 0x3050-0x3052; the exposure runs from SHR0
// to the end of the frame. Gain code 0x3090-0x3091 with 20 = 1x and 48/1024 per step.
void Imx415_Decode(const sim_reg_map_t &r, sim_sensor_exposure_t *out)
{
    const u32 vmax = Sim_Reg_Bytes(r, 0x3026, 0x3025, 0x3024) & 0xFFFFF;
    const u32 shr0 = Sim_Reg_Bytes(r, 0x3052, 0x3051, 0x3050) & 0xFFFFF;
    const u32 code = (Sim_Reg(r, 0x3091) & 0x7) << 8 | (Sim_Reg(r, 0x3090) & 0xFF);
    out->frameLength = vmax;
    out->lines[SIM_SENSOR_EXP_LONG] = Clamp_Non_Negative(static_cast<s64>(vmax) - shr0 - 1);
    out->gains[SIM_SENSOR_EXP_LONG] = Clamp_Non_Negative(1024 + 48 * (static_cast<s64>(code) - 20));
}

// Dummy: gain index k in 0.3 dB steps, gain = round(1024 x 10^(0.3 k / 20)).
constexpr u32 k_dummyGainNum = 256;

u32 Dummy_Gain(u32 index)
{
    static const std::array<u32, k_dummyGainNum> table = [] {
        std::array<u32, k_dummyGainNum> t{};
        for (u32 k = 0; k < k_dummyGainNum; ++k)
            t[k] = static_cast<u32>(std::lround(1024.0 * std::pow(10.0, 0.3 * k / 20.0)));
        return t;
    }();
    return table[index & 0xFF];
}

// Readout offsets that mark the dummy's line-interleaved HDR modes.
constexpr u32 k_dummyDol2Rhs1 = 509;
constexpr u32 k_dummyDol3Rhs1 = 805;
// A line-interleaved frame reads its exposures out over two (DOL2) or four (DOL3) frame lengths.
// DOL2 runs its own timing, 15 frames a second at two frame lengths of 1406 lines; DOL3 (7.5 at four
// of 1125) and the single-exposure modes share the first mode row's line time.
constexpr double k_dummyDol2LineTime = 1.0 / (15.0 * 2 * 1406);

// Normal: VMAX 0x3018-0x301A, shutter SHS 0x3020-0x3021, long lines VMAX - SHS - 1.
// DOL2 (RHS1 = 509): SHS1 0x3024-0x3026 over two frame lengths, SHS2 0x3020-0x3022 before RHS1.
// DOL3 (RHS1 = 805): SHS1 0x3028-0x302A over four frame lengths, SHS2 before RHS1, SHS3
// 0x3024-0x3026 before RHS2 0x3034-0x3036. Gains: long 0x3014; with individual gains (0x3010
// bit 6) middle 0x30F2 and short 0x30F6, else the long gain for all.
void Dummy_Decode(const sim_reg_map_t &r, sim_sensor_exposure_t *out)
{
    const s64 vmax = Sim_Reg_Bytes(r, 0x301A, 0x3019, 0x3018);
    const s64 rhs1 = Sim_Reg_Bytes(r, 0x3032, 0x3031, 0x3030);
    const u32 gainLong = Dummy_Gain(Sim_Reg(r, 0x3014));
    const bool individual = (Sim_Reg(r, 0x3010) & 0x40) != 0;
    out->frameLength = static_cast<u32>(vmax);
    out->gains[SIM_SENSOR_EXP_LONG] = gainLong;
    if (rhs1 == k_dummyDol2Rhs1) {
        out->frameLength = static_cast<u32>(2 * vmax);
        out->lineTime = k_dummyDol2LineTime;
        out->lines[SIM_SENSOR_EXP_LONG] = Clamp_Non_Negative(2 * vmax - Sim_Reg_Bytes(r, 0x3026, 0x3025, 0x3024) - 1);
        out->lines[SIM_SENSOR_EXP_MID] = Clamp_Non_Negative(rhs1 - 1 - Sim_Reg_Bytes(r, 0x3022, 0x3021, 0x3020));
        out->gains[SIM_SENSOR_EXP_MID] = individual ? Dummy_Gain(Sim_Reg(r, 0x30F2)) : gainLong;
    } else if (rhs1 == k_dummyDol3Rhs1) {
        const s64 rhs2 = Sim_Reg_Bytes(r, 0x3036, 0x3035, 0x3034);
        out->frameLength = static_cast<u32>(4 * vmax);
        out->lines[SIM_SENSOR_EXP_LONG] = Clamp_Non_Negative(4 * vmax - Sim_Reg_Bytes(r, 0x302A, 0x3029, 0x3028) - 1);
        out->lines[SIM_SENSOR_EXP_MID] = Clamp_Non_Negative(rhs1 - 1 - Sim_Reg_Bytes(r, 0x3022, 0x3021, 0x3020));
        out->lines[SIM_SENSOR_EXP_SHORT] = Clamp_Non_Negative(rhs2 - 1 - Sim_Reg_Bytes(r, 0x3026, 0x3025, 0x3024));
        out->gains[SIM_SENSOR_EXP_MID] = individual ? Dummy_Gain(Sim_Reg(r, 0x30F2)) : gainLong;
        out->gains[SIM_SENSOR_EXP_SHORT] = individual ? Dummy_Gain(Sim_Reg(r, 0x30F6)) : gainLong;
    } else {
        const s64 shs = (Sim_Reg(r, 0x3021) & 0xFF) << 8 | (Sim_Reg(r, 0x3020) & 0xFF);
        out->lines[SIM_SENSOR_EXP_LONG] = Clamp_Non_Negative(vmax - shs - 1);
    }
}

// ---- Modes, by the output-size registers ----

const sim_sensor_mode_row_t k_ov5647Modes[] = {{2592, 1944, 30, 2860}, {1280, 720, 30, 1620}};
// Page 2: height 0x34-0x35, width 0x36-0x37. 3264 x 2160 is read out through the 3264 x 2448 window.
const sim_sensor_mode_row_t k_ov08d10Modes[] = {{3264, 2448, 30, 2608}, {1920, 1080, 30, 2504}};
// PIX_HWIDTH 0x3042-0x3043, PIX_VWIDTH 0x3046-0x3047 (counts two per output line).
const sim_sensor_mode_row_t k_imx415Modes[] = {{1920, 2160, 30, 2250, 1080}, {3264, 4320, 30, 3360, 2160}};
// 3264 x 2160 is read out through the full 4224 x 3136 window.
const sim_sensor_mode_row_t k_ov13858Modes[] = {{4224, 3136, 30, 3214}, {1920, 1080, 30, 1608}};
const sim_sensor_mode_row_t k_ov13850Modes[] = {{4224, 3136, 30, 3328}, {1920, 1080, 30, 3328}};
// The virtual sensor runs at its first mode's timing.
const sim_sensor_mode_row_t k_dummyModes[] = {{1920, 1080, 30, 1125}};

template <size_t N>
constexpr u32 Count(const sim_sensor_mode_row_t (&)[N])
{
    return static_cast<u32>(N);
}

#define SIM_POWER(steps) steps, static_cast<u32>(sizeof steps / sizeof steps[0])
#define SIM_NO_POWER nullptr, 0
#define SIM_OV_SIZE_KEYS {0x3808, 0x3809}, {0x380A, 0x380B}

const sim_sensor_model_t k_sensorModels[] = {
    {"ov5647", 0x36, 2, 1, 0x300A, 0x56, SIM_POWER(k_ov5647PowerUp), nullptr, 0, SIM_REG_NONE, SIM_REG_NONE,
     SIM_REG_NONE, 0, Ov_Streaming, Ov5647_Decode, SIM_OV_SIZE_KEYS, k_ov5647Modes, Count(k_ov5647Modes)},
    {"dummy", 0x1A, 2, 1, 0x31DC, 0x0E, SIM_NO_POWER, nullptr, 0, SIM_REG_NONE, 0x3001, SIM_REG_NONE, 0, nullptr,
     Dummy_Decode, {SIM_REG_NONE, SIM_REG_NONE}, {SIM_REG_NONE, SIM_REG_NONE}, k_dummyModes, Count(k_dummyModes)},
    {"ov08d10", 0x10, 1, 1, 0x000, 0x56, SIM_POWER(k_ovPowerUp), nullptr, 0, 0xFD, SIM_REG_NONE, 0x101, 1,
     Ov08d10_Streaming, Ov08d10_Decode, {0x236, 0x237}, {0x234, 0x235}, k_ov08d10Modes, Count(k_ov08d10Modes)},
    {"imx415", 0x1A, 2, 1, 0x311A, 0xE0, SIM_POWER(k_imx415PowerUp), k_imx415Defaults, 2, SIM_REG_NONE, 0x3001,
     SIM_REG_NONE, 0, Imx415_Streaming, Imx415_Decode, {0x3043, 0x3042}, {0x3047, 0x3046}, k_imx415Modes,
     Count(k_imx415Modes)},
    {"ov13858", 0x10, 2, 1, 0x300B, 0xD8, SIM_POWER(k_ovPowerUp), nullptr, 0, SIM_REG_NONE, SIM_REG_NONE,
     SIM_REG_NONE, 0, Ov_Streaming, Ov13858_Decode, SIM_OV_SIZE_KEYS, k_ov13858Modes, Count(k_ov13858Modes)},
    {"ov13855", 0x36, 2, 1, 0x300C, 0x55, SIM_POWER(k_ovPowerUp), nullptr, 0, SIM_REG_NONE, SIM_REG_NONE,
     SIM_REG_NONE, 0, Ov_Streaming, Ov13858_Decode, SIM_OV_SIZE_KEYS, k_ov13858Modes, Count(k_ov13858Modes)},
    {"ov13850", 0x10, 2, 1, 0x300A, 0xD8, SIM_POWER(k_ovPowerUp), nullptr, 0, SIM_REG_NONE, SIM_REG_NONE,
     SIM_REG_NONE, 0, Ov_Streaming, Ov13850_Decode, SIM_OV_SIZE_KEYS, k_ov13850Modes, Count(k_ov13850Modes)},
};

// The dw9714 is driven in direct mode (no ringing control): its spring rings a little before it
// settles. The vm149c's module damps its coil: it creeps in without overshoot.
const sim_motor_model_t k_motorModels[] = {{"dw9714", 0x0C, 15.0, 0.4}, {"vm149c", 0x28, 12.0, 1.0}};

}  // namespace

const sim_sensor_model_t *Sim_Sensor_Find_Model(const char *name)
{
    if (name == nullptr) return nullptr;
    for (const auto &m : k_sensorModels)
        if (strcmp(m.name, name) == 0) return &m;
    return nullptr;
}

const sim_motor_model_t *Sim_Motor_Find_Model(const char *name)
{
    if (name == nullptr) return nullptr;
    for (const auto &m : k_motorModels)
        if (strcmp(m.name, name) == 0) return &m;
    return nullptr;
}
