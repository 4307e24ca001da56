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

// The parked events being given back, and one run of them for one process.
std::vector<Parked> unparking;
std::vector<OwnedEvent> run;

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

Pid foreground(EventRef event) {
    const auto target = static_cast<Pid>(platform::readField(event, fields::targetProcess));
    return target != 0 ? target : platform::frontmostProcess();
}

void markAsOwn(std::span<const OwnedEvent> events) {
    for (const OwnedEvent& event : events)
        platform::writeField(event.get(), fields::sourceUserData, marker);
}

void replay(std::span<const OwnedEvent> events, Pid pid) {
    markAsOwn(events);
    postCounted(events, pid, [&] { return platform::postToProcess(pid, events); });
}

void repostToHID(std::span<const OwnedEvent> events, Pid to) {
    markAsOwn(events);
    postCounted(events, to, [&] { return platform::postToHID(events); });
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
    giveBack(hold.events, pid);
}

void giveBack(std::span<OwnedEvent> events, Pid pid) {
    if (mustPark(pid)) events = park(events, pid);
    if (events.empty()) return;
    // Into the stream behind the posts still on their way to that process, if it is the one in
    // front, where the stream delivers; straight to it otherwise, so that nothing goes to a
    // process it was not meant for.
    const bool behind = streamBusyFor(pid) && pid == platform::frontmostProcess();
    if (pid >= 1 && !behind) {
        replay(events, pid);
    } else {
        repostToHID(events, pid);
    }
}

void unpark() {
    if (parked.empty() || inFlight > 0) return;
    unparking.swap(parked);
    // Consecutive events for one process go back in one post. One given back into the stream with
    // no process known puts posts in flight again; the rest then park behind it once more.
    std::size_t begin = 0;
    while (begin < unparking.size()) {
        const Pid pid = unparking[begin].pid;
        run.clear();
        for (; begin < unparking.size() && unparking[begin].pid == pid; ++begin)
            run.push_back(std::move(unparking[begin].event));
        giveBack(run, pid);
    }
    unparking.clear();
    run.clear();
}

void staleHoldCheck() {
    if (!holding()) return;
    const double now = platform::uptime();
    if (now - matcher.last <= gap) return;
    // Keys typed in time may still be on their way: queued behind this tick for a helper running
    // late, or held up by another program's hook ahead of the tap, one key at a time, so that the
    // lateness grows with every key. The filter judges them by their own times when they come. It
    // waits while the host says input came in after the last event it saw, and events keep
    // reaching it: none for longer than a host lets a tap take over one means none is coming.
    if (platform::inputSince(seenUntil) && now - handledAt <= gap + longestLateness) return;
    flush();
}

} // namespace qk
