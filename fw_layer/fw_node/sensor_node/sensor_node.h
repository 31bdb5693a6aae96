#pragma once
// The sensor node: the first node of every camera's pipeline.
#include "node_ops.h"

// The sensor node's operation table, `SensorNodeOps`.
node_ops_t *Get_Sensor_Node_Ops(void);
