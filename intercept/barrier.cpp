#include "intercept/barrier.h"

#include <algorithm>
#include <array>

namespace qk {

namespace {

// What a posted event is known by when it comes back through the tap: its type, key and time. A
// host may stamp the time afresh when the post enters the stream; a copy coming back then bears a
// time no earlier than the post's.
struct Posted {
    EventType type;
    KeyCode key;
    double time;
};

// The type without the host's mark for an event it took out of the stream itself: the host need
// not hand the post back with it.
EventType typeOf(EventRef event) {
    return platform::eventType(event) & ~types::taken;
}

bool cameBack(const Posted& posted, const Posted& back, double postTime) {
    return posted.type == back.type && posted.key == back.key &&
           (posted.time == back.time || back.time >= postTime);
}

// The posts waited for, oldest first, in a ring: expected[(first + i) % limit] for i < inFlight.
std::array<Posted, inFlightLimit> expected;
std::size_t first = 0;

// Where the posts waited for went, and when the newest of them was made, before the post being
// made: should none of it come back, they are as they were.
Pid toBefore = 0;
double postedBefore = 0;

Posted& nth(std::size_t i) {
    return expected[(first + i) % inFlightLimit];
}

} // namespace

std::size_t inFlight = 0;
double postedAt = 0;
Pid inFlightTo = 0;
double seenUntil = 0;
double handledAt = 0;
bool busy = false;
std::vector<OwnedEvent> waiting;
std::vector<Parked> parked;

void createBarrier() {
    forgetPosts();
    postedAt = 0;
    inFlightTo = 0;
    seenUntil = 0;
    handledAt = 0;
    busy = false;
    waiting.clear();
    waiting.reserve(waitingLimit);
    parked.clear();
}

void expectBack(std::span<const OwnedEvent> events, Pid to) {
    if (events.empty()) return;
    toBefore = inFlightTo;
    postedBefore = postedAt;
    inFlightTo = inFlight == 0 || inFlightTo == to ? to : 0;
    for (const OwnedEvent& event : events) {
        if (inFlight == inFlightLimit) {
            first = (first + 1) % inFlightLimit;
            --inFlight;
        }
        nth(inFlight++) =
            Posted{typeOf(event.get()), platform::readField(event.get(), fields::keyCode),
                   platform::eventTime(event.get())};
    }
    postedAt = platform::uptime();
}

// The post is made. If none of its events will come back, none is waited for; if only some will,
// all are, and those never coming are forgotten when a later event shows them lost.
void noteBack(std::size_t count, std::size_t returning) {
    if (returning > 0) return;
    inFlight -= std::min(count, inFlight);
    // The posts still waited for go where they went before, and were made when they were. A post
    // that never enters the stream says nothing of what in it has been seen.
    inFlightTo = toBefore;
    postedAt = postedBefore;
}

void returned(EventRef own) {
    const Posted back{typeOf(own), platform::readField(own, fields::keyCode),
                      platform::eventTime(own)};
    noteSeen(back.time);
    for (std::size_t i = 0; i < inFlight; ++i) {
        if (!cameBack(nth(i), back, postedAt)) continue;
        for (std::size_t j = i; j > 0; --j)
            nth(j) = nth(j - 1);
        first = (first + 1) % inFlightLimit;
        // The last of them back: the stream has been seen up to the newest post.
        if (--inFlight == 0) noteSeen(postedAt);
        return;
    }
}

std::span<OwnedEvent> park(std::span<OwnedEvent> events, Pid pid) {
    std::size_t taken = 0;
    for (; taken < events.size() && parked.size() < waitingLimit; ++taken)
        parked.push_back(Parked{std::move(events[taken]), pid});
    return events.subspan(taken);
}

void forgetPosts() {
    inFlight = 0;
    first = 0;
}

bool mustGoBehind(EventRef event, Pid pid) {
    if (inFlight == 0) return false;
    if (platform::eventTime(event) > postedAt) {
        forgetPosts();
        return false;
    }
    return streamBusyFor(pid);
}

bool wait(EventRef event) {
    if (waiting.size() >= waitingLimit) return false;
    OwnedEvent copy = copyEvent(event);
    if (!copy) return false;
    waiting.push_back(std::move(copy));
    return true;
}

} // namespace qk
