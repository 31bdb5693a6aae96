/*
 * Declares the logging interface and the single state record behind it. A LOG macro adds its call
 * site's file, line and function and passes them to Log_Print with a group and a level. The end
 * markers of the enums size the enable tables in log_info_t, so an enum and its table grow
 * together. Log_Init, Log_Set_Level and Log_Set_Path configure the shared g_logInfo, and
 * Log_Test_Reset takes it back to the state before Log_Init.
 */
#pragma once
// The one log facility: groups, levels, per-module masks, console/log/trace routing.
#include <cstdio>

#include "os_types.h"

// A new group belongs before LOG_GROUP_NUM, now 13, because that marker sets the row count of
// groupLevel.
enum log_group_t : u32 {
    LOG_APP = 0,
    LOG_HAL,
    LOG_FW,
    LOG_SENSOR,
    LOG_ISP,
    LOG_3A,
    LOG_UTILS,
    LOG_MGR,
    LOG_PPROC,
    LOG_OSIF,
    LOG_STEST,
    LOG_PERFT,
    LOG_STTEST,
    LOG_GROUP_NUM
};

enum log_level_t : u32 {
    LOG_LEVEL_NULL = 0,
    LOG_LEVEL_ERR,
    LOG_LEVEL_WARN,
    LOG_LEVEL_CFG,
    LOG_LEVEL_INFO,
    LOG_LEVEL_DBG,
    LOG_LEVEL_VERB,
    LOG_LEVEL_TRACE,
    LOG_LEVEL_NUM
};

// ISP module bits of the "log" command's ispMask (not module types).
enum log_isp_module_t : u32 {
    LOG_ISP_GROUP_STATS = 0, LOG_ISP_GROUP_ADB, LOG_ISP_GROUP_BLC, LOG_ISP_GROUP_CAC,
    LOG_ISP_GROUP_CBC, LOG_ISP_GROUP_CCM, LOG_ISP_GROUP_CLUT, LOG_ISP_GROUP_CMB,
    LOG_ISP_GROUP_CNR, LOG_ISP_GROUP_CSC, LOG_ISP_GROUP_CSC2, LOG_ISP_GROUP_DCP,
    LOG_ISP_GROUP_DFG, LOG_ISP_GROUP_DGN, LOG_ISP_GROUP_DMS, LOG_ISP_GROUP_DPC,
    LOG_ISP_GROUP_DPF, LOG_ISP_GROUP_DWP, LOG_ISP_GROUP_GDC, LOG_ISP_GROUP_GGC,
    LOG_ISP_GROUP_GMD, LOG_ISP_GROUP_HSV, LOG_ISP_GROUP_IDPC, LOG_ISP_GROUP_IFBC,
    LOG_ISP_GROUP_IFBD, LOG_ISP_GROUP_L2Q, LOG_ISP_GROUP_LNC, LOG_ISP_GROUP_LSC,
    LOG_ISP_GROUP_LSH, LOG_ISP_GROUP_LTM, LOG_ISP_GROUP_MCFB, LOG_ISP_GROUP_MVD,
    LOG_ISP_GROUP_NP, LOG_ISP_GROUP_NRP, LOG_ISP_GROUP_PCE, LOG_ISP_GROUP_PSC,
    LOG_ISP_GROUP_PTM, LOG_ISP_GROUP_Q2L, LOG_ISP_GROUP_R2B, LOG_ISP_GROUP_RIR,
    LOG_ISP_GROUP_RNR, LOG_ISP_GROUP_RTNR, LOG_ISP_GROUP_SCAL, LOG_ISP_GROUP_SDE,
    LOG_ISP_GROUP_TOP, LOG_ISP_GROUP_TPG, LOG_ISP_GROUP_VIN, LOG_ISP_GROUP_VOUT,
    LOG_ISP_GROUP_WBG, LOG_ISP_GROUP_YNR, LOG_ISP_GROUP_YTNR,
    // Set by hand: the names above run from 0 to 50, while ispModuleLevel gets 52 rows. Adding a
    // name does not move this number.
    LOG_ISP_MODULE_NUM = 52
};

enum log_3a_module_t : u32 { LOG_3A_GROUP_AEC = 0, LOG_3A_GROUP_AWB, LOG_3A_GROUP_AF, LOG_3A_MODULE_NUM };

#define LOG_LINE_SIZE 2048

typedef struct {
    u8 groupLevel[LOG_GROUP_NUM][LOG_LEVEL_NUM];
    u8 ispModuleLevel[LOG_ISP_MODULE_NUM][LOG_LEVEL_NUM];
    u8 sw3aModuleLevel[LOG_3A_MODULE_NUM][LOG_LEVEL_NUM];
    u8 simpleMode;
    u8 logFileOn;
    FILE *logFile;
    char *logPath;  // owned copy (callers' strings may be reset after configuring)
    u32 logLineCount;
    u32 logSyncInterval;
    u8 traceFileOn;
    FILE *traceFile;
    char *tracePath;  // owned copy
    u32 traceLineCount;
    u32 traceSyncInterval;
    // There is one line buffer per record, not per call, so two threads must not fill it at the
    // same time.
    char lineBuf[LOG_LINE_SIZE];
    char timeBuf[32];
} log_info_t;

extern log_info_t g_logInfo;
extern const log_info_t g_defaultLogInfo;

void Log_Init(void);
void Log_Deinit(void);
// groupLevel has 13 * 8 = 104 cells, more than the 64 bits of levelMask, so the mask cannot carry
// one bit per cell.
void Log_Set_Level(u64 levelMask, u64 ispMask, u32 sw3aMask);
// The masks as they are in force: what Log_Set_Level would be given to keep them.
void Log_Get_Level(u64 *levelMask, u64 *ispMask, u32 *sw3aMask);
void Log_Set_Simple_Mode(u32 flag);
void Log_Set_Path(const char *logPath, const char *tracePath, u32 syncInterval);
void Log_Sync_Cache(void);
u8 Log_Check_Subgroup_Level(u32 group, u32 module, u32 level);
// The format is argument 6 and its values start at 7, which lets the compiler check them: a u64
// needs %lu or %lx.
void Log_Print(u32 group, u32 level, const char *file, s32 line, const char *function, const char *format, ...)
    __attribute__((format(printf, 6, 7)));

// Test only: closes any files and returns the logger to its zero (pre-Log_Init) state.
void Log_Test_Reset(void);

// The format travels inside __VA_ARGS__, so a message without values leaves no stray comma.
#define LOG(group, level, ...) Log_Print((group), (level), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LOG_ERR(group, ...) LOG(group, LOG_LEVEL_ERR, __VA_ARGS__)
#define LOG_WARN(group, ...) LOG(group, LOG_LEVEL_WARN, __VA_ARGS__)
#define LOG_CFG(group, ...) LOG(group, LOG_LEVEL_CFG, __VA_ARGS__)
#define LOG_INFO(group, ...) LOG(group, LOG_LEVEL_INFO, __VA_ARGS__)
#define LOG_DBG(group, ...) LOG(group, LOG_LEVEL_DBG, __VA_ARGS__)
#define LOG_VERB(group, ...) LOG(group, LOG_LEVEL_VERB, __VA_ARGS__)
#define LOG_TRACE(group, ...) LOG(group, LOG_LEVEL_TRACE, __VA_ARGS__)
// The common failure line of every unit.
#define LOG_RES_ERR(group, res) LOG(group, LOG_LEVEL_ERR, "Error! res = %d", (s32)(res))
