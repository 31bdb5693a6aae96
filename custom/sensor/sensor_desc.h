#pragma once
// Helpers of the built-in descriptions (their tables are constant-initialised).
#include <cstddef>

#include "sensor_driver.h"

template <size_t N>
constexpr reg_list_t Reg_List(reg_setting_t (&regs)[N], u32 dataWidth, u32 addrWidth)
{
    return reg_list_t{dataWidth, addrWidth, 0, static_cast<u32>(N), regs};
}

constexpr reg_list_t Empty_Reg_List(u32 dataWidth, u32 addrWidth) { return reg_list_t{dataWidth, addrWidth, 0, 0, nullptr}; }

constexpr u32 MBPS = 1000000;  // link rates are kept in bit/s per lane

// Rewrites an auxiliary-port twin from the built-in description: same lists, exposure
// parameters and fill, port byte 1 and its own name.
inline sensor_driver_t *Sensor_Aux_Twin(sensor_driver_t *twin, const sensor_driver_t &base, const char *name)
{
    *twin = base;
    twin->auxPort = 1;
    twin->name = name;
    return twin;
}
