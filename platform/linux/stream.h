// One input device's events as the seam sees them. evdev delivers a device's events in frames, each
// ended by SYN_REPORT; a key frame is usually a scan code (EV_MSC MSC_SCAN) and the key. Key
// presses, button presses and wheel turns become seam events for the filter; pointer motion and
// the ends of frames go straight on. When the kernel had to drop events because the device's
// buffer overflowed (SYN_DROPPED), everything up to the next SYN_REPORT is discarded and the
// device's key state is read again, as the kernel's input documentation asks of every reader.
//
// Plain data in, calls out, so that tests can drive it with made-up events.
#pragma once

#include <bitset>

#include "platform/linux/event.h"

namespace qk::evdev {

using KeyBits = std::bitset<KEY_CNT>;

// Seconds of an event's time stamp.
double seconds(const input_event& raw);

// Shift, Control, Alt and Meta (the Windows or Command key), left and right: their events are
// modifier changes for the filter.
bool isModifier(unsigned code);
// Control, Option (Alt, AltGr included) and Command (Meta), for the keys in `down`.
EventFlags modifierFlags(const KeyBits& down);

// The mouse buttons the seam's pointer event types stand for, BTN_LEFT to BTN_TASK.
bool isMouseButton(unsigned code);

// Where a device's events go.
class Consumer {
public:
    // An event that goes on at once, untouched: motion, or the end of a frame (SYN_REPORT).
    virtual void straight(const input_event& raw) = 0;
    // A key, button or wheel event for the filter. Its flags are left to the consumer, which
    // knows every device's modifiers.
    virtual void filtered(PlatformEvent& event) = 0;
    // Events were lost: the consumer reads the device's keys and hands them to resync().
    virtual void lost() = 0;

protected:
    ~Consumer() = default;
};

class DeviceStream {
public:
    // `keyboard`: its keys go to the filter; `pointer`: its buttons and wheels do. Other events of
    // a device go straight on.
    DeviceStream(bool isKeyboard, bool isPointer) : keyboard(isKeyboard), pointer(isPointer) {}

    void take(const input_event& raw, Consumer& out);
    // The device's keys as the kernel has them now, after events were lost: the differences are
    // handed on as key-ups, then key-downs, stamped `time`, each in a frame of its own.
    void resync(const KeyBits& now, double time, Consumer& out);
    // The device is gone: its keys still down are released, stamped `time`.
    void release(double time, Consumer& out);
    // Starts afresh with the keys in `now` down (when the device is grabbed).
    void reset(const KeyBits& now);

    const KeyBits& down() const { return keys; }

private:
    void key(const input_event& raw, Consumer& out);
    void synthesize(unsigned code, bool press, double time, Consumer& out);

    bool keyboard;
    bool pointer;
    bool dropping = false; // after SYN_DROPPED, until the next SYN_REPORT
    bool scanned = false;  // `scan` precedes the next key of this frame
    input_event scan{};
    KeyBits keys; // the device's keys that are down, by the events seen
};

} // namespace qk::evdev
