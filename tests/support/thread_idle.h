// Waits until an OS thread has served every message posted to it and its loop has finished the last.
#pragma once

#include <gtest/gtest.h>

#include "thread_os.h"
#include "test_text.h"

inline void Wait_Thread_Idle(thread_os_t *t)
{
    ASSERT_TRUE(Wait_Until([t] {
        Mutex_OS_Lock(t->pPendLock);
        const u32 pending = t->pendingNum;
        Mutex_OS_Unlock(t->pPendLock);
        return pending == 0;
    }));
    // The loop holds this lock while it serves a message: taking it once waits for that pass to end.
    Mutex_OS_Lock(t->pLoopLock);
    Mutex_OS_Unlock(t->pLoopLock);
}
