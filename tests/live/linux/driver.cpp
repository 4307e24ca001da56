// qk-linux-live: runs the cases of the live tests (cases.json) meant for Linux against the helper
// on a real kernel, in the test guest: the X windows of qk-linux-target under Xorg, the helper
// started with a pipe on its standard input, input typed on uinput devices of our own that the
// helper grabs like real ones. It prints what it compared for each case, "PASS name" or
// "FAIL name", and at the end "N passed, N failed"; it exits 0 if every case passed.
//
// Usage: qk-linux-live <cases.json> <qkscan> <qk-linux-target> [--recorder PROGRAM]
//                      [--rule FILE] [case name...]
//
// After the cases it checks that the LEDs set on the helper's device reach the keyboards. With
// --recorder, it then checks qkscan-record on the same devices; with --rule, the permission
// as users in and out of the input group, before and after the udev rule FILE is installed (see
// permission.h).
//
// Every wait is for a condition, with a deadline far beyond what it normally takes, so that a
// busy machine makes a case slower, not wrong.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/input.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "tests/live/cases.h"
#include "tests/live/linux/child.h"
#include "tests/live/linux/devices.h"
#include "tests/live/linux/permission.h"
#include "tests/live/record_text.h"

namespace qk::live {
namespace {

constexpr double startSeconds = 60;  // a program starting, on a cold and busy machine
constexpr double arriveSeconds = 20; // input arriving where it should
constexpr double pollSeconds = 0.02; // between two looks at a window's record or a device
// The longest a "front" step may take after the step before it, for the hold (released 0.1 s
// after its last key) still to be there when the other window comes to the front.
constexpr double frontInTime = 0.06;
// The longest a scanner's text may take to write (see TestDevice::scannerSpread) for its keys to
// be stamped well within the trigger's 0.1 s of each other.
constexpr double scannerSpreadLimit = 0.05;
// The name of the helper's virtual device, as the X server lists it.
constexpr const char* helperDevice = "qkscan keyboard and mouse";

void pause(double seconds) {
    timespec time{};
    time.tv_sec = static_cast<time_t>(seconds);
    time.tv_nsec = static_cast<long>((seconds - static_cast<double>(time.tv_sec)) * 1e9);
    while (nanosleep(&time, &time) != 0 && errno == EINTR) {
    }
}

// The event node of the input device called `name`, from sysfs; "" if there is none.
std::string nodeNamed(const std::string& name) {
    DIR* directory = opendir("/sys/class/input");
    if (!directory) return "";
    std::string node;
    while (const dirent* entry = readdir(directory)) {
        if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
        std::FILE* file = std::fopen(
            (std::string("/sys/class/input/") + entry->d_name + "/device/name").c_str(), "r");
        if (!file) continue;
        char text[256] = {};
        const bool read = std::fgets(text, sizeof text, file) != nullptr;
        std::fclose(file);
        std::string found = read ? text : "";
        while (!found.empty() && found.back() == '\n')
            found.pop_back();
        if (found == name) node = std::string("/dev/input/") + entry->d_name;
    }
    closedir(directory);
    return node;
}

// The X windows, and what the X server says about its devices.
class Target {
public:
    bool start(const std::string& program, std::string& error) {
        if (!process.start({program}, true, error)) return false;
        if (process.waitForLine("ready", startSeconds).empty()) {
            error = "the target windows did not come up: " + process.errors();
            return false;
        }
        return true;
    }

    std::string ask(const std::string& command, const std::string& answer) {
        process.writeLine(command);
        return process.waitForLine(answer, startSeconds);
    }

    // What `window` has received so far; `ok` false if the target did not answer.
    std::string received(const std::string& window, bool& ok) {
        const std::string line = ask("received " + window, "received");
        ok = !line.empty();
        return line.size() > 9 ? unescapedRecord(line.substr(9)) : std::string();
    }

    // Waits until the record of `window` satisfies `done`; returns the last record seen.
    template <typename Done>
    std::string waitForRecord(const std::string& window, Done done, double seconds) {
        const double deadline = now() + seconds;
        for (;;) {
            bool ok = false;
            const std::string record = received(window, ok);
            if (!ok || done(record) || now() > deadline) return record;
            pause(pollSeconds);
        }
    }

    // Whether the X server has an enabled input device called `name`.
    bool hasDevice(const std::string& name) {
        const std::string line = ask("devices", "devices");
        const std::string names = "|" + (line.size() > 8 ? line.substr(8) : "") + "|";
        return names.find("|" + name + "|") != std::string::npos;
    }

    Child process;
};

class Run {
public:
    Run(const Case& c, Target& t, std::map<std::string, std::unique_ptr<TestDevice>>& d,
        std::string helperProgram)
        : theCase(c), target(t), devices(d), helperPath(std::move(helperProgram)) {}

    // What run() returns when this process was too late to test the case: it is run again.
    static constexpr int tooLate = 3;

    // 0 passed, 1 failed, 2 could not run, tooLate.
    int run() {
        target.ask("reset", "reset");
        front = "main";
        for (const Step& step : theCase.before)
            if (!perform(step)) return failed ? 1 : 2;
        std::string error;
        if (!helper.start({helperPath}, !theCase.noInput, error))
            return cannotRun("the helper: " + error);
        running = true;
        stopped = theCase.noInput;
        if (helper.waitForLine("", startSeconds).empty())
            return cannotRun("the helper printed nothing: " + helper.errors());
        // Its virtual device must be read by the X server before anything is typed through it.
        const double deadline = now() + startSeconds;
        while (helper.running() && !target.hasDevice(helperDevice)) {
            if (now() > deadline) return cannotRun("the X server never added the helper's device");
            pause(pollSeconds);
        }
        for (const Step& step : theCase.steps)
            if (!perform(step)) return late ? tooLate : failed ? 1 : 2;
        for (const char* window : {"main", "other"}) {
            const std::string expected = expectedFor(window);
            target.waitForRecord(
                window, [&](const std::string& record) { return record == expected; },
                arriveSeconds);
        }
        // And for the lines: a scan's line may come after the windows have all they will get.
        const double linesDeadline = now() + arriveSeconds;
        while (helper.lines().size() < theCase.lines.size() && helper.running() &&
               now() < linesDeadline)
            helper.readSome(pollSeconds);
        if (!stopped) helper.writeLine("");
        const int status = helper.waitForExit(arriveSeconds);
        running = false;
        if (status != 0) fail("the helper ended with status " + std::to_string(status));
        settleAndCompare();
        compareOutput();
        return failed ? 1 : 0;
    }

    ~Run() {
        for (auto& [name, device] : devices)
            device->releaseAll();
        for (const std::string& name : plugged)
            devices.erase(name);
    }

private:
    int cannotRun(const std::string& why) {
        std::printf("cannot run case %s: %s\n", theCase.name.c_str(), why.c_str());
        return 2;
    }

    void fail(const std::string& what) {
        std::printf("FAIL %s: %s\n", theCase.name.c_str(), what.c_str());
        failed = true;
    }

    std::string expectedFor(const std::string& window) const {
        const auto found = theCase.received.find(window);
        return found == theCase.received.end() ? std::string() : found->second;
    }

    // The device a step types on, once the helper has it: a device plugged in or whose keys
    // were down when the helper started is grabbed a moment later.
    TestDevice* deviceFor(const Step& step) {
        const std::string name = step.device.empty() ? "scanner" : step.device;
        const auto found = devices.find(name);
        if (found == devices.end()) {
            fail("no device \"" + name + "\"");
            return nullptr;
        }
        TestDevice& device = *found->second;
        if (running && helper.running()) {
            const double deadline = now() + arriveSeconds;
            while (!device.grabbedElsewhere()) {
                if (now() > deadline) {
                    fail("the helper never grabbed " + device.name());
                    return nullptr;
                }
                pause(pollSeconds);
            }
        }
        return &device;
    }

    bool perform(const Step& step) {
        // The keys of a step are stamped when they are written, at its start: a later step is
        // timed from there, whatever the step then waited for.
        const double started = now();
        TestDevice* device = nullptr;
        if (step.kind == "type" || step.kind == "chord" || step.kind == "repeat" ||
            step.kind == "burst" || (step.kind == "press" && running)) {
            device = deviceFor(step);
            if (!device) return false;
        }
        if (step.kind == "type") {
            if (!(step.speed == "person" ? device->typeAsPerson(step.text, personInterval)
                                         : device->typeAsScanner(step.text, helperIdle())))
                return unknown(step);
            // Keys the kernel stamped further apart than the trigger allows are not a scan.
            if (step.speed != "person" && device->scannerSpread() > scannerSpreadLimit) {
                std::printf("the scanner's keys took %.3f s to write: this machine is too busy to "
                            "type at a scanner's speed\n",
                            device->scannerSpread());
                late = true;
                return false;
            }
        } else if (step.kind == "press" || step.kind == "release") {
            if (!device) device = devices[step.device.empty() ? "scanner" : step.device].get();
            if (!device || !device->press(step.text, step.kind == "press")) return unknown(step);
        } else if (step.kind == "chord") {
            if (!device->chord(step.keys)) return unknown(step);
        } else if (step.kind == "repeat") {
            if (!device->repeat(step.text, step.count, step.interval)) return unknown(step);
        } else if (step.kind == "burst") {
            device->burst(step.count);
        } else if (step.kind == "click") {
            if (step.text != front) return unknown(step); // the pointer is over the front window
            Step mouse;
            mouse.device = "mouse";
            TestDevice* pointer = deviceFor(mouse);
            if (!pointer) return false;
            pointer->click();
        } else if (step.kind == "front") {
            target.ask("front " + step.text, "front");
            front = step.text;
            const double took = now() - lastStep;
            if (took > frontInTime) {
                // This process ran too late to test what the case says: not the helper's fault.
                std::printf("the window came to the front only %.3f s after the step before: the "
                            "hold may have ended already\n",
                            took);
                late = true;
                return false;
            }
        } else if (step.kind == "plug") {
            auto added = std::make_unique<TestDevice>();
            std::string error;
            if (!added->create("qk test " + step.text, TestDevice::Kind::keyboard, error)) {
                fail(error);
                return false;
            }
            devices[step.text] = std::move(added);
            plugged.push_back(step.text);
        } else if (step.kind == "await") {
            if (helper.waitForLine("{\"event\":\"" + step.text + "\"", arriveSeconds).empty()) {
                fail("the helper did not print \"" + step.text + "\"");
                return false;
            }
        } else if (step.kind == "stop") {
            if (step.text == "line") {
                helper.writeLine("");
            } else if (step.text == "end-of-input") {
                helper.closeInput();
            } else if (step.text == "terminate") {
                kill(helper.pid(), SIGTERM);
            } else {
                return unknown(step);
            }
            stopped = true;
        } else {
            return unknown(step);
        }
        lastStep = started;
        return true;
    }

    // What a scanner's writes wait for: the helper, while it runs, to have read what they wrote,
    // so that no more is written than a device's buffer holds.
    std::function<void()> helperIdle() {
        return [this] {
            if (running && helper.running() && !helper.waitUntilIdle(arriveSeconds))
                std::printf("the helper was still busy after %g s\n", arriveSeconds);
        };
    }

    bool unknown(const Step& step) {
        std::printf("cannot run case %s: its step \"%s\" is not known here\n", theCase.name.c_str(),
                    step.kind.c_str());
        return false;
    }

    // With the helper gone, a key typed now goes straight to the window in front; once it has
    // arrived, so has everything typed before it. The windows' records are then final.
    void settleAndCompare() {
        for (const char* window : {"main", "other"}) {
            std::string record;
            if (window == front) {
                devices["keyboard"]->typeAsScanner("z");
                record = target.waitForRecord(
                    window, [](const std::string& r) { return !r.empty() && r.back() == 'z'; },
                    arriveSeconds);
                if (record.empty() || record.back() != 'z') {
                    fail(std::string("a key typed into the ") + window + " window never arrived");
                    continue;
                }
                record.pop_back();
            } else {
                bool ok = false;
                record = target.received(window, ok);
            }
            const std::string expected = expectedFor(window);
            std::printf("%s window: expected %s, received %s\n", window,
                        shownRecord(expected).c_str(), shownRecord(record).c_str());
            if (record != expected)
                fail(std::string("the ") + window + " window received the wrong input");
        }
    }

    void compareOutput() {
        const std::vector<std::string>& lines = helper.lines();
        std::vector<std::string> expected;
        for (const std::string& event : theCase.lines)
            expected.push_back("{\"event\":\"" + event + "\",\"message\":\"\"}");
        std::printf("helper printed %zu lines, expected %zu\n", lines.size(), expected.size());
        for (const std::string& line : lines)
            std::printf("  %s\n", line.c_str());
        if (lines != expected) fail("the helper printed other lines than expected");
        if (!helper.errors().empty())
            std::printf("helper's standard error: %s", helper.errors().c_str());
        if (!theCase.errors.empty() && helper.errors().find(theCase.errors) == std::string::npos)
            fail("the helper's standard error does not say \"" + theCase.errors + "\"");
    }

    const Case& theCase;
    Target& target;
    std::map<std::string, std::unique_ptr<TestDevice>>& devices;
    std::string helperPath;
    Child helper;
    std::vector<std::string> plugged;
    std::string front = "main";
    bool running = false; // the helper was started and not yet seen to end
    bool stopped = false;
    bool failed = false;
    bool late = false;   // this process ran too late to type or act at the speed a step needs
    double lastStep = 0; // when the step before started
};

// The recorder reads the same devices without grabbing them: a scan typed while it records
// reaches the window as typed, and the recording names its keys.
bool checkRecorder(const std::string& recorder, Target& target, TestDevice& scanner,
                   int attempts = 3) {
    std::printf("-- the recorder\n");
    target.ask("reset", "reset");
    Child process;
    std::string error;
    if (!process.start({recorder, "--seconds", "60"}, true, error)) {
        std::printf("FAIL recorder: %s\n", error.c_str());
        return false;
    }
    // It says it records on standard error once it listens.
    const double deadline = now() + startSeconds;
    while (process.errors().find("recording for") == std::string::npos && process.running() &&
           now() < deadline)
        process.readSome(pollSeconds);
    bool ok = true;
    const auto fail = [&](const std::string& what) {
        std::printf("FAIL recorder: %s\n", what.c_str());
        ok = false;
    };
    if (scanner.grabbedElsewhere()) fail("it grabbed the scanner");
    scanner.typeAsScanner("qkdatum\n", [&] { process.waitUntilIdle(arriveSeconds); });
    if (scanner.scannerSpread() > scannerSpreadLimit && attempts > 1) {
        std::printf("the scanner's keys took %.3f s to write: too busy to type a scan; again\n",
                    scanner.scannerSpread());
        process.writeLine("");
        process.waitForExit(arriveSeconds);
        return checkRecorder(recorder, target, scanner, attempts - 1);
    }
    const std::string record = target.waitForRecord(
        "main", [](const std::string& r) { return r == "qkdatum\n"; }, arriveSeconds);
    if (record != "qkdatum\n") fail("the window received " + shownRecord(record));
    // A scan ends after a pause; the line stops it a moment later.
    process.writeLine("");
    const int status = process.waitForExit(arriveSeconds);
    std::string names;
    const std::string document = [&] {
        std::string all;
        for (const std::string& line : process.lines())
            all += line + "\n";
        return all;
    }();
    for (std::size_t at = 0; (at = document.find("\"key\":\"", at)) != std::string::npos;) {
        at += 7;
        names += document.substr(at, document.find('"', at) - at) + " ";
    }
    std::printf("recorded keys: %s; status %d\n", names.c_str(), status);
    std::printf("its standard error:\n%s", process.errors().c_str());
    if (status != 0) fail("it ended with status " + std::to_string(status));
    if (names != "Q K D A T U M ENTER ") fail("it recorded other keys than the scan's");
    if (process.errors().find("recognised") == std::string::npos ||
        process.errors().find("not recognised") != std::string::npos)
        fail("it did not say the scan was recognised");
    std::printf("%s recorder\n", ok ? "PASS" : "FAIL");
    return ok;
}

// The LEDs: what the system sets on the helper's virtual device (here written to its node, as the
// console or the X server writes them) is set on the keyboards the helper grabbed, which the grab
// cuts off from everyone else's LED changes.
bool checkLeds(const std::string& helperPath,
               std::map<std::string, std::unique_ptr<TestDevice>>& devices) {
    std::printf("-- the LEDs\n");
    Child helper;
    std::string error;
    bool ok = helper.start({helperPath}, true, error) &&
              !helper.waitForLine("{\"event\":\"ready\"", startSeconds).empty();
    const std::string node = ok ? nodeNamed(helperDevice) : "";
    const int device = node.empty() ? -1 : open(node.c_str(), O_WRONLY | O_CLOEXEC);
    if (device < 0) {
        std::printf("FAIL leds: the helper's device could not be opened %s\n", error.c_str());
        return false;
    }
    for (const char* name : {"scanner", "keyboard"}) {
        devices[name]->forgetLeds();
        if (!devices[name]->grabbedElsewhere()) std::printf("the %s is not grabbed\n", name);
    }
    std::printf("the helper's device: %s\n", node.c_str());
    for (const int on : {1, 0}) {
        input_event events[2] = {};
        events[0].type = EV_LED;
        events[0].code = LED_CAPSL;
        events[0].value = on;
        events[1].type = EV_SYN;
        events[1].code = SYN_REPORT;
        [[maybe_unused]] const ssize_t wrote = write(device, events, sizeof events);
        for (const char* name : {"scanner", "keyboard"}) {
            const bool set = devices[name]->waitForLed(LED_CAPSL, on != 0, arriveSeconds);
            std::printf("Caps Lock %s on the virtual device: %s %s\n", on ? "on" : "off", name,
                        set ? "followed" : "did not follow");
            ok = ok && set;
        }
    }
    close(device);
    helper.writeLine("");
    if (helper.waitForExit(arriveSeconds) != 0) ok = false;
    std::printf("%s leds\n", ok ? "PASS" : "FAIL");
    return ok;
}

bool forLinux(const Case& c) {
    return c.hosts.empty() || std::find(c.hosts.begin(), c.hosts.end(), "linux") != c.hosts.end();
}

} // namespace
} // namespace qk::live

int main(int argc, char** argv) {
    using namespace qk::live;
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: qk-linux-live <cases.json> <qkscan> <qk-linux-target> [case...]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A child that ended early is a failure to report, not a reason to end by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> names;
    std::string error;
    // After the cases, --recorder PROGRAM: the recorder on the same devices; --rule FILE: the
    // permission with and without this udev rule.
    std::string rule, recorder;
    int next = 4;
    for (; next + 1 < argc; next += 2) {
        const std::string option = argv[next];
        if (option == "--rule") {
            rule = argv[next + 1];
        } else if (option == "--recorder") {
            recorder = argv[next + 1];
        } else {
            break;
        }
    }
    names.assign(argv + next, argv + argc);
    if (names.empty() && !caseNames(argv[1], names, error)) {
        std::fprintf(stderr, "qk-linux-live: %s\n", error.c_str());
        return 2;
    }
    Target target;
    if (!target.start(argv[3], error)) {
        std::printf("qk-linux-live: %s\n", error.c_str());
        return 2;
    }
    std::map<std::string, std::unique_ptr<TestDevice>> devices;
    for (const auto& [name, kind] : {std::pair{"scanner", TestDevice::Kind::keyboard},
                                     {"keyboard", TestDevice::Kind::keyboard},
                                     {"mouse", TestDevice::Kind::mouse}}) {
        auto device = std::make_unique<TestDevice>();
        if (!device->create(std::string("qk test ") + name, kind, error)) {
            std::printf("qk-linux-live: %s\n", error.c_str());
            return 2;
        }
        devices[name] = std::move(device);
    }
    // The X server reads the test devices too, as it would real ones: what they type while the
    // helper does not hold them goes straight to the windows.
    const double deadline = now() + startSeconds;
    for (const auto& [name, device] : devices)
        while (!target.hasDevice(device->name())) {
            if (now() > deadline) {
                std::printf("qk-linux-live: the X server never added %s\n", device->name().c_str());
                return 2;
            }
            pause(pollSeconds);
        }
    int passed = 0, failedCount = 0, skipped = 0;
    for (const std::string& name : names) {
        Case theCase;
        if (!readCase(argv[1], name, theCase, error)) {
            std::printf("qk-linux-live: %s\n", error.c_str());
            ++failedCount;
            continue;
        }
        if (!forLinux(theCase)) {
            ++skipped;
            continue;
        }
        std::printf("-- %s\n", name.c_str());
        const double started = now();
        // A machine so busy that this process could not type at a scanner's speed, or keep a step
        // close enough to the one before, has not tested the case: it is run again, a few times
        // at most.
        int result = Run::tooLate;
        for (int attempt = 0; attempt < 3 && result == Run::tooLate; ++attempt)
            result = Run(theCase, target, devices, argv[2]).run();
        std::printf("%s %s (%.1f s)\n", result == 0 ? "PASS" : "FAIL", name.c_str(),
                    now() - started);
        (result == 0 ? passed : failedCount) += 1;
    }
    (checkLeds(argv[2], devices) ? passed : failedCount) += 1;
    if (!recorder.empty())
        (checkRecorder(recorder, target, *devices["scanner"]) ? passed : failedCount) += 1;
    target.process.writeLine("quit");
    if (!rule.empty()) checkPermission(argv[2], rule, passed, failedCount);
    std::printf("%d passed, %d failed, %d skipped\n", passed, failedCount, skipped);
    return failedCount == 0 ? 0 : 1;
}
