// What the hooks know about the keyboard. A mirror kept from the hooks' own events goes stale: the
// system hides key-ups from them (the secure desktop of Win+L, Ctrl+Alt+Del and UAC prompts, keys
// released while an elevated window is in front, a hook stalled past its timeout, another hook
// that swallows a key-up). So the modifiers come from the system's own key state wherever the
// system can vouch for them, and the mirror answers only for what the system cannot know yet: the
// event at hand, keys the helper is withholding, and the moment after a key changed (inside a
// low-level hook the system's state does not include the event at hand yet, and Wine caches it
// for up to 50 ms).
//
// Whether a key-down is an autorepeat cannot be asked of the system: a key-up that another hook
// swallowed leaves the key down for the system too. A keyboard repeats only the key pressed last,
// and at least once a second, so a key-down counts as a repeat only if its key was the last one
// pressed, is still down, and went down (or last repeated) less than a repeat's longest interval
// ago; otherwise its key-up was missed, and it is a new press.
#pragma once

#include <array>
#include <bitset>

#include "platform/win/event.h"

namespace qk::win {

// Whether the system takes `virtualKey` as down now (GetAsyncKeyState); replaceable in tests.
using SystemKeyDown = bool (*)(DWORD virtualKey);
bool asyncKeyDown(DWORD virtualKey);

// The longest a held key waits for its next repeat: the keyboard delay is at most 1 s, the repeat
// interval less; a margin for a busy machine on top.
inline constexpr double longestRepeat = 1.5;
// For this long after a key changed, the mirror answers for it: the system may not show it yet.
inline constexpr double settling = 0.25;
// A key the helper withheld is the mirror's to answer for until the key comes back to the system,
// at most this long: no hold lasts longer (0.1 s, and up to 1 s of lateness).
inline constexpr double longestWithheld = 2.0;

class KeyboardState {
public:
    explicit KeyboardState(SystemKeyDown system = asyncKeyDown) : systemDown(system) {}

    // Takes in a key event of the person's (not the helper's own posts, which repeat events seen
    // before) typed at `time`, seen at `now` (seconds on one clock), and tells whether it is a
    // key-down that repeats a key held down.
    bool note(DWORD virtualKey, bool up, double time, double now);
    // The helper withheld the latest event of this key: the system has not seen it.
    void withheld(DWORD virtualKey, double now);
    // An event of this key went on to the system.
    void given(DWORD virtualKey);

    // Control, Option (Alt), Command (the Windows keys), Shift and Caps Lock as they are now.
    EventFlags flags(double now) const;

    // After the hooks were away (a stall past the hooks' timeout): which keys are down comes from
    // the system, and Caps Lock is as given; nothing is withheld any longer.
    void resync(bool capsLockOn);
    void setCapsLock(bool on) { capsLock = on; }

private:
    bool mirrorAnswers(DWORD virtualKey, double now) const;
    bool groupDown(std::initializer_list<DWORD> keys, std::initializer_list<DWORD> asked,
                   double now) const;

    SystemKeyDown systemDown;
    std::bitset<256> down;
    std::bitset<256> held; // withheld by the helper, not yet back to the system
    std::array<double, 256> changedAt{};
    std::array<double, 256> pressedAt{}; // its last key-down, repeats included (event time)
    DWORD lastPressed = 0;               // the last key pressed other than a modifier
    bool capsLock = false;
};

// Shift, Ctrl, Alt and the Windows keys: their events are modifier changes for the filter.
bool isModifierKey(DWORD virtualKey);

// The key code the filter names for a character typed as such: the key of the Windows key table
// that types it where it is a letter of the trigger (either case) or a carriage return (Enter), and
// VK_PACKET, no key of the trigger, otherwise.
DWORD characterKey(DWORD character);

// The key code the filter names for a key event: its virtual-key code, except for a character
// typed as such (VK_PACKET: scanners in Unicode mode, remote desktop clients), which is named as
// the key of the Windows key table that types it where it is a letter of the trigger or a carriage
// return (Enter), and stays VK_PACKET otherwise.
DWORD filterKeyCode(const KBDLLHOOKSTRUCT& data);

// The event for a keyboard hook's data, its type and key code worked out, its up flag agreeing
// with the message. Flags and autorepeat are the caller's (describe).
PlatformEvent keyboardEvent(WPARAM message, const KBDLLHOOKSTRUCT& data);

// Notes a person's key event in `state` (an own post is not noted) and sets its flags and
// autorepeat; `now` is the time it is seen.
void describe(PlatformEvent& event, KeyboardState& state, double time, double now);

// The event for a mouse hook's data, if the filter is to see it: button-downs and wheel turns.
// Moves and button-ups give false and pass untouched.
bool mouseEvent(WPARAM message, const MSLLHOOKSTRUCT& data, const KeyboardState& state, double now,
                PlatformEvent& event);

} // namespace qk::win
