#pragma once
// The file-service descriptor: the device keeps the one file or directory it has open in it, and
// the host-side client keeps the same layout for the file it works on through the device.
#include "cmd_pkt.h"

constexpr u32 CMD_FILE_NAME_MAX = 24;     // characters of a path, without the terminator
constexpr u32 CMD_FILE_REQ_NAME_MAX = 19;  // characters of a name in an open request
constexpr u32 CMD_FILE_CMD_ID = 23;
constexpr u32 CMD_FILE_ACK_ID = 24;

typedef struct CmdFileDesc {
    u32 unBufStart;  // burst-buffer window (device addresses 0x3F000000..0x3FFFFFFF) for file data
    u32 unBufEnd;
    u32 unMedia;
    u32 unFileId;
    void *pHandle;  // device: the directory or file stream; client: non-null while open
    char pucName[CMD_FILE_NAME_MAX + 1];
    u32 unNameLen;
    u32 unIndxRd;
    u32 unIndxWr;
    u32 ucMode;  // bit 0 write, bit 2 plain write
    u32 unFileSize;
    u32 unDirFlag;
    u32 unEof;  // end of file (read) or of the directory (listing)
    CmdPktBuf *ptAckBuf;  // device: the answer buffer of its own; kept by CmdClrFileDescriptor
} CmdFileDesc;

// Clears every field but the answer buffer. 1; -1 without a descriptor.
s32 CmdClrFileDescriptor(CmdFileDesc *ptDesc);
