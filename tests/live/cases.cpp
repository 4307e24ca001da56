#include "tests/live/cases.h"

#include <cstdint>

#include <simdjson.h>

namespace qk::live {

namespace {

std::string text(simdjson::dom::element element, const char* key) {
    std::string_view value;
    if (element[key].get_string().get(value) != simdjson::SUCCESS) return {};
    return std::string(value);
}

Step readStep(simdjson::dom::object step) {
    Step out;
    for (const auto field : step) {
        const std::string_view key = field.key;
        std::string_view value;
        if (key == "chord") {
            out.kind = "chord";
            for (const auto part : field.value.get_array())
                if (part.get_string().get(value) == simdjson::SUCCESS) out.keys.emplace_back(value);
        } else if (key == "count") {
            out.count = static_cast<int>(field.value.get_int64().value_unsafe());
        } else if (key == "burst") {
            out.kind = "burst";
            out.count = static_cast<int>(field.value.get_int64().value_unsafe());
        } else if (key == "interval") {
            out.interval = field.value.get_double().value_unsafe();
        } else if (key == "suspend") {
            out.kind = "suspend";
            out.seconds = field.value.get_double().value_unsafe();
        } else if (key == "speed") {
            if (field.value.get_string().get(value) == simdjson::SUCCESS) out.speed = value;
        } else if (key == "device") {
            if (field.value.get_string().get(value) == simdjson::SUCCESS) out.device = value;
        } else if (key == "as") {
            if (field.value.get_string().get(value) == simdjson::SUCCESS) out.as = value;
        } else if (key == "meanwhile") {
            simdjson::dom::array steps;
            if (field.value.get_array().get(steps) == simdjson::SUCCESS)
                for (const simdjson::dom::element inner : steps)
                    out.meanwhile.push_back(readStep(inner.get_object().value_unsafe()));
        } else if (field.value.get_string().get(value) == simdjson::SUCCESS) {
            out.kind = std::string(key);
            out.text = std::string(value);
        }
    }
    return out;
}

void readSteps(simdjson::dom::element entry, const char* member, std::vector<Step>& out) {
    simdjson::dom::array steps;
    if (entry[member].get_array().get(steps) == simdjson::SUCCESS)
        for (const simdjson::dom::element step : steps)
            out.push_back(readStep(step.get_object().value_unsafe()));
}

bool readTable(simdjson::dom::parser& parser, const std::string& path, simdjson::dom::array& cases,
               std::string& error) {
    simdjson::dom::element table;
    if (parser.load(path).get(table) != simdjson::SUCCESS) {
        error = "cannot read " + path;
        return false;
    }
    if (table["cases"].get_array().get(cases) != simdjson::SUCCESS) {
        error = path + " has no \"cases\"";
        return false;
    }
    return true;
}

} // namespace

bool readCase(const std::string& path, const std::string& name, Case& out, std::string& error) {
    simdjson::dom::parser parser;
    simdjson::dom::array cases;
    if (!readTable(parser, path, cases, error)) return false;
    for (const simdjson::dom::element entry : cases) {
        if (text(entry, "name") != name) continue;
        out.name = name;
        out.noInput = text(entry, "input") == "none";
        out.errors = text(entry, "stderr");
        out.hook = text(entry, "hook");
        std::int64_t rounds = 1;
        if (entry["rounds"].get_int64().get(rounds) == simdjson::SUCCESS && rounds > 0)
            out.rounds = static_cast<int>(rounds);
        readSteps(entry, "before", out.before);
        readSteps(entry, "steps", out.steps);
        simdjson::dom::object received;
        if (entry["received"].get_object().get(received) == simdjson::SUCCESS)
            for (const auto field : received)
                out.received[std::string(field.key)] =
                    std::string(field.value.get_string().value_unsafe());
        simdjson::dom::array lines;
        if (entry["lines"].get_array().get(lines) == simdjson::SUCCESS)
            for (const simdjson::dom::element line : lines)
                out.lines.emplace_back(line.get_string().value_unsafe());
        simdjson::dom::array hosts;
        if (entry["hosts"].get_array().get(hosts) == simdjson::SUCCESS)
            for (const simdjson::dom::element host : hosts)
                out.hosts.emplace_back(host.get_string().value_unsafe());
        return true;
    }
    error = path + " has no case \"" + name + "\"";
    return false;
}

bool caseNames(const std::string& path, std::vector<std::string>& names, std::string& error) {
    simdjson::dom::parser parser;
    simdjson::dom::array cases;
    if (!readTable(parser, path, cases, error)) return false;
    for (const simdjson::dom::element entry : cases)
        names.push_back(text(entry, "name"));
    return true;
}

} // namespace qk::live
