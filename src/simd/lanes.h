// SPDX-License-Identifier: BSD-3-Clause
// The vector types of the kernels and their lane operations. Lanes<W> holds
// W doubles (W = 1: a plain double; 2, 4, 8: the registers of SSE2, AVX2
// and AVX-512). Every operation is the scalar IEEE operation on each lane,
// rounded on its own: +, -, *, / and the comparisons are the operators of
// the types (a comparison gives a Mask<W> of lanes all ones or all zeros);
// the functions below load, store, broadcast, select by mask, take minima,
// maxima and square roots. Nothing here fuses a multiply and an add.
//
// The operations are target-neutral: written in the compiler's vector
// extension (or SSE2, the baseline of x86-64), they compile for the
// registers of whatever function they are inlined into, so one kernel
// template serves every width (see simd/dispatch.h). Vectors cross these
// functions by reference, never by value: a wide vector passed by value
// between functions of different targets would change the calling
// convention.
//
// A compiler without the vector extension gets ArrayLanes, the same
// operations lane by lane over a plain array.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "simd/target.h"

#if TOOLBOX_SIMD_SSE2
#include <emmintrin.h>
#endif

namespace simd {

// W lanes of doubles as a plain array, and its masks; each operation is
// the scalar one, lane by lane.
template <int W>
struct ArrayMask {
    std::int64_t lane[W];
};

template <int W>
struct ArrayLanes {
    double lane[W];
    double& operator[](int l) { return lane[l]; }
    double operator[](int l) const { return lane[l]; }
#define TOOLBOX_ARRAY_LANES_OP(op)                                                       \
    friend ArrayLanes operator op(const ArrayLanes& a, const ArrayLanes& b) {            \
        ArrayLanes r;                                                                    \
        for (int l = 0; l < W; ++l) r.lane[l] = a.lane[l] op b.lane[l];                  \
        return r;                                                                        \
    }
    TOOLBOX_ARRAY_LANES_OP(+)
    TOOLBOX_ARRAY_LANES_OP(-)
    TOOLBOX_ARRAY_LANES_OP(*)
    TOOLBOX_ARRAY_LANES_OP(/)
#undef TOOLBOX_ARRAY_LANES_OP
#define TOOLBOX_ARRAY_LANES_CMP(op)                                                      \
    friend ArrayMask<W> operator op(const ArrayLanes& a, const ArrayLanes& b) {          \
        ArrayMask<W> r;                                                                  \
        for (int l = 0; l < W; ++l) r.lane[l] = a.lane[l] op b.lane[l] ? -1 : 0;         \
        return r;                                                                        \
    }
    TOOLBOX_ARRAY_LANES_CMP(<)
    TOOLBOX_ARRAY_LANES_CMP(<=)
    TOOLBOX_ARRAY_LANES_CMP(>)
    TOOLBOX_ARRAY_LANES_CMP(>=)
    TOOLBOX_ARRAY_LANES_CMP(==)
    TOOLBOX_ARRAY_LANES_CMP(!=)
#undef TOOLBOX_ARRAY_LANES_CMP
};

template <int W>
struct lanes_of {
#if TOOLBOX_SIMD_VECTORS
    typedef double type __attribute__((vector_size(8 * W)));
#else
    using type = ArrayLanes<W>;
#endif
};
template <>
struct lanes_of<1> {
    using type = double;
};

// W doubles in one register (W = 1, 2, 4, 8).
template <int W>
using Lanes = typename lanes_of<W>::type;

// The result of comparing two Lanes<W>: per lane all ones (true) or all
// zeros (false); a bool for W = 1.
template <int W>
using Mask = decltype(std::declval<Lanes<W>>() < std::declval<Lanes<W>>());

// The number of lanes of a vector type.
template <typename V>
constexpr int width_of = int(sizeof(V) / sizeof(double));

// v = the lanes at p, p[0] first (p need not be aligned).
template <typename V>
TOOLBOX_SIMD_INLINE void load(V& v, const double* p) {
    std::memcpy(&v, p, sizeof(V));
}

// p[0 ..] = the lanes of v (p need not be aligned).
template <typename V>
TOOLBOX_SIMD_INLINE void store(double* p, const V& v) {
    std::memcpy(p, &v, sizeof(V));
}

// Every lane of v set to x (compilers emit one broadcast).
template <typename V>
TOOLBOX_SIMD_INLINE void broadcast(V& v, double x) {
    for (int l = 0; l < width_of<V>; ++l) v[l] = x;
}
TOOLBOX_SIMD_INLINE void broadcast(double& v, double x) { v = x; }

// v = *p in every lane, for a value read from memory. For four lanes, in a
// function compiled for AVX2, GCC is given the broadcast-from-memory
// instruction itself (a load port, no shuffle): left to itself it merges
// neighbouring broadcasts into one load and three shuffles. Clang emits the
// instruction for the plain broadcast, and must not parse this assembly
// (it checks the operand's width outside the target).
template <typename V>
TOOLBOX_SIMD_INLINE void broadcast_from(V& v, const double* p) {
#if TOOLBOX_ISA_TARGETS && TOOLBOX_SIMD_VECTORS && !defined(__clang__)
    if constexpr (width_of<V> == 4) {
        __asm__("vbroadcastsd %1, %0" : "=x"(v) : "m"(*p));
        return;
    }
#endif
    broadcast(v, *p);
}

// Lane l of v, and lane l set.
template <typename V>
TOOLBOX_SIMD_INLINE double get_lane(const V& v, int l) {
    return v[l];
}
TOOLBOX_SIMD_INLINE double get_lane(const double& v, int) { return v; }
template <typename V>
TOOLBOX_SIMD_INLINE void set_lane(V& v, int l, double x) {
    v[l] = x;
}
TOOLBOX_SIMD_INLINE void set_lane(double& v, int, double x) { v = x; }

// Lane by lane: out = m ? yes : no (m all ones or all zeros per lane).
template <typename V, typename M>
TOOLBOX_SIMD_INLINE void select(V& out, const M& m, const V& yes, const V& no) {
#if TOOLBOX_SIMD_SSE2
    if constexpr (width_of<V> == 2 && sizeof(M) == 16) {
        const __m128d keep = reinterpret_cast<__m128d>(m);
        out = _mm_or_pd(_mm_and_pd(keep, yes), _mm_andnot_pd(keep, no));
        return;
    }
#endif
#if TOOLBOX_SIMD_VECTORS
    out = m ? yes : no;
#else
    for (int l = 0; l < width_of<V>; ++l) out.lane[l] = m.lane[l] ? yes.lane[l] : no.lane[l];
#endif
}
TOOLBOX_SIMD_INLINE void select(double& out, bool m, const double& yes, const double& no) { out = m ? yes : no; }

// Lane by lane: out = a < b ? a : b, and out = a > b ? a : b: the second
// operand wherever the lanes compare equal (so -0 against +0 gives b) or
// either is NaN, as the minimum and maximum instructions of x86 compute.
template <typename V>
TOOLBOX_SIMD_INLINE void min_lanes(V& out, const V& a, const V& b) {
#if TOOLBOX_SIMD_SSE2
    if constexpr (width_of<V> == 2) {
        out = _mm_min_pd(a, b);
        return;
    }
#endif
#if TOOLBOX_SIMD_VECTORS
    out = a < b ? a : b;
#else
    for (int l = 0; l < width_of<V>; ++l) out.lane[l] = a.lane[l] < b.lane[l] ? a.lane[l] : b.lane[l];
#endif
}
// The scalar forms: on x86-64 the single minimum and maximum instructions,
// whose results are exactly these expressions (the second operand where
// they compare equal or either is NaN). Written as the expressions, GCC
// compiles them to a compare and a branch, which mispredicts on data in no
// order (a sorting network of 16 values ran 3x slower).
TOOLBOX_SIMD_INLINE void min_lanes(double& out, const double& a, const double& b) {
#if TOOLBOX_SIMD_SSE2
    out = _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(a), _mm_set_sd(b)));
#else
    out = a < b ? a : b;
#endif
}

template <typename V>
TOOLBOX_SIMD_INLINE void max_lanes(V& out, const V& a, const V& b) {
#if TOOLBOX_SIMD_SSE2
    if constexpr (width_of<V> == 2) {
        out = _mm_max_pd(a, b);
        return;
    }
#endif
#if TOOLBOX_SIMD_VECTORS
    out = a > b ? a : b;
#else
    for (int l = 0; l < width_of<V>; ++l) out.lane[l] = a.lane[l] > b.lane[l] ? a.lane[l] : b.lane[l];
#endif
}
TOOLBOX_SIMD_INLINE void max_lanes(double& out, const double& a, const double& b) {
#if TOOLBOX_SIMD_SSE2
    out = _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(a), _mm_set_sd(b)));
#else
    out = a > b ? a : b;
#endif
}

// Lane by lane: out = the correctly rounded square root of a (NaN for a
// negative lane). Wider vectors are taken in pairs of lanes with the
// baseline instruction, which any wider target runs.
template <typename V>
TOOLBOX_SIMD_INLINE void sqrt_lanes(V& out, const V& a) {
#if TOOLBOX_SIMD_SSE2
    if constexpr (width_of<V> % 2 == 0) {
        for (int h = 0; h < width_of<V>; h += 2) {
            __m128d pair;
            std::memcpy(&pair, reinterpret_cast<const double*>(&a) + h, sizeof pair);
            pair = _mm_sqrt_pd(pair);
            std::memcpy(reinterpret_cast<double*>(&out) + h, &pair, sizeof pair);
        }
        return;
    }
#endif
    for (int l = 0; l < width_of<V>; ++l) out[l] = std::sqrt(a[l]);
}
TOOLBOX_SIMD_INLINE void sqrt_lanes(double& out, const double& a) { out = std::sqrt(a); }

}  // namespace simd
