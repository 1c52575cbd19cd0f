// SPDX-License-Identifier: BSD-3-Clause
// What every benchmark suite shares: reproducible random inputs, the copy of
// the same number of bytes that each case is compared with, and the figures
// each case reports (units per iteration, bytes per iteration, the copy's
// time), from which the reporter of bench_main.cpp forms its tables.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "function_threads.h"
#include "image/parallel.h"

namespace bench {

// A small, fast generator (splitmix64): the inputs are the same on every run.
struct random_source {
    std::uint64_t state;
    explicit random_source(std::uint64_t seed) : state(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Close to a standard normal: the sum of four uniforms, centred and scaled.
    double normal() {
        return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508075688772;
    }
};

inline std::vector<double> normal_values(std::int64_t count, std::uint64_t seed, double scale = 1) {
    random_source source(seed);
    std::vector<double> v(static_cast<std::size_t>(count));
    for (double& e : v) e = scale * source.normal();
    return v;
}

inline std::vector<double> uniform_values(std::int64_t count, std::uint64_t seed, double low,
                                          double high) {
    random_source source(seed);
    std::vector<double> v(static_cast<std::size_t>(count));
    for (double& e : v) e = low + (high - low) * source.uniform();
    return v;
}

// The thread count a driver runs on here: a threaded function's own count in
// the threaded program, 1 in the serial one.
inline int threads(int function_threads) {
#if defined(BENCH_THREADED)
    return function_threads;
#else
    (void)function_threads;
    return 1;
#endif
}

// The thread count of the copy that a case is compared with: the driver's.
inline int copy_threads(int driver_threads) { return threads(driver_threads); }

// Copies `bytes` bytes from one buffer to another, split into contiguous
// blocks of whole cache lines over `threads` threads, with the toolbox's
// own loop helper (so the copy pays the same thread start-up as a driver).
inline void copy_bytes(char* to, const char* from, std::int64_t bytes, int threads) {
    const std::int64_t lines = (bytes + 63) / 64;
    parallel::for_blocks(threads, lines, [=](std::int64_t begin, std::int64_t end) {
        const std::int64_t first = begin * 64;
        const std::int64_t last = std::min(bytes, end * 64);
        if (last > first) std::memcpy(to + first, from + first, static_cast<std::size_t>(last - first));
    });
}

// Nanoseconds for a copy that moves as many bytes as a case reads and writes
// together: half of them read, half written. The median of repeated copies
// between warm buffers, measured when the case runs, so that the ratio is
// taken in the same run and under the same load.
inline double copy_ns(std::int64_t bytes_moved, int threads) {
    const std::int64_t bytes = std::max<std::int64_t>(bytes_moved / 2, 64);
    std::vector<char> from(static_cast<std::size_t>(bytes), 1);
    std::vector<char> to(static_cast<std::size_t>(bytes), 0);
    copy_bytes(to.data(), from.data(), bytes, threads);  // pages touched, caches warm
    std::vector<double> times;
    double total = 0;
    while (times.size() < 5 || (total < 0.05 && times.size() < 1000)) {
        const auto start = std::chrono::steady_clock::now();
        copy_bytes(to.data(), from.data(), bytes, threads);
        benchmark::ClobberMemory();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        times.push_back(seconds);
        total += seconds;
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2] * 1e9;
}

// The figures of one case: `units` (pixels, entries, slices, elements) and
// `bytes` (read plus written, each byte once) per iteration, and the copy of
// the same bytes. The unit's name is the run's label.
inline void report(benchmark::State& state, const char* unit, double units, double bytes,
                   int driver_threads) {
    state.SetLabel(unit);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * static_cast<double>(state.iterations())));
    state.counters["units"] = units;
    state.counters["bytes"] = bytes;
    state.counters["copy_ns"] = copy_ns(static_cast<std::int64_t>(bytes), copy_threads(driver_threads));
}

}  // namespace bench
