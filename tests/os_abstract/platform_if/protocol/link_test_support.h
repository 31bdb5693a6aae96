/*
 * Gives link tests a freshly reset libpcap fake for each test, and closes the link before checking
 * that no device list is left alive.
 */
#pragma once
// Link tests on the scripted libpcap: frames addressed by MAC.
#include "eth_link.h"
#include "fake_pcap.h"
#include "protocol_test_support.h"

inline std::vector<u8> Frame_To(const u8 *dst, const u8 *src, size_t len, u8 fill = 0x11)
{
    std::vector<u8> f(len, fill);
    memcpy(f.data(), dst, 6);
    // Below 12 bytes just the destination is written, so a short frame stays in bounds; len must
    // be at least 6 for it.
    if (len >= 12) memcpy(f.data() + 6, src, 6);
    return f;
}

class LinkTest : public ProtocolTest {
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        Fake_Pcap_Reset();
    }
    void TearDown() override
    {
        EthPortClose(&m_link);
        ProtocolTest::TearDown();
        EXPECT_EQ(Fake_Pcap_Live_Lists(), 0);
    }
    // The device role on eth0.
    void Open_Device()
    {
        Fake_Pcap_Set_Devices({"lo", "eth0"});
        testing::internal::CaptureStdout();
        ASSERT_EQ(EthDevOpen("eth", &m_link), 1);
        testing::internal::GetCapturedStdout();
    }
    pcap_t *m_link = nullptr;
};
