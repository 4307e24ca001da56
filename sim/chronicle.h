// The timeline of a run in which the helper does not see each event the moment it is typed: it is
// late at times, or its replays go through the input stream. Such a run is told in the order the
// helper did things, one row per thing, each event with when it was typed where that was earlier.
#pragma once

#include <vector>

#include "sim/scenario.h"
#include "sim/timeline_layout.h"
#include "sim/transcript.h"

namespace qk {

// Whether `scenario` makes the helper see input other than as it is typed.
bool isAsynchronous(const Scenario& scenario);

// The rows of the timeline of `transcript`, the run of `scenario`.
std::vector<TimelineRow> chronicle(const Scenario& scenario, const std::vector<Entry>& transcript);

} // namespace qk
