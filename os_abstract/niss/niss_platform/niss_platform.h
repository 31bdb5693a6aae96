#pragma once
// The platform transport: an initialised flag and nothing else.
#include "niss.h"

typedef struct {
    niss_t base;
    u8 initialised;
} niss_platform_t;

extern niss_platform_t g_nissPlatform;

niss_t *Niss_Platform_Get_Instance(void);
s32 Niss_Platform_Initialize(niss_t *transport);
