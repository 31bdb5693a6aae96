#pragma once
// Test adapter standing in for the ISP node's interrupt handling: it registers with the interrupt
// layer and turns start of frame, start of line, register done (RCD) and DGR into the command
// registers' counters, waking their loops as the ISP node does, so the registers run on the
// simulated board before the ISP node exists. Hardware contexts are the camera indexes (as the
// simulation posts them). Frames as the ISP node gives them: SOF its counter, SOL the camera's
// last SOF frame, RCD and DGR the camera's last SOL frame. Drop detection, multi-context routing
// and the other interrupt kinds are left out.
#include "cmdr.h"

// Registers the camera for interrupts and routes its messages to the register (which may be a
// thread-less one: then it gets no Trigger). 0, or the interrupt layer's failure.
s32 Cmdr_Isr_Adapter_Attach(u32 camId, cmdr_t *pCmdr);
// Unregisters the camera and forgets its register; a message being delivered finishes first.
s32 Cmdr_Isr_Adapter_Detach(u32 camId);
// Messages (SOF, SOL, RCD, DGR) delivered to the camera's register so far, counted after its
// Update_Isr and Trigger returned.
u64 Cmdr_Isr_Adapter_Delivered(u32 camId);
