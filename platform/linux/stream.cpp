#include "platform/linux/stream.h"

namespace qk::evdev {

double seconds(const input_event& raw) {
    return static_cast<double>(raw.input_event_sec) +
           static_cast<double>(raw.input_event_usec) * 1e-6;
}

bool isModifier(unsigned code) {
    switch (code) {
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT:
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL:
    case KEY_LEFTALT:
    case KEY_RIGHTALT:
    case KEY_LEFTMETA:
    case KEY_RIGHTMETA:
        return true;
    default:
        return false;
    }
}

EventFlags modifierFlags(const KeyBits& down) {
    EventFlags result = 0;
    if (down.test(KEY_LEFTCTRL) || down.test(KEY_RIGHTCTRL)) result |= flags::control;
    if (down.test(KEY_LEFTALT) || down.test(KEY_RIGHTALT)) result |= flags::option;
    if (down.test(KEY_LEFTMETA) || down.test(KEY_RIGHTMETA)) result |= flags::command;
    return result;
}

bool isMouseButton(unsigned code) {
    return code >= BTN_LEFT && code <= BTN_TASK;
}

namespace {

EventType buttonType(unsigned code, bool press) {
    switch (code) {
    case BTN_LEFT:
        return press ? types::leftMouseDown : types::leftMouseUp;
    case BTN_RIGHT:
        return press ? types::rightMouseDown : types::rightMouseUp;
    default:
        return press ? types::otherMouseDown : types::otherMouseUp;
    }
}

PlatformEvent eventFor(const input_event& raw) {
    PlatformEvent event;
    event.time = seconds(raw);
    event.keyCode = raw.type == EV_KEY ? raw.code : 0;
    event.raw[0] = raw;
    event.rawCount = 1;
    return event;
}

input_event endOfFrame(const input_event& after) {
    input_event end{};
    end.input_event_sec = after.input_event_sec;
    end.input_event_usec = after.input_event_usec;
    end.type = EV_SYN;
    end.code = SYN_REPORT;
    return end;
}

} // namespace

void DeviceStream::take(const input_event& raw, Consumer& out) {
    if (raw.type == EV_SYN && raw.code == SYN_DROPPED) {
        dropping = true;
        scanned = false;
        return;
    }
    if (dropping) {
        if (raw.type == EV_SYN && raw.code == SYN_REPORT) {
            dropping = false;
            out.lost();
        }
        return;
    }
    switch (raw.type) {
    case EV_SYN:
        if (raw.code == SYN_REPORT) {
            scanned = false;
            out.straight(raw);
        }
        return;
    case EV_MSC:
        // The scan code belongs to the key that follows it in the frame; other kinds of
        // miscellaneous data (time stamps, gestures) are of no use to anyone downstream.
        if (raw.code == MSC_SCAN) {
            scan = raw;
            scanned = true;
        }
        return;
    case EV_KEY:
        key(raw, out);
        return;
    case EV_REL:
        if (pointer && (raw.code == REL_WHEEL || raw.code == REL_HWHEEL)) {
            PlatformEvent event = eventFor(raw);
            event.type = types::scrollWheel;
            out.filtered(event);
        } else {
            out.straight(raw);
        }
        return;
    default:
        // LED states come back from the LEDs the helper sets; sounds, force feedback and repeat
        // settings go to devices, not from them.
        return;
    }
}

void DeviceStream::key(const input_event& raw, Consumer& out) {
    const unsigned code = raw.code;
    const bool press = raw.value != 0;
    if (raw.value == 0) {
        keys.reset(code);
    } else if (raw.value == 1) {
        keys.set(code);
    }
    const bool button = isMouseButton(code);
    if (button ? !pointer : !keyboard) {
        // A key of a device that cannot type the trigger (a mouse's side keys), or a button of a
        // device that is not a mouse: nothing the filter decides on.
        scanned = false;
        out.straight(raw);
        return;
    }
    PlatformEvent event = eventFor(raw);
    if (button) {
        // A mouse button does not repeat; should one claim to, it changes nothing.
        if (raw.value == 2) return;
        event.type = buttonType(code, press);
    } else {
        event.autorepeat = raw.value == 2;
        event.type = isModifier(code) ? types::flagsChanged : press ? types::keyDown : types::keyUp;
    }
    if (scanned) {
        event.raw[1] = event.raw[0];
        event.raw[0] = scan;
        event.rawCount = 2;
        scanned = false;
    }
    out.filtered(event);
}

void DeviceStream::synthesize(unsigned code, bool press, double time, Consumer& out) {
    input_event raw{};
    raw.input_event_sec = static_cast<decltype(raw.input_event_sec)>(time);
    raw.input_event_usec = static_cast<decltype(raw.input_event_usec)>(
        (time - static_cast<double>(raw.input_event_sec)) * 1e6);
    raw.type = EV_KEY;
    raw.code = static_cast<std::uint16_t>(code);
    raw.value = press ? 1 : 0;
    key(raw, out);
    out.straight(endOfFrame(raw));
}

void DeviceStream::resync(const KeyBits& now, double time, Consumer& out) {
    const KeyBits released = keys & ~now;
    const KeyBits pressed = now & ~keys;
    for (unsigned code = 0; code < KEY_CNT; ++code)
        if (released.test(code)) synthesize(code, false, time, out);
    for (unsigned code = 0; code < KEY_CNT; ++code)
        if (pressed.test(code)) synthesize(code, true, time, out);
}

void DeviceStream::release(double time, Consumer& out) {
    resync(KeyBits(), time, out);
}

void DeviceStream::reset(const KeyBits& now) {
    keys = now;
    dropping = false;
    scanned = false;
}

} // namespace qk::evdev
