// The Windows hooks' data as the filter sees it: types, key codes, Control/Option/Command (and
// Shift) flags from the system's key state and the hooks' own, autorepeats, and which mouse events
// reach the filter at all. The system's key state is made up here, as a table the test sets.
#include <gtest/gtest.h>

#include <bitset>

#include "platform/win/keyboard_state.h"

namespace qk::win {
namespace {

std::bitset<256> systemKeys; // what the made-up system takes as down

// As GetAsyncKeyState: a generic modifier key is down while either of its keys is.
bool madeUpSystem(DWORD virtualKey) {
    const auto down = [](DWORD key) { return systemKeys.test(key & 0xFF); };
    switch (virtualKey) {
    case VK_SHIFT:
        return down(VK_SHIFT) || down(VK_LSHIFT) || down(VK_RSHIFT);
    case VK_CONTROL:
        return down(VK_CONTROL) || down(VK_LCONTROL) || down(VK_RCONTROL);
    case VK_MENU:
        return down(VK_MENU) || down(VK_LMENU) || down(VK_RMENU);
    default:
        return down(virtualKey);
    }
}

KBDLLHOOKSTRUCT key(DWORD virtualKey, bool up, DWORD extraFlags = 0) {
    KBDLLHOOKSTRUCT data{};
    data.vkCode = virtualKey;
    data.flags = (up ? LLKHF_UP : 0) | extraFlags;
    return data;
}

// A person's key event through a state, at `time` seconds (seen at once), with the system
// following it as Windows would once it passed.
PlatformEvent typed(KeyboardState& state, DWORD virtualKey, bool up, double time,
                    bool systemFollows = true) {
    PlatformEvent event = keyboardEvent(up ? WM_KEYUP : WM_KEYDOWN, key(virtualKey, up));
    describe(event, state, time, time);
    if (systemFollows) {
        systemKeys.set(virtualKey & 0xFF, !up);
        state.given(virtualKey);
    }
    return event;
}

struct Press {
    DWORD virtualKey;
    bool up;
    EventType type;
    EventFlags flags; // after the event
    bool autorepeat;
    double at = 0; // seconds after the sequence began
};

struct Sequence {
    const char* name;
    std::vector<Press> presses;
};

constexpr EventFlags none = 0;

const Sequence sequences[] = {
    {"a letter: down, up",
     {{'Q', false, types::keyDown, none, false}, {'Q', true, types::keyUp, none, false}}},
    {"Shift around a capital: modifier changes with the flags after the change",
     {{VK_LSHIFT, false, types::flagsChanged, shiftFlag, false},
      {'Q', false, types::keyDown, shiftFlag, false},
      {'Q', true, types::keyUp, shiftFlag, false},
      {VK_LSHIFT, true, types::flagsChanged, none, false}}},
    {"the generic Shift that SendInput gives",
     {{VK_SHIFT, false, types::flagsChanged, shiftFlag, false},
      {VK_SHIFT, true, types::flagsChanged, none, false}}},
    {"Ctrl, Alt and Windows keys are Control, Option and Command",
     {{VK_RCONTROL, false, types::flagsChanged, flags::control, false},
      {VK_LMENU, false, types::flagsChanged, flags::control | flags::option, false},
      {VK_RWIN, false, types::flagsChanged, flags::control | flags::option | flags::command, false},
      {'K', false, types::keyDown, flags::control | flags::option | flags::command, false},
      {VK_LMENU, true, types::flagsChanged, flags::control | flags::command, false},
      {VK_RWIN, true, types::flagsChanged, flags::control, false},
      {VK_RCONTROL, true, types::flagsChanged, none, false}}},
    {"both Ctrl keys down: one up leaves Control set",
     {{VK_LCONTROL, false, types::flagsChanged, flags::control, false},
      {VK_RCONTROL, false, types::flagsChanged, flags::control, false},
      {VK_LCONTROL, true, types::flagsChanged, flags::control, false},
      {VK_RCONTROL, true, types::flagsChanged, none, false}}},
    {"a held key repeats: every further key-down is an autorepeat, until its key-up",
     {{'Q', false, types::keyDown, none, false, 0},
      {'Q', false, types::keyDown, none, true, 0.5},
      {'Q', false, types::keyDown, none, true, 0.53},
      {'Q', true, types::keyUp, none, false, 0.6},
      {'Q', false, types::keyDown, none, false, 0.7}}},
    {"a key-up for a key never seen down",
     {{'W', true, types::keyUp, none, false}, {'W', false, types::keyDown, none, false}}},
    {"only the key pressed last repeats: a key-down after another key is a new press",
     {{VK_RETURN, false, types::keyDown, none, false, 0},
      {'Q', false, types::keyDown, none, false, 0.01},
      {'Q', true, types::keyUp, none, false, 0.02},
      {VK_RETURN, false, types::keyDown, none, false, 0.03}}},
    {"a modifier pressed meanwhile does not stop a key's repeats",
     {{'Q', false, types::keyDown, none, false, 0},
      {VK_LSHIFT, false, types::flagsChanged, shiftFlag, false, 0.3},
      {'Q', false, types::keyDown, shiftFlag, true, 0.5}}},
    {"a key-down long after the last one of its key is a new press: its key-up went unseen",
     {{VK_RETURN, false, types::keyDown, none, false, 0},
      {VK_RETURN, false, types::keyDown, none, false, 2.0}}},
    {"Return is a plain key",
     {{VK_RETURN, false, types::keyDown, none, false},
      {VK_RETURN, true, types::keyUp, none, false}}},
    {"Caps Lock toggles on its key-down, not on repeats",
     {{VK_CAPITAL, false, types::keyDown, capsLockFlag, false, 0},
      {VK_CAPITAL, false, types::keyDown, capsLockFlag, true, 0.5},
      {VK_CAPITAL, true, types::keyUp, capsLockFlag, false, 0.6},
      {VK_CAPITAL, false, types::keyDown, none, false, 0.7}}},
};

TEST(KeyboardState, TranslatesKeyEvents) {
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        systemKeys.reset();
        KeyboardState state(madeUpSystem);
        for (std::size_t i = 0; i < sequence.presses.size(); ++i) {
            SCOPED_TRACE(i);
            const Press& press = sequence.presses[i];
            const PlatformEvent event = typed(state, press.virtualKey, press.up, 100 + press.at);
            EXPECT_EQ(event.type, press.type);
            EXPECT_EQ(event.flags, press.flags);
            EXPECT_EQ(event.autorepeat, press.autorepeat);
            EXPECT_TRUE(event.keyboard);
            EXPECT_EQ(event.key.vkCode, press.virtualKey);
            EXPECT_EQ(event.keyCode, press.virtualKey);
        }
    }
}

// The first repro of a stale mirror: Ctrl pressed, and released while the hooks did not see it (a
// stall, the secure desktop). Once the change has settled, the system's word counts.
TEST(KeyboardState, AModifierReleasedUnseenIsNotHeldForLong) {
    systemKeys.reset();
    KeyboardState state(madeUpSystem);
    typed(state, VK_LCONTROL, false, 100);
    systemKeys.reset(VK_LCONTROL); // the release, seen only by the system
    EXPECT_EQ(typed(state, 'Q', false, 100.1).flags, flags::control)
        << "right after a change, the system may not show it yet: the hooks' word counts";
    EXPECT_EQ(typed(state, 'Q', false, 103).flags, none);
}

TEST(KeyboardState, AModifierPressedUnseenCounts) {
    systemKeys.reset();
    KeyboardState state(madeUpSystem);
    systemKeys.set(VK_RMENU); // pressed while an elevated window was in front
    EXPECT_EQ(typed(state, 'Q', false, 100).flags, flags::option);
}

// A modifier the helper withholds is not known to the system until it is given back: meanwhile the
// hooks' word counts, however long the hold.
TEST(KeyboardState, AWithheldModifierCountsUntilGivenBack) {
    systemKeys.reset();
    KeyboardState state(madeUpSystem);
    typed(state, VK_LSHIFT, false, 100, false);
    state.withheld(VK_LSHIFT, 100);
    PlatformEvent q = keyboardEvent(WM_KEYDOWN, key('Q', false));
    describe(q, state, 100.9, 100.9);
    EXPECT_EQ(q.flags, shiftFlag);
    state.given(VK_LSHIFT); // the replay passed; the system has it now
    systemKeys.set(VK_LSHIFT);
    describe(q, state, 101.5, 101.5);
    EXPECT_EQ(q.flags, shiftFlag);
    systemKeys.reset(VK_LSHIFT);
    describe(q, state, 101.6, 101.6);
    EXPECT_EQ(q.flags, none);
}

// The keys of a keypad Alt code the hooks take out of the stream are withheld: the system never
// sees them unless they are given back. While the Alt press is held back, the key that breaks it
// has Alt; once the code is swallowed, nothing is down, and a digit pressed twice in a code is no
// repeat.
TEST(KeyboardState, KeysOfAnAltCodeTakenOutOfTheStream) {
    systemKeys.reset();
    KeyboardState state(madeUpSystem);
    double at = 100;
    const auto take = [&](DWORD virtualKey, bool up) {
        const PlatformEvent event = typed(state, virtualKey, up, at += 0.002, false);
        state.withheld(virtualKey, at);
        return event;
    };
    EXPECT_EQ(take(VK_LMENU, false).flags, flags::option);
    for (const DWORD digit : {VK_NUMPAD0, VK_NUMPAD0, VK_NUMPAD8, VK_NUMPAD8}) {
        const PlatformEvent down = take(digit, false);
        EXPECT_FALSE(down.autorepeat);
        EXPECT_EQ(down.flags, flags::option);
        take(digit, true);
    }
    EXPECT_EQ(take(VK_LMENU, true).flags, none);
    const PlatformEvent q = typed(state, 'Q', false, at += 0.5);
    EXPECT_EQ(q.flags, none) << "the system never saw the Alt, and the hooks saw it released";
    EXPECT_FALSE(q.autorepeat);

    take(VK_LMENU, false);
    EXPECT_EQ(typed(state, 'A', false, at += 0.02).flags, flags::option)
        << "the key that breaks the Alt code was typed with Alt held";
    state.given(VK_LMENU); // the Alt press given back: the system has it
    systemKeys.set(VK_LMENU);
    EXPECT_EQ(typed(state, 'B', false, at += 3).flags, flags::option);
}

// The second repro: another hook swallowed Enter's key-up, so the system too takes Enter as down.
// The next scan's Enter, after the keys of the code, is a new press all the same.
TEST(KeyboardState, AKeyUpSwallowedElsewhereDoesNotMakeTheNextPressARepeat) {
    systemKeys.reset();
    KeyboardState state(madeUpSystem);
    typed(state, VK_RETURN, false, 100);
    double at = 100.5;
    for (const DWORD letter : {'Q', 'K', 'D', 'A', 'T', 'U', 'M'}) {
        typed(state, letter, false, at += 0.008);
        typed(state, letter, true, at += 0.008);
    }
    EXPECT_FALSE(typed(state, VK_RETURN, false, at + 0.008).autorepeat);
}

TEST(KeyboardState, ResyncTakesTheSystemsKeysAndCapsLock) {
    systemKeys.reset();
    KeyboardState state(madeUpSystem);
    typed(state, VK_LCONTROL, false, 100);
    typed(state, 'Q', false, 100.01);
    systemKeys.reset();
    state.resync(true);
    const PlatformEvent q = typed(state, 'Q', false, 100.05);
    EXPECT_FALSE(q.autorepeat) << "Q's key-up went by unseen";
    EXPECT_EQ(q.flags, capsLockFlag);
}

TEST(KeyboardState, NamesCharactersTypedAsSuch) {
    struct Row {
        DWORD character;
        DWORD keyCode;
    };
    const Row rows[] = {
        {'Q', 'Q'},       {'q', 'Q'},        {'k', 'K'},
        {'M', 'M'},       {'\r', VK_RETURN}, {'x', VK_PACKET},
        {'1', VK_PACKET}, {'\n', VK_PACKET}, {0x0151, VK_PACKET}, // ő
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.character);
        KBDLLHOOKSTRUCT data = key(VK_PACKET, false, LLKHF_INJECTED);
        data.scanCode = row.character;
        EXPECT_EQ(keyboardEvent(WM_KEYDOWN, data).keyCode, row.keyCode);
    }
}

// Wine leaves LLKHF_UP out of a character's key-up; the message says it all the same.
TEST(KeyboardState, TakesTheKeyUpFromTheMessage) {
    KBDLLHOOKSTRUCT data = key(VK_PACKET, false, LLKHF_INJECTED);
    data.scanCode = 'Q';
    const PlatformEvent up = keyboardEvent(WM_KEYUP, data);
    EXPECT_TRUE(up.keyUp());
    EXPECT_EQ(up.type, types::keyUp);
    EXPECT_FALSE(keyboardEvent(WM_SYSKEYDOWN, key(VK_LMENU, true)).keyUp());
}

TEST(KeyboardState, KeepsTheHookData) {
    KBDLLHOOKSTRUCT data = key(VK_RETURN, false, LLKHF_EXTENDED | LLKHF_INJECTED);
    data.scanCode = 0x1C;
    data.dwExtraInfo = 0x1;
    data.time = 1234;
    const PlatformEvent event = keyboardEvent(WM_KEYDOWN, data);
    EXPECT_EQ(event.key.scanCode, 0x1Cu);
    EXPECT_EQ(event.key.flags, static_cast<DWORD>(LLKHF_EXTENDED | LLKHF_INJECTED));
    EXPECT_EQ(event.extraInfo(), 0x1u);
    EXPECT_EQ(event.time(), 1234u);
    EXPECT_FALSE(event.own());
}

TEST(KeyboardState, PassesOnlyButtonDownsAndWheelsToTheFilter) {
    struct Row {
        WPARAM message;
        bool seen;
        EventType type;
    };
    const Row rows[] = {
        {WM_LBUTTONDOWN, true, types::leftMouseDown},
        {WM_RBUTTONDOWN, true, types::rightMouseDown},
        {WM_MBUTTONDOWN, true, types::otherMouseDown},
        {WM_XBUTTONDOWN, true, types::otherMouseDown},
        {WM_MOUSEWHEEL, true, types::scrollWheel},
        {WM_MOUSEHWHEEL, true, types::scrollWheel},
        {WM_MOUSEMOVE, false, 0},
        {WM_LBUTTONUP, false, 0},
        {WM_RBUTTONUP, false, 0},
        {WM_MBUTTONUP, false, 0},
        {WM_XBUTTONUP, false, 0},
    };
    systemKeys.reset();
    KeyboardState state(madeUpSystem);
    typed(state, VK_LCONTROL, false, 100);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        MSLLHOOKSTRUCT data{};
        data.pt = {12, 34};
        data.dwExtraInfo = 99;
        PlatformEvent event;
        ASSERT_EQ(mouseEvent(row.message, data, state, 100.01, event), row.seen);
        if (!row.seen) continue;
        EXPECT_EQ(event.type, row.type);
        EXPECT_FALSE(event.keyboard);
        EXPECT_EQ(event.flags, flags::control);
        EXPECT_EQ(event.mouse.pt.x, 12);
        EXPECT_EQ(event.extraInfo(), 99u);
    }
}

} // namespace
} // namespace qk::win
