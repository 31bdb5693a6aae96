#pragma once
// The raw-domain stages of the output writer, from the ISP words latched at each start of frame
// (a batch applied at frame n's start of line, or a register write during n, shows from n + 1).
// The chain, per colour channel of a sample on the 10-bit scale:
//   1. sensor: the sample plus the port's black pedestal ("blackLevel" of the board port),
//      clipped to 1023;
//   2. BLC, while TOP 0x83C00000 bit 14 is set and 0x83C01010 bit 31 is clear: on the 20-bit
//      scale (sample x 1024) minus the level of its channel (R from 0x83C01010, G the mean of
//      Gr 0x83C01014 and Gb 0x83C01018, B from 0x83C0101C, 17-bit fields), floor 0;
//   3. DGN, while 0x83C011A0 bit 31 is clear: x digital gain (bits 19-0) / 4096 x channel gain
//      (R bits 11-0 of 0x83C011A8, G the mean of Gr 27-16 of 0x83C011A8 and Gb 27-16 of
//      0x83C011AC, B bits 11-0 of 0x83C011AC) / 256, and x stretch gain (bits 21-0 of
//      0x83C011B8) / 1024 while bit 0 of 0x83C011C0 is set;
//   4. clip to the 20-bit scale, back to 10 bits; then the colour stages (sim_output_colour.h) on
//      12-bit values, the gamma curve (sim_output_tone.h) between the colour matrix and the
//      colour-space conversion, and the conversion to the output format.
#include "isp/sim_impair.h"
#include "isp/sim_output_colour.h"
#include "isp/sim_output_fx.h"
#include "isp/sim_output_hdr.h"
#include "isp/sim_output_tone.h"
#include "os_types.h"
#include "scene/sim_scene.h"

constexpr u32 SIM_REG_TOP_CTRL0 = 0x83C00000u;
constexpr u32 SIM_REG_BLC_BASE = 0x83C01010u;
constexpr u32 SIM_REG_DGN_BASE = 0x83C011A0u;
constexpr u32 SIM_BLC_WORDS = 4u;
constexpr u32 SIM_DGN_WORDS = 9u;
constexpr u32 SIM_REG_LTM_BASE = 0x83C011E0u;
constexpr u32 SIM_REG_PCE_BASE = 0x83C01700u;
constexpr u32 SIM_LTM_WORDS = 41u;
constexpr u32 SIM_PCE_WORDS = 5u;
// The four special-effect instances, eight words each.
constexpr u32 SIM_SDE_BASES[4] = {0x83C020A8u, 0x83C020E8u, 0x83C02108u, 0x83C02128u};
constexpr u32 SIM_SDE_WORDS = 8u;

constexpr std::array<u32, 4 * SIM_SDE_WORDS> Sim_Sde_Reset_Words()
{
    std::array<u32, 4 * SIM_SDE_WORDS> w{};
    for (u32 n = 0; n < 4; ++n) w[SIM_SDE_WORDS * n + 7] = 1u << 10;
    return w;
}

// The words one camera's frame latched at its start of frame.
typedef struct sim_latched_words_t {
    u32 frame = 0;
    u32 top = 0;                 // 0x83C00000
    u32 blc[SIM_BLC_WORDS] = {};  // from 0x83C01010
    u32 dgn[SIM_DGN_WORDS] = {};  // from 0x83C011A0
    sim_colour_words_t colour;    // CCM, CSC, CSC2
    u32 unmodelled = 0;           // SIM_UNMODELLED_* blocks on
    std::array<u32, SIM_GGC_WORDS> ggc = Sim_Ggc_Reset_Words();  // from 0x83C015B0
    // The colour lookup: present in the ISP, TOP 0x83C00004, its 65 words from 0x83C01400, and
    // the SRAM's cube at the latch (null, with the reason, when a bank is short of its nodes).
    bool clutPresent = false;
    u32 topCtrl1 = 0;
    std::array<u32, SIM_CLUT_WORDS> clut{};
    std::shared_ptr<const sim_clut_cube_t> clutCube;
    std::string clutWhy;
    // Recorded, not rendered: the local tone mapping's and the contrast enhancement's words.
    // A default record holds the power-on words: the point-wise stages bypassed.
    std::array<u32, SIM_LTM_WORDS> ltm{1u};  // from 0x83C011E0
    std::array<u32, SIM_PCE_WORDS> pce{1u << 19};  // from 0x83C01700
    std::array<u32, 4 * SIM_SDE_WORDS> sde = Sim_Sde_Reset_Words();  // the special effects, instance by instance
    // The point-wise stages' further words (sim_output_fx.h).
    std::array<u32, 2> q2l{0u, 1u << 16}, l2q{0u, 1u << 16};  // from 0x83C01000, 0x83C00DB0
    std::array<u32, SIM_HSV_WORDS> hsv{1u << 15, 1024u, 1024u};  // from 0x83C016C0
    std::array<u32, SIM_CSC_CHROMA_WORDS> cscChroma{};      // from 0x83C01824
    sim_impair_words_t imp;  // the blocks that correct the sensor's and lens's impairments
    std::array<u32, SIM_CMB_WORDS> cmb{1u};  // the HDR combiner, from 0x83C00CA0 (power-on: bypassed)
    bool operator==(const sim_latched_words_t &o) const;
} sim_latched_words_t;

// What the stages do with one frame's words and the port's pedestal.
typedef struct sim_output_stages_t {
    u32 pedestal = 0;  // 10-bit codes
    bool blc = false;
    u32 blcLevel[3] = {};  // R, G, B on the 20-bit scale
    bool dgn = false;
    u32 dgain = 4096;
    u32 chGain[3] = {256, 256, 256};  // R, G (mean), B
    bool stretch = false;
    u32 stretchGain = 1024;
    sim_colour_stages_t colour;
    sim_tone_t tone;  // gamma, between the colour matrix and the colour-space conversion
    sim_fx_t fx;      // the point-wise stages (sim_output_fx.h)
    sim_hdr_combine_t hdr;  // a line-interleaved frame's merge, ahead of the pedestal (sim_output_hdr.h)
    // The impairments and their corrections, applied to the written picture after the kept rows
    // (sim_impair.h): not compared, the kept rows do not depend on them.
    sim_impair_t imp;
    bool operator==(const sim_output_stages_t &o) const;
    bool operator!=(const sim_output_stages_t &o) const { return !(*this == o); }
} sim_output_stages_t;

sim_output_stages_t Sim_Output_Stages(const sim_latched_words_t &w, u32 pedestal);
// rgb: the scene's sample on the 10-bit scale, in and out.
void Sim_Output_Stages_Apply(const sim_output_stages_t &s, double rgb[3]);
// The digital gain the stages apply (1.0 while DGN is bypassed).
double Sim_Output_Stages_Isp_Gain(const sim_output_stages_t &s);

// The words camera's frame latches now, at its start of frame: from the camera's register bank
// while the firmware programs banks, else from the main copy.
sim_latched_words_t Sim_Output_Latch(u32 camera, u32 frame);

// How far from grey the neutral surfaces of a scene come out of the raw stages: the angle in degrees
// between each neutral patch's mean R, G, B after DGN and (1, 1, 1). The patches are the flat card
// (one, the whole frame) or the colour chart's neutral row (six, by Sim_Scene_Patch_Rect); other
// charts have none. A scene with grey patches of its own (equal non-zero reflectances) is judged
// on the first six of those instead. scale: luminance x exposure time (us) x gain / k of the frame.
typedef struct sim_grey_error_t {
    u32 patches = 0;
    double degrees[SIM_SCENE_NEUTRAL_NUM] = {};
    double mean = 0;
    double worst = 0;
} sim_grey_error_t;
sim_grey_error_t Sim_Output_Grey_Error(const sim_scene_t &scene, double scale, const sim_output_stages_t &s);
// The mean luma (R + G + B) / 3 in 10-bit codes of each of the scene's patches after the DGN stage
// (as exposed and white-balanced, the way the exposure is metered) into luma[0..patchCount).
void Sim_Output_Patch_Luma(const sim_scene_t &scene, double scale, const sim_output_stages_t &s,
                           double luma[SIM_SCENE_PATCH_MAX]);
