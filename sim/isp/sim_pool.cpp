/*
 * Runs queued jobs and parallel index loops on detached threads that start when first needed and
 * share one mutex and one condition variable. Sim_Pool_Submit puts a job on one worker's queue;
 * Sim_Pool_For lists a record from which the caller and the workers claim indices through an
 * atomic counter, then waits until the last one is done. The queues, the list of open calls and
 * the thread list change only under the mutex. Jobs and loop bodies run without it, so either may
 * call back into the pool.
 */
#include "isp/sim_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One Sim_Pool_For call: indices are claimed one at a time, by the caller and by idle workers.
struct for_rec {
    const std::function<void(u32)> *fn = nullptr;
    u32 count = 0;
    // Runs past count, since a thread that finds nothing left has still added one: compare it with
    // <, not with ==.
    std::atomic<u32> next{0};
    std::atomic<u32> done{0};
};

struct worker {
    std::deque<std::function<void()>> jobs;
};

struct pool_state {
    std::mutex m;
    std::condition_variable cv;
    u32 wanted = 0;  // 0: from the CPUs
    // Held by pointer, so a worker's reference to its own entry stays good when the vector grows.
    std::vector<std::unique_ptr<worker>> workers;  // started threads (never stopped)
    std::vector<std::shared_ptr<for_rec>> fors;    // calls with indices left to claim
};

pool_state &Pool(void)
{
    // Never destroyed: the workers may still wait on it while the process exits.
    static auto *s = new pool_state;
    return *s;
}

u32 Cpus(void)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<u32>(std::max(1, CPU_COUNT(&set)));
}

u32 Workers_Locked(const pool_state &s)
{
    static const u32 cpus = Cpus();
    return std::clamp(s.wanted != 0 ? s.wanted : cpus, 1u, SIM_POOL_WORKERS_MAX);
}

// Claims and runs the call's indices until none is left.
void Run_Claims(for_rec &r)
{
    for (u32 i = r.next.fetch_add(1); i < r.count; i = r.next.fetch_add(1)) {
        (*r.fn)(i);
        // Counted after fn returns; with count 8 only the step from 7 to 8 wakes the waiting
        // caller.
        if (r.done.fetch_add(1) + 1 == r.count) r.done.notify_all();
    }
}

void Worker_Thread(u32 index)
{
    // Named, so per-thread CPU tells the board's share from the firmware's.
    pthread_setname_np(pthread_self(), "sim_worker");
    pool_state &s = Pool();
    std::unique_lock<std::mutex> lock(s.m);
    worker &me = *s.workers[index];
    for (;;) {
        s.cv.wait(lock, [&] {
            if (!me.jobs.empty()) return true;
            for (const auto &f : s.fors)
                if (f->next.load() < f->count) return true;
            return false;
        });
        if (!me.jobs.empty()) {
            std::function<void()> job = std::move(me.jobs.front());
            me.jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
            continue;
        }
        std::shared_ptr<for_rec> f;
        // No break: the last match wins, so the newest open call is helped first. The shared
        // pointer keeps the record alive if its caller returns meanwhile.
        for (const auto &c : s.fors)
            if (c->next.load() < c->count) f = c;
        if (f == nullptr) continue;
        lock.unlock();
        Run_Claims(*f);
        lock.lock();
    }
}

// Starts threads up to n (lock held).
void Ensure_Workers(pool_state &s, u32 n)
{
    while (s.workers.size() < n) {
        s.workers.push_back(std::make_unique<worker>());
        std::thread(Worker_Thread, static_cast<u32>(s.workers.size() - 1)).detach();
    }
}

}  // namespace

u32 Sim_Pool_Workers(void)
{
    pool_state &s = Pool();
    std::lock_guard<std::mutex> lock(s.m);
    return Workers_Locked(s);
}

void Sim_Pool_Set_Workers(u32 workers)
{
    pool_state &s = Pool();
    std::lock_guard<std::mutex> lock(s.m);
    s.wanted = std::min(workers, SIM_POOL_WORKERS_MAX);
}

bool Sim_Pool_Env_Workers(u32 *workers, std::string *error)
{
    *workers = 0;
    const char *env = getenv("LUMACAM_SIM_WORKERS");
    if (env == nullptr || *env == '\0') return true;
    char *end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(env, &end, 10);
    // strtoul skips leading blanks and accepts a sign, so the first character must be a digit;
    // "8x" fails on *end and an overflowing number on errno.
    if (*env < '0' || *env > '9' || *end != '\0' || errno != 0 || v < 1 || v > SIM_POOL_WORKERS_MAX) {
        *error = std::string("LUMACAM_SIM_WORKERS=\"") + env + "\" is not a whole number of workers from 1 to " +
                 std::to_string(SIM_POOL_WORKERS_MAX);
        return false;
    }
    *workers = static_cast<u32>(v);
    return true;
}

void Sim_Pool_For(u32 count, const std::function<void(u32)> &fn)
{
    if (count == 0) return;
    pool_state &s = Pool();
    auto f = std::make_shared<for_rec>();
    f->fn = &fn;
    f->count = count;
    {
        std::lock_guard<std::mutex> lock(s.m);
        const u32 n = Workers_Locked(s);
        if (n <= 1 || count == 1) {
            f = nullptr;
        } else {
            // The caller is one of the hands: n - 1 threads besides it.
            Ensure_Workers(s, n - 1);
            s.fors.push_back(f);
        }
    }
    if (f == nullptr) {
        for (u32 i = 0; i < count; ++i) fn(i);
        return;
    }
    s.cv.notify_all();
    Run_Claims(*f);
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.fors.erase(std::find(s.fors.begin(), s.fors.end(), f));
    }
    // Indices others claimed are being run now: each ends.
    for (u32 d = f->done.load(); d < count; d = f->done.load()) f->done.wait(d);
}

void Sim_Pool_Submit(u32 key, std::function<void()> job)
{
    pool_state &s = Pool();
    {
        std::lock_guard<std::mutex> lock(s.m);
        const u32 n = Workers_Locked(s);
        Ensure_Workers(s, n);
        s.workers[key % n]->jobs.push_back(std::move(job));
    }
    // All are woken because they share one condition variable: a single wake-up could reach a
    // worker whose queue is empty.
    s.cv.notify_all();
}

u32 Sim_Pool_Bands(u32 rows, u32 minRows)
{
    const u32 n = Sim_Pool_Workers();
    if (n <= 1 || rows == 0) return 1;
    // With 4 workers and minRows 4, 270 rows give 67, cut to 8; 20 rows give 5; 3 rows give 0,
    // raised to 1.
    return std::clamp(rows / std::max(minRows, 1u), 1u, 2 * n);
}
