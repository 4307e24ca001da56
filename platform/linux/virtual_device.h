// The helper's one virtual input device (uinput), through which everything it lets pass or gives
// back reaches the system: keys and mouse buttons, motion and wheels, in the order written. One
// device for both, because readers take each device's events in order, but nothing orders the
// events of two devices against each other, and a click must stay behind the keys held before it.
//
// It has no autorepeat of its own (EV_REP): the kernel repeats keys on the grabbed keyboards, and
// those repeats pass on like any key, so a held key repeats once, not twice. The LEDs the system
// sets on it (Caps Lock, Num Lock) are read back and set on the grabbed keyboards.
#pragma once

#include <bitset>
#include <linux/input.h>
#include <span>
#include <string>
#include <vector>

#include "platform/events.h"

namespace qk::evdev {

// The identity of the helper's virtual devices. Another qkscan's device must not be grabbed
// either: two helpers would otherwise pass each other's output round in a loop.
inline constexpr std::uint16_t ownVendor = 0x514B;  // "QK"
inline constexpr std::uint16_t ownProduct = 0x5343; // "SC"
bool isOwnDevice(const input_id& id);

class VirtualDevice {
public:
    VirtualDevice() = default;
    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;
    ~VirtualDevice() { destroy(); }

    // Opens /dev/uinput and creates the device; false if not allowed or not possible.
    bool create();
    void destroy();
    int fd() const { return device; }
    // When something was last written, on CLOCK_MONOTONIC; 0 if never.
    double lastWrite() const { return lastWritten; }

    // Adds an event to the frame being built.
    void append(const input_event& raw);
    void append(const PlatformEvent& event);
    // Writes the frame built so far, ended by SYN_REPORT; nothing if it is empty.
    void flush();
    // Writes each event in a frame of its own, in one go.
    void post(std::span<const OwnedEvent> events);

    // Takes in the LED changes readers made on the device; true if there were any.
    bool readLeds();
    const std::bitset<LED_CNT>& leds() const { return ledState; }

private:
    void write(const std::vector<input_event>& events);

    int device = -1;
    std::vector<input_event> frame;
    std::vector<input_event> posts;
    std::bitset<LED_CNT> ledState;
    double lastWritten = 0;
};

} // namespace qk::evdev
