// The transport table: the application reaches the platform, console and Ethernet transports by
// type; the Ethernet-over-USB transport only through its own getter.
#include "niss.h"

#include "niss_ethernet.h"
#include "niss_platform.h"
#include "niss_uart.h"

niss_t *Niss_Get_Instance(s32 type)
{
    switch (type) {
    case NISS_TYPE_PLATFORM:
        return Niss_Platform_Get_Instance();
    case NISS_TYPE_UART:
        return Niss_Uart_Get_Instance();
    case NISS_TYPE_ETHERNET:
        return Niss_Ethernet_Get_Instance();
    default:
        return nullptr;
    }
}
