#pragma once
// Stream descriptions and stream buffer records. They travel from the application's stream
// configuration down to the V4L2 stream layer, so they sit below every layer that uses them.
#include <cstddef>

#include "os_types.h"

#define STREAM_PLANE_MAX 8

// How the stream interface allocates a stream's buffers.
enum stream_alloc_type_t : u32 {
    STREAM_ALLOC_MEM = 1,        // plain memory
    STREAM_ALLOC_CMA_VIDEO = 2,  // CMA video buffers
    STREAM_ALLOC_CMA = 3,        // CMA buffers
    STREAM_ALLOC_CMA_EXT = 4,    // CMA buffers
};

enum stream_buf_state_t : u32 {
    STREAM_BUF_STATE_FREE = 2,
    STREAM_BUF_STATE_TAKEN = 3,
};

// One stream of a camera: what the application asked for and what the size calculation gave.
typedef struct stream_info {
    u16 camId;
    u16 streamId;
    u32 width;
    u32 height;
    u32 format;       // image_format_t
    u32 usage;        // usage bits: 1 preview, 2 video
    u32 maxBufNum;    // buffers of the stream
    u8 reservedBuf;   // 1: one more buffer is kept aside as the reserved buffer
    u32 allocType;    // stream_alloc_type_t
    u32 outPort;      // ISP output port held by the stream, 0 when none
    u32 gdcMode;      // the shared gdcMode copied into video streams
    u32 stride;
    u32 slice;
    u64 size;         // image size in bytes
    u32 freeBufNum;   // the manager's count of buffers available to Get
    u32 planeNum;
    u32 planeSize[STREAM_PLANE_MAX];
    u8 ispWorkMode;   // 1: DDR offline input
} stream_info_t;

static_assert(offsetof(stream_info_t, streamId) == 2);
static_assert(offsetof(stream_info_t, width) == 4);
static_assert(offsetof(stream_info_t, format) == 12);
static_assert(offsetof(stream_info_t, usage) == 16);
static_assert(offsetof(stream_info_t, maxBufNum) == 20);
static_assert(offsetof(stream_info_t, reservedBuf) == 24);
static_assert(offsetof(stream_info_t, allocType) == 28);
static_assert(offsetof(stream_info_t, outPort) == 32);
static_assert(offsetof(stream_info_t, gdcMode) == 36);
static_assert(offsetof(stream_info_t, stride) == 40);
static_assert(offsetof(stream_info_t, size) == 48);
static_assert(offsetof(stream_info_t, freeBufNum) == 56);
static_assert(offsetof(stream_info_t, planeNum) == 60);
static_assert(offsetof(stream_info_t, planeSize) == 64);
static_assert(offsetof(stream_info_t, ispWorkMode) == 96);
static_assert(sizeof(stream_info_t) == 104, "stream_info_t layout");

struct stream_buf_mgr;  // the stream buffer manager that owns a buffer record
struct hw_buf;          // the memory layer's hardware buffer (mapping of an imported buffer)

// One buffer of a stream. Camera, stream and frame id form the first 64-bit word: the lookup key.
typedef struct stream_buf {
    u16 camId;
    u16 streamId;
    u32 frameId;
    u32 bufId;
    u32 state;  // stream_buf_state_t
    u64 timestamp;
    stream_info_t *pStreamInfo;  // the manager's copy
    u8 reserved;                 // 1 for the reserved buffer
    u64 addr;                    // buffer address (the application buffer's for imported buffers)
    u32 priv;                    // the application buffer's word the stream interface imports
    u32 mapped;                  // 1: the import made a hardware buffer that Release must free
    void *pAppBuf;               // the application's buffer record of an imported buffer
    struct stream_buf_mgr *pOwner;
    struct hw_buf *pHwBuf;
} stream_buf_t;

static_assert(offsetof(stream_buf_t, frameId) == 4);
static_assert(offsetof(stream_buf_t, bufId) == 8);
static_assert(offsetof(stream_buf_t, state) == 12);
static_assert(offsetof(stream_buf_t, timestamp) == 16);
static_assert(offsetof(stream_buf_t, pStreamInfo) == 24);
static_assert(offsetof(stream_buf_t, reserved) == 32);
static_assert(offsetof(stream_buf_t, addr) == 40);
static_assert(offsetof(stream_buf_t, priv) == 48);
static_assert(offsetof(stream_buf_t, mapped) == 52);
static_assert(offsetof(stream_buf_t, pAppBuf) == 56);
static_assert(offsetof(stream_buf_t, pOwner) == 64);
static_assert(offsetof(stream_buf_t, pHwBuf) == 72);
static_assert(sizeof(stream_buf_t) == 80, "stream_buf_t layout");
