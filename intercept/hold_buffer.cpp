#include "intercept/hold_buffer.h"

#include "core/trigger.h"
#include "intercept/barrier.h"

namespace qk {

Matcher matcher;
std::vector<OwnedEvent> held;
Pid heldPID = 0;
KeySet down;
KeySet swallowedUps;

namespace {

// Where TakenHold puts the events it takes; swapped with `held` so both keep their storage.
std::vector<OwnedEvent> taken;

// Room for a whole scan (seven letters, Shift and Return, with their key-ups) and the hold cap,
// so that holds do not allocate for bookkeeping.
constexpr std::size_t initialCapacity = 128;

} // namespace

TakenHold::TakenHold() : events(taken) {
    events.swap(held);
}

TakenHold::~TakenHold() {
    events.clear();
}

void createHoldBuffer() {
    createBarrier();
    matcher = Matcher();
    held.clear();
    taken.clear();
    heldPID = 0;
    down.clear();
    swallowedUps.clear();
    held.reserve(initialCapacity);
    taken.reserve(initialCapacity);
    down.reserve(initialCapacity);
    swallowedUps.reserve(initialCapacity);
}

Pid foreground() {
    return platform::frontmostProcess();
}

void markAsOwn(std::span<const OwnedEvent> events) {
    for (const OwnedEvent& event : events)
        platform::writeField(event.get(), fields::sourceUserData, marker);
}

void replay(std::span<const OwnedEvent> events, Pid pid) {
    markAsOwn(events);
    posted(platform::postToProcess(pid, events));
}

void repostToHID(std::span<const OwnedEvent> events) {
    markAsOwn(events);
    posted(platform::postToHID(events));
}

void clear() {
    held.clear();
    matcher.reset();
    down.clear();
    heldPID = 0;
}

void flush() {
    if (held.empty()) {
        // Also forgets a trigger whose first copy failed: its key is still counted as down.
        clear();
        return;
    }
    TakenHold hold;
    const Pid pid = heldPID;
    clear();
    // With no process to return them to, the events are released unposted.
    if (pid >= 1) replay(hold.events, pid);
}

void staleHoldCheck() {
    if (!holding()) return;
    const double age = platform::uptime() - matcher.last;
    if (age <= gap) return;
    // A helper running late may find keys typed in time still queued behind this tick; the filter
    // judges them by their own times when they come. It waits for them only so long.
    if (age <= gap + longestLateness && platform::inputSince(seenUntil)) return;
    flush();
}

} // namespace qk
