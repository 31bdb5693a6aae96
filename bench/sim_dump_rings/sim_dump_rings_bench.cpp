// The simulated ISP's cost per camera-frame of a 1920 x 1080 RAW16 dump ring (one frame rendered,
// packed, written into its slot and its digest taken), the same frame as 12-bit packed, of an NV12
// output dump ring (the output rendered, luma and chroma written into their slots, both digests),
// and the firmware's save rate of a 30-frame RAW16 dump (the CPU copy into a file, MB/s).
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdio>
#include <vector>

#include "isp/sim_isp.h"
#include "isp/sim_rings.h"
#include "isp_dma_if.h"
#include "isp_uapi.h"
#include "sim_node.h"
#include "sim_test.h"
#include "sys_dev.h"

namespace {

constexpr u32 k_w = 1920, k_h = 1080;

struct ring_setup {
    s32 fd = -1;
    cma_memb_t mem{};
};

ring_setup Program(u32 format, u32 stride, u32 slots)
{
    Sim_Test_Set_Board_Json(R"({"scene":{"chart":"colorchecker","noise":0}})");
    ring_setup s;
    s.fd = Sys_Dev_Open(ISP_MEM_DEV_PATH, O_RDWR);
    snprintf(s.mem.name, sizeof s.mem.name, "bench");
    s.mem.size = stride * k_h * slots;
    Sys_Dev_Ioctl(s.fd, ISP_MEM_IOC_CMA_ALLOC, reinterpret_cast<uintptr_t>(&s.mem));
    Sim_Isp_Reg_Write(0x83C00AC8u, (k_h - 1u) << 16);
    Sim_Isp_Reg_Write(0x83C00ACCu, (k_w - 1u) << 16);
    Sim_Isp_Reg_Write(SIM_REG_IFBC_BASE + 16u, static_cast<u32>(s.mem.phyAddr));
    Sim_Isp_Reg_Write(SIM_REG_IFBC_BASE + 24u, stride);
    Sim_Isp_Reg_Write(SIM_REG_IFBC_BASE + 32u, stride * k_h);
    // A zero-shutter-lag style ring (bit 17 clear) keeps writing, so every iteration writes a slot.
    Sim_Isp_Reg_Write(SIM_REG_IFBC_BASE + 28u, (1u << 23) | (1u << 16) | ((slots - 1u) << 8) | format);
    return s;
}

void Release(ring_setup &s)
{
    Sys_Dev_Ioctl(s.fd, ISP_MEM_IOC_CMA_FREE, reinterpret_cast<uintptr_t>(&s.mem));
    Sys_Dev_Close(s.fd);
}

void Ring_Frames(benchmark::State &state, u32 format, u32 stride)
{
    ring_setup s = Program(format, stride, 7);
    const sim_scene_t scene = Sim_Scene_Current();
    sim_ring_input_t in;
    in.scene = &scene;
    in.scale = 1000.0;
    in.pedestal = 64;
    in.lines = 1000;
    u32 frame = 0;
    for (auto _ : state) {
        sim_lock_guard_t lock(Sim_Mutex());
        benchmark::DoNotOptimize(Sim_Rings_Frame(0, ++frame, 1u, in));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    Release(s);
}

void BM_Ring_Raw16_1080(benchmark::State &state) { Ring_Frames(state, 4, k_w * 2u); }
void BM_Ring_Raw12_1080(benchmark::State &state) { Ring_Frames(state, 2, 2880u); }

// An NV12 output dump on channels 16 (luma) and 17 (chroma), 7 slots, restarted when full.
void BM_Ring_Nv12_Output_1080(benchmark::State &state)
{
    Sim_Test_Set_Board_Json(R"({"scene":{"chart":"colorchecker","noise":0}})");
    const u32 y = k_w * k_h, slots = 7;
    const s32 fd = Sys_Dev_Open(ISP_MEM_DEV_PATH, O_RDWR);
    cma_memb_t mem{};
    snprintf(mem.name, sizeof mem.name, "bench");
    mem.size = slots * y + 128u + slots * y / 2u;
    Sys_Dev_Ioctl(fd, ISP_MEM_IOC_CMA_ALLOC, reinterpret_cast<uintptr_t>(&mem));
    Sim_Isp_Reg_Write(0x83C00AC8u, (k_h - 1u) << 16);
    Sim_Isp_Reg_Write(0x83C00ACCu, (k_w - 1u) << 16);
    Sim_Isp_Reg_Write(0x83C00038u, 1u << 21);
    Sim_Isp_Reg_Write(0x83C02174u, 1u << 4);
    const u32 luma = SIM_REG_IFBC_BASE + 48u * 16u, chroma = SIM_REG_IFBC_BASE + 48u * 17u;
    Sim_Isp_Reg_Write(luma + 16u, static_cast<u32>(mem.phyAddr));
    Sim_Isp_Reg_Write(chroma + 16u, static_cast<u32>(mem.phyAddr) + slots * y + 128u);
    Sim_Isp_Reg_Write(luma + 24u, k_w);
    Sim_Isp_Reg_Write(chroma + 24u, k_w);
    Sim_Isp_Reg_Write(luma + 32u, y);
    Sim_Isp_Reg_Write(chroma + 32u, y / 2u);
    const u32 ctrl = (1u << 23) | (1u << 17) | (1u << 16) | ((slots - 1u) << 8) | 1u;
    const sim_scene_t scene = Sim_Scene_Current();
    sim_ring_output_input_t in;
    in.scene = &scene;
    in.scale = 1000.0;
    u32 frame = 0;
    for (auto _ : state) {
        if (frame % slots == 0) {
            Sim_Isp_Reg_Write(luma + 28u, ctrl);
            Sim_Isp_Reg_Write(chroma + 28u, ctrl);
        }
        sim_lock_guard_t lock(Sim_Mutex());
        benchmark::DoNotOptimize(Sim_Rings_Output_Frame(0, ++frame, in));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    Sys_Dev_Ioctl(fd, ISP_MEM_IOC_CMA_FREE, reinterpret_cast<uintptr_t>(&mem));
    Sys_Dev_Close(fd);
}

// The save of a 30-frame RAW16 dump: 30 x 4,147,200 bytes from the dump buffer into a file.
void BM_Save_Raw16_30_Frames(benchmark::State &state)
{
    std::vector<u8> buf(static_cast<size_t>(k_w) * 2u * k_h * 30u, 0x5A);
    for (auto _ : state) Isp_Copy_Mem_To_File(buf.data(), k_w * 2u * k_h, 30, "bench_dump.RAW");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
    remove("bench_dump.RAW");
}

}  // namespace

BENCHMARK(BM_Ring_Raw16_1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ring_Raw12_1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ring_Nv12_Output_1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Raw16_30_Frames)->Unit(benchmark::kMillisecond)->Iterations(5);
