// SPDX-License-Identifier: BSD-3-Clause
// The copy itself, as the reference line of the tables: the bandwidth that
// every other case is compared with, on one thread and on the threads of the
// parallel drivers.
#include "bench_common.h"

namespace {

void BM_copy(benchmark::State& state) {
    const std::int64_t bytes = state.range(0);
    const int threads = bench::copy_threads(static_cast<int>(state.range(1)));
    std::vector<char> from(static_cast<std::size_t>(bytes), 1), to(static_cast<std::size_t>(bytes), 0);
    for (auto _ : state) {
        bench::copy_bytes(to.data(), from.data(), bytes, threads);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    bench::report(state, "MiB", double(bytes) / (1 << 20), 2.0 * bytes, threads);
}

}  // namespace

BENCHMARK(BM_copy)
    ->Name("copy")
    ->ArgNames({"bytes", "threads"})
    ->ArgsProduct({{1 << 22, 1 << 26, 1 << 28}, {1, 3, 4}})
    ->UseRealTime();
