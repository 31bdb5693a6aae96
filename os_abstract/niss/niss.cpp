// The transport table. The PC-tool link (packet protocol, raw-Ethernet device, console) is not
// part of this build yet, so no transport exists: every type gives none and option -n ends the
// program with the transport's start-up failure.
#include "niss.h"

niss_t *Niss_Get_Instance(s32 type)
{
    (void)type;
    return nullptr;
}
