// What the latency benchmarks on real input systems (bench/win, bench/linux) measure and hold the
// helper to, the same on every host, and how they sum up what they measured.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qk::bench {

inline constexpr int rounds = 5;
inline constexpr int passedPerRound = 100;
inline constexpr int withheldPerRound = 8;
inline constexpr double passedGoal = 1.5;     // with the helper / without it, medians
inline constexpr double withheldBound = 0.12; // seconds: the gap and one timer tick

// The value below which `percent` per cent of `values` lie (50 the median, the upper one of an
// even count; 99 the 99th percentile); 0 for none.
inline double percentile(std::vector<double> values, std::size_t percent) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * percent / 100)];
}

} // namespace qk::bench
