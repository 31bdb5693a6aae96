// The PC tool's parameter menu file.
#include "fw_api_cfg.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "log.h"
#include "os_utils.h"

// The menu lines after the channel line, from api_menu.txt (checked and turned into these
// initialisers at build time).
const char *const g_apiMenu[] = {
#include "api_menu.inc"
    nullptr,
};

namespace {

// Set once the file is complete. Two cameras' event threads may ask at once: the mutex makes the
// second wait for the first one's file instead of answering "written" while it is being written.
std::atomic<bool> g_saved{false};
std::mutex g_saveLock;

void Write_Line(FILE *f, const char *line, s32 index)
{
    FS_OS_Write(f, line, strlen(line));
    FS_OS_Write(f, "\n", 1);
    FS_OS_Sync(f);
    LOG_DBG(LOG_FW, "dLine(%d) data[%s]", index, line);
}

}  // namespace

s32 FW_Save_Quarn_Cfg_File(void)
{
    if (g_saved.load(std::memory_order_acquire)) return RET_OK;
    std::lock_guard<std::mutex> lock(g_saveLock);
    if (g_saved.load(std::memory_order_relaxed)) return RET_OK;
    FILE *f = FS_OS_Open(FW_API_CFG_FILE, "wb+");
    if (f == nullptr) {
        // Not marked saved: no file exists, so a later request tries again.
        LOG_ERR(LOG_FW, "[%s] file open failed\n", FW_API_CFG_FILE);
        LOG_INFO(LOG_FW, "[%s] file save done", FW_API_CFG_FILE);
        return RET_BAD_VALUE;
    }
    LOG_INFO(LOG_FW, "[%s] file open scuess\n", FW_API_CFG_FILE);
    s32 index = 0;
    Write_Line(f, FW_API_CHANNEL_LINE, index++);
    for (const char *const *line = g_apiMenu; *line != nullptr; ++line) Write_Line(f, *line, index++);
    g_saved.store(true, std::memory_order_release);
    LOG_INFO(LOG_FW, "[%s] file save done", FW_API_CFG_FILE);
    FS_OS_Close(f);
    return RET_OK;
}

void FW_Api_Cfg_Test_Reset(void) { g_saved.store(false); }
