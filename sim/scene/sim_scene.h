#pragma once
// The scene the simulated sensors look at: a chart of reflectance patches lit by an illuminant of
// a colour temperature at a luminance, with a focus distance (the lens position at which it is
// sharp) and optional mains flicker. From the board file's "scene" object, for example
//   "scene": {"chart": "colorchecker", "colorTemperature": 5000, "luminance": 1.0,
//             "focusPosition": 0, "flicker": 50, "flickerDepth": 0.3, "noise": 2, "k": 8, "haze": 0}
// Every key is optional (defaults above; "chart": "flat" with "reflectance": 0.18 is a uniform
// grey card; "chart": "window" is that card below a bright window filling the top fifth of the
// frame, which clips at any exposure that shows the card; "chart": "natural" is a procedural picture
// with texture in every row: foliage in its top third, a woven fabric in the middle one and a page of
// text below). Tests change it while streaming through Sim_Scene_Test_Set.
// "patches" (up to SIM_SCENE_PATCH_MAX) are rectangles drawn over the chart, in place (the pan
// does not move them), later ones over earlier ones:
//   "patches": [{"rect": [0.4, 0.3, 0.6, 0.7], "skin": "light", "luminance": 0.25},
//               {"rect": [0.1, 0.1, 0.2, 0.2], "reflectance": [0.18, 0.18, 0.18]}]
// each with a reflectance triple or a "skin" ("light" or "dark", the colour checker's two skin
// patches), a luminance factor (default 1; a backlit face is darker than the light on the
// chart) and a "focusPosition" (0 to 1023; default the scene's): an object nearer or further than
// the chart, sharp at its own lens position whatever the timeline does to the scene's. Every surface
// has fine texture of its own besides its edges, so a plain patch also shows where it is sharp.
// The flat card's "reflectance" may be an [R, G, B] triple as well.
// The light need not lie on the Planckian locus, nor be one: "tint" (-0.05 to 0.05, default 0) is
// its distance from the locus (Duv), positive green, negative magenta: its green response is
// (1 + 8 x tint) times that of the Planckian light of its temperature. "secondLight":
// {"colorTemperature": 3000, "tint": 0, "share": 0.3} mixes in a second light (a temperature and
// tint of its own) as that share (0 to 1) of the light on the scene: the scene is lit by
// (1 - share) x the first light + share x the second. Keys other than these three are refused.
// A "timeline" of steps changes the luminance during a run, for a program run on a board file:
//   "timeline": [{"stream": 2, "frame": 1, "ev": -4}, {"stream": 2, "frame": 120, "ev": -2}]
// From frame "frame" (the camera's frame count, which restarts at every stream-on) of the camera's
// "stream"-th stream-on (both counted from 1; "stream" 1 when left out) the luminance is the scene's
// times 2^ev and, when the step has a "colorTemperature" (kelvin, 1500 to 15000), the light is of
// that temperature (else the scene's), when it has a "tint" the light is of that tint (else the
// scene's), when it has a "secondLight" that one is mixed in (else the scene's; a share of 0 takes
// it away), and when it has a "focusPosition" (0 to 1023) the subject
// is sharp at that lens position (else at the scene's), and when it has a "pan" (-0.5 to 0.5) the
// chart moves right by that fraction of the frame width on every frame from the step's on (left for
// a negative one), wrapping round, until a step without it (or with 0) stops it where it is; each
// stream-on starts with the chart in place. Steps in order.
//
// A sensor sample of channel c (0 R, 1 G, 2 B), in 10-bit codes:
//   v = clip(reflectance_c x illuminant_c x luminance x exposure time (us) x gain / k + noise, 0, 1023)
// with the flicker factor of the row's exposure window applied to the luminance.
#include <cjson/cJSON.h>

#include <string>

#include "os_types.h"

enum sim_chart_t : u32 {
    SIM_CHART_COLORCHECKER = 0,  // 6 x 4 patches in black borders on a grey surround
    SIM_CHART_FLAT = 1,          // one reflectance everywhere
    SIM_CHART_WINDOW = 2,        // the flat card, its top fifth a light source (SIM_SCENE_WINDOW_*)
    SIM_CHART_NATURAL = 3,       // foliage, fabric and text: a different row at every row (SIM_SCENE_NATURAL_*)
};

// The natural scene is drawn on a grid of texels over the frame (one a pixel of a 1920 x 1080
// picture), each texel one of a palette's reflectances; its thirds from the top are foliage,
// fabric and text.
constexpr u32 SIM_SCENE_NATURAL_W = 1920, SIM_SCENE_NATURAL_H = 1080;

// The window of SIM_CHART_WINDOW: rows above this fraction of the frame, as bright as a neutral
// reflectance of "windowRadiance" (default: a light source 100 times a white card).
constexpr double SIM_SCENE_WINDOW_HEIGHT = 0.2;
constexpr double SIM_SCENE_WINDOW_RADIANCE = 100.0;

constexpr u32 SIM_SCENE_PATCH_MAX = 8;
typedef struct sim_scene_patch_t {
    double rect[4] = {};         // x0, y0, x1, y1 from 0 to 1 of the frame, x0 < x1, y0 < y1
    double reflectance[3] = {};  // 0..1 per channel
    double luminance = 1.0;      // 0..1000: the light on the patch relative to the scene's
    s32 focusPosition = -1;      // 0..1023: the lens position at which the patch is sharp (-1: the scene's)
} sim_scene_patch_t;

// A light: its temperature and its distance from the Planckian locus.
typedef struct sim_scene_light_t {
    double colorTemperature = 5000;  // kelvin, 1500 to 15000
    double tint = 0;                 // Duv, -0.05 to 0.05: positive green, negative magenta
} sim_scene_light_t;

typedef struct sim_scene_t {
    u32 chart = SIM_CHART_COLORCHECKER;
    double reflectance = 0.18;       // flat chart
    // The flat card's colour when its "reflectance" is a triple (cardColoured), else `reflectance`
    // on every channel.
    bool cardColoured = false;
    double cardReflectance[3] = {0.18, 0.18, 0.18};
    u32 patchCount = 0;
    sim_scene_patch_t patches[SIM_SCENE_PATCH_MAX];
    double colorTemperature = 5000;  // kelvin, 1500 to 15000
    double tint = 0;                 // the light's Duv, -0.05 to 0.05
    sim_scene_light_t secondLight;   // mixed in as secondShare (0 to 1) of the light
    double secondShare = 0;
    double luminance = 1.0;          // >= 0
    s32 focusPosition = 0;           // lens position (0..1023) at which the scene is sharp (0: far; up to 300 sharp with the lens at rest)
    u32 flickerHz = 0;               // mains frequency: 0 (none), 50 or 60; the light flickers at twice it
    double flickerDepth = 0.3;       // 0..1: relative amplitude of the flicker
    double noise = 2.0;              // standard deviation of the sample noise, codes
    double k = 8.0;                  // the board constant of the sample formula, > 0
    double windowRadiance = SIM_SCENE_WINDOW_RADIANCE;  // the window chart's light source, > 0
    double haze = 0.0;  // 0..1: every reflectance r is seen as (1 - haze) r + haze x 0.5
    // How far the chart has moved right, a fraction of the frame width (wrapping round: the point
    // at x sees the chart's x - panOffset); the timeline's "pan" steps move it.
    double panOffset = 0.0;
    // Not the board's scene: the share of each colour site's light the camera's sensor leaks to its
    // neighbours (sim/sensor/sim_sensor_module.h), set by the frame engine for the port it samples.
    double crosstalk = 0.0;
} sim_scene_t;

// Reads a "scene" object (null: defaults). -EINVAL with the problem in *error for a bad value.
s32 Sim_Scene_Parse(const cJSON *obj, sim_scene_t *out, std::string *error);

// The sensor's relative response (G = 1) to the illuminant of a colour temperature.
void Sim_Scene_Illuminant(double colorTemperature, double rgb[3]);
// The sensor's relative response to the scene's light: its temperature and tint, and the second
// light in its share.
void Sim_Scene_Light(const sim_scene_t &scene, double rgb[3]);
// Reflectance (0..1 per channel; above 1 in the light source of the window chart) at a point of
// the frame, x and y from 0 to 1.
void Sim_Scene_Reflectance(const sim_scene_t &scene, double x, double y, double rgb[3]);
// Mean light factor (1 without flicker) over the exposure window [end - exposure, end], seconds
// on the simulation's clock.
double Sim_Scene_Flicker(const sim_scene_t &scene, double end, double exposure);
// Lens steps from the focus position at which the focus statistics' sharpness halves.
constexpr double SIM_SCENE_FOCUS_WIDTH = 60.0;
// A voice-coil lens rests on its stop until the coil's current overcomes the spring: every motor
// code up to its start (300 on both modules' motors) leaves the lens where it rests, focused far.
// A scene at or beyond that distance (a focus position up to the start) is sharp there.
constexpr s32 SIM_SCENE_LENS_REST = 300;
// Lens steps between where the lens focuses and the surface at a focus position (both codes).
inline s32 Sim_Scene_Focus_Steps(s32 scenePosition, s32 lensPosition)
{
    const s32 lens = lensPosition > SIM_SCENE_LENS_REST ? lensPosition : SIM_SCENE_LENS_REST;
    const s32 at = scenePosition > SIM_SCENE_LENS_REST ? scenePosition : SIM_SCENE_LENS_REST;
    return lens > at ? lens - at : at - lens;
}
// Sharpness (0..1, 1 at the focus position) of the image at a lens position.
double Sim_Scene_Sharpness(const sim_scene_t &scene, s32 lensPosition);
// The lens position at which the surface at a point is sharp: its patch's, else the scene's.
s32 Sim_Scene_Focus_At(const sim_scene_t &scene, double x, double y);
// What a focus measure sees of a rectangle at a lens position: each point's detail (as
// Sim_Scene_Detail, plus the surface's own fine texture, 0.002) times the sharpness of the surface
// there, averaged.
double Sim_Scene_Focus_Measure(const sim_scene_t &scene, double x0, double y0, double x1, double y1, s32 lensPosition);
// Detail (mean absolute step of the reflectance between neighbouring points) of a rectangle of
// the frame, x and y from 0 to 1.
double Sim_Scene_Detail(const sim_scene_t &scene, double x0, double y0, double x1, double y1);

// The scene in force (from the board at start; default without a board).
sim_scene_t Sim_Scene_Current(void);
// The scene in force for frame `frame` of a camera's `stream`-th stream-on: the current one with
// the luminance, light, focus position and pan offset of the board's timeline at that point.
sim_scene_t Sim_Scene_At(u32 stream, u32 frame);
// The scene's version for that frame: it changes with Sim_Scene_Test_Set and with each timeline
// step that changes the light and with every frame the chart has moved, so samples kept of the
// scene are taken again.
u32 Sim_Scene_Version_At(u32 stream, u32 frame);
// The colour chart's patch (0..23, row by row; 18..23 the neutral row from white to black) inside
// its border, as x0, y0, x1, y1 from 0 to 1 of the frame (the chart in place: no pan). False for
// another index.
constexpr u32 SIM_SCENE_NEUTRAL_FIRST = 18, SIM_SCENE_NEUTRAL_NUM = 6;
bool Sim_Scene_Patch_Rect(u32 patch, double rect[4]);
// The same for a scene: 0..23 the chart's patches, SIM_SCENE_PATCH_FIRST + i the scene's patch i.
constexpr u32 SIM_SCENE_PATCH_FIRST = 24;
bool Sim_Scene_Patch_Rect(const sim_scene_t &scene, u32 patch, double rect[4]);
// The reflectance of the light-skin (light true) or dark-skin patch of the colour checker.
void Sim_Scene_Skin(bool light, double rgb[3]);
// Model start (lock held): the board's scene; -EINVAL with a printed message for a bad one.
s32 Sim_Scene_Start(const cJSON *sceneObj, const char *source);

// ---- Test interface ----

// Replaces the scene; it applies from the next frame. -EINVAL (nothing changed) for bad values.
s32 Sim_Scene_Test_Set(const sim_scene_t &scene);
// Changes to the scene since start (the output renderer uses it to refresh its rows).
u32 Sim_Scene_Version(void);
