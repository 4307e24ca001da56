// qk-other-hook: a second low-level keyboard hook for the live tests, standing in for the other
// tools a user may run beside qkscan. Started after the helper, it is called before it for every
// key. Modes:
//   swap-aq       a key remapper: A and Q typed swap places. It swallows the key and injects the
//                 other one, tagged in dwExtraInfo as such tools tag their own input, and lets keys
//                 with its tag pass untouched. A key given back without its tag would be swapped
//                 a second time.
//   eat-enter-up  swallows the first Enter key-up it sees, as a tool that misses or eats a key-up
//                 would; everything else passes.
//   slow          takes 40 ms over every key before passing it, as a busy tool's hook does: the
//                 system hands the next key to the hooks only once this one is through.
// It prints "ready" once its hook is in place and ends on a line or the end of its standard input.
//
// Usage: qk-other-hook <mode>
#include <cstdio>
#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

constexpr ULONG_PTR tag = 0x7A7A0001; // this tool's mark on its own injections

enum class Mode {
    swapAQ,
    eatEnterUp,
    slow
};
Mode mode = Mode::swapAQ;
bool enterUpEaten = false;

// Injects `key` in the place of the one swallowed, inside the hook call, so that it keeps its
// place before keys typed after it.
void inject(DWORD key, const KBDLLHOOKSTRUCT& original, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = static_cast<WORD>(key);
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    input.ki.time = original.time;
    input.ki.dwExtraInfo = tag;
    SendInput(1, &input, sizeof input);
}

LRESULT CALLBACK onKeyboard(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION) {
        const auto& key = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
        if (mode == Mode::swapAQ && key.dwExtraInfo != tag &&
            (key.vkCode == 'A' || key.vkCode == 'Q')) {
            inject(key.vkCode == 'A' ? 'Q' : 'A', key, up);
            return 1;
        }
        if (mode == Mode::slow) Sleep(40);
        if (mode == Mode::eatEnterUp && !enterUpEaten && up && key.vkCode == VK_RETURN) {
            enterUpEaten = true;
            return 1;
        }
    }
    return CallNextHookEx(nullptr, code, message, data);
}

DWORD mainThread = 0;

DWORD WINAPI waitForEnd(void*) {
    char line[64];
    std::fgets(line, sizeof line, stdin);
    PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string chosen = argc == 2 ? argv[1] : "";
    if (chosen == "swap-aq") {
        mode = Mode::swapAQ;
    } else if (chosen == "eat-enter-up") {
        mode = Mode::eatEnterUp;
    } else if (chosen == "slow") {
        mode = Mode::slow;
    } else {
        std::fprintf(stderr, "usage: qk-other-hook swap-aq|eat-enter-up|slow\n");
        return 2;
    }
    mainThread = GetCurrentThreadId();
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    const HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, onKeyboard, GetModuleHandleW(nullptr), 0);
    if (!hook) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    if (const HANDLE thread = CreateThread(nullptr, 0, waitForEnd, nullptr, 0, nullptr))
        CloseHandle(thread);
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    UnhookWindowsHookEx(hook);
    return 0;
}
