// The output-port conversion at stream-on: format and TOP fields per output, write-channel
// values per format, and one type-2 buffer per stream in the order the hardware takes them.
#include "csc2/csc2_10/isp_csc2_10.h"
#include "isp/sim_output.h"
#include "isp_submod_test_support.h"
#include "scene/sim_scene.h"

namespace {

constexpr u32 k_A = 0x70000000u;  // the PL buffer record's output start address

// Rounds v up to the next multiple of a, by integer division so that a need not be a power of two:
// Align(1000, 32) is 1031 / 32 * 32 = 1024. A value that is already a multiple stays as it is, and
// a must not be zero.
u32 Align(u32 v, u32 a) { return (v + a - 1u) / a * a; }

// Fixture for the stream-on tests. A test edits the stream configuration inside m_ctx, calls the
// stream-on, then checks two results: the register image held by the context, and the buffers that
// reached the simulated ISP. The journal behind Type2() keeps growing across calls, so a test that
// counts buffers clears it first.
class IspCsc2 : public IspBlockTest {
protected:
    void SetUp() override
    {
        IspBlockTest::SetUp();
        // The base SetUp has to run before a context is requested. This NV12 stream on mask 0x18
        // stays in slot 0 for tests that only fill slot 1.
        m_ctx = Node(0, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
    }
    // Image words the stream-on touches, zeroed; channel control words all ones.
    void Clear_Image()
    {
        // Zeroed words show which fields a stream-on wrote, since untouched ones read back as 0.
        // Only the image is reset here; the simulated registers keep their values.
        for (u32 k = 0; k < 4; ++k) ImgRef(m_ctx, ISP_CSC2_FMT0 + 4u * k) = 0;
        for (u32 a : {ISP_TOP_OUT_SEL0, ISP_TOP_OUT_SEL1, ISP_TOP_OUT_FMT}) ImgRef(m_ctx, a) = 0;
        // Steps through nine channels spaced 0x30 apart, which covers each channel base that
        // Expected() can return.
        for (u32 ch = 0x83C005F0u; ch <= 0x83C00770u; ch += 0x30u) {
            for (u32 off : {0x10u, 0x18u, 0x20u}) ImgRef(m_ctx, ch + off) = 0;
            // Starting from all ones makes cleared bits visible: the expected control word is
            // built by knocking bits out of 0xFFFFFFFF.
            ImgRef(m_ctx, ch + 0x1Cu) = 0xFFFFFFFFu;
        }
    }
    std::vector<sim_isp_apply_rec_t> Type2() { return Sim_Isp_Test_Find(0, CMD_TYPE_INIT, SIM_ISP_ANY, SIM_ISP_ANY); }
    isp_ctx_t *m_ctx = nullptr;
};

// What one stream should program. The index and the plane count are independent: an output can be
// chosen while planes is 0, in which case the format fields are written but no channel is.
struct Expect {
    u32 index;  // 4: none
    u32 planes;
    u32 ch0, ch1;
};

// The output and channels by the mask rules (first group with any bit; channels by whole groups).
Expect Expected(u32 mask, bool rgb)
{
    Expect e{4, 0, 0, 0};
    // One bit of a group is enough to select the output. Mask 0x20 gives index 1 here, yet matches
    // no whole group below and so ends with 0 planes.
    if (mask & 0x1Cu) e.index = 0;
    else if (mask & 0x60u) e.index = 1;
    else if (mask & 0x180u) e.index = 2;
    else if (mask & 0x600u) e.index = 3;
    // The three-bit group must be tested before 0x18, because 0x1C contains 0x18. Mask 0x1C
    // therefore gives a single plane on 0x83C005F0, for NV12 as well, while 0x18 gives two planes.
    if ((mask & 0x1Cu) == 0x1Cu) e = {e.index, 1, 0x83C005F0u, 0};
    else if ((mask & 0x18u) == 0x18u) e = {e.index, 2, 0x83C00620u, 0x83C00650u};
    else if ((mask & 0x60u) == 0x60u) e = {e.index, 2, 0x83C00680u, 0x83C006B0u};
    else if ((mask & 0x180u) == 0x180u) e = {e.index, 2, 0x83C006E0u, 0x83C00710u};
    else if ((mask & 0x600u) == 0x600u) e = {e.index, 2, 0x83C00740u, 0x83C00770u};
    // RGB data is packed, so a two-channel mask uses only its first channel; ch1 keeps its address
    // but is not read.
    if (rgb && e.planes > 1) e.planes = 1;
    return e;
}

TEST_F(IspCsc2, FormatsMasksAndWidths)
{
    const u32 formats[] = {IMAGE_FORMAT_NV12, IMAGE_FORMAT_NV21, IMAGE_FORMAT_P010,
                           IMAGE_FORMAT_YUV422, IMAGE_FORMAT_RGB24, IMAGE_FORMAT_RGB32};
    // Four whole two-channel groups, the single-channel group, one incomplete group (0x20), and
    // two masks outside all the groups.
    const u32 masks[] = {0x18, 0x60, 0x180, 0x600, 0x1C, 0x20, 0x1, 0x2};
    // 1000 is not a multiple of 32 and forces stride padding; 1920 is one in each of the pixel
    // sizes used.
    const u32 widths[] = {1000, 1920};
    const u32 h = 1080;
    for (u32 f : formats) {
        for (u32 mask : masks) {
            for (u32 w : widths) {
                SCOPED_TRACE(testing::Message() << "format " << f << " mask 0x" << std::hex << mask << std::dec << " w " << w);
                Clear_Image();
                m_ctx->streamCfg->outputStreamNum = 1;
                m_ctx->streamCfg->stream[0] = Stream(f, w, h, mask);
                Sim_Isp_Test_Journal_Clear();
                EXPECT_EQ(ISP_CSC2_10_Stream_On(m_ctx), 0);
                const bool rgb = f == IMAGE_FORMAT_RGB24 || f == IMAGE_FORMAT_RGB32;
                const Expect e = Expected(mask, rgb);
                const u32 k = f == IMAGE_FORMAT_YUV422 ? 2u : 1u;
                const u32 n = f == IMAGE_FORMAT_NV21 ? 1u : 0u;
                const u32 sel0 = Img(m_ctx, ISP_TOP_OUT_SEL0), sel1 = Img(m_ctx, ISP_TOP_OUT_SEL1);
                const u32 ofmt = Img(m_ctx, ISP_TOP_OUT_FMT);
                // Format and TOP fields.
                if (e.index == 0) {
                    const u32 fmt = Img(m_ctx, ISP_CSC2_FMT0);
                    if (rgb) {
                        EXPECT_EQ(Bits(fmt, 4, 4), 0u);
                        EXPECT_EQ(ofmt, 3u);
                    } else {
                        // Output 0 has its k field at bit 6, the other outputs at bit 4. NV21
                        // gives 0x42 here (n = 1, k = 1) and YUV422 gives 0x80.
                        EXPECT_EQ(fmt, (n << 1) | (k << 6));
                        EXPECT_EQ(ofmt, (k == 1 ? 14u : 10u) << 2);
                    }
                    EXPECT_EQ(sel0, 1u << 20);
                    EXPECT_EQ(sel1, 0u);
                } else if (e.index < 4 && !rgb) {
                    EXPECT_EQ(Img(m_ctx, ISP_CSC2_FMT0 + 4u * e.index), (n << 1) | (k << 4));
                    // The field moves up four bits per output, starting at bit 6 for output 1. For
                    // NV12 on output 3 that is 9 << 14.
                    EXPECT_EQ(ofmt, (k == 1 ? 9u : 5u) << (6u + 4u * (e.index - 1u)));
                    // Output 1 shares the first select word with output 0; outputs 2 and 3 use the
                    // second. The other word must stay 0.
                    const u32 sel = e.index == 1 ? sel0 : sel1;
                    EXPECT_EQ(sel, 1u << (e.index == 2 ? 20u : 21u));  // camera 0 in the context field
                    EXPECT_EQ(e.index == 1 ? sel1 : sel0, 0u);
                } else {
                    // Reached by masks that select no output and by RGB on outputs 1 to 3. In the
                    // RGB case the format and TOP words stay 0, although a whole group still
                    // programs its channel, as checked below.
                    EXPECT_EQ(sel0 | sel1 | ofmt, 0u);
                    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(Img(m_ctx, ISP_CSC2_FMT0 + 4u * i), 0u);
                }
                // Channel values.
                const u32 bpp = f == IMAGE_FORMAT_P010 ? 2u : f == IMAGE_FORMAT_RGB24 ? 3u : f == IMAGE_FORMAT_RGB32 ? 4u : 1u;
                const u32 stride = Align(bpp * w, 32);
                const u32 luma = stride * h;
                const u32 code = rgb ? 7u : f == IMAGE_FORMAT_P010 ? 14u : 1u;
                // Worked through for NV12: code 1 gives 0xFFFFFFE1, and the bit changes below turn
                // it into 0xFF7D0041. RGB24 ends as 0xFF7D0007 and RGB32 as 0xFF7D0047, which
                // differ only in bit 6.
                u32 ctrl = (0xFFFFFFFFu & ~0x1Fu) | code;
                if (f == IMAGE_FORMAT_RGB24) ctrl &= ~(1u << 6);
                ctrl &= ~((1u << 5) | (0x1FFu << 7) | (1u << 17) | (1u << 23));
                ctrl |= 1u << 16;
                const u32 chans[2] = {e.ch0, e.ch1};
                // The second plane starts on a 128-byte boundary after the first. With 1080 lines
                // and a stride that is a multiple of 32, luma is already a multiple of 128, so the
                // rounding changes nothing here; the 1300 x 722 test covers the case where it
                // does.
                const u32 starts[2] = {k_A, Align(k_A + luma, 128)};
                // YUV422 keeps chroma for every line, so its second plane is as large as the
                // first; the other two-plane formats halve it.
                const u32 sizes[2] = {luma, f == IMAGE_FORMAT_YUV422 ? luma : luma / 2u};
                for (u32 p = 0; p < e.planes; ++p) {
                    EXPECT_EQ(Img(m_ctx, chans[p] + 0x10u), starts[p]);
                    EXPECT_EQ(Img(m_ctx, chans[p] + 0x18u), stride);
                    EXPECT_EQ(Img(m_ctx, chans[p] + 0x1Cu), ctrl);
                    EXPECT_EQ(Img(m_ctx, chans[p] + 0x20u), sizes[p]);
                }
                // One buffer of command type 2 for the stream, its entries in order.
                const auto bufs = Type2();
                // Holds for masks 0x1 and 0x2 too: a supported format with a non-zero mask still
                // sends the seven format and TOP words. The assertion also guards the bufs[0]
                // access below.
                ASSERT_EQ(bufs.size(), 1u);
                std::vector<u32> want = {0x83C02170u, 0x83C02174u, 0x83C02178u, 0x83C0217Cu,
                                         ISP_TOP_OUT_SEL0, ISP_TOP_OUT_SEL1, ISP_TOP_OUT_FMT};
                for (u32 p = 0; p < e.planes; ++p)
                    for (u32 off : {0x10u, 0x18u, 0x1Cu, 0x20u}) want.push_back(chans[p] + off);
                std::vector<u32> got;
                for (const sim_isp_cmd_entry_t &en : bufs[0].entries) got.push_back(en.regAddr);
                EXPECT_EQ(got, want);
                // Confirms that the buffer was applied, not just queued: the simulated register
                // now matches the image word.
                EXPECT_EQ(Sim_Isp_Test_Reg(ISP_TOP_OUT_FMT), ofmt);
            }
        }
    }
}

// Literal values for the ports, so that a mistake shared by the stream-on and the formulas of the
// matrix test would still show. For RGB24 at 1000 pixels, 3000 bytes round up to 3008; RGB32 gives
// 4000, already a multiple of 32.
TEST_F(IspCsc2, EdgeValuesOfThePorts)
{
    struct Case {
        u32 format, w, mask, ch, field, value;
    } cases[] = {
        {IMAGE_FORMAT_NV12, 1920, 0x18, 0x83C00620u, 0x18, 1920},
        {IMAGE_FORMAT_NV12, 1920, 0x18, 0x83C00620u, 0x20, 2073600},
        {IMAGE_FORMAT_NV12, 1920, 0x18, 0x83C00620u, 0x10, k_A},
        {IMAGE_FORMAT_NV12, 1920, 0x18, 0x83C00650u, 0x20, 1036800},
        {IMAGE_FORMAT_NV12, 1920, 0x18, 0x83C00650u, 0x10, Align(k_A + 2073600u, 128)},
        {IMAGE_FORMAT_RGB24, 1000, 0x1C, 0x83C005F0u, 0x18, 3008},
        {IMAGE_FORMAT_RGB32, 1000, 0x1C, 0x83C005F0u, 0x18, 4000},
        {IMAGE_FORMAT_NV12, 1000, 0x18, 0x83C00620u, 0x18, 1024},
    };
    for (const Case &c : cases) {
        Clear_Image();
        m_ctx->streamCfg->outputStreamNum = 1;
        m_ctx->streamCfg->stream[0] = Stream(c.format, c.w, 1080, c.mask);
        ISP_CSC2_10_Stream_On(m_ctx);
        EXPECT_EQ(Img(m_ctx, c.ch + c.field), c.value) << std::hex << c.ch << " +" << c.field;
        EXPECT_EQ(Sim_Isp_Test_Reg(c.ch + c.field), c.value);
    }
    // RGB24 clears bit 6 of the control word, RGB32 sets it; both code 7.
    Clear_Image();
    m_ctx->streamCfg->stream[0] = Stream(IMAGE_FORMAT_RGB24, 1000, 1080, 0x1C);
    ISP_CSC2_10_Stream_On(m_ctx);
    EXPECT_EQ(Img(m_ctx, 0x83C0060Cu) & 0x5Fu, 7u);
    // The image is deliberately not cleared in between. Bit 6 is still 0 from the RGB24 run, so
    // reading 0x47 proves that RGB32 sets it and does not merely leave it alone.
    m_ctx->streamCfg->stream[0] = Stream(IMAGE_FORMAT_RGB32, 1000, 1080, 0x1C);
    ISP_CSC2_10_Stream_On(m_ctx);
    EXPECT_EQ(Img(m_ctx, 0x83C0060Cu) & 0x5Fu, 0x47u);
}

TEST_F(IspCsc2, RawStatisticsAndUnsupportedFormatsSendNothing)
{
    // The first three are rejected for their format, whatever the mask; the last has a supported
    // format but an empty mask. The call still returns 0 for each.
    const frame_stream_desc_t streams[] = {Stream(IMAGE_FORMAT_RAW10, 1920, 1080, 0x1), Stream(IMAGE_FORMAT_STATS, 55456, 1, 0x2),
                                           Stream(IMAGE_FORMAT_YUV444, 1920, 1080, 0x60), Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0)};
    for (const frame_stream_desc_t &s : streams) {
        m_ctx->streamCfg->outputStreamNum = 1;
        m_ctx->streamCfg->stream[0] = s;
        Sim_Isp_Test_Journal_Clear();
        EXPECT_EQ(ISP_CSC2_10_Stream_On(m_ctx), 0);
        EXPECT_TRUE(Type2().empty());
    }
}

TEST_F(IspCsc2, ContextFieldsOfACameraByOutputAndMultiCameraMode)
{
    struct Case {
        u32 multi, cam, mask, reg, shift, value;
    } cases[] = {
        {0, 2, 0x18, ISP_TOP_OUT_SEL0, 8, 0},  {0, 2, 0x60, ISP_TOP_OUT_SEL0, 12, 2},
        {1, 2, 0x18, ISP_TOP_OUT_SEL0, 8, 2},  {1, 3, 0x600, ISP_TOP_OUT_SEL1, 12, 3},
        {1, 5, 0x18, ISP_TOP_OUT_SEL0, 8, 0xA}, {0, 5, 0x180, ISP_TOP_OUT_SEL1, 8, 0xA},  // above 3: field kept
    };
    for (const Case &c : cases) {
        Clear_Image();
        // Seeds the camera field with 0xA, a value none of the written cases expects. A result of
        // 0 then means the field was written, and 0xA means it was skipped.
        ImgRef(m_ctx, c.reg) = 0xAu << c.shift;
        m_ctx->info->multiCamMode = c.multi;
        m_ctx->camId = c.cam;
        m_ctx->streamCfg->stream[0] = Stream(IMAGE_FORMAT_NV12, 1280, 720, c.mask);
        ISP_CSC2_10_Stream_On(m_ctx);
        EXPECT_EQ(Bits(Img(m_ctx, c.reg), c.shift, 4), c.value) << c.multi << " cam " << c.cam << " mask " << c.mask;
    }
    m_ctx->camId = 0;
    m_ctx->info->multiCamMode = 0;
}

TEST_F(IspCsc2, EachStreamIsAppliedBeforeTheNextAndLogged)
{
    m_ctx->streamCfg->outputStreamNum = 3;
    m_ctx->streamCfg->stream[0] = Stream(IMAGE_FORMAT_RGB24, 1920, 1080, 0x1C);
    m_ctx->streamCfg->stream[1] = Stream(IMAGE_FORMAT_NV12, 1280, 720, 0x60);
    m_ctx->streamCfg->stream[2] = Stream(IMAGE_FORMAT_NV21, 640, 480, 0x180);
    Sim_Isp_Test_Journal_Clear();
    ISP_CSC2_10_Stream_On(m_ctx);
    const auto bufs = Type2();
    ASSERT_EQ(bufs.size(), 3u);
    // Seven format and TOP words plus four words per plane: one plane for RGB24, two for the NV
    // streams. If the streams shared one submit, there would be fewer than three buffers.
    EXPECT_EQ(bufs[0].cmdCnt, 7u + 4u);
    EXPECT_EQ(bufs[1].cmdCnt, 7u + 8u);
    EXPECT_EQ(bufs[2].cmdCnt, 7u + 8u);
    EXPECT_EQ(Count_Of(Log_Text(), "__ISP_Vout_Config"), 3u);
    // The port is logged in decimal, so 96 is mask 0x60.
    EXPECT_TRUE(Logged("camId:0 streamId:1 vPort:96 vfmt:0 vWidth:1280 vHeight:720, csc2Index:1"));
}

// The firmware programs an NV12 1300 x 722 video; the simulated writer reads the registers back:
// a buffer of the image size is 64 bytes short of the chroma plane, one of the stream-buffer
// size holds it.
TEST_F(IspCsc2, AnOddSizedVideoFitsTheStreamBuffer)
{
    m_ctx->streamCfg->outputStreamNum = 2;
    m_ctx->streamCfg->stream[1] = Stream(IMAGE_FORMAT_NV12, 1300, 722, 0x60);
    ImgRef(m_ctx, ISP_VIN_HTOTAL) = 2560;
    ISP_SCA20_Initial(m_ctx);
    ISP_CSC2_10_Stream_On(m_ctx);
    // The input window VIN would program for a 1920 x 1080 sensor (channel 0, inclusive ends).
    ASSERT_EQ(Sim_Isp_Reg_Write(0x83C00AC8u, 1079u << 16), 0);
    ASSERT_EQ(Sim_Isp_Reg_Write(0x83C00ACCu, 1919u << 16), 0);
    const sim_output_cfg_t cfg = Sim_Output_Derive(0x60);
    ASSERT_TRUE(cfg.programmed);
    EXPECT_EQ(cfg.fourcc, SIM_FOURCC_NV12);
    EXPECT_TRUE(cfg.scaled);
    EXPECT_EQ(cfg.width, 1300u);
    EXPECT_EQ(cfg.height, 722u);
    // The stride is 1300 rounded up to 1312, and 1312 * 722 = 947264 is not a multiple of 128, so
    // chroma starts 64 bytes later at 947328.
    EXPECT_EQ(cfg.chromaOffset, 947328u);
    v4l2_pix_format_mplane fmt = {};
    fmt.pixelformat = SIM_FOURCC_NV12;
    fmt.width = 1300;
    fmt.height = 722;
    fmt.field = 0x60;
    struct Case {
        u32 len;
        bool fits;
    } cases[] = {{1312u * 722u * 3u / 2u, false}, {Format_Buffer_Size(IMAGE_FORMAT_NV12, 1300, 722), true}};
    for (const Case &c : cases) {
        // The writer is told only c.len; the 128 extra bytes act as a guard area that must still
        // hold 0xA5 afterwards, also when the frame does not fit.
        std::vector<u8> buf(c.len + 128, 0xA5);
        sim_output_cache_t cache;
        sim_output_rec_t rec;
        Sim_Output_Write(buf.data(), c.len, fmt, cfg, 1, Sim_Scene_Current(), 1, 1.0, &cache, &rec);
        EXPECT_EQ(rec.mismatches.empty(), c.fits) << (rec.mismatches.empty() ? "" : rec.mismatches[0]);
        for (u32 i = c.len; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5) << i;
    }
}

// In the node's stream-on the first stream's submit also carries what the blocks before CSC2 in
// the pipe queued on the same pool; each stream's entries close its buffer, in order.
TEST_F(IspCsc2, StreamOnSubmitsCarryEarlierBlocksEntriesFirst)
{
    isp_node_t *node = Isp_Node_Of(m_init);
    m_ctx->streamCfg->outputStreamNum = 2;
    m_ctx->streamCfg->stream[1] = Stream(IMAGE_FORMAT_NV12, 1280, 720, 0x60);
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    // Cleared after the initialisation so that only buffers from the stream-on pass are counted.
    Sim_Isp_Test_Journal_Clear();
    ASSERT_EQ(ISP_Node_Pass(node, ISP_PASS_STREAM_ON, 0), 0);
    const auto bufs = Type2();
    ASSERT_EQ(bufs.size(), 2u);
    const u32 planes[2] = {2, 2};
    const u32 ch[2] = {0x83C00620u, 0x83C00680u};
    for (u32 b = 0; b < 2; ++b) {
        const u32 own = 7u + 4u * planes[b];
        // Must come before the subtraction, which would wrap around in size_t if the buffer were
        // shorter than the stream's own 15 entries.
        ASSERT_GE(bufs[b].entries.size(), own);
        const size_t first = bufs[b].entries.size() - own;
        EXPECT_EQ(bufs[b].entries[first].regAddr, 0x83C02170u);
        EXPECT_EQ(bufs[b].entries[first + 7].regAddr, ch[b] + 0x10u);
        // The last entry is the size word of the second channel: 0x30 to the next channel plus
        // offset 0x20.
        EXPECT_EQ(bufs[b].entries.back().regAddr, ch[b] + 0x50u);
        if (b == 1) {
            EXPECT_EQ(first, 0u) << "the second stream's buffer holds its own entries only";
        }
    }
    // VIN's stream-on sequence went out with the first stream's registers.
    EXPECT_GT(bufs[0].entries.size(), 15u);
}

}  // namespace
