// Interrupt events end to end on the simulated board: registration takes the configuration node,
// one subscription serves every camera, the event thread hands each event to the decoder, and the
// subscription follows the cameras that stay registered.
#include <fcntl.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "isp_isr_v4l.h"
#include "isp_uapi.h"
#include "thread_os.h"
#include "v4l2_test_support.h"

namespace {

// An interrupt record whose hardware callback keeps the messages it gets.
struct test_isr {
    // This has to stay the first member: Isr() and Collect() cast between test_isr and isp_isr_t,
    // which works only while head sits at offset 0.
    isp_isr_head_t head;
    std::mutex lock;
    std::vector<isr_msg_t> msgs;
    std::vector<u32> passes;  // the event thread's pass count when each message came
    // Null until a test sets it under lock; while it is null, Collect records 0 as the pass.
    const v4l_core_t *node = nullptr;

    test_isr() : head{} { head.hwCallback = Collect; }
    isp_isr_t *Isr() { return reinterpret_cast<isp_isr_t *>(this); }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return msgs.size();
    }
    // Returns a copy made under the lock, so a test can walk the messages while the event thread
    // may still append.
    std::vector<isr_msg_t> Msgs()
    {
        std::lock_guard<std::mutex> g(lock);
        return msgs;
    }
    std::vector<u32> Passes()
    {
        std::lock_guard<std::mutex> g(lock);
        return passes;
    }
    // Called on the event thread. The message is stored by value, and both vectors grow under one
    // lock hold, so index i in msgs and in passes describes the same event.
    static void Collect(isp_isr_t *isr, isr_msg_t *msg)
    {
        auto *self = reinterpret_cast<test_isr *>(isr);
        std::lock_guard<std::mutex> g(self->lock);
        self->msgs.push_back(*msg);
        self->passes.push_back(self->node != nullptr ? self->node->evtPassNum.load() : 0);
    }
};
static_assert(offsetof(test_isr, head) == 0);

std::vector<sim_video_open_info_t> Config_Opens(void)
{
    std::vector<sim_video_open_info_t> out;
    // The configuration node is recorded as camera -1, so this leaves out the nodes opened for
    // real cameras.
    for (const auto &o : Sim_Test_Video_Opens())
        if (o.camera == -1) out.push_back(o);
    return out;
}

u32 Calls_Of(unsigned long request)
{
    u32 n = 0;
    // Adds one per recorded call with this request, whatever its result. The record runs from the
    // last Sim_Test_Video_Calls_Clear, so clear it first to count a single phase.
    for (const auto &c : Sim_Test_Video_Calls()) n += c.request == request;
    return n;
}

void Post_Sof(u32 ctx, u32 frame)
{
    sim_irq_event_t ev;
    ev.Sof(ctx, frame);
    Sim_Video_Post_Irq(ev);
}

class IsrV4l : public V4l2Test {
protected:
    void TearDown() override
    {
        // Cameras a test left registered are dropped before the base class tears down. A null
        // pNode marks a camera that is not registered, and unregistering that would only return
        // RET_BAD_VALUE.
        for (s32 cam = 0; cam < ISR_V4L_CAMERA_NUM; cam++)
            if (g_isrV4l[cam].pNode != nullptr) ISR_Unregister_V4L_Interrupt(cam);
        V4l2Test::TearDown();
    }
};

}  // namespace

TEST_F(IsrV4l, TwoCamerasShareOneSubscriptionAndGetEveryEventInOrder)
{
    test_isr isr;
    EXPECT_EQ(ISR_Register_V4L_Interrupt(0, isr.Isr()), 0);
    // The camera that sets up the node gets 0; one that joins an existing node gets 2, so callers
    // cannot treat nonzero as failure.
    EXPECT_EQ(ISR_Register_V4L_Interrupt(1, isr.Isr()), 2);
    auto cfg = Config_Opens();
    ASSERT_EQ(cfg.size(), 1u);
    EXPECT_EQ(cfg[0].subscribed, (std::vector<u32>{1, 2, 3}));
    // One call for each of the ids 1, 2 and 3. A second subscription for camera 1 would make it
    // six.
    EXPECT_EQ(Calls_Of(VIDIOC_SUBSCRIBE_EVENT), 3u);
    EXPECT_EQ(g_isrV4l[0].callback, ISR_V4L_Interrupt);
    // Only the subscribing camera's entry holds the callback; the other shares the node but has
    // none, otherwise each event would be decoded twice.
    EXPECT_EQ(g_isrV4l[1].callback, nullptr);
    EXPECT_EQ(g_isrV4l[0].pNode, g_isrV4l[1].pNode);
    // 4294967295 is the configuration node's camera number -1 printed as an unsigned 32-bit value.
    EXPECT_STREQ(g_isrV4l[0].pNode->pEvtThread->name, "v4l_evt_Thread_4294967295");

    constexpr u32 n = 100;
    for (u32 i = 0; i < n; i++) {
        sim_irq_event_t ev;
        // Even i posts a SOF and odd i a SOL that also names its successor: i = 5 gives context 1,
        // frame 5, next context 2, next frame 6.
        if (i % 2 == 0)
            ev.Sof(i % 4, i);
        else
            ev.Sol(i % 4, i, (i + 1) % 4, i + 1);
        // The return value is the number of listeners reached: 1 although two cameras are
        // registered, because they share one subscription.
        ASSERT_EQ(Sim_Video_Post_Irq(ev), 1u);
    }
    ASSERT_TRUE(Wait_Until([&] { return isr.Count() == n; })) << isr.Count();
    auto msgs = isr.Msgs();
    for (u32 i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        const isr_msg_t &m = msgs[i];
        if (i % 2 == 0) {
            EXPECT_EQ(m.msgId, ISP_IRQ_SOF);
            EXPECT_EQ(m.sofId, i % 4);
            EXPECT_EQ(m.sofFrameCnt, i);
        } else {
            EXPECT_EQ(m.msgId, ISP_IRQ_SOL);
            EXPECT_EQ(m.solId, i % 4);
            EXPECT_EQ(m.solFrameCnt, i);
            EXPECT_EQ(m.nxtSolId, (i + 1) % 4);
            EXPECT_EQ(m.nxtSolFrameCnt, i + 1);
        }
        EXPECT_NE(m.timestamp, 0u);
    }
    EXPECT_EQ(Config_Opens()[0].eventOverflows, 0u);
    // The thread's name is logged independently of the registration call, so the log is polled
    // rather than read once.
    EXPECT_TRUE(Wait_Until([&] { return Log_Text().find("v4l_evt_Thread_4294967295") != std::string::npos; }));
}

// A burst posted while the event thread is held between passes is all pending when the next pass
// begins: that pass hands every event over, in order, before it sleeps.
TEST_F(IsrV4l, APassHandlesEveryEventPendingWhenItBeginsInOrder)
{
    test_isr isr;
    ASSERT_EQ(ISR_Register_V4L_Interrupt(0, isr.Isr()), 0);
    v4l_core_t *node = g_isrV4l[0].pNode;
    ASSERT_NE(node, nullptr);
    {
        // Collect reads node on the event thread under this lock, so it is set under the same
        // lock.
        std::lock_guard<std::mutex> g(isr.lock);
        isr.node = node;
    }
    constexpr u32 n = 64;
    // Nothing is drained while the burst is posted, so all of it has to fit in the event FIFO at
    // once.
    static_assert(n <= SIM_VIDEO_EVENT_FIFO);
    // The callback below is a plain function without captures, so its results travel through this
    // struct and the void pointer.
    struct burst {
        u32 posted = 0;
        u32 passBefore = 0;
    } b;
    ISP_Core_V4l_Evt_Exclusive(
        node,
        [](void *arg) {
            auto *b = static_cast<burst *>(arg);
            // Read while the event thread is held, so no pass can begin between this reading and
            // the posts.
            b->passBefore = g_isrV4l[0].pNode->evtPassNum.load();
            for (u32 i = 0; i < n; i++) {
                sim_irq_event_t ev;
                if (i % 3 == 0)
                    ev.Sof(i % 4, i);
                else
                    ev.Sol(i % 4, i, (i + 1) % 4, i + 1);
                b->posted += Sim_Video_Post_Irq(ev);
            }
        },
        &b);
    ASSERT_EQ(b.posted, n);
    ASSERT_TRUE(Wait_Until([&] { return isr.Count() == n; })) << isr.Count();
    auto msgs = isr.Msgs();
    auto passes = isr.Passes();
    for (u32 i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        // If passBefore is 7, all 64 messages must carry pass 8. A thread that took one event per
        // pass would give 8, 9, 10 and so on.
        EXPECT_EQ(passes[i], b.passBefore + 1) << "not handled in the first pass after the burst";
        if (i % 3 == 0) {
            EXPECT_EQ(msgs[i].msgId, ISP_IRQ_SOF);
            EXPECT_EQ(msgs[i].sofFrameCnt, i);
        } else {
            EXPECT_EQ(msgs[i].msgId, ISP_IRQ_SOL);
            EXPECT_EQ(msgs[i].solFrameCnt, i);
        }
    }
    EXPECT_EQ(Config_Opens()[0].eventOverflows, 0u);
}

TEST_F(IsrV4l, TheSubscriptionEndsWithTheLastCameraAndANewRegistrationSubscribesAgain)
{
    test_isr isr;
    ASSERT_EQ(ISR_Register_V4L_Interrupt(0, isr.Isr()), 0);
    ASSERT_EQ(ISR_Register_V4L_Interrupt(1, isr.Isr()), 2);

    EXPECT_EQ(ISR_Unregister_V4L_Interrupt(1), 0);  // not the subscriber
    EXPECT_EQ(Calls_Of(VIDIOC_UNSUBSCRIBE_EVENT), 0u);
    Post_Sof(0, 1);
    // Camera 0 still holds the subscription, so delivery must go on after camera 1 has left.
    ASSERT_TRUE(Wait_Until([&] { return isr.Count() == 1; }));

    EXPECT_EQ(ISR_Unregister_V4L_Interrupt(0), 0);
    EXPECT_EQ(Calls_Of(VIDIOC_UNSUBSCRIBE_EVENT), 3u);
    EXPECT_TRUE(Config_Opens().empty());
    EXPECT_EQ(g_pV4lCoreTbl[0], nullptr);
    EXPECT_EQ(g_isrV4l[0].pNode, nullptr);
    // No polling is needed here: unregistering the last camera waits for the event thread, so the
    // line is already in the log.
    EXPECT_NE(Log_Text().find("wait pEvtThread done"), std::string::npos);
    EXPECT_EQ(Sim_Video_Post_Irq(sim_irq_event_t{}.Sof(0, 2)), 0u);  // nobody listens any more

    // Drops the three earlier subscribe calls, so the count below covers only the new
    // registration.
    Sim_Test_Video_Calls_Clear();
    EXPECT_EQ(ISR_Register_V4L_Interrupt(1, isr.Isr()), 0);
    EXPECT_EQ(Calls_Of(VIDIOC_SUBSCRIBE_EVENT), 3u);
    Post_Sof(0, 3);
    // The record still holds the message for frame 1, so the new event is the second one, at index
    // 1.
    ASSERT_TRUE(Wait_Until([&] { return isr.Count() == 2; }));
    EXPECT_EQ(isr.Msgs()[1].sofFrameCnt, 3u);
    EXPECT_EQ(ISR_Unregister_V4L_Interrupt(1), 0);
}

TEST_F(IsrV4l, WhenTheSubscriberLeavesFirstAnotherCameraTakesTheEventsOver)
{
    // Separate records show which camera's callback received an event.
    test_isr first, second;
    ASSERT_EQ(ISR_Register_V4L_Interrupt(0, first.Isr()), 0);
    ASSERT_EQ(ISR_Register_V4L_Interrupt(5, second.Isr()), 2);
    Post_Sof(0, 1);
    // Frame 1 has to arrive before camera 0 leaves, or it might be delivered to the second record
    // and upset both counts.
    ASSERT_TRUE(Wait_Until([&] { return first.Count() == 1; }));

    EXPECT_EQ(ISR_Unregister_V4L_Interrupt(0), 0);
    EXPECT_EQ(Calls_Of(VIDIOC_UNSUBSCRIBE_EVENT), 0u);
    EXPECT_EQ(g_isrV4l[5].callback, ISR_V4L_Interrupt);
    // The node must point at the new owner's table entry, since the entry of camera 0 has been
    // given up.
    EXPECT_EQ(g_isrV4l[5].pNode->pIsrReg, &g_isrV4l[5]);
    ASSERT_EQ(Config_Opens().size(), 1u);
    for (u32 f = 2; f <= 4; f++) Post_Sof(0, f);
    ASSERT_TRUE(Wait_Until([&] { return second.Count() == 3; })) << second.Count();
    EXPECT_EQ(first.Count(), 1u);
    EXPECT_EQ(second.Msgs()[0].sofFrameCnt, 2u);
    EXPECT_NE(Log_Text().find("camId:0 hands the interrupt events to camId:5"), std::string::npos);

    // A third camera only adds a reference; the last one out ends the subscription.
    EXPECT_EQ(ISR_Register_V4L_Interrupt(2, first.Isr()), 2);
    // Camera 5 owned the events, so they pass to camera 2, which was registered with the first
    // record: frame 5 brings that record from one message to two.
    EXPECT_EQ(ISR_Unregister_V4L_Interrupt(5), 0);
    Post_Sof(0, 5);
    ASSERT_TRUE(Wait_Until([&] { return first.Count() == 2; }));
    EXPECT_EQ(ISR_Unregister_V4L_Interrupt(2), 0);
    EXPECT_TRUE(Config_Opens().empty());
}

TEST_F(IsrV4l, AFailedSubscriptionOfId3LeavesNoThreadAndReturnsItsError)
{
    test_isr isr;
    // The ids are subscribed in the order 1, 2, 3, so failing the third call hits id 3.
    ASSERT_EQ(Sim_Test_Fail_Ioctl(VIDIOC_SUBSCRIBE_EVENT, 3, EIO), 0);
    EXPECT_EQ(ISR_Register_V4L_Interrupt(0, isr.Isr()), -EIO);
    EXPECT_EQ(g_isrV4l[0].pNode, nullptr);
    EXPECT_EQ(g_isrV4l[0].callback, nullptr);
    EXPECT_EQ(g_pV4lCoreTbl[0], nullptr);
    EXPECT_TRUE(Config_Opens().empty());
    std::string log = Log_Text();
    EXPECT_NE(log.find("VIDIOC_SUBSCRIBE_EVENT failed ret(-5) "), std::string::npos);
    // The thread logs its name when it runs; its absence shows that the subscription failed before
    // a thread was started.
    EXPECT_EQ(log.find("v4l_evt_Thread_"), std::string::npos);

    // The next registration starts afresh.
    EXPECT_EQ(ISR_Register_V4L_Interrupt(0, isr.Isr()), 0);
    Post_Sof(1, 9);
    ASSERT_TRUE(Wait_Until([&] { return isr.Count() == 1; }));
    EXPECT_EQ(ISR_Unregister_V4L_Interrupt(0), 0);
}

TEST_F(IsrV4l, AnEventThreadThatCannotStartFailsTheRegistrationAndTakesTheSubscriptionBack)
{
    test_isr isr;
    {
        // Real-time workers fail to start, as on a system out of threads.
        struct rt_fail {
            // The destructor turns the forced failure off when the block ends, so the registration
            // further down can start its thread.
            rt_fail() { Thread_OS_Test_Set_Rt_Mode(THREAD_OS_RT_FORCE_FAIL); }
            ~rt_fail() { Thread_OS_Test_Set_Rt_Mode(THREAD_OS_RT_OFF); }
        } guard;
        EXPECT_EQ(ISR_Register_V4L_Interrupt(0, isr.Isr()), RET_FAILED);
    }
    EXPECT_NE(Log_Text().find("cannot start v4l_evt_Thread_4294967295"), std::string::npos);
    EXPECT_EQ(Calls_Of(VIDIOC_SUBSCRIBE_EVENT), 3u);
    // All three subscriptions had succeeded before the thread failed to start, so each one has to
    // be undone.
    EXPECT_EQ(Calls_Of(VIDIOC_UNSUBSCRIBE_EVENT), 3u);
    EXPECT_EQ(g_isrV4l[0].pNode, nullptr);
    EXPECT_EQ(g_isrV4l[0].callback, nullptr);
    EXPECT_EQ(g_pV4lCoreTbl[0], nullptr);
    EXPECT_TRUE(Config_Opens().empty());

    // Once threads start again, so does a registration.
    EXPECT_EQ(ISR_Register_V4L_Interrupt(0, isr.Isr()), 0);
    Post_Sof(0, 4);
    ASSERT_TRUE(Wait_Until([&] { return isr.Count() == 1; }));
    EXPECT_EQ(ISR_Unregister_V4L_Interrupt(0), 0);
}

TEST_F(IsrV4l, AFailedSubscriptionOfId1IsLoggedAndTheOthersServe)
{
    test_isr isr;
    // Failing the first call hits id 1. Unlike a failure of id 3, this does not fail the
    // registration.
    ASSERT_EQ(Sim_Test_Fail_Ioctl(VIDIOC_SUBSCRIBE_EVENT, 1, EIO), 0);
    EXPECT_EQ(ISR_Register_V4L_Interrupt(0, isr.Isr()), 0);
    EXPECT_EQ(Config_Opens()[0].subscribed, (std::vector<u32>{2, 3}));
    sim_irq_event_t err;
    err.Error(0x20, 0, 0, 0x80000000u, 0);
    Sim_Video_Post_Irq(err);
    // The error event still arrives with only ids 2 and 3 subscribed.
    ASSERT_TRUE(Wait_Until([&] { return isr.Count() == 1; }));
    isr_msg_t m = isr.Msgs()[0];
    EXPECT_EQ(m.msgId, ISP_IRQ_ERROR);
    EXPECT_EQ(m.errOverview, (1ul << 48) | (1ul << 54));
    EXPECT_EQ(m.errDetail[5], 1ul | (1ul << 54));
    EXPECT_EQ(ISR_Unregister_V4L_Interrupt(0), 0);
}

TEST_F(IsrV4l, WithoutAConfigurationNodeRegistrationFailsWithNoDevice)
{
    std::string path = Sim_Test_Video_Path(-1);
    // Makes the first open of the configuration node's path fail; ENODEV is 19, hence the -19 in
    // the log.
    ASSERT_EQ(Sim_Test_Fail_Open(path.c_str(), 1, ENODEV), 0);
    test_isr isr;
    EXPECT_EQ(ISR_Register_V4L_Interrupt(0, isr.Isr()), RET_NO_DEVICE);
    EXPECT_NE(Log_Text().find("camId:0 cannot acquire the v4l2 config node, res = -19"), std::string::npos);
    EXPECT_EQ(g_isrV4l[0].pNode, nullptr);
    EXPECT_EQ(g_pV4lCoreTbl[0], nullptr);
    EXPECT_TRUE(Sim_Test_Open_Descriptors().empty());
}

TEST_F(IsrV4l, BadCamerasAndDoubleRegistrationsAreRefused)
{
    test_isr isr;
    EXPECT_EQ(ISR_Register_V4L_Interrupt(16, isr.Isr()), RET_BAD_VALUE);
    // -1 is the configuration node's own number in the open records, yet it is not accepted as a
    // camera.
    EXPECT_EQ(ISR_Register_V4L_Interrupt(-1, isr.Isr()), RET_BAD_VALUE);
    EXPECT_EQ(ISR_Register_V4L_Interrupt(0, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(ISR_Unregister_V4L_Interrupt(16), RET_BAD_VALUE);
    EXPECT_EQ(ISR_Unregister_V4L_Interrupt(3), RET_BAD_VALUE);  // never registered
    // The refusals come before any node is opened, so no descriptor may be left behind.
    EXPECT_TRUE(Sim_Test_Open_Descriptors().empty());
    ASSERT_EQ(ISR_Register_V4L_Interrupt(0, isr.Isr()), 0);
    EXPECT_EQ(ISR_Register_V4L_Interrupt(0, isr.Isr()), RET_BAD_VALUE);
    // A refused second registration must not take a reference; otherwise the single unregister
    // below would leave the node open.
    EXPECT_EQ(g_isrV4l[0].pNode->refCount, 1u);
    EXPECT_EQ(ISR_Unregister_V4L_Interrupt(0), 0);
    EXPECT_TRUE(Config_Opens().empty());
}
