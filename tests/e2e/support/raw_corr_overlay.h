#pragma once
// The raw-correction tables the end-to-end runs stream with: two rows each, distinct values per
// parameter; LSC by lux index, DPC, RTNR and MVD by gain. Applied to a parsed tuning file.
#include <cjson/cJSON.h>

#include <utility>
#include <vector>

#include "os_types.h"

namespace raw_corr_overlay {

constexpr u32 k_luxRow0 = 100, k_luxRow1 = 300;
constexpr u32 k_lscRows[2][3] = {{300, 700, 1100}, {900, 300, 1900}};

// Parameters base + step j, masked.
inline std::vector<u32> Params(u32 n, u32 base, u32 step, u32 mask = 0xFFFFFFFFu)
{
    std::vector<u32> v;
    for (u32 j = 0; j < n; ++j) v.push_back((base + step * j) & mask);
    return v;
}

inline void Set_Table(cJSON *block, const char *name, const std::vector<std::pair<u32, std::vector<u32>>> &rows)
{
    cJSON *t = cJSON_CreateObject();
    cJSON_AddNumberToObject(t, "validSize", static_cast<double>(rows.size()));
    cJSON *tab = cJSON_AddArrayToObject(t, "tab");
    for (const auto &[region, params] : rows) {
        cJSON *row = cJSON_CreateObject();
        cJSON_AddNumberToObject(row, "region", region);
        cJSON *p = cJSON_AddArrayToObject(row, "params");
        for (u32 v : params) cJSON_AddItemToArray(p, cJSON_CreateNumber(v));
        cJSON_AddItemToArray(tab, row);
    }
    cJSON_DeleteItemFromObjectCaseSensitive(block, name);
    cJSON_AddItemToObject(block, name, t);
}

// Puts the tables into a tuning file's "ispParams"; false when a block is missing.
inline bool Apply(cJSON *tuning)
{
    cJSON *isp = cJSON_GetObjectItemCaseSensitive(tuning, "ispParams");
    cJSON *lsc = cJSON_GetObjectItemCaseSensitive(isp, "lsc"), *dpc = cJSON_GetObjectItemCaseSensitive(isp, "dpc");
    cJSON *rnr = cJSON_GetObjectItemCaseSensitive(isp, "rnr"), *mvd = cJSON_GetObjectItemCaseSensitive(isp, "mvd");
    if (lsc == nullptr || dpc == nullptr || rnr == nullptr || mvd == nullptr) return false;
    Set_Table(lsc, "lscGainInterpTab",
              {{k_luxRow0, {k_lscRows[0][0], k_lscRows[0][1], k_lscRows[0][2]}},
               {k_luxRow1, {k_lscRows[1][0], k_lscRows[1][1], k_lscRows[1][2]}}});
    Set_Table(dpc, "dpcGainInterpTab", {{512, Params(18, 5001, 7, 0xFFF)}, {4096, Params(18, 300, 5, 0xFFF)}});
    Set_Table(rnr, "rnrGainInterpTab", {{512, Params(33, 151, 7, 0xFF)}, {4096, Params(33, 170, 5, 0xFF)}});
    Set_Table(mvd, "mvdGainSwitchTab", {{512, {2, 3, 5, 4, 6, 7}}, {4096, {5, 1, 2, 9, 3, 4}}});
    Set_Table(mvd, "mvdGainInterpTab", {{512, Params(10, 101, 7, 0xFF)}, {4096, Params(10, 60, 5, 0xFF)}});
    return true;
}

}  // namespace raw_corr_overlay
