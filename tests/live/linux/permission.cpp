#include "tests/live/linux/permission.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qk::live {

namespace {

constexpr uid_t memberUid = 1000;   // a user in the input group
constexpr uid_t outsiderUid = 1001; // a user who is not
constexpr const char* ruleInstalled = "/etc/udev/rules.d/60-qkscan-uinput.rules";
constexpr const char* linuxText =
    "{\"event\":\"permission-required\",\"message\":\"Na Linuxe povo\xC4\xBEte "
    "pr\xC3\xADstup ku kl\xC3\xA1vesnici: pridajte pou\xC5\xBE\xC3\xADvate\xC4\xBE"
    "a do skupiny input a nain\xC5\xA1talujte pravidlo udev pre /dev/uinput. Potom sa "
    "odhl\xC3\xA1ste, prihl\xC3\xA1ste a aplik\xC3\xA1\x63iu spustite znova.\"}\n";

struct Outcome {
    std::string out;
    int status = -1;
};

gid_t inputGroup() {
    const group* entry = getgrnam("input");
    return entry ? entry->gr_gid : 0;
}

// Runs the helper as `uid` (with the input group or not), its standard input at its end.
Outcome runAs(uid_t uid, bool inInput, const std::string& helper, const char* option) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        const gid_t groups[] = {inputGroup()};
        const int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        dup2(out[1], 1);
        close(out[0]);
        if (setgroups(inInput ? 1 : 0, groups) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
            _exit(120);
        std::vector<char*> argv{const_cast<char*>(helper.c_str())};
        if (option) argv.push_back(const_cast<char*>(option));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(121);
    }
    close(out[1]);
    Outcome outcome;
    char buffer[1024];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        outcome.out.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int raw = 0;
    waitpid(child, &raw, 0);
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return outcome;
}

bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

struct Row {
    const char* title;
    uid_t uid;
    bool inInput;
    const char* option; // nullptr: listening
    std::string out;
    int status;
};

void check(const Row& row, const std::string& helper, int& passed, int& failed) {
    const Outcome outcome = runAs(row.uid, row.inInput, helper, row.option);
    const bool ok = outcome.out == row.out && outcome.status == row.status;
    std::printf("%s permission: %s: printed %s status %d\n", ok ? "PASS" : "FAIL", row.title,
                outcome.out.empty() ? "nothing\n" : outcome.out.c_str(), outcome.status);
    (ok ? passed : failed) += 1;
}

} // namespace

void checkPermission(const std::string& helper, const std::string& rule, int& passed, int& failed) {
    const std::string present = "{\"event\":\"permission-present\",\"message\":\"\"}\n";
    const std::string required = "{\"event\":\"permission-required\",\"message\":\"\"}\n";
    const std::string ready = "{\"event\":\"ready\",\"message\":\"\"}\n";
    // Without the rule, /dev/uinput is root's alone: the input group reads the keyboards, but may
    // not create the virtual device.
    check({"in the input group, without the rule", memberUid, true, "--check", required, 0}, helper,
          passed, failed);
    std::printf("-- installing %s\n", ruleInstalled);
    if (!shell("mkdir -p /etc/udev/rules.d && cp " + rule + " " + ruleInstalled +
               " && udevadm control --reload && udevadm trigger --action=add "
               "--sysname-match=uinput && udevadm settle --timeout=60")) {
        std::printf("FAIL permission: the rule could not be installed\n");
        ++failed;
        return;
    }
    struct stat node {};
    stat("/dev/uinput", &node);
    std::printf("/dev/uinput: mode %o, group %u\n", node.st_mode & 07777, node.st_gid);
    const std::vector<Row> rows = {
        {"in the input group, with the rule", memberUid, true, "--check", present, 0},
        {"in the input group, listening (its input at its end)", memberUid, true, nullptr, ready,
         0},
        {"not in the input group", outsiderUid, false, "--check", required, 0},
        {"not in the input group, listening", outsiderUid, false, nullptr, linuxText, 2},
    };
    for (const Row& row : rows)
        check(row, helper, passed, failed);
}

} // namespace qk::live
