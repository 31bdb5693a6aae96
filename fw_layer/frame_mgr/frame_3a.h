#pragma once
// The ISP node's part of the 3A handshake that depends on the frame ring: which earlier record's
// white-balance gains are in effect in a frame.
#include "frame_types.h"

// Records back (in the camera's own frames, n apart) whose settings take effect in a frame: the
// ISP writes a frame's settings applyDelay frames later (ISP frames), and they take effect hwDelay
// frames after that, so the first camera frame that sees them is ceil((applyDelay + hwDelay) / n)
// of its frames later. At most FRAME_NEIGHBOUR_NUM - 2 (the ring's links reach f - 4n).
u32 Frame_Isp_Effect_Records(u32 applyDelay, u32 hwDelay, u32 frameStep);

// wbGainInEffect of the record = wbGainIsp of the record `records` frames back, through the
// neighbour links; the record's own wbGainIsp while that record is not held for the expected
// frame (the first frames of a stream).
void Frame_Fill_Wb_Gain_In_Effect(frame_data_t *pFrameData, u32 records);
