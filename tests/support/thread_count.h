// Runs code with the parallel runtimes (oneTBB and OpenMP) limited to a number of threads, and
// checks that a computation gives the same bytes with one thread and with all of them.
#pragma once

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>
#include <omp.h>

#include <cstring>
#include <thread>
#include <type_traits>
#include <utility>

inline int all_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n) : 1;
}

// Calls f() with at most `threads` worker threads in oneTBB loops and OpenMP regions.
template <class F>
auto with_threads(int threads, F&& f) {
    oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism,
                                      static_cast<size_t>(threads));
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    struct Restore {
        int n;
        ~Restore() { omp_set_num_threads(n); }
    } restore{previous};
    return f();
}

// True when two containers of trivially copyable values hold the same bytes.
template <class C>
bool same_bytes(const C& a, const C& b) {
    using V = typename C::value_type;
    static_assert(std::is_trivially_copyable_v<V>);
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(V)) == 0);
}

// f() returns a container (for example a std::vector<float> of all outputs); it must give
// the same bytes with one thread and with all threads.
template <class F>
void expect_same_with_one_and_all_threads(F&& f) {
    auto one = with_threads(1, f);
    auto all = with_threads(all_threads(), f);
    EXPECT_TRUE(same_bytes(one, all)) << "result differs between one thread and " << all_threads() << " threads";
}
