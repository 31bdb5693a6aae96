#pragma once
// Writes DDR offline input images ("DDR0.IMG" and the like): frames of height lines of stride
// bytes, no header, in 8-bit or 16-bit little-endian containers, with a Bayer mosaic of a uniform
// level, a horizontal ramp or colour patches.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class ddr_content { Uniform, Ramp, Patches };

struct ddr_rgb {
    uint32_t r, g, b;
};

struct ddr_image_desc {
    uint32_t width = 3264;
    uint32_t height = 2160;
    uint32_t container = 16;  // bits per sample in the file: 8 or 16
    uint32_t bayer = 0;       // 0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR
    ddr_content content = ddr_content::Uniform;
    uint32_t level = 512;      // Uniform
    uint32_t rampMax = 1023;   // Ramp: 0 at the left edge to rampMax at the right
    uint32_t patchCols = 4;    // Patches: a grid of cols x rows patches, colours in row order
    uint32_t patchRows = 4;
    std::vector<ddr_rgb> patches;
    uint32_t frames = 1;
    uint32_t stride = 0;  // bytes per line; 0: width x container / 8 rounded up to 32
};

inline uint32_t Ddr_Stride(const ddr_image_desc &s)
{
    if (s.stride != 0) return s.stride;
    return (s.width * s.container / 8u + 31u) & ~31u;
}

inline uint64_t Ddr_Image_Bytes(const ddr_image_desc &s)
{
    return static_cast<uint64_t>(Ddr_Stride(s)) * s.height * s.frames;
}

// The colour channel (0 R, 1 G, 2 B) of a site of the mosaic.
inline uint32_t Ddr_Channel(uint32_t bayer, uint32_t x, uint32_t y)
{
    static const uint8_t k_ch[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
    return k_ch[bayer & 3u][(y & 1u) * 2u + (x & 1u)];
}

inline uint32_t Ddr_Sample(const ddr_image_desc &s, uint32_t x, uint32_t y)
{
    switch (s.content) {
    case ddr_content::Uniform: return s.level;
    case ddr_content::Ramp: return s.width > 1 ? static_cast<uint32_t>(static_cast<uint64_t>(s.rampMax) * x / (s.width - 1u)) : 0u;
    case ddr_content::Patches: {
        if (s.patches.empty()) return 0;
        const uint32_t col = x * s.patchCols / s.width;
        const uint32_t row = y * s.patchRows / s.height;
        const ddr_rgb &c = s.patches[(row * s.patchCols + col) % s.patches.size()];
        const uint32_t ch = Ddr_Channel(s.bayer, x, y);
        return ch == 0 ? c.r : (ch == 1 ? c.g : c.b);
    }
    }
    return 0;
}

// The image as bytes.
inline std::vector<uint8_t> Ddr_Image(const ddr_image_desc &s)
{
    const uint32_t stride = Ddr_Stride(s);
    std::vector<uint8_t> out(static_cast<size_t>(Ddr_Image_Bytes(s)), 0);
    for (uint32_t f = 0; f < s.frames; ++f)
        for (uint32_t y = 0; y < s.height; ++y) {
            uint8_t *line = out.data() + (static_cast<size_t>(f) * s.height + y) * stride;
            for (uint32_t x = 0; x < s.width; ++x) {
                const uint32_t v = Ddr_Sample(s, x, y);
                if (s.container == 8) {
                    if (x < stride) line[x] = static_cast<uint8_t>(v);
                } else if (2u * x + 1u < stride) {
                    line[2 * x] = static_cast<uint8_t>(v & 0xFFu);
                    line[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                }
            }
        }
    return out;
}

// Writes the image to path; true on success.
inline bool Ddr_Write_Image(const std::string &path, const ddr_image_desc &s)
{
    const std::vector<uint8_t> bytes = Ddr_Image(s);
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// Writes count raw bytes of value v (files of an exact size).
inline bool Ddr_Write_Bytes(const std::string &path, size_t count, uint8_t v)
{
    std::vector<uint8_t> bytes(count, v);
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}
