// The simulated platform's core: its one lock, lazy start from the board and root folder,
// the node registry, the descriptor table, path mapping and the test interface.
#include "sim_core.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim_seam.h"

namespace {

// A relative default: Setup_Root() stores the realpath of it, so a later change of the working
// folder does not move the root.
constexpr const char k_defaultRoot[] = "./simroot";

bool Is_Mapped_Top(const std::string &segment) { return segment == "mnt" || segment == "tmp"; }

// mkdir -p; 0 or -errno.
s32 Make_Dirs(const std::string &path)
{
    if (path.empty()) return -ENOENT;
    std::string cur;
    size_t i = 0;
    if (path[0] == '/') {
        cur = "/";
        i = 1;
    }
    // Empty segments are skipped: "/a//b" makes "/a" (i = 1, j = 2), finds i = j = 3 and makes
    // nothing, then makes "/a/b".
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) {
            if (!cur.empty() && cur.back() != '/') cur += '/';
            cur += path.substr(i, j - i);
            // EEXIST also comes back when a plain file has the name. For a middle segment the next
            // mkdir then fails; for the last one the stat below answers -ENOTDIR.
            if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return -errno;
        }
        i = j + 1;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -errno;
    return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
}

// Picks the root by rank (the test's override, the environment, the default), creates it with its
// mnt and tmp folders and stores it resolved. A failure is only printed: rootOk stays false, the
// devices may still start, and Sim_Map_Path_Locked() refuses mapped paths with -EACCES.
void Setup_Root(sim_state &s)
{
    std::string want;
    if (s.rootOverride) {
        want = *s.rootOverride;
    } else {
        const char *env = getenv("LUMACAM_SIM_ROOT");
        want = env && *env ? env : k_defaultRoot;
    }
    // Cleared before anything can fail, so a restart that cannot create its root does not go on
    // with the last run's.
    s.rootOk = false;
    s.root.clear();
    s32 rc = Make_Dirs(want);
    if (rc == 0) rc = Make_Dirs(want + "/mnt");
    if (rc == 0) rc = Make_Dirs(want + "/tmp");
    char real[PATH_MAX];
    if (rc == 0 && realpath(want.c_str(), real) == nullptr) rc = -errno;
    if (rc != 0) {
        Sim_Print("cannot create root folder %s: %s", want.c_str(), strerror(-rc));
        return;
    }
    s.root = real;
    s.rootOk = true;
}

std::shared_ptr<const sim_board_t> Load_Board(sim_state &s)
{
    // An override counts even when it is null. Set_Board() leaves it so after a board that did not
    // load, and the run then has no board at all instead of quietly taking the environment's or
    // the built-in one.
    if (s.boardOverridden) return s.boardOverride;
    auto board = std::make_shared<sim_board_t>();
    std::string error;
    const char *env = getenv("LUMACAM_SIM_BOARD");
    s32 rc;
    const char *source;
    // A variable that is set but empty counts as unset.
    if (env && *env) {
        source = env;
        rc = Sim_Board_Load_File(env, board.get(), &error);
    } else {
        source = "<built-in>";
        const char *text = Sim_Board_Default_Text();
        rc = Sim_Board_Parse(text, strlen(text), source, board.get(), &error);
    }
    if (rc != 0) {
        Sim_Print("board %s: %s", source, error.c_str());
        return nullptr;
    }
    return board;
}

// The registry owns the record: the pointer holds only under the lock and until the node is
// unregistered or Sim_Stop() clears the table.
sim_node_rec *Find_Node(sim_state &s, const std::string &path)
{
    auto it = s.nodes.find(path);
    return it == s.nodes.end() ? nullptr : it->second.get();
}

// The registry is searched by exact string, so a node's path must have one spelling: under /dev/
// or /sys/, no empty, "." or ".." segment, no trailing slash. "/dev//x" leaves "//x" here, whose
// first segment is empty, and is refused.
bool Valid_Node_Path(const char *path)
{
    if (path == nullptr) return false;
    size_t n = strlen(path);
    if (n >= PATH_MAX || (strncmp(path, "/dev/", 5) != 0 && strncmp(path, "/sys/", 5) != 0)) return false;
    std::string p(path + 4);  // from the slash after dev/sys
    if (p.back() == '/') return false;
    size_t i = 1;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string seg = p.substr(i, j - i);
        if (seg.empty() || seg == "." || seg == "..") return false;
        i = j + 1;
    }
    return true;
}

// A fault naming a device node the board does not present would never strike, and the run it was
// meant to test would pass for nothing: the board is refused, naming it. So is one naming a
// camera's own node where that camera never runs, or where the fault is timed by another camera's
// frames (it would strike that camera, not the one it names). The nodes exist once every model has
// started. camera: the camera whose frames time the fault, -1 for the untimed list.
bool Check_Fault_Nodes(const sim_state &s, std::string *error)
{
    const sim_board_t &b = *s.board;
    // Serves twice: as the text of the last message's port list and, when empty, as the sign that
    // no port has a sensor, which switches the rule for cameras that run.
    std::string fitted;
    for (u32 p = 0; p < SIM_BOARD_PORT_NUM; ++p)
        if (b.port[p].fitted) fitted += (fitted.empty() ? "" : ", ") + std::to_string(p);
    const u32 ports = Sim_Board_Port_Count(b);
    // Returns true, with *error set, when the fault could not strike as written. camera only
    // matters for a node that has an owner.
    auto refused = [&](const std::string &path, const std::string &where, s32 camera) {
        auto it = s.nodes.find(path);
        if (it == s.nodes.end()) {
            *error = where + " \"" + path + "\" is no device of this board";
            return true;
        }
        const s32 owner = it->second->camera;
        // A node no camera owns can take a fault timed by any camera's frames.
        if (owner < 0) return false;
        const std::string whose = where + " \"" + path + "\" is camera " + std::to_string(owner) + "'s";
        // Without any sensor the board runs every camera its ISP serves from the DDR input.
        if (fitted.empty() ? static_cast<u32>(owner) >= ports : !b.port[owner].fitted) {
            *error = whose + (fitted.empty() ? ", which this board does not run (cameras 0 to " + std::to_string(ports - 1) + ")"
                                             : ", which has no sensor (sensors on ports " + fitted + ")");
            return true;
        }
        if (camera >= 0 && camera != owner) {
            *error = whose + ", not camera " + std::to_string(camera) + "'s whose frames time the fault";
            return true;
        }
        return false;
    };
    for (size_t i = 0; i < b.schedule.size(); ++i) {
        const sim_board_fault_t &f = b.schedule[i];
        if (f.kind != SIM_FAULT_FAIL_IOCTL && f.kind != SIM_FAULT_FAIL_OPEN) continue;
        // The key makes the message point at the board's own text, such as
        // faults.schedule[2].node.
        const char *key = f.kind == SIM_FAULT_FAIL_IOCTL ? ".node" : ".path";
        if (refused(f.path, "faults.schedule[" + std::to_string(i) + "]" + key, static_cast<s32>(f.camera))) return false;
    }
    const cJSON *list = b.faults != nullptr ? cJSON_GetObjectItemCaseSensitive(b.faults.get(), "failIoctl") : nullptr;
    u32 index = 0;
    // index advances for entries without a node too, so the message gives the entry's true place
    // in the list.
    for (const cJSON *e = cJSON_IsArray(list) ? list->child : nullptr; e != nullptr; e = e->next, ++index) {
        const cJSON *node = cJSON_GetObjectItemCaseSensitive(e, "node");
        // An entry without a node string names no device, so there is nothing to look up.
        if (cJSON_IsString(node) && node->valuestring != nullptr &&
            refused(node->valuestring, "faults.failIoctl[" + std::to_string(index) + "].node", -1))
            return false;
    }
    return true;
}

}  // namespace

// Recursive because code that runs under the lock calls functions that take it again, such as a
// callback of Sim_Node_For_Each_Open() that notifies an open.
std::recursive_mutex &Sim_Mutex(void)
{
    // Never destroyed: model threads may still take it while the process exits.
    static auto *mutex = new std::recursive_mutex;
    return *mutex;
}

// Takes no lock itself: callers hold Sim_Mutex() while they use the state. Like the mutex it is
// never destroyed, so threads still running at exit find it intact.
sim_state &Sim_State(void)
{
    static auto *state = new sim_state;
    return *state;
}

void Sim_Print(const char *format, ...)
{
    char line[1024];
    int n = snprintf(line, sizeof line, "lumacam-sim: ");
    va_list ap;
    va_start(ap, format);
    // Leaves room for the newline: the prefix takes 13 bytes, so at most 1009 characters of text
    // follow, the newline lands at index 1022 at the latest and the final zero at 1023. Longer
    // text is cut.
    vsnprintf(line + n, sizeof line - static_cast<size_t>(n) - 1, format, ap);
    va_end(ap);
    strcat(line, "\n");
    fputs(line, stderr);
}

// Works on the shared state without locking, so the caller holds the lock. It acts only from
// SIM_STOPPED: a call during SIM_STOPPING returns without starting anything.
void Sim_Ensure_Started(void)
{
    sim_state &s = Sim_State();
    if (s.run != SIM_STOPPED) return;
    // Set before the models start, so a call that comes back here from a model's start returns at
    // once. It also stays set when the start fails: the failure is printed once, and only
    // Sim_Stop() allows another try.
    s.run = SIM_RUNNING;
    s.devicesOk = false;
    Setup_Root(s);
    s.board = Load_Board(s);
    s.dropped.clear();
    s.journalDrops = 0;
    s.recordKeep = s.board != nullptr ? s.board->recordKeep : 0;
    Sim_Seam_Time_Ioctls(s.board != nullptr && s.board->recordCost);
    // Without a board there are no devices, but the root is already set up and mapped paths still
    // work.
    if (s.board == nullptr) return;
    for (size_t i = 0; i < g_simModelCount; ++i) {
        // Models start in table order. When one fails, those before it stay started until
        // Sim_Stop(), which calls every model's stop, so a stop must cope with a start that failed
        // or never ran.
        s32 rc = g_simModels[i].start(s.board.get());
        if (rc < 0) {
            Sim_Print("device model %s failed to start: %s", g_simModels[i].name, strerror(-rc));
            return;
        }
    }
    std::string error;
    if (!Check_Fault_Nodes(s, &error)) {
        Sim_Print("board %s: %s", s.board->source.c_str(), error.c_str());
        return;
    }
    // Set last: Sim_Board() answers null until every model has started and the faults are checked.
    // During its start a model has only the board passed to it.
    s.devicesOk = true;
}

// Gives back what the record holds but leaves the record in the descriptor table; removing it is
// the caller's part, as Sim_Stop() does by clearing the table afterwards.
s32 Sim_Close_Desc(sim_desc_rec *rec)
{
    // The model's close comes first, while the descriptor is still open and linked to its node. A
    // stale record is passed over because Sim_Node_Unregister() has already made that call.
    if (!rec->host && !rec->stale && rec->ops && rec->ops->close) rec->ops->close(&rec->of);
    if (rec->node) {
        auto &opens = rec->node->opens;
        opens.erase(std::remove(opens.begin(), opens.end(), rec), opens.end());
        rec->node = nullptr;
    }
    // A node open's descriptor is its own wake eventfd: the first one closed is kept for the next
    // open (every register write opens and closes the ISP node, and creating an eventfd costs as
    // much as the write itself). Pollers drain a wake descriptor before asking, so a count left in
    // it only wakes one of them once.
    sim_state &s = Sim_State();
    // An installed descriptor is not an eventfd of ours and cannot be reused. Outside SIM_RUNNING
    // nothing is kept either, as Sim_Stop() has then closed the spare already and a new one would
    // stay behind.
    if (!rec->host && !rec->installed && rec->wakeFd == rec->of.fd && rec->of.fd >= 0 && s.spareWakeFd < 0 &&
        s.run == SIM_RUNNING) {
        s.spareWakeFd = rec->of.fd;
        return 0;
    }
    s32 rc = close(rec->of.fd) < 0 ? -errno : 0;
    // An installed descriptor has a second one for waking, closed here; only the result of the
    // first close is reported.
    if (rec->wakeFd >= 0 && rec->wakeFd != rec->of.fd) close(rec->wakeFd);
    return rc;
}

// Hands the descriptor over to the caller: the spare is forgotten here, so two opens never share
// it. Returns -errno when no eventfd can be made.
int Sim_Wake_Fd_Take(void)
{
    sim_state &s = Sim_State();
    if (s.spareWakeFd >= 0) {
        const int fd = s.spareWakeFd;
        s.spareWakeFd = -1;
        return fd;
    }
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd < 0 ? -errno : fd;
}

// Works in two steps: under the lock it empties the tables and moves to SIM_STOPPING, then it
// stops the models without the lock and takes it again to finish. Returns how many descriptors,
// mappings and listings were still open. With nothing running it still clears the tables.
u32 Sim_Stop(bool forget)
{
    u32 leaked = 0;
    bool wasRunning;
    {
        sim_lock_guard_t lock(Sim_Mutex());
        sim_state &s = Sim_State();
        for (auto &[fd, rec] : s.descs) {
            Sim_Print("leaked descriptor %d (%s)", fd, rec->path.c_str());
            ++leaked;
            Sim_Close_Desc(rec.get());
        }
        s.descs.clear();
        // Comes after the loop above, since closing a leaked node descriptor while the state is
        // still SIM_RUNNING may have just put it in the spare's place.
        if (s.spareWakeFd >= 0) close(s.spareWakeFd);
        s.spareWakeFd = -1;
        // The nodes go after the descriptors, because Sim_Close_Desc() takes each record out of
        // its node's list.
        s.nodes.clear();
        for (auto &[addr, map] : s.maps) {
            Sim_Print("leaked mapping %p (%zu bytes, %s)", addr, map.len, map.path.c_str());
            ++leaked;
        }
        s.maps.clear();
        // Listings stay valid for a late Sys_Dev_Close_Dir; they are only forgotten here.
        for (sim_dir *dir : s.dirs) {
            Sim_Print("leaked listing of %s", dir->path.c_str());
            ++leaked;
        }
        s.dirs.clear();
        s.devicesOk = false;
        wasRunning = s.run == SIM_RUNNING;
        // Keeps Sim_Ensure_Started() from starting anew while the models wind down, and a second
        // Sim_Stop() from stopping them twice.
        if (wasRunning) s.run = SIM_STOPPING;
        // Faults armed by a test outlive a plain stop, so they can be armed before the board is
        // changed; the board's own end with its run.
        std::erase_if(s.faults, [](const sim_fault_rec &f) { return f.fromBoard; });
        // Forgets what a test set up, except the root override, which stays in force.
        if (forget) {
            s.boardOverridden = false;
            s.boardOverride = nullptr;
            s.journal.clear();
            s.faults.clear();
        }
    }
    if (wasRunning) {
        // In reverse order of the start, and outside the lock: a model thread that needs the lock
        // to finish could otherwise hold up its model's stop for good. With three models i takes
        // 2, 1, 0.
        for (size_t i = g_simModelCount; i-- > 0;) g_simModels[i].stop();
        sim_lock_guard_t lock(Sim_Mutex());
        sim_state &s = Sim_State();
        // Released only now, as the models were given a plain pointer to the board when they
        // started.
        s.board = nullptr;
        s.run = SIM_STOPPED;
    }
    return leaked;
}

size_t Sim_Record_Keep(size_t listDefault)
{
    // Zero means that no board is loaded or that it sets no limit; the list's own default then
    // applies.
    const size_t keep = Sim_State().recordKeep;
    return keep != 0 ? keep : listDefault;
}

void Sim_Record_Dropped(const char *list, u64 n) { Sim_State().dropped[list] += n; }

// Returns the live map, not a copy, so the caller holds the lock for as long as it reads.
const std::map<std::string, u64> &Sim_Dropped(void)
{
    sim_state &s = Sim_State();
    if (s.journalDrops != 0) {
        s.dropped["calls"] += s.journalDrops;
        // Zeroed so that no drop counts twice: after 5 drops a read gives 5, and after 3 more the
        // next gives 8.
        s.journalDrops = 0;
    }
    return s.dropped;
}

std::map<std::string, u64> Sim_Test_Record_Dropped(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    // The copy is made before the guard lets go of the lock.
    return Sim_Dropped();
}

void Sim_Journal(sim_call_kind_t kind, s32 fd, std::string path, unsigned long request, s64 result)
{
    sim_state &s = Sim_State();
    // A full journal lets one call go for every new one: counted here and folded into the
    // record's drop counts when they are read, not with a map lookup per call.
    while (!s.journal.empty() && s.journal.size() >= Sim_Record_Keep(SIM_JOURNAL_MAX)) {
        // More than one may have to go: the journal outlives a change of board, and the new one
        // may keep less. With 1000 calls and a limit of 100, 901 go and the new call makes 100.
        s.journal.pop_front();
        ++s.journalDrops;
    }
    s.journal.push_back(sim_call_t{kind, fd, std::move(path), request, result});
}

// Every armed fault that matches counts this call, not just the first; *err comes from the first
// in the list that strikes and is left alone when none does. With n = 3 and times = 2, calls 1 and
// 2 pass, calls 3 and 4 fail, and the fault is then erased.
bool Sim_Fault_Hit(sim_call_kind_t kind, std::string_view path, std::string_view altPath, unsigned long request,
                   s32 *err)
{
    sim_state &s = Sim_State();
    bool hit = false;
    const int pathLen = static_cast<int>(path.size());
    for (auto it = s.faults.begin(); it != s.faults.end();) {
        bool match = it->kind == kind;
        // Either spelling of the path will do for an open.
        if (match && kind == SIM_CALL_OPEN) match = it->path == path || it->path == altPath;
        // An empty path stands for any node. Kinds other than open and ioctl match by kind alone.
        if (match && kind == SIM_CALL_IOCTL) match = it->request == request && (it->path.empty() || it->path == path);
        // The count goes down only for a matching call, as the test of match comes first.
        if (match && --it->remaining == 0) {
            if (!hit) *err = it->err;
            // A board's fault is announced where it strikes, so a run's output shows the cause; a
            // fault that fails a run of calls once, at its first.
            static const char *const k_kinds[] = {"open", "close", "ioctl", "poll", "mmap", "munmap", "read", "opendir"};
            if (it->fromBoard && kind == SIM_CALL_IOCTL && !it->struck) {
                std::string more;
                if (it->times == SIM_FAULT_TIMES_FOREVER)
                    more = ", and every such call after it";
                else if (it->times > 1)
                    more = ", and the next " + std::to_string(it->times - 1) + " such calls";
                Sim_Print("fault: ioctl 0x%lx on %.*s fails with errno %d (board fault)%s", it->request, pathLen,
                          path.data(), it->err, more.c_str());
            } else if (it->fromBoard && !it->struck) {
                Sim_Print("fault: %s %.*s fails with errno %d (board fault)",
                          kind <= SIM_CALL_OPEN_DIR ? k_kinds[kind] : "call", path.empty() ? 1 : pathLen,
                          path.empty() ? "-" : path.data(), it->err);
            }
            hit = true;
            it->struck = true;
            // An endless fault is tested first, so its times is never counted down.
            if (it->times == SIM_FAULT_TIMES_FOREVER || --it->times > 0) {
                it->remaining = 1;  // the next matching call fails too
                ++it;
            } else {
                it = s.faults.erase(it);
            }
            continue;
        }
        ++it;
    }
    return hit;
}

// ---- Paths ----

namespace {

// An absolute path without an empty, "." or ".." segment and without a trailing '/' (or "/"
// itself): its own normal form, as nearly every device path the firmware opens is.
bool Is_Normal(const char *path)
{
    if (path[0] != '/') return false;
    if (path[1] == '\0') return true;
    const char *seg = path + 1;
    for (;;) {
        const char *end = strchr(seg, '/');
        const size_t n = end ? static_cast<size_t>(end - seg) : strlen(seg);
        // Each length is checked before the characters, so names such as ".x" or "..." pass as
        // ordinary segments.
        if (n == 0 || (n == 1 && seg[0] == '.') || (n == 2 && seg[0] == '.' && seg[1] == '.')) return false;
        if (end == nullptr) return true;
        seg = end + 1;
    }
}

}  // namespace

// Resolves a path by its text alone, without asking the file system. first is the first segment as
// written, top the first one left after resolving: "/mnt/../tmp/a/" gives first "mnt", top "tmp",
// depth 2 and normalised "/tmp/a/".
sim_path_view Sim_Path_View(const char *path)
{
    sim_path_view v;
    // A null or relative path gets the default view, so callers test absolute before the rest.
    if (path == nullptr || path[0] != '/') return v;
    v.absolute = true;
    if (Is_Normal(path)) {
        // The same view as below without building the segments (an open per register write).
        v.normalised = path;
        if (path[1] == '\0') return v;
        const char *slash = strchr(path + 1, '/');
        v.top.assign(path + 1, slash ? static_cast<size_t>(slash - path - 1) : strlen(path + 1));
        v.first = v.top;
        // In normal form each segment has exactly one slash before it, so "/dev/a" counts 2. The
        // bare "/" would count 1, which is why it has returned already.
        v.depth = static_cast<size_t>(std::count(path, path + v.normalised.size(), '/'));
        return v;
    }
    std::vector<std::string> segments;
    std::string p(path);
    v.trailingSlash = p.size() > 1 && p.back() == '/';
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string seg = p.substr(i, j - i);
        i = j + 1;
        if (seg.empty() || seg == ".") continue;
        if (v.first.empty()) v.first = seg;
        if (seg == "..") {
            // A ".." at the top has nothing to remove: it changes nothing in the result but is
            // remembered, and Sim_Map_Path_Locked() refuses such a path if it is mapped.
            if (segments.empty())
                v.climbed = true;
            else
                segments.pop_back();
        } else {
            segments.push_back(seg);
        }
    }
    v.depth = segments.size();
    if (!segments.empty()) v.top = segments[0];
    std::string out;
    for (const auto &seg : segments) out += "/" + seg;
    if (out.empty()) out = "/";
    // Kept because a trailing slash has a meaning for the host: the path must name a folder.
    if (v.trailingSlash && out != "/") out += "/";
    v.normalised = out;
    return v;
}

// Goes by the resolved top, so "/mnt/../dev/x" is a device path, and so is "/dev" itself.
bool Sim_Path_Is_Device(const sim_path_view &view)
{
    return view.absolute && view.depth > 0 && (view.top == "dev" || view.top == "sys");
}

s32 Sim_Map_Path_Locked(const char *path, const sim_path_view &view, std::string *out)
{
    // Either end is enough: "/etc/../mnt/a" is mapped by its top, and "/mnt/../etc/x" by its first
    // segment, so it becomes etc/x below the root and not the host's /etc/x.
    bool mapped = view.absolute && (Is_Mapped_Top(view.first) || (view.depth > 0 && Is_Mapped_Top(view.top)));
    // Other paths go to the host exactly as written, not in normal form.
    if (!mapped) {
        *out = path;
        return 0;
    }
    sim_state &s = Sim_State();
    if (!s.rootOk || view.climbed) return -EACCES;
    *out = s.root + view.normalised;
    return 0;
}

// ---- Registry ----

s32 Sim_Node_Register(const char *path, const sim_node_ops_t *ops, void *ctx)
{
    if (!Valid_Node_Path(path) || ops == nullptr) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_state &s = Sim_State();
    std::string p(path);
    if (s.nodes.count(p)) return -EEXIST;
    // A node cannot also be a folder: with "/dev/a/b" present, "/dev/a" is refused. The search
    // starts at "/dev/a/" because a name like "/dev/a-b" sorts before it and would hide the nodes
    // below; from there the first hit decides.
    auto below = s.nodes.lower_bound(p + "/");
    if (below != s.nodes.end() && below->first.compare(0, p.size() + 1, p + "/") == 0) return -EEXIST;
    // The same rule upwards: for "/dev/a/b" the first slash from index 5 is at 6, so "/dev/a" is
    // looked up and must not be a node.
    for (size_t slash = p.find('/', 5); slash != std::string::npos; slash = p.find('/', slash + 1))
        if (s.nodes.count(p.substr(0, slash))) return -ENOTDIR;
    auto node = std::make_unique<sim_node_rec>();
    node->path = p;
    // Only the pointer is kept, so the operations must outlive the node and its opens.
    node->ops = ops;
    node->ctx = ctx;
    s.nodes.emplace(p, std::move(node));
    return 0;
}

// Has to follow the node's registration, as an unknown path is ignored, and come before the models
// have all started, when Check_Fault_Nodes() reads the owner.
void Sim_Node_Set_Camera(const char *path, u32 camera)
{
    if (path == nullptr) return;
    sim_lock_guard_t lock(Sim_Mutex());
    if (sim_node_rec *node = Find_Node(Sim_State(), path)) node->camera = static_cast<s32>(camera);
}

s32 Sim_Node_Unregister(const char *path)
{
    if (path == nullptr) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_state &s = Sim_State();
    auto it = s.nodes.find(path);
    if (it == s.nodes.end()) return -ENOENT;
    sim_node_rec *node = it->second.get();
    // The descriptors stay open for their holders but turn stale: the model's close runs now with
    // priv still in place, Sim_Open_Find() no longer finds them, and the link is cut because the
    // node is freed below.
    for (sim_desc_rec *rec : node->opens) {
        if (node->ops->close) node->ops->close(&rec->of);
        rec->of.priv = nullptr;
        rec->stale = true;
        rec->node = nullptr;
        // Pollers learn of the removal at once.
        uint64_t one = 1;
        ssize_t ignored = write(rec->wakeFd, &one, sizeof one);
        (void)ignored;
    }
    s.nodes.erase(it);
    return 0;
}

void Sim_Open_Notify(sim_open_t *of)
{
    if (of == nullptr) return;
    sim_lock_guard_t lock(Sim_Mutex());
    auto &descs = Sim_State().descs;
    auto it = descs.find(of->fd);
    // The number alone is not enough: it may have been closed and given to another open, which
    // must not be woken in its place.
    if (it == descs.end() || &it->second->of != of) return;
    uint64_t one = 1;
    // The result does not matter: the eventfd does not block, and a write that fails because its
    // counter is full leaves it readable, so the poller wakes anyway.
    ssize_t ignored = write(it->second->wakeFd, &one, sizeof one);
    (void)ignored;
}

void Sim_Node_Notify(const char *path)
{
    if (path == nullptr) return;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_node_rec *node = Find_Node(Sim_State(), path);
    if (node == nullptr) return;
    for (sim_desc_rec *rec : node->opens) {
        uint64_t one = 1;
        ssize_t ignored = write(rec->wakeFd, &one, sizeof one);
        (void)ignored;
    }
}

// fn runs for each open with the lock held, so the set of opens cannot change from another thread
// meanwhile.
void Sim_Node_For_Each_Open(const char *path, void (*fn)(sim_open_t *of, void *arg), void *arg)
{
    if (path == nullptr || fn == nullptr) return;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_node_rec *node = Find_Node(Sim_State(), path);
    if (node == nullptr) return;
    // A copy: fn may not close descriptors, but it may notify.
    std::vector<sim_desc_rec *> opens = node->opens;
    for (sim_desc_rec *rec : opens) fn(&rec->of, arg);
}

// Puts a descriptor that is already open under a model's operations without a registered node.
// Once this succeeds, Sim_Close_Desc() closes it; on an error it remains the caller's.
s32 Sim_Desc_Install(s32 fd, const char *path, const sim_node_ops_t *ops, void *ctx, void *priv)
{
    if (fd < 0 || path == nullptr || ops == nullptr || fcntl(fd, F_GETFD) < 0) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_state &s = Sim_State();
    if (s.descs.count(fd)) return -EEXIST;
    // The descriptor given here is not ours to signal, so waking needs an eventfd of its own.
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return -errno;
    auto rec = std::make_unique<sim_desc_rec>();
    rec->path = path;
    rec->ops = ops;
    rec->installed = true;
    rec->wakeFd = wake;
    rec->of.fd = fd;
    rec->of.flags = O_RDWR;
    // Points into the record's own string, so that must be set first and not change while the
    // record lives.
    rec->of.path = rec->path.c_str();
    rec->of.nodeCtx = ctx;
    rec->of.priv = priv;
    s.descs.emplace(fd, std::move(rec));
    return 0;
}

sim_open_t *Sim_Open_Find(s32 fd)
{
    sim_lock_guard_t lock(Sim_Mutex());
    auto &descs = Sim_State().descs;
    auto it = descs.find(fd);
    if (it == descs.end() || it->second->host || it->second->stale) return nullptr;
    return &it->second->of;
}

// Does not start the platform: null means not started, failed to start or stopped.
const sim_board_t *Sim_Board(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    sim_state &s = Sim_State();
    return s.devicesOk ? s.board.get() : nullptr;
}

const char *Sim_Root(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    sim_state &s = Sim_State();
    return s.rootOk ? s.root.c_str() : nullptr;
}

// ---- Test interface ----

namespace {

// Takes over board in either case. The running platform is stopped first, as its models use the
// old board; the new one is read at the next start.
s32 Set_Board(sim_board_t *board, s32 rc, const char *source, const std::string &error)
{
    Sim_Stop(false);
    sim_lock_guard_t lock(Sim_Mutex());
    sim_state &s = Sim_State();
    s.testDriven = true;
    s.boardOverridden = true;
    if (rc != 0) {
        Sim_Print("board %s: %s", source, error.c_str());
        delete board;
        s.boardOverride = nullptr;
        return rc;
    }
    s.boardOverride.reset(board);
    return 0;
}

}  // namespace

s32 Sim_Test_Set_Board_File(const char *path)
{
    auto *board = new sim_board_t;
    std::string error;
    s32 rc = Sim_Board_Load_File(path, board, &error);
    return Set_Board(board, rc, path ? path : "(null)", error);
}

s32 Sim_Test_Set_Board_Json(const char *text)
{
    auto *board = new sim_board_t;
    std::string error;
    s32 rc = Sim_Board_Parse(text, text ? strlen(text) : 0, "<text>", board, &error);
    return Set_Board(board, rc, "<text>", error);
}

// Only notes the folder: it is created at the next start, so a path that cannot be made still
// returns 0 here.
s32 Sim_Test_Set_Root(const char *path)
{
    if (path == nullptr || *path == '\0') return -EINVAL;
    Sim_Stop(false);
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_State().testDriven = true;
    Sim_State().rootOverride = path;
    return 0;
}

u32 Sim_Test_Reset(void)
{
    {
        sim_lock_guard_t lock(Sim_Mutex());
        Sim_State().testDriven = true;
    }
    // Called with the lock released: the mutex is recursive, so a lock held here would stay held
    // while Sim_Stop() stops the models.
    return Sim_Stop(true);
}

std::vector<sim_open_desc_t> Sim_Test_Open_Descriptors(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    std::vector<sim_open_desc_t> out;
    for (auto &[fd, rec] : Sim_State().descs) out.push_back(sim_open_desc_t{fd, rec->path});
    return out;
}

std::vector<sim_call_t> Sim_Test_Journal(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    const auto &j = Sim_State().journal;
    return std::vector<sim_call_t>(j.begin(), j.end());
}

void Sim_Test_Journal_Clear(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    // The count of dropped calls is left as it is.
    Sim_State().journal.clear();
}

namespace {

s32 Arm(sim_call_kind_t kind, const char *path, unsigned long request, u32 n, s32 err, bool fromBoard = false,
        u32 times = 1)
{
    // n counts from 1, the next matching call, and err is a positive errno. A zero n would wrap at
    // its first countdown, as would a zero times.
    if (n == 0 || err <= 0 || times == 0) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_State().faults.push_back(sim_fault_rec{kind, path ? path : "", request, n, err, fromBoard, times});
    return 0;
}

}  // namespace

s32 Sim_Test_Fail_Open(const char *path, u32 n, s32 err)
{
    // An open fault has no form for any path, unlike an ioctl fault, so null is refused.
    if (path == nullptr) return -EINVAL;
    return Arm(SIM_CALL_OPEN, path, 0, n, err);
}

// A board's "count": "forever" arms the same run without end.
static_assert(SIM_BOARD_FOREVER == SIM_FAULT_TIMES_FOREVER);

s32 Sim_Test_Fail_Ioctl(unsigned long request, u32 n, s32 err, u32 times)
{
    return Arm(SIM_CALL_IOCTL, nullptr, request, n, err, false, times);
}

s32 Sim_Fault_Arm_Ioctl(const char *path, unsigned long request, u32 n, s32 err, u32 times)
{
    // Armed as the board's: it is announced when it strikes and dropped by Sim_Stop(). A null path
    // means any node.
    return Arm(SIM_CALL_IOCTL, path, request, n, err, true, times);
}

s32 Sim_Test_Fail_Mmap(u32 n, s32 err) { return Arm(SIM_CALL_MMAP, nullptr, 0, n, err); }

s32 Sim_Fault_Arm_Open(const char *path, u32 n, s32 err)
{
    if (path == nullptr) return -EINVAL;
    return Arm(SIM_CALL_OPEN, path, 0, n, err, true);
}

s32 Sim_Fault_Arm_Mmap(u32 n, s32 err) { return Arm(SIM_CALL_MMAP, nullptr, 0, n, err, true); }
