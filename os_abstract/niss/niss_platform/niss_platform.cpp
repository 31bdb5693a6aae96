/*
 * Supplies the platform transport, whose only operation is Initialize, which sets a flag; the
 * other slots are empty and must be tested before calling.
 */
#include "niss_platform.h"

#include "log.h"

niss_platform_t g_nissPlatform = {{NISS_TYPE_PLATFORM, Niss_Platform_Initialize, nullptr, nullptr, nullptr, nullptr, nullptr}, 0};

niss_t *Niss_Platform_Get_Instance(void) { return &g_nissPlatform.base; }

s32 Niss_Platform_Initialize(niss_t *transport)
{
    LOG_TRACE(LOG_APP, "%s", "Enter");
    if (transport == nullptr) return 0;
    reinterpret_cast<niss_platform_t *>(transport)->initialised = 1;
    LOG_TRACE(LOG_APP, "%s", "Exit");
    return 0;
}
