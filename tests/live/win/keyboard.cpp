#include "tests/live/win/keyboard.h"

#include <vector>

namespace qk::live {

namespace {

INPUT keyInput(WORD key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

void send(std::vector<INPUT>& inputs) {
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The time stamp of the last key typed as a scanner types.
DWORD lastScannerStamp = 0;

// Stamps inputs as a scanner's, a character every `scannerStamps`, the inputs of one character
// alike (`character[k]` is the character input k types). Stamped when they are sent, not before:
// making the inputs can take a while (Wine's first MapVirtualKey in a thread connects to the X
// server).
void stampAsScanner(std::vector<INPUT>& inputs, const std::vector<DWORD>& character) {
    const DWORD now = GetTickCount();
    const auto stampStep = static_cast<DWORD>(scannerStamps * 1000);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        lastScannerStamp = now + character[k] * stampStep;
        inputs[k].ki.time = lastScannerStamp;
    }
}

void pause(double seconds) {
    Sleep(static_cast<DWORD>(seconds * 1000 + 0.5));
}

} // namespace

WORD virtualKeyOf(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<WORD>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<WORD>(c);
    if (c == ' ') return VK_SPACE;
    if (c == '\n') return VK_RETURN;
    return 0;
}

bool typeText(std::string_view text, double interval) {
    std::vector<INPUT> inputs;
    std::vector<DWORD> character; // which character of the text each input types
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const WORD key = virtualKeyOf(c);
        if (!key) return false;
        const bool capital = c >= 'A' && c <= 'Z';
        if (capital) inputs.push_back(keyInput(VK_SHIFT, false));
        inputs.push_back(keyInput(key, false));
        inputs.push_back(keyInput(key, true));
        if (capital) inputs.push_back(keyInput(VK_SHIFT, true));
        character.resize(inputs.size(), static_cast<DWORD>(i));
        if (interval > 0) {
            send(inputs);
            inputs.clear();
            character.clear();
            if (i + 1 < text.size()) pause(interval);
        }
    }
    if (inputs.empty()) return true;
    stampAsScanner(inputs, character);
    send(inputs);
    return true;
}

bool typeAsTypist(std::string_view text) {
    // A fixed walk through the typist's range, so that every run types alike.
    unsigned state = 12345;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!typeText(text.substr(i, 1), 0)) return false;
        state = state * 1103515245u + 12345u;
        const double fraction = static_cast<double>((state >> 16) & 0x7FFF) / 32767.0;
        if (i + 1 < text.size()) pause(typistFastest + fraction * (typistSlowest - typistFastest));
    }
    return true;
}

void typeCharacters(std::string_view text) {
    std::vector<INPUT> inputs;
    for (const char c : text) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wScan = c == '\n' ? L'\r' : static_cast<WORD>(static_cast<unsigned char>(c));
        input.ki.dwFlags = KEYEVENTF_UNICODE;
        inputs.push_back(input);
        input.ki.dwFlags |= KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    if (!inputs.empty()) send(inputs);
}

void typeAltCodes(std::string_view text) {
    std::vector<INPUT> inputs;
    std::vector<DWORD> character; // which character of the text each input types
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned code = text[i] == '\n' ? 13u : static_cast<unsigned char>(text[i]);
        inputs.push_back(keyInput(VK_LMENU, false));
        for (const unsigned digit : {0u, code / 100 % 10, code / 10 % 10, code % 10}) {
            const auto key = static_cast<WORD>(VK_NUMPAD0 + digit);
            inputs.push_back(keyInput(key, false));
            inputs.push_back(keyInput(key, true));
        }
        inputs.push_back(keyInput(VK_LMENU, true));
        character.resize(inputs.size(), static_cast<DWORD>(i));
    }
    if (inputs.empty()) return;
    stampAsScanner(inputs, character);
    send(inputs);
}

void pressKey(WORD key, bool up, bool afterScanner) {
    std::vector<INPUT> inputs{keyInput(key, up)};
    if (afterScanner)
        inputs[0].ki.time = lastScannerStamp + static_cast<DWORD>(scannerStamps * 1000);
    send(inputs);
}

void chord(WORD modifier, WORD key) {
    std::vector<INPUT> inputs{keyInput(modifier, false), keyInput(key, false), keyInput(key, true),
                              keyInput(modifier, true)};
    send(inputs);
}

void repeatKey(WORD key, int downs, double interval) {
    for (int i = 0; i < downs; ++i) {
        std::vector<INPUT> inputs{keyInput(key, false)};
        send(inputs);
        pause(interval);
    }
    std::vector<INPUT> inputs{keyInput(key, true)};
    send(inputs);
}

void click(int x, int y) {
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = static_cast<LONG>((static_cast<long long>(x - left) * 65535 + (width - 2) / 2) /
                                    (width - 1));
    input.mi.dy = static_cast<LONG>((static_cast<long long>(y - top) * 65535 + (height - 2) / 2) /
                                    (height - 1));
    input.mi.dwFlags =
        MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_LEFTDOWN;
    std::vector<INPUT> inputs{input};
    inputs.push_back(input);
    inputs.back().mi.dwFlags =
        MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_LEFTUP;
    send(inputs);
}

} // namespace qk::live
