// SPDX-License-Identifier: BSD-3-Clause
// Stores that do not read the line first. An ordinary store to a line that
// is not in the cache reads the line from memory before it writes it; a
// non-temporal store fills the line without reading it and without keeping
// it in the cache, for outputs too large for the cache to hold anyway (the
// choice of when is the caller's, see image/streaming.h). stream_fence()
// after the last of them orders them before the thread's later stores, the
// loop helper's join among them, so that whoever reads the output next sees
// them. Where the build has no such store, these are ordinary stores and
// the fence does nothing. Either way every value stored is the same.
#pragma once

#include <cstdint>
#include <cstring>

#include "simd/lanes.h"
#include "simd/target.h"

namespace simd {

// p[0], p[1] = the lanes of v; p must be 16-byte aligned.
TOOLBOX_SIMD_INLINE void stream(double* p, const Lanes<2>& v) {
#if TOOLBOX_SIMD_SSE2
    _mm_stream_pd(p, reinterpret_cast<__m128d>(v));
#else
    store(p, v);
#endif
}

// p[0 .. W-1] = the lanes of v, W = 2, 4 or 8, as W / 2 stores of two lanes
// each, in ascending order (so that the lines of one vector fill in turn);
// p must be 16-byte aligned. Wider non-temporal stores would need the wider
// target inside this target-neutral helper; the pairs fill the same lines.
template <typename V>
TOOLBOX_SIMD_INLINE void stream_lanes(double* p, const V& v) {
    constexpr int W = width_of<V>;
    static_assert(W % 2 == 0, "stream_lanes stores pairs of lanes");
    for (int k = 0; k < W; k += 2) {
        Lanes<2> pair;
        std::memcpy(&pair, reinterpret_cast<const double*>(&v) + k, sizeof pair);
        stream(p + k, pair);
    }
}

TOOLBOX_SIMD_INLINE void stream_fence() {
#if TOOLBOX_SIMD_SSE2
    _mm_sfence();
#endif
}

// True when p is aligned as stream() needs.
inline bool stream_aligned(const double* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0; }

}  // namespace simd
