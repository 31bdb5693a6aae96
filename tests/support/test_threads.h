// Counting the threads of this test process as the kernel lists them, leaving out those on their
// way out and the simulated board's own.
#pragma once

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

// True when the kernel task tid of this process is one of the firmware's threads that has not
// started its exit. A joined thread is not gone at once: the join returns when the kernel clears
// the thread's id, before the task leaves /proc/self/task, so a count taken right after a close
// could still hold the workers it joined; every exiting task carries PF_EXITING (flags, field 9
// of its stat line) from the start of its exit. The simulated board's own threads ("sim_engine",
// "sim_daemon") are not the firmware's: the board starts them detached and they end on their own
// after a stream-off, whenever they get the CPU. A task already gone counts as none.
inline bool Firmware_Task(const char *tid)
{
    std::ifstream stat(std::string("/proc/self/task/") + tid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t nameStart = line.find('(');
    const size_t nameEnd = line.rfind(')');  // the name may hold spaces and parentheses
    if (nameStart == std::string::npos || nameEnd == std::string::npos || nameEnd < nameStart) return false;
    if (line.compare(nameStart + 1, 4, "sim_") == 0) return false;
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string field;
    for (int i = 3; i <= 9; i++) fields >> field;  // state, ppid, pgrp, session, tty, tpgid, flags
    constexpr unsigned long k_pfExiting = 0x4;
    return !fields.fail() && (std::stoul(field) & k_pfExiting) == 0;
}

// The firmware's threads in this process (the test's own among them), none that is exiting.
inline unsigned Firmware_Threads()
{
    unsigned n = 0;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    while (struct dirent *e = readdir(dir))
        if (e->d_name[0] != '.' && Firmware_Task(e->d_name)) n++;
    closedir(dir);
    return n;
}
