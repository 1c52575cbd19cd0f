// SPDX-License-Identifier: BSD-3-Clause
// graphgrad's and graphdiv's drivers on plain buffers: K neighbours per pixel
// drawn in the 11x11 window around it (clamped at the borders), as a patch
// search gives them, with weights between 0 and 1.
#include "bench_common.h"
#include "graphdiv/graphdiv.h"
#include "graphgrad/graphgrad.h"

namespace {

struct graph {
    std::int32_t M, N, C, K;
    std::vector<double> w;
    std::vector<int> nbr;
};

graph window_graph(std::int32_t side, std::int32_t C, std::int32_t K) {
    graph g{side, side, C, K, {}, {}};
    const std::int64_t P = std::int64_t(side) * side;
    g.w = bench::uniform_values(K * P, 51, 0.0, 1.0);
    g.nbr.resize(static_cast<std::size_t>(K * P));
    bench::random_source source(52);
    for (std::int64_t p = 0; p < P; ++p) {
        const std::int64_t i = p % side, j = p / side;
        for (std::int32_t k = 0; k < K; ++k) {
            const std::int64_t di = std::int64_t(source.next() % 11) - 5;
            const std::int64_t dj = std::int64_t(source.next() % 11) - 5;
            const std::int64_t ni = std::clamp<std::int64_t>(i + di, 0, side - 1);
            const std::int64_t nj = std::clamp<std::int64_t>(j + dj, 0, side - 1);
            g.nbr[static_cast<std::size_t>(k + K * p)] = static_cast<int>(ni + side * nj);
        }
    }
    return g;
}

void BM_graphgrad(benchmark::State& state) {
    const graph g = window_graph(static_cast<std::int32_t>(state.range(0)),
                                 static_cast<std::int32_t>(state.range(1)),
                                 static_cast<std::int32_t>(state.range(2)));
    const std::int64_t P = std::int64_t(g.M) * g.N;
    std::vector<double> x = bench::normal_values(P * g.C, 53);
    std::vector<double> y(static_cast<std::size_t>(g.K * g.C * P));
    Image<double> xv = image_view(x.data(), g.M, g.N, g.C);
    Image<double> yv = image_view(y.data(), g.K, g.C, g.M, g.N);
    Image<double> wv = image_view(const_cast<double*>(g.w.data()), g.K, g.M, g.N);
    Image<int> nv = image_view(const_cast<int*>(g.nbr.data()), g.K, g.M, g.N);
    for (auto _ : state) {
        nltv_dir<double>(yv, xv, wv, nv, bench::threads(function_threads::graphgrad));
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    const double entries = double(g.K) * g.C * P;
    bench::report(state, "entry", entries, 8.0 * (entries + P * g.C) + 12.0 * g.K * P, function_threads::graphgrad);
}

// graphdiv of a field of normal values on graph g, the output zeroed
// before every call as the host hands it over.
void time_graphdiv(benchmark::State& state, const graph& g, std::uint64_t seed) {
    const std::int64_t P = std::int64_t(g.M) * g.N;
    std::vector<double> y = bench::normal_values(g.K * g.C * P, seed);
    std::vector<double> x(static_cast<std::size_t>(P * g.C));
    Image<double> yv = image_view(y.data(), g.K, g.C, g.M, g.N);
    Image<double> xv = image_view(x.data(), g.M, g.N, g.C);
    Image<double> wv = image_view(const_cast<double*>(g.w.data()), g.K, g.M, g.N);
    Image<int> nv = image_view(const_cast<int*>(g.nbr.data()), g.K, g.M, g.N);
    for (auto _ : state) {
        std::fill(x.begin(), x.end(), 0.0);  // the scatter starts from the host's zeros
        nltv_adj<double>(xv, yv, wv, nv, bench::threads(function_threads::graphdiv));
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    const double entries = double(g.K) * g.C * P;
    bench::report(state, "entry", entries, 8.0 * (entries + P * g.C) + 12.0 * g.K * P, function_threads::graphdiv);
}

void BM_graphdiv(benchmark::State& state) {
    time_graphdiv(state,
                  window_graph(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)),
                               static_cast<std::int32_t>(state.range(2))),
                  54);
}

// The irregular nonlocal graph of a patch search that keeps only the good
// matches: each pixel keeps between 0 and 16 neighbours of its 11x11 window
// (about 8 per pixel), its list padded to K = 23 with the pixel itself at
// weight 0 (padding the scatter cannot skip without changing bits).
graph irregular_graph(std::int32_t side, std::int32_t C) {
    const std::int32_t K = 23;
    graph g{side, side, C, K, {}, {}};
    const std::int64_t P = std::int64_t(side) * side;
    g.w.assign(static_cast<std::size_t>(K * P), 0.0);
    g.nbr.resize(static_cast<std::size_t>(K * P));
    bench::random_source source(55);
    for (std::int64_t p = 0; p < P; ++p) {
        const std::int64_t i = p % side, j = p / side;
        const std::int64_t kept = static_cast<std::int64_t>(source.next() % 17);
        for (std::int32_t k = 0; k < K; ++k) {
            const std::size_t e = static_cast<std::size_t>(k + K * p);
            g.nbr[e] = static_cast<int>(p);
            if (k >= kept) continue;
            const std::int64_t ni = std::clamp<std::int64_t>(i + std::int64_t(source.next() % 11) - 5, 0, side - 1);
            const std::int64_t nj = std::clamp<std::int64_t>(j + std::int64_t(source.next() % 11) - 5, 0, side - 1);
            g.nbr[e] = static_cast<int>(ni + side * nj);
            g.w[e] = source.uniform();
        }
    }
    return g;
}

void BM_graphdiv_irregular(benchmark::State& state) {
    time_graphdiv(state,
                  irregular_graph(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1))),
                  56);
}

// Side of the square image, channels, neighbours per pixel.
void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"side", "channels", "K"});
    for (int K : {4, 8, 32}) b->Args({256, 3, K});
    b->Args({1024, 3, 8});
    b->Args({1024, 1, 8});  // 2^20 pixels, one channel: graphdiv's threaded target
    b->Args({2048, 3, 8});
    b->Args({2048, 1, 4});
    b->Args({2048, 1, 8});
}

}  // namespace

BENCHMARK(BM_graphgrad)->Name("graphgrad")->Apply(sizes)->UseRealTime();
BENCHMARK(BM_graphdiv)->Name("graphdiv")->Apply(sizes)->UseRealTime();
BENCHMARK(BM_graphdiv_irregular)
    ->Name("graphdiv_irregular")
    ->ArgNames({"side", "channels"})
    ->Args({256, 3})
    ->Args({256, 1})
    ->UseRealTime();
