#pragma once
// ISP capabilities: what the hardware reports about itself in its TOP registers, read once per
// process, checked against the hardware version this firmware is built for and handed out as a
// copy (the hardware environment at start-up, each ISP node at Acquire).
#include <cstddef>

#include "os_types.h"

// Registers of the TOP group that describe the hardware.
constexpr u32 ISP_CAPS_REG_VERSION = 0x83C000DCu;  // bits 0-7: hardware version
constexpr u32 ISP_CAPS_REG_MODE = 0x83C000D8u;     // bit 8 full-page mode, bits 5-7 PD type, 0-4 PD mode
constexpr u32 ISP_CAPS_REG_DATE = 0x83C000D4u;     // version date
constexpr u32 ISP_CAPS_REG_HW_WORD1 = 0x83C000E8u;
constexpr u32 ISP_CAPS_REG_HW_WORD2 = 0x83C000ECu;

// The hardware version this firmware drives.
constexpr u32 ISP_CAPS_HW_VERSION = 2u;

typedef struct isp_caps {
    u32 version;      // hardware version
    u32 fullPage;     // full-page mode as read
    u32 pdtyp;        // PD type
    u32 pdmod;        // PD (pixel) mode: 1 two pixels per clock, 2 LTDM, else one
    u32 verDate;      // version date, shown in hexadecimal
    u32 hwCapWord1;   // 0x83C000E8
    u32 hwCapWord2;   // 0x83C000EC
    u32 hwDelay;      // frames from applying a register to its effect
    u32 capWord8;
    u32 capWord9;
    u32 maxWidth;
    u32 maxHeight;
    u32 minWidth;
    u32 minHeight;
    u32 maxWidth2;
    u32 maxHeight2;
    u32 minWidth2;
    u32 minHeight2;
    u8 irqOption;       // passed to the interrupt registration; enables the statistics delay word
    u8 singleInterval;  // 1: frame interval 1; 0: the number of valid contexts
    u8 FullPageMode;    // 1 when the hardware runs in full-page mode
    u8 lastDma;         // with full-page mode: the last DMA buses (7 and 9)
    // The camera may be accepted without stream configurations and runs without sensor commands
    // on the DDR offline input (the hardware environment copies it into every camera's block).
    u8 offlineCapable;
    u8 sof_sel;  // start-of-frame selection, set in an ISP node's own copy only
} isp_caps_t;

static_assert(offsetof(isp_caps_t, verDate) == 16 && offsetof(isp_caps_t, hwDelay) == 28);
static_assert(offsetof(isp_caps_t, maxWidth) == 40 && offsetof(isp_caps_t, minHeight2) == 68);
static_assert(offsetof(isp_caps_t, irqOption) == 72 && offsetof(isp_caps_t, offlineCapable) == 76 &&
              offsetof(isp_caps_t, sof_sel) == 77);

// The process-wide record (its values before the first read are the firmware's defaults).
extern isp_caps_t g_IspM4Caps;

// Copies the capabilities into *pCaps. The first call of the process reads the registers through
// the current hardware interface and returns -22 when the hardware version is not the one this
// firmware drives (the record is filled and copied all the same); later calls return 0.
// -22 without a record to copy into (nothing is read).
s32 ISP_Get_Capability(isp_caps_t *pCaps);

// Test only: the record back to its defaults; the next call reads the registers again.
void ISP_Caps_Test_Reset(void);
