// The helper's lines to its parent and the words for where an event went, as the timelines tell
// them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/events.h"

namespace qk {

struct ParentLine {
    std::string event;
    std::string message;
};

// A line the helper wrote to its parent: an object with "event" and "message"; none if the line
// is not one.
std::optional<ParentLine> readParentLine(std::string line);

// `text` as a JSON string, quotes included ("?" for text that is not UTF-8).
std::string quotedText(std::string_view text);

// "passed to 501", or "passed (no application in front)" for process 0.
std::string passedTo(Pid pid);

} // namespace qk
