#pragma once
// Board hook: resets the ISP before its first user programs it.
#include "os_types.h"

struct isp_node;

// 0. The board's own reset goes here; the default only reminds the integrator.
s32 ISP_Reset(struct isp_node *pNode);
