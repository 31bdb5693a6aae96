// Software timers: the request worker, the alarm walk tick by tick, the dispatch thread, and the
// end of "Timer_Thread" with the last timer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os_test_support.h"
#include "test_threads.h"
#include "timer_os.h"

namespace {

using namespace std::chrono_literals;

const char kEuploidError[] = "Error! intervalUs must be euploid number of minIntervalUs ";

// One timer's record of its callbacks.
struct Fire {
    std::atomic<int> n{0};
    std::vector<u32> ticks;  // tickUs at each call; read only after the timer stopped or when ticking by hand
    std::atomic<int> offDispatch{0};
    std::atomic<int> onTimerThread{0};
    bool stopFromCallback = false;
    timer_os_entry_t entry{};
};

void Fire_Callback(void *arg)
{
    auto *f = static_cast<Fire *>(arg);
    f->ticks.push_back(g_timer.tickUs);
    f->n++;
}

// Does what a signal handler must not: allocates, locks, logs; and notes which thread it runs on.
void Heavy_Callback(void *arg)
{
    static std::mutex callbackLock;
    auto *f = static_cast<Fire *>(arg);
    std::lock_guard<std::mutex> guard(callbackLock);
    void *block = Mem_OS_Malloc(64);
    LOG_INFO(LOG_UTILS, "timer callback %d", f->n.load());
    Mem_OS_Free(&block);
    u32 tid = static_cast<u32>(gettid());
    if (tid != g_timer.dispatchTid.load()) f->offDispatch++;
    thread_os_t *worker = g_timer.pThread;
    if (worker != nullptr && worker->threadId.load() == tid) f->onTimerThread++;
    if (f->stopFromCallback) {
        f->stopFromCallback = false;
        Timer_OS_Stop(&f->entry);  // refused: it would wait on its own lock
    }
    f->n++;
}

void Init(Fire &f, u32 intervalUs, timer_os_callback_t cb = Fire_Callback)
{
    f.entry.callback = cb;
    f.entry.intervalUs = intervalUs;
    f.entry.pArg = &f;
}

bool Sigalrm_Is_Default()
{
    struct sigaction current;
    sigaction(SIGALRM, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

bool Alarm_Is_Stopped()
{
    struct itimerval value;
    getitimer(ITIMER_REAL, &value);
    return value.it_value.tv_sec == 0 && value.it_value.tv_usec == 0 && value.it_interval.tv_sec == 0 &&
           value.it_interval.tv_usec == 0;
}

bool Timers_Registered(u32 n)
{
    return Wait_Until([n] { return Timer_OS_Test_State().timerNum == n; });
}

class Timer : public OsLogTest {
protected:
    void SetUp() override
    {
        OsLogTest::SetUp();
        Timer_OS_Test_Reset();
        // A first thread makes any runtime helper thread (ThreadSanitizer's) exist before counting.
        std::atomic<unsigned> tid{0};
        std::thread([&] { tid = static_cast<unsigned>(gettid()); }).join();
        ASSERT_TRUE(Task_Gone(tid.load()));
        tasksBefore = Firmware_Threads();
    }
    void TearDown() override
    {
        Timer_OS_Test_Reset();
        OsLogTest::TearDown();
    }
    // Everything the last stop must leave behind.
    void Expect_Idle()
    {
        EXPECT_EQ(g_timer.pThread, nullptr);
        EXPECT_EQ(g_timer.dispatchTid.load(), 0u);
        EXPECT_EQ(g_timer.pTimerList, nullptr);
        EXPECT_TRUE(Sigalrm_Is_Default());
        EXPECT_TRUE(Alarm_Is_Stopped());
        EXPECT_TRUE(Wait_Until([&] { return Firmware_Threads() == tasksBefore; }))
            << Firmware_Threads() << " threads, " << tasksBefore << " before: a timer thread outlived the last timer";
        timer_os_test_state_t s = Timer_OS_Test_State();
        EXPECT_EQ(s.timerNum, 0u);
        EXPECT_EQ(s.minIntervalUs, 0u);
        EXPECT_EQ(s.maxIntervalUs, 0u);
        EXPECT_EQ(s.tickUs, 0u);
    }
    unsigned tasksBefore = 0;
};

}  // namespace

// Ticks driven by hand (no alarm armed): which timers fire at which tickUs, and where tickUs wraps.
TEST_F(Timer, WalkFiresEachTimerWhenItsIntervalDividesTheElapsedTime)
{
    struct Case {
        const char *name;
        std::vector<u32> intervals;
        std::vector<u32> tickAfter;               // tickUs after each tick (0 = wrapped)
        std::vector<std::vector<u32>> fireTicks;  // per timer, tickUs of each call
        u32 maxUs;
        bool euploidError;
    } cases[] = {
        {"one 1000 us timer", {1000}, {0, 0, 0}, {{1000, 1000, 1000}}, 1000, false},
        {"100 + 300 us", {100, 300}, {100, 200, 0, 100, 200, 0}, {{100, 200, 300, 100, 200, 300}, {300, 300}}, 300,
         false},
        // Wraps at the largest interval, not the common multiple: the 200 us timer fires once per 300 us.
        {"100 + 200 + 300 us",
         {100, 200, 300},
         {100, 200, 0, 100, 200, 0},
         {{100, 200, 300, 100, 200, 300}, {200, 200}, {300, 300}},
         300,
         false},
        // Registered all the same, never fires: tickUs runs 100, 200, 300 and restarts.
        {"250 beside 100 us", {100, 250}, {100, 200, 0, 100, 200, 0}, {{100, 200, 300, 100, 200, 300}, {}}, 250, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        size_t errorsBefore = Count_Of(Log_Text(), kEuploidError);
        Timer_OS_Test_Set_Manual(1);
        std::vector<Fire> fires(c.intervals.size());
        for (size_t i = 0; i < fires.size(); i++) {
            Init(fires[i], c.intervals[i]);
            Timer_OS_Start(&fires[i].entry);
        }
        ASSERT_TRUE(Timers_Registered(static_cast<u32>(fires.size())));
        timer_os_test_state_t s = Timer_OS_Test_State();
        EXPECT_EQ(s.minIntervalUs, c.intervals[0]);
        EXPECT_EQ(s.maxIntervalUs, c.maxUs);
        EXPECT_EQ(s.alarmUs, c.intervals[0]);  // the failing start leaves the alarm as it was

        std::vector<u32> tickAfter;
        for (size_t i = 0; i < c.tickAfter.size(); i++) tickAfter.push_back(Timer_OS_Test_Tick());
        EXPECT_EQ(tickAfter, c.tickAfter);
        for (size_t i = 0; i < fires.size(); i++) EXPECT_EQ(fires[i].ticks, c.fireTicks[i]) << "timer " << i;

        std::string log = Log_Text();
        EXPECT_EQ(Count_Of(log, kEuploidError) - errorsBefore, c.euploidError ? 1u : 0u);
        if (c.euploidError) {
            EXPECT_EQ(Count_Of(log, std::string(kEuploidError) + "100\n"), 1u);
        }
        for (auto &f : fires) Timer_OS_Stop(&f.entry);
        Expect_Idle();
    }
}

TEST_F(Timer, StoppingTheShortTimerLeavesTheLongOneFiringAtItsInterval)
{
    Timer_OS_Test_Set_Manual(1);
    Fire a, b;
    Init(a, 100);
    Init(b, 300);
    Timer_OS_Start(&a.entry);
    Timer_OS_Start(&b.entry);
    ASSERT_TRUE(Timers_Registered(2));
    for (int i = 0; i < 3; i++) Timer_OS_Test_Tick();
    ASSERT_EQ(Timer_OS_Test_State().tickUs, 0u);

    Timer_OS_Stop(&a.entry);
    ASSERT_TRUE(Timers_Registered(1));
    timer_os_test_state_t s = Timer_OS_Test_State();
    EXPECT_EQ(s.minIntervalUs, 300u);
    EXPECT_EQ(s.maxIntervalUs, 300u);
    EXPECT_EQ(s.alarmUs, 300u);
    EXPECT_NE(g_timer.pThread, nullptr);
    int aBefore = a.n.load();
    for (int i = 0; i < 3; i++) EXPECT_EQ(Timer_OS_Test_Tick(), 0u);
    EXPECT_EQ(a.n.load(), aBefore);
    EXPECT_EQ(b.ticks, (std::vector<u32>{300, 300, 300, 300}));
    Timer_OS_Stop(&b.entry);
    Expect_Idle();
}

// Requests queue up faster than the worker serves them: a stop never overtakes its own start.
TEST_F(Timer, QueuedStopWaitsForTheStartOfTheSameTimer)
{
    Timer_OS_Test_Set_Manual(1);
    Fire a, b, c;
    Init(a, 100);
    Init(b, 100);
    Init(c, 100);
    Timer_OS_Start(&c.entry);
    ASSERT_TRUE(Timers_Registered(1));
    thread_os_t *worker = g_timer.pThread;
    ASSERT_NE(worker, nullptr);

    // Hold the worker off and queue start B, start A, stop A, then run its passes by hand.
    Mutex_OS_Lock(worker->pLoopLock);
    Thread_OS_Msg_Enqueue(worker, &b.entry, 0);
    Thread_OS_Msg_Enqueue(worker, &a.entry, 0);
    Thread_OS_Msg_Enqueue(worker, &a.entry, 1);
    Timer_OS_Thread(&g_timer, nullptr);  // start B; stop A waits: A is not registered yet
    EXPECT_EQ(Timer_OS_Test_State().timerNum, 2u);
    EXPECT_EQ(Thread_OS_Msg_Length(worker, 1), 1u);
    Timer_OS_Thread(&g_timer, nullptr);  // start A, stop A
    EXPECT_EQ(Timer_OS_Test_State().timerNum, 2u);
    EXPECT_EQ(Thread_OS_Msg_Length(worker, 0), 0u);
    EXPECT_EQ(Thread_OS_Msg_Length(worker, 1), 0u);
    Mutex_OS_Unlock(worker->pLoopLock);

    Timer_OS_Test_Tick();
    Timer_OS_Test_Tick();
    EXPECT_EQ(a.n.load(), 0);
    EXPECT_EQ(b.n.load(), 2);
    EXPECT_EQ(c.n.load(), 2);
    // C is the only timer its callers started: its stop ends everything, B included.
    Timer_OS_Stop(&c.entry);
    Expect_Idle();
}

TEST_F(Timer, CallbacksRunOnTheDispatchThreadWhereTheyMayLockAllocateAndLog)
{
    Fire f;
    Init(f, 2000, Heavy_Callback);
    Timer_OS_Start(&f.entry);
    ASSERT_TRUE(Wait_Until([&] { return f.n.load() >= 10; }));
    EXPECT_EQ(Timer_OS_Test_State().alarmUs, 2000u);
    thread_os_t *worker = g_timer.pThread;
    ASSERT_NE(worker, nullptr);
    EXPECT_NE(g_timer.dispatchTid.load(), 0u);
    EXPECT_NE(g_timer.dispatchTid.load(), worker->threadId.load());
    EXPECT_NE(g_timer.dispatchTid.load(), static_cast<u32>(gettid()));
    Timer_OS_Stop(&f.entry);
    EXPECT_EQ(f.offDispatch.load(), 0);
    EXPECT_EQ(f.onTimerThread.load(), 0);
    EXPECT_GE(Count_Of(Log_Text(), "timer callback"), 10u);
    Expect_Idle();
}

// A callback cannot stop a timer (it would wait for itself): refused with an error, nothing hangs.
TEST_F(Timer, RequestFromACallbackIsRefused)
{
    Fire f;
    Init(f, 2000, Heavy_Callback);
    f.stopFromCallback = true;
    Timer_OS_Start(&f.entry);
    ASSERT_TRUE(Wait_Until([&] { return f.n.load() >= 5; }));
    EXPECT_EQ(Timer_OS_Test_State().timerNum, 1u);
    Timer_OS_Stop(&f.entry);
    EXPECT_EQ(Count_Of(Log_Text(), "Error! res = -22"), 1u);
    Expect_Idle();
}

TEST_F(Timer, StopOfOneOfTwoTimersKeepsTheOtherFiring)
{
    Fire a, b;
    Init(a, 2000);
    Init(b, 4000);
    // Back to back: the stop may arrive before either start is served.
    Timer_OS_Start(&a.entry);
    Timer_OS_Start(&b.entry);
    Timer_OS_Stop(&a.entry);
    ASSERT_NE(g_timer.pThread, nullptr);
    ASSERT_TRUE(Timers_Registered(1));
    int aAfterStop = a.n.load();
    int bNow = b.n.load();
    ASSERT_TRUE(Wait_Until([&] { return b.n.load() >= bNow + 5; }));
    EXPECT_EQ(Timer_OS_Test_State().alarmUs, 4000u);
    Timer_OS_Stop(&b.entry);
    EXPECT_EQ(a.n.load(), aAfterStop);
    Expect_Idle();
}

TEST_F(Timer, StopOfATimerNeverStartedLeavesTheRunningOnesFiring)
{
    Fire a, stranger;
    Init(a, 2000);
    Init(stranger, 2000);
    Timer_OS_Start(&a.entry);
    ASSERT_TRUE(Timers_Registered(1));
    Timer_OS_Stop(&stranger.entry);
    Timer_OS_Stop(&stranger.entry);
    ASSERT_NE(g_timer.pThread, nullptr) << "a stop of an unknown entry ended the worker";
    int before = a.n.load();
    ASSERT_TRUE(Wait_Until([&] { return a.n.load() >= before + 5; }));
    EXPECT_EQ(Timer_OS_Test_State().timerNum, 1u);
    EXPECT_EQ(stranger.n.load(), 0);
    EXPECT_EQ(Count_Of(Log_Text(), "is not running"), 2u);
    Timer_OS_Stop(&a.entry);
    Expect_Idle();
}

TEST_F(Timer, LastStopEndsTimerThreadAndRestoresTheDefaultSigalrm)
{
    Fire a;
    Init(a, 2000);
    {
        SCOPED_TRACE("stopped before its start was served");
        Timer_OS_Start(&a.entry);
        Timer_OS_Stop(&a.entry);
        Expect_Idle();
    }
    {
        SCOPED_TRACE("stopped while firing; a new start brings a new worker");
        Timer_OS_Start(&a.entry);
        ASSERT_NE(g_timer.pThread, nullptr);
        int before = a.n.load();
        ASSERT_TRUE(Wait_Until([&] { return a.n.load() >= before + 5; }));
        u32 workerTid = g_timer.pThread->threadId.load();
        u32 dispatchTid = g_timer.dispatchTid.load();
        EXPECT_FALSE(Sigalrm_Is_Default());
        EXPECT_FALSE(Alarm_Is_Stopped());
        Timer_OS_Stop(&a.entry);
        Expect_Idle();
        EXPECT_TRUE(Task_Gone(workerTid));
        EXPECT_TRUE(Task_Gone(dispatchTid));
    }
    EXPECT_EQ(Count_Of(Log_Text(), "Timer_Thread started"), 2u);
    EXPECT_EQ(Count_Of(Log_Text(), "Timer_Thread exited"), 2u);
}

TEST_F(Timer, BadEntriesAreRefusedAndStopsWithoutTimersIgnored)
{
    Fire zero, noCallback;
    Init(zero, 0);
    Init(noCallback, 1000, nullptr);
    Timer_OS_Start(nullptr);
    Timer_OS_Start(&zero.entry);
    Timer_OS_Start(&noCallback.entry);
    EXPECT_EQ(g_timer.pThread, nullptr);
    Timer_OS_Stop(&zero.entry);  // no worker: nothing
    Timer_OS_Stop(nullptr);
    EXPECT_EQ(Count_Of(Log_Text(), "Error! res = -22"), 4u);
    Expect_Idle();
}
