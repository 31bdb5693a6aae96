// The simulated ISP's raw write rings (see sim_rings.h).
#include "isp/sim_rings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "isp/sim_dma.h"
#include "isp/sim_engine.h"
#include "isp/sim_isp_internal.h"
#include "isp/sim_stats.h"
#include "mem/sim_mem.h"
#include "sim_node.h"

namespace {

constexpr u32 k_dumpEn = 1u << 16;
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

// One line of 10-bit codes for image row y of the block grid, packed in the format.
void Pack(u32 format, const std::vector<u32> &codes, u32 depth, u8 *out)
{
    const size_t w = codes.size();
    switch (format) {
    case 4:
        for (size_t i = 0; i < w; ++i) {
            const u32 v = depth >= 10 ? codes[i] << (depth - 10) : codes[i] >> (10 - depth);
            out[2 * i] = static_cast<u8>(v);
            out[2 * i + 1] = static_cast<u8>(v >> 8);
        }
        break;
    case 2:
        for (size_t i = 0; i < w; i += 2) {
            const u32 p0 = codes[i] << 2, p1 = i + 1 < w ? codes[i + 1] << 2 : 0u;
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
            const u32 v = codes[i] << 14;
            out[3 * i] = static_cast<u8>(v);
            out[3 * i + 1] = static_cast<u8>(v >> 8);
            out[3 * i + 2] = static_cast<u8>(v >> 16);
        }
        break;
    default: break;
    }
}

bool Write_Frame(u32 c, u32 camera, u32 frame, const sim_ring_input_t &in)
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
    static const u8 k_site[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
    const u32 depth = Sim_Isp_State().ddrSampleBits;
    const u32 blocksX = (width + SIM_RING_BLOCK - 1) / SIM_RING_BLOCK;
    const u32 blocksY = (height + SIM_RING_BLOCK - 1) / SIM_RING_BLOCK;
    sample_cache &cache = State().cache;
    const u32 version = in.sceneVersion;
    const bool reuse = in.image == nullptr && cache.valid && cache.sceneAddr != nullptr && cache.scale == in.scale &&
                       cache.luminance == in.scene->luminance && cache.pedestal == in.pedestal &&
                       cache.width == width && cache.height == height && cache.version == version;
    if (!reuse) {
        cache.cells.assign(3u * blocksX * blocksY, 0.0);
        for (u32 by = 0; by < blocksY; ++by) {
            const double y = (by * SIM_RING_BLOCK + SIM_RING_BLOCK / 2.0) / height;
            for (u32 bx = 0; bx < blocksX; ++bx) {
                const double x = (bx * SIM_RING_BLOCK + SIM_RING_BLOCK / 2.0) / width;
                double rgb[3];
                if (in.image != nullptr)
                    Sim_Ddr_Sample(*in.image, std::min(x, 1.0), std::min(y, 1.0), rgb);
                else
                    Sim_Stats_Sample(*in.scene, std::min(x, 1.0), std::min(y, 1.0), in.scale, 1.0, rgb);
                const double ped = in.image != nullptr ? 0.0 : in.pedestal;
                for (u32 k = 0; k < 3; ++k)
                    cache.cells[3u * (by * blocksX + bx) + k] = std::clamp(rgb[k] + ped, 0.0, 1023.0);
            }
        }
        cache.valid = in.image == nullptr;
        cache.sceneAddr = in.scene;
        cache.scale = in.scale;
        cache.luminance = in.scene != nullptr ? in.scene->luminance : 0.0;
        cache.pedestal = in.pedestal;
        cache.width = width;
        cache.height = height;
        cache.version = version;
    }
    std::vector<u32> codes(width);
    std::vector<u8> packed[2] = {std::vector<u8>(line), std::vector<u8>(line)};
    for (u32 by = 0; by < blocksY; ++by) {
        const double *cell = &cache.cells[3u * by * blocksX];
        for (u32 parity = 0; parity < 2; ++parity) {
            for (u32 i = 0; i < width; ++i) {
                const u32 site = k_site[bayer][(parity << 1) | (i & 1u)];
                if (format == 9) continue;
                codes[i] = static_cast<u32>(std::lround(cell[3 * (i / SIM_RING_BLOCK) + site]));
            }
            if (format == 9) {
                for (u32 i = 0; i < width; ++i)
                    for (u32 k = 0; k < 3; ++k)
                        packed[parity][3 * i + k] = static_cast<u8>(std::lround(cell[3 * (i / SIM_RING_BLOCK) + k]) >> 2);
            } else {
                Pack(format, codes, depth, packed[parity].data());
            }
        }
        SIM_DMA_WRITES_BEGIN();
        for (u32 j = by * SIM_RING_BLOCK; j < std::min(height, (by + 1) * SIM_RING_BLOCK); ++j)
            memcpy(dst + static_cast<u64>(j) * stride, packed[j & 1u].data(), line);
        SIM_DMA_WRITES_END();
    }
    sim_ring_slot_rec_t rec;
    rec.channel = c;
    rec.slot = slot;
    rec.camera = camera;
    rec.frame = frame;
    rec.source = in.pattern != nullptr ? SIM_RING_PATTERN : in.image != nullptr ? SIM_RING_IMAGE : SIM_RING_SCENE;
    rec.lines = in.lines;
    rec.barOffset = in.pattern != nullptr ? in.pattern->offset : 0u;
    rec.addr = start + slot * offset;
    rec.bytes = static_cast<u32>(frameBytes);
    rec.width = width;
    rec.height = height;
    rec.stride = stride;
    rec.format = format;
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

u64 Sim_Rings_Digest(const u8 *data, size_t len)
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
        const u32 ctrl = Stored(Ctrl_Addr(c));
        ring &r = State().ch[c];
        if ((ctrl & k_dumpEn) == 0 || Reg(SIM_REG_IFBC_BASE + 48u * c + 16u) == 0) continue;
        if ((ctrl & k_once) != 0 && r.finished) continue;
        if (Write_Frame(c, camera, frame, in)) {
            r.finished = true;
            status |= 1u << c;
        }
    }
    return status;
}

namespace {

constexpr u32 k_ifbdBase = 0x83C00800u;
constexpr u32 k_readEn = 1u << 16;

// The camera whose frames channel c (0 to 3) takes: its own while it runs, else camera 0's.
u32 Channel_Camera(u32 c, u32 running) { return ((running >> c) & 1u) != 0 ? c : 0u; }

}  // namespace

bool Sim_Rings_Idma_Write_Idle(void)
{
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
