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
// The lanes are vectors of the compiler's vector extension; the widths (2,
// 4 and 8 doubles: SSE2, AVX2, AVX-512) are chosen at run time through
// isa::chosen() and lane_level(). The kernels (lanes_kernel.h) are compiled
// once per width, inside a region for that width's instruction set. Pixels
// of 2, 4 or 8 values are read and written as whole vectors and transposed
// in registers; other lengths are gathered value by value. supcone's lanes
// write x as well. A compiler without the extension runs the scalar path;
// one without target attributes, the baseline width alone.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "simd/isa.h"
#include "simd/target.h"
#include "scan/counts.h"
#include "scan/network.h"

#if TOOLBOX_SIMD_SSE2
#include <immintrin.h>
#endif

namespace scan {
namespace lanes {

// The most pixels one call of a lane function decides.
constexpr int chunk = 64;

// The size of the sorting network that sorts n values (padded below).
constexpr int network_size_for(int n) { return n <= 2 ? 2 : n <= 4 ? 4 : 8; }

// Decides pixels p = 0 .. count-1 (count <= chunk): level[p] the walk's
// level of pixel p (t[p], values y[p * y_step + i] or their magnitudes,
// i < n), and scalar[p] nonzero where the pixel must take the scalar path
// (level[p] is then unspecified). With the magnitudes and x not null, also
// supcone's x of every pixel at x + p * x_step (rewritten by the scalar
// path where it decides the pixel).
using levels_function = void (*)(double* level, unsigned char* scalar, const double* t, const double* y,
                                 std::int64_t y_step, std::int32_t n, int count, double* x, std::int64_t x_step);

#if TOOLBOX_SIMD_VECTORS

// One copy of the kernels per width, each compiled for its instruction
// set. The standard headers the kernels use are included above, outside
// the regions.
namespace baseline {
#include "scan/lanes_kernel.h"  // NOLINT(bugprone-suspicious-include)
}  // namespace baseline

template <bool Magnitude, bool CheckPopped>
void levels_sse2(double* level, unsigned char* scalar, const double* t, const double* y, std::int64_t y_step,
                 std::int32_t n, int count, double* x, std::int64_t x_step) {
    baseline::levels<2, Magnitude, CheckPopped>(level, scalar, t, y, y_step, n, count, x, x_step);
    SCAN_COUNT_LANES(isa::Level::sse2, scalar, count);
}

#if TOOLBOX_ISA_TARGETS
TOOLBOX_BEGIN_AVX2
namespace wide4 {
#include "scan/lanes_kernel.h"  // NOLINT(bugprone-suspicious-include)
}  // namespace wide4

template <bool Magnitude, bool CheckPopped>
void levels_avx2(double* level, unsigned char* scalar, const double* t, const double* y, std::int64_t y_step,
                 std::int32_t n, int count, double* x, std::int64_t x_step) {
    wide4::levels<4, Magnitude, CheckPopped>(level, scalar, t, y, y_step, n, count, x, x_step);
    SCAN_COUNT_LANES(isa::Level::avx2, scalar, count);
}
TOOLBOX_END_TARGET

TOOLBOX_BEGIN_AVX512
namespace wide8 {
#include "scan/lanes_kernel.h"  // NOLINT(bugprone-suspicious-include)
}  // namespace wide8

template <bool Magnitude, bool CheckPopped>
void levels_avx512(double* level, unsigned char* scalar, const double* t, const double* y, std::int64_t y_step,
                 std::int32_t n, int count, double* x, std::int64_t x_step) {
    wide8::levels<8, Magnitude, CheckPopped>(level, scalar, t, y, y_step, n, count, x, x_step);
    SCAN_COUNT_LANES(isa::Level::avx512, scalar, count);
}
TOOLBOX_END_TARGET
#endif  // TOOLBOX_ISA_TARGETS

#endif  // TOOLBOX_SIMD_VECTORS

// The lane function for `level` (nullptr: the scalar path for every pixel).
// Magnitude: the values are |y_i| (supcone); CheckPopped as in walk.h.
template <bool Magnitude, bool CheckPopped>
levels_function levels_for(isa::Level level) {
#if TOOLBOX_SIMD_VECTORS
    switch (level) {
#if TOOLBOX_ISA_TARGETS
        case isa::Level::avx512: return &levels_avx512<Magnitude, CheckPopped>;
        case isa::Level::avx2: return &levels_avx2<Magnitude, CheckPopped>;
#else
        case isa::Level::avx512:
        case isa::Level::avx2:
#endif
        case isa::Level::sse2: return &levels_sse2<Magnitude, CheckPopped>;
        default: return nullptr;
    }
#else
    (void)level;
    return nullptr;
#endif
}

// Whether the lanes take pixels of n values.
inline bool lanes_take(std::int32_t n) { return n >= 2 && n <= 8; }

// The width the lanes use, at most `have`. Measured on a processor with
// AVX-512, the AVX2 lanes were as fast or faster at every n from 2 to 8
// (the wider registers gain nothing once the values are gathered and the
// walk's divisions issued), so the choice stops there. Only the speed
// depends on it: every width gives the same bits.
inline isa::Level lane_level(isa::Level have) {
    const isa::Level most = isa::Level::avx2;
    return static_cast<int>(have) < static_cast<int>(most) ? have : most;
}

// The lane function a driver uses for pixels of n values on a processor
// running `have` (nullptr: the per-pixel path for every pixel).
template <bool Magnitude, bool CheckPopped>
levels_function levels_for(std::int32_t n, isa::Level have) {
    return lanes_take(n) ? levels_for<Magnitude, CheckPopped>(lane_level(have)) : nullptr;
}

}  // namespace lanes
}  // namespace scan
