// Keypad Alt codes, as scanners set to emulate them type each character: left Alt pressed, the
// character's code on the number pad (0 8 1 or 8 1 for Q), left Alt released. The system makes the
// character only when Alt is released, so the hooks can hold the sequence back until then without
// anyone seeing a difference, and hand the filter one key-down named by the character instead of
// the Alt and keypad keys it is made of. The filter's matcher then sees the same keys whichever way
// the scanner types; the key naming stays here, with the rest of what is Windows'.
//
// A sequence is kept only while it looks like a scanner's: the Alt press alone (no other modifier
// down, the left Alt only, since the right one is AltGr on many layouts), then keypad digits, each
// event within the trigger's gap of the one before. Anything else ends it early (another key, a
// click, a digit too late, the Alt press repeating): it is given up, and what was kept becomes a
// key-down named by no key of the trigger, so that the filter gives it back, every hook event of
// it as it came, before the event that ended it. The rest of that Alt press then passes as usual.
//
// Input another program injects is composed like the keyboard's: the helper takes such input as
// the person's everywhere else too, and scanners reach some machines that way (remote-control and
// KVM software). What is given back keeps that program's tags. The helper's own posts coming back
// neither start nor break a sequence: they are keys the helper gives back, not new ones.
//
// Pure logic on hook data and times, so that tests drive it with made-up sequences. Main thread.
#pragma once

#include "platform/win/event.h"

namespace qk::win {

// The digit a keypad key types while Alt is held, or -1 if it types none: VK_NUMPAD0 to VK_NUMPAD9
// with Num Lock on; with it off the keypad's keys are the navigation keys, told from the keys of
// their own by the extended flag being clear.
int keypadDigit(const KBDLLHOOKSTRUCT& data);

// The key the filter names a character typed as an Alt code by (see characterKey): a letter of the
// trigger in either case or a carriage return (13) are named as their keys, anything else, codes
// beyond ASCII included, as VK_PACKET, which is no key of the trigger.
DWORD altCodeKey(unsigned code);

// Whether keyboard input that entered the system after `time` may not have reached the hooks yet
// (platform::inputSince); replaceable in tests.
using InputSince = bool (*)(double time);

class AltComposer {
public:
    struct Outcome {
        // The event belongs to a sequence: the hook takes it out of the stream.
        bool taken = false;
        // A sequence ended: the composed event for it is ready, to be handed to the filter before
        // this event (which is its last part if taken, else the event that ended it).
        bool composed = false;
    };

    // Takes in a keyboard event of the person's (never one of the helper's own posts coming back)
    // as the hooks described it (flags and autorepeat set), typed at `time` and handed over at
    // `now` (seconds, one clock). A composed event goes into `out`.
    Outcome key(const PlatformEvent& event, double time, double now, PlatformEvent& out);
    // Anything else came (a click, the hooks were away): a sequence in progress is given up into
    // `out`. True if there was one.
    bool interrupt(PlatformEvent& out);
    // Gives up into `out` a sequence whose last event was typed more than the gap before `now`,
    // unless input typed since may still be on its way (`inputSince`) and the last event was
    // handed over at most the gap and `longestLateness` ago: the next key of a scan may be late,
    // and is judged by its own time when it comes.
    bool expire(double now, InputSince inputSince, PlatformEvent& out);

    // Whether the composer has an Alt press to follow: a sequence, or the rest of one given up.
    bool busy() const { return state != State::idle; }

private:
    enum class State {
        idle,
        composing,
        passing, // given up: the rest of this Alt press passes
    };

    bool startsSequence(const PlatformEvent& event) const;
    // Whether `event`, a key-up, releases a keypad key pressed in this sequence.
    bool releasesOwnDigit(const PlatformEvent& event) const;
    void append(const PlatformEvent& event);
    // Makes the composed event of the sequence kept, named `name`, and forgets the sequence.
    void compose(DWORD name, PlatformEvent& out);
    void giveUp(PlatformEvent& out);

    State state = State::idle;
    std::array<HookKey, composedLimit> kept{};
    std::size_t count = 0;
    unsigned code = 0;    // the digits so far as a number
    int digits = 0;       // how many
    double last = 0;      // when the last event kept was typed
    double handedAt = 0;  // and when it was handed over
    EventFlags flags = 0; // the modifiers at the Alt press, without Alt
};

} // namespace qk::win
