// Builds one list per index in parallel and joins the lists in index order.
#pragma once

#include "platform/parallel.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

// Evaluates f(0) .. f(n - 1) in parallel and concatenates the results in index order,
// whatever the scheduling. The joined list is copied in parallel, each part at its offset.
template <class T>
std::vector<T> parallel_collect_and_merge(unsigned int n, const std::function<std::vector<T>(unsigned int)>& f) {
    std::vector<std::vector<T>> parts(n);
    platform::parallel_for(0, int64_t{n}, [&](int64_t i) { parts[i] = f(static_cast<unsigned int>(i)); });

    std::vector<uint64_t> offsets(uint64_t{n} + 1, 0);
    for (uint64_t i = 0; i < n; ++i) offsets[i + 1] = offsets[i] + parts[i].size();

    std::vector<T> merged(offsets[n]);
    platform::parallel_for(0, int64_t{n}, [&](int64_t i) {
        std::copy(parts[i].begin(), parts[i].end(), merged.begin() + static_cast<std::ptrdiff_t>(offsets[i]));
    });
    return merged;
}
