#include "tests/live/linux/child.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qk::live {

double now() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

Child::~Child() {
    if (process > 0 && !ended) {
        kill(process, SIGKILL);
        waitpid(process, nullptr, 0);
    }
    for (const int fd : {input, output, errorOutput})
        if (fd >= 0) close(fd);
}

bool Child::start(const std::vector<std::string>& arguments, bool withInput, std::string& error) {
    int in[2] = {-1, -1}, out[2], err[2];
    if ((withInput && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 ||
        pipe2(err, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (withInput) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
        posix_spawn_file_actions_addclose(&actions, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int failed = posix_spawn(&process, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (withInput) close(in[0]);
    close(out[1]);
    close(err[1]);
    input = withInput ? in[1] : -1;
    output = out[0];
    errorOutput = err[0];
    if (failed) {
        error = "cannot start " + arguments[0] + ": " + std::strerror(failed);
        process = -1;
        ended = true;
        return false;
    }
    return true;
}

void Child::writeLine(const std::string& line) {
    if (input < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t wrote = write(input, text.data(), text.size());
}

void Child::closeInput() {
    if (input >= 0) close(input);
    input = -1;
}

bool Child::readSome(double seconds) {
    pollfd fds[2];
    nfds_t count = 0;
    if (output >= 0) fds[count++] = {output, POLLIN, 0};
    if (errorOutput >= 0) fds[count++] = {errorOutput, POLLIN, 0};
    if (count == 0) return false;
    if (poll(fds, count, static_cast<int>(seconds * 1000)) <= 0) return true;
    for (nfds_t i = 0; i < count; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        const bool isOutput = fds[i].fd == output;
        if (got <= 0) {
            close(fds[i].fd);
            (isOutput ? output : errorOutput) = -1;
            continue;
        }
        if (!isOutput) {
            errorText.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            seen.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    return true;
}

std::string Child::waitForLine(const std::string& prefix, double seconds) {
    const double deadline = now() + seconds;
    for (;;) {
        while (taken < seen.size()) {
            const std::string& line = seen[taken++];
            if (line.rfind(prefix, 0) == 0) return line;
        }
        const double left = deadline - now();
        if (left <= 0 || !readSome(left)) return "";
    }
}

bool Child::running() {
    if (ended || process <= 0) return false;
    int raw = 0;
    if (waitpid(process, &raw, WNOHANG) != process) return true;
    ended = true;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return false;
}

bool Child::waitUntilIdle(double seconds) {
    const std::string path = "/proc/" + std::to_string(process) + "/stat";
    const double deadline = now() + seconds;
    for (;;) {
        std::FILE* file = std::fopen(path.c_str(), "r");
        if (!file) return true; // gone
        char text[512] = {};
        const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        // "pid (name) S ...": the state follows the name's closing parenthesis.
        const char* end = std::strrchr(text, ')');
        const char state = end && end + 2 < text + got ? end[2] : '?';
        if (state != 'R') return true;
        if (now() > deadline) return false;
        // A moment of this process's time for it.
        const timespec moment{0, 200000};
        nanosleep(&moment, nullptr);
    }
}

int Child::waitForExit(double seconds) {
    const double deadline = now() + seconds;
    while (running()) {
        if (now() > deadline) {
            kill(process, SIGKILL);
            int raw = 0;
            waitpid(process, &raw, 0);
            ended = true;
            status = -1;
            break;
        }
        readSome(0.01);
    }
    // Whatever it wrote before it ended, up to the end of both outputs.
    const double drained = now() + 2;
    while ((output >= 0 || errorOutput >= 0) && now() < drained)
        readSome(0.05);
    return status;
}

} // namespace qk::live
