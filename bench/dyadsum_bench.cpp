// SPDX-License-Identifier: BSD-3-Clause
// dyadsum's driver on plain buffers: stacks of square slices, thin factors
// (k = M = N columns) of normal values. Beside each case, measured in the
// same run: the copy of the same bytes, the core's peak for separate
// multiplies and adds with the registers the kernel runs on (a loop on
// registers only), and, where the benchmark is linked with OpenBLAS, a
// loop of its dgemm on one thread over the same slices, U * diag(s) formed
// before its timing.
#include "bench_common.h"
#include "dyadsum/dyadsum.h"

#if defined(TOOLBOX_BENCH_OPENBLAS)
extern "C" {
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc);
void openblas_set_num_threads(int threads);
}
#endif

namespace {

// The peak: `Chains` independent multiplies and as many independent adds per
// step, each on its own register, in vectors of `Vec`. Multiplying by 1 and
// adding 0 keeps every value where it starts (no overflow, no subnormals).
template <typename Vec, int Chains>
TOOLBOX_SIMD_INLINE double peak_steps(long steps, double one, double zero) {
    Vec m, a, x[Chains], y[Chains];
    simd::broadcast(m, one);
    simd::broadcast(a, zero);
    for (int i = 0; i < Chains; ++i) {
        simd::broadcast(x[i], 1.0 + i);
        simd::broadcast(y[i], 2.0 + i);
    }
    for (long t = 0; t < steps; ++t) {
        TOOLBOX_SIMD_UNROLL for (int i = 0; i < Chains; ++i) {
            x[i] = x[i] * m;
            y[i] = y[i] + a;
        }
    }
    Vec sum = x[0] + y[0];
    for (int i = 1; i < Chains; ++i) sum = sum + x[i] + y[i];
    double out;
    std::memcpy(&out, &sum, sizeof out);
    return out;
}

double peak_sse2(long steps, double one, double zero) { return peak_steps<simd::Lanes<2>, 6>(steps, one, zero); }
TOOLBOX_TARGET_AVX2 double peak_avx2(long steps, double one, double zero) {
    return peak_steps<simd::Lanes<4>, 6>(steps, one, zero);
}
TOOLBOX_TARGET_AVX512 double peak_avx512(long steps, double one, double zero) {
    return peak_steps<simd::Lanes<8>, 12>(steps, one, zero);
}

// Floating-point operations per second at the peak of `level`: the best of
// 25 runs of 2 million steps (about 4 ms each at AVX2), so that on a loaded
// machine one run at least is likely to have had the core to itself, as
// the best of a few did not (the peak then moved with the load from case to
// case, and "of peak" with it).
double peak_flops(isa::Level level) {
    volatile double one_source = 1.0, zero_source = 0.0;
    const double one = one_source, zero = zero_source;
    int lanes = 1, chains = 6;
    double (*loop)(long, double, double) = peak_sse2;
    if (level == isa::Level::avx512) {
        lanes = 8, chains = 12, loop = peak_avx512;
    } else if (level == isa::Level::avx2) {
        lanes = 4, loop = peak_avx2;
    } else {
        lanes = 2;
    }
    const long steps = 2000000;
    double best = 0;
    for (int run = 0; run < 25; ++run) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(loop(steps, one, zero));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, 2.0 * chains * lanes * double(steps) / seconds);
    }
    return best;
}

const char* level_name(isa::Level level) {
    switch (level) {
        case isa::Level::avx512: return "AVX-512";
        case isa::Level::avx2: return "AVX2";
        case isa::Level::sse2: return "SSE2";
        default: return "scalar";
    }
}

// Nanoseconds for OpenBLAS's dgemm over every slice, y_i = W_i * V_i^T with
// W_i = U_i * diag(s_i) formed beforehand: the median of repeated loops.
double dgemm_ns(const std::vector<double>& U, const std::vector<double>& s, const std::vector<double>& V,
                std::vector<double>& y, int M, int slices) {
#if defined(TOOLBOX_BENCH_OPENBLAS)
    openblas_set_num_threads(1);
    const std::int64_t matrix = std::int64_t(M) * M;
    std::vector<double> W(U.size());
    for (std::int64_t i = 0; i < slices; ++i)
        for (std::int64_t j = 0; j < M; ++j)
            for (std::int64_t r = 0; r < M; ++r) W[i * matrix + j * M + r] = U[i * matrix + j * M + r] * s[i * M + j];
    const double one = 1, zero = 0;
    const auto all = [&] {
        for (std::int64_t i = 0; i < slices; ++i)
            dgemm_("N", "T", &M, &M, &M, &one, W.data() + i * matrix, &M, V.data() + i * matrix, &M, &zero,
                   y.data() + i * matrix, &M);
    };
    all();
    std::vector<double> times;
    double total = 0;
    while (times.size() < 5 || (total < 0.2 && times.size() < 1000)) {
        const auto start = std::chrono::steady_clock::now();
        all();
        benchmark::ClobberMemory();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        times.push_back(seconds);
        total += seconds;
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2] * 1e9;
#else
    (void)U, (void)s, (void)V, (void)y, (void)M, (void)slices;
    return NAN;
#endif
}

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
    // Multiplies and adds of the sums (the k products of W and V, k - 1
    // additions), the scaling of U left out: 2 k^3 - k^2 per slice.
    const isa::Level level = isa::chosen();
    state.counters["flops"] = double(slices) * (2.0 * M * matrix - matrix);
    state.counters["peak_flops"] = peak_flops(level);
    state.counters["baseline_ns"] = dgemm_ns(U, s, V, y, M, slices);
    state.SetLabel(std::string("slice, ") + level_name(level));
}

// Side of the slices and their number: about 2^20 result elements, 16 slices
// at 256x256.
void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"side", "slices"});
    for (int side : {3, 4, 8, 16, 32, 64, 256}) b->Args({side, std::max(16, (1 << 20) / (side * side))});
}

}  // namespace

BENCHMARK(BM_dyadsum)->Name("dyadsum")->Apply(sizes)->UseRealTime();
