#pragma once
// What the pipeline reads of a camera's ISP node: the interrupt counters it needs for the start
// frame, drop detection and event timing, and the ISP node's per-frame status record.
//
// The ISP node implements this view over its own state (its interrupt record and its 128-slot
// per-frame state); every function takes the camera's node context (camera index, ISP node
// object). The pipeline takes the view once at creation from Get_ISP_Node_View.
//
// Threads: the interrupt thread writes the counters and the per-frame status while the request
// thread reads them on every pass, so the status record is made of atomics and the view's
// functions read their counters afresh on each call.
#include <atomic>

#include "frame_types.h"
#include "os_types.h"

// Completion byte of the per-frame status.
#define ISP_FRAME_STATUS_STATS_READY 0x01u   // the frame's statistics are in
#define ISP_FRAME_STATUS_STATS_BITS 0x07u    // bit 0 and the two bits set with it
#define ISP_FRAME_STATUS_SETTLED 0x80u       // the frame's statistics buffer is settled (or given up)
// Bits the pipeline sets when it gives a frame up, unless ISP_FRAME_STATUS_SETTLED is already set:
// the ISP node then no longer waits for the frame's statistics.
#define ISP_FRAME_STATUS_DROP_BITS (ISP_FRAME_STATUS_STATS_BITS | ISP_FRAME_STATUS_SETTLED)

// Done word of the per-frame status: bits 8 to 14 mean an output was written (VOUT0, VOUT1,
// VOUT2, VOUT3, VOUT5, VOUT7, VIN raw) or a frame error was noticed; either lets the pipeline
// collect the frame's output buffers.
#define ISP_FRAME_DONE_VOUT0 0x0100u
#define ISP_FRAME_DONE_OUTPUT_MASK 0x7F00u

// One frame's status as the ISP node keeps it (slot = frame number mod 128 of its state).
typedef struct isp_frame_status {
    std::atomic<u8> status;     // completion byte (ISP_FRAME_STATUS_*)
    std::atomic<u64> timestamp;  // start of frame, nanoseconds: the shutter time
    std::atomic<u64> pending;    // work still pending for the frame; cleared when the frame is dropped
    std::atomic<u16> doneBits;   // ISP_FRAME_DONE_*
} isp_frame_status_t;

static_assert(std::atomic<u64>::is_always_lock_free && std::atomic<u16>::is_always_lock_free);

// The sizes the SW3A node reads of the ISP node: sensor image and output sizes, the size after the
// pre-scaler (set at acquire), the AAC statistics window and its sub-sampling (set by the
// statistics block every frame).
typedef struct isp_node_sizes {
    u16 sensorWidth;
    u16 sensorHeight;
    u16 sensorOutWidth;
    u16 sensorOutHeight;
    u16 imgWidth;
    u16 imgHeight;
    u16 aacRoiWidth;
    u16 aacRoiHeight;
    u8 statSkipX;
    u8 statSkipY;
} isp_node_sizes_t;

typedef struct isp_node_view {
    // Start-of-frame count of the camera.
    u32 (*Get_Sof_Count)(const frame_init_data_t *pInitData);
    // Frame number of the camera's last statistics (0 while none came).
    u32 (*Get_Last_Stats_Frame)(const frame_init_data_t *pInitData);
    // Frame number of the camera's last end of line (register configuration done).
    u32 (*Get_Last_Eol_Frame)(const frame_init_data_t *pInitData);
    // n: the cameras that share the ISP hardware; the camera's frames are n apart. At least 1.
    u32 (*Get_Frame_Step)(const frame_init_data_t *pInitData);
    // The delay word of the statistics state: a preset first frame, 0 when none.
    u32 (*Get_Stats_Delay)(const frame_init_data_t *pInitData);
    // 1 when several hardware contexts share the ISP (full-page mode and more than one context).
    u8 (*Get_Multi_Context)(const frame_init_data_t *pInitData);
    // The single-interval byte of the node's capabilities copy.
    u8 (*Get_Single_Interval)(const frame_init_data_t *pInitData);
    // The frame's status record, or none while the ISP node keeps none for the camera.
    isp_frame_status_t *(*Get_Frame_Status)(const frame_init_data_t *pInitData, u32 frameNum);
    // The node's sizes; all 0 while there is no ISP node.
    void (*Get_Sizes)(const frame_init_data_t *pInitData, isp_node_sizes_t *pSizes);
    // The apply delay d: a frame's register settings go to the hardware for frame + d.
    u32 (*Get_Apply_Delay)(const frame_init_data_t *pInitData);
    // 1 when the camera's pipe has the geometry engine (the master pipe's only), 0 otherwise.
    u8 (*Get_Has_Geometry)(const frame_init_data_t *pInitData);
} isp_node_view_t;

// The ISP node's view (never none).
const isp_node_view_t *Get_ISP_Node_View(void);
