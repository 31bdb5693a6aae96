#pragma once
// The ISP kernel driver's private ABI: request codes, controls, events, entity types, node paths
// and bus information. The firmware and the simulated board both build against this one header,
// so nothing here may depend on the rest of the firmware. Byte layouts are fixed: every record
// added here carries static_asserts on its size and key offsets.
#include <cstddef>
#include <cstdint>

// ---- Request-code fields (the kernel's _IOC layout: nr 0-7, type 8-15, size 16-29, dir 30-31) ----

constexpr uint32_t ISP_UAPI_IOC_NONE = 0u;
constexpr uint32_t ISP_UAPI_IOC_WRITE = 1u;  // user to driver
constexpr uint32_t ISP_UAPI_IOC_READ = 2u;   // driver to user

constexpr uint32_t Isp_Uapi_Ioc(uint32_t dir, uint32_t type, uint32_t nr, uint32_t size)
{
    return (dir << 30) | ((size & 0x3FFFu) << 16) | ((type & 0xFFu) << 8) | (nr & 0xFFu);
}
constexpr uint32_t Isp_Uapi_Ioc_Dir(uint32_t code) { return code >> 30; }
constexpr uint32_t Isp_Uapi_Ioc_Type(uint32_t code) { return (code >> 8) & 0xFFu; }
constexpr uint32_t Isp_Uapi_Ioc_Nr(uint32_t code) { return code & 0xFFu; }
constexpr uint32_t Isp_Uapi_Ioc_Size(uint32_t code) { return (code >> 16) & 0x3FFFu; }

// ---- Sub-device request ----

// Hands a command buffer to a sub-device. Used as is (no direction or size bits); the argument
// is the kernel-side address of the buffer's memory, passed by value.
constexpr unsigned long VIDIOC_APPLY_CMD = 0xC2ul;

// ---- /dev/ISP-Mem requests (type 'm') ----

constexpr uint32_t ISP_MEM_IOC_TYPE = 'm';

// Record sizes the request codes carry.
constexpr uint32_t ISP_MEM_CMA_RECORD_SIZE = 48u;
constexpr uint32_t ISP_MEM_COPY_RECORD_SIZE = 24u;
constexpr uint32_t ISP_MEM_DMABUF_RECORD_SIZE = 40u;
constexpr uint32_t ISP_MEM_HANDLE_RECORD_SIZE = 8u;
constexpr uint32_t ISP_MEM_FLUSH_RECORD_SIZE = 48u;
constexpr uint32_t ISP_MEM_CMA_NAME_MAX = 9u;  // characters, without the terminating zero

constexpr unsigned long ISP_MEM_IOC_CMA_ALLOC = 0x40306D01ul;    // 1: allocate a named CMA buffer
constexpr unsigned long ISP_MEM_IOC_CMA_FREE = 0x40306D02ul;     // 2: free the CMA buffer of that name
constexpr unsigned long ISP_MEM_IOC_XDMA = 0xC0186D03ul;         // 3: DMA copy ISP address <-> buffer
constexpr unsigned long ISP_MEM_IOC_DMABUF_MAP = 0xC0286D04ul;   // 4: addresses and handle of a dma-buf
constexpr unsigned long ISP_MEM_IOC_DMABUF_UNMAP = 0xC0086D05ul; // 5: release what request 4 set up
constexpr unsigned long ISP_MEM_IOC_CMA_IMPORT = 0xC0306D06ul;   // 6: look up a CMA buffer by name
constexpr unsigned long ISP_MEM_IOC_CACHE_FLUSH = 0xC0306D07ul;  // 7: flush the cache of a CMA range

// Copy directions of ISP_MEM_IOC_XDMA.
constexpr uint32_t ISP_MEM_XDMA_ISP_TO_BUF = 0u;
constexpr uint32_t ISP_MEM_XDMA_BUF_TO_ISP = 1u;

// Platform requests on /dev/ISP-Mem, used as they are (no direction or size bits).
constexpr unsigned long VIDIOC_S_PLATFORM_HW_INIT = 0x8000ul;  // argument: two u32 clocks (aclk, sclk)
constexpr unsigned long VIDIOC_S_PLATFORM_HW_DEINIT = 0x8001ul; // argument: a zeroed word

static_assert(Isp_Uapi_Ioc(ISP_UAPI_IOC_WRITE, ISP_MEM_IOC_TYPE, 1, ISP_MEM_CMA_RECORD_SIZE) ==
              ISP_MEM_IOC_CMA_ALLOC);
static_assert(Isp_Uapi_Ioc(ISP_UAPI_IOC_WRITE, ISP_MEM_IOC_TYPE, 2, ISP_MEM_CMA_RECORD_SIZE) ==
              ISP_MEM_IOC_CMA_FREE);
static_assert(Isp_Uapi_Ioc(ISP_UAPI_IOC_READ | ISP_UAPI_IOC_WRITE, ISP_MEM_IOC_TYPE, 3,
                           ISP_MEM_COPY_RECORD_SIZE) == ISP_MEM_IOC_XDMA);
static_assert(Isp_Uapi_Ioc(ISP_UAPI_IOC_READ | ISP_UAPI_IOC_WRITE, ISP_MEM_IOC_TYPE, 4,
                           ISP_MEM_DMABUF_RECORD_SIZE) == ISP_MEM_IOC_DMABUF_MAP);
static_assert(Isp_Uapi_Ioc(ISP_UAPI_IOC_READ | ISP_UAPI_IOC_WRITE, ISP_MEM_IOC_TYPE, 5,
                           ISP_MEM_HANDLE_RECORD_SIZE) == ISP_MEM_IOC_DMABUF_UNMAP);
static_assert(Isp_Uapi_Ioc(ISP_UAPI_IOC_READ | ISP_UAPI_IOC_WRITE, ISP_MEM_IOC_TYPE, 6,
                           ISP_MEM_CMA_RECORD_SIZE) == ISP_MEM_IOC_CMA_IMPORT);
static_assert(Isp_Uapi_Ioc(ISP_UAPI_IOC_READ | ISP_UAPI_IOC_WRITE, ISP_MEM_IOC_TYPE, 7,
                           ISP_MEM_FLUSH_RECORD_SIZE) == ISP_MEM_IOC_CACHE_FLUSH);

// CMA buffer record of requests 1, 2 and 6. The caller fills name and size (request 6: name,
// descriptor in handle, size); the device fills handle and addresses. A buffer is identified by
// its handle (or physical address), never by its name: names are cut to 9 characters and shared.
typedef struct cma_memb {
    char name[ISP_MEM_CMA_NAME_MAX + 1];  // NUL-terminated
    uint8_t reserved0[2];
    uint32_t handle;      // the device's handle of the buffer (request 6: the caller's descriptor in)
    uint32_t reserved1;
    uint32_t size;        // bytes
    uint64_t phyAddr;     // physical address = ISP-side address
    uint64_t virtAddr;    // CPU address: the device's mapping of the buffer in the process
    uint64_t kernelAddr;  // kernel-side address
} cma_memb_t;

static_assert(offsetof(cma_memb_t, handle) == 12);
static_assert(offsetof(cma_memb_t, size) == 20);
static_assert(offsetof(cma_memb_t, phyAddr) == 24);
static_assert(offsetof(cma_memb_t, virtAddr) == 32);
static_assert(offsetof(cma_memb_t, kernelAddr) == 40);
static_assert(sizeof(cma_memb_t) == ISP_MEM_CMA_RECORD_SIZE, "CMA record layout");

// Copy record of request 3: size bytes between an ISP-side address and a buffer given by its
// physical address.
typedef struct isp_xdma_req {
    uint32_t size;
    uint32_t dirt;     // ISP_MEM_XDMA_ISP_TO_BUF or ISP_MEM_XDMA_BUF_TO_ISP
    uint32_t ispAddr;
    uint32_t zero;     // 0
    uint64_t bufAddr;  // physical address of the buffer
} isp_xdma_req_t;

static_assert(offsetof(isp_xdma_req_t, dirt) == 4);
static_assert(offsetof(isp_xdma_req_t, ispAddr) == 8);
static_assert(offsetof(isp_xdma_req_t, bufAddr) == 16);
static_assert(sizeof(isp_xdma_req_t) == ISP_MEM_COPY_RECORD_SIZE, "copy record layout");

// Dma-buf record of request 4: the descriptor in, its addresses and handle out.
typedef struct isp_dmabuf_phy {
    uint32_t fd;
    uint32_t reserved0;
    uint64_t phyAddr;     // out
    uint32_t handle;      // out: released by request 5
    uint32_t reserved1;
    uint64_t kernelAddr;  // out
    uint64_t reserved2;   // out, not read
} isp_dmabuf_phy_t;

static_assert(offsetof(isp_dmabuf_phy_t, phyAddr) == 8);
static_assert(offsetof(isp_dmabuf_phy_t, handle) == 16);
static_assert(offsetof(isp_dmabuf_phy_t, kernelAddr) == 24);
static_assert(sizeof(isp_dmabuf_phy_t) == ISP_MEM_DMABUF_RECORD_SIZE, "dma-buf record layout");

// Handle record of request 5.
typedef struct isp_dmabuf_handle {
    uint32_t handle;
    uint32_t reserved;
} isp_dmabuf_handle_t;

static_assert(sizeof(isp_dmabuf_handle_t) == ISP_MEM_HANDLE_RECORD_SIZE, "handle record layout");

// Cache-flush record of request 7: the range [ispAddr, ispAddr + length) of one CMA buffer whose
// CPU mapping starts the range at cpuAddr. The video input puts 32 into tag.
typedef struct isp_mem_flush {
    uint8_t reserved0[12];
    uint32_t tag;
    uint32_t reserved1;
    uint32_t length;
    uint64_t ispAddr;
    uint64_t cpuAddr;
    uint64_t reserved2;
} isp_mem_flush_t;

static_assert(offsetof(isp_mem_flush_t, tag) == 12);
static_assert(offsetof(isp_mem_flush_t, length) == 20);
static_assert(offsetof(isp_mem_flush_t, ispAddr) == 24);
static_assert(offsetof(isp_mem_flush_t, cpuAddr) == 32);
static_assert(sizeof(isp_mem_flush_t) == ISP_MEM_FLUSH_RECORD_SIZE, "flush record layout");

// Argument of VIDIOC_S_PLATFORM_HW_INIT: the two ISP clocks.
typedef struct isp_platform_clk {
    uint32_t aclk;
    uint32_t sclk;
} isp_platform_clk_t;

static_assert(offsetof(isp_platform_clk_t, sclk) == 4);
static_assert(sizeof(isp_platform_clk_t) == 2 * sizeof(uint32_t), "clock pair layout");

// Every ISP-Mem request code carries the size of its record.
static_assert(Isp_Uapi_Ioc_Size(ISP_MEM_IOC_CMA_ALLOC) == sizeof(cma_memb_t));
static_assert(Isp_Uapi_Ioc_Size(ISP_MEM_IOC_CMA_FREE) == sizeof(cma_memb_t));
static_assert(Isp_Uapi_Ioc_Size(ISP_MEM_IOC_XDMA) == sizeof(isp_xdma_req_t));
static_assert(Isp_Uapi_Ioc_Size(ISP_MEM_IOC_DMABUF_MAP) == sizeof(isp_dmabuf_phy_t));
static_assert(Isp_Uapi_Ioc_Size(ISP_MEM_IOC_DMABUF_UNMAP) == sizeof(isp_dmabuf_handle_t));
static_assert(Isp_Uapi_Ioc_Size(ISP_MEM_IOC_CMA_IMPORT) == sizeof(cma_memb_t));
static_assert(Isp_Uapi_Ioc_Size(ISP_MEM_IOC_CACHE_FLUSH) == sizeof(isp_mem_flush_t));

// ---- Private V4L2 controls (VIDIOC_S_CTRL) ----

constexpr uint32_t ISP_CID_STREAM_ON = 0xA001u;       // control-only node: stream on (1 sensor probed, 0 not)
constexpr uint32_t ISP_CID_MULTI_CAMERA = 0xA002u;    // daemon: several cameras share the ISP (0 or 1)
constexpr uint32_t ISP_CID_STREAM_OFF = 0xA003u;      // control-only node: stream off (1)
constexpr uint32_t ISP_CID_DAEMON_READY = 0xA004u;    // daemon start-up finished (1)
constexpr uint32_t ISP_CID_FORMAT_ACCEPTED = 0xA005u; // daemon took the new format (1)
constexpr uint32_t ISP_CID_DAEMON_STOP = 0xA006u;     // daemon stops (1)

// ---- Control events (V4L2 event type 3) ----

constexpr uint32_t ISP_EVENT_TYPE_CTRL = 3u;  // V4L2_EVENT_CTRL
constexpr uint32_t ISP_EVENT_PAYLOAD_SIZE = 64u;

// Interrupt events on the configuration node.
constexpr uint32_t ISP_EVENT_ID_IRQ = 1u;        // ordinary interrupt status
constexpr uint32_t ISP_EVENT_ID_IRQ_ERROR = 2u;  // error registers
constexpr uint32_t ISP_EVENT_ID_IRQ_EXT = 3u;    // ordinary interrupt status, second source
constexpr uint32_t ISP_EVENT_ID_IRQ_FIRST = ISP_EVENT_ID_IRQ;
constexpr uint32_t ISP_EVENT_ID_IRQ_LAST = ISP_EVENT_ID_IRQ_EXT;

// Data area of an interrupt event (the 64 bytes of the control event). Ids 1 and 3 carry the
// interrupt status; id 2 carries the error registers in the same frame.
typedef struct isp_irq_payload {
    uint32_t valid;           // non-zero for a valid event; others are ignored
    uint32_t status;          // ids 1, 3: status bits (ISP_IRQ_*); id 2: overview error register
    uint32_t packedIds;       // two-bit fields, see Isp_Irq_Pack_Ids
    uint32_t sofId;           // start-of-frame id (hardware context or VIN channel)
    uint32_t sofFrameCnt;
    uint32_t solFrameCnt;
    uint32_t aaaFrameCnt;
    uint32_t nxtSolFrameCnt;
    uint32_t errDetail[4];    // id 2: detail error registers 0x83C000B0, B4, B8, BC
    uint32_t reserved[4];
} isp_irq_payload_t;

static_assert(offsetof(isp_irq_payload_t, status) == 4);
static_assert(offsetof(isp_irq_payload_t, packedIds) == 8);
static_assert(offsetof(isp_irq_payload_t, sofId) == 12);
static_assert(offsetof(isp_irq_payload_t, sofFrameCnt) == 16);
static_assert(offsetof(isp_irq_payload_t, solFrameCnt) == 20);
static_assert(offsetof(isp_irq_payload_t, aaaFrameCnt) == 24);
static_assert(offsetof(isp_irq_payload_t, nxtSolFrameCnt) == 28);
static_assert(offsetof(isp_irq_payload_t, errDetail) == 32);
static_assert(sizeof(isp_irq_payload_t) == ISP_EVENT_PAYLOAD_SIZE, "interrupt payload layout");

// Ids 0..15 as the packed word holds them: each id is split into a high pair (id / 4) and a low
// pair (id % 4). Bits 0-1 / 2-3 start of line, 4-5 / 6-7 next start of line, 8-9 / 10-11 3A.
constexpr uint32_t Isp_Irq_Pack_Ids(uint32_t solId, uint32_t nxtSolId, uint32_t aaaId)
{
    return ((solId >> 2) & 3u) | ((solId & 3u) << 2) | (((nxtSolId >> 2) & 3u) << 4) | ((nxtSolId & 3u) << 6) |
           (((aaaId >> 2) & 3u) << 8) | ((aaaId & 3u) << 10);
}
static_assert(Isp_Irq_Pack_Ids(1, 11, 0) == 0xE4u);

// Status bits of an interrupt event.
constexpr uint32_t ISP_IRQ_VIN0_DONE = 0x1u;          // VIN raw done, channels 0 to 3
constexpr uint32_t ISP_IRQ_VIN1_DONE = 0x2u;
constexpr uint32_t ISP_IRQ_VIN2_DONE = 0x4u;
constexpr uint32_t ISP_IRQ_VIN3_DONE = 0x8u;
constexpr uint32_t ISP_IRQ_VIN_DONE_MASK = 0xFu;
constexpr uint32_t ISP_IRQ_IFBC_DONE0 = 0x10u;        // IFBC done, six sources
constexpr uint32_t ISP_IRQ_IFBC_DONE1 = 0x20u;
constexpr uint32_t ISP_IRQ_IFBC_DONE2 = 0x80u;
constexpr uint32_t ISP_IRQ_IFBC_DONE3 = 0x100u;
constexpr uint32_t ISP_IRQ_IFBC_DONE4 = 0x200u;
constexpr uint32_t ISP_IRQ_IFBC_DONE5 = 0x400u;
constexpr uint32_t ISP_IRQ_IFBC_DONE_MASK = 0x7B0u;
constexpr uint32_t ISP_IRQ_STATS_DONE = 0x1000u;      // 3A statistics written
constexpr uint32_t ISP_IRQ_VOUT0_DONE = 0x2000u;
constexpr uint32_t ISP_IRQ_VOUT1_DONE = 0x4000u;
constexpr uint32_t ISP_IRQ_VOUT2_DONE = 0x8000u;
constexpr uint32_t ISP_IRQ_VOUT3_DONE = 0x10000u;
constexpr uint32_t ISP_IRQ_VOUT5_DONE = 0x40000u;
constexpr uint32_t ISP_IRQ_VOUT7_DONE = 0x100000u;
constexpr uint32_t ISP_IRQ_SPECIAL_RAW = 0x400000u;
constexpr uint32_t ISP_IRQ_ERROR = 0x800000u;         // set by the decoder for an error event
constexpr uint32_t ISP_IRQ_SOF = 0x1000000u;          // start of frame
constexpr uint32_t ISP_IRQ_DGR = 0x2000000u;          // the hardware took the frame's settings
constexpr uint32_t ISP_IRQ_RCD = 0x8000000u;          // end of line: register configuration done
constexpr uint32_t ISP_IRQ_SPECIAL_MSG = 0x10000000u;
constexpr uint32_t ISP_IRQ_SOL = 0x80000000u;         // start of line
constexpr uint32_t ISP_IRQ_TRACE_MASK = 0x811FF00Fu;  // bits whose ids the interrupt handling logs

// Done bit of an output port (VOUT0 to VOUT3, VOUT5, VOUT7); 0 for a port without one.
constexpr uint32_t Isp_Irq_Vout_Done_Bit(uint32_t port)
{
    switch (port) {
    case 0: return ISP_IRQ_VOUT0_DONE;
    case 1: return ISP_IRQ_VOUT1_DONE;
    case 2: return ISP_IRQ_VOUT2_DONE;
    case 3: return ISP_IRQ_VOUT3_DONE;
    case 5: return ISP_IRQ_VOUT5_DONE;
    case 7: return ISP_IRQ_VOUT7_DONE;
    default: return 0u;
    }
}

// Registers an error event reports (id 2): the overview in the status word, the details after it.
constexpr uint32_t ISP_IRQ_ERR_OVERVIEW_REG = 0x83C0007Cu;
constexpr uint32_t ISP_IRQ_ERR_DETAIL_REG[4] = {0x83C000B0u, 0x83C000B4u, 0x83C000B8u, 0x83C000BCu};

// Driver requests to the daemon on the ISP video node.
constexpr uint32_t ISP_DAEMON_EVENT_FIRST = 100u;
constexpr uint32_t ISP_DAEMON_EVENT_START = 106u;
constexpr uint32_t ISP_DAEMON_EVENT_STOP = 107u;
constexpr uint32_t ISP_DAEMON_EVENT_SET_FMT = 108u;
constexpr uint32_t ISP_DAEMON_EVENT_LAST = 109u;

// ---- Media-controller entity types of the ISP's sub-devices ----

constexpr uint32_t ISP_ENTITY_TYPE_ISP = 0x10F01u;
constexpr uint32_t ISP_ENTITY_TYPE_SENSOR = 0x10F03u;
constexpr uint32_t ISP_ENTITY_TYPE_MOTOR = 0x10F04u;
constexpr const char ISP_ENTITY_SUBDEV_TAG[] = "v4l-subdev";  // entity names containing this are nodes

// ---- Node paths ----

constexpr const char ISP_DEV_DIR[] = "/dev/";
constexpr const char ISP_DEV_MEDIA_PREFIX[] = "media";
constexpr const char ISP_DEV_VIDEO_PREFIX[] = "video";
constexpr const char ISP_DEV_NODE_FMT[] = "/dev/%s";  // entity or directory-entry name under /dev
constexpr const char ISP_MEM_DEV_PATH[] = "/dev/ISP-Mem";
constexpr const char ISP_DMA_HEAP_SYSTEM_PATH[] = "/dev/dma_heap/system";
constexpr const char ISP_DMA_HEAP_SYSTEM_UNCACHED_PATH[] = "/dev/dma_heap/system-uncached";
constexpr const char ISP_DMA_HEAP_CMA_PATH[] = "/dev/dma_heap/linux,cma";
constexpr const char ISP_SYS_BOARD_VENDOR_PATH[] = "/sys/class/dmi/id/board_vendor";
constexpr const char ISP_SYS_BOARD_NAME_PATH[] = "/sys/class/dmi/id/board_name";
constexpr const char ISP_SYS_BOARD_SERIAL_PATH[] = "/sys/class/dmi/id/board_serial";

// ---- Bus information (V4L2 capability and media device info) ----

constexpr uint32_t ISP_BUS_INFO_SIZE = 32u;  // bytes of the bus_info fields
constexpr const char ISP_DRIVER_NAME[] = "selvo_isp_v4l2";
// Media device of ISP index i: "-%03d".
constexpr const char ISP_BUS_INFO_MEDIA_FMT[] = "platform:selvo_isp_v4l2-%03d";
// Camera video node of camera i: "-0%d" (so cameras 10 to 15 read "-010".."-015").
constexpr const char ISP_BUS_INFO_VIDEO_FMT[] = "platform:selvo_isp_v4l2-0%d";
// Daemon node: "-%02d" of the single camera, "-00" in multi-camera mode.
constexpr const char ISP_BUS_INFO_DAEMON_FMT[] = "platform:selvo_isp_v4l2-%02d";
constexpr const char ISP_BUS_INFO_DAEMON_MULTI[] = "platform:selvo_isp_v4l2-00";
// Configuration node carrying the interrupt events.
constexpr const char ISP_BUS_INFO_CONFIG[] = "platform:selvo_v4l2_config";
// Card names of control-only video nodes contain this.
constexpr const char ISP_CARD_CONTROL_ONLY_TAG[] = "v4l2";
