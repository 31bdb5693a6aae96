#pragma once
// The output-frame writer: renders the scene into a buffer of a video node's format and size,
// from prerendered rows. A row of the chart repeats down a patch, so each distinct row is
// rendered once (per format, size, scene and quantised brightness) and copied into place.
// Formats: NV12, NV21, RGB24, BGR24, YUYV, UYVY, GREY; any other is left as it is (reported once).
// A buffer shorter than the format needs gets the rows that fit (reported once).
#include <linux/videodev2.h>

#include <vector>

#include "isp/sim_ddr.h"
#include "isp/sim_output_stages.h"
#include "os_types.h"
#include "scene/sim_scene.h"

typedef struct sim_render_cache_t {
    bool valid = false;
    u32 fourcc = 0, width = 0, height = 0, stride = 0, sceneVersion = 0;
    s32 level = 0;  // quantised brightness
    sim_output_stages_t stages;            // the stages the rows were made with
    std::vector<std::vector<u8>> rows;     // distinct rows (luma or packed pixels)
    std::vector<u32> rowOf;                // per image row: index into rows
    std::vector<std::vector<u8>> chroma;   // NV12/NV21: distinct chroma rows
    std::vector<u32> chromaOf;             // per chroma row
    std::vector<u32> rowRep, chromaRep;    // per distinct row: the image (chroma) row it renders
    bool reported = false;
} sim_render_cache_t;

// Renders the scene at brightness scale (luminance x exposure time (us) x gain / k) into host,
// through the output writer's stages (sim_output_stages.h; none: the power-on words, whose
// colour-space conversion is BT.709 full range).
void Sim_Render_Frame(u8 *host, u64 len, const v4l2_pix_format_mplane &fmt, const sim_scene_t &scene,
                      u32 sceneVersion, double scale, sim_render_cache_t *cache,
                      const sim_output_stages_t *stages = nullptr);
// Bytes the format needs for its size (0 for a format not rendered).
u64 Sim_Render_Size(const v4l2_pix_format_mplane &fmt);
// Renders a DDR offline image frame (its samples as they are) into host.
void Sim_Render_Image(u8 *host, u64 len, const v4l2_pix_format_mplane &fmt, const sim_ddr_frame_t &image,
                      sim_render_cache_t *cache, const sim_output_stages_t *stages = nullptr);
