// A diagnostic of the facts the helper's routing of keys on macOS relies on, printed for a person
// to read (docs/replays-on-macos.md says what each one confirms or refutes). Keys are typed, as
// from the hardware, into a window whose application is in front; into a non-activating panel of
// another application while the window's application stays in front; and into another window
// right after its application is brought to the front. For each key event it prints what an
// active tap at the session point and one at the annotated point read in field 40
// (kCGEventTargetUnixProcessID), against the process whose window received the key and
// NSWorkspace's frontmost application; and, for each key, the unit its stamp is in and how far
// the HID system's record of it is from its stamp, the two readings the helper's eventTime and
// inputSince take.
//
// It passes whatever the facts are. It fails only where it cannot run at all: no window server
// session, no Accessibility or PostEvent access for the process running it, a tap or a window
// that cannot be made, or keys typed into an ordinary window in front that never arrive there or
// that neither tap sees.
#include <gtest/gtest.h>

#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mach/mach_time.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/sysctl.h>
#include <vector>

#include "sim/key_names.h"
#include "tests/live/record_text.h"
#include "tests/mac/live/child.h"
#include "tests/mac/live/input.h"
#include "tests/mac/live/route_taps.h"

namespace qk::live {
namespace {

constexpr double startSeconds = 60;  // a program starting, on a cold and busy machine
constexpr double arriveSeconds = 10; // keys arriving where they go
constexpr double typingInterval = 0.05;

struct Target {
    std::string name;
    Child process;
    pid_t pid = 0;
    Point title;
};

// Why this Mac cannot run the diagnostic, or empty if it can.
std::string whyNotHere() {
    CFDictionaryRef session = CGSessionCopyCurrentDictionary();
    if (!session) return "no login session with a window server here";
    CFRelease(session);
    if (!AXIsProcessTrusted())
        return "the process running the tests is not trusted for Accessibility, so its taps "
               "cannot see the keyboard";
    if (!CGPreflightPostEventAccess())
        return "the process running the tests may not post events (PostEvent access)";
    return {};
}

// NSWorkspace's frontmost application, as the helper reads it. Its value follows notifications
// handled on the main run loop, which this thread runs for a moment first.
pid_t frontmostNow() {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.2, false);
    @autoreleasepool {
        NSRunningApplication* app = [[NSWorkspace sharedWorkspace] frontmostApplication];
        return app ? app.processIdentifier : 0;
    }
}

// Whether this process runs translated by Rosetta: the timebase it is told is then 1/1.
bool translated() {
    int value = 0;
    std::size_t size = sizeof value;
    return sysctlbyname("sysctl.proc_translated", &value, &size, nullptr, 0) == 0 && value == 1;
}

// The letter a key code types, by the key names of the scenarios ("A" for kVK_ANSI_A).
std::string letterOf(std::int64_t code) {
    const std::string_view name = nameOfKey(static_cast<KeyCode>(code));
    return name.size() == 1 ? std::string(1, static_cast<char>(std::tolower(name[0])))
                            : std::string(name);
}

class RoutingFacts {
public:
    void run() {
        const std::string why = whyNotHere();
        if (!why.empty()) {
            ADD_FAILURE() << "the diagnostic cannot run on this Mac: " << why;
            return;
        }
        std::string error;
        if (!taps.start(error)) {
            ADD_FAILURE() << "the diagnostic cannot run: " << error;
            return;
        }
        printClock();
        Target* main = startTarget("main", "window", 40, 140);
        Target* other = startTarget("other", "window", 370, 140);
        if (!main || !other) return;
        if (!bringToFront(*main)) {
            ADD_FAILURE() << "the diagnostic cannot run: the main window did not come to the front";
            return;
        }
        if (!typeInto("in a window whose application is in front", "ab", *main, true)) return;

        Target* panel = startTarget("panel", "panel", 700, 140);
        if (!panel) return;
        if (ask(*panel, "front") != "front 1") {
            report("in a non-activating panel: not run, the panel did not take the key focus");
        } else {
            typeInto("in a non-activating panel of another application, main in front", "cd",
                     *panel, false);
        }
        panel->process.writeLine("quit");
        static_cast<void>(panel->process.waitForExit(arriveSeconds));
        panel->pid = 0;

        if (!bringToFront(*main)) {
            report("right after an application switch: not run, main did not come back to the "
                   "front");
        } else {
            switchAndType(*main, *other);
        }
        printSummary();
        for (Target& target : targets)
            if (target.pid != 0) target.process.writeLine("quit");
    }

private:
    Target* startTarget(const std::string& name, const char* kind, int left, int top) {
        Target& target = targets.emplace_back();
        target.name = name;
        std::string error;
        if (!target.process.start(
                {QKSCAN_MAC_TARGET, kind, std::to_string(left), std::to_string(top)}, error)) {
            ADD_FAILURE() << "the diagnostic cannot run: the " << name << " window: " << error;
            return nullptr;
        }
        const std::optional<std::string> ready = target.process.readLine(startSeconds);
        int pid = 0;
        double x = 0, y = 0;
        if (!ready || std::sscanf(ready->c_str(), "ready %d %lf %lf %lf %lf", &pid, &x, &y,
                                  &target.title.x, &target.title.y) != 5) {
            ADD_FAILURE() << "the diagnostic cannot run: the " << name
                          << " window did not come up: " << ready.value_or("(nothing)");
            return nullptr;
        }
        target.pid = pid;
        return &target;
    }

    std::string ask(Target& target, const std::string& command) {
        target.process.writeLine(command);
        return target.process.readLine(startSeconds).value_or("");
    }

    // As the live cases do: asked of its application, or by a click in its title bar.
    bool bringToFront(Target& target) {
        if (ask(target, "front") == "front 1") return true;
        if (!click(target.title)) return false;
        const double deadline = now() + arriveSeconds;
        while (now() < deadline) {
            if (ask(target, "state") == "state 1 1") return true;
            pauseUntil(now() + 0.05);
        }
        return false;
    }

    std::string receivedBy(Target& target) {
        const std::string line = ask(target, "received");
        return line.rfind("received ", 0) == 0 ? unescapedRecord(line.substr(9)) : std::string();
    }

    // Which window each letter of `typed` reached, once all have arrived somewhere or the time is
    // up; letters that arrived nowhere are missing from the map.
    std::map<char, std::string> whereTheyWent(const std::string& typed) {
        std::map<char, std::string> where;
        const double deadline = now() + arriveSeconds;
        for (;;) {
            where.clear();
            for (Target& target : targets) {
                if (target.pid == 0) continue;
                for (const char c : receivedBy(target))
                    if (typed.find(c) != std::string::npos) where[c] = target.name;
            }
            if (where.size() == typed.size() || now() > deadline) return where;
            pauseUntil(now() + 0.05);
        }
    }

    // Waits until both taps have seen a key-up for each letter of `typed`, or the time is up.
    std::vector<SeenKey> keysSeen(std::size_t from, const std::string& typed) {
        const double deadline = now() + arriveSeconds;
        for (;;) {
            std::vector<SeenKey> keys = taps.since(from);
            std::erase_if(keys, [&](const SeenKey& key) {
                const std::string letter = letterOf(key.key);
                return letter.size() != 1 || typed.find(letter) == std::string::npos;
            });
            const auto ups = std::count_if(keys.begin(), keys.end(),
                                           [](const SeenKey& key) { return !key.down; });
            if (static_cast<std::size_t>(ups) >= 2 * typed.size() || now() > deadline) return keys;
            pauseUntil(now() + 0.05);
        }
    }

    // Types `typed` at a person's pace into `into` (already with the key focus) and reports.
    // In an ordinary window in front (`mustArrive`) keys that never arrive mean the test cannot
    // run.
    bool typeInto(const std::string& where, const std::string& typed, Target& into,
                  bool mustArrive) {
        const pid_t frontBefore = frontmostNow();
        const std::size_t from = taps.count();
        if (!typeText(typed, typingInterval)) {
            ADD_FAILURE() << "the diagnostic cannot run: keys cannot be posted";
            return false;
        }
        const std::map<char, std::string> went = whereTheyWent(typed);
        const std::vector<SeenKey> keys = keysSeen(from, typed);
        const pid_t frontAfter = frontmostNow();
        printPhase(where, typed, went, keys, frontBefore, frontAfter, into.name);
        if (mustArrive && went.size() != typed.size()) {
            ADD_FAILURE() << "the diagnostic cannot run: keys typed into the " << into.name
                          << " window in front did not all arrive there";
            return false;
        }
        // Keys that arrive, unseen by taps made with the keyboard's events: nothing can be learned.
        if (mustArrive && keys.empty()) {
            ADD_FAILURE() << "the diagnostic cannot run: neither tap saw the keys typed into the "
                          << into.name << " window (Secure Event Input on?)";
            return false;
        }
        return true;
    }

    // Offers the front to `other`, asks it to come to the front and types at once, without
    // waiting for it to be there: the keys go wherever the system sends them at that moment.
    void switchAndType(Target& main, Target& other) {
        const std::string typed = "ef";
        ask(main, "yield " + std::to_string(other.pid));
        const pid_t frontBefore = frontmostNow();
        const std::size_t from = taps.count();
        other.process.writeLine("front");
        const double asked = now();
        const bool posted = typeText(typed, 0);
        const double typedAt = now();
        const std::string answer = other.process.readLine(startSeconds).value_or("");
        const std::map<char, std::string> went = whereTheyWent(typed);
        const std::vector<SeenKey> keys = keysSeen(from, typed);
        const pid_t frontAfter = frontmostNow();
        char timing[160];
        std::snprintf(timing, sizeof timing,
                      "right after an application switch (keys posted %.1f ms after other was "
                      "asked to the front; it answered \"%s\")",
                      (typedAt - asked) * 1e3, answer.c_str());
        if (!posted) {
            report(std::string(timing) + ": keys could not be posted");
            return;
        }
        printPhase(timing, typed, went, keys, frontBefore, frontAfter, "other");
    }

    std::string whose(std::int64_t pid) const {
        if (pid == 0) return "0 (none)";
        if (pid == getpid()) return std::to_string(pid) + " (this test)";
        for (const Target& target : targets)
            if (target.pid == pid) return std::to_string(pid) + " (" + target.name + ")";
        return std::to_string(pid) + " (another process)";
    }

    pid_t pidOf(const std::string& name) const {
        for (const Target& target : targets)
            if (target.name == name) return target.pid;
        return 0;
    }

    void report(const std::string& line) {
        std::printf("[routing facts] %s\n", line.c_str());
        std::fflush(stdout);
    }

    void printClock() {
        mach_timebase_info_data_t timebase{};
        mach_timebase_info(&timebase);
        char line[200];
        std::snprintf(line, sizeof line,
                      "this process: pid %d, %s, mach timebase %u/%u (%.3f ns a tick), uptime "
                      "%.3f s",
                      getpid(), translated() ? "translated by Rosetta" : "native", timebase.numer,
                      timebase.denom, static_cast<double>(timebase.numer) / timebase.denom,
                      [[NSProcessInfo processInfo] systemUptime]);
        report(line);
    }

    struct Unit {
        const char* name;
        double seconds;
    };

    // The unit (nanoseconds, this process's mach ticks, Apple silicon's native ticks) that puts
    // the key's stamp nearest the uptime the tap saw it at, as the helper's eventTime reads it.
    static Unit stampUnit(const SeenKey& key) {
        mach_timebase_info_data_t timebase{};
        mach_timebase_info(&timebase);
        const Unit units[] = {{"ns", 1e-9},
                              {"mach ticks", 1e-9 * timebase.numer / timebase.denom},
                              {"125/3 ns", 125e-9 / 3}};
        const double stamp = static_cast<double>(key.stamp);
        Unit best = units[0];
        for (const Unit& unit : units)
            if (std::fabs(key.uptime - stamp * unit.seconds) <
                std::fabs(key.uptime - stamp * best.seconds))
                best = unit;
        return best;
    }

    static double stampTime(const SeenKey& key) {
        return static_cast<double>(key.stamp) * stampUnit(key).seconds;
    }

    static std::string stampReading(const SeenKey& key) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "stamp %llu read as %s: %.2f ms before the tap saw it; the HID record of "
                      "the last key event of its kind %+.3f ms from the stamp",
                      static_cast<unsigned long long>(key.stamp), stampUnit(key).name,
                      (key.uptime - stampTime(key)) * 1e3, (key.hidRecord - stampTime(key)) * 1e3);
        return text;
    }

    void printPhase(const std::string& where, const std::string& typed,
                    const std::map<char, std::string>& went, const std::vector<SeenKey>& keys,
                    pid_t frontBefore, pid_t frontAfter, const std::string& meantFor) {
        report("--- keys \"" + typed + "\" typed " + where);
        report("NSWorkspace's frontmost application: " + whose(frontBefore) + " before, " +
               whose(frontAfter) + " after; the keys were meant for " + whose(pidOf(meantFor)));
        for (const char c : typed) {
            const auto found = went.find(c);
            const std::string receiver = found == went.end() ? "" : found->second;
            report(
                std::string("key ") + c + " arrived in " +
                (receiver.empty() ? std::string("no window of the test") : whose(pidOf(receiver))));
            for (const SeenKey& key : keys) {
                if (letterOf(key.key) != std::string(1, c)) continue;
                const pid_t received = receiver.empty() ? 0 : pidOf(receiver);
                Tally& tally = tallies[key.point];
                ++tally.keys;
                if (key.target == received && received != 0) ++tally.toReceiver;
                if (key.target == frontBefore) ++tally.toFrontmost;
                if (key.target == 0) ++tally.none;
                report(std::string("  ") + (key.down ? "down" : "up  ") + " at the " +
                       nameOf(key.point) + " tap: field 40 " + whose(key.target) + ", posted by " +
                       whose(key.source) + "; " + stampReading(key));
                if (key.point == TapPoint::annotated) {
                    recordAfterStamp.push_back(key.hidRecord - stampTime(key));
                    units.insert(stampUnit(key).name);
                }
            }
            const bool seenAtAll = std::any_of(keys.begin(), keys.end(), [&](const SeenKey& key) {
                return letterOf(key.key) == std::string(1, c);
            });
            if (!seenAtAll) report("  neither tap saw it");
        }
    }

    void printSummary() {
        report("--- summary");
        for (const TapPoint point : {TapPoint::session, TapPoint::annotated}) {
            const Tally& tally = tallies[point];
            char line[200];
            std::snprintf(line, sizeof line,
                          "the %s tap: of %d key events, field 40 named the process that "
                          "received the key for %d, the frontmost application for %d, none for %d",
                          nameOf(point), tally.keys, tally.toReceiver, tally.toFrontmost,
                          tally.none);
            report(line);
            testing::Test::RecordProperty(std::string(nameOf(point)) + "FieldFortyIsReceiver",
                                          std::to_string(tally.toReceiver) + "/" +
                                              std::to_string(tally.keys));
        }
        std::string unitNames;
        for (const std::string& unit : units)
            unitNames += (unitNames.empty() ? "" : ", ") + unit;
        report("the stamps read nearest the present as: " +
               (unitNames.empty() ? std::string("(no key seen)") : unitNames));
        if (!recordAfterStamp.empty()) {
            const auto [least, most] =
                std::minmax_element(recordAfterStamp.begin(), recordAfterStamp.end());
            char line[200];
            std::snprintf(line, sizeof line,
                          "the HID record of the last key event, less the key's stamp: from "
                          "%+.3f ms to %+.3f ms (inputSince takes up to +1 ms for the same event)",
                          *least * 1e3, *most * 1e3);
            report(line);
        }
        for (const std::string& notice : taps.notices())
            report(notice);
    }

    struct Tally {
        int keys = 0;
        int toReceiver = 0;
        int toFrontmost = 0;
        int none = 0;
    };

    RouteTaps taps;
    std::deque<Target> targets; // never moved, so that pointers to them stay valid
    std::map<TapPoint, Tally> tallies;
    std::vector<double> recordAfterStamp; // seconds, for the keys the annotated tap saw
    std::set<std::string> units;
};

// The diagnostic: it prints what this Mac does, and fails only if it cannot find out.
TEST(LiveFacts, WhereKeysAreRoutedAtTheSessionAndAnnotatedTaps) {
    RoutingFacts facts;
    facts.run();
}

} // namespace
} // namespace qk::live
