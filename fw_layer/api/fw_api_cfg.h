#pragma once
// The PC tool's parameter menu and the file it is saved to.
#include "os_types.h"

#define FW_API_CFG_FILE "api_rout.cfg"
#define FW_API_CHANNEL_LINE "$SensorChannelNum:1"

// The menu lines after the channel line, ended by a null entry.
extern const char *const g_apiMenu[];

// Writes the channel line and the menu to FW_API_CFG_FILE in the working directory, once per
// process: 0 when written (or already done), -22 when the file cannot be opened (a later call
// tries again).
s32 FW_Save_Quarn_Cfg_File(void);

// Test only: the next call writes the file again.
void FW_Api_Cfg_Test_Reset(void);
