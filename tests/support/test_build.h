#pragma once
// Sanitizer builds run the firmware several times slower (ThreadSanitizer many times slower) than a
// 33 ms frame allows on a loaded host: whether the program keeps a real-time rate (frame rate,
// dumps keeping up with the sensor) is judged in the plain build only. What it does at any speed
// is checked in every build.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool k_realTimeBuild = false;
#else
constexpr bool k_realTimeBuild = true;
#endif
