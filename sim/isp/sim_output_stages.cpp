// The raw-domain stages of the output writer (see sim_output_stages.h).
#include "isp/sim_output_stages.h"

#include "isp/sim_stats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Decodes a frame's latched words into stage settings, takes scene samples through those settings,
// and measures the result. Sim_Output_Stages does the decoding; Sim_Output_Stages_Apply changes
// one RGB sample in place, in the order of the hardware chain. The grey error and the patch luma
// both average such samples over rectangles through Rect_Mean. Nothing is kept between calls, so a
// result follows from the arguments alone.
bool sim_latched_words_t::operator==(const sim_latched_words_t &o) const
{
    // The plain arrays need memcmp, as == on them would compare addresses. clutCube compares by
    // pointer: two cubes built separately differ even with equal nodes.
    return frame == o.frame && top == o.top && memcmp(blc, o.blc, sizeof blc) == 0 && memcmp(dgn, o.dgn, sizeof dgn) == 0 &&
           colour == o.colour && unmodelled == o.unmodelled && ggc == o.ggc && ltm == o.ltm && pce == o.pce && sde == o.sde &&
           clutPresent == o.clutPresent && topCtrl1 == o.topCtrl1 && clut == o.clut && clutCube == o.clutCube &&
           clutWhy == o.clutWhy && q2l == o.q2l && l2q == o.l2q && hsv == o.hsv &&
           cscChroma == o.cscChroma && imp == o.imp && cmb == o.cmb;
}

bool sim_output_stages_t::operator==(const sim_output_stages_t &o) const
{
    return pedestal == o.pedestal && blc == o.blc && memcmp(blcLevel, o.blcLevel, sizeof blcLevel) == 0 &&
           dgn == o.dgn && dgain == o.dgain && memcmp(chGain, o.chGain, sizeof chGain) == 0 && stretch == o.stretch &&
           stretchGain == o.stretchGain && colour == o.colour && tone == o.tone && fx == o.fx && hdr == o.hdr;
}

// Fields of a bypassed stage keep their neutral defaults. hdr and imp are not derived from the
// words here and keep their defaults too; with the default hdr the merge leaves a sample as it is.
sim_output_stages_t Sim_Output_Stages(const sim_latched_words_t &w, u32 pedestal)
{
    sim_output_stages_t s;
    s.pedestal = std::min<u32>(pedestal, 1023);
    s.blc = (w.top >> 14 & 1u) != 0 && (w.blc[0] >> 31) == 0;
    if (s.blc) {
        s.blcLevel[0] = w.blc[0] & 0x1FFFFu;
        // One green level serves both green sites; the integer mean rounds down, so 65 and 66 give
        // 65.
        s.blcLevel[1] = ((w.blc[1] & 0x1FFFFu) + (w.blc[2] & 0x1FFFFu)) / 2u;
        s.blcLevel[2] = w.blc[3] & 0x1FFFFu;
    }
    s.dgn = (w.dgn[0] >> 31) == 0;
    if (s.dgn) {
        const u32 rgr = w.dgn[2], bgb = w.dgn[3];
        s.dgain = w.dgn[0] & 0xFFFFFu;
        s.chGain[0] = rgr & 0xFFFu;
        s.chGain[1] = ((rgr >> 16 & 0xFFFu) + (bgb >> 16 & 0xFFFu)) / 2u;
        s.chGain[2] = bgb & 0xFFFu;
        s.stretch = (w.dgn[8] & 1u) != 0;
        s.stretchGain = s.stretch ? w.dgn[6] & 0x3FFFFFu : 1024u;
    }
    s.colour = Sim_Colour_Stages(w.colour);
    // Has to follow the line above, which assigns the whole colour struct and would overwrite the
    // lookup.
    s.colour.clut = Sim_Clut_Stage(w.clutPresent, w.topCtrl1, w.clut.data(), w.clutCube, w.clutWhy);
    s.tone = Sim_Output_Tone(w.ggc.data());
    s.fx = Sim_Fx_Stages({w.q2l.data(), w.l2q.data(), w.ltm.data(), w.hsv.data(), w.colour.csc[0], w.cscChroma.data(),
                          w.colour.csc, w.pce.data(), w.sde.data()});
    return s;
}

void Sim_Output_Stages_Apply(const sim_output_stages_t &s, double rgb[3])
{
    // Ahead of the pedestal, because the merge takes and returns a signal without it.
    Sim_Hdr_Combine_Apply(s.hdr, s.pedestal, rgb);
    for (u32 c = 0; c < 3; ++c) {
        rgb[c] = std::clamp(rgb[c] + s.pedestal, 0.0, 1023.0);
    }
    Sim_Fx_Q2l(s.fx, rgb);
    for (u32 c = 0; c < 3; ++c) {
        // On the 20-bit scale, a code of 500 is 512000. Less a level of 65536 it is 446464; a
        // dgain of 8192 (x 2) with a channel gain of 256 (x 1) makes 892928, which returns as code
        // 872.
        double v = rgb[c] * 1024.0;
        if (s.blc) v = std::max(0.0, v - s.blcLevel[c]);
        if (s.dgn) {
            v = v * s.dgain / 4096.0 * s.chGain[c] / 256.0;
            if (s.stretch) v = v * s.stretchGain / 1024.0;
        }
        // The clip comes after all the gains, so a product above full scale may still be brought
        // down by a later gain below 1.
        rgb[c] = std::clamp(v, 0.0, 1048575.0) / 1024.0;
    }
    Sim_Fx_Ltm(s.fx, rgb);
}

// The channel gains and the stretch gain are not part of this figure.
double Sim_Output_Stages_Isp_Gain(const sim_output_stages_t &s) { return s.dgn ? s.dgain / 4096.0 : 1.0; }

namespace {

// The mean colour of a rectangle of the scene (fractions of the frame) after the stages, from 4 x 4
// points of it.
void Rect_Mean(const sim_scene_t &scene, double scale, const sim_output_stages_t &s, const double rect[4],
               double mean[3])
{
    constexpr int n = 4;
    mean[0] = mean[1] = mean[2] = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // Points lie at the centres of the 4 x 4 cells: across a full-width rectangle x is
            // 0.125, 0.375, 0.625 and 0.875, so no point falls on an edge.
            const double x = rect[0] + (rect[2] - rect[0]) * (i + 0.5) / n;
            const double y = rect[1] + (rect[3] - rect[1]) * (j + 0.5) / n;
            double rgb[3];
            Sim_Stats_Sample(scene, x, y, scale, 1.0, rgb);
            // The stages run on each point before averaging; they clip, so the stages of a mean
            // would not equal the mean of the stages.
            Sim_Output_Stages_Apply(s, rgb);
            for (int c = 0; c < 3; ++c) mean[c] += rgb[c] / (n * n);
        }
    }
}

}  // namespace

sim_grey_error_t Sim_Output_Grey_Error(const sim_scene_t &scene, double scale, const sim_output_stages_t &s)
{
    sim_grey_error_t e;
    double rects[SIM_SCENE_NEUTRAL_NUM][4];
    // A scene with grey patches of its own is judged on them (up to six).
    for (u32 i = 0; i < scene.patchCount && e.patches < SIM_SCENE_NEUTRAL_NUM; ++i) {
        const double *r = scene.patches[i].reflectance;
        if (r[0] == r[1] && r[1] == r[2] && r[0] > 0) {
            for (int k = 0; k < 4; ++k) rects[e.patches][k] = scene.patches[i].rect[k];
            e.patches++;
        }
    }
    // The fallbacks apply only when no grey patch was found. With any other chart patches stays 0,
    // and so do mean and worst.
    if (e.patches == 0 && scene.chart == SIM_CHART_FLAT) {
        e.patches = 1;
        rects[0][0] = rects[0][1] = 0.0;
        rects[0][2] = rects[0][3] = 1.0;
    } else if (e.patches == 0 && scene.chart == SIM_CHART_COLORCHECKER) {
        e.patches = SIM_SCENE_NEUTRAL_NUM;
        for (u32 p = 0; p < SIM_SCENE_NEUTRAL_NUM; ++p) Sim_Scene_Patch_Rect(SIM_SCENE_NEUTRAL_FIRST + p, rects[p]);
    }
    for (u32 p = 0; p < e.patches; ++p) {
        double mean[3];
        Rect_Mean(scene, scale, s, rects[p], mean);
        const double norm = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
        // The cosine of the angle to (1, 1, 1) ignores brightness: a mean of (200, 100, 100) gives
        // 400 / (244.9 x 1.732) = 0.943, about 19.5 degrees. An all-black patch has no direction
        // and counts as 90 degrees.
        const double cosine = norm > 0 ? (mean[0] + mean[1] + mean[2]) / (norm * std::sqrt(3.0)) : 0.0;
        // Rounding can push the cosine of a grey patch just above 1, where acos would return NaN.
        e.degrees[p] = std::acos(std::clamp(cosine, -1.0, 1.0)) * 180.0 / 3.14159265358979323846;
        e.mean += e.degrees[p] / e.patches;
        e.worst = std::max(e.worst, e.degrees[p]);
    }
    return e;
}

void Sim_Output_Patch_Luma(const sim_scene_t &scene, double scale, const sim_output_stages_t &s,
                           double luma[SIM_SCENE_PATCH_MAX])
{
    // Entries of luma past the last patch are left as the caller had them.
    for (u32 p = 0; p < scene.patchCount && p < SIM_SCENE_PATCH_MAX; ++p) {
        double mean[3];
        Rect_Mean(scene, scale, s, scene.patches[p].rect, mean);
        luma[p] = (mean[0] + mean[1] + mean[2]) / 3.0;
    }
}
