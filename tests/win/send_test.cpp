// The inputs the helper gives the system: a composed keypad Alt code goes in as the hook events it
// stands for, inside the one SendInput call with everything else, and counts once. SendInput is
// replaced by a stand-in that keeps what it was given.
#include <gtest/gtest.h>

#include <vector>

#include "platform/win/send.h"

namespace qk::win {
namespace {

constexpr std::int64_t mark = 0x514B5343414E;

std::vector<INPUT> given;
std::size_t calls = 0;
std::size_t accepted = 0; // how many of a call's inputs the stand-in takes in; all if too many

std::size_t standIn(const INPUT* inputs, std::size_t count) {
    ++calls;
    given.assign(inputs, inputs + count);
    return accepted < count ? accepted : count;
}

KBDLLHOOKSTRUCT hookData(DWORD key, bool up, DWORD time, ULONG_PTR tag) {
    KBDLLHOOKSTRUCT data{};
    data.vkCode = key;
    data.scanCode = 0x30 + (key & 0xF);
    data.flags = up ? LLKHF_UP : 0;
    data.time = time;
    data.dwExtraInfo = tag;
    return data;
}

PlatformEvent plainKey(DWORD key, bool up, DWORD time) {
    PlatformEvent event;
    event.type = up ? types::keyUp : types::keyDown;
    event.keyCode = key;
    event.message = up ? WM_KEYUP : WM_KEYDOWN;
    event.key = hookData(key, up, time, 0);
    event.mark = mark;
    return event;
}

struct Part {
    DWORD key;
    bool up;
    DWORD time;
};

// Q typed as Alt 8 1, each hook event tagged by another tool as it came.
const Part altQ[] = {{VK_LMENU, false, 200},   {VK_NUMPAD8, false, 202}, {VK_NUMPAD8, true, 204},
                     {VK_NUMPAD1, false, 206}, {VK_NUMPAD1, true, 208},  {VK_LMENU, true, 210}};
constexpr ULONG_PTR otherToolsTag = 0x77;

PlatformEvent composedQ() {
    PlatformEvent event;
    event.type = types::keyDown | types::taken;
    event.keyCode = 'Q';
    event.key.vkCode = 'Q';
    event.key.time = 210;
    for (const Part& part : altQ)
        event.raw[event.rawCount++] =
            HookKey{part.up ? WPARAM{WM_KEYUP} : WPARAM{WM_SYSKEYDOWN},
                    hookData(part.key, part.up, part.time, otherToolsTag)};
    event.mark = mark;
    return event;
}

class Send : public ::testing::Test {
protected:
    void SetUp() override {
        given.clear();
        calls = 0;
        accepted = 1000;
        postsInFlight().forget();
    }
    void TearDown() override { postsInFlight().forget(); }
};

TEST_F(Send, AComposedEventGoesInAsItsHookEventsInTheSameCall) {
    const PlatformEvent before = plainKey('K', false, 100);
    const PlatformEvent composed = composedQ();
    const PlatformEvent after = plainKey('W', true, 300);
    const PlatformEvent* const events[] = {&before, &composed, &after};
    EXPECT_EQ(sendInputs(events, standIn), 3u) << "the composed event counts once";
    EXPECT_EQ(calls, 1u);
    ASSERT_EQ(given.size(), 8u);
    EXPECT_EQ(given[0].ki.wVk, 'K');
    EXPECT_EQ(given[7].ki.wVk, 'W');
    EXPECT_NE(given[7].ki.dwFlags & KEYEVENTF_KEYUP, 0u);
    for (std::size_t i = 0; i < std::size(altQ); ++i) {
        SCOPED_TRACE(i);
        const KEYBDINPUT& input = given[i + 1].ki;
        EXPECT_EQ(given[i + 1].type, static_cast<DWORD>(INPUT_KEYBOARD));
        EXPECT_EQ(input.wVk, altQ[i].key);
        EXPECT_EQ(input.wScan, 0x30 + (altQ[i].key & 0xF));
        EXPECT_EQ((input.dwFlags & KEYEVENTF_KEYUP) != 0, altQ[i].up);
        EXPECT_EQ(input.dwFlags & (KEYEVENTF_UNICODE | KEYEVENTF_EXTENDEDKEY), 0u);
        EXPECT_EQ(input.time, altQ[i].time);
        EXPECT_EQ(input.dwExtraInfo, otherToolsTag) << "another tool's tag goes back as it came";
    }
    // Noted as in flight part by part, before the call: the last part stands for the whole.
    EXPECT_EQ(postsInFlight().size(), 8u);
}

TEST_F(Send, CountsWhatTheSystemTookInWholeEventsOnly) {
    struct Row {
        const char* name;
        std::size_t accepted; // of the call's 8 inputs
        std::size_t sent;     // events counted as sent
        std::size_t inFlight; // hook events still waited for
    };
    const Row rows[] = {
        {"all of them", 8, 3, 8},
        {"none (UIPI)", 0, 0, 0},
        {"the first event and part of the composed one", 4, 1, 1},
        {"all but the last", 7, 2, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        accepted = row.accepted;
        const PlatformEvent before = plainKey('K', false, 100);
        const PlatformEvent composed = composedQ();
        const PlatformEvent after = plainKey('W', true, 300);
        const PlatformEvent* const events[] = {&before, &composed, &after};
        EXPECT_EQ(sendInputs(events, standIn), row.sent);
        EXPECT_EQ(postsInFlight().size(), row.inFlight);
    }
}

// Input that is not the helper's own (a composed event the hooks post themselves has a mark of its
// own; input with none is not waited for) goes in all the same.
TEST_F(Send, OnlyMarkedEventsAreWaitedFor) {
    PlatformEvent composed = composedQ();
    composed.mark = 0;
    const PlatformEvent* const events[] = {&composed};
    EXPECT_EQ(sendInputs(events, standIn), 1u);
    EXPECT_EQ(given.size(), std::size(altQ));
    EXPECT_EQ(postsInFlight().size(), 0u);
}

// A window no longer in front gets an Alt code as the character the system would have made of it:
// the code's low byte, in the ANSI code page after a leading 0, in the OEM one otherwise. One given
// up before Alt was released makes none.
TEST(ComposedCharacter, IsWhatTheSystemMakesOfTheCode) {
    const auto inCodePage = [](UINT codePage, unsigned code) {
        const char byte = static_cast<char>(code);
        wchar_t character = 0;
        MultiByteToWideChar(codePage, 0, &byte, 1, &character, 1);
        return character;
    };
    struct Row {
        const char* digits; // typed on the keypad between Alt's press and release
        bool released;      // the last part is Alt's release
        wchar_t character;
    };
    const Row rows[] = {
        {"0081", true, L'Q'},
        {"81", true, L'Q'},
        {"113", true, L'q'},
        {"13", true, L'\r'},
        {"0233", true, inCodePage(CP_ACP, 233)},
        {"130", true, inCodePage(CP_OEMCP, 130)},
        {"337", true, inCodePage(CP_OEMCP, 81)},
        {"", true, 0},
        {"81", false, 0},
        {"0", true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.digits);
        PlatformEvent event;
        DWORD time = 100;
        const auto add = [&](DWORD key, bool up) {
            event.raw[event.rawCount++] =
                HookKey{up ? WPARAM{WM_KEYUP} : WPARAM{WM_KEYDOWN}, hookData(key, up, time++, 0)};
        };
        add(VK_LMENU, false);
        for (const char* digit = row.digits; *digit; ++digit) {
            add(static_cast<DWORD>(VK_NUMPAD0 + (*digit - '0')), false);
            add(static_cast<DWORD>(VK_NUMPAD0 + (*digit - '0')), true);
        }
        if (row.released) add(VK_LMENU, true);
        EXPECT_EQ(composedCharacter(event), row.character);
    }
    if (GetACP() != GetOEMCP()) {
        EXPECT_NE(inCodePage(CP_ACP, 233), inCodePage(CP_OEMCP, 233))
            << "the code pages differ here, so the rows above tell which one is taken";
    }
}

} // namespace
} // namespace qk::win
