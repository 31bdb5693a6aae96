#pragma once
// The command transports through which the PC tool reaches the application: platform, UART
// console, raw Ethernet and Ethernet over USB. The application asks only for the Ethernet
// transport (option -n), polls it for private text commands and acknowledges through it.
#include "os_types.h"

enum niss_type_t : s32 {
    NISS_TYPE_PLATFORM = 0,
    NISS_TYPE_UART = 1,
    NISS_TYPE_ETHERNET = 2,
    NISS_TYPE_ETH_USB = 5,
};

// A text command read from a transport fits the caller's buffer of this size: at most 255
// characters and the terminating zero. A longer text is refused whole, never cut.
#define NISS_READ_BUF_SIZE 256

typedef struct niss niss_t;

// One transport. Every operation takes the transport first; an empty operation is skipped by the
// caller. Results are 0 or a negative status.
struct niss {
    s32 type;  // niss_type_t
    s32 (*Initialize)(niss_t *transport);
    s32 (*Deinitialize)(niss_t *transport);
    s32 (*Configure)(niss_t *transport, u32 baudRate);
    // Copies a received text (at most NISS_READ_BUF_SIZE - 1 characters, zero-terminated) into
    // buffer and sets *length to its length; leaves *length unchanged when nothing arrived.
    s32 (*Read)(niss_t *transport, char *buffer, u32 *length);
    // Sends data (length bytes) as the acknowledgement of the last private command.
    s32 (*Write)(niss_t *transport, const void *data, u32 length);
    // One pass of the transport's packet dispatcher.
    s32 (*Execute)(niss_t *transport, u32 arg);
};

// The transport of a type, or none.
niss_t *Niss_Get_Instance(s32 type);
