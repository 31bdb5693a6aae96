// Fuzz target: console lines through the debug shell, as the console transport hands them over
// (the text up to the first line feed or zero byte, at most 254 characters, in the shell's line
// buffer). The register and I2C accesses go to a recording stand-in of the hardware interface,
// whose registers keep what was written (an unwritten one reads a value made from its address).
// Checks:
// - no access reaches the addresses the shell refuses (reads of 0x40000000..0x7FFFFFFF, writes
//   below 0x30000000 or in that window), and every field write stays in the ISP window;
// - every access is the work of a command that stands on the line, in line order, with the
//   numbers written there (an address, a value or a field that no word of the line gives is a
//   silent conversion);
// - for a line of single-blank separated words that are all command names or numbers, the
//   accesses are exactly those the command table's grammar gives (worked out here word by word).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "isp_hw_if.h"
#include "ui_uart.h"

namespace {

// One access as the hardware interface saw it.
struct access_t {
    bool i2c;
    bool write;
    u32 addr;   // register, or the 16-bit I2C register
    u32 value;  // written, or answered
    u32 slave, channel, dataBytes;
    bool operator==(const access_t &o) const
    {
        return i2c == o.i2c && write == o.write && addr == o.addr && value == o.value && slave == o.slave &&
               channel == o.channel && dataBytes == o.dataBytes;
    }
};

std::vector<access_t> g_accesses;
std::map<u32, u32> g_regs;
std::map<std::tuple<u32, u32, u32>, u32> g_i2cRegs;

u32 Unwritten(u32 addr) { return addr * 2654435761u ^ 0x5A5AA5A5u; }

u32 Reg(u32 addr)
{
    auto it = g_regs.find(addr);
    return it != g_regs.end() ? it->second : Unwritten(addr);
}

u32 I2c_Reg(u32 channel, u32 slave, u32 addr, u32 bytes)
{
    auto it = g_i2cRegs.find({channel, slave, addr});
    return (it != g_i2cRegs.end() ? it->second : Unwritten(addr + (slave << 16))) & (bytes == 1 ? 0xFFu : 0xFFFFu);
}

s32 Record_Apply(isp_hw_if_t *thiz, cmd_buf_t *buf)
{
    (void)thiz;
    access_t a{};
    if (buf->config.bus == CMD_BUS_I2C) {
        cmd_i2c_setting_t *e = Cmd_Buf_Entries<cmd_i2c_setting_t>(buf);
        if (e->addrBytes != 2 || (e->dataBytes != 1 && e->dataBytes != 2)) abort();
        a = {true, e->access == CMD_ACCESS_WRITE, e->regAddr, e->value, e->slaveAddr, e->port, e->dataBytes};
        if (a.write)
            g_i2cRegs[{e->port, e->slaveAddr, e->regAddr}] = e->value;
        else
            a.value = e->value = I2c_Reg(e->port, e->slaveAddr, e->regAddr, e->dataBytes);
    } else {
        cmd_ahb_setting_t *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(buf);
        a = {false, e->access == CMD_ACCESS_WRITE, e->regAddr, e->value, 0, 0, 0};
        if (a.write)
            g_regs[e->regAddr] = e->value;
        else
            a.value = e->value = Reg(e->regAddr);
    }
    g_accesses.push_back(a);
    return RET_OK;
}

isp_hw_if_t g_fakeHw;
alignas(16) u8 g_regBuf[4096];

[[noreturn]] void Fail(const std::string &line, const char *what)
{
    fprintf(stderr, "shell fuzz: \"%s\": %s\n", line.c_str(), what);
    abort();
}

// ---- The line's words, read from the command table's grammar ----

// A number as the shell's arguments are written: decimal, or hexadecimal after 0x; 32 bits.
std::optional<u32> Num(const std::string &w)
{
    size_t at = 0;
    u32 base = 10;
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
        at = 2;
        base = 16;
    }
    if (at == w.size()) return std::nullopt;
    unsigned long long v = 0;
    for (; at < w.size(); at++) {
        const char c = w[at];
        int d = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                              : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v * base + static_cast<unsigned>(d);
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<u32>(v);
}

std::vector<std::string> Words(const std::string &line)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t sp = line.find(' ', at);
        out.push_back(line.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
        if (sp == std::string::npos) break;
        at = sp + 1;
    }
    return out;
}

bool Is_Command(const std::string &w)
{
    for (const ui_cmd_t &c : gpCmdList)
        if (w == c.name) return true;
    return false;
}

bool Read_Allowed(u32 addr) { return addr < 0x40000000u || addr > 0x7FFFFFFFu; }
bool Write_Allowed(u32 addr) { return addr > 0x2FFFFFFFu && Read_Allowed(addr); }
bool In_Field_Window(u32 addr) { return addr >= 0x83C00000u && addr <= 0x83C02000u; }
u32 Field_Write(u32 old, u32 mask, u32 shift, u32 value)
{
    const u32 s = shift % 32u;
    return (old & ~(mask << s)) | (value << s);
}

// The word at i as a number, when it is one.
std::optional<u32> Num_At(const std::vector<std::string> &w, size_t i)
{
    return i < w.size() ? Num(w[i]) : std::nullopt;
}

// How a command at word i can explain the accesses from k on, if it can: the number of accesses
// it accounts for and the word after its arguments (a field set: its read and write, or its read
// alone when its value does not fit the mask).
struct explanation_t {
    size_t accesses;
    size_t next;
};
struct explanations_t {
    explanation_t e[1];
    size_t n = 0;
    void push_back(explanation_t x) { e[n++] = x; }
    const explanation_t *begin() const { return e; }
    const explanation_t *end() const { return e + n; }
};

explanations_t Explains(const std::vector<std::string> &w, size_t i, const std::vector<access_t> &acc, size_t k)
{
    explanations_t out;
    const access_t &a = acc[k];
    const std::string &cmd = w[i];
    if (!a.i2c && !a.write && cmd == "r") {
        if (Num_At(w, i + 1) == a.addr) out.push_back({1, i + 2});
    } else if (!a.i2c && a.write && cmd == "w") {
        if (Num_At(w, i + 1) == a.addr && Num_At(w, i + 2) == a.value) out.push_back({1, i + 3});
    } else if (!a.i2c && !a.write && cmd == "st") {
        const auto addr = Num_At(w, i + 1), mask = Num_At(w, i + 2), shift = Num_At(w, i + 3), value = Num_At(w, i + 4);
        if (addr != a.addr || !mask || !shift || !value || !In_Field_Window(a.addr)) return out;
        if ((*value & ~*mask) != 0) {
            out.push_back({1, i + 5});  // read, and refused for its mask
        } else if (k + 1 < acc.size() && !acc[k + 1].i2c && acc[k + 1].write && acc[k + 1].addr == a.addr &&
                   acc[k + 1].value == Field_Write(a.value, *mask, *shift, *value)) {
            out.push_back({2, i + 5});  // read and the write of the field
        }
    } else if (a.i2c && (cmd == "iicra16d8" || cmd == "iicra16d16" || cmd == "iicwa16d8" || cmd == "iicwa16d16")) {
        const bool write = cmd[3] == 'w';
        const u32 bytes = cmd.size() == 9 ? 1u : 2u;
        const u32 mask = bytes == 1 ? 0xFFu : 0xFFFFu;
        if (write != a.write || bytes != a.dataBytes) return out;
        const auto slave = Num_At(w, i + 1), addr = Num_At(w, i + 2), data = Num_At(w, i + 3);
        const size_t chAt = i + (write ? 4 : 3);
        const auto ch = Num_At(w, chAt);
        bool ok = slave && (*slave & 0xFFu) == a.slave && addr && (*addr & 0xFFFFu) == a.addr &&
                  (a.channel == 0 || (ch && (*ch & 0xFFu) == a.channel));
        if (write) ok = ok && data && (*data & mask) == a.value;
        if (ok) out.push_back({1, chAt + 1});
    }
    return out;
}

// Whether the accesses from k on can be given, in order, to commands of the line from word
// cursor on, each with its own numbers (a search: a word the shell took as another command's
// argument may look like a command that explains an access). failed[k][cursor] notes a search
// that came to nothing.
bool Explained(const std::vector<std::string> &w, const std::vector<access_t> &acc, size_t k, size_t cursor,
               std::vector<std::vector<u8>> &failed)
{
    if (k == acc.size()) return true;
    if (cursor >= w.size() || failed[k][cursor]) return false;
    for (size_t i = cursor; i < w.size(); i++)
        for (const explanation_t &e : Explains(w, i, acc, k))
            if (Explained(w, acc, k + e.accesses, e.next, failed)) return true;
    failed[k][cursor] = 1;
    return false;
}

void Check_Explained(const std::string &line, const std::vector<std::string> &w, const std::vector<access_t> &acc)
{
    std::vector<std::vector<u8>> failed(acc.size() + 1, std::vector<u8>(w.size() + 1, 0));
    if (!Explained(w, acc, 0, 0, failed)) Fail(line, "an access that no command of the line asked for");
}

// The accesses a line of single-blank separated command names and numbers gives, word by word;
// none when the line is not of that kind.
std::optional<std::vector<access_t>> Expected(const std::vector<std::string> &w)
{
    for (const std::string &x : w)
        if (!Is_Command(x) && !Num(x)) return std::nullopt;
    std::map<u32, u32> regs;
    std::map<std::tuple<u32, u32, u32>, u32> i2cRegs;
    auto reg = [&](u32 addr) {
        auto it = regs.find(addr);
        return it != regs.end() ? it->second : Unwritten(addr);
    };
    auto i2cReg = [&](u32 ch, u32 slave, u32 addr, u32 bytes) {
        auto it = i2cRegs.find({ch, slave, addr});
        return (it != i2cRegs.end() ? it->second : Unwritten(addr + (slave << 16))) & (bytes == 1 ? 0xFFu : 0xFFFFu);
    };
    std::vector<access_t> out;
    size_t i = 0;
    const size_t n = w.size();
    // The next argument: consumed whatever it is; a number, or none.
    auto arg = [&](std::optional<u32> *v) {
        if (i >= n) return false;
        *v = Num(w[i++]);
        return v->has_value();
    };
    while (i < n) {
        const std::string cmd = w[i++];
        std::optional<u32> a, b, c, d;
        if (cmd == "r") {
            if (arg(&a) && Read_Allowed(*a)) out.push_back({false, false, *a, reg(*a), 0, 0, 0});
        } else if (cmd == "w") {
            if (arg(&a) && arg(&b) && Write_Allowed(*a)) {
                regs[*a] = *b;
                out.push_back({false, true, *a, *b, 0, 0, 0});
            }
        } else if (cmd == "st") {
            if (arg(&a) && arg(&b) && arg(&c) && arg(&d) && In_Field_Window(*a)) {
                const u32 old = reg(*a);
                out.push_back({false, false, *a, old, 0, 0, 0});
                if ((*d & ~*b) == 0) {
                    const u32 v = Field_Write(old, *b, *c, *d);
                    regs[*a] = v;
                    out.push_back({false, true, *a, v, 0, 0, 0});
                }
            }
        } else if (cmd == "iicra16d8" || cmd == "iicra16d16") {
            const u32 bytes = cmd.size() == 9 ? 1u : 2u;
            if (!arg(&a) || !arg(&b)) continue;
            if (i < n && !arg(&c)) continue;  // a channel word that is no number refuses the command
            const u32 ch = c.value_or(0) & 0xFFu, slave = *a & 0xFFu, addr = *b & 0xFFFFu;
            out.push_back({true, false, addr, i2cReg(ch, slave, addr, bytes), slave, ch, bytes});
        } else if (cmd == "iicwa16d8" || cmd == "iicwa16d16") {
            const u32 bytes = cmd.size() == 9 ? 1u : 2u;
            if (!arg(&a) || !arg(&b) || !arg(&c)) continue;
            if (i < n && !arg(&d)) continue;
            const u32 ch = d.value_or(0) & 0xFFu, slave = *a & 0xFFu, addr = *b & 0xFFFFu;
            const u32 v = *c & (bytes == 1 ? 0xFFu : 0xFFFFu);
            i2cRegs[{ch, slave, addr}] = v;
            out.push_back({true, true, addr, v, slave, ch, bytes});
        } else if (cmd == "h") {
            // One name pattern; a second word is a syntax error that ends the command.
            if (i < n) i++;
            if (i < n) i++;
        }
        // Any other word names no command and is passed over.
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        ui_uart_init(0);
        g_fakeHw.pRegCmdBuf = reinterpret_cast<cmd_buf_t *>(g_regBuf);
        g_fakeHw.Apply = Record_Apply;
        ready = true;
    }
    isp_hw_if_t *previous = g_pHwIf.exchange(&g_fakeHw);
    size_t n = 0;
    while (n < size && n < 254 && data[n] != '\n' && data[n] != '\0') n++;
    const std::string line(reinterpret_cast<const char *>(data), n);
    g_accesses.clear();
    g_regs.clear();
    g_i2cRegs.clear();
    const auto expected = Expected(Words(line));

    // As the console transport places a line.
    cmdbuf_init(gpCmdBuf, -1);
    memcpy(gpCmdBuf->data, line.data(), n);
    gpCmdBuf->data[n] = '\0';
    gpCmdBuf->count = static_cast<s32>(n);
    if (parse_cmd(gpCmdBuf) != 1) Fail(line, "the line was not taken");
    fflush(stdout);
    g_pHwIf.store(previous);

    for (const access_t &a : g_accesses) {
        if (!a.i2c && !a.write && !Read_Allowed(a.addr)) Fail(line, "a read in the refused window");
        if (!a.i2c && a.write && !Write_Allowed(a.addr)) Fail(line, "a write to a refused address");
    }
    // The buffer is left empty for the next line.
    if (gpCmdBuf->count != 0 || gpCmdBuf->parsePos != 0 || gpCmdBuf->data[0] != '\0')
        Fail(line, "the line buffer was not cleared");
    Check_Explained(line, Words(line), g_accesses);
    if (expected && !(*expected == g_accesses)) Fail(line, "the accesses differ from the command table's grammar");
    return 0;
}
