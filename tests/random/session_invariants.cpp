#include "tests/random/session_invariants.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string_view>

namespace qk::soak {

namespace {

// Slack for comparing times that went through different sums of doubles.
constexpr double slack = 1e-9;

constexpr EventFlags commandFlags = 0x40000 | 0x80000 | 0x100000; // Control, Option, Command

// The trigger as a US keyboard types it: Q K D A T U M, then Return or keypad Enter.
constexpr std::array<std::int64_t, 7> letterKeys{12, 40, 2, 0, 17, 32, 46};
constexpr std::int64_t returnKey = 36;
constexpr std::int64_t keypadEnterKey = 76;
constexpr int enterPosition = 7;
constexpr std::int64_t qKey = letterKeys[0];

// Most events a scan can bring along (letters, Enter, their key-ups, Shift changes) with room to
// spare; a longer run of keys is not the scan the recognition promise speaks of.
constexpr std::size_t longestScan = 40;

constexpr std::string_view readyLine = R"({"event":"ready","message":""})";
constexpr std::string_view dispatchDateLine = R"({"event":"dispatch-date","message":""})";

// Place of `key` in the trigger: 0 to 6 for the letters, 7 for either Enter, -1 otherwise.
int triggerPosition(std::int64_t key) {
    if (key == returnKey || key == keypadEnterKey) return enterPosition;
    for (std::size_t i = 0; i < letterKeys.size(); ++i)
        if (letterKeys[i] == key) return static_cast<int>(i);
    return -1;
}

// Presses and releases of buttons, and turns of the wheel: each ends a trigger in progress.
bool isPointer(EventType type) {
    return type == types::leftMouseDown || type == types::rightMouseDown ||
           type == types::otherMouseDown || type == types::scrollWheel ||
           type == types::leftMouseUp || type == types::rightMouseUp || type == types::otherMouseUp;
}

bool isTapDisabled(EventType type) {
    return type == types::tapDisabledByTimeout || type == types::tapDisabledByUserInput;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// What the checker learns about one scenario step.
struct StepInfo {
    bool input = false;        // an input event that reached the tap (it came before any stop)
    bool marked = false;       // it arrived carrying the marker
    bool tapDisabled = false;  // a tap-disabled notification
    bool plainKeyDown = false; // a key-down the trigger can use: no Control, Option or Command,
                               // not autorepeated, not marked
    Pid target = 0;            // the process it was typed into (routed to when it came)
    long verdictAt = -1;       // transcript position of its first verdict
    Verdict verdict = Verdict::pass;
    std::vector<long> deliveries;            // transcript positions of its deliver lines
    std::vector<long> dispatches;            // dispatch-date lines printed while it was handled
    int trigger = -1;                        // the recognised trigger it is a key event of
    bool swallowedUp = false;                // the key-up a trigger left to be dropped once
    bool endsTrigger = false;                // the Enter of a recognised trigger
    int unreturned = 0;                      // copies posted into the input stream not yet back
    std::optional<Entry::Kind> postedBefore; // how a copy was posted before its own verdict
    bool passedBehind = false;     // passed, behind the helper's posts in the input stream
    bool releasedWithHold = false; // it ended a hold and was given back with it at once
    bool waited = false;           // handed over inside a post, and handled once the post was done
    // Dropped while the helper's posts into the stream were on their way to a process it could
    // not know (keys typed into none, or posts to more than one): it may be parked, not held.
    bool mayPark = false;
};

struct Trigger {
    std::array<std::size_t, 8> keys; // the steps of Q K D A T U M and Enter
};

// Withheld events posted back at one go: one flush, one replay or one re-post through the
// hardware stream.
struct Batch {
    long begin = 0;
    long end = 0; // one past its last entry
    bool hid = false;
    std::vector<std::size_t> steps;
};

class Checker {
public:
    Checker(const Scenario& run, const std::vector<Entry>& lines,
            const std::vector<std::int64_t>* refused)
        : scenario(run), transcript(lines), refusedCopies(refused) {}

    std::vector<Violation> run(Tally& tally);

private:
    const Scenario& scenario;
    const std::vector<Entry>& transcript;
    const std::vector<std::int64_t>* refusedCopies;
    std::vector<StepInfo> steps;
    std::size_t stopIndex = 0;
    double stopTime = 0;
    std::vector<Trigger> triggers;
    std::vector<Batch> batches;
    std::vector<Violation> violations;
    std::vector<std::pair<double, double>> stalls; // when the helper could not run
    std::vector<std::size_t> dispatchLines;        // where dispatch-date was printed
    std::vector<std::size_t> originalVerdicts;     // where each event's own verdict is
    Tally* tally = nullptr;

    void fail(int invariant, std::string what) {
        violations.push_back(Violation{invariant, std::move(what)});
    }
    const sim::Event& event(std::size_t step) const { return scenario.steps[step].event; }
    double at(std::size_t step) const { return typedAt(scenario.steps[step]); }
    std::string name(std::size_t step) const;
    std::string where(long position) const;
    bool handled(std::int64_t step) const {
        return step >= 0 && static_cast<std::size_t>(step) < steps.size() &&
               steps[static_cast<std::size_t>(step)].input;
    }

    void readScenarioSteps();
    std::optional<double> stallCovering(double from, double to) const;
    double longestStallIn(double from, double to) const;
    void checkRefusedSession();
    void readTranscript();
    void checkExit();
    void findTriggers();
    std::optional<Trigger> triggerEndingAt(std::size_t enter) const;
    void claimTriggerKeys(const Trigger& trigger, int index);
    void checkDeliveredOnceInOrder();
    void checkWithheldGoHome();
    void checkNothingElseLost();
    std::vector<bool> failedCopies() const;
    bool heldAtStop(std::size_t step) const;
    void checkScansRecognised();
    std::optional<std::size_t> scannerSpeedTrigger(std::size_t q) const;
    bool nothingHeldBefore(std::size_t q, const std::vector<bool>& copyFailed) const;
    void checkHoldsBounded();
    void checkModifiersReleased();
};

std::string Checker::name(std::size_t step) const {
    const sim::Event& e = event(step);
    std::string text = "step " + std::to_string(step) + " (" + std::string(typeName(e.type));
    if (e.type == types::keyDown || e.type == types::keyUp || e.type == types::flagsChanged)
        text += " " + std::to_string(e.key);
    return text + " at " + number(at(step)) + ")";
}

std::string Checker::where(long position) const {
    return "transcript line " + std::to_string(position + 1) + " (at " +
           number(transcript[static_cast<std::size_t>(position)].at) + ")";
}

void Checker::readScenarioSteps() {
    const std::size_t count = scenario.steps.size();
    steps.assign(count, StepInfo());
    stopIndex = count;
    for (std::size_t i = 0; i < count; ++i) {
        if (scenario.steps[i].kind == Step::Kind::stop) {
            stopIndex = i;
            break;
        }
    }
    // Without a stop step the parent closes standard input half a second after the last step.
    stopTime = stopIndex < count ? at(stopIndex) : (count ? scenario.steps.back().at : 0) + 0.5;
    Pid frontmost = scenario.frontmost;
    Pid panel = scenario.panel;
    double stalledUntil = 0;
    for (std::size_t i = 0; i < stopIndex; ++i) {
        const Step& step = scenario.steps[i];
        StepInfo& info = steps[i];
        // A panel takes the keyboard, not the pointer: clicks go to the application in front.
        const bool key = step.event.type == types::keyDown || step.event.type == types::keyUp ||
                         step.event.type == types::flagsChanged;
        info.target = step.target >= 0 ? step.target : key && panel != 0 ? panel : frontmost;
        if (step.kind == Step::Kind::frontmost) frontmost = step.pid;
        if (step.kind == Step::Kind::panel) panel = step.pid;
        if (step.late > 0) {
            stalls.push_back({step.at, step.at + step.late});
            stalledUntil = std::max(stalledUntil, step.at + step.late);
        }
        if (step.kind != Step::Kind::input) continue;
        const sim::Event& e = step.event;
        info.input = true;
        info.marked = e.userData == marker;
        info.tapDisabled = isTapDisabled(e.type);
        info.plainKeyDown = e.type == types::keyDown && !info.marked &&
                            (e.flags & commandFlags) == 0 && e.autorepeat == 0;
    }
    // A stop that comes while the helper cannot run is carried out once it runs again.
    stopTime = std::max(stopTime, stalledUntil);
}

// The longest the helper could not run at one go, stalls that overlap or touch counted as one,
// among those that overlap [from, to].
double Checker::longestStallIn(double from, double to) const {
    std::vector<std::pair<double, double>> sorted = stalls;
    std::sort(sorted.begin(), sorted.end());
    double longest = 0, begin = 0, end = -1;
    for (const auto& [start, finish] : sorted) {
        if (start > end) {
            begin = start;
            end = finish;
        } else {
            end = std::max(end, finish);
        }
        if (end >= from && begin <= to) longest = std::max(longest, end - begin);
    }
    return longest;
}

// The end of the time the helper could not run that overlaps [from, to]; none if it could run
// all along. Stalls less than a timer tick apart count as one: the helper got no tick between.
std::optional<double> Checker::stallCovering(double from, double to) const {
    std::vector<std::pair<double, double>> sorted = stalls;
    std::sort(sorted.begin(), sorted.end());
    std::optional<double> covering;
    double begin = 0, end = -1;
    for (const auto& [start, finish] : sorted) {
        if (start > end + tick + slack) {
            begin = start;
            end = finish;
        } else {
            end = std::max(end, finish);
        }
        if (end >= from - slack && begin <= to + slack) covering = end;
    }
    return covering;
}

// Without the permission or the tap there is no listening session: nothing may be handled.
void Checker::checkRefusedSession() {
    for (std::size_t p = 0; p < transcript.size(); ++p) {
        const Entry& entry = transcript[p];
        if (entry.kind != Entry::Kind::out && entry.kind != Entry::Kind::exit)
            fail(stopReleasesAll,
                 where(static_cast<long>(p)) + ": an event was handled although no tap was set up");
    }
    if (transcript.empty() || transcript.back().kind != Entry::Kind::exit ||
        transcript.back().status != 2)
        fail(stopReleasesAll, "a session that could not tap input did not end with status 2");
}

// Whether the posts into the stream still on their way go to a process the helper cannot know: one
// of them had none, or they do not all go to one.
bool unknownDestination(const std::vector<std::pair<std::size_t, Pid>>& out) {
    return std::any_of(out.begin(), out.end(), [&](const auto& post) {
        return post.second == 0 || post.second != out.front().second;
    });
}

void Checker::readTranscript() {
    // The helper's posts into the stream not back through the tap yet: the step and the process
    // the helper meant it for.
    std::vector<std::pair<std::size_t, Pid>> streamPostsOut;
    for (std::size_t p = 0; p < transcript.size(); ++p) {
        const long position = static_cast<long>(p);
        const Entry& entry = transcript[p];
        switch (entry.kind) {
        case Entry::Kind::out:
            if (entry.text == dispatchDateLine) {
                dispatchLines.push_back(p);
            } else if (entry.text != readyLine) {
                fail(triggersRecognised,
                     where(position) + ": unexpected line to the parent: " + entry.text);
            }
            break;
        case Entry::Kind::verdict:
            if (!handled(entry.step)) {
                const bool afterStop = entry.step >= static_cast<std::int64_t>(stopIndex) &&
                                       entry.step < static_cast<std::int64_t>(steps.size());
                fail(afterStop ? stopReleasesAll : deliveredOnceInOrder,
                     where(position) + ": a verdict on step " + std::to_string(entry.step) +
                         (afterStop ? ", which came after the stop" : ", which is no input"));
            } else {
                StepInfo& info = steps[static_cast<std::size_t>(entry.step)];
                // A copy the helper posted into the input stream, back through the tap: the
                // helper's own events pass, and an event it posted a copy of was never passed.
                if (entry.verdict == Verdict::pass && info.unreturned > 0) {
                    --info.unreturned;
                    const auto back = std::find_if(
                        streamPostsOut.begin(), streamPostsOut.end(), [&](const auto& post) {
                            return post.first == static_cast<std::size_t>(entry.step);
                        });
                    if (back != streamPostsOut.end()) streamPostsOut.erase(back);
                } else if (info.verdictAt < 0) {
                    info.verdictAt = position;
                    info.verdict = entry.verdict;
                    info.mayPark =
                        entry.verdict == Verdict::drop && unknownDestination(streamPostsOut);
                    info.passedBehind = info.postedBefore == Entry::Kind::postHID;
                    info.releasedWithHold = info.postedBefore == Entry::Kind::postProcess ||
                                            info.postedBefore == Entry::Kind::postStream;
                    originalVerdicts.push_back(p);
                    if (tally && entry.at > at(static_cast<std::size_t>(entry.step)) + slack)
                        ++tally->lateInputs;
                    if (tally && info.passedBehind) ++tally->passedBehind;
                }
            }
            break;
        case Entry::Kind::deliver:
            if (!handled(entry.step) || steps[static_cast<std::size_t>(entry.step)].tapDisabled) {
                fail(deliveredOnceInOrder, where(position) + ": process " +
                                               std::to_string(entry.pid) + " received step " +
                                               std::to_string(entry.step) +
                                               ", which is no input event of the session");
            } else {
                steps[static_cast<std::size_t>(entry.step)].deliveries.push_back(position);
            }
            break;
        case Entry::Kind::postProcess:
        case Entry::Kind::postHID:
        case Entry::Kind::postStream: {
            const bool hid = entry.kind != Entry::Kind::postProcess;
            if (entry.userData != marker)
                fail(withheldGoHomeMarked, where(position) + ": step " +
                                               std::to_string(entry.step) +
                                               " posted without the marker (userData " +
                                               std::to_string(entry.userData) + ")");
            if (!hid && entry.pid < 1)
                fail(withheldGoHomeMarked,
                     where(position) + ": step " + std::to_string(entry.step) +
                         " posted to no process (pid " + std::to_string(entry.pid) + ")");
            long end = position + 1;
            if (!hid) {
                const bool delivered =
                    p + 1 < transcript.size() && transcript[p + 1].kind == Entry::Kind::deliver &&
                    transcript[p + 1].step == entry.step && transcript[p + 1].pid == entry.pid;
                if (!delivered)
                    fail(withheldGoHomeMarked,
                         where(position) + ": step " + std::to_string(entry.step) + " posted to " +
                             std::to_string(entry.pid) + " did not arrive there");
                end = position + 2;
            }
            if (batches.empty() || batches.back().end != position || batches.back().hid != hid)
                batches.push_back(Batch{position, position, hid, {}});
            batches.back().end = end;
            if (handled(entry.step)) {
                StepInfo& info = steps[static_cast<std::size_t>(entry.step)];
                batches.back().steps.push_back(static_cast<std::size_t>(entry.step));
                if (hid) {
                    ++info.unreturned;
                    streamPostsOut.emplace_back(
                        static_cast<std::size_t>(entry.step),
                        entry.kind == Entry::Kind::postStream ? entry.pid : info.target);
                }
                if (info.verdictAt < 0 && !info.postedBefore) info.postedBefore = entry.kind;
            }
            break;
        }
        case Entry::Kind::exit:
            break;
        }
    }
    // A dispatch-date line is printed while a key-down is handled: that key-down's own verdict is
    // the next one, at the same moment (copies coming back through the tap may come in between).
    // Where the host hands the helper input from inside its posts, the Enter may instead be one
    // that waited for a post to end: dropped while it waited, and handled later in the same call.
    for (const std::size_t line : dispatchLines) {
        const auto next = std::upper_bound(originalVerdicts.begin(), originalVerdicts.end(), line);
        std::optional<std::size_t> enter;
        // The same call: no time passes while the helper handles an event.
        if (next != originalVerdicts.end() && transcript[*next].at == transcript[line].at)
            enter = transcript[*next].step;
        // An Enter that completed a trigger was swallowed: one delivered anywhere is not it.
        const bool isEnter =
            enter && steps[*enter].plainKeyDown && steps[*enter].deliveries.empty() &&
            triggerPosition(event(*enter).key) == enterPosition &&
            (!scenario.reentrant || (triggerEndingAt(*enter) && steps[*enter].dispatches.empty()));
        if (!isEnter && scenario.reentrant) {
            for (auto before = std::make_reverse_iterator(next); before != originalVerdicts.rend();
                 ++before) {
                const std::size_t step = static_cast<std::size_t>(transcript[*before].step);
                const StepInfo& info = steps[step];
                if (info.plainKeyDown && triggerPosition(event(step).key) == enterPosition &&
                    info.verdict == Verdict::drop && info.dispatches.empty() &&
                    info.deliveries.empty() && triggerEndingAt(step)) {
                    enter = step;
                    steps[step].waited = true;
                    break;
                }
            }
        }
        if (!enter) {
            fail(triggersRecognised,
                 where(static_cast<long>(line)) + ": dispatch-date printed while no key was typed");
            continue;
        }
        steps[*enter].dispatches.push_back(static_cast<long>(line));
    }
}

void Checker::checkExit() {
    long exits = 0;
    for (const Entry& entry : transcript)
        exits += entry.kind == Entry::Kind::exit;
    if (exits != 1 || transcript.back().kind != Entry::Kind::exit) {
        fail(stopReleasesAll, "the transcript does not end with the one exit line");
        return;
    }
    const Entry& exit = transcript.back();
    if (exit.status != 0)
        fail(stopReleasesAll, "the session ended with status " + std::to_string(exit.status));
    if (exit.at != stopTime)
        fail(stopReleasesAll,
             "the session ended at " + number(exit.at) + ", the stop came at " + number(stopTime));
}

// The eight key-downs a recognised trigger consists of, found from its Enter backwards; none if
// what was typed before the Enter is no trigger.
std::optional<Trigger> Checker::triggerEndingAt(std::size_t enter) const {
    Trigger trigger{};
    trigger.keys[enterPosition] = enter;
    int wanted = enterPosition - 1;
    for (std::size_t j = enter; j-- > 0 && wanted >= 0;) {
        const StepInfo& info = steps[j];
        if (!info.input || info.marked) continue;
        // A click or a disabled tap in between ends any trigger in progress.
        if (info.tapDisabled || isPointer(event(j).type)) return std::nullopt;
        if (info.plainKeyDown) trigger.keys[static_cast<std::size_t>(wanted--)] = j;
    }
    if (wanted >= 0) return std::nullopt;
    for (std::size_t k = 0; k < trigger.keys.size(); ++k) {
        if (triggerPosition(event(trigger.keys[k]).key) != static_cast<int>(k)) return std::nullopt;
        if (k > 0 && at(trigger.keys[k]) - at(trigger.keys[k - 1]) > gap) return std::nullopt;
    }
    return trigger;
}

void Checker::findTriggers() {
    for (std::size_t r = 0; r < stopIndex; ++r) {
        StepInfo& info = steps[r];
        if (info.dispatches.empty()) continue;
        if (info.dispatches.size() > 1)
            fail(triggersRecognised, "dispatch-date printed " +
                                         std::to_string(info.dispatches.size()) +
                                         " times for the trigger ending at " + name(r));
        const bool enter = (info.verdictAt > info.dispatches.front() || info.waited) &&
                           info.plainKeyDown && triggerPosition(event(r).key) == enterPosition;
        const std::optional<Trigger> trigger = enter ? triggerEndingAt(r) : std::nullopt;
        if (!trigger) {
            fail(triggersRecognised, "dispatch-date printed at " + name(r) +
                                         ", which does not end a trigger typed in time");
            continue;
        }
        info.endsTrigger = true;
        triggers.push_back(*trigger);
        claimTriggerKeys(*trigger, static_cast<int>(triggers.size() - 1));
    }
    if (tally) tally->triggers += static_cast<long>(triggers.size());
}

// The key events of a recognised trigger are swallowed: its key-downs and the key-ups that came
// while it was typed. A key still down when it completed has its next key-up dropped once.
void Checker::claimTriggerKeys(const Trigger& trigger, int index) {
    const std::size_t first = trigger.keys.front();
    const std::size_t enter = trigger.keys.back();
    for (std::size_t j = first; j <= enter; ++j) {
        StepInfo& info = steps[j];
        if (!info.input || info.marked) continue;
        const EventType type = event(j).type;
        if (!info.plainKeyDown && type != types::keyUp) continue;
        info.trigger = index;
        for (const long delivery : info.deliveries)
            fail(triggersRecognised, name(j) + " of the trigger ending at " + name(enter) +
                                         " reached process " +
                                         std::to_string(transcript[delivery].pid));
    }
    for (const std::size_t down : trigger.keys) {
        const std::int64_t key = event(down).key;
        bool released = false;
        for (std::size_t j = down + 1; j <= enter && !released; ++j)
            released = steps[j].input && !steps[j].marked && event(j).type == types::keyUp &&
                       event(j).key == key;
        if (released) continue;
        for (std::size_t j = enter + 1; j < stopIndex; ++j) {
            if (steps[j].input && !steps[j].marked && event(j).type == types::keyUp &&
                event(j).key == key) {
                steps[j].swallowedUp = true;
                break;
            }
        }
    }
}

void Checker::checkDeliveredOnceInOrder() {
    for (std::size_t i = 0; i < stopIndex; ++i)
        if (steps[i].deliveries.size() > 1)
            fail(deliveredOnceInOrder, name(i) + " was delivered " +
                                           std::to_string(steps[i].deliveries.size()) + " times");
    // Each process receives the person's events in the order they were typed. An event that
    // could not be copied to go behind the helper's posts passes at once, and may overtake them;
    // one typed while no process had the keyboard goes wherever the keyboard goes when it is
    // given back, in no order promised among that process's own.
    const std::vector<bool> copyFailed = failedCopies();
    std::vector<std::pair<Pid, std::int64_t>> lastReceived;
    for (std::size_t p = 0; p < transcript.size(); ++p) {
        const Entry& entry = transcript[p];
        if (entry.kind != Entry::Kind::deliver || !handled(entry.step)) continue;
        const StepInfo& info = steps[static_cast<std::size_t>(entry.step)];
        if (info.marked || info.target == 0) continue;
        if (copyFailed[static_cast<std::size_t>(entry.step)]) continue;
        auto last = std::find_if(lastReceived.begin(), lastReceived.end(),
                                 [&](const auto& seen) { return seen.first == entry.pid; });
        if (last == lastReceived.end()) {
            lastReceived.emplace_back(entry.pid, entry.step);
            continue;
        }
        if (entry.step <= last->second)
            fail(deliveredOnceInOrder, where(static_cast<long>(p)) + ": process " +
                                           std::to_string(entry.pid) + " received " +
                                           name(static_cast<std::size_t>(entry.step)) + " after " +
                                           name(static_cast<std::size_t>(last->second)));
        last->second = std::max(last->second, entry.step);
    }
}

// Withheld events go back to the process that was frontmost when their hold began (and in which
// they were typed: a hold ends when another application comes to the front), marked.
// Withheld events go back to the process they were typed into, which was the one whose events the
// hold kept (a hold ends when an event is meant for another process), marked. So do events passed
// behind the helper's posts. Events typed while no process had the keyboard have no home: they go
// back into the input stream, to whatever has the keyboard then.
void Checker::checkWithheldGoHome() {
    for (const Batch& batch : batches) {
        const bool releasesHold =
            std::any_of(batch.steps.begin(), batch.steps.end(),
                        [&](std::size_t step) { return !steps[step].passedBehind; });
        if (releasesHold && tally) ++tally->releases;
        for (const std::size_t step : batch.steps) {
            const Pid home = steps[step].target;
            for (const long delivery : steps[step].deliveries) {
                const Pid pid = transcript[static_cast<std::size_t>(delivery)].pid;
                if (delivery > batch.begin && pid != home && home != 0)
                    fail(withheldGoHomeMarked, name(step) + ", typed into process " +
                                                   std::to_string(home) + " and posted back at " +
                                                   where(batch.begin) + ", went to process " +
                                                   std::to_string(pid));
            }
        }
    }
    // A withheld event reaches its process only through one of the helper's posts, made before.
    for (std::size_t i = 0; i < stopIndex; ++i) {
        const StepInfo& info = steps[i];
        if (!info.input || info.verdictAt < 0 || info.verdict != Verdict::drop) continue;
        for (const long delivery : info.deliveries) {
            const bool posted = std::any_of(batches.begin(), batches.end(), [&](const Batch& b) {
                return b.begin < delivery &&
                       std::find(b.steps.begin(), b.steps.end(), i) != b.steps.end();
            });
            if (!posted)
                fail(withheldGoHomeMarked,
                     name(i) + " was withheld, yet reached process " +
                         std::to_string(transcript[static_cast<std::size_t>(delivery)].pid) +
                         " without being posted back at " + where(delivery));
        }
    }
}

// Whether a lost event may still have been held when the stop came: nothing the person typed after
// it was let through, and the last withheld key-down was recent enough for its hold to be alive.
bool Checker::heldAtStop(std::size_t step) const {
    std::optional<std::size_t> lastKeyDown;
    for (std::size_t j = 0; j < stopIndex; ++j) {
        const StepInfo& info = steps[j];
        if (!info.input || info.marked) continue;
        if (j > step && (info.tapDisabled || info.verdict == Verdict::pass)) return false;
        if (event(j).type == types::keyDown && info.verdict == Verdict::drop) lastKeyDown = j;
    }
    return lastKeyDown && stopTime <= at(*lastKeyDown) + gap + tick + slack;
}

// The events whose copies failed. The helper copies each event it withholds once, when it
// withholds it (a key-up dropped once after a trigger is not withheld), and a failCopies step makes
// the next that-many copies fail, replacing what was left of the one before: so the copies that
// failed are those of the next that-many events withheld after the step.
std::vector<bool> Checker::failedCopies() const {
    std::vector<bool> failed(steps.size(), false);
    if (refusedCopies) {
        for (const std::int64_t step : *refusedCopies)
            if (handled(step)) failed[static_cast<std::size_t>(step)] = true;
        return failed;
    }
    int remaining = 0;
    for (std::size_t i = 0; i < stopIndex; ++i) {
        const Step& step = scenario.steps[i];
        if (step.kind == Step::Kind::failCopies) remaining = step.count;
        const StepInfo& info = steps[i];
        if (!info.input || info.marked || info.tapDisabled || info.swallowedUp ||
            info.verdictAt < 0 || info.verdict != Verdict::drop || remaining == 0)
            continue;
        failed[i] = true;
        --remaining;
    }
    return failed;
}

void Checker::checkNothingElseLost() {
    const std::vector<bool> copyFailed = failedCopies();
    for (std::size_t i = 0; i < stopIndex; ++i) {
        const StepInfo& info = steps[i];
        if (!info.input || info.tapDisabled) continue;
        if (tally) ++tally->inputs;
        if (!info.deliveries.empty()) {
            if (tally) ++tally->delivered;
            continue;
        }
        if (info.verdictAt < 0) {
            fail(nothingElseLost, name(i) + " never reached the filter, nor its process");
            continue;
        }
        if (info.marked) {
            fail(nothingElseLost, name(i) + " carried the marker but was not delivered");
            continue;
        }
        if (info.verdict == Verdict::pass) {
            fail(nothingElseLost, name(i) + " was passed but never delivered");
            continue;
        }
        long* excuse = nullptr;
        if (info.trigger >= 0) {
            excuse = tally ? &tally->discarded : nullptr;
        } else if (info.swallowedUp) {
            excuse = tally ? &tally->swallowedUps : nullptr;
        } else if (copyFailed[i]) {
            excuse = tally ? &tally->lostToCopies : nullptr;
        } else {
            fail(nothingElseLost, name(i) + " was dropped and never delivered");
            if (heldAtStop(i))
                fail(stopReleasesAll,
                     name(i) + " was still withheld when the stop came and was not released");
            continue;
        }
        if (excuse) ++*excuse;
    }
}

// The steps from `q` on, if they are a trigger typed at scanner speed into one application with
// nothing else in between, however late the helper is handed them: the letters and Enter in order,
// each at most `gap` after the one before, with only their key-ups, Shift or Caps Lock changes,
// events that carry the marker and failing copies around them. Returns the Enter's step.
std::optional<std::size_t> Checker::scannerSpeedTrigger(std::size_t q) const {
    const Pid app = steps[q].target;
    int next = 1;
    std::size_t last = q;
    std::size_t events = 1;
    for (std::size_t j = q + 1; j < stopIndex; ++j) {
        const Step& step = scenario.steps[j];
        const StepInfo& info = steps[j];
        // Failing copies, a helper kept from running, and windows coming and going around the
        // scan while it goes on into the same application change nothing.
        if (step.kind == Step::Kind::failCopies || step.kind == Step::Kind::late ||
            step.kind == Step::Kind::frontmost || step.kind == Step::Kind::panel)
            continue;
        if (!info.input) return std::nullopt;
        if (info.marked) continue;
        if (info.target != app) return std::nullopt;
        if (++events > longestScan) return std::nullopt;
        const sim::Event& e = step.event;
        if (e.type == types::keyUp) continue;
        if (e.type == types::flagsChanged && (e.flags & commandFlags) == 0) continue;
        if (!info.plainKeyDown || triggerPosition(e.key) != next) return std::nullopt;
        if (at(j) - at(last) > gap) return std::nullopt;
        if (next == enterPosition) return j;
        last = j;
        ++next;
    }
    return std::nullopt;
}

// Whether nothing can have been held when step `q` came: the person's last event before it was
// let through, ended a trigger or a hold (tap disabled), or came longer ago than any hold lasts
// after its last key; key-ups dropped once after a trigger do not count.
bool Checker::nothingHeldBefore(std::size_t q, const std::vector<bool>& copyFailed) const {
    for (std::size_t j = q; j-- > 0;) {
        const StepInfo& info = steps[j];
        if (!info.input || info.marked) continue;
        if (info.tapDisabled || at(q) - at(j) > gap + tick + slack) return true;
        // An event that could not be copied to wait passes whatever is held.
        if (copyFailed[j]) return false;
        if (info.verdict == Verdict::pass || info.passedBehind || info.releasedWithHold ||
            info.endsTrigger)
            return true;
        if (!info.swallowedUp) return false;
    }
    return true;
}

void Checker::checkScansRecognised() {
    const std::vector<bool> copyFailed = failedCopies();
    for (std::size_t q = 0; q < stopIndex; ++q) {
        // A scan typed into no process goes wherever the keyboard goes next: no promise there.
        if (!steps[q].plainKeyDown || event(q).key != qKey || steps[q].target == 0) continue;
        const std::optional<std::size_t> enter = scannerSpeedTrigger(q);
        if (!enter || !nothingHeldBefore(q, copyFailed)) continue;
        // Kept from running for longer than a host lets a tap take, the helper finds its keys
        // passed without it: a scan then is outside the promise. So is one whose keys the system
        // could not copy to wait for a post to end: such a key passes at once.
        if (longestStallIn(at(q), at(*enter)) > longestLateness) continue;
        if (std::any_of(copyFailed.begin() + static_cast<std::ptrdiff_t>(q),
                        copyFailed.begin() + static_cast<std::ptrdiff_t>(*enter) + 1,
                        [](bool failed) { return failed; }) &&
            scenario.reentrant)
            continue;
        if (tally) ++tally->guaranteed;
        if (!steps[*enter].endsTrigger)
            fail(triggersRecognised, "the trigger typed at scanner speed from " + name(q) + " to " +
                                         name(*enter) + " was not recognised");
    }
}

void Checker::checkHoldsBounded() {
    // A hold lasts at most until its last accepted key-down plus `gap` and one timer tick; or,
    // where the helper could not run meanwhile, until one tick after it ran again. Every key-down
    // the hold accepted was dropped before the release, so the latest such key-down is no
    // earlier than the last accepted one.
    std::optional<std::size_t> lastDropped;
    std::size_t nextBatch = 0;
    // An event kept leaves when it is posted back (or, failing that, delivered).
    const auto leaves = [&](std::size_t i) {
        const StepInfo& info = steps[i];
        std::optional<long> left;
        for (const Batch& batch : batches)
            if (batch.begin > info.verdictAt &&
                std::find(batch.steps.begin(), batch.steps.end(), i) != batch.steps.end()) {
                left = batch.begin;
                break;
            }
        for (const long delivery : info.deliveries)
            if (!left && delivery > info.verdictAt) left = delivery;
        return left;
    };
    // Events the helper parked are not in a hold: dropped while its posts were on their way to a
    // process it could not know, or while events parked before them still waited. (A hold begun
    // then is not told apart from them.)
    std::vector<bool> parked(steps.size(), false);
    std::vector<long> parkedChange(transcript.size() + 1, 0);
    long parkedNow = 0;
    std::size_t counted = 0;
    for (const std::size_t p : originalVerdicts) {
        while (counted <= p)
            parkedNow += parkedChange[counted++];
        const auto step = static_cast<std::size_t>(transcript[p].step);
        if (step >= stopIndex || steps[step].verdict != Verdict::drop ||
            (!steps[step].mayPark && parkedNow == 0))
            continue;
        parked[step] = true;
        const std::optional<long> left = leaves(step);
        if (!left) continue;
        ++parkedNow;
        --parkedChange[static_cast<std::size_t>(*left)];
        // It goes once the posts are back, by the next tick; posts that never come back are given
        // up a second after they were made; a helper that cannot run meanwhile, as long after it
        // ran again. Events parked behind posts to different processes go one process a tick, so
        // each time the helper is kept from running before they are due puts them off again.
        const double parkedAt = transcript[p].at;
        const double released = transcript[static_cast<std::size_t>(*left)].at;
        const double allowance = longestLateness + 2 * tick + slack;
        double due = parkedAt + allowance;
        for (std::optional<double> ran = stallCovering(parkedAt, due);
             ran && *ran + allowance > due; ran = stallCovering(parkedAt, due))
            due = *ran + allowance;
        if (released > due)
            fail(holdsBounded, name(step) + ", parked at " + number(parkedAt) +
                                   ", was given back only at " + number(released));
    }
    std::vector<long> pendingChange(transcript.size() + 1, 0);
    for (std::size_t i = 0; i < stopIndex; ++i) {
        const StepInfo& info = steps[i];
        // An event posted in the very call that dropped it was never kept.
        if (!info.input || info.verdictAt < 0 || info.verdict != Verdict::drop ||
            info.postedBefore || parked[i])
            continue;
        const std::optional<long> left = leaves(i);
        if (!left) continue;
        ++pendingChange[static_cast<std::size_t>(info.verdictAt)];
        --pendingChange[static_cast<std::size_t>(*left)];
    }
    long pending = 0;
    bool overfull = false;
    for (std::size_t p = 0; p < transcript.size(); ++p) {
        const long position = static_cast<long>(p);
        while (nextBatch < batches.size() && batches[nextBatch].begin == position) {
            const Batch& batch = batches[nextBatch++];
            // Only a batch with events withheld before it releases a hold; the others pass events
            // behind the helper's posts, or give back the key that ended a hold with it.
            const bool releasesHold =
                std::any_of(batch.steps.begin(), batch.steps.end(), [&](std::size_t step) {
                    return steps[step].verdictAt >= 0 && steps[step].verdictAt < position &&
                           !parked[step];
                });
            if (!releasesHold) continue;
            const double released = transcript[p].at;
            if (!lastDropped) {
                fail(holdsBounded, where(position) + ": events posted back with no key held");
                continue;
            }
            // The helper could not run when the hold was due to end: it ends by the first tick
            // after the helper ran again.
            const double lastKey = at(*lastDropped);
            // Events another program held up on their way to the tap come later than they were
            // typed: the hold waits for those typed before it would have ended (by the tick after
            // it was due, or, the helper kept from running then, by the tick after it ran again),
            // up to the first of the person's typed too late for it that ends it when it comes (a
            // key-up owed to a completed trigger does not).
            double due = lastKey + gap;
            const auto wouldEnd = [&] {
                const std::optional<double> ran = stallCovering(lastKey, due + tick);
                return std::max(due, ran.value_or(due)) + tick;
            };
            for (std::size_t j = *lastDropped; j < stopIndex; ++j) {
                if (!steps[j].input) continue;
                const bool inTime = at(j) <= lastKey + gap + slack;
                if (!inTime && (scenario.steps[j].typed < 0 || at(j) > wouldEnd() + slack)) {
                    if (steps[j].marked) continue; // not the person's: it passes, the hold waits on
                    break;
                }
                due = std::max(due, scenario.steps[j].at);
                if (!inTime && !steps[j].marked && !steps[j].swallowedUp) break;
            }
            const std::optional<double> ran = stallCovering(lastKey, due + tick);
            if (released > due + tick + slack && !(ran && released <= *ran + tick + slack))
                fail(holdsBounded, where(position) + ": a hold released at " + number(released) +
                                       ", though its last key came at " + number(lastKey));
        }
        pending += pendingChange[p];
        const Entry& entry = transcript[p];
        if (entry.kind != Entry::Kind::verdict || !handled(entry.step)) continue;
        const std::size_t step = static_cast<std::size_t>(entry.step);
        const StepInfo& info = steps[step];
        if (info.verdictAt != position || info.marked || event(step).type != types::keyDown)
            continue;
        // The latest typed, not the latest handled: a key that waited for a post to end is
        // handled after keys typed later.
        if (info.verdict == Verdict::drop && !info.passedBehind &&
            (!lastDropped || at(step) > at(*lastDropped)))
            lastDropped = step;
        // Every event withheld and not yet posted back is in the hold. (Where the host hands the
        // helper input from inside its posts, events waiting for a post to end are dropped too:
        // the hold's size is not told apart from theirs there.)
        if (!overfull && !scenario.reentrant && pending > static_cast<long>(heldAfterKeyDown)) {
            fail(holdsBounded, std::to_string(pending) + " events held after " + name(step));
            overfull = true;
        }
    }
}

// The flag a modifier key's own events carry while it is down; 0 for other keys. Caps Lock's flag
// says whether it is on, not whether it is held, so it is left out.
EventFlags modifierFlag(std::int64_t key) {
    switch (key) {
    case 56: // Shift
    case 60: // right Shift
        return 0x20000;
    case 59: // Control
    case 62: // right Control
        return 0x40000;
    case 58: // Option
    case 61: // right Option
        return 0x80000;
    case 55: // Command
    case 54: // right Command
        return 0x100000;
    default:
        return 0;
    }
}

// A modifier press never reaches an application without its release: when the person's next
// change of that key was typed into the same application, the application gets it after the
// press. (A release typed into another application, after a switch, goes there, as it would
// without the helper.) A release whose copy failed is lost like any other such event.
void Checker::checkModifiersReleased() {
    const std::vector<bool> copyFailed = failedCopies();
    const auto isModifierChange = [&](std::size_t step) {
        return steps[step].input && !steps[step].marked &&
               event(step).type == types::flagsChanged && modifierFlag(event(step).key) != 0;
    };
    for (std::size_t p = 0; p < transcript.size(); ++p) {
        const Entry& entry = transcript[p];
        if (entry.kind != Entry::Kind::deliver || !handled(entry.step) || entry.pid == 0) continue;
        const std::size_t press = static_cast<std::size_t>(entry.step);
        if (!isModifierChange(press) || (event(press).flags & modifierFlag(event(press).key)) == 0)
            continue;
        std::optional<std::size_t> next;
        for (std::size_t j = press + 1; j < stopIndex && !next; ++j)
            if (isModifierChange(j) && event(j).key == event(press).key) next = j;
        if (!next || steps[*next].target != entry.pid || copyFailed[*next]) continue;
        const bool released = std::any_of(
            steps[*next].deliveries.begin(), steps[*next].deliveries.end(), [&](long delivery) {
                return delivery > static_cast<long>(p) &&
                       transcript[static_cast<std::size_t>(delivery)].pid == entry.pid;
            });
        if (!released)
            fail(modifiersReleased, "process " + std::to_string(entry.pid) + " got " + name(press) +
                                        " but not after it its release, " + name(*next));
    }
}

std::vector<Violation> Checker::run(Tally& sums) {
    tally = &sums;
    readScenarioSteps();
    if (!scenario.trusted || !scenario.tap || !scenario.source) {
        checkRefusedSession();
        return std::move(violations);
    }
    readTranscript();
    if (transcript.empty()) {
        fail(stopReleasesAll, "the transcript is empty");
        return std::move(violations);
    }
    checkExit();
    findTriggers();
    checkDeliveredOnceInOrder();
    checkWithheldGoHome();
    checkNothingElseLost();
    checkScansRecognised();
    checkHoldsBounded();
    checkModifiersReleased();
    return std::move(violations);
}

} // namespace

void Tally::add(const Tally& other) {
    inputs += other.inputs;
    delivered += other.delivered;
    discarded += other.discarded;
    triggers += other.triggers;
    guaranteed += other.guaranteed;
    releases += other.releases;
    lostToCopies += other.lostToCopies;
    lateInputs += other.lateInputs;
    passedBehind += other.passedBehind;
    swallowedUps += other.swallowedUps;
}

std::vector<Violation> checkSession(const Scenario& scenario, const std::vector<Entry>& transcript,
                                    Tally* tally, const std::vector<std::int64_t>* refusedCopies) {
    Tally local;
    std::vector<Violation> violations = Checker(scenario, transcript, refusedCopies).run(local);
    if (tally) tally->add(local);
    return violations;
}

bool violates(const std::vector<Violation>& violations, int invariant) {
    return std::any_of(violations.begin(), violations.end(),
                       [&](const Violation& v) { return v.invariant == invariant; });
}

std::string describe(const std::vector<Violation>& violations) {
    std::string text;
    for (const Violation& v : violations)
        text += "invariant " + std::to_string(v.invariant) + ": " + v.what + "\n";
    return text;
}

} // namespace qk::soak
