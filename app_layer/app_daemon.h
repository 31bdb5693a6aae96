#pragma once
// The driver-event daemon: in daemon mode (options -c, -m, -s) the ISP driver starts, stops and
// formats the cameras through control events on the ISP video node; "DAEMON_EVENT_THREAD" turns
// them into command lines for the main loop, and the program answers with private controls.
#include <linux/videodev2.h>

#include "app_layer.h"
#include "os_types.h"

#define DAEMON_PREVIEW_WIDTH 4224u   // preview size of every "set" line of a format event
#define DAEMON_PREVIEW_HEIGHT 3136u

// Finds the ISP video node, sends the multi-camera control, subscribes to the driver's events,
// starts "DAEMON_EVENT_THREAD" and sends the daemon-ready control. 0; -38 when no node matches or
// the node refuses a control or a subscription (nothing is left open or running then).
s32 Daemon_Event_Processor_Init(app_ctx_t *ctx);
// Does nothing; the program never calls it.
s32 Daemon_Event_Processor_Uninit(void);
// Loop callback of "DAEMON_EVENT_THREAD": one event per pass, then the pass's pause.
s32 Daemon_Subevent_Process(void *context, void *data);
// Turns one event into command records on the daemon thread's queue 0.
void Daemon_Event_Process(app_ctx_t *ctx, const struct v4l2_event *event);
// Sends the daemon-stop control when the daemon was attached and closes the node; 0 without daemon.
s32 App_Daemon_Stop(app_ctx_t *ctx);
