/*
 * Drives a key event filter through scripted scenarios and checks what it passes, drops, posts and
 * emits. Each Scenario is a list of Rows: play feeds event rows through the FilterTest fixture's
 * feed or feedLate and checks each verdict, while the other rows change the simulated world (front
 * process, failing copies, clock plus timer tick, last input time). After a script, posts() and
 * the emitted lines are compared with the scenario's lists. The Reentry fixture hands events to
 * the filter from inside its own posts, through the world's onPost hook. The remaining tests probe
 * single rules: the stale-hold comparison, tap-disabled notices, the hold cap, key-ups swallowed
 * at completion and taken events.
 */
#include <algorithm>
#include <functional>
#include <optional>

#include "intercept/barrier.h"
#include "platform/sim/session.h"
#include "tests/filter_support.h"

namespace qk::test {
namespace {

using Verdict::drop;
using Verdict::pass;

// One line of a script: an event with the verdict it must get, or a change of the world.
struct Row {
    // Picks the branch play takes: event feeds the event and checks its verdict, frontmost and
    // failCopies store value in the world, tick sets the clock and runs the timer, input only
    // records lastInput.
    enum class Do {
        event,
        frontmost,
        failCopies,
        tick,
        input
    };
    Do what = Do::event;
    // Ignored for frontmost and failCopies rows, which the builders leave at 0.
    double at = 0; // when the event reaches the filter, the tick runs, input enters the system
    sim::Event event;
    Verdict verdict = pass;
    // Read only by frontmost and failCopies rows; event, tick and input rows leave it at 0.
    int value = 0;     // frontmost process, or number of copies to fail
    // A negative value makes play use feed(at, event); any value of zero or more makes it use
    // feedLate(typed, at, event).
    double typed = -1; // when the event was typed, if not `at`
};

// Leaves typed at its default of -1, so play hands the event over at the same moment it was typed.
Row ev(double at, sim::Event event, Verdict verdict) {
    return {Row::Do::event, at, event, verdict, 0};
}
// An event typed at `typed` that a helper running late is handed only at `at`.
Row late(double typed, double at, sim::Event event, Verdict verdict) {
    // The only builder that sets typed, which sends the row through feedLate.
    return {Row::Do::event, at, event, verdict, 0, typed};
}
// The pid goes into value; front(0) is how the scripts stand for no application in front.
Row front(Pid pid) {
    return {Row::Do::frontmost, 0, {}, pass, pid};
}
// The scenarios show the next `count` copies the filter makes being lost, while the verdict is
// still given.
Row failCopies(int count) {
    return {Row::Do::failCopies, 0, {}, pass, count};
}
// The filter sees no event here; play sets the world clock to `at` before running the timer, so
// the timer judges ages from that time.
Row tick(double at) {
    return {Row::Do::tick, at, {}, pass, 0};
}
// Keyboard input enters the system at `at`; the tap may hand it over later.
Row input(double at) {
    // Records the time only; nothing is fed, so the filter learns of the input solely through the
    // world's lastInput.
    return {Row::Do::input, at, {}, pass, 0};
}

// The scanner's keys for the trigger code, each pressed and released `step` seconds apart,
// from `start`, with `flags` on every letter (Shift for capitals).
std::vector<Row> letters(double start, double step, EventFlags flags, Verdict verdict = drop) {
    // Yields fourteen rows, a down and an up for each of the seven letters, in that order.
    std::vector<Row> rows;
    double at = start;
    // With start 0.004 and step 0.004, Q goes down at 0.004 and up at 0.006, and M goes down at
    // 0.028 and up at 0.030.
    for (const KeyCode key : {keys::q, keys::k, keys::d, keys::a, keys::t, keys::u, keys::m}) {
        rows.push_back(ev(at, keyDown(key, flags), verdict));
        rows.push_back(ev(at + step / 2, keyUp(key, flags), verdict));
        at += step;
    }
    return rows;
}

// The event as a host hands over one it took out of the input stream itself (on Windows, a keypad
// Alt code): the filter can only post it.
sim::Event taken(sim::Event event) {
    // Only the type gets the extra bit; key and flags are kept, and later tests compare a posted
    // copy's type with keyDown | taken.
    event.type |= types::taken;
    return event;
}

// The trigger code's key-downs as taken events, with no key-ups: what a scanner typing Alt codes
// gives the filter on Windows.
std::vector<Row> takenLetters(double start, double step) {
    // Seven rows, key-downs only, each expected to be dropped.
    std::vector<Row> rows;
    double at = start;
    for (const KeyCode key : {keys::q, keys::k, keys::d, keys::a, keys::t, keys::u, keys::m}) {
        rows.push_back(ev(at, taken(keyDown(key)), drop));
        at += step;
    }
    return rows;
}

// Needs a non-empty vector. Applied to letters, it removes the M key-up, so M is still down when
// Return completes the code.
std::vector<Row> allButLast(std::vector<Row> rows) {
    rows.pop_back();
    return rows;
}

// Concatenates the parts in the order given, so row numbers and event numbers follow the script's
// reading order.
std::vector<Row> join(std::initializer_list<std::vector<Row>> parts) {
    std::vector<Row> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Lines are compared with `emitted` byte for byte, trailing newline included; the scenarios expect
// one dispatch line per recognised code.
const std::string ready = R"({"event":"ready","message":""})"
                          "\n";
const std::string dispatch = R"({"event":"dispatch-date","message":""})"
                             "\n";

// Each field is checked once the whole script has run, not row by row.
struct Scenario {
    const char* title;
    std::vector<Row> rows;
    std::vector<std::string> posts; // see FilterTest::posts
    std::vector<std::string> lines; // emitted
};

// Each entry runs in a freshly set-up fixture. A post reads as destination, then the number of the
// fed event that was posted, counting fed events from 0 within a case. In the first case the
// Shift-down is event 0, the fourteen letter rows are 1 to 14 and the Shift-up is 15, hence
// "501:#15". "hid" entries are events given back into the input stream rather than to a process.
// Rows that change the world are not counted, so in the failCopies cases the first key is still
// #0.
const std::vector<Scenario> scenarios = {
    {"a scanner types the code with Shift around it",
     join({{ev(0, modifiers(keys::shift, shiftFlag), pass)},
           letters(0.004, 0.004, shiftFlag),
           {ev(0.032, modifiers(keys::shift, 0), drop), ev(0.036, keyDown(keys::returnKey), drop),
            ev(0.038, keyUp(keys::returnKey), drop), ev(0.5, keyUp(keys::returnKey), pass)}}),
     {"501:#15"}, // only the Shift-up goes back
     {dispatch}},
    {"keypad Enter completes the code too",
     join({letters(0, 0.01, 0),
           {ev(0.07, keyDown(keys::keypadEnter), drop), ev(0.08, keyUp(keys::keypadEnter), drop)}}),
     {},
     {dispatch}},
    {"two scans in a row are both recognised",
     join({letters(0, 0.01, 0),
           {ev(0.07, keyDown(keys::returnKey), drop)},
           letters(0.3, 0.01, 0),
           {ev(0.37, keyDown(keys::returnKey), drop)}}),
     {},
     {dispatch, dispatch}},
    {"a person types Q then W: Q-down, Q-up and W-down are replayed in order, W-up passes",
     {ev(0, keyDown(keys::q), drop), ev(0.05, keyUp(keys::q), drop),
      ev(0.09, keyDown(keys::w), drop), ev(0.12, keyUp(keys::w), pass)},
     {"501:#0", "501:#1", "501:#2"},
     {}},
    {"Enter before the whole code breaks and is replayed with the rest",
     {ev(0, keyDown(keys::q), drop), ev(0.01, keyDown(keys::k), drop),
      ev(0.02, keyDown(keys::returnKey), drop)},
     {"501:#0", "501:#1", "501:#2"},
     {}},
    {"a pause over 0.1 s ends the hold before the next key is looked at",
     {ev(0, keyDown(keys::q), drop), ev(0.15, keyDown(keys::k), pass)},
     {"501:#0"},
     {}},
    {"the timer releases a hold only once its last key is more than 0.1 s old",
     {ev(0.125, keyDown(keys::q), drop), tick(0.225), ev(0.225, keyDown(keys::k), drop), tick(0.4),
      ev(0.41, keyDown(keys::d), pass)},
     {"501:#0", "501:#1"},
     {}},
    {"a taken key-down that is no key of the code is posted, never passed",
     {ev(0, taken(keyDown(keys::x)), drop), ev(0.01, keyDown(keys::x), pass)},
     {"501:#0"},
     {}},
    {"a taken Q is held; the key that breaks the hold is replayed after it",
     {ev(0, taken(keyDown(keys::q)), drop), ev(0.01, keyDown(keys::w), drop),
      ev(0.02, keyUp(keys::w), pass)},
     {"501:#0", "501:#1"},
     {}},
    {"a taken key breaks a hold of typed keys and is posted behind them",
     {ev(0, keyDown(keys::q), drop), ev(0.01, keyUp(keys::q), drop),
      ev(0.02, taken(keyDown(keys::x)), drop)},
     {"501:#0", "501:#1", "501:#2"},
     {}},
    {"a lone taken Q is replayed by the timer",
     {ev(0, taken(keyDown(keys::q)), drop), tick(0.05), tick(0.12)},
     {"501:#0"},
     {}},
    {"the code typed as taken keys is swallowed and owes no key-ups",
     join({takenLetters(0, 0.01),
           {ev(0.07, taken(keyDown(keys::returnKey)), drop), ev(0.5, keyUp(keys::q), pass),
            ev(0.5, keyUp(keys::returnKey), pass)}}),
     {},
     {dispatch}},
    {"taken keys and typed keys make one code",
     join({allButLast(letters(0, 0.01, 0)),
           {ev(0.07, taken(keyDown(keys::returnKey)), drop), ev(0.08, keyUp(keys::m), drop),
            ev(0.5, keyUp(keys::returnKey), pass)}}),
     {},
     {dispatch}},
    {"keys pass while nothing is held",
     {ev(0, keyDown(keys::k), pass), ev(0, keyUp(keys::k), pass),
      ev(0, keyDown(keys::returnKey), pass), ev(0, modifiers(keys::shift, shiftFlag), pass),
      ev(0, keyUp(keys::q), pass), ev(0, pointer(types::rightMouseDown), pass)},
     {},
     {}},
    {"Control on Q while idle passes at once",
     {ev(0, keyDown(keys::q, flags::control), pass), ev(0.01, keyDown(keys::k), pass)},
     {},
     {}},
    {"pressing Control during a hold is taken and flushes it",
     {ev(0, keyDown(keys::q), drop), ev(0.03, modifiers(keys::control, flags::control), drop),
      ev(0.05, modifiers(keys::control, 0), pass)},
     {"501:#0", "501:#1"},
     {}},
    {"Shift pressed during a hold is only held",
     {ev(0, keyDown(keys::q), drop), ev(0.01, modifiers(keys::shift, shiftFlag), drop),
      ev(0.02, keyDown(keys::w, shiftFlag), drop)},
     {"501:#0", "501:#1", "501:#2"},
     {}},
    {"an Option or Command chord during a hold flushes it",
     {ev(0, keyDown(keys::q), drop), ev(0.01, keyDown(keys::k, flags::option), drop),
      ev(0.02, keyDown(keys::q), drop), ev(0.03, keyDown(keys::k, flags::command), drop)},
     {"501:#0", "501:#1", "501:#2", "501:#3"},
     {}},
    {"an autorepeated key-down during a hold flushes it, even of the next letter",
     {ev(0, keyDown(keys::q), drop), ev(0.03, autorepeated(keys::k), drop)},
     {"501:#0", "501:#1"},
     {}},
    {"an autorepeated Q while idle passes",
     {ev(0, autorepeated(keys::q), pass), ev(0.01, keyDown(keys::k), pass)},
     {},
     {}},
    {"a click in the same application re-posts the held keys, then a copy of the click",
     {ev(0, keyDown(keys::q), drop), ev(0.03, keyUp(keys::q), drop),
      ev(0.05, pointer(types::leftMouseDown), drop), ev(0.06, keyDown(keys::k), pass)},
     {"hid:#0", "hid:#1", "hid:#2"},
     {}},
    {"a scroll or another button does the same",
     {ev(0, keyDown(keys::q), drop), ev(0.01, pointer(types::scrollWheel), drop),
      ev(0.02, keyDown(keys::q), drop), ev(0.03, pointer(types::otherMouseDown), drop)},
     {"hid:#0", "hid:#1", "hid:#2", "hid:#3"},
     {}},
    {"a click on a stale hold the timer has not flushed yet is still re-posted ahead of it",
     {ev(0, keyDown(keys::q), drop), ev(0.5, pointer(), drop)},
     {"hid:#0", "hid:#1"},
     {}},
    {"a click after another application came to the front: held keys go back, the click passes",
     {ev(0, keyDown(keys::q), drop), front(777), ev(0.02, pointer(), pass)},
     {"501:#0"},
     {}},
    {"another application coming to the front ends the hold at the next key",
     {ev(0, keyDown(keys::q), drop), front(777), ev(0.01, keyDown(keys::k), pass)},
     {"501:#0"},
     {}},
    {"no application coming to the front ends the hold too",
     {ev(0, keyDown(keys::q), drop), front(0), ev(0.01, keyUp(keys::q), pass)},
     {"501:#0"},
     {}},
    {"a key-up of a key pressed before the hold is held and replayed on a break",
     {ev(0, keyDown(keys::x), pass), ev(0.01, keyDown(keys::q), drop),
      ev(0.02, keyUp(keys::x), drop), ev(0.03, keyDown(keys::w), drop)},
     {"501:#1", "501:#2", "501:#3"},
     {}},
    {"on completion such a key-up is discarded with the code's keys",
     join({{ev(0, keyDown(keys::x), pass)},
           letters(0.01, 0.01, 0),
           {ev(0.075, keyUp(keys::x), drop), ev(0.08, keyDown(keys::returnKey), drop)}}),
     {},
     {dispatch}},
    {"keys still down at completion lose their next key-up, only once",
     join({allButLast(letters(0, 0.01, 0)),
           {ev(0.07, keyDown(keys::returnKey), drop), ev(0.08, keyUp(keys::returnKey), drop),
            ev(0.09, keyUp(keys::m), drop), ev(0.5, keyUp(keys::returnKey), pass),
            ev(0.5, keyUp(keys::m), pass)}}),
     {},
     {dispatch}},
    {"a swallowed key-up is dropped before the staleness test, leaving a stale hold in place",
     join({letters(0, 0.01, 0),
           {ev(0.07, keyDown(keys::returnKey), drop), ev(0.2, keyDown(keys::q), drop),
            ev(0.5, keyUp(keys::returnKey), drop), ev(0.5, pointer(), drop)}}),
     {"hid:#15", "hid:#17"},
     {dispatch}},
    {"events carrying the marker pass untouched and change nothing",
     {ev(0, keyDown(keys::q), drop), ev(0.01, marked(keyDown(keys::w)), pass),
      ev(0.02, marked(pointer()), pass), ev(0.03, marked(keyUp(keys::returnKey)), pass),
      ev(0.04, keyDown(keys::k), drop), ev(0.05, keyDown(keys::x), drop)},
     {"501:#0", "501:#4", "501:#5"},
     {}},
    {"a failed copy of the first key loses only that key; the hold goes on without it",
     {failCopies(1), ev(0, keyDown(keys::q), drop), ev(0.01, keyDown(keys::k), drop),
      ev(0.02, keyDown(keys::w), drop)},
     {"501:#1", "501:#2"},
     {}},
    {"a trigger whose first copy failed still expires, so a later scan is recognised",
     join({{failCopies(1), ev(0, keyDown(keys::q), drop), tick(0.2)},
           letters(1.0, 0.01, 0),
           {ev(1.07, keyDown(keys::returnKey), drop)}}),
     {},
     {dispatch}},
    {"the key-up of a key whose copy failed is held with the trigger, not left to be swallowed",
     join({{failCopies(1), ev(0, keyDown(keys::q), drop), ev(0.002, keyUp(keys::q), drop)},
           {ev(0.01, keyDown(keys::k), drop), ev(0.02, keyDown(keys::d), drop),
            ev(0.03, keyDown(keys::a), drop), ev(0.04, keyDown(keys::t), drop),
            ev(0.05, keyDown(keys::u), drop), ev(0.06, keyDown(keys::m), drop),
            ev(0.07, keyDown(keys::returnKey), drop),
            ev(1.0, keyDown(keys::q, flags::control), pass), ev(1.01, keyUp(keys::q), pass)}}),
     {},
     {dispatch}},
    {"a failed copy mid-hold loses only that copy",
     {ev(0, keyDown(keys::q), drop), failCopies(1), ev(0.01, keyDown(keys::k), drop),
      ev(0.02, keyDown(keys::w), drop)},
     {"501:#0", "501:#2"},
     {}},
    {"a failed copy of a click drops the click after the held keys are re-posted",
     {ev(0, keyDown(keys::q), drop), failCopies(1), ev(0.01, pointer(), drop)},
     {"hid:#0"},
     {}},
    {"a hold begun with no process to go to is given back into the input stream",
     {front(0), ev(0, keyDown(keys::q), drop), ev(0.01, keyDown(keys::w), drop),
      ev(0.02, keyUp(keys::w), pass)},
     {"hid:#0", "hid:#1"},
     {}},
    {"a trigger completed with no process to go to gives its Shift-up back into the stream",
     join({{front(0), ev(0, modifiers(keys::shift, shiftFlag), pass)},
           letters(0.01, 0.01, shiftFlag),
           {ev(0.075, modifiers(keys::shift, 0), drop), ev(0.08, keyDown(keys::returnKey), drop)}}),
     {"hid:#15"},
     {dispatch}},
    {"the process the system routes the first key to gets the replay, not the one in front",
     {ev(0, routed(777, keyDown(keys::q)), drop), ev(0.01, routed(777, keyDown(keys::w)), drop)},
     {"777:#0", "777:#1"},
     {}},
    {"a key routed to another process ends the hold, as another application in front does",
     {ev(0, keyDown(keys::q), drop), ev(0.01, routed(777, keyDown(keys::k)), pass)},
     {"501:#0"},
     {}},
    {"a click meant for another process than the hold's: the keys go back, the click passes",
     {ev(0, routed(777, keyDown(keys::q)), drop), ev(0.01, pointer(), pass)},
     {"777:#0"},
     {}},
    {"a click into a panel whose keys are held: they go back to it, then the click passes",
     {ev(0, routed(777, keyDown(keys::q)), drop), ev(0.01, routed(777, pointer()), pass)},
     {"777:#0"},
     {}},
    {"a click handled late: the keys go back to their process, then the click passes",
     {ev(0, keyDown(keys::q), drop), late(0.01, 0.2, pointer(), pass)},
     {"501:#0"},
     {}},
    {"a button's release during a hold in its process keeps its place after the keys",
     {ev(0, keyDown(keys::q), drop), ev(0.01, pointer(types::leftMouseUp), drop)},
     {"hid:#0", "hid:#1"},
     {}},
    {"a button's release while a re-posted press is on its way goes behind it",
     {ev(0, keyDown(keys::q), drop), late(0.005, 0.01, pointer(types::leftMouseDown), drop),
      late(0.008, 0.013, pointer(types::leftMouseUp), drop)},
     {"hid:#0", "hid:#1", "hid:#2"},
     {}},
    {"the process noted at the first key gets the replay",
     {front(42), ev(0, keyDown(keys::q), drop), ev(0.01, keyDown(keys::k), drop),
      ev(0.02, keyDown(keys::x), drop)},
     {"42:#0", "42:#1", "42:#2"},
     {}},
    {"a scan handed over late is judged by when its keys were typed",
     {late(0, 0.15, keyDown(keys::q), drop), late(0.008, 0.3, keyDown(keys::k), drop),
      late(0.016, 0.45, keyDown(keys::d), drop), late(0.024, 0.6, keyDown(keys::a), drop),
      late(0.032, 0.75, keyDown(keys::t), drop), late(0.04, 0.9, keyDown(keys::u), drop),
      late(0.048, 1.05, keyDown(keys::m), drop), late(0.056, 1.2, keyDown(keys::returnKey), drop)},
     {},
     {dispatch}},
    {"a key typed after a pause still breaks the hold, however promptly it is handed over",
     {ev(0, keyDown(keys::q), drop), late(0.2, 0.2, keyDown(keys::k), pass)},
     {"501:#0"},
     {}},
    {"a pause is a pause even when both keys are handed over at once",
     {late(0, 0.5, keyDown(keys::q), drop), late(0.2, 0.5, keyDown(keys::k), pass)},
     {"501:#0"},
     {}},
    {"the timer leaves a hold alone while a key typed since may still be on its way",
     {ev(0, keyDown(keys::q), drop), input(0.05), tick(0.2),
      late(0.05, 0.21, keyDown(keys::k), drop), tick(0.4)},
     {"501:#0", "501:#1"},
     {}},
    {"input the filter has already seen does not hold the timer back",
     {ev(0, keyDown(keys::q), drop), input(0.05), ev(0.05, keyUp(keys::q), drop), tick(0.16)},
     {"501:#0", "501:#1"},
     {}},
    {"a key-up swallowed during a hold counts as seen, so the timer does not wait for it",
     join({letters(0, 0.01, 0),
           {ev(0.07, keyDown(keys::returnKey), drop), ev(0.1, keyDown(keys::q), drop), input(0.14),
            ev(0.14, keyUp(keys::returnKey), drop), tick(0.22)}}),
     {"501:#15"},
     {dispatch}},
    {"the timer waits for input on its way only a second past the gap",
     {ev(0, keyDown(keys::q), drop), input(0.05), tick(1.1), tick(1.12)},
     {"501:#0"},
     {}},
    {"while a re-posted click is on its way back, a key typed before it goes behind it",
     {ev(0, keyDown(keys::q), drop), ev(0.05, pointer(), drop),
      late(0.04, 0.06, keyDown(keys::x), drop)},
     {"hid:#0", "hid:#1", "hid:#2"},
     {}},
    {"once the posts are back through the tap, keys pass again",
     {ev(0, keyDown(keys::q), drop), ev(0.05, pointer(), drop),
      ev(0.05, marked(keyDown(keys::q)), pass), ev(0.05, marked(pointer()), pass),
      late(0.04, 0.06, keyDown(keys::x), pass)},
     {"hid:#0", "hid:#1"},
     {}},
    {"a key typed after the newest post shows the posts are not coming back: it passes",
     {ev(0, keyDown(keys::q), drop), ev(0.05, pointer(), drop), ev(0.06, keyDown(keys::x), pass),
      late(0.04, 0.07, keyDown(keys::w), pass)},
     {"hid:#0", "hid:#1"},
     {}},
    {"behind posts in flight, a key that starts a hold is held as usual, and goes behind them",
     {ev(0, keyDown(keys::q), drop), ev(0.05, pointer(), drop),
      late(0.04, 0.06, keyDown(keys::q), drop), late(0.045, 0.07, keyDown(keys::w), drop)},
     {"hid:#0", "hid:#1", "hid:#2", "hid:#3"},
     {}},
    {"while keys with no process go back through the stream, a key for 501 waits, then goes to 501",
     {front(0), ev(0, keyDown(keys::q), drop), front(501), tick(0.2),
      late(0.1, 0.2, keyDown(keys::x), drop), ev(0.2, marked(keyDown(keys::q)), pass), tick(0.22)},
     {"hid:#0", "501:#1"},
     {}},
    {"within a second of them, the posts are still waited for",
     {front(0), ev(0, keyDown(keys::q), drop), front(501), tick(0.2),
      late(0.1, 0.2, keyDown(keys::x), drop), tick(1.18)},
     {"hid:#0"},
     {}},
    {"what waits for posts that never come back goes a second after they were made",
     {front(0), ev(0, keyDown(keys::q), drop), front(501), tick(0.2),
      late(0.1, 0.2, keyDown(keys::x), drop), tick(1.18), tick(1.22)},
     {"hid:#0", "501:#1"},
     {}},
    {"a key typed after such posts shows them lost: what waited goes first, then the key passes",
     {front(0), ev(0, keyDown(keys::q), drop), front(501), tick(0.2),
      late(0.1, 0.2, keyDown(keys::x), drop), ev(0.3, keyDown(keys::w), pass)},
     {"hid:#0", "501:#1"},
     {}},
    {"a click while events are parked: the held keys and the click are parked behind them",
     {front(0), ev(0, keyDown(keys::q), drop), front(501), tick(0.2),
      late(0.1, 0.2, keyDown(keys::x), drop), late(0.15, 0.2, keyDown(keys::q), drop),
      late(0.16, 0.2, pointer(), drop), ev(0.2, marked(keyDown(keys::q)), pass), tick(0.22)},
     {"hid:#0", "501:#1", "501:#2", "501:#3"},
     {}},
    {"a post that will not come back leaves where the posts in flight go as it was",
     {ev(0, keyDown(keys::q), drop), ev(0.05, pointer(), drop),
      late(0.04, 0.06, routed(777, keyDown(keys::q)), drop),
      late(0.045, 0.07, routed(777, keyDown(keys::w)), drop),
      late(0.046, 0.08, routed(777, keyUp(keys::w)), pass)},
     {"hid:#0", "hid:#1", "777:#2", "777:#3"},
     {}},
    {"behind posts in flight to one process, events for another go straight to it",
     {ev(0, keyDown(keys::q), drop), ev(0.05, pointer(), drop),
      late(0.04, 0.06, routed(777, keyDown(keys::x)), pass)},
     {"hid:#0", "hid:#1"},
     {}},
};

// Adds the script player to FilterTest; every test below uses this fixture or derives from it.
class EventFilter : public FilterTest {
protected:
    // Runs the rows in order. A failed verdict is reported with its row's index, and play carries
    // on with the remaining rows.
    void play(const std::vector<Row>& rows) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            // The trace stays open for this row's iteration, so the message names the row that
            // failed.
            SCOPED_TRACE("row " + std::to_string(i));
            switch (row.what) {
            case Row::Do::event:
                // Both calls return the filter's verdict. Which one is used depends only on
                // whether typed was set.
                EXPECT_EQ(row.typed < 0 ? feed(row.at, row.event)
                                        : feedLate(row.typed, row.at, row.event),
                          row.verdict);
                break;
            case Row::Do::input:
                // The scenarios show the timer holding a release back while input that the filter
                // has not yet seen could still arrive, though for no more than a second past the
                // gap.
                sim::world().lastInput = row.at;
                break;
            case Row::Do::frontmost:
                // Takes effect on the next event; a change of front process alone makes no post
                // until the filter is next called.
                sim::world().frontmost = row.value;
                break;
            case Row::Do::failCopies:
                // Applies to the copies made after this row, as "a failed copy mid-hold" shows: #1
                // is lost and #0 and #2 still arrive.
                sim::world().failCopies = row.value;
                break;
            case Row::Do::tick:
                // Must come before timerTick, which reads the world clock to decide whether the
                // hold is stale.
                sim::world().now = row.at;
                timerTick();
                break;
            }
        }
    }
};

// One TEST_F loops over every scenario, so each case's failures carry its title through
// SCOPED_TRACE.
TEST_F(EventFilter, Scenarios) {
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.title);
        // TearDown ends the previous scenario before SetUp starts this one; within a single TEST_F
        // the framework would not reset the fixture between loop iterations.
        TearDown();
        SetUp();
        play(scenario.rows);
        // Compares the whole post list, including its order and where each post went.
        EXPECT_EQ(posts(), scenario.posts);
        EXPECT_EQ(emitted, scenario.lines);
        flush(); // end any hold the script leaves, so no copy outlives the case
    }
}

// Replays carry the withheld copies unchanged but for the marker.
TEST_F(EventFilter, ReplayedEventsAreTheWithheldCopiesWithTheMarker) {
    // An extra flag bit beside Shift checks that the flags are copied unchanged, not rebuilt from
    // the key.
    sim::Event q = keyDown(keys::q, shiftFlag | 0x100);
    // Set explicitly so that the loop's autorepeat comparison tests a known value.
    q.autorepeat = 0;
    feed(0, q);
    // The key-up carries different flags from its key-down, so a copy taken from the wrong input
    // would fail the flags check.
    feed(0.01, keyUp(keys::q, shiftFlag));
    // W is no key of the code, so it breaks the hold and all three events are replayed.
    feed(0.02, keyDown(keys::w, 0x8));
    // An ASSERT, not an EXPECT, so the loop below never reads past the end of posts.
    ASSERT_EQ(sim::world().posts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // inputs holds the events as they were fed. The expected replay is that input with only
        // userData set to the marker.
        sim::Event expected = inputs[i];
        expected.userData = marker;
        const sim::Event& got = sim::world().posts[i].event;
        EXPECT_EQ(got.type, expected.type);
        EXPECT_EQ(got.key, expected.key);
        EXPECT_EQ(got.flags, expected.flags);
        EXPECT_EQ(got.autorepeat, expected.autorepeat);
        EXPECT_EQ(got.userData, marker);
    }
}

// A host may hand the filter input typed meanwhile from inside the filter's own post (Windows'
// SendInput waits for the hooks, and the waiting thread answers their calls). The fixture below
// re-enters the filter from the simulated post, as that host does.
class Reentry : public EventFilter {
protected:
    // Base setup runs first; the static state is then pointed at this fixture and emptied.
    void SetUp() override {
        EventFilter::SetUp();
        // The onPost lambda captures nothing, so it reaches the fixture only through this static.
        current = this;
        // These statics outlive each test, so they are emptied here to keep one test's leftovers
        // out of the next.
        arriving.clear();
        nested.clear();
        // Runs on every simulated post, feeding whatever is in arriving into the filter from
        // inside that post.
        sim::world().onPost = [](const sim::Post&) {
            // Handed over once, at the first post after they were typed.
            std::vector<sim::Event> now;
            // Swapping empties arriving before any feed, so posts made by these nested feeds find
            // nothing and each batch is handed over once only.
            now.swap(arriving);
            for (const sim::Event& event : now)
                nested.push_back(current->feed(sim::world().now, event));
        };
    }
    // The hook is cleared before the base teardown, so posts made from here on do not re-enter the
    // filter through a fixture being torn down.
    void TearDown() override {
        sim::world().onPost = nullptr;
        EventFilter::TearDown();
    }

    // Set in SetUp; only the onPost lambda uses it.
    static inline Reentry* current = nullptr;
    static inline std::vector<sim::Event> arriving; // typed, handed over at the next post
    static inline std::vector<Verdict> nested;      // the verdicts given inside posts
};

// They wait, are handled in order once the replay is done, and those that pass go behind it. The
// replay's own storage is not touched meanwhile (AddressSanitizer runs this test in CI).
TEST_F(Reentry, InputHandedOverInsideAReplayWaitsAndGoesBehindIt) {
    // Q K D begin a hold, three keys into the code.
    feed(0, keyDown(keys::q));
    feed(0.01, keyDown(keys::k));
    feed(0.02, keyDown(keys::d));
    // Queued before the breaking key, so they are handed over inside the first replay post.
    arriving = {keyDown(keys::x), keyUp(keys::x), keyDown(keys::q)};
    EXPECT_EQ(feed(0.04, keyDown(keys::w)), drop); // breaks: Q K D W are replayed
    // All three are dropped inside the post; the X pair is posted after the replay, and the Q is
    // held.
    EXPECT_EQ(nested,
              (std::vector<Verdict>{
                  drop, drop,
                  drop})); // #4 and #5 (x) pass after the replay; #6 (q) starts a hold of its own.
    EXPECT_EQ(posts(), (std::vector<std::string>{"501:#0", "501:#1", "501:#2", "501:#3", "501:#4",
                                                 "501:#5"}));
    // The single held event is the nested Q; matcher.index 1 shows one key of the code matched.
    EXPECT_EQ(held.size(), 1u);
    EXPECT_EQ(matcher.index, 1);
    flush();
}

// The same inside each of the other posts: the timer's release, a completed scan's Shift-up, a
// click re-posted with the held keys, and the stop.
TEST_F(Reentry, EveryPostLetsInputWait) {
    // Two keys that start the code, fed from inside a post.
    const auto nextScan = [] {
        return std::vector<sim::Event>{keyDown(keys::q), keyDown(keys::k)};
    };
    // The lone Q is released by the timer at 0.2, which is more than 0.1 s after it.
    feed(0, keyDown(keys::q));
    arriving = nextScan();
    sim::world().now = 0.2;
    timerTick();
    EXPECT_EQ(posts(), std::vector<std::string>{"501:#0"});
    // A matcher index of 2 means both waiting keys were taken as the start of a new hold after the
    // release.
    EXPECT_EQ(matcher.index, 2) << "the waiting Q K start a hold of their own";
    // Resets the hold and the world's posts so the next part's checks see only its own posts.
    clear();
    createHoldBuffer();
    sim::world().posts.clear();
    // A Shift-wrapped scan. The Shift-up is the only post expected at completion, and the X queued
    // after it arrives inside that post.
    feed(1, modifiers(keys::shift, shiftFlag));
    for (const Row& row : letters(1.01, 0.01, shiftFlag))
        feed(row.at, row.event);
    feed(1.08, modifiers(keys::shift, 0));
    arriving = {keyDown(keys::x)};
    feed(1.09, keyDown(keys::returnKey));
    EXPECT_EQ(emitted, std::vector<std::string>{dispatch});
    ASSERT_EQ(posts().size(), 2u) << "the Shift-up, then x after it";
    // X is the latest event fed, so its number is nextOrigin - 1, and it is posted after the
    // Shift-up.
    EXPECT_EQ(posts()[1], "501:#" + std::to_string(nextOrigin - 1));

    createHoldBuffer();
    sim::world().posts.clear();
    feed(2, keyDown(keys::q));
    arriving = {keyDown(keys::x)};
    // The click is dropped, and the held Q, the click's copy and then the X arriving inside those
    // posts go back in that order.
    EXPECT_EQ(feed(2.01, pointer()), drop);
    EXPECT_EQ(posts(), (std::vector<std::string>{"hid:#" + std::to_string(nextOrigin - 3),
                                                 "hid:#" + std::to_string(nextOrigin - 2),
                                                 "hid:#" + std::to_string(nextOrigin - 1)}));
    createHoldBuffer();
    sim::world().posts.clear();
    feed(3, keyDown(keys::q));
    arriving = {keyDown(keys::q)};
    // At the stop the held Q is given back, and the Q arriving inside that post is posted behind
    // it, not held again.
    releaseAll();
    EXPECT_EQ(posts(), (std::vector<std::string>{"501:#" + std::to_string(nextOrigin - 2),
                                                 "501:#" + std::to_string(nextOrigin - 1)}))
        << "at the stop, what waits is given back behind the hold, not held again";
    EXPECT_TRUE(held.empty());
    EXPECT_TRUE(waiting.empty());
}

// The waiting room is bounded; past it an event passes at once, out of order but never lost.
TEST_F(Reentry, PastTheLimitEventsPassAtOnce) {
    // One key held, so that the next key breaks the hold and posts a replay.
    feed(0, keyDown(keys::q));
    for (std::size_t i = 0; i < waitingLimit + 3; ++i)
        arriving.push_back(keyDown(keys::x));
    // W breaks the hold; the waitingLimit + 3 X events all arrive inside the first replay post.
    feed(0.01, keyDown(keys::w));
    ASSERT_EQ(nested.size(), waitingLimit + 3);
    // Exactly waitingLimit of them wait and are dropped; the last three pass at once.
    EXPECT_EQ(std::count(nested.begin(), nested.end(), drop),
              static_cast<std::ptrdiff_t>(waitingLimit));
    EXPECT_EQ(std::count(nested.end() - 3, nested.end(), pass), 3);
    // The replay's Q and W, followed by each X that waited.
    EXPECT_EQ(sim::world().posts.size(), 2 + waitingLimit); // Q W, then every waiting x
}

// The timer releases a lone Q a little over 0.1 s after it, never at exactly 0.1 s.
TEST_F(EventFilter, StaleHoldCheckUsesStrictlyGreaterInDoubles) {
    // A lone Q is held at 0.125.
    feed(0.125, keyDown(keys::q));
    sim::world().now = 0.225; // 0.225 - 0.125 is exactly the double 0.1
    // At 0.225 the gap is exactly 0.1, so the hold stays.
    staleHoldCheck();
    EXPECT_TRUE(posts().empty());
    EXPECT_EQ(held.size(), 1u);
    // 0.235 - 0.125 = 0.11, which exceeds 0.1, so the Q is released.
    sim::world().now = 0.235;
    staleHoldCheck();
    EXPECT_EQ(posts(), std::vector<std::string>{"501:#0"});
    EXPECT_TRUE(held.empty());
    // The matcher is back at its start once the hold is released.
    EXPECT_EQ(matcher.index, 0);
}

// Either notice releases the hold first. Then, while the permissions are there, the tap is enabled
// again and "ready" said again; once they are gone, the tap is given up, the parent told what is
// missing, and the process ends with status 2.
TEST_F(EventFilter, TapDisabledReleasesTheHoldThenReenablesOrGivesUp) {
    // The exact line expected once the permissions are gone, built with the same formatter the
    // filter uses.
    std::string restart;
    ASSERT_TRUE(formatMessage(restart, messages::permissionRequiredRestart.event,
                              messages::permissionRequiredRestart.message));
    // Only its address is used here, as a non-null tap value.
    int token = 0;
    // Four runs: both notice types, with and without permission.
    for (const bool permitted : {true, false}) {
        for (const EventType type : {types::tapDisabledByTimeout, types::tapDisabledByUserInput}) {
            SCOPED_TRACE(testing::Message()
                         << (permitted ? "permitted, " : "not permitted, ") << "type " << type);
            // Each run starts from a fresh world, so the counters checked below count this run
            // only.
            sim::resetWorld();
            sim::world().trusted = permitted;
            emitted.clear();
            // A non-null tap is needed here; the last part of the test shows that a null tap is
            // not re-enabled.
            tap = reinterpret_cast<TapRef>(&token);
            feed(0, keyDown(keys::q));
            sim::Event notice;
            notice.type = type;
            std::optional<int> status;
            // In the simulation, ending the process is a thrown ProcessExit; its status is kept so
            // it can be checked below.
            try {
                EXPECT_EQ(feed(0.01, notice), pass);
            } catch (const sim::ProcessExit& exit) {
                status = exit.status;
            }
            // Permission is checked once per notice, whichever way the answer goes.
            EXPECT_EQ(sim::world().permissionChecks, 1);
            // The held Q is the event fed before the notice, so its number is nextOrigin - 2; it
            // goes back before anything else happens.
            EXPECT_EQ(posts(), std::vector<std::string>{"501:#" + std::to_string(nextOrigin - 2)});
            EXPECT_TRUE(held.empty());
            if (permitted) {
                EXPECT_EQ(status, std::nullopt);
                EXPECT_EQ(sim::world().tapEnables, 1);
                EXPECT_FALSE(sim::world().tapRemoved);
                EXPECT_EQ(emitted, std::vector<std::string>{ready});
                EXPECT_NE(tap, nullptr);
            } else {
                EXPECT_EQ(status, 2);
                EXPECT_EQ(sim::world().tapEnables, 0);
                EXPECT_TRUE(sim::world().tapRemoved);
                EXPECT_EQ(emitted, std::vector<std::string>{restart});
                EXPECT_EQ(tap, nullptr);
            }
        }
    }
    tap = nullptr; // before the session stores its tap there is nothing to re-enable
    sim::resetWorld();
    sim::Event notice;
    notice.type = types::tapDisabledByTimeout;
    // With no tap stored, the notice still passes and nothing is re-enabled.
    EXPECT_EQ(feed(0, notice), pass);
    EXPECT_EQ(sim::world().tapEnables, 0);
}

// The hold is capped at 101 events, counted after a key-down is taken, before the result: a
// completing Return that brings the hold to 101 releases everything instead.
TEST_F(EventFilter, HoldCapIsTestedBeforeTheResult) {
    // The number of Shift changes fed between Q and the rest sets how full the hold is when Return
    // arrives.
    struct Case {
        int modifierChanges;
        bool recognised;
    };
    // With 92 changes, Q + 92 + six letters hold 99 events, and Return makes 100, so the code is
    // recognised. With 93, 100 are held and Return makes 101, hitting the cap.
    for (const Case c : {Case{92, true}, Case{93, false}}) {
        SCOPED_TRACE(c.modifierChanges);
        TearDown();
        SetUp();
        feed(0, keyDown(keys::q));
        // Alternating Shift flags give a stream of modifier changes, which are held without
        // breaking the hold.
        for (int i = 0; i < c.modifierChanges; ++i)
            feed(0.001, modifiers(keys::shift, i % 2 ? shiftFlag : 0));
        for (const KeyCode key : {keys::k, keys::d, keys::a, keys::t, keys::u, keys::m})
            feed(0.002, keyDown(key));
        EXPECT_EQ(held.size(), static_cast<std::size_t>(7 + c.modifierChanges));
        EXPECT_EQ(feed(0.003, keyDown(keys::returnKey)), drop);
        EXPECT_TRUE(held.empty());
        if (c.recognised) {
            EXPECT_EQ(emitted, std::vector<std::string>{dispatch});
            // On recognition only the Shift changes go back; the letters and Return are discarded,
            // and Return's key-up is to be swallowed.
            EXPECT_EQ(sim::world().posts.size(), static_cast<std::size_t>(c.modifierChanges));
            EXPECT_TRUE(swallowedUps.contains(keys::returnKey));
        } else {
            EXPECT_TRUE(emitted.empty());
            // Past the cap all 101 events are posted, ending with the Return that reached it.
            EXPECT_EQ(sim::world().posts.size(), 101u);
            EXPECT_EQ(sim::world().posts.back().event.key, keys::returnKey);
            EXPECT_TRUE(swallowedUps.empty());
        }
    }
}

// Completion: every key still down is swallowed, held key-ups take their keys out of `down`.
TEST_F(EventFilter, CompletionSwallowsExactlyTheKeysStillDown) {
    feed(0, keyDown(keys::q));
    feed(0.01, keyDown(keys::k));
    // Q is released before completion, so its key is no longer down and nothing of Q is swallowed.
    feed(0.015, keyUp(keys::q));
    for (const KeyCode key : {keys::d, keys::a, keys::t, keys::u, keys::m})
        feed(0.02, keyDown(key));
    feed(0.03, keyDown(keys::returnKey));
    EXPECT_EQ(emitted, std::vector<std::string>{dispatch});
    for (const KeyCode key :
         {keys::k, keys::d, keys::a, keys::t, keys::u, keys::m, keys::returnKey})
        EXPECT_TRUE(swallowedUps.contains(key)) << key;
    EXPECT_FALSE(swallowedUps.contains(keys::q));
    // The keys that were swallowed are also taken out of `down`, leaving nothing still counted as
    // pressed.
    EXPECT_TRUE(down.empty());
}

// A taken event goes where a passed one would, but always as a post: behind the helper's posts in
// flight as any event typed before them, and posted even where an ordinary one would pass at once.
// The copy posted keeps the host's mark, so that the host can make the input it stands for.
TEST_F(EventFilter, TakenEventsArePostedWhereOthersPass) {
    // In each case an X key-down is handed over at 0.03, typed or taken, with or without a replay
    // still in flight.
    struct Case {
        const char* name;
        bool postsInFlight;
        // 0.015 is before the replay and 0.025 after it. Only a key typed before the posts is put
        // behind them.
        double typed; // the X is handed over at 0.03; the hold's replay was made at 0.02
        bool isTaken;
        Verdict verdict;
        std::vector<std::string> posts; // after the replay's, if any
    };
    // A typed X that is not put behind the posts passes; a taken X is always dropped and posted,
    // to 501 or behind the posts.
    const Case cases[] = {
        {"idle, typed", false, 0.03, false, pass, {}},
        {"idle, taken", false, 0.03, true, drop, {"501:#0"}},
        {"behind posts in flight, typed", true, 0.015, false, drop, {"hid:#2"}},
        {"behind posts in flight, taken", true, 0.015, true, drop, {"hid:#2"}},
        {"typed after the posts, which are then not waited for", true, 0.025, false, pass, {}},
        {"taken, typed after the posts", true, 0.025, true, drop, {"501:#2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // With this set the replay goes into the input stream, which leaves two posts in flight
        // for the later cases.
        sim::world().replayIntoStream = true;
        std::vector<std::string> expected;
        if (c.postsInFlight) {
            feed(0.01, keyDown(keys::q));
            feed(0.02, keyDown(keys::w)); // breaks: Q and W go into the stream
            expected = {"501:#0", "501:#1"};
            // Both replayed keys are counted as in flight until they come back through the tap.
            ASSERT_EQ(inFlight, 2u);
        }
        const sim::Event x = c.isTaken ? taken(keyDown(keys::x)) : keyDown(keys::x);
        // The X is typed at c.typed, and the filter is handed it at 0.03.
        EXPECT_EQ(feedLate(c.typed, 0.03, x), c.verdict);
        expected.insert(expected.end(), c.posts.begin(), c.posts.end());
        EXPECT_EQ(posts(), expected);
        if (c.isTaken) {
            ASSERT_FALSE(sim::world().posts.empty());
            // The posted copy keeps the taken bit in its type.
            EXPECT_EQ(sim::world().posts.back().event.type, types::keyDown | types::taken);
        }
        // Both the typed and the taken X leave `down` empty in every case.
        EXPECT_TRUE(down.empty()) << "a taken key has no key-up to wait for";
    }
}

// Handed over from inside a replay, a taken event waits like any other and is posted behind it.
TEST_F(Reentry, ATakenEventHandedOverInsideAReplayIsPostedBehindIt) {
    // One Q held; the two taken events arrive inside the replay post that W triggers.
    feed(0, keyDown(keys::q));
    arriving = {taken(keyDown(keys::x)), taken(keyDown(keys::q))};
    EXPECT_EQ(feed(0.01, keyDown(keys::w)), drop);
    // Both are dropped: the taken X waits and is posted after the replay, and the taken Q starts a
    // new hold.
    EXPECT_EQ(nested, (std::vector<Verdict>{drop, drop}));
    EXPECT_EQ(posts(), (std::vector<std::string>{"501:#0", "501:#1", "501:#2"}))
        << "the taken X goes behind the replay; the taken Q starts a hold";
    EXPECT_EQ(held.size(), 1u);
    // Neither taken key-down leaves anything in `down`, since no key-up will follow.
    EXPECT_TRUE(down.empty());
    // Flushing gives back the held taken Q, which is then the last post.
    flush();
    EXPECT_EQ(posts().back(), "501:#3");
}

} // namespace
} // namespace qk::test
