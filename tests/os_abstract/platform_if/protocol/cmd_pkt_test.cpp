// Frame codec, packet ids and the repeat history.
#include "protocol_test_support.h"

namespace {

using Bytes = std::vector<u8>;

// Checks the frame format and its bookkeeping, partly against frames assembled by hand. The codec
// tests fill a CmdPkt descriptor, let CmdGenPkt write the frame into a pool buffer, and give frame
// bytes to CmdExtract, which fills another descriptor. A frame is 16 link bytes, the length word L
// at byte 16, media, packet id, command id, parameters, data and a 4-byte checksum, L + 20 bytes
// in all. The second suite covers the id counter, the eight-entry repeat history and the rotating
// receive records, and its tests count on these globals starting fresh.
class CmdPkt_Codec : public ProtocolTest {
protected:
    // Builds a frame with the builder in pool buffer b; returns the frame bytes.
    static Bytes Build(CmdPktBuf *b, u32 cmd, std::vector<u32> para, Bytes data, u32 pktId = 0x1234)
    {
        CmdPkt p = {};
        p.unMedia = CMD_MEDIA_ETH;
        // Mode 2 keeps the caller's packet id, which makes the frame reproducible; mode 1 would
        // replace it with a generated one.
        p.nIdMode = 2;
        p.unPktId = pktId;
        p.unCmdId = cmd;
        p.punPara = para.data();
        p.nParaNum = static_cast<s32>(para.size());
        p.pucData = data.data();
        p.unDataLen = static_cast<u32>(data.size());
        p.nCopy = 1;
        p.ptPktBuf = b;
        EXPECT_EQ(CmdGenPkt(&p), 0);
        // The bytes are copied out, so a test can build again in the same buffer without changing
        // an earlier frame.
        return Bytes(b->pucPkt, b->pucPkt + b->nLen);
    }
};

// Each output byte is the inverted sum of every fourth input byte, with the carry added back into
// that same byte. Three times 0x80 gives 0x180, folded to 0x81 and inverted to 0x7E; twice 0xFF
// gives 0x1FE, folded to 0xFF and inverted to 0x00, with no effect on the neighbouring bytes. An
// output byte that no input byte reaches is 0 and not 0xFF, as the three letters show.
TEST_F(CmdPkt_Codec, ChecksumExamples)
{
    struct Case {
        Bytes in;
        Bytes sum;
    } cases[] = {
        {{0x02, 0, 0, 0, 0, 0, 0, 0, 0x06, 0, 0, 0}, {0xF7, 0xFF, 0xFF, 0xFF}},
        {{0xFF, 0, 0, 0, 0xFF, 0, 0, 0}, {0x00, 0xFF, 0xFF, 0xFF}},
        {{0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0}, {0x7E, 0xFF, 0xFF, 0xFF}},
        {{'a', 'b', 'c'}, {0x9E, 0x9D, 0x9C, 0x00}},
        {{}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        // Starting from ones shows that all four bytes are written even for empty input, where the
        // result is four zeros.
        u8 out[4] = {1, 1, 1, 1};
        EXPECT_EQ(CmdCalChecksum(c.in.data(), static_cast<s32>(c.in.size()), out), 1);
        EXPECT_EQ(Bytes(out, out + 4), c.sum) << "input of " << c.in.size() << " bytes";
    }
}

TEST_F(CmdPkt_Codec, BuilderWritesTheLayoutByteForByte)
{
    // Two parameters and 10 data bytes give L = 16 + 8 + 10 = 34 and a frame of 54 bytes. As 10 is
    // not a multiple of four, this also pins the checksum to byte 50, right behind the data with
    // no padding.
    Bytes data = Pattern(10, 3);
    Bytes built = Build(CmdGetPktBuf(), 0x01020304, {7, 0xA0B0C0D0}, data, 0x55667788);
    Bytes hand = Hand_Frame(CMD_MEDIA_ETH, 0x55667788, 0x01020304, {7, 0xA0B0C0D0}, data);
    ASSERT_EQ(built.size(), hand.size());
    // Bytes 0-15 belong to the link; the builder leaves them alone.
    EXPECT_EQ(Bytes(built.begin() + 16, built.end()), Bytes(hand.begin() + 16, hand.end()));
}

TEST_F(CmdPkt_Codec, OneFlippedBitMakesTheFrameInvalid)
{
    Bytes frame = Hand_Frame(CMD_MEDIA_ETH, 9, 3, {0x11, 0x22}, Pattern(21, 1));
    // Two parameters and 21 data bytes make L 45, so the data runs from byte 40 to L + 15 = 60 and
    // the checksum fills bytes 61 to 64.
    u32 L = Get_Le32(frame.data() + 16);
    // The length word at bytes 16 to 19 is left out because changing it also moves the place where
    // the checksum is expected; its limits have a test of their own.
    for (u32 pos : {20u, 23u, 24u, 28u, 31u, 32u, 39u, 40u, 50u, L + 15, L + 16, L + 17, L + 19}) {
        for (int bit : {0, 3, 7}) {
            Bytes bad = frame;
            bad[pos] ^= static_cast<u8>(1 << bit);
            CmdPkt p = {};
            EXPECT_EQ(CmdExtract(bad.data(), static_cast<s32>(bad.size()), &p), -1) << "byte " << pos << " bit " << bit;
        }
    }
    // The untouched frame must pass, or the refusals above would prove nothing.
    CmdPkt p = {};
    EXPECT_EQ(CmdExtract(frame.data(), static_cast<s32>(frame.size()), &p), 1);
}

TEST_F(CmdPkt_Codec, RoundTripOverParametersDataCopyAndCapacity)
{
    CmdPktBuf *b = CmdGetPktBuf();
    for (u32 n : {0u, 1u, 3u}) {
        // The last length fills the frame when there are three parameters: 36 + 12 + 960 = 1008
        // bytes.
        for (u32 len : {0u, 1u, 5u, 300u, 972u - 4 * 3}) {
            std::vector<u32> para;
            for (u32 i = 0; i < n; i++) para.push_back(0x10000 * (i + 1) + len);
            Bytes data = Pattern(len, static_cast<u8>(n + len));
            Bytes frame = Build(b, 77, para, data, 1000 + len);
            for (s32 copy : {0, 1}) {
                for (s64 capDelta : {-3l, 0l, 8l}) {
                    // Capacity matters only when copying, so one pass per frame is enough without
                    // a copy.
                    if (!copy && capDelta != 0) continue;
                    u32 cap = static_cast<u32>(std::max<s64>(0, static_cast<s64>(len) + capDelta));
                    // The four extra bytes reveal a copy that runs past the stated capacity. They
                    // also keep the pointer non-null when the capacity is 0.
                    Bytes dest(cap + 4, 0xEE);
                    // The fourth word lies beyond the largest parameter count, 3, so its marker
                    // must survive each extraction.
                    u32 got[4] = {0, 0, 0, 0xC0FFEE};
                    CmdPkt p = {};
                    p.punPara = got;
                    p.nParaNum = static_cast<s32>(n);
                    p.nCopy = copy;
                    p.pucData = copy ? dest.data() : nullptr;
                    // On input this is the room in dest; extraction replaces it with the number of
                    // bytes delivered.
                    p.unDataLen = cap;
                    SCOPED_TRACE(testing::Message() << "n=" << n << " len=" << len << " copy=" << copy << " cap=" << cap);
                    ASSERT_EQ(CmdExtract(frame.data(), static_cast<s32>(frame.size()), &p), 1);
                    EXPECT_EQ(p.unCmdId, 77u);
                    EXPECT_EQ(p.unMedia, CMD_MEDIA_ETH);
                    EXPECT_EQ(p.unPktId, 1000 + len);
                    EXPECT_EQ(std::vector<u32>(got, got + n), para);
                    EXPECT_EQ(got[3], n < 4 ? 0xC0FFEEu : got[3]);
                    if (copy) {
                        // Data that does not fit is cut without an error: 5 bytes into a capacity
                        // of 2 deliver 2, while a capacity of 13 delivers all 5 and leaves the
                        // other 12 of the 17 bytes at 0xEE.
                        u32 want = std::min(cap, len);
                        EXPECT_EQ(p.unDataLen, want);
                        EXPECT_EQ(Bytes(dest.begin(), dest.begin() + want), Bytes(data.begin(), data.begin() + want));
                        EXPECT_EQ(Bytes(dest.begin() + want, dest.end()), Bytes(dest.size() - want, 0xEE));
                    } else {
                        EXPECT_EQ(p.unDataLen, len);
                        // Without a copy the data pointer refers to the received frame and is
                        // valid only as long as those bytes are.
                        EXPECT_EQ(p.pucData, frame.data() + 32 + 4 * n);
                    }
                }
            }
        }
    }
}

TEST_F(CmdPkt_Codec, ReceivedLengthAndLengthWordLimits)
{
    CmdPktBuf *b = CmdGetPktBuf();
    Bytes smallest = Build(b, 6, {}, {});
    Bytes largest = Build(b, 6, {}, Pattern(972, 1));
    ASSERT_EQ(smallest.size(), 36u);
    ASSERT_EQ(largest.size(), 1008u);
    Bytes oneLess(smallest.begin(), smallest.end() - 1);
    Bytes oneMore = largest;
    oneMore.push_back(0);
    Bytes padded = smallest;  // a 64-byte minimum frame: bytes after the checksum are ignored
    padded.resize(64, 0xCD);
    Bytes lenLow = largest, lenHigh = largest, lenPastReceived = smallest;
    // L counts from its own first byte up to the checksum, so the four header words alone make 16
    // and 15 is too small. A value of 989 would need 1009 bytes, and 17 needs 37 where only 36
    // arrived.
    Put_Le32(lenLow, 16, 15);
    Put_Le32(lenHigh, 16, 989);
    Put_Le32(lenPastReceived, 16, 17);

    struct Case {
        const char *what;
        const Bytes *frame;
        s32 result;
        bool message;
    } cases[] = {
        {"36 bytes", &smallest, 1, false},    {"1008 bytes", &largest, 1, false},
        {"35 bytes", &oneLess, -1, true},     {"1009 bytes", &oneMore, -1, true},
        {"padding", &padded, 1, false},       {"L 15", &lenLow, -1, false},
        {"L 989", &lenHigh, -1, false},       {"L past the frame", &lenPastReceived, -1, false},
    };
    for (const Case &c : cases) {
        CmdPkt p = {};
        testing::internal::CaptureStdout();
        s32 r = CmdExtract(c.frame->data(), static_cast<s32>(c.frame->size()), &p);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result) << c.what;
        // Only a received size outside 36 to 1008 is reported on stdout; a bad length word in a
        // frame of acceptable size is refused silently.
        if (c.message) {
            char want[80];
            snprintf(want, sizeof(want), "CmdExtract(): Input packet length(0x%x) invalid!\r\n",
                     static_cast<u32>(c.frame->size()));
            EXPECT_EQ(out, want) << c.what;
        } else {
            EXPECT_EQ(out, "") << c.what;
        }
        // The silent refusals set the command id to all ones, so the descriptor does not keep the
        // 0 it started with.
        if (c.result == -1 && !c.message) {
            EXPECT_EQ(p.unCmdId, 0xFFFFFFFFu) << c.what;
        }
    }
}

// A length word above 988 would be written past the 1008-byte frame, into the buffer's busy flag
// and length word and then the next buffer.
TEST_F(CmdPkt_Codec, BuilderRefusesFramesPast1008BytesBeforeWritingAnything)
{
    // The limit is 36 + 4 * params + data <= 1008. In the last case 16 + 32 + 0xFFFFFFF0 wraps to
    // 32 in 32 bits, which would look like a small valid length, so the size has to be judged
    // without wrapping.
    struct Case {
        u32 params;
        u32 data;
        bool ok;
    } cases[] = {{0, 972, true}, {0, 973, false}, {2, 964, true}, {2, 965, false}, {8, 0xFFFFFFF0u, false}};
    for (const Case &c : cases) {
        CmdPktBuf *b = CmdGetPktBuf();
        // The free at the end of each pass makes the pool hand out its first buffer again, which
        // keeps gtCmdPktBuf[1] the neighbour that an overrun would hit.
        ASSERT_EQ(b, &gtCmdPktBuf[0]);
        memset(b->pucPkt, 0x3C, sizeof(b->pucPkt));
        // No case produces a length of 77, so a refused build that touched the field would show.
        b->nLen = 77;
        memset(gtCmdPktBuf[1].pucPkt, 0x5D, sizeof(gtCmdPktBuf[1].pucPkt));
        std::vector<u32> para(c.params, 0x01010101);
        // Refused cases get 1000 real bytes, enough to back 973 and 965, while the huge length is
        // only claimed and has to be refused before the data is read.
        Bytes data(c.ok ? c.data : 1000, 0x42);
        CmdPkt p = {};
        p.unMedia = CMD_MEDIA_ETH;
        p.punPara = para.data();
        p.nParaNum = static_cast<s32>(c.params);
        p.pucData = data.data();
        p.unDataLen = c.data;
        p.nCopy = 1;
        p.ptPktBuf = b;
        testing::internal::CaptureStdout();
        s32 r = CmdGenPkt(&p);
        std::string out = testing::internal::GetCapturedStdout();
        SCOPED_TRACE(testing::Message() << c.params << " parameters, " << c.data << " data bytes");
        if (c.ok) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(b->nLen, static_cast<s32>(36 + 4 * c.params + c.data));
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(out.rfind("CmdGenPkt(): ", 0), 0u) << out;
            EXPECT_EQ(Bytes(b->pucPkt, b->pucPkt + 1008), Bytes(1008, 0x3C));
            EXPECT_EQ(b->nLen, 77);
        }
        // Neither outcome releases the buffer; it stays busy until the caller frees it.
        EXPECT_EQ(b->ucBusy.load(), 1);
        EXPECT_EQ(gtCmdPktBuf[1].ucBusy.load(), 0);
        EXPECT_EQ(Bytes(gtCmdPktBuf[1].pucPkt, gtCmdPktBuf[1].pucPkt + 1008), Bytes(1008, 0x5D));
        CmdFreePktBuf(b);
    }
}

// Answers are extracted with 2 to 4 parameters: a short answer would make the data length wrap.
TEST_F(CmdPkt_Codec, ExtractRefusesAFrameTooShortForItsParameters)
{
    // The data length is L - 16 - 4n, and L is 16 here, so one parameter already gives -4, or
    // 0xFFFFFFFC as a u32. The refusal has to come before anything is copied, which is why para
    // and dest must keep their fill.
    Bytes frame = Hand_Frame(CMD_MEDIA_ETH, 1, 4, {}, {});
    ASSERT_EQ(frame.size(), 36u);
    Bytes withOne = Hand_Frame(CMD_MEDIA_ETH, 1, 4, {0xAB}, {});
    for (s32 n : {1, 2, 4}) {
        u32 para[4] = {7, 7, 7, 7};
        Bytes dest(64, 0xEE);
        CmdPkt p = {};
        p.punPara = para;
        p.nParaNum = n;
        p.nCopy = 1;
        p.pucData = dest.data();
        p.unDataLen = 64;
        EXPECT_EQ(CmdExtract(frame.data(), 36, &p), -1) << n;
        EXPECT_EQ(para[0], 7u);
        EXPECT_EQ(dest, Bytes(64, 0xEE));
    }
    u32 para[2] = {};
    CmdPkt p = {};
    p.punPara = para;
    p.nParaNum = 1;
    EXPECT_EQ(CmdExtract(withOne.data(), static_cast<s32>(withOne.size()), &p), 1);
    EXPECT_EQ(para[0], 0xABu);
    // One parameter uses up this frame exactly, which is valid and leaves no data; asking the same
    // frame for two is refused.
    EXPECT_EQ(p.unDataLen, 0u);
    p.nParaNum = 2;
    EXPECT_EQ(CmdExtract(withOne.data(), static_cast<s32>(withOne.size()), &p), -1);
}

TEST_F(CmdPkt_Codec, ExtractWithoutACopyBufferPointsIntoTheFrame)
{
    Bytes frame = Hand_Frame(CMD_MEDIA_ETH, 1, 4, {}, Pattern(12, 0));
    CmdPkt p = {};
    p.nCopy = 1;
    // The capacity of 4 has no effect: with no destination nothing is cut, and all 12 bytes are
    // reported.
    p.unDataLen = 4;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CmdExtract(frame.data(), static_cast<s32>(frame.size()), &p), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CmdExtract(): Buffer for data copy empty!\r");
    EXPECT_EQ(p.pucData, frame.data() + 32);
    EXPECT_EQ(p.unDataLen, 12u);
}

TEST_F(CmdPkt_Codec, MissingArgumentsAreRefusedWithTheirMessages)
{
    u8 b[8] = {};
    CmdPkt noBuf = {};
    CmdPkt noPara = {};
    CmdPktBuf *buf = CmdGetPktBuf();
    // A real buffer lets noPara pass the buffer check and reach the one for missing parameters.
    noPara.ptPktBuf = buf;
    noPara.nParaNum = 2;
    struct Case {
        const char *what;
        std::function<s32()> call;
        s32 result;
        const char *message;
    } cases[] = {
        {"put", [&] { return CmdPutNBytes(nullptr, 0, 1, b); }, -1, "CmdPutNBytes(): Input buffer empty!\r"},
        {"get", [&] { return CmdGetNBytes(b, 0, 1, nullptr); }, -1, "CmdGetNBytes(): Input buffer empty!\r"},
        {"checksum", [&] { return CmdCalChecksum(b, 8, nullptr); }, -1, "CmdCalChecksum(): Input buffer empty!\r"},
        {"set id", [&] { return CmdSetPktId(b, 1, nullptr); }, -1, "CmdSetPktId(): Input ptCmdPkt empty!\r"},
        {"gen none", [&] { return CmdGenPkt(nullptr); }, -1, "CmdGenPkt(): Input buffer empty!\r"},
        {"gen no buffer", [&] { return CmdGenPkt(&noBuf); }, -1, "CmdGenPkt(): Input buffer empty!\r"},
        {"gen no params", [&] { return CmdGenPkt(&noPara); }, -1, "CmdGenPkt(): Cmd parameter empty!\r"},
        {"extract", [&] { return CmdExtract(nullptr, 40, &noBuf); }, -1, "CmdExtract(): Input pointer empty!\r"},
        {"free none", [&] { return CmdFreePktBuf(nullptr); }, -1, ""},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.what;
    }
}

TEST_F(CmdPkt_Codec, MediaDispatchOfSendAndReceive)
{
    CmdPkt p = {};
    p.ptPktBuf = CmdGetPktBuf();
    EXPECT_EQ(CmdXferPkt(&p, nullptr), -1);  // nothing built yet
    // A non-zero length gets past the check for an unbuilt frame, so the calls below reach the
    // choice by media.
    p.ptPktBuf->nLen = 36;
    p.unMedia = CMD_MEDIA_UART;
    EXPECT_EQ(CmdXferPkt(&p, nullptr), 1);
    p.unMedia = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CmdXferPkt(&p, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CmdXferPkt(): Media type unknown!\r");
    p.unMedia = CMD_MEDIA_ETH;
    EXPECT_EQ(CmdXferPkt(&p, nullptr), -1);  // no link bound

    const u8 *frame = nullptr;
    s32 len = 99;
    // UART answers 1 with nothing received and resets the length to 0, so a caller must look at
    // the length as well as the result.
    EXPECT_EQ(CmdCaptPkt(&frame, &len, CMD_MEDIA_UART, 1), 1);
    EXPECT_EQ(len, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CmdCaptPkt(&frame, &len, 4, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CmdCaptPkt(): Media type unknown!\r");
    EXPECT_EQ(CmdCaptPkt(&frame, &len, CMD_MEDIA_ETH, 1), -1);
}

TEST_F(CmdPkt_Codec, LargestDataPerMedia)
{
    // The 972 is what a 1008-byte frame leaves after its 36 fixed bytes; the other values tried
    // here get the smaller limit.
    for (u32 m = 0; m < 6; m++) EXPECT_EQ(GetMaxDatSize(m), m == 2 ? 972u : 492u) << m;
}

class CmdPkt_Ids : public ProtocolTest {};

TEST_F(CmdPkt_Ids, GeneratorWrapsAfter0xFFFFFFEE)
{
    EXPECT_EQ(CmdGenPktId(), 0u);
    EXPECT_EQ(CmdGenPktId(), 1u);
    // gunPktId is the next id to hand out. Wrapping after 0xFFFFFFEE keeps the generator away from
    // 0xFFFFFFFF, which the repeat history cannot tell from an empty entry.
    gunPktId = 0xFFFFFFEDu;
    EXPECT_EQ(CmdGenPktId(), 0xFFFFFFEDu);
    EXPECT_EQ(CmdGenPktId(), 0xFFFFFFEEu);
    EXPECT_EQ(CmdGenPktId(), 0u);
    // A fresh id goes into the frame and back into the descriptor.
    CmdPkt p = {};
    // Mode 1 takes the id from the generator, which stands at 1 after the wrap to 0 above.
    p.nIdMode = 1;
    p.unMedia = 2;
    p.ptPktBuf = CmdGetPktBuf();
    ASSERT_EQ(CmdGenPkt(&p), 0);
    EXPECT_EQ(p.unPktId, 1u);
    EXPECT_EQ(Get_Le32(p.ptPktBuf->pucPkt + 24), 1u);
}

TEST_F(CmdPkt_Ids, AllOnesIsARepeatUntilEightOtherIdsWereRecorded)
{
    // Empty entries hold all ones, so a fresh history reports this id as a repeat. Seven ids leave
    // one such entry; the eighth replaces it, and the id then counts as new.
    EXPECT_EQ(CmdPktIsNew(0xFFFFFFFFu), -1);
    for (u32 id = 1; id <= 7; id++) EXPECT_EQ(CmdPktIsNew(id), 1);
    EXPECT_EQ(CmdPktIsNew(0xFFFFFFFFu), -1);
    EXPECT_EQ(CmdPktIsNew(8), 1);
    EXPECT_EQ(CmdPktIsNew(0xFFFFFFFFu), 1);
}

TEST_F(CmdPkt_Ids, RepeatWithinEightLeavesTheHistoryAndIsNewAfterEightOthers)
{
    EXPECT_EQ(CmdPktIsNew(500), 1);
    for (u32 id = 1; id <= 7; id++) EXPECT_EQ(CmdPktIsNew(id), 1);
    u32 before[8];
    memcpy(before, gpunPktIdRec, sizeof(before));
    EXPECT_EQ(before[0], 500u);  // oldest first
    EXPECT_EQ(before[7], 7u);
    // A repeat is neither recorded again nor moved to the newest place. If it were moved, the next
    // new id would push out 1 instead of 500.
    EXPECT_EQ(CmdPktIsNew(500), -1);
    EXPECT_EQ(memcmp(before, gpunPktIdRec, sizeof(before)), 0);
    EXPECT_EQ(CmdPktIsNew(8), 1);  // the eighth other id pushes 500 out
    EXPECT_EQ(CmdPktIsNew(500), 1);
    // The id 8 is still recorded at this point, so only the clearing can make it new again.
    CmdIfClrPktHistory();
    EXPECT_EQ(CmdPktIsNew(8), 1);
}

TEST_F(CmdPkt_Ids, ReceiveRecordsRotate)
{
    CmdRxBuf *first = CmdGetRxBuf();
    first->nLen = 5;
    // Records are handed out in turn with no release step, so one is reused after CMD_RX_BUF_NUM
    // further requests and its content must be consumed before that. Handing it out again resets
    // its length.
    for (u32 i = 1; i < CMD_RX_BUF_NUM; i++) EXPECT_EQ(CmdGetRxBuf(), &gtRxBuf[i]);
    EXPECT_EQ(CmdGetRxBuf(), first);
    EXPECT_EQ(first->nLen, 0);
    u8 w[4] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(CmdReadIntFromBuf(w), 0x12345678u);
}

}  // namespace
