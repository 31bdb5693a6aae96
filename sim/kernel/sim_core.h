#pragma once
// Internal state of the simulated platform, shared by the kernel units (core, seam, test
// interface). Models use sim_node.h instead.
#include <dirent.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim_board.h"
#include "sim_node.h"
#include "sim_test.h"

struct sim_node_rec;

// One descriptor handed to the firmware.
struct sim_desc_rec {
    sim_open_t of{};
    std::string path;
    sim_node_rec *node = nullptr;  // the node opened; null for host files, installed or stale
    const sim_node_ops_t *ops = nullptr;
    bool host = false;       // a host file opened through the seam (outside /dev and /sys)
    bool installed = false;  // a model's own descriptor (Sim_Desc_Install)
    bool stale = false;      // its node was removed
    int wakeFd = -1;         // eventfd that wakes pollers (the descriptor itself for node opens)
};

struct sim_node_rec {
    std::string path;
    const sim_node_ops_t *ops = nullptr;
    void *ctx = nullptr;
    s32 camera = -1;  // the one camera whose node it is (Sim_Node_Set_Camera); -1: shared
    std::vector<sim_desc_rec *> opens;
};

struct sim_map_rec {
    size_t len = 0;
    const sim_node_ops_t *ops = nullptr;  // null: a host mapping, unmapped with munmap
    void *nodeCtx = nullptr;
    void *mapPriv = nullptr;
    std::string path;
};

constexpr u32 SIM_DIR_MAGIC = 0x53444952u;

struct sim_dir {
    u32 magic = SIM_DIR_MAGIC;
    DIR *host = nullptr;  // listing of a host folder
    std::vector<std::string> names;
    size_t pos = 0;
    std::string path;
};

struct sim_fault_rec {
    sim_call_kind_t kind;
    std::string path;
    unsigned long request;
    u32 remaining;
    s32 err;
    bool fromBoard = false;  // armed by the board file: forgotten at every stop, armed again at start
    u32 times = 1;           // matching calls that fail from the n-th on (SIM_FAULT_TIMES_FOREVER: all)
    bool struck = false;     // failed a call already (a board's fault is announced once)
};

enum sim_run_t { SIM_STOPPED, SIM_RUNNING, SIM_STOPPING };

struct sim_state {
    sim_run_t run = SIM_STOPPED;
    bool devicesOk = false;  // board good and every model started
    bool rootOk = false;
    std::string root;  // absolute, when rootOk
    std::optional<std::string> rootOverride;
    bool boardOverridden = false;
    std::shared_ptr<const sim_board_t> boardOverride;  // null: the chosen board was bad
    std::shared_ptr<const sim_board_t> board;          // in force while running
    std::map<std::string, std::unique_ptr<sim_node_rec>> nodes;
    std::map<int, std::unique_ptr<sim_desc_rec>> descs;
    std::map<void *, sim_map_rec> maps;
    std::set<sim_dir *> dirs;
    std::deque<sim_call_t> journal;
    std::vector<sim_fault_rec> faults;
    size_t recordKeep = 0;                // the board's bound of every record list (0: their own)
    std::map<std::string, u64> dropped;   // entries each record list let go
    u64 journalDrops = 0;  // calls the journal let go, not yet in dropped (see Sim_Dropped)
    bool testDriven = false;  // a test chose the board, root or reset: no record at exit
    int spareWakeFd = -1;     // the wake eventfd of the last closed node open, kept for the next
};

// The state; only with Sim_Mutex() held.
sim_state &Sim_State(void);
// Starts the simulation when it is stopped (lock held).
void Sim_Ensure_Started(void);
// Closes every descriptor, drops nodes, stops the models. forget: also the chosen board,
// journal and faults. Returns the count of leaked descriptors, mappings and listings.
u32 Sim_Stop(bool forget);

// Appends a call to the journal (path taken by value: a caller's temporary moves in).
void Sim_Journal(sim_call_kind_t kind, s32 fd, std::string path, unsigned long request, s64 result);
// The per-list drop counts, the journal's own drops folded in (lock held).
const std::map<std::string, u64> &Sim_Dropped(void);
// Appends text as a JSON string (quoted and escaped) to o: the run record's long lists.
void Sim_Text_Str(std::string &o, const char *text);
// True (and *err set) when an armed fault fires for this call.
// Arms an ioctl fault on the descriptors of one path (a board file's faults): the n-th matching
// call and the `times` - 1 after it fail (SIM_FAULT_TIMES_FOREVER: every one from the n-th on).
s32 Sim_Fault_Arm_Ioctl(const char *path, unsigned long request, u32 n, s32 err, u32 times = 1);
// The same for the n-th open of a path and the n-th mmap (a board file's scheduled faults).
s32 Sim_Fault_Arm_Open(const char *path, u32 n, s32 err);
s32 Sim_Fault_Arm_Mmap(u32 n, s32 err);
bool Sim_Fault_Hit(sim_call_kind_t kind, std::string_view path, std::string_view altPath, unsigned long request,
                   s32 *err);

// Lexical view of an absolute path: its segments after "." and ".." are resolved, the first
// segment as written, and whether a ".." tried to climb above the top.
struct sim_path_view {
    bool absolute = false;
    size_t depth = 0;   // resolved segments
    std::string top;    // the first resolved segment ("" when none)
    std::string first;  // first segment as written (not "" or ".")
    bool climbed = false;
    bool trailingSlash = false;
    std::string normalised = "/";  // "/" and the resolved segments joined by "/", the trailing "/" kept
};
sim_path_view Sim_Path_View(const char *path);
// True for /dev and /sys paths (after resolving "." and "..").
bool Sim_Path_Is_Device(const sim_path_view &view);
// Maps path with the state's root (lock held). Same results as Sys_Dev_Map_Path.
s32 Sim_Map_Path_Locked(const char *path, const sim_path_view &view, std::string *out);
// Closes one descriptor record (lock held; the record is already out of the table).
s32 Sim_Close_Desc(sim_desc_rec *rec);
// The eventfd of a new node open: the spare one of the last node close, or a new one
// (-errno on failure). Lock held.
int Sim_Wake_Fd_Take(void);
