// The macOS event services (platform/mac/events.mm) on real Quartz events made in this process:
// the fields, types and flags the event filter reads (the event's target, field 40, among them),
// the marker it writes, copies and their release, the clock and the events' own times, the
// frontmost process, the trust checks and the permission probe, and what a tap is granted and in
// which state it is made. Making events needs no permission, and nothing here is posted; the taps
// made are given up at once.
#include <gtest/gtest.h>

#import <ApplicationServices/ApplicationServices.h>
#import <Foundation/Foundation.h>

#include <mach/mach_time.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "intercept/event_filter.h"
#include "intercept/hold_buffer.h"
#include "platform/events.h"

namespace qk {
namespace {

// The numbers the rest of the helper uses stand for these Quartz constants. Checked by the
// compiler against the SDK, so a wrong value never builds.
static_assert(types::leftMouseDown == kCGEventLeftMouseDown);
static_assert(types::leftMouseUp == kCGEventLeftMouseUp);
static_assert(types::rightMouseDown == kCGEventRightMouseDown);
static_assert(types::rightMouseUp == kCGEventRightMouseUp);
static_assert(types::keyDown == kCGEventKeyDown);
static_assert(types::keyUp == kCGEventKeyUp);
static_assert(types::flagsChanged == kCGEventFlagsChanged);
static_assert(types::scrollWheel == kCGEventScrollWheel);
static_assert(types::otherMouseDown == kCGEventOtherMouseDown);
static_assert(types::otherMouseUp == kCGEventOtherMouseUp);
static_assert(types::tapDisabledByTimeout == kCGEventTapDisabledByTimeout);
static_assert(types::tapDisabledByUserInput == kCGEventTapDisabledByUserInput);
static_assert(fields::autorepeat == kCGKeyboardEventAutorepeat);
static_assert(fields::keyCode == kCGKeyboardEventKeycode);
static_assert(fields::targetProcess == kCGEventTargetUnixProcessID);
static_assert(fields::sourceUserData == kCGEventSourceUserData);
static_assert(flags::control == kCGEventFlagMaskControl);
static_assert(flags::option == kCGEventFlagMaskAlternate);
static_assert(flags::command == kCGEventFlagMaskCommand);

// An event this test made (Create rule), released when it goes out of scope.
struct CFReleaser {
    void operator()(CGEventRef event) const { CFRelease(event); }
};
using Quartz = std::unique_ptr<std::remove_pointer_t<CGEventRef>, CFReleaser>;

EventRef handle(const Quartz& event) {
    return reinterpret_cast<EventRef>(event.get());
}
CGEventRef cg(EventRef event) {
    return reinterpret_cast<CGEventRef>(event);
}

constexpr CGKeyCode qKey = 12, wKey = 13, returnKey = 36, controlKey = 59; // kVK_*
constexpr CGEventFlags shiftMask = kCGEventFlagMaskShift;

Quartz key(CGKeyCode code, bool down) {
    return Quartz(CGEventCreateKeyboardEvent(nullptr, code, down));
}

// A modifier change as the system sends it: a keyboard event for the modifier key, of type
// kCGEventFlagsChanged, with the modifiers now down.
Quartz modifierChange(CGKeyCode code, CGEventFlags down) {
    Quartz event = key(code, true);
    if (event) {
        CGEventSetType(event.get(), kCGEventFlagsChanged);
        CGEventSetFlags(event.get(), down);
    }
    return event;
}

Quartz mouse(CGEventType type, CGMouseButton button) {
    return Quartz(CGEventCreateMouseEvent(nullptr, type, CGPointMake(40, 30), button));
}

Quartz scroll(int lines) {
    return Quartz(CGEventCreateScrollWheelEvent(nullptr, kCGScrollEventUnitLine, 1, lines));
}

TEST(MacEvents, KeyEventsReadBackTheirTypeAndKeyCode) {
    struct Case {
        CGKeyCode code;
        bool down;
        EventType type;
    };
    for (const Case& c : {Case{qKey, true, types::keyDown}, Case{qKey, false, types::keyUp},
                          Case{wKey, true, types::keyDown}, Case{returnKey, false, types::keyUp},
                          Case{76, true, types::keyDown}}) {
        SCOPED_TRACE(testing::Message() << "key code " << c.code << (c.down ? " down" : " up"));
        const Quartz event = key(c.code, c.down);
        ASSERT_TRUE(event);
        EXPECT_EQ(platform::eventType(handle(event)), c.type);
        EXPECT_EQ(platform::readField(handle(event), fields::keyCode), c.code);
        // Fields nobody set read as 0: a fresh key is not autorepeated and not the helper's own.
        EXPECT_EQ(platform::readField(handle(event), fields::autorepeat), 0);
        EXPECT_EQ(platform::readField(handle(event), fields::sourceUserData), 0);
    }
}

TEST(MacEvents, FieldsSetByQuartzAreReadBack) {
    const Quartz event = key(qKey, true);
    ASSERT_TRUE(event);
    CGEventSetIntegerValueField(event.get(), kCGKeyboardEventAutorepeat, 1);
    CGEventSetIntegerValueField(event.get(), kCGEventSourceUserData, -7);
    CGEventSetIntegerValueField(event.get(), kCGEventTargetUnixProcessID, getpid());
    EXPECT_EQ(platform::readField(handle(event), fields::autorepeat), 1);
    EXPECT_EQ(platform::readField(handle(event), fields::sourceUserData), -7);
    EXPECT_EQ(platform::readField(handle(event), fields::targetProcess), getpid());
    EXPECT_EQ(platform::readField(handle(event), fields::keyCode), qKey);
}

// The marker uses 47 bits: it must come back whole, through the wrapper and through Quartz.
TEST(MacEvents, TheMarkerWrittenIsReadBackWhole) {
    for (const Quartz& event : {key(qKey, true), mouse(kCGEventLeftMouseDown, kCGMouseButtonLeft),
                                modifierChange(controlKey, kCGEventFlagMaskControl)}) {
        ASSERT_TRUE(event);
        platform::writeField(handle(event), fields::sourceUserData, marker);
        EXPECT_EQ(platform::readField(handle(event), fields::sourceUserData), marker);
        EXPECT_EQ(CGEventGetIntegerValueField(event.get(), kCGEventSourceUserData), marker);
    }
}

// The type of every kind of event the filter tells apart, and the command modifiers it sees. The
// flags are set on every event, so that keys held on this Mac while the test runs do not count.
TEST(MacEvents, EachKindTheFilterDistinguishesHasItsTypeAndFlags) {
    struct Case {
        const char* title;
        Quartz event;
        CGEventFlags set;
        EventType type;
        EventFlags command; // what the filter keeps of the flags
    };
    Case cases[] = {
        {"key-down", key(qKey, true), 0, types::keyDown, 0},
        {"key-down with Shift", key(qKey, true), shiftMask, types::keyDown, 0},
        {"key-down with Control", key(qKey, true), kCGEventFlagMaskControl, types::keyDown,
         flags::control},
        {"key-down with Option and Shift", key(qKey, true), kCGEventFlagMaskAlternate | shiftMask,
         types::keyDown, flags::option},
        {"key-down with Command", key(qKey, true), kCGEventFlagMaskCommand, types::keyDown,
         flags::command},
        {"key-down with Control, Option and Command", key(wKey, true),
         kCGEventFlagMaskControl | kCGEventFlagMaskAlternate | kCGEventFlagMaskCommand,
         types::keyDown, commandModifiers},
        {"key-up", key(qKey, false), shiftMask, types::keyUp, 0},
        {"Shift pressed", modifierChange(56, shiftMask), shiftMask, types::flagsChanged, 0},
        {"Shift released", modifierChange(56, 0), 0, types::flagsChanged, 0},
        {"Control pressed", modifierChange(controlKey, kCGEventFlagMaskControl),
         kCGEventFlagMaskControl, types::flagsChanged, flags::control},
        {"left mouse down", mouse(kCGEventLeftMouseDown, kCGMouseButtonLeft), 0,
         types::leftMouseDown, 0},
        {"right mouse down", mouse(kCGEventRightMouseDown, kCGMouseButtonRight), 0,
         types::rightMouseDown, 0},
        {"other mouse down", mouse(kCGEventOtherMouseDown, kCGMouseButtonCenter), 0,
         types::otherMouseDown, 0},
        {"scroll with Command", scroll(3), kCGEventFlagMaskCommand, types::scrollWheel,
         flags::command},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(c.event);
        CGEventSetFlags(c.event.get(), c.set);
        EXPECT_EQ(platform::eventType(handle(c.event)), c.type);
        const EventFlags seen = platform::eventFlags(handle(c.event));
        EXPECT_EQ(seen & commandModifiers, c.command);
        EXPECT_EQ(seen & c.set, c.set);
    }
}

TEST(MacEvents, ACopyIsIndependentOfItsOriginal) {
    const Quartz original = key(qKey, true);
    ASSERT_TRUE(original);
    CGEventSetFlags(original.get(), shiftMask);
    const OwnedEvent copy = copyEvent(handle(original));
    ASSERT_TRUE(copy);
    EXPECT_NE(cg(copy.get()), original.get());
    EXPECT_EQ(platform::eventType(copy.get()), types::keyDown);
    EXPECT_EQ(platform::readField(copy.get(), fields::keyCode), qKey);
    EXPECT_EQ(platform::eventFlags(copy.get()) & shiftMask, shiftMask);

    // Marking the copy, as a replay does, leaves the original unmarked, and the other way round.
    platform::writeField(copy.get(), fields::sourceUserData, marker);
    EXPECT_EQ(platform::readField(handle(original), fields::sourceUserData), 0);
    platform::writeField(handle(original), fields::autorepeat, 1);
    EXPECT_EQ(platform::readField(copy.get(), fields::autorepeat), 0);
    EXPECT_EQ(platform::readField(copy.get(), fields::sourceUserData), marker);
}

// The copy belongs to the caller (Create rule), and releaseEvent gives up exactly that reference.
TEST(MacEvents, ReleaseEventDropsTheCopysOneReference) {
    const Quartz original = key(wKey, false);
    ASSERT_TRUE(original);
    const EventRef copy = platform::copyEvent(handle(original));
    ASSERT_NE(copy, nullptr);
    const CFIndex owned = CFGetRetainCount(cg(copy));
    CFRetain(cg(copy)); // kept alive here, so that the count can be read after the release
    EXPECT_EQ(CFGetRetainCount(cg(copy)), owned + 1);
    platform::releaseEvent(copy);
    EXPECT_EQ(CFGetRetainCount(cg(copy)), owned);
    CFRelease(cg(copy));
    platform::releaseEvent(nullptr); // a copy that could not be made is nothing to release
}

TEST(MacEvents, UptimeIsMonotonicSecondsSinceStartLikeProcessInfo) {
    const double before = [[NSProcessInfo processInfo] systemUptime];
    const double first = platform::uptime();
    double last = first;
    for (int i = 0; i < 10000; ++i) {
        const double now = platform::uptime();
        ASSERT_GE(now, last);
        last = now;
    }
    const double after = [[NSProcessInfo processInfo] systemUptime];
    EXPECT_GT(first, 0);
    EXPECT_LE(before, first);
    EXPECT_LE(last, after);
    // Seconds, not another unit: a 50 ms sleep moves it by about 0.05.
    const double start = platform::uptime();
    usleep(50000);
    const double slept = platform::uptime() - start;
    EXPECT_GE(slept, 0.049);
    EXPECT_LT(slept, 5.0);
}

// An event this process makes is stamped as it is made, so its own time is now, on the clock of
// uptime(): the unit of its stamp, whichever it is on this Mac, is read right.
TEST(MacEvents, AFreshEventsTimeIsNow) {
    const double before = platform::uptime();
    const Quartz event = key(qKey, true);
    ASSERT_TRUE(event);
    const double at = platform::eventTime(handle(event));
    const double after = platform::uptime();
    RecordProperty("stamp", std::to_string(CGEventGetTimestamp(event.get())));
    EXPECT_GT(at, before - 0.5) << "stamp " << CGEventGetTimestamp(event.get());
    EXPECT_LT(at, after + 0.5) << "stamp " << CGEventGetTimestamp(event.get());
}

// A stamp in nanoseconds, in the ticks of mach_absolute_time, or in Apple silicon's ticks of
// 125/3 ns (the window server's, as a process under Rosetta may be handed them) is read as the
// same time, to well under a millisecond, and keys 8 ms apart stay 8 ms apart.
TEST(MacEvents, AStampIsReadInTheUnitThatPutsItNearNow) {
    mach_timebase_info_data_t timebase{};
    ASSERT_EQ(mach_timebase_info(&timebase), KERN_SUCCESS);
    const double machTick = 1e-9 * timebase.numer / timebase.denom;
    struct Unit {
        const char* name;
        double seconds;
    };
    for (const Unit unit : {Unit{"nanoseconds", 1e-9}, Unit{"mach ticks", machTick},
                            Unit{"Apple silicon ticks", 125.0 / 3.0 * 1e-9}}) {
        SCOPED_TRACE(unit.name);
        const double typed = platform::uptime() - 0.3; // as handed to a helper running late
        const Quartz first = key(qKey, true);
        const Quartz second = key(wKey, true);
        ASSERT_TRUE(first && second);
        CGEventSetTimestamp(first.get(), static_cast<CGEventTimestamp>(typed / unit.seconds));
        CGEventSetTimestamp(second.get(),
                            static_cast<CGEventTimestamp>((typed + 0.008) / unit.seconds));
        const double firstAt = platform::eventTime(handle(first));
        const double secondAt = platform::eventTime(handle(second));
        EXPECT_NEAR(firstAt, typed, 1e-4);
        EXPECT_NEAR(secondAt - firstAt, 0.008, 1e-4);
    }
}

// A program may post an event stamped 0: it reads as long past, never as now or later, and it
// leaves the next event's time as it was.
TEST(MacEvents, AStampOfZeroIsLongPastAndChangesNothingAfterIt) {
    const Quartz zero = key(qKey, true);
    ASSERT_TRUE(zero);
    CGEventSetTimestamp(zero.get(), 0);
    EXPECT_LT(platform::eventTime(handle(zero)), platform::uptime() - 1);
    const Quartz fresh = key(qKey, true);
    ASSERT_TRUE(fresh);
    EXPECT_NEAR(platform::eventTime(handle(fresh)), platform::uptime(), 0.5);
}

// No key can have entered the system after the present, whatever was typed before: seconds, on
// the clock of uptime().
TEST(MacEvents, NoInputSinceAMomentStillToCome) {
    EXPECT_FALSE(platform::inputSince(platform::uptime() + 5));
}

TEST(MacEvents, FrontmostProcessIsNoneOrALiveProcess) {
    const Pid pid = platform::frontmostProcess();
    RecordProperty("frontmost", pid);
    if (pid == 0) return; // no application in front, as on a runner without a desktop session
    EXPECT_GT(pid, 0);
    // Signal 0 only asks whether the process exists; EPERM means it does, owned by someone else.
    EXPECT_TRUE(kill(pid, 0) == 0 || errno == EPERM) << "pid " << pid;
}

// trusted() asks AXIsProcessTrusted, which never prompts, so the answer comes at once and the
// same every time; the prompting variant is not called here.
TEST(MacEvents, TrustedAnswersWithoutPrompting) {
    const bool answer = platform::trusted();
    EXPECT_EQ(answer, static_cast<bool>(AXIsProcessTrusted()));
    EXPECT_EQ(platform::trusted(), answer);
    RecordProperty("trusted", answer ? "yes" : "no");
}

// A tap this test made, given up and released when it goes out of scope.
struct MadeTap {
    TapRef tap = nullptr;
    std::uint64_t granted = 0;
    explicit MadeTap(std::uint64_t asked) {
        tap = platform::createTap(
            asked, [](EventType, EventRef) { return Verdict::pass; }, granted);
    }
    ~MadeTap() {
        if (!tap) return;
        platform::removeTap(tap);
        CFRelease(reinterpret_cast<CFMachPortRef>(tap));
    }
    MadeTap(const MadeTap&) = delete;
    MadeTap& operator=(const MadeTap&) = delete;
};

constexpr std::uint64_t pointerMask =
    (1ULL << types::leftMouseDown) | (1ULL << types::rightMouseDown) |
    (1ULL << types::scrollWheel) | (1ULL << types::otherMouseDown);
constexpr std::uint64_t keyMask = (1ULL << types::keyDown) | (1ULL << types::keyUp);

// The pointer's events need no permission, so such a tap is made on every Mac, and the system's
// list of taps reports its mask, without the keyboard's. The tap is given up at once, before
// anything is clicked.
TEST(MacEvents, ATapForThePointerIsGrantedWhatItAskedFor) {
    const MadeTap made(pointerMask);
    ASSERT_NE(made.tap, nullptr);
    EXPECT_EQ(made.granted & pointerMask, pointerMask) << made.granted;
    EXPECT_EQ(made.granted & keyMask, 0u) << made.granted;
}

// This process's taps in the system's list, at `point`, of the active kind.
std::vector<CGEventTapInformation> ownActiveTaps(CGEventTapLocation point) {
    std::uint32_t count = 0;
    if (CGGetEventTapList(0, nullptr, &count) != kCGErrorSuccess) return {};
    std::vector<CGEventTapInformation> taps(count + 16);
    if (CGGetEventTapList(static_cast<std::uint32_t>(taps.size()), taps.data(), &count) !=
        kCGErrorSuccess)
        return {};
    taps.resize(std::min<std::size_t>(count, taps.size()));
    std::erase_if(taps, [&](const CGEventTapInformation& tap) {
        return tap.tappingProcess != getpid() || tap.options != kCGEventTapOptionDefault ||
               tap.tapPoint != point;
    });
    return taps;
}

// The system lists a new tap at once, at the annotated point, with the types it got: what tells
// the helper that a tap was refused the keyboard. (Were it not listed, the helper would take the
// tap as made, as it did before it asked the list, and this test would show that the check does
// nothing on this Mac.)
TEST(MacEvents, ANewTapIsListedAtOnceAtTheAnnotatedPointWithItsEvents) {
    const MadeTap made(pointerMask);
    ASSERT_NE(made.tap, nullptr);
    const std::vector<CGEventTapInformation> own = ownActiveTaps(kCGAnnotatedSessionEventTap);
    ASSERT_EQ(own.size(), 1u) << "the new tap is not in the system's list of taps once";
    EXPECT_EQ(own[0].eventsOfInterest & pointerMask, pointerMask) << own[0].eventsOfInterest;
    EXPECT_EQ(own[0].eventsOfInterest & keyMask, 0u) << own[0].eventsOfInterest;
    // Made disabled: nothing waits on it before the session's run loop serves it.
    EXPECT_FALSE(own[0].enabled);
    EXPECT_TRUE(ownActiveTaps(kCGSessionEventTap).empty())
        << "the session's tap is at the session point too, where the probe goes";
}

// The helper's own mask: where this process may not tap the keyboard, the system still makes the
// tap, for the pointer alone, and the granted mask shows it. This is the tap the session refuses.
TEST(MacEvents, TheGrantedMaskShowsWhetherTheKeyboardWasRefused) {
    const MadeTap made(mask);
    RecordProperty("granted", std::to_string(made.granted));
    ASSERT_NE(made.tap, nullptr) << "the pointer's events need no permission";
    EXPECT_EQ(made.granted & pointerMask, pointerMask);
    if (!AXIsProcessTrusted()) EXPECT_EQ(made.granted & keyMask, 0u) << made.granted;
}

// The tap is made disabled and stays so when attached, until enableTap: so no input waits on it
// before the main loop serves it. removeTap ends it for good: disabled, and its port (with its
// run-loop source) invalid. It is enabled for a moment only, for the pointer alone.
TEST(MacEvents, ATapIsMadeDisabledEnabledByEnableTapAndRemovedForGood) {
    const MadeTap made(pointerMask);
    ASSERT_NE(made.tap, nullptr);
    const CFMachPortRef port = reinterpret_cast<CFMachPortRef>(made.tap);
    EXPECT_FALSE(CGEventTapIsEnabled(port)) << "made enabled";
    const SourceRef source = platform::attachTap(made.tap);
    ASSERT_NE(source, nullptr);
    const CFRunLoopSourceRef loopSource = reinterpret_cast<CFRunLoopSourceRef>(source);
    EXPECT_TRUE(CFRunLoopSourceIsValid(loopSource));
    EXPECT_FALSE(CGEventTapIsEnabled(port)) << "enabled by being attached";
    platform::enableTap(made.tap);
    EXPECT_TRUE(CGEventTapIsEnabled(port));
    platform::removeTap(made.tap);
    EXPECT_FALSE(CGEventTapIsEnabled(port));
    EXPECT_FALSE(CFMachPortIsValid(port));
    EXPECT_FALSE(CFRunLoopSourceIsValid(loopSource));
    EXPECT_FALSE(CFRunLoopContainsSource(CFRunLoopGetCurrent(), loopSource, kCFRunLoopCommonModes));
    CFRelease(loopSource);
}

// tapPermitted asks whether this process may post events and whether a key tap made now gets the
// keyboard, without prompting: without either, or without Accessibility (CGEvent.h: a tap gets
// key events only with it), the answer is no; with them, it is what a key tap made here gets.
TEST(MacEvents, TapPermittedIsWhatANewKeyTapGets) {
    const bool accessibility = AXIsProcessTrusted(), posting = CGPreflightPostEventAccess();
    RecordProperty("accessibility", accessibility ? "yes" : "no");
    RecordProperty("postEvents", posting ? "yes" : "no");
    const bool permitted = platform::tapPermitted();
    RecordProperty("tapPermitted", permitted ? "yes" : "no");
    if (!posting || !accessibility) {
        EXPECT_FALSE(permitted);
        return;
    }
    const MadeTap keys(keyMask);
    EXPECT_EQ(permitted, keys.tap != nullptr && (keys.granted & keyMask) == keyMask)
        << "a key tap got " << keys.granted;
}

// The probe is given up by the time tapPermitted returns (the system's list is given a moment to
// follow), leaves the session's tap as it was (listed, with its events, disabled as it is when the
// permission is asked), and is never taken for it: it sits at another point.
TEST(MacEvents, ThePermissionProbeLeavesNoTapAndTheSessionsAsItWas) {
    const MadeTap made(pointerMask);
    ASSERT_NE(made.tap, nullptr);
    const CFMachPortRef port = reinterpret_cast<CFMachPortRef>(made.tap);
    static_cast<void>(platform::tapPermitted());
    const double deadline = platform::uptime() + 2;
    while (!ownActiveTaps(kCGSessionEventTap).empty() && platform::uptime() < deadline)
        usleep(10000);
    EXPECT_TRUE(ownActiveTaps(kCGSessionEventTap).empty()) << "the probe is still listed";
    const std::vector<CGEventTapInformation> own = ownActiveTaps(kCGAnnotatedSessionEventTap);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].eventsOfInterest & pointerMask, pointerMask);
    EXPECT_FALSE(CGEventTapIsEnabled(port));
    EXPECT_TRUE(CFMachPortIsValid(port));
}

// The filter on real events, on the paths that post nothing: an ordinary key and the helper's
// own event pass, and a Q is held as a real copy that clear() releases unposted. The hold is
// meant for the Q's target (field 40), or where it names none, the frontmost application.
TEST(MacEvents, TheFilterHoldsAndPassesRealEvents) {
    createHoldBuffer();
    const Quartz w = key(wKey, true);
    const Quartz q = key(qKey, true);
    const Quartz marked = key(qKey, true);
    ASSERT_TRUE(w && q && marked);
    for (const Quartz* event : {&w, &q, &marked})
        CGEventSetFlags(event->get(), 0);
    platform::writeField(handle(marked), fields::sourceUserData, marker);
    platform::writeField(handle(q), fields::targetProcess, 0);

    EXPECT_EQ(callback(types::keyDown, handle(w)), Verdict::pass);
    EXPECT_EQ(callback(types::keyDown, handle(marked)), Verdict::pass);
    EXPECT_TRUE(held.empty());

    EXPECT_EQ(callback(types::keyDown, handle(q)), Verdict::drop);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(cg(held.front().get()), q.get());
    EXPECT_EQ(platform::readField(held.front().get(), fields::keyCode), qKey);
    EXPECT_EQ(heldPID, platform::frontmostProcess());
    clear();
    EXPECT_TRUE(held.empty());
    EXPECT_FALSE(holding());
}

TEST(MacEvents, AHeldKeyIsMeantForItsTarget) {
    createHoldBuffer();
    const Quartz q = key(qKey, true);
    ASSERT_TRUE(q);
    CGEventSetFlags(q.get(), 0);
    platform::writeField(handle(q), fields::targetProcess, getpid());
    ASSERT_EQ(platform::readField(handle(q), fields::targetProcess), getpid());
    EXPECT_EQ(foreground(handle(q)), getpid());
    EXPECT_EQ(callback(types::keyDown, handle(q)), Verdict::drop);
    EXPECT_EQ(heldPID, getpid());
    clear();
}

} // namespace
} // namespace qk
