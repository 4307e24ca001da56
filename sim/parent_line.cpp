#include "sim/parent_line.h"

#include "json/input.h"
#include "json/text.h"

namespace qk {

std::optional<ParentLine> readParentLine(std::string line) {
    using namespace simdjson;
    ondemand::parser parser;
    ondemand::document document;
    ondemand::object object;
    if (parser.iterate(padForJson(line)).get(document) || document.get_object().get(object))
        return std::nullopt;
    ParentLine parsed;
    bool haveEvent = false;
    for (auto field : object) {
        std::string_view name, value;
        if (field.unescaped_key().get(name) || field.value().get_string().get(value))
            return std::nullopt;
        if (name == "event") {
            parsed.event = value;
            haveEvent = true;
        } else if (name == "message") {
            parsed.message = value;
        } else {
            return std::nullopt;
        }
    }
    if (!haveEvent || !atEnd(document)) return std::nullopt;
    return parsed;
}

std::string quotedText(std::string_view text) {
    std::string quoted;
    if (!appendJsonString(quoted, text)) quoted = "\"?\"";
    return quoted;
}

std::string passedTo(Pid pid) {
    return pid == 0 ? "passed (no application in front)" : "passed to " + std::to_string(pid);
}

} // namespace qk
