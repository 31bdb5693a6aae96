// Cost of one queue push followed by one pop (the workers' message queues), with and without the lock.
#include <benchmark/benchmark.h>

#include "obj_list.h"

static void BM_Queue_PushPop(benchmark::State &state)
{
    obj_queue_t *queue = Obj_Queue_Create(static_cast<u32>(state.range(0)));
    int item = 0;
    for (auto _ : state) {
        queue->Push(queue, &item);
        benchmark::DoNotOptimize(queue->Pop(queue));
    }
    Obj_Queue_Destroy(&queue);
}
BENCHMARK(BM_Queue_PushPop)->Arg(0)->Arg(1)->ArgName("threadSafe");
