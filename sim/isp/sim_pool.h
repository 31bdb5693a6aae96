#pragma once
// The board's worker threads: the hardware's blocks draw beside the CPU, so the engine's per-frame
// drawing runs on the host's other cores rather than on its one thread. Two kinds of work:
//   - a camera's frame (Sim_Pool_Submit): its outputs drawn and delivered, one job at a time per
//     camera, always on the same worker while the count stays (its thread's kept passes, which
//     serve a still scene, stay with it);
//   - bands of one pass (Sim_Pool_For): the caller takes part, so a call made on a worker, or
//     with every worker busy, still finishes.
// Workers: the CPUs the process may use (sched_getaffinity: `taskset -c 0,1` gives two), or the
// board's "timing": {"workers": n}, or LUMACAM_SIM_WORKERS (which wins); 1 to SIM_POOL_WORKERS_MAX.
// Whatever their number, each frame comes out byte for byte the same: a band writes only its own
// rows, and a camera's frames are drawn in order.
#include <functional>
#include <string>

#include "os_types.h"

constexpr u32 SIM_POOL_WORKERS_MAX = 64;

// The workers in force (at least 1).
u32 Sim_Pool_Workers(void);
// Sets the number (0: from the CPUs the process may use); takes effect for the next job. The
// threads already started stay until the process ends, idle when not needed.
void Sim_Pool_Set_Workers(u32 workers);
// LUMACAM_SIM_WORKERS: 0 when unset or empty, else its number; false with a message naming the
// variable when it is not a whole number from 1 to SIM_POOL_WORKERS_MAX.
bool Sim_Pool_Env_Workers(u32 *workers, std::string *error);
// Runs fn(0) .. fn(count - 1), on the workers and the caller, and returns once every call has
// returned. The calls must not take the simulation's lock (the caller may hold it).
void Sim_Pool_For(u32 count, const std::function<void(u32)> &fn);
// Runs job on the worker of key (key modulo the workers in force); jobs of one key run in order.
void Sim_Pool_Submit(u32 key, std::function<void()> job);
// Bands of rows for a pass over rows rows: about two per worker, each at least minRows.
u32 Sim_Pool_Bands(u32 rows, u32 minRows);
