#include "platform/win/in_flight.h"

namespace qk::win {

InFlight::Entry InFlight::entryOf(const PlatformEvent& event) {
    Entry entry{};
    entry.keyboard = event.keyboard;
    entry.tag = event.extraInfo();
    entry.time = event.time();
    entry.mark = event.mark;
    if (event.keyboard) {
        entry.code = event.key.vkCode;
        entry.extra = event.key.scanCode;
        entry.up = event.keyUp();
    } else {
        entry.code = static_cast<DWORD>(event.message);
        entry.extra = HIWORD(event.mouse.mouseData);
        entry.up = false;
    }
    return entry;
}

void InFlight::sent(const PlatformEvent& event) {
    if (count == capacity) {
        first = (first + 1) % capacity;
        --count;
    }
    entries[(first + count) % capacity] = entryOf(event);
    ++count;
}

void InFlight::unsent(std::size_t unsentCount) {
    count -= unsentCount < count ? unsentCount : count;
}

std::int64_t InFlight::cameBack(const PlatformEvent& event) {
    if (count == 0) return 0;
    const Entry seen = entryOf(event);
    for (std::size_t i = 0; i < count; ++i) {
        const Entry& entry = entries[(first + i) % capacity];
        // A key posted without a scan code may come back with the one the system gave it.
        const bool sameExtra = entry.extra == seen.extra || (entry.keyboard && entry.extra == 0);
        if (entry.keyboard == seen.keyboard && entry.code == seen.code && sameExtra &&
            entry.up == seen.up && entry.tag == seen.tag && entry.time == seen.time) {
            first = (first + i + 1) % capacity;
            count -= i + 1;
            return entry.mark;
        }
    }
    return 0;
}

} // namespace qk::win
