#pragma once
// The camera device: the application's handle on one camera and the top of the request chain
// device -> HAL wrapper -> HAL -> context -> pipeline. Sixteen static devices, one per camera index.
#include <cstddef>

#include "hal_types.h"
#include "metadata.h"
#include "obj_list.h"
#include "os_types.h"

#define DEVICE_NUM_MAX 16

enum device_state_t : u32 {
    DEVICE_STATE_FREE = 0,        // free or closed
    DEVICE_STATE_INSTANCE = 1,    // instance made or initialised
    DEVICE_STATE_CONFIGURED = 2,  // requests are sent every pass
};

struct dev_buf_pool;  // a stream's device buffer pool
typedef struct device device_t;

// The device operations; each returns 0 or a negative status.
typedef struct device_ops {
    s32 (*Open)(device_t *device);
    s32 (*Query)(device_t *device);
    s32 (*Initialize)(device_t *device, layer_cbs_t *upper);
    s32 (*Configure)(device_t *device, stream_config_t *streamCfg);
    s32 (*Process_Request)(device_t *device, metadata_t *configMetadata);
    s32 (*Flush)(device_t *device);
    s32 (*Close)(device_t *device);
    s32 (*Dump)(device_t *device, u64 analysis);
} device_ops_t;

struct device {
    layer_cbs_t cbs;
    u32 state;  // device_state_t
    u32 camId;
    u32 frameNum;
    stream_config_t *pStreamCfg;
    struct dev_buf_pool *pPools[STREAM_NUM_MAX];
    metadata_t *pCapMetadata;  // filled by Query
    obj_list_t *pPendList;
    obj_queue_t *pMetaQueue;
    request_t *pHeldRequest;
    device_ops_t ops;
};

static_assert(offsetof(device_t, cbs) == 0, "the callback block heads the device");

#define DEVICE_META_NUM 8             // metadata records per device: requests outstanding at most
#define DEVICE_CLOSE_CHECKS 200       // Close waits this many checks ...
#define DEVICE_CLOSE_CHECK_MS 10      // ... this far apart for the pending requests
#define DEVICE_PLATFORM_ACLK 1200     // the platform request at open
#define DEVICE_PLATFORM_SCLK 600

extern device_t g_device[DEVICE_NUM_MAX];

// The device of a camera index, or none (index above 15). A free device (never used, or closed)
// is set up again: state 1, frame counter 0, nothing configured.
device_t *Device_Get_Instance(u32 camId);

// The operations (also in device_t::ops).
s32 Device_Open(device_t *device);
s32 Device_Query(device_t *device);
s32 Device_Initialize(device_t *device, layer_cbs_t *upper);
s32 Device_Configure(device_t *device, stream_config_t *streamCfg);
// Once per main-loop pass: makes (or offers again) one request. 0 also when nothing could be
// sent this pass (no free buffer or metadata record, HAL not ready or busy).
s32 Device_Process_Request(device_t *device, metadata_t *configMetadata);
s32 Device_Flush(device_t *device);
// Waits for the pending requests, closes the HAL (streams off), then gives back the requests
// still pending and releases the pools and metadata records. Keeps the HAL's result. A partly
// opened device is closed as far as it got; the device ends free.
s32 Device_Close(device_t *device);
s32 Device_Dump(device_t *device, u64 analysis);
s32 Device_Probe(device_t *device);

// Callbacks given to the HAL wrapper (the device's block heads the device).
s32 Device_Process_Result(layer_cbs_t *cbs, request_t *result);
s32 Device_Notify(layer_cbs_t *cbs, notify_msg_t *msg);

// Test only: every device back to its never-used state (each must have been closed).
void Device_Test_Reset(void);
