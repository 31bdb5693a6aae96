#pragma once
// Board files: what the simulated platform presents. JSON, for example
//   {"board":{"vendor":"Lumacam","name":"lumacam-evb","serial":"LC0001"},
//    "ports":[{"port":0,"sensor":"imx415","motor":"dw9714","blackLevel":64}],
//    "timing":{"delayScale":0,"sensorFrameDelay":2,"workers":4}, "scene":{}, "faults":{}, "isp":{}}
// Every key is optional. An omitted board field leaves its /sys/class/dmi/id file absent; an
// omitted port has no sensor. "scene", "faults" and "isp" are objects kept as they are for the
// models that read them. A port's "motorPlay" (steps, default 0) is its focus motor's backlash: after
// a reversal the lens stays put until the command has travelled that far.
#include <cjson/cJSON.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "isp/sim_impair.h"
#include "os_types.h"

constexpr u32 SIM_BOARD_PORT_NUM = 16;
// Ports an ISP without full-page mode serves; ports 4 to 15 need the full-page mode bit (bit 8 of
// "isp": "modeWord"), which also gives the driver a media device per port (16 instead of 4).
constexpr u32 SIM_BOARD_PAGE_PORT_NUM = 4;
constexpr u32 SIM_BOARD_FULL_PAGE_BIT = 1u << 8;
constexpr size_t SIM_BOARD_ID_MAX = 255;     // characters of a board identity value
constexpr size_t SIM_BOARD_FILE_MAX = 1u << 20;  // bytes of a board file
constexpr u32 SIM_BOARD_SENSOR_DELAY_MAX = 15;   // frames
constexpr u32 SIM_BOARD_FOREVER = 0xFFFFFFFFu;   // a fault's "forever": a count or a time without end

struct sim_cjson_deleter {
    void operator()(cJSON *item) const { cJSON_Delete(item); }
};
typedef std::unique_ptr<cJSON, sim_cjson_deleter> sim_cjson_ptr_t;

typedef struct sim_board_port_t {
    bool fitted = false;  // a sensor sits on the port
    std::string sensor;   // catalogue model name
    std::string motor;    // focus motor model; empty when none
    u32 blackLevel = 0;   // the sensor's black pedestal, 10-bit codes (absent: the sensor model's)
    double crosstalk = 0; // the sensor model's colour crosstalk (sim/sensor/sim_sensor_module.h)
    u32 motorPlay = 0;    // the focus motor's backlash, steps (0..1023)
    sim_impair_cfg_t impair;  // "impairments": the sensor's and lens's (sim_impair.h)
} sim_board_port_t;

// Kinds of fault a board's "faults": "schedule" can time (see Sim_Board_Parse).
typedef enum {
    SIM_FAULT_DROP_SOF = 0,   // "dropSof": frames frame..frame+count-1 post no events
    SIM_FAULT_REPEAT_SOF,     // "repeatSof": the frame's start of frame is posted twice
    SIM_FAULT_STOP_STATS,     // "stopStats": no statistics for `count` frames (SIM_BOARD_FOREVER: for ever)
    SIM_FAULT_ERROR_IRQ,      // "errorIrq": an error event with words[] = overview, 0xB0, 0xB4, 0xB8, 0xBC
    SIM_FAULT_SENSOR_NO_ACK,  // "sensorNoAck": the camera's sensor stops acknowledging (until `until`)
    SIM_FAULT_MOTOR_NO_ACK,   // "motorNoAck": its focus motor does
    SIM_FAULT_FAIL_IOCTL,     // "failIoctl": the nth `request` on `path` from then, and the `count` - 1
                              // after it (SIM_BOARD_FOREVER: all), fail with -err
    SIM_FAULT_FAIL_OPEN,      // "failOpen": the nth open of `path` from then fails
    SIM_FAULT_FAIL_MMAP,      // "failMmap": the nth mmap from then fails
    SIM_FAULT_PAUSE,          // "pause": the frame engine posts nothing for `ms` milliseconds
                              // (SIM_BOARD_FOREVER: until the stream stops)
    SIM_FAULT_DROP_EXPOSURE,  // "dropExposure": for `count` frames (SIM_BOARD_FOREVER: for ever) a
                              // line-interleaved HDR frame arrives without its shortest exposure
} sim_fault_kind_t;

typedef struct sim_board_fault_t {
    u32 camera = 0;
    u32 frame = 1;  // the camera's frame count (from 1 at each stream-on) that fires the entry, once
    sim_fault_kind_t kind = SIM_FAULT_DROP_SOF;
    u32 count = 1;
    u32 until = 0;  // no-ack: the frame it answers again (0: never)
    u32 words[5] = {};
    std::string path;
    unsigned long request = 0;
    u32 nth = 1;
    s32 err = 5;  // EIO
    u32 ms = 0;
} sim_board_fault_t;

typedef struct sim_board_t {
    std::string source;  // file name, "<built-in>" or "<text>"; for messages
    std::optional<std::string> vendor;
    std::optional<std::string> name;
    std::optional<std::string> serial;
    sim_board_port_t port[SIM_BOARD_PORT_NUM];
    double delayScale = 0.0;  // scale of the delays inside command items
    u32 sensorFrameDelay = 2;  // frames from a sensor's latch of new values to the frame they are in
    u32 workers = 0;           // "timing": "workers": the frame engine's worker threads (0: one per CPU)
    sim_cjson_ptr_t scene;    // always an object (empty when omitted)
    sim_cjson_ptr_t faults;
    sim_cjson_ptr_t isp;
    // Fault options read from "faults" (booleans): "noIspMem" leaves out /dev/ISP-Mem,
    // "noDmaHeap" the /dev/dma_heap/ nodes.
    bool noIspMem = false;
    bool noDmaHeap = false;
    // "sensorNoAck": a port or a list of ports whose sensor never acknowledges on I2C.
    bool sensorNoAck[SIM_BOARD_PORT_NUM] = {};
    // "schedule": faults timed by frame, in file order: [{"camera": 0 (default), "frame": n,
    // "kind": ..., parameters}]. Parameters by kind: dropSof "count" (default 1); stopStats
    // "frames" (a number or "forever"); errorIrq "overview" and "b0", "b4", "b8", "bc" (the error
    // registers, numbers or hexadecimal text); sensorNoAck and motorNoAck "resumeFrame" (default:
    // never); failIoctl "node", "request" (VIDIOC_* name), "nth", "errno", "count" (calls failed in a
    // row from the nth: a number, default 1, or "forever"); failOpen "path", "nth", "errno"; failMmap
    // "nth", "errno" ("nth" counts from the frame, default 1; errno default EIO); pause "ms" (a
    // number or "forever"); dropExposure "frames" (a number or "forever", default 1). A key a kind does not take refuses the board, and so does an entry
    // aimed at a device the board lacks: a camera without a sensor (a board with no sensor at all
    // runs its cameras from the DDR offline input and takes all but the sensor and motor faults
    // there), a motor fault where no motor is fitted, a node or path the board does not present, a
    // camera's own node (video node, media device, sensor, motor) of another camera than the
    // entry's or of a camera without a sensor (checked when the platform starts, as "faults":
    // "failIoctl" nodes are).
    std::vector<sim_board_fault_t> schedule;
    // "csiLanes", "csiStreams" (0 to 7): the lanes and streams fields that every CSI-2
    // controller's information register reports instead of its reset value 0.
    std::optional<u32> csiLanes;
    std::optional<u32> csiStreams;
    // ISP identity read from "isp": "version" (0..255, bits 0-7 of 0x83C000DC; default 2) and
    // "modeWord" (the raw 0x83C000D8 word, a number or hexadecimal text; default 0).
    u32 ispVersion = 2;
    u32 ispModeWord = 0;
    // "record": {"keep": N}: the newest entries every record list keeps (0: each list's own).
    size_t recordKeep = 0;
    // "record": {"cost": true}: the simulated ioctls' CPU time in the calling threads is measured
    // and recorded (two thread-clock reads per ioctl, each a system call, so only on request).
    bool recordCost = false;
} sim_board_t;

// Parses board text. On failure returns -EINVAL with the problem in *error (the caller prints
// it together with the source name) and leaves *out unspecified.
s32 Sim_Board_Parse(const char *text, size_t len, const char *source, sim_board_t *out, std::string *error);
// Reads and parses a board file; -ENOENT/-EACCES/... when it cannot be read, -EINVAL when bad.
s32 Sim_Board_Load_File(const char *path, sim_board_t *out, std::string *error);
// The built-in board (the same as examples/boards/default.json).
const char *Sim_Board_Default_Text(void);
// Equal content (the source name is not compared).
bool Sim_Board_Equal(const sim_board_t &a, const sim_board_t &b);

// The ports the board's ISP serves, and so its driver's media devices: 16 in full-page mode, else 4.
inline u32 Sim_Board_Port_Count(const sim_board_t &b)
{
    return (b.ispModeWord & SIM_BOARD_FULL_PAGE_BIT) != 0 ? SIM_BOARD_PORT_NUM : SIM_BOARD_PAGE_PORT_NUM;
}

// Model names the simulation knows.
bool Sim_Board_Is_Sensor_Model(const char *name);
bool Sim_Board_Is_Motor_Model(const char *name);
