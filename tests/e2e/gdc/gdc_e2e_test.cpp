// The geometry engine end to end: lumacam as a separate process on the default simulated board,
// camera 0 in geometry mode 1 with the synthetic calibration of tests/data/gdc in its imx415.cal.
// Every buffer of the 1920x1080 video stream goes through one engine run on its result thread; a
// strength event rebuilds the grid and an 8-frame offline run (a sanitizer build's resampling on
// the board costs seconds a frame; in the plain build the 8 frames span a dozen buffer runs)
// writes its file while the stream goes on. What the engine did is read back from the run's
// record (journal.json).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "gdc_test_support.h"
#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_text.h"
#include "test_paths.h"

namespace {

constexpr u32 k_w = 1920, k_h = 1080, k_sy = k_w * k_h;
constexpr u32 k_offlineFrames = 8;
constexpr u32 k_dumpLuma = 0xF0000000u, k_dumpChroma = 0xF5000000u;
constexpr u32 k_plRawArea = 0x70000000u;  // output 1's frames in the PL raw area, the offline run's input

// The committed imx415.cal with its "gdc" object holding the synthetic 3840x2160 calibration.
std::string Cal_With_Synthetic_Gdc()
{
    json_ptr cal(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415.cal").c_str()));
    if (cal == nullptr) return "";
    const std::vector<uint32_t> words = Synthetic_Calibration(7, 6);
    const struct { const char *name; u32 count; } fields[] = {
        {"calGdcGridNum", 4},          {"calGdcGridSizeLog2", 4},         {"calGdclutInitMax", 2},
        {"calGdcLut1089", 1089},       {"calGdcTileLocationInitX", 135},  {"calGdcTileLocationInitY", 240},
        {"calGdcTileLocation8160", 32400}, {"calGdcTileSize2040", 8160}, {"calGdcLutInitMaxS", 2},
        {"calGdcLut1089S", 1089}};
    cJSON *gdc = cJSON_CreateObject();
    size_t at = 0;
    for (const auto &f : fields) {
        cJSON *a = cJSON_AddArrayToObject(gdc, f.name);
        for (u32 i = 0; i < f.count; ++i) cJSON_AddItemToArray(a, cJSON_CreateNumber(words[at++]));
    }
    if (!cJSON_ReplaceItemInObjectCaseSensitive(cal.get(), "gdc", gdc)) return "";
    char *text = cJSON_PrintUnformatted(cal.get());
    std::string out = text;
    cJSON_free(text);
    return out;
}

// The synthetic calibration with one large column fewer in its grid layout: a grid that covers
// 3712 columns, the native width of no geometry mode.
std::string Cal_With_Misfit_Gdc()
{
    json_ptr cal(cJSON_Parse(Cal_With_Synthetic_Gdc().c_str()));
    cJSON *gdc = cal != nullptr ? cJSON_GetObjectItemCaseSensitive(cal.get(), "gdc") : nullptr;
    cJSON *num = gdc != nullptr ? cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(gdc, "calGdcGridNum"), 0) : nullptr;
    if (num == nullptr) return "";
    cJSON_SetNumberValue(num, num->valuedouble - 1);
    char *text = cJSON_PrintUnformatted(cal.get());
    std::string out = text;
    cJSON_free(text);
    return out;
}

// The committed calibration with every geometry table zeroed: tables the engine refuses to run on.
std::string Cal_With_Empty_Gdc()
{
    json_ptr cal(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415.cal").c_str()));
    if (cal == nullptr) return "";
    cJSON *gdc = cJSON_GetObjectItemCaseSensitive(cal.get(), "gdc");
    if (!cJSON_IsObject(gdc)) return "";
    const cJSON *table = nullptr;
    cJSON_ArrayForEach(table, gdc)
    {
        cJSON *item = nullptr;
        cJSON_ArrayForEach(item, table) cJSON_SetNumberValue(item, 0);
    }
    char *text = cJSON_PrintUnformatted(cal.get());
    std::string out = text;
    cJSON_free(text);
    return out;
}

// The source position (Q15) of output pixel (x, y) through a packed 33 x 33 grid of the given
// layout, scales and frame: the grid centred on the frame, bilinear between the four knots.
struct grid_map {
    u32 gn[4], sl[4], scale[2], cw[2], w, h;
    const std::vector<uint32_t> *lut;

    static void Cell(u32 p, u32 large, u32 small, u32 logL, u32 logS, u32 *cell, s64 *frac, u32 *q)
    {
        u32 start = 0, c = 0;
        for (u32 i = 0; i < 32; ++i) {
            const bool isSmall = i >= large / 2 && i < large / 2 + small;
            const u32 lg = isSmall ? logS : logL;
            if (p < start + (1u << lg) || i == 31) {
                c = i;
                *frac = static_cast<s64>(p) - start;
                *q = lg;
                break;
            }
            start += 1u << lg;
        }
        *cell = c;
    }
    static s64 Toward(s64 a, s64 b, s64 f, u32 q) { return b > a ? a + (((b - a) * f) >> q) : a - (((a - b) * f) >> q); }
    void Map(u32 x, u32 y, s64 *sx, s64 *sy) const
    {
        u32 c = 0, r = 0, qx = 0, qy = 0;
        s64 fx = 0, fy = 0;
        Cell(x + (cw[0] - w) / 2, gn[0], gn[1], sl[0], sl[1], &c, &fx, &qx);
        Cell(y + (cw[1] - h) / 2, gn[2], gn[3], sl[2], sl[3], &r, &fy, &qy);
        auto X = [&](u32 rr, u32 cc) { return s64{(*lut)[33 * rr + cc] >> 11} * scale[0]; };
        auto Y = [&](u32 rr, u32 cc) { return s64{(*lut)[33 * rr + cc] & 0x7FFu} * scale[1]; };
        const s64 px = Toward(Toward(X(r, c), X(r, c + 1), fx, qx), Toward(X(r + 1, c), X(r + 1, c + 1), fx, qx), fy, qy);
        const s64 py = Toward(Toward(Y(r, c), Y(r, c + 1), fx, qx), Toward(Y(r + 1, c), Y(r + 1, c + 1), fx, qx), fy, qy);
        *sx = std::clamp<s64>(px - s64{cw[0] - w} * 16384, 0, s64{w - 1} * 32768);
        *sy = std::clamp<s64>(py - s64{cw[1] - h} * 16384, 0, s64{h - 1} * 32768);
    }
};

// The radial model the synthetic calibration was made from (corners moved out by about 40 px at
// 3840x2160), scaled to the frame: the source of output pixel (x, y) of the native frame is the
// centre plus the offset times 1 + 40 / corner * r / corner.
void Model_Source(double x, double y, double *sx, double *sy)
{
    const double hx = 3840 / 2.0, hy = 2176 / 2.0, corner = std::hypot(hx, hy);
    // Native pixel of the 1920x1080 output pixel: the frame is half the native size, the native grid
    // covers 2176 rows centred on 2160.
    const double nx = 2 * x, ny = 2 * y + 8;
    const double dx = nx - hx, dy = ny - hy, f = 1.0 + 40.0 / corner * std::hypot(dx, dy) / corner;
    *sx = (hx + dx * f) / 2;
    *sy = (hy + dy * f - 8) / 2;
}

struct gdc_run {
    u32 start[4], stride[4], size[4], polls, errStatus, tileMisses, stamp;
    std::string refused;
    double probe[9][2];
};

std::vector<gdc_run> Journal_Gdc(const cJSON *journal)
{
    std::vector<gdc_run> out;
    const cJSON *runs = cJSON_GetObjectItemCaseSensitive(journal, "gdc");
    for (const cJSON *o = runs != nullptr ? runs->child : nullptr; o != nullptr; o = o->next) {
        gdc_run r{};
        auto words = [o](const char *k, u32 *dst) {
            const cJSON *a = cJSON_GetObjectItemCaseSensitive(o, k);
            u32 i = 0;
            for (const cJSON *v = a != nullptr ? a->child : nullptr; v != nullptr && i < 4; v = v->next) dst[i++] = static_cast<u32>(v->valuedouble);
        };
        words("start", r.start);
        words("stride", r.stride);
        words("size", r.size);
        auto num = [o](const char *k) { return static_cast<u32>(cJSON_GetObjectItemCaseSensitive(o, k)->valuedouble); };
        r.polls = num("polls");
        r.errStatus = num("errStatus");
        r.tileMisses = num("tileMisses");
        r.stamp = num("stamp");
        r.refused = cJSON_GetObjectItemCaseSensitive(o, "refused")->valuestring;
        u32 p = 0;
        for (const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "probes")->child; v != nullptr && p < 9; v = v->next, ++p) {
            r.probe[p][0] = cJSON_GetArrayItem(v, 0)->valuedouble;
            r.probe[p][1] = cJSON_GetArrayItem(v, 1)->valuedouble;
        }
        out.push_back(r);
    }
    return out;
}

// Seconds of the day of the log line holding `text` (its "YYYY_MM_DD HH:MM:SS.micro" stamp), from
// `from` on; -1 when there is none.
double Line_Time(const std::string &out, const char *text, size_t from = 0)
{
    const size_t at = out.find(text, from);
    if (at == std::string::npos) return -1;
    const size_t line = out.rfind('\n', at);
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0;
    double sec = 0;
    if (sscanf(out.c_str() + (line == std::string::npos ? 0 : line + 1), "%u_%u_%u %u:%u:%lf", &y, &mo, &d, &h, &mi, &sec) != 6)
        return -1;
    return h * 3600.0 + mi * 60.0 + sec;
}

const u32 k_probes[9][2] = {{0, 0},         {k_w / 2, 0},         {k_w - 1, 0},         {0, k_h / 2},        {k_w / 2, k_h / 2},
                            {k_w - 1, k_h / 2}, {0, k_h - 1}, {k_w / 2, k_h - 1}, {k_w - 1, k_h - 1}};

// The offline run's last frame, as the run prints it.
const std::string k_lastOffline = "gdc frameCnt [" + std::to_string(k_offlineFrames - 1) + "] done";

TEST(GdcE2e, VideoBuffersGoThroughTheEngineAndAnOfflineRunGoesOnBesideThem)
{
    const std::string cal = Cal_With_Synthetic_Gdc();
    ASSERT_FALSE(cal.empty());
    gdc_golden_t golden, neutral;
    ASSERT_TRUE(Gdc_Golden(k_w, k_h, 32, &golden));
    ASSERT_TRUE(Gdc_Golden(k_w, k_h, 0, &neutral));
    // The stream-on rebuild's mapping, as the golden data gives it.
    const grid_map goldenMap{{golden.grid & 0x3F, golden.grid >> 6 & 0x3F, golden.grid >> 12 & 0x3F, golden.grid >> 18 & 0x3F},
                             {golden.scaleX & 0xF, golden.scaleX >> 4 & 0xF, golden.scaleY & 0xF, golden.scaleY >> 4 & 0xF},
                             {golden.scaleX >> 8, golden.scaleY >> 8},
                             {1920, 1088},
                             k_w,
                             k_h,
                             &golden.lut};
    grid_map neutralMap = goldenMap;
    neutralMap.scale[0] = neutral.scaleX >> 8;
    neutralMap.scale[1] = neutral.scaleY >> 8;
    neutralMap.lut = &neutral.lut;
    // Waits on what the run prints rather than fixed sleeps: some buffer runs at strength 32, the
    // strength event and more buffer runs after it, then the offline run to its last frame.
    const std::vector<command_stage> stages = {
        {"",
         "log:levelMask=3333333343333,ispMask=0x40000\n"
         "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12,v1Width=640,v1Height=480,"
         "v1Fmt=NV21,gdcMode=1\nstart\n"},
        {"gdc done, Addr:", "evt:camid=0,id=31505,dirt=0,data=0\n", 5},
        {"update lut table 0 ", ""},
        {"gdc done, Addr:", "evt:camid=0,id=31502,dirt=0,data=" + std::to_string(k_offlineFrames) + "\n", 5},
        {k_lastOffline, ""},
        {"gdc done, Addr:", "stop\nexit\n", 3},
    };
    const run_result r = Run_Lumacam_In_Test("gdc", {.files = {{"imx415.cal", cal}},
                                                     .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 600),
                                                     .stages = stages});
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    ASSERT_NE(r.journal, nullptr);
    const std::string &out = r.out;
    // The node made the geometry block (type 20) among its rows.
    EXPECT_NE(out.find("Create pipeine IQ"), std::string::npos);
    bool type20 = false;
    for (size_t at = out.find("Create pipeine IQ"); at != std::string::npos; at = out.find("Create pipeine IQ", at + 1))
        type20 = type20 || out.compare(out.find("type ", at), 8, "type 20,") == 0;
    EXPECT_TRUE(type20) << "no \"Create pipeine IQ\" line of type 20";
    // How long the camera took from its node's rows (before Initial's 42,044 writes) to its first
    // geometry run: a figure for the sanitizer builds, whose start the application bounds.
    const double created = Line_Time(out, "Create pipeine IQ"), firstRun = Line_Time(out, "gdc done, Addr:");
    if (created >= 0 && firstRun >= created) printf("camera start to the first geometry run: %.1f s\n", firstRun - created);
    EXPECT_EQ(out.find("ERROR!!! Invalid value"), std::string::npos);
    EXPECT_EQ(out.find("Error. gdc error status"), std::string::npos);

    const std::vector<gdc_run> runs = Journal_Gdc(r.journal.get());
    ASSERT_FALSE(runs.empty());
    const size_t strengthAt = out.find("update lut table 0 ");
    ASSERT_NE(strengthAt, std::string::npos);
    // The buffer runs: one "gdc done, Addr:" line each, from the internal buffer to the application's.
    std::vector<size_t> bufferRuns, offlineRuns;
    for (size_t i = 0; i < runs.size(); ++i) {
        const gdc_run &g = runs[i];
        EXPECT_EQ(g.refused, "") << i;
        EXPECT_EQ(g.errStatus, 0u) << i;
        EXPECT_EQ(g.tileMisses, 0u) << i;
        for (u32 c = 0; c < 4; ++c) EXPECT_EQ(g.stride[c], k_w) << i << "/" << c;
        EXPECT_EQ(g.size[0], k_sy);
        EXPECT_EQ(g.size[1], k_sy / 2);
        // Each run's four channels come from one programming: a run whose channels mixed an offline
        // frame's with a buffer run's would fail one of the two shapes below.
        if (g.start[2] == k_dumpLuma) {
            // An offline frame: output 1's planes of consecutive frames into the dump areas.
            EXPECT_EQ(g.start[3], k_dumpChroma) << i;
            EXPECT_GE(g.start[0], k_plRawArea) << i;
            EXPECT_GE(g.start[1], k_plRawArea) << i;
            offlineRuns.push_back(i);
        } else {
            // A buffer run: chroma after luma in each buffer, input and output buffers apart.
            EXPECT_EQ(g.start[1], g.start[0] + k_sy) << i;
            EXPECT_EQ(g.start[3], g.start[2] + k_sy) << i;
            EXPECT_LT(g.start[0], k_plRawArea) << i;
            EXPECT_NE(g.start[3], k_dumpChroma) << i;
            EXPECT_TRUE(g.start[2] >= g.start[0] + k_sy * 3 / 2 || g.start[0] >= g.start[2] + k_sy * 3 / 2) << i;
            bufferRuns.push_back(i);
        }
    }
    EXPECT_EQ(Count_Of(out, "gdc done, Addr:"), bufferRuns.size()) << "one line a buffer run";
    ASSERT_EQ(offlineRuns.size(), k_offlineFrames);
    for (u32 k = 1; k < k_offlineFrames; ++k)
        EXPECT_EQ(runs[offlineRuns[k]].start[0], runs[offlineRuns[0]].start[0] + k * k_sy) << "offline frame " << k;
    // Stream 1's frames kept coming through their own runs while the offline run went on.
    u32 between = 0;
    for (size_t i : bufferRuns) between += i > offlineRuns.front() && i < offlineRuns.back() ? 1u : 0u;
    EXPECT_GE(between, 1u) << "no buffer run during the offline run";
    // The application's buffers come out of the engine, the internal ones go in: the two sets
    // never meet. Each run took a frame the driver handed over on output 0 (the 1920x1080 stream).
    std::set<u32> ins, outs;
    for (size_t i : bufferRuns) {
        ins.insert(runs[i].start[0]);
        outs.insert(runs[i].start[2]);
    }
    for (u32 a : ins) EXPECT_EQ(outs.count(a), 0u) << std::hex << a;
    const cJSON *engine = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(r.journal.get(), "engine"), 0);
    ASSERT_NE(engine, nullptr);
    u32 dequeued = 0, port = 0;
    for (const cJSON *o = cJSON_GetObjectItemCaseSensitive(engine, "outputs")->child; o != nullptr; o = o->next)
        if (cJSON_GetObjectItemCaseSensitive(o, "width")->valuedouble == k_w) port = static_cast<u32>(cJSON_GetObjectItemCaseSensitive(o, "port")->valuedouble);
    for (const cJSON *s = cJSON_GetObjectItemCaseSensitive(engine, "dqStamps")->child; s != nullptr; s = s->next)
        dequeued += static_cast<u32>(cJSON_GetArrayItem(s, 0)->valuedouble) == port ? 1u : 0u;
    EXPECT_LE(bufferRuns.size(), dequeued);
    // Each buffer run read the frame the driver had just filled: the runs' input stamps are stamps
    // output 0 was dequeued with, in order, each once (a stale internal buffer would repeat an
    // older one).
    std::vector<u32> dqStamps;
    for (const cJSON *s = cJSON_GetObjectItemCaseSensitive(engine, "dqStamps")->child; s != nullptr; s = s->next)
        if (static_cast<u32>(cJSON_GetArrayItem(s, 0)->valuedouble) == port) dqStamps.push_back(static_cast<u32>(cJSON_GetArrayItem(s, 1)->valuedouble));
    size_t next = 0;
    for (size_t i : bufferRuns) {
        while (next < dqStamps.size() && dqStamps[next] != runs[i].stamp) ++next;
        ASSERT_LT(next, dqStamps.size()) << "run " << i << " read stamp " << runs[i].stamp << ", not the next frame dequeued";
        ++next;
    }
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(engine, "outputMismatches")->valuedouble, 0.0);
    // The offline run's file: its frames of output 1 at strength 0.
    std::error_code ec;
    EXPECT_EQ(std::filesystem::file_size(r.dir / "G00_00.YUV", ec), uintmax_t{k_offlineFrames} * (k_sy + k_sy / 2));
    // Before the strength event the probes follow the golden stream-on rebuild exactly, and the
    // synthetic model within a pixel; after it (strength 0) they follow the golden neutral grid
    // exactly, every probe within a pixel of itself. The last column and row sit in the grid's
    // last cell, whose far knot the 11-bit packing puts short of the frame's edge by up to three
    // pixels: there the bound is 3.
    ASSERT_GE(bufferRuns.size(), 13u);
    auto bound = [](u32 p) { return k_probes[p][0] == k_w - 1 || k_probes[p][1] == k_h - 1 ? 3.0 : 1.0; };
    const gdc_run &first = runs[bufferRuns.front()];
    for (u32 p = 0; p < 9; ++p) {
        s64 sx = 0, sy = 0;
        goldenMap.Map(k_probes[p][0], k_probes[p][1], &sx, &sy);
        EXPECT_EQ(first.probe[p][0], static_cast<double>(sx)) << "probe " << p;
        EXPECT_EQ(first.probe[p][1], static_cast<double>(sy)) << "probe " << p;
        double mx = 0, my = 0;
        Model_Source(k_probes[p][0], k_probes[p][1], &mx, &my);
        mx = std::clamp(mx, 0.0, k_w - 1.0);
        my = std::clamp(my, 0.0, k_h - 1.0);
        EXPECT_NEAR(first.probe[p][0] / 32768.0, mx, bound(p)) << "probe " << p;
        EXPECT_NEAR(first.probe[p][1] / 32768.0, my, bound(p)) << "probe " << p;
    }
    const gdc_run &last = runs[bufferRuns.back()];
    for (u32 p = 0; p < 9; ++p) {
        s64 sx = 0, sy = 0;
        neutralMap.Map(k_probes[p][0], k_probes[p][1], &sx, &sy);
        EXPECT_EQ(last.probe[p][0], static_cast<double>(sx)) << "probe " << p;
        EXPECT_EQ(last.probe[p][1], static_cast<double>(sy)) << "probe " << p;
        EXPECT_NEAR(last.probe[p][0] / 32768.0, k_probes[p][0], bound(p)) << "probe " << p;
        EXPECT_NEAR(last.probe[p][1] / 32768.0, k_probes[p][1], bound(p)) << "probe " << p;
    }
    // The camera's per-frame buffers that the driver executed went out at their start of line,
    // never before it. (How many the firmware set aside as overdue depends on the machine's load:
    // under heavy load it runs frames behind from the first stall on, offline run or not, so that
    // count is not judged here; a node held through the offline run's waits would show as no
    // buffer run between its frames, above.)
    u32 perFrame = 0, atFrame = 0;
    const cJSON *applies = cJSON_GetObjectItemCaseSensitive(r.journal.get(), "applies");
    for (const cJSON *a = applies != nullptr ? applies->child : nullptr; a != nullptr; a = a->next) {
        auto num = [a](const char *k) { return static_cast<u32>(cJSON_GetObjectItemCaseSensitive(a, k)->valuedouble); };
        if (num("device") != 2 || num("type") != 5 || num("camera") != 0 || num("applyMode") == 0) continue;
        perFrame++;
        EXPECT_GE(num("sol"), num("applyFrame"));
        atFrame += num("sol") == num("applyFrame") ? 1u : 0u;
    }
    EXPECT_GE(perFrame, 5u);
    // Per-frame buffers the firmware set aside as overdue, from the strength event (whose rebuild
    // writes for a large part of a frame period) to the offline run's last frame.
    const size_t lastOfflineAt = out.find(k_lastOffline);
    size_t overdueAll = 0, overdueLater = 0;
    for (size_t at = out.find("HW setting overdue!"); at != std::string::npos; at = out.find("HW setting overdue!", at + 1)) {
        overdueAll++;
        overdueLater += at > strengthAt && at < lastOfflineAt ? 1u : 0u;
    }
    printf("per-frame buffers %u (at their frame %u), overdue lines %zu, from the strength event to the offline "
           "run's end %zu\n", perFrame, atFrame, overdueAll, overdueLater);
    if (k_realTimeBuild) {
        EXPECT_GE(atFrame * 10, perFrame * 9) << atFrame << " of " << perFrame;
    }
}

// Runs the engine refused, or the block refused to start, hand the application no frame: with
// a calibration whose geometry tables are empty and with the synthetic one whose grid layout
// fits no geometry mode (the block says so at the stream-on and starts no run), every frame of the geometry stream is dropped: no picture of it reaches the
// application (no dump of that stream, none blank), the frame-rate line of its position counts
// the drops, one console line reports the burst, the other stream keeps streaming, and the
// program ends with 218, naming the stream that delivered nothing.
struct gdc_failure_case {
    const char *name;
    bool synthetic;  // the synthetic calibration with a grid of no mode, else one with empty geometry tables
    u32 w, h;        // the geometry stream (stream 1)
    bool engineRuns; // the engine is started (and refuses), else the block refuses first
};

void PrintTo(const gdc_failure_case &c, std::ostream *os) { *os << c.name; }

class GdcFailure : public ::testing::TestWithParam<gdc_failure_case> {};

TEST_P(GdcFailure, FramesOfFailedRunsAreDroppedAndCountedNeverDelivered)
{
    const gdc_failure_case &c = GetParam();
    std::vector<std::pair<std::string, std::string>> files;
    const std::string cal = c.synthetic ? Cal_With_Misfit_Gdc() : Cal_With_Empty_Gdc();
    ASSERT_FALSE(cal.empty());
    files.emplace_back("imx415.cal", cal);
    const std::string dims = std::to_string(c.w) + "x" + std::to_string(c.h);
    const std::vector<command_stage> stages = {
        {"",
         "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=" + std::to_string(c.w) + ",vHeight=" + std::to_string(c.h) +
             ",vFmt=NV12,v1Width=640,v1Height=480,v1Fmt=NV21,gdcMode=1\nstart\n"},
        {"ShowFps: Camera[0], Stream[1]", "dump:camid=0,num=3,period=0\n", 2},
        {"Dumped image:", "", 3},
        {"ShowFps: Camera[0], Stream[1]", "stop\nexit\n", 2},
    };
    const run_result r = Run_Lumacam_In_Test(std::string("gdc_fail_") + (c.synthetic ? "synthetic" : "empty"),
                                             {.files = files,
                                              .recordKeep = k_recordKeepShort,
                                              .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 600),
                                              .stages = stages});
    ASSERT_EQ(r.status, 218) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_NE(r.out.find("camera 0 stream 1 (" + dims + ") streamed and delivered no frame"), std::string::npos);
    EXPECT_EQ(r.out.find("camera 0 stream 2"), std::string::npos);
    ASSERT_NE(r.journal, nullptr);
    // What the engine did: the runs that failed (refused, or an error status).
    const std::vector<gdc_run> runs = Journal_Gdc(r.journal.get());
    size_t failed = 0;
    for (const gdc_run &g : runs) failed += !g.refused.empty() || g.errStatus != 0 ? 1u : 0u;
    if (c.engineRuns) {
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(failed, runs.size()) << "every run refused";
    } else {
        EXPECT_TRUE(runs.empty()) << runs.size() << " runs";
        EXPECT_NE(r.out.find(std::string("Error! gdcMode 1: the calibration's geometry grid (covering ") +
                             (c.synthetic ? "3712x2176" : "0x0") + ") fits no geometry mode"),
                  std::string::npos);
    }
    // One console line for the burst, and the refusal said once: no error line for every frame.
    EXPECT_EQ(Count_Of(r.out, "geometry correction failed"), 1u) << r.out.substr(0, 2000);
    const size_t errors = Count_Of(r.out, "[ERROR ]");
    std::string errorLines;
    for (size_t at = r.out.find("[ERROR ]"); at != std::string::npos && errorLines.size() < 3000; at = r.out.find("[ERROR ]", at + 1))
        errorLines += r.out.substr(at, r.out.find('\n', at) - at + 1);
    EXPECT_LE(errors, 8u) << errorLines;
    // The frame-rate lines: the geometry stream's position counts its drops; the 640 x 480 one
    // keeps its rate with none dropped.
    size_t droppedLines = 0, otherLines = 0;
    for (size_t at = r.out.find("ShowFps: Camera[0]"); at != std::string::npos; at = r.out.find("ShowFps: Camera[0]", at + 1)) {
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        if (line.find("640 x 480") != std::string::npos) {
            otherLines++;
            EXPECT_EQ(line.find("Dropped["), std::string::npos) << line;
        } else if (line.find("Dropped[") != std::string::npos) {
            droppedLines++;
        }
    }
    EXPECT_GE(droppedLines, 2u);
    EXPECT_GE(otherLines, 2u);
    // The dumps: the 640 x 480 stream's frames, and of the geometry stream nothing a failed run
    // left (every run failed here, so none); no dumped frame is blank.
    size_t other = 0, geometry = 0;
    for (const auto &e : std::filesystem::directory_iterator(r.dir / "simroot" / "mnt")) {
        const std::string name = e.path().filename().string();
        const std::string bytes = Read_File(e.path().string());
        if (name.rfind("nv21_640_480_id_0_", 0) == 0) other++;
        if (name.rfind("nv12_" + std::to_string(c.w) + "_" + std::to_string(c.h) + "_id_0_", 0) == 0) geometry++;
        // Past the frame stamp, a picture is not all one value.
        bool flat = true;
        for (size_t i = 64; i < bytes.size() && flat; ++i) flat = bytes[i] == bytes[64];
        EXPECT_FALSE(flat) << name << " is blank";
    }
    EXPECT_EQ(other, 3u);
    EXPECT_EQ(geometry, 0u) << dims;
}

INSTANTIATE_TEST_SUITE_P(Cases, GdcFailure,
                         ::testing::Values(gdc_failure_case{"empty geometry tables", false, 1920, 1080, false},
                                           gdc_failure_case{"synthetic calibration, a grid of no mode", true, 1280, 720, false}),
                         [](const ::testing::TestParamInfo<gdc_failure_case> &i) {
                             return std::string(i.param.synthetic ? "GridOfNoMode1280x720" : "EmptyGeometryTables");
                         });

}  // namespace
