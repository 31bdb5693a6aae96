#include "knee_rows.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "camera_module.h"

namespace {

struct json_deleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using json_ptr = std::unique_ptr<cJSON, json_deleter>;

constexpr u32 k_gainQ10ToQ12 = 4;   // sensor gains 1024 = 1.0, AE gains 4096 = 1.0
constexpr int k_shortestTime = 10000000;  // p0 of the first row: 10 us, below any line time

// The AE convergence of the imx415 on the default board (chosen with bench/ae_convergence). The
// AE runs the histogram-reference rule: per frame it moves speed % of the error (in exposure-index
// steps), the speed set by the distance to the target; its luma prediction covers the changes still
// in flight, which keeps a fast loop from ringing. The defaults took 40 frames for a 4 EV step,
// about 34 of them for the last EV (5 % of the error per frame below 1 EV).
// - stableUnderSpeed, stableOverSpeed 60; brightToTargetSpeed 60, darkToTargetSpeed 70: within
//   1 EV (stableOutRange1) and just beyond it the error shrinks by well over half each frame;
// - extDarkToTargetSpeed 80, maxSpeed 90: a scene more than 2 EV too dark (stableOutRange2) is
//   closed in two or three frames (the prediction has no floor upward, so no ringing);
// - satToTargetSpeed 5: a scene more than 2 EV too bright is nearly always saturated, and then the
//   AE's saturation speed-up takes the whole error at once (at most 90 steps, 3.84 EV, estimated
//   from the clipped luma), while the prediction of a darkening change is held to 1 EV: any further
//   speed on the frames still in flight only drives the exposure further past the target (60 gave
//   4.5 EV of excursion on a +3 EV step, 5 gives 1.1; 1 gave 0.8 but left unsaturated bright scenes
//   crawling at 1 % a frame);
// - stableInRange 3 (1.5 steps, 0.064 EV) is kept: a settled luma within a few codes of the target.
struct conv_speed_t {
    const char *key;
    int value;
};
constexpr conv_speed_t k_imx415ConvSpeed[] = {
    {"stableInRange", 3},         {"stableUnderSpeed", 60},  {"stableOverSpeed", 60},
    {"brightToTargetSpeed", 60},  {"darkToTargetSpeed", 70},  {"satToTargetSpeed", 5},
    {"extDarkToTargetSpeed", 80}, {"maxSpeed", 90},
};

cJSON *Item(cJSON *o, const char *key) { return cJSON_GetObjectItemCaseSensitive(o, key); }

}  // namespace

std::vector<knee_file_t> Knee_Files()
{
    std::vector<knee_file_t> v;
    for (const u32 offline : {0u, 1u}) {
        const supported_modules_t *m = Get_Supported_Camera_Modules(offline);
        for (u32 r = 0; r < m->count; r++) {
            const camera_module_t &row = m->modules[r];
            const sensor_driver_t *d = row.Load_Sensor_Driver();
            if (d == nullptr || d->auxPort != 0) continue;  // the twins share the base's files
            for (u32 slot = 0; slot < SENSOR_HDR_MODE_NUM && slot < CAMERA_MODULE_TUNING_SLOT_NUM; slot++) {
                const tune_loader_entry_t &t = row.tuning[slot];
                if (t.fileName == nullptr) continue;
                // The stitch slots share the DOL files: a file is written for the first mode
                // that names it.
                const bool known = std::any_of(v.begin(), v.end(), [&](const knee_file_t &k) {
                    return k.model == d->name && k.file == t.fileName;
                });
                bool hasMode = false;
                for (const sensor_mode_t &mode : d->modes)
                    hasMode = hasMode || (Sensor_Mode_Is_Present(mode) && mode.expParams != nullptr && mode.hdrMode == slot);
                if (!known && hasMode) v.push_back({d->name, t.fileName, slot, d});
            }
        }
    }
    return v;
}

std::vector<std::vector<int>> Knee_Rows(const sensor_driver_t &driver, u32 hdrMode, u32 maxDigitalGain)
{
    float fastest = 0;
    u32 minGain = 0xFFFFFFFFu, maxGain = 0;
    for (const sensor_mode_t &mode : driver.modes) {
        if (!Sensor_Mode_Is_Present(mode) || mode.expParams == nullptr || mode.hdrMode != hdrMode) continue;
        fastest = std::max(fastest, mode.maxFps);
        minGain = std::min(minGain, mode.expParams->minGain);
        maxGain = std::max(maxGain, mode.expParams->maxGain);
    }
    if (fastest <= 0 || maxGain == 0) return {};
    // p0 = 10^11 / time in ns: a frame rate x 100 gives its frame time.
    const int frameTime = static_cast<int>(std::lround(fastest * 100.0f));
    const int least = static_cast<int>(std::max<u32>(minGain, 1024) * k_gainQ10ToQ12);
    const int analog = static_cast<int>(maxGain * k_gainQ10ToQ12);
    const int total = static_cast<int>((static_cast<u64>(analog) * std::max<u32>(maxDigitalGain, 4096) + 2048) >> 12);
    std::vector<std::vector<int>> rows = {
        {k_shortestTime, least, 0},  // exposure time first
        {frameTime, least, 1},       // then analog gain
        {frameTime, analog, 1},      // then digital gain
    };
    if (total > analog) rows.push_back({frameTime, total, 0});
    return rows;
}

std::string Knee_Tuning_Text(const knee_file_t &f, const std::string &text, std::string *error)
{
    json_ptr t(cJSON_Parse(text.c_str()));
    cJSON *ae = Item(Item(t.get(), "sw3aParams"), "ae");
    cJSON *knee = Item(ae, "aecExpKneePoint");
    const cJSON *digital = Item(Item(Item(t.get(), "ispParams"), "gainRange"), "maxDigitalGain");
    if (knee == nullptr || !cJSON_IsNumber(digital)) {
        if (error != nullptr) *error = f.model + "/" + f.file + ": no sw3aParams.ae.aecExpKneePoint or ispParams.gainRange.maxDigitalGain";
        return "";
    }
    const auto rows = Knee_Rows(*f.driver, f.hdrMode, static_cast<u32>(digital->valuedouble));
    if (rows.empty()) {
        if (error != nullptr) *error = f.model + "/" + f.file + ": the sensor has no mode for it";
        return "";
    }
    cJSON_ReplaceItemInObjectCaseSensitive(knee, "validSize", cJSON_CreateNumber(static_cast<double>(rows.size())));
    cJSON *tab = cJSON_CreateArray();
    for (const auto &r : rows) {
        cJSON *row = cJSON_CreateObject();
        cJSON_AddNumberToObject(row, "region", 0);
        cJSON_AddItemToObject(row, "params", cJSON_CreateIntArray(r.data(), static_cast<int>(r.size())));
        cJSON_AddItemToArray(tab, row);
    }
    cJSON_ReplaceItemInObjectCaseSensitive(knee, "tab", tab);
    if (f.model == "imx415" && f.hdrMode == SENSOR_HDR_MODE_NORMAL) {
        cJSON *speed = Item(ae, "aeConvSpeedParam");
        for (const conv_speed_t &s : k_imx415ConvSpeed) {
            if (Item(speed, s.key) == nullptr) {
                if (error != nullptr) *error = f.model + "/" + f.file + ": no aeConvSpeedParam." + s.key;
                return "";
            }
            cJSON_ReplaceItemInObjectCaseSensitive(speed, s.key, cJSON_CreateNumber(s.value));
        }
    }
    char *printed = cJSON_Print(t.get());
    std::string out = printed != nullptr ? printed : "";
    cJSON_free(printed);
    return out;
}
