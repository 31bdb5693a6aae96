#pragma once
// The ISP node's passes over its blocks, for the node's own units and its tests.
#include "isp_node_types.h"

enum isp_pass_t : u32 {
    ISP_PASS_QUERY = 0,
    ISP_PASS_PREINITIAL,
    ISP_PASS_INITIAL,
    ISP_PASS_STREAM_ON,
    ISP_PASS_POST_STREAM_ON,
    ISP_PASS_PREXECUTE,
    ISP_PASS_EXECUTE,
    ISP_PASS_STREAM_OFF,
    ISP_PASS_DESTROY,
    ISP_PASS_DUMP_PREINITIAL,  // Preinitial of the rows selected by the dump mask
    ISP_PASS_DUMPING,
    ISP_PASS_NUM,
};

// Walks the node's pipe rows in order and calls the pass's slot of each row's block. Rows with
// enable 0, rows without a block or slot, and (for the register-writing passes) shared rows are
// skipped; the dump passes take only rows whose module-type bit is set in dumpMask. Query goes on
// after a failure and returns the last block's status; Stream_Off, Destroy and the dump passes OR
// the (normalised) results; the others return the first failure, which ends the pass.
s32 ISP_Node_Pass(isp_node_t *pNode, isp_pass_t pass, u64 dumpMask);

// Writes every register of the window, read through the hardware interface, to "reg_%d.txt".
s32 ISP_Reg_Dump(u32 hwIdx, s32 *pWritten);
