// The console transport. Standard input is read without blocking, one whole line per Read; a line
// that begins with a debug-shell command goes to the debug shell, any other line the system shell
// knows runs there (as the program's user), and the rest goes to the debug shell.
#include "niss_uart.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "log.h"
#include "ui_uart.h"

// Callers hold the transport as a niss_t: the record must begin with it.
static_assert(std::is_standard_layout_v<niss_uart_t> && offsetof(niss_uart_t, base) == 0);

niss_uart_t g_nissUart = {
    {NISS_TYPE_PLATFORM, Niss_Uart_Initialize, Niss_Uart_Deinitialize, Niss_Uart_Configure, Niss_Uart_Read, nullptr,
     Niss_Uart_Execute},
    {},
    0,
    nullptr,
    nullptr,
    0,
    0,
    0,
    0,
    0,
    -1,
};

namespace {

// The system shell's command line: the console line stands in it twice.
constexpr size_t k_shellCmdSize = 512;

niss_uart_t *Uart_Of(niss_t *transport) { return reinterpret_cast<niss_uart_t *>(transport); }

// Whether the line's first word names a debug-shell command. Such a line never goes to the system
// shell first: "w" and others are also host programs, which would take every register write.
bool Names_Shell_Command(const char *line)
{
    line += strspn(line, " \t");
    const size_t n = strcspn(line, " \t");
    for (s32 i = 0; i < gnCmdsTotal && i < UI_CMD_NUM; i++)
        if (strlen(gpCmdList[i].name) == n && strncmp(gpCmdList[i].name, line, n) == 0) return true;
    return false;
}

s32 Missing(void)
{
    LOG_ERR(LOG_APP, "err! res = %d", -EINVAL);
    return -EINVAL;
}

}  // namespace

niss_t *Niss_Uart_Get_Instance(void) { return &g_nissUart.base; }

s32 Niss_Uart_Initialize(niss_t *transport)
{
    if (transport == nullptr) return Missing();
    LOG_TRACE(LOG_APP, "%s", "Enter");
    niss_uart_t *t = Uart_Of(transport);
    t->baudRate = NISS_UART_BAUD_DEFAULT;
    if (!t->initialised) {
        // Kept so Deinitialize hands the descriptor back as it was found: a terminal left
        // non-blocking meets EAGAIN in the shell that started us.
        t->savedFlags = fcntl(STDIN_FILENO, F_GETFL);
        if (t->savedFlags >= 0) fcntl(STDIN_FILENO, F_SETFL, t->savedFlags | O_NONBLOCK);
    }
    ui_uart_init(0);
    memset(t->area, 0, sizeof t->area);
    t->pending = 0;
    t->skipping = 0;
    t->lineReady = 0;
    t->initialised = 1;
    t->Recv_Byte = Niss_Uart_Recv_Byte;
    t->Send_Byte = Niss_Uart_Send_Byte;
    LOG_TRACE(LOG_APP, "%s", "Exit");
    return 0;
}

s32 Niss_Uart_Deinitialize(niss_t *transport)
{
    if (transport == nullptr) return Missing();
    niss_uart_t *t = Uart_Of(transport);
    LOG_VERB(LOG_APP, "pNissUart %p ", static_cast<void *>(t));
    if (t->initialised && t->savedFlags >= 0) fcntl(STDIN_FILENO, F_SETFL, t->savedFlags);
    t->savedFlags = -1;
    t->initialised = 0;
    t->lineReady = 0;
    t->pending = 0;
    t->skipping = 0;
    return 0;
}

s32 Niss_Uart_Configure(niss_t *transport, u32 baudRate)
{
    if (transport == nullptr) return Missing();
    LOG_TRACE(LOG_APP, "%s", "Enter");
    niss_uart_t *t = Uart_Of(transport);
    s32 rc = 0;
    if (baudRate < NISS_UART_BAUD_MIN || baudRate > NISS_UART_BAUD_MAX)
        rc = -EINVAL;
    else if (baudRate == t->baudRate)
        rc = RET_NOTHING_TO_DO;
    else
        t->baudRate = baudRate;
    LOG_TRACE(LOG_APP, "%s", "Exit");
    return rc;
}

s32 Niss_Uart_Read(niss_t *transport, char *buffer, u32 *length)
{
    if (transport == nullptr || buffer == nullptr || length == nullptr) return Missing();
    niss_uart_t *t = Uart_Of(transport);
    if (!t->initialised) return 0;
    cmdbuf_init(gpCmdBuf, -1);
    t->lineReady = 0;
    *length = 0;
    for (;;) {
        u8 c = 0;
        const ssize_t r = read(STDIN_FILENO, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r != 1) return 0;  // nothing more waiting: a partial line stays for a later Read
        if (c == '\n') {
            if (t->skipping) {
                t->skipping = 0;
                continue;
            }
            const u32 n = t->pending;
            t->pending = 0;
            memcpy(gpCmdBuf->data, t->area, n);
            gpCmdBuf->data[n] = '\0';
            gpCmdBuf->count = static_cast<s32>(n);
            memcpy(buffer, t->area, n);
            buffer[n] = '\0';
            *length = n + 1;
            t->lineReady = 1;
            return 0;
        }
        if (t->skipping) continue;
        if (t->pending >= NISS_UART_LINE_MAX) {
            // Neither the caller's line buffer nor the shell gets part of a line.
            LOG_ERR(LOG_APP, "console line longer than %d characters refused", NISS_UART_LINE_MAX);
            t->pending = 0;
            t->skipping = 1;
            continue;
        }
        t->area[t->pending++] = c;
    }
}

s32 Niss_Uart_Execute(niss_t *transport, u32 arg)
{
    (void)arg;
    if (transport == nullptr) return Missing();
    niss_uart_t *t = Uart_Of(transport);
    if (!t->lineReady) return 0;
    t->lineReady = 0;
    if (gpCmdBuf->count > 1 && !Names_Shell_Command(gpCmdBuf->data)) {
        char cmd[k_shellCmdSize];
        const int n = snprintf(cmd, sizeof cmd, "command -v %s > /dev/null && %s", gpCmdBuf->data, gpCmdBuf->data);
        // A command that does not fit whole is never run cut short: the debug shell takes the line.
        if (n >= 0 && static_cast<size_t>(n) < sizeof cmd) {
            fflush(stdout);
            if (system(cmd) == 0) return 0;
        }
    }
    return parse_cmd(gpCmdBuf) == -1 ? RET_NOTHING_TO_DO : 0;
}

s32 Niss_Uart_Recv_Byte(u8 *byte)
{
    if (byte == nullptr) return Missing();
    u8 c = 0;
    ssize_t r;
    do {
        r = read(STDIN_FILENO, &c, 1);
    } while (r < 0 && errno == EINTR);
    if (r != 1 || (c & 0x80u) != 0) return RET_NOTHING_TO_DO;
    *byte = c;
    return 0;
}

s32 Niss_Uart_Send_Byte(u8 byte)
{
    (void)byte;
    if (!g_nissUart.senderReady) {
        LOG_ERR(LOG_APP, "pNissUart %p , uart is uninitialized", static_cast<void *>(&g_nissUart));
        return -ENODEV;
    }
    return 0;
}
