#include "sim/simulator.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>

#include "app/session.h"
#include "intercept/barrier.h"
#include "intercept/hold_buffer.h"
#include "parent/messages.h"
#include "platform/sim/session.h"

namespace qk {

namespace {

// The system's input stream: events typed, and events the helper posted into it, in the order
// they entered. The tap is handed them from the front, whenever the helper runs.
struct Queued {
    sim::Event event;
};

// The run in progress; the simulator runs one scenario at a time.
const Scenario* scenario = nullptr;
std::vector<Entry>* transcript = nullptr;
std::deque<Queued> stream;
// Posts into the stream made while keys typed before them were still held up by another program
// on their way to the tap. The system keeps its input in order, so each enters the stream only
// after the last of those keys, its `step`.
struct Behind {
    std::size_t step;
    sim::Event event;
};
std::deque<Behind> behind;
std::size_t nextStep = 0;  // the first step not run yet
double stalledUntil = 0;   // the helper cannot run before this
long nextTick = 1;         // the timer's next tick is at nextTick × its interval
std::size_t nextTyped = 0; // the first input step not typed yet, by its time stamp
std::size_t streamPosts = 0;
std::size_t streamPostLimit = 0;

double now() {
    return sim::world().now;
}

// Appends a transcript entry stamped with the current virtual time and returns it to fill in.
Entry& record(Entry::Kind kind, std::int64_t step = -1) {
    Entry& entry = transcript->emplace_back();
    entry.kind = kind;
    entry.at = now();
    entry.step = step;
    return entry;
}

bool recordLine(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    record(Entry::Kind::out).text = line;
    return true;
}

bool isTapDisabled(EventType type) {
    return type == types::tapDisabledByTimeout || type == types::tapDisabledByUserInput;
}

// Hands one event to the tap; what passes goes on to the process it is routed to.
void tapEvent(sim::Event event) {
    const Verdict verdict = sim::deliver(event);
    record(Entry::Kind::verdict, event.origin).verdict = verdict;
    if (verdict == Verdict::pass && !isTapDisabled(event.type))
        record(Entry::Kind::deliver, event.origin).pid = event.target;
}

// Hands the tap what the stream holds, in order, up to and including its `count`th event.
void serve(std::size_t count) {
    for (; count > 0 && !stream.empty(); --count) {
        const sim::Event event = stream.front().event;
        stream.pop_front();
        tapEvent(event);
    }
}

void serveAll() {
    while (!stream.empty())
        serve(1);
}

bool isPointer(EventType type) {
    return type != types::keyDown && type != types::keyUp && type != types::flagsChanged &&
           !isTapDisabled(type);
}

// Puts an event into the input stream now, and notes the time the system took in input. The
// system routes it to `target`; or a key to the process that has the keyboard now, and a click
// to the application in front (a panel takes the keyboard, not the pointer), unless the helper
// `posted` it back: then it goes where it went before (the window under the pointer is where it
// was).
void enter(sim::Event event, Pid target, bool posted) {
    if (target >= 0) {
        event.target = target;
    } else if (!isPointer(event.type)) {
        event.target = sim::keyboardTarget();
    } else if (!posted) {
        event.target = sim::world().frontmost;
    }
    if (!posted) sim::world().lastInput = std::max(sim::world().lastInput, event.time);
    stream.push_back(Queued{event});
}

// The last input step typed before now that another program still holds up on its way into the
// stream; none if every key typed so far is in it.
std::optional<std::size_t> heldUpKey() {
    std::optional<std::size_t> last;
    const std::vector<Step>& steps = scenario->steps;
    for (std::size_t i = nextStep; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.kind == Step::Kind::stop) break;
        if (step.kind != Step::Kind::input) continue;
        if (typedAt(step) >= now()) break;
        last = i;
    }
    return last;
}

// A post into the stream enters it now, unless keys typed before it are still on their way.
void enterPosted(const sim::Event& event) {
    sim::world().lastInput = std::max(sim::world().lastInput, now());
    const std::optional<std::size_t> waitFor = heldUpKey();
    if (!waitFor && behind.empty()) {
        enter(event, -1, true);
        return;
    }
    const std::size_t after =
        std::max(waitFor.value_or(0), behind.empty() ? 0 : behind.back().step);
    behind.push_back(Behind{after, event});
}

// The posts that waited behind the key of `step`, which has just entered the stream, follow it.
void enterBehind(std::size_t step) {
    for (; !behind.empty() && behind.front().step <= step; behind.pop_front())
        enter(behind.front().event, -1, true);
}

void recordPost(const sim::Post& post) {
    const sim::Event& event = post.event;
    if (post.kind == sim::PostKind::process) {
        Entry& posted = record(Entry::Kind::postProcess, event.origin);
        posted.pid = post.pid;
        posted.userData = event.userData;
        record(Entry::Kind::deliver, event.origin).pid = post.pid;
        return;
    }
    Entry& posted =
        record(post.kind == sim::PostKind::hid ? Entry::Kind::postHID : Entry::Kind::postStream,
               event.origin);
    posted.pid = post.pid;
    posted.userData = event.userData;
    // The filter re-posts at most the events it withheld or kept behind its posts (each input
    // at most once) and the pointer events, and lets its own events through, so a correct one
    // stays within this. A faulty one that keeps re-posting would loop for ever.
    if (++streamPosts > streamPostLimit)
        throw SimulationError("the session posted more than " + std::to_string(streamPostLimit) +
                              " events into the input stream, by step " +
                              std::to_string(event.origin));
    enterPosted(event);
    // Like SendInput under Wine, the post returns only once the tap has seen what was queued up
    // to it; the helper's thread answers the tap meanwhile, from inside the post.
    if (scenario->reentrant) serve(stream.size());
}

bool helperRuns() {
    return now() >= stalledUntil;
}

void stall(double from, double seconds) {
    stalledUntil = std::max(stalledUntil, from + seconds);
}

// The system knows of input from the moment it is typed, by its time stamp, even where another
// program holds it up on its way into the stream.
void noteTyped() {
    const std::vector<Step>& steps = scenario->steps;
    for (; nextTyped < steps.size(); ++nextTyped) {
        const Step& step = steps[nextTyped];
        if (step.kind == Step::Kind::stop) break;
        if (step.kind != Step::Kind::input) continue;
        if (typedAt(step) > now()) break;
        sim::world().lastInput = std::max(sim::world().lastInput, typedAt(step));
    }
}

// The timer's tick at the current time, if one is due. Like a run-loop timer, a tick missed while
// the helper could not run fires once when it runs again, without a burst of catch-up ticks.
void tickIfDue() {
    const sim::SessionHooks& hooks = sim::sessionHooks();
    const double due = static_cast<double>(nextTick) * hooks.tickInterval;
    if (due > now()) return;
    noteTyped();
    hooks.tick();
    const auto current = static_cast<long>(std::floor(now() / hooks.tickInterval + 1e-9));
    nextTick = std::max(nextTick + 1, current + 1);
}

// Runs what the helper does before `until`: timer ticks, and the input that waited while it
// could not run. A step at the same time as a tick runs first. After a stall, a due tick runs
// before the input already waiting is handed over, as a run loop may order them.
void runUntil(double until) {
    const sim::SessionHooks& hooks = sim::sessionHooks();
    for (;;) {
        // A tick while nothing is held, in flight or waiting does nothing, so such ticks are
        // skipped: a long quiet stretch costs no time, however long.
        if (!holding() && stream.empty() && inFlight == 0 && parked.empty()) {
            const auto last = static_cast<long>(until / hooks.tickInterval) - 1;
            nextTick = std::max(nextTick, last);
        }
        // The next tick, or the moment the helper runs again to take the input that waited.
        double at = std::max(static_cast<double>(nextTick) * hooks.tickInterval, stalledUntil);
        if (!stream.empty()) at = std::min(at, std::max(now(), stalledUntil));
        if (at >= until) return;
        sim::world().now = at;
        tickIfDue();
        serveAll();
    }
}

void runStep(const Step& step) {
    if (changeWorld(step)) return;
    if (step.kind == Step::Kind::late) {
        stall(step.at, step.late);
        return;
    }
    if (step.kind == Step::Kind::input) {
        sim::Event event = step.event;
        event.time = typedAt(step);
        enter(event, step.target, false);
        enterBehind(nextStep - 1);
        stall(step.at, step.late);
        if (helperRuns()) serveAll();
        return;
    }
    // The parent's stop reaches a helper that cannot run only when it runs again, after the
    // input that waited; a line and the end of input both come through the watcher.
    if (!helperRuns()) {
        runUntil(stalledUntil);
        sim::world().now = stalledUntil;
    }
    if (!stream.empty()) {
        tickIfDue();
        serveAll();
    }
    const sim::SessionHooks& hooks = sim::sessionHooks();
    if (step.stop == StopKind::sigterm) {
        hooks.stopFromSignal();
    } else {
        hooks.stopFromInput();
    }
}

void mainLoop() {
    const std::vector<Step>& steps = scenario->steps;
    for (nextStep = 0; nextStep < steps.size();) {
        const Step& step = steps[nextStep];
        runUntil(step.at);
        sim::world().now = step.at;
        ++nextStep;
        runStep(step); // a stop step ends the process here
    }
    // Without a stop the parent closes standard input half a second after the last step.
    const double end = (scenario->steps.empty() ? 0 : scenario->steps.back().at) + 0.5;
    runUntil(end);
    sim::world().now = end;
    Step stop;
    stop.at = end;
    stop.kind = Step::Kind::stop;
    stop.stop = StopKind::eof;
    runStep(stop);
}

// Once the helper has ended, its tap is gone: the system hands what is still in the input
// stream straight to the processes it is routed to.
void deliverUntapped() {
    for (; !behind.empty(); behind.pop_front())
        enter(behind.front().event, -1, true);
    for (const Queued& queued : stream)
        if (!isTapDisabled(queued.event.type))
            record(Entry::Kind::deliver, queued.event.origin).pid = queued.event.target;
    stream.clear();
}

// Points the simulated platform at one run, and away from it again however the run ends.
class Run {
public:
    Run(const Scenario& run, std::vector<Entry>& entries) {
        scenario = &run;
        transcript = &entries;
        stream.clear();
        behind.clear();
        nextStep = 0;
        stalledUntil = 0;
        nextTick = 1;
        nextTyped = 0;
        streamPosts = 0;
        streamPostLimit = 3 * run.steps.size() + 1;
        sim::resetWorld();
        sim::resetSessionHooks();
        sim::World& world = sim::world();
        world.trusted = run.trusted;
        world.tapAllowed = run.tap;
        world.tapKeysAllowed = run.tapKeys;
        world.sourceAllowed = run.source;
        world.frontmost = run.frontmost;
        world.panel = run.panel;
        world.replayIntoStream = run.replayIntoStream;
        world.onPost = recordPost;
        sim::sessionHooks().mainLoop = mainLoop;
        setEmitSink(recordLine);
    }
    ~Run() {
        setEmitSink(nullptr);
        sim::world().onPost = nullptr;
        stream.clear();
        behind.clear();
        scenario = nullptr;
        transcript = nullptr;
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
};

} // namespace

std::vector<Entry> simulate(const Scenario& run, void (*prepare)(sim::World&)) {
    std::vector<Entry> entries;
    const Run current(run, entries);
    if (prepare) prepare(sim::world());
    try {
        runListeningSession();
    } catch (const sim::ProcessExit& exit) {
        deliverUntapped();
        record(Entry::Kind::exit).status = exit.status;
    }
    return entries;
}

} // namespace qk
