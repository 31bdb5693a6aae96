// /dev/ISP-Mem: named CMA buffers (requests 1, 2, 6), DMA copies (3), dma-buf addresses (4, 5),
// cache flushes (7) and the platform clock requests (0x8000, 0x8001). Records are read from and
// written back to the caller's memory, also for the write-only codes 1 and 2. A CMA buffer is
// identified by its handle (or physical address), never by its name.
#include <sys/mman.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "isp_uapi.h"
#include "mem/sim_mem_internal.h"

namespace {

// Serves the ioctl requests of the ISP memory device. Isp_Mem_Ioctl picks a handler by request
// code; the handlers for memory records copy the caller's record to a local, check it against the
// shared buffer table and write it back only on success, so a refused request leaves the record as
// it was and raises the refused count. CMA buffers are created and freed here, while dma-bufs come
// from the heaps and are only registered and released. Clock requests are just logged, the times
// coming from a steady clock that wall-time changes do not move.
u64 Monotonic_Ns()
{
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

constexpr const char k_dev[] = "ISP-Mem";

s32 Refuse(s32 err)
{
    Sim_Mem_State().counts.refused++;
    return err;
}

// The name of a record: NUL-terminated inside its field and not empty.
bool Record_Name(const cma_memb_t &rec, std::string *name)
{
    // Searching the field first keeps the string copy below from running past a name that fills it
    // without a NUL.
    const void *nul = memchr(rec.name, '\0', sizeof rec.name);
    if (nul == nullptr || rec.name[0] == '\0') return false;
    *name = rec.name;
    return true;
}

s32 Cma_Alloc(cma_memb_t *arg)
{
    cma_memb_t rec;
    memcpy(&rec, arg, sizeof rec);
    std::string name;
    if (!Record_Name(rec, &name)) {
        Sim_Print("%s: CMA allocation without a valid name (at most %u characters)", k_dev, ISP_MEM_CMA_NAME_MAX);
        return Refuse(-EINVAL);
    }
    if (rec.size == 0) {
        Sim_Print("%s: CMA buffer \"%s\" of 0 bytes", k_dev, name.c_str());
        return Refuse(-EINVAL);
    }
    u32 phys;
    std::string what = "CMA buffer \"" + name + "\"";
    if (Sim_Mem_Place(rec.size, what.c_str(), &phys) < 0) return Refuse(-ENOMEM);
    size_t len = Sim_Mem_Page_Round(rec.size);
    void *host = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (host == MAP_FAILED) {
        Sim_Print("%s: cannot map %s of %u bytes: %s", k_dev, what.c_str(), rec.size, strerror(errno));
        return Refuse(-ENOMEM);
    }
    sim_mem_state &s = Sim_Mem_State();
    auto buf = std::make_unique<sim_mem_buf>();
    buf->id = Sim_Mem_Next_Id();
    buf->kind = SIM_MEM_KIND_CMA;
    // Names need not be unique here; a second live buffer with the same name makes Cma_Lookup
    // refuse that name.
    buf->name = name;
    // The counter starts at 1 and is shared with dma-buf registrations, which leaves 0 to mean "no
    // handle" in Cma_Free.
    buf->handle = s.nextHandle++;
    buf->phys = phys;
    buf->size = rec.size;
    buf->host = static_cast<u8 *>(host);
    buf->hostLen = len;
    // Filled in before the move below empties buf. A buffer at 0x40000000 gets kernelAddr
    // 0xFFFF000040000000.
    rec.handle = buf->handle;
    rec.phyAddr = phys;
    rec.virtAddr = reinterpret_cast<uintptr_t>(host);
    rec.kernelAddr = Sim_Mem_Kernel_Of(phys);
    Sim_Mem_Insert(std::move(buf));
    s.counts.cmaAllocs++;
    memcpy(arg, &rec, sizeof rec);
    return 0;
}

sim_mem_buf *Find_Cma_By_Handle(u32 handle)
{
    // The table is keyed by physical address, so a handle needs a scan. The kind test keeps
    // registered dma-bufs, whose handles come from the same counter, out of Cma_Free.
    for (auto &[addr, buf] : Sim_Mem_State().bufs)
        if (buf->kind == SIM_MEM_KIND_CMA && buf->handle == handle) return buf.get();
    return nullptr;
}

s32 Cma_Free(cma_memb_t *arg)
{
    cma_memb_t rec;
    memcpy(&rec, arg, sizeof rec);
    sim_mem_state &s = Sim_Mem_State();
    sim_mem_buf *buf = nullptr;
    // The handle decides when given; otherwise the address must be the buffer's first byte
    // exactly, and one in its middle finds nothing.
    if (rec.handle != 0) {
        buf = Find_Cma_By_Handle(rec.handle);
    } else if (rec.phyAddr != 0 && rec.phyAddr <= 0xFFFFFFFFull) {
        auto it = s.bufs.find(static_cast<u32>(rec.phyAddr));
        if (it != s.bufs.end() && it->second->kind == SIM_MEM_KIND_CMA) buf = it->second.get();
    }
    std::string name;
    bool named = Record_Name(rec, &name);
    // Whatever else the record states must agree with the buffer found: a zero phyAddr or an empty
    // name is not compared, but a valid handle with another buffer's address is refused.
    if (buf == nullptr || (rec.phyAddr != 0 && rec.phyAddr != buf->phys) || (named && name != buf->name)) {
        Sim_Print("%s: free of CMA buffer \"%.*s\" (handle %u, 0x%llx) names no live buffer", k_dev,
                  static_cast<int>(sizeof rec.name), rec.name, rec.handle, static_cast<unsigned long long>(rec.phyAddr));
        return Refuse(-EINVAL);
    }
    Sim_Mem_Erase(buf);
    s.counts.cmaFrees++;
    memcpy(arg, &rec, sizeof rec);
    return 0;
}

s32 Cma_Lookup(cma_memb_t *arg)
{
    cma_memb_t rec;
    memcpy(&rec, arg, sizeof rec);
    std::string name;
    if (!Record_Name(rec, &name)) {
        Sim_Print("%s: CMA lookup without a valid name", k_dev);
        return Refuse(-EINVAL);
    }
    sim_mem_buf *found = nullptr;
    u32 matches = 0;
    for (auto &[addr, buf] : Sim_Mem_State().bufs) {
        if (buf->kind == SIM_MEM_KIND_CMA && buf->name == name) {
            found = buf.get();
            matches++;
        }
    }
    if (matches != 1) {
        Sim_Print("%s: CMA lookup of \"%s\": %u live buffers have that name", k_dev, name.c_str(), matches);
        return Refuse(matches == 0 ? -ENOENT : -ENOTUNIQ);
    }
    // A smaller request, or 0, is accepted, and rec.size goes back as the caller gave it.
    if (rec.size > found->size) {
        Sim_Print("%s: CMA lookup of \"%s\" for %u bytes, the buffer has %u", k_dev, name.c_str(), rec.size,
                  found->size);
        return Refuse(-EINVAL);
    }
    rec.handle = found->handle;
    rec.phyAddr = found->phys;
    rec.virtAddr = reinterpret_cast<uintptr_t>(found->host);
    rec.kernelAddr = Sim_Mem_Kernel_Of(found->phys);
    Sim_Mem_State().counts.cmaLookups++;
    memcpy(arg, &rec, sizeof rec);
    return 0;
}

s32 Copy(isp_xdma_req_t *arg)
{
    isp_xdma_req_t rec;
    memcpy(&rec, arg, sizeof rec);
    if (rec.dirt > ISP_MEM_XDMA_BUF_TO_ISP || rec.size == 0) {
        Sim_Print("%s: copy of %u bytes in direction %u refused", k_dev, rec.size, rec.dirt);
        return Refuse(-EINVAL);
    }
    sim_mem_span_t isp, buf;
    // Both ends are resolved before a byte moves, so a refused copy changes nothing. Each range
    // must lie in a single buffer or window.
    if (Sim_Mem_Lookup(SIM_MEM_SPACE_ISP, rec.ispAddr, rec.size, &isp) != 0 ||
        Sim_Mem_Lookup(SIM_MEM_SPACE_PHYS, rec.bufAddr, rec.size, &buf) != 0) {
        Sim_Print("%s: copy of %u bytes between ISP 0x%08x and buffer 0x%llx leaves its buffer", k_dev, rec.size,
                  rec.ispAddr, static_cast<unsigned long long>(rec.bufAddr));
        return Refuse(-EFAULT);
    }
    // Both address spaces hold the same values, so the two ranges may overlap, as in 0x200 bytes
    // from 0x40000000 to 0x40000100; memmove handles that where memcpy would not.
    if (rec.dirt == ISP_MEM_XDMA_ISP_TO_BUF)
        memmove(buf.host, isp.host, rec.size);
    else
        memmove(isp.host, buf.host, rec.size);
    sim_mem_state &s = Sim_Mem_State();
    s.counts.copies++;
    s.counts.copyBytes += rec.size;
    s.copyLog.push_back({rec.ispAddr, static_cast<u64>(rec.bufAddr), rec.size, rec.dirt});
    // Only the latest 4096 copies are kept; the counters above still cover them all.
    if (s.copyLog.size() > 4096u) s.copyLog.pop_front();
    memcpy(arg, &rec, sizeof rec);
    return 0;
}

sim_mem_buf *Dma_Buf_Of_Fd(s32 fd)
{
    sim_open_t *of = Sim_Open_Find(fd);
    // Descriptors of other simulated nodes need not have a sim_mem_buf in priv, so the tag is
    // checked before the cast.
    if (of == nullptr || of->nodeCtx != Sim_Dma_Buf_Tag()) return nullptr;
    return static_cast<sim_mem_buf *>(of->priv);
}

s32 Dma_Buf_Map(isp_dmabuf_phy_t *arg)
{
    isp_dmabuf_phy_t rec;
    memcpy(&rec, arg, sizeof rec);
    sim_mem_buf *buf = Dma_Buf_Of_Fd(static_cast<s32>(rec.fd));
    if (buf == nullptr) {
        Sim_Print("%s: descriptor %d is not a dma-buf", k_dev, static_cast<s32>(rec.fd));
        return Refuse(-EBADF);
    }
    sim_mem_state &s = Sim_Mem_State();
    // Only the first registration draws a handle; later ones share it and raise the count. Mapping
    // twice gives the same handle with a count of 2, and it takes two unmaps to release it.
    if (buf->registrations++ == 0) buf->handle = s.nextHandle++;
    rec.phyAddr = buf->phys;
    rec.handle = buf->handle;
    rec.kernelAddr = Sim_Mem_Kernel_Of(buf->phys);
    rec.reserved2 = 0;
    s.counts.dmaBufMaps++;
    memcpy(arg, &rec, sizeof rec);
    return 0;
}

s32 Dma_Buf_Unmap(isp_dmabuf_handle_t *arg)
{
    isp_dmabuf_handle_t rec;
    memcpy(&rec, arg, sizeof rec);
    sim_mem_buf *found = nullptr;
    for (auto &[addr, buf] : Sim_Mem_State().bufs)
        if (buf->kind == SIM_MEM_KIND_DMABUF && buf->registrations > 0 && buf->handle == rec.handle) found = buf.get();
    if (rec.handle == 0 || found == nullptr) {
        Sim_Print("%s: release of dma-buf handle %u that is not registered", k_dev, rec.handle);
        return Refuse(-EINVAL);
    }
    if (--found->registrations == 0) found->handle = 0;
    Sim_Mem_State().counts.dmaBufUnmaps++;
    // This may free found when its descriptor and mappings are already gone, so nothing below
    // touches it.
    Sim_Dma_Buf_Drop_If_Unused(found);
    memcpy(arg, &rec, sizeof rec);
    return 0;
}

s32 Flush(isp_mem_flush_t *arg)
{
    isp_mem_flush_t rec;
    memcpy(&rec, arg, sizeof rec);
    sim_mem_span_t span;
    // Length 0 is caught before the lookup, which would treat it as one address, and span is read
    // only once the lookup has filled it. In a CMA buffer both addresses must mean the same byte:
    // an ispAddr 0x1000 into the buffer needs a cpuAddr 0x1000 past its host address.
    if (rec.length == 0 || rec.ispAddr > 0xFFFFFFFFull ||
        Sim_Mem_Lookup(SIM_MEM_SPACE_ISP, rec.ispAddr, rec.length, &span) != 0 ||
        (span.kind == SIM_MEM_KIND_CMA && rec.cpuAddr != reinterpret_cast<uintptr_t>(span.host))) {
        Sim_Print("%s: flush of %u bytes at ISP 0x%llx (CPU 0x%llx) refused: not inside one buffer at its CPU address",
                  k_dev, rec.length,
                  static_cast<unsigned long long>(rec.ispAddr), static_cast<unsigned long long>(rec.cpuAddr));
        return Refuse(rec.length == 0 ? -EINVAL : -EFAULT);
    }
    sim_mem_state &s = Sim_Mem_State();
    // No bytes move; a flush is only counted and logged for inspection.
    s.counts.flushes++;
    s.flushes.push_back(sim_mem_flush_info_t{rec.tag, static_cast<u32>(rec.ispAddr), rec.length});
    memcpy(arg, &rec, sizeof rec);
    return 0;
}

s32 Isp_Mem_Ioctl(sim_open_t *, unsigned long request, uintptr_t arg)
{
    // Applies to every request, even the deinit one, which does not read arg, and to unknown
    // codes.
    if (arg == 0) return Refuse(-EFAULT);
    switch (request) {
    case ISP_MEM_IOC_CMA_ALLOC: return Cma_Alloc(reinterpret_cast<cma_memb_t *>(arg));
    case ISP_MEM_IOC_CMA_FREE: return Cma_Free(reinterpret_cast<cma_memb_t *>(arg));
    case ISP_MEM_IOC_XDMA: return Copy(reinterpret_cast<isp_xdma_req_t *>(arg));
    case ISP_MEM_IOC_DMABUF_MAP: return Dma_Buf_Map(reinterpret_cast<isp_dmabuf_phy_t *>(arg));
    case ISP_MEM_IOC_DMABUF_UNMAP: return Dma_Buf_Unmap(reinterpret_cast<isp_dmabuf_handle_t *>(arg));
    case ISP_MEM_IOC_CMA_IMPORT: return Cma_Lookup(reinterpret_cast<cma_memb_t *>(arg));
    case ISP_MEM_IOC_CACHE_FLUSH: return Flush(reinterpret_cast<isp_mem_flush_t *>(arg));
    case VIDIOC_S_PLATFORM_HW_INIT: {
        isp_platform_clk_t clk;
        memcpy(&clk, reinterpret_cast<const void *>(arg), sizeof clk);
        // Each request is appended; Sim_Mem_Isp_Clock reports the last.
        Sim_Mem_State().clocks.push_back(sim_mem_clock_t{clk.aclk, clk.sclk, Monotonic_Ns()});
        return 0;
    }
    case VIDIOC_S_PLATFORM_HW_DEINIT:
        Sim_Mem_State().deinits++;
        Sim_Mem_State().deinitTimes.push_back(Monotonic_Ns());
        return 0;
    default:
        return -ENOTTY;
    }
}

const sim_node_ops_t k_ispMemOps = {
    .open = nullptr,
    .close = nullptr,
    .ioctl = Isp_Mem_Ioctl,
    .poll = nullptr,
    .mmap = nullptr,
    .munmap = nullptr,
    .read = nullptr,
};

}  // namespace

s32 Sim_Isp_Mem_Register(void) { return Sim_Node_Register(ISP_MEM_DEV_PATH, &k_ispMemOps, nullptr); }
