// Anti-banding and the HDR ratio end to end: runs lumacam on the dummy sensor and prints
// - for a 50 Hz room with the tuning at 60 and a 60 Hz room with the tuning at 50: the frames from
//   stream-on to the detection line, to the first journal exposure of whole flicker periods (1 %)
//   in effect, and to AE_STABLE=1 after that;
// - for the DOL2 mode before the window chart, in long- and short-exposure base: the frames until
//   the journal's L/M lines ratio stays within 3 % of its final value, and that value;
// Usage: bench_ae_flicker [work folder] (default: fresh folders under /tmp).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "ae_run.h"
#include "test_text.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

// The tuning edits receive only the "ae" object, so these two globals carry the case to them. Room
// and Hdr must set them before Ae_Tuning_Overlay is given Flicker or Dol2.
u8 g_base = 1;
u32 g_tuned = 60;

// Changes values in place: cJSON_SetNumberValue skips a null item, so a key the tuning lacks is
// not added.
void Flicker(cJSON *ae)
{
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(ae, "antiFlickerEnable"), 1);
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(ae, "autoFlickerDetect"), 1);
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(ae, "antiFlickerFrequency"), g_tuned);
}

void Dol2(cJSON *ae)
{
    json_ptr nor(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/dummy/dummy_nor.tun").c_str()));
    const cJSON *knees = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(nor.get(), "sw3aParams"), "ae"),
        "aecExpKneePoint");
    // The knee table still belongs to the tree held by nor, so ae gets a deep copy of its own,
    // which it then owns.
    if (knees != nullptr) cJSON_ReplaceItemInObjectCaseSensitive(ae, "aecExpKneePoint", cJSON_Duplicate(knees, 1));
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(ae, "hdrExpBaseSel"), g_base);
}

// Finds the first tag, then searches backwards for the nearest "FrameN:" before it: "FrameN:42
// bandFlag:1" gives 42. 0 stands for no tag or no readable number.
u32 Frame_Of_Line(const std::string &out, const std::string &tag)
{
    const size_t p = out.find(tag);
    if (p == std::string::npos) return 0;
    const size_t f = out.rfind("FrameN:", p);
    u32 frame = 0;
    return f != std::string::npos && sscanf(out.c_str() + f, "FrameN:%u", &frame) == 1 ? frame : 0;
}

// A milestone that is not reached prints as 0 and leaves the result at 0; a missing journal
// returns 1.
int Room(const fs::path &dir, u32 mains, u32 tuned)
{
    g_tuned = tuned;
    std::string board = Read_File(std::string(LUMACAM_SOURCE_DIR) + "/examples/boards/dummy-flicker.json");
    const std::string key = "\"flicker\": 50";
    if (board.find(key) != std::string::npos) board.replace(board.find(key), key.size(), "\"flicker\": " + std::to_string(mains));
    lumacam_run run = {.dir = dir,
                       .commands = "log:levelMask=4333333544333,sw3aMask=1,ispMask=1\nset:camid=0,fps=30,pWidth=1920,"
                                   "pHeight=1080\nstart\nsleep:time=6\nstop\nexit\n",
                       .files = {{"dummy_nor.tun", Ae_Tuning_Overlay("dummy", "dummy_nor.tun", Flicker)}},
                       .boardJson = board,
                       .timeout = std::chrono::seconds(120)};
    const run_result r = Run_Lumacam_Process(run);
    if (r.journal == nullptr) {
        fprintf(stderr, "no journal in %s\n", dir.c_str());
        return 1;
    }
    const u32 detected = Frame_Of_Line(r.out, "bandFlag:1");
    // Lamps flicker at twice the mains frequency: 1e6 / (2 * 50) = 10000 us per period, about 8333
    // us at 60 Hz.
    const double period = 1e6 / (2.0 * mains);
    u32 whole = 0;
    for (const journal_exposure &e : Journal_Exposures(r.journal.get())) {
        // Exposures shorter than one period are passed over, so n below is at least 1.
        if (e.camera != 0 || e.stream != 1 || e.frame <= detected || e.expTimeUs < 0.99 * period) continue;
        const double n = std::round(e.expTimeUs / period);
        // The tolerance grows with the number of periods: at 50 Hz, 19850 us gives n = 2, is 150
        // us off and passes the limit of 200 us.
        if (std::fabs(e.expTimeUs - n * period) <= 0.01 * n * period) {
            whole = e.frame;
            break;
        }
    }
    const std::vector<stream_run> s = Stream_Runs(r.journal.get(), r.out);
    u32 stable = 0;
    if (!s.empty())
        for (const auto &[frame, st] : s[0].stable)
            if (frame > whole && st == 1) {
                stable = frame;
                break;
            }
    printf("%u Hz room, tuning %u Hz: detection at frame %3u, first whole-period exposure in effect at %3u, "
           "aeStable at %3u\n",
           mains, tuned, detected, whole, stable);
    return 0;
}

int Hdr(const fs::path &dir, u8 base)
{
    g_base = base;
    lumacam_run run = {.dir = dir,
                       .commands = "log:levelMask=4333333333333\nset:camid=0,hdr=1,fps=15,pWidth=1920,pHeight=1080\n"
                                   "start\nsleep:time=10\nstop\nexit\n",
                       .files = {{"dummy_dol2.tun", Ae_Tuning_Overlay("dummy", "dummy_dol2.tun", Dol2)}},
                       .board = std::string(LUMACAM_SOURCE_DIR) + "/examples/boards/dummy-hdr.json",
                       .timeout = std::chrono::seconds(120)};
    const run_result r = Run_Lumacam_Process(run);
    if (r.journal == nullptr) {
        fprintf(stderr, "no journal in %s\n", dir.c_str());
        return 1;
    }
    std::map<u32, double> ratio;
    // The test on linesM avoids a division by zero. The map keeps the ratios in frame order, which
    // the final value and the scan below rely on.
    for (const journal_exposure &e : Journal_Exposures(r.journal.get()))
        if (e.camera == 0 && e.stream == 1 && e.linesM != 0) ratio[e.frame] = static_cast<double>(e.lines) / e.linesM;
    // Without a ratio there is no last element to read.
    if (ratio.empty()) return 1;
    const double last = ratio.rbegin()->second;
    u32 settled = 0;
    // A frame outside the band resets the start, so settled is where the last unbroken run begins.
    // With a final 16 (band 0.48), ratios 15.6, 15.4, 15.7, 16 in frames 10 to 13 give 12.
    for (const auto &[frame, v] : ratio)
        if (std::fabs(v - last) > 0.03 * last) settled = 0;
        else if (settled == 0) settled = frame;
    printf("DOL2 %s base: L/M ratio within 3 %% of its final %.2f from frame %u (of %u)\n", base == 1 ? "long" : "short",
           last, settled, ratio.rbegin()->first);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("ae_flicker." + std::to_string(getpid()));
    int rc = 0;
    // OR-ing the results lets the later cases run after a failure and still makes the exit status
    // non-zero.
    rc |= Room(dir / "room50", 50, 60);
    rc |= Room(dir / "room60", 60, 50);
    rc |= Hdr(dir / "dol2_long", 1);
    rc |= Hdr(dir / "dol2_short", 0);
    return rc;
}
