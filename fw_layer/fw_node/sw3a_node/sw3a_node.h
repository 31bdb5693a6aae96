#pragma once
// The software 3A node (AE, AWB, AF on the ISP statistics): the third node of every camera's
// pipeline.
#include "node_ops.h"

// The SW3A node's operation table, `SW3ANodeOps`.
node_ops_t *Get_SW3A_Node_Ops(void);
