#pragma once
// Records shared by the application, the HAL, the contexts and the pipeline.
#include <cstddef>

#include "event_types.h"
#include "os_types.h"
#include "stream_types.h"

#define STREAM_NUM_MAX 7

// A capture request and, in the same layout, a result (defined with the frame records).
typedef struct request request_t;

// The callback block heading every layer object: results and notifications travel upward by
// calling the upper layer's callbacks with the upper layer's block.
typedef struct layer_cbs {
    s32 (*Process_Result)(struct layer_cbs *cbs, request_t *result);
    s32 (*Notify)(struct layer_cbs *cbs, notify_msg_t *msg);
    struct layer_cbs *pUpper;
} layer_cbs_t;

// A camera's stream configuration. It is copied whole into the metadata (tag 168), whose slot is
// 1544 bytes, so the record is padded to exactly that size.
typedef struct stream_config {
    float fps;
    u32 inputStreamNum;
    stream_info_t inputStreams[STREAM_NUM_MAX];
    u32 outputStreamNum;
    stream_info_t outputStreams[STREAM_NUM_MAX];
    u8 daemonEn;     // the driver-event daemon drives the camera: buffers are not queued by the context
    u8 ispWorkMode;  // 1: DDR offline input
    u8 reserved[70];
} stream_config_t;

static_assert(offsetof(stream_config_t, inputStreamNum) == 4);
static_assert(offsetof(stream_config_t, inputStreams) == 8);
static_assert(offsetof(stream_config_t, outputStreamNum) == 736);
static_assert(offsetof(stream_config_t, outputStreams) == 744);
static_assert(offsetof(stream_config_t, daemonEn) == 1472);
static_assert(offsetof(stream_config_t, ispWorkMode) == 1473);
static_assert(sizeof(stream_config_t) == 1544, "stream_config_t must fill metadata tag 168");
