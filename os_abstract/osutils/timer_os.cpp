// Software timers: "Timer_Thread" keeps the list of timers and the alarm; the SIGALRM handler
// records ticks; a dispatch thread walks the list once per recorded tick and runs the due callbacks.
#include "timer_os.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "log.h"

static_assert(std::atomic<u32>::is_always_lock_free, "the SIGALRM handler needs a lock-free tick count");

#define TIMER_OS_START_QUEUE 0
#define TIMER_OS_STOP_QUEUE 1
#define TIMER_OS_PASS_PAUSE_US 500

timer_os_t g_timer{};

// Serialises the callers: activeNum, pThread and the dispatch thread's life.
static std::mutex g_timerCallLock;
// Guards the list, the bounds, tickUs and the alarm: taken by the request pass, the final drain
// and every tick's walk (so callbacks run under it).
static std::mutex g_timerListLock;
static std::atomic<u8> g_timerManual{0};
static bool g_timerDispatchRunning = false;  // under g_timerCallLock
// Entries started and not yet stopped (one element per start), under g_timerCallLock: a stop of
// an entry that is not among them must not count down, or it would end the other timers.
static std::vector<timer_os_entry_t *> g_timerStarted;

// ---------------------------------------------------------------------------------------------
// Signal side

void Timer_OS_SW_Interrupt(int signal)
{
    (void)signal;
    const int savedErrno = errno;
    g_timer.tickNum.fetch_add(1);
    sem_post(&g_timer.tickSem);
    errno = savedErrno;
}

// Under the list lock.
static void Timer_OS_Arm(timer_os_t *timer, u32 us)
{
    timer->alarmUs = us;
    if (g_timerManual.load() == 0) ualarm(us, us);
}

// Under the list lock.
static void Timer_OS_Arm_Handler(timer_os_t *timer)
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = Timer_OS_SW_Interrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    Timer_OS_Arm(timer, timer->minIntervalUs);
}

// Under the list lock: stops the alarm, restores the default disposition, drops the list.
static void Timer_OS_Disarm(timer_os_t *timer)
{
    ualarm(0, 0);
    timer->alarmUs = 0;
    // Ignoring first discards an alarm that was raised but not yet delivered, which the default
    // disposition would turn into the end of the process.
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    sigaction(SIGALRM, &action, nullptr);
    action.sa_handler = SIG_DFL;
    sigaction(SIGALRM, &action, nullptr);
    Obj_List_Destroy(&timer->pTimerList);
    timer->minIntervalUs = 0;
    timer->maxIntervalUs = 0;
    timer->tickUs = 0;
}

// ---------------------------------------------------------------------------------------------
// The walk of one tick (under the list lock)

static void Timer_OS_Tick(timer_os_t *timer)
{
    obj_list_t *list = timer->pTimerList;
    if (list == nullptr) return;
    timer->tickUs += timer->minIntervalUs;

    obj_list_node_t **link = &list->pHead;
    obj_list_node_t *node = *link;
    while (node != nullptr) {
        auto *entry = static_cast<timer_os_entry_t *>(node->pItem);
        if (entry != nullptr && entry->intervalUs != 0 && timer->tickUs % entry->intervalUs == 0) {
            entry->callback(entry->pArg);
            if (*link != node) {
                // The callback changed the list: go on with whatever the link leads to now.
                node = *link;
                continue;
            }
        }
        link = &node->pNext;
        node = *link;
    }
    if (timer->tickUs >= timer->maxIntervalUs) timer->tickUs = 0;
}

static void *Timer_OS_Dispatch(void *arg)
{
    auto *timer = static_cast<timer_os_t *>(arg);
    timer->dispatchTid.store(static_cast<u32>(gettid()));
    for (;;) {
        if (sem_wait(&timer->tickSem) != 0) {
            if (errno == EINTR) continue;
            LOG_ERR(LOG_UTILS, "Error! res = %d", -errno);
            break;
        }
        for (u32 ticks = timer->tickNum.exchange(0); ticks > 0; ticks--) {
            std::lock_guard<std::mutex> guard(g_timerListLock);
            Timer_OS_Tick(timer);
        }
        if (timer->dispatchStop.load() != 0) break;
    }
    timer->dispatchTid.store(0);
    return nullptr;
}

// Under the callers' lock.
static s32 Timer_OS_Dispatch_Start(timer_os_t *timer)
{
    timer->tickNum.store(0);
    timer->dispatchStop.store(0);
    if (sem_init(&timer->tickSem, 0, 0) != 0) return -errno;

    // Created with SIGALRM blocked, so the alarm is only ever taken by "Timer_Thread".
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    int rc = pthread_create(&timer->dispatchThread, nullptr, Timer_OS_Dispatch, timer);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) {
        sem_destroy(&timer->tickSem);
        return -rc;
    }
    g_timerDispatchRunning = true;
    return 0;
}

// Under the callers' lock, after the alarm is stopped.
static void Timer_OS_Dispatch_Stop(timer_os_t *timer)
{
    if (!g_timerDispatchRunning) return;
    timer->dispatchStop.store(1);
    sem_post(&timer->tickSem);
    pthread_join(timer->dispatchThread, nullptr);
    sem_destroy(&timer->tickSem);
    timer->tickNum.store(0);
    g_timerDispatchRunning = false;
}

// ---------------------------------------------------------------------------------------------
// Requests (under the loop lock of "Timer_Thread" and the list lock)

static void Timer_OS_Serve_Start(timer_os_t *timer, thread_os_t *thread)
{
    auto *entry = static_cast<timer_os_entry_t *>(Thread_OS_Msg_Dequeue(thread, TIMER_OS_START_QUEUE));
    if (entry == nullptr) return;
    obj_list_t *list = timer->pTimerList;
    if (list->Length(list) > 0) {
        if (entry->intervalUs < timer->minIntervalUs) timer->minIntervalUs = entry->intervalUs;
        if (entry->intervalUs > timer->maxIntervalUs) timer->maxIntervalUs = entry->intervalUs;
    } else {
        timer->minIntervalUs = entry->intervalUs;
        timer->maxIntervalUs = entry->intervalUs;
    }
    list->Append(list, entry);
    if (entry->intervalUs % timer->minIntervalUs != 0) {
        LOG_ERR(LOG_UTILS, "Error! intervalUs must be euploid number of minIntervalUs %u", timer->minIntervalUs);
        return;
    }
    Timer_OS_Arm_Handler(timer);
}

static void Timer_OS_Serve_Stop(timer_os_t *timer, thread_os_t *thread)
{
    auto *entry = static_cast<timer_os_entry_t *>(Thread_OS_Msg_Try_Dequeue(thread, TIMER_OS_STOP_QUEUE));
    if (entry == nullptr) return;
    obj_list_t *list = timer->pTimerList;
    // A stop of an entry whose start is still queued waits for that start: served the other way
    // round, the stop would find nothing and the timer would stay registered after its owner let go.
    if (list->Find_Item(list, entry, 0, nullptr) == 0 && Thread_OS_Msg_Length(thread, TIMER_OS_START_QUEUE) != 0)
        return;
    Thread_OS_Msg_Dequeue(thread, TIMER_OS_STOP_QUEUE);
    list->Remove(list, entry);
    if (list->Length(list) == 0) {
        if (Thread_OS_Msg_Length(thread, TIMER_OS_START_QUEUE) != 0) {
            // Another start is queued (start A, start B, stop A): the list stays for it.
            Timer_OS_Arm(timer, 0);
            timer->minIntervalUs = 0;
            timer->maxIntervalUs = 0;
            timer->tickUs = 0;
            return;
        }
        Timer_OS_Disarm(timer);
        return;
    }
    timer->minIntervalUs = 0xFFFFFFFFu;
    timer->maxIntervalUs = 0;
    for (obj_list_node_t *node = list->pHead; node != nullptr; node = node->pNext) {
        auto *item = static_cast<timer_os_entry_t *>(node->pItem);
        if (item == nullptr) continue;
        if (item->intervalUs < timer->minIntervalUs) timer->minIntervalUs = item->intervalUs;
        if (item->intervalUs > timer->maxIntervalUs) timer->maxIntervalUs = item->intervalUs;
    }
    Timer_OS_Arm(timer, timer->minIntervalUs);
}

s32 Timer_OS_Thread(void *ctx, void *data)
{
    (void)data;
    auto *timer = static_cast<timer_os_t *>(ctx);
    if (timer == nullptr) return 0;
    {
        std::lock_guard<std::mutex> guard(g_timerListLock);
        if (timer->pTimerList == nullptr) return 0;
        Timer_OS_Serve_Start(timer, timer->pThread);
        if (timer->pTimerList != nullptr) Timer_OS_Serve_Stop(timer, timer->pThread);
    }
    Thread_OS_Usleep(TIMER_OS_PASS_PAUSE_US);
    return 0;
}

// Job of the stop that ends the last timer: serves every queued request in the caller, under the
// loop lock, so nothing is left for a worker that is about to be destroyed; then makes sure the
// alarm is stopped and the list dropped even if callers stopped entries they never started.
static s32 Timer_OS_Drain_Job(void *ctx, void *data)
{
    (void)data;
    auto *timer = static_cast<timer_os_t *>(ctx);
    thread_os_t *thread = timer->pThread;
    std::lock_guard<std::mutex> guard(g_timerListLock);
    while (Thread_OS_Msg_Length(thread, TIMER_OS_START_QUEUE) != 0 ||
           Thread_OS_Msg_Length(thread, TIMER_OS_STOP_QUEUE) != 0) {
        if (timer->pTimerList == nullptr) {
            while (Thread_OS_Msg_Dequeue(thread, TIMER_OS_START_QUEUE) != nullptr) {}
            while (Thread_OS_Msg_Dequeue(thread, TIMER_OS_STOP_QUEUE) != nullptr) {}
            break;
        }
        Timer_OS_Serve_Start(timer, thread);
        if (timer->pTimerList != nullptr) Timer_OS_Serve_Stop(timer, thread);
    }
    if (timer->pTimerList != nullptr) Timer_OS_Disarm(timer);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Callers

// Under the callers' lock: serves what is queued, ends "Timer_Thread" and then the dispatch thread.
static void Timer_OS_Shutdown(timer_os_t *timer)
{
    Thread_OS_Trigger_Loop(timer->pThread, Timer_OS_Drain_Job, nullptr);
    Thread_OS_Destroy(&timer->pThread);
    Timer_OS_Dispatch_Stop(timer);
}

// A callback runs on the dispatch thread under the list lock, and a request waits for the worker,
// whose pass takes that lock: a request from a callback would never return.
static bool Timer_OS_On_Dispatch_Thread(void)
{
    return g_timer.dispatchTid.load() == static_cast<u32>(gettid());
}

void Timer_OS_Start(timer_os_entry_t *entry)
{
    if (entry == nullptr || entry->callback == nullptr || entry->intervalUs == 0 || Timer_OS_On_Dispatch_Thread()) {
        LOG_RES_ERR(LOG_UTILS, RET_BAD_VALUE);
        return;
    }
    std::lock_guard<std::mutex> call(g_timerCallLock);
    if (g_timer.pThread == nullptr) {
        {
            std::lock_guard<std::mutex> guard(g_timerListLock);
            if (g_timer.pTimerList == nullptr) {
                g_timer.pTimerList = Obj_List_Create(0);
                if (g_timer.pTimerList == nullptr) LOG_ERR(LOG_UTILS, "Error! RET_NO_MEMORY");
            }
        }
        s32 rc = Timer_OS_Dispatch_Start(&g_timer);
        if (rc != 0) {
            LOG_RES_ERR(LOG_UTILS, rc);
            return;
        }
        thread_os_params_t params;
        memset(&params, 0, sizeof(params));
        strncpy(params.name, "Timer_Thread", sizeof(params.name) - 1);
        params.loopFunc = Timer_OS_Thread;
        params.isTrigger = 1;
        params.msgQueueNum = 2;
        params.maskAlrm = 0;
        params.isRealtime = 0;
        params.pContext = &g_timer;
        g_timer.pThread = Thread_OS_Create(&params);
        if (g_timer.pThread == nullptr) {
            Timer_OS_Dispatch_Stop(&g_timer);
            return;
        }
    }
    Thread_OS_Msg_Enqueue(g_timer.pThread, entry, TIMER_OS_START_QUEUE);
    g_timerStarted.push_back(entry);
    g_timer.activeNum++;
    Thread_OS_Trigger_Loop(g_timer.pThread, nullptr, nullptr);
}

void Timer_OS_Stop(timer_os_entry_t *entry)
{
    if (entry == nullptr || Timer_OS_On_Dispatch_Thread()) {
        LOG_RES_ERR(LOG_UTILS, RET_BAD_VALUE);
        return;
    }
    std::lock_guard<std::mutex> call(g_timerCallLock);
    if (g_timer.pThread == nullptr) return;
    auto it = std::find(g_timerStarted.begin(), g_timerStarted.end(), entry);
    if (it == g_timerStarted.end()) {
        LOG_WARN(LOG_UTILS, "Timer_OS_Stop: timer %p is not running", static_cast<void *>(entry));
        return;
    }
    g_timerStarted.erase(it);
    Thread_OS_Msg_Enqueue(g_timer.pThread, entry, TIMER_OS_STOP_QUEUE);
    if (g_timer.activeNum > 0) g_timer.activeNum--;
    if (g_timer.activeNum > 0) {
        Thread_OS_Trigger_Loop(g_timer.pThread, nullptr, nullptr);
        return;
    }
    Timer_OS_Shutdown(&g_timer);
}

// ---------------------------------------------------------------------------------------------
// Test hooks

timer_os_test_state_t Timer_OS_Test_State(void)
{
    std::lock_guard<std::mutex> guard(g_timerListLock);
    timer_os_test_state_t state;
    obj_list_t *list = g_timer.pTimerList;
    state.timerNum = list != nullptr ? list->Length(list) : 0;
    state.minIntervalUs = g_timer.minIntervalUs;
    state.maxIntervalUs = g_timer.maxIntervalUs;
    state.tickUs = g_timer.tickUs;
    state.alarmUs = g_timer.alarmUs;
    return state;
}

u32 Timer_OS_Test_Tick(void)
{
    std::lock_guard<std::mutex> guard(g_timerListLock);
    Timer_OS_Tick(&g_timer);
    return g_timer.tickUs;
}

void Timer_OS_Test_Set_Manual(u8 manual) { g_timerManual.store(manual); }

void Timer_OS_Test_Reset(void)
{
    std::lock_guard<std::mutex> call(g_timerCallLock);
    if (g_timer.pThread != nullptr) Timer_OS_Shutdown(&g_timer);
    Timer_OS_Dispatch_Stop(&g_timer);
    {
        std::lock_guard<std::mutex> guard(g_timerListLock);
        if (g_timer.pTimerList != nullptr) Timer_OS_Disarm(&g_timer);
        g_timer.minIntervalUs = 0;
        g_timer.maxIntervalUs = 0;
        g_timer.tickUs = 0;
        g_timer.alarmUs = 0;
    }
    g_timer.activeNum = 0;
    g_timerStarted.clear();
    g_timerManual.store(0);
}
