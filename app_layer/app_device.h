#pragma once
// The camera device: the application's handle on one camera and the top of the request chain
// device -> HAL wrapper -> HAL -> context -> pipeline. Sixteen static devices, one per camera index.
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

// The device of a camera index, or none.
device_t *Device_Get_Instance(u32 camId);
