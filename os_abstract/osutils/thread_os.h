#pragma once
// Worker threads: one loop per worker, run at a polling interval or once per counted trigger,
// numbered thread-safe message queues, short jobs run under the worker's loop lock, the
// condition-variable wrappers the loop waits on, and the per-thread SIGALRM mask.
#include <pthread.h>

#include <atomic>

#include "obj_list.h"
#include "os_types.h"
#include "os_utils.h"

#define THREAD_OS_NAME_SIZE 32

// Loop function and job: (owner's context, trigger data). The worker ignores the result; a trigger
// on a worker without a thread returns it.
typedef s32 (*thread_os_loop_func_t)(void *pContext, void *pData);
typedef s32 (*thread_os_job_func_t)(void *pContext, void *pData);
// Returns the pause in microseconds before the next pass, given the configured interval.
typedef u32 (*thread_os_interval_func_t)(void *pContext, u32 intervalUs);

// Heap block holding one POSIX condition variable with default attributes (waits use the wall clock).
typedef struct cond_os {
    pthread_cond_t cond;
} cond_os_t;

// Filled by the creator (usually on its stack); read only by Thread_OS_Create.
typedef struct {
    char name[THREAD_OS_NAME_SIZE];  // NUL-terminated, used in log lines only
    thread_os_loop_func_t loopFunc;  // may be absent
    u8 isTrigger;                    // 1 = one pass per trigger, 0 = polling
    u32 delayUs;                     // pause before each triggered pass
    u32 intervalUs;                  // pause after each polling pass
    u32 msgQueueNum;                 // number of message queues (0 allowed)
    u8 maskAlrm;                     // 1 = the worker blocks SIGALRM, 0 = it blocks nothing
    u8 isRealtime;                   // 1 = SCHED_RR 99, system scope, explicit scheduling
    void *pContext;                  // first argument of both callbacks
    void *pTriggerData;              // not taken over: a new worker starts without trigger data
    thread_os_interval_func_t intervalFunc;  // optional; its result replaces intervalUs for the next pause
} thread_os_params_t;

// The worker object (zeroed heap block owned by the creator's handle).
typedef struct {
    char name[THREAD_OS_NAME_SIZE];
    thread_os_loop_func_t loopFunc;
    u8 isTrigger;
    u32 pendingNum;  // triggers not yet served; guarded by pPendLock
    u32 intervalUs;
    u32 delayUs;
    u32 msgQueueNum;
    u8 maskAlrm;
    u8 isRealtime;
    void *pContext;
    std::atomic<void *> pTriggerData;  // the latest trigger's data, never cleared
    thread_os_interval_func_t intervalFunc;
    pthread_t thread;
    std::atomic<u32> threadId;  // kernel thread id, set by the worker when it starts
    pthread_attr_t attr;
    // 1 from creation until Thread_OS_Destroy while a thread runs the loop; 0 when no thread was
    // started (triggers then run the loop function in the triggering thread).
    std::atomic<u8> isRunning;
    obj_queue_t **pMsgQueues;  // msgQueueNum entries; absent when msgQueueNum is 0
    mutex_os_t *pLoopLock;     // held by the worker for a whole pass, and by jobs
    std::atomic<u32> jobsWaiting;  // jobs waiting for pLoopLock; they go before the next pass
    mutex_os_t *pPendLock;     // guards pendingNum; taken after pLoopLock, never before
    cond_os_t *pCond;
} thread_os_t;

thread_os_t *Thread_OS_Create(const thread_os_params_t *params);
// Stops the worker (waking it from its wait or pause at once), joins it and frees the object.
void Thread_OS_Destroy(thread_os_t **handle);
// Records data as the trigger data, runs job (if any) here under the loop lock, then wakes a
// trigger-mode worker; without a running thread calls the loop function here and returns its result.
s32 Thread_OS_Trigger_Loop(thread_os_t *thread, thread_os_job_func_t job, void *data);

void Thread_OS_Msg_Enqueue(thread_os_t *thread, void *item, u32 index);
void *Thread_OS_Msg_Dequeue(thread_os_t *thread, u32 index);
void *Thread_OS_Msg_Try_Dequeue(thread_os_t *thread, u32 index);
u32 Thread_OS_Msg_Length(thread_os_t *thread, u32 index);

// Sets the calling thread's whole signal mask: { SIGALRM } for a non-zero flag, empty otherwise.
void Thread_OS_Mask_Alrm(u8 flag);
// Body of every worker thread.
void *Thread_OS_Loop(void *arg);

void Thread_OS_Cond_Init(cond_os_t **handle);
void Thread_OS_Cond_Destroy(cond_os_t **handle);
// Waits at most one second (wall clock); 0 when woken, the POSIX error otherwise.
s32 Thread_OS_Cond_Timedwait(cond_os_t *cond, mutex_os_t *lock);
void Thread_OS_Cond_Signal(cond_os_t *cond);
void Thread_OS_Usleep(u32 us);

// Test only: how real-time workers are created.
//   0 = ask for SCHED_RR as in the product
//   1 = never ask: every worker gets default scheduling (the default in all tests)
//   2 = behave as if the system refused SCHED_RR with EPERM
//   3 = behave as if starting a real-time worker failed for another reason (EAGAIN)
enum : u32 {
    THREAD_OS_RT_NORMAL = 0,
    THREAD_OS_RT_OFF = 1,
    THREAD_OS_RT_FORCE_EPERM = 2,
    THREAD_OS_RT_FORCE_FAIL = 3,
};
void Thread_OS_Test_Set_Rt_Mode(u32 mode);
