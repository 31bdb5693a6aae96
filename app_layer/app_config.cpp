// The text command language: parsing lines into records and applying records to the camera
// configuration and its metadata.
#include "app_config.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camera_module.h"
#include "hw_env.h"
#include "image_format.h"
#include "log.h"
#include "os_utils.h"

// Turns lines such as "set:camid=0,fps=30" into app_cmd_t records and applies them to two global
// tables: g_config, one entry per camera, and g_sharedConfig, which the cameras have in common.
// App_Config_Parse_Cmdline checks the keyword and copies the rest unread; App_Config_Create_By_Cmd
// later hands the record to the parser of its kind and frees it. Those parsers walk the key=value
// pairs through cfg_keys_t and a token table. "set" and "evt" end in Cfg_Publish, which brings the
// metadata up to date. A camera needs an accepted "set" before "dump" or "evt" will take it.
const char *const g_cmdToken[APP_CMD_NUM] = {"set", "start", "dump", "sleep", "log",
                                             "evt", "stop",  "exit", "display", "xpu"};

// Value-initialised, so each field is zero except the image type, whose default is not taken to be
// zero. App_Config_Destroy and App_Config_Test_Reset use the same function to return to the
// starting state.
static constexpr shared_config_t Shared_Config_Initial()
{
    shared_config_t shared{};
    shared.ddrOfflineImgType = APP_DDR_OFFLINE_IMG_TYPE_DEFAULT;
    return shared;
}

// Indexed by camid. App_Config_Destroy wipes an entry in place, so a pointer to an entry stays
// valid for the whole run, while the pMetadata the entry owns does not.
app_config_t g_config[APP_CAM_NUM_MAX];
// Any camera's "set" line may write these. If the lines of camera 0 and camera 1 both give
// pscWidth, the later line wins for both cameras.
shared_config_t g_sharedConfig = Shared_Config_Initial();

// Key tables (nullptr-terminated for getsubopt).
static const char *const g_paramCamIdToken[] = {"camid", nullptr};

// getsubopt returns a key's index in g_paramSetToken, so these values must follow that table's
// order. The order also carries arithmetic: from SET_VWIDTH on, the stream keys run width, height,
// format for each stream, and the four SET_VIN_HTOTAL keys are adjacent. A new key must not be
// placed inside either run.
enum set_key_t : int {
    SET_CAMID = 0, SET_FPS, SET_PWIDTH, SET_PHEIGHT, SET_PSC_WIDTH, SET_PSC_HEIGHT,
    SET_VIN_HTOTAL0, SET_VIN_HTOTAL1, SET_VIN_HTOTAL2, SET_VIN_HTOTAL3,
    SET_VWIDTH, SET_VHEIGHT, SET_VFMT, SET_V1WIDTH, SET_V1HEIGHT, SET_V1FMT,
    SET_V2WIDTH, SET_V2HEIGHT, SET_V2FMT, SET_V3WIDTH, SET_V3HEIGHT, SET_V3FMT,
    SET_HDR, SET_AEC_MODE, SET_AWB_MODE, SET_AF_MODE, SET_SEN_TEST_MODE, SET_RESTART, SET_MAX_SEN_GAIN,
    SET_DUMP_ISP_INIT_REG, SET_DDR_OFFLINE, SET_DDR_OFFLINE_PROC_NUM, SET_DDR_OFFLINE_IMG_TYPE,
    SET_DDR_OFFLINE_IMG_PATH, SET_DDR_OFFLINE_BAYER, SET_TPG_TEST_MODE,
    SET_VIN_IFBC_LOSSLESS, SET_VIN_IFBC_LOSSY, SET_NR_IFBC_LOSSLESS, SET_NR_IFBC_LOSSY,
    SET_VIN_IFBC0_SLICE, SET_VIN_IFBC1_SLICE, SET_VIN_IFBC2_SLICE, SET_NR_IFBC_SLICE,
    SET_VIN_OFFLINE_MODE, SET_GDC_MODE, SET_DRM_CTRL, SET_KEY_NUM
};

// With the size fixed at SET_KEY_NUM + 1, a name too many does not compile. A name left out in the
// middle does compile, and shifts the keys after it onto the wrong enum values.
static const char *const g_paramSetToken[SET_KEY_NUM + 1] = {
    "camid", "fps", "pWidth", "pHeight", "pscWidth", "pscHeight",
    "vinHtotal0", "vinHtotal1", "vinHtotal2", "vinHtotal3",
    "vWidth", "vHeight", "vFmt", "v1Width", "v1Height", "v1Fmt",
    "v2Width", "v2Height", "v2Fmt", "v3Width", "v3Height", "v3Fmt",
    "hdr", "aecMode", "awbMode", "afMode", "senTestMode", "restart", "maxSenGain",
    "dumpIspInitReg", "ddrOffline", "ddrOfflineProcNum", "ddrOfflineImgType",
    "ddrOfflineImgPath", "ddrOfflineBayerPattern", "tpgTestMode",
    "vinIfbcLosslessEnable", "vinIfbcLossyEnable", "nrIfbcLosslessEnable", "nrIfbcLossyEnable",
    "vinIfbc0SliceSize", "vinIfbc1SliceSize", "vinIfbc2SliceSize", "nrIfbcSliceSize",
    "vinOfflineMode", "gdcMode", "drmCtrl", nullptr};

// The formats a video stream is delivered in, as the usage text lists them. The ISP's raw output
// port is never fed by the board's pipe for a video stream (its frames would all be refused), so
// the raw names are refused rather than accepted into a stream that never delivers.
static constexpr u32 g_streamFormats[] = {IMAGE_FORMAT_NV12,   IMAGE_FORMAT_NV21,  IMAGE_FORMAT_P010,
                                          IMAGE_FORMAT_YUV422, IMAGE_FORMAT_RGB24, IMAGE_FORMAT_RGB32};

// A video format name: one of the stream formats, spelt exactly. Anything else refuses the line
// with the value and the names it could have been.
static bool Cfg_Read_Format(const char *key, const char *value, u32 *out)
{
    // The list of accepted names grows as the loop fails to match, so it is complete just when the
    // refusal below needs it. Each strncat is given the room still left, less the terminator.
    char names[96] = "";
    for (const u32 f : g_streamFormats) {
        if (value != nullptr && strcmp(Format_Name(f), value) == 0) {
            *out = f;
            return true;
        }
        if (names[0] != '\0') strncat(names, ", ", sizeof names - strlen(names) - 1);
        strncat(names, Format_Name(f), sizeof names - strlen(names) - 1);
    }
    // A raw name is spelt correctly but still refused, so the message gets an extra clause to tell
    // it from a typing error.
    bool raw = false;
    for (const u32 f : {IMAGE_FORMAT_RAW10, IMAGE_FORMAT_RAW12, IMAGE_FORMAT_RAW16})
        raw = raw || (value != nullptr && strcmp(Format_Name(f), value) == 0);
    LOG_ERR(LOG_APP, "invalid value of %s: \"%s\" (%sone of %s)", key, value != nullptr ? value : "",
            raw ? "raw formats are not delivered as a video stream; " : "", names);
    return false;
}

// The values index g_paramLogToken. App_Config_Parse_Cmd_Log also chooses the number base and the
// upper limit by them.
enum log_key_t : int { LOGK_LEVEL_MASK = 0, LOGK_ISP_MASK, LOGK_SW3A_MASK, LOGK_SIMPLE, LOGK_PATH,
                       LOGK_TRACE_PATH, LOGK_SYNC, LOGK_SHOW_FPS, LOGK_BAUD_RATE };
static const char *const g_paramLogToken[] = {"levelMask", "ispMask",      "sw3aMask", "logSimple", "logPath",
                                              "tracePath", "syncInterval", "showFps",  "baudRate",  nullptr};

enum dump_key_t : int { DUMPK_CAMID = 0, DUMPK_ANALYSIS, DUMPK_NUM, DUMPK_PERIOD, DUMPK_DISPENABLE };
static const char *const g_paramDumpToken[] = {"camid", "analysis", "num", "period", "dispenable", nullptr};

enum evt_key_t : int { EVTK_CAMID = 0, EVTK_ID, EVTK_DIRT, EVTK_DATA };
static const char *const g_paramEvtToken[] = {"camid", "id", "dirt", "data", nullptr};

static const char *const g_paramSleeppToken[] = {"time", nullptr};

// The four plane keys must stay adjacent, because key - DISPK_PLANE0 is the index into planeEn:
// plane2 is 3, and 3 - 1 = 2.
enum display_key_t : int { DISPK_PIPE = 0, DISPK_PLANE0, DISPK_PLANE1, DISPK_PLANE2, DISPK_PLANE3, DISPK_DEVICE,
                           DISPK_CTRL_ID, DISPK_CRTC_ID, DISPK_PLANE_ID, DISPK_WIDTH, DISPK_HEIGHT, DISPK_FORMAT };
static const char *const g_displayToken[] = {"pipe",     "plane0",   "plane1", "plane2", "plane3", "device", "ctrl_id",
                                             "crtc_id", "plane_id", "width",  "height", "format", nullptr};

enum xpu_key_t : int { XPUK_VPU_EN = 0, XPUK_NPU_EN, XPUK_VPU_HEIGHT, XPUK_VPU_WIDTH, XPUK_NPU_HEIGHT,
                       XPUK_NPU_WIDTH };
static const char *const g_xpuToken[] = {"vpuEn", "npuEn", "vpuHeight", "vpuWidth", "npuHeight", "npuWidth", nullptr};

// ---------------------------------------------------------------------------------------------
// Values of key=value pairs. Every reader refuses a missing, malformed or out-of-range value with
// a message naming the key, so a typing error never silently becomes 0.

// The result threads count the dump bytes down while a "dump" line sets them.
template <size_t N>
static void Cfg_Store_Bytes(u8 (&bytes)[N], u8 value)
{
    // The byte-wise atomic store pairs with the atomic_ref loads and the countdown in
    // App_Layer_Data_Callback. Relaxed order is enough for the single bytes, but it gives no order
    // between dumpNum and dumpPeriod.
    for (u8 &b : bytes) std::atomic_ref<u8>(b).store(value, std::memory_order_relaxed);
}

static bool Cfg_Is_Blank(char c) { return c == ' ' || c == '\t'; }

static void Cfg_Log_Bad_Value(const char *key, const char *value)
{
    LOG_ERR(LOG_APP, "invalid value of %s: \"%s\"", key, value != nullptr ? value : "");
}

// Reads a whole unsigned number from 0 to max and writes *out on success alone, so a caller's old
// value survives a refusal. Blanks around the number are accepted, anything else after it is not:
// "30 " is read, "30fps" is refused.
static bool Cfg_Read_U64(const char *key, const char *value, int base, u64 max, u64 *out)
{
    const char *p = value;
    if (p != nullptr) {
        while (Cfg_Is_Blank(*p)) p++;
    }
    // A digit of the base, or a plus sign and one, begins the number: strtoull would also pass
    // over a minus sign and other white space (a form feed, a vertical tab) and take what follows.
    const char *digits = p != nullptr && *p == '+' ? p + 1 : p;
    if (digits == nullptr || !(base == 16 ? isxdigit(static_cast<unsigned char>(*digits)) != 0
                                          : *digits >= '0' && *digits <= '9')) {
        Cfg_Log_Bad_Value(key, value);
        return false;
    }
    char *end = nullptr;
    // An overflow returns ULLONG_MAX, which is also a valid 64-bit mask, so errno has to tell the
    // two apart. strtoull does not reset errno, and a stale ERANGE would refuse a good number.
    errno = 0;
    unsigned long long v = strtoull(p, &end, base);
    bool ok = end != p && errno == 0 && v <= max;
    if (ok) {
        while (Cfg_Is_Blank(*end)) end++;
        ok = *end == '\0';
    }
    if (!ok) {
        Cfg_Log_Bad_Value(key, value);
        return false;
    }
    *out = static_cast<u64>(v);
    return true;
}

// A number of a field narrower than 32 bits, or of a range the usage text gives: a larger value
// is refused naming the key, never cut to the field's width.
static bool Cfg_Read_Max(const char *key, const char *value, int base, u32 max, u32 *out)
{
    u64 v;
    // Reading against UINT32_MAX first separates two refusals: malformed text gets the general
    // message, while a proper number above max gets the one that names the limit. For a dump line
    // num=300 reports "at most 255".
    if (!Cfg_Read_U64(key, value, base, UINT32_MAX, &v)) return false;
    if (v > max) {
        LOG_ERR(LOG_APP, "invalid value of %s: \"%s\" (at most %u)", key, value, max);
        return false;
    }
    *out = static_cast<u32>(v);
    return true;
}

static bool Cfg_Read_U32(const char *key, const char *value, int base, u32 *out)
{
    u64 v;
    if (!Cfg_Read_U64(key, value, base, UINT32_MAX, &v)) return false;
    *out = static_cast<u32>(v);
    return true;
}

// A 32-bit word given as an unsigned or a negative (two's complement) number.
static bool Cfg_Read_Word(const char *key, const char *value, u32 *out)
{
    const char *p = value;
    if (p != nullptr) {
        while (Cfg_Is_Blank(*p)) p++;
    }
    // A minus sign leads here: -1 becomes 0xFFFFFFFF and -2147483648 becomes 0x80000000. Text
    // without one goes to Cfg_Read_U32, which takes up to 4294967295. Notify_Ack casts an event's
    // data back to s32 when it prints it.
    if (p != nullptr && *p == '-') {
        char *end = nullptr;
        errno = 0;
        long long v = strtoll(p, &end, 10);
        // The lower bound is needed because long long holds values such as -3000000000 that s32
        // cannot. No upper bound is needed, since a number with a minus sign is never above 0.
        bool ok = end != p + 1 && errno == 0 && v >= INT32_MIN;
        if (ok) {
            while (Cfg_Is_Blank(*end)) end++;
            ok = *end == '\0';
        }
        if (!ok) {
            Cfg_Log_Bad_Value(key, value);
            return false;
        }
        *out = static_cast<u32>(static_cast<s32>(v));
        return true;
    }
    return Cfg_Read_U32(key, value, 10, out);
}

// The frame rate: a finite real number from 0 to 480.
static bool Cfg_Read_Fps(const char *key, const char *value, float *out)
{
    const char *p = value;
    if (p != nullptr) {
        while (Cfg_Is_Blank(*p)) p++;
    }
    if (p == nullptr || *p == '\0') {
        Cfg_Log_Bad_Value(key, value);
        return false;
    }
    char *end = nullptr;
    double v = strtod(p, &end);
    bool ok = end != p;
    if (ok) {
        while (Cfg_Is_Blank(*end)) end++;
        ok = *end == '\0';
    }
    // strtod also accepts "inf" and "nan". Both range comparisons are false for nan, so without
    // the finite test it would pass as a frame rate.
    if (!ok || !std::isfinite(v) || v < 0.0 || v > APP_FPS_MAX) {
        Cfg_Log_Bad_Value(key, value);
        return false;
    }
    *out = static_cast<float>(v + 0.0);  // -0 becomes 0
    return true;
}

// A text that must fit its field whole: a longer one is refused, never cut.
static bool Cfg_Copy_Text(const char *key, const char *value, char *field, size_t size)
{
    if (value == nullptr) {
        Cfg_Log_Bad_Value(key, value);
        return false;
    }
    size_t len = strnlen(value, size);
    // strnlen stops at size, so len equal to size means the terminator found no room. A field of
    // 64 bytes takes at most 63 characters.
    if (len >= size) {
        LOG_ERR(LOG_APP, "%s is too long (more than %zu characters)", key, size - 1);
        return false;
    }
    memcpy(field, value, len + 1);
    return true;
}

// The record's text copied for getsubopt; false when the record's text is not terminated.
static bool Cfg_Copy_Cmd_Text(const app_cmd_t *cmd, char (&buf)[APP_CMD_TEXT_SIZE])
{
    // A record with len 0 counts as empty and its text bytes are not looked at. Otherwise the
    // terminator must lie inside the array, and the bound keeps the search from running past it.
    size_t len = cmd->len == 0 ? 0 : strnlen(cmd->text, sizeof cmd->text);
    if (len >= sizeof cmd->text) {
        LOG_ERR(LOG_APP, "command text is not terminated");
        return false;
    }
    memcpy(buf, cmd->text, len);
    buf[len] = '\0';
    return true;
}

static int Cfg_Next_Key(char **cursor, const char *const *tokens, char **value)
{
    *value = nullptr;
    // getsubopt cuts the text in place, putting a zero over the comma, and moves the cursor past
    // it. *value is null for a key without "=", which the readers refuse. The cast fits
    // getsubopt's prototype, which takes the table without the inner const.
    return getsubopt(cursor, const_cast<char *const *>(tokens), value);
}

// The key=value pairs of a command's text, read one at a time from a private copy.
struct cfg_keys_t {
    // cursor and the values handed out point into buf. The struct must therefore not be copied
    // while in use, and a value must not be kept after the struct has gone out of scope.
    char buf[APP_CMD_TEXT_SIZE];
    char *cursor;
};

// False when the record's text cannot be read.
static bool Cfg_Keys_Open(cfg_keys_t *keys, const app_cmd_t *cmd)
{
    if (!Cfg_Copy_Cmd_Text(cmd, keys->buf)) return false;
    keys->cursor = keys->buf;
    return true;
}

// The next known key and its value; unknown keys are passed over. False at the end of the text.
static bool Cfg_Keys_Next(cfg_keys_t *keys, const char *const *tokens, int *key, char **value)
{
    // With the "set" table, "camid=0,foo=1,fps=25" yields SET_CAMID with "0", passes over foo,
    // yields SET_FPS with "25", and then returns false. A comma always ends a value, so no value
    // can contain one.
    while (*keys->cursor != '\0') {
        *key = Cfg_Next_Key(&keys->cursor, tokens, value);
        if (*key >= 0) return true;
    }
    return false;
}

// The camera index chooses the record once: a later camid on the line (another camera, or no
// number at all) would otherwise pass unnoticed. False, with the message, for a repeated one.
static bool Cfg_Camid_Once(bool *seen)
{
    if (!*seen) {
        *seen = true;
        return true;
    }
    LOG_ERR(LOG_APP, "camid given more than once: a line names one camera");
    return false;
}

static app_config_t *Cfg_Camera0(void)
{
    app_config_t *cfg = &g_config[0];
    // Lines that name no camera hand back record 0, possibly before any "set" has filled it in, so
    // the pointer to the shared settings is supplied here.
    if (cfg->pSharedConfig == nullptr) cfg->pSharedConfig = &g_sharedConfig;
    return cfg;
}

// ---------------------------------------------------------------------------------------------

namespace {

// The largest value of a numeric "set" key: its field's width (the 16-bit tags of the pre-scaler
// size included).
u32 Cfg_Set_Max(int key)
{
    // These values are later cut to u16 or u8, in App_Config_Parse_Cmd_Set or
    // App_Config_Update_Metadata. Without the bound vinHtotal0=65536 would be stored as 0. When a
    // field's width changes, this list must change with it.
    switch (key) {
    case SET_VIN_HTOTAL0:
    case SET_VIN_HTOTAL1:
    case SET_VIN_HTOTAL2:
    case SET_VIN_HTOTAL3:
    case SET_VIN_IFBC0_SLICE:
    case SET_VIN_IFBC1_SLICE:
    case SET_VIN_IFBC2_SLICE:
    case SET_NR_IFBC_SLICE:
    case SET_PSC_WIDTH:
    case SET_PSC_HEIGHT: return UINT16_MAX;
    case SET_VIN_IFBC_LOSSLESS:
    case SET_VIN_IFBC_LOSSY:
    case SET_NR_IFBC_LOSSLESS:
    case SET_NR_IFBC_LOSSY:
    case SET_VIN_OFFLINE_MODE: return UINT8_MAX;
    // 1 and 2 name the geometry grid's native size (3840x2160, 7680x4320); no other mode has one.
    case SET_GDC_MODE: return 2;
    default: return UINT32_MAX;
    }
}

// Whether a module of the catalogue for this camera slot has a tuning set for the HDR mode; a
// camera without a row of its own runs as a copy of another slot, so any row counts for it. A
// mode without one is refused at "set", naming the modes the catalogue has: at "start" the camera
// would stream nothing.
const char *const k_hdrNames[] = {"normal", "DOL2", "DOL3", "STITCH2", "STITCH3", "DOL4"};

// "0 (normal), 1 (DOL2), ..." of the modes whose bit is set, into list.
void Hdr_Mode_List(u32 modes, char (&list)[128])
{
    list[0] = '\0';
    size_t used = 0;
    for (u32 m = 0; m <= APP_HDR_MODE_MAX && used < sizeof list; m++) {
        if ((modes >> m & 1u) == 0) continue;
        // Bits 0 and 2 (0x5) give "0 (normal), 2 (DOL3)". snprintf returns the length it wanted,
        // so used can pass the end when the text is cut; the loop condition then stops before
        // sizeof list - used wraps around.
        int w = snprintf(list + used, sizeof list - used, "%s%u (%s)", used == 0 ? "" : ", ", m, k_hdrNames[m]);
        if (w > 0) used += static_cast<size_t>(w);
    }
}

// Collects one bit for each HDR mode that has a tuning loader in the matching catalogue rows, then
// tests the bit of hdr. Two passes are needed: whether the slot has rows of its own must be known
// across both lists before rows of other slots can be left out.
bool Cfg_Hdr_Has_Tuning(u32 camId, u32 hdr)
{
    bool slotRows = false;
    u32 modes = 0;
    for (const auto *list : {g_M4SupportedModule, g_M4SupportedOfflineModule}) {
        const u32 n = list == g_M4SupportedModule ? SUPPORTED_MODULE_NUM : SUPPORTED_OFFLINE_MODULE_NUM;
        for (u32 i = 0; i < n; i++) slotRows = slotRows || list[i].camSlot == camId;
    }
    for (const auto *list : {g_M4SupportedModule, g_M4SupportedOfflineModule}) {
        // Inside the braces the arrays have become plain pointers, so the length is chosen by
        // comparing addresses.
        const u32 n = list == g_M4SupportedModule ? SUPPORTED_MODULE_NUM : SUPPORTED_OFFLINE_MODULE_NUM;
        for (u32 i = 0; i < n; i++) {
            if (slotRows && list[i].camSlot != camId) continue;
            for (u32 m = 0; m <= APP_HDR_MODE_MAX && m < CAMERA_MODULE_TUNING_SLOT_NUM; m++)
                modes |= list[i].tuning[m].Load_Tuning != nullptr ? 1u << m : 0u;
        }
    }
    // The bound is tested before the shift, so hdr can never shift modes by more than its width.
    if (hdr < CAMERA_MODULE_TUNING_SLOT_NUM && (modes >> hdr & 1u) != 0) return true;
    char list[128];
    Hdr_Mode_List(modes, list);
    LOG_ERR(LOG_APP, "hdr=%u (%s) refused for camera %u: no camera module of the catalogue has a tuning set for it; "
                     "modes with one: %s", hdr, hdr <= APP_HDR_MODE_MAX ? k_hdrNames[hdr] : "?", camId, list);
    return false;
}

// The sensor in the camera's slot, as the hardware environment's probe found it: its name and a
// bit per HDR mode it has a mode of. The environment is built here when no camera built it yet.
bool Env_Sensor_Hdr_Modes(u32 camId, const char **name, u32 *modes)
{
    hw_env_t *env = HW_Env_Get_Instance();
    // False means "sensor not known", which is different from true with no bits set:
    // Cfg_Hdr_Sensor_Offers lets the mode pass in the first case and refuses it in the second.
    if (env == nullptr || camId >= HW_ENV_CAMERA_NUM) return false;
    const cam_slot_t &slot = env->slots[camId];
    if (!slot.valid || slot.pSensor == nullptr) return false;
    *name = slot.pSensor->name != nullptr ? slot.pSensor->name : "?";
    *modes = 0;
    // An entry with both rates 0 is treated as an unused place in the table. The test against 32
    // keeps the shift within the word.
    for (const sensor_mode_t &m : slot.pSensor->modes)
        if ((m.maxFps != 0.0f || m.minFps != 0.0f) && m.hdrMode < 32) *modes |= 1u << m.hdrMode;
    return true;
}

// Cfg_Hdr_Sensor_Offers calls through this pointer without testing it, so it must never be null.
// App_Config_Set_Sensor_Hdr_Modes keeps that rule.
app_sensor_hdr_modes_fn g_sensorHdrModes = Env_Sensor_Hdr_Modes;

// Whether the camera's sensor has a mode of the HDR mode. Without one the sensor node would pick
// a mode of another kind and the exposure fill would refuse every frame: a black stream. A sensor
// not known (no description) refuses nothing.
bool Cfg_Hdr_Sensor_Offers(u32 camId, u32 hdr)
{
    const char *name = nullptr;
    u32 offered = 0;
    // Mode 0 passes without asking the sensor. The order of the terms matters, since offered is
    // filled in by the probe. The caller has already held hdr to APP_HDR_MODE_MAX, on which the
    // shift and k_hdrNames[hdr] rely.
    if (hdr == 0 || !g_sensorHdrModes(camId, &name, &offered) || (offered >> hdr & 1u) != 0) return true;
    char list[128];
    Hdr_Mode_List(offered, list);
    LOG_ERR(LOG_APP, "hdr=%u (%s) refused for camera %u: its sensor %s has no mode of it; it offers: %s", hdr,
            k_hdrNames[hdr], camId, name, list);
    return false;
}

// A line that is no command ("EXIT", " exit", a misspelling) is refused with its keyword named,
// non-printing bytes shown in hexadecimal; a line of blanks and line ends alone stays silent.
void Cfg_Refuse_Keyword(const char *text, size_t scanLen)
{
    size_t end = 0;
    bool blank = true;
    for (size_t i = 0; i < scanLen && text[i] != '\0'; i++) {
        if (text[i] != ' ' && text[i] != '\t') blank = false;
        if (end == 0 && text[i] == ':') end = i;
    }
    if (blank) return;
    // Without a colon the whole line is shown, blanks included, so the leading space that spoiled
    // " exit" can be seen in the message.
    if (end == 0) end = strnlen(text, scanLen);
    // Room for 32 bytes in the four-character hexadecimal form, then three dots and the
    // terminator.
    char shown[4 * 32 + 4];
    size_t n = 0;
    // The margin of 5 is one four-character escape plus the terminator snprintf writes after it.
    for (size_t i = 0; i < end && n + 5 < sizeof shown; i++) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            shown[n++] = static_cast<char>(c);
        } else {
            n += static_cast<size_t>(snprintf(shown + n, sizeof shown - n, "\\x%02X", c));
        }
    }
    if (n + 5 >= sizeof shown) n += static_cast<size_t>(snprintf(shown + n, sizeof shown - n, "..."));
    // snprintf counts the characters it wanted to write, so n can lie past the end once the dots
    // have been cut. The index is then held to the last byte.
    shown[n < sizeof shown ? n : sizeof shown - 1] = '\0';
    LOG_ERR(LOG_APP, "unknown command \"%s\" refused (lumacam -h lists the commands)", shown);
}

}  // namespace

// Returns a heap record the caller owns, or null for a comment, an empty, unknown or overlong
// line. Queue_Line frees or queues that record, and App_Config_Create_By_Cmd consumes it. Keys and
// values are not checked here. The caller's text is changed: its line ends become zeros.
app_cmd_t *App_Config_Parse_Cmdline(char *text, u32 length)
{
    if (text == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return nullptr;
    }
    if (length == 0 || text[0] == '#') return nullptr;

    // A line whose length is its string length also scans its terminating zero, so a line without
    // a line end still ends its keyword; the scan never passes the terminator.
    size_t strLen = strnlen(text, static_cast<size_t>(length) + 1);
    // For "start" with length 5, strnlen gives 5 and scanLen becomes 6, so the terminator acts as
    // the delimiter. When no zero is found within length + 1 bytes, just the length bytes are
    // scanned.
    size_t scanLen = strLen <= length ? strLen + 1 : length;

    bool found = false;
    size_t keyLen = 0;
    for (size_t i = 0; i < scanLen; i++) {
        char c = text[i];
        // The first delimiter wins, and it counts only among the first APP_CMD_KEYWORD_SCAN
        // characters. The loop still runs to the end, because line ends further on have to be
        // cleared.
        if (!found && i < APP_CMD_KEYWORD_SCAN && (c == ':' || c == '\r' || c == '\0' || c == '\n' || c == ' ')) {
            found = true;
            keyLen = i;
        }
        if (c == '\r' || c == '\n') text[i] = '\0';
    }
    if (!found) {
        Cfg_Refuse_Keyword(text, scanLen);
        return nullptr;
    }

    u32 kind = APP_CMD_NUM;
    // The kind is the index in g_cmdToken, so that table must keep the order of the APP_CMD_
    // values. Comparing both length and bytes keeps "star" and "started" from matching "start";
    // case counts too.
    for (u32 k = 0; k < APP_CMD_NUM; k++) {
        if (strlen(g_cmdToken[k]) == keyLen && memcmp(g_cmdToken[k], text, keyLen) == 0) {
            kind = k;
            break;
        }
    }
    if (kind == APP_CMD_NUM) {
        Cfg_Refuse_Keyword(text, scanLen);
        return nullptr;
    }

    // Text follows the delimiter; a line that ends right after it ("start\r\n") has none.
    size_t textLen = 0;
    const char *src = text + keyLen + 1;
    // "set:camid=0" has keyLen 3 and scanLen 12, so src starts at 4 and textLen is 7. For a bare
    // "start" 5 + 2 is not below 6, and src, which lies past the terminator, is not read.
    if (keyLen + 2 < scanLen) textLen = strnlen(src, scanLen - keyLen - 1);
    bool hasText = textLen > 0;
    if (hasText) {
        // Equal is already too long, because the terminator needs a byte. A cut text could end in
        // the middle of a value and change its meaning, so the line is refused whole.
        if (textLen >= APP_CMD_TEXT_SIZE) {
            LOG_ERR(LOG_APP, "command text too long (%zu characters, at most %d)", textLen, APP_CMD_TEXT_SIZE - 1);
            return nullptr;
        }
    }
    auto *cmd = static_cast<app_cmd_t *>(Mem_OS_Malloc(sizeof(app_cmd_t)));
    if (cmd == nullptr) return nullptr;
    cmd->kind = kind;
    if (hasText) {
        memcpy(cmd->text, src, textLen);
        cmd->text[textLen] = '\0';
        // len includes the terminator: "camid=0" gives 8.
        cmd->len = static_cast<u32>(textLen + 1);
    }
    return cmd;
}

// Each failure returns APP_CAM_NUM_MAX, so a caller needs one test before it indexes g_config. The
// text is read from a local copy, which leaves the record intact for the caller's own pass over
// the keys.
u32 App_Config_Parse_Camid(const app_cmd_t *cmd)
{
    if (cmd == nullptr) return APP_CAM_NUM_MAX;
    char buf[APP_CMD_TEXT_SIZE];
    if (!Cfg_Copy_Cmd_Text(cmd, buf)) return APP_CAM_NUM_MAX;
    char *cursor = buf;
    char *value = nullptr;
    // The table holds a single token, so 0 means that the first key is camid, and another key
    // gives -1. camid must therefore lead the line: "set:fps=30,camid=0" is refused.
    if (*cursor == '\0' || Cfg_Next_Key(&cursor, g_paramCamIdToken, &value) != 0) {
        LOG_ERR(LOG_APP, "Please set camid first");
        return APP_CAM_NUM_MAX;
    }
    u32 camId;
    if (!Cfg_Read_U32("camid", value, 10, &camId)) return APP_CAM_NUM_MAX;
    if (camId >= APP_CAM_NUM_MAX) {
        LOG_ERR(LOG_APP, "invalid camid = %u", camId);
        return APP_CAM_NUM_MAX;
    }
    return camId;
}

// Stores a new value; a change of a restart key on a configured record asks for a restart.
template <typename T>
static void Cfg_Store(app_config_t *cfg, bool configured, bool restartKey, T &field, T value)
{
    // Compared before the store: giving a key the value it already has asks for no restart, and
    // neither does the line that first configures the camera. field and value must have exactly
    // the same type, hence the casts at some calls.
    if (restartKey && configured && field != value) cfg->restart = 1;
    field = value;
}

// The record's stream configuration and dump flag, then the rest of its metadata, into its metadata.
static s32 Cfg_Publish(app_config_t *cfg)
{
    // Stops at the first failure. App_Config_Update_Metadata comes last and is also what pushes a
    // pending event, so no event goes out when one of the two writes before it failed.
    s32 res = Metadata_Set(cfg->pMetadata, META_TAG_STREAM_CONFIG, &cfg->streamCfg, sizeof(stream_config_t));
    if (res == RET_OK) res = Metadata_Set(cfg->pMetadata, META_TAG_DUMP_ISP_INIT_REG, &cfg->dumpIspInitReg, 1);
    if (res == RET_OK) res = App_Config_Update_Metadata(cfg);
    return res;
}

// Gives a new record its defaults, applies the keys one by one, completes the stream descriptions
// and then publishes. *out is set on full success alone; App_Config_Create_By_Cmd has set it to
// null beforehand.
static s32 App_Config_Parse_Cmd_Set(const app_cmd_t *cmd, app_config_t **out)
{
    u32 camId = App_Config_Parse_Camid(cmd);
    if (camId >= APP_CAM_NUM_MAX) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    app_config_t *cfg = &g_config[camId];
    stream_config_t *streams = &cfg->streamCfg;
    // The state stays NONE after a refused first line, so the next attempt writes these defaults
    // again.
    if (cfg->state == APP_CONFIG_STATE_NONE) {
        cfg->camId = camId;
        streams->fps = 30.0f;
        streams->inputStreamNum = 0;
        streams->outputStreamNum = 1;
        streams->outputStreams[0].width = 1920;
        streams->outputStreams[0].height = 1080;
        cfg->aecMode = 1;
        cfg->awbMode = 1;
        cfg->afMode = 0;
        cfg->pSharedConfig = &g_sharedConfig;
        memset(&cfg->evt, 0, sizeof cfg->evt);
        // The metadata of an earlier refused attempt is used again; creating a second one would
        // leak the first.
        if (cfg->pMetadata == nullptr) {
            cfg->pMetadata = Metadata_Create();
            if (cfg->pMetadata == nullptr) {
                LOG_RES_ERR(LOG_APP, RET_NO_MEMORY);
                return RET_NO_MEMORY;
            }
        }
    }
    // Taken before the keys are applied. It decides both whether a changed key asks for a restart
    // and which state the record gets at the end.
    const bool configured = cfg->state != APP_CONFIG_STATE_NONE;
    shared_config_t *shared = &g_sharedConfig;
    // The geometry mode and stream format as they were: a line refused for the pair puts them back.
    const u8 gdcModeBefore = shared->gdcMode;
    const u32 gdcFormatBefore = streams->outputStreams[1].format;

    cfg_keys_t keys;
    if (!Cfg_Keys_Open(&keys, cmd)) return RET_BAD_VALUE;
    bool failed = false;
    int key;
    char *value;
    bool camidSeen = false;
    while (Cfg_Keys_Next(&keys, g_paramSetToken, &key, &value)) {
        if (key == SET_CAMID) {  // camid chose the record
            // App_Config_Parse_Camid worked on its own copy, so camid turns up here again as the
            // first key and has to be allowed once.
            if (!Cfg_Camid_Once(&camidSeen)) failed = true;
            continue;
        }
        const char *name = g_paramSetToken[key];
        u32 v = 0;
        switch (key) {
        case SET_FPS: {
            float fps;
            // A bad value marks the line as failed and the loop goes on, so one pass reports each
            // bad key of the line.
            if (!Cfg_Read_Fps(name, value, &fps)) {
                LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
                failed = true;
                break;
            }
            Cfg_Store(cfg, configured, true, streams->fps, fps);
            break;
        }
        case SET_VFMT:
        case SET_V1FMT:
        case SET_V2FMT:
        case SET_V3FMT: {
            // The stream keys come in threes, and stream 0 is the preview. v1Fmt lies 5 after
            // SET_VWIDTH, 5 / 3 = 1, so it belongs to outputStreams[2].
            u32 s = 1 + static_cast<u32>(key - SET_VWIDTH) / 3;
            u32 f = 0;
            if (!Cfg_Read_Format(name, value, &f)) {
                failed = true;
                break;
            }
            Cfg_Store(cfg, configured, true, streams->outputStreams[s].format, f);
            break;
        }
        case SET_DDR_OFFLINE_IMG_PATH:
            if (!Cfg_Copy_Text(name, value, shared->ddrOfflineImgPath, sizeof shared->ddrOfflineImgPath)) {
                LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
                failed = true;
                break;
            }
            LOG_CFG(LOG_APP, "ddrOfflineImgPath: %s", shared->ddrOfflineImgPath);
            // Unlike Cfg_Store, this asks for a restart even when the path given is the one
            // already stored.
            if (configured) cfg->restart = 1;
            break;
        default:
            // Every other key takes an unsigned decimal number, at most what its field holds.
            if (!Cfg_Read_Max(name, value, 10, Cfg_Set_Max(key), &v)) {
                LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
                failed = true;
                break;
            }
            switch (key) {
            case SET_PWIDTH: Cfg_Store(cfg, configured, true, streams->outputStreams[0].width, v); break;
            case SET_PHEIGHT: Cfg_Store(cfg, configured, true, streams->outputStreams[0].height, v); break;
            case SET_PSC_WIDTH: Cfg_Store(cfg, configured, true, shared->pscWidth, v); break;
            case SET_PSC_HEIGHT: Cfg_Store(cfg, configured, true, shared->pscHeight, v); break;
            case SET_VIN_HTOTAL0:
            case SET_VIN_HTOTAL1:
            case SET_VIN_HTOTAL2:
            // The adjacent enum values give the index. These fields reach the metadata when the
            // line is published, but a change of them does not ask for a restart.
            case SET_VIN_HTOTAL3: shared->vinHtotal[key - SET_VIN_HTOTAL0] = static_cast<u16>(v); break;
            case SET_VWIDTH:
            case SET_VHEIGHT:
            case SET_V1WIDTH:
            case SET_V1HEIGHT:
            case SET_V2WIDTH:
            case SET_V2HEIGHT:
            case SET_V3WIDTH:
            case SET_V3HEIGHT: {
                // v2Height lies 7 after SET_VWIDTH: 7 / 3 = 2 makes it stream 3, and the remainder
                // 1 makes it the height.
                u32 s = 1 + static_cast<u32>(key - SET_VWIDTH) / 3;
                bool width = (key - SET_VWIDTH) % 3 == 0;
                stream_info_t *info = &streams->outputStreams[s];
                Cfg_Store(cfg, configured, true, width ? info->width : info->height, v);
                // The streams below the named one are counted along with it: v2Width alone gives a
                // count of 4, streams 0 to 3.
                streams->outputStreamNum = s + 1;  // the last size key of the line decides
                break;
            }
            case SET_HDR:
                // The range test has to come first, because the checks below use the mode as a
                // shift count and as an index into the names.
                if (v > APP_HDR_MODE_MAX) {
                    LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
                    failed = true;
                    break;
                }
                if (!Cfg_Hdr_Has_Tuning(cfg->camId, v) || !Cfg_Hdr_Sensor_Offers(cfg->camId, v)) {
                    LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
                    failed = true;
                    break;
                }
                Cfg_Store(cfg, configured, true, cfg->hdr, v);
                break;
            case SET_AEC_MODE: cfg->aecMode = v; break;
            case SET_AWB_MODE: cfg->awbMode = v; break;
            case SET_AF_MODE: cfg->afMode = v; break;
            case SET_SEN_TEST_MODE: cfg->senTestMode = v; break;
            // Keys act in the order of the line. restart=0 after a changed fps withdraws the
            // restart that change asked for; placed before it, it does not.
            case SET_RESTART: cfg->restart = v != 0 ? 1 : 0; break;
            case SET_MAX_SEN_GAIN: cfg->maxSenGain = v; break;
            case SET_DUMP_ISP_INIT_REG: cfg->dumpIspInitReg = v != 0 ? 1 : 0; break;
            case SET_DDR_OFFLINE: Cfg_Store(cfg, configured, true, shared->ddrOffline, static_cast<u8>(v != 0)); break;
            case SET_DDR_OFFLINE_PROC_NUM: Cfg_Store(cfg, configured, true, shared->ddrOfflineProcNum, v); break;
            case SET_DDR_OFFLINE_IMG_TYPE: Cfg_Store(cfg, configured, true, shared->ddrOfflineImgType, v); break;
            case SET_DDR_OFFLINE_BAYER: Cfg_Store(cfg, configured, true, shared->ddrOfflineBayerPattern, v); break;
            case SET_TPG_TEST_MODE: Cfg_Store(cfg, configured, true, shared->tpgTestMode, v); break;
            case SET_VIN_IFBC_LOSSLESS: shared->vinIfbcLosslessEnable = static_cast<u8>(v); break;
            case SET_VIN_IFBC_LOSSY: shared->vinIfbcLossyEnable = static_cast<u8>(v); break;
            case SET_NR_IFBC_LOSSLESS: shared->nrIfbcLosslessEnable = static_cast<u8>(v); break;
            case SET_NR_IFBC_LOSSY: shared->nrIfbcLossyEnable = static_cast<u8>(v); break;
            case SET_VIN_IFBC0_SLICE: shared->vinIfbc0SliceSize = static_cast<u16>(v); break;
            case SET_VIN_IFBC1_SLICE: shared->vinIfbc1SliceSize = static_cast<u16>(v); break;
            case SET_VIN_IFBC2_SLICE: shared->vinIfbc2SliceSize = static_cast<u16>(v); break;
            case SET_NR_IFBC_SLICE: shared->nrIfbcSliceSize = static_cast<u16>(v); break;
            case SET_VIN_OFFLINE_MODE: shared->vinOfflineMode = static_cast<u8>(v); break;
            case SET_GDC_MODE: shared->gdcMode = static_cast<u8>(v); break;
            case SET_DRM_CTRL: cfg->drmCtrl = v != 0 ? 1 : 0; break;
            default: break;
            }
            break;
        }
    }

    // The output stream descriptions the device and the context work from.
    for (u32 s = 0; s < streams->outputStreamNum && s < STREAM_NUM_MAX; s++) {
        // The derived fields are filled in again on each line, so a stream that a later line adds
        // is described as well. The preview's format is fixed here, since no key sets it.
        stream_info_t *info = &streams->outputStreams[s];
        info->camId = static_cast<u16>(camId);
        info->streamId = static_cast<u16>(s);
        info->reservedBuf = 1;
        info->allocType = STREAM_ALLOC_CMA_VIDEO;
        if (s == 0) {
            info->format = IMAGE_FORMAT_RGB24;
            info->usage = 1;
            info->maxBufNum = 0;
        } else {
            info->usage = 2;
            info->maxBufNum = 5;
            info->gdcMode = shared->gdcMode;
        }
    }
    // The geometry engine corrects 8-bit 4:2:0 frames: another format of the stream it serves
    // would come out scrambled.
    const u32 gdcFormat = streams->outputStreams[1].format;
    // Tested after the loop because mode and format may come in either order, or one of them from
    // an earlier line. With a single output stream there is no video stream to correct, and any
    // mode passes.
    if (!failed && shared->gdcMode != 0 && streams->outputStreamNum > 1 && gdcFormat != IMAGE_FORMAT_NV12 &&
        gdcFormat != IMAGE_FORMAT_NV21) {
        LOG_ERR(LOG_APP, "gdcMode %u corrects an NV12 or NV21 video stream, not %s", shared->gdcMode,
                Format_Name(gdcFormat));
        // Neither key the refusal names stays in force: the geometry mode every camera shares would
        // otherwise correct the next accepted line's stream.
        shared->gdcMode = gdcModeBefore;
        streams->outputStreams[1].format = gdcFormatBefore;
        failed = true;
    }
    // A refused line leaves before the state and the metadata are touched. A camera that was never
    // configured stays NONE, so "dump" and "evt" go on refusing it.
    if (failed) return RET_BAD_VALUE;

    // The state must be set before publishing: App_Config_Update_Metadata counts and updates just
    // the records that are not NONE, and would otherwise pass over the camera this line
    // configures.
    cfg->state = configured ? APP_CONFIG_STATE_RECONFIGURED : APP_CONFIG_STATE_CONFIGURED;
    s32 res = Cfg_Publish(cfg);
    if (res != RET_OK) {
        LOG_RES_ERR(LOG_APP, res);
        return res;
    }
    *out = cfg;
    return RET_OK;
}

// Sets up dumping in the record itself and does not publish. App_Layer_Data_Callback reads dumpNum
// and dumpPeriod for each result, so a change takes hold while the camera is streaming.
static s32 App_Config_Parse_Cmd_Dump(const app_cmd_t *cmd, app_config_t **out)
{
    u32 camId = App_Config_Parse_Camid(cmd);
    if (camId >= APP_CAM_NUM_MAX) {
        LOG_ERR(LOG_APP, "invalid camera id = %u", camId);
        return RET_BAD_VALUE;
    }
    app_config_t *cfg = &g_config[camId];
    if (cfg->state == APP_CONFIG_STATE_NONE) {
        LOG_RES_ERR(LOG_APP, RET_NO_DEVICE);
        return RET_NO_DEVICE;
    }
    // Each dump line starts from nothing, so "dump:camid=0" alone switches dumping off. A period
    // that is not given stays 0, which App_Layer_Data_Callback takes to mean frame 0 only.
    cfg->dumpAnalysis = 0;
    Cfg_Store_Bytes(cfg->dumpNum, 0);
    Cfg_Store_Bytes(cfg->dumpPeriod, 0);
    cfg->dumpIspInitReg = 0;

    cfg_keys_t keys;
    if (!Cfg_Keys_Open(&keys, cmd)) return RET_BAD_VALUE;
    bool failed = false;
    int key;
    char *value;
    bool camidSeen = false;
    while (Cfg_Keys_Next(&keys, g_paramDumpToken, &key, &value)) {
        u32 v;
        switch (key) {
        case DUMPK_CAMID:  // camid chose the record
            if (!Cfg_Camid_Once(&camidSeen)) failed = true;
            break;
        case DUMPK_ANALYSIS: {
            u64 word;
            if (!Cfg_Read_U64(g_paramDumpToken[key], value, 16, UINT64_MAX, &word)) {
                failed = true;
                break;
            }
            cfg->dumpAnalysis = word;
            LOG_CFG(LOG_APP, "dumpAnalysis 0x%lx", cfg->dumpAnalysis);
            break;
        }
        case DUMPK_NUM:
            if (!Cfg_Read_Max(g_paramDumpToken[key], value, 10, UINT8_MAX, &v)) {
                failed = true;
                break;
            }
            Cfg_Store_Bytes(cfg->dumpNum, static_cast<u8>(v));
            break;
        case DUMPK_PERIOD: {
            // The limit of 254 lets v + 1 fit the byte. period=4 stores 5, and the callback's
            // frameNum % 5 == 0 picks frames 0, 5 and 10; period=0 stores 1, which picks each
            // frame.
            if (!Cfg_Read_Max(g_paramDumpToken[key], value, 10, UINT8_MAX - 1, &v)) {
                failed = true;
                break;
            }
            // period p dumps every (p + 1)-th frame; a byte that wraps to 0 would mean "frame 0 only"
            u8 period = static_cast<u8>(v + 1);
            Cfg_Store_Bytes(cfg->dumpPeriod, period != 0 ? period : 1);
            break;
        }
        default: break;  // dispenable is accepted and ignored
        }
    }
    if (failed) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    *out = cfg;
    return RET_OK;
}

// time=1.5 stores sleepTime 1 and sleepTimeUs 500000. A line without a time key leaves both as
// they were. The values go into the shared settings, because sleeping belongs to no camera.
static s32 App_Config_Parse_Cmd_Sleep(const app_cmd_t *cmd, app_config_t **out)
{
    cfg_keys_t keys;
    if (!Cfg_Keys_Open(&keys, cmd)) return RET_BAD_VALUE;
    bool failed = false;
    int key;
    char *value;
    while (Cfg_Keys_Next(&keys, g_paramSleeppToken, &key, &value)) {
        // Whole seconds, or seconds with a fraction of up to six digits (1.5, 0.25).
        const char *name = g_paramSleeppToken[0];
        char whole[16] = {};
        const char *dot = value != nullptr ? strchr(value, '.') : nullptr;
        u32 seconds = 0, us = 0;
        if (dot == nullptr) {
            if (!Cfg_Read_U32(name, value, 10, &seconds)) {
                failed = true;
                continue;
            }
        } else {
            const size_t intLen = static_cast<size_t>(dot - value);
            const char *frac = dot + 1;
            size_t fracLen = 0;
            while (frac[fracLen] >= '0' && frac[fracLen] <= '9') fracLen++;
            const char *rest = frac + fracLen;
            while (Cfg_Is_Blank(*rest)) rest++;
            // Digits are required on both sides of the point, so ".5" and "1." are refused. A
            // seventh digit would be finer than a microsecond. The limit on intLen also leaves a
            // zero at the end of whole after the copy.
            if (intLen == 0 || intLen >= sizeof whole || fracLen == 0 || fracLen > 6 || *rest != '\0') {
                Cfg_Log_Bad_Value(name, value);
                failed = true;
                continue;
            }
            memcpy(whole, value, intLen);
            if (!Cfg_Read_U32(name, whole, 10, &seconds)) {
                failed = true;
                continue;
            }
            // Always runs six times and fills the missing digits with zeros, which scales the
            // fraction to microseconds: "25" becomes 250000.
            for (size_t i = 0; i < 6; i++) us = us * 10 + (i < fracLen ? static_cast<u32>(frac[i] - '0') : 0u);
        }
        g_sharedConfig.sleepTime = seconds;
        g_sharedConfig.sleepTimeUs = us;
    }
    app_config_t *cfg = Cfg_Camera0();
    if (failed) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    *out = cfg;
    return RET_OK;
}

static s32 App_Config_Parse_Cmd_Log(const app_cmd_t *cmd, app_config_t **out)
{
    shared_config_t *shared = &g_sharedConfig;
    // The Given flags separate a key that the line named from one it left out, since 0 is itself a
    // valid mask. Clearing them keeps the keys of an earlier log line from counting again.
    shared->levelMaskGiven = 0;
    shared->ispMaskGiven = 0;
    shared->sw3aMaskGiven = 0;
    shared->logSimpleGiven = 0;
    shared->showFpsGiven = 0;
    shared->baudRateGiven = 0;
    shared->syncInterval = 0;
    memset(shared->logPath, 0, sizeof shared->logPath);
    memset(shared->tracePath, 0, sizeof shared->tracePath);
    // Both paths count as given on each log line, so a line without logPath passes on an empty
    // path and not the one from an earlier line.
    shared->logPathGiven = 1;
    shared->tracePathGiven = 1;

    cfg_keys_t keys;
    if (!Cfg_Keys_Open(&keys, cmd)) return RET_BAD_VALUE;
    bool failed = false;
    int key;
    char *value;
    while (Cfg_Keys_Next(&keys, g_paramLogToken, &key, &value)) {
        const char *name = g_paramLogToken[key];
        if (key == LOGK_PATH || key == LOGK_TRACE_PATH) {
            char *field = key == LOGK_PATH ? shared->logPath : shared->tracePath;
            static_assert(sizeof shared->logPath == sizeof shared->tracePath);
            if (!Cfg_Copy_Text(name, value, field, sizeof shared->logPath)) {
                failed = true;
                continue;
            }
            LOG_CFG(LOG_APP, "%s: %s", name, field);
            continue;
        }
        // Every other key is a number: the masks and the simple mode in hexadecimal, the rest decimal.
        const bool isMask = key == LOGK_LEVEL_MASK || key == LOGK_ISP_MASK || key == LOGK_SW3A_MASK;
        // The base follows the key: levelMask=10 means 0x10, while syncInterval=10 means ten.
        const int base = isMask || key == LOGK_SIMPLE ? 16 : 10;
        u64 word = 0;
        // The byte-wide keys and the usage text's ranges (syncInterval at most 100 lines, baudRate
        // at most 921600) bound the rest.
        const u64 max = isMask ? UINT64_MAX
                        : key == LOGK_SIMPLE || key == LOGK_SHOW_FPS ? UINT8_MAX
                        : key == LOGK_SYNC                           ? APP_LOG_SYNC_MAX
                        : key == LOGK_BAUD_RATE                      ? APP_BAUD_RATE_MAX
                                                                     : UINT32_MAX;
        if (!Cfg_Read_U64(name, value, base, max, &word)) {
            if (max != UINT64_MAX && max != UINT32_MAX)
                LOG_ERR(LOG_APP, "%s takes at most %llu", name, static_cast<unsigned long long>(max));
            failed = true;
            continue;
        }
        const u32 v = static_cast<u32>(word);
        u32 shown = v;
        switch (key) {
        case LOGK_LEVEL_MASK:
            shared->levelMask = word;
            shared->levelMaskGiven = 1;
            break;
        case LOGK_ISP_MASK:
            shared->ispMask = word;
            shared->ispMaskGiven = 1;
            break;
        case LOGK_SW3A_MASK:
            shared->sw3aMask = word;
            shared->sw3aMaskGiven = 1;
            break;
        case LOGK_SIMPLE:
            shared->logSimple = static_cast<u8>(v);
            shared->logSimpleGiven = 1;
            shown = shared->logSimple;
            break;
        case LOGK_SYNC: shared->syncInterval = v; break;
        case LOGK_SHOW_FPS:
            shared->showFps = static_cast<u8>(v);
            shared->showFpsGiven = 1;
            shown = shared->showFps;
            break;
        case LOGK_BAUD_RATE:
            shared->baudRate = v;
            shared->baudRateGiven = 1;
            break;
        default: break;
        }
        if (isMask) LOG_CFG(LOG_APP, "%s: 0x%lx", name, word);
        else LOG_CFG(LOG_APP, "%s: %u", key == LOGK_SIMPLE ? "simpleMode" : name, shown);
    }
    // syncInterval was cleared at the start, so a log line that leaves it out is warned about just
    // like one that sets it to 0.
    if (shared->syncInterval == 0) {
        LOG_WARN(LOG_APP, "Please manually sync log file cache by Linux cmd \"sync\"");
    }
    app_config_t *cfg = Cfg_Camera0();
    if (failed) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    *out = cfg;
    return RET_OK;
}

// Builds one event in the record, publishes it with the camera's other metadata and clears it
// again. The event is in the record for the length of this call and no longer.
static s32 App_Config_Parse_Cmd_Evt(const app_cmd_t *cmd, app_config_t **out)
{
    u32 camId = App_Config_Parse_Camid(cmd);
    if (camId >= APP_CAM_NUM_MAX) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    app_config_t *cfg = &g_config[camId];
    if (cfg->state == APP_CONFIG_STATE_NONE) {
        LOG_RES_ERR(LOG_APP, RET_NO_DEVICE);
        return RET_NO_DEVICE;
    }
    node_event_t *evt = &cfg->evt;
    // A key left out keeps 0, so a line without dirt is a write and one without data writes 0.
    memset(evt, 0, sizeof *evt);
    evt->camId = camId;

    cfg_keys_t keys;
    if (!Cfg_Keys_Open(&keys, cmd)) return RET_BAD_VALUE;
    bool failed = false;
    int key;
    char *value;
    bool camidSeen = false;
    while (Cfg_Keys_Next(&keys, g_paramEvtToken, &key, &value)) {
        u32 v;
        switch (key) {
        case EVTK_CAMID:  // camid chose the record
            if (!Cfg_Camid_Once(&camidSeen)) failed = true;
            break;
        case EVTK_ID:
            if (!Cfg_Read_U32(g_paramEvtToken[key], value, 16, &v)) failed = true;
            else evt->evtId = v;
            break;
        case EVTK_DIRT:
            if (!Cfg_Read_Max(g_paramEvtToken[key], value, 10, 1, &v)) failed = true;  // 0 write, 1 read
            else evt->dirt = static_cast<u8>(v);
            break;
        case EVTK_DATA:
            if (!Cfg_Read_Word(g_paramEvtToken[key], value, &v)) failed = true;
            else evt->data = v;
            break;
        default: break;  // the usage text's "type" is not a key
        }
    }
    if (failed) {
        memset(evt, 0, sizeof *evt);
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }

    // App_Config_Update_Metadata pushes the event only in this status, so it is set after the keys
    // have passed and before publishing.
    evt->status = META_EVT_STATUS_PENDING;
    s32 res = Cfg_Publish(cfg);
    LOG_DBG(LOG_APP, "camId = %u, evtId = 0x%x, evtDirection = %u, evtData = %u", evt->camId, evt->evtId, evt->dirt,
            evt->data);
    // Cleared whether or not publishing worked. If the event stayed pending, the next "set" line
    // of this camera would push it a second time.
    memset(evt, 0, sizeof *evt);
    if (res != RET_OK) {
        LOG_RES_ERR(LOG_APP, res);
        return res;
    }
    *out = cfg;
    return RET_OK;
}

static s32 App_Config_Parse_Cmd_display(const app_cmd_t *cmd, app_config_t **out)
{
    display_config_t *display = &g_sharedConfig.display;
    // This also clears configured, so App_Layer_Data_Callback hands no result to the display until
    // a line has been read in full. A refused display line therefore leaves the display off.
    memset(display, 0, sizeof *display);

    cfg_keys_t keys;
    if (!Cfg_Keys_Open(&keys, cmd)) return RET_BAD_VALUE;
    bool failed = false;
    int key;
    char *value;
    while (Cfg_Keys_Next(&keys, g_displayToken, &key, &value)) {
        const char *name = g_displayToken[key];
        u32 v;
        switch (key) {
        case DISPK_PIPE:
            if (!Cfg_Copy_Text(name, value, display->pipe, sizeof display->pipe)) {
                failed = true;
                break;
            }
            LOG_DBG(LOG_APP, "pipes_ImageDim = %s", display->pipe);
            display->pipeGiven = 1;
            break;
        case DISPK_PLANE0:
        case DISPK_PLANE1:
        case DISPK_PLANE2:
        case DISPK_PLANE3:
            // Any other value leaves the plane off and is not treated as an error.
            if (value != nullptr && (strcmp(value, "Y") == 0 || strcmp(value, "y") == 0)) {
                display->planeEn[key - DISPK_PLANE0] = 1;
                display->planeNum++;
            }
            break;
        case DISPK_DEVICE:
            if (!Cfg_Copy_Text(name, value, display->device, sizeof display->device)) {
                failed = true;
                break;
            }
            LOG_DBG(LOG_APP, "Display,s devices = %s", display->device);
            display->deviceGiven = 1;
            break;
        case DISPK_FORMAT:
            if (!Cfg_Copy_Text(name, value, display->format, sizeof display->format)) failed = true;
            break;
        default:
            if (!Cfg_Read_U32(name, value, 10, &v)) {
                failed = true;
                break;
            }
            // height takes whatever the tests before it leave over. A new numeric key needs a test
            // of its own, or its value would land in height.
            if (key == DISPK_CTRL_ID) display->ctrlId = v;
            else if (key == DISPK_CRTC_ID) display->crtcId = v;
            else if (key == DISPK_PLANE_ID) display->planeId = v;
            else if (key == DISPK_WIDTH) display->width = v;
            else display->height = v;
            break;
        }
    }
    app_config_t *cfg = Cfg_Camera0();
    if (failed) {
        // a half-read block must not reach the display
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    display->configured = 1;
    *out = cfg;
    return RET_OK;
}

// The settings sit in camera 0's record, where App_Layer_Create_NPU finds them to size the shared
// memory: npuHeight=480 and npuWidth=640 need 480 x 640 x 3 = 921600 bytes. Keys left out go back
// to 0.
static s32 App_Config_Parse_Cmd_Xpu(const app_cmd_t *cmd, app_config_t **out)
{
    app_config_t *cfg = &g_config[0];
    cfg->vpuEn = 0;
    cfg->vpuHeight = 0;
    cfg->vpuWidth = 0;
    cfg->npuEn = 0;
    cfg->npuHeight = 0;
    cfg->npuWidth = 0;

    cfg_keys_t keys;
    if (!Cfg_Keys_Open(&keys, cmd)) return RET_BAD_VALUE;
    bool failed = false;
    int key;
    char *value;
    while (Cfg_Keys_Next(&keys, g_xpuToken, &key, &value)) {
        u32 v;
        if (!Cfg_Read_U32(g_xpuToken[key], value, 10, &v)) {
            failed = true;
            continue;
        }
        switch (key) {
        case XPUK_VPU_EN: cfg->vpuEn = v != 0 ? 1 : 0; break;
        case XPUK_NPU_EN: cfg->npuEn = v != 0 ? 1 : 0; break;
        case XPUK_VPU_HEIGHT: cfg->vpuHeight = v; break;
        case XPUK_VPU_WIDTH: cfg->vpuWidth = v; break;
        case XPUK_NPU_HEIGHT: cfg->npuHeight = v; break;
        case XPUK_NPU_WIDTH: cfg->npuWidth = v; break;
        default: break;
        }
    }
    if (failed) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    *out = cfg;
    return RET_OK;
}

// Takes over the record and frees it whether or not the line was accepted. The caller's own
// pointer is not cleared, as it was passed by value, and must not be used afterwards.
s32 App_Config_Create_By_Cmd(app_cmd_t *cmd, app_config_t **config)
{
    if (config != nullptr) *config = nullptr;
    if (cmd == nullptr || config == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        Mem_OS_Free(&cmd);
        return RET_BAD_VALUE;
    }
    s32 res = RET_OK;
    switch (cmd->kind) {
    case APP_CMD_SET: res = App_Config_Parse_Cmd_Set(cmd, config); break;
    // These carry no settings: *config stays null while the result is RET_OK, so a null config
    // alone is no sign of failure.
    case APP_CMD_START:
    case APP_CMD_STOP: break;
    // Hands back record 0 whether or not camera 0 was ever configured, so its metadata pointer may
    // be null.
    case APP_CMD_EXIT: *config = &g_config[0]; break;
    case APP_CMD_DUMP: res = App_Config_Parse_Cmd_Dump(cmd, config); break;
    case APP_CMD_SLEEP: res = App_Config_Parse_Cmd_Sleep(cmd, config); break;
    case APP_CMD_LOG: res = App_Config_Parse_Cmd_Log(cmd, config); break;
    case APP_CMD_EVT: res = App_Config_Parse_Cmd_Evt(cmd, config); break;
    case APP_CMD_DISPLAY: res = App_Config_Parse_Cmd_display(cmd, config); break;
    case APP_CMD_XPU: res = App_Config_Parse_Cmd_Xpu(cmd, config); break;
    default:
        res = RET_BAD_VALUE;
        LOG_RES_ERR(LOG_APP, res);
        break;
    }
    Mem_OS_Free(&cmd);
    return res;
}

// The multi-camera mode of n configured cameras (HDR modes of cameras 0 and 1 decide for two).
static u32 App_Config_Multi_Cam_Mode(u32 n)
{
    if (n <= 1) return 0;
    if (n == 2) {
        u32 hdr0 = g_config[0].hdr, hdr1 = g_config[1].hdr;
        if (hdr1 == 0 && hdr0 <= 2) return 1 + hdr0;  // 0/0 -> 1, 1/0 -> 2, 2/0 -> 3
        if (hdr0 == 1 && hdr1 == 1) return 4;
        // A pair outside the list, such as 0/1 or 3/0, gets 0, the same value as a single camera.
        // The log line is what tells the two apart.
        LOG_ERR(LOG_APP, "Unsupport multiply cam mode!");
        return 0;
    }
    if (n == 3) return g_config[0].hdr == 1 ? 6 : 5;
    if (n == 4) return 7;
    // Carries on from 7 for four cameras: five give 8.
    return n + 3;
}

// Works in two parts: this camera's own tags go into its metadata, then the camera count, the mode
// and the shared settings go into the metadata of each configured camera. The second part is
// needed because one line can change values the other cameras hold too. A failure in the first
// part returns before the second begins.
s32 App_Config_Update_Metadata(app_config_t *config)
{
    if (config == nullptr || config->pMetadata == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    metadata_t *md = config->pMetadata;
    s32 res = Metadata_Set(md, META_TAG_HDR, &config->hdr, 4);
    if (res == RET_OK) res = Metadata_Set(md, META_TAG_AEC_MODE, &config->aecMode, 4);
    if (res == RET_OK) res = Metadata_Set(md, META_TAG_AWB_MODE, &config->awbMode, 4);
    if (res == RET_OK) res = Metadata_Set(md, META_TAG_AF_MODE, &config->afMode, 4);
    if (res == RET_OK) res = Metadata_Set(md, META_TAG_SEN_TEST_MODE, &config->senTestMode, 4);
    if (res == RET_OK) res = Metadata_Set(md, META_TAG_MAX_SEN_GAIN, &config->maxSenGain, 4);
    if (res == RET_OK && config->evt.status == META_EVT_STATUS_PENDING) res = Metadata_Push_Event(md, &config->evt);
    if (res != RET_OK) return res;

    shared_config_t *shared = &g_sharedConfig;
    // Counted afresh on each call, so a camera that App_Config_Destroy has wiped drops out of the
    // count and the mode.
    u32 n = 0;
    for (const app_config_t &cfg : g_config) {
        if (cfg.state != APP_CONFIG_STATE_NONE) n++;
    }
    shared->camNum = static_cast<u8>(n);
    u32 mode = App_Config_Multi_Cam_Mode(n);

    // The largest preview among the first n records: the first with the largest area.
    u32 maxWidth = 0, maxHeight = 0, maxArea = 0;
    for (u32 i = 0; i < n && i < APP_CAM_NUM_MAX; i++) {
        const stream_info_t &preview = g_config[i].streamCfg.outputStreams[0];
        u32 area = preview.width * preview.height;
        // Strictly larger, so the first of two equal previews is kept. 1920x1080 with an area of
        // 2073600 replaces 1280x720 with 921600.
        if (area > maxArea) {
            maxArea = area;
            maxWidth = preview.width;
            maxHeight = preview.height;
        }
    }
    // Reached when each preview looked at has a zero width or height. The fallback is the size a
    // first "set" line gives the preview.
    if (maxArea == 0) {
        maxWidth = 1920;
        maxHeight = 1080;
    }

    const u8 count = shared->camNum;
    const u16 pscWidth = static_cast<u16>(shared->pscWidth);  // the tags hold the low 16 bits
    const u16 pscHeight = static_cast<u16>(shared->pscHeight);
    // Keeps the first error for the return value while the loops go on, so one failed tag does not
    // keep the others, or the other cameras, from being written.
    s32 first = RET_OK;
    for (app_config_t &cfg : g_config) {
        // An unconfigured record may have no metadata at all. The others have one, since "set"
        // creates it before it moves the state away from NONE.
        if (cfg.state == APP_CONFIG_STATE_NONE) continue;
        metadata_t *m = cfg.pMetadata;
        // The size must equal the width of the variable that value points to. That is why count,
        // pscWidth and pscHeight are narrowed copies: the tags take 1 and 2 bytes, while the
        // shared pre-scaler sizes are wider.
        struct {
            u32 tag;
            const void *value;
            u32 size;
        } writes[] = {
            {META_TAG_VALID_CONTEXT_NUM, &count, 1},
            {META_TAG_MULTI_CAM_MODE, &mode, 4},
            {META_TAG_DDR_OFFLINE, &shared->ddrOffline, 1},
            {META_TAG_DDR_OFFLINE_PROC_NUM, &shared->ddrOfflineProcNum, 4},
            {META_TAG_DDR_OFFLINE_IMG_TYPE, &shared->ddrOfflineImgType, 4},
            {META_TAG_DDR_OFFLINE_BAYER, &shared->ddrOfflineBayerPattern, 4},
            {META_TAG_DDR_OFFLINE_WIDTH, &maxWidth, 4},
            {META_TAG_DDR_OFFLINE_HEIGHT, &maxHeight, 4},
            {META_TAG_PSC_WIDTH, &pscWidth, 2},
            {META_TAG_PSC_HEIGHT, &pscHeight, 2},
            {META_TAG_VIN_HTOTAL0, &shared->vinHtotal[0], 2},
            {META_TAG_VIN_HTOTAL1, &shared->vinHtotal[1], 2},
            {META_TAG_VIN_HTOTAL2, &shared->vinHtotal[2], 2},
            {META_TAG_VIN_HTOTAL3, &shared->vinHtotal[3], 2},
            {META_TAG_VIN_IFBC_LOSSLESS_EN, &shared->vinIfbcLosslessEnable, 1},
            {META_TAG_VIN_IFBC_LOSSY_EN, &shared->vinIfbcLossyEnable, 1},
            {META_TAG_NR_IFBC_LOSSLESS_EN, &shared->nrIfbcLosslessEnable, 1},
            {META_TAG_NR_IFBC_LOSSY_EN, &shared->nrIfbcLossyEnable, 1},
            {META_TAG_VIN_IFBC0_SLICE_SIZE, &shared->vinIfbc0SliceSize, 2},
            {META_TAG_VIN_IFBC1_SLICE_SIZE, &shared->vinIfbc1SliceSize, 2},
            {META_TAG_VIN_IFBC2_SLICE_SIZE, &shared->vinIfbc2SliceSize, 2},
            {META_TAG_NR_IFBC_SLICE_SIZE, &shared->nrIfbcSliceSize, 2},
            {META_TAG_VIN_OFFLINE_MODE, &shared->vinOfflineMode, 1},
            {META_TAG_TPG_TEST_MODE, &shared->tpgTestMode, 4},
            {META_TAG_GDC_MODE, &shared->gdcMode, 1},
        };
        for (const auto &w : writes) {
            res = Metadata_Set(m, w.tag, w.value, w.size);
            if (res != RET_OK && first == RET_OK) first = res;  // a failure is not hidden by later writes
        }
    }
    return first;
}

s32 App_Config_Update_Capability_Metadata(app_config_t *config, metadata_t *capability)
{
    // A null config or capability leaves camId null, so the test below stops at its first half and
    // never goes through a null config.
    void *camId = (config != nullptr && capability != nullptr) ? Metadata_Get(capability, META_TAG_CAM_ID) : nullptr;
    if (camId == nullptr || config->pMetadata == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    return Metadata_Set(config->pMetadata, META_TAG_CAM_ID, camId, 4);
}

// Nothing but the metadata is released, as the record itself is part of g_config. The caller's
// pointer is set to null, and the next "set" for this camera starts from the defaults.
s32 App_Config_Destroy(app_config_t **config)
{
    if (config == nullptr || *config == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    app_config_t *cfg = *config;
    cfg->state = APP_CONFIG_STATE_NONE;
    // Must come before the memset, which would wipe the pointer and leak the metadata.
    Metadata_Destroy(&cfg->pMetadata);
    memset(cfg, 0, sizeof *cfg);
    // Resets the settings of all cameras, not just this one. display.configured is among them, so
    // App_Layer_Data_Callback stops handing results to the display.
    g_sharedConfig = Shared_Config_Initial();
    *config = nullptr;
    return RET_OK;
}

// A null fn brings back the probe of the hardware environment, so the pointer can be called at any
// time.
void App_Config_Set_Sensor_Hdr_Modes(app_sensor_hdr_modes_fn fn) { g_sensorHdrModes = fn != nullptr ? fn : Env_Sensor_Hdr_Modes; }

// Returns the camera records and the shared settings to their starting state. A probe installed
// through App_Config_Set_Sensor_Hdr_Modes stays in place and has to be reset separately.
void App_Config_Test_Reset(void)
{
    for (app_config_t &cfg : g_config) {
        // Done for each record whatever its state, since a refused first "set" leaves metadata
        // behind in a record that is still NONE.
        Metadata_Destroy(&cfg.pMetadata);
        memset(&cfg, 0, sizeof cfg);
    }
    g_sharedConfig = Shared_Config_Initial();
}
