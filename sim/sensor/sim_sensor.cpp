// The I2C buses of the simulated board's sensor ports: device lookup by address and widths,
// power lines, register maps with hold and latch, the frame count and what each frame exposes.
#include "sim_sensor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "sim_board.h"
#include "sim_core.h"
#include "sim_node.h"
#include "sim_sensor_model.h"
#include "sim_sensor_test.h"

namespace {

constexpr s8 k_lineUndriven = -1;
constexpr u32 k_motorPositionMax = 1023;

// Values latched at one frame: in effect from `effect` until the next entry's.
struct sim_effect_entry {
    u32 effect;
    sim_sensor_exposure_t exposure;
    double lineTime;
    u32 rows;
};

struct sim_i2c_dev {
    u32 kind = SIM_I2C_DEVICE_SENSOR;
    std::string model;
    u32 addr = 0;
    u32 addrWidth = 1;
    u32 dataWidth = 1;
    bool nack = false;
    std::deque<sim_i2c_write_rec_t> writes;
    sim_reg_map_t regs;  // what reads return

    // Sensor only.
    const sim_sensor_model_t *sensor = nullptr;
    std::vector<sim_power_step_t> powerLevels;  // line levels its power-up sequence leaves
    bool powered = false;
    bool streaming = false;
    bool framed = false;  // a frame has started since streaming began
    u32 chipId = 0;
    u32 page = 0;
    bool held = false;
    sim_reg_map_t active;                 // latched values
    std::unordered_set<u32> pending;      // written, waiting for the hold release or the latch
    std::deque<sim_effect_entry> effects; // by rising effect frame; the first is in effect now
    s32 modeRow = -1;                     // the mode the latched output size selects

    // Motor only.
    u32 position = 0;
    u32 play = 0;     // backlash dead band, steps
    s32 optical = 0;  // where the lens is bound: within the play below the motor position
    // How the lens gets there: the steps still moving it (when written, how far) on top of where the
    // settled ones left it, and the model's natural frequency (rad/s) and damping.
    struct lens_step {
        double at;
        double delta;
    };
    std::deque<lens_step> moving;
    double settled = 0;
    double omega = 0;
    double damping = 1;
    double settleSec = 0;
};

struct sim_sensor_port {
    std::unique_ptr<sim_i2c_dev> sensor;
    std::unique_ptr<sim_i2c_dev> motor;
    s8 lines[SIM_SENSOR_POWER_LINE_NUM];
    u32 frame = 0;
    std::deque<sim_power_rec_t> power;
    std::deque<sim_sensor_frame_t> history;
    std::deque<sim_sensor_event_rec_t> events;
    // The state as the events last reported it.
    bool notedPowered = false;
    bool notedStreaming = false;
    s32 notedMode = -1;
    s32 notedLens = -1;
};

struct sim_sensor_state {
    bool running = false;
    u32 frameDelay = 2;
    double testClock = -1;  // the motors' clock in a test (seconds); negative: the host's
    sim_sensor_port ports[SIM_BOARD_PORT_NUM];
};

sim_sensor_state &State(void)
{
    static auto *state = new sim_sensor_state;
    return *state;
}

template <typename T>
void Keep(std::deque<T> &record, const T &entry, const char *list, size_t max = SIM_SENSOR_RECORD_MAX)
{
    record.push_back(entry);
    while (record.size() > Sim_Record_Keep(max)) {
        record.pop_front();
        Sim_Record_Dropped(list);
    }
}

u32 Width_Mask(u32 bytes) { return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1; }

// ---- The lens's motion ----

// A unit step's response of a second-order system of natural frequency 1 at time t (radians).
double Unit_Response(double damping, double t)
{
    if (t <= 0) return 0;
    if (damping < 1) {
        const double wd = std::sqrt(1 - damping * damping);
        return 1 - std::exp(-damping * t) * (std::cos(wd * t) + damping / wd * std::sin(wd * t));
    }
    if (damping == 1) return 1 - std::exp(-t) * (1 + t);
    const double r = std::sqrt(damping * damping - 1), s1 = -damping + r, s2 = -damping - r;
    return 1 + (s2 * std::exp(s1 * t) - s1 * std::exp(s2 * t)) / (s1 - s2);
}

// The natural frequency (rad/s) that settles a step of this damping within 2 % in settleSec: the
// unit system's settling time found once, scaled.
double Natural_Frequency(double damping, double settleSec)
{
    constexpr double k_dt = 1e-2, k_band = 0.02;
    // Well past the slowest envelope: ringing decays as exp(-damping t), creeping as exp(-t / 2 damping).
    const double horizon = 20.0 * std::max(1.0 / damping, 2.0 * damping) + 10.0;
    double lastOut = 0;
    for (double t = k_dt; t < horizon; t += k_dt)
        if (std::fabs(Unit_Response(damping, t) - 1) > k_band) lastOut = t;
    // The crossing into the band, between the last sample outside it and the next.
    double lo = lastOut, hi = lastOut + k_dt;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (std::fabs(Unit_Response(damping, mid) - 1) > k_band ? lo : hi) = mid;
    }
    return settleSec > 0 ? hi / settleSec : 0;
}

double Motor_Now(const sim_sensor_state &s)
{
    if (s.testClock >= 0) return s.testClock;
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Where the lens of a motor is at time t: the settled steps and the moving ones' responses so far.
double Lens_At(const sim_i2c_dev &dev, double t)
{
    double x = dev.settled;
    for (const sim_i2c_dev::lens_step &st : dev.moving)
        x += dev.omega > 0 ? st.delta * Unit_Response(dev.damping, dev.omega * (t - st.at)) : st.delta;
    return x;
}

// The running state (lock held), starting the simulation first; null when it has no devices.
sim_sensor_state *Ready(void)
{
    Sim_Ensure_Started();
    sim_sensor_state &s = State();
    return Sim_Board() != nullptr && s.running ? &s : nullptr;
}

// The mode row the output-size registers select; -1 when none matches.
s32 Mode_Row(const sim_sensor_model_t &m, const sim_reg_map_t &active)
{
    if (m.widthKeys[0] == SIM_REG_NONE) return 0;
    const u32 width = (Sim_Reg(active, m.widthKeys[0]) & 0xFF) << 8 | (Sim_Reg(active, m.widthKeys[1]) & 0xFF);
    const u32 height = (Sim_Reg(active, m.heightKeys[0]) & 0xFF) << 8 | (Sim_Reg(active, m.heightKeys[1]) & 0xFF);
    for (u32 i = 0; i < m.modeCnt; ++i)
        if (m.modes[i].width == width && m.modes[i].height == height) return static_cast<s32>(i);
    return -1;
}

double Line_Time(const sim_sensor_model_t &m, s32 modeRow)
{
    if (modeRow < 0) return 0.0;
    const sim_sensor_mode_row_t &row = m.modes[modeRow];
    return 1.0 / (static_cast<double>(row.maxFps) * row.frameLength);
}

bool Same_Effect(const sim_effect_entry &a, const sim_sensor_exposure_t &exposure, double lineTime, u32 rows)
{
    if (a.lineTime != lineTime || a.rows != rows || a.exposure.frameLength != exposure.frameLength) return false;
    for (u32 i = 0; i < SIM_SENSOR_EXP_NUM; ++i)
        if (a.exposure.lines[i] != exposure.lines[i] || a.exposure.gains[i] != exposure.gains[i]) return false;
    return true;
}

// The latched values become the sensor's from their effect frame on.
void Latch(sim_sensor_port &port, sim_i2c_dev &dev)
{
    const sim_sensor_model_t &m = *dev.sensor;
    for (u32 key : dev.pending) dev.active[key] = Sim_Reg(dev.regs, key);
    dev.pending.clear();
    sim_sensor_exposure_t exposure;
    m.Decode(dev.active, &exposure);
    dev.modeRow = Mode_Row(m, dev.active);
    const double lineTime = exposure.lineTime > 0 ? exposure.lineTime : Line_Time(m, dev.modeRow);
    const u32 rows = dev.modeRow < 0                     ? 0
                     : m.modes[dev.modeRow].rows != 0 ? m.modes[dev.modeRow].rows
                                                      : m.modes[dev.modeRow].height;
    // A frame in progress is already exposing: new values wait the sensor's delay. Before the
    // first frame of a stream (a restart included), or while stopped, the next frame starts with them.
    const u32 effect = dev.framed ? port.frame + State().frameDelay : port.frame + 1;
    while (!dev.effects.empty() && dev.effects.back().effect >= effect) dev.effects.pop_back();
    if (!dev.effects.empty() && Same_Effect(dev.effects.back(), exposure, lineTime, rows)) return;
    dev.effects.push_back(sim_effect_entry{effect, exposure, lineTime, rows});
}

void Update_Streaming(sim_i2c_dev &dev)
{
    dev.streaming = dev.powered && (dev.sensor->Streaming == nullptr || dev.sensor->Streaming(dev.regs));
    if (!dev.streaming) dev.framed = false;
}

// Power-on reset: registers at their reset values, nothing waiting, streaming stopped.
void Reset_Sensor(sim_sensor_port &port, sim_i2c_dev &dev)
{
    const sim_sensor_model_t &m = *dev.sensor;
    dev.regs.clear();
    dev.active.clear();
    dev.pending.clear();
    for (u32 i = 0; i < m.defaultCnt; ++i) {
        dev.regs[m.defaults[i].key] = m.defaults[i].value;
        dev.active[m.defaults[i].key] = m.defaults[i].value;
    }
    dev.page = 0;
    dev.held = false;
    Update_Streaming(dev);
    Latch(port, dev);
}

bool Lines_Power(const sim_sensor_port &port, const sim_i2c_dev &dev)
{
    for (const auto &level : dev.powerLevels)
        if (port.lines[level.kind] != static_cast<s8>(level.enable)) return false;
    return true;
}

void Update_Power(sim_sensor_port &port)
{
    sim_i2c_dev *dev = port.sensor.get();
    if (dev == nullptr) return;
    const bool on = Lines_Power(port, *dev);
    if (on == dev->powered) return;
    dev->powered = on;
    if (on) {
        Reset_Sensor(port, *dev);
    } else {
        dev->streaming = false;
        dev->framed = false;
    }
}

u32 Sensor_Key(const sim_i2c_dev &dev, u32 reg)
{
    const sim_sensor_model_t &m = *dev.sensor;
    if (m.pageReg == SIM_REG_NONE || reg == m.pageReg) return reg;
    return dev.page << 8 | reg;
}

u32 Sensor_Read(const sim_i2c_dev &dev, u32 reg)
{
    const u32 key = Sensor_Key(dev, reg);
    if (key == dev.sensor->chipIdKey) return dev.chipId;
    return Sim_Reg(dev.regs, key);
}

void Sensor_Write(sim_sensor_port &port, sim_i2c_dev &dev, u32 reg, u32 value)
{
    const sim_sensor_model_t &m = *dev.sensor;
    if (m.pageReg != SIM_REG_NONE && reg == m.pageReg) {
        dev.page = value & 0xFF;
        dev.regs[reg] = value;
        dev.active[reg] = value;
        return;
    }
    const u32 key = Sensor_Key(dev, reg);
    if (key == m.chipIdKey) return;  // read-only
    dev.regs[key] = value;
    bool latch = false;
    if (key == m.holdKey) {
        dev.active[key] = value;
        dev.held = (value & 1) != 0;
        latch = !dev.held;
    } else if (dev.held) {
        dev.pending.insert(key);
    } else if (m.latchKey != SIM_REG_NONE && dev.page == m.latchPage) {
        if (key == m.latchKey) {
            dev.active[key] = value;
            latch = (value & 1) != 0;
        } else {
            dev.pending.insert(key);
        }
    } else {
        dev.active[key] = value;
        latch = true;
    }
    Update_Streaming(dev);
    if (latch) Latch(port, dev);
}

void Motor_Write(sim_i2c_dev &dev, u32 reg, u32 value, double now)
{
    dev.regs[reg] = value;
    // Two bytes: power-down and flag bits, position bits 9-4; then position bits 3-0, step bits.
    dev.position = ((reg & 0x3F) << 4 | (value & 0xFF) >> 4) & k_motorPositionMax;
    // Backlash: the lens is pushed along by a motor climbing past it and drops with a motor coming
    // down, so after a reversal it stays put until the command has travelled the play.
    const s32 cmd = static_cast<s32>(dev.position), play = static_cast<s32>(dev.play), before = dev.optical;
    if (dev.optical > cmd) dev.optical = cmd;
    if (dev.optical < cmd - play) dev.optical = cmd - play;
    // Steps long settled are where they left the lens; the new one starts moving it now.
    while (!dev.moving.empty() && now - dev.moving.front().at > 10 * dev.settleSec) {
        dev.settled += dev.moving.front().delta;
        dev.moving.pop_front();
    }
    if (dev.optical != before) dev.moving.push_back({now, static_cast<double>(dev.optical - before)});
}

void Note(sim_sensor_port &port, u32 event, s32 value = 0, u32 addr = 0, u32 reg = 0)
{
    Keep(port.events, sim_sensor_event_rec_t{port.frame, event, addr, reg, value}, "sensorEvents");
}

// Reports what changed since the last report: power first (losing it also stops streaming), then
// streaming, the selected mode and the lens.
void Note_Changes(sim_sensor_port &port)
{
    if (const sim_i2c_dev *dev = port.sensor.get()) {
        if (dev->powered != port.notedPowered) {
            port.notedPowered = dev->powered;
            Note(port, dev->powered ? SIM_SENSOR_EVENT_POWERED : SIM_SENSOR_EVENT_UNPOWERED);
            if (!dev->powered) port.notedStreaming = false;
        }
        if (dev->streaming != port.notedStreaming) {
            port.notedStreaming = dev->streaming;
            Note(port, dev->streaming ? SIM_SENSOR_EVENT_STREAMING : SIM_SENSOR_EVENT_STANDBY);
        }
        if (dev->modeRow != port.notedMode) {
            port.notedMode = dev->modeRow;
            Note(port, SIM_SENSOR_EVENT_MODE, dev->modeRow);
        }
    }
    const s32 lens = port.motor ? static_cast<s32>(port.motor->position) : -1;
    if (lens != port.notedLens) {
        port.notedLens = lens;
        Note(port, SIM_SENSOR_EVENT_LENS, lens);
    }
}

const sim_effect_entry *In_Effect(const sim_i2c_dev &dev, u32 frame)
{
    const sim_effect_entry *found = nullptr;
    for (const auto &e : dev.effects) {
        if (e.effect > frame) break;
        found = &e;
    }
    return found;
}

sim_sensor_frame_t Frame_Record(const sim_sensor_port &port, u32 frame)
{
    sim_sensor_frame_t rec{};
    rec.frame = frame;
    const sim_i2c_dev &dev = *port.sensor;
    rec.powered = dev.powered;
    rec.streaming = dev.streaming;
    if (const sim_effect_entry *e = In_Effect(dev, frame)) {
        rec.frameLength = e->exposure.frameLength;
        for (u32 i = 0; i < SIM_SENSOR_EXP_NUM; ++i) {
            rec.lines[i] = e->exposure.lines[i];
            rec.gains[i] = e->exposure.gains[i];
        }
        rec.lineTime = e->lineTime;
        rec.rows = e->rows;
    }
    rec.lensPosition = port.motor ? static_cast<s32>(port.motor->position) : -1;
    rec.opticalPosition = -1;
    if (port.motor) {
        const double at = Lens_At(*port.motor, Motor_Now(State()));
        rec.opticalPosition = static_cast<s32>(std::lround(std::clamp(at, 0.0, static_cast<double>(k_motorPositionMax))));
    }
    return rec;
}

sim_i2c_dev *Find_Device(sim_sensor_port &port, u32 addr)
{
    if (port.sensor && port.sensor->addr == addr) return port.sensor.get();
    if (port.motor && port.motor->addr == addr) return port.motor.get();
    return nullptr;
}

std::unique_ptr<sim_i2c_dev> Make_Sensor(const sim_sensor_model_t &m)
{
    auto dev = std::make_unique<sim_i2c_dev>();
    dev->kind = SIM_I2C_DEVICE_SENSOR;
    dev->model = m.name;
    dev->addr = m.addr;
    dev->addrWidth = m.addrWidth;
    dev->dataWidth = m.dataWidth;
    dev->sensor = &m;
    dev->chipId = m.chipId;
    // The level each line is left at by the power-up sequence.
    for (u32 i = 0; i < m.powerUpCnt; ++i) {
        const sim_power_step_t &step = m.powerUp[i];
        bool seen = false;
        for (auto &level : dev->powerLevels)
            if (level.kind == step.kind) {
                level.enable = step.enable;
                seen = true;
            }
        if (!seen) dev->powerLevels.push_back(step);
    }
    return dev;
}

std::unique_ptr<sim_i2c_dev> Make_Motor(const sim_motor_model_t &m)
{
    auto dev = std::make_unique<sim_i2c_dev>();
    dev->kind = SIM_I2C_DEVICE_MOTOR;
    dev->model = m.name;
    dev->addr = m.addr;
    dev->addrWidth = 1;
    dev->dataWidth = 1;
    dev->damping = m.damping;
    dev->settleSec = m.settleMs / 1000.0;
    dev->omega = Natural_Frequency(m.damping, dev->settleSec);
    return dev;
}

}  // namespace

s32 Sim_Sensor_Start(const sim_board_t *board)
{
    sim_lock_guard_t lock(Sim_Mutex());
    sim_sensor_state &s = State();
    s = sim_sensor_state{};
    s.frameDelay = board->sensorFrameDelay;
    for (u32 p = 0; p < SIM_BOARD_PORT_NUM; ++p) {
        sim_sensor_port &port = s.ports[p];
        for (auto &line : port.lines) line = k_lineUndriven;
        const sim_board_port_t &bp = board->port[p];
        if (!bp.fitted) continue;
        const sim_sensor_model_t *sm = Sim_Sensor_Find_Model(bp.sensor.c_str());
        if (sm == nullptr) {
            Sim_Print("port %u: no model for sensor \"%s\"", p, bp.sensor.c_str());
            return -EINVAL;
        }
        port.sensor = Make_Sensor(*sm);
        port.sensor->nack = board->sensorNoAck[p];  // fault option: the sensor never acknowledges
        // Lines start undriven: only a sensor without a power sequence is on from the start.
        port.sensor->effects.push_back(sim_effect_entry{0, {}, 0.0, 0});
        Update_Power(port);
        if (!bp.motor.empty()) {
            const sim_motor_model_t *mm = Sim_Motor_Find_Model(bp.motor.c_str());
            if (mm == nullptr) {
                Sim_Print("port %u: no model for motor \"%s\"", p, bp.motor.c_str());
                return -EINVAL;
            }
            port.motor = Make_Motor(*mm);
            port.motor->play = bp.motorPlay;
            port.notedLens = static_cast<s32>(port.motor->position);
        }
        Note_Changes(port);
    }
    s.running = true;
    return 0;
}

void Sim_Sensor_Stop(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    State() = sim_sensor_state{};
}

s32 Sim_Sensor_I2c_Transfer(u32 port, u32 slaveAddr, u32 addrWidth, u32 dataWidth, u32 access, u32 regAddr,
                            u32 *value)
{
    if (port >= SIM_BOARD_PORT_NUM || addrWidth < 1 || addrWidth > 4 || dataWidth < 1 || dataWidth > 4 ||
        access > SIM_I2C_WRITE_ALT || value == nullptr)
        return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_sensor_state *s = Ready();
    if (s == nullptr) return -ENODEV;
    sim_sensor_port &p = s->ports[port];
    sim_i2c_dev *dev = Find_Device(p, slaveAddr);
    if (dev == nullptr || dev->nack || dev->addrWidth != addrWidth || dev->dataWidth != dataWidth) return -ENXIO;
    if (dev->kind == SIM_I2C_DEVICE_SENSOR && !dev->powered) return -ENXIO;
    const u32 reg = regAddr & Width_Mask(addrWidth);
    if (access != SIM_I2C_READ) {
        const u32 v = *value & Width_Mask(dataWidth);
        Keep(dev->writes, sim_i2c_write_rec_t{p.frame, reg, v}, "sensorWrites");
        Note(p, SIM_SENSOR_EVENT_WRITE, static_cast<s32>(v), dev->addr, reg);
        if (dev->kind == SIM_I2C_DEVICE_SENSOR)
            Sensor_Write(p, *dev, reg, v);
        else
            Motor_Write(*dev, reg, v, Motor_Now(*s));
        Note_Changes(p);
    }
    if (access == SIM_I2C_READ || access == SIM_I2C_WRITE_READ_BACK)
        *value = dev->kind == SIM_I2C_DEVICE_SENSOR ? Sensor_Read(*dev, reg) : Sim_Reg(dev->regs, reg);
    return 0;
}

s32 Sim_Sensor_Power_Entry(u32 port, u32 kind, u32 value, u8 enable, u32 delayUs)
{
    if (port >= SIM_BOARD_PORT_NUM || kind >= SIM_SENSOR_POWER_LINE_NUM) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_sensor_state *s = Ready();
    if (s == nullptr) return -ENODEV;
    sim_sensor_port &p = s->ports[port];
    Keep(p.power, sim_power_rec_t{p.frame, kind, value, enable, delayUs}, "sensorPower");
    Note(p, SIM_SENSOR_EVENT_POWER_LINE, enable, 0, kind);
    p.lines[kind] = enable ? 1 : 0;
    Update_Power(p);
    Note_Changes(p);
    return 0;
}

s32 Sim_Sensor_Start_Of_Frame(u32 port)
{
    if (port >= SIM_BOARD_PORT_NUM) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_sensor_state *s = Ready();
    if (s == nullptr || !s->ports[port].sensor) return -ENODEV;
    sim_sensor_port &p = s->ports[port];
    if (p.frame == 0x7FFFFFFFu) return -EOVERFLOW;
    ++p.frame;
    if (p.sensor->streaming) p.sensor->framed = true;
    auto &effects = p.sensor->effects;
    while (effects.size() >= 2 && effects[1].effect <= p.frame) effects.pop_front();
    Keep(p.history, Frame_Record(p, p.frame), "sensorFrames", SIM_SENSOR_FRAME_RECORD_MAX);
    return static_cast<s32>(p.frame);
}

s32 Sim_Sensor_Current_Frame(u32 port)
{
    if (port >= SIM_BOARD_PORT_NUM) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_sensor_state *s = Ready();
    if (s == nullptr || !s->ports[port].sensor) return -ENODEV;
    return static_cast<s32>(s->ports[port].frame);
}

s32 Sim_Sensor_Frame_State(u32 port, u32 frame, sim_sensor_frame_t *out)
{
    if (port >= SIM_BOARD_PORT_NUM || out == nullptr) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_sensor_state *s = Ready();
    if (s == nullptr || !s->ports[port].sensor) return -ENODEV;
    const sim_sensor_port &p = s->ports[port];
    if (frame == 0) return -ENOENT;
    if (frame > p.frame) {
        *out = Frame_Record(p, frame);
        return 0;
    }
    if (p.history.empty() || frame < p.history.front().frame) return -ENOENT;
    *out = p.history[frame - p.history.front().frame];
    return 0;
}

s32 Sim_Sensor_Motor_Position(u32 port)
{
    if (port >= SIM_BOARD_PORT_NUM) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_sensor_state *s = Ready();
    if (s == nullptr || !s->ports[port].motor) return -ENODEV;
    return static_cast<s32>(s->ports[port].motor->position);
}

s32 Sim_Sensor_Device_Address(u32 port, u32 kind)
{
    if (port >= SIM_BOARD_PORT_NUM || kind > SIM_I2C_DEVICE_MOTOR) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_sensor_state *s = Ready();
    if (s == nullptr) return -ENODEV;
    const sim_sensor_port &p = s->ports[port];
    const sim_i2c_dev *dev = kind == SIM_I2C_DEVICE_SENSOR ? p.sensor.get() : p.motor.get();
    return dev ? static_cast<s32>(dev->addr) : -ENODEV;
}

// ---- Test interface ----

std::vector<sim_i2c_device_desc_t> Sim_Sensor_Test_Devices(u32 port)
{
    std::vector<sim_i2c_device_desc_t> out;
    if (port >= SIM_BOARD_PORT_NUM) return out;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_sensor_state *s = Ready();
    if (s == nullptr) return out;
    for (const sim_i2c_dev *dev : {s->ports[port].sensor.get(), s->ports[port].motor.get()})
        if (dev) out.push_back(sim_i2c_device_desc_t{dev->kind, dev->model, dev->addr, dev->addrWidth, dev->dataWidth});
    return out;
}

std::vector<sim_i2c_write_rec_t> Sim_Sensor_Test_Writes(u32 port, u32 addr)
{
    if (port >= SIM_BOARD_PORT_NUM) return {};
    sim_lock_guard_t lock(Sim_Mutex());
    sim_sensor_state *s = Ready();
    if (s == nullptr) return {};
    const sim_i2c_dev *dev = Find_Device(s->ports[port], addr);
    if (dev == nullptr) return {};
    return std::vector<sim_i2c_write_rec_t>(dev->writes.begin(), dev->writes.end());
}

std::vector<sim_power_rec_t> Sim_Sensor_Test_Power_Entries(u32 port)
{
    if (port >= SIM_BOARD_PORT_NUM) return {};
    sim_lock_guard_t lock(Sim_Mutex());
    sim_sensor_state *s = Ready();
    if (s == nullptr) return {};
    const auto &power = s->ports[port].power;
    return std::vector<sim_power_rec_t>(power.begin(), power.end());
}

const char *Sim_Sensor_Event_Name(u32 event)
{
    switch (event) {
    case SIM_SENSOR_EVENT_POWER_LINE: return "power";
    case SIM_SENSOR_EVENT_WRITE: return "write";
    case SIM_SENSOR_EVENT_POWERED: return "powered";
    case SIM_SENSOR_EVENT_UNPOWERED: return "unpowered";
    case SIM_SENSOR_EVENT_STREAMING: return "streaming";
    case SIM_SENSOR_EVENT_STANDBY: return "standby";
    case SIM_SENSOR_EVENT_MODE: return "mode";
    case SIM_SENSOR_EVENT_LENS: return "lens";
    }
    return "?";
}

std::vector<sim_sensor_event_rec_t> Sim_Sensor_Test_Events(u32 port)
{
    if (port >= SIM_BOARD_PORT_NUM) return {};
    sim_lock_guard_t lock(Sim_Mutex());
    sim_sensor_state *s = Ready();
    if (s == nullptr) return {};
    const auto &events = s->ports[port].events;
    return std::vector<sim_sensor_event_rec_t>(events.begin(), events.end());
}

std::vector<sim_sensor_frame_t> Sim_Sensor_Test_History(u32 port)
{
    if (port >= SIM_BOARD_PORT_NUM) return {};
    sim_lock_guard_t lock(Sim_Mutex());
    sim_sensor_state *s = Ready();
    if (s == nullptr) return {};
    const auto &history = s->ports[port].history;
    return std::vector<sim_sensor_frame_t>(history.begin(), history.end());
}

s32 Sim_Sensor_Test_Set_Nack(u32 port, u32 addr, bool on)
{
    if (port >= SIM_BOARD_PORT_NUM) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_sensor_state *s = Ready();
    if (s == nullptr) return -ENODEV;
    sim_i2c_dev *dev = Find_Device(s->ports[port], addr);
    if (dev == nullptr) return -ENODEV;
    dev->nack = on;
    return 0;
}

s32 Sim_Sensor_Test_Set_Chip_Id(u32 port, u32 id)
{
    if (port >= SIM_BOARD_PORT_NUM) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_sensor_state *s = Ready();
    if (s == nullptr || !s->ports[port].sensor) return -ENODEV;
    s->ports[port].sensor->chipId = id;
    return 0;
}

void Sim_Sensor_Test_Set_Clock(double seconds)
{
    sim_lock_guard_t lock(Sim_Mutex());
    if (Ready() == nullptr) return;
    State().testClock = seconds;
}

double Sim_Motor_Step_Response(const sim_motor_model_t &m, double seconds)
{
    // A test asks for many points of one model: its frequency is found once.
    sim_lock_guard_t lock(Sim_Mutex());
    static const sim_motor_model_t *last = nullptr;
    static double omega = 0;
    if (last != &m) {
        omega = Natural_Frequency(m.damping, m.settleMs / 1000.0);
        last = &m;
    }
    return Unit_Response(m.damping, omega * seconds);
}
