// Keypad Alt codes composed by the Windows hooks: which hook events are taken out of the stream,
// what composed event comes out of them with which name, and what passes. The hook data and times
// are made up; nothing here reads a clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/alt_codes.h"
#include "platform/win/keyboard_state.h"

namespace qk::win {
namespace {

// One hook event of a script, or the timer's look at the sequence, or a click.
struct Step {
    enum class Do {
        key,
        expire,
        click
    };
    Do what = Do::key;
    DWORD key = 0;
    bool up = false;
    double at = 0;
    DWORD hookFlags = 0;      // LLKHF_EXTENDED
    EventFlags modifiers = 0; // as the hooks describe the event: the modifiers with it
    bool repeat = false;
    double handed = -1;       // when the hooks are handed the key, if later than `at`
    bool inputComing = false; // expire: the system says input typed since is on its way
};

Step down(DWORD key, double at, EventFlags modifiers = 0) {
    return {Step::Do::key, key, false, at, 0, modifiers};
}
Step up(DWORD key, double at) {
    return {Step::Do::key, key, true, at};
}
Step extended(Step step) {
    step.hookFlags |= LLKHF_EXTENDED;
    return step;
}
Step repeated(Step step) {
    step.repeat = true;
    return step;
}
Step expireAt(double at) {
    return {Step::Do::expire, 0, false, at};
}
Step expireWithInputComing(double at) {
    Step step = expireAt(at);
    step.inputComing = true;
    return step;
}
// A key typed at `step.at` that the hooks are handed only at `handed`.
Step late(Step step, double handed) {
    step.handed = handed;
    return step;
}

bool inputComing(double) {
    return true;
}
bool noInputComing(double) {
    return false;
}
Step clickAt(double at) {
    return {Step::Do::click, 0, false, at};
}

// The left Alt as a hook sees it: a system key while it is down.
Step altDown(double at, EventFlags modifiers = 0) {
    return down(VK_LMENU, at, modifiers | flags::option);
}
Step altUp(double at) {
    return up(VK_LMENU, at);
}

// A keypad digit pressed and released 2 ms apart.
std::vector<Step> digit(int value, double at) {
    const auto key = static_cast<DWORD>(VK_NUMPAD0 + value);
    return {down(key, at, flags::option), up(key, at + 0.002)};
}

// Alt, the digits of `code` on the keypad, Alt released; 2 ms between events, from `at`.
std::vector<Step> altCode(const std::string& code, double at) {
    std::vector<Step> steps{altDown(at)};
    at += 0.002;
    for (const char c : code) {
        for (const Step& step : digit(c - '0', at))
            steps.push_back(step);
        at += 0.004;
    }
    steps.push_back(altUp(at));
    return steps;
}

std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

PlatformEvent hookEvent(const Step& step) {
    KBDLLHOOKSTRUCT data{};
    data.vkCode = step.key;
    data.scanCode = MapVirtualKeyW(step.key, MAPVK_VK_TO_VSC);
    data.flags = step.hookFlags;
    data.time = static_cast<DWORD>(step.at * 1000 + 0.5);
    data.dwExtraInfo = 0x5C;
    const bool system = step.key == VK_LMENU || step.key == VK_MENU || step.key == VK_RMENU;
    const WPARAM message =
        step.up ? (system ? WM_SYSKEYUP : WM_KEYUP) : (system ? WM_SYSKEYDOWN : WM_KEYDOWN);
    PlatformEvent event = keyboardEvent(message, data);
    event.flags = step.modifiers;
    event.autorepeat = step.repeat;
    return event;
}

std::string nameOf(DWORD key) {
    if (key == VK_RETURN) return "Enter";
    if (key == VK_PACKET) return "other";
    return std::string(1, static_cast<char>(key));
}

// What the composer made of a script, one word per happening, in order: "take" and "pass" for each
// key event, and before it "<name>/<parts>" for a composed event handed to the filter.
std::vector<std::string> run(const std::vector<Step>& steps) {
    AltComposer composer;
    std::vector<std::string> words;
    for (const Step& step : steps) {
        PlatformEvent composed;
        bool made = false;
        bool taken = false;
        switch (step.what) {
        case Step::Do::key: {
            const double handed = step.handed < 0 ? step.at : step.handed;
            const AltComposer::Outcome outcome =
                composer.key(hookEvent(step), step.at, handed, composed);
            made = outcome.composed;
            taken = outcome.taken;
            break;
        }
        case Step::Do::expire:
            made =
                composer.expire(step.at, step.inputComing ? inputComing : noInputComing, composed);
            break;
        case Step::Do::click:
            made = composer.interrupt(composed);
            break;
        }
        if (made) {
            EXPECT_EQ(composed.type, types::keyDown | types::taken);
            EXPECT_EQ(composed.keyCode, composed.key.vkCode);
            EXPECT_EQ(composed.key.time, composed.raw[composed.rawCount - 1].data.time)
                << "known by the time of its last part";
            words.push_back(nameOf(composed.keyCode) + "/" + std::to_string(composed.rawCount));
        }
        if (step.what == Step::Do::key) words.emplace_back(taken ? "take" : "pass");
    }
    return words;
}

std::vector<std::string> times(int count, const std::string& word) {
    return std::vector<std::string>(static_cast<std::size_t>(count), word);
}

std::vector<std::string> words(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> expected;
};

const std::vector<Case> cases = {
    {"Q as 0 8 1: everything taken, Q at the Alt release", altCode("081", 0),
     words({times(7, "take"), {"Q/8", "take"}})},
    {"Q as 81", altCode("81", 0), words({times(5, "take"), {"Q/6", "take"}})},
    {"q as 113, the trigger's letter in lower case", altCode("113", 0),
     words({times(7, "take"), {"Q/8", "take"}})},
    {"m as 0109, four digits", altCode("0109", 0), words({times(9, "take"), {"M/10", "take"}})},
    {"a carriage return (13) is Enter", altCode("13", 0),
     words({times(5, "take"), {"Enter/6", "take"}})},
    {"X (88) is no key of the trigger", altCode("88", 0),
     words({times(5, "take"), {"other/6", "take"}})},
    {"é (0233) is no key of the trigger", altCode("0233", 0),
     words({times(9, "take"), {"other/10", "take"}})},
    {"a code beyond 255 is no key of the trigger", altCode("337", 0),
     words({times(7, "take"), {"other/8", "take"}})},
    {"Num Lock off: the keypad's navigation keys are its digits",
     {altDown(0), down(VK_UP, 0.002), up(VK_UP, 0.004), down(VK_END, 0.006), up(VK_END, 0.008),
      altUp(0.010)},
     words({times(5, "take"), {"Q/6", "take"}})},
    {"the arrow keys of their own (extended) are no digits",
     {altDown(0), extended(down(VK_UP, 0.002)), extended(up(VK_UP, 0.004)), altUp(0.006)},
     {"take", "other/1", "pass", "pass", "pass"}},
    {"two codes in a row are two events", join({altCode("81", 0), altCode("75", 0.03)}),
     words({times(5, "take"), {"Q/6", "take"}, times(5, "take"), {"K/6", "take"}})},
    {"Alt alone is given back, its release with it",
     {altDown(0), altUp(0.05)},
     {"take", "other/2", "take"}},
    {"another key gives up the sequence before it; the rest of the Alt press passes",
     {altDown(0), down(VK_NUMPAD8, 0.002), up(VK_NUMPAD8, 0.004), down('F', 0.006), up('F', 0.008),
      down(VK_NUMPAD1, 0.010), up(VK_NUMPAD1, 0.012), altUp(0.014), altDown(0.5)},
     {"take", "take", "take", "other/3", "pass", "pass", "pass", "pass", "pass", "take"}},
    {"Alt+Tab: Tab gives up the Alt press, which passes from then on",
     {altDown(0), down(VK_TAB, 0.03), up(VK_TAB, 0.05), down(VK_TAB, 0.2), altUp(0.3)},
     {"take", "other/1", "pass", "pass", "pass", "pass"}},
    {"a digit more than the gap after the event before gives up",
     {altDown(0), down(VK_NUMPAD8, 0.15), up(VK_NUMPAD8, 0.16), altUp(0.2)},
     {"take", "other/1", "pass", "pass", "pass"}},
    {"the timer gives up a sequence only once its last event is older than the gap",
     {altDown(0), down(VK_NUMPAD8, 0.01), expireAt(0.11), expireAt(0.111), up(VK_NUMPAD8, 0.2),
      altUp(0.3)},
     {"take", "take", "other/2", "pass", "pass"}},
    {"input typed in time may still be on its way: the timer waits for it, judged by its own time",
     {altDown(0), down(VK_NUMPAD8, 0.01), expireWithInputComing(0.5),
      late(up(VK_NUMPAD8, 0.012), 0.6), late(down(VK_NUMPAD1, 0.014), 0.6),
      late(up(VK_NUMPAD1, 0.016), 0.6), late(altUp(0.018), 0.6)},
     words({times(5, "take"), {"Q/6", "take"}})},
    {"the timer waits for input on its way no longer than a hook's longest timeout past the gap",
     {altDown(0), down(VK_NUMPAD8, 0.01), expireWithInputComing(1.1), expireWithInputComing(1.111),
      up(VK_NUMPAD8, 1.2)},
     {"take", "take", "other/2", "pass"}},
    {"a click gives up",
     {altDown(0), down(VK_NUMPAD8, 0.01), clickAt(0.02), up(VK_NUMPAD8, 0.03), altUp(0.04)},
     {"take", "take", "other/2", "pass", "pass"}},
    {"the Alt press repeating gives up",
     {altDown(0), repeated(altDown(0.03)), altUp(0.04)},
     {"take", "other/1", "pass", "pass"}},
    {"past ten events the sequence is given up, the event that overflows it passing",
     altCode("12345", 0), words({times(10, "take"), {"other/10", "pass", "pass"}})},
    {"the release of a keypad key pressed before Alt gives up",
     {down(VK_NUMPAD8, 0), altDown(0.002), up(VK_NUMPAD8, 0.004), altUp(0.006)},
     {"pass", "take", "other/1", "pass", "pass"}},
    {"the right Alt (AltGr) is never taken",
     {extended(down(VK_RMENU, 0, flags::option)), down(VK_NUMPAD8, 0.002),
      extended(up(VK_RMENU, 0.004))},
     {"pass", "pass", "pass"}},
    {"AltGr as SendInput may give it, the generic Alt extended, is not taken either",
     {extended(down(VK_MENU, 0, flags::option)), extended(up(VK_MENU, 0.004))},
     {"pass", "pass"}},
    {"the generic left Alt that SendInput may give is taken",
     {down(VK_MENU, 0, flags::option), down(VK_NUMPAD8, 0.002), up(VK_NUMPAD8, 0.004),
      down(VK_NUMPAD1, 0.006), up(VK_NUMPAD1, 0.008), up(VK_MENU, 0.010)},
     words({times(5, "take"), {"Q/6", "take"}})},
    {"Alt with Control held is a chord, not taken",
     {down(VK_LMENU, 0, flags::option | flags::control), altUp(0.01)},
     {"pass", "pass"}},
    {"Alt with Shift held is not taken",
     {down(VK_LMENU, 0, flags::option | shiftFlag), altUp(0.01)},
     {"pass", "pass"}},
    {"keys with no Alt pass, keypad digits included",
     {down(VK_NUMPAD8, 0), up(VK_NUMPAD8, 0.002), down('Q', 0.004), up('Q', 0.006)},
     {"pass", "pass", "pass", "pass"}},
};

TEST(AltComposer, TakesNamesAndGivesUpAsTheTableSays) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.steps), c.expected);
    }
}

// The composed event stands for the hook events as they came, in order, each with its own data
// (other tools' tags in dwExtraInfo included), and carries the modifiers of the Alt press without
// Alt.
TEST(AltComposer, ComposedEventCarriesEveryHookEventAsItCame) {
    const std::vector<Step> steps = altCode("081", 1.0);
    AltComposer composer;
    PlatformEvent composed;
    std::vector<PlatformEvent> fed;
    for (Step step : steps) {
        step.modifiers |= capsLockFlag;
        fed.push_back(hookEvent(step));
        fed.back().key.dwExtraInfo = 0x100 + fed.size(); // a tag of its own for each
        composer.key(fed.back(), step.at, step.at, composed);
    }
    ASSERT_EQ(composed.rawCount, fed.size());
    for (std::size_t i = 0; i < fed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(composed.raw[i].message, fed[i].message);
        EXPECT_EQ(composed.raw[i].data.vkCode, fed[i].key.vkCode);
        EXPECT_EQ(composed.raw[i].data.scanCode, fed[i].key.scanCode);
        EXPECT_EQ(composed.raw[i].data.flags, fed[i].key.flags);
        EXPECT_EQ(composed.raw[i].data.time, fed[i].key.time);
        EXPECT_EQ(composed.raw[i].data.dwExtraInfo, fed[i].key.dwExtraInfo);
    }
    EXPECT_EQ(composed.keyCode, static_cast<DWORD>('Q'));
    EXPECT_EQ(composed.flags, capsLockFlag) << "no Alt: the character is typed without it";
    EXPECT_FALSE(composed.autorepeat);
    EXPECT_EQ(composed.key.time, 1014u);
}

TEST(AltComposer, NamesCharactersByTheWindowsKeyTable) {
    struct Row {
        unsigned code;
        DWORD key;
    };
    const Row rows[] = {{'Q', 'Q'},      {'q', 'Q'},        {'k', 'K'},
                        {'D', 'D'},      {'a', 'A'},        {'T', 'T'},
                        {'u', 'U'},      {'M', 'M'},        {13, VK_RETURN},
                        {10, VK_PACKET}, {'B', VK_PACKET},  {'1', VK_PACKET},
                        {0, VK_PACKET},  {0xD1, VK_PACKET}, {256 + 'Q', VK_PACKET}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(altCodeKey(row.code), row.key);
    }
}

} // namespace
} // namespace qk::win
