// The device's dispatcher on the default simulated board: each command's answer, the repeat
// rules, the register and memory roads, and requests from a hostile peer.
#include "device_test_support.h"

namespace {

// One expected answer. The tests compare cmd with the sent frame's command id and body with its
// whole content after the id fields, so a missing word fails as surely as a wrong one.
struct Want {
    u32 cmd;
    std::vector<u8> body;  // parameters and data as sent
};

class Dispatcher : public DeviceTest {};

// Runs a table of requests through the dispatcher one at a time and compares the complete list of
// answers, so an empty list asserts silence, as for reset 0. Each case has its own packet id; a
// shared id could make a case count as the repeat of an earlier one and be answered without being
// performed.
TEST_F(Dispatcher, EachCommandGetsItsAnswer)
{
    const std::vector<u8> pattern = Pattern(16, 3);
    // Must come before the table is built: the 964-byte case copies the burst buffer while cases[]
    // is being initialised. The pattern covers offsets 0x40 to 0x4F and so lies inside that copy.
    memcpy(Burst(0x3F000040), pattern.data(), pattern.size());
    std::vector<u8> memAnswer = Le_Words({0x3F000040, 16});
    memAnswer.insert(memAnswer.end(), pattern.begin(), pattern.end());
    // Register reads align downwards and round the length up to whole words: 0x83C000DF with 5
    // bytes becomes 0x83C000DC with 8, two words at ...DC and ...E0. Parameters travel
    // little-endian, which is why sync word 0xDDCCBBAA comes back as AA BB CC DD.
    struct Case {
        const char *what;
        std::vector<u8> request;
        std::vector<Want> answers;
    } cases[] = {
        {"register read of 5 bytes reads two words from the aligned address",
         Request(7, 10, {0x83C000DF, 5}),
         {{8, Le_Words({0x83C000DC, 8, ISP_Read_Register(0x83C000DC), ISP_Read_Register(0x83C000E0)})}}},
        {"register read of 0 bytes", Request(7, 11, {0x83C000DE, 0}), {{8, Le_Words({0x83C000DC, 0})}}},
        {"sync echoes its four bytes", Request(5, 12, {0xDDCCBBAA}), {{6, {0xAA, 0xBB, 0xCC, 0xDD}}}},
        {"sync of 36 bytes, no data, is answered with none", Request(5, 22, {}), {{6, {}}}},
        {"sync of two bytes echoes them", Request(5, 23, {}, {0x5A, 0xA5}), {{6, {0x5A, 0xA5}}}},
        {"sync echoes four of its eight bytes", Request(5, 24, {0x04030201, 0x08070605}), {{6, {1, 2, 3, 4}}}},
        {"reset 0 is not answered", Request(27, 13, {0}), {}},
        {"reset 7", Request(27, 14, {7}), {{28, Le_Words({7, 1})}}},
        {"print with an empty ring", Request(10001, 15, {100}), {{10002, Le_Words({0})}}},
        {"key input", Request(10003, 16, {0x41}), {{10004, Le_Words({0x41})}}},
        {"FPGA configuration with w0 = 1", Request(25, 17, {1, 5, 6}), {{26, Le_Words({1, 5, 6})}}},
        {"FPGA configuration with another w0", Request(25, 18, {3, 5, 6}), {{26, Le_Words({0, 5, 6})}}},
        {"memory read from the burst buffer", Request(3, 19, {0x3F000040, 16}), {{4, memAnswer}}},
        {"memory read of 964 bytes fills one frame", Request(3, 20, {0x3F000000, 964}),
         {{4, [] {
               // The expected body is 8 bytes of address and length followed by 964 data bytes,
               // 972 in all. One byte more is refused as too long, which the refusal table checks
               // with 965.
               auto v = Le_Words({0x3F000000, 964});
               v.insert(v.end(), gtCmdBurstRxBuf, gtCmdBurstRxBuf + 964);
               return v;
           }()}}},
        {"a burst reset of an idle record", Request(21, 21, {15, 0, 99}), {{22, Le_Words({0xFFFFFFFF, 0, 0xFFFFFFFF})}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pass({c.request});
        // An ASSERT, because the loop below indexes m_sent by the number of expected answers.
        ASSERT_EQ(m_sent.size(), c.answers.size());
        for (size_t i = 0; i < c.answers.size(); i++) {
            EXPECT_EQ(m_sent[i].cmdId, c.answers[i].cmd);
            // The packet id sits at byte 24 of the request and must come back unchanged: the
            // client tells its own answer from a stray one by this id.
            EXPECT_EQ(m_sent[i].pktId, Get_Le32(c.request.data() + 24));
            EXPECT_EQ(m_sent[i].media, CMD_MEDIA_ETH);
            EXPECT_EQ(m_sent[i].body, c.answers[i].body);
        }
        // None of these commands may hold a packet buffer after its answer. Read bursts do keep
        // their frames, so they are tested apart.
        EXPECT_EQ(Pool_Free(), CMD_PKT_BUF_NUM);
    }
}

// Sends pairs of requests with equal ids but different contents. Both get the same answer whether
// or not the second was performed, so the contents are what tells a remembered answer from a
// second run.
TEST_F(Dispatcher, RepeatedIdsAreNotPerformedAgainUntilASync)
{
    // Two memory writes with one id: written once, both answered.
    Pass({Request(1, 40, {0x3F000100, 4}, {1, 2, 3, 4}), Request(1, 40, {0x3F000100, 4}, {9, 9, 9, 9})});
    ASSERT_EQ(m_sent.size(), 2u);
    for (const auto &s : m_sent) {
        EXPECT_EQ(s.cmdId, 2u);
        EXPECT_EQ(s.body, Le_Words({0x3F000100, 4}));
    }
    // Nines here would mean that the repeat had been written too.
    EXPECT_EQ(std::vector<u8>(Burst(0x3F000100), Burst(0x3F000104)), (std::vector<u8>{1, 2, 3, 4}));

    // M3: the repeat answers the first run's result, (w4, w3, w2, w1) and w4 as data.
    Pass({Request(1000, 41, {1, 2, 3, 4, 5}), Request(1000, 41, {6, 7, 8, 9, 10})});
    ASSERT_EQ(m_sent.size(), 2u);
    for (const auto &s : m_sent) {
        EXPECT_EQ(s.cmdId, 1001u);
        // Words 1 to 5 are w0 to w4, so the first run gives 5, 4, 3, 2 and then 5 as data. Had the
        // repeat been performed, its answer would be 10, 9, 8, 7, 10.
        EXPECT_EQ(s.body, Le_Words({5, 4, 3, 2, 5}));
    }

    // Sync forgets every earlier id, its own too.
    Pass({Request(5, 40, {0}), Request(1, 40, {0x3F000100, 4}, {9, 9, 9, 9}), Request(5, 40, {0})});
    // All three requests share id 40. The write after the first sync counts as new, and the
    // closing sync is answered although its id has just been used twice.
    ASSERT_EQ(m_sent.size(), 3u);
    EXPECT_EQ(std::vector<u8>(Burst(0x3F000100), Burst(0x3F000104)), (std::vector<u8>{9, 9, 9, 9}));
    EXPECT_EQ(m_sent[2].cmdId, 6u);
    // Id 41 was used before the syncs, so it is new again: the same words that were ignored above
    // are now performed.
    Pass({Request(1000, 41, {6, 7, 8, 9, 10})});
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].body, Le_Words({10, 9, 8, 7, 10}));
}

TEST_F(Dispatcher, RegisterWritesKeepBitZeroAndReachTheRegisterFile)
{
    // One request writes two consecutive registers. Each gets its own printed line, and the values
    // are checked in the simulated register file as well as by the answer, which carries only
    // address and length.
    std::string out = Pass({Request(9, 50, {0x83C01010, 8, 0x11111111, 0x22222222})});
    EXPECT_EQ(out, "addr=0x83c01010, value=0x11111111\naddr=0x83c01014, value=0x22222222\n");
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].cmdId, 10u);
    EXPECT_EQ(m_sent[0].body, Le_Words({0x83C01010, 8}));
    EXPECT_EQ(Sim_Isp_Reg_Stored(0x83C01010), 0x11111111u);
    EXPECT_EQ(Sim_Isp_Reg_Stored(0x83C01014), 0x22222222u);

    // 0x83c01011: the write goes to the driver as received, is refused there as unaligned, and is
    // answered as refused; the read clears both low bits.
    Sim_Isp_Test_Journal_Clear();
    out = Pass({Request(9, 51, {0x83C01011, 4, 0x33333333})});
    EXPECT_EQ(out, "addr=0x83c01011, value=0x33333333\n"
                   "CmdAckRun(): Command 9: register 0x83c01011 refused by the driver (-22)!\r\n");
    ASSERT_EQ(m_sent.size(), 1u);
    // A refused access answers CMD_ACK_FAILED and length 0 in place of address and length, so the
    // peer can tell it from a completed write.
    EXPECT_EQ(m_sent[0].body, Le_Words({CMD_ACK_FAILED, 0}));
    // Looks for the unaligned address at each byte offset of the raw journal records, together
    // with a non-zero result. That shows the driver itself received 0x83C01011; masking it earlier
    // would have hidden the refusal. The journal was cleared before the write so that older
    // records cannot match.
    bool journaled = false;
    for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Journal()) {
        // Written as i + 4 <= size because size() is unsigned: size() - 4 would wrap for a record
        // shorter than four bytes.
        for (size_t i = 0; i + 4 <= r.raw.size(); i++)
            if (Get_Le32(r.raw.data() + i) == 0x83C01011u && r.result != 0) journaled = true;
    }
    EXPECT_TRUE(journaled);
    // The aligned register next to the refused address keeps the value of the first write.
    EXPECT_EQ(Sim_Isp_Reg_Stored(0x83C01010), 0x11111111u);
    Pass({Request(7, 52, {0x83C01011, 4})});
    ASSERT_EQ(m_sent.size(), 1u);
    // The read of 0x83C01011 is answered for 0x83C01010, with both low bits cleared, where the
    // write to the same address was refused.
    EXPECT_EQ(m_sent[0].body, Le_Words({0x83C01010, 4, 0x11111111}));

    // A register away from the ISP and CSI windows is written and read back.
    Pass({Request(9, 53, {0x30000000, 4, 0x12345678}), Request(7, 54, {0x30000000, 4})});
    ASSERT_EQ(m_sent.size(), 2u);
    EXPECT_EQ(m_sent[1].body, Le_Words({0x30000000, 4, 0x12345678}));
}

// A register access the driver refused is never answered as done.
TEST_F(Dispatcher, RegisterAccessesTheDriverRefusesAreAnsweredAsFailures)
{
    // The cases share state and depend on their order. Ids 70 and 71 each come twice in a row, so
    // that the second is a repeat, and the cases without an interface stand last because nothing
    // brings the interface back. refusedLine is false for the repeat of a refused write: it gets
    // the remembered failure without the driver being asked again.
    struct Case {
        const char *what;
        bool withInterface;
        std::vector<u8> request;
        Want answer;
        bool refusedLine;
    } cases[] = {
        {"unaligned write", true, Request(9, 70, {0x30000003, 4, 0x0BADF00D}), {10, Le_Words({CMD_ACK_FAILED, 0})}, true},
        {"its repeat: not written again, the same answer", true, Request(9, 70, {0x30000003, 4, 0x0BADF00D}),
         {10, Le_Words({CMD_ACK_FAILED, 0})}, false},
        {"a write the driver takes", true, Request(9, 71, {0x30000000, 8, 1, 2}), {10, Le_Words({0x30000000, 8})}, false},
        {"its repeat", true, Request(9, 71, {0x30000000, 8, 1, 2}), {10, Le_Words({0x30000000, 8})}, false},
        {"write with no hardware interface", false, Request(9, 72, {0x30000000, 4, 3}),
         {10, Le_Words({CMD_ACK_FAILED, 0})}, true},
        {"read with no hardware interface", false, Request(7, 73, {0x30000000, 8}),
         {8, Le_Words({CMD_ACK_FAILED, 0})}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Runs for the first case that wants no interface; the null test skips the release when hw
        // is already gone.
        if (!c.withInterface && hw != nullptr) ISP_Hw_If_Release(&hw);
        std::string out = Pass({c.request});
        ASSERT_EQ(m_sent.size(), 1u);
        EXPECT_EQ(m_sent[0].cmdId, c.answer.cmd);
        EXPECT_EQ(m_sent[0].body, c.answer.body);
        EXPECT_EQ(out.find("refused by the driver") != std::string::npos, c.refusedLine) << out;
    }
    // Read through the simulator's own accessor, since the interface has been released. Finding 1
    // also shows that the value 3 of request 72 did not reach the register.
    EXPECT_EQ(Sim_Isp_Test_Reg(0x30000000), 1u);  // written while the interface lived
    EXPECT_EQ(Sim_Isp_Test_Reg(0x30000004), 2u);
}

// The key input command is carried out for either media, but nothing may appear in m_sent: a UART
// request stays quiet, and media 3 ends in the transmit routine's message. The answer's buffer
// must return to the pool on both paths.
TEST_F(Dispatcher, AnswersGoOutOnTheRequestsMedia)
{
    EXPECT_EQ(Pass({Request(10003, 60, {1}, {}, CMD_MEDIA_UART)}), "");
    EXPECT_TRUE(m_sent.empty());
    EXPECT_EQ(Pass({Request(10003, 61, {1}, {}, 3)}), "CmdXferPkt(): Media type unknown!\r");
    EXPECT_TRUE(m_sent.empty());
    EXPECT_EQ(Pool_Free(), CMD_PKT_BUF_NUM);
}

// Covers memory above the burst buffer, which the dispatcher reaches by copying. A contiguous
// buffer is allocated, written and read through commands, checked through its CPU address, and
// then freed to see the same address refused.
TEST_F(Dispatcher, IspSideMemoryGoesThroughTheBounceBuffer)
{
    cma_memb_t cma{};
    snprintf(cma.name, sizeof cma.name, "%s", "pctest");
    cma.size = 4096;
    ASSERT_EQ(Isp_Cma_Alloc(&cma), 0);
    // Protocol words have 32 bits, so the physical address is narrowed. The assertion that follows
    // makes sure it lies beyond the burst buffer's range, 0x3F000000 to 0x3FFFFFFF; a lower
    // address would exercise the direct path instead.
    const u32 isp = static_cast<u32>(cma.phyAddr);
    ASSERT_GE(isp, 0x40000000u);
    const std::vector<u8> bytes = Pattern(1000, 5);
    // One write of 964 bytes, read back by memory read and by a read burst.
    Pass({Request(1, 70, {isp, 964}, std::vector<u8>(bytes.begin(), bytes.begin() + 964))});
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].cmdId, 2u);
    // The CPU view of the same buffer lets the write be checked without relying on the
    // dispatcher's own read.
    const u8 *cpu = reinterpret_cast<const u8 *>(static_cast<uintptr_t>(cma.virtAddr));
    EXPECT_EQ(std::vector<u8>(cpu, cpu + 964), std::vector<u8>(bytes.begin(), bytes.begin() + 964));
    Pass({Request(3, 71, {isp + 4, 100})});
    ASSERT_EQ(m_sent.size(), 1u);
    // Bytes(8) skips the address and length words. The read started at isp + 4, so pattern bytes 4
    // to 103 are expected.
    EXPECT_EQ(m_sent[0].Bytes(8), std::vector<u8>(bytes.begin() + 4, bytes.begin() + 104));
    const std::vector<u8> whole = Pattern(4096, 9);
    memcpy(reinterpret_cast<u8 *>(static_cast<uintptr_t>(cma.virtAddr)), whole.data(), 4096);
    Pass({Request(19, 72, {17, isp, 2, 0})});
    ASSERT_EQ(m_sent.size(), 2u);
    // Packet 1 of the burst starts 960 bytes in and ends at 1920. Bytes(12) skips the three words
    // that head a burst frame.
    EXPECT_EQ(m_sent[1].Bytes(12), std::vector<u8>(whole.begin() + 960, whole.begin() + 1920));
    // Ends burst 72 so that its kept frames go back to the pool; without it the full-pool check at
    // the end of the test would fail.
    Pass({Request(21, 73, {17, 0, 72})});
    EXPECT_EQ(Isp_Cma_Free(&cma), 0);

    // Where no buffer lies, the copy is refused and nothing is answered.
    std::string out = Pass({Request(3, 74, {isp, 16}), Request(19, 75, {17, isp, 1, 0})});
    EXPECT_TRUE(m_sent.empty());
    // The address is known only at run time, so the expected text is put together here with the
    // hexadecimal form of isp.
    EXPECT_NE(out.find("refused (copy failed): address 0x" + [&] {
        char b[16];
        snprintf(b, sizeof b, "%x", isp);
        return std::string(b);
    }()), std::string::npos) << out;
    EXPECT_EQ(Pool_Free(), CMD_PKT_BUF_NUM);
}

// Each case sends one malformed or out-of-range request and compares the whole console output, so
// a different reason, a changed number or an extra line fails. No answer may go out and the pool
// must be full again after each case.
TEST_F(Dispatcher, HostileRequestsAreRefusedWithOneLineAndNoAnswer)
{
    // 50 bytes, half of the 100 that the request using them announces.
    std::vector<u8> shortPayload(50, 7);
    // A frame with neither parameters nor data. The size check below confirms that the helper
    // added no padding; the refusal then reports address and length as 0 because the request holds
    // no such words.
    std::vector<u8> bare = Hand_Frame(CMD_MEDIA_ETH, 90, 1, {}, {}, gpucSlaveMac, gpucHostMac);
    ASSERT_EQ(bare.size(), 36u);
    // The cases sit close to the limits. The burst buffer ends below 0x40000000: 0x3FFFFFFD plus 4
    // is one byte past it, and a burst of 8 packets of 960 bytes, 7680 in all, from 0x3FFFF000
    // would end at 0x40000E00. A length of 4,000,000,000 added to 0x3F000000 would wrap a 32-bit
    // end address; it is refused for its length.
    struct Case {
        const char *what;
        std::vector<u8> request;
        const char *line;
    } cases[] = {
        {"read below the burst buffer", Request(3, 80, {0x3EFFFFFF, 4}),
         "CmdAckRun(): Command 3 refused (outside device memory): address 0x3effffff, length 4!\r\n"},
        {"read past the burst buffer", Request(3, 81, {0x3FFFFFFD, 4}),
         "CmdAckRun(): Command 3 refused (outside device memory): address 0x3ffffffd, length 4!\r\n"},
        {"write below the burst buffer", Request(1, 82, {0x3EFFFFFF, 4}, {1, 2, 3, 4}),
         "CmdAckRun(): Command 1 refused (outside device memory): address 0x3effffff, length 4!\r\n"},
        {"write past the burst buffer", Request(1, 83, {0x3FFFFFFD, 4}, {1, 2, 3, 4}),
         "CmdAckRun(): Command 1 refused (outside device memory): address 0x3ffffffd, length 4!\r\n"},
        {"read of 965 bytes", Request(3, 84, {0x3F000000, 965}),
         "CmdAckRun(): Command 3 refused (answer too long): address 0x3f000000, length 965!\r\n"},
        {"read of 4,000,000,000 bytes", Request(3, 85, {0x3F000000, 4000000000u}),
         "CmdAckRun(): Command 3 refused (answer too long): address 0x3f000000, length 4000000000!\r\n"},
        {"register read past a frame", Request(7, 86, {0x83C00000, 4000000000u}),
         "CmdAckRun(): Command 7 refused (answer too long): address 0x83c00000, length 4000000000!\r\n"},
        {"payload shorter than its length", Request(1, 87, {0x3F000000, 100}, shortPayload),
         "CmdAckRun(): Command 1 refused (payload missing): address 0x3f000000, length 100!\r\n"},
        {"register words missing", Request(9, 88, {0x83C01010, 8, 1}),
         "CmdAckRun(): Command 9 refused (payload missing): address 0x83c01010, length 8!\r\n"},
        {"a 36-byte command 1", bare, "CmdAckRun(): Command 1 refused (request too short): address 0x0, length 0!\r\n"},
        {"unknown id", Request(0x1234, 91, {1, 2}), "Unknow command: 0x1234(4660)!\r\n"},
        {"private text without data", Request(1002, 92, {}),
         "CmdAckRun(): Command 1002 refused (no text): address 0x0, length 0!\r\n"},
        {"read burst of 0 packets", Request(19, 93, {17, 0x3F000000, 0, 0}),
         "CmdBurstReadAck(): Packet count 0 out of range 1..8!\r\n"},
        {"read burst of 9 packets", Request(19, 94, {17, 0x3F000000, 9, 0}),
         "CmdBurstReadAck(): Packet count 9 out of range 1..8!\r\n"},
        {"read burst past the burst buffer", Request(19, 95, {17, 0x3FFFF000, 8, 0}),
         "CmdAckRun(): Command 19 refused (outside device memory): address 0x3ffff000, length 7680!\r\n"},
        {"read burst with another sub-id", Request(19, 96, {12, 0x3F000000, 1, 0}),
         "Unsupported cmd id 12 with burst id 96!\r\nUnknow command: 0x13(19)!\r\n"},
        {"write burst on media 5", Request(15, 97, {0x3F000000, 4, 1}, {1, 2, 3, 4}, 5),
         "CmdBurstWriteAck(): Media type 5 unknown!\r\n"},
        {"read burst on media 5", Request(19, 98, {17, 0x3F000000, 1, 0}, {}, 5),
         "CmdBurstReadAck(): Media type 5 unknown!\r\n"},
        {"write burst packet past the burst buffer", Request(15, 99, {0x3FFFFFFE, 4, 1}, {1, 2, 3, 4}),
         "CmdAckRun(): Command 15 refused (outside device memory): address 0x3ffffffe, length 4!\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Pass({c.request}), c.line);
        EXPECT_TRUE(m_sent.empty());
        EXPECT_EQ(Pool_Free(), CMD_PKT_BUF_NUM);
    }
}

// Starts read bursts again and again without the reset that normally gives their frames back, then
// checks that enough buffers are left for a plain command. Ids 310 to 315 alone ask for 48 frames,
// so an older burst's frames have to be given up when a newer one starts.
TEST_F(Dispatcher, ReadBurstsWithoutResetNeverStarveThePool)
{
    std::vector<std::vector<u8>> flood;
    for (u32 media = 0; media < CMD_MEDIA_NUM; media++)
        flood.push_back(Request(19, 300 + media, {17, 0x3F000000, 8, 0}, {}, media));
    for (u32 i = 0; i < 6; i++) flood.push_back(Request(19, 310 + i, {13, 0x3F000000, 8, 0}));
    // Id 315 is the last burst of the loop above. The third word holds the packet count, 8, in its
    // low half and the first packet wanted, 3, in its high half; the 1 after it is the retry pass.
    flood.push_back(Request(19, 315, {13, 0x3F000000, 8 | (3u << 16), 1}));  // a repeat
    Pass(flood);
    EXPECT_GE(Pool_Free(), 12u);
    Pass({Request(5, 400, {0x01020304})});
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].cmdId, 6u);
}

// The burst exchanges of the PC tool.
class Bursts : public DeviceTest {};

// Follows a write burst with a gap through to its completion. Burst packets get no answer of their
// own; the reset reports how far the burst got, and the sender continues from that number.
TEST_F(Bursts, WritePacketsOutOfOrderAreMadeUpAfterAReset)
{
    // Packet n of 3 under the common id 500. The third word has the total in its low half and n in
    // its high half, and each packet fills its own 16-byte slot with a byte that identifies it.
    auto packet = [](u32 n, u8 fill) {
        return Request(15, 500, {0x3F002000 + 16 * n, 16, 3 | (n << 16)}, std::vector<u8>(16, fill));
    };
    // Packet 2 arrives while 1 is expected and is dropped. Packet 1 then fits, which leaves 2 as
    // the next number expected.
    std::string out = Pass({packet(0, 0xA0), packet(2, 0xA2), packet(1, 0xA1)});
    EXPECT_EQ(out, "CmdBurstWriteAck(): Out of order burst write received, 2 <> 1!\r\n");
    EXPECT_TRUE(m_sent.empty());
    EXPECT_EQ(gtBurstCmds[CMD_MEDIA_ETH].unPassCnt, 1u);
    out = Pass({Request(21, 501, {15, 0, 500})});
    EXPECT_EQ(out, "Write burst 500: Packets from 2 may be lost!\r\n");
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].cmdId, 22u);
    // The middle word is the next packet wanted: 2 means that packets 0 and 1 are in place. An
    // incomplete burst must stay open after this reset, or packet 2 could not be made up below.
    EXPECT_EQ(m_sent[0].body, Le_Words({15, 2, 500}));
    Pass({packet(2, 0xA2), Request(21, 502, {15, 0, 500})});
    ASSERT_EQ(m_sent.size(), 1u);
    // With 3 of 3 received the same reset closes the burst, and the record's id goes to
    // 0xFFFFFFFF, its idle value.
    EXPECT_EQ(m_sent[0].body, Le_Words({15, 3, 500}));
    EXPECT_EQ(gtBurstCmds[CMD_MEDIA_ETH].unBurstId, 0xFFFFFFFFu);
    for (u32 n = 0; n < 3; n++) EXPECT_EQ(*Burst(0x3F002000 + 16 * n + 15), 0xA0 + n);

    // A burst packet carries at most 960 bytes. One announcing 961 is refused and must not move
    // the packet counter.
    out = Pass({Request(15, 510, {0x3F000000, 961, 1}, std::vector<u8>(16, 1))});
    EXPECT_EQ(out, "CmdBurstWriteAck(): Input write size error!\r");
    EXPECT_EQ(gtBurstCmds[CMD_MEDIA_ETH].unCurPkt, 0u);
}

// Follows a read burst through its first pass, a stale retry, a partial retry and the reset. The
// frames of the first pass stay in the pool until the reset, and retries are served from them.
TEST_F(Bursts, ReadBurstFramesAreKeptForRepeats)
{
    const std::vector<u8> bytes = Pattern(4 * 960, 11);
    memcpy(Burst(0x3F000000), bytes.data(), bytes.size());
    Pass({Request(19, 600, {17, 0x3F000000, 4, 0})});
    ASSERT_EQ(m_sent.size(), 4u);
    const u32 addr[4] = {0x3F000000, 0x3F0003C0, 0x3F000780, 0x3F000B40};
    // Count in the low half, packet number in the high half: 0x20004 is packet 2 of 4. The
    // addresses above advance by 0x3C0, which is 960.
    const u32 third[4] = {4, 0x10004, 0x20004, 0x30004};
    for (u32 i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_sent[i].cmdId, 18u);
        EXPECT_EQ(m_sent[i].pktId, 600u);
        EXPECT_EQ(m_sent[i].Word(0), addr[i]);
        EXPECT_EQ(m_sent[i].Word(1), 960u);
        EXPECT_EQ(m_sent[i].Word(2), third[i]);
        EXPECT_EQ(m_sent[i].Bytes(12), std::vector<u8>(bytes.begin() + 960 * i, bytes.begin() + 960 * (i + 1)));
    }
    EXPECT_EQ(Pool_Free(), CMD_PKT_BUF_NUM - 4);
    // Kept as a copy, because the next Pass puts new frames in m_sent.
    auto first = m_sent;

    // The same request with retry pass 0: the pass counter (1) is above it.
    Pass({Request(19, 600, {17, 0x3F000000, 4, 0})});
    EXPECT_TRUE(m_sent.empty());
    // Retry pass 1 from packet 2: packets 2 and 3 again, unchanged, though the memory changed.
    memset(Burst(0x3F000000), 0, bytes.size());
    Pass({Request(19, 600, {17, 0x3F000000, 4 | (2u << 16), 1})});
    ASSERT_EQ(m_sent.size(), 2u);
    // The buffer was zeroed just before the retry, so equal bodies can only come from the kept
    // frames.
    EXPECT_EQ(m_sent[0].body, first[2].body);
    EXPECT_EQ(m_sent[1].body, first[3].body);

    Pass({Request(21, 601, {17, 0, 600})});
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].body, Le_Words({17, 4, 600}));
    // The reset releases the four kept frames, and the pool is full again.
    EXPECT_EQ(Pool_Free(), CMD_PKT_BUF_NUM);

    // Read bursts 13 send zeros, never a kept frame's bytes.
    Pass({Request(19, 602, {13, 0x3F000000, 2, 0})});
    ASSERT_EQ(m_sent.size(), 2u);
    for (const auto &s : m_sent) {
        EXPECT_EQ(s.cmdId, 14u);
        EXPECT_EQ(s.Bytes(12), std::vector<u8>(960, 0));
    }
}

// Leaves three free buffers for a burst that needs eight. The burst is all or nothing: no frame
// may go out, and the buffers it had already taken must be back, which leaves exactly three.
TEST_F(Bursts, AnExhaustedPoolRefusesTheBurstAndGivesItsBuffersBack)
{
    std::vector<CmdPktBuf *> taken;
    while (Pool_Free() > 3) taken.push_back(CmdTryGetPktBuf());
    std::string out = Pass({Request(19, 700, {17, 0x3F000000, 8, 0})});
    EXPECT_EQ(out, "CmdBurstStart(): Request packet buffer failed!\r");
    EXPECT_TRUE(m_sent.empty());
    EXPECT_EQ(Pool_Free(), 3u);
    // The pool is shared by the whole test program, so later tests need these buffers returned.
    for (CmdPktBuf *b : taken) CmdFreePktBuf(b);
}

}  // namespace
