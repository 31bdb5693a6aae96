/*
 * Builds one process-wide capability record from compiled-in defaults and a single pass over the
 * hardware's registers, then serves copies of it. g_capsRead decides under the lock whether a call
 * still has to read. Size limits, delay and most option bytes stay at their defaults; only the
 * identification words, the mode fields and FullPageMode come from the hardware.
 */
#include "isp_caps.h"

#include <mutex>

#include "isp_hw_if.h"
#include "log.h"

namespace {

constexpr isp_caps_t k_defaultCaps = {
    .version = 0,
    .fullPage = 0,
    .pdtyp = 0,
    .pdmod = 0,
    .verDate = 0,
    .hwCapWord1 = 0,
    .hwCapWord2 = 0,
    .hwDelay = 1,
    .capWord8 = 16,
    .capWord9 = 84,
    .maxWidth = 7680,
    .maxHeight = 4320,
    .minWidth = 128,
    .minHeight = 128,
    .maxWidth2 = 7680,
    .maxHeight2 = 4320,
    .minWidth2 = 128,
    .minHeight2 = 128,
    .irqOption = 1,
    .singleInterval = 1,
    .FullPageMode = 0,
    .lastDma = 1,
    .offlineCapable = 1,
    .sof_sel = 0,
};

// The first read and every copy happen under this lock: ISP nodes of several cameras may ask
// at once.
std::mutex g_capsLock;
// Set after the first read even when the version does not match, so only that first caller gets
// the error.
bool g_capsRead = false;

}  // namespace

// Initialised from a constant expression, so the defaults are in place before any dynamic
// initialiser runs.
isp_caps_t g_IspM4Caps = k_defaultCaps;

s32 ISP_Get_Capability(isp_caps_t *pCaps)
{
    if (pCaps == nullptr) {
        LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    std::lock_guard<std::mutex> lock(g_capsLock);
    s32 status = RET_OK;
    if (!g_capsRead) {
        const u32 version = ISP_Read_Register(ISP_CAPS_REG_VERSION);
        const u32 mode = ISP_Read_Register(ISP_CAPS_REG_MODE);
        g_IspM4Caps.verDate = ISP_Read_Register(ISP_CAPS_REG_DATE);
        g_IspM4Caps.hwCapWord1 = ISP_Read_Register(ISP_CAPS_REG_HW_WORD1);
        g_IspM4Caps.hwCapWord2 = ISP_Read_Register(ISP_CAPS_REG_HW_WORD2);
        g_IspM4Caps.version = version & 0xFFu;
        // A mode word of 0x122, for example, splits into fullPage 1, pdtyp 1 and pdmod 2.
        g_IspM4Caps.fullPage = (mode >> 8) & 1u;
        g_IspM4Caps.pdtyp = (mode >> 5) & 7u;
        g_IspM4Caps.pdmod = mode & 0x1Fu;
        const bool match = g_IspM4Caps.version == ISP_CAPS_HW_VERSION;
        LOG_CFG(LOG_ISP, "FW Build Time: %s--%s, M4, match(%d)", __DATE__, __TIME__, match ? 1 : 0);
        LOG_CFG(LOG_ISP, "ISP Ver(%d) Date(%x), FullPageMode(%d), pdmod(%d), pdtyp(%d)", g_IspM4Caps.version,
                g_IspM4Caps.verDate, g_IspM4Caps.fullPage, g_IspM4Caps.pdmod, g_IspM4Caps.pdtyp);
        if (!match) {
            LOG_ERR(LOG_ISP, "Need confirm whether FW and RTL are consistent");
            status = RET_BAD_VALUE;
        }
        if (g_IspM4Caps.fullPage == 1) g_IspM4Caps.FullPageMode = 1;
        g_capsRead = true;
    }
    *pCaps = g_IspM4Caps;
    return status;
}

void ISP_Caps_Test_Reset(void)
{
    // Record and flag change under one lock hold, so a concurrent caller cannot see defaults
    // marked as already read. Copies handed out earlier keep their values.
    std::lock_guard<std::mutex> lock(g_capsLock);
    g_IspM4Caps = k_defaultCaps;
    g_capsRead = false;
}
