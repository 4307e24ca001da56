// Event services over simulated event values.
#include "platform/sim/world.h"

namespace qk {

namespace sim {

namespace {
World theWorld;
int tapToken; // the address stands for the one simulated tap
int sourceToken;
} // namespace

World& world() {
    return theWorld;
}

void resetWorld() {
    theWorld.posts.clear(); // keeps the capacity for the next run
    std::vector<Post> posts = std::move(theWorld.posts);
    theWorld = World();
    theWorld.posts = std::move(posts);
}

Verdict deliver(Event& event) {
    if (!theWorld.callback) return Verdict::pass;
    return theWorld.callback(event.type, ref(event));
}

namespace {
void record(PostKind kind, Pid pid, EventRef event) {
    theWorld.posts.push_back(Post{kind, pid, *event});
    if (theWorld.onPost) theWorld.onPost(theWorld.posts.back());
}
} // namespace

Pid keyboardTarget() {
    return theWorld.panel != 0 ? theWorld.panel : theWorld.frontmost;
}

std::uint64_t granted(std::uint64_t mask) {
    constexpr std::uint64_t keys = (1ULL << types::keyDown) | (1ULL << types::keyUp);
    return theWorld.tapKeysAllowed ? mask : mask & ~keys;
}

TapRef makeTap(std::uint64_t mask, TapCallback callback, std::uint64_t& grantedMask, TapRef token) {
    grantedMask = theWorld.tapAllowed ? granted(mask) : 0;
    if (grantedMask == 0) return nullptr;
    theWorld.callback = callback;
    theWorld.tapMask = mask;
    theWorld.preparedBeforeTap = theWorld.preparations > 0;
    return token;
}

} // namespace sim

namespace platform {

using sim::theWorld;

// The simulated events carry macOS key codes.
const KeyTable& keyTable() {
    return macKeys;
}

bool trusted() {
    ++theWorld.plainTrustChecks;
    return theWorld.trusted;
}

bool trustedWithPrompt() {
    ++theWorld.promptingTrustChecks;
    return theWorld.trusted;
}

// As a probe would find it: a new tap would get the keyboard's events, and posting is allowed.
// The trust check alone may still say yes when the keyboard has been taken away.
bool tapPermitted() {
    ++theWorld.permissionChecks;
    return theWorld.trusted && theWorld.tapAllowed && theWorld.tapKeysAllowed;
}

void prepareEventServices() {
    ++theWorld.preparations;
}

TapRef createTap(std::uint64_t mask, TapCallback callback, std::uint64_t& granted) {
    return sim::makeTap(mask, callback, granted, reinterpret_cast<TapRef>(&sim::tapToken));
}

void enableTap(TapRef) {
    ++theWorld.tapEnables;
}

SourceRef attachTap(TapRef) {
    if (!theWorld.sourceAllowed) return nullptr;
    theWorld.tapAttached = true;
    if (theWorld.onAttach) theWorld.onAttach();
    return reinterpret_cast<SourceRef>(&sim::sourceToken);
}

void removeTap(TapRef) {
    theWorld.tapRemoved = true;
    theWorld.tapAttached = false;
}

std::int64_t readField(EventRef event, std::uint32_t field) {
    switch (field) {
    case fields::autorepeat:
        return event->autorepeat;
    case fields::keyCode:
        return event->key;
    case fields::sourceUserData:
        return event->userData;
    case fields::targetProcess:
        return event->target;
    default:
        return 0;
    }
}

void writeField(EventRef event, std::uint32_t field, std::int64_t value) {
    switch (field) {
    case fields::autorepeat:
        event->autorepeat = value;
        break;
    case fields::keyCode:
        event->key = value;
        break;
    case fields::sourceUserData:
        event->userData = value;
        break;
    default:
        break;
    }
}

EventFlags eventFlags(EventRef event) {
    return event->flags;
}

EventType eventType(EventRef event) {
    return event->type;
}

EventRef copyEvent(EventRef event) {
    if (theWorld.failCopies > 0) {
        --theWorld.failCopies;
        theWorld.refusedCopies.push_back(event->origin);
        return nullptr;
    }
    ++theWorld.liveCopies;
    return new PlatformEvent(*event);
}

void releaseEvent(EventRef event) {
    if (!event) return;
    --theWorld.liveCopies;
    delete event;
}

// Straight to the process, as on macOS; or, as on Windows, into the input stream while the
// process is in front (behind whatever the stream holds, and through the tap again).
std::size_t postToProcess(Pid pid, std::span<const OwnedEvent> events) {
    std::size_t streamed = 0;
    for (const OwnedEvent& event : events) {
        const bool intoStream = theWorld.replayIntoStream && pid == sim::keyboardTarget();
        sim::record(intoStream ? sim::PostKind::stream : sim::PostKind::process, pid, event.get());
        streamed += intoStream ? 1 : 0;
    }
    return theWorld.plantPostsNeverReturn ? 0 : streamed;
}

std::size_t postToHID(std::span<const OwnedEvent> events) {
    for (const OwnedEvent& event : events)
        sim::record(sim::PostKind::hid, 0, event.get());
    return theWorld.plantPostsNeverReturn ? 0 : events.size();
}

Pid frontmostProcess() {
    return theWorld.frontmost;
}

double uptime() {
    return theWorld.now;
}

double eventTime(EventRef event) {
    return theWorld.plantTimeOfHandling ? theWorld.now : event->time;
}

// As the hosts answer it: by when input last entered the system, which may be input the tap has
// handed over already.
bool inputSince(double time) {
    return theWorld.lastInput > time;
}

} // namespace platform
} // namespace qk
