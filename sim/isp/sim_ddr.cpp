// The simulated ISP's DDR offline reader (see sim_ddr.h).
#include "isp/sim_ddr.h"

#include <algorithm>

#include "isp/sim_isp_internal.h"
#include "isp/sim_isp_test.h"
#include "mem/sim_mem.h"
#include "sim_node.h"

namespace {

// Turns the registers of the DDR read channels into frames: which slot and address a channel
// reads, how its samples become colour codes, and how long a frame lasts. Sim_Ddr_Next_Frame
// resolves a full image for channel 0, while Sim_Ddr_Read_Slot yields slot and address for any
// channel. Both advance the same per-channel counts, which the control-word hooks show and clear.
constexpr u32 k_readEn = 1u << 16;
constexpr u32 k_reset = 1u << 23;
constexpr u32 k_slotShift = 24;
constexpr double k_defaultPeriod = 1.0 / 30.0;

// Per read channel 0 to 3 (DAR0 is channel 0): frames read since its last reset, the slot of
// the last frame read, and whether a test froze its count.
u32 g_darReads[SIM_DDR_READ_CHANNELS] = {};
u32 g_darSlot[SIM_DDR_READ_CHANNELS] = {};
bool g_darFrozen[SIM_DDR_READ_CHANNELS] = {};

// Control words lie 48 bytes apart, so DAR0's + 48 gives 1. The modulo keeps the index inside the
// arrays for any address.
u32 Read_Channel(u32 ctrlAddr) { return ((ctrlAddr - SIM_REG_DAR0_CTRL) / 48u) % SIM_DDR_READ_CHANNELS; }

u32 Reg(u32 addr)
{
    u32 v = 0;
    Sim_Isp_Reg_Read(addr, &v);
    return v;
}

// Both ends are inclusive: 0x077F0000 has first 0 and last 1919, giving 1920. Reversed ends give
// 0, which Sim_Ddr_Next_Frame rejects.
u32 Crop_Size(u32 word)
{
    const u32 first = word & 0x1FFFu, last = (word >> 16) & 0x1FFFu;
    return last >= first ? last - first + 1u : 0u;
}

u32 Code_Of(const sim_ddr_frame_t &f, u32 x, u32 y)
{
    const u8 *line = f.data + static_cast<size_t>(y) * f.stride;
    if (f.format == 0) return static_cast<u32>(line[x]) << 2;
    const u32 v = static_cast<u32>(line[2 * x]) | (static_cast<u32>(line[2 * x + 1]) << 8);
    // Scales to 10 bits: at depth 12, 4095 >> 2 is 1023; at depth 8, 255 << 2 is 1020. The clamp
    // below catches container bits above the depth.
    const u32 code = f.depth >= 10 ? v >> (f.depth - 10) : v << (10 - f.depth);
    return std::min<u32>(code, 1023u);
}

}  // namespace

bool Sim_Ddr_Offline(void) { return (Reg(SIM_REG_VIN_WORK) & (1u << 7)) != 0; }

bool Sim_Ddr_Data_Running(void) { return (Reg(0x83C00B68u) & 3u) == 3u; }

double Sim_Ddr_Period(void)
{
    const sim_isp_state &s = Sim_Isp_State();
    const u32 total = Reg(SIM_REG_VIN_DDR_TOTAL);
    const u32 h = total & 0xFFFFu, v = total >> 16;
    double clock = s.vinLineClock;
    u32 aclk = 0, sclk = 0;
    if (clock <= 0 && Sim_Mem_Isp_Clock(&aclk, &sclk)) clock = sclk * 1e6;
    // For example, 2200 x 1125 at 74.25 MHz gives 1/30 s.
    double period = (h != 0 && v != 0 && clock > 0) ? static_cast<double>(h) * v / clock : k_defaultPeriod;
    const double maxFps = s.maxFps > 0 ? s.maxFps : 120.0;
    return std::max(period, 1.0 / maxFps);
}

sim_ddr_frame_t Sim_Ddr_Next_Frame(void)
{
    sim_ddr_frame_t f;
    const u32 ctrl = Sim_Isp_Reg_Stored(SIM_REG_DAR0_CTRL);
    const u32 start = Reg(SIM_REG_DAR0 + 0x10u);
    // The frame keeps its default source, the scene, and the count does not move.
    if ((ctrl & k_readEn) == 0 || start == 0) return f;
    const u32 wrap = (ctrl >> 8) & 0xFFu;
    // A frozen channel reads the slot it last read again.
    f.slot = (g_darFrozen[0] ? g_darSlot[0] : g_darReads[0]) % (wrap + 1u);
    f.stride = Reg(SIM_REG_DAR0 + 0x18u);
    f.format = ctrl & 0x1Fu;
    f.addr = start + f.slot * Reg(SIM_REG_DAR0 + 0x20u);
    f.width = Crop_Size(Reg(SIM_REG_VIN_CROP_X));
    f.height = Crop_Size(Reg(SIM_REG_VIN_CROP_Y));
    f.bayer = Reg(SIM_REG_TOP_BAYER) & 3u;
    f.depth = Sim_Isp_State().ddrSampleBits;
    // Slot and count are updated before the format check, so an unsupported frame uses up its slot
    // too.
    g_darSlot[0] = f.slot;
    if (!g_darFrozen[0]) ++g_darReads[0];
    const u32 bytesPerSample = f.format == 4 ? 2u : 1u;
    const u64 len = static_cast<u64>(f.stride) * f.height;
    // At least 2 x 2 pixels are needed because the samplers compute cells - 1 unsigned, which
    // would wrap at zero cells.
    if ((f.format != 0 && f.format != 4) || f.width < 2 || f.height < 2 || f.stride < f.width * bytesPerSample) {
        f.source = SIM_DDR_UNSUPPORTED;
        return f;
    }
    f.data = static_cast<const u8 *>(Sim_Mem_Resolve(SIM_MEM_SPACE_ISP, f.addr, len));
    f.source = f.data != nullptr ? SIM_DDR_IMAGE : SIM_DDR_UNSUPPORTED;
    return f;
}

u32 Sim_Ddr_Cell_Row(const sim_ddr_frame_t &f, double y)
{
    const u32 ch = f.height / 2;
    // y = 1.0 would land one past the end, so it is held to the last row: height 1080 has rows 0
    // to 539.
    return std::min<u32>(static_cast<u32>(std::clamp(y, 0.0, 1.0) * ch), ch - 1);
}

void Sim_Ddr_Sample(const sim_ddr_frame_t &f, double x, double y, double rgb[3])
{
    const u32 cw = f.width / 2, ch = f.height / 2;
    const u32 cx = std::min<u32>(static_cast<u32>(x * cw), cw - 1), cy = std::min<u32>(static_cast<u32>(y * ch), ch - 1);
    // The colour of each site of a cell by Bayer order: 0 R, 1 G, 2 B.
    static const u8 k_ch[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
    double sum[3] = {};
    // Bit 0 of s picks the column and bit 1 the row. Order 2 thus adds G, B, R, G, and the two
    // greens are averaged below.
    for (u32 s = 0; s < 4; ++s) sum[k_ch[f.bayer & 3u][s]] += Code_Of(f, 2 * cx + (s & 1u), 2 * cy + (s >> 1));
    rgb[0] = sum[0];
    rgb[1] = sum[1] / 2.0;
    rgb[2] = sum[2];
}

u32 Sim_Ddr_Ctrl_Read(u32 addr, u32 stored)
{
    // Shows the slot last read, not the next one; the stored top byte is dropped.
    return (stored & 0x00FFFFFFu) | ((g_darSlot[Read_Channel(addr)] & 0xFFu) << k_slotShift);
}

bool Sim_Ddr_Ctrl_Write(u32 addr, u32 value)
{
    const u32 c = Read_Channel(addr);
    // A frozen channel ignores the reset, so it goes on repeating its slot.
    if ((value & k_reset) != 0 && !g_darFrozen[c]) {
        g_darReads[c] = 0;
        g_darSlot[c] = 0;
    }
    return false;
}

bool Sim_Ddr_Read_Slot(u32 channel, u32 *pSlot, u32 *pAddr, bool take)
{
    if (channel >= SIM_DDR_READ_CHANNELS) return false;
    const u32 base = SIM_REG_DAR0 + 48u * channel;
    const u32 ctrl = Sim_Isp_Reg_Stored(base + 0x1Cu);
    const u32 start = Reg(base + 0x10u);
    if ((ctrl & k_readEn) == 0 || start == 0) return false;
    const u32 wrap = (ctrl >> 8) & 0xFFu;
    // A frozen channel reads the slot it last read again.
    const u32 slot = (g_darFrozen[channel] ? g_darSlot[channel] : g_darReads[channel]) % (wrap + 1u);
    // With wrap 3, a count of 5 takes slot 1 and leaves the count at 6.
    if (take) {
        g_darSlot[channel] = slot;
        if (!g_darFrozen[channel]) ++g_darReads[channel];
    }
    *pSlot = slot;
    *pAddr = start + slot * Reg(base + 0x20u);
    return true;
}

// Unlike the reset bit, this also lifts freezes.
void Sim_Ddr_Reset(void)
{
    for (u32 c = 0; c < SIM_DDR_READ_CHANNELS; ++c) {
        g_darReads[c] = 0;
        g_darSlot[c] = 0;
        g_darFrozen[c] = false;
    }
}

// The count stands still while frozen: after slots 0 to 2 the channel repeats 2, then continues
// with 3 once released, if wrap allows it.
void Sim_Isp_Test_Freeze_Read_Slot(u32 channel, bool on)
{
    sim_lock_guard_t lock(Sim_Mutex());
    if (channel < SIM_DDR_READ_CHANNELS) g_darFrozen[channel] = on;
}
