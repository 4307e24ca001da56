// The cases of the live tests, read from the table every host shares (cases.json). The Windows
// and Linux drivers read it here; each runs the cases meant for its host.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qk::live {

struct Step {
    std::string kind;              // type, click, front, chord, repeat, stop, suspend, await,
                                   // press, release; on Linux also plug, burst
    std::string text;              // type: the text; click, front: the window; repeat, press,
                                   // release: the key; plug: the new device; stop: how; await:
                                   // the event
    std::string speed;             // type: scanner, person or typist
    std::string as;                // type: "characters" types each as a character (Windows)
    std::string device;            // Linux: the device that types (default: the scanner)
    std::vector<std::string> keys; // chord
    int count = 0;                 // repeat; burst: how many events
    double interval = 0;           // repeat
    double seconds = 0;            // suspend
    std::vector<Step> meanwhile;   // suspend: the steps taken while the helper is suspended
};

struct Case {
    std::string name;
    std::vector<Step> before; // steps done before the helper starts
    std::vector<Step> steps;
    std::map<std::string, std::string> received; // by window: main, other
    std::vector<std::string> lines;              // the helper's events, in order
    std::string errors;             // a text the helper's standard error must contain ("": any)
    std::vector<std::string> hosts; // where the case runs (none named: everywhere)
    bool noInput = false;           // the helper starts without standard input
    std::string hook; // Windows: a second hook started after the helper (qk-other-hook's mode)
    // The steps are one round of this many: each window's text is that of one round as often,
    // and so are the lines after the first.
    int rounds = 1;
};

// Reads the case called `name` from the table at `path`; false with `error` set if the table
// cannot be read or has no such case.
bool readCase(const std::string& path, const std::string& name, Case& out, std::string& error);

// The names of every case in the table, in order; false with `error` set if it cannot be read.
bool caseNames(const std::string& path, std::vector<std::string>& names, std::string& error);

} // namespace qk::live
