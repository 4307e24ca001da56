// Event services on Windows: event fields, copies, posting, the frontmost process and the clock.
// The hooks are in hooks.cpp. No permission is needed to hook input, so the trust checks say yes.
#include "platform/events.h"

#include "core/trigger.h"
#include "platform/win/front_window.h"
#include "platform/win/send.h"

namespace qk::platform {

const KeyTable& keyTable() {
    return windowsKeys;
}

// Windows asks for no permission; should the hooks ever be refused, the Mac's text about a
// refused tap is the nearest there is.
PermissionHelp permissionHelp() {
    return PermissionHelp::systemSettings;
}

bool trusted() {
    return true;
}

bool trustedWithPrompt() {
    return true;
}

// Hooking and posting input need no permission on Windows, so none can be taken away.
bool tapPermitted() {
    return true;
}

// The window in front is read once before the hooks exist, so that the first key does not wait
// for it.
void prepareEventServices() {
    uptime();
    frontmostProcess();
}

std::int64_t readField(EventRef event, std::uint32_t field) {
    switch (field) {
    case fields::sourceUserData:
        return static_cast<std::int64_t>(event->extraInfo());
    case fields::keyCode:
        return event->keyboard ? static_cast<std::int64_t>(event->key.vkCode) : 0;
    case fields::autorepeat:
        return event->autorepeat ? 1 : 0;
    default:
        return 0;
    }
}

void writeField(EventRef event, std::uint32_t field, std::int64_t value) {
    if (field == fields::sourceUserData) event->extraInfo() = static_cast<ULONG_PTR>(value);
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

// Windows cannot post to a process. While the process is still in front, the keys go into the
// input stream, where they reach its focused window as if typed. Once another is in front, they
// would land there instead, so they are posted to the control that had the focus when that
// process was last seen in front: keys belong to the window they were typed into. Only if that
// window is gone do they go into the input stream after all, rather than nowhere.
namespace {

// Posts one event to `pid`; true if it went into the input stream.
bool postOneToProcess(Pid pid, const win::FrontWindow& front, PlatformEvent& event) {
    if (front.pid == pid) {
        win::sendInput(event);
        return true;
    }
    // A modifier's release still goes into the input stream: the system would otherwise go on
    // taking the key as held (it was not told of the release it never saw), and the window now in
    // front would get capitals or chords. A release alone types nothing there.
    if (event.type == types::flagsChanged && event.keyUp()) {
        win::sendInput(event);
        return true;
    }
    const win::FrontWindow* seen = win::lastSeenInFront(pid);
    if (seen && IsWindow(seen->focus)) {
        win::postToWindow(seen->focus, event);
        return false;
    }
    win::sendInput(event);
    return true;
}

// Milliseconds of the system's 32-bit tick count (hook time stamps, GetLastInputInfo) as seconds
// on the 64-bit tick count of uptime(). The 32-bit count wraps every 49.7 days; a stamp is never
// older than that.
double tickSeconds(DWORD ticks) {
    const ULONGLONG now = GetTickCount64();
    const DWORD age = static_cast<DWORD>(now) - ticks;
    return static_cast<double>(now - age) / 1000.0;
}

} // namespace

std::size_t postToProcess(Pid pid, std::span<const OwnedEvent> events) {
    const win::FrontWindow front = win::frontWindow();
    std::size_t streamed = 0;
    for (const OwnedEvent& event : events)
        streamed += postOneToProcess(pid, front, *event) ? 1 : 0;
    return streamed;
}

std::size_t postToHID(std::span<const OwnedEvent> events) {
    for (const OwnedEvent& event : events)
        win::sendInput(*event);
    return events.size();
}

Pid frontmostProcess() {
    return win::frontWindow().pid;
}

// The system's tick count, the clock of the hooks' time stamps, so that a key's time and the
// current time can be compared.
double uptime() {
    return static_cast<double>(GetTickCount64()) / 1000.0;
}

double eventTime(EventRef event) {
    return tickSeconds(event->keyboard ? event->key.time : event->mouse.time);
}

bool inputSince(double time) {
    LASTINPUTINFO last{};
    last.cbSize = sizeof last;
    if (!GetLastInputInfo(&last)) return true;
    return tickSeconds(last.dwTime) > time;
}

} // namespace qk::platform
