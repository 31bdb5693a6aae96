#include "cmd_file.h"

#include <cstring>

s32 CmdClrFileDescriptor(CmdFileDesc *ptDesc)
{
    if (ptDesc == nullptr) return -1;
    CmdPktBuf *ptAck = ptDesc->ptAckBuf;
    memset(ptDesc, 0, sizeof(*ptDesc));
    ptDesc->ptAckBuf = ptAck;
    return 1;
}
