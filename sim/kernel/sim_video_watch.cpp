// Tells the simulated ISP driver when a camera streams on or off: the driver runs a camera's kept
// stream-off command buffers at its first stream-off after a stream-on, whichever of its video
// descriptors does it.
//
// The video nodes belong to the video model (sim_video.cpp), which has no such notice. Until it
// has one, this unit stands between the seam and the camera video nodes: at start it swaps each
// /dev/videoN node's operations for forwarding ones that pass every call on unchanged and report
// VIDIOC_STREAMON, VIDIOC_STREAMOFF and the controls 0xA001 (stream on) and 0xA003 = 1 (stream
// off) that succeeded. The video model numbers its camera nodes /dev/video0.. by camera and puts
// the configuration node last, which gives each node's camera.
#include <linux/videodev2.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "isp/sim_isp_internal.h"
#include "isp_uapi.h"
#include "sim_core.h"
#include "sim_node.h"

namespace {

constexpr char k_videoPrefix[] = "/dev/video";

struct watched_node {
    const sim_node_ops_t *orig = nullptr;
    s32 camera = -1;  // -1: the configuration node
};

struct watch_state {
    std::map<void *, watched_node> nodes;  // by node context
    std::map<const sim_node_ops_t *, std::unique_ptr<sim_node_ops_t>> tables;  // forwarding table per original
};

watch_state &State(void)
{
    static auto *state = new watch_state;
    return *state;
}

const watched_node &Of(void *nodeCtx) { return State().nodes.at(nodeCtx); }

s32 W_Open(sim_open_t *of) { return Of(of->nodeCtx).orig->open(of); }
void W_Close(sim_open_t *of) { Of(of->nodeCtx).orig->close(of); }

s32 W_Ioctl(sim_open_t *of, unsigned long request, uintptr_t arg)
{
    const watched_node &w = Of(of->nodeCtx);
    const s32 camera = w.camera;
    s32 rc = w.orig->ioctl(of, request, arg);
    if (rc < 0 || camera < 0 || arg == 0) return rc;
    if (request == VIDIOC_STREAMON) {
        Sim_Isp_Camera_Stream(static_cast<u32>(camera), true);
    } else if (request == VIDIOC_STREAMOFF) {
        Sim_Isp_Camera_Stream(static_cast<u32>(camera), false);
    } else if (request == VIDIOC_S_CTRL) {
        const auto *c = reinterpret_cast<const v4l2_control *>(arg);
        if (c->id == ISP_CID_STREAM_ON) Sim_Isp_Camera_Stream(static_cast<u32>(camera), true);
        if (c->id == ISP_CID_STREAM_OFF && c->value == 1) Sim_Isp_Camera_Stream(static_cast<u32>(camera), false);
    }
    return rc;
}

short W_Poll(sim_open_t *of, short events) { return Of(of->nodeCtx).orig->poll(of, events); }

s32 W_Mmap(sim_open_t *of, size_t len, s32 prot, s32 flags, off_t offset, void **addr, void **mapPriv)
{
    return Of(of->nodeCtx).orig->mmap(of, len, prot, flags, offset, addr, mapPriv);
}

s32 W_Munmap(void *nodeCtx, void *mapPriv, void *addr, size_t len)
{
    return Of(nodeCtx).orig->munmap(nodeCtx, mapPriv, addr, len);
}

ssize_t W_Read(sim_open_t *of, void *buf, size_t len) { return Of(of->nodeCtx).orig->read(of, buf, len); }

// A forwarding table with the same operations present as the original (a missing one keeps the
// seam's answer for a device without it).
const sim_node_ops_t *Table_For(const sim_node_ops_t *orig)
{
    auto &t = State().tables[orig];
    if (!t) {
        t = std::make_unique<sim_node_ops_t>();
        t->open = orig->open ? W_Open : nullptr;
        t->close = orig->close ? W_Close : nullptr;
        t->ioctl = W_Ioctl;
        t->poll = orig->poll ? W_Poll : nullptr;
        t->mmap = orig->mmap ? W_Mmap : nullptr;
        t->munmap = orig->munmap ? W_Munmap : nullptr;
        t->read = orig->read ? W_Read : nullptr;
    }
    return t.get();
}

bool Is_Forwarding(const sim_node_ops_t *ops)
{
    for (const auto &[orig, table] : State().tables)
        if (table.get() == ops) return true;
    return false;
}

// N of "/dev/videoN", or -1.
s32 Video_Number(const std::string &path)
{
    if (path.compare(0, sizeof k_videoPrefix - 1, k_videoPrefix) != 0) return -1;
    const char *digits = path.c_str() + sizeof k_videoPrefix - 1;
    if (*digits < '0' || *digits > '9') return -1;
    char *end = nullptr;
    long n = strtol(digits, &end, 10);
    return *end == '\0' && n >= 0 && n < 1000 ? static_cast<s32>(n) : -1;
}

}  // namespace

s32 Sim_Video_Watch_Start(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    watch_state &w = State();
    w.nodes.clear();
    sim_state &s = Sim_State();
    s32 last = -1;
    for (auto &[path, node] : s.nodes) last = std::max(last, Video_Number(path));
    for (auto &[path, node] : s.nodes) {
        s32 n = Video_Number(path);
        if (n < 0 || node->ops == nullptr || node->ops->ioctl == nullptr) continue;
        if (Is_Forwarding(node->ops)) continue;  // already watched
        w.nodes[node->ctx] = watched_node{node->ops, n == last ? -1 : n};
        node->ops = Table_For(node->ops);
    }
    return 0;
}

void Sim_Video_Watch_Stop(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    State().nodes.clear();
}
