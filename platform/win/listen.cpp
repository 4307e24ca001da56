// The recorder's listen-only tap on Windows: a WH_KEYBOARD_LL hook whose callback only looks. No
// permission is needed to watch the keyboard, so access is always there.
#include "platform/listen.h"

#include "platform/win/hooks.h"

namespace qk::platform {

bool listenAccess() {
    return true;
}

bool requestListenAccess() {
    return true;
}

TapRef createListenTap(std::uint64_t mask, TapCallback callback, std::uint64_t& granted) {
    return win::createHooks(mask, callback, true, granted);
}

} // namespace qk::platform
