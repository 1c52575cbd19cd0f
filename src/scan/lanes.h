// SPDX-License-Identifier: BSD-3-Clause
// The unweighted walk of several pixels at once, one pixel per lane, for
// short vectors (2 .. 8 values). Each lane does exactly the operations of
// the scalar walk (walk.h) on its pixel's values in the same order: the
// network's minimum and maximum steps, then the running sum t + k_1 + ...,
// each candidate divided by the same count, the same comparisons. The lanes
// compute every candidate and keep the first one accepted, which is the one
// the scalar walk stops at, so every level has the scalar walk's bits.
//
// A lane whose pixel is not ordinary is marked for the scalar path, which
// decides it as before: a NaN in t or among the values, two sorted values
// that compare equal (the scan order's tie rule may be needed), or a level
// that is not finite (the range cases of the wide walk). Pixels of the last,
// incomplete group of lanes take the scalar path too.
//
// The lanes are the vector room's (simd/): one kernel per vector length n
// (lanes_kernel.h), written once over the lane count and compiled by
// simd::function_for once per width, at SSE2 and AVX2 (2 and 4 doubles),
// the level chosen at run time through isa::chosen(). No AVX-512 entry is
// compiled: measured on a processor with AVX-512, the AVX2 lanes were as
// fast or faster at every n from 2 to 8 (the wider registers gain nothing
// once the values are gathered and the walk's divisions issued), and a
// processor with AVX-512 takes the AVX2 entry. Only the speed depends on
// the width: every width gives the same bits. Pixels of 2, 4 or 8 values
// are read and written as whole vectors and transposed in registers; other
// lengths are gathered value by value. supcone's lanes write x as well. A
// compiler without the vector extension runs the per-pixel path; one
// without target attributes, the baseline width alone.
#pragma once

#include <cstdint>

#include "scan/counts.h"
#include "scan/lanes_kernel.h"
#include "simd/dispatch.h"
#include "simd/isa.h"
#include "simd/target.h"

namespace scan {
namespace lanes {

// The most pixels one call of a lane function decides.
constexpr int chunk = 64;

// The levels the lane kernels are compiled for.
constexpr isa::Level narrowest = isa::Level::sse2;
constexpr isa::Level widest = isa::Level::avx2;

// Decides pixels p = 0 .. count-1 (count <= chunk): level[p] the walk's
// level of pixel p (t[p], values y[p * y_step + i] or their magnitudes,
// i < n), and scalar[p] nonzero where the pixel must take the scalar path
// (level[p] is then unspecified). With the magnitudes and x not null, also
// supcone's x of every pixel at x + p * x_step (rewritten by the scalar
// path where it decides the pixel).
using levels_function = void (*)(double* level, unsigned char* scalar, const double* t, const double* y,
                                 std::int64_t y_step, std::int32_t n, int count, double* x, std::int64_t x_step);

// The kernel at each level, for simd::function_for. Magnitude: the values
// are |y_i| (supcone); CheckPopped as in walk.h.
template <bool Magnitude, bool CheckPopped>
struct unweighted {
    template <isa::Level Level>
    struct at {
        static TOOLBOX_SIMD_INLINE void run(double* level, unsigned char* scalar, const double* t, const double* y,
                                            std::int64_t y_step, std::int32_t n, int count, double* x,
                                            std::int64_t x_step) {
            levels<simd::at<Level>::width, Magnitude, CheckPopped>(level, scalar, t, y, y_step, n, count, x, x_step);
            SCAN_COUNT_LANES(Level, scalar, count);
        }
    };
};

// Whether the lanes take pixels of n values.
inline bool lanes_take(std::int32_t n) { return n >= 2 && n <= 8; }

// The lane function compiled for the widest level at or below `level`
// (nullptr below SSE2 or without the vector extension: the per-pixel path).
template <bool Magnitude, bool CheckPopped>
levels_function levels_at(isa::Level level) {
#if TOOLBOX_SIMD_VECTORS
    return simd::function_for<unweighted<Magnitude, CheckPopped>::template at, narrowest, widest>(level);
#else
    (void)level;
    return nullptr;
#endif
}

// The lane function a driver uses for pixels of n values on a processor
// running `have` (nullptr: the per-pixel path for every pixel).
template <bool Magnitude, bool CheckPopped>
levels_function levels_for(std::int32_t n, isa::Level have) {
    return lanes_take(n) ? levels_at<Magnitude, CheckPopped>(have) : nullptr;
}

}  // namespace lanes
}  // namespace scan
