// The simulated ISP's register file: one sparse map over the register windows, with the hook
// table answering the registers whose reads are hardware state.
#include <cerrno>

#include "isp/sim_isp_internal.h"
#include "sim_node.h"

namespace {

bool In(u32 addr, u32 first, u32 last) { return addr >= first && addr <= last; }

const sim_isp_reg_hook_t *Hook_Of(u32 addr)
{
    for (size_t i = 0; i < g_simIspRegHookCount; ++i)
        if (In(addr, g_simIspRegHooks[i].first, g_simIspRegHooks[i].last)) return &g_simIspRegHooks[i];
    return nullptr;
}

u32 Stored(const sim_isp_state &s, u32 addr)
{
    auto it = s.regs.find(addr);
    return it == s.regs.end() ? 0u : it->second;
}

}  // namespace

bool Sim_Isp_Reg_Valid(u32 addr)
{
    // The CSI power and clock words are numbered by index, not by byte address.
    if (In(addr, SIM_ISP_CSI_POWER_FIRST, SIM_ISP_CSI_POWER_LAST)) return true;
    if ((addr & 3u) != 0) return false;
    return In(addr, ISP_REG_BASE, ISP_REG_WINDOW_LAST) || In(addr, SIM_ISP_CSI_FIRST, SIM_ISP_CSI_LAST);
}

s32 Sim_Isp_Reg_Read(u32 addr, u32 *value)
{
    if (value == nullptr || !Sim_Isp_Reg_Valid(addr)) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    const sim_isp_state &s = Sim_Isp_State();
    const u32 stored = Stored(s, addr);
    const sim_isp_reg_hook_t *hook = Hook_Of(addr);
    *value = hook != nullptr && hook->read != nullptr ? hook->read(addr, stored) : stored;
    return 0;
}

s32 Sim_Isp_Reg_Write(u32 addr, u32 value)
{
    if (!Sim_Isp_Reg_Valid(addr)) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    const sim_isp_reg_hook_t *hook = Hook_Of(addr);
    if (hook != nullptr && hook->write != nullptr && hook->write(addr, value)) return 0;
    Sim_Isp_State().regs[addr] = value;
    return 0;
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

u32 Sim_Isp_Test_Reg(u32 addr)
{
    u32 v = 0;
    Sim_Isp_Reg_Read(addr, &v);
    return v;
}

bool Sim_Isp_Test_Reg_Written(u32 addr)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return Sim_Isp_State().regs.count(addr) != 0;
}
