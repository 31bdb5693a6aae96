// What the statistics see of the port's sensor and lens (see sim_stats_tap.h).
#include "isp/sim_stats_tap.h"

#include <algorithm>
#include <cmath>

sim_stats_tap_t Sim_Stats_Tap(const sim_impair_t *imp)
{
    sim_stats_tap_t t;
    if (imp == nullptr) return t;
    t.imp = imp;
    // The picture's model (sim_impair.cpp): sigma^2 = v x g x c + (readNoise x g x c)^2 + adc^2.
    t.noise = imp->noise;
    const double e = imp->gain * imp->codePerE;
    t.perCode = e;
    t.floor = imp->readNoise * e * imp->readNoise * e + imp->adcNoise * imp->adcNoise;
    t.fallOff = imp->vignetteK > 0;
    t.lsc = imp->lsc;
    return t;
}

double Sim_Stats_Tap_Sigma(const sim_stats_tap_t &t, double v, double pixels)
{
    if (!t.noise || pixels <= 0) return 0.0;
    return std::sqrt((std::max(v, 0.0) * t.perCode + t.floor) / pixels);
}
