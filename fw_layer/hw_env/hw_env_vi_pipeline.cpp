// The vi-pipeline files: which D-PHY, MIPI CSI receiver and CSI DMA each probed sensor uses, and
// in debug mode the CSI register writes of a camera after its stream-on.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "csi_ctrl.h"
#include "hw_env_internal.h"
#include "log.h"
#include "os_utils.h"

namespace {

// The dump lock (1 while a dump writes) and the "first dump after a reset rewrites" word.
std::atomic<u32> s_dumpLock{0};
std::atomic<u32> s_dumpFirst{1};

// The pCsi test protects Write_Listing and the debug headings, which read through the pointer
// without checking it again.
bool Slot_Listed(const cam_slot_t &s) { return s.valid && s.probed && s.pCsi != nullptr; }

void Write_Text(FILE *file, const char *text) { FS_OS_Write(file, text, strlen(text)); }

void Write_Listing(const hw_env_t *env, FILE *file)
{
    for (const cam_slot_t &s : env->slots) {
        if (!Slot_Listed(s)) continue;
        char line[128];
        // The fixed text is 59 characters and four %u values add at most 10 digits each, so the
        // longest line is 99 characters and fits the 128-byte buffer.
        snprintf(line, sizeof line, "sensorId = %u, dphyIndex = %u, mipiCsiIndex = %u, csidmaIndex = %u\n",
                 s.sensorIndex, s.pCsi->phyChannel, s.pCsi->csiIndex, s.pCsi->csiDmaChannel);
        Write_Text(file, line);
    }
}

}  // namespace

void Hw_Env_Vi_Pipeline_Reset_State(void)
{
    s_dumpLock.store(0);
    s_dumpFirst.store(1);
}

// Leaves s_dumpFirst alone, so the first dump after a stream-on still replaces what is written
// here.
void HW_Env_Export_Vi_Pipeline_To_File(void)
{
    hw_env_t *env = Hw_Env_Current();
    if (env == nullptr) return;
    FILE *file = FS_OS_Open(HW_ENV_VI_PIPELINE_FILE, "w");
    if (file == nullptr) return;
    Write_Listing(env, file);
    FS_OS_Close(file);
}

void HW_Env_Dump_Vi_Pipeline_After_StreamOn(u32 camId)
{
    hw_env_t *env = Hw_Env_Current();
    if (env == nullptr || camId >= HW_ENV_CAMERA_NUM) return;
    const cam_slot_t &slot = env->slots[camId];
    if (!Slot_Listed(slot)) return;

    u32 unlocked = 0;
    while (!s_dumpLock.compare_exchange_weak(unlocked, 1)) {
        // A failed exchange stores the value it saw in unlocked. Without this reset the next try
        // would expect 1 and succeed while another dump still holds the lock.
        unlocked = 0;
        Time_OS_Msleep(1);
    }
    u32 first = 1;
    // Only the caller that turns the word from 1 to 0 rewrites. With two cameras started after a
    // reset, the first truncates the file and the second appends the full listing again.
    const bool rewrite = s_dumpFirst.compare_exchange_strong(first, 0);
    FILE *file = FS_OS_Open(HW_ENV_VI_PIPELINE_FILE, rewrite ? "w" : "a");
    if (file != nullptr) {
        Write_Listing(env, file);
        if (Vi_Pipeline_Is_Debug_Mode()) {
            char head[64];
            snprintf(head, sizeof head, "\n# dphyIndex_%u\n", slot.pCsi->phyChannel);
            Write_Text(file, head);
            Vi_Pipeline_Write_Dphy_Snapshot(slot.pCsi->phyChannel, file);
            snprintf(head, sizeof head, "# mipiCsiIndex_%u\n", slot.pCsi->csiIndex);
            Write_Text(file, head);
            Vi_Pipeline_Write_MipiCsi_Snapshot(slot.pCsi->csiIndex, file);
            snprintf(head, sizeof head, "# csidmaIndex_%u\n", slot.pCsi->csiDmaChannel);
            Write_Text(file, head);
            Vi_Pipeline_Write_Csidma_Snapshot(slot.pCsi->csiDmaChannel, file);
        }
        FS_OS_Close(file);
    }
    // Reached even when the open failed; a return added above without this store would leave later
    // dumps waiting in the loop.
    s_dumpLock.store(0);
}

void HW_Env_Reset_Vi_Pipeline_Dump_State(void)
{
    Hw_Env_Vi_Pipeline_Reset_State();
    FILE *file = FS_OS_Open(HW_ENV_VI_PIPELINE_FILE, "w");
    if (file != nullptr) FS_OS_Close(file);
}

bool Vi_Pipeline_Is_Debug_Mode(void)
{
    FILE *file = FS_OS_Open(HW_ENV_VI_PIPELINE_DEBUG_FILE, "r");
    if (file == nullptr) return false;
    char line[HW_ENV_VI_PIPELINE_LINE_MAX + 1];
    bool debug = false;
    bool lineStart = true;  // the chunk read begins a line (not the rest of an overlong one)
    for (;;) {
        const size_t n = FS_OS_ReadLine(file, line, sizeof line);
        if (n == 0) break;
        const bool atStart = lineStart;
        // A 300-character line arrives as 255 characters without a newline, then the rest; that
        // second chunk is skipped, so "debug_mode" in the middle of a line is not taken for a
        // setting.
        lineStart = line[n - 1] == '\n';
        if (!atStart) continue;
        const char *p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (strncmp(p, "debug_mode", 10) != 0) continue;
        p += 10;
        while (*p == ' ' || *p == '\t' || *p == '=') ++p;
        // Case-sensitive prefix test: "debug_mode = TRUE" gives true, "debug_mode = true" false.
        // The first matching line decides, and later ones are not read.
        debug = strncmp(p, "TRUE", 4) == 0;
        break;
    }
    FS_OS_Close(file);
    return debug;
}
