#pragma once
// Writes of the simulated hardware into memory the firmware owns (statistics slots, output
// buffers) stand for DMA: on the board they happen outside the CPU's memory model, and the
// firmware orders its reads by the interrupt that follows. Under ThreadSanitizer the simulation's
// thread therefore does not record them (a slot is rewritten every frame while the firmware may
// still copy an older frame out of it, as on the board). Only sim/ uses these.
#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreWritesBegin(const char *file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char *file, int line);
extern "C" void AnnotateIgnoreReadsBegin(const char *file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char *file, int line);
#define SIM_DMA_WRITES_BEGIN()                            \
    do {                                                  \
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);    \
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);     \
    } while (0)
#define SIM_DMA_WRITES_END()                              \
    do {                                                  \
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);       \
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);      \
    } while (0)
// A pixel loop of the simulated hardware over its own scratch rows: uninstrumented under
// ThreadSanitizer, where recording each pixel's access would cost more than the whole frame.
// What such a loop calls per pixel carries it too: the compiler inlines no instrumented function
// into it, so a helper without it (std::min, a lambda) is called, and recorded, for every pixel.
#define SIM_PIXEL_LOOP __attribute__((no_sanitize("thread")))
#else
#define SIM_PIXEL_LOOP
#define SIM_DMA_WRITES_BEGIN() \
    do {                       \
    } while (0)
#define SIM_DMA_WRITES_END() \
    do {                     \
    } while (0)
#endif
