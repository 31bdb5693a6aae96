// The Ethernet transport handed to option -n in the loop tests, in a file of its own so that an
// executable may link the stand-in devices with the real transports instead.
#include <cstring>
#include <mutex>

#include "fake_device.h"

namespace {

std::mutex g_nissLock;  // the loop runs on the test thread; the command thread reads the transport
fake_eth_t g_eth;
niss_t g_ethTransport;

s32 Eth_Init(niss_t *) { return g_eth.initResult; }
s32 Eth_Deinit(niss_t *)
{
    std::lock_guard<std::mutex> guard(g_nissLock);
    g_eth.deinits++;
    return 0;
}
s32 Eth_Read(niss_t *, char *buffer, u32 *length)
{
    std::lock_guard<std::mutex> guard(g_nissLock);
    g_eth.reads++;
    if (g_eth.toRead.empty()) return 0;
    std::string text = g_eth.toRead.front();
    g_eth.toRead.erase(g_eth.toRead.begin());
    size_t n = text.size() < NISS_READ_BUF_SIZE - 1 ? text.size() : NISS_READ_BUF_SIZE - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    *length = static_cast<u32>(text.size());  // a longer text reports its whole length
    return 0;
}
s32 Eth_Write(niss_t *, const void *data, u32 length)
{
    std::lock_guard<std::mutex> guard(g_nissLock);
    g_eth.written.emplace_back(static_cast<const char *>(data), length);
    return 0;
}
s32 Eth_Execute(niss_t *, u32)
{
    std::lock_guard<std::mutex> guard(g_nissLock);
    g_eth.executes++;
    return RET_FAILED;  // nothing dispatched: the pass pauses
}

}  // namespace

niss_t *Niss_Get_Instance(s32 type)
{
    std::lock_guard<std::mutex> guard(g_nissLock);
    if (type != NISS_TYPE_ETHERNET || !g_eth.present) return nullptr;
    g_ethTransport = niss_t{NISS_TYPE_ETHERNET, Eth_Init, Eth_Deinit, nullptr, Eth_Read, Eth_Write, Eth_Execute};
    return &g_ethTransport;
}

void Fake_Eth_Reset(void)
{
    std::lock_guard<std::mutex> guard(g_nissLock);
    g_eth = fake_eth_t{};
}

void Fake_Eth_Set(bool present, s32 initResult)
{
    std::lock_guard<std::mutex> guard(g_nissLock);
    g_eth.present = present;
    g_eth.initResult = initResult;
}

void Fake_Eth_Push(const std::string &text)
{
    std::lock_guard<std::mutex> guard(g_nissLock);
    g_eth.toRead.push_back(text);
}

std::vector<std::string> Fake_Eth_Written(void)
{
    std::lock_guard<std::mutex> guard(g_nissLock);
    return g_eth.written;
}

u32 Fake_Eth_Reads(void)
{
    std::lock_guard<std::mutex> guard(g_nissLock);
    return g_eth.reads;
}

fake_eth_t Fake_Eth_State(void)
{
    std::lock_guard<std::mutex> guard(g_nissLock);
    return g_eth;
}
