// SPDX-License-Identifier: BSD-3-Clause
// The lane kernels of lanes.h, for one width. lanes.h includes this file
// once per width, each time inside a region compiled for that width's
// instruction set, so that every vector operation is compiled for the
// registers it runs on (a template compiled for the baseline would have its
// wide vectors split into narrow or scalar pieces before it is inlined).
// No include guard: it is meant to be included several times, and only
// from lanes.h.

template <int L>
struct types {
    typedef double real __attribute__((vector_size(8 * L)));
    typedef std::int64_t mask __attribute__((vector_size(8 * L)));  // lanes of all ones or all zeros
};

// Lane by lane: out = m ? yes : no (m all ones or all zeros per lane).
// (Vectors by reference: no vector crosses a call boundary by value.)
template <int L>
TOOLBOX_SIMD_INLINE void select(typename types<L>::real& out, const typename types<L>::mask& m,
                              const typename types<L>::real& yes, const typename types<L>::real& no) {
#if TOOLBOX_SIMD_SSE2
    if constexpr (L == 2) {
        const __m128d keep = reinterpret_cast<__m128d>(m);
        out = _mm_or_pd(_mm_and_pd(keep, yes), _mm_andnot_pd(keep, no));
        return;
    }
#endif
    out = m ? yes : no;
}

// The network's step, lane by lane: a < b ? b : a above, a < b ? a : b
// below. The maximum and minimum instructions compute exactly these
// (max(b, a) is b > a ? b : a, min(a, b) is a < b ? a : b, NaN and signed
// zeros included); some compilers lower the plain form to compares and
// blends, so the two-lane form, which needs only the baseline, names them.
template <int L>
TOOLBOX_SIMD_INLINE void exchange_lanes(typename types<L>::real& high, typename types<L>::real& low) {
    const auto a = high, b = low;
#if TOOLBOX_SIMD_SSE2
    if constexpr (L == 2) {
        high = _mm_max_pd(b, a);
        low = _mm_min_pd(a, b);
        return;
    }
#endif
#if TOOLBOX_SIMD_SSE2 && TOOLBOX_ISA_TARGETS
    if constexpr (L == 4) {
        high = _mm256_max_pd(b, a);
        low = _mm256_min_pd(a, b);
        return;
    }
#endif
    high = a < b ? b : a;
    low = a < b ? a : b;
}

template <int L, int N, std::size_t... I>
TOOLBOX_SIMD_INLINE void sort_lanes(typename types<L>::real* v, std::index_sequence<I...>) {
    (exchange_lanes<L>(v[network_steps<N>[I].high], v[network_steps<N>[I].low]), ...);
}

// The vector of from[l * step], lane l, built in registers: a vector stored
// lane by lane to memory and read back whole would stall the load.
template <int L, std::size_t... I>
TOOLBOX_SIMD_INLINE void load_lanes(typename types<L>::real& out, const double* from, std::int64_t step,
                                  std::index_sequence<I...>) {
    out = typename types<L>::real{from[static_cast<std::int64_t>(I) * step]...};
}

#if TOOLBOX_SIMD_SHUFFLE
// v = the transpose of the L x L block r (r[l][i] = v[i][l]).
template <int L>
TOOLBOX_SIMD_INLINE void transpose(typename types<L>::real* v, const typename types<L>::real* r) {
    using real = typename types<L>::real;
    if constexpr (L == 2) {
        v[0] = __builtin_shufflevector(r[0], r[1], 0, 2);
        v[1] = __builtin_shufflevector(r[0], r[1], 1, 3);
    } else if constexpr (L == 4) {
        const real a0 = __builtin_shufflevector(r[0], r[1], 0, 4, 2, 6);
        const real a1 = __builtin_shufflevector(r[0], r[1], 1, 5, 3, 7);
        const real a2 = __builtin_shufflevector(r[2], r[3], 0, 4, 2, 6);
        const real a3 = __builtin_shufflevector(r[2], r[3], 1, 5, 3, 7);
        v[0] = __builtin_shufflevector(a0, a2, 0, 1, 4, 5);
        v[1] = __builtin_shufflevector(a1, a3, 0, 1, 4, 5);
        v[2] = __builtin_shufflevector(a0, a2, 2, 3, 6, 7);
        v[3] = __builtin_shufflevector(a1, a3, 2, 3, 6, 7);
    } else {
        static_assert(L == 8, "2, 4 or 8 lanes");
        real even[4], odd[4];  // columns 0 2 4 6 and 1 3 5 7 of pixel pairs
        TOOLBOX_SIMD_UNROLL
        for (int k = 0; k < 4; ++k) {
            even[k] = __builtin_shufflevector(r[2 * k], r[2 * k + 1], 0, 8, 2, 10, 4, 12, 6, 14);
            odd[k] = __builtin_shufflevector(r[2 * k], r[2 * k + 1], 1, 9, 3, 11, 5, 13, 7, 15);
        }
        real b[8];  // columns (0, 4), (2, 6), (1, 5), (3, 7) of pixels 0-3, then of 4-7
        TOOLBOX_SIMD_UNROLL
        for (int h = 0; h < 2; ++h) {
            b[4 * h + 0] = __builtin_shufflevector(even[2 * h], even[2 * h + 1], 0, 1, 8, 9, 4, 5, 12, 13);
            b[4 * h + 1] = __builtin_shufflevector(even[2 * h], even[2 * h + 1], 2, 3, 10, 11, 6, 7, 14, 15);
            b[4 * h + 2] = __builtin_shufflevector(odd[2 * h], odd[2 * h + 1], 0, 1, 8, 9, 4, 5, 12, 13);
            b[4 * h + 3] = __builtin_shufflevector(odd[2 * h], odd[2 * h + 1], 2, 3, 10, 11, 6, 7, 14, 15);
        }
        v[0] = __builtin_shufflevector(b[0], b[4], 0, 1, 2, 3, 8, 9, 10, 11);
        v[4] = __builtin_shufflevector(b[0], b[4], 4, 5, 6, 7, 12, 13, 14, 15);
        v[2] = __builtin_shufflevector(b[1], b[5], 0, 1, 2, 3, 8, 9, 10, 11);
        v[6] = __builtin_shufflevector(b[1], b[5], 4, 5, 6, 7, 12, 13, 14, 15);
        v[1] = __builtin_shufflevector(b[2], b[6], 0, 1, 2, 3, 8, 9, 10, 11);
        v[5] = __builtin_shufflevector(b[2], b[6], 4, 5, 6, 7, 12, 13, 14, 15);
        v[3] = __builtin_shufflevector(b[3], b[7], 0, 1, 2, 3, 8, 9, 10, 11);
        v[7] = __builtin_shufflevector(b[3], b[7], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// The blocks of values the lanes take in, read whole and transposed in
// registers: v[i] = (value i of pixels 0 .. L-1) for pixels of exactly N
// values, pixel l's at y + l * y_step. Where N is a multiple of L, each L x L
// block is transposed; four pixels of two values side by side (y_step 2)
// are two vectors split into evens and odds. False where neither applies.
template <int L, int N>
TOOLBOX_SIMD_INLINE bool load_blocks(typename types<L>::real* v, const double* y, std::int64_t y_step) {
    using real = typename types<L>::real;
    typedef double unaligned __attribute__((vector_size(8 * L), aligned(8)));
    if constexpr (N % L == 0) {
        TOOLBOX_SIMD_UNROLL
        for (int b = 0; b < N / L; ++b) {
            real r[L];
            TOOLBOX_SIMD_UNROLL
            for (int l = 0; l < L; ++l) r[l] = *reinterpret_cast<const unaligned*>(y + l * y_step + b * L);
            transpose<L>(v + b * L, r);
        }
        return true;
    } else if constexpr (L == 4 && N == 2) {
        if (y_step != 2) return false;
        const real r0 = *reinterpret_cast<const unaligned*>(y), r1 = *reinterpret_cast<const unaligned*>(y + 4);
        v[0] = __builtin_shufflevector(r0, r1, 0, 2, 4, 6);
        v[1] = __builtin_shufflevector(r0, r1, 1, 3, 5, 7);
        return true;
    } else {
        (void)v;
        (void)y;
        (void)y_step;
        return false;
    }
}

// The inverse of load_blocks: pixel l's N values written at x + l * x_step.
template <int L, int N>
TOOLBOX_SIMD_INLINE bool store_blocks(double* x, std::int64_t x_step, const typename types<L>::real* v) {
    using real = typename types<L>::real;
    typedef double unaligned __attribute__((vector_size(8 * L), aligned(8)));
    if constexpr (N % L == 0) {
        TOOLBOX_SIMD_UNROLL
        for (int b = 0; b < N / L; ++b) {
            real r[L];
            transpose<L>(r, v + b * L);  // the transpose is its own inverse
            TOOLBOX_SIMD_UNROLL
            for (int l = 0; l < L; ++l) *reinterpret_cast<unaligned*>(x + l * x_step + b * L) = r[l];
        }
        return true;
    } else if constexpr (L == 4 && N == 2) {
        if (x_step != 2) return false;
        *reinterpret_cast<unaligned*>(x) = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
        *reinterpret_cast<unaligned*>(x + 4) = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
        return true;
    } else {
        (void)x;
        (void)x_step;
        (void)v;
        return false;
    }
}
#endif

// The inverse of the loads: x[l * x_step + i] = out[i][l] for i < n.
template <int L, int N, int n>
TOOLBOX_SIMD_INLINE void store_lanes(double* x, std::int64_t x_step, typename types<L>::real* out) {
#if TOOLBOX_SIMD_SHUFFLE
    if (n == N && store_blocks<L, N>(x, x_step, out)) return;
#endif
    TOOLBOX_SIMD_UNROLL
    for (int i = 0; i < n; ++i) {
        TOOLBOX_SIMD_UNROLL
        for (int l = 0; l < L; ++l) x[l * x_step + i] = out[i][l];
    }
}

// |v| lane by lane: the sign bit cleared, as fabs does.
template <int L>
TOOLBOX_SIMD_INLINE void clear_signs(typename types<L>::real& v) {
    using mask = typename types<L>::mask;
    using real = typename types<L>::real;
    v = reinterpret_cast<real>(reinterpret_cast<mask>(v) & (mask{} + 0x7fffffffffffffff));
}

// One group of L pixels with n values each (n <= N, N the network size),
// n fixed at compile time, so that every loop below is unrolled and the
// values live in registers.
//
// With x (supcone: Magnitude), x_i = y_i clipped at the level clamped at 0
// is written too, as supcone's scalar path writes it: m = the level if
// |y_i| is above it, else |y_i|; x_i = m, negated if y_i < 0. A pixel
// marked for the scalar path has its x written again there.
template <int L, int N, int n, bool Magnitude, bool CheckPopped>
TOOLBOX_SIMD_INLINE void group(double* level, unsigned char* scalar, const double* t, const double* y,
                             std::int64_t y_step, double* x, std::int64_t x_step) {
    using real = typename types<L>::real;
    using mask = typename types<L>::mask;
    real v[N];
    real tt;
    std::memcpy(&tt, t, sizeof tt);
    bool loaded = false;
#if TOOLBOX_SIMD_SHUFFLE
    if (n == N) loaded = load_blocks<L, N>(v, y, y_step);
#endif
    if (!loaded) {
        TOOLBOX_SIMD_UNROLL
        for (int i = 0; i < N; ++i) {
            if (i < n) {
                load_lanes<L>(v[i], y + i, y_step, std::make_index_sequence<L>());
            } else {
                v[i] = real{} - std::numeric_limits<double>::infinity();
            }
        }
    }
    real signed_values[Magnitude ? N : 1];
    if constexpr (Magnitude) {
        TOOLBOX_SIMD_UNROLL
        for (int i = 0; i < n; ++i) {
            signed_values[i] = v[i];
            clear_signs<L>(v[i]);
        }
    }
    mask odd = (mask)(tt != tt);
    TOOLBOX_SIMD_UNROLL
    for (int i = 0; i < N; ++i) odd |= (mask)(v[i] != v[i]);
    sort_lanes<L, N>(v, std::make_index_sequence<network_steps<N>.size()>());
    TOOLBOX_SIMD_UNROLL
    for (int i = 0; i + 1 < n; ++i) odd |= (mask)(v[i] == v[i + 1]);
    // The walk: t above every value is the level; else the first candidate
    // above the next value (and, with CheckPopped, not above the value just
    // read); else the closing formula over all n values.
    mask done = (mask)(tt > v[0]);
    real result = tt;
    real sum = tt;
    TOOLBOX_SIMD_UNROLL
    for (int step = 1; step < n; ++step) {
        sum = sum + v[step - 1];
        const real candidate = sum / static_cast<double>(step + 1);
        mask accept = ~done & (mask)(candidate > v[step]);
        if constexpr (CheckPopped) accept &= (mask)(v[step - 1] >= candidate);
        select<L>(result, accept, candidate, result);
        done |= accept;
    }
    {
        const real closing = (sum + v[n - 1]) / static_cast<double>(n + 1);
        select<L>(result, done, result, closing);
    }
    // A level that is not finite: the range cases, left to the scalar path.
    const real big = real{} + std::numeric_limits<double>::max();
    const real magnitude = reinterpret_cast<real>(reinterpret_cast<mask>(result) & (mask{} + 0x7fffffffffffffff));
    odd |= ~(mask)(magnitude <= big);
    TOOLBOX_SIMD_UNROLL
    for (int l = 0; l < L; ++l) {
        level[l] = result[l];
        scalar[l] = odd[l] != 0;
    }
    if constexpr (Magnitude) {
        if (x == nullptr) return;
        real clamped;
        select<L>(clamped, (mask)(result < 0), real{}, result);
        real out[N];
        TOOLBOX_SIMD_UNROLL
        for (int i = 0; i < n; ++i) {
            real m = signed_values[i];
            clear_signs<L>(m);
            select<L>(m, (mask)(clamped < m), clamped, m);  // |y_i| > level ? level : |y_i|
            const mask negative = (mask)(signed_values[i] < 0);
            out[i] = reinterpret_cast<real>(reinterpret_cast<mask>(m) ^ (negative & (mask{} + INT64_MIN)));
        }
        store_lanes<L, N, n>(x, x_step, out);
    }
}

template <int L, int n, bool Magnitude, bool CheckPopped>
TOOLBOX_SIMD_INLINE void chunk_of(double* level, unsigned char* scalar, const double* t, const double* y,
                                std::int64_t y_step, int count, double* x, std::int64_t x_step) {
    constexpr int N = network_size_for(n);
    int p = 0;
    for (; p + L <= count; p += L)
        group<L, N, n, Magnitude, CheckPopped>(level + p, scalar + p, t + p, y + p * y_step, y_step,
                                               x == nullptr ? nullptr : x + p * x_step, x_step);
    for (; p < count; ++p) scalar[p] = 1;
}

template <int L, bool Magnitude, bool CheckPopped>
TOOLBOX_SIMD_INLINE void levels(double* level, unsigned char* scalar, const double* t, const double* y,
                              std::int64_t y_step, std::int32_t n, int count, double* x, std::int64_t x_step) {
    switch (n) {
        case 2: return chunk_of<L, 2, Magnitude, CheckPopped>(level, scalar, t, y, y_step, count, x, x_step);
        case 3: return chunk_of<L, 3, Magnitude, CheckPopped>(level, scalar, t, y, y_step, count, x, x_step);
        case 4: return chunk_of<L, 4, Magnitude, CheckPopped>(level, scalar, t, y, y_step, count, x, x_step);
        case 5: return chunk_of<L, 5, Magnitude, CheckPopped>(level, scalar, t, y, y_step, count, x, x_step);
        case 6: return chunk_of<L, 6, Magnitude, CheckPopped>(level, scalar, t, y, y_step, count, x, x_step);
        case 7: return chunk_of<L, 7, Magnitude, CheckPopped>(level, scalar, t, y, y_step, count, x, x_step);
        case 8: return chunk_of<L, 8, Magnitude, CheckPopped>(level, scalar, t, y, y_step, count, x, x_step);
        default:
            for (int p = 0; p < count; ++p) scalar[p] = 1;
    }
}

