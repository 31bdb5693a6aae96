#pragma once
// The console transport: command lines from standard input. A line that begins with one of the
// debug shell's command names goes to the debug shell; any other is offered to the system shell
// first (run as the program's user) and otherwise to the debug shell. The application does not
// hold it.
#include "niss.h"

#define NISS_UART_AREA_SIZE 256
#define NISS_UART_BAUD_DEFAULT 115200u
#define NISS_UART_BAUD_MIN 110u
#define NISS_UART_BAUD_MAX 921600u
// Longest console line taken: with its zero it fills the caller's line buffer.
#define NISS_UART_LINE_MAX (NISS_READ_BUF_SIZE - 2)

typedef struct {
    niss_t base;
    // Characters of the line whose newline has not come yet (a line never outgrows it).
    u8 area[NISS_UART_AREA_SIZE];
    s32 initialised;
    s32 (*Recv_Byte)(u8 *byte);
    s32 (*Send_Byte)(u8 byte);
    u32 senderReady;  // no sender exists: never set
    u32 baudRate;
    u8 lineReady;
    // Private: the partial line's length, whether an over-long line is being skipped, and the
    // standard-input flags found at Initialize (restored at Deinitialize).
    u32 pending;
    u8 skipping;
    s32 savedFlags;
} niss_uart_t;

extern niss_uart_t g_nissUart;

niss_t *Niss_Uart_Get_Instance(void);
s32 Niss_Uart_Initialize(niss_t *transport);
s32 Niss_Uart_Deinitialize(niss_t *transport);
s32 Niss_Uart_Configure(niss_t *transport, u32 baudRate);
s32 Niss_Uart_Read(niss_t *transport, char *buffer, u32 *length);
s32 Niss_Uart_Execute(niss_t *transport, u32 arg);
// One byte from standard input: 0; RET_NOTHING_TO_DO for nothing waiting, the end of input or a
// byte with bit 7 set.
s32 Niss_Uart_Recv_Byte(u8 *byte);
// No sender exists: -19 with its log line.
s32 Niss_Uart_Send_Byte(u8 byte);
