#pragma once
// Frame control: per camera the node context and a ring of 128 frame records, found by frame
// number alone (slot = frame mod 128). Reached only through the operation table.
//
// No lock guards a ring: the request thread acquires and returns records, the interrupt thread
// acquires them for frame-error notices; the in-use byte and the frame number coordinate them.
// Creation, reflush and destruction run on the main thread while no other thread uses the ring.
#include "frame_types.h"
#include "os_types.h"

typedef struct frame_ctrl_ops {
    // 0; -22 when the camera's ring already exists (or the camera is out of range); -12 when the
    // ring cannot be allocated. The node context is cleared in every case but the range error.
    s32 (*Initial_Frame_Ctrl)(u32 camId);
    // The camera's node context; none while its ring does not exist.
    frame_init_data_t *(*Get_Frame_Init_Data)(u32 camId);
    // The record of frame f: filled and held on first acquisition, the same record afterwards;
    // none when the slot holds another frame that is still in use.
    frame_data_t *(*Acquire_Frame_Data)(u32 camId, u32 frameNum);
    // 0 when the held record of the frame was cleared and released (its frame number kept); -22.
    s32 (*Returns_Frame_Data)(u32 camId, u32 frameNum);
    // 0 when the ring was freed; -22 when it does not exist or a record is still in use.
    s32 (*Destroy_Frame_Ctrl)(u32 camId);
    // Logs every held record of every ring; 0.
    s32 (*Dumping_Frame_Ctrl)(void);
    // Clears every record (frame numbers 0); -22 when the ring does not exist. A camera index of
    // 16 or more is a programming error and stops the program.
    s32 (*Reflush_Frame_Ctrl)(u32 camId);
    // Returns every held record whose frame is first, first + step, ... up to last, visiting each
    // of the ring's slots once however long the range; the number of records returned.
    u32 (*Returns_Frame_Range)(u32 camId, u32 first, u32 last, u32 step);
} frame_ctrl_ops_t;

frame_ctrl_ops_t *Get_Frame_Ctrl_Ops(void);
