// The link's pacing waits. The checksum waits 2 us before each byte and the dispatcher 2 us after
// each request; a sleep that short costs the timer slack (50 us by default, still ~12 us at 1 us
// slack), so a 1008-byte frame took a quarter of a second instead of two milliseconds. Waits
// shorter than the slack are kept on the monotonic clock instead. Apart from the packet layer so
// that a program may stand in its own pacing at link time (the dispatcher's fuzz target does).
#include <chrono>

#include "cmd_pkt.h"

namespace {

constexpr u32 k_spinLimitUs = 50;  // the default timer slack: longer waits sleep

}  // namespace

void CmdPaceUs(u32 unUs)
{
    if (unUs == 0) return;
    if (unUs >= k_spinLimitUs) {
        Time_OS_Usleep(unUs);
        return;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point tEnd = Clock::now() + std::chrono::microseconds(unUs);
    while (Clock::now() < tEnd) {
    }
}
