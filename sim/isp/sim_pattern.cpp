// The simulated ISP's test pattern generator (see sim_pattern.h).
#include "isp/sim_pattern.h"

#include <deque>

#include "isp/sim_isp_internal.h"
#include "sim_node.h"

namespace {

// Generates the test pattern that replaces a camera's sensor input. Sim_Pattern_Frame decodes the
// generator's words, advances the camera's bar offset and calls Sim_Pattern_Build, which draws the
// image and the digests from Sim_Pattern_Pixel, so both show the same colours. Offsets, kept
// frames and the newest digests live in one shared state, which the digest read hook and the test
// interface read.
constexpr u32 k_barColours[8][3] = {
    {1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0},
};
constexpr size_t k_kept = 512;

struct pattern_cam {
    bool active = false;
    u32 offset = 0;
    std::deque<sim_pattern_frame_t> frames;
};

struct pattern_state {
    pattern_cam cams[CMD_CAMERA_NUM];
    u64 digest[3] = {};
    bool any = false;
};

pattern_state &State(void)
{
    // Never deleted, so it remains usable while other static objects are destroyed at exit.
    static auto *s = new pattern_state;
    return *s;
}

// Both ends are inclusive: 0x077F0000 runs from 0 to 1919 and gives 1920. An end before the start
// gives 0, which Sim_Pattern_Frame takes as no window.
u32 Crop_Size(u32 word)
{
    const u32 first = word & 0x1FFFu, last = (word >> 16) & 0x1FFFu;
    return last >= first ? last - first + 1u : 0u;
}

u64 Fnv(u64 h, u32 code)
{
    for (u32 b = 0; b < 2; ++b) {
        h ^= (code >> (8 * b)) & 0xFFu;
        h *= 0x100000001B3ull;
    }
    return h;
}

}  // namespace

void Sim_Pattern_Pixel(const sim_pattern_frame_t &f, u32 x, u32 y, u32 rgb[3])
{
    if (f.method == 1 || f.method == 2) {
        const u32 len = f.method == 1 ? f.width : f.height;
        const u32 pos = f.method == 1 ? x : y;
        // Adding len before subtracting keeps the unsigned sum from wrapping below 0. With width
        // 1920 and offset 8, x = 8 moves to 0 (white) and x = 0 to 1912, bar 7 (black). moved
        // stays below len, so bar cannot pass 7.
        const u32 moved = len == 0 ? 0u : (pos + len - (f.offset % len)) % len;
        u32 bar = len == 0 ? 0u : moved * 8u / len;
        if (f.variant != 0) bar = 7u - bar;
        for (u32 k = 0; k < 3; ++k) rgb[k] = k_barColours[bar][k] != 0 ? 1023u : 0u;
        return;
    }
    rgb[0] = rgb[2] = (f.levels & 0xFFu) * 4u;
    rgb[1] = ((f.levels >> 8) & 0xFFu) * 4u;
}

bool Sim_Pattern_Frame(u32 camera, u32 frame, sim_pattern_frame_t *out)
{
    pattern_state &st = State();
    if (camera >= CMD_CAMERA_NUM) return false;
    pattern_cam &cam = st.cams[camera];
    const sim_isp_state &s = Sim_Isp_State();
    const u32 chn = camera & 3u;
    // A camera whose own bank holds no registers reads bank 0 instead.
    const u32 bank = camera < SIM_ISP_BANK_NUM && camera != 0 && !s.bankRegs[camera].empty() ? camera : 0u;
    const u32 run = SIM_REG_TPG_RUN0 + 16u * chn;
    const bool on = ((Sim_Isp_Bank_Word(s, 0, SIM_REG_TOP_EN0) >> 1) & 0xFu) != 0 && (Sim_Isp_Bank_Word(s, bank, run + 12u) & 4u) == 0;
    // The digests are shared, so they go to 0 only once no camera is active. The camera's offset
    // is left alone here and restarts at 0 when the pattern comes back.
    if (!on) {
        cam.active = false;
        st.any = false;
        for (const pattern_cam &c : st.cams) st.any = st.any || c.active;
        if (!st.any) st.digest[0] = st.digest[1] = st.digest[2] = 0;
        return false;
    }
    sim_pattern_frame_t &f = *out;
    const u32 w0 = Sim_Isp_Bank_Word(s, bank, run), w1 = Sim_Isp_Bank_Word(s, bank, run + 4u), w2 = Sim_Isp_Bank_Word(s, bank, run + 8u);
    f.frame = frame;
    f.method = w0 & 0xFu;
    f.variant = (w0 >> 4) & 1u;
    f.shift = (w1 >> 8) & 0xFFu;
    f.levels = w2 & 0xFFFFu;
    f.width = Crop_Size(Sim_Isp_Bank_Word(s, 0, 0x83C00ACCu - 8u * chn));
    f.height = Crop_Size(Sim_Isp_Bank_Word(s, 0, 0x83C00AC8u - 8u * chn));
    if (f.width < 2 || f.height < 2) return false;  // no window: nothing to generate
    // Must run before active is set: the first frame shows offset 0, and a shift of 8 then gives
    // 8, 16 and so on. The size check above keeps the modulo from dividing by 0.
    if (cam.active && f.method == 1) cam.offset = (cam.offset + f.shift) % f.width;
    if (!cam.active) cam.offset = 0;
    cam.active = true;
    st.any = true;
    f.offset = cam.offset;
    Sim_Pattern_Build(&f);
    // The history keeps words, offset and digests but no pixels. The copied image pointer still
    // refers to the bytes of f, so it is cleared as well.
    sim_pattern_frame_t kept = f;
    kept.bytes.clear();
    kept.image.data = nullptr;
    cam.frames.push_back(std::move(kept));
    while (cam.frames.size() > k_kept) cam.frames.pop_front();
    for (u32 k = 0; k < 3; ++k) st.digest[k] = f.digest[k];
    return true;
}

void Sim_Pattern_Build(sim_pattern_frame_t *out)
{
    sim_pattern_frame_t &f = *out;
    // The image the other writers sample: one row of cells for vertical bars, one column for
    // horizontal ones, one cell for a flat field (the sampler maps [0, 1] onto its cells).
    const u32 iw = f.method == 1 ? f.width : 2u, ih = f.method == 2 ? f.height : 2u;
    f.bytes.assign(static_cast<size_t>(iw) * ih * 2u, 0);
    for (u32 y = 0; y < ih; y += 2)
        for (u32 x = 0; x < iw; x += 2) {
            u32 rgb[3];
            Sim_Pattern_Pixel(f, f.method == 1 ? x : 0u, f.method == 2 ? y : 0u, rgb);
            const u32 site[4] = {rgb[0], rgb[1], rgb[1], rgb[2]};  // R G / G B
            for (u32 k = 0; k < 4; ++k) {
                const size_t at = (static_cast<size_t>(y + (k >> 1)) * iw + x + (k & 1u)) * 2u;
                f.bytes[at] = static_cast<u8>(site[k] & 0xFFu);
                f.bytes[at + 1] = static_cast<u8>(site[k] >> 8);
            }
        }
    f.image = sim_ddr_frame_t{};
    f.image.source = SIM_DDR_IMAGE;
    f.image.width = iw;
    f.image.height = ih;
    f.image.stride = iw * 2u;
    f.image.format = 4;
    f.image.bayer = 0;
    f.image.depth = 10;
    // Valid as long as f.bytes keeps its buffer; a copy of the frame still points at this one's
    // bytes.
    f.image.data = f.bytes.data();

    // Each colour gets a hash of its own, and the corner pixel enters it twice, once with the row
    // and once with the column.
    for (u32 k = 0; k < 3; ++k) {
        u64 h = 0xCBF29CE484222325ull;
        u32 rgb[3];
        for (u32 x = 0; x < f.width; ++x) {
            Sim_Pattern_Pixel(f, x, 0, rgb);
            h = Fnv(h, rgb[k]);
        }
        for (u32 y = 0; y < f.height; ++y) {
            Sim_Pattern_Pixel(f, 0, y, rgb);
            h = Fnv(h, rgb[k]);
        }
        f.digest[k] = h;
    }
}

u32 Sim_Pattern_Digest_Read(u32 addr, u32)
{
    const pattern_state &st = State();
    // Even words are low halves, odd ones high: 0x83C00094 gives i = 3, the high half of green.
    const u32 i = (addr - SIM_REG_TPG_MD5_FIRST) / 4u;
    const u64 d = st.digest[(i / 2u) % 3u];
    return (i & 1u) == 0 ? static_cast<u32>(d) : static_cast<u32>(d >> 32);
}

void Sim_Pattern_Reset(void)
{
    pattern_state &st = State();
    // This drops the kept frames of every camera too.
    st = pattern_state{};
}

std::vector<sim_pattern_frame_t> Sim_Pattern_Test_Frames(u32 camera)
{
    // Takes the lock itself, unlike Sim_Pattern_Frame, whose caller holds it; the frames are
    // copied out before it is released.
    sim_lock_guard_t lock(Sim_Mutex());
    if (camera >= CMD_CAMERA_NUM) return {};
    const auto &d = State().cams[camera].frames;
    return {d.begin(), d.end()};
}
