// The simulated ISP's register file: one sparse map over the register windows, with the hook
// table answering the registers whose reads are hardware state.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "isp/sim_isp_internal.h"
#include "isp/sim_output_tone.h"
#include "sim_node.h"

namespace {

bool In(u32 addr, u32 first, u32 last) { return addr >= first && addr <= last; }

// The hook table cut at every row's first and last+1 address: each piece between two cuts is
// answered by one row (the first in the table that covers it) or none. Built once; a binary
// search then replaces a scan of every row on each register access.
struct hook_index {
    std::vector<u32> starts;                        // ascending piece starts
    std::vector<const sim_isp_reg_hook_t *> rows;  // the row of each piece, or null
};

const hook_index &Hook_Index(void)
{
    // Never destroyed: the record written at exit still reads registers.
    static const hook_index *index = [] {
        auto *x = new hook_index;
        std::vector<u64> cuts{0};
        for (size_t i = 0; i < g_simIspRegHookCount; ++i) {
            cuts.push_back(g_simIspRegHooks[i].first);
            cuts.push_back(u64{g_simIspRegHooks[i].last} + 1);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (u64 cut : cuts) {
            if (cut > 0xFFFFFFFFu) break;  // past the last address
            x->starts.push_back(static_cast<u32>(cut));
            x->rows.push_back(Sim_Isp_Reg_Hook_Scan(static_cast<u32>(cut)));
        }
        return x;
    }();
    return *index;
}

}  // namespace

const sim_isp_reg_hook_t *Sim_Isp_Reg_Hook_Scan(u32 addr)
{
    for (size_t i = 0; i < g_simIspRegHookCount; ++i)
        if (In(addr, g_simIspRegHooks[i].first, g_simIspRegHooks[i].last)) return &g_simIspRegHooks[i];
    return nullptr;
}

const sim_isp_reg_hook_t *Sim_Isp_Reg_Hook_Of(u32 addr)
{
    const hook_index &x = Hook_Index();
    const size_t piece = static_cast<size_t>(std::upper_bound(x.starts.begin(), x.starts.end(), addr) - x.starts.begin()) - 1;
    return x.rows[piece];
}

namespace {

u32 Find(const std::unordered_map<u32, u32> &m, u32 addr)
{
    auto it = m.find(addr);
    return it == m.end() ? 0u : it->second;
}

// A word never written reads as what a freshly reset ISP holds there (every bank alike).
u32 Find_Or_Reset(const sim_isp_state &s, const std::unordered_map<u32, u32> &m, u32 addr)
{
    auto it = m.find(addr);
    const u32 v = it == m.end() ? Sim_Isp_Reset_Value(s, addr) : it->second;
    // A pinned word (a fault) reads its pinned bits whatever was written.
    if (s.pinned.empty()) return v;
    auto p = s.pinned.find(addr);
    if (p == s.pinned.end()) return v;
    const u32 mask = s.pinMasks.at(addr);
    return (v & ~mask) | p->second;
}

std::unordered_map<u32, u32> &Map_Of(sim_isp_state &s, u32 addr)
{
    const u32 bank = Sim_Isp_Bank_Of(s, addr);
    return bank == 0 ? s.regs : s.bankRegs[bank];
}

u32 Stored(sim_isp_state &s, u32 addr) { return Find_Or_Reset(s, Map_Of(s, addr), addr); }

constexpr u32 k_regBankAccess = 0x83C00048u;
constexpr u32 k_regBankSel = 0x83C00050u;

}  // namespace

// Power-on values of the words the firmware reads back before it writes them (read-modify-write
// of a field). Every other word of the window resets to 0. Add a row per word; a board file may
// override any of them ("isp": {"resetValues": {"0x83C02238": ...}}) to inject a fault.
const sim_isp_reset_value_t k_simIspResetValues[] = {
    // AAC threshold word: precision shift 8 (bits 20-23), the shift the block's own set-up programs
    // on every later start (the AWB path's full precision), and no upper cut (bits 0-19 all ones).
    {0x83C02238u, (8u << 20) | 0xFFFFFu},
    // Digital gain: global gain 1.0 (4096) and per-channel gains 1.0 (256) in both halves.
    {0x83C011A0u, 4096u},
    {0x83C011A8u, 256u | 256u << 16},
    {0x83C011ACu, 256u | 256u << 16},
    // Colour matrix: the unit matrix, so an untuned camera is not black.
    {0x83C013E0u, 1024u},
    {0x83C013E8u, 1024u << 16},
    {0x83C013F4u, 1024u},
    // First colour-space conversion, RGB -> YCbCr BT.709 full range (11-bit two's complement).
    {0x83C01800u, 218u},
    {0x83C01804u, 732u},
    {0x83C01808u, 74u},
    {0x83C0180Cu, 1930u},
    {0x83C01810u, 1654u},
    {0x83C01814u, 512u},
    {0x83C01818u, 512u},
    {0x83C0181Cu, 1583u},
    {0x83C01820u, 2001u},
    // The point-wise stages come out of reset bypassed (their other words 0), HSV with its neutral
    // hue, saturation and value (sim_output_fx.h): Q2L, LTM, HSV, PCE and the four SDE instances.
    {0x83C01004u, 1u << 16},
    {0x83C00DB4u, 1u << 16},
    {0x83C011E0u, 1u},
    {0x83C016C0u, 1u << 15},
    {0x83C016C4u, 1024u},
    {0x83C016C8u, 1024u},
    {0x83C01700u, 1u << 19},
    {0x83C020C4u, 1u << 10},
    {0x83C02104u, 1u << 10},
    {0x83C02124u, 1u << 10},
    {0x83C02144u, 1u << 10},
    // CAC comes out of reset bypassed (its grid unprogrammed).
    {0x83C00FF0u, 1u << 16},
    {0x83C00FF4u, 1u << 16},
    // Output conversion, YCbCr -> RGB (256 = 1.0).
    {0x83C02148u, 256u},
    {0x83C02150u, 403u},
    {0x83C02154u, 256u},
    {0x83C02158u, 2000u},
    {0x83C0215Cu, 1928u},
    {0x83C02160u, 256u},
    {0x83C02164u, 475u},
};
const size_t k_simIspResetValueCount = std::size(k_simIspResetValues);

u32 Sim_Isp_Reset_Value(const sim_isp_state &s, u32 addr)
{
    auto o = s.resetOverrides.find(addr);
    if (o != s.resetOverrides.end()) return o->second;
    for (const sim_isp_reset_value_t &r : k_simIspResetValues)
        if (r.addr == addr) return r.value;
    u32 ggc = 0;
    if (Sim_Ggc_Reset_Value(addr, &ggc)) return ggc;  // the gamma curve's straight line
    return 0;
}

const std::pair<u32, u32> k_simIspSharedRanges[8] = {
    {0x83C00000u, 0x83C001B0u},  // TOP
    {0x83C00280u, 0x83C0037Cu},  // bus channels
    {0x83C00380u, 0x83C007FCu},  // IFBC
    {0x83C00800u, 0x83C00A9Cu},  // IFBD
    {0x83C00AA0u, 0x83C00B90u},  // VIN
    {0x83C02218u, 0x83C0222Cu},  // ADB
    {0x83C02318u, 0x83C02344u},  // MCFB
    {0x83D00000u, 0x83D2FFFFu},  // GDC: one engine, its own window
};

namespace {

// Whether a register has a copy per bank: inside the ISP window, outside the shared ranges.
bool Banked(const sim_isp_state &s, u32 addr)
{
    if (!In(addr, ISP_REG_BASE, ISP_REG_WINDOW_LAST)) return false;
    for (const auto &r : s.sharedRanges)
        if (In(addr, r.first, r.second)) return false;
    return true;
}

}  // namespace

u32 Sim_Isp_Bank_Of(const sim_isp_state &s, u32 addr)
{
    if ((Find(s.regs, k_regBankAccess) & 3u) != 1u) return 0;
    const u32 bank = Find(s.regs, k_regBankSel) & 3u;
    return bank != 0 && Banked(s, addr) ? bank : 0u;
}

namespace {

constexpr u32 k_regVinMatrix = 0x83C00AACu;  // bits 26-30: input matrix row
constexpr u32 k_regVinSync = 0x83C00AE4u;    // bit 10: more than one context shares the VIN

// The VIN's input matrix: row m gives, for sensor ports 0 to 3, the channel each one feeds.
constexpr u8 k_vinInputMatrix[24][4] = {
    {0, 1, 2, 3}, {0, 2, 1, 3}, {1, 0, 2, 3}, {2, 0, 1, 3}, {1, 2, 0, 3}, {2, 1, 0, 3},
    {0, 1, 3, 2}, {0, 2, 3, 1}, {1, 0, 3, 2}, {2, 0, 3, 1}, {1, 2, 3, 0}, {2, 1, 3, 0},
    {0, 3, 2, 1}, {0, 3, 1, 2}, {1, 3, 2, 0}, {2, 3, 0, 1}, {1, 3, 0, 2}, {2, 3, 1, 0},
    {3, 1, 2, 0}, {3, 2, 1, 0}, {3, 0, 2, 1}, {3, 0, 1, 2}, {3, 2, 0, 1}, {3, 1, 0, 2},
};

}  // namespace

bool Sim_Isp_Single_Context(const sim_isp_state &s) { return (Find(s.regs, k_regVinSync) & (1u << 10)) == 0; }

u32 Sim_Isp_Vin_Channel(const sim_isp_state &s, u32 camera)
{
    const u32 matrix = (Find(s.regs, k_regVinMatrix) >> 26) & 0x1Fu;
    if (camera <= 3 && matrix < 24) return k_vinInputMatrix[matrix][camera];
    return camera & 3u;
}

u32 Sim_Isp_Camera_Context(const sim_isp_state &s, u32 camera)
{
    // One context: it serves whichever port the matrix routes to channel 0, whatever its number.
    return Sim_Isp_Single_Context(s) ? 0u : camera;
}

u32 Sim_Isp_Camera_Bank(const sim_isp_state &s, u32 camera)
{
    // The bank of the context the camera's frames run in, written or not: a word the firmware left
    // in another bank is not this context's, and a bank never written reads its reset values.
    const u32 context = Sim_Isp_Camera_Context(s, camera);
    return context < SIM_ISP_BANK_NUM ? context : 0u;
}

bool Sim_Isp_Reg_Valid(u32 addr)
{
    // The CSI power and clock words are numbered by index, not by byte address.
    if (In(addr, SIM_ISP_CSI_POWER_FIRST, SIM_ISP_CSI_POWER_LAST)) return true;
    if ((addr & 3u) != 0) return false;
    return In(addr, ISP_REG_BASE, ISP_REG_WINDOW_LAST) || In(addr, SIM_ISP_CSI_FIRST, SIM_ISP_CSI_LAST);
}

namespace {

s32 Read_Word(u32 addr, u32 *value)
{
    sim_lock_guard_t lock(Sim_Mutex());
    sim_isp_state &s = Sim_Isp_State();
    const u32 stored = Stored(s, addr);
    const sim_isp_reg_hook_t *hook = Sim_Isp_Reg_Hook_Of(addr);
    *value = hook != nullptr && hook->read != nullptr ? hook->read(addr, stored) : stored;
    return 0;
}

s32 Write_Word(u32 addr, u32 value)
{
    sim_lock_guard_t lock(Sim_Mutex());
    const sim_isp_reg_hook_t *hook = Sim_Isp_Reg_Hook_Of(addr);
    if (hook != nullptr && hook->write != nullptr && hook->write(addr, value)) return 0;
    sim_isp_state &s = Sim_Isp_State();
    Map_Of(s, addr)[addr] = value;
    return 0;
}

}  // namespace

s32 Sim_Isp_Reg_Read(u32 addr, u32 *value)
{
    if (value == nullptr || !Sim_Isp_Reg_Valid(addr)) return -EINVAL;
    return Read_Word(addr, value);
}

u32 Sim_Isp_Camera_Reg(u32 camera, u32 addr)
{
    sim_lock_guard_t lock(Sim_Mutex());
    const sim_isp_state &s = Sim_Isp_State();
    if (Banked(s, addr)) return Sim_Isp_Bank_Word(s, Sim_Isp_Camera_Bank(s, camera), addr);
    u32 v = 0;
    Read_Word(addr, &v);
    return v;
}

bool Sim_Isp_Bank_Written(const sim_isp_state &s, u32 bank, u32 addr)
{
    const std::unordered_map<u32, u32> &m = bank == 0 || bank >= SIM_ISP_BANK_NUM ? s.regs : s.bankRegs[bank];
    return m.count(addr) != 0;
}

bool Sim_Isp_Camera_Reg_Written(u32 camera, u32 addr)
{
    sim_lock_guard_t lock(Sim_Mutex());
    const sim_isp_state &s = Sim_Isp_State();
    return Sim_Isp_Bank_Written(s, Banked(s, addr) ? Sim_Isp_Camera_Bank(s, camera) : 0u, addr);
}

s32 Sim_Isp_Reg_Write(u32 addr, u32 value)
{
    if (!Sim_Isp_Reg_Valid(addr)) return -EINVAL;
    return Write_Word(addr, value);
}

bool Sim_Isp_Bus_Addr_Valid(u32 addr) { return Sim_Isp_Reg_Valid(addr) || (addr & 3u) == 0; }

s32 Sim_Isp_Bus_Read(u32 addr, u32 *value)
{
    if (value == nullptr || !Sim_Isp_Bus_Addr_Valid(addr)) return -EINVAL;
    return Read_Word(addr, value);
}

s32 Sim_Isp_Bus_Write(u32 addr, u32 value)
{
    if (!Sim_Isp_Bus_Addr_Valid(addr)) return -EINVAL;
    return Write_Word(addr, value);
}

u32 Sim_Isp_Reg_Stored(u32 addr)
{
    if (!Sim_Isp_Reg_Valid(addr)) return 0;
    sim_lock_guard_t lock(Sim_Mutex());
    return Stored(Sim_Isp_State(), addr);
}

bool Sim_Isp_Full_Page(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return Sim_Isp_State().fullPage;
}

bool Sim_Isp_Record_Entries(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return Sim_Isp_State().recordEntries;
}

u32 Sim_Isp_Test_Reg(u32 addr)
{
    u32 v = 0;
    Sim_Isp_Bus_Read(addr, &v);
    return v;
}

bool Sim_Isp_Test_Reg_Written(u32 addr)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return Sim_Isp_State().regs.count(addr) != 0;
}

u32 Sim_Isp_Bank_Word(const sim_isp_state &s, u32 bank, u32 addr)
{
    return Find_Or_Reset(s, bank == 0 ? s.regs : s.bankRegs[bank], addr);
}

u32 Sim_Isp_Test_Reg_Bank(u32 addr, u32 bank)
{
    if (!Sim_Isp_Reg_Valid(addr) || bank >= SIM_ISP_BANK_NUM) return 0;
    sim_lock_guard_t lock(Sim_Mutex());
    return Sim_Isp_Bank_Word(Sim_Isp_State(), bank, addr);
}
