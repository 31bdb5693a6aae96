// The simulated scene: chart, illuminant, luminance, focus distance and flicker.
#include "scene/sim_scene.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <tuple>
#include <vector>

#include "isp/sim_dma.h"
#include "sim_node.h"

namespace {

// Linear reflectances of the 24 patches of a colour checker, row by row.
constexpr double k_checker[24][3] = {
    {0.172, 0.084, 0.058}, {0.545, 0.299, 0.221}, {0.125, 0.198, 0.336}, {0.107, 0.150, 0.052},
    {0.236, 0.216, 0.440}, {0.133, 0.514, 0.411}, {0.680, 0.201, 0.026}, {0.074, 0.108, 0.390},
    {0.536, 0.086, 0.121}, {0.100, 0.040, 0.146}, {0.337, 0.505, 0.049}, {0.748, 0.363, 0.020},
    {0.032, 0.050, 0.289}, {0.066, 0.303, 0.065}, {0.440, 0.031, 0.040}, {0.800, 0.583, 0.010},
    {0.514, 0.086, 0.297}, {0.000, 0.243, 0.378}, {0.879, 0.885, 0.870}, {0.585, 0.594, 0.589},
    {0.358, 0.367, 0.365}, {0.191, 0.191, 0.191}, {0.088, 0.089, 0.089}, {0.031, 0.031, 0.032},
};
constexpr double k_surround = 0.2;
constexpr double k_border = 0.03;
constexpr double k_chartX0 = 0.1, k_chartX1 = 0.9, k_chartY0 = 0.15, k_chartY1 = 0.85;
constexpr double k_borderFrac = 0.1;   // of a patch cell, on each side
constexpr double k_focusWidth = SIM_SCENE_FOCUS_WIDTH;
constexpr double k_pi = 3.14159265358979323846;

// A step of the board's timeline.
struct scene_step {
    // Stream-ons and frames both count from 1. A step holds from this frame on, through later
    // stream-ons too, until the next step replaces it.
    u32 stream = 1;
    u32 frame = 1;
    double ev = 0;
    double colorTemperature = 0;  // 0: the scene's
    s32 focusPosition = -1;       // -1: the scene's
    double pan = 0;               // frame widths per frame the chart moves right
    bool hasTint = false;     // else the scene's
    double tint = 0;
    bool hasSecond = false;   // else the scene's
    // Read as the light in force only when hasSecond is true.
    sim_scene_light_t second;
    double secondShare = 0;
};

// The scene as configured, the steps that alter it over time, and a counter raised at each
// replacement so that holders of old samples can notice.
struct scene_state {
    sim_scene_t scene;
    std::vector<scene_step> timeline;
    u32 version = 0;
};

// The one shared scene. Each caller in this file holds Sim_Mutex while it uses the reference, and
// none keeps it past the lock. The object is made on first use and never deleted, so it outlives
// static destructors.
scene_state &State(void)
{
    static auto *state = new scene_state;
    return *state;
}

constexpr const char *k_chartError = "scene.chart must be \"colorchecker\", \"flat\", \"window\" or \"natural\"";

// Checks a whole scene and stops at the first bad value, with its message in *error.
// Sim_Scene_Parse and Sim_Scene_Test_Set both end up here, so a scene built by a test meets the
// same limits as one from a board file.
bool Valid(const sim_scene_t &s, std::string *error)
{
    auto fail = [&](const char *text) {
        *error = text;
        return false;
    };
    if (s.chart != SIM_CHART_COLORCHECKER && s.chart != SIM_CHART_FLAT && s.chart != SIM_CHART_WINDOW &&
        s.chart != SIM_CHART_NATURAL)
        return fail(k_chartError);
    // The ranges on doubles are written as "not inside" rather than "outside": each comparison
    // with NaN is false, so this form refuses NaN where "r < 0 || r > 1" would let it through.
    if (!(s.reflectance >= 0 && s.reflectance <= 1)) return fail("scene.reflectance must be from 0 to 1");
    if (!(s.colorTemperature >= 1500 && s.colorTemperature <= 15000))
        return fail("scene.colorTemperature must be from 1500 to 15000 kelvin");
    if (!(s.luminance >= 0 && s.luminance <= 1e6)) return fail("scene.luminance must be from 0 to 1000000");
    if (s.focusPosition < 0 || s.focusPosition > 1023) return fail("scene.focusPosition must be from 0 to 1023");
    if (s.flickerHz != 0 && s.flickerHz != 50 && s.flickerHz != 60) return fail("scene.flicker must be 0, 50 or 60");
    if (!(s.flickerDepth >= 0 && s.flickerDepth <= 1)) return fail("scene.flickerDepth must be from 0 to 1");
    if (!(s.noise >= 0 && s.noise <= 1023)) return fail("scene.noise must be from 0 to 1023");
    if (!(s.k > 0 && s.k <= 1e9)) return fail("scene.k must be above 0");
    if (!(s.windowRadiance > 0 && s.windowRadiance <= 1e6)) return fail("scene.windowRadiance must be from 0 to 1000000");
    if (!(s.haze >= 0 && s.haze <= 1)) return fail("scene.haze must be from 0 to 1");
    if (!(s.tint >= -0.05 && s.tint <= 0.05)) return fail("scene.tint must be from -0.05 to 0.05");
    if (!(s.secondShare >= 0 && s.secondShare <= 1)) return fail("scene.secondLight.share must be from 0 to 1");
    if (!(s.secondLight.colorTemperature >= 1500 && s.secondLight.colorTemperature <= 15000))
        return fail("scene.secondLight.colorTemperature must be from 1500 to 15000 kelvin");
    if (!(s.secondLight.tint >= -0.05 && s.secondLight.tint <= 0.05))
        return fail("scene.secondLight.tint must be from -0.05 to 0.05");
    if (!(std::fabs(s.panOffset) <= 1e6)) return fail("scene.panOffset must be a number from -1000000 to 1000000");
    for (double r : s.cardReflectance)
        if (!(r >= 0 && r <= 1)) return fail("scene.reflectance must be from 0 to 1");
    // Has to come before the loop, which uses patchCount as its bound into the patches array.
    if (s.patchCount > SIM_SCENE_PATCH_MAX) return fail("scene.patches: at most 8 patches");
    for (u32 i = 0; i < s.patchCount; ++i) {
        const sim_scene_patch_t &p = s.patches[i];
        for (double v : p.rect)
            if (!(v >= 0 && v <= 1)) return fail("scene.patches: rect values must be from 0 to 1");
        if (!(p.rect[0] < p.rect[2] && p.rect[1] < p.rect[3])) return fail("scene.patches: rect must be [x0, y0, x1, y1] with x0 < x1 and y0 < y1");
        for (double r : p.reflectance)
            if (!(r >= 0 && r <= 1)) return fail("scene.patches: reflectance must be from 0 to 1");
        if (!(p.luminance >= 0 && p.luminance <= 1000)) return fail("scene.patches: luminance must be from 0 to 1000");
        // -1 is accepted here because it marks a patch that takes the scene's focus;
        // Sim_Scene_Focus_At resolves it. In JSON a patch leaves the key out instead, and
        // Patches_Parse refuses an explicit -1.
        if (p.focusPosition < -1 || p.focusPosition > 1023) return fail("scene.patches: focusPosition must be from 0 to 1023");
    }
    return true;
}

// Reads one optional number. An absent key succeeds and leaves *out alone, so the caller puts the
// default there beforehand; only a present value of the wrong kind, or one that is not finite,
// fails.
bool Number(const cJSON *obj, const char *key, double *out, std::string *error)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (v == nullptr) return true;
    if (!cJSON_IsNumber(v) || !std::isfinite(v->valuedouble)) {
        *error = std::string("scene.") + key + " must be a number";
        return false;
    }
    *out = v->valuedouble;
    return true;
}

// A JSON array of n numbers into out; false when it is not one.
bool Numbers(const cJSON *a, double *out, int n)
{
    if (!cJSON_IsArray(a) || cJSON_GetArraySize(a) != n) return false;
    int i = 0;
    for (const cJSON *e = a->child; e != nullptr; e = e->next, ++i) {
        if (!cJSON_IsNumber(e) || !std::isfinite(e->valuedouble)) return false;
        // Elements are stored as they are checked, so a bad third element leaves the first two
        // already overwritten. Callers pass storage they drop on failure.
        out[i] = e->valuedouble;
    }
    return true;
}

// The "patches" array of a scene object (absent: none); the values are checked by Valid.
bool Patches_Parse(const cJSON *obj, sim_scene_t *s, std::string *error)
{
    const cJSON *a = cJSON_GetObjectItemCaseSensitive(obj, "patches");
    if (a == nullptr) return true;
    auto fail = [&](const char *text) {
        *error = text;
        return false;
    };
    if (!cJSON_IsArray(a)) return fail("scene.patches must be an array of patches");
    // Checked before any patch is stored, which keeps the write at the end of the loop inside the
    // fixed array.
    if (cJSON_GetArraySize(a) > static_cast<int>(SIM_SCENE_PATCH_MAX)) return fail("scene.patches: at most 8 patches");
    s->patchCount = 0;
    for (const cJSON *e = a->child; e != nullptr; e = e->next) {
        if (!cJSON_IsObject(e)) return fail("scene.patches: patches must be objects");
        // A fresh patch for each element: an absent luminance or focusPosition keeps what the type
        // starts with, not the value of the patch before.
        sim_scene_patch_t p;
        if (!Numbers(cJSON_GetObjectItemCaseSensitive(e, "rect"), p.rect, 4))
            return fail("scene.patches: rect must be [x0, y0, x1, y1]");
        const cJSON *refl = cJSON_GetObjectItemCaseSensitive(e, "reflectance");
        const cJSON *skin = cJSON_GetObjectItemCaseSensitive(e, "skin");
        // True when both are absent or both are present, so exactly one source of colour gets
        // through.
        if ((refl == nullptr) == (skin == nullptr))
            return fail("scene.patches: each patch needs either a reflectance or a skin");
        if (refl != nullptr && !Numbers(refl, p.reflectance, 3))
            return fail("scene.patches: reflectance must be [R, G, B]");
        if (skin != nullptr) {
            const char *name = cJSON_IsString(skin) ? skin->valuestring : nullptr;
            if (name == nullptr || (std::string(name) != "light" && std::string(name) != "dark"))
                return fail("scene.patches: skin must be \"light\" or \"dark\"");
            Sim_Scene_Skin(std::string(name) == "light", p.reflectance);
        }
        const cJSON *lum = cJSON_GetObjectItemCaseSensitive(e, "luminance");
        if (lum != nullptr) {
            if (!cJSON_IsNumber(lum) || !std::isfinite(lum->valuedouble)) return fail("scene.patches: luminance must be a number");
            p.luminance = lum->valuedouble;
        }
        const cJSON *focus = cJSON_GetObjectItemCaseSensitive(e, "focusPosition");
        if (focus != nullptr) {
            // Anything but a number becomes -1, so the range test below refuses it with the same
            // message as a value out of range.
            const double v = cJSON_IsNumber(focus) ? focus->valuedouble : -1.0;
            if (!(v >= 0 && v <= 1023) || v != std::floor(v))
                return fail("scene.patches: focusPosition must be a whole number from 0 to 1023");
            p.focusPosition = static_cast<s32>(v);
        }
        s->patches[s->patchCount++] = p;
    }
    return true;
}

// A "secondLight" object (absent: none, *has false); its values are checked by Valid.
bool Second_Light_Parse(const cJSON *obj, const char *where, bool *has, sim_scene_light_t *light, double *share,
                        std::string *error)
{
    // A null obj counts as an absent key. Both the scene and each timeline step are read through
    // here; `where` only sets the start of the messages.
    const cJSON *o = obj != nullptr ? cJSON_GetObjectItemCaseSensitive(obj, "secondLight") : nullptr;
    *has = o != nullptr;
    if (o == nullptr) return true;
    if (!cJSON_IsObject(o)) {
        *error = std::string(where) + ".secondLight must be an object";
        return false;
    }
    // Unknown keys are refused here, so a misspelt optional "tint" is reported and not silently
    // read as 0.
    for (const cJSON *m = o->child; m != nullptr; m = m->next) {
        const std::string key = m->string != nullptr ? m->string : "";
        if (key != "colorTemperature" && key != "tint" && key != "share") {
            *error = std::string(where) + ".secondLight: unknown key \"" + key + "\" (colorTemperature, tint, share)";
            return false;
        }
        if (!cJSON_IsNumber(m) || !std::isfinite(m->valuedouble)) {
            *error = std::string(where) + ".secondLight." + key + " must be a number";
            return false;
        }
    }
    const cJSON *k = cJSON_GetObjectItemCaseSensitive(o, "colorTemperature");
    const cJSON *t = cJSON_GetObjectItemCaseSensitive(o, "tint");
    const cJSON *sh = cJSON_GetObjectItemCaseSensitive(o, "share");
    // The temperature and the share have no default; only the tint may be left out, and is then 0.
    if (k == nullptr || sh == nullptr) {
        *error = std::string(where) + ".secondLight needs a colorTemperature and a share";
        return false;
    }
    light->colorTemperature = k->valuedouble;
    light->tint = t != nullptr ? t->valuedouble : 0.0;
    *share = sh->valuedouble;
    return true;
}

// The "timeline" array of a scene object (absent: none).
bool Timeline_Parse(const cJSON *obj, std::vector<scene_step> *out, std::string *error)
{
    // The result is either the whole timeline or nothing: it is emptied here and again on each
    // failure path.
    out->clear();
    const cJSON *t = obj != nullptr ? cJSON_GetObjectItemCaseSensitive(obj, "timeline") : nullptr;
    if (t == nullptr) return true;
    auto fail = [&](const char *text) {
        *error = text;
        out->clear();
        return false;
    };
    if (!cJSON_IsArray(t)) return fail("scene.timeline must be an array of steps");
    for (const cJSON *e = t->child; e != nullptr; e = e->next) {
        if (!cJSON_IsObject(e)) return fail("scene.timeline steps must be objects");
        // kelvin 0 and focus -1 stand for "not given" and are stored that way in the step;
        // Sim_Scene_At then keeps the scene's own value.
        double stream = 1, frame = 1, ev = 0, kelvin = 0, focus = -1, pan = 0, tint = 0;
        if (!Number(e, "stream", &stream, error) || !Number(e, "frame", &frame, error) || !Number(e, "ev", &ev, error) ||
            !Number(e, "colorTemperature", &kelvin, error) || !Number(e, "focusPosition", &focus, error) ||
            !Number(e, "pan", &pan, error) || !Number(e, "tint", &tint, error)) {
            *error = "scene.timeline: " + *error;
            out->clear();
            return false;
        }
        bool hasSecond = false;
        sim_scene_light_t second;
        double share = 0;
        if (!Second_Light_Parse(e, "scene.timeline", &hasSecond, &second, &share, error)) {
            out->clear();
            return false;
        }
        if (!(tint >= -0.05 && tint <= 0.05)) return fail("scene.timeline: tint must be from -0.05 to 0.05");
        if (hasSecond && !(share >= 0 && share <= 1 && second.colorTemperature >= 1500 && second.colorTemperature <= 15000 &&
                           second.tint >= -0.05 && second.tint <= 0.05))
            return fail("scene.timeline: secondLight needs a colorTemperature from 1500 to 15000, a tint from -0.05 to "
                        "0.05 and a share from 0 to 1");
        // Tested while still doubles, since converting a fraction would drop it silently and
        // converting a value outside the range of u32 is undefined.
        if (stream != std::floor(stream) || stream < 1 || stream > 1e6 || frame != std::floor(frame) || frame < 1 ||
            frame > 1e9)
            return fail("scene.timeline: stream and frame must be whole numbers from 1");
        // The step scales luminance by 2^ev, so the limits are a factor of about a thousand
        // million either way.
        if (!(ev >= -30 && ev <= 30)) return fail("scene.timeline: ev must be from -30 to 30");
        // Presence is looked up again because an explicit 0 equals the "not given" mark. Without
        // this, "colorTemperature": 0 would pass as an absent key; the focusPosition test below
        // does the same for -1.
        if (cJSON_GetObjectItemCaseSensitive(e, "colorTemperature") != nullptr && !(kelvin >= 1500 && kelvin <= 15000))
            return fail("scene.timeline: colorTemperature must be from 1500 to 15000");
        if (cJSON_GetObjectItemCaseSensitive(e, "focusPosition") != nullptr &&
            (focus != std::floor(focus) || focus < 0 || focus > 1023))
            return fail("scene.timeline: focusPosition must be a whole number from 0 to 1023");
        if (!(pan >= -0.5 && pan <= 0.5)) return fail("scene.timeline: pan must be from -0.5 to 0.5");
        scene_step step;
        step.stream = static_cast<u32>(stream);
        step.frame = static_cast<u32>(frame);
        step.ev = ev;
        step.colorTemperature = kelvin;
        step.focusPosition = static_cast<s32>(focus);
        step.pan = pan;
        // A tint of 0 is a real value, so it needs a flag where temperature and focus can use a
        // mark outside their range.
        step.hasTint = cJSON_GetObjectItemCaseSensitive(e, "tint") != nullptr;
        step.tint = tint;
        step.hasSecond = hasSecond;
        step.second = second;
        step.secondShare = share;
        // Strictly rising order, with no two steps on the same frame. Sim_Scene_At,
        // Sim_Scene_Version_At and Pan_Offset stop at the first step that lies ahead, so one out
        // of order would hide those after it.
        if (!out->empty() && (step.stream < out->back().stream ||
                              (step.stream == out->back().stream && step.frame <= out->back().frame)))
            return fail("scene.timeline: steps must be in order of stream and frame");
        out->push_back(step);
    }
    return true;
}

// How far the chart has moved by frame `frame` of the `stream`-th stream-on (lock held): each frame
// of this stream-on from 1 to `frame` moves it by the pan in force at that frame.
double Pan_Offset(const std::vector<scene_step> &timeline, u32 stream, u32 frame)
{
    double offset = 0, rate = 0;
    u32 from = 1;  // the first frame of this stream-on at the rate in force
    for (const scene_step &step : timeline) {
        if (step.stream > stream || (step.stream == stream && step.frame > frame)) break;
        if (step.stream == stream) {
            // The unsigned difference cannot go below zero: frames start at 1 and rise strictly
            // within a stream-on. The old rate is settled up to the frame before this step, whose
            // own frame already moves at the new rate.
            offset += rate * (step.frame - from);
            from = step.frame;
        }
        rate = step.pan;
    }
    offset += rate * (frame + 1.0 - from);
    // Keeps only the part within one frame width, as the chart repeats sideways: an offset of
    // -0.25 becomes 0.75.
    return offset - std::floor(offset);
}

}  // namespace

// Turns a scene object into a checked sim_scene_t. It works on a local copy, so *out is untouched
// on failure, and a null obj gives the defaults. It uses no shared state and needs no lock. The
// "timeline" key is not read here; Sim_Scene_Start parses that separately.
s32 Sim_Scene_Parse(const cJSON *obj, sim_scene_t *out, std::string *error)
{
    sim_scene_t s;
    if (obj == nullptr) {
        *out = s;
        return 0;
    }
    if (!cJSON_IsObject(obj)) {
        *error = "scene must be an object";
        return -EINVAL;
    }
    const cJSON *chart = cJSON_GetObjectItemCaseSensitive(obj, "chart");
    if (chart != nullptr) {
        if (!cJSON_IsString(chart) || chart->valuestring == nullptr) {
            *error = k_chartError;
            return -EINVAL;
        }
        std::string name = chart->valuestring;
        if (name == "colorchecker") {
            s.chart = SIM_CHART_COLORCHECKER;
        } else if (name == "flat") {
            s.chart = SIM_CHART_FLAT;
        } else if (name == "window") {
            s.chart = SIM_CHART_WINDOW;
        } else if (name == "natural") {
            s.chart = SIM_CHART_NATURAL;
        } else {
            *error = k_chartError;
            return -EINVAL;
        }
    }
    // Both are integers in the scene but are read as doubles, so that 50.5 is refused and not cut
    // to 50. They start from the defaults, which pass through unchanged when the keys are absent.
    double focus = s.focusPosition, flicker = s.flickerHz;
    const cJSON *refl = cJSON_GetObjectItemCaseSensitive(obj, "reflectance");
    // An array gives the card a colour of its own and sets cardColoured; otherwise the key is a
    // single grey value, or absent.
    if (cJSON_IsArray(refl)) {
        if (!Numbers(refl, s.cardReflectance, 3)) {
            *error = "scene.reflectance must be a number or [R, G, B]";
            return -EINVAL;
        }
        s.cardColoured = true;
    } else if (!Number(obj, "reflectance", &s.reflectance, error)) {
        return -EINVAL;
    }
    if (!Patches_Parse(obj, &s, error)) return -EINVAL;
    // The flag is not needed afterwards: for the scene itself the share decides, and
    // Sim_Scene_Light leaves the second light out when that is 0.
    bool hasSecond = false;
    if (!Second_Light_Parse(obj, "scene", &hasSecond, &s.secondLight, &s.secondShare, error)) return -EINVAL;
    if (!Number(obj, "colorTemperature", &s.colorTemperature, error) || !Number(obj, "tint", &s.tint, error) ||
        !Number(obj, "luminance", &s.luminance, error) || !Number(obj, "focusPosition", &focus, error) ||
        !Number(obj, "flicker", &flicker, error) || !Number(obj, "flickerDepth", &s.flickerDepth, error) ||
        !Number(obj, "noise", &s.noise, error) || !Number(obj, "k", &s.k, error) ||
        !Number(obj, "windowRadiance", &s.windowRadiance, error) || !Number(obj, "haze", &s.haze, error))
        return -EINVAL;
    if (focus != std::floor(focus) || focus < 0 || focus > 1023) {
        *error = "scene.focusPosition must be from 0 to 1023";
        return -EINVAL;
    }
    if (flicker != 0 && flicker != 50 && flicker != 60) {
        *error = "scene.flicker must be 0, 50 or 60";
        return -EINVAL;
    }
    s.focusPosition = static_cast<s32>(focus);
    s.flickerHz = static_cast<u32>(flicker);
    // The steps above check mainly kinds and shapes; the remaining ranges, those of patches and
    // the second light included, are checked here before the result is handed out.
    if (!Valid(s, error)) return -EINVAL;
    *out = s;
    return 0;
}

// The scene's light at a point (and what follows from it below) is sampled for every statistics
// cell and output pixel the simulated hardware computes: like its pixel loops, not recorded under
// ThreadSanitizer (these read only the scene they are handed).
SIM_PIXEL_LOOP void Sim_Scene_Illuminant(double colorTemperature, double rgb[3])
{
    // A sensor's raw response: red falls and blue rises with the temperature; at 6500 K the
    // white-balance gains come out near 2.0 and 1.7.
    const double t = colorTemperature / 6500.0;
    // At 3250 K, t is 0.5: red rises to about 1.15 and blue falls to about 0.26. Green stays 1 at
    // any temperature, so the other two are relative to it.
    rgb[0] = 0.5 * std::pow(t, -1.2);
    rgb[1] = 1.0;
    rgb[2] = 0.6 * std::pow(t, 1.2);
}

SIM_PIXEL_LOOP void Sim_Scene_Light(const sim_scene_t &scene, double rgb[3])
{
    // Off the locus: the green response of the light of its temperature, raised or lowered.
    auto light = [](double kelvin, double tint, double out[3]) {
        Sim_Scene_Illuminant(kelvin, out);
        // The accepted tints of -0.05 to 0.05 scale green by 0.6 to 1.4; red and blue stay as they
        // are.
        out[1] *= 1.0 + 8.0 * tint;
    };
    light(scene.colorTemperature, scene.tint, rgb);
    if (scene.secondShare <= 0) return;
    double second[3];
    light(scene.secondLight.colorTemperature, scene.secondLight.tint, second);
    // A weighted mean per channel: a share of 0.25 takes three quarters of the first light and one
    // quarter of the second, and a share of 1 leaves only the second.
    for (int c = 0; c < 3; ++c) rgb[c] = (1.0 - scene.secondShare) * rgb[c] + scene.secondShare * second[c];
}

namespace {

// ---- The natural scene ----

u32 Hash(u32 x, u32 y, u32 salt)
{
    // Multiplication binds tighter than ^, so each coordinate is spread over the word before they
    // are combined. Unsigned arithmetic wraps, and there is no seed from outside, so the picture
    // is the same in each run.
    u32 h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ salt * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    return h ^ (h >> 15);
}

// Smooth value noise (0..1) at texel (x, y) on a lattice of `cell` texels.
double Value_Noise(u32 x, u32 y, u32 cell, u32 salt)
{
    // Hashes the four lattice corners round the texel and blends between them. The weight 3f^2 -
    // 2f^3 has no slope at either end, so lattice lines do not show as creases. With cell 48 and x
    // = 60, cx is 1, fx is 0.25 and sx is about 0.156.
    const u32 cx = x / cell, cy = y / cell;
    const double fx = static_cast<double>(x % cell) / cell, fy = static_cast<double>(y % cell) / cell;
    auto v = [&](u32 i, u32 j) { return (Hash(cx + i, cy + j, salt) & 0xFFFFu) / 65535.0; };
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double top = v(0, 0) + (v(1, 0) - v(0, 0)) * sx, bottom = v(0, 1) + (v(1, 1) - v(0, 1)) * sx;
    return top + (bottom - top) * sy;
}

// The palette: 64 shades each of leaf green, two thread colours of the fabric, and the page's
// greys from ink to paper.
constexpr u32 k_shades = 64;
// First index of each group of 64. The last one ends at 3 * 64 + 63 = 255, so any index fits the
// u8 of a texel; another group or more shades would not.
enum : u32 { k_leaf = 0, k_warp = k_shades, k_weft = 2 * k_shades, k_page = 3 * k_shades };

struct natural_scene {
    std::vector<u8> texel;  // palette index of each texel, row by row
    double palette[4 * k_shades][3] = {};
};

// Rounds a brightness to 0..63: 0.5 gives 32. The clamp is what lets callers add grain freely,
// since a result past either end would land in the neighbouring colour group.
u8 Shade(double v) { return static_cast<u8>(std::clamp(v, 0.0, 1.0) * (k_shades - 1) + 0.5); }

const natural_scene &Natural(void)
{
    // Built once, on the first call, and kept for the life of the process. The language makes
    // other threads wait while a static local is being initialised, so no lock is needed and later
    // reads share it unchanged.
    static const natural_scene *scene = [] {
        auto *n = new natural_scene;
        constexpr double leaf[3] = {0.10, 0.32, 0.06}, warp[3] = {0.55, 0.12, 0.10}, weft[3] = {0.12, 0.20, 0.50};
        for (u32 k = 0; k < k_shades; ++k) {
            const double t = static_cast<double>(k) / (k_shades - 1);
            for (u32 c = 0; c < 3; ++c) {
                // Shade 0 is 0.15 of the base colour and shade 63 is 1.75 of it, so leaf green
                // runs from 0.048 to 0.56.
                n->palette[k_leaf + k][c] = leaf[c] * (0.15 + 1.6 * t);
                n->palette[k_warp + k][c] = warp[c] * (0.3 + 1.1 * t);
                n->palette[k_weft + k][c] = weft[c] * (0.3 + 1.1 * t);
                n->palette[k_page + k][c] = 0.03 + 0.82 * t;
            }
        }
        constexpr u32 w = SIM_SCENE_NATURAL_W, h = SIM_SCENE_NATURAL_H;
        n->texel.resize(static_cast<size_t>(w) * h);
        for (u32 y = 0; y < h; ++y) {
            u8 *row = n->texel.data() + static_cast<size_t>(y) * w;
            for (u32 x = 0; x < w; ++x) {
                // Per-texel noise of 0 to 255, centred on 128 where it is used. The divisor sets
                // its strength: 2048 gives about 0.06 either way on leaves, 1024 twice that on
                // fabric.
                const u32 grain = Hash(x, y, 7) & 0xFFu;
                if (y < h / 3) {
                    // Leaves: blobs of light and shade at three sizes, dark gaps between them, veins.
                    const double v = 0.5 * Value_Noise(x, y, 48, 1) + 0.3 * Value_Noise(x, y, 12, 2) + 0.2 * Value_Noise(x, y, 4, 3);
                    // Everything under 0.38 drops to one dark level, which gives the gaps a hard
                    // edge instead of a smooth fade.
                    const double gap = v < 0.38 ? 0.1 : v;
                    row[x] = static_cast<u8>(k_leaf + Shade(gap + (grain - 128.0) / 2048.0));
                } else if (y < 2 * h / 3) {
                    // A twill: threads four texels wide, warp over weft on a diagonal step, each
                    // thread's brightness rising to its middle, with slubs along it.
                    const u32 tx = x / 4, ty = y / 4;
                    // Two of every four crossings show the warp, and the pattern shifts by one
                    // thread from row to row, which makes the diagonal. The thread on top also
                    // decides whether x or y runs across it.
                    const bool warpUp = (tx + ty) % 4 < 2;
                    const u32 across = warpUp ? x % 4 : y % 4;
                    const double thread = 0.55 + 0.15 * (across == 1 || across == 2) + 0.2 * Value_Noise(x, y, 16, warpUp ? 4 : 5);
                    row[x] = static_cast<u8>((warpUp ? k_warp : k_weft) + Shade(thread + (grain - 128.0) / 1024.0));
                } else {
                    // Lines of text: glyphs of 5 x 7 cells (each cell 2 texels) on 14 x 20 texels,
                    // dark ink on paper with grain and a slow shading.
                    const u32 line = (y - 2 * h / 3) / 20, ly = (y - 2 * h / 3) % 20, glyph = x / 14, gx = x % 14;
                    // Leaves 10 x 14 texels for 5 x 7 cells of 2 texels, with a margin round them.
                    // Each ninth glyph place stays empty, as a gap between words.
                    const bool inGlyph = gx >= 2 && gx < 12 && ly >= 3 && ly < 17 && glyph % 9 != 8;
                    // Both texel coordinates are halved, so a whole cell gets one answer; about
                    // one cell in four is ink. Adding 5 per glyph and 7 per line gives each cell
                    // its own hash input, so glyphs do not repeat in a regular pattern.
                    const bool ink = inGlyph && (Hash((gx - 2) / 2 + 5 * glyph, (ly - 3) / 2 + 7 * line, 6) & 3u) == 0;
                    const double paper = 0.9 - 0.1 * Value_Noise(x, y, 96, 8) + (grain - 128.0) / 3072.0;
                    row[x] = static_cast<u8>(k_page + Shade(ink ? 0.05 + (grain & 15u) / 255.0 : paper));
                }
            }
        }
        return n;
    }();
    return *scene;
}

void Natural_Reflectance(double x, double y, double rgb[3])
{
    const natural_scene &n = Natural();
    // Points outside the frame take the nearest edge texel. Point_Detail does sample a little past
    // the right and bottom edges, and a negative double must not be converted to unsigned.
    const u32 tx = std::min<u32>(static_cast<u32>(std::max(x, 0.0) * SIM_SCENE_NATURAL_W), SIM_SCENE_NATURAL_W - 1);
    const u32 ty = std::min<u32>(static_cast<u32>(std::max(y, 0.0) * SIM_SCENE_NATURAL_H), SIM_SCENE_NATURAL_H - 1);
    const double *p = n.palette[n.texel[static_cast<size_t>(ty) * SIM_SCENE_NATURAL_W + tx]];
    rgb[0] = p[0];
    rgb[1] = p[1];
    rgb[2] = p[2];
}

}  // namespace

namespace {

SIM_PIXEL_LOOP void Chart_Reflectance(const sim_scene_t &scene, double x, double y, double rgb[3])
{
    if (scene.panOffset != 0) {
        // The chart moves right, so the point is looked up that much further left and wrapped:
        // with an offset of 0.3, x = 0.1 reads the chart at 0.8.
        x -= scene.panOffset;
        x -= std::floor(x);
    }
    if (scene.chart == SIM_CHART_WINDOW && y < SIM_SCENE_WINDOW_HEIGHT) {
        // A radiance, not a reflectance: it may be far above 1. Below the window this chart falls
        // through to the same card as the flat one.
        rgb[0] = rgb[1] = rgb[2] = scene.windowRadiance;
        return;
    }
    if (scene.chart == SIM_CHART_NATURAL) {
        Natural_Reflectance(x, y, rgb);
        return;
    }
    if (scene.chart == SIM_CHART_FLAT || scene.chart == SIM_CHART_WINDOW) {
        for (int c = 0; c < 3; ++c) rgb[c] = scene.cardColoured ? scene.cardReflectance[c] : scene.reflectance;
        return;
    }
    if (x < k_chartX0 || x >= k_chartX1 || y < k_chartY0 || y >= k_chartY1) {
        rgb[0] = rgb[1] = rgb[2] = k_surround;
        return;
    }
    // Position in cells: the whole part picks the patch and the fraction the place inside it. At
    // (0.3, 0.25), cx is 1.5 and cy about 0.57, so column 1 of row 0, well inside the border.
    const double cx = (x - k_chartX0) / (k_chartX1 - k_chartX0) * 6.0;
    const double cy = (y - k_chartY0) / (k_chartY1 - k_chartY0) * 4.0;
    const int col = static_cast<int>(cx), row = static_cast<int>(cy);
    const double fx = cx - col, fy = cy - row;
    if (fx < k_borderFrac || fx > 1 - k_borderFrac || fy < k_borderFrac || fy > 1 - k_borderFrac) {
        rgb[0] = rgb[1] = rgb[2] = k_border;
        return;
    }
    // The limits on row and column guard the table against rounding that could bring a point just
    // inside the right or bottom edge to exactly 6 or 4.
    const double *p = k_checker[(row < 3 ? row : 3) * 6 + (col < 5 ? col : 5)];
    rgb[0] = p[0];
    rgb[1] = p[1];
    rgb[2] = p[2];
}

}  // namespace

SIM_PIXEL_LOOP void Sim_Scene_Reflectance(const sim_scene_t &scene, double x, double y, double rgb[3])
{
    // The order matters: chart first, then the patch over it, haze last so that it veils patches
    // too. A haze of 0.2 turns 0.03 into 0.124 and 0.88 into 0.804. Only the chart lookup applies
    // panOffset, so patches stay in place while the chart moves behind them.
    Chart_Reflectance(scene, x, y, rgb);
    // From the last patch to the first, ending at the first hit: where patches overlap, the later
    // one in the list is on top. This form of the loop also handles a count of 0 with an unsigned
    // index.
    for (u32 i = scene.patchCount; i-- > 0;) {
        const sim_scene_patch_t &p = scene.patches[i];
        if (x >= p.rect[0] && x < p.rect[2] && y >= p.rect[1] && y < p.rect[3]) {
            for (int c = 0; c < 3; ++c) rgb[c] = p.reflectance[c] * p.luminance;
            break;
        }
    }
    // Fog: a veil of mid grey over the whole scene, lifting the darks and dimming the lights.
    if (scene.haze > 0)
        for (u32 c = 0; c < 3; ++c) rgb[c] = (1.0 - scene.haze) * rgb[c] + scene.haze * 0.5;
}

// The factor on the light averaged over an exposure of `exposure` seconds that finishes at time
// `end`. It stays within 1 plus or minus flickerDepth.
SIM_PIXEL_LOOP double Sim_Scene_Flicker(const sim_scene_t &scene, double end, double exposure)
{
    if (scene.flickerHz == 0 || scene.flickerDepth <= 0) return 1.0;
    // The light follows the mains' rectified wave: a line at twice the mains frequency.
    const double w = 2.0 * k_pi * 2.0 * scene.flickerHz;
    // For an exposure of practically nothing the mean below would divide by almost zero; its limit
    // is the value of the wave at that moment.
    if (exposure <= 1e-9) return 1.0 + scene.flickerDepth * std::cos(w * end);
    // The exact mean of the cosine over the exposure, from its integral. At 50 Hz the light
    // repeats every 10 ms, so an exposure of 10 ms, or a whole multiple, gives a mean of 0 and a
    // steady factor of 1; other lengths vary with `end`.
    const double mean = (std::sin(w * end) - std::sin(w * (end - exposure))) / (w * exposure);
    return 1.0 + scene.flickerDepth * mean;
}

double Sim_Scene_Sharpness(const sim_scene_t &scene, s32 lensPosition)
{
    if (lensPosition < 0) return 1.0;  // fixed focus
    // One focus width away from the scene's focus halves the sharpness, two widths leave 0.2. This
    // is for the scene's focus alone; Sim_Scene_Focus_Measure takes the focus of patches into
    // account point by point.
    const double d = Sim_Scene_Focus_Steps(scene.focusPosition, lensPosition) / k_focusWidth;
    return 1.0 / (1.0 + d * d);
}

// The same search order and the same half-open edges as in Sim_Scene_Reflectance, so the focus
// belongs to the patch that is seen at the point. Change both together.
s32 Sim_Scene_Focus_At(const sim_scene_t &scene, double x, double y)
{
    for (u32 i = scene.patchCount; i-- > 0;) {
        const sim_scene_patch_t &p = scene.patches[i];
        if (x >= p.rect[0] && x < p.rect[2] && y >= p.rect[1] && y < p.rect[3])
            return p.focusPosition >= 0 ? p.focusPosition : scene.focusPosition;
    }
    return scene.focusPosition;
}

// The green reflectance's change over a 256th of the frame across and down from a point.
SIM_PIXEL_LOOP double Point_Detail(const sim_scene_t &scene, double x, double y)
{
    constexpr double step = 1.0 / 256.0;
    double a[3], b[3], c[3];
    // Works on reflectance, before any illuminant or scene luminance, so an even area gives 0
    // whatever the light. Each call costs three full lookups.
    Sim_Scene_Reflectance(scene, x, y, a);
    Sim_Scene_Reflectance(scene, x + step, y, b);
    Sim_Scene_Reflectance(scene, x, y + step, c);
    return std::fabs(a[1] - b[1]) + std::fabs(a[1] - c[1]);
}

SIM_PIXEL_LOOP double Sim_Scene_Focus_Measure(const sim_scene_t &scene, double x0, double y0, double x1, double y1,
                                              s32 lensPosition)
{
    constexpr int n = 8;
    // A little detail everywhere. Without it an even area would measure 0 at each lens position;
    // with it the result is 0.002 * sharp there, which still peaks at the right focus.
    constexpr double k_texture = 0.002;
    double sum = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // The middle of each of 8 x 8 equal parts of the window, so no sample lies on its
            // edge.
            const double x = x0 + (x1 - x0) * (i + 0.5) / n, y = y0 + (y1 - y0) * (j + 0.5) / n;
            double sharp = 1.0;
            // A negative position means a lens with fixed focus, taken as sharp everywhere, as in
            // Sim_Scene_Sharpness.
            if (lensPosition >= 0) {
                const double d = Sim_Scene_Focus_Steps(Sim_Scene_Focus_At(scene, x, y), lensPosition) / k_focusWidth;
                sharp = 1.0 / (1.0 + d * d);
            }
            sum += (Point_Detail(scene, x, y) + k_texture) * sharp;
        }
    }
    return sum / (n * n);
}

// The same grid as Sim_Scene_Focus_Measure but without lens or added texture, so an even area
// gives exactly 0.
SIM_PIXEL_LOOP double Sim_Scene_Detail(const sim_scene_t &scene, double x0, double y0, double x1, double y1)
{
    constexpr int n = 8;
    double sum = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const double x = x0 + (x1 - x0) * (i + 0.5) / n, y = y0 + (y1 - y0) * (j + 0.5) / n;
            sum += Point_Detail(scene, x, y);
        }
    }
    return sum / (n * n);
}

// A copy taken under the lock, without the timeline: this is the scene as it was set.
sim_scene_t Sim_Scene_Current(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return State().scene;
}

// The scene as it stands at one frame of one stream-on, both counted from 1. The stored scene is
// not changed, so frames may be asked for in any order.
sim_scene_t Sim_Scene_At(u32 stream, u32 frame)
{
    sim_lock_guard_t lock(Sim_Mutex());
    sim_scene_t s = State().scene;
    double ev = 0, kelvin = 0;
    s32 focus = -1;
    const scene_step *last = nullptr;
    for (const scene_step &step : State().timeline) {
        if (step.stream > stream || (step.stream == stream && step.frame > frame)) break;
        // Each step replaces the one before and does not add to it: a step without "ev" goes back
        // to the scene's own luminance, and one without a temperature to the scene's own.
        ev = step.ev;
        kelvin = step.colorTemperature;
        focus = step.focusPosition;
        last = &step;
    }
    // Relative to the stored scene: with a luminance of 100, an ev of -2 gives 25.
    s.luminance *= std::exp2(ev);
    if (kelvin > 0) s.colorTemperature = kelvin;
    if (focus >= 0) s.focusPosition = focus;
    if (last != nullptr && last->hasTint) s.tint = last->tint;
    if (last != nullptr && last->hasSecond) {
        s.secondLight = last->second;
        s.secondShare = last->secondShare;
    }
    s.panOffset = Pan_Offset(State().timeline, stream, frame);
    return s;
}

u32 Sim_Scene_Version_At(u32 stream, u32 frame)
{
    sim_lock_guard_t lock(Sim_Mutex());
    // A timeline step that changes the light changes the scene's colours: a new version for
    // everything that keeps samples of it. A step without a light of its own takes the scene's
    // back, which is a change too when the step before had one.
    u32 steps = 0;
    // What counts as a change of light: temperature, tint and second light. Luminance and focus
    // are left out, so a step that changes only those does not raise the count; pan enters
    // separately below.
    auto light = [](const scene_step *st) {
        return st == nullptr ? std::make_tuple(0.0, false, 0.0, false, 0.0, 0.0, 0.0)
                             : std::make_tuple(st->colorTemperature, st->hasTint, st->tint, st->hasSecond,
                                               st->second.colorTemperature, st->second.tint, st->secondShare);
    };
    const scene_step *prev = nullptr;
    for (const scene_step &step : State().timeline) {
        if (step.stream > stream || (step.stream == stream && step.frame > frame)) break;
        // Counts changes, not steps: 3200 K, 3200 K again, then a step with no light of its own
        // makes 2.
        steps += light(&step) != light(prev) ? 1u : 0u;
        prev = &step;
    }
    // A moved chart is another picture: its offset (in 2^-32 of the frame width) scrambled into
    // the version, so no two offsets are likely to share one.
    const u32 pan = static_cast<u32>(Pan_Offset(State().timeline, stream, frame) * 4294967296.0);
    // The step count sits above the low 20 bits, clear of the scene's own counter while that is
    // small: version 3 after 2 changes is 0x200003. An offset of 0 leaves the number as it is.
    return (State().version + (steps << 20)) ^ (pan * 0x9E3779B1u);
}

// The coloured inside of a checker patch, numbered row by row from 0, without its border. Patch 0
// is x 0.1133 to 0.22 and y 0.1675 to 0.3075. The place is that of a chart that has not been
// panned.
bool Sim_Scene_Patch_Rect(u32 patch, double rect[4])
{
    if (patch >= 24) return false;
    const u32 row = patch / 6, col = patch % 6;
    const double cw = (k_chartX1 - k_chartX0) / 6.0, ch = (k_chartY1 - k_chartY0) / 4.0;
    rect[0] = k_chartX0 + (col + k_borderFrac) * cw;
    rect[1] = k_chartY0 + (row + k_borderFrac) * ch;
    rect[2] = k_chartX0 + (col + 1 - k_borderFrac) * cw;
    rect[3] = k_chartY0 + (row + 1 - k_borderFrac) * ch;
    return true;
}

bool Sim_Scene_Patch_Rect(const sim_scene_t &scene, u32 patch, double rect[4])
{
    if (patch < SIM_SCENE_PATCH_FIRST) return Sim_Scene_Patch_Rect(patch, rect);
    // Numbers from SIM_SCENE_PATCH_FIRST on name the scene's own patches, in list order. The
    // second limit below keeps the index inside the array even if patchCount is too large.
    const u32 i = patch - SIM_SCENE_PATCH_FIRST;
    if (i >= scene.patchCount || i >= SIM_SCENE_PATCH_MAX) return false;
    for (int k = 0; k < 4; ++k) rect[k] = scene.patches[i].rect[k];
    return true;
}

void Sim_Scene_Skin(bool light, double rgb[3])
{
    // Skin tones are the first two patches of the checker table: entry 1 is the light one, entry 0
    // the dark.
    const double *p = k_checker[light ? 1 : 0];
    for (int c = 0; c < 3; ++c) rgb[c] = p[c];
}

// The counter alone, which moves only when the scene is replaced; Sim_Scene_Version_At also takes
// in the timeline.
u32 Sim_Scene_Version(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return State().version;
}

s32 Sim_Scene_Start(const cJSON *sceneObj, const char *source)
{
    sim_lock_guard_t lock(Sim_Mutex());
    sim_scene_t s;
    std::string error;
    std::vector<scene_step> timeline;
    // Both parts are parsed into locals and stored only when both are good, so a refused board
    // leaves the earlier scene, timeline and version in force. A null object gives the default
    // scene and an empty timeline.
    if (Sim_Scene_Parse(sceneObj, &s, &error) != 0 || !Timeline_Parse(sceneObj, &timeline, &error)) {
        Sim_Print("board %s: %s", source, error.c_str());
        return -EINVAL;
    }
    State().scene = s;
    State().timeline = std::move(timeline);
    // Raised even when the new scene equals the old one, which costs holders of samples a refresh
    // but never leaves them with stale ones.
    State().version++;
    return 0;
}

// Replaces the scene only: the timeline stays and goes on applying its steps to the new scene. A
// refused scene changes nothing.
s32 Sim_Scene_Test_Set(const sim_scene_t &scene)
{
    std::string error;
    if (!Valid(scene, &error)) {
        Sim_Print("scene refused: %s", error.c_str());
        return -EINVAL;
    }
    sim_lock_guard_t lock(Sim_Mutex());
    State().scene = scene;
    State().version++;
    return 0;
}
