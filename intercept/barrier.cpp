#include "intercept/barrier.h"

namespace qk {

std::size_t inFlight = 0;
double postedAt = 0;
double seenUntil = 0;
bool busy = false;
std::vector<OwnedEvent> waiting;

void createBarrier() {
    inFlight = 0;
    postedAt = 0;
    seenUntil = 0;
    busy = false;
    waiting.clear();
    waiting.reserve(waitingLimit);
}

void posted(std::size_t returning) {
    if (returning == 0) return;
    inFlight += returning;
    postedAt = platform::uptime();
}

void returned(EventRef own) {
    noteSeen(platform::eventTime(own));
    if (inFlight == 0) return;
    // The last of them back: the stream has been seen up to the newest post.
    if (--inFlight == 0) noteSeen(postedAt);
}

bool mustGoBehind(EventRef event) {
    if (inFlight == 0) return false;
    if (platform::eventTime(event) <= postedAt) return true;
    inFlight = 0;
    return false;
}

bool wait(EventRef event) {
    if (waiting.size() >= waitingLimit) return false;
    OwnedEvent copy = copyEvent(event);
    if (!copy) return false;
    waiting.push_back(std::move(copy));
    return true;
}

} // namespace qk
