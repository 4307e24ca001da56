// Event services on Windows: event fields, copies, posting, the frontmost process and the clock.
// The hooks are in hooks.cpp. No permission is needed to hook input, so the trust checks say yes.
#include "platform/events.h"

#include <cstdint>
#include <vector>

#include "core/trigger.h"
#include "platform/win/front_window.h"
#include "platform/win/hooks.h"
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
        // The helper's own posts read as it marked them, whatever tag their first maker gave them.
        return event->own() ? event->mark : static_cast<std::int64_t>(event->extraInfo());
    case fields::keyCode:
        return event->keyboard ? static_cast<std::int64_t>(event->keyCode) : 0;
    case fields::autorepeat:
        return event->autorepeat ? 1 : 0;
    default:
        return 0;
    }
}

// Only the helper writes the source user data, to mark a copy as its own before posting it. The
// mark is kept beside the event, not in its dwExtraInfo, which goes back into the stream as it came
// (see in_flight.h).
void writeField(EventRef event, std::uint32_t field, std::int64_t value) {
    if (field == fields::sourceUserData) event->mark = value;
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

// The input stream's part of a post to a window no longer in front: modifier changes the system
// must see, so that it does not take a key as held that is not, nor the reverse, in the window now
// in front. A release goes in only if the system took the key as down (its press had passed
// before the hold); a press goes in only if the key is still down when the keys are given back
// (the person still holds it, and what they type next, into the window now in front, must have
// it).
bool systemMustSee(const PlatformEvent& event, const std::span<const OwnedEvent> events,
                   std::size_t index) {
    if (event.type != types::flagsChanged) return false;
    const DWORD key = event.key.vkCode;
    if (event.keyUp()) return (GetAsyncKeyState(static_cast<int>(key)) & 0x8000) != 0;
    for (std::size_t later = index + 1; later < events.size(); ++later) {
        const PlatformEvent& next = *events[later];
        if (next.keyboard && next.key.vkCode == key && next.keyUp()) return false;
    }
    return true;
}

// A modifier that the events given to `focus` leave down there is released there too, so that the
// window does not go on taking it as held: it will not see the real release, which goes to the
// window in front.
void releaseModifiersLeftDown(HWND focus, std::span<const OwnedEvent> events) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        const PlatformEvent& event = *events[i];
        if (event.type != types::flagsChanged || event.keyUp()) continue;
        bool released = false;
        for (std::size_t later = i + 1; later < events.size() && !released; ++later)
            released = events[later]->keyboard && events[later]->key.vkCode == event.key.vkCode &&
                       events[later]->keyUp();
        if (released) continue;
        PlatformEvent release = event;
        release.key.flags |= LLKHF_UP;
        release.message = event.message == WM_SYSKEYDOWN ? WM_SYSKEYUP : WM_KEYUP;
        win::postToWindow(focus, release);
    }
}

// Milliseconds of the system's 32-bit tick count (hook time stamps, GetLastInputInfo) as seconds
// on the 64-bit tick count of uptime(). The 32-bit count wraps every 49.7 days; a stamp is taken as
// at most half of that away, before or after now: SendInput lets a program stamp its input with
// any time, a little ahead of the clock included.
double tickSeconds(DWORD ticks) {
    const ULONGLONG now = GetTickCount64();
    const auto age = static_cast<std::int32_t>(static_cast<DWORD>(now) - ticks);
    return (static_cast<double>(now) - age) / 1000.0;
}

std::size_t sendAll(std::span<const OwnedEvent> events) {
    std::vector<const PlatformEvent*> batch;
    batch.reserve(events.size());
    for (const OwnedEvent& event : events)
        batch.push_back(event.get());
    return win::sendInputs(batch);
}

} // namespace

// Returns how many hook events will come back: those sent into the stream.
std::size_t postToProcess(Pid pid, std::span<const OwnedEvent> events) {
    const win::FrontWindow front = win::frontWindow();
    if (front.pid == pid) return sendAll(events);
    const win::FrontWindow* seen = win::lastSeenInFront(pid);
    if (!seen || !IsWindow(seen->focus)) return sendAll(events);
    std::vector<const PlatformEvent*> stream;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const PlatformEvent& event = *events[i];
        if (!event.keyboard) continue; // a click belongs where it happened, never to a window
        win::postToWindow(seen->focus, event);
        if (systemMustSee(event, events, i)) stream.push_back(&event);
    }
    releaseModifiersLeftDown(seen->focus, events);
    return win::sendInputs(stream);
}

std::size_t postToHID(std::span<const OwnedEvent> events) {
    return sendAll(events);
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

// Input the system took in after `time` is there to see (GetLastInputInfo). Input on its way may
// not be: Wine hands keys to the hooks one at a time, each only once every hook has answered for
// the one before, and a slow hook of another program's, called before this one, holds them up the
// same way. Until then the next key of a burst is nowhere to be seen, for as long as the program
// that sends it waits to be scheduled. So more may be coming while key-downs are still handed over
// less than the trigger's gap apart, and while keys come late at all; on a machine that hands keys
// over as they are typed, a person's lone key is not kept waiting for more.
bool inputSince(double time) {
    if (win::burstMayGoOn()) return true;
    LASTINPUTINFO last{};
    last.cbSize = sizeof last;
    if (!GetLastInputInfo(&last)) return true;
    return tickSeconds(last.dwTime) > time;
}

} // namespace qk::platform
