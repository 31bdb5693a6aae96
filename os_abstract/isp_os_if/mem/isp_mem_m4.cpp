// The PL buffer table: fixed address records, one per ISP index.
#include "isp_mem_m4.h"

#include <array>
#include <utility>

#include "log.h"

namespace {

// Builds one row at compile time; fields not assigned here stay zero from the empty initialiser.
// Only the statistics address and the fourth raw dump address depend on the index.
constexpr pl_buffer_t Preset_Row(u32 index)
{
    pl_buffer_t row = {};
    row.baseAddress = 0x68000000u;
    // Slots lie back to back: index 3 gives 0x6A000000 + 3 * 0xD8A0 = 0x6A0289E0.
    row.ae0StatsAddress = 0x6A000000u + index * ISP_PL_STATS_BLOCK_SIZE;
    row.ae0StatsSize = 0;
    row.ae0StatsUserAddr = 0;
    row.rawDumpAddr[0] = 0x80000000ul;
    row.rawDumpAddr[1] = 0xA0000000ul;
    row.rawDumpAddr[2] = 0xC0000000ul;
    row.rawDumpAddr[3] = index == 0 ? 0xE0000000ul : 0;
    row.dumpAreaAddr = 0x98B82000ul;
    row.rawAreaAddr = 0x70000000ul;
    return row;
}

// Expands the indices 0 to N - 1 in order, so a row's position equals the index it was built from.
template <size_t... I>
constexpr std::array<pl_buffer_t, sizeof...(I)> Preset_Rows(std::index_sequence<I...>)
{
    return {Preset_Row(static_cast<u32>(I))...};
}
constexpr std::array<pl_buffer_t, ISP_PL_BUFFER_NUM> k_presetRows = Preset_Rows(std::make_index_sequence<ISP_PL_BUFFER_NUM>{});
static_assert(k_presetRows[3].ae0StatsAddress == 0x6A0289E0u);

}  // namespace

// The initialiser below names its rows by hand, so a changed ISP_PL_BUFFER_NUM must stop the build
// until that list is adapted.
static_assert(ISP_PL_BUFFER_NUM == 16);
// Filled at compile time, so it is ready before any dynamic initialiser runs, yet it stays
// writable, unlike k_presetRows.
constinit pl_buffer_t M4_PL_Buffer[ISP_PL_BUFFER_NUM] = {
    k_presetRows[0],  k_presetRows[1],  k_presetRows[2],  k_presetRows[3],  k_presetRows[4],  k_presetRows[5],
    k_presetRows[6],  k_presetRows[7],  k_presetRows[8],  k_presetRows[9],  k_presetRows[10], k_presetRows[11],
    k_presetRows[12], k_presetRows[13], k_presetRows[14], k_presetRows[15],
};

// Returns the live row, not a copy: writes through the pointer are seen by everyone using that
// index.
pl_buffer_t *Isp_Get_Buffer_Address(u32 index) { return index < ISP_PL_BUFFER_NUM ? &M4_PL_Buffer[index] : nullptr; }

pl_buffer_t *Isp_Acquire_PL_Buffer(u32 index)
{
    // Sixteen rows exist: a camera of another ISP index gets none.
    if (index >= ISP_PL_BUFFER_NUM) {
        LOG_ERR(LOG_ISP, "no PL buffer for ISP index %u", index);
        return nullptr;
    }
    pl_buffer_t *row = &M4_PL_Buffer[index];
    LOG_INFO(LOG_ISP, "ae0StatsAddress=0x%lx, ae0StatsUserAddr=0x%lx, ae0StatsSize=%d",
             static_cast<u64>(row->ae0StatsAddress), row->ae0StatsUserAddr, static_cast<s32>(row->ae0StatsSize));
    return row;
}

void Isp_PL_Buffer_Test_Reset(void)
{
    // Assigns in place, so row pointers handed out earlier stay valid, but anything recorded in
    // the rows is lost.
    for (u32 i = 0; i < ISP_PL_BUFFER_NUM; i++) M4_PL_Buffer[i] = k_presetRows[i];
}
