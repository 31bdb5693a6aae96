/*
 * Declares the functions that build the ISP's blocks, all with one signature so that a pipe row
 * can hold any of them as a plain function pointer. Each takes the context that will own the block
 * and the row that names it, and returns a status code. The register-bank selection at the end is
 * not named by a row; it is called around a register-writing pass.
 */
#pragma once
// The create functions the pipe rows name, one per block (the row's module type and instance go
// into the object; the object goes into the context's block table at its module type).
#include "isp_node_types.h"

s32 ISP_VIN20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_TPG20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_NP20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
// Slave rows mark this block shared, so it is created there with instance 0 instead of the
// camera's own; the same holds for MCFB, ADB and TOP.
s32 ISP_CBC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_IFBC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_IFBD20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_DCP10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_RIR10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_CMB20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_LNC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_L2Q20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_PSC10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_DPC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_RTNR20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_CAC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_Q2L20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_BLC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_MVD20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_MCFB20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_LSC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_DGN20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
// Has a module type of its own, apart from LTM, so both objects fit in the block table. Its row
// comes directly before LTM's in both tables.
s32 ISP_LTM20_SW_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_LTM20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_AESTAT20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_AFSTAT20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
// Passes on an error from ISP_Submod_Create unchanged and sets the block's method pointers only
// after success.
s32 ISP_ADB20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_DMS10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_CCM10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
// Named only by the master table, so a context on a slave pipe has no such block.
s32 ISP_CLUT20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_DPF10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_GGC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_HSV20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_CSC_10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_PCE20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_YTNR20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_CNR10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_LSH20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_YNR20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_SCA20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_SDE20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_CSC2_10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
// Also a master-only block, like CLUT.
s32 ISP_GDC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);
s32 ISP_TOP20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);

// TOP's multi-camera register-bank selection (flag 0 before a register-writing pass, 1 after it;
// with a pool the two words are appended, without one written at once).
s32 ISP_Top_Multicam_Select_Regcfg(isp_ctx_t *pCtx, u32 flag, cmd_pool_t *pPool);
