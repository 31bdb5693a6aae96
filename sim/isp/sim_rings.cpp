// The simulated ISP's raw write rings (see sim_rings.h).
#include "isp/sim_rings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "isp/sim_dma.h"
#include "isp/sim_engine.h"
#include "isp/sim_isp_internal.h"
#include "isp/sim_output.h"
#include "isp/sim_pool.h"
#include "isp/sim_stats.h"
#include "mem/sim_mem.h"
#include "sim_node.h"

namespace {

constexpr u32 k_dumpEn = 1u << 16;
constexpr u32 k_topTap = 0x83C00040u;   // bits 18-20: where the special channel takes the pipe
constexpr u32 k_l2qCtrl = 0x83C00DB4u;  // bit 16: L2Q bypassed
constexpr u32 k_tapDms = 4u, k_tapIr = 6u;
constexpr u32 k_once = 1u << 17;
constexpr u32 k_restart = 1u << 23;
constexpr u32 k_channels[] = {0, 1, 2, 3, SIM_RING_SPECIAL};
// One write a frame per channel: about half a minute at 30 fps, so the list is full within the
// first minute of a long run (the board's "record" "keep" overrides it).
constexpr size_t k_writesKept = 1024;
constexpr size_t k_disagreementsKept = 1024;

// The block samples of the last scene frame: a dump holds the exposure still, so consecutive
// frames sample the same scene at the same brightness and reuse them.
struct sample_cache {
    bool valid = false;
    const sim_scene_t *sceneAddr = nullptr;
    double luminance = 0, scale = 0;
    u32 pedestal = 0, width = 0, height = 0, version = 0;
    std::vector<double> cells;  // 3 per block, row by row
};

struct ring {
    u32 count = 0;     // frames written since the restart
    u32 lastSlot = 0;
    bool finished = false;  // a one-pass dump wrote its last slot
    std::vector<sim_ring_slot_rec_t> slots;
    std::deque<sim_ring_slot_rec_t> writes;
    std::string lastDisagreement;
};

struct rings_state {
    ring ch[SIM_RING_SPECIAL + 1];
    std::deque<sim_ring_replay_rec_t> replays;
    sample_cache cache;
    std::deque<std::string> disagreements;
};

rings_state &State(void)
{
    static auto *s = new rings_state;
    return *s;
}

u32 Ctrl_Addr(u32 c) { return SIM_REG_IFBC_BASE + 48u * c + 28u; }

u32 Reg(u32 addr)
{
    u32 v = 0;
    Sim_Isp_Reg_Read(addr, &v);
    return v;
}

u32 Stored(u32 addr)
{
    const sim_isp_state &s = Sim_Isp_State();
    auto it = s.regs.find(addr);
    return it == s.regs.end() ? 0u : it->second;
}

u32 Crop_Size(u32 word)
{
    const u32 first = word & 0x1FFFu, last = (word >> 16) & 0x1FFFu;
    return last >= first ? last - first + 1u : 0u;
}

// Bytes of a line of width pixels in a format, 0 for a format not written.
u64 Line_Bytes(u32 format, u32 width)
{
    switch (format) {
    case 4: return 2ull * width;
    case 2: return (3ull * width + 1u) / 2u;
    case 6:
    case 9: return 3ull * width;
    default: return 0;
    }
}

void Disagree(u32 c, const std::string &text)
{
    rings_state &st = State();
    ring &r = st.ch[c];
    // A channel left as it is gives the same reason every frame: once is enough.
    if (r.lastDisagreement == text) return;
    r.lastDisagreement = text;
    Sim_Print("isp: write channel %u: %s (nothing written)", c, text.c_str());
    st.disagreements.push_back("channel " + std::to_string(c) + ": " + text);
    while (st.disagreements.size() > k_disagreementsKept) st.disagreements.pop_front();
}

// One line of samples on the 24-bit scale (a 10-bit code << 14) for image row y of the block
// grid, packed in the format.
SIM_PIXEL_LOOP void Pack(u32 format, const u32 *codes, size_t w, u32 depth, u8 *out)
{
    switch (format) {
    case 4:
        for (size_t i = 0; i < w; ++i) {
            const u32 v = codes[i] >> (24 - depth);
            out[2 * i] = static_cast<u8>(v);
            out[2 * i + 1] = static_cast<u8>(v >> 8);
        }
        break;
    case 2:
        for (size_t i = 0; i < w; i += 2) {
            const u32 p0 = codes[i] >> 12, p1 = i + 1 < w ? codes[i + 1] >> 12 : 0u;
            u8 *o = out + 3 * (i / 2);
            o[0] = static_cast<u8>(p0);
            if (i + 1 < w) {
                o[1] = static_cast<u8>((p0 >> 8) | ((p1 & 0xFu) << 4));
                o[2] = static_cast<u8>(p1 >> 4);
            } else {
                o[1] = static_cast<u8>(p0 >> 8);
            }
        }
        break;
    case 6:
        for (size_t i = 0; i < w; ++i) {
            const u32 v = codes[i] & 0xFFFFFFu;
            out[3 * i] = static_cast<u8>(v);
            out[3 * i + 1] = static_cast<u8>(v >> 8);
            out[3 * i + 2] = static_cast<u8>(v >> 16);
        }
        break;
    default: break;
    }
}

// The colour site (0 R, 1 G, 2 B) of each Bayer order's 2x2 cell: even row even, odd column, odd
// row even, odd column.
constexpr u8 k_site[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};

// The two rows (even and odd) of one block row packed in the format, from its blocks' samples
// (rounded, then << up: 14 for 10-bit codes, 0 for samples on the 24-bit scale already).
// The codes are rounded once per block: its pixels share them. The loop touches only this
// engine's scratch rows, so ThreadSanitizer leaves it unrecorded, like the DMA writes it feeds.
SIM_PIXEL_LOOP void Pack_Block_Row(const double *cell, u32 blocksX, const u8 *site, u32 format, u32 depth, u32 width,
                                   u32 up, u32 *rounded, u32 *codes, u8 *even, u8 *odd)
{
    // Plain pointers only: a sanitized helper is not inlined into an unsanitized loop.
    for (u32 i = 0; i < 3u * blocksX; ++i) rounded[i] = static_cast<u32>(std::lround(cell[i])) << up;
    for (u32 parity = 0; parity < 2; ++parity) {
        u8 *out = parity == 0 ? even : odd;
        if (format == 9) {
            for (u32 i = 0; i < width; ++i)
                for (u32 k = 0; k < 3; ++k) out[3 * i + k] = static_cast<u8>(rounded[3 * (i / SIM_RING_BLOCK) + k] >> 16);
            continue;
        }
        for (u32 i = 0; i < width; ++i) codes[i] = rounded[3 * (i / SIM_RING_BLOCK) + site[(parity << 1) | (i & 1u)]];
        Pack(format, codes, width, depth, out);
    }
}

// The pipe's signal at a tap, on the 24-bit scale, of a block whose exposures' samples (10-bit
// codes, the pedestal included) are code[e][k]: the combiner's (1), L2Q's (2) and, as the tone
// mapping is not modelled, LTM's (3).
double Tap_Signal(u32 tap, const double (*code)[3], u32 exposures, const double *ratio, u32 headroom, double ped,
                  bool l2qBypass, u32 k)
{
    u32 e = 0;
    while (e + 1 < exposures && code[e][k] >= 1023.0) e++;
    const double combined = ped + std::max(0.0, code[e][k] - ped) * ratio[e];
    const double v24 = std::min(combined * static_cast<double>(1u << (14 - headroom)), 16777215.0);
    if (tap == 1) return v24;
    const double q = l2qBypass ? std::floor(v24 / 4096.0) : std::clamp(4095.0 - std::sqrt(16777215.0 - v24), 0.0, 4095.0);
    return std::round(q) * 4096.0;
}

bool Write_Frame(u32 c, u32 camera, u32 frame, const sim_ring_input_t &in, u32 exposure)
{
    ring &r = State().ch[c];
    const u32 ctrl = Stored(Ctrl_Addr(c));
    const u32 start = Reg(SIM_REG_IFBC_BASE + 48u * c + 16u);
    const u32 stride = Reg(SIM_REG_IFBC_BASE + 48u * c + 24u);
    const u32 offset = Reg(SIM_REG_IFBC_BASE + 48u * c + 32u);
    const u32 wrap = (ctrl >> 8) & 0xFFu;
    const u32 format = ctrl & 0x1Fu;
    const u32 chn = camera & 3u;
    const u32 width = Crop_Size(Reg(0x83C00ACCu - 8u * chn));
    const u32 height = Crop_Size(Reg(0x83C00AC8u - 8u * chn));
    const u64 line = Line_Bytes(format, width);
    if (line == 0) {
        Disagree(c, "format " + std::to_string(format) + " is not a raw format");
        return false;
    }
    // The special channel takes the pipe where TOP's tap code says: R, G, B after demosaicing
    // needs the RGB format, every other tap a Bayer one.
    const u32 tap = c == SIM_RING_SPECIAL ? (Reg(k_topTap) >> 18) & 7u : 0u;
    if (tap == 5 || tap == 7) {
        Disagree(c, "tap code " + std::to_string(tap) + " (0x83c00040 bits 18-20) selects no point of the pipe");
        return false;
    }
    if (c == SIM_RING_SPECIAL && (tap == k_tapDms) != (format == 9)) {
        Disagree(c, tap == k_tapDms ? "format " + std::to_string(format) + " at the demosaic tap (4): its R, G, B need format 9"
                                    : "format 9 (R, G, B) at the Bayer tap " + std::to_string(tap));
        return false;
    }
    if (width < 2 || height < 2) {
        Disagree(c, "VIN window of channel " + std::to_string(chn) + " not programmed");
        return false;
    }
    if (line > stride) {
        Disagree(c, "a line of " + std::to_string(line) + " bytes is past the stride " + std::to_string(stride));
        return false;
    }
    const u64 frameBytes = static_cast<u64>(stride) * height;
    if (frameBytes > offset) {
        Disagree(c, "a frame of " + std::to_string(frameBytes) + " bytes is past the frame offset " +
                        std::to_string(offset));
        return false;
    }
    const u64 ringBytes = static_cast<u64>(offset) * (wrap + 1u);
    u8 *base = static_cast<u8 *>(Sim_Mem_Resolve(SIM_MEM_SPACE_ISP, start, ringBytes));
    if (base == nullptr) {
        Disagree(c, "ring of " + std::to_string(ringBytes) + " bytes at 0x" + [&] {
            char b[16];
            snprintf(b, sizeof b, "%x", start);
            return std::string(b);
        }() + " is not inside one live allocation");
        return false;
    }
    r.lastDisagreement.clear();
    const u32 slot = r.count % (wrap + 1u);
    u8 *dst = base + static_cast<u64>(slot) * offset;
    const u32 bayer = Reg(0x83C0003Cu) & 3u;
    const u32 depth = Sim_Isp_State().ddrSampleBits;
    const u32 blocksX = (width + SIM_RING_BLOCK - 1) / SIM_RING_BLOCK;
    const u32 blocksY = (height + SIM_RING_BLOCK - 1) / SIM_RING_BLOCK;
    sample_cache &cache = State().cache;
    const u32 version = in.sceneVersion;
    const double scale = exposure == 0 ? in.scale : in.hdrScale[exposure];
    // The exposures the combiner takes (the scene's; an image is one), their ratios to the long one
    // and the bits of headroom the largest takes on the 24-bit scale.
    const u32 exposures = in.image != nullptr ? 1u : std::clamp<u32>(in.exposures, 1, 3);
    double ratio[3] = {1, 1, 1};
    u32 headroom = 0;
    for (u32 e = 1; e < exposures; ++e) {
        ratio[e] = in.hdrScale[e] > 0 ? in.scale / in.hdrScale[e] : 1.0;
        while (headroom < 14 && static_cast<double>(1u << headroom) < ratio[e]) headroom++;
    }
    const bool l2qBypass = (Reg(k_l2qCtrl) >> 16 & 1u) != 0;
    const bool reuse = tap == 0 && in.image == nullptr && cache.valid && cache.sceneAddr != nullptr &&
                       cache.scale == scale && cache.luminance == in.scene->luminance && cache.pedestal == in.pedestal &&
                       cache.width == width && cache.height == height && cache.version == version;
    if (!reuse) {
        cache.cells.assign(3u * blocksX * blocksY, 0.0);
        const double ped = in.image != nullptr ? 0.0 : in.pedestal;
        for (u32 by = 0; by < blocksY; ++by) {
            const double y = (by * SIM_RING_BLOCK + SIM_RING_BLOCK / 2.0) / height;
            for (u32 bx = 0; bx < blocksX; ++bx) {
                const double x = (bx * SIM_RING_BLOCK + SIM_RING_BLOCK / 2.0) / width;
                double *cell = &cache.cells[3u * (by * blocksX + bx)];
                double rgb[3], code[3][3] = {};
                if (in.image != nullptr)
                    Sim_Ddr_Sample(*in.image, std::min(x, 1.0), std::min(y, 1.0), rgb);
                else
                    Sim_Stats_Sample(*in.scene, std::min(x, 1.0), std::min(y, 1.0), scale, 1.0, rgb);
                if (tap == k_tapDms) {
                    // After the raw stages the frame latched (the pedestal, BLC, DGN).
                    if (in.stages != nullptr) Sim_Output_Stages_Apply(*in.stages, rgb);
                    for (u32 k = 0; k < 3; ++k) cell[k] = std::clamp(rgb[k], 0.0, 1023.0);
                    continue;
                }
                // The sensor's codes are whole numbers: the combiner and L2Q take them as such.
                for (u32 k = 0; k < 3; ++k) code[0][k] = std::clamp(rgb[k] + ped, 0.0, 1023.0);
                if (tap != 0)
                    for (double &v : code[0]) v = std::round(v);
                if (tap == 0) {
                    for (u32 k = 0; k < 3; ++k) cell[k] = code[0][k];
                } else if (tap == k_tapIr) {
                    // The scene reflects no infrared: the IR plane is at the black level.
                    for (u32 k = 0; k < 3; ++k) cell[k] = ped * 16384.0;
                } else {
                    for (u32 e = 1; e < exposures; ++e) {
                        Sim_Stats_Sample(*in.scene, std::min(x, 1.0), std::min(y, 1.0), in.hdrScale[e], 1.0, rgb);
                        for (u32 k = 0; k < 3; ++k) code[e][k] = std::round(std::clamp(rgb[k] + ped, 0.0, 1023.0));
                    }
                    for (u32 k = 0; k < 3; ++k) cell[k] = Tap_Signal(tap, code, exposures, ratio, headroom, ped, l2qBypass, k);
                }
            }
        }
        cache.valid = tap == 0 && in.image == nullptr;
        cache.sceneAddr = in.scene;
        cache.scale = scale;
        cache.luminance = in.scene != nullptr ? in.scene->luminance : 0.0;
        cache.pedestal = in.pedestal;
        cache.width = width;
        cache.height = height;
        cache.version = version;
    }
    // Rows of blocks in bands on the board's workers: each writes only its own rows.
    const u32 bands = Sim_Pool_Bands(blocksY, 4);
    Sim_Pool_For(bands, [&](u32 band) {
        SIM_DMA_WRITES_BEGIN();
        std::vector<u32> rounded(3u * blocksX), codes(width);
        std::vector<u8> packed[2] = {std::vector<u8>(line), std::vector<u8>(line)};
        const u32 by0 = static_cast<u32>(static_cast<u64>(blocksY) * band / bands);
        const u32 by1 = static_cast<u32>(static_cast<u64>(blocksY) * (band + 1) / bands);
        for (u32 by = by0; by < by1; ++by) {
            // Codes and R, G, B are 10-bit; the combiner's and L2Q's samples on the 24-bit scale already.
            const u32 up = tap == 0 || tap == k_tapDms ? 14u : 0u;
            Pack_Block_Row(&cache.cells[3u * by * blocksX], blocksX, k_site[bayer], format, depth, width, up, rounded.data(),
                           codes.data(), packed[0].data(), packed[1].data());
            for (u32 j = by * SIM_RING_BLOCK; j < std::min(height, (by + 1) * SIM_RING_BLOCK); ++j)
                memcpy(dst + static_cast<u64>(j) * stride, packed[j & 1u].data(), line);
        }
        SIM_DMA_WRITES_END();
    });
    sim_ring_slot_rec_t rec;
    rec.channel = c;
    rec.slot = slot;
    rec.camera = camera;
    rec.frame = frame;
    rec.source = in.pattern != nullptr ? SIM_RING_PATTERN : in.image != nullptr ? SIM_RING_IMAGE : SIM_RING_SCENE;
    rec.lines = exposure == 0 ? in.lines : in.hdrLines[exposure];
    rec.tap = tap;
    rec.barOffset = in.pattern != nullptr ? in.pattern->offset : 0u;
    rec.addr = start + slot * offset;
    rec.bytes = static_cast<u32>(frameBytes);
    rec.width = width;
    rec.height = height;
    rec.stride = stride;
    rec.format = format;
    rec.scale = scale;
    rec.sceneVersion = in.sceneVersion;
    if (in.pattern != nullptr) {
        rec.patMethod = in.pattern->method;
        rec.patVariant = in.pattern->variant;
        rec.patLevels = in.pattern->levels;
        rec.patWidth = in.pattern->width;
        rec.patHeight = in.pattern->height;
    }
    SIM_DMA_WRITES_BEGIN();
    rec.digest = Sim_Rings_Digest(dst, frameBytes);
    SIM_DMA_WRITES_END();
    if (r.slots.size() <= slot) r.slots.resize(slot + 1u);
    r.slots[slot] = rec;
    r.writes.push_back(rec);
    while (r.writes.size() > Sim_Record_Keep(k_writesKept)) {
        r.writes.pop_front();
        Sim_Record_Dropped("ringWrites");
    }
    r.lastSlot = slot;
    ++r.count;
    return (ctrl & k_once) != 0 && slot == wrap;
}

}  // namespace

// Unrecorded under ThreadSanitizer: it reads a frame the simulated DMA has just written, whose
// accesses go unrecorded as well.
SIM_PIXEL_LOOP u64 Sim_Rings_Digest(const u8 *data, size_t len)
{
    // FNV-1a over little-endian 64-bit words (the tail bytes one by one): cheap next to a frame.
    u64 h = 0xCBF29CE484222325ull;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        u64 w;
        memcpy(&w, data + i, 8);
        h ^= w;
        h *= 0x100000001B3ull;
    }
    for (; i < len; ++i) {
        h ^= data[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

bool Sim_Rings_Dumping(u32 channel)
{
    if (channel > SIM_RING_SPECIAL) return false;
    const u32 ctrl = Stored(Ctrl_Addr(channel));
    return (ctrl & k_dumpEn) != 0 && (ctrl & k_once) != 0 && Reg(SIM_REG_IFBC_BASE + 48u * channel + 16u) != 0;
}

u32 Sim_Rings_Frame(u32 camera, u32 frame, u32 running, const sim_ring_input_t &in)
{
    u32 status = 0;
    for (u32 c : k_channels) {
        const u32 writer = c < 4 && ((running >> c) & 1u) != 0 ? c : 0u;
        if (writer != camera) continue;
        if (c < 4 && Sim_Rings_Vin_Held()) continue;
        const u32 ctrl = Stored(Ctrl_Addr(c));
        ring &r = State().ch[c];
        if ((ctrl & k_dumpEn) == 0 || Reg(SIM_REG_IFBC_BASE + 48u * c + 16u) == 0) continue;
        if ((ctrl & k_once) != 0 && r.finished) continue;
        // A channel of another camera's number that this camera feeds holds its further exposure.
        const u32 exposure = c != camera && c < 3 && c < in.exposures && in.image == nullptr ? c : 0u;
        if (Write_Frame(c, camera, frame, in, exposure)) {
            r.finished = true;
            status |= 1u << c;
        }
    }
    return status;
}

namespace {

constexpr u32 k_ifbdBase = 0x83C00800u;
constexpr u32 k_readEn = 1u << 16;

std::string Addr_Text(u32 v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// The camera whose frames channel c (0 to 3) takes: its own while it runs, else camera 0's.
u32 Channel_Camera(u32 c, u32 running) { return ((running >> c) & 1u) != 0 ? c : 0u; }

}  // namespace

bool Sim_Rings_Replay(u32 camera, u32 channel, u32 frame, sim_ring_slot_rec_t *out, bool take)
{
    // VIN's shadow hold stops its read DMA as well.
    if (channel >= 4 || Sim_Rings_Vin_Held()) return false;
    u32 slot = 0, addr = 0;
    if (!Sim_Ddr_Read_Slot(channel, &slot, &addr, take)) return false;
    rings_state &st = State();
    const ring &w = st.ch[channel];
    const u32 ctrl = Stored(Ctrl_Addr(channel));
    const bool writing = (ctrl & k_dumpEn) != 0 && Reg(SIM_REG_IFBC_BASE + 48u * channel + 16u) != 0 &&
                         !((ctrl & k_once) != 0 && w.finished);
    if (writing) return false;
    const sim_ring_slot_rec_t *src = nullptr;
    for (const sim_ring_slot_rec_t &r : w.slots)
        if (r.addr == addr && r.bytes != 0) src = &r;
    if (src == nullptr || src->source == SIM_RING_IMAGE) {
        if (take) Disagree(channel, "read channel reads " + Addr_Text(addr) + ", where no frame it can replay was written");
        return false;
    }
    *out = *src;
    if (!take) return true;
    sim_ring_replay_rec_t rec;
    rec.camera = camera;
    rec.frame = frame;
    rec.channel = channel;
    rec.readSlot = slot;
    rec.addr = addr;
    rec.source = *src;
    st.replays.push_back(rec);
    while (st.replays.size() > Sim_Record_Keep(k_writesKept)) {
        st.replays.pop_front();
        Sim_Record_Dropped("ringReplays");
    }
    return true;
}

std::vector<sim_ring_replay_rec_t> Sim_Rings_Test_Replays(u32 camera)
{
    sim_lock_guard_t lock(Sim_Mutex());
    std::vector<sim_ring_replay_rec_t> out;
    for (const sim_ring_replay_rec_t &r : State().replays)
        if (r.camera == camera) out.push_back(r);
    return out;
}

bool Sim_Rings_Idma_Write_Idle(void)
{
    if (Sim_Rings_Vin_Held()) return true;
    u32 running = 0, data = 0;
    Sim_Engine_Cameras(&running, &data);
    for (u32 c = 0; c < 4; ++c) {
        const u32 ctrl = Stored(Ctrl_Addr(c));
        if ((ctrl & k_dumpEn) == 0 || Reg(SIM_REG_IFBC_BASE + 48u * c + 16u) == 0) continue;
        if ((ctrl & k_once) != 0 && State().ch[c].finished) continue;
        if (((data >> Channel_Camera(c, running)) & 1u) != 0) return false;
    }
    return true;
}

bool Sim_Rings_Idma_Read_Idle(void)
{
    if (Sim_Rings_Vin_Held()) return true;
    u32 running = 0, data = 0;
    Sim_Engine_Cameras(&running, &data);
    for (u32 c = 0; c < 4; ++c) {
        if ((Stored(k_ifbdBase + 48u * c + 28u) & k_readEn) == 0 || Reg(k_ifbdBase + 48u * c + 16u) == 0) continue;
        if (((data >> Channel_Camera(c, running)) & 1u) != 0) return false;
    }
    return true;
}

u32 Sim_Rings_Ctrl_Read(u32 addr, u32 stored)
{
    const u32 c = (addr - SIM_REG_IFBC_BASE) / 48u;
    const u32 slot = c <= SIM_RING_SPECIAL ? State().ch[c].lastSlot : 0u;
    return (stored & 0x007FFFFFu) | ((slot & 0xFFu) << 24);
}

bool Sim_Rings_Ctrl_Write(u32 addr, u32 value)
{
    const u32 c = (addr - SIM_REG_IFBC_BASE) / 48u;
    if (c <= SIM_RING_SPECIAL && (value & k_restart) != 0) {
        ring &r = State().ch[c];
        r.count = 0;
        r.lastSlot = 0;
        r.finished = false;
    }
    Sim_Isp_State().regs[addr] = value & 0x007FFFFFu & ~k_restart;
    return true;
}

void Sim_Rings_Reset(void)
{
    rings_state &st = State();
    for (ring &r : st.ch) r = ring{};
    st.replays.clear();
    st.cache = sample_cache{};
    st.disagreements.clear();
}

std::vector<sim_ring_slot_rec_t> Sim_Rings_Test_Slots(u32 channel)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return channel <= SIM_RING_SPECIAL ? State().ch[channel].slots : std::vector<sim_ring_slot_rec_t>{};
}

std::vector<sim_ring_slot_rec_t> Sim_Rings_Test_Writes(u32 channel)
{
    sim_lock_guard_t lock(Sim_Mutex());
    if (channel > SIM_RING_SPECIAL) return {};
    const auto &d = State().ch[channel].writes;
    return {d.begin(), d.end()};
}

std::vector<std::string> Sim_Rings_Test_Disagreements(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    const auto &d = State().disagreements;
    return {d.begin(), d.end()};
}

// ---- Output and noise-reduction rings ----

namespace {

constexpr u32 k_vinMode = 0x83C00AE0u;  // bit 7: shadow hold, VIN's DMA takes no frames
constexpr u32 k_irqMask = 0x83C00064u;
constexpr u32 k_nrChannels[] = {4, 5, 7, 8, 9, 10};

// An output, its channels (luma, and chroma or none), where its camera is selected and enabled.
struct out_group {
    u32 mask, output, ch0, ch1;
    u32 selReg, selShift, enBit;
};
constexpr out_group k_outGroups[] = {
    {0x1Cu, 0, 13, 0, 0x83C00038u, 8, 20},  {0x18u, 0, 14, 15, 0x83C00038u, 8, 20},
    {0x60u, 1, 16, 17, 0x83C00038u, 12, 21}, {0x180u, 2, 18, 19, 0x83C0003Cu, 8, 20},
    {0x600u, 3, 20, 21, 0x83C0003Cu, 12, 21},
};

u32 Word(u32 c, u32 w) { return Reg(SIM_REG_IFBC_BASE + 48u * c + 4u * w); }

std::string Hex(u32 v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// The ring of channel c: its base in simulated memory, or null with the disagreement recorded.
u8 *Ring_Base(u32 c, u32 start, u64 bytes)
{
    u8 *base = static_cast<u8 *>(Sim_Mem_Resolve(SIM_MEM_SPACE_ISP, start, bytes));
    if (base == nullptr)
        Disagree(c, "ring of " + std::to_string(bytes) + " bytes at " + Hex(start) + " is not inside one live allocation");
    return base;
}

sim_ring_slot_rec_t Record(u32 c, u32 slot, u32 camera, u32 frame, u32 source, u32 addr, u32 bytes, u32 width,
                           u32 height, u32 stride, u32 format, const u8 *data)
{
    sim_ring_slot_rec_t rec;
    rec.channel = c;
    rec.slot = slot;
    rec.camera = camera;
    rec.frame = frame;
    rec.source = source;
    rec.addr = addr;
    rec.bytes = bytes;
    rec.width = width;
    rec.height = height;
    rec.stride = stride;
    rec.format = format;
    SIM_DMA_WRITES_BEGIN();
    rec.digest = Sim_Rings_Digest(data, bytes);
    SIM_DMA_WRITES_END();
    return rec;
}

void Keep_Write(u32 c, const sim_ring_slot_rec_t &rec)
{
    ring &r = State().ch[c];
    if (r.slots.size() <= rec.slot) r.slots.resize(rec.slot + 1u);
    r.slots[rec.slot] = rec;
    r.writes.push_back(rec);
    while (r.writes.size() > Sim_Record_Keep(k_writesKept)) {
        r.writes.pop_front();
        Sim_Record_Dropped("ringWrites");
    }
    r.lastSlot = rec.slot;
    ++r.count;
}

struct out_layout {
    u32 fourcc = 0;    // the format rendered
    u32 renderBpp = 0; // its bytes a pixel
    u32 kind = 0;      // 0 copy, 1 RGB10 from RGB32, 2 10-bit YUV from 8-bit
    u32 chromaRows2 = 0;  // chroma rows per two luma rows (0: one plane)
};

// The layout of an output channel's code; empty (fourcc 0) with the reason for a code not written.
out_layout Layout_Of(const out_group &g, u32 camera, u32 ctrl, std::string *why)
{
    out_layout l;
    const u32 code = ctrl & 0x1Fu;
    // The conversion lies in the banked blocks: the camera's own bank.
    const u32 conv = Sim_Isp_Camera_Reg(camera, 0x83C02170u + 4u * g.output);
    const u32 sub = g.output == 0 ? (conv >> 6) & 3u : (conv >> 4) & 3u;
    switch (code) {
    case 7:
        l.fourcc = (ctrl & (1u << 6)) != 0 ? SIM_FOURCC_RGB32 : SIM_FOURCC_RGB24;
        l.renderBpp = (ctrl & (1u << 6)) != 0 ? 4u : 3u;
        break;
    case 8:
        l.fourcc = SIM_FOURCC_RGB32;
        l.renderBpp = 4;
        l.kind = 1;
        break;
    case 1:
    case 14:
        if (g.ch1 == 0 || sub == 0) {
            *why = "YUV format " + std::to_string(code) + " without its conversion's sampling programmed";
            return out_layout{};
        }
        l.fourcc = code == 14 ? SIM_FOURCC_P010 : sub == 2 ? SIM_FOURCC_NV16 : (conv & 2u) != 0 ? SIM_FOURCC_NV21 : SIM_FOURCC_NV12;
        l.renderBpp = code == 14 ? 2u : 1u;
        l.kind = code == 1 && (ctrl & (1u << 7)) != 0 ? 2u : 0u;
        l.chromaRows2 = sub == 2 ? 2u : 1u;
        break;
    default: *why = "format " + std::to_string(code) + " is not an output format"; return out_layout{};
    }
    return l;
}

// Bytes of a line of width pixels as the channel packs them.
u64 Packed_Line(const out_layout &l, u32 width)
{
    return l.kind == 2 ? (5ull * width + 3u) / 4u : static_cast<u64>(width) * l.renderBpp;
}

// Pixels in a stride.
u32 Packed_Width(const out_layout &l, u32 stride) { return l.kind == 2 ? stride * 4u / 5u : stride / l.renderBpp; }

// One rendered row into the channel's packing: a copy, 10-bit RGB (R | G << 10 | B << 20, the
// 8-bit codes shifted up by 2), or 10-bit samples four to five bytes (the low 8 bits of each, then
// their top two bits in the fifth byte, first sample lowest).
void Pack_Row(const out_layout &l, const u8 *in, u32 pixels, u8 *out)
{
    if (l.kind == 0) {
        memcpy(out, in, static_cast<size_t>(pixels) * l.renderBpp);
    } else if (l.kind == 1) {
        for (u32 i = 0; i < pixels; ++i) {
            const u32 v = (static_cast<u32>(in[4 * i]) << 2) | (static_cast<u32>(in[4 * i + 1]) << 12) |
                          (static_cast<u32>(in[4 * i + 2]) << 22);
            memcpy(out + 4 * i, &v, 4);
        }
    } else {
        for (u32 i = 0; i < pixels; i += 4) {
            u8 *o = out + 5 * (i / 4);
            u8 top = 0;
            for (u32 k = 0; k < 4 && i + k < pixels; ++k) {
                const u32 v = static_cast<u32>(in[i + k]) << 2;
                o[k] = static_cast<u8>(v);
                top |= static_cast<u8>(((v >> 8) & 3u) << (2 * k));
            }
            o[4] = top;
        }
    }
}

struct output_rings {
    sim_output_cache_t cache[5];
    std::vector<u8> frame;
    std::vector<u8> row;
};
output_rings &Out(void)
{
    static auto *o = new output_rings;
    return *o;
}

// Writes the camera's frame into an output group's dump ring; true when the ring is full.
bool Write_Output(u32 gi, u32 camera, u32 frame, const sim_ring_output_input_t &in)
{
    const out_group &g = k_outGroups[gi];
    const u32 ctrl = Stored(Ctrl_Addr(g.ch0));
    std::string why;
    const out_layout l = Layout_Of(g, camera, ctrl, &why);
    if (l.fourcc == 0) {
        Disagree(g.ch0, why);
        return false;
    }
    const u32 start = Word(g.ch0, 4), stride = Word(g.ch0, 6), offset = Word(g.ch0, 8);
    const u32 wrap = (ctrl >> 8) & 0xFFu;
    const u32 chn = in.vinChannel & 3u;
    u32 inW = Crop_Size(Reg(0x83C00ACCu - 8u * chn)), inH = Crop_Size(Reg(0x83C00AC8u - 8u * chn));
    if (inW < 2 || inH < 2) {
        Disagree(g.ch0, "VIN window of channel " + std::to_string(chn) + " not programmed");
        return false;
    }
    const bool prescaled = in.psc != nullptr && in.psc->on;
    if (prescaled) {
        if (!in.psc->fault.empty()) {
            Disagree(g.ch0, in.psc->fault);
            return false;
        }
        inW = in.psc->width;
        inH = in.psc->height;
    }
    if (stride == 0 || offset < stride) {
        Disagree(g.ch0, "stride " + std::to_string(stride) + " and frame offset " + std::to_string(offset) +
                            " hold no line");
        return false;
    }
    const u32 width = std::min(Packed_Width(l, stride), inW), height = std::min(offset / stride, inH);
    const bool two = l.chromaRows2 != 0;
    const u32 chromaRows = two ? (l.chromaRows2 == 2 ? height : (height + 1u) / 2u) : 0u;
    u32 start1 = 0, stride1 = 0, offset1 = 0;
    if (two) {
        start1 = Word(g.ch1, 4);
        stride1 = Word(g.ch1, 6);
        offset1 = Word(g.ch1, 8);
        if (Packed_Line(l, width) > stride1 || static_cast<u64>(stride1) * chromaRows > offset1) {
            Disagree(g.ch1, "chroma of " + std::to_string(chromaRows) + " lines is past stride " +
                                std::to_string(stride1) + " or frame offset " + std::to_string(offset1));
            return false;
        }
    }
    u8 *base = Ring_Base(g.ch0, start, static_cast<u64>(offset) * (wrap + 1u));
    u8 *base1 = two ? Ring_Base(g.ch1, start1, static_cast<u64>(offset1) * (wrap + 1u)) : nullptr;
    if (base == nullptr || (two && base1 == nullptr)) return false;
    State().ch[g.ch0].lastDisagreement.clear();
    // Rendered tightly (luma then chroma), then packed into the slots at the channels' strides.
    sim_output_cfg_t cfg;
    cfg.programmed = true;
    cfg.output = g.output;
    cfg.fourcc = l.fourcc;
    cfg.width = width;
    cfg.height = height;
    cfg.planes = two ? 2u : 1u;
    cfg.stride = width * l.renderBpp;
    cfg.lumaSize = cfg.stride * height;
    cfg.chromaOffset = cfg.lumaSize;
    cfg.chromaSize = two ? cfg.stride * chromaRows : 0u;
    cfg.inWidth = inW;
    cfg.inHeight = inH;
    if (prescaled) {
        const sim_psc_geometry_t &p = *in.psc;
        cfg.prescaled = true;
        cfg.srcX0 = static_cast<double>(p.left) / p.inWidth;
        cfg.srcW = static_cast<double>(p.winWidth) / p.inWidth;
        cfg.srcY0 = static_cast<double>(p.top) / p.inHeight;
        cfg.srcH = static_cast<double>(p.winHeight) / p.inHeight;
    }
    v4l2_pix_format_mplane fmt{};
    fmt.width = width;
    fmt.height = height;
    fmt.pixelformat = l.fourcc;
    output_rings &o = Out();
    o.frame.assign(static_cast<size_t>(cfg.lumaSize) + cfg.chromaSize, 0);
    sim_output_rec_t rec;
    rec.camera = camera;
    rec.port = g.mask;
    if (!Sim_Output_Write(o.frame.data(), o.frame.size(), fmt, cfg, frame, *in.scene, in.sceneVersion, in.scale,
                          &o.cache[gi], &rec, in.image, in.stages, in.light)) {
        Disagree(g.ch0, rec.mismatches.empty() ? std::string("output not rendered") : rec.mismatches.front());
        return false;
    }
    const u32 slot = State().ch[g.ch0].count % (wrap + 1u);
    auto put = [&](u8 *dst, u32 rowStride, u32 rows, const u8 *src) {
        o.row.assign(rowStride, 0);
        SIM_DMA_WRITES_BEGIN();
        for (u32 j = 0; j < rows; ++j) {
            Pack_Row(l, src + static_cast<size_t>(j) * cfg.stride, width, o.row.data());
            memcpy(dst + static_cast<u64>(j) * rowStride, o.row.data(), rowStride);
        }
        SIM_DMA_WRITES_END();
    };
    u8 *dst = base + static_cast<u64>(slot) * offset;
    put(dst, stride, height, o.frame.data());
    const u32 source = in.pattern ? SIM_RING_PATTERN : in.image != nullptr ? SIM_RING_IMAGE : SIM_RING_SCENE;
    Keep_Write(g.ch0, Record(g.ch0, slot, camera, frame, source, start + slot * offset, stride * height, width, height,
                             stride, ctrl & 0x1Fu, dst));
    if (two) {
        u8 *dst1 = base1 + static_cast<u64>(slot) * offset1;
        put(dst1, stride1, chromaRows, o.frame.data() + cfg.chromaOffset);
        State().ch[g.ch1].count = State().ch[g.ch0].count - 1u;
        Keep_Write(g.ch1, Record(g.ch1, slot, camera, frame, source, start1 + slot * offset1, stride1 * chromaRows,
                                 width, chromaRows, stride1, ctrl & 0x1Fu, dst1));
    }
    return slot == wrap;
}

// The noise-reduction pattern: u32 word i of a slot written at frame n of channel c is
// (n x 0x01000193) ^ (c << 28) ^ i, little-endian.
void Write_Nr(u32 c, u32 camera, u32 frame, u32 *pStatus)
{
    const u32 ctrl = Stored(Ctrl_Addr(c));
    const u32 start = Word(c, 4), offset = Word(c, 8);
    const u32 wrap = (ctrl >> 8) & 0xFFu;
    if (offset == 0) {
        Disagree(c, "frame offset not programmed");
        return;
    }
    u8 *base = Ring_Base(c, start, static_cast<u64>(offset) * (wrap + 1u));
    if (base == nullptr) return;
    State().ch[c].lastDisagreement.clear();
    const u32 slot = State().ch[c].count % (wrap + 1u);
    u8 *dst = base + static_cast<u64>(slot) * offset;
    const u32 seed = (frame * 0x01000193u) ^ (c << 28);
    // Word i holds seed ^ i: made a block at a time in whole lanes, the blocks in bands on the
    // board's workers (a frame's reference is megabytes every frame).
    const u32 words = offset / 4u;
    constexpr u32 k_block = 1024;
    const u32 blocks = (words + k_block - 1) / k_block;
    const u32 bands = Sim_Pool_Bands(blocks, 64);
    Sim_Pool_For(bands, [&](u32 band) {
        // The device's writes, on whichever thread draws them.
        SIM_DMA_WRITES_BEGIN();
        alignas(32) u32 block[k_block];
        const u32 b0 = static_cast<u32>(static_cast<u64>(blocks) * band / bands);
        const u32 b1 = static_cast<u32>(static_cast<u64>(blocks) * (band + 1) / bands);
        for (u32 b = b0; b < b1; ++b) {
            const u32 first = b * k_block, n = std::min(k_block, words - first);
            for (u32 k = 0; k < k_block; ++k) block[k] = seed ^ (first + k);
            memcpy(dst + 4ull * first, block, 4ull * n);
        }
        SIM_DMA_WRITES_END();
    });
    const u32 i = words;
    SIM_DMA_WRITES_BEGIN();
    for (u32 b = 4u * i; b < offset; ++b) dst[b] = static_cast<u8>((seed ^ i) >> (8 * (b - 4u * i)));
    SIM_DMA_WRITES_END();
    Keep_Write(c, Record(c, slot, camera, frame, SIM_RING_SCENE, start + slot * offset, offset, 0, 0, 0, ctrl & 0x1Fu,
                         dst));
    if (slot == wrap) *pStatus |= 1u << c;
}

}  // namespace

bool Sim_Rings_Vin_Held(void) { return (Reg(k_vinMode) & (1u << 7)) != 0; }

u32 Sim_Rings_Output_Frame(u32 camera, u32 frame, const sim_ring_output_input_t &in)
{
    u32 status = 0;
    for (u32 gi = 0; gi < sizeof k_outGroups / sizeof k_outGroups[0]; ++gi) {
        const out_group &g = k_outGroups[gi];
        const u32 ctrl = Stored(Ctrl_Addr(g.ch0));
        if ((ctrl & k_dumpEn) == 0 || (ctrl & k_once) == 0 || Word(g.ch0, 4) == 0) continue;
        if (State().ch[g.ch0].finished) continue;
        const u32 sel = Reg(g.selReg);
        if (((sel >> g.enBit) & 1u) == 0 || ((sel >> g.selShift) & 0xFu) != camera) continue;
        if (Write_Output(gi, camera, frame, in)) {
            State().ch[g.ch0].finished = true;
            status |= 1u << g.ch0;
        }
    }
    const u32 mask = Reg(k_irqMask);
    for (u32 c : k_nrChannels) {
        const u32 ctrl = Stored(Ctrl_Addr(c));
        if ((ctrl & k_dumpEn) == 0 || Word(c, 4) == 0 || ((mask >> c) & 1u) != 0) continue;
        Write_Nr(c, camera, frame, &status);
    }
    return status;
}
