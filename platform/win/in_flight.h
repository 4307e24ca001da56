// The helper's own posts on their way back through its hooks. Windows gives an injected event no
// mark but dwExtraInfo, which belongs to whoever first made the event (other tools tag their own
// injections there and look for their tags on the keys given back), so the helper recognises its
// posts by what they are instead: each is noted here before it is sent, and an injected event that
// comes to the hooks is the helper's own if it matches one noted. A post goes back into the stream
// with its original time stamp, so a match is the same key or button, direction, dwExtraInfo and
// time: a key another tool injects later has a later time.
//
// A composed event (a keypad Alt code, see alt_codes.h) is sent as the hook events it stands for,
// and comes back as those: each is noted as a part of it, and only the last one, which bears the
// composed event's time, stands for it when it comes back, so that whoever counts the posts counts
// it once.
//
// Posts come back in the order they were sent. One that never comes back (another hook swallowed
// it) is given up once a later one is matched, or when the hooks were away; the record is
// bounded, and the oldest entries go first when it is full.
#pragma once

#include <array>
#include <cstddef>

#include "platform/win/event.h"

namespace qk::win {

class InFlight {
public:
    // What an injected event the hooks were handed is, as far as the helper's posts go.
    struct Back {
        std::int64_t mark = 0; // the mark it was sent with; 0 if it is not one of the helper's
        // One of the hook events of a composed post but its last: nothing to tell the filter.
        bool part = false;
        // The last of a composed post's hook events: the key the composed event was named by.
        DWORD composedKey = 0;
    };

    // Notes `event`, about to be sent, as the helper's own, with its mark: a composed event as
    // each of its hook events. Main thread only.
    void sent(const PlatformEvent& event);
    // The last `count` hook events noted were not sent after all (a composed event noted counts
    // as its parts).
    void unsent(std::size_t count);
    // If `event`, injected input the hooks were handed, is one of the helper's own posts, the mark
    // it was sent with (it is then no longer in flight, and neither is anything sent before it);
    // 0 if not.
    std::int64_t cameBack(const PlatformEvent& event) { return whatCameBack(event).mark; }
    // The same, with what part of a composed post it is.
    Back whatCameBack(const PlatformEvent& event);
    // Gives up every post still in flight: the hooks were away, and they passed without them.
    void forget() { first = count = 0; }
    std::size_t size() const { return count; }

    static constexpr std::size_t capacity = 512;

private:
    struct Entry {
        bool keyboard;
        DWORD code;  // the virtual key, or the mouse message
        DWORD extra; // the scan code, or the wheel's distance and X button in the high word
        bool up;
        ULONG_PTR tag; // dwExtraInfo
        DWORD time;
        std::int64_t mark;
        bool part;        // a composed post's hook event, not its last
        DWORD composedAs; // the last of a composed post's: the key it was named by
    };
    static Entry entryOf(const PlatformEvent& event);
    static Entry entryOf(const HookKey& key, std::int64_t mark);
    void note(const Entry& entry);

    std::array<Entry, capacity> entries{};
    std::size_t first = 0; // the oldest entry's index
    std::size_t count = 0;
};

} // namespace qk::win
