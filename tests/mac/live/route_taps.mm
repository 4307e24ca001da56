#include "tests/mac/live/route_taps.h"

#import <Foundation/Foundation.h>

#include <atomic>
#include <future>
#include <mutex>
#include <unistd.h>

namespace qk::live {

namespace {

// What the callbacks note, read by the test's thread.
std::mutex lock;
std::vector<SeenKey> seen;
std::vector<std::string> noticesSeen;

// The taps, by point; written before the run loop serves them, read by their callbacks on its
// thread.
CFMachPortRef taps[2] = {nullptr, nullptr};
// The thread is done with its run loop and the taps.
std::atomic<bool> finished{false};

constexpr CGEventMask keyEvents =
    (CGEventMask{1} << kCGEventKeyDown) | (CGEventMask{1} << kCGEventKeyUp);

CGEventRef onKey(CGEventTapProxy, CGEventType type, CGEventRef event, void* info) {
    const auto point = static_cast<TapPoint>(reinterpret_cast<std::intptr_t>(info));
    const std::size_t index = static_cast<std::size_t>(point);
    if (type == kCGEventTapDisabledByTimeout || type == kCGEventTapDisabledByUserInput) {
        CGEventTapEnable(taps[index], true);
        const std::lock_guard<std::mutex> guard(lock);
        noticesSeen.push_back(
            std::string("the ") + nameOf(point) + " tap was disabled " +
            (type == kCGEventTapDisabledByTimeout ? "by a timeout" : "by user input"));
        return event;
    }
    SeenKey key;
    key.point = point;
    key.down = type == kCGEventKeyDown;
    // The uptime first: the record's time then comes out no later than it is (see inputSince in
    // platform/mac/events.mm).
    key.uptime = [[NSProcessInfo processInfo] systemUptime];
    key.hidRecord = key.uptime -
                    CGEventSourceSecondsSinceLastEventType(kCGEventSourceStateHIDSystemState, type);
    key.key = CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode);
    key.target = CGEventGetIntegerValueField(event, kCGEventTargetUnixProcessID);
    key.source = CGEventGetIntegerValueField(event, kCGEventSourceUnixProcessID);
    key.stamp = CGEventGetTimestamp(event);
    const std::lock_guard<std::mutex> guard(lock);
    seen.push_back(key);
    return event;
}

void giveUp(CFMachPortRef& tap) {
    if (!tap) return;
    CGEventTapEnable(tap, false);
    CFMachPortInvalidate(tap);
    CFRelease(tap);
    tap = nullptr;
}

} // namespace

const char* nameOf(TapPoint point) {
    return point == TapPoint::session ? "session" : "annotated";
}

bool RouteTaps::start(std::string& error) {
    std::promise<std::string> made;
    std::future<std::string> outcome = made.get_future();
    finished = false;
    thread = std::thread([this, &made] {
        std::string why;
        const CGEventTapLocation locations[] = {kCGSessionEventTap, kCGAnnotatedSessionEventTap};
        for (std::size_t i = 0; i < 2 && why.empty(); ++i) {
            const TapPoint point = static_cast<TapPoint>(i);
            taps[i] = CGEventTapCreate(locations[i], kCGHeadInsertEventTap,
                                       kCGEventTapOptionDefault, keyEvents, onKey,
                                       reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
            CFRunLoopSourceRef source =
                taps[i] ? CFMachPortCreateRunLoopSource(kCFAllocatorDefault, taps[i], 0) : nullptr;
            if (!source) {
                why = std::string("no active key tap at the ") + nameOf(point) +
                      " point could be made (this process needs Accessibility)";
                break;
            }
            CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
            CFRelease(source); // the run loop keeps it
        }
        // Kept until the thread is joined, so that stop() may still name it.
        loop = static_cast<CFRunLoopRef>(const_cast<void*>(CFRetain(CFRunLoopGetCurrent())));
        made.set_value(why);
        if (why.empty()) CFRunLoopRun();
        for (CFMachPortRef& tap : taps)
            giveUp(tap);
        finished = true;
    });
    error = outcome.get();
    if (!error.empty()) stop();
    return error.empty();
}

// CFRunLoopStop may come before the thread's CFRunLoopRun has begun, when it does nothing: it is
// said again until the thread is done.
void RouteTaps::stop() {
    if (!thread.joinable()) return;
    while (!finished) {
        CFRunLoopStop(loop);
        usleep(20000);
    }
    thread.join();
    CFRelease(loop);
    loop = nullptr;
    finished = false;
}

RouteTaps::~RouteTaps() {
    stop();
}

std::size_t RouteTaps::count() const {
    const std::lock_guard<std::mutex> guard(lock);
    return seen.size();
}

std::vector<SeenKey> RouteTaps::since(std::size_t from) const {
    const std::lock_guard<std::mutex> guard(lock);
    if (from >= seen.size()) return {};
    return std::vector<SeenKey>(seen.begin() + static_cast<std::ptrdiff_t>(from), seen.end());
}

std::vector<std::string> RouteTaps::notices() const {
    const std::lock_guard<std::mutex> guard(lock);
    return noticesSeen;
}

} // namespace qk::live
