// qk-live-record: qkscan-record on the real input system, with a listening qkscan beside it, as
// support staff would run it on a Windows machine. A scan and a person's "qw" are typed; qkscan
// swallows the scan and gives the q back; the recorder, whose listen-only hook is called first,
// must record each key once (not the replayed q and w again), in two sequences, and its recording,
// run through qkscan's self-test, must say that the first was the trigger and the second broke.
// Exits 0 if so, 1 if not, 2 if it could not run.
//
// Usage: qk-live-record <qkscan.exe> <qkscan-record.exe>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/live/win/child.h"
#include "tests/live/win/keyboard.h"

namespace qk::live {
namespace {

constexpr double startSeconds = 60;
constexpr double arriveSeconds = 20;

int cannotRun(const std::string& why) {
    std::printf("cannot run: %s\n", why.c_str());
    return 2;
}

// The recording: the lines from "[" to "]" that the recorder wrote on stopping.
std::string documentIn(const std::vector<std::string>& lines) {
    std::string document;
    bool inside = false;
    for (const std::string& line : lines) {
        if (line == "[" || line == "[]") inside = true;
        if (inside) document += line + "\n";
        if (line == "]" || line == "[]") inside = false;
    }
    return document;
}

int run(const std::string& helperPath, const std::string& recorderPath) {
    std::string error;
    Child helper;
    if (!helper.start(L"\"" + widen(helperPath) + L"\"", Child::Input::pipe, error))
        return cannotRun("the helper: " + error);
    if (helper.waitForLine("{\"event\":\"ready\"", startSeconds).empty())
        return cannotRun("the helper did not say ready");
    Child recorder;
    if (!recorder.start(L"\"" + widen(recorderPath) + L"\" --seconds 120", Child::Input::pipe,
                        error, true))
        return cannotRun("the recorder: " + error);
    if (recorder.waitForLine("qkscan-record: recording for", startSeconds).empty())
        return cannotRun("the recorder did not start recording");

    bool failed = false;
    typeText("QKDATUM\n", scannerInterval);
    // A sequence ends after a pause: its verdict shows that the recorder took it as one.
    if (recorder.waitForLine("Sequence 1 (8 keys)", arriveSeconds).empty()) {
        std::printf("FAIL: the recorder did not report the scan as a sequence of 8 keys\n");
        failed = true;
    }
    if (helper.waitForLine("{\"event\":\"dispatch-date\"", arriveSeconds).empty()) {
        std::printf("FAIL: the helper did not recognise the scan\n");
        failed = true;
    }
    typeText("qw", scannerInterval); // held and given back by the helper
    recorder.writeLine("");
    if (recorder.waitForExit(arriveSeconds) != 0 || !recorder.waitForEndOfOutput(arriveSeconds)) {
        std::printf("FAIL: the recorder did not stop with status 0\n");
        failed = true;
    }
    helper.writeLine("");
    helper.waitForExit(arriveSeconds);

    const std::string document = documentIn(recorder.lines());
    std::printf("recording:\n%s", document.c_str());
    Child selfTest;
    if (!selfTest.start(L"\"" + widen(helperPath) + L"\" --self-test", Child::Input::pipe, error))
        return cannotRun("the self-test: " + error);
    selfTest.write(document);
    selfTest.closeInput();
    const std::string results = selfTest.waitForLine("[", arriveSeconds);
    const std::string expected = "[[1,1,1,1,1,1,1,3],[1,2]]";
    std::printf("self-test: expected %s, got %s\n", expected.c_str(), results.c_str());
    if (results != expected) {
        std::printf("FAIL: the recording is not the scan and the q and w, each key once\n");
        failed = true;
    }
    std::printf("the recorder printed:\n");
    for (const std::string& line : recorder.lines())
        std::printf("  %s\n", line.c_str());
    return failed ? 1 : 0;
}

} // namespace
} // namespace qk::live

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qk-live-record <qkscan.exe> <qkscan-record.exe>\n");
        return 2;
    }
    const int result = qk::live::run(argv[1], argv[2]);
    std::printf("%s qkscan-record\n", result == 0 ? "PASS" : "FAIL");
    std::fflush(stdout);
    return result;
}
