// qk-linux-target: the X windows the Linux live tests type into, 'main' and 'other', one above
// the other, each filling the screen. Each records what it receives, in order: the characters of
// its key presses (Return as "\n", other control characters as "^" and their letter, so Ctrl+K is
// "^K") and each mouse button press as "{click}". The keyboard's own repeat is turned off, so that
// a key held longer than usual types it once. Commands, one per line on standard input, are
// answered on standard output:
//   front WINDOW     raises the window and gives it the keyboard focus; "front WINDOW"
//   received WINDOW  "received " and the window's record (see tests/live/record_text.h)
//   devices          "devices " and the names of the enabled input devices, "|" between them
//   reset            empties both records, puts 'main' in front; "reset"
//   quit             ends
// When both windows are up it prints "ready".
//
// Usage: qk-linux-target (with DISPLAY set)
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "tests/live/record_text.h"

namespace {

struct Pane {
    const char* name;
    ::Window handle = 0;
    std::string record;
};

Display* display = nullptr;
Pane windows[2] = {{"main", 0, {}}, {"other", 0, {}}};

Pane* windowCalled(const std::string& name) {
    for (Pane& window : windows)
        if (name == window.name) return &window;
    return nullptr;
}

Pane* windowOf(::Window handle) {
    for (Pane& window : windows)
        if (window.handle == handle) return &window;
    return nullptr;
}

void reply(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void front(Pane& window) {
    XRaiseWindow(display, window.handle);
    XSetInputFocus(display, window.handle, RevertToParent, CurrentTime);
    XSync(display, False);
}

void recordKey(XKeyEvent& event) {
    Pane* window = windowOf(event.window);
    if (!window) return;
    char text[16];
    KeySym symbol = 0;
    const int count = XLookupString(&event, text, sizeof text, &symbol, nullptr);
    for (int i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n') {
            window->record += '\n';
        } else if (c < 0x20) {
            window->record += '^';
            window->record += static_cast<char>('@' + c);
        } else {
            window->record += static_cast<char>(c);
        }
    }
}

// The names of the enabled input devices. Each device's own key repeat is turned off on the way:
// the core keyboard's setting does not reach devices added later, and the X server repeats a key
// held long enough on any device (a slow, busy machine holds keys long).
std::string deviceNames() {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    std::string names;
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& device = devices[i];
        if (device.use == XIMasterPointer || device.use == XIMasterKeyboard || !device.enabled)
            continue;
        bool keys = false;
        for (int c = 0; c < device.num_classes; ++c)
            keys = keys || device.classes[c]->type == XIKeyClass;
        if (keys)
            XkbChangeEnabledControls(display, static_cast<unsigned>(device.deviceid),
                                     XkbRepeatKeysMask, 0);
        if (!names.empty()) names += '|';
        names += device.name;
    }
    XIFreeDeviceInfo(devices);
    return names;
}

void handleEvents() {
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress) {
            recordKey(event.xkey);
        } else if (event.type == ButtonPress) {
            if (Pane* window = windowOf(event.xbutton.window)) window->record += "{click}";
        }
    }
}

// One command from standard input; false to end.
bool command(const std::string& line) {
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "front" || verb == "received") {
        Pane* window = windowCalled(argument);
        if (!window) {
            reply("unknown window " + argument);
        } else if (verb == "front") {
            front(*window);
            reply("front " + argument);
        } else {
            // Whatever the server has for the windows first.
            XSync(display, False);
            handleEvents();
            reply("received " + qk::live::escapedRecord(window->record));
        }
    } else if (verb == "devices") {
        reply("devices " + deviceNames());
    } else if (verb == "reset") {
        for (Pane& window : windows)
            window.record.clear();
        front(windows[0]);
        reply("reset");
    } else if (verb == "quit") {
        return false;
    } else {
        reply("unknown command " + line);
    }
    return true;
}

} // namespace

int main() {
    // A device gone between listing it and changing it is no reason to stop.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("qk-linux-target: cannot open the display\n", stderr);
        return 2;
    }
    int opcode = 0, firstEvent = 0, firstError = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &firstEvent, &firstError)) {
        std::fputs("qk-linux-target: the X server has no XInput\n", stderr);
        return 2;
    }
    const int screen = DefaultScreen(display);
    const unsigned width = static_cast<unsigned>(DisplayWidth(display, screen));
    const unsigned height = static_cast<unsigned>(DisplayHeight(display, screen));
    // 'other' first, so that 'main' is mapped above it.
    for (Pane* window : {&windows[1], &windows[0]}) {
        window->handle =
            XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                BlackPixel(display, screen), WhitePixel(display, screen));
        XSelectInput(display, window->handle, KeyPressMask | ButtonPressMask);
        XStoreName(display, window->handle, window->name);
        XMapRaised(display, window->handle);
    }
    // Keys held down stay one key: the X server's own repeat would add presses of its own.
    XAutoRepeatOff(display);
    front(windows[0]);
    reply("ready");

    std::string pending;
    for (;;) {
        handleEvents();
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                handleEvents();
                if (!command(line)) {
                    XCloseDisplay(display);
                    return 0;
                }
            }
        }
    }
    XCloseDisplay(display);
    return 0;
}
