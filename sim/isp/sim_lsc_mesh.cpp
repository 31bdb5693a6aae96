// The lens-shading mesh memory of the simulated ISP.
#include "isp/sim_lsc_mesh.h"

#include "isp/sim_isp_internal.h"
#include "sim_node.h"

namespace {

constexpr u32 k_regLscCt = 0x83C01028u;

std::unordered_map<u32, u32> &Map(sim_isp_state &s, u32 regBank) { return regBank == 0 ? s.regs : s.bankRegs[regBank]; }

u32 Value(const std::unordered_map<u32, u32> &m, u32 key)
{
    auto it = m.find(key);
    return it == m.end() ? 0u : it->second;
}

// The mesh banks live in the register map beside the window, under keys no register has: the
// address with the mesh bank in bits 29-28 (the window's own bits there are 0).
u32 Key(u32 addr, u32 meshBank) { return addr ^ (meshBank << 28); }

u32 Selected(sim_isp_state &s, u32 regBank) { return (Value(Map(s, regBank), k_regLscCt) >> 15) & 3u; }

}  // namespace

u32 Sim_Lsc_Mesh_Read(u32 addr, u32)
{
    sim_isp_state &s = Sim_Isp_State();
    const u32 regBank = Sim_Isp_Bank_Of(s, addr);
    return Value(Map(s, regBank), Key(addr, Selected(s, regBank)));
}

bool Sim_Lsc_Mesh_Write(u32 addr, u32 value)
{
    sim_isp_state &s = Sim_Isp_State();
    const u32 regBank = Sim_Isp_Bank_Of(s, addr);
    Map(s, regBank)[Key(addr, Selected(s, regBank))] = value;
    return true;
}

u32 Sim_Lsc_Mesh_Word(const sim_isp_state &s, u32 regBank, u32 meshBank, u32 index)
{
    if (regBank >= SIM_ISP_BANK_NUM || meshBank > 3 || index >= SIM_LSC_MESH_WORDS) return 0;
    const std::unordered_map<u32, u32> &m = regBank == 0 ? s.regs : s.bankRegs[regBank];
    return Value(m, Key(SIM_LSC_MESH_FIRST + 4u * index, meshBank));
}

std::vector<u32> Sim_Isp_Test_Lsc_Mesh(u32 regBank, u32 meshBank)
{
    std::vector<u32> out;
    if (regBank >= SIM_ISP_BANK_NUM || meshBank > 3) return out;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_isp_state &s = Sim_Isp_State();
    for (u32 i = 0; i < SIM_LSC_MESH_WORDS; ++i)
        out.push_back(Value(Map(s, regBank), Key(SIM_LSC_MESH_FIRST + 4u * i, meshBank)));
    return out;
}
