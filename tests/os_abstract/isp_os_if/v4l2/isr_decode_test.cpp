// The interrupt decoder: message fields from the event's data, the error expansion through the
// error tables, and which events the event thread hands to the decoder at all.
#include <fcntl.h>

#include <cstring>
#include <string>
#include <vector>

#include "isp_isr_v4l.h"
#include "isp_uapi.h"
#include "sim_node.h"
#include "sys_dev.h"
#include "v4l2_test_support.h"

namespace {

// An interrupt record as the ISP node lays it out: the head first.
struct decode_isr {
    // Must stay the first member: the decoder is given this record's address as an isp_isr_t, and
    // Collect casts the same address back to reach msgs.
    isp_isr_head_t head;
    std::vector<isr_msg_t> msgs;
};

// Serves as head.hwCallback. It copies the message, so the tests can examine it after the decoder
// has returned.
void Collect(isp_isr_t *isr, isr_msg_t *msg) { reinterpret_cast<decode_isr *>(isr)->msgs.push_back(*msg); }

// Puts the payload at the start of the event's data, where the decoder looks for it; it has to fit
// into the 64 bytes V4L2 gives that array.
v4l2_event Event(u32 id, const isp_irq_payload_t &data, long sec = 0, long nsec = 0)
{
    v4l2_event e{};
    e.type = ISP_EVENT_TYPE_CTRL;
    e.id = id;
    memcpy(e.u.data, &data, sizeof data);
    e.timestamp.tv_sec = sec;
    e.timestamp.tv_nsec = nsec;
    return e;
}

// Runs one event through the decoder with a fresh record and expects exactly one message. If none
// came, the caller gets a zeroed message instead of an access into an empty vector.
isr_msg_t Decode(const v4l2_event &event)
{
    decode_isr isr{};
    isr.head.hwCallback = Collect;
    isr_v4l_t reg{};
    reg.pIsr = reinterpret_cast<isp_isr_t *>(&isr);
    // The decoder takes a pointer to a mutable event, so it works on a copy.
    v4l2_event e = event;
    ISR_V4L_Interrupt(&reg, &e);
    EXPECT_EQ(isr.msgs.size(), 1u);
    return isr.msgs.empty() ? isr_msg_t{} : isr.msgs[0];
}

// b0 to bc become errDetail[0] to errDetail[3] and are named after the ends of the register
// addresses 0x83C000B0 to 0x83C000BC. overview goes into status, whose bits decide which details
// are looked at.
isp_irq_payload_t Error_Data(u32 overview, u32 b0, u32 b4, u32 b8, u32 bc)
{
    isp_irq_payload_t d{};
    d.valid = 1;
    d.status = overview;
    d.errDetail[0] = b0;
    d.errDetail[1] = b4;
    d.errDetail[2] = b8;
    d.errDetail[3] = bc;
    return d;
}

// The shift needs the wide type: a plain 1 is an int, and positions such as 48 or 54 lie beyond
// its width.
constexpr u64 Bit(u32 n) { return 1ul << n; }

}  // namespace

TEST(IsrDecode, OrdinaryEventsCarryTheirFieldsAndChannel)
{
    // The channel is the position of the lowest set channel bit: 0x4 gives 2, while 0x6 has bits 1
    // and 2 set and gives 1. SOF next to 0x8 still gives 3, and without a channel bit the result
    // is 0.
    struct {
        u32 flags;
        u32 channel;
    } cases[] = {{0x4, 2}, {0x0, 0}, {0x6, 1}, {ISP_IRQ_SOF | 0x8, 3}, {ISP_IRQ_SOL, 0}};
    for (const auto &c : cases) {
        isp_irq_payload_t d{};
        d.valid = 1;
        d.status = c.flags;
        isr_msg_t m = Decode(Event(ISP_EVENT_ID_IRQ, d));
        EXPECT_EQ(m.msgId, c.flags);
        EXPECT_EQ(m.channel, c.channel) << std::hex << c.flags;
        EXPECT_EQ(m.errFlag, 0);
    }
    isp_irq_payload_t d{};
    d.valid = 1;
    d.status = ISP_IRQ_SOF | ISP_IRQ_SOL;
    // A fixed byte with fixed results, 1, 11 and 0, checks the layout independently of
    // Isp_Irq_Pack_Ids, which the loop below uses. A mistake shared by packing and decoding would
    // pass that loop but not this check.
    d.packedIds = 0xE4;
    d.sofId = 9;
    d.sofFrameCnt = 100;
    d.solFrameCnt = 101;
    d.aaaFrameCnt = 102;
    d.nxtSolFrameCnt = 103;
    isr_msg_t m = Decode(Event(ISP_EVENT_ID_IRQ_EXT, d, 12, 345));
    EXPECT_EQ(m.solId, 1u);
    EXPECT_EQ(m.nxtSolId, 11u);
    EXPECT_EQ(m.aaaId, 0u);
    EXPECT_EQ(m.sofId, 9u);
    EXPECT_EQ(m.sofFrameCnt, 100u);
    EXPECT_EQ(m.solFrameCnt, 101u);
    EXPECT_EQ(m.aaaFrameCnt, 102u);
    EXPECT_EQ(m.nxtSolFrameCnt, 103u);
    // Seconds and nanoseconds become one count of nanoseconds: 12 * 1000000000 + 345.
    EXPECT_EQ(m.timestamp, 12000000345ul);
    // Takes each id through its range of 0 to 15. nxtSolId counts down while the other two count
    // up, so it never equals them and a mix-up shows: id 3 packs 3, 12 and 3.
    for (u32 id = 0; id < 16; id++) {
        d.packedIds = Isp_Irq_Pack_Ids(id, 15 - id, id);
        m = Decode(Event(ISP_EVENT_ID_IRQ, d));
        EXPECT_EQ(m.solId, id);
        EXPECT_EQ(m.nxtSolId, 15 - id);
        EXPECT_EQ(m.aaaId, id);
    }
}

TEST(IsrDecode, ErrorEventsExpandIntoOverviewAndDetailMasks)
{
    struct expect_mask {
        u32 entry;
        u64 mask;
    };
    // Status bit n stands for overview error n + 1. It sets bit 49 + n in the overview mask, next
    // to the common bit 48, and its details go to entry n. Within an entry, a detail's bit is its
    // position in the error's map row, and bit 49 + n is repeated there. For status 0x20, n is 5:
    // overview bit 54, entry 5, and detail 34, first in row 6, as bit 0. An error that has a map
    // row is reported only if one of its details is set; one without a row is reported by itself.
    struct {
        const char *what;
        isp_irq_payload_t data;
        u64 msgId;
        u64 overview;
        std::vector<expect_mask> details;  // all other entries 0
    } cases[] = {
        {"VIN_SYS_ERR with DAR3 write overflow", Error_Data(0x20, 0, 0, 0x80000000u, 0), ISP_IRQ_ERROR,
         Bit(48) | Bit(54), {{5, Bit(0) | Bit(54)}}},
        {"overview 0", Error_Data(0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), 0, 0, {}},
        {"RRESP_ERR (no detail row)", Error_Data(0x1, 0, 0, 0, 0), ISP_IRQ_ERROR, Bit(48) | Bit(49),
         {{0, Bit(49)}}},
        {"IDMA_OFL_ERR: detail 13 is bit 0 of B0, the 13th of its row", Error_Data(0x4, 0x1, 0, 0, 0),
         ISP_IRQ_ERROR, Bit(48) | Bit(51), {{2, Bit(12) | Bit(51)}}},
        {"IFBD row 5: B4 bit 25 first, bit 16 last", Error_Data(0x10, 0, 0x02010000, 0, 0), ISP_IRQ_ERROR,
         Bit(48) | Bit(53), {{4, Bit(0) | Bit(9) | Bit(53)}}},
        {"VIN row: BC bits 11 and 4", Error_Data(0x20, 0, 0, 0, 0x810), ISP_IRQ_ERROR, Bit(48) | Bit(54),
         {{5, Bit(31) | Bit(30) | Bit(54)}}},
        {"overview bit set but no detail set", Error_Data(0x20, 0, 0, 0, 0), ISP_IRQ_ERROR, Bit(48), {}},
        {"AFBC_ERR alone: its details live in a register the event does not carry", Error_Data(0x100, 0, 0, 0, 0),
         ISP_IRQ_ERROR, Bit(48), {}},
    };
    // The "overview 0" case has every detail word filled and still expects nothing, since details
    // count only below a set status bit.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        isr_msg_t m = Decode(Event(ISP_EVENT_ID_IRQ_ERROR, c.data));
        EXPECT_EQ(m.msgId, c.msgId);
        EXPECT_EQ(m.errFlag, c.msgId != 0 ? 1 : 0);
        EXPECT_EQ(m.errOverview, c.overview);
        EXPECT_EQ(m.channel, 0u);
        // Goes through the whole array, so a bit that lands in a wrong entry fails too.
        for (u32 j = 0; j < ISR_ERR_DETAIL_MASK_NUM; j++) {
            u64 want = 0;
            for (const auto &d : c.details)
                if (d.entry == j) want = d.mask;
            EXPECT_EQ(m.errDetail[j], want) << "entry " << j;
        }
    }
    // Everything set: row 6 has 35 details, the AFBC row (entry 8) and the bus row (entry 10) none.
    isr_msg_t all = Decode(Event(ISP_EVENT_ID_IRQ_ERROR, Error_Data(0x3FF, ~0u, ~0u, ~0u, ~0u)));
    // The row's 35 details fill bits 0 to 34, and bit 54 marks the overview error they belong to.
    EXPECT_EQ(all.errDetail[5], ((1ul << 35) - 1) | Bit(54));
    EXPECT_EQ(all.errDetail[2], ((1ul << 13) - 1) | Bit(51));
    EXPECT_EQ(all.errDetail[8], 0u);
    EXPECT_EQ(all.errDetail[10], 0u);
    // Bits 57 and 59 belong to entries 8 and 10. With no detail set there, these errors must be
    // missing from the overview as well.
    EXPECT_EQ(all.errOverview & Bit(57), 0u);
    EXPECT_EQ(all.errOverview & Bit(59), 0u);
}

TEST(IsrDecode, NoRegistrationOrNoCallbackDecodesNothing)
{
    isp_irq_payload_t d{};
    d.valid = 1;
    v4l2_event e = Event(ISP_EVENT_ID_IRQ, d);
    ISR_V4L_Interrupt(nullptr, &e);  // nothing to call
    // A zeroed record has a null hwCallback, so the decoder has to return without calling it.
    decode_isr isr{};
    isr_v4l_t reg{};
    reg.pIsr = reinterpret_cast<isp_isr_t *>(&isr);
    ISR_V4L_Interrupt(&reg, &e);
    EXPECT_TRUE(isr.msgs.empty());
}

TEST(IsrDecode, ReadErrIntFlagTakesTheLastMatchingRegister)
{
    // Describes bit 3 of register 0x83C000B0, which is set in the value 0x8. The constant below
    // names no register and yields its own value, 1.
    isr_err_reg_t bit3 = {ISR_ERR_REG_BIT, 0, 3, 0, 0x83C000B0u};
    isr_err_reg_t constant = {ISR_ERR_REG_CONST, 1, 0, 0, 0};
    // The first register is listed twice, so the value at index 2 decides: {0x8, 0, 0} gives 0 and
    // {0, 0, 0x8} gives 1. The middle value belongs to another address and is ignored.
    u32 addrs[] = {0x83C000B0u, 0x83C000B4u, 0x83C000B0u};
    struct {
        u32 values[3];
        u32 want;
    } cases[] = {{{0x8, 0, 0}, 0}, {{0, 0, 0x8}, 1}, {{0x8, 0x8, 0x8}, 1}, {{0, 0x8, 0}, 0}};
    for (const auto &c : cases) EXPECT_EQ(ISR_Read_Err_Int_Flag(&bit3, addrs, c.values, 3), c.want);
    u32 none[] = {0x83C000BCu};
    u32 ones[] = {~0u};
    // All bits are set, but the wanted address is not in the list, which reads as no error.
    EXPECT_EQ(ISR_Read_Err_Int_Flag(&bit3, none, ones, 1), 0u);
    // A constant needs no register, so it gives 1 even for a list of length 0.
    EXPECT_EQ(ISR_Read_Err_Int_Flag(&constant, none, ones, 0), 1u);
    EXPECT_EQ(ISR_Read_Err_Int_Flag(nullptr, none, ones, 1), 0u);
}

TEST(IsrTables, DetailNamesAreInIndexOrderWithTheirRegisterBits)
{
    // names[i - 1] belongs to detail i, because index 0 of the tables is the entry for no error.
    // The order matters: map rows, register descriptions and texts are all reached through the
    // same index.
    const char *names[] = {
        "INT_PCE_HIST_OFL_ERR", "INT_LTM_HIST_OFL_ERR", "INT_3A_OFL_ERR", "INT_YTNR_REG_OFL_ERR",
        "INT_YTNR_C_OFL_ERR", "INT_YTNR_Y_OFL_ERR", "INT_RNR_OFL_ERR", "INT_MVD_MV_OFL_ERR", "INT_MVD_SAD_OFL_ERR",
        "INT_DAW3_OFL_ERR", "INT_DAW2_OFL_ERR", "INT_DAW1_OFL_ERR", "INT_DAW0_OFL_ERR", "INT_YTNR_C_DEC_ERR",
        "INT_YTNR_Y_DEC_ERR", "INT_RNR_REG_MV_DEC_ERR", "INT_RNR_DEC_ERR", "INT_MVD_MV_DEC_ERR",
        "INT_MVD_SAD_DEC_ERR", "INT_DAR3_DEC_ERR", "INT_DAR2_DEC_ERR", "INT_DAR1_DEC_ERR", "INT_DAR0_DEC_ERR",
        "INT_YTNR_C_RD_ERR", "INT_YTNR_Y_RD_ERR", "INT_RNR_REG_MV_RD_ERR", "INT_RNR_RD_ERR", "INT_MVD_MV_RD_ERR",
        "INT_MVD_SAD_RD_ERR", "INT_DAR3_RD_ERR", "INT_DAR2_RD_ERR", "INT_DAR1_RD_ERR", "INT_DAR0_RD_ERR",
        "INT_VIN_DAR3_WR_OVFL", "INT_VIN_DAR2_WR_OVFL", "INT_VIN_DAR1_WR_OVFL", "INT_VIN_DAR0_WR_OVFL",
        "INT_VIN_DAR3_RD_UDFL", "INT_VIN_DAR2_RD_UDFL", "INT_VIN_DAR1_RD_UDFL", "INT_VIN_DAR0_RD_UDFL",
        "INT_VIN_RTM3_IDMA_RDATA_TIMEOUT", "INT_VIN_RTM2_IDMA_RDATA_TIMEOUT", "INT_VIN_RTM1_IDMA_RDATA_TIMEOUT",
        "INT_VIN_RTM0_IDMA_RDATA_TIMEOUT", "INT_VIN_DAR3_FIFO_ABNCLR", "INT_VIN_DAR2_FIFO_ABNCLR",
        "INT_VIN_DAR1_FIFO_ABNCLR", "INT_VIN_DAR0_FIFO_ABNCLR", "INT_VIN_DAW3_INVALID_LINE",
        "INT_VIN_DAW2_INVALID_LINE", "INT_VIN_DAW1_INVALID_LINE", "INT_VIN_DAW0_INVALID_LINE",
        "INT_VIN_DAW3_BACK_PRESS", "INT_VIN_DAW2_BACK_PRESS", "INT_VIN_DAW1_BACK_PRESS", "INT_VIN_DAW0_BACK_PRESS",
        "INT_VIN_DAW3_LESS_LINE", "INT_VIN_DAW2_LESS_LINE", "INT_VIN_DAW1_LESS_LINE", "INT_VIN_DAW0_LESS_LINE",
        "INT_VIN_DAW3_LESS_PIXEL", "INT_VIN_DAW2_LESS_PIXEL", "INT_VIN_DAW1_LESS_PIXEL", "INT_VIN_DAW0_LESS_PIXEL",
        "INT_VIN_CIS0_INPUT_TIMEOUT", "INT_VIN_CIS1_INPUT_TIMEOUT", "INT_VIN_CIS2_INPUT_TIMEOUT",
        "INT_VIN_CIS3_INPUT_TIMEOUT", "INT_VIN_DAW_VSWVBP_SMALL", "INT_VIN_RTM_VFP_ERR",
        "INT_VIN_DAW_HTOTAL_MISMATCH", "INT_VIN_DAW3_FRM_LOSS", "INT_VIN_DAW2_FRM_LOSS", "INT_VIN_DAW1_FRM_LOSS",
        "INT_VIN_DAW0_FRM_LOSS", "AFBC_OCT_IRQ_STU_TILING_ERROR", "AFBC_OCT_IRQ_STU_ENCODE_ERROR",
        "BUS_CONV_WR_RD_ERR_INT", "BUS_CONV_CMD_FULL_INT", "BUS_CONV_CMD_OFLW_INT", "BUS_CONV_BUF_W_OFLW_INT",
        "BUS_CONV_BUF_W_ABL_INT", "BUS_CONV_BUF_R_OFLW_INT", "BUS_CONV_BUF_R_ABL_INT",
    };
    // Ties the list to the loop bound below; a name too many or too few stops the build.
    static_assert(std::size(names) == 85);
    EXPECT_STREQ(g_ispDetailErrText[0], "NOP_DETAIL_ERR: no detail interrupt error");
    for (u32 i = 1; i <= 85; i++) {
        SCOPED_TRACE(i);
        std::string text = g_ispDetailErrText[i];
        if (i >= 77) {
            EXPECT_EQ(text, names[i - 1]);  // the bare name
        } else {
            EXPECT_EQ(text.substr(0, text.find(':')), names[i - 1]);
            // The text must go on after the name and the two characters of the separator, so an
            // entry with an empty description fails.
            EXPECT_GT(text.size(), strlen(names[i - 1]) + 2);
        }
    }
    EXPECT_STREQ(g_ispDetailErrText[3], "INT_3A_OFL_ERR: 3a idma write overflow error interrupt");
    EXPECT_STREQ(g_ispDetailErrText[37],
                 "INT_VIN_DAR0_WR_OVFL: vin channel 0 the wr signal sent from DAW/IDMA to DAR FIFO when FIFO is full");
    EXPECT_STREQ(g_ispDetailErrText[66], "INT_VIN_CIS0_INPUT_TIMEOUT: Sensor input to DAW0 vsync interval timeout");
    EXPECT_STREQ(g_ispDetailErrText[76], "INT_VIN_DAW0_FRM_LOSS: vin channel 0 frame lost initiative by DAW");
    // Index 86 lies just behind the last detail and must hold an empty text, not a null pointer.
    EXPECT_STREQ(g_ispDetailErrText[86], "");

    // Samples the ends of the runs in which index and bit move together. Details 1 to 13 go down
    // from bit 12 to bit 0 and 14 to 23 from bit 25 to bit 16, whereas 66 to 69 go up from bit 11
    // to bit 14. Details 30, 57 and 85 are constants of value 0, so they never read as set.
    struct {
        u32 index;
        u8 kind;
        u32 addr;
        u8 bit;
    } regs[] = {
        {1, ISR_ERR_REG_BIT, 0x83C000B0, 12},  {13, ISR_ERR_REG_BIT, 0x83C000B0, 0}, {14, ISR_ERR_REG_BIT, 0x83C000B4, 25},
        {23, ISR_ERR_REG_BIT, 0x83C000B4, 16}, {24, ISR_ERR_REG_BIT, 0x83C000B4, 9}, {29, ISR_ERR_REG_BIT, 0x83C000B4, 4},
        {34, ISR_ERR_REG_BIT, 0x83C000B8, 31}, {49, ISR_ERR_REG_BIT, 0x83C000B8, 16}, {58, ISR_ERR_REG_BIT, 0x83C000B8, 7},
        {65, ISR_ERR_REG_BIT, 0x83C000B8, 0},  {66, ISR_ERR_REG_BIT, 0x83C000BC, 11}, {69, ISR_ERR_REG_BIT, 0x83C000BC, 14},
        {70, ISR_ERR_REG_BIT, 0x83C000BC, 10}, {76, ISR_ERR_REG_BIT, 0x83C000BC, 4}, {77, ISR_ERR_REG_BIT, 0x83C02358, 3},
        {78, ISR_ERR_REG_BIT, 0x83C02358, 2},  {30, ISR_ERR_REG_CONST, 0, 0},       {57, ISR_ERR_REG_CONST, 0, 0},
        {85, ISR_ERR_REG_CONST, 0, 0},
    };
    for (const auto &r : regs) {
        SCOPED_TRACE(r.index);
        const isr_err_reg_t &d = g_ispDetailErrRegs[r.index];
        EXPECT_EQ(d.kind, r.kind);
        EXPECT_EQ(d.addr, r.addr);
        EXPECT_EQ(d.bit, r.bit);
        EXPECT_EQ(d.value, 0);
    }
}

TEST(IsrTables, OverviewTextsAndRegistersAndTheMapRows)
{
    EXPECT_STREQ(g_ispOverviewErrText[0], "NOP_OVERVIEW_ERR: no overview interrupt error");
    EXPECT_STREQ(g_ispOverviewErrText[6], "VIN_SYS_ERR: vin system error");
    EXPECT_STREQ(g_ispOverviewErrText[10], "AAA_DONE_ERR: 3a done error");
    EXPECT_STREQ(g_ispOverviewErrText[11], "BUS_ERR: bus error");
    EXPECT_STREQ(g_ispOverviewErrText[12], "");
    EXPECT_EQ(g_ispOverviewErrRegs[0].kind, ISR_ERR_REG_CONST);
    EXPECT_EQ(g_ispOverviewErrRegs[0].value, 1);
    // Overview error j sits at bit j - 1 of a single register. That is why VIN_SYS_ERR, index 6,
    // shows up as status 0x20 in the decoding cases.
    for (u32 j = 1; j <= 10; j++) {
        EXPECT_EQ(g_ispOverviewErrRegs[j].kind, ISR_ERR_REG_BIT);
        EXPECT_EQ(g_ispOverviewErrRegs[j].addr, 0x83C0007Cu);
        EXPECT_EQ(g_ispOverviewErrRegs[j].bit, j - 1);
    }
    // Index 11 has a text but no register bit: its constant 0 means that it never reads as set.
    EXPECT_EQ(g_ispOverviewErrRegs[11].kind, ISR_ERR_REG_CONST);
    EXPECT_EQ(g_ispOverviewErrRegs[11].value, 0);

    std::vector<u32> row6;
    // A row ends at its first 0, which is the index for no error; the column bound stops the loop
    // in a row without one.
    for (u32 k = 0; k < ISR_ERR_MAP_COLS && g_ispErrMap[6][k] != 0; k++) row6.push_back(g_ispErrMap[6][k]);
    std::vector<u32> want6;
    // The order is part of the contract, since a detail's position in the row is its bit in the
    // mask. Details 34 to 49 take bits 0 to 15, 58 to 65 bits 16 to 23, 70 to 76 bits 24 to 30 and
    // 66 to 69 bits 31 to 34.
    for (u32 i = 34; i <= 49; i++) want6.push_back(i);
    for (u32 i = 58; i <= 65; i++) want6.push_back(i);
    for (u32 i = 70; i <= 76; i++) want6.push_back(i);
    for (u32 i = 66; i <= 69; i++) want6.push_back(i);
    EXPECT_EQ(row6, want6);
    // A 0 in the first column means the error has no details at all.
    for (u32 j : {0u, 1u, 2u, 7u, 8u, 10u, 12u, 15u}) EXPECT_EQ(g_ispErrMap[j][0], 0) << j;
    EXPECT_EQ(g_ispErrMap[9][0], 77);
    EXPECT_EQ(g_ispErrMap[9][1], 78);
    // Seven details fill columns 0 to 6, and the 0 behind them closes the row.
    EXPECT_EQ(g_ispErrMap[11][6], 85);
    EXPECT_EQ(g_ispErrMap[11][7], 0);
}

TEST(IsrTables, ErrInitAttachesTheFiveTables)
{
    isp_isr_head_t head{};
    ISP_ISR_Err_Init(reinterpret_cast<isp_isr_t *>(&head));
    EXPECT_EQ(head.pOverviewRegs, g_ispOverviewErrRegs);
    EXPECT_EQ(head.pDetailRegs, g_ispDetailErrRegs);
    EXPECT_EQ(head.pErrMap, g_ispErrMap);
    EXPECT_EQ(head.pOverviewTexts, g_ispOverviewErrText);
    EXPECT_EQ(head.pDetailTexts, g_ispDetailErrText);
    // The init call attaches tables only; the callback has to be set separately before anything
    // can be decoded.
    EXPECT_EQ(head.hwCallback, nullptr);
}

// ---- Which events a pass of the event thread hands on ----

namespace {

// A stand-in driver that dequeues the events a test lines up, whatever their type or id.
struct scripted_events {
    // Handed out in order. next counts the events taken, which also lets a test see whether a pass
    // read anything.
    std::vector<v4l2_event> events;
    size_t next = 0;
};

// Answers the dequeue request alone and copies the next event to the caller's structure. Once the
// list is used up it returns -ENOENT, the V4L2 answer when no event is pending.
s32 Scripted_Ioctl(sim_open_t *of, unsigned long request, uintptr_t arg)
{
    // nodeCtx is the pointer given to Sim_Node_Register, so the script has to live as long as the
    // node is used.
    auto *s = static_cast<scripted_events *>(of->nodeCtx);
    if (request != VIDIOC_DQEVENT) return -ENOTTY;
    if (s->next >= s->events.size()) return -ENOENT;
    *reinterpret_cast<v4l2_event *>(arg) = s->events[s->next++];
    return 0;
}

const sim_node_ops_t k_scriptedOps = {nullptr, nullptr, Scripted_Ioctl, nullptr, nullptr, nullptr, nullptr};

u32 g_calls = 0;
// Takes the decoder's place as the registered callback, so that only the filtering in front of it
// is tested.
void Count_Call(isr_v4l_t *, v4l2_event *) { g_calls++; }

}  // namespace

TEST(IsrEventPass, OnlyValidInterruptEventsReachTheDecoder)
{
    Sim_Test_Video_Path(0);  // the simulation runs
    scripted_events script;
    ASSERT_EQ(Sim_Node_Register("/dev/scripted-events", &k_scriptedOps, &script), 0);
    isp_irq_payload_t valid{}, invalid{};
    valid.valid = 1;
    // Ids 1 to 3 of the control type with a valid payload pass. Each remaining row breaks a single
    // condition: the id with 4 and 0, the type with V4L2_EVENT_VSYNC, and the payload's valid flag
    // in the last one.
    struct {
        u32 type, id;
        const isp_irq_payload_t *data;
        bool delivered;
    } cases[] = {
        {ISP_EVENT_TYPE_CTRL, 1, &valid, true},    {ISP_EVENT_TYPE_CTRL, 2, &valid, true},
        {ISP_EVENT_TYPE_CTRL, 3, &valid, true},    {ISP_EVENT_TYPE_CTRL, 4, &valid, false},
        {ISP_EVENT_TYPE_CTRL, 0, &valid, false},   {V4L2_EVENT_VSYNC, 1, &valid, false},
        {ISP_EVENT_TYPE_CTRL, 1, &invalid, false},
    };
    // All events are queued before the first pass. Each pass must take exactly one, or the counts
    // would no longer line up with the cases.
    for (const auto &c : cases) {
        v4l2_event e{};
        e.type = c.type;
        e.id = c.id;
        memcpy(e.u.data, c.data, sizeof *c.data);
        script.events.push_back(e);
    }
    // Built by hand instead of acquired, with just the fields this test needs, so the test itself
    // closes the descriptor and deletes the node.
    auto *node = new v4l_core_t{};
    node->fd = Sys_Dev_Open("/dev/scripted-events", O_RDWR);
    ASSERT_GE(node->fd, 0);
    isr_v4l_t reg{};
    reg.callback = Count_Call;
    node->pIsrReg = &reg;
    node->isSubscribed = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.id));
        g_calls = 0;
        ISP_Core_V4l_Subevent_Process(node, nullptr);
        EXPECT_EQ(g_calls, c.delivered ? 1u : 0u);
    }
    // Unsubscribed: the pass reads nothing.
    script.events.push_back(script.events[0]);
    node->isSubscribed = 0;
    g_calls = 0;
    ISP_Core_V4l_Subevent_Process(node, nullptr);
    EXPECT_EQ(g_calls, 0u);
    // Still 7, the number of cases: the eighth event was left in the queue, not read and then
    // dropped.
    EXPECT_EQ(script.next, std::size(cases));
    Sys_Dev_Close(node->fd);
    delete node;
}
