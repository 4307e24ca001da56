// Event services on macOS: Quartz Event Services for the tap and the events, the accessibility
// trust checks, NSWorkspace for the frontmost application and NSProcessInfo for the clock.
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

// Both checks ask the system afresh and never prompt. Posting is a permission of its own
// (CGPreflightPostEventAccess, from macOS 10.15, older than the oldest release supported).
bool tapPermitted() {
    return AXIsProcessTrusted() && CGPreflightPostEventAccess();
}

// What they answer does not matter here: the first calls set up NSWorkspace, with its connection
// to the system and the notifications that keep its frontmost application current, and
// NSProcessInfo.
void prepareEventServices() {
    frontmostProcess();
    uptime();
}

TapRef createTap(std::uint64_t mask, TapCallback callback, std::uint64_t& granted) {
    filter = callback;
    // Kept for the life of the process, unless removeTap gives it up.
    CFMachPortRef port =
        CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                         static_cast<CGEventMask>(mask), tapCallback, NULL);
    // The system makes it enabled; until the run loop serves it, every event would wait on it.
    if (port) CGEventTapEnable(port, false);
    granted = port ? grantedEvents(kCGEventTapOptionDefault, mask) : 0;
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

// Delivered into the process's own event queue: it does not pass the session's taps again.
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

namespace {

// Seconds per unit of an event's time stamp. CGEventTimestamp is documented as nanoseconds since
// start-up, but on Apple silicon it has been reported in the ticks of mach_absolute_time (41.67
// ns each there; 1 ns on Intel, where both readings agree). Of the two readings, the one near the
// current uptime is the true one: the other is about 42 times too early or too late.
double secondsPerTimestampUnit(CGEventTimestamp stamp) {
    mach_timebase_info_data_t timebase{};
    mach_timebase_info(&timebase);
    const double perTick = 1e-9 * timebase.numer / (timebase.denom ? timebase.denom : 1);
    const double now = uptime();
    const double asNanoseconds = static_cast<double>(stamp) * 1e-9;
    const double asTicks = static_cast<double>(stamp) * perTick;
    return std::fabs(now - asTicks) < std::fabs(now - asNanoseconds) ? perTick : 1e-9;
}

} // namespace

double eventTime(EventRef event) {
    const CGEventTimestamp stamp = CGEventGetTimestamp(toCG(event));
    static const double unit = secondsPerTimestampUnit(stamp);
    return static_cast<double>(stamp) * unit;
}

// The HID system's record of the last key event of each kind: all of them pass the session's
// taps, so one newer than `time` that the tap has not handed over yet is on its way.
bool inputSince(double time) {
    const CGEventType kinds[] = {kCGEventKeyDown, kCGEventKeyUp, kCGEventFlagsChanged};
    double newest = INFINITY;
    for (const CGEventType kind : kinds)
        newest = std::fmin(newest, CGEventSourceSecondsSinceLastEventType(
                                       kCGEventSourceStateHIDSystemState, kind));
    return uptime() - newest > time;
}

} // namespace qk::platform
