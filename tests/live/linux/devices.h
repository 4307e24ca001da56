// The Linux live tests' own input devices, made with uinput: a scanner, a keyboard and a mouse as
// the kernel sees real ones, and any device a case plugs in later. Keys are typed by their evdev
// codes on a US layout, as the X server's default keymap reads them.
#pragma once

#include <cstddef>
#include <functional>
#include <linux/input.h>
#include <string>
#include <vector>

namespace qk::live {

// How long after one key event the next one comes, in seconds, for keys typed one by one (a
// chord, a person's keys within one character); a person's characters come well over the trigger's
// 0.1 s apart.
inline constexpr double keyInterval = 0.001;
inline constexpr double personInterval = 0.25;
// A scanner's keys are written many at once, so that they are stamped as close together as a real
// scanner's, however late this process runs: up to this many events in one write, fewer than a
// reader's buffer holds (64), so that none is dropped before the helper reads them.
inline constexpr std::size_t scannerBurst = 60;

class TestDevice {
public:
    enum class Kind {
        keyboard,
        mouse,
    };

    TestDevice() = default;
    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;
    ~TestDevice() { destroy(); }

    // Creates the device and waits for its node in /dev/input.
    bool create(const std::string& name, Kind kind, std::string& error);
    void destroy();
    const std::string& name() const { return deviceName; }
    const std::string& node() const { return nodePath; }

    // Types `text` (letters, digits, space, "\n" for Return), a capital with Shift held around
    // it, as a scanner does: whole characters written together, scannerBurst events at most, and
    // `taken` called after each write, to wait until the reader has taken them.
    bool typeAsScanner(const std::string& text, const std::function<void()>& taken = {});
    // The longest that two key events of the last typeAsScanner may lie apart by the kernel's
    // stamps, at most: the time from the start of one write to the end of the next. A machine so
    // busy that this process stalls within a write makes it long.
    double scannerSpread() const { return spread; }
    // The same as a person: one character every `interval` seconds, each key event written alone.
    bool typeAsPerson(const std::string& text, double interval);
    // Presses the key called `name` (a character, "shift", "ctrl" or "alt"), or releases it.
    bool press(const std::string& name, bool down);
    // The modifier keys[0] held around the letter keys[1].
    bool chord(const std::vector<std::string>& keys);
    // A key held down: `downs` presses `interval` seconds apart, the first one a press and the
    // others the kernel's repeats (value 2), then its release.
    bool repeat(const std::string& name, int downs, double interval);
    // Releases the keys this device holds down and taps a key that types nothing `taps` times,
    // all in one write: more than a reader's buffer holds.
    void burst(int taps);
    // A left click, where the pointer is.
    void click();
    // Releases whatever keys are still down.
    void releaseAll();

    // Whether another program holds a grab on the device.
    bool grabbedElsewhere() const;
    // Forgets the LED changes made on the device so far.
    void forgetLeds();
    // Waits until an LED change sets `led` to `on`; false if none did within `seconds`.
    bool waitForLed(unsigned led, bool on, double seconds);

private:
    void frame(unsigned type, unsigned code, int value);
    void write(const std::vector<input_event>& events);

    int fd = -1;
    std::string deviceName;
    std::string nodePath;
    std::vector<unsigned> down;
    double spread = 0;
};

} // namespace qk::live
