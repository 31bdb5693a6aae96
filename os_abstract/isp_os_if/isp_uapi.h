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

// Data area of a daemon event (the 64 bytes of the control event). Id 108 carries the video format
// the driver's client asks for; the other ids carry nothing the program reads.
typedef struct isp_daemon_payload {
    uint32_t reserved0;
    uint32_t width;        // video width
    uint32_t height;       // video height
    uint32_t pixelFormat;  // fourcc; ISP_DAEMON_FOURCC_RGB3 asks for RGB24, any other code for NV12
    uint32_t fps;          // frame rate
    uint32_t reserved[11];
} isp_daemon_payload_t;

static_assert(offsetof(isp_daemon_payload_t, width) == 4);
static_assert(offsetof(isp_daemon_payload_t, height) == 8);
static_assert(offsetof(isp_daemon_payload_t, pixelFormat) == 12);
static_assert(offsetof(isp_daemon_payload_t, fps) == 16);
static_assert(sizeof(isp_daemon_payload_t) == ISP_EVENT_PAYLOAD_SIZE, "daemon payload layout");

constexpr uint32_t ISP_DAEMON_FOURCC_RGB3 = 0x33424752u;  // 'R' 'G' 'B' '3'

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

// ---- Command buffers (VIDIOC_APPLY_CMD) ----
//
// A command buffer is a 104-byte header followed by entries whose layout the bus selects. The
// driver receives the buffer's kernel-side address and reads it as laid out here (little-endian);
// it writes read results back into the value field of read entries. Buses 6 to 9 carry an 80-byte
// DMA setting area at byte 104 and their words from byte 176 on.

static_assert(sizeof(void *) == 8, "command buffers carry 64-bit pointers");

struct cmd_pool;   // the firmware's pool that owns a buffer (opaque to the driver)
struct stream_buf; // the firmware's record that carries the buffer's memory

// Device a buffer is for (selects the sub-device node).
enum cmd_dev_t : uint32_t {
    CMD_DEV_SENSOR = 0,
    CMD_DEV_MOTOR = 1,  // focus or zoom actuator
    CMD_DEV_ISP = 2,
    CMD_DEV_CSI = 3,  // applied through the ISP sub-device
};

// Entry layout of a buffer. Buses 2, 3 and any other value carry no entries.
enum cmd_bus_t : uint32_t {
    CMD_BUS_I2C = 0,          // 40-byte I2C item with slave address
    CMD_BUS_I2C_NO_ADDR = 1,  // 40-byte I2C item, second layout: the node's own device
    CMD_BUS_AHB = 4,          // 24-byte direct register access
    CMD_BUS_POWER = 5,        // 20-byte power step
    CMD_BUS_REG_DMA = 6,      // register DMA: {value, register} word pairs
    CMD_BUS_REG_DMA_LAST = 7,
    CMD_BUS_SRAM_DMA = 8,     // SRAM DMA: plain words
    CMD_BUS_SRAM_DMA_LAST = 9,
};
constexpr bool Cmd_Bus_Is_Reg_Dma(uint32_t bus) { return bus == CMD_BUS_REG_DMA || bus == CMD_BUS_REG_DMA_LAST; }
constexpr bool Cmd_Bus_Is_Sram_Dma(uint32_t bus) { return bus == CMD_BUS_SRAM_DMA || bus == CMD_BUS_SRAM_DMA_LAST; }
constexpr bool Cmd_Bus_Is_Dma(uint32_t bus) { return Cmd_Bus_Is_Reg_Dma(bus) || Cmd_Bus_Is_Sram_Dma(bus); }

// When a buffer is applied.
enum cmd_apply_mode_t : uint32_t {
    CMD_APPLY_NOW = 0,
    CMD_APPLY_AT_SOF = 1,     // at the start of frame of the apply frame
    CMD_APPLY_AT_SOL = 2,     // at the start of line of the apply frame
    CMD_APPLY_SRAM_LOOP = 3,  // SRAM table re-applied with every register-DMA buffer
};

enum cmd_buf_status_t : uint32_t {
    CMD_BUF_FREE = 0,
    CMD_BUF_FILLING = 1,
    CMD_BUF_SUBMITTED = 2,
    CMD_BUF_APPLYING = 3,  // DMA buses: waiting for the register-done interrupt
    CMD_BUF_APPLIED = 4,
    CMD_BUF_EFFECTIVE = 5,
    CMD_BUF_OVERDUE = 6,
    CMD_BUF_FLUSHED = 7,
    // The driver refused the buffer (I2C not acknowledged, ioctl error): never applied, so its
    // pool's last-applied frame stays where it was. The firmware's own mark; the driver never
    // writes it.
    CMD_BUF_REFUSED = 8,
};

enum cmd_type_t : uint32_t {
    CMD_TYPE_POWER_UP = 0,
    CMD_TYPE_PROBE_READ = 1,  // chip-id read; a failure is normal for an absent sensor
    CMD_TYPE_INIT = 2,        // initial and mode settings
    CMD_TYPE_STREAM_ON = 3,
    CMD_TYPE_POST_STREAM_ON = 4,
    CMD_TYPE_PER_FRAME = 5,
    CMD_TYPE_STREAM_OFF = 6,  // kept by the driver until the camera streams off
    CMD_TYPE_POWER_DOWN = 7,
};

// Access code of I2C items and direct register entries.
enum cmd_access_t : uint32_t {
    CMD_ACCESS_WRITE = 0,
    CMD_ACCESS_READ = 1,
    CMD_ACCESS_WRITE_READ_BACK = 2,  // write, then read the register back into the value field
    CMD_ACCESS_WRITE_ALT = 3,        // a write like 0
};

constexpr uint32_t CMD_POOL_NAME_SIZE = 32u;
constexpr uint32_t CMD_CAMERA_NUM = 16u;

// The pool's configuration; also the first 60 bytes of every buffer of the pool.
typedef struct cmd_pool_config {
    uint32_t camId;
    uint32_t dev;        // cmd_dev_t
    uint32_t bus;        // cmd_bus_t
    uint32_t applyMode;  // cmd_apply_mode_t
    uint32_t maxCmdCnt;  // capacity in entries
    uint32_t bufNum;     // buffers of the pool
    uint32_t bufSize;    // bytes of one buffer (size rule of ISP_HW_Calculate_Cmdbuf_Size)
    char name[CMD_POOL_NAME_SIZE];  // NUL-terminated
} cmd_pool_config_t;

static_assert(offsetof(cmd_pool_config_t, applyMode) == 12);
static_assert(offsetof(cmd_pool_config_t, maxCmdCnt) == 16);
static_assert(offsetof(cmd_pool_config_t, bufNum) == 20);
static_assert(offsetof(cmd_pool_config_t, bufSize) == 24);
static_assert(offsetof(cmd_pool_config_t, name) == 28);
static_assert(sizeof(cmd_pool_config_t) == 60, "cmd_pool_config_t layout");

// Header of a command buffer; the entries follow at CMD_BUF_HEADER_SIZE.
typedef struct cmd_buf {
    cmd_pool_config_t config;
    uint32_t status;                // cmd_buf_status_t
    struct cmd_pool *pPool;         // owning pool
    struct stream_buf *pStreamBuf;  // the record whose hardware buffer holds this memory
    uint32_t cmdType;               // cmd_type_t
    uint32_t order;                 // apply order of held-back buffers (ISP_Hw_Get_Order)
    uint32_t applyFrameNum;
    uint32_t effectFrameNum;        // frame from which the settings are in force
    uint32_t cmdCnt;                // entries filled
    uint32_t reserved;
} cmd_buf_t;

constexpr uint32_t CMD_BUF_HEADER_SIZE = 104u;
static_assert(offsetof(cmd_buf_t, status) == 60);
static_assert(offsetof(cmd_buf_t, pPool) == 64);
static_assert(offsetof(cmd_buf_t, pStreamBuf) == 72);
static_assert(offsetof(cmd_buf_t, cmdType) == 80);
static_assert(offsetof(cmd_buf_t, order) == 84);
static_assert(offsetof(cmd_buf_t, applyFrameNum) == 88);
static_assert(offsetof(cmd_buf_t, effectFrameNum) == 92);
static_assert(offsetof(cmd_buf_t, cmdCnt) == 96);
static_assert(sizeof(cmd_buf_t) == CMD_BUF_HEADER_SIZE, "cmd_buf_t header layout");

// Bus 0 item: one I2C access to the device at the slave address on the node's port.
typedef struct cmd_i2c_setting {
    uint32_t port;       // the sensor's auxiliary-port byte, widened (not the board port)
    uint32_t slaveAddr;  // 7-bit
    uint32_t access;     // cmd_access_t
    uint32_t addrBytes;  // register-address width
    uint32_t dataBytes;  // data width
    uint32_t regAddr;
    uint32_t *pData;     // the caller's value word; read results are copied there on completion
    uint32_t value;      // written value, or the driver's read result
    uint32_t delay;      // microseconds after the item
} cmd_i2c_setting_t;

static_assert(offsetof(cmd_i2c_setting_t, access) == 8);
static_assert(offsetof(cmd_i2c_setting_t, regAddr) == 20);
static_assert(offsetof(cmd_i2c_setting_t, pData) == 24);
static_assert(offsetof(cmd_i2c_setting_t, value) == 32);
static_assert(offsetof(cmd_i2c_setting_t, delay) == 36);
static_assert(sizeof(cmd_i2c_setting_t) == 40, "bus-0 item layout");

// Bus 1 item: an I2C access to the node's own device (no slave address).
typedef struct cmd_i2c_noaddr_setting {
    uint32_t port;
    uint32_t access;
    uint32_t addrBytes;
    uint32_t dataBytes;
    uint32_t regAddr;
    uint32_t reserved;
    uint32_t *pData;
    uint32_t value;
    uint32_t delay;
} cmd_i2c_noaddr_setting_t;

static_assert(offsetof(cmd_i2c_noaddr_setting_t, access) == 4);
static_assert(offsetof(cmd_i2c_noaddr_setting_t, regAddr) == 16);
static_assert(offsetof(cmd_i2c_noaddr_setting_t, pData) == 24);
static_assert(offsetof(cmd_i2c_noaddr_setting_t, value) == 32);
static_assert(offsetof(cmd_i2c_noaddr_setting_t, delay) == 36);
static_assert(sizeof(cmd_i2c_noaddr_setting_t) == 40, "bus-1 item layout");

// Bus 4 entry: one direct register access; also the three DMA settings of buses 6 to 9.
typedef struct cmd_ahb_setting {
    uint32_t access;  // cmd_access_t
    uint32_t regAddr;
    uint32_t *pData;  // the caller's value word
    uint32_t value;
    uint32_t delay;   // microseconds after the entry
} cmd_ahb_setting_t;

static_assert(offsetof(cmd_ahb_setting_t, regAddr) == 4);
static_assert(offsetof(cmd_ahb_setting_t, pData) == 8);
static_assert(offsetof(cmd_ahb_setting_t, value) == 16);
static_assert(offsetof(cmd_ahb_setting_t, delay) == 20);
static_assert(sizeof(cmd_ahb_setting_t) == 24, "cmd_ahb_setting_t layout");

// Bus 5 entry: one power step. The kinds and their values are the driver's.
typedef struct cmd_power_setting {
    uint32_t kind;
    uint32_t value;
    uint8_t enable;
    uint8_t reserved0[3];
    uint32_t delay;  // microseconds
    uint32_t reserved1;
} cmd_power_setting_t;

static_assert(offsetof(cmd_power_setting_t, value) == 4);
static_assert(offsetof(cmd_power_setting_t, enable) == 8);
static_assert(offsetof(cmd_power_setting_t, delay) == 12);
static_assert(sizeof(cmd_power_setting_t) == 20, "power entry layout");

// DMA setting area of buses 6 to 9, at byte 104: setting 0 writes the ISP-side address of the
// buffer's own memory to the batch's first DMA register, setting 1 the length to the second,
// setting 2 the control value to the third; the word array starts in the last 8 bytes.
enum cmd_dma_setting_t : uint32_t { CMD_DMA_SET_ADDR = 0, CMD_DMA_SET_LEN = 1, CMD_DMA_SET_CTRL = 2, CMD_DMA_SET_NUM = 3 };

typedef struct cmd_setting {
    cmd_ahb_setting_t setting[CMD_DMA_SET_NUM];
    uint32_t data[2];  // first word slot
} cmd_setting_t;

// Buses 6 and 7: one register write per pair.
typedef struct cmd_dma_reg_word {
    uint32_t value;
    uint32_t regAddr;  // as the blocks fill it: the offset from the ISP register window
} cmd_dma_reg_word_t;

constexpr uint32_t CMD_BUF_DMA_WORDS_OFFSET = 176u;
constexpr uint32_t CMD_BUF_DMA_HEADER_SIZE = 184u;  // header and setting area: the smallest DMA buffer
static_assert(sizeof(cmd_setting_t) == 80, "cmd_setting_t layout");
static_assert(sizeof(cmd_dma_reg_word_t) == 8, "register-DMA word layout");
static_assert(CMD_BUF_HEADER_SIZE + offsetof(cmd_setting_t, data) == CMD_BUF_DMA_WORDS_OFFSET);
static_assert(CMD_BUF_HEADER_SIZE + sizeof(cmd_setting_t) == CMD_BUF_DMA_HEADER_SIZE);
// Byte offsets, within a buffer, of the three setting values.
static_assert(CMD_BUF_HEADER_SIZE + 0 * sizeof(cmd_ahb_setting_t) + offsetof(cmd_ahb_setting_t, value) == 120);
static_assert(CMD_BUF_HEADER_SIZE + 1 * sizeof(cmd_ahb_setting_t) + offsetof(cmd_ahb_setting_t, value) == 144);
static_assert(CMD_BUF_HEADER_SIZE + 2 * sizeof(cmd_ahb_setting_t) + offsetof(cmd_ahb_setting_t, value) == 168);

// The entries of a buffer, as the bus lays them out.
template <typename T>
inline T *Cmd_Buf_Entries(cmd_buf_t *buf)
{
    return reinterpret_cast<T *>(reinterpret_cast<uint8_t *>(buf) + CMD_BUF_HEADER_SIZE);
}
template <typename T>
inline const T *Cmd_Buf_Entries(const cmd_buf_t *buf)
{
    return reinterpret_cast<const T *>(reinterpret_cast<const uint8_t *>(buf) + CMD_BUF_HEADER_SIZE);
}
inline cmd_setting_t *Cmd_Buf_Dma_Setting(cmd_buf_t *buf) { return Cmd_Buf_Entries<cmd_setting_t>(buf); }
inline const cmd_setting_t *Cmd_Buf_Dma_Setting(const cmd_buf_t *buf) { return Cmd_Buf_Entries<cmd_setting_t>(buf); }
template <typename T>
inline T *Cmd_Buf_Dma_Words(cmd_buf_t *buf)
{
    return reinterpret_cast<T *>(reinterpret_cast<uint8_t *>(buf) + CMD_BUF_DMA_WORDS_OFFSET);
}
template <typename T>
inline const T *Cmd_Buf_Dma_Words(const cmd_buf_t *buf)
{
    return reinterpret_cast<const T *>(reinterpret_cast<const uint8_t *>(buf) + CMD_BUF_DMA_WORDS_OFFSET);
}

// Bytes of one entry of a bus (buses 6 to 9: one word); 0 for buses without entries.
constexpr uint32_t Cmd_Bus_Entry_Size(uint32_t bus)
{
    switch (bus) {
    case CMD_BUS_I2C:
    case CMD_BUS_I2C_NO_ADDR: return sizeof(cmd_i2c_setting_t);
    case CMD_BUS_AHB: return sizeof(cmd_ahb_setting_t);
    case CMD_BUS_POWER: return sizeof(cmd_power_setting_t);
    case CMD_BUS_REG_DMA:
    case CMD_BUS_REG_DMA_LAST: return sizeof(cmd_dma_reg_word_t);
    case CMD_BUS_SRAM_DMA:
    case CMD_BUS_SRAM_DMA_LAST: return sizeof(uint32_t);
    default: return 0u;
    }
}

// ISP register window and the SRAM control word of buses 8 and 9: (offset << 4) | 8.
constexpr uint32_t ISP_REG_BASE = 0x83C00000u;
constexpr uint32_t ISP_REG_WINDOW_LAST = 0x83FFFFFFu;
constexpr uint32_t CMD_SRAM_CTRL_FLAG = 8u;
constexpr uint32_t Cmd_Sram_Ctrl(uint32_t offset) { return (offset << 4) | CMD_SRAM_CTRL_FLAG; }
constexpr uint32_t Cmd_Sram_Ctrl_Offset(uint32_t ctrl) { return ctrl >> 4; }
static_assert(Cmd_Sram_Ctrl(0xFF0) == 0xFF08u);

// ---- Statistics buffer (one 55,456-byte block per frame, written by the ISP) ----
//
// The statistics write channel (IFBC channel 12) puts one block per frame into the slot of the
// frame's hardware context. Little-endian; the sections follow one another without gaps.

constexpr uint32_t ISP_STATS_HIST_BINS = 1024u;     // AEP and AAC histograms: 10-bit values
constexpr uint32_t ISP_STATS_AAY_BINS = 256u;       // AAY histogram: 8-bit luma
constexpr uint32_t ISP_STATS_AAC_GRID = 32u;        // AAC blocks per row and per column
constexpr uint32_t ISP_STATS_AAC_BLOCKS = ISP_STATS_AAC_GRID * ISP_STATS_AAC_GRID;
constexpr uint32_t ISP_STATS_AEP_NUM = 4u;          // one histogram per HDR exposure (L, M, S, VS)
constexpr uint32_t ISP_STATS_AF_WORDS = 84u;        // room for focus values (81 used: 9 x 9 windows)
constexpr uint32_t ISP_STATS_AF_USED = 81u;
constexpr uint32_t ISP_STATS_ADB_ROWS = 64u;        // anti-banding row bands

// One AAC block entry: bits 0-23 sum of the block's samples, bits 24-47 qualified sum,
// bits 48-63 qualified sample count.
constexpr uint64_t ISP_STATS_AAC_SUM_MASK = 0xFFFFFFull;
constexpr uint32_t ISP_STATS_AAC_QSUM_SHIFT = 24u;
constexpr uint64_t ISP_STATS_AAC_QSUM_MASK = 0xFFFFFFull;
constexpr uint32_t ISP_STATS_AAC_COUNT_SHIFT = 48u;
constexpr uint64_t ISP_STATS_AAC_COUNT_MASK = 0xFFFFull;
constexpr uint64_t Isp_Stats_Aac_Entry(uint64_t sum, uint64_t qsum, uint64_t count)
{
    return (sum & ISP_STATS_AAC_SUM_MASK) | ((qsum & ISP_STATS_AAC_QSUM_MASK) << ISP_STATS_AAC_QSUM_SHIFT) |
           ((count & ISP_STATS_AAC_COUNT_MASK) << ISP_STATS_AAC_COUNT_SHIFT);
}
constexpr uint32_t Isp_Stats_Aac_Sum(uint64_t e) { return static_cast<uint32_t>(e & ISP_STATS_AAC_SUM_MASK); }
constexpr uint32_t Isp_Stats_Aac_Qsum(uint64_t e)
{
    return static_cast<uint32_t>((e >> ISP_STATS_AAC_QSUM_SHIFT) & ISP_STATS_AAC_QSUM_MASK);
}
constexpr uint32_t Isp_Stats_Aac_Count(uint64_t e)
{
    return static_cast<uint32_t>((e >> ISP_STATS_AAC_COUNT_SHIFT) & ISP_STATS_AAC_COUNT_MASK);
}

// One anti-banding entry: the mean of its row band (real part) and 0 (imaginary part), read as
// two signed words.
typedef struct isp_stats_adb_entry {
    int32_t re;
    int32_t im;
} isp_stats_adb_entry_t;

typedef struct isp_stats_buf {
    uint32_t aep[ISP_STATS_AEP_NUM][ISP_STATS_HIST_BINS];  // exposure histograms (AEP1-3 zero in linear mode)
    uint64_t aacR[ISP_STATS_AAC_BLOCKS];                   // AAC block planes, row by row
    uint64_t aacG[ISP_STATS_AAC_BLOCKS];                   // G: the mean of both G sites; count of both
    uint64_t aacB[ISP_STATS_AAC_BLOCKS];
    uint32_t aacHist[3][ISP_STATS_HIST_BINS];              // R, G, B histograms
    uint32_t aay[ISP_STATS_AAY_BINS];                      // luma histogram (luma >> 2)
    uint64_t af[ISP_STATS_AF_WORDS];                       // focus value per AF window, row by row
    isp_stats_adb_entry_t adb[ISP_STATS_ADB_ROWS];
} isp_stats_buf_t;

constexpr uint32_t ISP_STATS_BUF_SIZE = 55456u;
constexpr uint32_t ISP_STATS_SLOT_NUM = 16u;  // slots of the statistics buffer, one per hardware context
static_assert(offsetof(isp_stats_buf_t, aep) == 0);
static_assert(offsetof(isp_stats_buf_t, aep[1]) == 4096);
static_assert(offsetof(isp_stats_buf_t, aep[2]) == 8192);
static_assert(offsetof(isp_stats_buf_t, aep[3]) == 12288);
static_assert(offsetof(isp_stats_buf_t, aacR) == 16384);
static_assert(offsetof(isp_stats_buf_t, aacG) == 24576);
static_assert(offsetof(isp_stats_buf_t, aacB) == 32768);
static_assert(offsetof(isp_stats_buf_t, aacHist[0]) == 40960);
static_assert(offsetof(isp_stats_buf_t, aacHist[1]) == 45056);
static_assert(offsetof(isp_stats_buf_t, aacHist[2]) == 49152);
static_assert(offsetof(isp_stats_buf_t, aay) == 53248);
static_assert(offsetof(isp_stats_buf_t, af) == 54272);
static_assert(offsetof(isp_stats_buf_t, adb) == 54944);
static_assert(sizeof(isp_stats_buf_t) == ISP_STATS_BUF_SIZE, "statistics buffer layout");
static_assert(ISP_STATS_BUF_SIZE == 0xD8A0u);


// ---- Statistics buffer: one block per frame, written by the ISP's statistics blocks, all values
// little-endian. Offsets in bytes from the start of the block. ----

constexpr uint32_t ISP_STATS_EXP_HIST_OFFSET = 0u;        // four pre-combine histograms: L, M, S, VS
constexpr uint32_t ISP_STATS_EXP_HIST_NUM = 4u;
constexpr uint32_t ISP_STATS_AAC_R_OFFSET = 16384u;
constexpr uint32_t ISP_STATS_AAC_G_OFFSET = 24576u;
constexpr uint32_t ISP_STATS_AAC_B_OFFSET = 32768u;
constexpr uint32_t ISP_STATS_HIST_R_OFFSET = 40960u;      // histograms after the HDR combine
constexpr uint32_t ISP_STATS_HIST_G_OFFSET = 45056u;
constexpr uint32_t ISP_STATS_HIST_B_OFFSET = 49152u;
constexpr uint32_t ISP_STATS_YUV_HIST_OFFSET = 53248u;    // 256 bins of 8-bit luma
constexpr uint32_t ISP_STATS_YUV_HIST_BINS = 256u;
constexpr uint32_t ISP_STATS_AF_OFFSET = 54272u;          // u64 focus value per block, row order
constexpr uint32_t ISP_STATS_AF_BLOCKS = 81u;             // up to 9 x 9
constexpr uint32_t ISP_STATS_UNUSED_OFFSET = 54920u;      // 24 bytes nobody reads
constexpr uint32_t ISP_STATS_ADB_OFFSET = 54944u;         // anti-banding rows, 8 bytes each
constexpr uint32_t ISP_STATS_LTM_BLOCK_NUM = 256u;        // LTM block averages, then a valid word (u32)
constexpr uint32_t ISP_STATS_LTM_SIZE = (ISP_STATS_LTM_BLOCK_NUM + 1u) * 4u;

static_assert(ISP_STATS_AAC_R_OFFSET == ISP_STATS_EXP_HIST_OFFSET + ISP_STATS_EXP_HIST_NUM * ISP_STATS_HIST_BINS * 4u);
static_assert(ISP_STATS_AAC_G_OFFSET == ISP_STATS_AAC_R_OFFSET + ISP_STATS_AAC_BLOCKS * 8u);
static_assert(ISP_STATS_AAC_B_OFFSET == ISP_STATS_AAC_G_OFFSET + ISP_STATS_AAC_BLOCKS * 8u);
static_assert(ISP_STATS_HIST_R_OFFSET == ISP_STATS_AAC_B_OFFSET + ISP_STATS_AAC_BLOCKS * 8u);
static_assert(ISP_STATS_YUV_HIST_OFFSET == ISP_STATS_HIST_B_OFFSET + ISP_STATS_HIST_BINS * 4u);
static_assert(ISP_STATS_AF_OFFSET == ISP_STATS_YUV_HIST_OFFSET + ISP_STATS_YUV_HIST_BINS * 4u);
static_assert(ISP_STATS_UNUSED_OFFSET == ISP_STATS_AF_OFFSET + ISP_STATS_AF_BLOCKS * 8u);
static_assert(ISP_STATS_BUF_SIZE == ISP_STATS_ADB_OFFSET + ISP_STATS_ADB_ROWS * 8u);
static_assert(ISP_STATS_LTM_SIZE == 1028u);

// One AAC block entry: bits 0-23 the first block sum (AE, AF), bits 24-47 the second (AWB),
// bits 48-63 the block's sample count.
typedef struct isp_aac_entry {
    uint32_t sum0;
    uint32_t sum1;
    uint32_t count;
} isp_aac_entry_t;

constexpr isp_aac_entry_t Isp_Aac_Split(uint64_t word)
{
    return {static_cast<uint32_t>(word & 0xFFFFFFu), static_cast<uint32_t>((word >> 24) & 0xFFFFFFu),
            static_cast<uint32_t>(word >> 48)};
}
constexpr uint64_t Isp_Aac_Join(uint32_t sum0, uint32_t sum1, uint32_t count)
{
    return (static_cast<uint64_t>(sum0) & 0xFFFFFFu) | ((static_cast<uint64_t>(sum1) & 0xFFFFFFu) << 24) |
           (static_cast<uint64_t>(count & 0xFFFFu) << 48);
}
static_assert(Isp_Aac_Split(Isp_Aac_Join(0xABCDEFu, 0x123456u, 0xFEDCu)).sum1 == 0x123456u);
static_assert(Isp_Aac_Split(0xFFFF000000000000ull).count == 0xFFFFu && Isp_Aac_Split(0xFFFFFFull).sum1 == 0u);
static_assert(ISP_STATS_AF_BLOCKS == ISP_STATS_AF_USED);
static_assert(ISP_STATS_ADB_OFFSET == offsetof(isp_stats_buf_t, adb) && ISP_STATS_AF_OFFSET == offsetof(isp_stats_buf_t, af));
