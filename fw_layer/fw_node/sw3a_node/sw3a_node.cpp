// The SW3A node's operation table.
#include "sw3a_node.h"

namespace {

// The node's operations are not in yet: every slot is empty, so the pipeline skips the SW3A node.
// The SW3A node fills Acquire, Initial, Handle_Events, Execute and Destroy.
node_ops_t SW3ANodeOps = {};

}  // namespace

node_ops_t *Get_SW3A_Node_Ops(void) { return &SW3ANodeOps; }
