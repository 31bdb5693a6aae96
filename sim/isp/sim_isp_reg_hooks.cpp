// Registers whose reads the hardware answers, not the last write. Later models add their rows
// here (line length, frame counters, idle bits, read-backs, per-bank copies).
#include "isp/sim_csi.h"
#include "isp/sim_ddr.h"
#include "isp/sim_gdc.h"
#include "isp/sim_isp_internal.h"
#include "isp/sim_isp_rir_psc.h"
#include "isp/sim_lsc_mesh.h"
#include "isp/sim_pattern.h"
#include "isp/sim_rings.h"
#include "sim_board.h"
#include "sim_node.h"

namespace {

constexpr u32 k_regDate = 0x83C000D4u;       // version date
constexpr u32 k_regVersion = 0x83C000DCu;    // bits 0-7: hardware version
constexpr u32 k_regPageMode = 0x83C000D8u;   // bit 8: full-page mode; bits 0-7: PD type and mode
constexpr u32 k_regHwWord1 = 0x83C000E8u;
constexpr u32 k_regHwWord2 = 0x83C000ECu;
// Used just when Sim_Board() returns null; a board's own ispVersion takes precedence, even when it
// is 0.
constexpr u32 k_hwVersion = 2u;
constexpr u32 k_fullPageBit = 1u << 8;

constexpr u32 k_hwDate = 0x20230816u;

// The board's "isp" options "version" and "modeWord" (defaults without a board).
u32 Read_Version(u32, u32 stored)
{
    const sim_board_t *board = Sim_Board();
    // The low byte is replaced and the upper 24 bits keep what was stored. Without a board, a
    // stored 0x12345678 reads 0x12345602.
    return (stored & ~0xFFu) | (board != nullptr ? board->ispVersion & 0xFFu : k_hwVersion);
}
// The stored word is ignored, so a write to this register does not change what it reads.
u32 Read_Page_Mode(u32, u32)
{
    const sim_board_t *board = Sim_Board();
    // The two sources are ORed, so bit 8 reads 1 when either the board's mode word or fullPage
    // sets it. Clearing fullPage alone does not clear a bit 8 that comes from the mode word.
    return (board != nullptr ? board->ispModeWord : 0u) | (Sim_Isp_State().fullPage ? k_fullPageBit : 0u);
}
u32 Read_Date(u32, u32) { return k_hwDate; }
u32 Read_Cap_Word(u32 addr, u32)
{
    const sim_isp_state &s = Sim_Isp_State();
    // One table row spans both hardware words, so the address has to tell them apart here.
    return addr == k_regHwWord1 ? s.capWordA : s.capWordB;
}

// Looks in the live registers alone and gives 0 for a word never written. Power-on values and the
// other banks are not consulted; code that needs them goes through Sim_Isp_Bank_Word, as Clut_Ctrl
// does. Using find keeps a read from adding an entry to the map.
u32 Reg(const sim_isp_state &s, u32 addr)
{
    auto it = s.regs.find(addr);
    return it == s.regs.end() ? 0u : it->second;
}

// Measured line length of every channel: the programmed hTotal, the sensor's own while VIN has
// none programmed.
constexpr u32 k_regVinTotal = 0x83C00AECu;
constexpr u32 k_regVinHtotal01 = 0x83C00B40u;
constexpr u32 k_regVinHtotal23 = 0x83C00B44u;
constexpr u32 k_unprogrammedHtotal = 2492u;
// Both halves of the word carry the same length, one per channel. A programmed 2200 (0x898) reads
// 0x08980898; with nothing programmed, 2492 (0x9BC) reads 0x09BC09BC.
u32 Read_Vin_Htotal(u32, u32)
{
    // Tested first so that the forced zero wins over both the programmed length and the fallback
    // below.
    if (Sim_Isp_Htotal_Zero()) return 0;
    u32 len = Reg(Sim_Isp_State(), k_regVinTotal) & 0xFFFFu;
    // Only the low 16 bits were kept, so a total register with nothing but upper bits set also
    // counts as unprogrammed.
    if (len == 0) len = k_unprogrammedHtotal;
    return (len << 16) | len;
}

constexpr u32 k_regVinPhase = 0x83C00B90u;
u32 Read_Zero(u32, u32) { return 0; }

// Frame counters: the selected channel's (0x83C00B68 bits 4-5) and context's (0x83C00044 bits
// 24-27); writing 0 restarts the selected one.
constexpr u32 k_regVinCtrl = 0x83C00B68u;
constexpr u32 k_regVinFcnt = 0x83C00B84u;
constexpr u32 k_regFcntSel = 0x83C00044u;
constexpr u32 k_regFcnt0 = 0x83C000A8u;
constexpr u32 k_regFcnt1 = 0x83C000ACu;
// The mask keeps the index within 0 to 3, so chnFrameCnt must have at least four entries. A
// control word of 0x20 selects channel 2.
u32 Selected_Chn(const sim_isp_state &s) { return (Reg(s, k_regVinCtrl) >> 4) & 3u; }
u32 Selected_Ctx(const sim_isp_state &s) { return (Reg(s, k_regFcntSel) >> 24) & 0xFu; }
// The channel is looked up at the moment of the read, so the selector must be written before the
// counter is read.
u32 Read_Vin_Fcnt(u32, u32)
{
    const sim_isp_state &s = Sim_Isp_State();
    return s.chnFrameCnt[Selected_Chn(s)];
}
bool Write_Vin_Fcnt(u32, u32 value)
{
    sim_isp_state &s = Sim_Isp_State();
    // A nonzero value leaves the count alone, and the other channels keep theirs in either case.
    if (value == 0) s.chnFrameCnt[Selected_Chn(s)] = 0;
    return false;
}
// Both counter addresses answer with the same count, that of the context selected now; the address
// plays no part.
u32 Read_Ctx_Fcnt(u32, u32)
{
    const sim_isp_state &s = Sim_Isp_State();
    return s.ctxFrameCnt[Selected_Ctx(s)];
}
bool Write_Ctx_Fcnt(u32, u32 value)
{
    sim_isp_state &s = Sim_Isp_State();
    // Zero written to either of the two addresses restarts the one selected context.
    if (value == 0) s.ctxFrameCnt[Selected_Ctx(s)] = 0;
    return false;
}

// IDMA status and bus-channel idle handshake: bit 0 reads 1 while VIN's write (0x2FC) or read
// (0x37C) DMA is idle, as sim_rings.h says; the fault keeps it busy. The request a handshake
// writes into bit 0 is answered by the same bit.
constexpr u32 k_regCbcWrIdle = 0x83C002FCu;
constexpr u32 k_regCbcRdIdle = 0x83C0037Cu;
u32 Read_Cbc_Idle(u32 addr, u32 stored)
{
    // The fault is tested first and overrides the real DMA state in both directions.
    const bool idle = !Sim_Isp_State().cbcNeverIdle &&
                      (addr == k_regCbcWrIdle ? Sim_Rings_Idma_Write_Idle() : Sim_Rings_Idma_Read_Idle());
    // Only bit 0 is computed and the rest of the stored word passes through: a stored 0x10 reads
    // 0x11 when idle and 0x10 when busy.
    return idle ? (stored | 1u) : (stored & ~1u);
}

// Interrupt status words: writing ones clears those bits.
constexpr u32 k_regIrq0Clr = 0x83C00068u;
constexpr u32 k_regIrq1Clr = 0x83C00078u;
bool Write_One_To_Clear(u32 addr, u32 value)
{
    sim_isp_state &s = Sim_Isp_State();
    // With 0xB pending, writing 0x2 leaves 0x9. The remaining bits are stored here and true is
    // returned, whereas the frame counter handlers, which leave the register file alone, return
    // false.
    s.regs[addr] = Reg(s, addr) & ~value;
    return true;
}

// The 3D colour lookup's SRAM window: each word goes to the component and bank the control word
// selects at the time (the firmware writes a bank's nodes from the window's start). A board whose
// capability word has no CLUT (0x83C000E8 bit 19 clear) has no SRAM behind the window.
constexpr u32 k_regClutCtrl = 0x83C01500u;
constexpr u32 k_clutWindow = 0x83C09600u;
// Address of the last word, not one past it, because the hook table's ranges include both ends.
constexpr u32 k_clutWindowLast = k_clutWindow + 4u * (SIM_ISP_CLUT_BANK_WORDS - 1u);
constexpr u32 k_clutPresent = 1u << 19;

// Unlike Reg, this follows the bank the access reaches now and falls back to the reset value, so
// the selection matches the control word the firmware sees in a multi-camera setup.
u32 Clut_Ctrl(const sim_isp_state &s)
{
    return Sim_Isp_Bank_Word(s, Sim_Isp_Bank_Of(s, k_regClutCtrl), k_regClutCtrl);
}

// Returns a pointer into the shared state, to be used while Sim_Mutex() is held, or null when the
// component field is out of range.
std::vector<u32> *Clut_Selected(sim_isp_state &s)
{
    const u32 ctrl = Clut_Ctrl(s);
    // The shifts bind tighter than the masks. A control word of 0x00052000 gives component 2 and
    // bank 5. The bank field can reach 7 and is not checked further, so SIM_ISP_CLUT_BANKS must be
    // at least 8.
    const u32 comp = ctrl >> 12 & 3u, bank = ctrl >> 16 & 7u;
    return comp < SIM_ISP_CLUT_COMPONENTS ? &s.clut[comp][bank] : nullptr;
}

bool Write_Clut(u32 addr, u32 value)
{
    sim_isp_state &s = Sim_Isp_State();
    // capWordA starts as all ones, so the lookup is present unless the board's options clear bit
    // 19.
    if ((s.capWordA & k_clutPresent) == 0) {
        // Reported once per state, since a firmware load would otherwise repeat the message for
        // each word of the table.
        if (!s.clutAbsentReported)
            Sim_Print("isp: write 0x%08x to the colour lookup window 0x%08x of an ISP without one (0x83c000e8 bit 19 "
                      "clear): dropped",
                      value, addr);
        s.clutAbsentReported = true;
        return true;
    }
    std::vector<u32> *b = Clut_Selected(s);
    if (b == nullptr) {
        Sim_Print("isp: write 0x%08x to the colour lookup window 0x%08x with no component selected (0x83c01500 bits "
                  "12-13 = 3): dropped",
                  value, addr);
        return true;
    }
    // The table row limits addr to the window, which keeps the index below
    // SIM_ISP_CLUT_BANK_WORDS.
    const u32 m = (addr - k_clutWindow) / 4u;
    // A bank grows to the highest word written, with skipped words filled with 0. A first write at
    // 0x83C09608 has index 2 and leaves three words, the first two zero.
    if (b->size() <= m) b->resize(m + 1u, 0u);
    (*b)[m] = value;
    // Counts accepted writes alone, including ones that repeat the old value. The cached cube is
    // tied to this count, so a path that changes clut without raising it would leave frames on the
    // old cube.
    s.clutWrites++;
    return true;
}

u32 Read_Clut(u32 addr, u32)
{
    sim_isp_state &s = Sim_Isp_State();
    const std::vector<u32> *b = Clut_Selected(s);
    const u32 m = (addr - k_clutWindow) / 4u;
    // No selected component, or a word beyond what the bank has received, reads 0; reading never
    // grows the bank.
    return b != nullptr && m < b->size() ? (*b)[m] : 0u;
}

}  // namespace

// Takes the lock itself, unlike the handlers above, which run with it held. The result is a copy
// made before the lock is released, so later register writes do not affect it.
std::vector<u32> Sim_Isp_Test_Clut_Bank(u32 component, u32 bank)
{
    // An index out of range gives an empty vector, the same answer as a bank never written.
    if (component >= SIM_ISP_CLUT_COMPONENTS || bank >= SIM_ISP_CLUT_BANKS) return {};
    sim_lock_guard_t lock(Sim_Mutex());
    return Sim_Isp_State().clut[component][bank];
}

// Each row holds a first and last address, both included, then the read and write handlers; a null
// marks a side without one. The SIM_REG_DAR0_CTRL and SIM_REG_IFBC_BASE rows repeat every 48
// bytes. In the latter the control word sits at offset 28, so 76, 124 and 172 are steps 1 to 3;
// steps 4 to 11 and 13 to 21 are spelled out, and SIM_RING_SPECIAL has its own row.
const sim_isp_reg_hook_t g_simIspRegHooks[] = {
    {k_clutWindow, k_clutWindowLast, Read_Clut, Write_Clut},
    {k_regDate, k_regDate, Read_Date, nullptr},
    {k_regVersion, k_regVersion, Read_Version, nullptr},
    {k_regPageMode, k_regPageMode, Read_Page_Mode, nullptr},
    {k_regHwWord1, k_regHwWord2, Read_Cap_Word, nullptr},
    {k_regFcnt0, k_regFcnt1, Read_Ctx_Fcnt, Write_Ctx_Fcnt},
    {k_regIrq0Clr, k_regIrq0Clr, nullptr, Write_One_To_Clear},
    {k_regIrq1Clr, k_regIrq1Clr, nullptr, Write_One_To_Clear},
    {k_regCbcWrIdle, k_regCbcWrIdle, Read_Cbc_Idle, nullptr},
    {k_regCbcRdIdle, k_regCbcRdIdle, Read_Cbc_Idle, nullptr},
    {k_regVinHtotal01, k_regVinHtotal23, Read_Vin_Htotal, nullptr},
    {k_regVinFcnt, k_regVinFcnt, Read_Vin_Fcnt, Write_Vin_Fcnt},
    {k_regVinPhase, k_regVinPhase, Read_Zero, nullptr},
    {SIM_ISP_RIR_STATS_FIRST, SIM_ISP_RIR_STATS_LAST, Sim_Isp_Read_Rir_Stats, nullptr},
    {SIM_CSI2_BASE[0], SIM_CSI2_BASE[0], Sim_Csi_Read_Info, nullptr},
    {SIM_CSI2_BASE[1], SIM_CSI2_BASE[1], Sim_Csi_Read_Info, nullptr},
    {SIM_CSI2_BASE[2], SIM_CSI2_BASE[2], Sim_Csi_Read_Info, nullptr},
    {SIM_CSI2_BASE[3], SIM_CSI2_BASE[3], Sim_Csi_Read_Info, nullptr},
    {SIM_REG_DAR0_CTRL, SIM_REG_DAR0_CTRL, Sim_Ddr_Ctrl_Read, Sim_Ddr_Ctrl_Write},
    {SIM_REG_DAR0_CTRL + 48u, SIM_REG_DAR0_CTRL + 48u, Sim_Ddr_Ctrl_Read, Sim_Ddr_Ctrl_Write},
    {SIM_REG_DAR0_CTRL + 96u, SIM_REG_DAR0_CTRL + 96u, Sim_Ddr_Ctrl_Read, Sim_Ddr_Ctrl_Write},
    {SIM_REG_DAR0_CTRL + 144u, SIM_REG_DAR0_CTRL + 144u, Sim_Ddr_Ctrl_Read, Sim_Ddr_Ctrl_Write},
    {SIM_LSC_MESH_FIRST, SIM_LSC_MESH_LAST, Sim_Lsc_Mesh_Read, Sim_Lsc_Mesh_Write},
    {SIM_REG_IFBC_BASE + 28u, SIM_REG_IFBC_BASE + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 76u, SIM_REG_IFBC_BASE + 76u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 124u, SIM_REG_IFBC_BASE + 124u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 172u, SIM_REG_IFBC_BASE + 172u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * 4u + 28u, SIM_REG_IFBC_BASE + 48u * 4u + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * 5u + 28u, SIM_REG_IFBC_BASE + 48u * 5u + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * 6u + 28u, SIM_REG_IFBC_BASE + 48u * 6u + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * 7u + 28u, SIM_REG_IFBC_BASE + 48u * 7u + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * 8u + 28u, SIM_REG_IFBC_BASE + 48u * 8u + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * 9u + 28u, SIM_REG_IFBC_BASE + 48u * 9u + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * 10u + 28u, SIM_REG_IFBC_BASE + 48u * 10u + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * 11u + 28u, SIM_REG_IFBC_BASE + 48u * 11u + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * 13u + 28u, SIM_REG_IFBC_BASE + 48u * 13u + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * 14u + 28u, SIM_REG_IFBC_BASE + 48u * 14u + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * 15u + 28u, SIM_REG_IFBC_BASE + 48u * 15u + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * 16u + 28u, SIM_REG_IFBC_BASE + 48u * 16u + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * 17u + 28u, SIM_REG_IFBC_BASE + 48u * 17u + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * 18u + 28u, SIM_REG_IFBC_BASE + 48u * 18u + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * 19u + 28u, SIM_REG_IFBC_BASE + 48u * 19u + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * 20u + 28u, SIM_REG_IFBC_BASE + 48u * 20u + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * 21u + 28u, SIM_REG_IFBC_BASE + 48u * 21u + 28u, Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_IFBC_BASE + 48u * SIM_RING_SPECIAL + 28u, SIM_REG_IFBC_BASE + 48u * SIM_RING_SPECIAL + 28u,
     Sim_Rings_Ctrl_Read, Sim_Rings_Ctrl_Write},
    {SIM_REG_TPG_MD5_FIRST, SIM_REG_TPG_MD5_LAST, Sim_Pattern_Digest_Read, nullptr},
    {SIM_GDC_REG_STATUS_CLEAR, SIM_GDC_REG_RUN_STATUS, Sim_Gdc_Read, Sim_Gdc_Write},
    {SIM_GDC_REG_ERR_CLEAR, SIM_GDC_REG_ERR_STATUS, Sim_Gdc_Read, Sim_Gdc_Write},
    {SIM_GDC_REG_START, SIM_GDC_REG_START, Sim_Gdc_Read, Sim_Gdc_Write},
    {SIM_GDC_LUT_FIRST, SIM_GDC_LUT_LAST, Sim_Gdc_Read, Sim_Gdc_Write},
    {SIM_GDC_TILES_FIRST, SIM_GDC_TILES_LAST, nullptr, Sim_Gdc_Write},
    {SIM_GDC_STARTS_FIRST, SIM_GDC_STARTS_LAST, nullptr, Sim_Gdc_Write},
};
// Derived from the array, so a new row is counted without a further edit.
const size_t g_simIspRegHookCount = sizeof g_simIspRegHooks / sizeof g_simIspRegHooks[0];
