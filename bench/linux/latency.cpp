// qk-linux-latency: how much later a key reaches a reader with the helper between the keyboard
// and the reader than without it, on a real Linux kernel (the live tests' guest), and how late a
// withheld key is released.
//
// A uinput keyboard of its own types one key at a time; a reader thread, blocked in read(), takes
// each key-down and notes the time. Each key is timed from just before the write to the moment
// the reader has it. In alternating rounds, so that a machine busy with other work weighs on all
// alike:
//   direct   the reader reads the keyboard itself: the path without the helper
//   relay    a relay that only grabs the keyboard and writes each event to a uinput device of
//            its own, which the reader reads: what any grab-and-forward costs, as a reference
//   helper   the helper (started as a parent starts it) grabs the keyboard; the reader reads the
//            helper's virtual device
// 5 rounds of 100 key-downs of X (a key the helper passes at once) for each; in each helper round
// also 8 lone Qs, which the helper holds back and releases 0.1 s later.
//
// With --pipes (no uinput needed, so it runs on any machine) it times the same shape with pipes:
// a byte written to a pipe and read by a thread, directly or through a relay process. Run in the
// guest and on the host, the two show how much the emulator (QEMU's TCG) inflates such a path.
//
// It prints the median and the 99th percentile of each, and the goals: a passed key at most 1.5
// times as late with the helper as directly (medians), and a withheld key released within 0.12 s.
//
// Usage: qk-linux-latency <qkscan>    (in the guest, as root)
//        qk-linux-latency --pipes
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/latency_goals.h"

extern char** environ;

namespace {

using namespace qk::bench;

constexpr double waitSeconds = 20; // for a device, the helper, a key; far beyond the usual

double now() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

void pause(double seconds) {
    timespec time{};
    time.tv_sec = static_cast<time_t>(seconds);
    time.tv_nsec = static_cast<long>((seconds - static_cast<double>(time.tv_sec)) * 1e9);
    while (nanosleep(&time, &time) != 0 && errno == EINTR) {
    }
}

[[noreturn]] void die(const std::string& why) {
    std::printf("qk-linux-latency: %s\n", why.c_str());
    std::exit(2);
}

// The event node of the input device called `name`, once it is there; "" if never.
std::string nodeNamed(const std::string& name) {
    const double deadline = now() + waitSeconds;
    while (now() < deadline) {
        if (DIR* directory = opendir("/sys/class/input")) {
            while (const dirent* entry = readdir(directory)) {
                if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
                const std::string base = std::string("/sys/class/input/") + entry->d_name;
                char text[256] = {};
                const int fd = open((base + "/device/name").c_str(), O_RDONLY);
                if (fd < 0) continue;
                const ssize_t got = read(fd, text, sizeof text - 1);
                close(fd);
                std::string found(text, got > 0 ? static_cast<std::size_t>(got) : 0);
                while (!found.empty() && found.back() == '\n')
                    found.pop_back();
                const std::string node = std::string("/dev/input/") + entry->d_name;
                if (found == name && access(node.c_str(), R_OK) == 0) {
                    closedir(directory);
                    return node;
                }
            }
            closedir(directory);
        }
        pause(0.01);
    }
    return "";
}

// A uinput keyboard with every key; returns its file descriptor.
int makeKeyboard(const char* name) {
    const int fd = open("/dev/uinput", O_WRONLY | O_CLOEXEC);
    if (fd < 0) die(std::string("/dev/uinput: ") + std::strerror(errno));
    ioctl(fd, UI_SET_EVBIT, EV_KEY);
    for (unsigned key = KEY_ESC; key <= KEY_F24; ++key)
        ioctl(fd, UI_SET_KEYBIT, key);
    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    setup.id.vendor = 0x1234;
    setup.id.product = 0x0003;
    std::strncpy(setup.name, name, UINPUT_MAX_NAME_SIZE - 1);
    if (ioctl(fd, UI_DEV_SETUP, &setup) != 0 || ioctl(fd, UI_DEV_CREATE) != 0)
        die("cannot create " + std::string(name));
    return fd;
}

void writeEvents(int fd, std::initializer_list<std::pair<unsigned, int>> keys) {
    std::vector<input_event> events;
    for (const auto& [code, value] : keys) {
        input_event key{};
        key.type = EV_KEY;
        key.code = static_cast<std::uint16_t>(code);
        key.value = value;
        events.push_back(key);
        input_event end{};
        end.type = EV_SYN;
        end.code = SYN_REPORT;
        events.push_back(end);
    }
    [[maybe_unused]] const ssize_t wrote =
        write(fd, events.data(), events.size() * sizeof(input_event));
}

// The thread that takes what arrives: it notes the time of each key-down (or byte) it reads and
// tells the main thread through an eventfd.
class Reader {
public:
    Reader(int source, bool events) : fd(source), done(eventfd(0, EFD_CLOEXEC)) {
        thread = std::thread([this, events] { events ? readEvents() : readBytes(); });
    }
    ~Reader() {
        stopping = true;
        thread.join();
        close(done);
        close(fd);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // When the next arrival came; -1 if none came in time.
    double next() {
        pollfd wait{done, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(waitSeconds * 1000)) <= 0) return -1;
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(done, &count, sizeof count);
        return arrival.load();
    }

private:
    void arrived() {
        arrival = now();
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t wrote = write(done, &one, sizeof one);
    }
    bool readable() {
        pollfd wait{fd, POLLIN, 0};
        return poll(&wait, 1, 100) > 0;
    }
    void readEvents() {
        while (!stopping) {
            if (!readable()) continue;
            input_event events[16];
            const ssize_t got = read(fd, events, sizeof events);
            if (got <= 0) continue;
            for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof(input_event); ++i)
                if (events[i].type == EV_KEY && events[i].value == 1) arrived();
        }
    }
    void readBytes() {
        while (!stopping) {
            if (!readable()) continue;
            char byte;
            if (read(fd, &byte, 1) == 1) arrived();
        }
    }

    int fd;
    int done;
    std::atomic<bool> stopping{false};
    std::atomic<double> arrival{0};
    std::thread thread;
};

pid_t spawn(const std::vector<std::string>& arguments, int input) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether another program holds a grab on the device at `node`.
bool grabbed(const std::string& node) {
    const int probe = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) return false;
    const bool busy = ioctl(probe, EVIOCGRAB, 1) != 0 && errno == EBUSY;
    if (!busy) ioctl(probe, EVIOCGRAB, 0);
    close(probe);
    return busy;
}

void waitForGrab(const std::string& node) {
    const double deadline = now() + waitSeconds;
    while (!grabbed(node))
        if (now() > deadline) {
            die("nothing grabbed " + node);
        } else {
            pause(0.01);
        }
}

// Times `count` key-downs of `key` typed on `keyboard` and read from `reader`, one at a time;
// `through` is the process in between, if any.
void timeKeys(int keyboard, Reader& reader, unsigned key, int count, std::vector<double>& out,
              pid_t through = -1) {
    for (int i = 0; i < count; ++i) {
        const double start = now();
        writeEvents(keyboard, {{key, 1}, {key, 0}});
        const double end = reader.next();
        if (end < 0) {
            int status = 0;
            const bool ended = through > 0 && waitpid(through, &status, WNOHANG) == through;
            die("key " + std::to_string(i + 1) + " of " + std::to_string(count) + " never arrived" +
                (ended ? "; the process in between ended with " + std::to_string(status) : ""));
        }
        out.push_back(end - start);
        // The withheld Q comes back with its release behind it; let it, before the next.
        pause(key == KEY_Q ? 0.15 : 0.002);
    }
}

// The reference relay: grabs the device at `node` and writes each event to a uinput device of its
// own at once, nothing else.
[[noreturn]] void relay(const char* node) {
    const int in = open(node, O_RDONLY | O_CLOEXEC);
    if (in < 0 || ioctl(in, EVIOCGRAB, 1) != 0) die(std::string("relay: cannot grab ") + node);
    const int out = makeKeyboard("qk bench relay");
    input_event events[64];
    for (;;) {
        const ssize_t got = read(in, events, sizeof events);
        if (got <= 0) std::_Exit(0);
        [[maybe_unused]] const ssize_t wrote = write(out, events, static_cast<std::size_t>(got));
    }
}

// The pipe relay of --pipes: copies bytes from standard input to descriptor 3.
[[noreturn]] void pipeRelay() {
    char buffer[64];
    for (;;) {
        const ssize_t got = read(0, buffer, sizeof buffer);
        if (got <= 0) std::_Exit(0);
        [[maybe_unused]] const ssize_t wrote = write(3, buffer, static_cast<std::size_t>(got));
    }
}

void report(const char* what, const std::vector<double>& values) {
    std::printf("%-44s median %8.3f ms   p99 %8.3f ms   (%zu)\n", what,
                percentile(values, 50) * 1000, percentile(values, 99) * 1000, values.size());
}

std::string self;

int pipes() {
    std::vector<double> direct, relayed;
    for (int round = 0; round < rounds; ++round) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) die("pipe");
        {
            Reader reader(ends[0], false);
            for (int i = 0; i < passedPerRound; ++i) {
                const double start = now();
                [[maybe_unused]] const ssize_t wrote = write(ends[1], "x", 1);
                direct.push_back(reader.next() - start);
            }
        }
        close(ends[1]);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 3);
        std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>("--pipe-relay"),
                                nullptr};
        pid_t child = -1;
        posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        {
            Reader reader(out[0], false);
            for (int i = 0; i < passedPerRound; ++i) {
                const double start = now();
                [[maybe_unused]] const ssize_t wrote = write(in[1], "x", 1);
                relayed.push_back(reader.next() - start);
            }
            close(in[1]);
            waitpid(child, nullptr, 0);
        }
    }
    report("pipe, read directly", direct);
    report("pipe, through a relay process", relayed);
    std::printf("relay / direct, medians: %.2fx\n",
                percentile(relayed, 50) / percentile(direct, 50));
    return 0;
}

int devices(const std::string& helper) {
    const int keyboard = makeKeyboard("qk bench keyboard");
    const std::string node = nodeNamed("qk bench keyboard");
    if (node.empty()) die("the bench keyboard's node never appeared");
    std::vector<double> direct, relayed, passed, withheld;
    for (int round = 0; round < rounds; ++round) {
        {
            Reader reader(open(node.c_str(), O_RDONLY | O_CLOEXEC), true);
            timeKeys(keyboard, reader, KEY_X, passedPerRound, direct);
        }
        {
            const pid_t child = spawn({self, "--relay", node}, -1);
            waitForGrab(node);
            const std::string out = nodeNamed("qk bench relay");
            Reader reader(open(out.c_str(), O_RDONLY | O_CLOEXEC), true);
            timeKeys(keyboard, reader, KEY_X, passedPerRound, relayed, child);
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
        }
        {
            int input[2];
            if (pipe2(input, O_CLOEXEC) != 0) die("pipe");
            const pid_t child = spawn({helper}, input[0]);
            close(input[0]);
            waitForGrab(node);
            const std::string out = nodeNamed("qkscan keyboard and mouse");
            if (out.empty()) die("the helper's device never appeared");
            Reader reader(open(out.c_str(), O_RDONLY | O_CLOEXEC), true);
            timeKeys(keyboard, reader, KEY_X, passedPerRound, passed, child);
            timeKeys(keyboard, reader, KEY_Q, withheldPerRound, withheld, child);
            close(input[1]); // the end of its input stops it
            waitpid(child, nullptr, 0);
        }
    }
    report("passed key, read from the keyboard itself", direct);
    report("passed key, through a grab-and-forward relay", relayed);
    report("passed key, through the helper", passed);
    report("withheld key (a lone Q), through the helper", withheld);
    const double ratio = percentile(passed, 50) / percentile(direct, 50);
    const double toRelay = percentile(passed, 50) / percentile(relayed, 50);
    std::printf("helper / direct, medians: %.2fx (goal: at most %.1fx): %s\n", ratio, passedGoal,
                ratio <= passedGoal ? "met" : "MISSED");
    std::printf("helper / relay, medians: %.2fx\n", toRelay);
    const double late = percentile(withheld, 50);
    std::printf("withheld key released after %.1f ms (goal: within %.0f ms): %s\n", late * 1000,
                withheldBound * 1000, late <= withheldBound ? "met" : "MISSED");
    close(keyboard);
    return ratio <= passedGoal && late <= withheldBound ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Its own program, started again as the relays: found whatever PATH says.
    char path[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    self = length > 0 ? std::string(path, static_cast<std::size_t>(length)) : argv[0];
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--relay" && argc == 3) relay(argv[2]);
    if (mode == "--pipe-relay") pipeRelay();
    if (mode == "--pipes") return pipes();
    if (argc != 2 || mode.starts_with("--")) {
        std::fprintf(stderr, "usage: qk-linux-latency <qkscan> | --pipes\n");
        return 2;
    }
    return devices(argv[1]);
}
