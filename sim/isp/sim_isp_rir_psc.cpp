// The RGB-IR statistics words, the line-length fault and the pre-scaler's geometry.
#include "isp/sim_isp_rir_psc.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>

#include "isp/sim_isp_internal.h"
#include "isp/sim_isp_test.h"
#include "sim_core.h"
#include "sim_node.h"

namespace {

// Shared by the functions below with no lock of its own, so callers hold Sim_Mutex(). A camera's
// words count only while its set flag is true.
struct rir_psc_state {
    bool htotalZero = false;
    u32 camera = 0;
    bool set[CMD_CAMERA_NUM] = {};
    u32 words[CMD_CAMERA_NUM][8] = {};
};

rir_psc_state &State()
{
    static rir_psc_state s;
    return s;
}

// Both ends are inclusive: 0x077F0000 has first 0 and last 1919, giving 1920. Equal or reversed
// ends give 0, so a zero word reads as not programmed.
u32 Window_Size(u32 word)
{
    const u32 first = word & 0x1FFFu, last = (word >> 16) & 0x1FFFu;
    return last > first ? last - first + 1u : 0u;
}

constexpr u32 k_topCtrl0 = 0x83C00000u;
constexpr u32 k_vinWin0 = 0x83C00AC8u;  // channel c's lines at - 8c, its columns 4 bytes on

}  // namespace

// Checks run in order and the first failure returns with its reason, leaving later fields at their
// defaults. The fault for an unwritten word 0 comes back with on still false, so test fault
// separately from on. The frame and stream fields are not filled in here.
sim_psc_geometry_t Sim_Isp_Psc_Geometry(u32 camera, u32 vinChannel)
{
    sim_lock_guard_t lock(Sim_Mutex());
    const sim_isp_state &s = Sim_Isp_State();
    sim_psc_geometry_t g;
    const u32 chn = vinChannel & 3u;
    // VIN and TOP are in k_simIspSharedRanges, hence bank 0 here, while the pre-scaler words come
    // from the camera's own bank.
    g.inWidth = Window_Size(Sim_Isp_Bank_Word(s, 0, k_vinWin0 - 8u * chn + 4u));
    g.inHeight = Window_Size(Sim_Isp_Bank_Word(s, 0, k_vinWin0 - 8u * chn));
    // Preset so that a pre-scaler that is off hands on VIN's size unchanged.
    g.width = g.inWidth;
    g.height = g.inHeight;
    const u32 bank = Sim_Isp_Camera_Bank(s, camera);
    auto word = [&](u32 k) { return Sim_Isp_Bank_Word(s, bank, SIM_ISP_PSC_BASE + 4u * k); };
    const u32 w0 = word(0);
    const bool enabled = (Sim_Isp_Bank_Word(s, 0, k_topCtrl0) >> SIM_ISP_PSC_ENABLE_BIT & 1u) != 0;
    // Enabled in TOP, the pre-scaler needs its words: a mode never written, or the output size and
    // ratios of mode 3, were left unprogrammed.
    if (enabled && !Sim_Isp_Bank_Written(s, bank, SIM_ISP_PSC_BASE)) {
        g.fault = "pre-scaler on (0x83c00000 bit 9) with its words never written";
        return g;
    }
    g.on = enabled && (w0 & 3u) == 3u;
    if (!g.on) return g;
    // Word 3 is not required: it only holds the left offset, and 0 there is a valid offset.
    for (u32 k : {1u, 2u, 47u}) {
        if (Sim_Isp_Bank_Written(s, bank, SIM_ISP_PSC_BASE + 4u * k)) continue;
        g.fault = "pre-scaler on with word " + std::to_string(k) + " (0x" + [&] {
            char b[16];
            snprintf(b, sizeof b, "%x", SIM_ISP_PSC_BASE + 4u * k);
            return std::string(b);
        }() + ") never written";
        return g;
    }
    g.left = 2u * ((word(3) >> 13) & 0xFFFu);
    g.top = (w0 >> 4) & 0xFFFu;
    const u32 w1 = word(1);
    g.width = w1 & 0x1FFFu;
    g.height = (w1 >> 16) & 0x1FFFu;
    auto text = [](u32 w, u32 h) { return std::to_string(w) + "x" + std::to_string(h); };
    if (g.inWidth == 0 || g.inHeight == 0) {
        g.fault = "pre-scaler on with VIN's window not programmed";
        return g;
    }
    // The offset is cut from both sides, hence the doubling. This must precede the subtractions
    // below, which would wrap in unsigned arithmetic.
    if (2u * g.left >= g.inWidth || 2u * g.top >= g.inHeight) {
        g.fault = "pre-scaler window (" + std::to_string(g.left) + ", " + std::to_string(g.top) + ") leaves nothing of the " +
                  text(g.inWidth, g.inHeight) + " input";
        return g;
    }
    g.winWidth = g.inWidth - 2u * g.left;
    g.winHeight = g.inHeight - 2u * g.top;
    // Also keeps the ratio divisions below from dividing by zero.
    if (g.width == 0 || g.height == 0) {
        g.fault = "pre-scaler output size " + text(g.width, g.height);
        return g;
    }
    if (g.width > g.winWidth || g.height > g.winHeight) {
        g.fault = "pre-scaler output " + text(g.width, g.height) + " larger than its window " +
                  text(g.winWidth, g.winHeight);
        return g;
    }
    // A 1920x1080 window scaled to 1280x720 gives 12288 and 196608. The caps are the field maxima:
    // a reduction by exactly 4 gives 32768, held to 32767.
    const u64 hr = std::min<u64>((static_cast<u64>(g.winWidth) << 13) / g.width, 0x7FFFu);
    const u64 vr = std::min<u64>((static_cast<u64>(g.winHeight) << 17) / g.height, 0x7FFFFu);
    const u64 hWord = word(2) & 0x7FFFu, vWord = word(47) & 0x7FFFFu;
    // Adds on both sides instead of subtracting, since a difference of unsigned values could wrap.
    auto near = [](u64 a, u64 b) { return a + 1u >= b && b + 1u >= a; };
    if (!near(hWord, hr) || !near(vWord, vr))
        g.fault = "pre-scaler ratios " + std::to_string(hWord) + "/" + std::to_string(vWord) + " disagree with " +
                  text(g.winWidth, g.winHeight) + " -> " + text(g.width, g.height) + " (" + std::to_string(hr) + "/" +
                  std::to_string(vr) + ")";
    return g;
}

// The whole state is reset first, so statistics and the access camera are dropped too, even when
// the value is then rejected.
bool Sim_Isp_Rir_Psc_Options(const void *faultsJson, std::string *error)
{
    State() = rir_psc_state{};
    const auto *faults = static_cast<const cJSON *>(faultsJson);
    if (faults == nullptr) return true;
    const cJSON *zero = cJSON_GetObjectItemCaseSensitive(faults, "htotalZero");
    if (zero == nullptr) return true;
    if (!cJSON_IsBool(zero)) {
        *error = "faults.htotalZero must be true or false";
        return false;
    }
    State().htotalZero = cJSON_IsTrue(zero);
    return true;
}

void Sim_Isp_Set_Access_Camera(u32 camera) { State().camera = camera; }

// The stored value is ignored. The address must lie within SIM_ISP_RIR_STATS_FIRST to
// SIM_ISP_RIR_STATS_LAST, which gives indices 0 to 7; it is not checked here.
u32 Sim_Isp_Read_Rir_Stats(u32 addr, u32)
{
    const rir_psc_state &s = State();
    if (s.camera >= CMD_CAMERA_NUM || !s.set[s.camera]) return 0;
    return s.words[s.camera][(addr - SIM_ISP_RIR_STATS_FIRST) / 4u];
}

bool Sim_Isp_Htotal_Zero(void) { return State().htotalZero; }

void Sim_Isp_Test_Htotal_Zero(bool on)
{
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    State().htotalZero = on;
}

// A null pointer clears the camera's flag and zeroes its words; a camera out of range is ignored.
void Sim_Isp_Test_Set_Rir_Stats(u32 camera, const u32 words[8])
{
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    if (camera >= CMD_CAMERA_NUM) return;
    State().set[camera] = words != nullptr;
    for (u32 i = 0; i < 8; ++i) State().words[camera][i] = words != nullptr ? words[i] : 0u;
}
