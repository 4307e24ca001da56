#include "tests/live/linux/devices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "tests/live/linux/child.h"

namespace qk::live {

namespace {

constexpr double nodeSeconds = 20; // a new device's node appearing, on a busy machine

void pause(double seconds) {
    if (seconds <= 0) return;
    timespec time{};
    time.tv_sec = static_cast<time_t>(seconds);
    time.tv_nsec = static_cast<long>((seconds - static_cast<double>(time.tv_sec)) * 1e9);
    while (nanosleep(&time, &time) != 0 && errno == EINTR) {
    }
}

// The key of a character on a US keyboard, and whether it takes Shift; 0 if none.
unsigned keyOf(char c, bool& shift) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
    static const unsigned letterKeys[] = {
        KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
        KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    static const unsigned digitKeys[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4,
                                         KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    shift = c >= 'A' && c <= 'Z';
    const char lower = shift ? static_cast<char>(c - 'A' + 'a') : c;
    if (const char* at = std::strchr(letters, lower); at && lower != '\0')
        return letterKeys[at - letters];
    if (c >= '0' && c <= '9') return digitKeys[c - '0'];
    if (c == ' ') return KEY_SPACE;
    if (c == '\n') return KEY_ENTER;
    return 0;
}

unsigned keyCalled(const std::string& name) {
    if (name == "shift") return KEY_LEFTSHIFT;
    if (name == "ctrl") return KEY_LEFTCTRL;
    if (name == "alt") return KEY_LEFTALT;
    bool shift = false;
    return name.size() == 1 ? keyOf(name[0], shift) : 0;
}

input_event event(unsigned type, unsigned code, int value) {
    input_event raw{};
    raw.type = static_cast<std::uint16_t>(type);
    raw.code = static_cast<std::uint16_t>(code);
    raw.value = value;
    return raw;
}

// The event node of the input device `sysname` (inputN), from sysfs.
std::string eventNodeOf(const std::string& sysname) {
    const std::string directory = "/sys/class/input/" + sysname;
    DIR* entries = opendir(directory.c_str());
    if (!entries) return "";
    std::string node;
    while (const dirent* entry = readdir(entries))
        if (std::strncmp(entry->d_name, "event", 5) == 0) node = entry->d_name;
    closedir(entries);
    return node.empty() ? "" : "/dev/input/" + node;
}

} // namespace

bool TestDevice::create(const std::string& name, Kind kind, std::string& error) {
    destroy();
    // Read too: the LEDs that readers set on the device come back on this descriptor.
    fd = open("/dev/uinput", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("/dev/uinput: ") + std::strerror(errno);
        return false;
    }
    ioctl(fd, UI_SET_EVBIT, EV_KEY);
    ioctl(fd, UI_SET_EVBIT, EV_MSC);
    ioctl(fd, UI_SET_MSCBIT, MSC_SCAN);
    if (kind == Kind::keyboard) {
        // Every key of a full keyboard, F13 too, and the LEDs a keyboard has.
        for (unsigned key = KEY_ESC; key <= KEY_F24; ++key)
            ioctl(fd, UI_SET_KEYBIT, key);
        ioctl(fd, UI_SET_EVBIT, EV_LED);
        for (const unsigned led : {LED_NUML, LED_CAPSL, LED_SCROLLL})
            ioctl(fd, UI_SET_LEDBIT, led);
    } else {
        for (const unsigned button : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE})
            ioctl(fd, UI_SET_KEYBIT, button);
        ioctl(fd, UI_SET_EVBIT, EV_REL);
        for (const unsigned axis : {REL_X, REL_Y, REL_WHEEL})
            ioctl(fd, UI_SET_RELBIT, axis);
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    setup.id.vendor = 0x1234;
    setup.id.product = kind == Kind::keyboard ? 0x0001 : 0x0002;
    std::strncpy(setup.name, name.c_str(), UINPUT_MAX_NAME_SIZE - 1);
    char sysname[64] = {};
    if (ioctl(fd, UI_DEV_SETUP, &setup) != 0 || ioctl(fd, UI_DEV_CREATE) != 0 ||
        ioctl(fd, UI_GET_SYSNAME(sizeof sysname), sysname) < 0) {
        error = "cannot create the device " + name + ": " + std::strerror(errno);
        destroy();
        return false;
    }
    deviceName = name;
    // The node appears after the device, once the kernel got round to it.
    const double deadline = now() + nodeSeconds;
    for (;;) {
        nodePath = eventNodeOf(sysname);
        if (!nodePath.empty() && access(nodePath.c_str(), R_OK) == 0) return true;
        if (now() > deadline) break;
        pause(0.01);
    }
    error = "the node of " + name + " did not appear";
    destroy();
    return false;
}

void TestDevice::destroy() {
    if (fd < 0) return;
    ioctl(fd, UI_DEV_DESTROY);
    close(fd);
    fd = -1;
    down.clear();
}

void TestDevice::write(const std::vector<input_event>& events) {
    const char* bytes = reinterpret_cast<const char*>(events.data());
    std::size_t size = events.size() * sizeof(input_event);
    while (size > 0) {
        const ssize_t wrote = ::write(fd, bytes, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

void TestDevice::frame(unsigned type, unsigned code, int value) {
    if (type == EV_KEY) {
        if (value == 1) down.push_back(code);
        if (value == 0) std::erase(down, code);
    }
    write({event(type, code, value), event(EV_SYN, SYN_REPORT, 0)});
}

namespace {

// The key events of one character: its key pressed and released, with Shift around a capital.
bool eventsOf(char c, std::vector<std::pair<unsigned, int>>& presses) {
    bool shift = false;
    const unsigned key = keyOf(c, shift);
    if (!key) return false;
    presses.clear();
    if (shift) presses.emplace_back(KEY_LEFTSHIFT, 1);
    presses.emplace_back(key, 1);
    presses.emplace_back(key, 0);
    if (shift) presses.emplace_back(KEY_LEFTSHIFT, 0);
    return true;
}

} // namespace

bool TestDevice::typeAsScanner(const std::string& text, const std::function<void()>& taken) {
    std::vector<input_event> burst;
    std::vector<std::pair<unsigned, int>> presses;
    spread = 0;
    double previousStart = -1;
    const auto send = [&] {
        const double start = now();
        write(burst);
        const double end = now();
        spread = std::max(spread, end - (previousStart < 0 ? start : previousStart));
        previousStart = start;
        burst.clear();
        if (taken) taken();
    };
    for (const char c : text) {
        if (!eventsOf(c, presses)) return false;
        if (burst.size() + 2 * presses.size() > scannerBurst) send();
        for (const auto& [key, value] : presses) {
            burst.push_back(event(EV_KEY, key, value));
            burst.push_back(event(EV_SYN, SYN_REPORT, 0));
        }
    }
    send();
    return true;
}

bool TestDevice::typeAsPerson(const std::string& text, double interval) {
    std::vector<std::pair<unsigned, int>> presses;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!eventsOf(text[i], presses)) return false;
        for (std::size_t p = 0; p < presses.size(); ++p) {
            frame(EV_KEY, presses[p].first, presses[p].second);
            const bool last = p + 1 == presses.size();
            pause(last && i + 1 < text.size() ? interval : keyInterval);
        }
    }
    return true;
}

bool TestDevice::press(const std::string& name, bool press) {
    const unsigned key = keyCalled(name);
    if (!key) return false;
    frame(EV_KEY, key, press ? 1 : 0);
    return true;
}

bool TestDevice::chord(const std::vector<std::string>& keys) {
    if (keys.size() != 2 || !keyCalled(keys[0]) || !keyCalled(keys[1])) return false;
    for (const auto& [index, value] : {std::pair{0, 1}, {1, 1}, {1, 0}, {0, 0}}) {
        frame(EV_KEY, keyCalled(keys[static_cast<std::size_t>(index)]), value);
        pause(keyInterval);
    }
    return true;
}

bool TestDevice::repeat(const std::string& name, int downs, double interval) {
    const unsigned key = keyCalled(name);
    if (!key || downs < 1) return false;
    for (int i = 0; i < downs; ++i) {
        frame(EV_KEY, key, i == 0 ? 1 : 2);
        pause(interval);
    }
    frame(EV_KEY, key, 0);
    return true;
}

void TestDevice::burst(int taps) {
    std::vector<input_event> all;
    for (const unsigned key : down) {
        all.push_back(event(EV_KEY, key, 0));
        all.push_back(event(EV_SYN, SYN_REPORT, 0));
    }
    down.clear();
    for (int i = 0; i < taps; ++i)
        for (const int value : {1, 0}) {
            all.push_back(event(EV_KEY, KEY_F13, value));
            all.push_back(event(EV_SYN, SYN_REPORT, 0));
        }
    write(all);
}

void TestDevice::click() {
    write({event(EV_KEY, BTN_LEFT, 1), event(EV_SYN, SYN_REPORT, 0), event(EV_KEY, BTN_LEFT, 0),
           event(EV_SYN, SYN_REPORT, 0)});
}

void TestDevice::releaseAll() {
    const std::vector<unsigned> keys = down;
    for (const unsigned key : keys)
        frame(EV_KEY, key, 0);
}

bool TestDevice::grabbedElsewhere() const {
    const int probe = open(nodePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) return false;
    const bool busy = ioctl(probe, EVIOCGRAB, 1) != 0 && errno == EBUSY;
    if (!busy) ioctl(probe, EVIOCGRAB, 0);
    close(probe);
    return busy;
}

} // namespace qk::live

namespace qk::live {

void TestDevice::forgetLeds() {
    input_event events[16];
    while (read(fd, events, sizeof events) > 0) {
    }
}

bool TestDevice::waitForLed(unsigned led, bool on, double seconds) {
    const double deadline = now() + seconds;
    for (;;) {
        input_event events[16];
        const ssize_t got = read(fd, events, sizeof events);
        for (std::size_t i = 0; got > 0 && i < static_cast<std::size_t>(got) / sizeof(input_event);
             ++i)
            if (events[i].type == EV_LED && events[i].code == led && (events[i].value != 0) == on)
                return true;
        const double left = deadline - now();
        if (left <= 0) return false;
        if (got <= 0) {
            pollfd wait{fd, POLLIN, 0};
            poll(&wait, 1, static_cast<int>(left * 1000) + 1);
        }
    }
}

} // namespace qk::live
