// Scenarios for the session simulator: the recorded input of a listening session, in virtual time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/world.h"

namespace qk {

enum class StopKind {
    line,    // the parent writes a line to standard input
    eof,     // the parent closes standard input
    sigterm, // the parent sends SIGTERM
};

struct Step {
    enum class Kind {
        input,      // an input event reaches the tap
        frontmost,  // another process comes to the front (0: none)
        failCopies, // the next `count` event copies fail
        trusted,    // the permissions are taken away or given back (`trusted`)
        stop,       // the parent asks the helper to stop
        late,       // the helper cannot run for `late` seconds
        panel,      // a panel of process `pid` takes the keyboard in front (0: it closes)
        tapKeys,    // the system would (not) give a new tap the keyboard (`trusted` says which)
    };
    double at = 0; // seconds since start-up
    Kind kind = Kind::input;
    sim::Event event;    // input
    Pid pid = 0;         // frontmost
    int count = 0;       // failCopies
    bool trusted = true; // trusted
    StopKind stop = StopKind::eof;
    double late = 0; // late, or an input: the helper cannot run for this long from `at`
    Pid target = -1; // input: the process it is routed to; -1: the one that has the keyboard
    // Input: the time the system stamped it with when it was typed, where that is before `at`,
    // when it enters the input stream (another program's hook ahead of the helper's held it on
    // the way); -1: `at`.
    double typed = -1;
};

// When the event of input step `step` was typed, by its time stamp.
inline double typedAt(const Step& step) {
    return step.typed >= 0 ? step.typed : step.at;
}

struct Scenario {
    bool trusted = true; // the trust checks' answer at start
    bool tap = true;     // whether the tap can be created
    bool tapKeys = true; // whether the tap gets key-downs and key-ups (else only the rest)
    bool source = true;  // whether the tap gets a run-loop source
    Pid frontmost = 501; // frontmost process at start, 0 for none
    Pid panel = 0;       // a panel that has the keyboard at start, 0 for none
    // Where the helper's replays to a process go: straight to it (macOS), or, as Windows does,
    // into the input stream while that process has the keyboard.
    bool replayIntoStream = false;
    // A post into the input stream hands the helper the input queued up to it before it returns,
    // as Windows' SendInput does (its thread answers the hooks' calls while it waits).
    bool reentrant = false;
    std::vector<Step> steps;
};

// Reads a scenario document. On malformed input returns false with one line (no "\n") saying what
// is wrong and where in `error`. `json` may gain capacity for the reader's padding. Throws
// std::bad_alloc when memory runs out, also inside the JSON reader.
bool readScenario(std::string& json, Scenario& scenario, std::string& error);

// Reads one step object, such as one line of an input channel; "at" may be left out there.
bool readStep(std::string& json, Step& step, std::string& error);

// Carries out a step that changes the simulated world (the frontmost process, failing copies,
// the permissions). False, doing nothing, for input events and stops.
bool changeWorld(const Step& step);

// Names of event types as scenarios write them, and back; 0 for an unknown name.
std::string_view typeName(EventType type);
EventType typeFromName(std::string_view name);

// Writes a scenario in the document format, one step per line, so that it can be read back.
std::string formatScenario(const Scenario& scenario);

} // namespace qk
