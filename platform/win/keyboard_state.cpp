#include "platform/win/keyboard_state.h"

#include <cctype>

#include "core/trigger.h"

namespace qk::win {

bool asyncKeyDown(DWORD virtualKey) {
    return (GetAsyncKeyState(static_cast<int>(virtualKey)) & 0x8000) != 0;
}

bool KeyboardState::note(DWORD virtualKey, bool up, double time, double now) {
    const std::size_t key = virtualKey & 0xFF;
    const bool wasDown = down.test(key);
    changedAt[key] = now;
    if (up) {
        down.reset(key);
        return false;
    }
    const bool modifier = isModifierKey(virtualKey);
    const bool repeat = wasDown && (modifier || lastPressed == virtualKey) &&
                        time - pressedAt[key] <= longestRepeat;
    down.set(key);
    pressedAt[key] = time;
    if (!modifier) lastPressed = virtualKey;
    if (!repeat && virtualKey == VK_CAPITAL) capsLock = !capsLock;
    return repeat;
}

void KeyboardState::withheld(DWORD virtualKey, double now) {
    held.set(virtualKey & 0xFF);
    changedAt[virtualKey & 0xFF] = now;
}

void KeyboardState::given(DWORD virtualKey) {
    held.reset(virtualKey & 0xFF);
}

bool KeyboardState::mirrorAnswers(DWORD virtualKey, double now) const {
    const std::size_t key = virtualKey & 0xFF;
    const double age = now - changedAt[key];
    return age < settling || (held.test(key) && age < longestWithheld);
}

// A group of keys that make one modifier (left, right and the generic key SendInput may give):
// the mirror's answer if it answers for any of them, else the system's for the keys `asked`.
bool KeyboardState::groupDown(std::initializer_list<DWORD> keys, std::initializer_list<DWORD> asked,
                              double now) const {
    bool mirrorKnows = false, mirrorDown = false;
    for (const DWORD key : keys) {
        mirrorKnows = mirrorKnows || mirrorAnswers(key, now);
        mirrorDown = mirrorDown || down.test(key);
    }
    if (mirrorKnows) return mirrorDown;
    for (const DWORD key : asked)
        if (systemDown(key)) return true;
    return false;
}

EventFlags KeyboardState::flags(double now) const {
    EventFlags result = 0;
    if (groupDown({VK_CONTROL, VK_LCONTROL, VK_RCONTROL}, {VK_CONTROL}, now))
        result |= flags::control;
    if (groupDown({VK_MENU, VK_LMENU, VK_RMENU}, {VK_MENU}, now)) result |= flags::option;
    if (groupDown({VK_LWIN, VK_RWIN}, {VK_LWIN, VK_RWIN}, now)) result |= flags::command;
    if (groupDown({VK_SHIFT, VK_LSHIFT, VK_RSHIFT}, {VK_SHIFT}, now)) result |= shiftFlag;
    if (capsLock) result |= capsLockFlag;
    return result;
}

void KeyboardState::resync(bool capsLockOn) {
    for (std::size_t key = 1; key < 255; ++key) {
        down.set(key, systemDown(static_cast<DWORD>(key)));
        changedAt[key] = -longestWithheld;
    }
    held.reset();
    lastPressed = 0;
    capsLock = capsLockOn;
}

bool isModifierKey(DWORD virtualKey) {
    switch (virtualKey) {
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
        return true;
    default:
        return false;
    }
}

DWORD characterKey(DWORD character) {
    if (character == '\r') return static_cast<DWORD>(windowsKeys.enter);
    if (character >= 0x80) return VK_PACKET;
    const char upper = static_cast<char>(std::toupper(static_cast<int>(character)));
    for (const Letter& letter : windowsKeys.letters)
        if (letter.name.size() == 1 && letter.name[0] == upper)
            return static_cast<DWORD>(letter.key);
    return VK_PACKET;
}

DWORD filterKeyCode(const KBDLLHOOKSTRUCT& data) {
    if (data.vkCode != VK_PACKET) return data.vkCode;
    // The character is the scan code's UTF-16 unit.
    return characterKey(data.scanCode);
}

PlatformEvent keyboardEvent(WPARAM message, const KBDLLHOOKSTRUCT& data) {
    PlatformEvent event;
    event.keyboard = true;
    event.message = message;
    event.key = data;
    const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
    if (up) {
        event.key.flags |= LLKHF_UP;
    } else {
        event.key.flags &= ~static_cast<DWORD>(LLKHF_UP);
    }
    event.keyCode = filterKeyCode(data);
    if (isModifierKey(data.vkCode)) {
        event.type = types::flagsChanged;
    } else {
        event.type = up ? types::keyUp : types::keyDown;
    }
    return event;
}

void describe(PlatformEvent& event, KeyboardState& state, double time, double now) {
    // A character typed as such has no key of its own to repeat or hold down.
    if (!event.own() && event.key.vkCode != VK_PACKET)
        event.autorepeat = state.note(event.key.vkCode, event.keyUp(), time, now);
    event.flags = state.flags(now);
}

bool mouseEvent(WPARAM message, const MSLLHOOKSTRUCT& data, const KeyboardState& state, double now,
                PlatformEvent& event) {
    switch (message) {
    case WM_LBUTTONDOWN:
        event.type = types::leftMouseDown;
        break;
    case WM_RBUTTONDOWN:
        event.type = types::rightMouseDown;
        break;
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
        event.type = types::otherMouseDown;
        break;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
        event.type = types::scrollWheel;
        break;
    default:
        return false;
    }
    event.keyboard = false;
    event.message = message;
    event.mouse = data;
    event.flags = state.flags(now);
    event.autorepeat = false;
    return true;
}

} // namespace qk::win
