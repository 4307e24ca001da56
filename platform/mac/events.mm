// Event services on macOS: Quartz Event Services for the tap and the events, the accessibility
// trust checks and a probe tap for the permission, NSWorkspace for the frontmost application,
// NSProcessInfo for the clock and for the activity that keeps App Nap from slowing the timer.
#include "platform/events.h"

#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#import <Foundation/Foundation.h>

#include <cmath>
#include <mach/mach_time.h>

#include "platform/mac/tap_list.h"

namespace qk::platform {

namespace {

// The filter the tap calls. The tap is created without user data, so it is kept here.
TapCallback filter = nullptr;

// The session's tap sits where the system has routed each event to the process that will receive
// it and says so in the event (kCGEventTargetUnixProcessID, field 40): a panel that has the
// keyboard in front of another application's window is named there, where the frontmost
// application is not. CGEvent.h describes this point as the one "where events have been annotated
// to flow to a specific application", and names it as the place to tap for "an event routing
// policy" with CGEventPostToPid, which is what the replays do.
constexpr CGEventTapLocation sessionTapPoint = kCGAnnotatedSessionEventTap;

// The permission probe sits at another point, so that the list of taps can never take the probe
// for the session's tap or the other way round: the point and the kind of tap name each of them.
// It is never attached, so where it sits changes nothing else.
constexpr CGEventTapLocation probeTapPoint = kCGSessionEventTap;

// What the probe asks for: the key-downs and key-ups, which CGEvent.h says a tap gets only with
// the permission. Without it nothing is left of this mask, and CGEventTapCreate returns NULL.
constexpr CGEventMask keyEvents =
    (CGEventMask{1} << kCGEventKeyDown) | (CGEventMask{1} << kCGEventKeyUp);

// Held for the life of the process once the event services are prepared.
id<NSObject> activity = nil;

// How long one unit of an event's time stamp may be, in seconds. CGEventTypes.h has
// CGEventTimestamp as "roughly, nanoseconds since startup"; on Apple silicon it has been reported
// in the ticks of mach_absolute_time instead, 125/3 ns each there (1 ns on Intel, where the two
// agree). A process under Rosetta is told a timebase of 1/1 although the window server's stamps
// would still be native ticks, so Apple silicon's tick is a candidate wherever this runs. Events
// other programs make and post may carry either unit.
struct StampUnits {
    double nanosecond = 1e-9;
    double machTick = 1e-9;
    double appleSiliconTick = 125.0 / 3.0 * 1e-9;
};

StampUnits readStampUnits() {
    StampUnits units;
    mach_timebase_info_data_t timebase{};
    if (mach_timebase_info(&timebase) == KERN_SUCCESS && timebase.denom != 0)
        units.machTick = 1e-9 * timebase.numer / timebase.denom;
    return units;
}

const StampUnits& stampUnits() {
    static const StampUnits units = readStampUnits();
    return units;
}

CGEventRef toCG(EventRef event) {
    return reinterpret_cast<CGEventRef>(event);
}
EventRef fromCG(CGEventRef event) {
    return reinterpret_cast<EventRef>(event);
}
CFMachPortRef toPort(TapRef tap) {
    return reinterpret_cast<CFMachPortRef>(tap);
}

// Returning the event passes it on; returning NULL drops it. The event belongs to the system.
CGEventRef tapCallback(CGEventTapProxy, CGEventType type, CGEventRef event, void*) {
    @autoreleasepool {
        return filter(static_cast<EventType>(type), fromCG(event)) == Verdict::pass ? event : NULL;
    }
}

} // namespace

const KeyTable& keyTable() {
    return macKeys;
}

bool trusted() {
    return AXIsProcessTrusted();
}

bool trustedWithPrompt() {
    @autoreleasepool {
        NSDictionary* options = @{(__bridge NSString*)kAXTrustedCheckOptionPrompt : @YES};
        return AXIsProcessTrustedWithOptions((__bridge CFDictionaryRef)options);
    }
}

namespace {

// A probe tap is never attached to a run loop, so this never runs; an active tap needs a callback.
CGEventRef passUnseen(CGEventTapProxy, CGEventType, CGEventRef event, void*) {
    return event;
}

// Whether a new active tap would get the keyboard's events. AXIsProcessTrusted can go on saying
// yes after the application's row is removed from the Accessibility list, while the system no
// longer gives a tap the keyboard; what a tap made now is granted is what the session's tap would
// get if it were enabled again. CGEventTapCreate clears the keyboard's bits for a process that
// may not tap them and returns NULL when nothing is left, as nothing is of this mask; a tap made
// all the same is judged by the list of taps. The system makes the probe enabled, so it is disabled
// the moment it exists: an event reaching it would wait on a tap that no run loop serves.
bool keyboardTapAllowed() {
    CFMachPortRef probe = CGEventTapCreate(probeTapPoint, kCGTailAppendEventTap,
                                           kCGEventTapOptionDefault, keyEvents, passUnseen, NULL);
    if (!probe) return false;
    CGEventTapEnable(probe, false);
    const std::uint64_t granted = grantedEvents(probeTapPoint, kCGEventTapOptionDefault, keyEvents);
    // Invalidating ends the tap at once; the release frees the port.
    CFMachPortInvalidate(probe);
    CFRelease(probe);
    return (granted & keyEvents) == keyEvents;
}

} // namespace

// Asks the system afresh and never prompts. Posting is a permission of its own
// (CGPreflightPostEventAccess, from macOS 10.15, older than the oldest release supported); it is
// asked first, as it needs no tap.
bool tapPermitted() {
    return CGPreflightPostEventAccess() && keyboardTapAllowed();
}

// What the first calls answer does not matter here: they set up NSWorkspace, with its connection
// to the system and the notifications that keep its frontmost application current, NSProcessInfo,
// and the clock's units.
//
// The activity tells the system that this process serves the user while it runs, so that App Nap
// does not throttle it when it is in the background, as a helper always is: the stale-hold timer
// fires every 0.02 s and bounds how long a key is withheld. User-initiated, without the part of
// that set which keeps the Mac from sleeping when idle (NSActivityIdleSystemSleepDisabled): the
// helper runs as long as its application does, and an idle Mac has no keys to release. Begun
// here, before the tap exists, and never inside the tap's callback; it is never ended, since the
// process ends with the session.
void prepareEventServices() {
    frontmostProcess();
    uptime();
    stampUnits();
    if (activity) return;
    @autoreleasepool {
        activity = [[NSProcessInfo processInfo]
            beginActivityWithOptions:NSActivityUserInitiatedAllowingIdleSystemSleep |
                                     NSActivityLatencyCritical
                              reason:@"Listening for a barcode scanner: withheld keys are "
                                     @"released within 0.12 s"];
    }
}

TapRef createTap(std::uint64_t mask, TapCallback callback, std::uint64_t& granted) {
    filter = callback;
    // Kept for the life of the process, unless removeTap gives it up.
    CFMachPortRef port =
        CGEventTapCreate(sessionTapPoint, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                         static_cast<CGEventMask>(mask), tapCallback, NULL);
    // The system makes it enabled; until the run loop serves it, every event would wait on it.
    if (port) CGEventTapEnable(port, false);
    granted = port ? grantedEvents(sessionTapPoint, kCGEventTapOptionDefault, mask) : 0;
    return reinterpret_cast<TapRef>(port);
}

void enableTap(TapRef tap) {
    CGEventTapEnable(toPort(tap), true);
}

SourceRef attachTap(TapRef tap) {
    // Kept for the life of the process, so never released.
    CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, toPort(tap), 0);
    if (source) CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
    return reinterpret_cast<SourceRef>(source);
}

// Invalidating the port ends the tap and invalidates its run-loop source, which the run loop then
// drops. The port itself is not released: this may run inside the tap's own callback.
void removeTap(TapRef tap) {
    CGEventTapEnable(toPort(tap), false);
    CFMachPortInvalidate(toPort(tap));
}

std::int64_t readField(EventRef event, std::uint32_t field) {
    return CGEventGetIntegerValueField(toCG(event), static_cast<CGEventField>(field));
}

void writeField(EventRef event, std::uint32_t field, std::int64_t value) {
    CGEventSetIntegerValueField(toCG(event), static_cast<CGEventField>(field), value);
}

EventFlags eventFlags(EventRef event) {
    return static_cast<EventFlags>(CGEventGetFlags(toCG(event)));
}

EventType eventType(EventRef event) {
    return static_cast<EventType>(CGEventGetType(toCG(event)));
}

// Create rule: the copy belongs to the caller, who releases it with releaseEvent.
EventRef copyEvent(EventRef event) {
    return fromCG(CGEventCreateCopy(toCG(event)));
}

void releaseEvent(EventRef event) {
    if (event) CFRelease(toCG(event));
}

// CGEventPostToPid enters each event "immediately before any event taps instantiated for the
// specified process" (CGEvent.h): past the session's taps, the annotated point among them, so
// none comes back through this process's tap.
std::size_t postToProcess(Pid pid, std::span<const OwnedEvent> events) {
    for (const OwnedEvent& event : events)
        CGEventPostToPid(pid, toCG(event.get()));
    return 0;
}

std::size_t postToHID(std::span<const OwnedEvent> events) {
    for (const OwnedEvent& event : events)
        CGEventPost(kCGHIDEventTap, toCG(event.get()));
    return events.size();
}

Pid frontmostProcess() {
    @autoreleasepool {
        NSRunningApplication* app = [[NSWorkspace sharedWorkspace] frontmostApplication];
        return app ? static_cast<Pid>(app.processIdentifier) : 0;
    }
}

double uptime() {
    return [[NSProcessInfo processInfo] systemUptime];
}

// Each stamp is read in the unit that puts it nearest the present. The tap is handed an event
// within a second or so of its stamp, while the readings in the other units are some 42 times
// nearer zero or further from it, so the nearest one is the true one as long as the Mac has been
// awake for more than a few seconds; a stamp that fits none (a program posted an event stamped 0)
// gives a time in the past, which the filter takes as a late event. Deciding once, from the first
// event, would let one such event set the wrong unit for the life of the process.
double eventTime(EventRef event) {
    const StampUnits& units = stampUnits();
    const double stamp = static_cast<double>(CGEventGetTimestamp(toCG(event)));
    const double now = uptime();
    double nearest = stamp * units.nanosecond;
    for (const double unit : {units.machTick, units.appleSiliconTick}) {
        const double reading = stamp * unit;
        if (std::fabs(now - reading) < std::fabs(now - nearest)) nearest = reading;
    }
    return nearest;
}

namespace {

// A record of the HID system this close after the newest event the filter has seen is taken for
// that event itself: an event's record and its stamp are not documented to be the same number,
// and a record even slightly later would make every stale hold wait the longest. What this can
// miss is only input typed within a millisecond of the last event seen and nothing after it: a
// key-up, or the last key of a scan typed while the helper runs late.
constexpr double sameEvent = 0.001;

} // namespace

// The HID system's record of the last key event of each kind: all of them pass the session's
// taps, so one newer than `time` that the tap has not handed over yet is on its way. The system
// answers with the seconds since that event, counted when it is asked; the present is read before
// asking, so that the time of the event comes out no later than it was. Read after, it would come
// out later by however long the calls took, newer than the last event seen even when that was the
// last one typed, and every stale hold would wait the longest.
bool inputSince(double time) {
    const double now = uptime();
    const CGEventType kinds[] = {kCGEventKeyDown, kCGEventKeyUp, kCGEventFlagsChanged};
    double newest = INFINITY;
    for (const CGEventType kind : kinds)
        newest = std::fmin(newest, CGEventSourceSecondsSinceLastEventType(
                                       kCGEventSourceStateHIDSystemState, kind));
    return now - newest > time + sameEvent;
}

} // namespace qk::platform
