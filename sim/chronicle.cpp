#include "sim/chronicle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "intercept/hold_buffer.h"
#include "sim/event_words.h"
#include "sim/parent_line.h"

namespace qk {

namespace {

std::string seconds(double at) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", at);
    return text;
}

// Walks the transcript in order, with the scenario's other steps shown at their times.
class Chronicle {
public:
    Chronicle(const Scenario& run, const std::vector<Entry>& lines)
        : scenario(run), transcript(lines), unreturned(run.steps.size(), 0),
          lastPost(run.steps.size(), -1), postedAlready(run.steps.size()) {
        for (std::size_t p = 0; p < lines.size(); ++p)
            if (isPost(lines[p]) && isStep(lines[p].step))
                lastPost[static_cast<std::size_t>(lines[p].step)] = static_cast<long>(p);
    }

    std::vector<TimelineRow> build() {
        for (position = 0; position < transcript.size(); ++position) {
            showStepsUntil(transcript[position].at);
            showEntry(transcript[position]);
        }
        settleDrops("dropped");
        return std::move(rows);
    }

private:
    const Scenario& scenario;
    const std::vector<Entry>& transcript;
    std::size_t position = 0;
    std::size_t nextStep = 0;
    std::vector<int> unreturned; // copies of the step posted into the stream, not yet back
    std::vector<long> lastPost;  // the last transcript line that posts a copy of the step
    std::vector<std::optional<Entry::Kind>> postedAlready; // how a copy of the step was posted
    bool justRecognised = false;        // "dispatch-date" came, and the Enter's verdict is next
    std::vector<KeyCode> swallowedDown; // keys of a recognised trigger still down
    std::vector<std::size_t> drops;     // rows of events dropped and not given back since the last
                                        // release: swallowed if a trigger is recognised next
    std::vector<TimelineRow> rows;

    static bool isPost(const Entry& entry) {
        return entry.kind == Entry::Kind::postProcess || entry.kind == Entry::Kind::postHID ||
               entry.kind == Entry::Kind::postStream;
    }
    bool isStep(std::int64_t step) const {
        return step >= 0 && static_cast<std::size_t>(step) < scenario.steps.size();
    }
    std::string words(std::int64_t step) const {
        return isStep(step) ? describeEvent(scenario.steps[static_cast<std::size_t>(step)].event)
                            : "event " + std::to_string(step);
    }
    // Room for an event in its column.
    static constexpr std::size_t eventColumns = 26;

    void add(double at, std::string event, std::string verdict = {}, std::string message = {}) {
        rows.push_back(TimelineRow{at, TimelineRow::Bracket::none, std::move(event),
                                   std::move(verdict), std::move(message)});
    }
    // The process that received the step's event right after `position`, taking that line.
    std::optional<Pid> receiver(std::int64_t step) {
        if (position + 1 < transcript.size() &&
            transcript[position + 1].kind == Entry::Kind::deliver &&
            transcript[position + 1].step == step)
            return transcript[++position].pid;
        return std::nullopt;
    }
    void settleDrops(const char* fate) {
        for (const std::size_t row : drops)
            rows[row].verdict = fate;
        drops.clear();
    }

    void showStepsUntil(double at);
    void showEntry(const Entry& entry);
    void notePost(const Entry& post) {
        if (isPost(post) && isStep(post.step) &&
            !postedAlready[static_cast<std::size_t>(post.step)])
            postedAlready[static_cast<std::size_t>(post.step)] = post.kind;
    }
    void showVerdict(const Entry& entry);
};

// The scenario's steps that are no input up to `at`, and when the helper was kept from running.
void Chronicle::showStepsUntil(double at) {
    for (; nextStep < scenario.steps.size() && scenario.steps[nextStep].at <= at; ++nextStep) {
        const Step& step = scenario.steps[nextStep];
        if (step.late > 0)
            add(step.at, "the helper cannot run", "until " + seconds(step.at + step.late));
        if (step.kind != Step::Kind::input && step.kind != Step::Kind::late)
            add(step.at, describeWorldStep(step));
    }
}

void Chronicle::showVerdict(const Entry& entry) {
    const std::int64_t step = entry.step;
    if (!isStep(step)) {
        add(entry.at, "event " + std::to_string(step),
            entry.verdict == Verdict::pass ? "passed" : "dropped");
        return;
    }
    const std::size_t index = static_cast<std::size_t>(step);
    // A copy the helper posted into the input stream, back through the tap: the helper's own
    // events always pass, and an event it posted a copy of never did.
    if (entry.verdict == Verdict::pass && unreturned[index] > 0) {
        --unreturned[index];
        const std::optional<Pid> pid = receiver(step);
        add(entry.at, "copy of " + words(step), pid ? passedTo(*pid) : "passed");
        return;
    }
    const double typed = typedAt(scenario.steps[index]);
    std::string event = words(step);
    // When it was typed, if not just now: beside the event if there is room, else below it.
    std::string note;
    if (std::fabs(entry.at - typed) > 1e-9) {
        const std::string when = "typed " + seconds(typed);
        if (event.size() + when.size() + 3 <= eventColumns) {
            event += " (" + when + ")";
        } else {
            note = when;
        }
    }
    const bool recognised = justRecognised;
    justRecognised = false;
    if (entry.verdict == Verdict::pass) {
        const std::optional<Pid> pid = receiver(step);
        add(entry.at, event, pid ? passedTo(*pid) : "passed", note);
        settleDrops("dropped");
        return;
    }
    // A copy posted before the event's own verdict was posted by its own callback.
    const std::optional<Entry::Kind> post = postedAlready[index];
    const sim::Event& original = scenario.steps[index].event;
    if (post == Entry::Kind::postHID) {
        add(entry.at, event, "passed behind the helper's posts", note);
    } else if (post) {
        add(entry.at, event, "ended the hold, replayed with it", note);
    } else if (lastPost[index] > static_cast<long>(position)) {
        add(entry.at, event, "withheld", note);
    } else if (recognised) {
        add(entry.at, event, "swallowed", note);
        swallowedDown.push_back(original.key);
    } else if (original.type == types::keyUp && std::erase(swallowedDown, original.key) > 0) {
        add(entry.at, event, "swallowed (rest of the trigger)", note);
    } else {
        add(entry.at, event, {}, note);
        drops.push_back(rows.size() - 1);
    }
}

void Chronicle::showEntry(const Entry& entry) {
    notePost(entry);
    switch (entry.kind) {
    case Entry::Kind::out: {
        const std::optional<ParentLine> line = readParentLine(entry.text);
        if (!line) {
            add(entry.at, "parent gets " + quotedText(entry.text));
            return;
        }
        if (line->event == "dispatch-date") {
            settleDrops("swallowed");
            justRecognised = true;
        }
        add(entry.at, "parent gets " + quotedText(line->event), {}, line->message);
        return;
    }
    case Entry::Kind::verdict:
        showVerdict(entry);
        return;
    case Entry::Kind::postProcess:
        receiver(entry.step);
        add(entry.at, words(entry.step), "replayed to " + std::to_string(entry.pid));
        settleDrops("dropped");
        return;
    case Entry::Kind::postStream:
        if (isStep(entry.step)) ++unreturned[static_cast<std::size_t>(entry.step)];
        add(entry.at, words(entry.step),
            "replayed to " + std::to_string(entry.pid) + " through the input stream");
        settleDrops("dropped");
        return;
    case Entry::Kind::postHID:
        if (isStep(entry.step)) ++unreturned[static_cast<std::size_t>(entry.step)];
        add(entry.at, words(entry.step), "re-posted into the input stream");
        settleDrops("dropped");
        return;
    case Entry::Kind::deliver:
        add(entry.at, words(entry.step),
            "reaches " + std::to_string(entry.pid) + " past the ended helper");
        return;
    case Entry::Kind::exit:
        add(entry.at, "exit " + std::to_string(entry.status));
        return;
    }
}

} // namespace

bool isAsynchronous(const Scenario& scenario) {
    return scenario.replayIntoStream || scenario.reentrant ||
           std::ranges::any_of(scenario.steps,
                               [](const Step& step) { return step.late > 0 || step.typed >= 0; });
}

std::vector<TimelineRow> chronicle(const Scenario& scenario, const std::vector<Entry>& transcript) {
    return Chronicle(scenario, transcript).build();
}

} // namespace qk
