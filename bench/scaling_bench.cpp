// SPDX-License-Identifier: BSD-3-Clause
// The machine's own scaling over threads, the control that threaded speed-ups
// are read against: a fixed amount of work on registers only (independent
// chains of multiplies and adds, no memory traffic), split evenly over 1, 3
// or 4 threads started with std::thread, none of the toolbox's own thread
// machinery involved. The time on 1 thread over the time on T threads is
// what T threads can give on this machine, under its present load, to code
// that shares nothing.
#include "bench_common.h"

#include <thread>

namespace {

constexpr int chains = 8;

// `steps` rounds of `chains` independent multiplies by 1 and adds of 0: every
// value stays where it starts, and the result depends on every round.
double register_steps(long steps, double one, double zero) {
    double x[chains], y[chains];
    for (int i = 0; i < chains; ++i) {
        x[i] = 1.0 + i;
        y[i] = 2.0 + i;
    }
    for (long t = 0; t < steps; ++t) {
        for (int i = 0; i < chains; ++i) {
            x[i] = x[i] * one;
            y[i] = y[i] + zero;
        }
    }
    double sum = 0;
    for (int i = 0; i < chains; ++i) sum += x[i] + y[i];
    return sum;
}

void BM_scaling(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const long total_steps = 1L << 25;
    const long share = total_steps / threads;
    volatile double one_source = 1.0, zero_source = 0.0;
    const double one = one_source, zero = zero_source;
    std::vector<double> results(static_cast<std::size_t>(threads));
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (int k = 1; k < threads; ++k)
            workers.emplace_back([&, k] { results[static_cast<std::size_t>(k)] = register_steps(share, one, zero); });
        results[0] = register_steps(share, one, zero);
        for (std::thread& worker : workers) worker.join();
        benchmark::DoNotOptimize(results.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel("run of 2^25 rounds");
    state.counters["units"] = 1;
}

}  // namespace

BENCHMARK(BM_scaling)->Name("scaling")->ArgNames({"threads"})->Arg(1)->Arg(3)->Arg(4)->UseRealTime();
