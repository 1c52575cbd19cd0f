// SPDX-License-Identifier: BSD-3-Clause
// roundcone's driver (and ridgecone's, the same driver on its threads) on plain
// buffers: n-vectors of normal values with a normal scalar per pixel.
#include "bench_common.h"
#include "roundcone/roundcone.h"

namespace {

void run_roundcone(benchmark::State& state, int threads) {
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const std::int32_t pixels = static_cast<std::int32_t>(state.range(1));
    std::vector<double> y = bench::normal_values(std::int64_t(n) * pixels, 1);
    std::vector<double> s = bench::normal_values(pixels, 2, 2.0);
    std::vector<double> x(y.size()), t(s.size());
    Image<double> yv = image_view(y.data(), n, pixels), sv = image_view(s.data(), pixels);
    Image<double> xv = image_view(x.data(), n, pixels), tv = image_view(t.data(), pixels);
    for (auto _ : state) {
        roundcone<double>(xv, tv, yv, sv, threads);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    bench::report(state, "pixel", pixels, 16.0 * pixels * (n + 1), threads);
}

void BM_roundcone(benchmark::State& state) { run_roundcone(state, 1); }
void BM_ridgecone(benchmark::State& state) { run_roundcone(state, bench::threads(function_threads::ridgecone)); }

// n from 2 to 64 at 2^16, 2^19 and 2^22 pixels, each array at most 2^25 values
// (n up to 8 at 2^22 pixels).
void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"n", "pixels"});
    for (int n : {2, 3, 4, 8, 16, 32, 64})
        for (int log2_pixels : {16, 19, 22})
            if (std::int64_t(n) << log2_pixels <= (std::int64_t(1) << 25)) b->Args({n, 1 << log2_pixels});
}

}  // namespace

BENCHMARK(BM_roundcone)->Name("roundcone")->Apply(sizes)->UseRealTime();
BENCHMARK(BM_ridgecone)->Name("ridgecone")->Apply(sizes)->UseRealTime();
