// The tap on Linux: the input devices (inputs.h) and, when intercepting, the virtual device
// (virtual_device.h) that what passes is written to. Shared by the listening session's tap
// (tap.cpp) and the recorder's listen-only tap (listen.cpp).
#pragma once

#include "platform/linux/inputs.h"
#include "platform/linux/virtual_device.h"

namespace qk::evdev {

// The one tap of the process, intercepting or listening, and whether it is enabled.
struct Tap {
    Mode mode = Mode::intercept;
    std::uint64_t mask = 0;
    TapCallback callback = nullptr;
    bool enabled = false;
    Inputs inputs;
    VirtualDevice device;
};

Tap& theTap();

// Makes the tap: the virtual device (intercepting) and the devices there are now. nullptr if it
// cannot be made; `granted` gets `mask` or nothing.
TapRef openTap(Mode mode, std::uint64_t mask, TapCallback callback, std::uint64_t& granted);

} // namespace qk::evdev
