// The clock of the Linux host: CLOCK_MONOTONIC, which the devices stamp their events with
// (EVIOCSCLOCKID) and the POSIX main loop times its timer by.
#pragma once

#include <ctime>

namespace qk::evdev {

inline double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace qk::evdev
