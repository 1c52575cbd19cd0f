// SPDX-License-Identifier: BSD-3-Clause
// roundcone's lane kernel for one width: L pixels of N values at once, one
// pixel per lane. lanes.h includes this file once per width, each time
// inside a region compiled for that width's instruction set. No include
// guard: it is meant to be included several times, and only from lanes.h.
//
// The L pixels of a group lie side by side (L * N values), so they are read
// as N whole vectors and transposed in registers into v[i] = (value i of
// each pixel); x is written as N whole vectors, each the block's values
// times the factor of the pixel every lane belongs to. Every lane does the
// scalar kernel's operations in its order: the squares summed from zero in
// index order, the square root, the comparison with s, the halving and the
// division, x = f * y.

template <int L>
struct types {
    typedef double real __attribute__((vector_size(8 * L)));
    typedef std::int64_t mask __attribute__((vector_size(8 * L)));  // lanes of all ones or all zeros
    typedef double unaligned __attribute__((vector_size(8 * L), aligned(8)));
};

// Where value I of pixel l lies among the block's vectors: vector `at / L`,
// lane `at % L` for at = l * N + I.
constexpr int source_vector(int L, int N, int I, int l) { return (l * N + I) / L; }
constexpr int source_lane(int L, int N, int I, int l) { return (l * N + I) % L; }

// acc's lanes whose value lies in vector K taken from r[K], the others kept,
// then the same for the vectors after K up to Last.
template <int L, int N, int I, int K, int Last, std::size_t... Lane>
ROUNDCONE_LANES_INLINE void merge_values(typename types<L>::real& acc, const typename types<L>::real* r,
                                         std::index_sequence<Lane...> lanes) {
    if constexpr (K <= Last) {
        acc = __builtin_shufflevector(acc, r[K],
                                      (source_vector(L, N, I, Lane) == K ? L + source_lane(L, N, I, Lane)
                                                                          : static_cast<int>(Lane))...);
        merge_values<L, N, I, K + 1, Last>(acc, r, lanes);
    }
}

// v[I] = (value I of pixels 0 .. L-1), from the block's vectors r.
template <int L, int N, int I, std::size_t... Lane>
ROUNDCONE_LANES_INLINE void value_lanes(typename types<L>::real* v, const typename types<L>::real* r,
                                        std::index_sequence<Lane...> lanes) {
    constexpr int first = source_vector(L, N, I, 0);
    constexpr int last = source_vector(L, N, I, L - 1);
    if constexpr (first == last) {
        v[I] = __builtin_shufflevector(r[first], r[first], source_lane(L, N, I, Lane)...);
    } else {
        v[I] = __builtin_shufflevector(
            r[first], r[first + 1],
            (source_vector(L, N, I, Lane) == first       ? source_lane(L, N, I, Lane)
             : source_vector(L, N, I, Lane) == first + 1 ? L + source_lane(L, N, I, Lane)
                                                         : 0)...);
        merge_values<L, N, I, first + 2, last>(v[I], r, lanes);
    }
}

template <int L, int N, std::size_t... I>
ROUNDCONE_LANES_INLINE void transpose_in(typename types<L>::real* v, const typename types<L>::real* r,
                                         std::index_sequence<I...>) {
    (value_lanes<L, N, static_cast<int>(I)>(v, r, std::make_index_sequence<L>()), ...);
}

// The factor of the pixel each lane of the block's vector K belongs to.
template <int L, int N, int K, std::size_t... Lane>
ROUNDCONE_LANES_INLINE typename types<L>::real factors_of_vector(const typename types<L>::real& f,
                                                                 std::index_sequence<Lane...>) {
    return __builtin_shufflevector(f, f, ((K * L + static_cast<int>(Lane)) / N)...);
}

template <int L, int N, std::size_t... K>
ROUNDCONE_LANES_INLINE void write_block(double* x, const typename types<L>::real& f,
                                        const typename types<L>::real* r, std::index_sequence<K...>) {
    using unaligned = typename types<L>::unaligned;
    ((*reinterpret_cast<unaligned*>(x + K * L) =
          factors_of_vector<L, N, static_cast<int>(K)>(f, std::make_index_sequence<L>()) * r[K]),
     ...);
}

// The square root of every lane (exact per lane, as the scalar one).
template <int L>
ROUNDCONE_LANES_INLINE typename types<L>::real sqrt_lanes(const typename types<L>::real& a) {
    if constexpr (L == 2) return _mm_sqrt_pd(a);
#if ROUNDCONE_LANES_WIDE
    else if constexpr (L == 4) return _mm256_sqrt_pd(a);
    // (the zero-masked form: GCC 12 warns about the undefined source of the plain one)
    else return _mm512_maskz_sqrt_pd(static_cast<__mmask8>(0xff), a);
#endif
}

// Projects `groups` groups of L pixels of N values each, stored densely:
// pixel p has its values at y + p * N and x + p * N, its scalars at s[p]
// and t[p]. A pixel that is not ordinary (a sum of squares outside the
// normal range, or s NaN) is done again by the scalar kernel, which
// rewrites all its outputs. Returns the number of such pixels.
template <int L, int N>
std::int64_t project_groups(double* x, double* t, const double* y, const double* s, std::int64_t groups) {
    using real = typename types<L>::real;
    using mask = typename types<L>::mask;
    using unaligned = typename types<L>::unaligned;
    const real zero = real{} + 0.0, one = zero + 1.0, two = zero + 2.0;
    const real smallest = zero + std::numeric_limits<double>::min();
    const real largest = zero + std::numeric_limits<double>::max();
    std::int64_t special = 0;
    for (std::int64_t g = 0; g < groups; ++g) {
        const double* const yg = y + g * L * N;
        double* const xg = x + g * L * N;
        // (Loops over the block unrolled, so that its vectors stay in
        // registers.)
        real r[N], v[N];
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) r[k] = *reinterpret_cast<const unaligned*>(yg + k * L);
        transpose_in<L, N>(v, r, std::make_index_sequence<N>());
        real sum = zero;
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i) sum = sum + v[i] * v[i];
        const real sv = *reinterpret_cast<const unaligned*>(s + g * L);
        const mask ordinary = (sum >= smallest) & (sum <= largest) & (sv == sv);
        const real nu = sqrt_lanes<L>(sum);
        const mask inside = sv >= nu;
        const real total = sv + nu;
        const real half = total > zero ? total / two : zero;
        const real t_new = inside ? sv : half;
        const real f = inside ? one : half / nu;
        *reinterpret_cast<unaligned*>(t + g * L) = t_new;
        write_block<L, N>(xg, f, r, std::make_index_sequence<N>());
        std::int64_t all = -1;
        for (int l = 0; l < L; ++l) all &= ordinary[l];
        if (all == 0) {
            for (int l = 0; l < L; ++l) {
                if (ordinary[l] != 0) continue;
                const std::int64_t p = g * L + l;
                project_L2_epi<double>(x + p * N, t[p], y + p * N, s[p], N);
                ++special;
            }
        }
    }
    return special;
}
