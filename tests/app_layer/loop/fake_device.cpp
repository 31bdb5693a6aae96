#include "fake_device.h"

#include <cstring>
#include <mutex>

#include "metadata.h"

namespace {

const char *const k_opName[FAKE_OP_NUM] = {"open", "query", "init", "configure", "request", "flush", "close", "dump"};

std::mutex g_lock;  // the loop runs on the test thread; the command thread reads the transport
fake_cam_t g_cams[DEVICE_NUM_MAX];
device_t g_devices[DEVICE_NUM_MAX];
std::vector<std::string> g_log;
fake_eth_t g_eth;
niss_t g_ethTransport;

s32 Answer(device_t *device, fake_op_t op)
{
    fake_cam_t &cam = g_cams[device->camId];
    cam.calls[op]++;
    if (op != FAKE_REQUEST) g_log.push_back(std::string(k_opName[op]) + " " + std::to_string(device->camId));
    s32 res = cam.result[op];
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
    s32 res = Answer(device, FAKE_REQUEST);
    if (res == 0) device->frameNum++;  // accepted, as the device counts it
    return res;
}
s32 Fake_Flush(device_t *device) { return Answer(device, FAKE_FLUSH); }
s32 Fake_Close(device_t *device)
{
    s32 res = Answer(device, FAKE_CLOSE);
    Metadata_Destroy(&device->pCapMetadata);
    device->state = DEVICE_STATE_FREE;
    return res;
}
s32 Fake_Dump(device_t *device, u64 analysis)
{
    g_cams[device->camId].lastDump = analysis;
    return Answer(device, FAKE_DUMP);
}

s32 Eth_Init(niss_t *) { return g_eth.initResult; }
s32 Eth_Deinit(niss_t *)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_eth.deinits++;
    return 0;
}
s32 Eth_Read(niss_t *, char *buffer, u32 *length)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_eth.reads++;
    if (g_eth.toRead.empty()) return 0;
    std::string text = g_eth.toRead.front();
    g_eth.toRead.erase(g_eth.toRead.begin());
    size_t n = text.size() < NISS_READ_BUF_SIZE - 1 ? text.size() : NISS_READ_BUF_SIZE - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    *length = static_cast<u32>(text.size());  // a longer text reports its whole length
    return 0;
}
s32 Eth_Write(niss_t *, const void *data, u32 length)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_eth.written.emplace_back(static_cast<const char *>(data), length);
    return 0;
}
s32 Eth_Execute(niss_t *, u32)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_eth.executes++;
    return RET_FAILED;  // nothing dispatched: the pass pauses
}

}  // namespace

device_t *Device_Get_Instance(u32 camId)
{
    if (camId >= DEVICE_NUM_MAX || !g_cams[camId].present) return nullptr;
    device_t *device = &g_devices[camId];
    if (device->state == DEVICE_STATE_FREE) {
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
std::vector<std::string> Fake_Device_Log(void) { return g_log; }
void Fake_Device_Log_Clear(void) { g_log.clear(); }
device_t &Fake_Device(u32 cam) { return g_devices[cam]; }

niss_t *Niss_Get_Instance(s32 type)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (type != NISS_TYPE_ETHERNET || !g_eth.present) return nullptr;
    g_ethTransport = niss_t{NISS_TYPE_ETHERNET, Eth_Init, Eth_Deinit, nullptr, Eth_Read, Eth_Write, Eth_Execute};
    return &g_ethTransport;
}

void Fake_Eth_Reset(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_eth = fake_eth_t{};
}

void Fake_Eth_Set(bool present, s32 initResult)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_eth.present = present;
    g_eth.initResult = initResult;
}

void Fake_Eth_Push(const std::string &text)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_eth.toRead.push_back(text);
}

std::vector<std::string> Fake_Eth_Written(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_eth.written;
}

u32 Fake_Eth_Reads(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_eth.reads;
}

fake_eth_t Fake_Eth_State(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_eth;
}
