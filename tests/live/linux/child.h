// A program the Linux live tests start: its standard input a pipe (or closed), its standard output
// read line by line and its standard error kept, with deadlines on every wait.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qk::live {

// Seconds on CLOCK_MONOTONIC.
double now();

class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // Starts `arguments` (argument 0 is the program); with `input` false, standard input closed.
    bool start(const std::vector<std::string>& arguments, bool input, std::string& error);
    pid_t pid() const { return process; }

    void writeLine(const std::string& line);
    void closeInput();
    // The next line of standard output that starts with `prefix`, or "" if none came within
    // `seconds` (or the output ended). Lines before it are kept in lines() but skipped.
    std::string waitForLine(const std::string& prefix, double seconds);
    // Every line of standard output read so far.
    const std::vector<std::string>& lines() const { return seen; }
    // Standard error so far.
    const std::string& errors() const { return errorText; }
    // The exit status once it ended within `seconds`; -1 if it did not (it is then killed), or
    // 128 + the signal that ended it.
    int waitForExit(double seconds);
    bool running();
    // Waits until the process's main thread waits (sleeps in the kernel): after input was written
    // for it, it has then read all there was. False if it did not within `seconds`.
    bool waitUntilIdle(double seconds);
    // Reads what is there, waiting at most `seconds`; false once both outputs ended.
    bool readSome(double seconds);

private:
    pid_t process = -1;
    int input = -1, output = -1, errorOutput = -1;
    std::string pending;
    std::vector<std::string> seen;
    std::size_t taken = 0; // lines already handed out by waitForLine
    std::string errorText;
    int status = -1;
    bool ended = false;
};

} // namespace qk::live
