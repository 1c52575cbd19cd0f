// blockclip's projection on plain buffers (the gateway's fast form, and the
// reference that follows the steps as written): matrices of normal values with
// unit weights, projected onto the ball whose radius is 10% or 50% of the
// matrix's own mixed norm.
#include "bench_common.h"
#include "blockclip/blockclip.h"

namespace {

template <bool fast>
void run_blockclip(benchmark::State& state) {
    const std::int32_t M = static_cast<std::int32_t>(state.range(0));
    const std::int32_t N = static_cast<std::int32_t>(state.range(1));
    const double fraction = double(state.range(2)) / 100;
    const std::int64_t elements = std::int64_t(M) * N;
    std::vector<double> x = bench::normal_values(elements, 71);
    std::vector<double> w(static_cast<std::size_t>(M), 1.0);
    std::vector<double> y(static_cast<std::size_t>(elements));
    double norm = 0;
    for (std::int32_t k = 0; k < M; ++k) {
        double m = 0;
        for (std::int32_t j = 0; j < N; ++j) m = std::max(m, std::fabs(x[k + std::int64_t(M) * j]));
        norm += w[k] * m;
    }
    const double eta = fraction * norm;
    for (auto _ : state) {
        const bool done = fast ? proj_mixed_ball_fast(y.data(), eta, x.data(), w.data(), M, N)
                               : proj_mixed_ball(y.data(), eta, x.data(), w.data(), M, N);
        if (!done) state.SkipWithError("no scratch memory");
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    bench::report(state, "element", double(elements), 16.0 * elements + 8.0 * M, 1);
}

// Rows, columns, radius in percent of the norm.
void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"M", "N", "radius%"});
    for (int side : {100, 316, 1000, 2000})
        for (int percent : {10, 50}) b->Args({side, side, percent});
}

}  // namespace

// What the gateway calls, and the steps as written (qsort) for comparison.
BENCHMARK(run_blockclip<true>)->Name("blockclip")->Apply(sizes)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(run_blockclip<false>)->Name("blockclip_reference")->Apply(sizes)->UseRealTime()->Unit(benchmark::kMillisecond);
