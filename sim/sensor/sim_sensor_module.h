#pragma once
// What a sensor model puts into its samples besides the scene's light: the black pedestal its
// read-out adds and the crosstalk between neighbouring colour sites. Header only, so the built-in
// tunings' generator (tests/custom/tuning/iq_rows.cpp) reads the same values without the board.
#include <string_view>

#include "os_types.h"

typedef struct sim_sensor_module_t {
    const char *name;
    u32 pedestal;      // black pedestal, 10-bit codes (a board port's "blackLevel" replaces it)
    double crosstalk;  // share of a colour site's light that lands on its neighbouring colours
} sim_sensor_module_t;

// imx415: its black-level register resets to 0x032, 50 codes at 10 bits (200 at 12), the level
// the module reads out on a capped sensor; 6 % crosstalk, within the few percent a small-pixel
// (1.45 um) module's colour filters and microlenses leak into the neighbouring sites. The other
// models read out clean.
constexpr sim_sensor_module_t k_simSensorModules[] = {{"imx415", 50, 0.06}};

constexpr sim_sensor_module_t Sim_Sensor_Module(const char *name)
{
    for (const sim_sensor_module_t &m : k_simSensorModules)
        if (name != nullptr && std::string_view(m.name) == name)
            return m;
    return {name, 0, 0.0};
}

// The crosstalk c as a matrix (row-major, rows R, G, B): red and blue sites take c of green's
// share and green half c of red's and of blue's, each giving up as much. The board applies it to
// the surface's colours under the light (not to the light's colour, which a module's white-balance
// calibration measures through its filters anyway): every row sums to 1, so a grey stays grey under
// every light and only the colours lose saturation.
constexpr void Sim_Sensor_Crosstalk_Matrix(double c, double m[9])
{
    const double r[9] = {1 - c, c, 0, c / 2, 1 - c, c / 2, 0, c, 1 - c};
    for (int k = 0; k < 9; ++k) m[k] = r[k];
}

inline void Sim_Sensor_Crosstalk(double c, double rgb[3])
{
    if (c == 0) return;
    double m[9];
    Sim_Sensor_Crosstalk_Matrix(c, m);
    const double in[3] = {rgb[0], rgb[1], rgb[2]};
    for (int r = 0; r < 3; ++r) rgb[r] = m[3 * r] * in[0] + m[3 * r + 1] * in[1] + m[3 * r + 2] * in[2];
}
