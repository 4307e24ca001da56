// The hooks behind both kinds of tap on Windows: the listening session's, which withholds and
// drops what the filter says, and the recorder's listen-only one, which only looks.
#pragma once

#include "platform/events.h"

namespace qk::win {

// Installs the hooks for the event types in `mask` (the keyboard hook for the key types, the mouse
// hook for the pointer types) calling `callback`; in a listen-only tap the callback's verdict is
// ignored and every event continues. Both are called from this thread's message loop. nullptr if
// the system refused a hook.
TapRef createHooks(std::uint64_t mask, TapCallback callback, bool listenOnly,
                   std::uint64_t& granted);

// Whether more of the person's keys may still be on their way to the keyboard hook (see inputSince
// in events.cpp): a key-down was handed over less than the trigger's gap ago, or the last key event
// came late, less than a hook's longest timeout ago.
bool burstMayGoOn();

// Gives up a keypad Alt code the hooks are taking out of the stream if its last key is older than
// the trigger's gap: what was taken goes to the filter. Run by the timer, before the filter's tick,
// so that the tick finds it there.
void expireAltCode();

} // namespace qk::win
