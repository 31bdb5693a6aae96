// The hardware environment's first build, the sensor probe, the accessors and the ISP output
// ports.
#include "hw_env.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "cmd_pool.h"
#include "cmdr.h"
#include "hw_env_internal.h"
#include "image_format.h"
#include "isp_core_v4l.h"
#include "isp_hw_if.h"
#include "log.h"
#include "os_utils.h"

std::atomic<u32> g_isp_out_port{0};
// Read by Build when it asks for the module list, so a change after the environment exists has no
// effect on the slots already filled.
u8 g_isp_offline_mode = 0;

namespace {

// The platform resolution ladder, largest first.
constexpr hw_image_size_t k_imageSizes[HW_ENV_IMAGE_SIZE_NUM] = {
    {4656, 3492}, {4224, 3136}, {4080, 3060}, {3840, 2160}, {3264, 2448}, {3264, 2160}, {2592, 1944},
    {1632, 1224}, {1920, 1080}, {1600, 900},  {1280, 960},  {1280, 720},  {800, 600},   {640, 480},
};

// Output-port bits: YUV streams take a pair, RGB streams three bits, RAW bit 0, statistics bit 1.
constexpr u32 k_yuvPortPairs[] = {0x18u, 0x60u, 0x180u, 0x600u};
// Bits 2 to 4, which overlap the first YUV pair 0x18 (bits 3 and 4). An RGB stream and that pair
// therefore exclude each other: with RGB holding 0x1C, the first YUV stream gets 0x60 instead.
constexpr u32 k_rgbPorts = 0x1Cu;
constexpr u32 k_rawPort = 0x1u;
constexpr u32 k_statsPort = 0x2u;

// Matched against a row's calibration file name to recognise the dummy module in the normal list,
// so renaming that file in the catalogue also needs a change here.
constexpr const char *k_dummyCalibration = "dummy.cal";
constexpr u32 k_probeReadDelayUs = 50000;

// The probe's applier: the interface's own Apply, remembering the driver's answer to the last
// buffer. The register reports an apply-at-once buffer by its pool's completion, so without this
// a power step that never reached the sensor would look applied.
thread_local isp_hw_if_t *t_pProbeHwIf = nullptr;
// Thread-local like the interface pointer above, so Probe_Apply has to run on the thread that
// started the probe. The probe ensures this by creating its commander without a thread.
thread_local s32 t_probeApplyResult = RET_OK;

// The passed interface is the probe's local wrapper with nothing but Apply set, so the call is
// forwarded to the acquired interface kept in t_pProbeHwIf.
s32 Probe_Apply(isp_hw_if_t *, cmd_buf_t *pCmdBuf)
{
    t_probeApplyResult = t_pProbeHwIf->Apply(t_pProbeHwIf, pCmdBuf);
    return t_probeApplyResult;
}

// Submits the pool's current buffer at once; its status, or the driver's failure.
s32 Probe_Submit(cmd_pool_t *pPool, u32 cmdType)
{
    // Cleared first so that a result left by the previous buffer cannot be taken for this one's. A
    // submit error takes precedence; otherwise the driver's answer is returned.
    t_probeApplyResult = RET_OK;
    const s32 res = Ret_Normalise(pPool->Submit(pPool, cmdType, 0));
    return res != RET_OK ? res : t_probeApplyResult;
}

// Stored with release order after the build and loaded with acquire order, so a thread that sees
// the pointer also sees the fully written record without taking the lock.
std::atomic<hw_env_t *> s_pEnv{nullptr};
// Held for the whole build, sensor probes included. It is not recursive, so nothing reached from
// Build on the same thread may call HW_Env_Get_Instance.
std::mutex s_buildLock;
// The catalogue source, replaceable by tests. Build passes it the offline mode; the last fallback
// passes 1 to ask for the offline list.
supported_modules_t *(*s_getModules)(u32 offline) = Get_Supported_Camera_Modules;

void Install_Accessors(hw_env_t *env)
{
    env->Get_Sensor_Module_Data = HW_Env_Get_Sensor_Module_Data;
    env->Get_Tune_Module_Data = HW_Env_Get_Tune_Module_Data;
    env->Get_ISP_Output_Port = HW_Env_Get_ISP_Output_Port;
    env->Put_ISP_Output_Port = HW_Env_Put_ISP_Output_Port;
}

// Fills a slot from a catalogue row with its already loaded sensor description.
void Fill_Slot(hw_env_t *env, u32 slot, const camera_module_t &row, sensor_driver_t *pSensor, bool probed)
{
    cam_slot_t &s = env->slots[slot];
    s.pSensor = pSensor;
    s.camSlot = slot;
    s.sensorIndex = row.sensorIndex;
    s.pCsi = row.Load_Csi_Driver != nullptr ? row.Load_Csi_Driver() : nullptr;
    s.valid = 1;
    s.probed = probed ? 1 : 0;
    s.pCalibration = row.calibration.Load_Calibration != nullptr
                         ? row.calibration.Load_Calibration(row.calibration.fileName)
                         : nullptr;
    s.pActuator = row.Load_Actuator_Driver != nullptr ? row.Load_Actuator_Driver() : nullptr;
    for (u32 i = 0; i < HW_ENV_TUNING_SLOT_NUM; ++i) {
        const tune_loader_entry_t &t = row.tuning[i];
        env->pTuning[slot][i] = t.Load_Tuning != nullptr ? t.Load_Tuning(t.fileName) : nullptr;
    }
}

// Loads the row's sensor and fills the slot with it (fallback rows: not probed).
bool Fill_Slot_From_Row(hw_env_t *env, u32 slot, const camera_module_t &row)
{
    sensor_driver_t *pSensor = row.Load_Sensor_Driver != nullptr ? row.Load_Sensor_Driver() : nullptr;
    if (pSensor == nullptr) {
        LOG_ERR(LOG_FW, "Error! res = %d", RET_BAD_VALUE);
        return false;
    }
    Fill_Slot(env, slot, row, pSensor, false);
    return true;
}

// Step 2: every row whose slot is still empty is probed; the first answering row fills it.
void Probe_Modules(hw_env_t *env, const supported_modules_t &list)
{
    for (u32 r = 0; r < list.count; ++r) {
        const camera_module_t &row = list.modules[r];
        // Checked before the slot number is used as an index, because it comes from the catalogue;
        // a bad row is skipped and the rest are still tried.
        if (row.camSlot >= HW_ENV_CAMERA_NUM) {
            LOG_ERR(LOG_FW, "Error! res = %d, module %u names camera slot %u", RET_BAD_VALUE, r, row.camSlot);
            continue;
        }
        if (env->slots[row.camSlot].valid) continue;
        sensor_driver_t *pSensor = row.Load_Sensor_Driver != nullptr ? row.Load_Sensor_Driver() : nullptr;
        if (pSensor == nullptr) continue;
        if (Hw_Env_Sensor_Probe(pSensor, row.sensorIndex) == RET_OK) Fill_Slot(env, row.camSlot, row, pSensor, true);
    }
}

// Step 3: the dummy module when nothing answered, else copies of the first answering slot.
void Fill_Fallback_Slots(hw_env_t *env, const supported_modules_t &list)
{
    s32 firstValid = -1;
    for (u32 k = 0; k < HW_ENV_CAMERA_NUM && firstValid < 0; ++k)
        if (env->slots[k].valid) firstValid = static_cast<s32>(k);

    if (firstValid >= 0) {
        for (u32 k = 0; k < HW_ENV_CAMERA_NUM; ++k) {
            if (env->slots[k].valid) continue;
            // The copy shares the source's sensor, CSI, calibration and actuator pointers and
            // keeps its sensorIndex, so both slots refer to the same hardware. The slot's own
            // number and the probed flag must be set after this assignment, which would otherwise
            // overwrite them.
            env->slots[k] = env->slots[firstValid];
            env->slots[k].probed = 0;
            env->slots[k].camSlot = k;
            memcpy(env->pTuning[k], env->pTuning[firstValid], sizeof env->pTuning[k]);
            LOG_CFG(LOG_FW, "Offline No Sensor Probe Success, camId = %d", k);
        }
        return;
    }

    for (u32 r = 0; r < list.count; ++r) {
        const camera_module_t &row = list.modules[r];
        if (row.calibration.fileName == nullptr || strcmp(row.calibration.fileName, k_dummyCalibration) != 0) continue;
        LOG_CFG(LOG_FW, "No real sensor probed, use dummy for all slots");
        for (u32 k = 0; k < 4; ++k) Fill_Slot_From_Row(env, k, row);
        return;
    }

    const supported_modules_t *offline = s_getModules(1);
    if (offline == nullptr || offline->count == 0 || offline->modules == nullptr) return;
    LOG_CFG(LOG_FW, "No real sensor probed, use dummy-only list for all slots");
    for (u32 k = 0; k < HW_ENV_CAMERA_NUM; ++k) {
        // A list shorter than the slot count repeats its first row: with two rows, slots 0 and 1
        // take rows 0 and 1, and every later slot takes row 0.
        const camera_module_t &row = offline->modules[k < offline->count ? k : 0];
        Fill_Slot_From_Row(env, k, row);
        LOG_CFG(LOG_FW, "Load dummy sensor driver for all-probe-fail fallback, camId = %d", k);
    }
}

// Step 4: one sensor stream configuration per mode with both frame-rate bounds set.
void Build_Sensor_Stream_Cfgs(hw_env_t *env)
{
    for (u32 k = 0; k < HW_ENV_CAMERA_NUM; ++k) {
        cam_slot_t &s = env->slots[k];
        if (!s.valid || s.pSensor == nullptr) continue;
        u32 n = 0;
        for (const sensor_mode_t &m : s.pSensor->modes) {
            // A zero bound marks a mode that is not offered. Since n advances only for accepted
            // modes, the stored list has no gaps and its first sensorStreamCfgNum entries are the
            // valid ones.
            if (m.maxFps == 0.0f || m.minFps == 0.0f) continue;
            sensor_stream_cfg_t &c = s.sensorStreamCfgs[n++];
            c.maxFps = m.maxFps;
            c.minFps = m.minFps;
            c.width = m.width;
            c.height = m.height;
            c.reserved = 0;
            c.hdrMode = static_cast<u8>(m.hdrMode);
        }
        s.sensorStreamCfgNum = n;
        s.hasActuator = s.pActuator != nullptr ? 1 : 0;
        s.bayerPattern = s.pSensor->bayerPattern;
        LOG_INFO(LOG_FW, "avilable sensor stream configure %d, camer id = %d ", n, k);
    }
}

// Step 5: the capabilities through an acquired hardware interface (zero when it cannot be had).
void Read_Caps(hw_env_t *env)
{
    isp_hw_if_t *pHwIf = nullptr;
    // Leaving caps at zero here means no ladder size fits in the next step, so every camera ends
    // up with an empty stream list.
    if (!Ret_Is_Ok(ISP_Hw_If_Acquire(&pHwIf, 0, 0))) return;
    ISP_Get_Capability(&env->caps);
    ISP_Hw_If_Release(&pHwIf);
}

// Step 6: the ladder sizes within the capabilities' maximum size.
void Build_Image_Sizes(hw_env_t *env)
{
    env->imageSizeNum = 0;
    for (const hw_image_size_t &size : k_imageSizes)
        if (size.width <= env->caps.maxWidth && size.height <= env->caps.maxHeight)
            env->imageSizes[env->imageSizeNum++] = size;
    LOG_CFG(LOG_FW, "avilable platform image size %d ", env->imageSizeNum);
}

// True when some sensor configuration of the HDR mode is at least as large as the size.
bool Sensor_Covers(const cam_slot_t &s, u32 hdrMode, const hw_image_size_t &size)
{
    bool covered = false;
    for (u32 i = 0; i < s.sensorStreamCfgNum && !covered; ++i) {
        const sensor_stream_cfg_t &c = s.sensorStreamCfgs[i];
        LOG_DBG(LOG_FW, "hdrmode %d  width %d height %d , %d %d %d  \r\n", hdrMode, size.width, size.height, c.width,
                c.height, c.hdrMode);
        covered = c.hdrMode == hdrMode && c.width >= size.width && c.height >= size.height;
    }
    return covered;
}

// Step 7: per HDR mode the ladder from the first size the sensor covers on, ten formats each.
// The block holds HW_ENV_STREAM_CFG_NUM configurations: six HDR modes of the whole ladder would
// be 840, so adding stops when it is full (logged once).
void Build_Stream_Cfgs(hw_env_t *env)
{
    bool fullLogged = false;
    for (u32 k = 0; k < HW_ENV_CAMERA_NUM; ++k) {
        const cam_slot_t &s = env->slots[k];
        hw_stream_cfg_block_t &block = env->streamCfgs[k];
        block.count = 0;
        if (!s.valid) continue;
        for (u32 hdr = 0; hdr < HW_ENV_HDR_MODE_NUM; ++hdr) {
            // Reset for each HDR mode and then kept once set, so coverage is tested only up to the
            // first hit. For a mode whose largest sensor configuration is 3264x2448, and with no
            // size removed by the capabilities, the first four sizes are passed over and the
            // remaining ten give 10 x 10 = 100 configurations.
            bool matched = false;
            for (u32 i = 0; i < env->imageSizeNum; ++i) {
                const hw_image_size_t &size = env->imageSizes[i];
                if (!matched) matched = Sensor_Covers(s, hdr, size);
                if (!matched) continue;
                for (u32 format = 0; format < HW_ENV_FORMAT_NUM; ++format) {
                    if (block.count >= HW_ENV_STREAM_CFG_NUM) {
                        if (!fullLogged)
                            LOG_WARN(LOG_FW,
                                     "cam id %d: stream configurations full (%d), hdr mode %d %dx%d and later not offered",
                                     k, HW_ENV_STREAM_CFG_NUM, hdr, size.width, size.height);
                        fullLogged = true;
                        // Leaves just the format loop. The outer loops run on, but each further
                        // size hits the same limit and adds nothing; fullLogged is shared by all
                        // cameras, so the warning appears once per build.
                        break;
                    }
                    block.cfgs[block.count++] = hw_stream_cfg_t{format, size.width, size.height, hdr};
                }
            }
            LOG_DBG(LOG_FW, "camId %d hdr mode %d, number of stream configuration %d", k, hdr, block.count);
        }
        LOG_CFG(LOG_FW, "cam id %d , avaliable stream %d", k, block.count);
    }
    // Written for invalid slots as well, because HW_Env_Get_Active_Cam_Count reads the flag
    // without looking at valid.
    for (hw_stream_cfg_block_t &block : env->streamCfgs) block.offlineCapable = env->caps.offlineCapable;
}

// Returns null only when memory runs out. With a missing or empty module list the record is still
// returned, with no valid slots, so callers have to check the slots and not just the pointer.
hw_env_t *Build(void)
{
    LOG_TRACE(LOG_FW, "Hw_Env_Init_Caps Enter");
    // The probe step reads each slot's valid flag before anything here writes it, so the block has
    // to come back zero-filled.
    auto *env = static_cast<hw_env_t *>(Mem_OS_Malloc(sizeof(hw_env_t)));
    if (env == nullptr) {
        LOG_ERR(LOG_FW, "Error! res = %d", RET_NO_MEMORY);
        return nullptr;
    }
    // While the build runs, s_pEnv is still null on a first build, so this hook reports every
    // camera as failed until the record is published.
    ISP_Core_V4l_Set_Probe_Hook(HW_Env_Is_Sensor_Probe_Failed);
    g_isp_out_port.store(0);

    const supported_modules_t *list = s_getModules(g_isp_offline_mode);
    if (list == nullptr) {
        LOG_ERR(LOG_FW, "ERROR! Didn't match any camera modules !!!");
    } else {
        env->modules = *list;
        if (list->count == 0 || list->modules == nullptr) {
            LOG_ERR(LOG_FW, "Error! Please add supported camera module driver first.");
            env->modules.count = 0;
        } else {
            Probe_Modules(env, env->modules);
            Fill_Fallback_Slots(env, env->modules);
        }
        Build_Sensor_Stream_Cfgs(env);
        Read_Caps(env);
        Build_Image_Sizes(env);
        Build_Stream_Cfgs(env);
    }
    env->state = HW_ENV_STATE_BUILT;
    Install_Accessors(env);
    LOG_TRACE(LOG_FW, "Hw_Env_Init_Caps Exit");
    return env;
}

}  // namespace

hw_env_t *Hw_Env_Current(void) { return s_pEnv.load(std::memory_order_acquire); }

// Double-checked creation: the first load avoids the lock once the record exists, and the second
// catches a build finished by another thread while this one waited. If Build returns null, null is
// stored and the next call tries again.
hw_env_t *HW_Env_Get_Instance(void)
{
    hw_env_t *env = s_pEnv.load(std::memory_order_acquire);
    if (env != nullptr) return env;
    std::lock_guard<std::mutex> lock(s_buildLock);
    env = s_pEnv.load(std::memory_order_relaxed);
    if (env == nullptr) {
        env = Build();
        s_pEnv.store(env, std::memory_order_release);
    }
    return env;
}

// Unlike HW_Env_Get_Instance this never starts a build, so it returns null until one has
// completed.
hw_env_t *HW_Env_Peek_Instance(void) { return s_pEnv.load(std::memory_order_acquire); }

// Only env is checked; camId must be below HW_ENV_CAMERA_NUM. The result points into the
// environment and must not be freed by the caller.
cam_slot_t *HW_Env_Get_Sensor_Module_Data(hw_env_t *env, u32 camId)
{
    return env != nullptr ? &env->slots[camId] : nullptr;
}

tune_params_t *HW_Env_Get_Tune_Module_Data(hw_env_t *env, u32 camId, u32 hdrSlot)
{
    return env != nullptr ? env->pTuning[camId][hdrSlot] : nullptr;
}

// Returns the claimed bits, to be given back through HW_Env_Put_ISP_Output_Port, or 0 when the
// format is unknown or its ports are taken. On an empty mask, successive NV12 requests get 0x18,
// 0x60, 0x180 and 0x600, and a fifth gets 0.
u32 HW_Env_Get_ISP_Output_Port(u32 format)
{
    u32 res = 0;
    u32 cur = g_isp_out_port.load();
    switch (format) {
    case IMAGE_FORMAT_NV12:
    case IMAGE_FORMAT_NV21:
    case IMAGE_FORMAT_P010:
    case IMAGE_FORMAT_YUV422:
        for (;;) {
            res = 0;
            for (u32 pair : k_yuvPortPairs)
                if ((cur & pair) == 0) {
                    res = pair;
                    break;
                }
            // A failed exchange reloads cur with the present mask, so the loop has to choose the
            // pair again; reusing the old choice could hand one pair to two streams.
            if (res == 0 || g_isp_out_port.compare_exchange_weak(cur, cur | res)) break;
        }
        break;
    case IMAGE_FORMAT_RGB24:
    case IMAGE_FORMAT_RGB32:
        for (;;) {
            res = (cur & k_rgbPorts) == 0 ? k_rgbPorts : 0;
            if (res == 0 || g_isp_out_port.compare_exchange_weak(cur, cur | res)) break;
        }
        break;
    case IMAGE_FORMAT_RAW10:
    case IMAGE_FORMAT_RAW12:
    case IMAGE_FORMAT_RAW16:
        // Bit 0 is set in any case; it is handed out only when it was free.
        res = (g_isp_out_port.fetch_or(k_rawPort) & k_rawPort) == 0 ? k_rawPort : 0;
        break;
    case IMAGE_FORMAT_STATS:
        res = (g_isp_out_port.fetch_or(k_statsPort) & k_statsPort) == 0 ? k_statsPort : 0;
        break;
    default:
        break;
    }
    LOG_INFO(LOG_FW, "g_isp_out_port=0x%x res = 0x%x", g_isp_out_port.load(), res);
    return res;
}

// The exchange is retried until the bits are clear in the current mask, which preserves ports
// claimed meanwhile by other threads. Bits that are already free, or a zero argument, cause no
// write.
void HW_Env_Put_ISP_Output_Port(u32 bits)
{
    u32 cur = g_isp_out_port.load();
    while ((cur & bits) != 0 && !g_isp_out_port.compare_exchange_weak(cur, cur & ~bits)) {
    }
}

u32 Get_Fw_Availale_Stream_OutPort(u32 format)
{
    hw_env_t *env = s_pEnv.load(std::memory_order_acquire);
    if (env == nullptr || env->Get_ISP_Output_Port == nullptr) return 0;
    return env->Get_ISP_Output_Port(format);
}

void Put_Fw_Availale_Stream_OutPort(u32 bits)
{
    hw_env_t *env = s_pEnv.load(std::memory_order_acquire);
    if (env == nullptr || env->Put_ISP_Output_Port == nullptr) return;
    env->Put_ISP_Output_Port(bits);
}

// On success the pointer refers to the environment's own array, so the caller must not free it.
// With an empty list the count is 0 and the caller's pointer is left unchanged, so the count has
// to be tested first.
void Get_Fw_Availale_Stream_Cfgs(u32 camId, hw_stream_cfg_t **ppCfgs, u32 *pCount)
{
    if (pCount == nullptr) {
        LOG_ERR(LOG_FW, "Error! res = %d", RET_BAD_VALUE);
        return;
    }
    *pCount = 0;
    hw_env_t *env = s_pEnv.load(std::memory_order_acquire);
    if (env == nullptr || camId >= HW_ENV_CAMERA_NUM) {
        LOG_ERR(LOG_FW, "Error! res = %d, cam id %u", RET_BAD_VALUE, camId);
        return;
    }
    hw_stream_cfg_block_t &block = env->streamCfgs[camId];
    *pCount = block.count;
    if (block.count != 0 && ppCfgs != nullptr) *ppCfgs = block.cfgs;
    LOG_DBG(LOG_FW, "cam id %d , avaliable stream %d", camId, block.count);
}

// Fallback slots count as failed even though they are valid, and so does every camera before the
// environment is built.
bool HW_Env_Is_Sensor_Probe_Failed(u32 camId)
{
    if (camId >= HW_ENV_CAMERA_NUM) return true;
    hw_env_t *env = s_pEnv.load(std::memory_order_acquire);
    return env == nullptr || !env->slots[camId].probed;
}

// Has to be called before the first HW_Env_Get_Instance to influence which modules are listed.
void HW_Env_set_Isp_Workmode(u8 mode)
{
    g_isp_offline_mode = mode;
    LOG_CFG(LOG_FW, "g_isp_offline_mode = %d", mode);
}

// Counts slots with a real sensor plus those on offline-capable hardware, and never returns 0: no
// environment or no match gives 1.
u32 HW_Env_Get_Active_Cam_Count(void)
{
    hw_env_t *env = s_pEnv.load(std::memory_order_acquire);
    if (env == nullptr) return 1;
    u32 n = 0;
    for (u32 k = 0; k < HW_ENV_CAMERA_NUM; ++k)
        if (env->slots[k].probed || env->streamCfgs[k].offlineCapable) n++;
    return n != 0 ? n : 1;
}

// Looks at the first four slots only. Three probed sensors there give 3, while one or none gives
// 1.
u32 HW_Env_Get_Shared_Contexts(void)
{
    constexpr u32 k_modeContexts = 4;
    hw_env_t *env = s_pEnv.load(std::memory_order_acquire);
    if (env == nullptr) return 1;
    u32 n = 0;
    for (u32 k = 0; k < k_modeContexts; ++k) n += env->slots[k].probed ? 1u : 0u;
    return n >= 2 ? n : 1u;
}

// Powers the sensor up, reads its chip id and compares it, using a temporary commander and pools
// that are torn down before returning. RET_OK means the id matched; failures after setup,
// including a lack of memory for the pools, come back as RET_NO_DEVICE.
s32 Hw_Env_Sensor_Probe(const sensor_driver_t *pSensor, u32 sensorIndex)
{
    if (pSensor == nullptr || sensorIndex >= HW_ENV_CAMERA_NUM) {
        LOG_ERR(LOG_SENSOR, "Error! res = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    isp_hw_if_t *pHwIf = nullptr;
    s32 status = ISP_Hw_If_Acquire(&pHwIf, 0, sensorIndex);
    if (!Ret_Is_Ok(status)) {
        LOG_ERR(LOG_SENSOR, "Error! res = %d", status);
        return status;
    }
    // The steps below compare with RET_OK exactly, so a status that Ret_Is_Ok accepts is first
    // brought to that form.
    status = Ret_Normalise(status);
    if (!ISP_Hw_If_Has_Sensor_Node(sensorIndex)) {
        // The port's media device lists no sensor: nothing to power up or read, and applying to
        // a node that was never found would only fail.
        LOG_CFG(LOG_SENSOR, "sensorId = %d: no sensor sub-device on this port, probe skipped", sensorIndex);
        if (pSensor->powerUpSettings == nullptr || pSensor->powerUpCnt == 0) {
            // Without power steps the probe goes straight to the read: its failure is reported as one.
            printf("Probe failure, sensorId = %d, chipId = 0x%x, expected sensor Id :0x%x\n", sensorIndex, 0u,
                   pSensor->chipId);
            fflush(stdout);
        }
        ISP_Hw_If_Release(&pHwIf);
        return RET_NO_DEVICE;
    }

    isp_hw_if_t probeIf{};
    probeIf.Apply = Probe_Apply;
    t_pProbeHwIf = pHwIf;
    cmdr_create_params_t cmdrParams = {};
    cmdrParams.camId = sensorIndex;
    cmdrParams.pHwIf = &probeIf;
    // Without a thread the commands run on the caller's thread, where the thread-local interface
    // pointer and result are set.
    cmdrParams.createThread = 0;
    cmdr_t *pCmdr = Cmdr_Create(&cmdrParams);

    auto Make_Pool = [&](const char *name, u32 bus, u32 capacity) {
        const cmd_pool_config_t cfg =
            Cmd_Pool_Config(sensorIndex, CMD_DEV_SENSOR, bus, CMD_APPLY_NOW, capacity, 1, name);
        return pCmdr != nullptr ? Cmd_Pool_Create(pCmdr, &cfg) : nullptr;
    };
    cmd_pool_t *pReadPool = Make_Pool("SensorProbeReadIdCmd", CMD_BUS_I2C, 1);
    cmd_pool_t *pUpPool = Make_Pool("SensorProbePowerUpCmd", CMD_BUS_POWER, pSensor->powerUpCnt);
    cmd_pool_t *pDownPool = Make_Pool("SensorProbePowerDownCmd", CMD_BUS_POWER, pSensor->powerDownCnt);
    if (pCmdr == nullptr || pReadPool == nullptr || pUpPool == nullptr || pDownPool == nullptr) {
        LOG_ERR(LOG_SENSOR, "Error! res = %d", RET_NO_MEMORY);
        status = RET_NO_MEMORY;
    }

    // Power-up: one buffer per step, applied at once, in order.
    for (u32 i = 0; status == RET_OK && pSensor->powerUpSettings != nullptr && i < pSensor->powerUpCnt; ++i) {
        const power_setting_t &step = pSensor->powerUpSettings[i];
        cmd_pool_batch_t batch = {};
        batch.cmdCnt = 1;
        batch.power.kind = step.kind;
        batch.power.value = step.value;
        batch.power.enable = step.enable;
        batch.power.delay = step.delayUs;
        s32 res = pUpPool->Append_Batch_Cmd(pUpPool, &batch);
        if (res != RET_OK) {
            LOG_ERR(LOG_SENSOR, "Error! res = %d", res);
            if (i + 1 == pSensor->powerUpCnt) status = res;
            continue;
        }
        res = Probe_Submit(pUpPool, CMD_TYPE_POWER_UP);
        // Only the last step's outcome decides whether the id is read; an earlier step's result is
        // not kept.
        if (i + 1 == pSensor->powerUpCnt) status = res;
    }

    s32 result = RET_NO_DEVICE;
    if (status == RET_OK) {
        // The chip id: the read value comes back into chipId when the buffer completes.
        u32 chipId = 0;
        cmd_pool_batch_t batch = {};
        batch.cmdCnt = 1;
        batch.i2c.port = pSensor->auxPort;
        batch.i2c.slaveAddr = pSensor->i2cAddr;
        batch.i2c.access = CMD_ACCESS_READ;
        batch.i2c.addrBytes = pSensor->addrWidth;
        batch.i2c.dataBytes = pSensor->dataWidth;
        batch.i2c.regAddr = pSensor->chipIdReg;
        batch.i2c.pData = &chipId;
        batch.i2c.delay = k_probeReadDelayUs;
        // A read that never reached the sensor proves nothing, even when 0 would match the id.
        bool read = false;
        if (pReadPool->Append_Batch_Cmd(pReadPool, &batch) == RET_OK)
            read = Probe_Submit(pReadPool, CMD_TYPE_PROBE_READ) == RET_OK;
        // Compares just the bits in the mask: with expected id 0x1230 and mask 0xFFF0, a read of
        // 0x1234 differs by 0x4, which the mask removes, so it matches.
        if (read && ((chipId ^ pSensor->chipId) & pSensor->chipIdMask) == 0) {
            LOG_CFG(LOG_SENSOR, "Probe Success, sensorId = %d, chipId = 0x%x", sensorIndex, chipId);
            printf("Probe Success, sensorId = %d, chipId = 0x%x\n", sensorIndex, chipId);
            result = RET_OK;
        } else {
            LOG_CFG(LOG_SENSOR, "Probe failure, sensorId = %d, chipId = 0x%x, expected sensor Id :0x%x", sensorIndex,
                    chipId, pSensor->chipId);
            printf("Probe failure, sensorId = %d, chipId = 0x%x, expected sensor Id :0x%x\n", sensorIndex, chipId,
                   pSensor->chipId);
        }
        fflush(stdout);
    }

    // Teardown runs in reverse of creation: pools before the commander they were created on, then
    // the forwarding pointer, and last the interface that Probe_Apply forwards to.
    Cmd_Pool_Destroy(&pReadPool);
    Cmd_Pool_Destroy(&pUpPool);
    Cmd_Pool_Destroy(&pDownPool);
    if (pCmdr != nullptr) Cmdr_Destroy(&pCmdr);
    t_pProbeHwIf = nullptr;
    ISP_Hw_If_Release(&pHwIf);
    return result;
}

void HW_Env_Test_Reset(void)
{
    std::lock_guard<std::mutex> lock(s_buildLock);
    // The pointer is taken out before the memory is freed so that new lookups see null. Pointers
    // obtained earlier become invalid, so no other thread may still be using the environment.
    hw_env_t *env = s_pEnv.exchange(nullptr);
    if (env != nullptr) Mem_OS_Free(&env);
    g_isp_offline_mode = 0;
    g_isp_out_port.store(0);
    ISP_Core_V4l_Set_Probe_Hook(nullptr);
    s_getModules = Get_Supported_Camera_Modules;
    Hw_Env_Vi_Pipeline_Reset_State();
}

// Takes effect at the next build, so a test sets it before the first HW_Env_Get_Instance or after
// a reset, which itself restores the default source. Null also selects the default.
void HW_Env_Test_Set_Module_Source(supported_modules_t *(*getModules)(u32 offline))
{
    std::lock_guard<std::mutex> lock(s_buildLock);
    s_getModules = getModules != nullptr ? getModules : Get_Supported_Camera_Modules;
}
