// The helper's own posts on their way back through its hooks. Windows gives an injected event no
// mark but dwExtraInfo, which belongs to whoever first made the event (other tools tag their own
// injections there and look for their tags on the keys given back), so the helper recognises its
// posts by what they are instead: each is noted here before it is sent, and an injected event that
// comes to the hooks is the helper's own if it matches one noted. A post goes back into the stream
// with its original time stamp, so a match is the same key or button, direction, dwExtraInfo and
// time: a key another tool injects later has a later time.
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
    // Notes `event`, about to be sent, as the helper's own, with its mark. Main thread only.
    void sent(const PlatformEvent& event);
    // The last `count` events noted were not sent after all.
    void unsent(std::size_t count);
    // If `event`, injected input the hooks were handed, is one of the helper's own posts, the mark
    // it was sent with (it is then no longer in flight, and neither is anything sent before it);
    // 0 if not.
    std::int64_t cameBack(const PlatformEvent& event);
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
    };
    static Entry entryOf(const PlatformEvent& event);

    std::array<Entry, capacity> entries{};
    std::size_t first = 0; // the oldest entry's index
    std::size_t count = 0;
};

} // namespace qk::win
