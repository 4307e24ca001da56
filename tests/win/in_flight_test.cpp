// The helper's own posts recognised when they come back through the hooks, by what they are
// rather than by a tag in dwExtraInfo, which stays the tag of whoever first made the event.
#include <gtest/gtest.h>

#include "platform/win/in_flight.h"

namespace qk::win {
namespace {

constexpr std::int64_t mark = 0x514B5343414E;

PlatformEvent keyEvent(DWORD virtualKey, bool up, DWORD time, ULONG_PTR tag = 0,
                       std::int64_t ownMark = 0) {
    PlatformEvent event;
    event.key.vkCode = virtualKey;
    event.key.scanCode = MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
    event.key.flags = up ? LLKHF_UP : 0;
    event.key.time = time;
    event.key.dwExtraInfo = tag;
    event.mark = ownMark;
    return event;
}

// As the hooks see a post: injected, the same key, direction, tag and time.
PlatformEvent cameThrough(PlatformEvent posted) {
    posted.key.flags |= LLKHF_INJECTED;
    posted.mark = 0;
    return posted;
}

TEST(InFlight, RecognisesItsPostsInOrderWithTheirTagsAsTheyWere) {
    InFlight posts;
    const PlatformEvent q = keyEvent('Q', false, 1000, 0x1, mark); // tagged by a remapper
    const PlatformEvent qUp = keyEvent('Q', true, 1010, 0x1, mark);
    posts.sent(q);
    posts.sent(qUp);
    EXPECT_EQ(posts.cameBack(cameThrough(q)), mark);
    EXPECT_EQ(posts.cameBack(cameThrough(qUp)), mark);
    EXPECT_EQ(posts.size(), 0u);
}

TEST(InFlight, TellsOtherInjectedInputFromItsPosts) {
    struct Row {
        const char* name;
        PlatformEvent seen;
    };
    const PlatformEvent posted = keyEvent('Q', false, 1000, 0x1, mark);
    const Row rows[] = {
        {"the same key typed again later", cameThrough(keyEvent('Q', false, 1020, 0x1))},
        {"another tool's tag", cameThrough(keyEvent('Q', false, 1000, 0x2))},
        {"the key-up", cameThrough(keyEvent('Q', true, 1000, 0x1))},
        {"another key", cameThrough(keyEvent('W', false, 1000, 0x1))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InFlight posts;
        posts.sent(posted);
        EXPECT_EQ(posts.cameBack(row.seen), 0);
        EXPECT_EQ(posts.size(), 1u);
    }
}

TEST(InFlight, GivesUpPostsThatNeverCameBack) {
    InFlight posts;
    const PlatformEvent swallowed = keyEvent('Q', false, 1000, 0, mark);
    const PlatformEvent next = keyEvent('Q', true, 1000, 0, mark);
    posts.sent(swallowed);
    posts.sent(next);
    EXPECT_EQ(posts.cameBack(cameThrough(next)), mark);
    EXPECT_EQ(posts.cameBack(cameThrough(swallowed)), 0) << "given up once a later one came back";
    posts.sent(swallowed);
    posts.forget();
    EXPECT_EQ(posts.cameBack(cameThrough(swallowed)), 0);
}

TEST(InFlight, ForgetsPostsNotSent) {
    InFlight posts;
    posts.sent(keyEvent('A', false, 1, 0, mark));
    posts.sent(keyEvent('B', false, 1, 0, mark));
    posts.unsent(1);
    EXPECT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts.cameBack(cameThrough(keyEvent('B', false, 1, 0, mark))), 0);
    EXPECT_EQ(posts.cameBack(cameThrough(keyEvent('A', false, 1, 0, mark))), mark);
}

TEST(InFlight, StaysBoundedKeepingTheNewest) {
    InFlight posts;
    for (DWORD i = 0; i < InFlight::capacity + 10; ++i)
        posts.sent(keyEvent('Q', false, i, 0, mark));
    EXPECT_EQ(posts.size(), InFlight::capacity);
    EXPECT_EQ(posts.cameBack(cameThrough(keyEvent('Q', false, 5, 0, mark))), 0);
    EXPECT_EQ(posts.cameBack(cameThrough(keyEvent('Q', false, InFlight::capacity + 9, 0, mark))),
              mark);
}

TEST(InFlight, RecognisesAClickByButtonTagAndTime) {
    InFlight posts;
    PlatformEvent click;
    click.keyboard = false;
    click.message = WM_LBUTTONDOWN;
    click.mouse.pt = {100, 200};
    click.mouse.time = 500;
    click.mouse.dwExtraInfo = 7;
    click.mark = mark;
    posts.sent(click);
    PlatformEvent back = click;
    back.mark = 0;
    back.mouse.pt = {101, 200}; // the pointer lands a pixel off after the round to 0-65535
    back.mouse.flags = LLMHF_INJECTED;
    EXPECT_EQ(posts.cameBack(back), mark);
}

// A keypad Alt code composed by the hooks, posted: the hook events it stands for, and the key it is
// named by.
PlatformEvent composedOf(std::initializer_list<PlatformEvent> parts, DWORD name) {
    PlatformEvent composed;
    composed.type = types::keyDown | types::taken;
    composed.keyCode = name;
    composed.key.vkCode = name;
    for (const PlatformEvent& part : parts) {
        composed.raw[composed.rawCount++] =
            HookKey{part.keyUp() ? WPARAM{WM_KEYUP} : WPARAM{WM_KEYDOWN}, part.key};
        composed.key.time = part.key.time;
    }
    composed.mark = mark;
    return composed;
}

// Its parts come back one by one: each is the helper's own, only the last stands for the composed
// event, and a part another tool injects meanwhile is not mistaken for one.
TEST(InFlight, KnowsAComposedPostByItsPartsAndCountsItOnce) {
    const PlatformEvent parts[] = {
        keyEvent(VK_LMENU, false, 100, 0x3),  keyEvent(VK_NUMPAD8, false, 102, 0x3),
        keyEvent(VK_NUMPAD8, true, 104, 0x3), keyEvent(VK_NUMPAD1, false, 106, 0x3),
        keyEvent(VK_NUMPAD1, true, 108, 0x3), keyEvent(VK_LMENU, true, 110, 0x3)};
    InFlight posts;
    posts.sent(composedOf({parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]}, 'Q'));
    posts.sent(keyEvent('W', false, 120, 0, mark));
    EXPECT_EQ(posts.size(), 7u);
    EXPECT_EQ(posts.whatCameBack(cameThrough(keyEvent(VK_NUMPAD8, false, 102, 0x4))).mark, 0)
        << "another tool's key, not ours";
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const InFlight::Back back = posts.whatCameBack(cameThrough(parts[i]));
        EXPECT_EQ(back.mark, mark);
        EXPECT_EQ(back.part, i < 5);
        EXPECT_EQ(back.composedKey, i < 5 ? 0u : static_cast<DWORD>('Q'));
    }
    const InFlight::Back w = posts.whatCameBack(cameThrough(keyEvent('W', false, 120)));
    EXPECT_EQ(w.mark, mark);
    EXPECT_FALSE(w.part);
    EXPECT_EQ(w.composedKey, 0u);
    EXPECT_EQ(posts.size(), 0u);
}

// Parts not sent after all go as a whole.
TEST(InFlight, ForgetsAComposedPostNotSent) {
    InFlight posts;
    posts.sent(keyEvent('A', false, 1, 0, mark));
    posts.sent(composedOf({keyEvent(VK_LMENU, false, 2), keyEvent(VK_LMENU, true, 3)}, VK_PACKET));
    posts.unsent(2);
    EXPECT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts.cameBack(cameThrough(keyEvent(VK_LMENU, false, 2))), 0);
}

} // namespace
} // namespace qk::win
