#pragma once
// What the statistics see of the port's sensor and lens (sim_impair.h), at their tap in the pipe:
// - the raw statistics (AEP, AAC planes and histograms, ADB, AF) tap the pipe ahead of LSC, as the
//   sensor delivered the light: the lens's fall-off darkens their corner zones whatever LSC does;
// - the YUV statistics (the AAY luma histogram and the sub-windows' histograms) tap it after the
//   colour-space conversion: LSC's correction from the loaded mesh is in them;
// - the sensor's noise is in every sample, as the sensor model gives it at the frame's analog
//   gain, averaged over the sensor pixels the sample stands for: variance / pixels.
// Per sample (a zone's or a grid point's share of cells), never per pixel: a frame's block costs
// some 10,000 evaluations of a few multiplies and one square root.
#include "isp/sim_impair.h"
#include "os_types.h"

typedef struct sim_stats_tap_t {
    const sim_impair_t *imp = nullptr;  // null: a clean sensor and lens (no fall-off, no noise)
    bool noise = false;
    double perCode = 0;  // variance per raw code: gain x codes per electron
    double floor = 0;    // read and converter noise variance, codes^2
    bool fallOff = false;
    bool lsc = false;
} sim_stats_tap_t;

// From the frame's impairments (null: none).
sim_stats_tap_t Sim_Stats_Tap(const sim_impair_t *imp);
// The light's share that reaches the sensor at a point of VIN's window (0..1 each): the fall-off.
inline double Sim_Stats_Tap_Light(const sim_stats_tap_t &t, double x, double y)
{
    return t.fallOff ? Sim_Impair_Vignette_At(*t.imp, x, y) : 1.0;
}
// LSC's gain at a point of VIN's window (1.0 while it is bypassed).
inline double Sim_Stats_Tap_Lsc(const sim_stats_tap_t &t, double x, double y)
{
    return t.lsc ? Sim_Impair_Lsc_At(*t.imp, x, y) : 1.0;
}
// The noise's standard deviation (10-bit codes) of the mean of pixels sensor pixels at raw code v.
double Sim_Stats_Tap_Sigma(const sim_stats_tap_t &t, double v, double pixels);
