// SPDX-License-Identifier: BSD-3-Clause
// blockclip's projection on plain buffers: matrices of normal values, the
// radius 1%, 10%, 50% or 90% of the matrix's own mixed norm, on the seven
// shapes of the target table. Each case of the shipped kernel also times, in
// the same process and just before, the projection blockclip shipped before
// (bench/blockclip_baseline.h) on the same input: the table gives that
// time and the speed-up over it beside the unit. The weighted cases draw the weights
// uniformly from [0.5, 2).
#include "bench_common.h"
#include "blockclip/blockclip.h"
#include "blockclip_baseline.h"

namespace {

struct blockclip_case {
    std::int32_t M, N;
    std::vector<double> x, w, y;
    double eta;

    blockclip_case(std::int32_t rows, std::int32_t columns, double fraction, bool weighted)
        : M(rows), N(columns) {
        const std::int64_t elements = std::int64_t(M) * N;
        x = bench::normal_values(elements, 71);
        w = weighted ? bench::uniform_values(M, 72, 0.5, 2.0) : std::vector<double>(static_cast<std::size_t>(M), 1.0);
        y.resize(static_cast<std::size_t>(elements));
        double norm = 0;
        for (std::int32_t k = 0; k < M; ++k) {
            double m = 0;
            for (std::int32_t j = 0; j < N; ++j) m = std::max(m, std::fabs(x[k + std::int64_t(M) * j]));
            norm += w[k] * m;
        }
        eta = fraction * norm;
    }
};

// Median of a few runs of the baseline, in nanoseconds.
double baseline_ns(blockclip_case& c) {
    std::vector<double> times;
    double total = 0;
    while (times.size() < 3 || (total < 0.2 && times.size() < 15)) {
        const auto start = std::chrono::steady_clock::now();
        blockclip_baseline::proj_mixed_ball_fast(c.y.data(), c.eta, c.x.data(), c.w.data(), c.M, c.N);
        benchmark::ClobberMemory();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        times.push_back(seconds);
        total += seconds;
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2] * 1e9;
}

template <bool weighted>
void run_blockclip(benchmark::State& state) {
    blockclip_case c(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)),
                     double(state.range(2)) / 100, weighted);
    const double elements = double(c.M) * c.N;
    const double before = weighted ? NAN : baseline_ns(c);
    for (auto _ : state) {
        if (!proj_mixed_ball(c.y.data(), c.eta, c.x.data(), c.w.data(), c.M, c.N))
            state.SkipWithError("no scratch memory");
        benchmark::DoNotOptimize(c.y.data());
        benchmark::ClobberMemory();
    }
    bench::report(state, "element", elements, 16.0 * elements + 8.0 * c.M, 1);
    if (!weighted) state.counters["baseline_ns"] = before;
}

// Rows, columns, radius in percent of the norm: the seven shapes, four radii.
void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"M", "N", "radius%"});
    const int shapes[][2] = {{1000, 100}, {100, 1000}, {1000, 1000}, {2000, 2000},
                             {100000, 3}, {3, 100000}, {10000, 10}};
    for (const auto& shape : shapes)
        for (int percent : {1, 10, 50, 90}) b->Args({shape[0], shape[1], percent});
}

}  // namespace

// What the gateway calls, with the baseline's time in the label; then
// weighted.
BENCHMARK(run_blockclip<false>)->Name("blockclip")->Apply(sizes)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(run_blockclip<true>)->Name("blockclip_weighted")->Apply(sizes)->UseRealTime()->Unit(benchmark::kMillisecond);
