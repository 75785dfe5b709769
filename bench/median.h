// The figure the benchmarks give for repeated runs: the median, which one run slowed by
// the machine's other work does not move.
#pragma once

#include <algorithm>
#include <vector>

namespace bench {

// 0 for no values.
inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
