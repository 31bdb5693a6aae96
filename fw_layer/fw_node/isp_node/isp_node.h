#pragma once
// The ISP node: the second node of every camera's pipeline.
#include "isp_node_view.h"
#include "node_ops.h"

// The ISP node's operation table, `ISPNodeOps`.
node_ops_t *Get_ISP_Node_Ops(void);
