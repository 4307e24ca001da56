// The state of a trigger in progress: the live matcher, copies of the withheld events, the process
// they were meant for, and the keys whose key-ups are pending or must be dropped. Main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/matcher.h"
#include "intercept/key_set.h"
#include "platform/events.h"

namespace qk {

// Written into the source user-data field of every event the helper posts itself, so that its
// own tap lets them through: the bytes "QKSCAN" read as one big-endian number.
inline constexpr std::int64_t marker = 0x514B5343414E;

extern Matcher matcher;
extern std::vector<OwnedEvent> held; // withheld copies, oldest first; non-empty while holding
extern Pid heldPID;                  // the process the hold's first event was meant for; 0 if none
extern KeySet down;                  // keys pressed during the hold and not yet released
extern KeySet swallowedUps; // keys whose next key-up is dropped: down when a trigger completed

// A hold is in progress: events are withheld, or a trigger has started even though the copy of
// its first key could not be made. The second case must count too, or the matcher would stay
// part-way through a trigger with nothing to expire it.
inline bool holding() {
    return !held.empty() || matcher.index > 0;
}

// A fresh, idle hold buffer for a new listening session, with nothing in flight or waiting.
void createHoldBuffer();

// The process `event` is meant for: the one the system routes it to (a panel that has the
// keyboard in front of another application's window, say), or, where the host does not say, the
// frontmost application; 0 when there is none.
Pid foreground(EventRef event);

// Writes `marker` into each event, so that the tap lets it through should it come back.
void markAsOwn(std::span<const OwnedEvent> events);

// Marks each event as the helper's own and posts it to `pid`, in order.
void replay(std::span<const OwnedEvent> events, Pid pid);

// Marks each event as the helper's own and enters it into the input stream, in order, where it
// goes to whatever has the keyboard: process `to`, as far as the helper knows (0 if it does not).
void repostToHID(std::span<const OwnedEvent> events, Pid to);

// Forgets the hold: withheld copies released, matcher idle, nothing posted.
void clear();

// Ends the hold, replaying the withheld events to the process they were meant for, or, where no
// process was known, into the input stream, to whatever has the keyboard. The state is emptied
// before anything is posted.
void flush();

// Gives `events` back where they were meant to go: replayed to `pid`; or into the input stream
// when no process is known, or while the helper's posts to that process are on their way there
// (a post straight to it would overtake them); or parked (taken from `events`) while posts to a
// process not known are.
void giveBack(std::span<OwnedEvent> events, Pid pid);

// Gives the parked events back, in order, each to its own process, once the posts they waited for
// are no longer in flight. Not from inside the call that saw the last of those posts come back:
// that copy must reach its process first.
void unpark();

// Run by the stale-hold timer: releases a hold whose last accepted key is more than `gap` old,
// unless keys typed since may still be on their way to the tap and events still reach it.
void staleHoldCheck();

// The withheld events taken out of `held` for the caller to post. When it goes out of scope the
// copies are released and the storage is kept for the next hold.
class TakenHold {
public:
    TakenHold();
    ~TakenHold();
    TakenHold(const TakenHold&) = delete;
    TakenHold& operator=(const TakenHold&) = delete;

    std::vector<OwnedEvent>& events;
};

} // namespace qk
