#pragma once
// The device-model interface of the simulated platform.
//
// The seam (Sys_Dev_*) hands every /dev and /sys path to the node registered at that path. A
// device model (memory device, video nodes, media devices, sub-devices, heaps, sysfs files)
// registers its nodes from its start function, with an operation table and a context pointer,
// and keeps per-open state in sim_open_t::priv.
//
// Locking: the simulation has ONE lock for all its state (Sim_Mutex(), recursive). The seam
// takes it around every call into a model, so operations run with it held and models need no
// lock of their own. A model's own threads (a frame engine) take it with sim_lock_guard_t before
// touching simulation state. An operation that must wait (a blocking dequeue) waits on a
// std::condition_variable_any as cv.wait(Sim_Mutex()): the seam holds the lock once around the
// operation, so that releases it while the operation sleeps. Never call the seam (Sys_Dev_*) or
// firmware code from a model.
//
// Descriptors: every open gets a real host descriptor (an eventfd) whose number is the
// descriptor the firmware sees, so numbers never collide with files or memfds; the eventfd also
// carries wake-ups for Sys_Dev_Poll (see Sim_Open_Notify). A model that creates a descriptor of
// its own (a dma-buf memfd) hands it to the firmware through Sim_Desc_Install, so later calls on
// it (mmap, ioctl, close) reach the model. Descriptors the simulation did not hand out are
// refused with -EBADF, so a stale number never reaches another file.
//
// Messages go to stderr prefixed "lumacam-sim: " (Sim_Print).
#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "os_types.h"

struct sim_board_t;  // sim/board/sim_board.h

// One open of a node (or one installed descriptor).
typedef struct sim_open {
    s32 fd;            // the descriptor number the firmware holds
    s32 flags;         // open flags (O_ACCMODE, O_NONBLOCK, ...)
    const char *path;  // the node path; valid while the descriptor is open
    void *nodeCtx;     // the context given at registration
    void *priv;        // per-open state: set by open, released by close
} sim_open_t;

// Operations of a node. Every one is optional; a missing one gives the kernel's answer for a
// device without it (ioctl -ENOTTY, mmap -ENODEV, read -EINVAL, poll "always ready").
// Results are syscall-shaped: >= 0 success, -errno failure. All run with the sim lock held.
typedef struct sim_node_ops {
    // A new open; of->priv is null on entry. A failure closes the descriptor again.
    s32 (*open)(sim_open_t *of);
    // The last call on this open: release of->priv. Also run by a reset.
    void (*close)(sim_open_t *of);
    s32 (*ioctl)(sim_open_t *of, unsigned long request, uintptr_t arg);
    // Returns the poll bits (POLLIN, POLLPRI, POLLOUT, POLLERR, ...) that hold now. Must not
    // wait: when the state changes later, call Sim_Open_Notify / Sim_Node_Notify.
    short (*poll)(sim_open_t *of, short events);
    // Maps the open. The mapping must be a host mapping (mmap of a memfd or of anonymous shared
    // memory) so it stays valid whatever happens to the model; *mapPriv is handed to munmap.
    s32 (*mmap)(sim_open_t *of, size_t len, s32 prot, s32 flags, off_t offset, void **addr, void **mapPriv);
    // Unmaps what mmap returned (the descriptor may be closed by then). Missing: host munmap.
    s32 (*munmap)(void *nodeCtx, void *mapPriv, void *addr, size_t len);
    ssize_t (*read)(sim_open_t *of, void *buf, size_t len);
} sim_node_ops_t;

// ---- The lock ----

std::recursive_mutex &Sim_Mutex(void);
typedef std::lock_guard<std::recursive_mutex> sim_lock_guard_t;

// ---- Node registry ----

// Registers a node at an absolute, normalised path below /dev/ or /sys/ (no "." or ".."
// segments, no empty segment, no trailing slash). Folders between follow from the paths:
// "/dev/dma_heap/linux,cma" puts "dma_heap" into the /dev listing. ops must outlive the node.
// 0; -EINVAL bad path or ops; -EEXIST a node or folder is already there; -ENOTDIR a parent is a node.
s32 Sim_Node_Register(const char *path, const sim_node_ops_t *ops, void *ctx);
// Marks a node as one camera's own (its video node, media device, sensor, motor), so a board's
// fault aimed at it from another camera, or at a camera the board does not run, is refused.
void Sim_Node_Set_Camera(const char *path, u32 camera);
// Removes a node (a device that went away). Its open descriptors stay open but go stale:
// every call but close gives -ENODEV, poll reports POLLERR. -ENOENT when nothing is there.
s32 Sim_Node_Unregister(const char *path);
// Wakes the pollers of one open / of every open of a node so they re-ask the node's poll.
void Sim_Open_Notify(sim_open_t *of);
void Sim_Node_Notify(const char *path);
// Calls fn for every live open of the node (e.g. to queue an event to every subscriber).
void Sim_Node_For_Each_Open(const char *path, void (*fn)(sim_open_t *of, void *arg), void *arg);

// ---- Descriptors ----

// Hands a host descriptor the model created (a memfd) to the firmware as a simulated
// descriptor: later seam calls on fd reach ops (open is not called), and close ends with a host
// close of fd. path names it in listings and the journal. 0, or -EINVAL / -EEXIST.
s32 Sim_Desc_Install(s32 fd, const char *path, const sim_node_ops_t *ops, void *ctx, void *priv);
// The live open behind a descriptor (to resolve a dma-buf descriptor passed in an ioctl), or
// null. Valid while the lock is held.
sim_open_t *Sim_Open_Find(s32 fd);

// ---- Board, root and models ----

// The board in force (null while the board is bad or the simulation is stopped).
const sim_board_t *Sim_Board(void);
// The absolute root folder, or null when it could not be created.
const char *Sim_Root(void);

// A device model, started from the board when the simulation starts.
typedef struct sim_model {
    const char *name;
    // Lock held. Registers the model's nodes. A failure (-errno) prints a message and leaves the
    // platform without devices (every /dev and /sys call -ENODEV) until reset.
    s32 (*start)(const sim_board_t *board);
    // Lock NOT held (so it may join the model's threads); called at reset after every
    // descriptor was closed and every node removed, also when start failed or never ran.
    void (*stop)(void);
} sim_model_t;

// The models in start order (sim/kernel/sim_models.cpp; add new models there).
extern const sim_model_t g_simModels[];
extern const size_t g_simModelCount;

// The record's lists keep their newest entries: the board's "record": {"keep": N} for every
// list, else each list's own default. A list that lets an entry go counts it under its name
// (journal.json "record": "dropped"). Lock held.
size_t Sim_Record_Keep(size_t listDefault);
void Sim_Record_Dropped(const char *list, u64 n = 1);

// "lumacam-sim: " + the formatted text + line end, on stderr.
void Sim_Print(const char *format, ...) __attribute__((format(printf, 1, 2)));
