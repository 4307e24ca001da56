// The Windows input event: the data a low-level hook was handed, with the seam's type, flags, key
// code and autorepeat worked out when the hook saw it. The filter gets a pointer to one that lives
// on the hook's stack; copies are heap copies owned through OwnedEvent.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <cstddef>
#include <span>

#include "platform/events.h"

namespace qk {

namespace win {
// Shift and Caps Lock, carried in the flags as macOS events carry them (kCGEventFlagMaskShift,
// kCGEventFlagMaskAlphaShift). The filter looks only at Control, Option and Command; replaying to
// a window that is no longer in front needs these two to make capitals.
inline constexpr EventFlags shiftFlag = 0x20000;
inline constexpr EventFlags capsLockFlag = 0x10000;
} // namespace win

// One keyboard event as a low-level hook was handed it.
struct HookKey {
    WPARAM message = 0;
    KBDLLHOOKSTRUCT data{};
};

// The most hook events one composed event stands for: Alt, four keypad digits pressed and
// released, Alt released.
inline constexpr std::size_t composedLimit = 10;

struct PlatformEvent {
    EventType type = 0;
    EventFlags flags = 0;    // the modifiers as they are with this event (after it, for a modifier)
    bool autorepeat = false; // a key-down for a key that was already down
    bool keyboard = true;    // which of the two hook structures below holds the data
    // The mark the helper gave a copy of its own to post (the seam's source user data), also on the
    // post when it comes back through the hooks; 0 for input that is not the helper's own. The hook
    // data's dwExtraInfo stays what it was, since other programs tag their own input there and
    // must find their tags on the keys given back.
    std::int64_t mark = 0;
    DWORD keyCode = 0;  // the key code the filter names: vkCode, or the key a character stands for
    WPARAM message = 0; // WM_KEYDOWN, WM_SYSKEYUP, WM_LBUTTONDOWN, WM_MOUSEWHEEL, ...
    KBDLLHOOKSTRUCT key{};
    MSLLHOOKSTRUCT mouse{};
    // A composed event (a keypad Alt code the hooks took out of the stream, see alt_codes.h) is a
    // key-down of the character's key, and stands for these hook events, in order, which are what
    // goes back into the stream if it is given back. None for any other event.
    std::size_t rawCount = 0;
    std::array<HookKey, composedLimit> raw{};

    ULONG_PTR& extraInfo() { return keyboard ? key.dwExtraInfo : mouse.dwExtraInfo; }
    ULONG_PTR extraInfo() const { return keyboard ? key.dwExtraInfo : mouse.dwExtraInfo; }
    // The hook data's LLKHF_UP is made to agree with the message when the event is made (Wine
    // leaves it out of a character's key-up).
    bool keyUp() const { return (key.flags & LLKHF_UP) != 0; }
    DWORD time() const { return keyboard ? key.time : mouse.time; }
    bool own() const { return mark != 0; }
    bool composed() const { return rawCount > 0; }
    std::span<const HookKey> rawKeys() const { return {raw.data(), rawCount}; }
};

} // namespace qk
