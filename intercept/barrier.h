// Keeping the person's input in order around the helper's own posts, and knowing how much of it
// the filter has seen. Main thread only.
//
// A post that enters the input stream goes to its tail, behind input the system has taken in but
// not yet handed to the tap (the helper may be running late). Until the posted events come back
// through the tap, no event the person typed may pass, or it would overtake the keys the helper
// gave back: such an event is posted behind them instead. And a host may hand the tap newer input
// from inside a post (a thread waiting in Windows' SendInput answers its hooks' calls): such
// events wait in `waiting` until the filter's work in progress is done, and are then handled in
// order, each by its own time.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/events.h"

namespace qk {

// The most events that can wait at once. A host hands over from inside a post what was typed
// before it and not yet seen: after the system kept the helper from running for a second (past
// which the hosts pass keys without it), a scanner's burst of some 250 events. Past this, an
// event passes at once, out of order rather than lost.
inline constexpr std::size_t waitingLimit = 1024;

// The most of the helper's posts waited for at once. Past it the oldest is taken as lost: events
// then pass a little sooner, never later.
inline constexpr std::size_t inFlightLimit = 512;

extern std::size_t inFlight; // events the helper posted that will come back through its tap
extern double postedAt;      // when the newest of them was posted (uptime)
extern Pid inFlightTo;       // the process they go to; 0 when not known, or not all one
extern double seenUntil;     // all input that entered the system before this has been seen
extern double handledAt;     // when the filter last handled one of the person's events in a hold
extern bool busy;            // the filter is at work: events handed over now must wait
extern std::vector<OwnedEvent> waiting; // copies of events that came while busy, oldest first

// An event given back while posts whose process is not known are in flight (keys held with no
// process to go to, re-posted into the stream): those reach whatever has the keyboard when they
// arrive, which the helper cannot tell. Through the stream the event might follow them to another
// process (a panel opened meanwhile); straight to its own process it might overtake them there. So
// it waits, and so does every event given back after it, until the posts are back; then each goes
// to its own process.
struct Parked {
    OwnedEvent event;
    Pid pid;
};
extern std::vector<Parked> parked; // oldest first; at most `waitingLimit`

// Marks the filter as at work for its lifetime, however the work ends (the process may end
// inside it).
struct Busy {
    Busy() { busy = true; }
    ~Busy() { busy = false; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
};

// A fresh barrier for a new listening session: nothing in flight, seen or waiting.
void createBarrier();

// Posts `events` with `post`, which answers how many of them will pass the tap again, on their
// way to process `to` (0 if not known). They are waited for from before the post: a host may
// hand them back to the tap from inside it.
void expectBack(std::span<const OwnedEvent> events, Pid to);
void noteBack(std::size_t count, std::size_t returning);
template <typename Post> void postCounted(std::span<const OwnedEvent> events, Pid to, Post post) {
    expectBack(events, to);
    const std::size_t returning = post();
    noteBack(events.size(), returning);
}

// Whether events for process `pid` must go through the input stream to keep their place behind
// the helper's posts in flight: a post straight to the process would overtake those.
inline bool streamBusyFor(Pid pid) {
    return inFlight > 0 && (inFlightTo == 0 || inFlightTo == pid);
}

// Whether events given back to process `pid` must be parked: posts whose process is not known are
// in flight, or events parked before are still waiting.
inline bool mustPark(Pid pid) {
    return !parked.empty() || (pid >= 1 && inFlight > 0 && inFlightTo == 0);
}

// Parks `events` for process `pid`, in order, taking them; those past the limit are left in
// `events` (the caller posts them at once: out of order rather than lost).
std::span<OwnedEvent> park(std::span<OwnedEvent> events, Pid pid);

// The posts in flight are waited for no longer: they are back, or will not come back.
void forgetPosts();

// An event carrying the marker came through the tap: everything that entered the input stream
// before it has been seen. If it is one of the posts waited for (known by its type, key and time),
// it is waited for no longer; another program's marked event leaves them waited for. (Were one of
// ours not recognised, the posts would be waited for only until an event typed after them shows
// they are back.)
void returned(EventRef own);

// The filter handled an event that entered the system at `at`.
inline void noteSeen(double at) {
    if (at > seenUntil) seenUntil = at;
}

// Whether the person's `event`, which the filter would pass to process `pid`, must go behind the
// helper's posts still on their way to that process. A posted event comes back before anything
// that entered the stream after it, so an event typed after the newest post shows that the posts
// are not coming back (another program took them out of the stream): they are forgotten, and the
// event passes.
bool mustGoBehind(EventRef event, Pid pid);

// Keeps a copy of `event`, handed over while the filter was busy, to handle once it is done. False
// if it cannot wait (no room, or no copy): it must then pass at once.
bool wait(EventRef event);

} // namespace qk
