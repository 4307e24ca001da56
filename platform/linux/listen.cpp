// The recorder's listen-only tap on Linux: the same keyboards, read alongside everyone else and
// never grabbed, so nothing the recorder does can hold up or change anyone's typing.
#include "platform/listen.h"

#include "platform/linux/access.h"
#include "platform/linux/tap.h"

namespace qk::platform {

bool listenAccess() {
    return evdev::mayReadInput();
}

bool requestListenAccess() {
    return listenAccess();
}

TapRef createListenTap(std::uint64_t mask, TapCallback callback, std::uint64_t& granted) {
    return evdev::openTap(evdev::Mode::listen, mask, callback, granted);
}

} // namespace qk::platform
