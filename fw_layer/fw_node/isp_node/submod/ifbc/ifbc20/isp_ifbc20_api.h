#pragma once
// IFBC's parameter events (0x31A01 to 0x31A1C) and the output dumps they start: N frames of the RGB
// output on channel 13, of the YUV output on channels 16 (luma) and 17 (chroma), or one
// noise-reduction buffer. The ISP node stops a finished dump with 0x30003 (interrupt thread) and
// saves it with 0x30001 (request thread; data 0 the RGB group, 3 the YUV group, 9 the NR buffer).
#include "isp_node_types.h"

constexpr u32 IFBC_EVT_FIRST = 0x31A01u;
constexpr u32 IFBC_EVT_LAST = 0x31A1Cu;
constexpr u32 IFBC_EVT_SAVE = 0x30001u;
constexpr u32 IFBC_EVT_STOP = 0x30003u;
// The save's data: which group it saves.
constexpr u32 IFBC_SAVE_RGB = 0u;
constexpr u32 IFBC_SAVE_YUV = 3u;
constexpr u32 IFBC_SAVE_NR = 9u;

s32 ISP_IFBC20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_IFBC20_YUV420_Dump(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_IFBC20_Vout_Save_RGB24(isp_ctx_t *pCtx, node_event_t *pEvt);

// Whether a VOUT0 (0x2000) or VOUT3 (0x10000) done event, queued at the monotonic time
// timestampNs, ends the group's running dump. The ring counts as programmed (armed) only after its
// last register write, which restarts it at slot 0. A one-slot ring's done must be queued after
// that; a longer ring's needs the channel's last written slot (control bits 24-31) to be its last
// one, which after the restart only this pass reaches. A done bit of an output that also streams
// (it comes every frame until the ring takes the output over), or the end of a pass written before
// the restart, must neither stop the ring nor save slots it then overwrites. Other status
// bits: true. Any thread (it reads one register).
bool ISP_IFBC20_Vout_Dump_Done(u32 status, u64 timestampNs);
// A stop (0x30003) for the group's running dump has been sent: it ends that dump only.
void ISP_IFBC20_Vout_Stop_Posted(u32 status);

// The process-wide file counters (never reset), by kind 0 to 8; NR types 4 to 10.
u32 ISP_IFBC20_Dump_Count(u32 kind);
u32 ISP_IFBC20_Nr_Dump_Count(u32 nrType);
