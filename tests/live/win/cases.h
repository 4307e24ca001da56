// The cases of the live tests, read from the table they share with other hosts (cases.json).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qk::live {

struct Step {
    std::string kind;              // type, click, front, chord, repeat, stop, press, release, ...
    std::string text;              // type: the text; click, front: the window; repeat: the key;
                                   // stop: line or end-of-input
    std::string speed;             // type: scanner, person or typist
    std::string as;                // type: "characters" types each as a character (VK_PACKET)
    std::vector<std::string> keys; // chord
    int count = 0;                 // repeat
    double interval = 0;           // repeat
    double seconds = 0;            // suspend
    std::vector<Step> meanwhile;   // suspend: the steps taken while the helper is suspended
};

struct Case {
    std::string name;
    std::vector<Step> steps;
    std::map<std::string, std::string> received; // by window: main, other
    std::vector<std::string> lines;              // the helper's events, in order
    bool noInput = false;                        // the helper starts without standard input
    std::string hook; // a second hook started after the helper (qk-other-hook's mode), or none
    // The steps are one round of this many: each window's text is that of one round as often,
    // and so are the lines after the first.
    int rounds = 1;
};

// Reads the case called `name` from the table at `path`; false with `error` set if the table
// cannot be read or has no such case.
bool readCase(const std::string& path, const std::string& name, Case& out, std::string& error);

} // namespace qk::live
