// SPDX-License-Identifier: BSD-3-Clause
// gridgrad's and griddiv's drivers on plain buffers: images of normal values
// from 256x256 to 2048x2048, three channels.
#include "bench_common.h"
#include "griddiv/griddiv.h"
#include "gridgrad/gridgrad.h"

namespace {

void BM_gridgrad(benchmark::State& state) {
    const std::int32_t M = static_cast<std::int32_t>(state.range(0));
    const std::int32_t N = M;
    const std::int32_t C = static_cast<std::int32_t>(state.range(1));
    const std::int64_t elements = std::int64_t(M) * N * C;
    std::vector<double> x = bench::normal_values(elements, 41);
    std::vector<double> g(2 * elements);
    Image<double> xv = image_view(x.data(), M, N, C), gv = image_view(g.data(), 2, C, M, N);
    for (auto _ : state) {
        tv_dir<double>(gv, xv, bench::threads(function_threads::gridgrad));
        benchmark::DoNotOptimize(g.data());
        benchmark::ClobberMemory();
    }
    bench::report(state, "pixel and channel", double(elements), 8.0 * 3 * elements, function_threads::gridgrad);
}

void BM_griddiv(benchmark::State& state) {
    const std::int32_t M = static_cast<std::int32_t>(state.range(0));
    const std::int32_t N = M;
    const std::int32_t C = static_cast<std::int32_t>(state.range(1));
    const std::int64_t elements = std::int64_t(M) * N * C;
    std::vector<double> g = bench::normal_values(2 * elements, 42);
    std::vector<double> x(elements);
    Image<double> gv = image_view(g.data(), 2, C, M, N), xv = image_view(x.data(), M, N, C);
    for (auto _ : state) {
        // The driver forms every element of x once, so x is not refilled:
        // the host hands it over unfilled.
        tv_adj<double>(xv, gv);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    bench::report(state, "pixel and channel", double(elements), 8.0 * 3 * elements, 1);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"side", "channels"});
    for (int side : {256, 1024, 2048}) b->Args({side, 3});
}

}  // namespace

BENCHMARK(BM_gridgrad)->Name("gridgrad")->Apply(sizes)->UseRealTime();
BENCHMARK(BM_griddiv)->Name("griddiv")->Apply(sizes)->UseRealTime();
