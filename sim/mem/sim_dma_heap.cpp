// The dma-heaps /dev/dma_heap/linux,cma, system and system-uncached. DMA_HEAP_IOCTL_ALLOC gives a
// memfd of the length as a simulated descriptor, so the firmware maps it for real through the
// seam; the buffer gets its physical address at once and lives until its descriptor is closed,
// every mapping is gone and every request-4 registration is released.
#include <fcntl.h>
#include <linux/dma-buf.h>
#include <linux/dma-heap.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "isp_uapi.h"
#include "mem/sim_mem_internal.h"

namespace {

// Hands out simulated dma-bufs and follows each one until nothing uses it. Heap_Ioctl takes the
// heap from the node's context and passes it to Heap_Alloc, which picks a physical range, backs it
// with a memfd and installs the descriptor with k_dmaBufOps. From then on sync, mmap and close on
// that descriptor reach the Dma_Buf functions, which find the sim_mem_buf in priv. The table and
// counters in Sim_Mem_State() are shared with the other memory units and need the simulation's
// lock held.
const char k_dmaBufTag = 0;

struct heap_node {
    const char *path;
};
heap_node g_heaps[] = {{ISP_DMA_HEAP_CMA_PATH}, {ISP_DMA_HEAP_SYSTEM_PATH}, {ISP_DMA_HEAP_SYSTEM_UNCACHED_PATH}};

s32 Refuse(s32 err)
{
    Sim_Mem_State().counts.refused++;
    return err;
}

sim_mem_buf *Buf_Of(sim_open_t *of) { return static_cast<sim_mem_buf *>(of->priv); }

void Dma_Buf_Close(sim_open_t *of)
{
    sim_mem_buf *buf = Buf_Of(of);
    of->priv = nullptr;
    if (buf == nullptr) return;
    // The drop test below frees only a buffer whose fd is negative, so this must come first; buf
    // may be gone after the call.
    buf->fd = -1;
    Sim_Dma_Buf_Drop_If_Unused(buf);
}

s32 Dma_Buf_Ioctl(sim_open_t *of, unsigned long request, uintptr_t arg)
{
    if (request != DMA_BUF_IOCTL_SYNC) return -ENOTTY;
    if (arg == 0) return Refuse(-EFAULT);
    struct dma_buf_sync sync;
    memcpy(&sync, reinterpret_cast<const void *>(arg), sizeof sync);
    // At least one direction bit is required: DMA_BUF_SYNC_END alone (4) is refused, while READ
    // with END (5) passes.
    if ((sync.flags & ~static_cast<__u64>(DMA_BUF_SYNC_VALID_FLAGS_MASK)) != 0 || (sync.flags & DMA_BUF_SYNC_RW) == 0)
        return Refuse(-EINVAL);
    sim_mem_state &s = Sim_Mem_State();
    s.counts.syncs++;
    s.syncs.push_back(sim_mem_sync_info_t{Buf_Of(of)->id, sync.flags});
    return 0;
}

s32 Dma_Buf_Mmap(sim_open_t *of, size_t len, s32 prot, s32 flags, off_t offset, void **addr, void **mapPriv)
{
    sim_mem_buf *buf = Buf_Of(of);
    // The limit is the page-rounded hostLen, not the requested size: a 5000-byte buffer can be
    // mapped with 8192 bytes at offset 0, but not with 4096 at offset 8192.
    if ((flags & MAP_TYPE) != MAP_SHARED || offset < 0 || offset % SIM_MEM_PAGE != 0 ||
        static_cast<u64>(offset) + len > buf->hostLen) {
        Sim_Print("dma-buf: mapping of %zu bytes at %lld (flags 0x%x) does not fit the buffer of %u bytes", len,
                  static_cast<long long>(offset), flags, buf->size);
        return Refuse(-EINVAL);
    }
    // Maps the same memfd as buf->host, so the firmware and the simulation see the same bytes.
    void *p = mmap(nullptr, len, prot, flags, of->fd, offset);
    if (p == MAP_FAILED) return -errno;
    // The entry keeps the buffer alive after its descriptor is closed, until Dma_Buf_Munmap
    // removes it.
    buf->maps[p] = len;
    *addr = p;
    *mapPriv = buf;
    return 0;
}

s32 Dma_Buf_Munmap(void *, void *mapPriv, void *addr, size_t len)
{
    auto *buf = static_cast<sim_mem_buf *>(mapPriv);
    // errno is read at once, because the drop below may call munmap again and free buf.
    s32 rc = munmap(addr, len) < 0 ? -errno : 0;
    buf->maps.erase(addr);
    Sim_Dma_Buf_Drop_If_Unused(buf);
    return rc;
}

const sim_node_ops_t k_dmaBufOps = {
    .open = nullptr,
    .close = Dma_Buf_Close,
    .ioctl = Dma_Buf_Ioctl,
    .poll = nullptr,
    .mmap = Dma_Buf_Mmap,
    .munmap = Dma_Buf_Munmap,
    .read = nullptr,
};

s32 Heap_Alloc(const heap_node *heap, struct dma_heap_allocation_data *arg)
{
    struct dma_heap_allocation_data data;
    memcpy(&data, arg, sizeof data);
    // The kernel's own checks.
    if (data.fd != 0 || (data.fd_flags & ~static_cast<__u32>(O_ACCMODE | O_CLOEXEC)) != 0 || data.heap_flags != 0 ||
        data.len == 0) {
        Sim_Print("dma-heap %s: allocation refused (len %llu, fd %u, fd_flags 0x%x, heap_flags 0x%llx)", heap->path,
                  static_cast<unsigned long long>(data.len), data.fd, data.fd_flags,
                  static_cast<unsigned long long>(data.heap_flags));
        return Refuse(-EINVAL);
    }
    u32 phys;
    std::string what = std::string("dma-buf of ") + heap->path;
    // Placement reserves nothing until Sim_Mem_Insert, so the failures up to there have no address
    // to give back. Sizes are kept in 32 bits, hence the upper limit.
    if (data.len > 0xFFFFFFFFull || Sim_Mem_Place(data.len, what.c_str(), &phys) < 0) return Refuse(-ENOMEM);
    size_t len = Sim_Mem_Page_Round(data.len);
    int fd = memfd_create("lumacam-dmabuf", MFD_CLOEXEC);
    if (fd < 0) return Refuse(-errno);
    void *view = MAP_FAILED;
    // A new memfd is empty and needs its length before the mapping can be touched. A failure here
    // leaves view at MAP_FAILED, so one branch handles both.
    if (ftruncate(fd, static_cast<off_t>(len)) == 0)
        view = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        s32 err = -errno;
        close(fd);
        Sim_Print("%s: cannot back %zu bytes: %s", what.c_str(), len, strerror(-err));
        return Refuse(-ENOMEM);
    }
    auto buf = std::make_unique<sim_mem_buf>();
    buf->id = Sim_Mem_Next_Id();
    buf->kind = SIM_MEM_KIND_DMABUF;
    buf->name = heap->path;
    buf->phys = phys;
    buf->size = static_cast<u32>(data.len);
    buf->host = static_cast<u8 *>(view);
    buf->hostLen = len;
    buf->fd = fd;
    std::string descPath = std::string("dmabuf:") + heap->path;
    // priv gets a plain pointer that stays valid when the unique_ptr moves into the table. On
    // failure the unique_ptr frees only the struct, so the mapping and the descriptor are undone
    // by hand.
    s32 rc = Sim_Desc_Install(fd, descPath.c_str(), &k_dmaBufOps, const_cast<char *>(&k_dmaBufTag), buf.get());
    if (rc < 0) {
        munmap(view, len);
        close(fd);
        return Refuse(rc);
    }
    Sim_Mem_Insert(std::move(buf));
    Sim_Mem_State().counts.dmaBufAllocs++;
    data.fd = static_cast<__u32>(fd);
    memcpy(arg, &data, sizeof data);
    return 0;
}

s32 Heap_Ioctl(sim_open_t *of, unsigned long request, uintptr_t arg)
{
    if (request != DMA_HEAP_IOCTL_ALLOC) return -ENOTTY;
    if (arg == 0) return Refuse(-EFAULT);
    return Heap_Alloc(static_cast<const heap_node *>(of->nodeCtx), reinterpret_cast<struct dma_heap_allocation_data *>(arg));
}

const sim_node_ops_t k_heapOps = {
    .open = nullptr,
    .close = nullptr,
    .ioctl = Heap_Ioctl,
    .poll = nullptr,
    .mmap = nullptr,
    .munmap = nullptr,
    .read = nullptr,
};

}  // namespace

// The address is the mark, not the value: a descriptor whose context equals it has a sim_mem_buf
// in priv.
const void *Sim_Dma_Buf_Tag(void) { return &k_dmaBufTag; }

void Sim_Dma_Buf_Drop_If_Unused(sim_mem_buf *buf)
{
    if (buf->kind != SIM_MEM_KIND_DMABUF || buf->fd >= 0 || !buf->maps.empty() || buf->registrations > 0) return;
    Sim_Mem_Erase(buf);
}

s32 Sim_Dma_Heap_Register(void)
{
    for (heap_node &h : g_heaps) {
        s32 rc = Sim_Node_Register(h.path, &k_heapOps, &h);
        if (rc < 0) return rc;
    }
    return 0;
}
