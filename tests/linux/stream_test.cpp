// The Linux platform's reading of one device's events: which become seam events for the filter,
// which go straight on, and how lost events and a vanished device are made good.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/stream.h"

namespace qk::evdev {
namespace {

input_event raw(unsigned type, unsigned code, int value, double time = 1.5) {
    input_event event{};
    event.input_event_sec = static_cast<decltype(event.input_event_sec)>(time);
    event.input_event_usec = static_cast<decltype(event.input_event_usec)>(
        (time - static_cast<double>(event.input_event_sec)) * 1e6 + 0.5);
    event.type = static_cast<std::uint16_t>(type);
    event.code = static_cast<std::uint16_t>(code);
    event.value = value;
    return event;
}

input_event syn() {
    return raw(EV_SYN, SYN_REPORT, 0);
}

// Writes down every call, one line each.
class Recorder final : public Consumer {
public:
    void straight(const input_event& event) override {
        calls.push_back("straight " + std::to_string(event.type) + " " +
                        std::to_string(event.code) + " " + std::to_string(event.value));
    }
    void filtered(PlatformEvent& event) override {
        std::string line = "filtered type " + std::to_string(event.type) + " code " +
                           std::to_string(event.keyCode);
        if (event.autorepeat) line += " repeat";
        line += " raw";
        for (std::uint8_t i = 0; i < event.rawCount; ++i)
            line += " " + std::to_string(event.raw[i].type) + ":" +
                    std::to_string(event.raw[i].code) + ":" + std::to_string(event.raw[i].value);
        calls.push_back(line);
        times.push_back(event.time);
    }
    void lost() override { calls.push_back("lost"); }

    std::vector<std::string> calls;
    std::vector<double> times;
};

struct Case {
    const char* title;
    bool keyboard, pointer;
    std::vector<input_event> events;
    std::vector<std::string> calls;
};

TEST(DeviceStream, TurnsEachEventIntoWhatTheFilterOrTheVirtualDeviceGets) {
    const std::vector<Case> cases = {
        {"a key with its scan code: one event for the filter carrying both, then the frame's end",
         true,
         false,
         {raw(EV_MSC, MSC_SCAN, 0x70014), raw(EV_KEY, KEY_Q, 1), syn()},
         {"filtered type 10 code 16 raw 4:4:458772 1:16:1", "straight 0 0 0"}},
        {"a key without a scan code, and its release",
         true,
         false,
         {raw(EV_KEY, KEY_Q, 1), syn(), raw(EV_KEY, KEY_Q, 0), syn()},
         {"filtered type 10 code 16 raw 1:16:1", "straight 0 0 0",
          "filtered type 11 code 16 raw 1:16:0", "straight 0 0 0"}},
        {"a kernel repeat is a key-down marked as an autorepeat",
         true,
         false,
         {raw(EV_KEY, KEY_Q, 1), raw(EV_KEY, KEY_Q, 2), raw(EV_KEY, KEY_Q, 2)},
         {"filtered type 10 code 16 raw 1:16:1", "filtered type 10 code 16 repeat raw 1:16:2",
          "filtered type 10 code 16 repeat raw 1:16:2"}},
        {"Shift, Control, Alt and Meta are modifier changes, pressed and released",
         true,
         false,
         {raw(EV_KEY, KEY_LEFTSHIFT, 1), raw(EV_KEY, KEY_RIGHTCTRL, 1),
          raw(EV_KEY, KEY_RIGHTALT, 0), raw(EV_KEY, KEY_LEFTMETA, 2)},
         {"filtered type 12 code 42 raw 1:42:1", "filtered type 12 code 97 raw 1:97:1",
          "filtered type 12 code 100 raw 1:100:0", "filtered type 12 code 125 repeat raw 1:125:2"}},
        {"a mouse: motion goes straight, buttons and the wheel to the filter",
         false,
         true,
         {raw(EV_REL, REL_X, 5), raw(EV_REL, REL_Y, -3), raw(EV_KEY, BTN_LEFT, 1), syn(),
          raw(EV_KEY, BTN_LEFT, 0), raw(EV_KEY, BTN_RIGHT, 1), raw(EV_KEY, BTN_MIDDLE, 0),
          raw(EV_REL, REL_WHEEL, -1), raw(EV_REL, REL_HWHEEL, 1), syn()},
         {"straight 2 0 5", "straight 2 1 -3", "filtered type 1 code 272 raw 1:272:1",
          "straight 0 0 0", "filtered type 2 code 272 raw 1:272:0",
          "filtered type 3 code 273 raw 1:273:1", "filtered type 26 code 274 raw 1:274:0",
          "filtered type 22 code 0 raw 2:8:-1", "filtered type 22 code 0 raw 2:6:1",
          "straight 0 0 0"}},
        {"a button that claims to repeat changes nothing",
         false,
         true,
         {raw(EV_KEY, BTN_LEFT, 2)},
         {}},
        {"on a device read only as a keyboard, buttons and wheels go straight",
         true,
         false,
         {raw(EV_KEY, BTN_LEFT, 1), raw(EV_REL, REL_WHEEL, 1)},
         {"straight 1 272 1", "straight 2 8 1"}},
        {"on a device read only as a mouse, keys go straight",
         false,
         true,
         {raw(EV_MSC, MSC_SCAN, 7), raw(EV_KEY, KEY_BACK, 1)},
         {"straight 1 158 1"}},
        {"LED states, sounds, repeat settings and other data go nowhere",
         true,
         true,
         {raw(EV_LED, LED_CAPSL, 1), raw(EV_SND, SND_BELL, 1), raw(EV_REP, REP_DELAY, 250),
          raw(EV_MSC, MSC_TIMESTAMP, 9), raw(EV_SYN, SYN_CONFIG, 0)},
         {}},
        {"a scan code belongs to its own frame only",
         true,
         false,
         {raw(EV_MSC, MSC_SCAN, 7), syn(), raw(EV_KEY, KEY_A, 1)},
         {"straight 0 0 0", "filtered type 10 code 30 raw 1:30:1"}},
        {"after SYN_DROPPED, everything up to the next SYN_REPORT is dropped, then the device is "
         "read again; what follows is read as usual",
         true,
         false,
         {raw(EV_SYN, SYN_DROPPED, 0), raw(EV_KEY, KEY_A, 0), raw(EV_MSC, MSC_SCAN, 7), syn(),
          raw(EV_KEY, KEY_B, 1), syn()},
         {"lost", "filtered type 10 code 48 raw 1:48:1", "straight 0 0 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        DeviceStream stream(c.keyboard, c.pointer);
        Recorder out;
        for (const input_event& event : c.events)
            stream.take(event, out);
        EXPECT_EQ(out.calls, c.calls);
    }
}

TEST(DeviceStream, StampsEventsWithTheKernelsTime) {
    DeviceStream stream(true, false);
    Recorder out;
    stream.take(raw(EV_KEY, KEY_Q, 1, 12.25), out);
    stream.take(raw(EV_KEY, KEY_Q, 0, 12.375), out);
    ASSERT_EQ(out.times.size(), 2u);
    EXPECT_DOUBLE_EQ(out.times[0], 12.25);
    EXPECT_DOUBLE_EQ(out.times[1], 12.375);
}

TEST(DeviceStream, ReadAgainHandsOnTheDifferencesReleasesFirst) {
    DeviceStream stream(true, false);
    Recorder out;
    for (const unsigned key : {KEY_A, KEY_LEFTSHIFT})
        stream.take(raw(EV_KEY, key, 1), out);
    out.calls.clear();
    out.times.clear();
    KeyBits now;
    now.set(KEY_A);
    now.set(KEY_B);
    // A stays down: nothing for it. Shift went up and B down while events were lost.
    stream.resync(now, 40.5, out);
    const std::vector<std::string> expected = {
        "filtered type 12 code 42 raw 1:42:0", "straight 0 0 0",
        "filtered type 10 code 48 raw 1:48:1", "straight 0 0 0"};
    EXPECT_EQ(out.calls, expected);
    EXPECT_EQ(out.times, (std::vector<double>{40.5, 40.5}));
    EXPECT_EQ(stream.down(), now);
}

TEST(DeviceStream, AVanishedDeviceReleasesItsKeys) {
    DeviceStream stream(true, true);
    Recorder out;
    for (const unsigned key : {KEY_LEFTCTRL, KEY_C})
        stream.take(raw(EV_KEY, key, 1), out);
    stream.take(raw(EV_KEY, BTN_LEFT, 1), out);
    stream.take(raw(EV_KEY, KEY_D, 1), out);
    stream.take(raw(EV_KEY, KEY_D, 0), out);
    out.calls.clear();
    stream.release(3.0, out);
    const std::vector<std::string> expected = {
        "filtered type 12 code 29 raw 1:29:0",  "straight 0 0 0",
        "filtered type 11 code 46 raw 1:46:0",  "straight 0 0 0",
        "filtered type 2 code 272 raw 1:272:0", "straight 0 0 0"};
    EXPECT_EQ(out.calls, expected);
    EXPECT_TRUE(stream.down().none());
}

TEST(ModifierFlags, ControlOptionCommandFromEitherSide) {
    struct Row {
        std::vector<unsigned> down;
        EventFlags flags;
    };
    for (const Row& row : std::vector<Row>{
             {{}, 0},
             {{KEY_LEFTSHIFT, KEY_A}, 0},
             {{KEY_LEFTCTRL}, flags::control},
             {{KEY_RIGHTCTRL}, flags::control},
             {{KEY_LEFTALT}, flags::option},
             {{KEY_RIGHTALT}, flags::option},
             {{KEY_LEFTMETA}, flags::command},
             {{KEY_RIGHTMETA, KEY_RIGHTALT}, flags::command | flags::option},
         }) {
        KeyBits down;
        for (const unsigned key : row.down)
            down.set(key);
        EXPECT_EQ(modifierFlags(down), row.flags);
    }
}

} // namespace
} // namespace qk::evdev
