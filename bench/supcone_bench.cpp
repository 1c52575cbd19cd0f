// SPDX-License-Identifier: BSD-3-Clause
// supcone's drivers on plain buffers: n-vectors of normal values, a normal
// epigraph value per pixel, and weights between 0.5 and 2.
#include "bench_common.h"
#include "image/values.h"
#include "supcone/supcone.h"

namespace {

void BM_supcone(benchmark::State& state) {
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const std::int32_t pixels = static_cast<std::int32_t>(state.range(1));
    std::vector<double> y = bench::normal_values(std::int64_t(n) * pixels, 11);
    std::vector<double> t = bench::normal_values(pixels, 12);
    std::vector<double> x(y.size()), tau(t.size());
    Image<double> yv = image_view(y.data(), n, pixels), tv = image_view(t.data(), pixels);
    Image<double> xv = image_view(x.data(), n, pixels), tauv = image_view(tau.data(), pixels);
    for (auto _ : state) {
        supcone<double>(xv, tauv, yv, tv, bench::threads(function_threads::supcone));
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    bench::report(state, "pixel", pixels, 16.0 * pixels * (n + 1), function_threads::supcone);
}

// The reference kernel called pixel by pixel, its scratch taken from the
// heap at every call: the straightforward form the fast path is measured
// against.
void BM_supcone_reference(benchmark::State& state) {
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const std::int32_t pixels = static_cast<std::int32_t>(state.range(1));
    std::vector<double> y = bench::normal_values(std::int64_t(n) * pixels, 11);
    std::vector<double> t = bench::normal_values(pixels, 12);
    std::vector<double> x(y.size()), tau(t.size());
    for (auto _ : state) {
        for (std::int32_t p = 0; p < pixels; ++p) {
            std::vector<double> scratch(static_cast<std::size_t>(n));
            proj_Linf_epi_reference<double>(x.data() + std::int64_t(p) * n, tau[p], y.data() + std::int64_t(p) * n,
                                            t[p], n, scratch.data());
        }
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    bench::report(state, "pixel", pixels, 16.0 * pixels * (n + 1), 1);
}

void BM_supcone_weighted(benchmark::State& state) {
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const std::int32_t pixels = static_cast<std::int32_t>(state.range(1));
    std::vector<double> y = bench::normal_values(std::int64_t(n) * pixels, 13);
    std::vector<double> t = bench::normal_values(pixels, 14);
    std::vector<double> w = bench::uniform_values(y.size(), 15, 0.5, 2.0);
    std::vector<double> x(y.size()), tau(t.size());
    Image<double> yv = image_view(y.data(), n, pixels), tv = image_view(t.data(), pixels);
    Image<double> wv = image_view(w.data(), n, pixels);
    Image<double> xv = image_view(x.data(), n, pixels), tauv = image_view(tau.data(), pixels);
    for (auto _ : state) {
        supcone<double>(xv, tauv, yv, tv, wv, bench::threads(function_threads::supcone));
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    bench::report(state, "pixel", pixels, 8.0 * pixels * (3 * n + 2), function_threads::supcone);
}

// The gateway's pass over the weights (no weight below 0) before the
// weighted driver runs, on the same weights: its time against
// supcone_weighted's is what the check adds to a call.
void BM_supcone_weight_check(benchmark::State& state) {
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const std::int32_t pixels = static_cast<std::int32_t>(state.range(1));
    std::vector<double> w = bench::uniform_values(std::int64_t(n) * pixels, 15, 0.5, 2.0);
    for (auto _ : state) {
        bool ok = gateway::all_nonnegative(w.data(), static_cast<std::int64_t>(w.size()));
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    bench::report(state, "pixel", pixels, 8.0 * w.size(), 1);
}

// n from 2 to 64; 2^20 pixels, at most 2^24 values per array.
void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"n", "pixels"});
    for (int n : {2, 4, 8, 16, 32, 64}) b->Args({n, std::min(1 << 20, (1 << 24) / n)});
}

}  // namespace

BENCHMARK(BM_supcone)->Name("supcone")->Apply(sizes)->UseRealTime();
BENCHMARK(BM_supcone_reference)->Name("supcone_reference")->Apply(sizes)->UseRealTime();
BENCHMARK(BM_supcone_weighted)->Name("supcone_weighted")->Apply(sizes)->UseRealTime();
BENCHMARK(BM_supcone_weight_check)->Name("supcone_weight_check")->Apply(sizes)->UseRealTime();
