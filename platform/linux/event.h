// The Linux input event: what one evdev event means for the seam, with the raw events that carry
// it to the virtual device should it pass or be posted. The filter gets a pointer to one that
// lives on the reading code's stack; copies are heap copies owned through OwnedEvent.
#pragma once

#include <array>
#include <cstdint>
#include <linux/input.h>

#include "platform/events.h"

namespace qk {

struct PlatformEvent {
    EventType type = 0;
    EventFlags flags = 0;    // the modifiers as they are with this event (after it, for a modifier)
    bool autorepeat = false; // a key-down the kernel repeats (value 2)
    std::int64_t keyCode = 0;  // KEY_* or BTN_*; 0 for a wheel turn
    double time = 0;           // when the kernel took it in: seconds on CLOCK_MONOTONIC
    std::int64_t userData = 0; // the seam's source user-data field (the helper's marker)
    // Written in this order, then a SYN_REPORT: the key or button event, preceded by the scan
    // code the device sent with it (EV_MSC MSC_SCAN), if any.
    std::array<input_event, 2> raw{};
    std::uint8_t rawCount = 0;
};

} // namespace qk
