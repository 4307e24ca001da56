// qk-latency: how much later a key reaches a window with the helper running than without it, on
// this Windows machine's real input system (or Wine's), and how late a withheld key is released.
//
// One window of its own, in front, with a focused EDIT. A second thread types with SendInput and
// times each key from just before SendInput to the moment the window's message loop takes its
// WM_KEYDOWN. Without the helper and with it (started as its parent would start it, with a pipe on
// its standard input), and with qk-null-hook, a hook that passes every key on at once and does
// nothing else: what any low-level hook costs on this system. In one run, in alternating rounds,
// so that a machine busy with other work weighs on all alike:
//   passed      X typed alone, a key the helper passes at once; 5 rounds of 100 for each
//   withheld    Q typed alone, which the helper holds back until 0.1 s have passed without the
//               rest of the trigger and then replays; 8 in each round with the helper
// It prints the median and the 99th percentile of each, and whether the goals are met: a passed
// key takes at most 1.5 times as long with the helper as without (medians), and a withheld key is
// released within the design's bound, 0.1 s after it plus one tick of the 0.02 s timer (median).
// The helper against the null hook shows how much of the difference is the helper's own work.
//
// Usage: qk-latency <qkscan.exe> <qk-null-hook.exe>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "bench/latency_goals.h"

namespace {

using namespace qk::bench;

constexpr DWORD arrivalTimeout = 5000; // milliseconds; a key that takes longer is lost

HWND window = nullptr;
HWND edit = nullptr;
WNDPROC editProcedure = nullptr;
HANDLE arrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
volatile LONGLONG arrival = 0;
double period = 0;

LONGLONG counter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

LRESULT CALLBACK editMessages(HWND control, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_KEYDOWN && (w == 'X' || w == 'Q')) {
        arrival = counter();
        SetEvent(arrived);
    }
    return CallWindowProcW(editProcedure, control, message, w, l);
}

void type(WORD key) {
    INPUT inputs[2]{};
    for (INPUT& input : inputs) {
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    }
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, inputs, sizeof(INPUT));
}

// Seconds from SendInput to the window, `count` times, `pause` milliseconds apart; a lost key
// counts as a negative time.
std::vector<double> measure(WORD key, int count, DWORD pause) {
    std::vector<double> seconds;
    for (int i = 0; i < count; ++i) {
        ResetEvent(arrived);
        const LONGLONG start = counter();
        type(key);
        if (WaitForSingleObject(arrived, arrivalTimeout) != WAIT_OBJECT_0) {
            seconds.push_back(-1);
        } else {
            seconds.push_back(static_cast<double>(arrival - start) * period);
        }
        Sleep(pause);
    }
    return seconds;
}

struct Summary {
    double median = 0, p99 = 0;
    int lost = 0;
};

Summary summarise(std::vector<double> seconds) {
    Summary summary;
    summary.lost = static_cast<int>(
        std::count_if(seconds.begin(), seconds.end(), [](double s) { return s < 0; }));
    std::erase_if(seconds, [](double s) { return s < 0; });
    summary.median = percentile(seconds, 50);
    summary.p99 = percentile(seconds, 99);
    return summary;
}

void report(const char* what, const Summary& summary, int count) {
    std::printf("%-28s median %8.3f ms   p99 %8.3f ms   (%d keys, %d lost)\n", what,
                summary.median * 1000, summary.p99 * 1000, count, summary.lost);
}

// The helper as a parent starts it: a pipe on its standard input, its output read until "ready".
struct Helper {
    PROCESS_INFORMATION process{};
    HANDLE input = nullptr;

    bool start(const std::string& path) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE inputRead = nullptr, outputRead = nullptr, outputWrite = nullptr;
        if (!CreatePipe(&inputRead, &input, &inherit, 0) ||
            !CreatePipe(&outputRead, &outputWrite, &inherit, 0))
            return false;
        SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inputRead;
        startup.hStdOutput = outputWrite;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::string command = "\"" + path + "\"";
        const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                            nullptr, nullptr, &startup, &process);
        CloseHandle(inputRead);
        CloseHandle(outputWrite);
        std::string line;
        char c;
        DWORD got = 0;
        while (started && ReadFile(outputRead, &c, 1, &got, nullptr) && got == 1 && c != '\n')
            line += c;
        CloseHandle(outputRead);
        return started && line.find("\"ready\"") != std::string::npos;
    }

    // Stops it as a parent does, by closing its standard input; its exit status.
    int stop() {
        CloseHandle(input);
        if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0) return -1;
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        return static_cast<int>(status);
    }
};

struct Run {
    std::string helperPath, nullHookPath;
    int result = 0;
};

void append(std::vector<double>& to, const std::vector<double>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

DWORD WINAPI measureAll(void* parameter) {
    Run& run = *static_cast<Run*>(parameter);
    std::vector<double> without, with, withheld, nullHook;
    int status = 0;
    // A few keys first, so that nothing is measured cold.
    measure('X', 20, 5);
    for (int round = 0; round < rounds && run.result == 0; ++round) {
        append(without, measure('X', passedPerRound, 10));
        Helper reference;
        if (!reference.start(run.nullHookPath)) {
            std::printf("the null hook did not start\n");
            run.result = 2;
            break;
        }
        measure('X', 5, 5);
        append(nullHook, measure('X', passedPerRound, 10));
        reference.stop();
        Helper helper;
        if (!helper.start(run.helperPath)) {
            std::printf("the helper did not start\n");
            run.result = 2;
            break;
        }
        measure('X', 5, 5);
        append(with, measure('X', passedPerRound, 10));
        append(withheld, measure('Q', withheldPerRound, 150));
        status |= helper.stop();
    }
    if (run.result == 0) {
        const Summary off = summarise(without), on = summarise(with), held = summarise(withheld);
        const Summary bare = summarise(nullHook);
        report("passed key, no helper", off, static_cast<int>(without.size()));
        report("passed key, null hook", bare, static_cast<int>(nullHook.size()));
        report("passed key, with helper", on, static_cast<int>(with.size()));
        report("withheld key (lone Q)", held, static_cast<int>(withheld.size()));
        const double ratio = off.median > 0 ? on.median / off.median : 0;
        const bool passedMet = off.lost == 0 && on.lost == 0 && ratio <= passedGoal;
        const bool withheldMet = held.lost == 0 && held.median <= withheldBound;
        std::printf("goal: passed key at most %.1fx its latency without the helper: %.2fx  %s\n",
                    passedGoal, ratio, passedMet ? "met" : "MISSED");
        std::printf("the helper against the null hook: %.2fx\n",
                    bare.median > 0 ? on.median / bare.median : 0);
        std::printf("goal: withheld key released within %.0f ms: median %.1f ms  %s\n",
                    withheldBound * 1000, held.median * 1000, withheldMet ? "met" : "MISSED");
        std::printf("helper exit statuses %s\n", status == 0 ? "all 0" : "not all 0");
        run.result = passedMet && withheldMet && status == 0 ? 0 : 1;
    }
    std::fflush(stdout);
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
}

LRESULT CALLBACK windowMessages(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_SETFOCUS && edit) {
        SetFocus(edit);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, w, l);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qk-latency <qkscan.exe> <qk-null-hook.exe>\n");
        return 2;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    period = 1.0 / static_cast<double>(frequency.QuadPart);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowMessages;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"qk-latency";
    RegisterClassW(&windowClass);
    window = CreateWindowW(L"qk-latency", L"qk-latency", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                           300, 200, nullptr, nullptr, instance, nullptr);
    edit = CreateWindowW(L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 280, 150, window,
                         nullptr, instance, nullptr);
    editProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editMessages)));
    SetForegroundWindow(window);
    SetFocus(edit);
    if (GetForegroundWindow() != window) {
        std::fprintf(stderr, "qk-latency: its window could not come to the front\n");
        return 2;
    }
    Run run{argv[1], argv[2]};
    if (const HANDLE thread = CreateThread(nullptr, 0, measureAll, &run, 0, nullptr))
        CloseHandle(thread);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // The EDIT's text is of no interest; empty it now and then so it never fills up.
        if (message.message == WM_KEYUP && GetWindowTextLengthW(edit) > 1000)
            SetWindowTextW(edit, L"");
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return run.result;
}
