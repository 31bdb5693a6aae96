#pragma once
// Periodic software timers of microsecond resolution on one shared SIGALRM.
//
// "Timer_Thread" serves start and stop requests and arms ualarm at the smallest registered interval.
// The SIGALRM handler only records the tick; a dispatch thread (SIGALRM blocked) runs the due
// callbacks, one walk per recorded tick, so callbacks may lock, allocate and log. They run under the
// timer list's mutex: a callback must not stop the last running timer (that stop waits for the
// dispatch thread to end).
#include <semaphore.h>

#include <atomic>

#include "obj_list.h"
#include "os_types.h"
#include "thread_os.h"

typedef void (*timer_os_callback_t)(void *pArg);

// Owned by the caller, who keeps it alive from Timer_OS_Start until its Timer_OS_Stop returned;
// the timer layer stores only its address.
typedef struct {
    timer_os_callback_t callback;
    u32 intervalUs;  // period; a whole multiple of the smallest registered interval
    void *pArg;
} timer_os_entry_t;

typedef struct {
    thread_os_t *pThread;    // "Timer_Thread", absent while no timer runs
    u32 minIntervalUs;       // smallest registered interval (the alarm period)
    u32 maxIntervalUs;       // largest registered interval; tickUs wraps here
    u32 tickUs;              // elapsed time in the current cycle
    obj_list_t *pTimerList;  // registered entries; absent when none is registered

    // Guarded by the list mutex with the fields above (pThread: by the callers' mutex).
    u32 alarmUs;                  // period armed now, 0 when the alarm is stopped
    u32 activeNum;                // starts minus stops of the callers (callers' mutex)
    pthread_t dispatchThread;     // runs the callbacks, alive exactly as long as pThread
    std::atomic<u32> dispatchTid;  // its kernel thread id, 0 while it is not running
    std::atomic<u8> dispatchStop;  // asks the dispatch thread to end
    std::atomic<u32> tickNum;      // ticks recorded by the handler, not yet dispatched
    sem_t tickSem;                 // posted once per recorded tick (and to stop)
} timer_os_t;

extern timer_os_t g_timer;

void Timer_OS_Start(timer_os_entry_t *entry);
void Timer_OS_Stop(timer_os_entry_t *entry);
// "Timer_Thread"'s loop function: serves at most one start and one stop request per pass.
s32 Timer_OS_Thread(void *ctx, void *data);
// The SIGALRM handler: records the tick for the dispatch thread (async-signal-safe).
void Timer_OS_SW_Interrupt(int signal);

// Test only: a snapshot of the timer state, read under the list mutex.
typedef struct {
    u32 timerNum;  // registered entries
    u32 minIntervalUs;
    u32 maxIntervalUs;
    u32 tickUs;
    u32 alarmUs;
} timer_os_test_state_t;
timer_os_test_state_t Timer_OS_Test_State(void);
// Test only: runs one tick's walk in the calling thread; returns tickUs after it.
u32 Timer_OS_Test_Tick(void);
// Test only: a non-zero flag keeps the alarm unarmed (ticks then come only from Timer_OS_Test_Tick);
// alarmUs still records the period that would be armed.
void Timer_OS_Test_Set_Manual(u8 manual);
// Test only: stops any running timers as the last Timer_OS_Stop would, and returns g_timer to its
// initial state (manual ticking off).
void Timer_OS_Test_Reset(void);
