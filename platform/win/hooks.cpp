// The tap on Windows: a WH_KEYBOARD_LL and a WH_MOUSE_LL hook on the main thread, whose message
// loop the system calls them from. Each event is translated into the seam's vocabulary and handed
// to the filter; returning non-zero drops it.
//
// The system gives a low-level hook LowLevelHooksTimeout (HKCU\Control Panel\Desktop; at most 1 s
// since Windows 10 1709; reportedly 300 ms when unset) to answer; a hook that takes longer is
// skipped for that event and, after repeated timeouts, removed without notice. The hooks
// themselves only do arithmetic and a few non-blocking calls, but the main thread can still be
// held up (a parent that does not read the helper's output blocks its writes; a machine under
// heavy load). A watchdog timer notices when the main thread was away longer than that timeout,
// installs the hooks afresh and tells the filter as macOS tells it of a tap disabled by timeout:
// the hold is flushed and "ready" is written again, which is also what the parent sees. Keys
// released meanwhile went by unseen, so the key state is taken from the system again first.
//
// While the filter posts, SendInput waits for the hooks, and this thread answers their calls for
// newer input meanwhile: the hooks run inside the filter then, and the filter keeps such events
// for later itself. What the hooks keep of their own (the key state, the posts in flight) is
// updated one event at a time, each before the filter is called.
//
// Keypad Alt codes are taken out of the stream while they are typed (alt_codes.h) and handed to
// the filter as one key-down each, marked as taken (types::taken): the filter posts what it does
// not keep, since the originals are gone. Should the filter pass one all the same (no filter, a
// window in front out of reach, no room to wait), the hooks post it themselves.
#include "platform/win/hooks.h"

#include <array>
#include <cmath>

#include "core/trigger.h"
#include "platform/win/alt_codes.h"
#include "platform/win/front_window.h"
#include "platform/win/keyboard_state.h"
#include "platform/win/send.h"

namespace qk {

namespace platform {
namespace {

TapCallback filter = nullptr;
bool listening = false; // a listen-only tap: every event continues, whatever the callback says
bool enabled = false;   // the hooks pass everything until the tap is enabled
bool wantMouse = true;
HHOOK keyboardHook = nullptr;
HHOOK mouseHook = nullptr;
win::KeyboardState keyboard;
win::AltComposer altCodes;
// The mark of a composed event the hooks post themselves: it comes back past the filter.
constexpr std::int64_t hostsOwn = -1;
// When (uptime) the keyboard hook was last handed a key-down of the person's, and any key event of
// the person's, and how late that one came (how long after it was typed).
double keyDownHandedOver = 0;
double keyHandedOver = 0;
double keyLateness = 0;
// A key event handed over this long after it was typed shows input running late.
constexpr double late = 0.02;

// A tap handle for the seam; the hooks themselves are the state above.
struct Tap {
} theTap;
struct Source {
} theSource;

// While a window out of the helper's reach is in front, nothing is withheld: it could not be
// given back. The helper's own posts still reach the filter, which counts them back in.
Verdict decide(PlatformEvent& event) {
    if (!filter || !enabled) return Verdict::pass;
    if (!event.own() && !win::frontReachable()) return Verdict::pass;
    const Verdict verdict = filter(event.type, &event);
    return listening ? Verdict::pass : verdict;
}

// Injected input may be one of the helper's own posts coming back. The filter is told of a
// composed post once, as the composed event, by its last part; false for its other parts and for
// the hooks' own posts, which the filter is not told of.
bool recogniseOwn(PlatformEvent& event, bool injected) {
    if (!injected) return true;
    const win::InFlight::Back back = win::ownPostCameBack(event);
    event.mark = back.mark;
    if (back.part || back.mark == hostsOwn) return false;
    if (back.composedKey != 0) {
        event.type = types::keyDown;
        event.keyCode = back.composedKey;
    }
    return true;
}

// Hands the filter an event composed of keys the hooks took out of the stream. Its originals are
// gone: if the filter lets it pass, it is posted here.
void handOver(PlatformEvent& composed) {
    if (decide(composed) == Verdict::drop) return;
    composed.mark = hostsOwn;
    const PlatformEvent* const events[] = {&composed};
    win::sendInputs(events);
}

// Whether the hooks may take keys out of the stream: only while the filter is there to be handed
// them, and the window in front is one the helper can give them back to.
bool mayCompose() {
    return filter && enabled && !listening && win::frontReachable();
}

// The key events a listen-only tap saw last. A running qkscan gives keys it held back to the
// input stream again with their original time stamps: an injected key the same as one seen, time
// stamp included, is such a replay, and a listener does not see it twice.
struct Seen {
    DWORD key = 0;
    bool up = false;
    DWORD time = 0;
};
std::array<Seen, 64> seenLately{};
std::size_t seenNext = 0;

bool seenBefore(const PlatformEvent& event, bool injected) {
    const Seen seen{event.key.vkCode, event.keyUp(), event.key.time};
    if (injected)
        for (const Seen& earlier : seenLately)
            if (earlier.key == seen.key && earlier.up == seen.up && earlier.time == seen.time)
                return true;
    seenLately[seenNext] = seen;
    seenNext = (seenNext + 1) % seenLately.size();
    return false;
}

LRESULT CALLBACK onKeyboard(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION) {
        const auto& hook = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        PlatformEvent event = win::keyboardEvent(message, hook);
        const bool injected = (hook.flags & LLKHF_INJECTED) != 0;
        if (listening && seenBefore(event, injected))
            return CallNextHookEx(nullptr, code, message, data);
        const bool tellFilter = recogniseOwn(event, injected);
        const double now = uptime();
        win::describe(event, keyboard, eventTime(&event), now);
        if (!event.own()) {
            if (event.type == types::keyDown) keyDownHandedOver = now;
            keyHandedOver = now;
            keyLateness = now - eventTime(&event);
        }
        if (!tellFilter) {
            keyboard.given(hook.vkCode);
            return CallNextHookEx(nullptr, code, message, data);
        }
        if (!event.own() && (altCodes.busy() || mayCompose())) {
            PlatformEvent composed;
            const win::AltComposer::Outcome outcome =
                altCodes.key(event, eventTime(&event), now, composed);
            if (outcome.composed) handOver(composed);
            if (outcome.taken) {
                keyboard.withheld(hook.vkCode, now);
                return 1;
            }
            // The event that broke the sequence entered the system while the system took Alt as
            // up (a letter with it was made a plain key-down, not a system key): it goes back
            // behind the Alt press given back, to be made anew, if the filter lets it pass.
            if (outcome.composed) event.type |= types::taken;
        }
        const Verdict verdict = decide(event);
        if (verdict == Verdict::pass) {
            keyboard.given(hook.vkCode);
        } else if (!event.own()) {
            keyboard.withheld(hook.vkCode, now);
        }
        if (verdict == Verdict::drop) return 1;
    }
    return CallNextHookEx(nullptr, code, message, data);
}

LRESULT CALLBACK onMouse(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION) {
        const auto& hook = *reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
        PlatformEvent event;
        if (win::mouseEvent(message, hook, keyboard, uptime(), event)) {
            if (!recogniseOwn(event, (hook.flags & LLMHF_INJECTED) != 0))
                return CallNextHookEx(nullptr, code, message, data);
            PlatformEvent composed;
            if (!event.own() && altCodes.interrupt(composed)) {
                handOver(composed);
                event.type |= types::taken; // behind the Alt press, as a key that breaks one
            }
            if (decide(event) == Verdict::drop) return 1;
        }
    }
    return CallNextHookEx(nullptr, code, message, data);
}

void removeHooks() {
    if (keyboardHook) UnhookWindowsHookEx(keyboardHook);
    if (mouseHook) UnhookWindowsHookEx(mouseHook);
    keyboardHook = mouseHook = nullptr;
}

bool installHooks() {
    removeHooks();
    const HINSTANCE module = GetModuleHandleW(nullptr);
    keyboardHook = SetWindowsHookExW(WH_KEYBOARD_LL, onKeyboard, module, 0);
    if (wantMouse) mouseHook = SetWindowsHookExW(WH_MOUSE_LL, onMouse, module, 0);
    return keyboardHook && (mouseHook || !wantMouse);
}

// Caps Lock as the system has it. This thread takes no keyboard input, so its own view
// (GetKeyState) never moves; a thread attached to the input of the window in front shares that
// window's key state for the moment of the question.
bool systemCapsLock() {
    const HWND front = GetForegroundWindow();
    const DWORD theirs = front ? GetWindowThreadProcessId(front, nullptr) : 0;
    const DWORD ours = GetCurrentThreadId();
    const bool attached = theirs != 0 && theirs != ours && AttachThreadInput(ours, theirs, TRUE);
    const bool on = (GetKeyState(VK_CAPITAL) & 1) != 0;
    if (attached) AttachThreadInput(ours, theirs, FALSE);
    return on;
}

// The system's timeout for low-level hooks, in seconds.
double hooksTimeout() {
    DWORD milliseconds = 0, size = sizeof milliseconds;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LowLevelHooksTimeout",
                     RRF_RT_REG_DWORD, nullptr, &milliseconds, &size) == ERROR_SUCCESS &&
        milliseconds > 0)
        return std::fmin(milliseconds, 1000) / 1000.0;
    wchar_t text[16] = {};
    size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LowLevelHooksTimeout",
                     RRF_RT_REG_SZ, nullptr, text, &size) == ERROR_SUCCESS) {
        const long parsed = std::wcstol(text, nullptr, 10);
        if (parsed > 0) return std::fmin(static_cast<double>(parsed), 1000) / 1000.0;
    }
    return 0.3;
}

constexpr UINT watchdogMilliseconds = 50;
UINT_PTR watchdog = 0;
double watchdogLimit = 0.3;
double lastWatch = 0;

void CALLBACK watch(HWND, UINT, UINT_PTR, DWORD) {
    const double now = uptime();
    const bool away = now - lastWatch > watchdogLimit;
    lastWatch = now;
    if (!away || !filter) return;
    // The hooks may have been skipped or removed: keys went by unseen, and posts in flight passed
    // without them.
    keyboard.resync(systemCapsLock());
    win::forgetPostsInFlight();
    // Keys of an Alt code taken before the hooks were away go back ahead of the notice's flush.
    PlatformEvent composed;
    if (altCodes.interrupt(composed)) handOver(composed);
    filter(types::tapDisabledByTimeout, nullptr);
}

} // namespace

TapRef createTap(std::uint64_t mask, TapCallback callback, std::uint64_t& granted) {
    return win::createHooks(mask, callback, false, granted);
}

void enableTap(TapRef tap) {
    if (!tap) return;
    installHooks();
    enabled = true;
}

SourceRef attachTap(TapRef) {
    // The hooks are called from this thread's message loop; make sure it has a queue.
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    if (!win::watchFront()) return nullptr;
    watchdogLimit = hooksTimeout();
    lastWatch = uptime();
    watchdog = SetTimer(nullptr, 0, watchdogMilliseconds, watch);
    if (!watchdog) return nullptr;
    return reinterpret_cast<SourceRef>(&theSource);
}

void removeTap(TapRef) {
    if (watchdog) KillTimer(nullptr, watchdog);
    watchdog = 0;
    removeHooks();
    filter = nullptr;
}

} // namespace platform

void win::expireAltCode() {
    PlatformEvent composed;
    if (platform::altCodes.expire(platform::uptime(), platform::inputSince, composed))
        platform::handOver(composed);
}

bool win::burstMayGoOn() {
    using namespace platform;
    const double now = uptime();
    return now - keyDownHandedOver < gap ||
           (keyLateness > late && now - keyHandedOver < longestLateness);
}

// The keyboard hook sees the key types of `mask`, the mouse hook (if any pointer type is asked
// for) the pointer types; neither needs a permission that could leave some of them out, so it is
// both or none.
TapRef win::createHooks(std::uint64_t mask, TapCallback callback, bool listenOnly,
                        std::uint64_t& granted) {
    using namespace platform;
    granted = 0;
    filter = callback;
    listening = listenOnly;
    constexpr std::uint64_t pointer =
        (1ULL << types::leftMouseDown) | (1ULL << types::rightMouseDown) |
        (1ULL << types::scrollWheel) | (1ULL << types::otherMouseDown);
    wantMouse = (mask & pointer) != 0;
    keyboard.resync(systemCapsLock());
    if (!installHooks()) {
        removeHooks();
        return nullptr;
    }
    granted = mask;
    return reinterpret_cast<TapRef>(&theTap);
}

} // namespace qk
