#pragma once
// The text command language and the camera configuration it builds: the command record, the
// sixteen per-camera configurations, the configuration shared by all cameras and the usage text.
#include "event_types.h"
#include "hal_types.h"
#include "metadata.h"
#include "os_types.h"

#define APP_CAM_NUM_MAX 16
#define APP_CMD_TEXT_SIZE 256  // at most 255 characters and the terminating zero
#define APP_CMD_KEYWORD_SCAN 12  // a keyword ends below this position
#define APP_DUMP_POS_NUM 7       // buffer positions of a result
#define APP_FPS_MAX 480.0
#define APP_HDR_MODE_MAX 5       // sensor HDR modes 0 (normal) .. 5 (DOL4)
#define APP_LOG_SYNC_MAX 100u    // lines between two syncs of the log file, as the usage text says
#define APP_BAUD_RATE_MAX 921600u
#define APP_DDR_OFFLINE_IMG_TYPE_DEFAULT 7  // RAW10

// Command kinds: the index of the keyword in g_cmdToken.
enum app_cmd_kind_t : u32 {
    APP_CMD_SET = 0,
    APP_CMD_START,
    APP_CMD_DUMP,
    APP_CMD_SLEEP,
    APP_CMD_LOG,
    APP_CMD_EVT,
    APP_CMD_STOP,
    APP_CMD_EXIT,
    APP_CMD_DISPLAY,
    APP_CMD_XPU,
    APP_CMD_NUM
};

// Dump groups of the dump analysis word (bits 60-63).
enum dump_group_t : u32 {
    DUMP_GROUP_NONE = 0,
    DUMP_GROUP_APP,
    DUMP_GROUP_HAL,
    DUMP_GROUP_FW,
    DUMP_GROUP_SENSOR,
    DUMP_GROUP_ISP,
    DUMP_GROUP_3A,
};

// One parsed command line.
typedef struct app_cmd {
    u32 kind;                      // app_cmd_kind_t
    char text[APP_CMD_TEXT_SIZE];  // the parameter text, zero-terminated
    u32 len;                       // text length + 1, or 0 without text
} app_cmd_t;

// The display block of the shared configuration (read by the display output).
typedef struct display_config {
    char pipe[288];
    char device[32];
    u32 pipeGiven;
    u32 planeEn[4];
    u32 deviceGiven;
    u32 configured;
    u32 width;
    u32 height;
    char format[32];
    u32 planeNum;
    u32 ctrlId;
    u32 crtcId;
    u32 planeId;
} display_config_t;

// The configuration shared by all cameras.
typedef struct shared_config {
    u8 camNum;  // configured cameras
    u8 levelMaskGiven;
    u64 levelMask;
    u8 ispMaskGiven;
    u64 ispMask;
    u8 sw3aMaskGiven;
    u64 sw3aMask;
    u8 logSimpleGiven;
    u8 logSimple;
    u8 logPathGiven;
    char logPath[128];
    u8 tracePathGiven;
    char tracePath[128];
    u32 syncInterval;
    u8 showFpsGiven;
    u8 showFps;
    u8 baudRateGiven;
    u32 baudRate;
    display_config_t display;
    u32 sleepTime;  // seconds
    u32 sleepTimeUs;  // and the microseconds of a fraction given (time=1.5: 1 s and 500000 us)
    u8 ddrOffline;
    u32 ddrOfflineProcNum;
    u32 ddrOfflineImgType;
    u32 ddrOfflineBayerPattern;
    char ddrOfflineImgPath[128];
    u32 tpgTestMode;
    u8 vinIfbcLosslessEnable;
    u8 vinIfbcLossyEnable;
    u8 nrIfbcLosslessEnable;
    u8 nrIfbcLossyEnable;
    u16 vinIfbc0SliceSize;
    u16 vinIfbc1SliceSize;
    u16 vinIfbc2SliceSize;
    u16 nrIfbcSliceSize;
    u8 vinOfflineMode;
    u16 vinHtotal[4];
    u32 pscWidth;
    u32 pscHeight;
    u8 gdcMode;
} shared_config_t;

enum app_config_state_t : u32 {
    APP_CONFIG_STATE_NONE = 0,        // unconfigured
    APP_CONFIG_STATE_CONFIGURED = 1,  // by a first "set"
    APP_CONFIG_STATE_RECONFIGURED = 2,
};

// The configuration of one camera index.
typedef struct app_config {
    u32 state;  // app_config_state_t
    u32 camId;
    u8 restart;  // a change that needs a camera restart, acted on by the next "start"
    stream_config_t streamCfg;
    u32 aecMode;      // 0 off, 1 auto
    u32 awbMode;      // 0 off, 1 auto, 2 manual white balance
    u32 afMode;       // 0 off, 1 continuous, 2 once
    u32 hdr;          // sensor HDR mode: 0 normal, 1 DOL2, 2 DOL3, 3 STITCH2, 4 STITCH3, 5 DOL4
    u32 senTestMode;  // 0 off, 1..7 sensor test modes
    u32 maxSenGain;
    node_event_t evt;  // the pending event of an "evt" line
    u64 dumpAnalysis;  // bits 0-58 data, bit 59 save to file, bits 60-63 dump_group_t
    u8 dumpNum[APP_DUMP_POS_NUM];
    u8 dumpPeriod[APP_DUMP_POS_NUM];
    u8 dumpIspInitReg;
    u8 vpuEn;
    u32 vpuHeight;
    u32 vpuWidth;
    u8 npuEn;
    u32 npuHeight;
    u32 npuWidth;
    shared_config_t *pSharedConfig;
    metadata_t *pMetadata;
    u8 drmCtrl;
    u8 daemonStart;  // started in daemon mode
} app_config_t;

extern const char *const g_cmdToken[APP_CMD_NUM];
extern app_config_t g_config[APP_CAM_NUM_MAX];
extern shared_config_t g_sharedConfig;
// The usage text of option -h.
extern const char *const g_usage;

// One command line into a record (the caller's text is modified: line ends become zero bytes).
app_cmd_t *App_Config_Parse_Cmdline(char *text, u32 length);
// The camera index of a record's first key; 16 when it is not camid or not valid.
u32 App_Config_Parse_Camid(const app_cmd_t *cmd);
// Applies a record to the configuration and frees it; *config receives the configuration the
// command acted on, or none.
s32 App_Config_Create_By_Cmd(app_cmd_t *cmd, app_config_t **config);
// Writes one configuration and the shared settings of every configured camera into the metadata.
s32 App_Config_Update_Metadata(app_config_t *config);
// Copies the camera index (tag 0) of the device's capability metadata into the configuration's.
s32 App_Config_Update_Capability_Metadata(app_config_t *config, metadata_t *capability);
// Unconfigures one camera (and resets the whole shared configuration); clears *config.
s32 App_Config_Destroy(app_config_t **config);

// Test only: every camera unconfigured, the shared configuration as at start.
void App_Config_Test_Reset(void);
// The sensor of a camera as "set" sees it when it asks for an HDR mode: its name and a bit per HDR
// mode (sensor_hdr_mode_t) it has a mode of; false while it is not known (nothing is refused).
typedef bool (*app_sensor_hdr_modes_fn)(u32 camId, const char **name, u32 *modes);
// Replaces where "set" learns it (none: the hardware environment, built by the first such request);
// the parser's tests give it a sensor of their own instead of probing the board.
void App_Config_Set_Sensor_Hdr_Modes(app_sensor_hdr_modes_fn fn);
