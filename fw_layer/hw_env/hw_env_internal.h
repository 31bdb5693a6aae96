#pragma once
// Shared by the hardware environment's units.
#include "hw_env.h"

// The environment when it is built; none before (never builds it).
hw_env_t *Hw_Env_Current(void);
// The vi-pipeline dump state back to "first dump rewrites", lock free (no file is touched).
void Hw_Env_Vi_Pipeline_Reset_State(void);
