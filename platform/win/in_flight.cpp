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

InFlight::Entry InFlight::entryOf(const HookKey& key, std::int64_t mark) {
    Entry entry{};
    entry.keyboard = true;
    entry.code = key.data.vkCode;
    entry.extra = key.data.scanCode;
    entry.up = key.message == WM_KEYUP || key.message == WM_SYSKEYUP;
    entry.tag = key.data.dwExtraInfo;
    entry.time = key.data.time;
    entry.mark = mark;
    return entry;
}

void InFlight::note(const Entry& entry) {
    if (count == capacity) {
        first = (first + 1) % capacity;
        --count;
    }
    entries[(first + count) % capacity] = entry;
    ++count;
}

void InFlight::sent(const PlatformEvent& event) {
    if (!event.composed()) {
        note(entryOf(event));
        return;
    }
    const std::span<const HookKey> parts = event.rawKeys();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Entry entry = entryOf(parts[i], event.mark);
        const bool last = i + 1 == parts.size();
        entry.part = !last;
        entry.composedAs = last ? event.keyCode : 0;
        note(entry);
    }
}

void InFlight::unsent(std::size_t unsentCount) {
    count -= unsentCount < count ? unsentCount : count;
}

InFlight::Back InFlight::whatCameBack(const PlatformEvent& event) {
    if (count == 0) return {};
    const Entry seen = entryOf(event);
    for (std::size_t i = 0; i < count; ++i) {
        const Entry& entry = entries[(first + i) % capacity];
        // A key posted without a scan code may come back with the one the system gave it.
        const bool sameExtra = entry.extra == seen.extra || (entry.keyboard && entry.extra == 0);
        if (entry.keyboard == seen.keyboard && entry.code == seen.code && sameExtra &&
            entry.up == seen.up && entry.tag == seen.tag && entry.time == seen.time) {
            first = (first + i + 1) % capacity;
            count -= i + 1;
            return Back{entry.mark, entry.part, entry.composedAs};
        }
    }
    return {};
}

} // namespace qk::win
