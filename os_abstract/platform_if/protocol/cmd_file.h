#pragma once
// The file service: the device keeps the one file or directory it has open in its descriptor, and
// the host-side client keeps the same layout for the file it works on through the device. File
// data moves between the file and windows of the burst buffer; names live under "/mnt".
#include <dirent.h>

#include "cmd_pkt.h"

constexpr u32 CMD_FILE_NAME_MAX = 24;     // characters of a path, without the terminator
constexpr u32 CMD_FILE_REQ_NAME_MAX = 19;  // characters of a name in an open request
constexpr u32 CMD_FILE_CMD_ID = 23;
constexpr u32 CMD_FILE_ACK_ID = 24;
constexpr u32 CMD_FILE_ITEM_NAME_MAX = 17;
constexpr u32 CMD_FILE_PIECE = 32768;
// Largest file a write may make: the default limit, and the most a u32 file index can address.
constexpr u64 CMD_FILE_SIZE_LIMIT_DEFAULT = 64ull << 20;
constexpr u64 CMD_FILE_INDEX_END = 0xFFFFFFFFull;

enum CmdFileSub : u32 {
    FILE_OPENDIR = 1,
    FILE_GETDIRITEM = 3,
    FILE_OPEN = 5,
    FILE_READ = 7,
    FILE_WRITE = 9,
    FILE_CLOSE = 11,
};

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

extern CmdFileDesc gtCurFile;
extern CmdFileDesc *gptCurFile;
extern CmdPktBuf gtFileAckPkt;

// Clears every field but the answer buffer. 1; -1 without a descriptor.
s32 CmdClrFileDescriptor(CmdFileDesc *ptDesc);
void CmdIfFileAckInit(void);
s32 CmdIfFileAck(s32 nNew, CmdPkt *ptReq, CmdPkt *ptAck, s32 nVerbose, pcap_t *ptLink);

s32 CmdOpenDirAck(s32 nNew, CmdFileDesc *ptFile, CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink);
s32 CmdReadDirAck(s32 nNew, CmdFileDesc *ptFile, CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink);
s32 CmdOpenFileAck(s32 nNew, CmdFileDesc *ptFile, CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink);
s32 CmdReadFileAck(s32 nNew, CmdFileDesc *ptFile, CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink);
s32 CmdWriteFileAck(s32 nNew, CmdFileDesc *ptFile, CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink);
s32 CmdCloseFileAck(s32 nNew, CmdFileDesc *ptFile, CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink);

s32 sd_opendir(CmdFileDesc *ptFile);
// One directory item into pucItem (at least 8 + 17 + 2 bytes): 1 an item, 2 the end, -1.
s32 sd_readdir(CmdFileDesc *ptFile, u8 *pucItem, u32 *punItemLen);
s32 sd_openfile(CmdFileDesc *ptFile);
s32 sd_read2buf(CmdFileDesc *ptFile, u32 *punCount);
// A write that would run past the file limit (or past a u32 index) is refused before anything is
// written: count 0, -1.
s32 sd_write2file(CmdFileDesc *ptFile, u32 *punCount);
// The largest file size a write may reach (bytes; at most CMD_FILE_INDEX_END is used); 0 puts back
// the default.
void CmdFileSetSizeLimit(u64 ulBytes);
u64 CmdFileGetSizeLimit(void);
s32 sd_closefile(CmdFileDesc *ptFile);
// The time and date words of a directory item for a modification time (UTC).
void CmdFileTimeWords(time_t tMtime, u16 *pusTime, u16 *pusDate);
