// The simulated ISP driver's media devices and sub-devices.
//   /dev/media0../dev/media3 (../dev/media15 with a full-page ISP): bus information
//   "platform:selvo_isp_v4l2-000".."-003" ("-015");
//   MEDIA_IOC_DEVICE_INFO; MEDIA_IOC_ENUM_ENTITIES by id or, with MEDIA_ENT_ID_FLAG_NEXT, the
//   entity after an id (EINVAL after the last).
//   Entities "v4l-subdevN" (N unique): the one ISP (0x10F01) in every media device, and in
//   /dev/mediaP the sensor (0x10F03) and the motor (0x10F04) the board fits on port P.
//   Each entity is a sub-device node /dev/v4l-subdevN whose VIDIOC_APPLY_CMD goes to the
//   command-buffer interpreter (sim/isp) with the node's kind and port.
#include <linux/media.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "isp/sim_isp_internal.h"
#include "isp_uapi.h"
#include "sim_board.h"
#include "sim_core.h"
#include "sim_node.h"

namespace {

// Upper bound that sizes the media array at compile time; mediaNum, set at start, says how many of
// those slots are in use.
constexpr u32 k_mediaMax = SIM_BOARD_PORT_NUM;
// One byte is kept for the terminating NUL. Copy_Out would silently cut a longer name, so the test
// interface refuses it instead.
constexpr size_t k_entityNameMax = sizeof(media_entity_desc::name) - 1;

struct subdev {
    std::string path;
    std::string entity;  // entity name
    u32 kind = SIM_SUBDEV_ISP;
    u32 port = 0;
    // Cleared when a test removes the device. The record itself stays in subdevs, so its number is
    // not handed out again before the next start.
    bool registered = false;
};

struct media_entity {
    u32 id = 0;
    std::string name;
    u32 type = 0;
};

struct media_dev {
    std::string path;
    u32 index = 0;
    std::vector<media_entity> entities;  // by rising id
    // Starts at 1 because enumeration begins with id 0 plus the NEXT flag, which skips ids up to
    // and including 0.
    u32 nextId = 1;
};

struct media_state {
    // Node contexts point at these elements, so they must not move while the nodes exist; a fixed
    // array guarantees that.
    media_dev media[k_mediaMax];
    u32 mediaNum = 0;  // the board ISP's: devices 0 to mediaNum - 1 are registered
    // Held by pointer because each node's context is the subdev's address, which must survive
    // growth of the vector.
    std::vector<std::unique_ptr<subdev>> subdevs;
};

media_state &State(void)
{
    // Allocated once and not deleted, so no static destructor can take the state away from code
    // that still runs at exit.
    static auto *state = new media_state;
    return *state;
}

void Copy_Out(char *dst, size_t size, const std::string &src)
{
    // Zeroing first pads the field and leaves a terminator even when src is cut to size - 1 bytes.
    // size must be at least 1, or size - 1 would wrap.
    memset(dst, 0, size);
    memcpy(dst, src.data(), std::min(size - 1, src.size()));
}

// ---- Sub-device nodes ----

s32 Subdev_Ioctl(sim_open_t *of, unsigned long request, uintptr_t arg)
{
    auto *sd = static_cast<subdev *>(of->nodeCtx);
    if (request != VIDIOC_APPLY_CMD) return -ENOTTY;
    return Sim_Isp_Apply_Cmd(sd->kind, sd->port, sd->path.c_str(), static_cast<u64>(arg));
}

const sim_node_ops_t k_subdevOps = {
    .open = nullptr,
    .close = nullptr,
    .ioctl = Subdev_Ioctl,
    .poll = nullptr,
    .mmap = nullptr,
    .munmap = nullptr,
    .read = nullptr,
};

// ---- Media devices ----

s32 Device_Info(const media_dev *md, media_device_info *info)
{
    memset(info, 0, sizeof *info);
    Copy_Out(info->driver, sizeof info->driver, ISP_DRIVER_NAME);
    Copy_Out(info->model, sizeof info->model, "selvo isp");
    char bus[ISP_BUS_INFO_SIZE];
    snprintf(bus, sizeof bus, ISP_BUS_INFO_MEDIA_FMT, static_cast<int>(md->index));
    Copy_Out(info->bus_info, sizeof info->bus_info, bus);
    info->media_version = 0x00060100;
    info->driver_version = 0x00060100;
    return 0;
}

s32 Enum_Entities(const media_dev *md, media_entity_desc *desc)
{
    // desc is both request and answer, so the id has to be read before the memset below wipes it.
    const u32 want = desc->id;
    const bool next = (want & MEDIA_ENT_ID_FLAG_NEXT) != 0;
    const u32 id = want & ~MEDIA_ENT_ID_FLAG_NEXT;
    for (const media_entity &e : md->entities) {
        // The NEXT form relies on entities being in rising id order. With ids 1 and 3 left after a
        // removal, NEXT|1 skips 1 and returns 3, NEXT|3 finds nothing, and a plain 2 gives
        // -EINVAL.
        if (next ? e.id <= id : e.id != id) continue;
        memset(desc, 0, sizeof *desc);
        desc->id = e.id;
        Copy_Out(desc->name, sizeof desc->name, e.name);
        desc->type = e.type;
        return 0;
    }
    return -EINVAL;
}

s32 Media_Ioctl(sim_open_t *of, unsigned long request, uintptr_t arg)
{
    const auto *md = static_cast<const media_dev *>(of->nodeCtx);
    void *p = reinterpret_cast<void *>(arg);
    // Tested before the request, so an unknown request with a null argument gives -EFAULT rather
    // than -ENOTTY.
    if (p == nullptr) return -EFAULT;
    switch (request) {
    case MEDIA_IOC_DEVICE_INFO: return Device_Info(md, static_cast<media_device_info *>(p));
    case MEDIA_IOC_ENUM_ENTITIES: return Enum_Entities(md, static_cast<media_entity_desc *>(p));
    default: return -ENOTTY;
    }
}

const sim_node_ops_t k_mediaOps = {
    .open = nullptr,
    .close = nullptr,
    .ioctl = Media_Ioctl,
    .poll = nullptr,
    .mmap = nullptr,
    .munmap = nullptr,
    .read = nullptr,
};

u32 Add_Entity(media_dev &md, const std::string &name, u32 type)
{
    // Ids only count up until the device is reset, so appending keeps the list sorted and a
    // removed entity's id is not reused.
    u32 id = md.nextId++;
    md.entities.push_back(media_entity{id, name, type});
    return id;
}

// A sub-device node and its entity in one media device (the ISP: in every one).
s32 Add_Subdev(u32 kind, u32 port, u32 entityType)
{
    media_state &s = State();
    auto sd = std::make_unique<subdev>();
    // The vector's size serves as the next number. With a sensor and motor on port 0 and a sensor
    // on port 1, the ISP gets 0, port 0 gets 1 and 2, and port 1 gets 3.
    sd->entity = "v4l-subdev" + std::to_string(s.subdevs.size());
    sd->path = std::string(ISP_DEV_DIR) + sd->entity;
    sd->kind = kind;
    sd->port = port;
    s32 rc = Sim_Node_Register(sd->path.c_str(), &k_subdevOps, sd.get());
    // Nothing has been added to the lists yet, so the record is simply freed here.
    if (rc < 0) return rc;
    // The ISP serves every camera, so its node keeps the shared default.
    if (kind != SIM_SUBDEV_ISP) Sim_Node_Set_Camera(sd->path.c_str(), port);
    sd->registered = true;
    if (kind == SIM_SUBDEV_ISP) {
        // Needs mediaNum to be set already, as Sim_Media_Start does before its first call.
        for (u32 i = 0; i < s.mediaNum; ++i) Add_Entity(s.media[i], sd->entity, entityType);
    } else {
        Add_Entity(s.media[port], sd->entity, entityType);
    }
    s.subdevs.push_back(std::move(sd));
    return 0;
}

subdev *Find_Subdev(u32 kind, u32 port)
{
    for (auto &sd : State().subdevs)
        if (sd->registered && sd->kind == kind && (kind == SIM_SUBDEV_ISP || sd->port == port)) return sd.get();
    return nullptr;
}

}  // namespace

s32 Sim_Media_Start(const sim_board_t *board)
{
    // The lock is recursive, so taking it again is fine when the caller already holds it.
    sim_lock_guard_t lock(Sim_Mutex());
    media_state &s = State();
    s.subdevs.clear();
    s.mediaNum = Sim_Board_Port_Count(*board);
    for (u32 i = 0; i < s.mediaNum; ++i) {
        media_dev &md = s.media[i];
        // Drops the entities of an earlier run and restarts the ids at 1.
        md = media_dev{};
        md.index = i;
        md.path = std::string(ISP_DEV_DIR) + ISP_DEV_MEDIA_PREFIX + std::to_string(i);
        s32 rc = Sim_Node_Register(md.path.c_str(), &k_mediaOps, &md);
        if (rc < 0) return rc;
        Sim_Node_Set_Camera(md.path.c_str(), i);
    }
    // The ISP goes first and so has id 1 in every media device; a fitted sensor then gets 2 and
    // its motor 3.
    s32 rc = Add_Subdev(SIM_SUBDEV_ISP, 0, ISP_ENTITY_TYPE_ISP);
    // The first failure ends the loop and is returned; nodes registered until then are left in
    // place.
    for (u32 p = 0; rc == 0 && p < s.mediaNum; ++p) {
        const sim_board_port_t &bp = board->port[p];
        if (!bp.fitted) continue;
        rc = Add_Subdev(SIM_SUBDEV_SENSOR, p, ISP_ENTITY_TYPE_SENSOR);
        if (rc == 0 && !bp.motor.empty()) rc = Add_Subdev(SIM_SUBDEV_MOTOR, p, ISP_ENTITY_TYPE_MOTOR);
    }
    return rc;
}

void Sim_Media_Stop(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    media_state &s = State();
    // Frees the records that node contexts point to, so the nodes must be gone by now.
    s.subdevs.clear();
    for (media_dev &md : s.media) md = media_dev{};
    s.mediaNum = 0;
}

// ---- Test interface ----

std::vector<sim_media_entity_t> Sim_Media_Test_Entities(u32 media)
{
    std::vector<sim_media_entity_t> out;
    sim_lock_guard_t lock(Sim_Mutex());
    // mediaNum is 0 until the models have started, so the bound check below would otherwise reject
    // every index.
    Sim_Ensure_Started();
    if (media >= State().mediaNum) return out;
    for (const media_entity &e : State().media[media].entities) out.push_back(sim_media_entity_t{e.id, e.name, e.type});
    return out;
}

// Adds a list entry only, without a node or subdev record, so Find_Subdev does not see it. Returns
// the new id, which is positive.
s32 Sim_Media_Test_Add_Entity(u32 media, const char *name, u32 type)
{
    if (name == nullptr || *name == '\0' || strlen(name) > k_entityNameMax) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    if (media >= State().mediaNum) return -EINVAL;
    return static_cast<s32>(Add_Entity(State().media[media], name, type));
}

s32 Sim_Media_Test_Remove_Device(u32 port, u32 kind)
{
    // The ISP is refused because its entity is in every media device, while this function erases
    // from one list.
    if (kind != SIM_SUBDEV_SENSOR && kind != SIM_SUBDEV_MOTOR) return -ENODEV;
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    if (port >= State().mediaNum) return -ENODEV;
    subdev *sd = Find_Subdev(kind, port);
    if (sd == nullptr) return -ENODEV;
    auto &ents = State().media[port].entities;
    for (auto it = ents.begin(); it != ents.end(); ++it) {
        if (it->name == sd->entity) {
            ents.erase(it);
            // erase invalidates the iterator, so the loop must end here.
            break;
        }
    }
    // Descriptors still open on the node go stale, but the subdev record behind their context
    // stays allocated. A second removal finds no registered match and gives -ENODEV.
    Sim_Node_Unregister(sd->path.c_str());
    sd->registered = false;
    return 0;
}

std::string Sim_Media_Test_Subdev_Path(u32 kind, u32 port)
{
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    subdev *sd = Find_Subdev(kind, port);
    // An empty string means no registered sub-device matches, including one that a test removed.
    return sd != nullptr ? sd->path : std::string();
}
