// Fuzz target: the daemon's event decoder on an arbitrary event from the ISP driver. Byte 0 picks
// single or multi-camera mode and the camera count or index (within what the options allow); the
// rest is the event (id and payload). No node is open (descriptor -1), so the controls it answers
// with fail as on a node that went away.
#include <cstdint>
#include <cstring>

#include "app_daemon.h"
#include "isp_uapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    static app_ctx_t ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.daemonFd = -1;
    ctx.daemonMode = 1;
    ctx.multiCam = data[0] & 1;
    ctx.multiCamNum = 1 + ((data[0] >> 1) & 3);  // option -m takes 1 to 4
    ctx.singleCamIdx = (data[0] >> 3) & 3;       // option -s takes 0 to 3
    struct v4l2_event event;
    memset(&event, 0, sizeof event);
    memcpy(&event, data + 1, size - 1 < sizeof event ? size - 1 : sizeof event);
    Daemon_Event_Process(&ctx, &event);
    return 0;
}
