#include "platform/win/send.h"

#include <vector>

#include "platform/win/alt_codes.h"
#include "platform/win/in_flight.h"

namespace qk::win {

namespace {

InFlight posts;

INPUT keyboardInput(const KBDLLHOOKSTRUCT& key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    if (key.vkCode == VK_PACKET) {
        // A character typed as such (on-screen keyboards, some input methods): its scan code field
        // holds the UTF-16 unit.
        input.ki.wScan = static_cast<WORD>(key.scanCode);
        input.ki.dwFlags = KEYEVENTF_UNICODE;
    } else {
        input.ki.wVk = static_cast<WORD>(key.vkCode);
        input.ki.wScan = static_cast<WORD>(key.scanCode);
        if (key.flags & LLKHF_EXTENDED) input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    }
    if (up) input.ki.dwFlags |= KEYEVENTF_KEYUP;
    // When it was typed: the receiving window sees the true time, and the hooks tell it from a key
    // typed again later.
    input.ki.time = key.time;
    input.ki.dwExtraInfo = key.dwExtraInfo;
    return input;
}

DWORD buttonFlag(WPARAM message) {
    switch (message) {
    case WM_LBUTTONDOWN:
        return MOUSEEVENTF_LEFTDOWN;
    case WM_RBUTTONDOWN:
        return MOUSEEVENTF_RIGHTDOWN;
    case WM_MBUTTONDOWN:
        return MOUSEEVENTF_MIDDLEDOWN;
    case WM_XBUTTONDOWN:
        return MOUSEEVENTF_XDOWN;
    case WM_MOUSEWHEEL:
        return MOUSEEVENTF_WHEEL;
    case WM_MOUSEHWHEEL:
        return MOUSEEVENTF_HWHEEL;
    default:
        return 0;
    }
}

INPUT mouseInput(const PlatformEvent& event) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    const MSLLHOOKSTRUCT& mouse = event.mouse;
    // At the point where it happened, wherever the pointer is by now.
    input.mi.dx = normalised(mouse.pt.x, GetSystemMetrics(SM_XVIRTUALSCREEN),
                             GetSystemMetrics(SM_CXVIRTUALSCREEN));
    input.mi.dy = normalised(mouse.pt.y, GetSystemMetrics(SM_YVIRTUALSCREEN),
                             GetSystemMetrics(SM_CYVIRTUALSCREEN));
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK |
                       buttonFlag(event.message);
    // The wheel's distance and the X button's number are in the high word.
    if (event.message != WM_LBUTTONDOWN && event.message != WM_RBUTTONDOWN &&
        event.message != WM_MBUTTONDOWN)
        input.mi.mouseData = static_cast<DWORD>(static_cast<short>(HIWORD(mouse.mouseData)));
    input.mi.time = mouse.time;
    input.mi.dwExtraInfo = mouse.dwExtraInfo;
    return input;
}

// The lParam of a keyboard message: repeat count 1, scan code, extended flag, and for a key-up
// the previous-state and transition bits.
LPARAM keyMessageParameter(const KBDLLHOOKSTRUCT& key, bool up) {
    DWORD parameter = 1 | ((key.scanCode & 0xFF) << 16);
    if (key.flags & LLKHF_EXTENDED) parameter |= 1u << 24;
    if (key.flags & LLKHF_ALTDOWN) parameter |= 1u << 29;
    if (up) parameter |= (1u << 30) | (1u << 31);
    return static_cast<LPARAM>(parameter);
}

// The characters a key-down types with the event's modifiers in `layout`; 0 if none.
int charactersOf(const PlatformEvent& event, HKL layout, wchar_t (&characters)[8]) {
    if (event.key.vkCode == VK_PACKET) {
        characters[0] = static_cast<wchar_t>(event.key.scanCode);
        return 1;
    }
    BYTE keys[256] = {};
    if (event.flags & shiftFlag) keys[VK_SHIFT] = keys[VK_LSHIFT] = 0x80;
    if (event.flags & capsLockFlag) keys[VK_CAPITAL] = 0x01;
    if (event.flags & flags::control) keys[VK_CONTROL] = keys[VK_LCONTROL] = 0x80;
    if (event.flags & flags::option) keys[VK_MENU] = keys[VK_LMENU] = 0x80;
    // Flag 4: the keyboard state of this thread (dead keys in progress) is left as it is.
    const int count =
        ToUnicodeEx(event.key.vkCode, event.key.scanCode, keys, characters, 8, 4, layout);
    return count > 0 ? count : 0;
}

bool isUp(const HookKey& key) {
    return key.message == WM_KEYUP || key.message == WM_SYSKEYUP;
}

bool isAlt(const HookKey& key) {
    return key.data.vkCode == VK_LMENU || key.data.vkCode == VK_MENU || key.data.vkCode == VK_RMENU;
}

// A composed event given up before Alt was released, to a window no longer in front: its keys as
// they came, with Alt held from its press on, and Alt released after them, since the window will
// not see the real release, which goes to the window in front.
void postComposedKeys(HWND focus, const PlatformEvent& event) {
    bool altDown = false;
    for (const HookKey& part : event.rawKeys()) {
        const bool up = isUp(part);
        const bool alt = isAlt(part);
        const bool system = (altDown || alt) && !(alt && up);
        const UINT message =
            system ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);
        PostMessageW(focus, message, alt ? VK_MENU : part.data.vkCode,
                     keyMessageParameter(part.data, up));
        if (alt) altDown = !up;
    }
    if (altDown) {
        const HookKey& press = event.raw[0];
        PostMessageW(focus, WM_KEYUP, VK_MENU, keyMessageParameter(press.data, true));
    }
}

} // namespace

wchar_t composedCharacter(const PlatformEvent& event) {
    const std::span<const HookKey> parts = event.rawKeys();
    if (parts.size() < 2 || !isAlt(parts.back()) || !isUp(parts.back())) return 0;
    unsigned code = 0;
    int digits = 0;
    bool leadingZero = false;
    for (const HookKey& part : parts.subspan(1, parts.size() - 2)) {
        if (isUp(part)) continue;
        const int digit = keypadDigit(part.data);
        if (digit < 0) return 0;
        if (digits == 0) leadingZero = digit == 0;
        code = code * 10 + static_cast<unsigned>(digit);
        ++digits;
    }
    // As the system does: the code's low byte, in the ANSI code page after a leading 0, in the OEM
    // one otherwise.
    const char byte = static_cast<char>(code % 256);
    if (digits == 0 || byte == 0) return 0;
    wchar_t character = 0;
    return MultiByteToWideChar(leadingZero ? CP_ACP : CP_OEMCP, 0, &byte, 1, &character, 1) == 1
               ? character
               : 0;
}

LONG normalised(LONG coordinate, int origin, int extent) {
    if (extent <= 1) return 0;
    const long long offset = static_cast<long long>(coordinate) - origin;
    return static_cast<LONG>((offset * 65535 + (extent - 1) / 2) / (extent - 1));
}

namespace {

std::vector<INPUT> inputsFor(std::span<const PlatformEvent* const> events) {
    std::vector<INPUT> inputs;
    inputs.reserve(events.size());
    for (const PlatformEvent* event : events) {
        if (event->composed()) {
            for (const HookKey& part : event->rawKeys())
                inputs.push_back(keyboardInput(part.data, part.message == WM_KEYUP ||
                                                              part.message == WM_SYSKEYUP));
        } else {
            inputs.push_back(event->keyboard ? keyboardInput(event->key, event->keyUp())
                                             : mouseInput(*event));
        }
    }
    return inputs;
}

std::size_t inputCount(const PlatformEvent& event) {
    return event.composed() ? event.rawCount : 1;
}

} // namespace

std::size_t sendInputs(std::span<const PlatformEvent* const> events) {
    return sendInputs(events, [](const INPUT* inputs, std::size_t count) {
        return static_cast<std::size_t>(SendInput(
            static_cast<UINT>(count), const_cast<INPUT*>(inputs), static_cast<int>(sizeof(INPUT))));
    });
}

std::size_t sendInputs(std::span<const PlatformEvent* const> events, InputSender send) {
    if (events.empty()) return 0;
    const std::vector<INPUT> inputs = inputsFor(events);
    for (const PlatformEvent* event : events)
        if (event->own()) posts.sent(*event);
    const std::size_t entered = send(inputs.data(), inputs.size());
    // Those refused are the last ones (UIPI refuses a whole call): they will not come back. An
    // event went in if all of its inputs did.
    std::size_t done = 0, through = 0, ownRefused = 0;
    for (const PlatformEvent* event : events) {
        through += inputCount(*event);
        if (through <= entered) {
            ++done;
        } else if (event->own()) {
            // Its parts that went in are not waited for either: a part alone stands for nothing.
            ownRefused += inputCount(*event);
        }
    }
    posts.unsent(ownRefused);
    return done;
}

InFlight::Back ownPostCameBack(const PlatformEvent& event) {
    return posts.whatCameBack(event);
}

InFlight& postsInFlight() {
    return posts;
}

void forgetPostsInFlight() {
    posts.forget();
}

void postToWindow(HWND focus, const PlatformEvent& event) {
    if (!event.keyboard) return;
    if (event.composed()) {
        // Posted keys make no character of an Alt code: the character itself goes, as the window
        // would have had it.
        if (const wchar_t character = composedCharacter(event)) {
            PostMessageW(focus, WM_CHAR, character,
                         keyMessageParameter(event.raw[event.rawCount - 1].data, false));
        } else {
            postComposedKeys(focus, event);
        }
        return;
    }
    const bool up = event.keyUp();
    const bool system = event.message == WM_SYSKEYDOWN || event.message == WM_SYSKEYUP;
    if (!up && !system && event.type != types::flagsChanged) {
        wchar_t characters[8];
        const HKL layout = GetKeyboardLayout(GetWindowThreadProcessId(focus, nullptr));
        const int count = charactersOf(event, layout, characters);
        for (int i = 0; i < count; ++i)
            PostMessageW(focus, WM_CHAR, characters[i], keyMessageParameter(event.key, false));
        if (count > 0) return;
    }
    const UINT message = system ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);
    PostMessageW(focus, message, event.key.vkCode, keyMessageParameter(event.key, up));
}

} // namespace qk::win
