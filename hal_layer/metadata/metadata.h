#pragma once
// The per-camera settings record. Values live at fixed byte offsets (tags); each record also
// carries a thread-safe FIFO of runtime parameter events.
#include <cstddef>

#include "event_types.h"
#include "obj_list.h"
#include "os_types.h"

#define METADATA_SIZE 1832
#define METADATA_VALUE_SIZE 1828    // bytes 0..1827 hold tag values
#define METADATA_TAG_MAX 1824       // highest tag
#define METADATA_QUEUE_OFFSET 1752  // the event queue handle: bytes 1752..1759, never a tag

typedef struct metadata {
    u8 head[METADATA_QUEUE_OFFSET];  // tags 0..1751
    obj_queue_t *pEvtQueue;          // node_event_t heap copies
    u8 tail[METADATA_VALUE_SIZE - METADATA_QUEUE_OFFSET - sizeof(obj_queue_t *)];  // tags 1760..1827
    u8 pad[METADATA_SIZE - METADATA_VALUE_SIZE];
} metadata_t;

static_assert(offsetof(metadata_t, pEvtQueue) == METADATA_QUEUE_OFFSET);
static_assert(offsetof(metadata_t, tail) == 1760);
static_assert(sizeof(metadata_t) == METADATA_SIZE, "metadata_t layout");

// The tags: each is the byte offset of its value.
enum metadata_tag_t : u32 {
    META_TAG_CAM_ID = 0,                   // 4: camera index
    META_TAG_STREAM_CONFIG = 168,          // 1544: the camera's stream_config_t
    META_TAG_DUMP_ISP_INIT_REG = 1712,     // 1: dump the initial ISP registers
    META_TAG_HDR = 1716,                   // 4: sensor HDR mode
    META_TAG_AEC_MODE = 1728,              // 4
    META_TAG_AWB_MODE = 1732,              // 4
    META_TAG_AF_MODE = 1736,               // 4
    META_TAG_SEN_TEST_MODE = 1740,         // 4: sensor test mode
    META_TAG_MAX_SEN_GAIN = 1744,          // 4: maximum sensor gain
    META_TAG_VALID_CONTEXT_NUM = 1760,     // 1: cameras configured together
    META_TAG_MULTI_CAM_MODE = 1764,        // 4
    META_TAG_DDR_OFFLINE = 1768,           // 1
    META_TAG_DDR_OFFLINE_PROC_NUM = 1772,  // 4
    META_TAG_DDR_OFFLINE_IMG_TYPE = 1776,  // 4: image format of the offline input
    META_TAG_DDR_OFFLINE_BAYER = 1780,     // 4: Bayer pattern of the offline input
    META_TAG_TPG_TEST_MODE = 1784,         // 4
    META_TAG_DDR_OFFLINE_WIDTH = 1788,     // 4
    META_TAG_DDR_OFFLINE_HEIGHT = 1792,    // 4
    META_TAG_PSC_WIDTH = 1796,             // 2
    META_TAG_PSC_HEIGHT = 1798,            // 2
    META_TAG_VIN_HTOTAL0 = 1800,           // 2
    META_TAG_VIN_HTOTAL1 = 1802,           // 2
    META_TAG_VIN_HTOTAL2 = 1804,           // 2
    META_TAG_VIN_HTOTAL3 = 1806,           // 2
    META_TAG_VIN_IFBC_LOSSLESS_EN = 1808,  // 1
    META_TAG_VIN_IFBC_LOSSY_EN = 1809,     // 1
    META_TAG_NR_IFBC_LOSSLESS_EN = 1810,   // 1
    META_TAG_NR_IFBC_LOSSY_EN = 1811,      // 1
    META_TAG_VIN_IFBC0_SLICE_SIZE = 1812,  // 2
    META_TAG_VIN_IFBC1_SLICE_SIZE = 1814,  // 2
    META_TAG_VIN_IFBC2_SLICE_SIZE = 1816,  // 2
    META_TAG_NR_IFBC_SLICE_SIZE = 1818,    // 2
    META_TAG_VIN_OFFLINE_MODE = 1820,      // 1
    META_TAG_GDC_MODE = 1821,              // 1
    META_TAG_FRAME_NUM = 1824,             // 4: pipe frame number of the frame that answered the request
};

typedef struct {
    u32 tag;
    u32 width;
} metadata_tag_info_t;

// Every tag with its width, in tag order.
inline constexpr metadata_tag_info_t g_metaTagTable[] = {
    {META_TAG_CAM_ID, 4},
    {META_TAG_STREAM_CONFIG, 1544},
    {META_TAG_DUMP_ISP_INIT_REG, 1},
    {META_TAG_HDR, 4},
    {META_TAG_AEC_MODE, 4},
    {META_TAG_AWB_MODE, 4},
    {META_TAG_AF_MODE, 4},
    {META_TAG_SEN_TEST_MODE, 4},
    {META_TAG_MAX_SEN_GAIN, 4},
    {META_TAG_VALID_CONTEXT_NUM, 1},
    {META_TAG_MULTI_CAM_MODE, 4},
    {META_TAG_DDR_OFFLINE, 1},
    {META_TAG_DDR_OFFLINE_PROC_NUM, 4},
    {META_TAG_DDR_OFFLINE_IMG_TYPE, 4},
    {META_TAG_DDR_OFFLINE_BAYER, 4},
    {META_TAG_TPG_TEST_MODE, 4},
    {META_TAG_DDR_OFFLINE_WIDTH, 4},
    {META_TAG_DDR_OFFLINE_HEIGHT, 4},
    {META_TAG_PSC_WIDTH, 2},
    {META_TAG_PSC_HEIGHT, 2},
    {META_TAG_VIN_HTOTAL0, 2},
    {META_TAG_VIN_HTOTAL1, 2},
    {META_TAG_VIN_HTOTAL2, 2},
    {META_TAG_VIN_HTOTAL3, 2},
    {META_TAG_VIN_IFBC_LOSSLESS_EN, 1},
    {META_TAG_VIN_IFBC_LOSSY_EN, 1},
    {META_TAG_NR_IFBC_LOSSLESS_EN, 1},
    {META_TAG_NR_IFBC_LOSSY_EN, 1},
    {META_TAG_VIN_IFBC0_SLICE_SIZE, 2},
    {META_TAG_VIN_IFBC1_SLICE_SIZE, 2},
    {META_TAG_VIN_IFBC2_SLICE_SIZE, 2},
    {META_TAG_NR_IFBC_SLICE_SIZE, 2},
    {META_TAG_VIN_OFFLINE_MODE, 1},
    {META_TAG_GDC_MODE, 1},
    {META_TAG_FRAME_NUM, 4},
};

// True when no two tags overlap and none touches the queue handle or passes the value bytes.
constexpr bool Metadata_Tag_Table_Is_Sound()
{
    u32 end = 0;
    for (const auto &t : g_metaTagTable) {
        if (t.tag < end || t.tag > METADATA_TAG_MAX || t.tag + t.width > METADATA_VALUE_SIZE) return false;
        if (t.tag < METADATA_QUEUE_OFFSET + sizeof(void *) && t.tag + t.width > METADATA_QUEUE_OFFSET) return false;
        end = t.tag + t.width;
    }
    return true;
}
static_assert(Metadata_Tag_Table_Is_Sound(), "metadata tags overlap");

// A new zeroed record with its event queue, or none.
metadata_t *Metadata_Create(void);
// Destroys the event queue (and the events still in it), frees the record, clears the handle.
void Metadata_Destroy(metadata_t **handle);
// Copies size bytes from source to the tag. 0, or -22 for a missing record or source, a tag above
// 1824, a value reaching past byte 1827 or touching the queue handle (bytes 1752..1759).
s32 Metadata_Set(metadata_t *metadata, u32 tag, const void *source, u32 size);
// Address of the tag's value, or none (-22 logged) for a missing record, a tag above 1824 or a
// tag inside the queue handle.
void *Metadata_Get(metadata_t *metadata, u32 tag);
// Copies every value byte; the destination's event queue and events stay as they are.
void Metadata_Copy(metadata_t *destination, const metadata_t *source);
// Appends a heap copy of the event. 0; -12 without memory; -22 for missing arguments or queue.
s32 Metadata_Push_Event(metadata_t *metadata, const node_event_t *event);
// Moves the oldest event into out. 0; RET_NOTHING_TO_DO with out's status 0 when the queue is
// empty; -22 for missing arguments or queue.
s32 Metadata_Pop_Event(metadata_t *metadata, node_event_t *out);
// Moves every event of the source onto the destination, in order. 0, or -22.
s32 Metadata_Transfer_Event(metadata_t *destination, metadata_t *source);
