// Event services on Linux: trust, event fields, copies, posting, the frontmost process and the
// clock. The tap is in tap.cpp.
#include "platform/events.h"

#include <new>

#include "core/trigger.h"
#include "platform/linux/access.h"
#include "platform/linux/clock.h"
#include "platform/linux/event.h"
#include "platform/linux/tap.h"

namespace qk::platform {

const KeyTable& keyTable() {
    return linuxKeys;
}

PermissionHelp permissionHelp() {
    return PermissionHelp::inputGroup;
}

bool trusted() {
    return evdev::mayReadInput() && evdev::mayCreateDevices();
}

// Linux asks nothing of the user, so there is no prompt to show.
bool trustedWithPrompt() {
    return trusted();
}

// Devices already open stay open when their permissions change, so a running tap cannot lose
// them; the kernel never turns the tap off.
bool tapPermitted() {
    return trusted();
}

void prepareEventServices() {}

std::int64_t readField(EventRef event, std::uint32_t field) {
    switch (field) {
    case fields::sourceUserData:
        return event->userData;
    case fields::keyCode:
        return event->keyCode;
    case fields::autorepeat:
        return event->autorepeat ? 1 : 0;
    default:
        return 0; // targetProcess among them: Linux does not say where input goes
    }
}

void writeField(EventRef event, std::uint32_t field, std::int64_t value) {
    if (field == fields::sourceUserData) event->userData = value;
}

EventFlags eventFlags(EventRef event) {
    return event->flags;
}

EventType eventType(EventRef event) {
    return event->type;
}

EventRef copyEvent(EventRef event) {
    return new (std::nothrow) PlatformEvent(*event);
}

void releaseEvent(EventRef event) {
    delete event;
}

// Linux cannot deliver input to a process: everything goes into the input stream through the
// virtual device, where it reaches whatever has the keyboard focus. The helper never reads its own
// device, so nothing it posts comes back to it.
std::size_t postToProcess(Pid, std::span<const OwnedEvent> events) {
    evdev::theTap().device.post(events);
    return 0;
}

std::size_t postToHID(std::span<const OwnedEvent> events) {
    evdev::theTap().device.post(events);
    return 0;
}

// There is no frontmost process on Linux that works everywhere: X11 names an active window
// (_NET_ACTIVE_WINDOW, set by the window manager), Wayland tells no other client, and the console
// has none. So none is named, and withheld keys go to whatever has the focus when they are given
// back.
Pid frontmostProcess() {
    return 0;
}

double uptime() {
    return evdev::monotonicSeconds();
}

double eventTime(EventRef event) {
    return event->time;
}

// A key the kernel took in is in a grabbed keyboard's queue until the helper reads it, so input
// is on its way exactly while one of those queues is not empty.
bool inputSince(double) {
    return evdev::theTap().inputs.keyboardPending();
}

} // namespace qk::platform
