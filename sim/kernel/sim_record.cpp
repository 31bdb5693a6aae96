// The record of a program run: at exit, what reached the simulated hardware and what was left
// open, as journal.json under the root folder, for the end-to-end tests of the programs.
//
//   "board":   the board file ("<built-in>" for the default board)
//   "calls":   the seam calls, oldest first: kind, fd, path, request, result
//   "record":  keep (the board's "record": "keep", 0: each list's own bound) and dropped: per list
//              (calls, videoCalls, videoControls, dqStamps, events, exposures, grey, ddr, applies,
//              ringWrites, sensorEvents, sensorWrites, sensorPower, sensorFrames) the oldest entries
//              it let go; a list absent dropped none
//   "cost":    ioctls: the simulated ioctls; ioctlCpuMs: their CPU time in the calling threads,
//              on a board whose "record" asks for "cost"
//   "open":    the descriptors still open: fd, path
//   "counts":  openDescriptors, liveAllocations (CMA buffers and dma-bufs), mappings, listings
//   "video":   controls set on the video nodes (camera, fd, id, value) and control-event
//              subscriptions (camera, fd, type, id, result), in order
//   "mem":     the ISP memory device's platform requests: clockRequests (aclk, sclk), deinitRequests
//   "applies": the command buffers the ISP driver executed (newest 16384): camera, device, bus,
//              type, order, applyFrame, applyMode, sof, sol (the camera's counters then), deferred (a
//              kept stream-off buffer run at the camera's stream-off), result, atMs (CLOCK_MONOTONIC),
//              thread (the applying thread: immediate register writes carry camera 0), reg (the
//              first register); set-up (type 2) and stream-off (type 6) buffers also their entries
//              [register, value, access] as executed
//   "engine":  per camera that ran frames: events [id, status, frame, ms (CLOCK_MONOTONIC)] as
//              posted, exposures [frame, lines, gain Q10, frameLength, stream-on count, scene luminance,
//              columns 6..11 reserved (0), lens position at the start of frame (-1 without a motor)],
//              dqStamps [port, stamp] in
//              DQBUF order, outputs (the last frame of each port: port, output, programmed, fourcc,
//              width, height, scaled, stride, lumaSize, chromaOffset, chromaSize, the input window
//              inWidth, inHeight, the scaler's leftCrop, topCrop, hStep, vStep, vStart, bufferLen,
//              nodeFormat, mismatches [text]: any one refused the buffer), outputMismatches
//              (frames refused), outputsRendered and outputsRefused (buffers), prescale (the image
//              after VIN each frame took: [frame, stream-on count, pre-scaler on, VIN window width,
//              height, pre-scaler left, top, image width, height]) with prescaleFaults [frame, text]
//              (frames refused for an inconsistent pre-scaler), statsFaults [frame, stream-on
//              count, text] (frames whose statistics were refused in part), and in DDR offline input
//              ddr [frame, period us, data, source, slot, address, stride, format]
//   "rings":   the write rings' slot writes (raw, output and NR; sim_rings.h): per channel written, writes [slot,
//              camera, frame, source (0 scene, 1 image, 2 pattern), lines, bar offset, address,
//              bytes, width, height, stride, format, tap (channel 22)] with digests (Sim_Rings_Digest as hexadecimal text,
//              same order); disagreements [text]; replays: per frame a read channel replayed
//              [camera, frame, channel, read slot, address, source channel slot, source frame,
//              source (0 scene, 2 pattern), source bar offset]
//   "patterns": per camera that took the test pattern: frames [frame, method, offset] with the
//              R, G, B digests (hexadecimal text)
//   "aestatWeights": the AE statistics weight memories at exit: aep0, aep1, aep2, aac (128 words each)
//   "gdc":     the geometry engine's runs (newest 1024): start, stride, size (the four channels), width,
//              height, polls, errStatus, refused (why, "" when it ran), tileMisses, stamp (the input's first
//              four bytes), outputHash (hexadecimal text),
//              probes [x, y] (Q15 source positions of the corners, edge centres and centre)
//   "sensors": per fitted port: sensor and motor model, and its events in order (newest 8192),
//              each with the port's frame: "power" (line, enable), "write" (addr, reg, value),
//              "powered", "unpowered", "streaming", "standby", "mode" (value: the mode row the
//              output size selects, -1 none) and "lens" (value: the motor position)
#include <linux/videodev2.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "isp/sim_engine.h"
#include "isp/sim_gdc.h"
#include "isp/sim_pattern.h"
#include "isp/sim_rings.h"
#include "isp/sim_isp_test.h"
#include "mem/sim_mem_test.h"
#include "sim_core.h"
#include "sim_seam.h"
#include "sim_video.h"
#include "sensor/sim_sensor_test.h"

// The two longest lists (seam calls and applied buffers) are written as JSON text straight away:
// a cJSON node for every value made the exit of a long run, and each test reading it back, cost
// seconds.
void Sim_Text_Str(std::string &o, const char *text)
{
    o += '"';
    const char *run = text;  // plain characters not yet appended: one append per run
    for (const char *c = text; *c != '\0'; ++c) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (ch != '"' && ch != '\\' && ch >= 0x20) continue;
        o.append(run, c);
        if (ch < 0x20) {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", ch);
            o += b;
        } else {
            o += '\\';
            o += *c;
        }
        run = c + 1;
    }
    o.append(run, strlen(run));
    o += '"';
}

namespace {

const char *Call_Kind_Name(sim_call_kind_t kind)
{
    switch (kind) {
    case SIM_CALL_OPEN: return "open";
    case SIM_CALL_CLOSE: return "close";
    case SIM_CALL_IOCTL: return "ioctl";
    case SIM_CALL_POLL: return "poll";
    case SIM_CALL_MMAP: return "mmap";
    case SIM_CALL_MUNMAP: return "munmap";
    case SIM_CALL_READ: return "read";
    case SIM_CALL_OPEN_DIR: return "opendir";
    }
    return "?";
}

template <typename T>
void Text_Int(std::string &o, T v)
{
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    o.append(b, r.ptr);
}

// A key and its integer value, after a comma unless first.
template <typename T>
void Text_Field(std::string &o, const char *key, T v, bool first = false)
{
    if (!first) o += ',';
    o += '"';
    o += key;
    o += "\":";
    Text_Int(o, v);
}

std::string Calls_Text(const sim_state &s)
{
    std::string o = "[";
    for (const sim_call_t &c : s.journal) {
        if (o.size() > 1) o += ',';
        o += "{\"kind\":";
        Sim_Text_Str(o, Call_Kind_Name(c.kind));
        Text_Field(o, "fd", c.fd);
        o += ",\"path\":";
        Sim_Text_Str(o, c.path.c_str());
        Text_Field(o, "request", c.request);
        Text_Field(o, "result", c.result);
        o += '}';
    }
    o += ']';
    return o;
}

cJSON *Video_Json(void)
{
    cJSON *video = cJSON_CreateObject();
    cJSON *ctrls = cJSON_AddArrayToObject(video, "controls");
    for (const sim_video_ctrl_t &c : Sim_Test_Video_Controls()) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "camera", c.camera);
        cJSON_AddNumberToObject(o, "fd", c.fd);
        cJSON_AddNumberToObject(o, "id", c.id);
        cJSON_AddNumberToObject(o, "value", c.value);
        cJSON_AddItemToArray(ctrls, o);
    }
    cJSON *subs = cJSON_AddArrayToObject(video, "subscriptions");
    for (const sim_video_call_t &c : Sim_Test_Video_Calls()) {
        if (c.request != VIDIOC_SUBSCRIBE_EVENT) continue;
        cJSON *o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "camera", c.camera);
        cJSON_AddNumberToObject(o, "fd", c.fd);
        cJSON_AddNumberToObject(o, "type", c.sub.type);
        cJSON_AddNumberToObject(o, "id", c.sub.id);
        cJSON_AddNumberToObject(o, "result", c.result);
        cJSON_AddItemToArray(subs, o);
    }
    return video;
}

cJSON *Mem_Json(void)
{
    cJSON *mem = cJSON_CreateObject();
    cJSON *clocks = cJSON_AddArrayToObject(mem, "clockRequests");
    for (const sim_mem_clock_t &c : Sim_Test_Mem_Clock_Requests()) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "aclk", c.aclk);
        cJSON_AddNumberToObject(o, "sclk", c.sclk);
        cJSON_AddNumberToObject(o, "atMs", static_cast<double>(c.atNs) / 1e6);
        cJSON_AddItemToArray(clocks, o);
    }
    cJSON_AddNumberToObject(mem, "deinitRequests", Sim_Test_Mem_Deinit_Requests());
    cJSON *deinits = cJSON_AddArrayToObject(mem, "deinitTimesMs");
    for (u64 t : Sim_Test_Mem_Deinit_Times()) cJSON_AddItemToArray(deinits, cJSON_CreateNumber(static_cast<double>(t) / 1e6));
    return mem;
}

cJSON *Row(std::initializer_list<double> values)
{
    cJSON *a = cJSON_CreateArray();
    for (double v : values) cJSON_AddItemToArray(a, cJSON_CreateNumber(v));
    return a;
}

// The AE statistics block's weight memories (128 words each: 1024 weights of 4 bits, eight to a
// word from the low nibble) as the register file holds them at exit.
cJSON *Aestat_Weights_Json(void)
{
    constexpr u32 k_words = 128;
    constexpr struct {
        const char *name;
        u32 addr;
    } k_mems[] = {{"aep0", 0x83C0BE00u}, {"aep1", 0x83C0C000u}, {"aep2", 0x83C0C200u}, {"aac", 0x83C0C600u}};
    cJSON *out = cJSON_CreateObject();
    for (const auto &m : k_mems) {
        cJSON *w = cJSON_AddArrayToObject(out, m.name);
        for (u32 i = 0; i < k_words; i++) cJSON_AddItemToArray(w, cJSON_CreateNumber(Sim_Isp_Test_Reg(m.addr + 4 * i)));
    }
    return out;
}

std::string Applies_Text(void)
{
    std::string o = "[";
    const bool all = Sim_Isp_Record_Entries();
    Sim_Isp_For_Each_Apply([&o, all](const sim_isp_apply_rec_t &r) {
        if (o.size() > 1) o += ',';
        o += '{';
        Text_Field(o, "camera", r.camera, true);
        Text_Field(o, "device", r.device);
        Text_Field(o, "bus", r.bus);
        Text_Field(o, "type", r.type);
        Text_Field(o, "order", r.order);
        Text_Field(o, "applyFrame", r.applyFrameNum);
        Text_Field(o, "applyMode", r.applyMode);
        Text_Field(o, "sof", r.sof);
        Text_Field(o, "sol", r.sol);
        o += r.deferred ? ",\"deferred\":true" : ",\"deferred\":false";
        Text_Field(o, "result", r.result);
        Text_Field(o, "thread", r.thread);
        Text_Field(o, "reg", r.entries.empty() ? 0u : r.entries[0].regAddr);
        // What set-up and stream-off programmed (every buffer's with "recordEntries"): the register
        // accesses as executed.
        if (all || r.type == CMD_TYPE_INIT || r.type == CMD_TYPE_STREAM_OFF) {
            o += ",\"entries\":[";
            for (size_t i = 0; i < r.entries.size(); ++i) {
                const sim_isp_cmd_entry_t &x = r.entries[i];
                o += i == 0 ? "[" : ",[";
                Text_Int(o, x.regAddr);
                o += ',';
                Text_Int(o, x.value);
                o += ',';
                Text_Int(o, x.access);
                o += ']';
            }
            o += ']';
        }
        char ms[40];
        snprintf(ms, sizeof ms, ",\"atMs\":%.17g}", static_cast<double>(r.timeNs) / 1e6);
        o += ms;
    });
    o += ']';
    return o;
}

cJSON *Engine_Json(void)
{
    cJSON *engine = cJSON_CreateArray();
    for (u32 c = 0; c < CMD_CAMERA_NUM; ++c) {
        const auto events = Sim_Engine_Test_Events(c);
        const auto exposures = Sim_Engine_Test_Exposures(c);
        if (events.empty() && exposures.empty()) continue;
        cJSON *o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "camera", c);
        cJSON *ev = cJSON_AddArrayToObject(o, "events");
        for (const auto &e : events) cJSON_AddItemToArray(ev, Row({double(e.id), double(e.status), double(e.frame), static_cast<double>(e.timeNs) / 1e6}));
        cJSON *ex = cJSON_AddArrayToObject(o, "exposures");
        for (const auto &e : exposures)
            cJSON_AddItemToArray(ex, Row({double(e.frame), double(e.lines), double(e.gain), double(e.frameLength),
                                          double(e.stream), e.luminance, e.expTimeUs, double(e.linesM),
                                          double(e.gainM), double(e.linesS), double(e.gainS), e.flickerAmplitude,
                                          double(e.lensPosition)}));
        // Per frame: frame, stream, the latched R, G, B channel gains, the light's temperature, the
        // neutral patches and their mean and worst angular error from grey in degrees, the
        // digital gain the DGN stage applied (4096 = 1.0) and 1 while the BLC stage was on.
        cJSON *grey = cJSON_AddArrayToObject(o, "grey");
        for (const auto &g : Sim_Engine_Test_Grey(c))
            cJSON_AddItemToArray(grey, Row({double(g.frame), double(g.stream), double(g.chGain[0]), double(g.chGain[1]),
                                            double(g.chGain[2]), g.colorTemperature, double(g.patches), g.mean,
                                            g.worst, double(g.dgain), g.blc ? 1.0 : 0.0}));
        // With patches in the scene, per frame: frame, stream, then each patch's mean 10-bit luma
        // after DGN.
        cJSON *pl = nullptr;
        for (const auto &g : Sim_Engine_Test_Grey(c)) {
            if (g.scenePatches == 0) continue;
            if (pl == nullptr) pl = cJSON_AddArrayToObject(o, "patchLuma");
            cJSON *row = Row({double(g.frame), double(g.stream)});
            for (u32 p = 0; p < g.scenePatches; ++p) cJSON_AddItemToArray(row, cJSON_CreateNumber(g.patchLuma[p]));
            cJSON_AddItemToArray(pl, row);
        }
        // With "recordStats": each statistics block's "AAC histogram 1" as [frame, 1024 bins], and
        // the GGC, LTM, PCE and special-effect words each frame latched.
        const auto hists = Sim_Engine_Test_Histograms(c);
        if (!hists.empty()) {
            cJSON *hj = cJSON_AddArrayToObject(o, "histograms");
            for (const sim_engine_hist_rec_t &h : hists) {
                cJSON *row = cJSON_CreateArray();
                cJSON_AddItemToArray(row, cJSON_CreateNumber(h.frame));
                for (u32 b : h.bins) cJSON_AddItemToArray(row, cJSON_CreateNumber(b));
                cJSON_AddItemToArray(hj, row);
            }
        }
        const auto latched = Sim_Engine_Test_Latched_All(c);
        if (!latched.empty()) {
            cJSON *lj = cJSON_AddArrayToObject(o, "latched");
            auto words = [](const u32 *w, size_t n) {
                cJSON *a = cJSON_CreateArray();
                for (size_t i = 0; i < n; ++i) cJSON_AddItemToArray(a, cJSON_CreateNumber(w[i]));
                return a;
            };
            for (const sim_latched_words_t &l : latched) {
                cJSON *lo = cJSON_CreateObject();
                cJSON_AddNumberToObject(lo, "frame", l.frame);
                cJSON_AddItemToObject(lo, "ggc", words(l.ggc.data(), l.ggc.size()));
                cJSON_AddItemToObject(lo, "ltm", words(l.ltm.data(), l.ltm.size()));
                cJSON_AddItemToObject(lo, "pce", words(l.pce.data(), l.pce.size()));
                cJSON_AddItemToObject(lo, "sde", words(l.sde.data(), l.sde.size()));
                cJSON_AddBoolToObject(lo, "clut", Sim_Clut_Stage(l.clutPresent, l.topCtrl1, l.clut.data(), nullptr, "").on);
                cJSON_AddItemToArray(lj, lo);
            }
        }
        cJSON *dq = cJSON_AddArrayToObject(o, "dqStamps");
        for (const auto &d : Sim_Test_Video_Dq_Stamps(c)) cJSON_AddItemToArray(dq, Row({double(d.port), double(d.stamp)}));
        cJSON *outs = cJSON_AddArrayToObject(o, "outputs");
        for (const sim_output_rec_t &out : Sim_Engine_Test_Outputs(c)) {
            cJSON *po = cJSON_CreateObject();
            const sim_output_cfg_t &g = out.cfg;
            cJSON_AddNumberToObject(po, "port", out.port);
            cJSON_AddNumberToObject(po, "output", g.output);
            cJSON_AddBoolToObject(po, "programmed", g.programmed);
            cJSON_AddNumberToObject(po, "fourcc", g.fourcc);
            cJSON_AddNumberToObject(po, "width", g.width);
            cJSON_AddNumberToObject(po, "height", g.height);
            cJSON_AddBoolToObject(po, "scaled", g.scaled);
            cJSON_AddNumberToObject(po, "stride", g.stride);
            cJSON_AddNumberToObject(po, "lumaSize", g.lumaSize);
            cJSON_AddNumberToObject(po, "chromaOffset", g.chromaOffset);
            cJSON_AddNumberToObject(po, "chromaSize", g.chromaSize);
            cJSON_AddNumberToObject(po, "inWidth", g.inWidth);
            cJSON_AddNumberToObject(po, "inHeight", g.inHeight);
            cJSON_AddNumberToObject(po, "leftCrop", g.leftCrop);
            cJSON_AddNumberToObject(po, "topCrop", g.topCrop);
            cJSON_AddNumberToObject(po, "hStep", g.hStep);
            cJSON_AddNumberToObject(po, "vStep", g.vStep);
            cJSON_AddNumberToObject(po, "vStart", g.vStart);
            cJSON_AddNumberToObject(po, "bufferLen", static_cast<double>(out.bufferLen));
            cJSON_AddBoolToObject(po, "nodeFormat", out.nodeFormat);
            cJSON *mm = cJSON_AddArrayToObject(po, "mismatches");
            for (const std::string &m : out.mismatches) cJSON_AddItemToArray(mm, cJSON_CreateString(m.c_str()));
            // Each chart patch's mean (12-bit codes) after each modelled stage of the last frame.
            cJSON *pp = cJSON_AddArrayToObject(po, "patches");
            for (const sim_output_patch_t &p : out.patches) {
                cJSON *pj = cJSON_CreateObject();
                cJSON_AddNumberToObject(pj, "patch", p.patch);
                cJSON_AddItemToObject(pj, "dgn", Row({p.dgn[0], p.dgn[1], p.dgn[2]}));
                cJSON_AddItemToObject(pj, "ccm", Row({p.ccm[0], p.ccm[1], p.ccm[2]}));
                cJSON_AddItemToObject(pj, "ggc", Row({p.ggc[0], p.ggc[1], p.ggc[2]}));
                cJSON_AddItemToObject(pj, "clut", Row({p.clut[0], p.clut[1], p.clut[2]}));
                cJSON_AddItemToObject(pj, "csc", Row({p.csc[0], p.csc[1], p.csc[2]}));
                if (p.rgb) cJSON_AddItemToObject(pj, "csc2", Row({p.csc2[0], p.csc2[1], p.csc2[2]}));
                cJSON_AddItemToArray(pp, pj);
            }
            cJSON_AddItemToArray(outs, po);
        }
        cJSON *psc = cJSON_AddArrayToObject(o, "prescale");
        cJSON *pscFaults = cJSON_AddArrayToObject(o, "prescaleFaults");
        for (const sim_psc_geometry_t &g : Sim_Engine_Test_Prescale(c)) {
            cJSON_AddItemToArray(psc, Row({double(g.frame), double(g.stream), g.on ? 1.0 : 0.0, double(g.inWidth),
                                           double(g.inHeight), double(g.left), double(g.top), double(g.width),
                                           double(g.height)}));
            if (g.fault.empty()) continue;
            cJSON *f = cJSON_CreateArray();
            cJSON_AddItemToArray(f, cJSON_CreateNumber(g.frame));
            cJSON_AddItemToArray(f, cJSON_CreateString(g.fault.c_str()));
            cJSON_AddItemToArray(pscFaults, f);
        }
        cJSON *statsFaults = cJSON_AddArrayToObject(o, "statsFaults");
        for (const sim_engine_stats_fault_t &sf : Sim_Engine_Test_Stats_Faults(c)) {
            cJSON *f = cJSON_CreateArray();
            cJSON_AddItemToArray(f, cJSON_CreateNumber(sf.frame));
            cJSON_AddItemToArray(f, cJSON_CreateNumber(sf.stream));
            cJSON_AddItemToArray(f, cJSON_CreateString(sf.text.c_str()));
            cJSON_AddItemToArray(statsFaults, f);
        }
        cJSON_AddNumberToObject(o, "outputMismatches", static_cast<double>(Sim_Engine_Test_Output_Mismatches(c)));
        u64 rendered = 0, refused = 0;
        Sim_Engine_Test_Output_Counts(c, &rendered, &refused);
        cJSON_AddNumberToObject(o, "outputsRendered", static_cast<double>(rendered));
        cJSON_AddNumberToObject(o, "outputsRefused", static_cast<double>(refused));
        const auto ddr = Sim_Engine_Test_Ddr(c);
        if (!ddr.empty()) {
            cJSON *dd = cJSON_AddArrayToObject(o, "ddr");
            for (const auto &d : ddr)
                cJSON_AddItemToArray(dd, Row({double(d.frame), d.periodUs, d.data ? 1.0 : 0.0, double(d.source),
                                              double(d.slot), double(d.addr), double(d.stride), double(d.format),
                                              double(d.ctrl), double(d.start), double(d.frameOffset),
                                              double(d.vinTotal)}));
        }
        cJSON_AddItemToArray(engine, o);
    }
    return engine;
}

std::string Hex64(u64 v)
{
    char b[24];
    snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

cJSON *Rings_Json(void)
{
    cJSON *o = cJSON_CreateObject();
    cJSON *chans = cJSON_AddArrayToObject(o, "channels");
    for (u32 c = 0; c <= SIM_RING_SPECIAL; ++c) {
        const auto writes = Sim_Rings_Test_Writes(c);
        if (writes.empty()) continue;
        cJSON *ch = cJSON_CreateObject();
        cJSON_AddNumberToObject(ch, "channel", c);
        cJSON *w = cJSON_AddArrayToObject(ch, "writes");
        cJSON *d = cJSON_AddArrayToObject(ch, "digests");
        for (const sim_ring_slot_rec_t &r : writes) {
            cJSON_AddItemToArray(w, Row({double(r.slot), double(r.camera), double(r.frame), double(r.source),
                                         double(r.lines), double(r.barOffset), double(r.addr), double(r.bytes),
                                         double(r.width), double(r.height), double(r.stride), double(r.format),
                                         double(r.tap)}));
            cJSON_AddItemToArray(d, cJSON_CreateString(Hex64(r.digest).c_str()));
        }
        cJSON_AddItemToArray(chans, ch);
    }
    cJSON *dis = cJSON_AddArrayToObject(o, "disagreements");
    for (const std::string &t : Sim_Rings_Test_Disagreements()) cJSON_AddItemToArray(dis, cJSON_CreateString(t.c_str()));
    cJSON *rep = cJSON_AddArrayToObject(o, "replays");
    for (u32 c = 0; c < CMD_CAMERA_NUM; ++c)
        for (const sim_ring_replay_rec_t &r : Sim_Rings_Test_Replays(c))
            cJSON_AddItemToArray(rep, Row({double(r.camera), double(r.frame), double(r.channel), double(r.readSlot),
                                           double(r.addr), double(r.source.slot), double(r.source.frame),
                                           double(r.source.source), double(r.source.barOffset)}));
    return o;
}

cJSON *Patterns_Json(void)
{
    cJSON *arr = cJSON_CreateArray();
    for (u32 c = 0; c < CMD_CAMERA_NUM; ++c) {
        const auto frames = Sim_Pattern_Test_Frames(c);
        if (frames.empty()) continue;
        cJSON *o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "camera", c);
        cJSON *f = cJSON_AddArrayToObject(o, "frames");
        cJSON *d = cJSON_AddArrayToObject(o, "digests");
        for (const sim_pattern_frame_t &p : frames) {
            cJSON_AddItemToArray(f, Row({double(p.frame), double(p.method), double(p.offset)}));
            cJSON *t = cJSON_CreateArray();
            for (u64 v : p.digest) cJSON_AddItemToArray(t, cJSON_CreateString(Hex64(v).c_str()));
            cJSON_AddItemToArray(d, t);
        }
        cJSON_AddItemToArray(arr, o);
    }
    return arr;
}

cJSON *Sensor_Event_Json(const sim_sensor_event_rec_t &e)
{
    cJSON *o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "frame", e.frame);
    cJSON_AddStringToObject(o, "event", Sim_Sensor_Event_Name(e.event));
    switch (e.event) {
    case SIM_SENSOR_EVENT_POWER_LINE:
        cJSON_AddNumberToObject(o, "line", e.reg);
        cJSON_AddNumberToObject(o, "enable", e.value);
        break;
    case SIM_SENSOR_EVENT_WRITE:
        cJSON_AddNumberToObject(o, "addr", e.addr);
        cJSON_AddNumberToObject(o, "reg", e.reg);
        cJSON_AddNumberToObject(o, "value", static_cast<u32>(e.value));
        break;
    case SIM_SENSOR_EVENT_MODE:
    case SIM_SENSOR_EVENT_LENS: cJSON_AddNumberToObject(o, "value", e.value); break;
    default: break;
    }
    return o;
}

cJSON *Sensors_Json(void)
{
    cJSON *sensors = cJSON_CreateArray();
    for (u32 p = 0; p < SIM_BOARD_PORT_NUM; ++p) {
        const auto devices = Sim_Sensor_Test_Devices(p);
        if (devices.empty()) continue;
        cJSON *o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "port", p);
        for (const auto &d : devices)
            cJSON_AddStringToObject(o, d.kind == SIM_I2C_DEVICE_SENSOR ? "sensor" : "motor", d.model.c_str());
        cJSON *events = cJSON_AddArrayToObject(o, "events");
        for (const auto &e : Sim_Sensor_Test_Events(p)) cJSON_AddItemToArray(events, Sensor_Event_Json(e));
        cJSON_AddItemToArray(sensors, o);
    }
    return sensors;
}

cJSON *U32_Array(const u32 *v, int n)
{
    cJSON *a = cJSON_CreateArray();
    for (int i = 0; i < n; ++i) cJSON_AddItemToArray(a, cJSON_CreateNumber(static_cast<double>(v[i])));
    return a;
}

cJSON *Gdc_Json(void)
{
    cJSON *runs = cJSON_CreateArray();
    for (const sim_gdc_run_t &r : Sim_Gdc_Test_Runs()) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddItemToObject(o, "start", U32_Array(r.start, 4));
        cJSON_AddItemToObject(o, "stride", U32_Array(r.stride, 4));
        cJSON_AddItemToObject(o, "size", U32_Array(r.size, 4));
        cJSON_AddNumberToObject(o, "width", r.width);
        cJSON_AddNumberToObject(o, "height", r.height);
        cJSON_AddNumberToObject(o, "polls", r.polls);
        cJSON_AddNumberToObject(o, "errStatus", r.errStatus);
        cJSON_AddStringToObject(o, "refused", r.refused.c_str());
        cJSON_AddNumberToObject(o, "tileMisses", r.tileMisses);
        cJSON_AddNumberToObject(o, "stamp", r.stamp);
        char hash[24];
        snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(r.outputHash));
        cJSON_AddStringToObject(o, "outputHash", hash);
        cJSON *probes = cJSON_AddArrayToObject(o, "probes");
        for (u32 p = 0; p < 9u; ++p) {
            const double xy[2] = {static_cast<double>(r.probeX[p]), static_cast<double>(r.probeY[p])};
            cJSON_AddItemToArray(probes, cJSON_CreateDoubleArray(xy, 2));
        }
        cJSON_AddItemToArray(runs, o);
    }
    return runs;
}

}  // namespace

void Sim_Seam_Exit(void)
{
    static bool done = false;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_state &s = Sim_State();
    if (done || s.testDriven || s.run != SIM_RUNNING || !s.rootOk) return;
    done = true;

    sim_cjson_ptr_t root(cJSON_CreateObject());
    cJSON *r = root.get();
    cJSON_AddStringToObject(r, "board", s.board != nullptr ? s.board->source.c_str() : "");
    // The two long lists stand as empty arrays in the tree; the file gets their text in their place.
    const std::string callsText = Calls_Text(s);
    cJSON_AddArrayToObject(r, "calls");
    cJSON *record = cJSON_AddObjectToObject(r, "record");
    cJSON_AddNumberToObject(record, "keep", static_cast<double>(s.recordKeep));
    cJSON *dropped = cJSON_AddObjectToObject(record, "dropped");
    for (const auto &[list, n] : Sim_Dropped()) cJSON_AddNumberToObject(dropped, list.c_str(), static_cast<double>(n));
    // The simulated ioctls' CPU time in the threads that called them (the firmware's).
    const sim_seam_cost_t cost = Sim_Seam_Cost();
    cJSON *costJson = cJSON_AddObjectToObject(r, "cost");
    if (s.board != nullptr && s.board->recordCost)
        cJSON_AddNumberToObject(costJson, "ioctlCpuMs", static_cast<double>(cost.ioctlCpuNs) / 1e6);
    cJSON_AddNumberToObject(costJson, "ioctls", static_cast<double>(cost.ioctls));
    cJSON *open = cJSON_AddArrayToObject(r, "open");
    for (const auto &[fd, rec] : s.descs) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "fd", fd);
        cJSON_AddStringToObject(o, "path", rec->path.c_str());
        cJSON_AddItemToArray(open, o);
    }
    cJSON *counts = cJSON_AddObjectToObject(r, "counts");
    cJSON_AddNumberToObject(counts, "openDescriptors", static_cast<double>(s.descs.size()));
    cJSON_AddNumberToObject(counts, "liveAllocations", static_cast<double>(Sim_Test_Mem_Allocations().size()));
    cJSON_AddNumberToObject(counts, "mappings", static_cast<double>(s.maps.size()));
    cJSON_AddNumberToObject(counts, "listings", static_cast<double>(s.dirs.size()));
    cJSON_AddItemToObject(r, "video", Video_Json());
    cJSON_AddItemToObject(r, "mem", Mem_Json());
    const std::string appliesText = Applies_Text();
    cJSON_AddArrayToObject(r, "applies");
    cJSON_AddItemToObject(r, "engine", Engine_Json());
    cJSON_AddItemToObject(r, "rings", Rings_Json());
    cJSON_AddItemToObject(r, "patterns", Patterns_Json());
    cJSON_AddItemToObject(r, "aestatWeights", Aestat_Weights_Json());
    cJSON_AddItemToObject(r, "gdc", Gdc_Json());
    cJSON_AddItemToObject(r, "sensors", Sensors_Json());

    std::string path = s.root + "/journal.json";
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) {
        Sim_Print("cannot write %s: %s", path.c_str(), strerror(errno));
        return;
    }
    // Member by member: the long lists go out as the text they were built as, the rest as cJSON
    // prints it, without copying megabytes into one more string.
    bool ok = fputc('{', f) != EOF;
    for (const cJSON *item = r->child; ok && item != nullptr; item = item->next) {
        const std::string *text = strcmp(item->string, "calls") == 0     ? &callsText
                                  : strcmp(item->string, "applies") == 0 ? &appliesText
                                                                         : nullptr;
        ok = fprintf(f, "%s\n\"%s\": ", item == r->child ? "" : ",", item->string) > 0;
        if (!ok) break;
        if (text != nullptr) {
            ok = fwrite(text->data(), 1, text->size(), f) == text->size();
        } else {
            char *printed = cJSON_Print(item);
            if (printed == nullptr) {
                Sim_Print("cannot build the run record");
                ok = false;
                break;
            }
            const size_t len = strlen(printed);
            ok = fwrite(printed, 1, len, f) == len;
            cJSON_free(printed);
        }
    }
    ok = ok && fputs("\n}\n", f) != EOF;
    ok = fclose(f) == 0 && ok;
    if (!ok) Sim_Print("cannot write %s", path.c_str());
}
