// Worker threads: counted triggers, jobs under the loop lock, polling, queues, signal masks,
// real-time creation and its refusal or failure.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os_test_support.h"
#include "test_build.h"
#include "thread_os.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

thread_os_params_t Params(const char *name, thread_os_loop_func_t loop, void *ctx, u8 isTrigger)
{
    thread_os_params_t p;
    memset(&p, 0, sizeof(p));
    strncpy(p.name, name, sizeof(p.name) - 1);
    p.loopFunc = loop;
    p.isTrigger = isTrigger;
    p.pContext = ctx;
    p.maskAlrm = 1;
    return p;
}

u32 Pending_Of(thread_os_t *t)
{
    Mutex_OS_Lock(t->pPendLock);
    u32 n = t->pendingNum;
    Mutex_OS_Unlock(t->pPendLock);
    return n;
}

// Records every pass; a closed gate holds the worker inside its pass.
struct Probe {
    std::mutex m;
    std::condition_variable cv;
    bool gateOpen = true;
    int entered = 0;
    int passes = 0;
    std::vector<void *> data;
    std::vector<Clock::time_point> starts, ends;
    std::vector<pid_t> tids;
    int policy = -1;
    int priority = -1;
    s32 result = 0;

    bool Wait(const std::function<bool()> &pred, std::chrono::milliseconds t = 10s)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, t, pred);
    }
    void Open_Gate()
    {
        std::lock_guard<std::mutex> lock(m);
        gateOpen = true;
        cv.notify_all();
    }
};

s32 Probe_Loop(void *ctx, void *data)
{
    auto *p = static_cast<Probe *>(ctx);
    auto start = Clock::now();
    sched_param param;
    int policy = 0;
    pthread_getschedparam(pthread_self(), &policy, &param);
    std::unique_lock<std::mutex> lock(p->m);
    p->entered++;
    p->cv.notify_all();
    p->cv.wait(lock, [p] { return p->gateOpen; });
    p->data.push_back(data);
    p->starts.push_back(start);
    p->tids.push_back(gettid());
    p->policy = policy;
    p->priority = param.sched_priority;
    p->passes++;
    p->ends.push_back(Clock::now());
    p->cv.notify_all();
    return p->result;
}

// Restores the tests' default (real-time off) whatever the test did.
struct RtMode {
    explicit RtMode(u32 mode) { Thread_OS_Test_Set_Rt_Mode(mode); }
    ~RtMode() { Thread_OS_Test_Set_Rt_Mode(THREAD_OS_RT_OFF); }
};

class Worker : public OsLogTest {};

}  // namespace

TEST_F(Worker, TriggersDuringAPassGiveOnePassEachWithTheLatestDataAfterTheDelay)
{
    constexpr u32 kDelayUs = 20000;
    Probe p;
    p.gateOpen = false;
    thread_os_params_t params = Params("TrigWorker", Probe_Loop, &p, 1);
    params.delayUs = kDelayUs;
    thread_os_t *t = Thread_OS_Create(&params);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->isRunning.load(), 1);

    int d0, d1, d2, d3;
    auto triggered = Clock::now();
    EXPECT_EQ(Thread_OS_Trigger_Loop(t, nullptr, &d0), 0);
    ASSERT_TRUE(p.Wait([&] { return p.entered == 1; }));
    // Three triggers while the first pass runs: counted, not lost.
    Thread_OS_Trigger_Loop(t, nullptr, &d1);
    Thread_OS_Trigger_Loop(t, nullptr, &d2);
    Thread_OS_Trigger_Loop(t, nullptr, &d3);
    EXPECT_EQ(Pending_Of(t), 4u);
    p.Open_Gate();

    ASSERT_TRUE(p.Wait([&] { return p.passes == 4; }));
    ASSERT_TRUE(Wait_Until([&] { return Pending_Of(t) == 0; }));
    // The worker is idle again: taking its loop lock cannot race a fifth pass in.
    Mutex_OS_Lock(t->pLoopLock);
    Mutex_OS_Unlock(t->pLoopLock);
    {
        std::lock_guard<std::mutex> lock(p.m);
        EXPECT_EQ(p.passes, 4);
        EXPECT_EQ(p.data, (std::vector<void *>{&d0, &d3, &d3, &d3}));
        EXPECT_GE(p.starts[0] - triggered, std::chrono::microseconds(kDelayUs));
        for (size_t i = 1; i < p.starts.size(); i++)
            EXPECT_GE(p.starts[i] - p.ends[i - 1], std::chrono::microseconds(kDelayUs)) << "pass " << i;
        for (pid_t tid : p.tids) {
            EXPECT_EQ(static_cast<u32>(tid), t->threadId.load());
            EXPECT_NE(tid, gettid());
        }
    }
    Thread_OS_Destroy(&t);
    EXPECT_EQ(t, nullptr);
    std::string log = Log_Text();
    EXPECT_EQ(Count_Of(log, "TrigWorker started"), 1u);
    EXPECT_EQ(Count_Of(log, "(maskAlrm 1)"), 1u);
    EXPECT_EQ(Count_Of(log, "TrigWorker exited"), 1u);
}

TEST_F(Worker, ConcurrentProducersGetExactlyOnePassPerTrigger)
{
    struct Counter {
        std::atomic<int> passes{0};
    } c;
    auto loop = [](void *ctx, void *) -> s32 {
        static_cast<Counter *>(ctx)->passes++;
        return 0;
    };
    thread_os_params_t params = Params("CountWorker", loop, &c, 1);
    thread_os_t *t = Thread_OS_Create(&params);
    ASSERT_NE(t, nullptr);
    constexpr int kProducers = 4, kTriggers = 1000;
    std::vector<std::thread> producers;
    for (int i = 0; i < kProducers; i++)
        producers.emplace_back([t] {
            for (int n = 0; n < kTriggers; n++) Thread_OS_Trigger_Loop(t, nullptr, nullptr);
        });
    for (auto &th : producers) th.join();
    EXPECT_TRUE(Wait_Until([&] { return c.passes.load() == kProducers * kTriggers; }, 30000ms)) << c.passes.load();
    EXPECT_TRUE(Wait_Until([&] { return Pending_Of(t) == 0; }));
    Mutex_OS_Lock(t->pLoopLock);
    Mutex_OS_Unlock(t->pLoopLock);
    EXPECT_EQ(c.passes.load(), kProducers * kTriggers);
    Thread_OS_Destroy(&t);
}

// A job runs in the caller, under the loop lock: never inside a pass, and done when the call returns.
TEST_F(Worker, JobRunsInTheCallerBetweenPassesAndIsDoneOnReturn)
{
    struct Busy {
        std::atomic<int> inPass{0};
        std::atomic<int> passes{0};
        std::atomic<int> overlaps{0};
        int jobs = 0;
        pid_t jobTid = 0;
    };
    auto loop = [](void *ctx, void *) -> s32 {
        auto *b = static_cast<Busy *>(ctx);
        b->inPass = 1;
        Time_OS_Usleep(300);
        b->inPass = 0;
        b->passes++;
        return 0;
    };
    auto job = [](void *ctx, void *data) -> s32 {
        auto *b = static_cast<Busy *>(ctx);
        if (b->inPass.load() != 0) b->overlaps++;
        b->jobs++;
        b->jobTid = gettid();
        EXPECT_EQ(data, ctx);
        return 0;
    };
    struct Case {
        const char *name;
        u8 isTrigger;
    } cases[] = {{"polling", 0}, {"trigger", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Busy b;
        thread_os_params_t params = Params("JobWorker", loop, &b, c.isTrigger);
        params.intervalUs = 100;
        thread_os_t *t = Thread_OS_Create(&params);
        ASSERT_NE(t, nullptr);
        constexpr int kJobs = 40;
        for (int i = 0; i < kJobs; i++) {
            Thread_OS_Trigger_Loop(t, job, &b);
            ASSERT_EQ(b.jobs, i + 1);
            EXPECT_EQ(b.jobTid, gettid());
        }
        // Passes kept running between the jobs (and in trigger mode every job counted as a trigger).
        EXPECT_TRUE(Wait_Until([&] { return b.passes.load() >= kJobs; }));
        EXPECT_EQ(b.overlaps.load(), 0);
        Thread_OS_Destroy(&t);
    }
}

// Puts the calling thread (and every thread it creates) on one CPU in a class where a woken thread
// never preempts the one that woke it: real-time FIFO at its lowest priority where the host allows
// it, else the idle class; restores both. (In the idle class alone, a busy host's other programs on
// that CPU left the case a fraction of a per cent of it, and it ran for minutes.)
struct OneCpuNoPreempt {
    cpu_set_t before{};
    int policy = SCHED_OTHER;
    sched_param param{};
    OneCpuNoPreempt()
    {
        pthread_getaffinity_np(pthread_self(), sizeof before, &before);
        pthread_getschedparam(pthread_self(), &policy, &param);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        sched_param fifo{};
        fifo.sched_priority = sched_get_priority_min(SCHED_FIFO);
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) != 0) {
            sched_param idle{};
            pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
        }
    }
    ~OneCpuNoPreempt()
    {
        pthread_setschedparam(pthread_self(), policy, &param);
        pthread_setaffinity_np(pthread_self(), sizeof before, &before);
    }
};

// A worker that paces itself inside its pass (no interval of its own) lets go of its loop lock only
// between passes, and the lock is not fair. A caller's jobs still get in before its next pass,
// also where the woken caller cannot preempt the worker (the worker took the lock straight back and
// a stop's drain job waited without end).
TEST_F(Worker, JobsGetInBetweenThePassesOfAWorkerThatSleepsInItsPass)
{
    struct SelfPaced {
        std::atomic<int> passes{0};
        std::atomic<int> jobs{0};
    } w;
    OneCpuNoPreempt oneCpu;
    auto loop = [](void *ctx, void *) -> s32 {
        auto *p = static_cast<SelfPaced *>(ctx);
        p->passes++;
        Time_OS_Usleep(1000);
        return 0;
    };
    auto job = [](void *ctx, void *) -> s32 {
        static_cast<SelfPaced *>(ctx)->jobs++;
        return 0;
    };
    thread_os_params_t params = Params("SelfPaced", loop, &w, 0);
    params.intervalUs = 0;
    thread_os_t *t = Thread_OS_Create(&params);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(Wait_Until([&] { return w.passes.load() > 0; }));
    constexpr int kJobs = 20;
    auto caller = std::async(std::launch::async, [&] {
        for (int i = 0; i < kJobs; i++) Thread_OS_Trigger_Loop(t, job, nullptr);
    });
    const bool served = caller.wait_for(20s) == std::future_status::ready;
    if (!served) {
        // Give the starved caller the pauses it needs to finish, so the worker can be stopped.
        t->intervalUs = 1000;
        caller.wait();
    }
    Thread_OS_Destroy(&t);
    EXPECT_TRUE(served) << "jobs served in 20 s: " << w.jobs.load() << " of " << kJobs << ", passes "
                        << w.passes.load();
    EXPECT_EQ(w.jobs.load(), kJobs);
}

TEST_F(Worker, PollingWorkerIgnoresTheCountAndPassesTheLatestData)
{
    Probe p;
    thread_os_params_t params = Params("PollWorker", Probe_Loop, &p, 0);
    params.intervalUs = 2000;
    thread_os_t *t = Thread_OS_Create(&params);
    ASSERT_NE(t, nullptr);
    int x, y;
    EXPECT_EQ(Thread_OS_Trigger_Loop(t, nullptr, &x), 0);
    EXPECT_EQ(Thread_OS_Trigger_Loop(t, nullptr, &y), 0);
    EXPECT_EQ(Pending_Of(t), 0u);
    ASSERT_TRUE(p.Wait([&] { return !p.data.empty() && p.data.back() == &y; }));
    // The data is never cleared: later passes still see it.
    int seen = 0;
    ASSERT_TRUE(p.Wait([&] { return (seen = p.passes) >= 1; }));
    ASSERT_TRUE(p.Wait([&] { return p.passes >= seen + 2; }));
    {
        std::lock_guard<std::mutex> lock(p.m);
        EXPECT_EQ(p.data.back(), &y);
    }
    EXPECT_EQ(Pending_Of(t), 0u);
    Thread_OS_Destroy(&t);
}

// The interval function runs after every pass in both modes and its result is the next pause.
TEST_F(Worker, IntervalFunctionRunsAfterEveryPassAndSetsThePause)
{
    struct Paced {
        std::atomic<int> passes{0};
        std::atomic<int> calls{0};
        std::atomic<u32> lastArg{0};
    };
    auto loop = [](void *ctx, void *) -> s32 {
        static_cast<Paced *>(ctx)->passes++;
        return 0;
    };
    auto interval = [](void *ctx, u32 intervalUs) -> u32 {
        auto *pc = static_cast<Paced *>(ctx);
        pc->calls++;
        pc->lastArg = intervalUs;
        return 1000;
    };
    {
        SCOPED_TRACE("polling: a 60 s interval replaced by 1 ms");
        Paced pc;
        thread_os_params_t params = Params("PacedPoll", loop, &pc, 0);
        params.intervalUs = 60000000;
        params.intervalFunc = interval;
        thread_os_t *t = Thread_OS_Create(&params);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(Wait_Until([&] { return pc.passes.load() >= 5; }, 30000ms));
        EXPECT_EQ(pc.lastArg.load(), 60000000u);
        Thread_OS_Destroy(&t);
        EXPECT_EQ(pc.calls.load(), pc.passes.load());
    }
    {
        SCOPED_TRACE("trigger");
        Paced pc;
        thread_os_params_t params = Params("PacedTrig", loop, &pc, 1);
        params.intervalUs = 7;
        params.intervalFunc = interval;
        thread_os_t *t = Thread_OS_Create(&params);
        ASSERT_NE(t, nullptr);
        for (int i = 0; i < 3; i++) Thread_OS_Trigger_Loop(t, nullptr, nullptr);
        EXPECT_TRUE(Wait_Until([&] { return pc.calls.load() == 3; }));
        EXPECT_EQ(pc.passes.load(), 3);
        EXPECT_EQ(pc.lastArg.load(), 7u);
        Thread_OS_Destroy(&t);
    }
}

// Destroy wakes a worker that waits: an idle trigger-mode worker in its one-second wait, and a
// polling worker in a minute-long pause, which without the wake-up is not joined in the half
// minute the test gives it.
TEST_F(Worker, DestroyWakesAWaitingWorkerAndJoinsIt)
{
    struct Case {
        const char *name;
        u8 isTrigger;
        u32 intervalUs;
    };
    const Case cases[] = {
        {"IdleWorker", 1, 0},
        {"PausedWorker", 0, 60000000u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Probe p;
        thread_os_params_t params = Params(c.name, Probe_Loop, &p, c.isTrigger);
        params.msgQueueNum = 2;
        params.intervalUs = c.intervalUs;
        thread_os_t *t = Thread_OS_Create(&params);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(Wait_Until([&] { return t->threadId.load() != 0; }));
        const int passes = c.isTrigger != 0 ? 0 : 1;
        // The polling worker is in its pause once its first pass is done.
        ASSERT_TRUE(p.Wait([&] { return p.passes == passes; }));
        u32 tid = t->threadId.load();
        auto start = Clock::now();
        auto joined = std::async(std::launch::async, [&] { Thread_OS_Destroy(&t); });
        ASSERT_EQ(joined.wait_for(30s), std::future_status::ready) << "Destroy never joined the worker";
        // Without the wake-up an idle trigger worker's join takes about a second.
        if (k_realTimeBuild) {
            EXPECT_LT(Clock::now() - start, 500ms);
        }
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(p.passes, passes);
        EXPECT_TRUE(Task_Gone(tid)) << "worker thread still alive";
        EXPECT_EQ(Count_Of(Log_Text(), std::string(c.name) + " " + std::to_string(tid) + " stopping"), 1u);
    }
}

TEST_F(Worker, MessageQueuesAreFifoPerIndexAndIgnoreBadIndexes)
{
    int a, b, c, d;
    thread_os_params_t params = Params("QueueWorker", nullptr, nullptr, 1);
    params.msgQueueNum = 2;
    thread_os_t *t = Thread_OS_Create(&params);
    ASSERT_NE(t, nullptr);
    Thread_OS_Msg_Enqueue(t, &a, 0);
    Thread_OS_Msg_Enqueue(t, &b, 0);
    Thread_OS_Msg_Enqueue(t, &c, 1);
    Thread_OS_Msg_Enqueue(t, &d, 2);  // index == msgQueueNum: ignored
    EXPECT_EQ(Thread_OS_Msg_Length(t, 0), 2u);
    EXPECT_EQ(Thread_OS_Msg_Length(t, 1), 1u);
    EXPECT_EQ(Thread_OS_Msg_Length(t, 2), 0u);
    EXPECT_EQ(Thread_OS_Msg_Try_Dequeue(t, 0), &a);
    EXPECT_EQ(Thread_OS_Msg_Length(t, 0), 2u);
    EXPECT_EQ(Thread_OS_Msg_Dequeue(t, 0), &a);
    EXPECT_EQ(Thread_OS_Msg_Dequeue(t, 0), &b);
    EXPECT_EQ(Thread_OS_Msg_Dequeue(t, 0), nullptr);
    EXPECT_EQ(Thread_OS_Msg_Dequeue(t, 2), nullptr);
    EXPECT_EQ(Thread_OS_Msg_Try_Dequeue(t, 2), nullptr);
    // Items left in a queue belong to their owner: destroying the worker frees only the nodes.
    Thread_OS_Destroy(&t);

    params.msgQueueNum = 0;
    t = Thread_OS_Create(&params);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->pMsgQueues, nullptr);
    EXPECT_EQ(t->isRunning.load(), 1);  // no queues is no failure
    Thread_OS_Msg_Enqueue(t, &a, 0);
    EXPECT_EQ(Thread_OS_Msg_Length(t, 0), 0u);
    EXPECT_EQ(Thread_OS_Msg_Dequeue(t, 0), nullptr);
    EXPECT_EQ(Thread_OS_Msg_Try_Dequeue(t, 0), nullptr);
    Thread_OS_Destroy(&t);

    Thread_OS_Msg_Enqueue(nullptr, &a, 0);
    EXPECT_EQ(Thread_OS_Msg_Length(nullptr, 0), 0u);
    EXPECT_EQ(Thread_OS_Msg_Dequeue(nullptr, 0), nullptr);
    EXPECT_EQ(Thread_OS_Trigger_Loop(nullptr, nullptr, &a), 0);
    EXPECT_EQ(Count_Of(Log_Text(), "RET_NO_MEMORY"), 0u);
}

TEST_F(Worker, AbsentParamsOrHandlesAreRefusedOrIgnored)
{
    EXPECT_EQ(Thread_OS_Create(nullptr), nullptr);
    EXPECT_EQ(Count_Of(Log_Text(), "RET_BAD_VALUE"), 1u);
    Thread_OS_Destroy(nullptr);
    thread_os_t *none = nullptr;
    Thread_OS_Destroy(&none);
    Thread_OS_Cond_Init(nullptr);
    cond_os_t *cond = nullptr;
    Thread_OS_Cond_Destroy(&cond);
    Thread_OS_Cond_Signal(nullptr);
}

// Each worker sets its whole mask from maskAlrm, whatever it inherited from its creator.
TEST_F(Worker, WorkerReplacesItsInheritedSignalMask)
{
    struct Mask {
        std::atomic<int> done{0};
        std::atomic<int> alrm{-1};
        std::atomic<int> usr1{-1};
    };
    auto loop = [](void *ctx, void *) -> s32 {
        auto *m = static_cast<Mask *>(ctx);
        sigset_t cur;
        pthread_sigmask(SIG_BLOCK, nullptr, &cur);
        m->alrm = sigismember(&cur, SIGALRM);
        m->usr1 = sigismember(&cur, SIGUSR1);
        m->done = 1;
        return 0;
    };
    for (u8 maskAlrm : {0, 1}) {
        SCOPED_TRACE(maskAlrm);
        Mask m;
        thread_os_t *t = nullptr;
        // The creator blocks SIGALRM and SIGUSR1; the worker must not inherit that.
        std::thread creator([&] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGALRM);
            sigaddset(&set, SIGUSR1);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            thread_os_params_t params = Params("MaskWorker", loop, &m, 1);
            params.maskAlrm = maskAlrm;
            t = Thread_OS_Create(&params);
        });
        creator.join();
        ASSERT_NE(t, nullptr);
        Thread_OS_Trigger_Loop(t, nullptr, nullptr);
        ASSERT_TRUE(Wait_Until([&] { return m.done.load() == 1; }));
        EXPECT_EQ(m.alrm.load(), maskAlrm);
        EXPECT_EQ(m.usr1.load(), 0);
        Thread_OS_Destroy(&t);
    }

    std::thread other([] {
        sigset_t set, cur;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        Thread_OS_Mask_Alrm(1);
        pthread_sigmask(SIG_BLOCK, nullptr, &cur);
        EXPECT_EQ(sigismember(&cur, SIGALRM), 1);
        EXPECT_EQ(sigismember(&cur, SIGUSR1), 0);
        Thread_OS_Mask_Alrm(0);
        pthread_sigmask(SIG_BLOCK, nullptr, &cur);
        EXPECT_EQ(sigismember(&cur, SIGALRM), 0);
    });
    other.join();
}

// A mask left changed during a pass (a late signal delivery can leave every signal blocked) is set
// from maskAlrm again before the next pass: the alarm thread keeps taking SIGALRM.
TEST_F(Worker, EveryPassStartsWithTheMaskFromMaskAlrm)
{
    struct Passes {
        std::atomic<int> count{0};
        std::atomic<int> alrmOnSecond{-1};
    };
    auto loop = [](void *ctx, void *) -> s32 {
        auto *p = static_cast<Passes *>(ctx);
        sigset_t cur;
        if (p->count.load() == 0) {
            sigfillset(&cur);
            pthread_sigmask(SIG_SETMASK, &cur, nullptr);
        } else {
            pthread_sigmask(SIG_BLOCK, nullptr, &cur);
            p->alrmOnSecond = sigismember(&cur, SIGALRM);
        }
        p->count.fetch_add(1);
        return 0;
    };
    Passes p;
    thread_os_params_t params = Params("MaskAgain", loop, &p, 1);
    params.maskAlrm = 0;
    thread_os_t *t = Thread_OS_Create(&params);
    ASSERT_NE(t, nullptr);
    Thread_OS_Trigger_Loop(t, nullptr, nullptr);
    ASSERT_TRUE(Wait_Until([&] { return p.count.load() == 1; }));
    Thread_OS_Trigger_Loop(t, nullptr, nullptr);
    ASSERT_TRUE(Wait_Until([&] { return p.count.load() == 2; }));
    EXPECT_EQ(p.alrmOnSecond.load(), 0);
    Thread_OS_Destroy(&t);
}

TEST_F(Worker, ConditionWaitTimesOutAfterASecondOrWakesOnSignal)
{
    mutex_os_t *lock = nullptr;
    cond_os_t *cond = nullptr;
    Mutex_OS_Init(&lock);
    Thread_OS_Cond_Init(&cond);
    ASSERT_NE(lock, nullptr);
    ASSERT_NE(cond, nullptr);

    Mutex_OS_Lock(lock);
    auto start = Clock::now();
    EXPECT_EQ(Thread_OS_Cond_Timedwait(cond, lock), ETIMEDOUT);
    auto waited = Clock::now() - start;
    Mutex_OS_Unlock(lock);
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 5s);

    // Woken by a signal sent under the lock once the waiter is inside its wait.
    std::atomic<bool> waiting{false};
    std::thread signaller([&] {
        while (!waiting.load()) std::this_thread::yield();
        Mutex_OS_Lock(lock);  // obtainable only once the waiter released it in its wait
        Thread_OS_Cond_Signal(cond);
        Mutex_OS_Unlock(lock);
    });
    Mutex_OS_Lock(lock);
    waiting = true;
    s32 rc = Thread_OS_Cond_Timedwait(cond, lock);
    Mutex_OS_Unlock(lock);
    signaller.join();
    EXPECT_EQ(rc, 0);

    EXPECT_EQ(Thread_OS_Cond_Timedwait(nullptr, lock), 0);
    EXPECT_EQ(Thread_OS_Cond_Timedwait(cond, nullptr), 0);
    EXPECT_EQ(Count_Of(Log_Text(), "pCond "), 2u);
    Thread_OS_Cond_Destroy(&cond);
    EXPECT_EQ(cond, nullptr);
    Mutex_OS_Destroy(&lock);
}

// Default scheduling is the creator's: the test process need not run SCHED_OTHER (the test scripts
// run most tests at the idle priority beside the frame-rate ones).
int Creator_Policy()
{
    return sched_getscheduler(0);
}

// Real-time workers ask for SCHED_RR 99 explicitly. Where the system refuses (no privilege), one
// warning and default scheduling; both outcomes depend on the host, so the test follows the log.
TEST_F(Worker, RealtimeWorkerRunsRoundRobinAt99OrWarnsAndRunsDefault)
{
    RtMode mode(THREAD_OS_RT_NORMAL);
    Probe p;
    thread_os_params_t params = Params("RtWorker", Probe_Loop, &p, 1);
    params.isRealtime = 1;
    thread_os_t *t = Thread_OS_Create(&params);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->isRunning.load(), 1);
    Thread_OS_Trigger_Loop(t, nullptr, nullptr);
    ASSERT_TRUE(p.Wait([&] { return p.passes == 1; }));
    Thread_OS_Destroy(&t);

    std::string log = Log_Text();
    bool refused = Count_Of(log, "Real-time scheduling refused for RtWorker") == 1;
    if (refused) {
        EXPECT_EQ(p.policy, Creator_Policy());
    } else {
        EXPECT_EQ(p.policy, SCHED_RR);  // explicit, whatever the creator runs
        EXPECT_EQ(p.priority, 99);
    }
    EXPECT_EQ(Count_Of(log, "RtWorker started"), 1u);
    EXPECT_EQ(Count_Of(log, "failed for RtWorker"), 0u);
}

TEST_F(Worker, RefusedRealtimeSchedulingWarnsOnceAndStillRunsPasses)
{
    RtMode mode(THREAD_OS_RT_FORCE_EPERM);
    Probe p;
    thread_os_params_t params = Params("RtRefused", Probe_Loop, &p, 1);
    params.isRealtime = 1;
    thread_os_t *t = Thread_OS_Create(&params);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->isRunning.load(), 1);
    int x;
    Thread_OS_Trigger_Loop(t, nullptr, &x);
    Thread_OS_Trigger_Loop(t, nullptr, &x);
    ASSERT_TRUE(p.Wait([&] { return p.passes == 2; }));
    {
        std::lock_guard<std::mutex> lock(p.m);
        EXPECT_NE(p.tids[0], gettid());
        EXPECT_EQ(p.policy, Creator_Policy());
    }
    Thread_OS_Destroy(&t);
    std::string log = Log_Text();
    EXPECT_EQ(Count_Of(log, "[WARN  ] "), 1u) << log;
    EXPECT_EQ(Count_Of(log, "Real-time scheduling refused for RtRefused, rc 1, using default scheduling"), 1u);
    EXPECT_EQ(Count_Of(log, "RtRefused started"), 1u);
    EXPECT_EQ(Count_Of(log, "RtRefused exited"), 1u);
}

// A worker whose thread could not start is never marked running: triggers run the loop function
// in the caller, and Destroy joins nothing.
TEST_F(Worker, FailedCreationRunsTheLoopFunctionInTheTriggeringThread)
{
    RtMode mode(THREAD_OS_RT_FORCE_FAIL);
    Probe p;
    p.result = 42;
    thread_os_params_t params = Params("RtFail", Probe_Loop, &p, 1);
    params.isRealtime = 1;
    params.msgQueueNum = 1;
    params.delayUs = 60000000;  // a synchronous trigger must not wait for it
    thread_os_t *t = Thread_OS_Create(&params);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->isRunning.load(), 0);

    int x;
    auto job = [](void *ctx, void *) -> s32 {
        // Runs before the loop function, in the caller as well.
        EXPECT_EQ(static_cast<Probe *>(ctx)->passes, 0);
        return 0;
    };
    auto start = Clock::now();
    EXPECT_EQ(Thread_OS_Trigger_Loop(t, job, &x), 42);
    EXPECT_EQ(Thread_OS_Trigger_Loop(t, nullptr, &x), 42);
    EXPECT_LT(Clock::now() - start, 10s);
    {
        std::lock_guard<std::mutex> lock(p.m);
        ASSERT_EQ(p.passes, 2);
        EXPECT_EQ(p.tids[0], gettid());
        EXPECT_EQ(p.data[1], &x);
    }
    EXPECT_EQ(Pending_Of(t), 0u);
    Thread_OS_Msg_Enqueue(t, &x, 0);
    EXPECT_EQ(Thread_OS_Msg_Dequeue(t, 0), &x);
    Thread_OS_Destroy(&t);
    EXPECT_EQ(t, nullptr);

    std::string log = Log_Text();
    EXPECT_EQ(Count_Of(log, "Create thread failed for RtFail, rc 11"), 1u);
    EXPECT_EQ(Count_Of(log, "RtFail started"), 0u);
    EXPECT_EQ(Count_Of(log, "RtFail exited"), 0u);
}
