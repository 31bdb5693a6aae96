// The frame ring: slots by frame number, acquire and return, neighbour links, destruction with
// records in use, camera range checks, and an interrupt-thread acquire racing the request thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame_ctrl.h"
#include "log.h"
#include "test_text.h"

namespace {

// A camera's ring made fresh for each case, the MGR group's lines (VERB and below) in "frame.log".
class FrameRing : public ::testing::Test {
protected:
    // A fatal assertion here makes gtest skip the test body, so the tests can take a ring for
    // camera 3 as given.
    void SetUp() override
    {
        // The mask gives each log group four bits, so the MGR group's value 6 is shifted left by
        // four times the group's index.
        Log_To_Test_File("frame.log", 0x4ul | (0x6ul << (4 * LOG_MGR)));
        ops = Get_Frame_Ctrl_Ops();
        ASSERT_EQ(ops->Initial_Frame_Ctrl(cam), 0);
    }
    void TearDown() override
    {
        // All camera numbers are tried, not just cam, because a test may open a second ring. A
        // null init context means that the camera has no ring, which also covers tests that
        // destroyed theirs.
        for (u32 c = 0; c < FRAME_CAM_NUM; c++) {
            if (ops->Get_Frame_Init_Data(c) == nullptr) continue;
            // Destroy refuses a ring with a record still in use, so the reflush has to come first
            // to free whatever the test left held.
            EXPECT_EQ(ops->Reflush_Frame_Ctrl(c), 0);
            EXPECT_EQ(ops->Destroy_Frame_Ctrl(c), 0);
        }
        Log_Test_Reset();
    }
    static std::string Log_Text() { return Log_File_Text("frame.log"); }

    frame_ctrl_ops_t *ops = nullptr;
    // The expected log lines spell this number out (CID:3, camId 3), so a change here has to be
    // made in those strings as well.
    u32 cam = 3;
};

}  // namespace

TEST_F(FrameRing, FrameWhoseSlotIsHeldByAnotherFrameGetsNoRecord)
{
    frame_data_t *two = ops->Acquire_Frame_Data(cam, 2);
    ASSERT_NE(two, nullptr);
    // A frame's slot is its number modulo the ring size of 128, and 130 % 128 = 2. The newcomer is
    // turned away rather than pushing out the holder, and the log names both frames.
    EXPECT_EQ(ops->Acquire_Frame_Data(cam, 130), nullptr);
    EXPECT_NE(Log_Text().find("CID:3 acquired frame failed 130 - 2\n"), std::string::npos);
    // The holder is untouched.
    EXPECT_EQ(two->frameNum.load(), 2u);
    EXPECT_EQ(two->isHolded.load(), 1);
    // Once frame 2 is returned, frame 130 takes the slot.
    EXPECT_EQ(ops->Returns_Frame_Data(cam, 2), 0);
    frame_data_t *late = ops->Acquire_Frame_Data(cam, 130);
    // Getting the same address back shows that the slot itself was reused.
    EXPECT_EQ(late, two);
    EXPECT_EQ(late->frameNum.load(), 130u);
}

TEST_F(FrameRing, SecondAcquireReturnsTheSameFilledRecord)
{
    frame_data_t *first = ops->Acquire_Frame_Data(cam, 7);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->isHolded.load(), 1);
    EXPECT_EQ(first->camId, cam);
    EXPECT_EQ(first->frameNum.load(), 7u);
    EXPECT_EQ(first->pInitData, ops->Get_Frame_Init_Data(cam));
    first->allDone = 1;  // what a holder wrote survives a second acquire
    // An acquire of a frame that is already held only looks the record up. If it filled the record
    // again, the flag set above would be lost.
    EXPECT_EQ(ops->Acquire_Frame_Data(cam, 7), first);
    EXPECT_EQ(first->allDone, 1);
    EXPECT_NE(Log_Text().find("CID:3 acquired frame success 7\n"), std::string::npos);
}

// After a return, acquiring the same number hands back the same record with its number intact but
// without filling it. Callers therefore can't take a non-null result as proof that the record is
// held; isHolded tells them.
TEST_F(FrameRing, ReturnedFrameComesBackClearedNotInUseWithoutContext)
{
    frame_data_t *p = ops->Acquire_Frame_Data(cam, 9);
    ASSERT_NE(p, nullptr);
    // The marks are spread over arrays, a nested request and a pointer, so a clear that covered
    // just part of the record would be noticed.
    p->sensorGain[2] = 4096;
    p->ispExeDone = 1;
    p->request.frameNum = 9;
    p->request.outputStreamNum = 2;
    p->errWord[11] = ~0ul;
    // The pointer is only a non-null mark, and the test never follows it.
    p->pDqBuf[6] = reinterpret_cast<stream_buf_t *>(p);
    ASSERT_EQ(ops->Returns_Frame_Data(cam, 9), 0);
    EXPECT_NE(Log_Text().find("CID 3: reset frame success 9"), std::string::npos);

    frame_data_t *again = ops->Acquire_Frame_Data(cam, 9);
    ASSERT_EQ(again, p);
    EXPECT_EQ(again->isHolded.load(), 0);
    EXPECT_EQ(again->frameNum.load(), 9u);
    EXPECT_EQ(again->pInitData, nullptr);
    // The fixture's camera is 3, so a 0 here tells a cleared record from one that was filled
    // again.
    EXPECT_EQ(again->camId, 0u);
    EXPECT_EQ(again->sensorGain[2], 0u);
    EXPECT_EQ(again->ispExeDone, 0);
    EXPECT_EQ(again->request.outputStreamNum, 0u);
    EXPECT_EQ(again->errWord[11], 0u);
    EXPECT_EQ(again->pDqBuf[6], nullptr);
    for (frame_data_t *n : again->pNeighbour) EXPECT_EQ(n, nullptr);
    // Not in use: returning it once more is refused.
    EXPECT_EQ(ops->Returns_Frame_Data(cam, 9), RET_BAD_VALUE);
}

TEST_F(FrameRing, ReturnOfAFrameThatIsNotHeldIsRefused)
{
    ASSERT_NE(ops->Acquire_Frame_Data(cam, 4), nullptr);
    // The expected lines give the frame asked for, the number found in its slot in brackets, and
    // the held flag. Slot 5 still has number 0, while 132 % 128 = 4 lands on the slot that frame 4
    // holds.
    struct Case {
        u32 frame;
        const char *line;
    } cases[] = {
        {5, "CID 3: bypass return frame 5 (0), isHolded 0"},      // never acquired
        {132, "CID 3: bypass return frame 132 (4), isHolded 1"},  // the slot holds frame 4
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(ops->Returns_Frame_Data(cam, c.frame), RET_BAD_VALUE);
        EXPECT_NE(Log_Text().find(c.line), std::string::npos);
    }
    // Frame 4 can still be returned, so the refused return of 132 did not release the slot they
    // share.
    EXPECT_EQ(ops->Returns_Frame_Data(cam, 4), 0);
    EXPECT_EQ(ops->Returns_Frame_Data(5, 4), RET_BAD_VALUE);  // camera without a ring
}

TEST_F(FrameRing, FrameZeroOfAFreshOrReflushedRingIsTheUnfilledSlotZero)
{
    // The second pass runs on the ring that the first one reflushed, so the same checks show that
    // a reflush brings back the fresh state.
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass == 0 ? "fresh" : "reflushed");
        frame_data_t *zero = ops->Acquire_Frame_Data(cam, 0);
        ASSERT_NE(zero, nullptr);
        EXPECT_EQ(zero->isHolded.load(), 0);
        EXPECT_EQ(zero->pInitData, nullptr);
        EXPECT_EQ(ops->Returns_Frame_Data(cam, 0), RET_BAD_VALUE);
        // 128 % 128 = 0, so this is slot 0 again. The number differs from the slot's 0, and this
        // time the record is filled and held.
        frame_data_t *f128 = ops->Acquire_Frame_Data(cam, 128);
        ASSERT_EQ(f128, zero);
        EXPECT_EQ(f128->isHolded.load(), 1);
        EXPECT_EQ(f128->frameNum.load(), 128u);
        EXPECT_EQ(f128->pInitData, ops->Get_Frame_Init_Data(cam));
        ASSERT_NE(ops->Acquire_Frame_Data(cam, 77), nullptr);
        ASSERT_EQ(ops->Reflush_Frame_Ctrl(cam), 0);
        // Reflush frees held records and forgets their frame numbers.
        EXPECT_EQ(f128->isHolded.load(), 0);
        // The number has to go back to 0 for the next pass to find slot 0 unfilled under frame 0.
        EXPECT_EQ(f128->frameNum.load(), 0u);
    }
}

TEST_F(FrameRing, NeighboursAreTheFramesAStepApart)
{
    struct Case {
        u32 step;
        u32 frame;
        // Link 0 is the frame itself, links 1 to 4 go back one step each, and link 5 is one step
        // ahead. With step 2, frame 10 links to 10, 8, 6, 4, 2 and 12.
        u32 expect[FRAME_NEIGHBOUR_NUM];
    } cases[] = {
        {2, 10, {10, 8, 6, 4, 2, 12}},
        {1, 2, {2, 1, 0, 4294967295u, 4294967294u, 3}},   // below zero wraps to the ring's end
        {0, 20, {20, 19, 18, 17, 16, 21}},                 // no step set yet: consecutive frames
        {4, 4294967295u, {4294967295u, 4294967291u, 4294967287u, 4294967283u, 4294967279u, 3}},
        {16, 300, {300, 284, 268, 252, 236, 316}},
    };
    frame_init_data_t *init = ops->Get_Frame_Init_Data(cam);
    ASSERT_NE(init, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << " frame " << c.frame);
        // The step must be in place before the acquire, since the links are checked on the record
        // as the acquire hands it out.
        init->frameStep = c.step;
        frame_data_t *p = ops->Acquire_Frame_Data(cam, c.frame);
        ASSERT_NE(p, nullptr);
        // The records lie in one array, so stepping back by the slot number gives slot 0. Frame
        // 300 is in slot 300 % 128 = 44.
        frame_data_t *base = p - (c.frame % FRAME_RING_SIZE);
        for (u32 i = 0; i < FRAME_NEIGHBOUR_NUM; i++) {
            // The 32-bit wrap agrees with the ring because 128 divides 2^32: one below frame 0 is
            // 4294967295, which falls in slot 127, the last one.
            EXPECT_EQ(p->pNeighbour[i], base + c.expect[i] % FRAME_RING_SIZE) << "link " << i;
        }
        ASSERT_EQ(ops->Returns_Frame_Data(cam, c.frame), 0);
    }
}

TEST_F(FrameRing, DestroyWithARecordInUseFailsAndKeepsTheRing)
{
    frame_data_t *p = ops->Acquire_Frame_Data(cam, 5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ops->Destroy_Frame_Ctrl(cam), RET_BAD_VALUE);
    EXPECT_NE(Log_Text().find("camId 3, i 5 hold"), std::string::npos);
    // The ring is still there and the record still held.
    EXPECT_NE(ops->Get_Frame_Init_Data(cam), nullptr);
    EXPECT_EQ(ops->Acquire_Frame_Data(cam, 5), p);
    // A camera that already has a ring can't be initialised again, so the failed destroy must not
    // have left it half torn down.
    EXPECT_EQ(ops->Initial_Frame_Ctrl(cam), RET_BAD_VALUE);

    ASSERT_EQ(ops->Returns_Frame_Data(cam, 5), 0);
    EXPECT_EQ(ops->Destroy_Frame_Ctrl(cam), 0);
    EXPECT_EQ(ops->Get_Frame_Init_Data(cam), nullptr);
    EXPECT_NE(Log_Text().find("Frame context is not used 3"), std::string::npos);
    EXPECT_EQ(ops->Acquire_Frame_Data(cam, 5), nullptr);
    EXPECT_NE(Log_Text().find("Frame context is not used 3:5 = isused: 0"), std::string::npos);
    EXPECT_EQ(ops->Destroy_Frame_Ctrl(cam), RET_BAD_VALUE);
    // The error code is printed as an unsigned 32-bit number: 4294967274 is 2^32 - 22, that is
    // -22.
    EXPECT_NE(Log_Text().find("err! ret = 4294967274"), std::string::npos);
    // A valid camera without a ring gets an error back from reflush, whereas a camera number out
    // of range stops the program.
    EXPECT_EQ(ops->Reflush_Frame_Ctrl(cam), RET_BAD_VALUE);
}

TEST_F(FrameRing, InitialClearsTheNodeContextOfANewRing)
{
    frame_init_data_t *init = ops->Get_Frame_Init_Data(cam);
    ASSERT_NE(init, nullptr);
    init->frameStep = 3;
    init->maxSenGain = 99;
    init->pIspNode = init;
    ASSERT_EQ(ops->Destroy_Frame_Ctrl(cam), 0);
    ASSERT_EQ(ops->Initial_Frame_Ctrl(cam), 0);
    // The new ring has its context at the same address as the old one, so values from before would
    // show through if Initial did not clear them.
    EXPECT_EQ(ops->Get_Frame_Init_Data(cam), init);
    EXPECT_EQ(init->frameStep, 0u);
    EXPECT_EQ(init->maxSenGain, 0u);
    EXPECT_EQ(init->pIspNode, nullptr);
}

TEST_F(FrameRing, RingsOfCamerasAreSeparate)
{
    // Camera 15 is the highest valid number, so this covers the upper edge of the range too.
    ASSERT_EQ(ops->Initial_Frame_Ctrl(15), 0);
    frame_data_t *a = ops->Acquire_Frame_Data(cam, 2);
    // Frames 2 and 130 both belong in slot 2. In a shared ring the second acquire would be
    // refused, so two held records prove that the rings are separate.
    frame_data_t *b = ops->Acquire_Frame_Data(15, 130);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(b->camId, 15u);
    EXPECT_EQ(b->pInitData, ops->Get_Frame_Init_Data(15));
    // Camera 3's slot 2 holds frame 2, so frame 130 is unknown there although camera 15 holds it.
    EXPECT_EQ(ops->Returns_Frame_Data(cam, 130), RET_BAD_VALUE);
    EXPECT_EQ(ops->Returns_Frame_Data(15, 130), 0);
    EXPECT_EQ(ops->Returns_Frame_Data(cam, 2), 0);
}

TEST_F(FrameRing, CameraOutOfRangeIsRefusedByEveryOperationButReflush)
{
    // 16 is the first number past the range, and 0xFFFFFFFF is what -1 becomes as an unsigned
    // value.
    for (u32 bad : {16u, 17u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ops->Initial_Frame_Ctrl(bad), RET_BAD_VALUE);
        EXPECT_EQ(ops->Get_Frame_Init_Data(bad), nullptr);
        EXPECT_EQ(ops->Acquire_Frame_Data(bad, 1), nullptr);
        EXPECT_EQ(ops->Returns_Frame_Data(bad, 1), RET_BAD_VALUE);
        EXPECT_EQ(ops->Destroy_Frame_Ctrl(bad), RET_BAD_VALUE);
    }
}

TEST_F(FrameRing, ReflushOfACameraOutOfRangeStopsTheProgram)
{
    // In this style gtest starts the test program anew for the dying statement, so SetUp runs
    // again in the child and builds the ring there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The camera limit stands in the assertion text with its double brackets, and the backslashes
    // keep the regular expression from reading them as groups.
    EXPECT_DEATH(ops->Reflush_Frame_Ctrl(16), "Assertion `camId < \\(\\(16\\)\\)' failed");
}

TEST_F(FrameRing, DumpingListsTheHeldRecords)
{
    // Frame 130 sits in slot 2, so its dump line shows that the index and the frame number are
    // reported separately.
    ASSERT_NE(ops->Acquire_Frame_Data(cam, 130), nullptr);
    ASSERT_NE(ops->Acquire_Frame_Data(cam, 6), nullptr);
    ASSERT_NE(ops->Acquire_Frame_Data(cam, 1), nullptr);
    ASSERT_EQ(ops->Returns_Frame_Data(cam, 1), 0);
    EXPECT_EQ(ops->Dumping_Frame_Ctrl(), 0);
    std::string text = Log_Text();
    EXPECT_NE(text.find("Holded frameidx 2, framenum 130"), std::string::npos);
    EXPECT_NE(text.find("Holded frameidx 6, framenum 6"), std::string::npos);
    // The comma keeps index 1 from matching a longer index such as 12.
    EXPECT_EQ(text.find("Holded frameidx 1,"), std::string::npos);
}

// The request thread acquires each pipe frame and returns the one five frames back, as the pipeline
// does; the interrupt thread meanwhile acquires the next frame for frame-error notices. Every pipe
// frame must be acquired, every return must succeed, and ThreadSanitizer must see no race.
TEST_F(FrameRing, InterruptAcquireRacesTheRequestThreadSafely)
{
    constexpr u32 k_frames = 20000;
    // The limit keeps a late notice from blocking the pipe. If a notice for frame 10 acted only
    // after frame 138 had come and gone, it would hold slot 10 against frame 266.
    constexpr u32 k_maxLead = 64;  // the request thread stays within this many frames of the notices
    std::atomic<u32> pipe{0};
    std::atomic<u32> noticeSeen{0};
    std::atomic<bool> done{false};
    std::atomic<u32> badNotices{0};
    // Frame 0 of the fresh ring is slot 0's record, handed out without being filled.
    frame_data_t *base = ops->Acquire_Frame_Data(cam, 0);
    ASSERT_NE(base, nullptr);

    std::thread isr([&] {
        while (!done.load()) {
            u32 f = pipe.load() + 1;
            frame_data_t *p = ops->Acquire_Frame_Data(cam, f);
            // A null result is let through; what counts as bad is a record from a slot other than
            // the frame's own.
            if (p != nullptr && p != base + f % FRAME_RING_SIZE) badNotices++;
            // Stored after the acquire, so the request thread measures its lead against finished
            // notices.
            noticeSeen.store(f);
        }
    });
    // Only the request thread touches these counters, so they can be plain, unlike badNotices.
    u32 failedAcquires = 0, failedReturns = 0;
    for (u32 f = 1; f <= k_frames; f++) {
        while (f > noticeSeen.load() + k_maxLead) std::this_thread::yield();
        // Publishing f first lets the notice thread go on to f + 1, the very frame this loop asks
        // for next, so both threads can meet on one record.
        pipe.store(f);
        frame_data_t *p = ops->Acquire_Frame_Data(cam, f);
        if (p == nullptr) {
            failedAcquires++;
            continue;
        }
        p->request.frameNum = f;  // the holder's plain fields
        // Returns start with frame 6 giving back frame 1, which leaves five pipe frames held after
        // each pass.
        if (f > 5 && ops->Returns_Frame_Data(cam, f - 5) != 0) failedReturns++;
    }
    done.store(true);
    // The join comes before the checks and the reflush, so no acquire can take a record while the
    // ring is being emptied.
    isr.join();
    EXPECT_EQ(failedAcquires, 0u);
    EXPECT_EQ(failedReturns, 0u);
    EXPECT_EQ(badNotices.load(), 0u);
    // Release whatever the notices still hold ahead of the pipe.
    EXPECT_EQ(ops->Reflush_Frame_Ctrl(cam), 0);
}
