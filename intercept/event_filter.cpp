#include "intercept/event_filter.h"

#include <optional>

#include "core/trigger.h"
#include "intercept/barrier.h"
#include "intercept/hold_buffer.h"
#include "parent/exit_status.h"
#include "parent/messages.h"
#include "platform/session.h"

namespace qk {

TapRef tap = nullptr;

namespace {

// A tap-disabled notice came while the filter was at work, and could not wait its turn.
bool tapOffWhileBusy = false;

bool isTapDisabled(EventType type) {
    return type == types::tapDisabledByTimeout || type == types::tapDisabledByUserInput;
}

// An event's type without the host's mark for an event it took out of the stream itself, and
// whether it had the mark.
struct Kind {
    EventType type;
    bool taken; // the original is gone: the event can only be posted (see types::taken)
};
Kind kindOf(EventType type) {
    return {type & ~types::taken, (type & types::taken) != 0};
}

// The key codes of the host's events, looked up once.
const KeyTable& hostKeys = platform::keyTable();
// The key that can start a trigger, for the tests made on nearly every key-down.
const KeyCode startKey = firstKey(hostKeys);

// Presses, releases and turns of the wheel. A release is tapped so that it keeps its place behind
// its press when the press is re-posted.
bool isPointer(EventType type) {
    return type == types::leftMouseDown || type == types::rightMouseDown ||
           type == types::scrollWheel || type == types::otherMouseDown ||
           type == types::leftMouseUp || type == types::rightMouseUp || type == types::otherMouseUp;
}

// Keeps a copy of the current event in the hold. If no copy can be made, the hold goes on
// without it.
void takeCopy(EventRef event) {
    if (OwnedEvent copy = copyEvent(event)) held.push_back(std::move(copy));
}

// A click or scroll. In the application the held keys were meant for, they are re-posted through
// the hardware stream ahead of the pointer event, so that both arrive in the order they happened.
Verdict pointerEvent(EventRef event) {
    // Keys posted into the stream reach whatever has the keyboard; they go that way only while
    // that is surely still their process: it is in front, and the click is being handled as it
    // happens, not by a helper running late, who may find a panel opened by the click meanwhile.
    // Otherwise they are replayed to their process before the click passes; or, while events
    // given back earlier are parked, parked behind those, and the click with them.
    if (held.empty() || foreground(event) != heldPID || heldPID != platform::frontmostProcess() ||
        platform::uptime() - platform::eventTime(event) > gap || mustPark(heldPID)) {
        flush();
        return Verdict::pass;
    }
    TakenHold hold;
    const Pid pid = heldPID;
    clear();
    // Passing the original now would put it ahead of the keys posted, so a copy follows them. If
    // none can be made, the keys still go.
    if (OwnedEvent copy = copyEvent(event)) hold.events.push_back(std::move(copy));
    repostToHID(hold.events, pid);
    return Verdict::drop;
}

// A hold does not survive a change of the frontmost application, nor a pause longer than `gap`
// between the last accepted key and this event, by the times they were typed.
void endStaleHold(EventRef event, double at) {
    if (foreground(event) != heldPID || at - matcher.last > gap) flush();
}

// The trigger is complete: its keys are swallowed, the modifier changes made while it was typed go
// back to the application, and the key-ups still to come are dropped when they arrive.
void completeTrigger() {
    TakenHold hold;
    std::erase_if(hold.events, [](const OwnedEvent& event) {
        return platform::eventType(event.get()) != types::flagsChanged;
    });
    const Pid pid = heldPID;
    for (const KeyCode key : down)
        swallowedUps.insert(key);
    clear();
    giveBack(hold.events, pid);
    emit(messages::dispatchDate);
}

// A key-down; `at` is its time if the caller read it already. A taken one has no key-up to come:
// its key is never counted as down.
Verdict keyDown(EventRef event, KeyCode key, EventFlags commandFlags, std::optional<double> at,
                bool taken) {
    // Ordinary typing: while nothing is in progress, a key that cannot start the trigger passes
    // whatever its modifiers or autorepeat, so the clock and the matcher need not be asked.
    if (!holding() && key != startKey) return Verdict::pass;
    if (commandFlags != 0 || platform::readField(event, fields::autorepeat) != 0) {
        if (!holding()) return Verdict::pass;
        takeCopy(event);
        flush();
        return Verdict::drop;
    }
    const double time = at ? *at : platform::eventTime(event);
    noteSeen(time);
    const Result result = matcher.feed(keyName(key, hostKeys), time);
    if (result == ignored) return Verdict::pass;
    if (held.empty()) {
        heldPID = foreground(event);
        handledAt = platform::uptime();
    }
    takeCopy(event);
    if (!taken) down.insert(key);
    if (held.size() >= holdLimit) {
        flush();
        return Verdict::drop;
    }
    if (result == complete) {
        completeTrigger();
    } else if (result == broken) {
        flush(); // the breaking key is in the hold, so it is replayed with the rest
    }
    return Verdict::drop;
}

// The system turned the tap off: its callback was too slow, or the user did something that turns
// taps off, such as taking a permission away. Without the permission a tap enabled again would
// hold up every keystroke and click until the system timed it out once more, so the helper gives
// it up and says what is missing instead.
Verdict tapDisabled() {
    const bool permitted = platform::tapPermitted();
    flush();
    if (!permitted) {
        if (tap) platform::removeTap(tap);
        tap = nullptr;
        emit(messages::permissionRequiredRestart);
        platform::exitProcess(permissionMissing);
    }
    if (tap) platform::enableTap(tap);
    emit(messages::ready);
    return Verdict::pass;
}

// What becomes of one of the person's events: the filter's decision, by the event's own time.
// Passing a taken event is the caller's to turn into a post.
Verdict decide(Kind kind, EventRef event) {
    const EventType type = kind.type;
    // The time is read only while a trigger is in progress: nothing else depends on it. Every
    // event seen then counts, so that the timer knows what it need not wait for.
    std::optional<double> at;
    if (holding()) {
        at = platform::eventTime(event);
        noteSeen(*at);
        handledAt = platform::uptime();
    }
    const KeyCode key = platform::readField(event, fields::keyCode);
    if (isPointer(type)) return pointerEvent(event);
    if (type == types::keyUp && swallowedUps.erase(key)) return Verdict::drop;
    if (at) endStaleHold(event, *at);
    const EventFlags commandFlags = platform::eventFlags(event) & commandModifiers;
    switch (type) {
    case types::flagsChanged:
        if (!holding()) return Verdict::pass;
        takeCopy(event);
        if (commandFlags != 0) flush();
        return Verdict::drop;
    case types::keyUp:
        if (!holding()) return Verdict::pass;
        takeCopy(event);
        down.erase(key);
        return Verdict::drop;
    case types::keyDown:
        return keyDown(event, key, commandFlags, at, kind.taken);
    default:
        return Verdict::pass;
    }
}

// Posts an event the filter passed after it had been kept from its destination, as a hold is
// given back: behind the helper's posts to its process, or straight to it.
void passLate(OwnedEvent event) {
    giveBack(std::span<OwnedEvent>(&event, 1), foreground(event.get()));
}

// Lets `event`, which the filter passed, through behind the helper's posts in flight: a copy is
// posted after them and the original is dropped. Without a copy it passes at once: out of order
// rather than lost.
Verdict passBehind(EventRef event) {
    OwnedEvent copy = copyEvent(event);
    if (!copy) return Verdict::pass;
    passLate(std::move(copy));
    return Verdict::drop;
}

// Handles, in order, the events that came while the filter was at work. Their originals were
// dropped, so those the filter passes are posted behind everything posted so far. More may come
// while this posts; they are handled in the same round.
void handleWaiting() {
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        OwnedEvent event = std::move(waiting[i]);
        const EventType type = platform::eventType(event.get());
        if (isTapDisabled(type)) {
            tapDisabled();
        } else if (decide(kindOf(type), event.get()) == Verdict::pass) {
            passLate(std::move(event));
        }
    }
    waiting.clear();
}

// Runs `work` as the filter's one piece of work in progress: events the host hands over meanwhile
// (from inside a post) wait, and are handled once it is done.
template <typename Work> auto serve(Work work) {
    const Busy working;
    const auto result = work();
    if (!waiting.empty()) handleWaiting();
    if (tapOffWhileBusy) {
        tapOffWhileBusy = false;
        tapDisabled();
        handleWaiting();
    }
    return result;
}

// Whether `event` passes at once while nothing is in progress: nothing held, nothing in flight,
// nothing waiting. Then every event passes but a key-down that can start the trigger and a key-up
// owed to a completed one, so the clock, the flags and the target need not be asked. This is
// nearly every event a person types; it gives the verdict `decide` would give.
bool passesWhileIdle(EventType type, EventRef event) {
    if (type == types::keyDown) return platform::readField(event, fields::keyCode) != startKey;
    if (type == types::keyUp)
        return swallowedUps.empty() ||
               !swallowedUps.contains(platform::readField(event, fields::keyCode));
    return true;
}

} // namespace

Verdict callback(EventType type, EventRef event) {
    if (isTapDisabled(type)) {
        // Handed over from inside a post, it waits its turn with the events around it; one that
        // cannot wait is taken up once the work in progress is done.
        if (busy) {
            if (!event || !wait(event)) tapOffWhileBusy = true;
            return Verdict::pass;
        }
        return serve(tapDisabled);
    }
    // Nearly every event: nothing in progress, and the event is not one the filter could keep.
    // It passes whoever made it, so its maker need not be asked either: with nothing in flight,
    // one of the helper's own posts coming back has nothing to be counted against. An event the
    // host took out of the stream cannot pass at all.
    const Kind kind = kindOf(type);
    if (!kind.taken && !busy && !holding() && inFlight == 0 && waiting.empty() && parked.empty() &&
        passesWhileIdle(type, event))
        return Verdict::pass;
    // The helper's own posts pass untouched should they come through the tap again.
    if (platform::readField(event, fields::sourceUserData) == marker) {
        returned(event);
        return Verdict::pass;
    }
    // An event that cannot wait passes; a taken one the host then posts itself, out of order.
    if (busy) return wait(event) ? Verdict::drop : Verdict::pass;
    return serve([&] {
        unpark();
        const Verdict verdict = decide(kind, event);
        if (verdict == Verdict::drop) return verdict;
        const bool behind = inFlight > 0 && mustGoBehind(event, foreground(event));
        unpark(); // the event may have shown the posts lost
        // Events the host handed over meanwhile will be posted once this call is done; this one
        // came before them, so it is posted first rather than passed after them. Nor does it
        // overtake events parked before it. A taken event is posted wherever it goes: posts in
        // flight and events waiting keep their places ahead of it all the same.
        if (waiting.empty() && parked.empty() && !behind && !kind.taken) return verdict;
        return passBehind(event);
    });
}

void timerTick() {
    serve([] {
        // Posts not back a second after they were made, with nothing typed since, were taken out
        // of the stream or passed on without the tap (a host does that to a helper that late):
        // nothing waits for them any longer.
        if (inFlight > 0 && platform::uptime() - postedAt > longestLateness &&
            !platform::inputSince(postedAt))
            forgetPosts();
        unpark();
        staleHoldCheck();
        return true;
    });
}

void releaseAll() {
    const Busy working;
    flush();
    // Events handed over during the replay are given back behind it, with no more decisions.
    for (std::size_t i = 0; i < waiting.size(); ++i)
        if (!isTapDisabled(platform::eventType(waiting[i].get()))) passLate(std::move(waiting[i]));
    waiting.clear();
    // The helper is ending: parked events go to their processes now, whatever is still in flight.
    while (!parked.empty()) {
        forgetPosts();
        unpark();
    }
}

} // namespace qk
