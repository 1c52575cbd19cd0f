// SPDX-License-Identifier: BSD-3-Clause
// crestpull's drivers on plain buffers: a normal scalar and a vector of n
// normal values per pixel, and weights between 0.5 and 2.
#include "bench_common.h"
#include "crestpull/crestpull.h"

namespace {

// Inputs, output and views are built before the loop, so the timed part holds the prox_max call
// and its two compiler barriers; the fixed seeds give each run the same data.
void BM_crestpull(benchmark::State& state) {
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const std::int32_t pixels = static_cast<std::int32_t>(state.range(1));
    std::vector<double> y = bench::normal_values(std::int64_t(n) * pixels, 21);
    std::vector<double> t = bench::normal_values(pixels, 22);
    std::vector<double> tau(t.size());
    Image<double> yv = image_view(y.data(), n, pixels), tv = image_view(t.data(), pixels);
    Image<double> tauv = image_view(tau.data(), pixels);
    for (auto _ : state) {
        prox_max<double>(tauv, tv, yv, bench::threads(function_threads::crestpull));
        // Nothing reads tau afterwards, so these two keep the compiler from dropping the stores.
        benchmark::DoNotOptimize(tau.data());
        benchmark::ClobberMemory();
    }
    // Per pixel n values of y, one of t and one of tau, 8 bytes each: n = 2 with 1048576 pixels
    // gives 32 MiB. The raw thread count goes in, since report maps it through bench::threads
    // itself.
    bench::report(state, "pixel", pixels, 8.0 * pixels * (n + 2), function_threads::crestpull);
}

void BM_crestpull_weighted(benchmark::State& state) {
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const std::int32_t pixels = static_cast<std::int32_t>(state.range(1));
    std::vector<double> y = bench::normal_values(std::int64_t(n) * pixels, 23);
    std::vector<double> t = bench::normal_values(pixels, 24);
    std::vector<double> w = bench::uniform_values(y.size(), 25, 0.5, 2.0);
    std::vector<double> tau(t.size());
    Image<double> yv = image_view(y.data(), n, pixels), tv = image_view(t.data(), pixels);
    Image<double> wv = image_view(w.data(), n, pixels), tauv = image_view(tau.data(), pixels);
    for (auto _ : state) {
        prox_max<double>(tauv, tv, yv, wv, bench::threads(function_threads::crestpull));
        benchmark::DoNotOptimize(tau.data());
        benchmark::ClobberMemory();
    }
    // The weights add n more doubles read per pixel, hence 2 * n.
    bench::report(state, "pixel", pixels, 8.0 * pixels * (2 * n + 2), function_threads::crestpull);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"n", "pixels"});
    // Caps y at 2^24 doubles: up to n = 16 there are 1048576 pixels, at n = 64 only 262144.
    for (int n : {2, 4, 8, 16, 32, 64}) b->Args({n, std::min(1 << 20, (1 << 24) / n)});
}

}  // namespace

// The name and arguments form the key under which serial times are looked up.
BENCHMARK(BM_crestpull)->Name("crestpull")->Apply(sizes)->UseRealTime();
BENCHMARK(BM_crestpull_weighted)->Name("crestpull_weighted")->Apply(sizes)->UseRealTime();
