// Giving events back to the system: into the input stream with SendInput, or, for a window that is
// no longer in front, as messages posted to the control that had the keyboard focus.
#pragma once

#include <cstddef>
#include <span>

#include "platform/win/event.h"
#include "platform/win/in_flight.h"

namespace qk::win {

// Enters the events into the input stream in one SendInput call, in order, each with its own
// dwExtraInfo and time stamp: only the events of one call are never interspersed with other
// input. They pass the low-level hooks again, and go to whatever window is in front. Those that
// are the helper's own are noted as in flight first, since SendInput may hand them to this
// thread's hooks before it returns. A composed event (see alt_codes.h) goes in as the hook events
// it stands for, as they came, inside the same call. Returns how many of the events went in, a
// composed one counting once (UIPI can refuse them all).
std::size_t sendInputs(std::span<const PlatformEvent* const> events);

// What enters inputs into the stream: SendInput, or a test's stand-in. Returns how many went in.
using InputSender = std::size_t (*)(const INPUT* inputs, std::size_t count);
// sendInputs with `send` in SendInput's place.
std::size_t sendInputs(std::span<const PlatformEvent* const> events, InputSender send);
// The record of the helper's posts on their way back, which sendInputs adds to.
InFlight& postsInFlight();

// If `event`, which the hooks were handed with the injected flag, is one of the helper's own posts
// coming back (see InFlight), the mark it was posted with and whether it is part of a composed
// one; a mark of 0 if not.
InFlight::Back ownPostCameBack(const PlatformEvent& event);
// Gives up the posts in flight: the hooks were away, and they passed without them.
void forgetPostsInFlight();

// The character the system makes of a composed keypad Alt code (see alt_codes.h) when Alt is
// released: the code's low byte in the ANSI code page if its first digit is 0, in the OEM code
// page otherwise. 0 for one given up before Alt was released, or with no digits.
wchar_t composedCharacter(const PlatformEvent& event);

// Posts a keyboard event to `focus`, a window of a thread that is not in front: a key-down that
// types a character as its WM_CHAR (worked out from the event's own Shift and Caps Lock, in that
// thread's keyboard layout), any other key, a modifier included, as WM_KEYDOWN or WM_KEYUP (their
// SYS forms when the hook saw those). A composed event goes as the character the system makes of
// it, which a window makes of no posted keys; one given up before Alt was released, as its keys
// with Alt held, and Alt released. Pointer events are never posted this way.
void postToWindow(HWND focus, const PlatformEvent& event);

// A point on the screen as SendInput's absolute coordinates: 0 to 65535 across the virtual desktop
// that starts at `origin` and is `extent` pixels long, in the same pixels as the point (physical
// ones for the hooks' points, which a per-monitor DPI-aware process also gets from
// GetSystemMetrics).
LONG normalised(LONG coordinate, int origin, int extent);

} // namespace qk::win
