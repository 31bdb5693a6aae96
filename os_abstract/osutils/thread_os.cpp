// Worker threads: creation, the worker loop, counted triggers, jobs and message queues.
#include "thread_os.h"

#include <sched.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "log.h"

static std::atomic<u32> g_threadRtMode{THREAD_OS_RT_NORMAL};

void Thread_OS_Test_Set_Rt_Mode(u32 mode) { g_threadRtMode.store(mode); }

// ---------------------------------------------------------------------------------------------
// Condition variables

void Thread_OS_Cond_Init(cond_os_t **handle)
{
    if (handle == nullptr) return;
    auto *cond = static_cast<cond_os_t *>(Mem_OS_Malloc(sizeof(cond_os_t)));
    if (cond == nullptr) {
        LOG_ERR(LOG_OSIF, "No memory");
        return;
    }
    int rc = pthread_cond_init(&cond->cond, nullptr);
    if (rc != 0) {
        LOG_ERR(LOG_OSIF, "Error! res = %d", -rc);
        Mem_OS_Free(&cond);
        return;
    }
    *handle = cond;
}

void Thread_OS_Cond_Destroy(cond_os_t **handle)
{
    if (handle == nullptr || *handle == nullptr) return;
    pthread_cond_destroy(&(*handle)->cond);
    Mem_OS_Free(handle);
}

s32 Thread_OS_Cond_Timedwait(cond_os_t *cond, mutex_os_t *lock)
{
    if (cond == nullptr || lock == nullptr) {
        LOG_ERR(LOG_OSIF, "pCond %p, pLock %p", static_cast<void *>(cond), static_cast<void *>(lock));
        return 0;
    }
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct timespec deadline;
    deadline.tv_sec = now.tv_sec + 1;
    deadline.tv_nsec = now.tv_usec * 1000L;
    return pthread_cond_timedwait(&cond->cond, &lock->mutex, &deadline);
}

void Thread_OS_Cond_Signal(cond_os_t *cond)
{
    if (cond == nullptr) return;
    pthread_cond_signal(&cond->cond);
}

void Thread_OS_Usleep(u32 us) { Time_OS_Usleep(us); }

void Thread_OS_Mask_Alrm(u8 flag)
{
    sigset_t set;
    sigemptyset(&set);
    if (flag != 0) sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_SETMASK, &set, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The worker

// A polling worker's pause between passes: a wait on the worker's condition until the pause is
// over, so that Destroy, which signals it, ends the pause at once instead of joining a thread that
// sleeps out a long interval. Jobs may run meanwhile (the wait releases the loop lock).
static void Thread_OS_Pause(thread_os_t *thread, u32 pauseUs)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    u64 endUs = static_cast<u64>(now.tv_sec) * 1000000ULL + static_cast<u64>(now.tv_usec) + pauseUs;
    struct timespec deadline;
    deadline.tv_sec = static_cast<time_t>(endUs / 1000000ULL);
    deadline.tv_nsec = static_cast<long>(endUs % 1000000ULL) * 1000L;
    Mutex_OS_Lock(thread->pLoopLock);
    while (thread->isRunning.load() != 0) {
        if (pthread_cond_timedwait(&thread->pCond->cond, &thread->pLoopLock->mutex, &deadline) == ETIMEDOUT) break;
    }
    Mutex_OS_Unlock(thread->pLoopLock);
}

void *Thread_OS_Loop(void *arg)
{
    auto *thread = static_cast<thread_os_t *>(arg);
    const s32 tid = static_cast<s32>(gettid());
    thread->threadId.store(static_cast<u32>(tid));
    LOG_INFO(LOG_OSIF, "%s %d started (maskAlrm %u)", thread->name, tid, thread->maskAlrm);
    Thread_OS_Mask_Alrm(thread->maskAlrm);

    for (;;) {
        if (thread->isRunning.load() == 0) {
            LOG_INFO(LOG_OSIF, "%s %d stopping", thread->name, tid);
            return nullptr;
        }
        // Set again on every pass: the thread taking SIGALRM must never keep it blocked, and a
        // signal delivered late (as ThreadSanitizer delivers them) can leave the whole mask blocked
        // behind it, which would stop every software timer.
        Thread_OS_Mask_Alrm(thread->maskAlrm);
        Mutex_OS_Lock(thread->pLoopLock);
        // Jobs waiting for the lock go before this pass. A worker that paces itself inside its
        // pass holds the lock nearly all the time, and the lock is not fair: it took the lock back
        // the moment it let go, so a job (a stop's drain) could wait without end on a busy host.
        while (thread->jobsWaiting.load() != 0) Thread_OS_Cond_Timedwait(thread->pCond, thread->pLoopLock);
        if (thread->isTrigger != 0) {
            // The count is tested and the wait entered under the loop lock, and a trigger signals
            // under the same lock, so no trigger falls between the test and the wait.
            Mutex_OS_Lock(thread->pPendLock);
            u32 pending = thread->pendingNum;
            Mutex_OS_Unlock(thread->pPendLock);
            if (pending == 0) {
                // Destroy clears isRunning before it signals under this lock: a stop that came
                // after the check at the top of the pass is seen here rather than a second later.
                if (thread->isRunning.load() == 0) {
                    Mutex_OS_Unlock(thread->pLoopLock);
                    continue;
                }
                s32 rc = Thread_OS_Cond_Timedwait(thread->pCond, thread->pLoopLock);
                if (rc == 0) {
                    // A signal whose trigger an earlier pass already served (the trigger counted
                    // while that pass ran, then signalled) is no new work.
                    Mutex_OS_Lock(thread->pPendLock);
                    pending = thread->pendingNum;
                    Mutex_OS_Unlock(thread->pPendLock);
                }
                if (rc != 0 || pending == 0) {
                    Mutex_OS_Unlock(thread->pLoopLock);
                    continue;
                }
            }
            if (thread->delayUs != 0) Thread_OS_Usleep(thread->delayUs);
        }
        if (thread->loopFunc != nullptr) thread->loopFunc(thread->pContext, thread->pTriggerData.load());

        Mutex_OS_Lock(thread->pPendLock);
        if (thread->pendingNum > 0) thread->pendingNum--;
        Mutex_OS_Unlock(thread->pPendLock);
        Mutex_OS_Unlock(thread->pLoopLock);

        u32 pauseUs = thread->intervalUs;
        if (thread->intervalFunc != nullptr && thread->pContext != nullptr)
            pauseUs = thread->intervalFunc(thread->pContext, thread->intervalUs);
        if (pauseUs != 0 && thread->isTrigger == 0) Thread_OS_Pause(thread, pauseUs);
    }
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

// Fills the creation attributes; for a real-time worker asks for SCHED_RR 99, system scope and
// explicit scheduling. Returns the failing codes OR-ed together (0 on success).
static int Thread_OS_Init_Attr(thread_os_t *thread, bool realtime)
{
    int rc = pthread_attr_init(&thread->attr);
    if (rc != 0) return rc;
    if (realtime) {
        struct sched_param param;
        memset(&param, 0, sizeof(param));
        param.sched_priority = 99;
        rc |= pthread_attr_setschedpolicy(&thread->attr, SCHED_RR);
        rc |= pthread_attr_setschedparam(&thread->attr, &param);
        rc |= pthread_attr_setscope(&thread->attr, PTHREAD_SCOPE_SYSTEM);
        rc |= pthread_attr_setinheritsched(&thread->attr, PTHREAD_EXPLICIT_SCHED);
        if (rc != 0) pthread_attr_destroy(&thread->attr);
    }
    return rc;
}

static int Thread_OS_Start(thread_os_t *thread, bool realtime)
{
    const u32 mode = g_threadRtMode.load();
    if (realtime && mode == THREAD_OS_RT_FORCE_EPERM) return EPERM;
    if (realtime && mode == THREAD_OS_RT_FORCE_FAIL) return EAGAIN;
    return pthread_create(&thread->thread, &thread->attr, Thread_OS_Loop, thread);
}

// Starts the worker's thread; on failure the object stays without a thread (isRunning 0).
static void Thread_OS_Spawn(thread_os_t *thread)
{
    bool realtime = thread->isRealtime != 0 && g_threadRtMode.load() != THREAD_OS_RT_OFF;
    // Set before the thread exists so that the new thread finds it set.
    thread->isRunning.store(1);

    int rc = Thread_OS_Init_Attr(thread, realtime);
    if (rc != 0) {
        LOG_ERR(LOG_OSIF, "Set thread attr failed for %s, rc %d", thread->name, rc);
        thread->isRunning.store(0);
        return;
    }
    rc = Thread_OS_Start(thread, realtime);
    if (rc == EPERM && realtime) {
        // Containers and unprivileged users may not ask for real-time scheduling: run the worker
        // all the same, with the default scheduling of its creator's process.
        LOG_WARN(LOG_OSIF, "Real-time scheduling refused for %s, rc %d, using default scheduling",
                 thread->name, rc);
        pthread_attr_destroy(&thread->attr);
        rc = Thread_OS_Init_Attr(thread, false);
        if (rc != 0) {
            LOG_ERR(LOG_OSIF, "Set thread attr failed for %s, rc %d", thread->name, rc);
            thread->isRunning.store(0);
            return;
        }
        rc = Thread_OS_Start(thread, false);
    }
    if (rc != 0) {
        LOG_ERR(LOG_OSIF, "Create thread failed for %s, rc %d", thread->name, rc);
        pthread_attr_destroy(&thread->attr);
        thread->isRunning.store(0);
        return;
    }
    LOG_CFG(LOG_OSIF, "%s started", thread->name);
}

thread_os_t *Thread_OS_Create(const thread_os_params_t *params)
{
    if (params == nullptr) {
        LOG_ERR(LOG_OSIF, "RET_BAD_VALUE");
        return nullptr;
    }
    void *block = Mem_OS_Malloc(sizeof(thread_os_t));
    if (block == nullptr) {
        LOG_ERR(LOG_OSIF, "RET_NO_MEMORY");
        return nullptr;
    }
    auto *thread = new (block) thread_os_t{};

    memcpy(thread->name, params->name, sizeof(thread->name));
    thread->name[sizeof(thread->name) - 1] = '\0';
    thread->loopFunc = params->loopFunc;
    thread->isTrigger = params->isTrigger;
    thread->delayUs = params->delayUs;
    thread->intervalUs = params->intervalUs;
    thread->msgQueueNum = params->msgQueueNum;
    thread->maskAlrm = params->maskAlrm;
    thread->isRealtime = params->isRealtime;
    thread->pContext = params->pContext;
    thread->intervalFunc = params->intervalFunc;
    thread->pendingNum = 0;

    if (thread->msgQueueNum != 0) {
        thread->pMsgQueues =
            static_cast<obj_queue_t **>(Mem_OS_Malloc(sizeof(obj_queue_t *) * thread->msgQueueNum));
        if (thread->pMsgQueues == nullptr) {
            LOG_ERR(LOG_OSIF, "RET_NO_MEMORY");
            return thread;
        }
        for (u32 i = 0; i < thread->msgQueueNum; i++) {
            thread->pMsgQueues[i] = Obj_Queue_Create(1);
            if (thread->pMsgQueues[i] == nullptr) LOG_ERR(LOG_OSIF, "RET_NO_MEMORY");
        }
    }

    Mutex_OS_Init(&thread->pLoopLock);
    Mutex_OS_Init(&thread->pPendLock);
    Thread_OS_Cond_Init(&thread->pCond);
    if (thread->pLoopLock == nullptr || thread->pPendLock == nullptr || thread->pCond == nullptr) {
        // A loop without its locks would race its producers: keep the object without a thread.
        LOG_ERR(LOG_OSIF, "RET_NO_MEMORY");
        return thread;
    }
    Thread_OS_Spawn(thread);
    return thread;
}

void Thread_OS_Destroy(thread_os_t **handle)
{
    if (handle == nullptr || *handle == nullptr) return;
    thread_os_t *thread = *handle;

    if (thread->isRunning.load() != 0) {
        // Signalled under the loop lock: an idle trigger-mode worker (one-second wait) or a polling
        // worker in its pause would otherwise sleep it out before the join returns, and a stop of
        // a camera, which ends several workers one after the other, took seconds.
        thread->isRunning.store(0);
        Mutex_OS_Lock(thread->pLoopLock);
        pthread_cond_broadcast(&thread->pCond->cond);
        Mutex_OS_Unlock(thread->pLoopLock);
        pthread_join(thread->thread, nullptr);
        pthread_attr_destroy(&thread->attr);
        LOG_CFG(LOG_OSIF, "%s exited", thread->name);
    }
    if (thread->pMsgQueues != nullptr) {
        for (u32 i = 0; i < thread->msgQueueNum; i++) Obj_Queue_Destroy(&thread->pMsgQueues[i]);
        Mem_OS_Free(&thread->pMsgQueues);
    }
    Mutex_OS_Destroy(&thread->pLoopLock);
    Mutex_OS_Destroy(&thread->pPendLock);
    Thread_OS_Cond_Destroy(&thread->pCond);
    thread->~thread_os_t();
    Mem_OS_Free(handle);
}

// ---------------------------------------------------------------------------------------------
// Triggers and jobs

s32 Thread_OS_Trigger_Loop(thread_os_t *thread, thread_os_job_func_t job, void *data)
{
    if (thread == nullptr) return 0;
    thread->pTriggerData.store(data);

    if (job != nullptr) {
        thread->jobsWaiting.fetch_add(1);
        Mutex_OS_Lock(thread->pLoopLock);
        thread->jobsWaiting.fetch_sub(1);
        job(thread->pContext, data);
        // The worker may be waiting for the jobs to pass before its next pass.
        Thread_OS_Cond_Signal(thread->pCond);
        Mutex_OS_Unlock(thread->pLoopLock);
    }
    if (thread->isRunning.load() == 0) {
        if (thread->loopFunc == nullptr) return 0;
        return thread->loopFunc(thread->pContext, data);
    }
    if (thread->isTrigger == 0) return 0;

    Mutex_OS_Lock(thread->pPendLock);
    u32 pending = ++thread->pendingNum;
    Mutex_OS_Unlock(thread->pPendLock);
    if (pending == 1) {
        Mutex_OS_Lock(thread->pLoopLock);
        Thread_OS_Cond_Signal(thread->pCond);
        Mutex_OS_Unlock(thread->pLoopLock);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Message queues

static obj_queue_t *Thread_OS_Queue(thread_os_t *thread, u32 index)
{
    if (thread == nullptr || thread->pMsgQueues == nullptr || index >= thread->msgQueueNum) return nullptr;
    return thread->pMsgQueues[index];
}

void Thread_OS_Msg_Enqueue(thread_os_t *thread, void *item, u32 index)
{
    obj_queue_t *queue = Thread_OS_Queue(thread, index);
    if (queue != nullptr) queue->Push(queue, item);
}

void *Thread_OS_Msg_Dequeue(thread_os_t *thread, u32 index)
{
    obj_queue_t *queue = Thread_OS_Queue(thread, index);
    return queue != nullptr ? queue->Pop(queue) : nullptr;
}

void *Thread_OS_Msg_Try_Dequeue(thread_os_t *thread, u32 index)
{
    obj_queue_t *queue = Thread_OS_Queue(thread, index);
    return queue != nullptr ? queue->Try_Pop(queue) : nullptr;
}

u32 Thread_OS_Msg_Length(thread_os_t *thread, u32 index)
{
    obj_queue_t *queue = Thread_OS_Queue(thread, index);
    return queue != nullptr ? queue->Length(queue) : 0;
}
