#pragma once
// Shared pieces of the raw front-end block tests: a bare context with its own tuning and
// calibration sets, and a one-row black-level table.
#include <memory>

#include "front_end_test_support.h"

struct raw_ctx : bare_ctx {
    std::unique_ptr<tune_isp_params_t> tune = std::make_unique<tune_isp_params_t>();
    std::unique_ptr<calibration_params_t> calib = std::make_unique<calibration_params_t>();
    raw_ctx()
    {
        info.pTuneIsp = tune.get();
        info.pCalib = calib.get();
        info.stats.ispGain = 4096;
        for (u32 i = 0; i < ISP_CAM_NUM; ++i) {
            g_ispGlobalSharedInfo.bypassMode[i] = 0;
            g_ispGlobalSharedInfo.manualMode[i] = 0;
        }
    }
    ~raw_ctx()
    {
        for (u32 i = 0; i < ISP_CAM_NUM; ++i) {
            g_ispGlobalSharedInfo.bypassMode[i] = 0;
            g_ispGlobalSharedInfo.manualMode[i] = 0;
        }
        memset(&g_ispGlobalSharedInfo.regImage[0], 0, sizeof(isp_reg_image_t));
    }
};

// Sets row k of a dynamic table: region and parameters.
template <typename T, typename... V>
void Table_Row(T &tab, u32 k, u32 region, std::initializer_list<s64> params)
{
    tab.rows[k].region = region;
    u32 i = 0;
    for (s64 p : params) tab.rows[k].params[i++] = static_cast<typename T::word_t>(p);
    if (tab.validSize < k + 1) tab.validSize = k + 1;
}

inline node_event_t Evt(u32 id, u32 dirt, u32 data)
{
    node_event_t e{};
    e.evtId = id;
    e.dirt = dirt;
    e.data = data;
    return e;
}
