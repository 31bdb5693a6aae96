#pragma once
// The noise-profile computation shared by the NP block.
#include "isp_node_types.h"

// Entry index of an input level v on the profile's uneven axis.
u32 NP_Index(u32 v);
// Computes the frame's 128-entry profile and packs it into the NP register image.
void Noise_Profile_Update(isp_ctx_t *pCtx);
