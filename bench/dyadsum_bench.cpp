// dyadsum's driver on plain buffers: stacks of square slices, thin factors
// (k = M = N columns) of normal values.
#include "bench_common.h"
#include "dyadsum/dyadsum.h"

namespace {

void BM_dyadsum(benchmark::State& state) {
    const std::int32_t M = static_cast<std::int32_t>(state.range(0));
    const std::int32_t slices = static_cast<std::int32_t>(state.range(1));
    const std::int64_t matrix = std::int64_t(M) * M;
    std::vector<double> U = bench::normal_values(matrix * slices, 61);
    std::vector<double> s = bench::uniform_values(std::int64_t(M) * slices, 62, 0.0, 1.0);
    std::vector<double> V = bench::normal_values(matrix * slices, 63);
    std::vector<double> y(static_cast<std::size_t>(matrix * slices));
    Image<double> Uv = image_view(U.data(), M, M, slices), sv = image_view(s.data(), M, slices);
    Image<double> Vv = image_view(V.data(), M, M, slices), yv = image_view(y.data(), M, M, slices);
    for (auto _ : state) {
        dyadsum<double>(yv, Uv, sv, Vv);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    bench::report(state, "slice", slices, 8.0 * slices * (3 * matrix + M), 1);
}

// Side of the slices and their number: about 2^20 result elements, 16 slices
// at 256x256.
void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"side", "slices"});
    for (int side : {3, 4, 8, 16, 32, 64, 256}) b->Args({side, std::max(16, (1 << 20) / (side * side))});
}

}  // namespace

BENCHMARK(BM_dyadsum)->Name("dyadsum")->Apply(sizes)->UseRealTime();
