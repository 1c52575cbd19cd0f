// SPDX-License-Identifier: BSD-3-Clause
// peakcone's driver on plain buffers: normal vectors and scalars, offsets of
// a tenth of their spread.
#include "bench_common.h"
#include "peakcone/peakcone.h"

namespace {

// Inputs come from fixed seeds and are drawn before the loop, so the timing covers the driver
// alone.
void BM_peakcone(benchmark::State& state) {
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const std::int32_t pixels = static_cast<std::int32_t>(state.range(1));
    std::vector<double> y = bench::normal_values(std::int64_t(n) * pixels, 31);
    std::vector<double> t = bench::normal_values(pixels, 32);
    std::vector<double> w = bench::normal_values(y.size(), 33, 0.1);
    std::vector<double> x(y.size()), tau(t.size());
    Image<double> yv = image_view(y.data(), n, pixels), tv = image_view(t.data(), pixels);
    Image<double> wv = image_view(w.data(), n, pixels);
    Image<double> xv = image_view(x.data(), n, pixels), tauv = image_view(tau.data(), pixels);
    for (auto _ : state) {
        proj_epi_linear_mex<double>(xv, tauv, yv, tv, wv, bench::threads(function_threads::peakcone));
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    // Bytes per pixel: y, w and x hold n doubles each, t and tau one each, so n = 2 gives 8 * 8 =
    // 64.
    bench::report(state, "pixel", pixels, 8.0 * pixels * (3 * n + 2), function_threads::peakcone);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"n", "pixels"});
    // The cap keeps each array within 2^24 values: up to n = 16 the count stays 2^20, and n = 64
    // drops to 2^18 pixels.
    for (int n : {2, 4, 8, 16, 32, 64}) b->Args({n, std::min(1 << 20, (1 << 24) / n)});
}

}  // namespace

// Wall-clock time, since the main thread's CPU time would leave out work done on other threads.
BENCHMARK(BM_peakcone)->Name("peakcone")->Apply(sizes)->UseRealTime();
