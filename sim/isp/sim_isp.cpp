// The simulated ISP driver: its state, start and stop, the interrupt events it posts and the
// stream on and off of each camera, and its test interface.
#include <cjson/cJSON.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "isp/sim_engine.h"
#include "isp/sim_gdc.h"
#include "isp/sim_isp_internal.h"
#include "isp/sim_isp_rir_psc.h"
#include "isp/sim_pool.h"
#include "scene/sim_scene.h"
#include "sensor/sim_sensor.h"
#include "sim_board.h"
#include "sim_core.h"
#include "sim_node.h"
#include "sim_video.h"

namespace {

// A posted start of frame brings the port's sensor at most this many frames forward.
constexpr u32 k_sensorCatchUpMax = 1024;

// Guards the per-camera arrays, which the functions below index with the caller's number.
bool Camera_Ok(u32 camera) { return camera < CMD_CAMERA_NUM; }

}  // namespace

// The state is created on first use and never freed, so it can still be reached while the process
// exits. Start and stop assign a fresh value in place, which keeps references to it valid. Callers
// hold Sim_Mutex() while they use it.
sim_isp_state &Sim_Isp_State(void)
{
    static auto *state = new sim_isp_state;
    return *state;
}

namespace {

// A 32-bit word given as a number or as hexadecimal text ("0x..."); false when it is neither.
bool Word_Of(const cJSON *item, u32 *out)
{
    if (cJSON_IsNumber(item)) {
        const double v = item->valuedouble;
        // The range is tested first, so the conversion to u64 is within bounds; the last test
        // refuses fractions, as 1.5 becomes 1 and no longer compares equal.
        if (v < 0 || v > 4294967295.0 || v != static_cast<double>(static_cast<u64>(v))) return false;
        *out = static_cast<u32>(v);
        return true;
    }
    if (!cJSON_IsString(item) || item->valuestring == nullptr) return false;
    char *end = nullptr;
    // strtoull reports overflow only through errno and leaves it alone on success, so an older
    // error would otherwise look like a failure here.
    errno = 0;
    // Text is read as hexadecimal with or without the 0x: "10" means 16, while the JSON number 10
    // means ten.
    const unsigned long long v = strtoull(item->valuestring, &end, 16);
    if (errno != 0 || end == item->valuestring || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *out = static_cast<u32>(v);
    return true;
}

// {"0x83C02238": value, ...} (isp.resetValues, faults.pinRegs): register words by address. With
// masks, a value may also be {"value": v, "mask": m}: only the mask's bits (else all).
bool Read_Word_Map(const cJSON *map, const std::string &name, std::unordered_map<u32, u32> *out,
                   std::unordered_map<u32, u32> *masks, std::string *error)
{
    if (!cJSON_IsObject(map)) {
        *error = name + " must be an object of register address -> value";
        return false;
    }
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, map)
    {
        char *end = nullptr;
        errno = 0;
        // A missing key becomes empty text, which has no digits and is refused below like any
        // other bad address.
        const char *key = item->string != nullptr ? item->string : "";
        const unsigned long long addr = strtoull(key, &end, 16);
        if (errno != 0 || end == key || *end != '\0' || addr > 0xFFFFFFFFull ||
            !Sim_Isp_Reg_Valid(static_cast<u32>(addr))) {
            *error = name + ": \"" + key + "\" is not a register address of the ISP or CSI window";
            return false;
        }
        u32 value = 0, mask = 0xFFFFFFFFu;
        // Without masks (isp.resetValues) an object is not unpacked: it goes to Word_Of as it is
        // and is refused.
        const bool masked = masks != nullptr && cJSON_IsObject(item);
        const cJSON *v = masked ? cJSON_GetObjectItemCaseSensitive(item, "value") : item;
        const cJSON *m = masked ? cJSON_GetObjectItemCaseSensitive(item, "mask") : nullptr;
        // An object must have "value"; without "mask" the mask stays all ones, so the whole word
        // counts.
        if (v == nullptr || !Word_Of(v, &value) || (m != nullptr && !Word_Of(m, &mask))) {
            *error = name + "." + key + " must be a 32-bit number or hexadecimal text" +
                     (masks != nullptr ? " (or {\"value\": ..., \"mask\": ...})" : "");
            return false;
        }
        (*out)[static_cast<u32>(addr)] = value & mask;
        // The value above was stored already cut to its mask: 0xFF with mask 0x0F is kept as 0x0F.
        if (masks != nullptr) (*masks)[static_cast<u32>(addr)] = mask;
    }
    return true;
}

// Replaces the default list as a whole instead of adding to it, so an empty list leaves no shared
// range. Both ends belong to a range, and first may equal last for a single register.
bool Read_Shared_Ranges(const cJSON *list, sim_isp_state *s, std::string *error)
{
    if (!cJSON_IsArray(list)) {
        *error = "isp.sharedRanges must be a list of [first, last] pairs";
        return false;
    }
    s->sharedRanges.clear();
    const cJSON *pair = nullptr;
    cJSON_ArrayForEach(pair, list)
    {
        u32 first = 0;
        u32 last = 0;
        // The size is checked before the items are fetched, so both exist when Word_Of looks at
        // them.
        if (!cJSON_IsArray(pair) || cJSON_GetArraySize(pair) != 2 || !Word_Of(cJSON_GetArrayItem(pair, 0), &first) ||
            !Word_Of(cJSON_GetArrayItem(pair, 1), &last) || first > last) {
            *error = "isp.sharedRanges: each entry must be [first, last] with first <= last";
            return false;
        }
        s->sharedRanges.emplace_back(first, last);
    }
    return true;
}

}  // namespace

// Sets defaults, then reads the board's faults and its isp options over them, stopping at the
// first bad one with *error filled; what was read up to then stays in s. gdcCopy, vinLineClock,
// maxFps and ddrSampleBits get no default here: they keep what s held, which is why Sim_Isp_Start
// passes a fresh state.
bool Sim_Isp_Read_Options(const sim_board_t *board, sim_isp_state *s, std::string *error)
{
    s->fullPage = false;
    s->recordEntries = false;
    s->recordStats = false;
    s->delayScale = board->delayScale;
    s->sharedRanges.assign(std::begin(k_simIspSharedRanges), std::end(k_simIspSharedRanges));
    s->capWordA = s->capWordB = 0xFFFFFFFFu;
    s->cbcNeverIdle = false;
    s->resetOverrides.clear();
    s->pinned.clear();
    s->pinMasks.clear();
    const cJSON *faults = board->faults.get();
    if (faults != nullptr) {
        const cJSON *idle = cJSON_GetObjectItemCaseSensitive(faults, "cbcNeverIdle");
        if (idle != nullptr) {
            if (!cJSON_IsBool(idle)) {
                *error = "faults.cbcNeverIdle must be true or false";
                return false;
            }
            s->cbcNeverIdle = cJSON_IsTrue(idle);
        }
        const cJSON *pins = cJSON_GetObjectItemCaseSensitive(faults, "pinRegs");
        if (pins != nullptr && !Read_Word_Map(pins, "faults.pinRegs", &s->pinned, &s->pinMasks, error)) return false;
    }
    if (!Sim_Isp_Rir_Psc_Options(faults, error)) return false;
    const cJSON *isp = board->isp.get();
    // A board without an isp section ends here, so options that do not depend on that section must
    // be read above this line.
    if (isp == nullptr) return true;
    const struct {
        const char *key;
        u32 *word;
    } words[] = {{"capWordA", &s->capWordA}, {"capWordB", &s->capWordB}};
    for (const auto &w : words) {
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(isp, w.key);
        if (item != nullptr && !Word_Of(item, w.word)) {
            *error = std::string("isp.") + w.key + " must be a 32-bit number or hexadecimal text";
            return false;
        }
    }
    const cJSON *resets = cJSON_GetObjectItemCaseSensitive(isp, "resetValues");
    // No masks are passed, so a reset value sets the whole word.
    if (resets != nullptr && !Read_Word_Map(resets, "isp.resetValues", &s->resetOverrides, nullptr, error)) return false;
    const cJSON *ranges = cJSON_GetObjectItemCaseSensitive(isp, "sharedRanges");
    if (ranges != nullptr && !Read_Shared_Ranges(ranges, s, error)) return false;
    const cJSON *fp = cJSON_GetObjectItemCaseSensitive(isp, "fullPage");
    if (fp != nullptr) {
        if (!cJSON_IsBool(fp)) {
            *error = "isp.fullPage must be true or false";
            return false;
        }
        s->fullPage = cJSON_IsTrue(fp);
    }
    const cJSON *copy = cJSON_GetObjectItemCaseSensitive(isp, "gdcCopy");
    if (copy != nullptr) {
        if (!cJSON_IsBool(copy)) {
            *error = "isp.gdcCopy must be true or false";
            return false;
        }
        s->gdcCopy = cJSON_IsTrue(copy);
    }
    const cJSON *re = cJSON_GetObjectItemCaseSensitive(isp, "recordEntries");
    if (re != nullptr) {
        if (!cJSON_IsBool(re)) {
            *error = "isp.recordEntries must be true or false";
            return false;
        }
        s->recordEntries = cJSON_IsTrue(re);
    }
    const cJSON *rs = cJSON_GetObjectItemCaseSensitive(isp, "recordStats");
    if (rs != nullptr) {
        if (!cJSON_IsBool(rs)) {
            *error = "isp.recordStats must be true or false";
            return false;
        }
        s->recordStats = cJSON_IsTrue(rs);
    }
    struct number_option {
        const char *name;
        double min, max;
        const char *error;
    } const numbers[] = {
        {"vinLineClock", 0, 4e9, "isp.vinLineClock must be a clock in Hz (0 to 4e9)"},
        {"maxFps", 1, 1000, "isp.maxFps must be 1 to 1000"},
        {"ddrSampleBits", 8, 16, "isp.ddrSampleBits must be 8 to 16"},
    };
    for (const number_option &o : numbers) {
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(isp, o.name);
        if (v == nullptr) continue;
        if (!cJSON_IsNumber(v) || v->valuedouble < o.min || v->valuedouble > o.max) {
            *error = o.error;
            return false;
        }
        // The option is told by the first letter of its name, so the names in the table must start
        // with different letters, and a new one needs its own line here.
        if (o.name[0] == 'v') s->vinLineClock = v->valuedouble;
        if (o.name[0] == 'm') s->maxFps = v->valuedouble;
        // A fraction is cut off: 10.5 passes the range check and becomes 10.
        if (o.name[0] == 'd') s->ddrSampleBits = static_cast<u32>(v->valuedouble);
    }
    return true;
}

// Resets the state, reads the options, then starts the scene, the media devices, the video watch
// and the engine in that order, all under the lock. The first failure ends it with a negative
// code; bad options or a bad worker number stop it before any of these has started.
s32 Sim_Isp_Start(const sim_board_t *board)
{
    sim_lock_guard_t lock(Sim_Mutex());
    sim_isp_state &s = Sim_Isp_State();
    // Drops everything of an earlier run, including journal, kept buffers and counters.
    s = sim_isp_state{};
    Sim_Gdc_Reset();
    std::string error;
    if (!Sim_Isp_Read_Options(board, &s, &error)) {
        Sim_Print("board %s: %s", board->source.c_str(), error.c_str());
        return -EINVAL;
    }
    // The engine's workers: the environment's number, else the board's, else the CPUs'.
    u32 workers = 0;
    if (!Sim_Pool_Env_Workers(&workers, &error)) {
        Sim_Print("%s", error.c_str());
        return -EINVAL;
    }
    Sim_Pool_Set_Workers(workers != 0 ? workers : board->workers);
    s32 rc = Sim_Scene_Start(board->scene.get(), board->source.c_str());
    if (rc == 0) rc = Sim_Media_Start(board);
    if (rc == 0) rc = Sim_Video_Watch_Start();
    // running is still false here, so after such a failure Sim_Isp_Apply_Cmd answers -ENODEV and
    // Sim_Isp_Camera_Stream does nothing.
    if (rc < 0) return rc;
    s.running = true;
    return Sim_Engine_Start();
}

// Stops in the reverse order of the start. The state is emptied only after the three stops, so
// they still find the options and running as they were; the lock is taken here only for the reset.
void Sim_Isp_Stop(void)
{
    Sim_Engine_Stop();
    Sim_Video_Watch_Stop();
    Sim_Media_Stop();
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Isp_State() = sim_isp_state{};
    Sim_Gdc_Reset();
}

// ---- Stream on and off ----

void Sim_Isp_Camera_Stream(u32 camera, bool on)
{
    if (!Camera_Ok(camera)) return;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_isp_state &s = Sim_Isp_State();
    if (!s.running) return;
    Sim_Engine_Wake();
    // Turning on only arms the camera; buffers kept before or after this wait for the stream-off.
    if (on) {
        s.streamedOn[camera] = true;
        return;
    }
    // Only the first stream-off after a stream-on runs the kept buffers.
    if (!s.streamedOn[camera]) return;
    // Cleared before the buffers run: an item's delay can let go of the lock, and a second
    // stream-off arriving then must return at the check above.
    s.streamedOn[camera] = false;
    Sim_Isp_Run_Kept(camera);
}

// ---- Interrupts ----

namespace {

// Every event carries the camera's counters and the ids of its context; status bits masked in
// 0x83C00064 are not delivered.
u32 Post(u32 camera, sim_irq_event_t &ev)
{
    const sim_isp_state &s = Sim_Isp_State();
    u32 mask = 0;
    Sim_Isp_Reg_Read(SIM_REG_IRQ_MASK, &mask);
    // A set mask bit suppresses its status bit: status 0x3 under mask 0x1 is delivered as 0x2.
    // When nothing is left, no event goes out and the caller gets 0.
    ev.data.status &= ~mask;
    if (ev.data.status == 0) return 0;
    const u32 context = Sim_Isp_Camera_Context(s, camera);
    // A start-of-frame event keeps the sofId it was built with; other events get the camera's
    // present context.
    if ((ev.data.status & ISP_IRQ_SOF) == 0) ev.data.sofId = context;
    // Zero counts as not filled in. A start of frame numbered 0 still comes out right, because
    // Sim_Isp_Post_Sof stores lastSof before it calls Post.
    if (ev.data.sofFrameCnt == 0) ev.data.sofFrameCnt = s.lastSof[camera];
    if (ev.data.solFrameCnt == 0) ev.data.solFrameCnt = s.lastSol[camera];
    // With a last start of line of 7 this gives 8. Sim_Isp_Post_Sol must store its frame first, or
    // the next number would be one behind.
    if (ev.data.nxtSolFrameCnt == 0) ev.data.nxtSolFrameCnt = s.lastSol[camera] + 1;
    ev.solId = ev.nxtSolId = ev.aaaId = context;
    return Sim_Video_Post_Irq(ev);
}

}  // namespace

u32 Sim_Isp_Post_Sof(u32 camera, u32 frame)
{
    if (!Camera_Ok(camera)) return 0;
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    Sim_Isp_State().lastSof[camera] = frame;
    // Only the cameras with a board port have a sensor to bring forward; higher ones just get the
    // event.
    if (camera < SIM_BOARD_PORT_NUM) {
        // Steps the sensor until it reaches the posted frame: at 3 with frame 6 posted it starts
        // three frames. A sensor already there or ahead is left alone, and a negative answer ends
        // the loop at once. A jump beyond the limit is caught up in part, and the next post goes
        // on from there.
        for (u32 i = 0; i < k_sensorCatchUpMax; ++i) {
            s32 cur = Sim_Sensor_Current_Frame(camera);
            if (cur < 0 || static_cast<u32>(cur) >= frame) break;
            if (Sim_Sensor_Start_Of_Frame(camera) < 0) break;
        }
    }
    sim_irq_event_t ev;
    ev.Sof(camera, frame);
    return Post(camera, ev);
}

u32 Sim_Isp_Post_Sol(u32 camera, u32 frame)
{
    if (!Camera_Ok(camera)) return 0;
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    Sim_Isp_State().lastSol[camera] = frame;
    sim_irq_event_t ev;
    ev.Sol(camera, frame);
    return Post(camera, ev);
}

// Unlike the start of frame and of line, this leaves no number in the state; Post adds the last
// ones to the event.
u32 Sim_Isp_Post_Dgr(u32 camera, u32 frame)
{
    if (!Camera_Ok(camera)) return 0;
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    sim_irq_event_t ev;
    ev.Dgr(camera, frame);
    return Post(camera, ev);
}

// Carries the camera's last start-of-line number, so a register-done event belongs to the line
// start posted before it. Sim_Isp_Dma_Done calls this after a DMA buffer.
u32 Sim_Isp_Post_Rcd(u32 camera)
{
    if (!Camera_Ok(camera)) return 0;
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    sim_irq_event_t ev;
    ev.Rcd(camera, Sim_Isp_State().lastSol[camera]);
    return Post(camera, ev);
}

u32 Sim_Isp_Last_Sof(u32 camera)
{
    if (!Camera_Ok(camera)) return 0;
    sim_lock_guard_t lock(Sim_Mutex());
    return Sim_Isp_State().lastSof[camera];
}

u32 Sim_Isp_Last_Sol(u32 camera)
{
    if (!Camera_Ok(camera)) return 0;
    sim_lock_guard_t lock(Sim_Mutex());
    return Sim_Isp_State().lastSol[camera];
}

// The two counters are independent: an index out of range skips its own counter and the other
// still counts.
void Sim_Isp_Count_Frame(u32 hwCtx, u32 vinChn)
{
    sim_lock_guard_t lock(Sim_Mutex());
    sim_isp_state &s = Sim_Isp_State();
    if (hwCtx < CMD_CAMERA_NUM) s.ctxFrameCnt[hwCtx]++;
    if (vinChn < SIM_ISP_VIN_CHN_NUM) s.chnFrameCnt[vinChn]++;
}

// Overrides the board's faults.cbcNeverIdle until the next start or stop resets the state.
void Sim_Isp_Test_Cbc_Never_Idle(bool on)
{
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    Sim_Isp_State().cbcNeverIdle = on;
}

// Called by Exec_Dma with the lock already held, so it takes none itself. An event held back is
// counted and not posted later, even once the hold is lifted.
void Sim_Isp_Dma_Done(u32 camera)
{
    sim_isp_state &s = Sim_Isp_State();
    if (s.holdRcd) {
        s.rcdHeld++;
        return;
    }
    Sim_Isp_Post_Rcd(camera);
}

// ---- Test interface ----

std::vector<sim_isp_apply_rec_t> Sim_Isp_Test_Journal(void)
{
    // The result is a copy, so the caller can go through it after the lock is released, while new
    // buffers are recorded.
    sim_lock_guard_t lock(Sim_Mutex());
    const auto &j = Sim_Isp_State().journal;
    return std::vector<sim_isp_apply_rec_t>(j.begin(), j.end());
}

// Saves the copy that Sim_Isp_Test_Journal makes, but visit runs under the lock and on the live
// journal: it must not apply a buffer or clear the journal, as that would change the list during
// the walk.
void Sim_Isp_For_Each_Apply(const std::function<void(const sim_isp_apply_rec_t &)> &visit)
{
    sim_lock_guard_t lock(Sim_Mutex());
    for (const sim_isp_apply_rec_t &r : Sim_Isp_State().journal) visit(r);
}

// SIM_ISP_ANY leaves a field open. Only records for the ISP device are returned, oldest first, so
// buffers for sensors, motors or the CSI do not show up even when all four fields are open.
std::vector<sim_isp_apply_rec_t> Sim_Isp_Test_Find(u32 camera, u32 type, u32 order, u32 applyFrame)
{
    sim_lock_guard_t lock(Sim_Mutex());
    auto match = [](u32 want, u32 have) { return want == SIM_ISP_ANY || want == have; };
    std::vector<sim_isp_apply_rec_t> out;
    for (const sim_isp_apply_rec_t &r : Sim_Isp_State().journal) {
        if (r.device == CMD_DEV_ISP && match(camera, r.camera) && match(type, r.type) && match(order, r.order) &&
            match(applyFrame, r.applyFrameNum))
            out.push_back(r);
    }
    return out;
}

void Sim_Isp_Test_Journal_Clear(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Isp_State().journal.clear();
    // Goes with the clearing: Execute trims the journal by this running total, and a stale one
    // would make it drop new records too early.
    Sim_Isp_State().journalBytes = 0;
}

// Counts calls, not executions: a buffer refused by the checks is included, and a stream-off
// buffer counts once on arrival and not again when it runs.
u64 Sim_Isp_Test_Apply_Count(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return Sim_Isp_State().applyCount;
}

std::vector<u32> Sim_Isp_Test_Sram(u32 offset)
{
    sim_lock_guard_t lock(Sim_Mutex());
    const auto &sram = Sim_Isp_State().sram;
    auto it = sram.find(offset);
    // An empty result can mean either that no table was written at this offset or that its last
    // DMA had length 0.
    return it == sram.end() ? std::vector<u32>() : it->second;
}

// Lists what waits for the camera's stream-off, in order of arrival; Sim_Isp_Run_Kept takes the
// buffers out before it runs them.
std::vector<sim_isp_kept_rec_t> Sim_Isp_Test_Kept(u32 camera)
{
    std::vector<sim_isp_kept_rec_t> out;
    if (!Camera_Ok(camera)) return out;
    sim_lock_guard_t lock(Sim_Mutex());
    for (const sim_isp_kept &k : Sim_Isp_State().kept[camera]) {
        cmd_buf_t hdr;
        memcpy(&hdr, k.bytes.data(), sizeof hdr);
        out.push_back(sim_isp_kept_rec_t{k.node, hdr.config.dev, hdr.config.bus, hdr.order, hdr.cmdCnt});
    }
    return out;
}

// Leaves the count of held events as it is, so a test with several holds should compare counts
// before and after.
void Sim_Isp_Test_Hold_Rcd(bool on)
{
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    Sim_Isp_State().holdRcd = on;
}

u32 Sim_Isp_Test_Rcd_Held(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return Sim_Isp_State().rcdHeld;
}
