// The sensor node's operation table.
#include "sensor_node.h"

namespace {

// The node's operations are not in yet: every slot is empty, so the pipeline skips the sensor
// node and a camera streams without sensor programming. The sensor node fills this table.
node_ops_t SensorNodeOps = {};

}  // namespace

node_ops_t *Get_Sensor_Node_Ops(void) { return &SensorNodeOps; }
