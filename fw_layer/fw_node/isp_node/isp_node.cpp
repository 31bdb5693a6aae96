// The ISP node's operation table and the view the pipeline reads.
#include "isp_node.h"

namespace {

// The node's operations are not in yet: every slot is empty, so the pipeline skips the ISP node.
// The ISP node fills this table.
node_ops_t ISPNodeOps = {};

// Without an ISP node there are no interrupt counters and no per-frame state: the view answers
// one camera per ISP (frame step 1), zero counters and no frame status. The ISP node answers from
// its interrupt record and its per-frame state instead.
u32 ISP_View_Zero(const frame_init_data_t *) { return 0; }
u32 ISP_View_Frame_Step(const frame_init_data_t *) { return 1; }
u8 ISP_View_Flag_Clear(const frame_init_data_t *) { return 0; }
isp_frame_status_t *ISP_View_No_Status(const frame_init_data_t *, u32) { return nullptr; }

constexpr isp_node_view_t ISPNodeView = {
    ISP_View_Zero,        // start-of-frame count
    ISP_View_Zero,        // last statistics frame
    ISP_View_Zero,        // last end-of-line frame
    ISP_View_Frame_Step,  // frame step
    ISP_View_Zero,        // statistics delay word
    ISP_View_Flag_Clear,  // multi-context flag
    ISP_View_Flag_Clear,  // single-interval byte
    ISP_View_No_Status,
};

}  // namespace

node_ops_t *Get_ISP_Node_Ops(void) { return &ISPNodeOps; }

const isp_node_view_t *Get_ISP_Node_View(void) { return &ISPNodeView; }
