// What the system's list of installed event taps says about this process's own taps.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#include <cstdint>

namespace qk::platform {

// The event types the system lets this process's tap of kind `options` (an active filter or a
// listener) at tap point `point` see: its events of interest as CGGetEventTapList reports them.
// CGEventTapCreate clears the bits of the types the process may not tap, and returns NULL only
// when none are left, so this is how a tap that was refused the keyboard is told from one that
// was not. The helper has at most one tap of each kind at each point at a time (the session's at
// the annotated point, the permission probe's at the session point, the recorder's listener at
// the session point), so the point and the kind name the tap.
//
// Should the list still show a tap of the same kind and point that this process gave up a moment
// ago, every entry counts: a type is granted only if each of them has it, so that an old entry
// cannot vouch for a new tap.
//
// Where the list cannot be read or does not show the tap, nothing is known against it, and the
// tap is taken as made: it then gets `asked`, as before the list was consulted. Only a tap the
// list shows without some types counts as refused them, so that a list that lags behind a new
// tap can never turn every start into a refusal.
std::uint64_t grantedEvents(CGEventTapLocation point, CGEventTapOptions options,
                            std::uint64_t asked);

} // namespace qk::platform
