#pragma once
// The synthetic geometry calibrations and the expected rebuilds of tests/data/gdc, made by
// tests/data/gdc/gdc_reference.py (a reference of the rebuild written apart from the firmware).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include "test_paths.h"

#ifndef GDC_TEST_DATA_DIR
#error "GDC_TEST_DATA_DIR names tests/data/gdc"
#endif

// The little-endian u32 words of a file of tests/data/gdc; empty when it cannot be read.
inline std::vector<uint32_t> Gdc_Test_Data(const std::string &name)
{
    std::vector<uint32_t> words;
    FILE *f = fopen((std::string(GDC_TEST_DATA_DIR) + "/" + name).c_str(), "rb");
    if (f == nullptr) return words;
    uint8_t b[4];
    while (fread(b, 1, 4, f) == 4)
        words.push_back(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
    fclose(f);
    return words;
}

// A calibration of the native size: layout 28, 4, 2, 30 with the given logs (7/6: 3840 x 2160,
// 8/7: 7680 x 4320), knots from a radial model that moves the corners outward by about 40 px,
// patterned tile tables.
inline std::vector<uint32_t> Synthetic_Calibration(uint32_t logL, uint32_t logS)
{
    (void)logS;
    auto cal = Gdc_Test_Data(logL == 8u ? "cal_7680x4320.bin" : "cal_3840x2160.bin");
    cal.resize(172500 / 4, 0u);  // a missing file fails every comparison rather than the read
    return cal;
}

// One expected rebuild: the frame size, strength and native size, the layout and scale words,
// the LUT and the four tile tables as the engine holds them.
struct gdc_golden_t {
    uint32_t w = 0, h = 0, strength = 0, nativeW = 0, nativeH = 0;
    uint32_t grid = 0, scaleX = 0, scaleY = 0, tilesX = 0, tilesY = 0;  // grid: bits 23-0; scales: bits 24-0
    std::vector<uint32_t> lut, rowX, colY, loc, size;
};

// false when the file is missing or its length does not match its own tile counts.
inline bool Gdc_Golden(uint32_t w, uint32_t h, uint32_t strength, gdc_golden_t *g)
{
    const auto words = Gdc_Test_Data("rebuild_" + std::to_string(w) + "x" + std::to_string(h) + "_s" +
                                     std::to_string(strength) + ".bin");
    if (words.size() < 10u + 1089u) return false;
    g->w = words[0], g->h = words[1], g->strength = words[2], g->nativeW = words[3], g->nativeH = words[4];
    g->grid = words[5], g->scaleX = words[6], g->scaleY = words[7], g->tilesX = words[8], g->tilesY = words[9];
    const size_t tx = g->tilesX, ty = g->tilesY, groups = ((tx + 1) / 2) * ((ty + 1) / 2);
    if (words.size() != 10u + 1089u + ty + tx + tx * ty + groups) return false;
    auto at = words.begin() + 10;
    auto take = [&at](std::vector<uint32_t> &v, size_t n) {
        v.assign(at, at + static_cast<std::ptrdiff_t>(n));
        at += static_cast<std::ptrdiff_t>(n);
    };
    take(g->lut, 1089);
    take(g->rowX, ty);
    take(g->colY, tx);
    take(g->loc, tx * ty);
    take(g->size, groups);
    return true;
}
