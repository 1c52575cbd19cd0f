// SPDX-License-Identifier: BSD-3-Clause
// The level-to-function table of a kernel written once and compiled once
// per width.
//
// A kernel is a class template over the level, Kernel<L>, whose static
// member function `run` does the work with the vectors of that level
// (simd::at<L>::lanes) and is declared TOOLBOX_SIMD_INLINE, as is every
// function it calls with vectors. function_for<Kernel>(level) gives a
// pointer to `run` compiled for the widest level this build has at or
// below `level`: each level's entry is a function with that level's target
// attribute into which run<L> is inlined, so that its vector code is
// compiled for that level's registers. Levels above a kernel's `Widest` are
// never compiled (the entry of Widest serves them); levels below its
// `Narrowest` have no entry (nullptr: the caller's own path).
//
//     template <isa::Level L>
//     struct Scale {
//         static TOOLBOX_SIMD_INLINE void run(double* x, std::int64_t n) { ... }
//     };
//     simd::function_for<Scale>(isa::chosen())(x, n);
#pragma once

#include "simd/isa.h"
#include "simd/lanes.h"
#include "simd/target.h"

namespace simd {

// What a level's kernels work with: `width` lanes of double per vector
// (Lanes<width>), `registers` vector registers to hold them.
template <isa::Level L>
struct at;
template <>
struct at<isa::Level::scalar> {
    static constexpr int width = 1, registers = 16;
    using lanes = Lanes<1>;
};
template <>
struct at<isa::Level::sse2> {
    static constexpr int width = 2, registers = 16;
    using lanes = Lanes<2>;
};
template <>
struct at<isa::Level::avx2> {
    static constexpr int width = 4, registers = 16;
    using lanes = Lanes<4>;
};
template <>
struct at<isa::Level::avx512> {
    static constexpr int width = 8, registers = 32;
    using lanes = Lanes<8>;
};

// The level whose entry function_for gives for `level`, for a kernel
// compiled from `narrowest` to `widest`: the widest compiled at or below
// `level` (levels above sse2 are compiled only where TOOLBOX_ISA_TARGETS
// is 1); a level below `narrowest` stays itself (it has no entry).
constexpr isa::Level compiled_level(isa::Level level, isa::Level narrowest = isa::Level::scalar,
                                    isa::Level widest = isa::Level::avx512) {
    int l = static_cast<int>(level);
    if (l < static_cast<int>(narrowest)) return level;
    if (l > static_cast<int>(widest)) l = static_cast<int>(widest);
    if (!TOOLBOX_ISA_TARGETS && l > static_cast<int>(isa::Level::sse2)) l = static_cast<int>(isa::Level::sse2);
    return static_cast<isa::Level>(l);
}

namespace detail {

// The entry of each level: Kernel<L>::run inlined into a function compiled
// for L's target.
template <template <isa::Level> class Kernel, typename Function>
struct entries;
template <template <isa::Level> class Kernel, typename R, typename... A>
struct entries<Kernel, R (*)(A...)> {
    static R scalar(A... a) { return Kernel<isa::Level::scalar>::run(static_cast<A&&>(a)...); }
    static R sse2(A... a) { return Kernel<isa::Level::sse2>::run(static_cast<A&&>(a)...); }
#if TOOLBOX_ISA_TARGETS
    TOOLBOX_TARGET_AVX2 static R avx2(A... a) { return Kernel<isa::Level::avx2>::run(static_cast<A&&>(a)...); }
    TOOLBOX_TARGET_AVX512 static R avx512(A... a) { return Kernel<isa::Level::avx512>::run(static_cast<A&&>(a)...); }
#endif
};

// Whether a kernel compiled from `narrowest` to `widest` has an entry at `level`.
constexpr bool compiles(isa::Level level, isa::Level narrowest, isa::Level widest) {
    return static_cast<int>(narrowest) <= static_cast<int>(level) && static_cast<int>(level) <= static_cast<int>(widest);
}

}  // namespace detail

// The pointer type of a kernel's entries: that of Kernel<Widest>::run.
template <template <isa::Level> class Kernel, isa::Level Widest = isa::Level::avx512>
using function_of = decltype(&Kernel<Widest>::run);

// The entry of `Kernel` for `level` (see the top of this file): compiled
// for compiled_level(level, Narrowest, Widest), or nullptr below Narrowest.
template <template <isa::Level> class Kernel, isa::Level Narrowest = isa::Level::scalar,
          isa::Level Widest = isa::Level::avx512>
function_of<Kernel, Widest> function_for(isa::Level level) {
    static_assert(static_cast<int>(Narrowest) <= static_cast<int>(Widest), "no level to compile");
    using E = detail::entries<Kernel, function_of<Kernel, Widest>>;
    using L = isa::Level;
    switch (compiled_level(level, Narrowest, Widest)) {
#if TOOLBOX_ISA_TARGETS
        case L::avx512:
            if constexpr (detail::compiles(L::avx512, Narrowest, Widest)) return &E::avx512;
            return nullptr;
        case L::avx2:
            if constexpr (detail::compiles(L::avx2, Narrowest, Widest)) return &E::avx2;
            return nullptr;
#endif
        case L::sse2:
            if constexpr (detail::compiles(L::sse2, Narrowest, Widest)) return &E::sse2;
            return nullptr;
        default:
            if constexpr (Narrowest == L::scalar) return &E::scalar;
            return nullptr;
    }
}

}  // namespace simd
