/*
 * Stands in for the camera device layer in tests: each camera index has a script slot and a device
 * whose ops table points at local functions. Those ops go through Answer, which counts the call,
 * logs it and returns the scripted result, while the op itself applies the state changes. A test
 * resets, scripts a camera through Fake_Cam, lets the loop drive the device, then reads back
 * counters and log.
 */
#include "fake_device.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "metadata.h"

namespace {

// Indexed by fake_op_t, so the order must match that enum.
const char *const k_opName[FAKE_OP_NUM] = {"open", "query", "init", "configure", "request", "flush", "close", "dump"};

std::mutex g_deviceLock;  // the loop runs on the test thread; the command thread reads the transport
fake_cam_t g_cams[DEVICE_NUM_MAX];
device_t g_devices[DEVICE_NUM_MAX];
std::vector<std::string> g_log;

s32 Answer(device_t *device, fake_op_t op)
{
    fake_cam_t &cam = g_cams[device->camId];
    cam.calls[op]++;
    // Requests are counted but not logged.
    if (op != FAKE_REQUEST) g_log.push_back(std::string(k_opName[op]) + " " + std::to_string(device->camId));
    s32 res = cam.result[op];
    // With result -5 and failTimes 2, two calls return -5 and the third returns 0; with failTimes
    // 0 the failure persists.
    if (res != 0 && cam.failTimes[op] != 0) {
        if (--cam.failTimes[op] == 0) cam.result[op] = 0;
    }
    return res;
}

s32 Fake_Open(device_t *device)
{
    s32 res = Answer(device, FAKE_OPEN);
    if (res == 0) {
        device->pCapMetadata = Metadata_Create();
        Metadata_Set(device->pCapMetadata, META_TAG_CAM_ID, &device->camId, 4);
    }
    return res;
}
s32 Fake_Query(device_t *device) { return Answer(device, FAKE_QUERY); }
s32 Fake_Init(device_t *device, layer_cbs_t *upper)
{
    device->cbs.pUpper = upper;
    return Answer(device, FAKE_INIT);
}
s32 Fake_Configure(device_t *device, stream_config_t *cfg)
{
    s32 res = Answer(device, FAKE_CONFIGURE);
    if (res == 0) {
        device->pStreamCfg = cfg;
        device->state = DEVICE_STATE_CONFIGURED;
    }
    return res;
}
s32 Fake_Request(device_t *device, metadata_t *md)
{
    (void)md;
    fake_cam_t &cam = g_cams[device->camId];
    // Read before Answer increments it, so n is the zero-based index of this request.
    const u32 n = cam.calls[FAKE_REQUEST];
    if (n < cam.requestUs.size()) std::this_thread::sleep_for(std::chrono::microseconds(cam.requestUs[n]));
    s32 res = Answer(device, FAKE_REQUEST);
    // With holdRequests 2, the first two requests return success without advancing frameNum.
    if (res == 0 && n >= cam.holdRequests) device->frameNum++;  // accepted, as the device counts it
    return res;
}
s32 Fake_Flush(device_t *device) { return Answer(device, FAKE_FLUSH); }
s32 Fake_Close(device_t *device)
{
    s32 res = Answer(device, FAKE_CLOSE);
    // Teardown happens even when the scripted result is a failure, so the next Device_Get_Instance
    // rebuilds the device.
    Metadata_Destroy(&device->pCapMetadata);
    device->state = DEVICE_STATE_FREE;
    return res;
}
s32 Fake_Dump(device_t *device, u64 analysis)
{
    g_cams[device->camId].lastDump = analysis;
    return Answer(device, FAKE_DUMP);
}

}  // namespace

device_t *Device_Get_Instance(u32 camId)
{
    if (camId >= DEVICE_NUM_MAX || !g_cams[camId].present) return nullptr;
    device_t *device = &g_devices[camId];
    if (device->state == DEVICE_STATE_FREE) {
        // Must precede the overwrite below, which would lose the pointer.
        Metadata_Destroy(&device->pCapMetadata);
        *device = device_t{};
        device->state = DEVICE_STATE_INSTANCE;
        device->camId = camId;
        device->ops = device_ops_t{Fake_Open, Fake_Query, Fake_Init, Fake_Configure,
                                   Fake_Request, Fake_Flush, Fake_Close, Fake_Dump};
    }
    return device;
}

void Fake_Device_Reset(void)
{
    for (u32 i = 0; i < DEVICE_NUM_MAX; i++) {
        Metadata_Destroy(&g_devices[i].pCapMetadata);
        g_devices[i] = device_t{};
        g_cams[i] = fake_cam_t{};
    }
    g_log.clear();
}

fake_cam_t &Fake_Cam(u32 cam) { return g_cams[cam]; }
// Returns a copy, unaffected by later calls.
std::vector<std::string> Fake_Device_Log(void) { return g_log; }
void Fake_Device_Log_Clear(void) { g_log.clear(); }
device_t &Fake_Device(u32 cam) { return g_devices[cam]; }
