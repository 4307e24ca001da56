// Two active taps that only look: one at the session point (kCGSessionEventTap) and one at the
// annotated point (kCGAnnotatedSessionEventTap), on a thread of their own whose run loop serves
// them, so that nothing waits on them while the test blocks. For each key event they note what the
// helper's design relies on: the process it is routed to (field 40), the one that posted it, its
// stamp, and the HID system's record of the last key event, each against the uptime when the tap
// saw it. They pass every event unchanged. Keyboard events need Accessibility.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace qk::live {

enum class TapPoint {
    session = 0,
    annotated = 1
};

const char* nameOf(TapPoint point);

// One key event as one of the taps saw it.
struct SeenKey {
    TapPoint point = TapPoint::session;
    bool down = false;
    std::int64_t key = 0;    // kCGKeyboardEventKeycode
    std::int64_t target = 0; // kCGEventTargetUnixProcessID (40)
    std::int64_t source = 0; // kCGEventSourceUnixProcessID (41)
    CGEventTimestamp stamp = 0;
    double uptime = 0;    // NSProcessInfo's systemUptime when the tap saw it
    double hidRecord = 0; // when the HID system's record says the last key event of its kind came
};

class RouteTaps {
public:
    RouteTaps() = default;
    ~RouteTaps(); // the taps are given up
    RouteTaps(const RouteTaps&) = delete;
    RouteTaps& operator=(const RouteTaps&) = delete;

    // Makes both taps and starts serving them; false with `error` set if either cannot be made.
    bool start(std::string& error);

    // How many key events the taps have seen so far, and those seen from the `from`th on.
    std::size_t count() const;
    std::vector<SeenKey> since(std::size_t from) const;
    // The tap-disabled notices the taps received (each tap is enabled again at once).
    std::vector<std::string> notices() const;

private:
    void stop();

    std::thread thread;
    CFRunLoopRef loop = nullptr;
};

} // namespace qk::live
