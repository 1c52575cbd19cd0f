// SPDX-License-Identifier: BSD-3-Clause
// The instruction sets a kernel may choose at run time. Every path computes,
// lane by lane, exactly the scalar operations in the scalar order (no fused
// multiply-add), so the choice changes the speed and never a bit.
//
// The environment variable EPITOOLBOX_ISA (scalar, sse2, avx2, avx512) caps
// the choice, for comparing paths; it never raises it above what the
// processor has. Test builds (TOOLBOX_COUNT_FALLBACKS) may also set the
// level inside a process, so that one test program runs every path.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "simd/target.h"

namespace isa {

// Ordered from narrowest to widest.
enum class Level : int { scalar = 0, sse2 = 1, avx2 = 2, avx512 = 3 };

// The widest level this build can run on this processor.
inline Level available() {
#if TOOLBOX_ISA_TARGETS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) return Level::avx512;
    if (__builtin_cpu_supports("avx2")) return Level::avx2;
    return Level::sse2;
#elif defined(__SSE2__) || defined(_M_X64)
    return Level::sse2;
#else
    return Level::scalar;
#endif
}

// The level named by `text`, or `fallback` when it names none.
inline Level parse(const char* text, Level fallback) {
    if (text == nullptr) return fallback;
    if (std::strcmp(text, "scalar") == 0) return Level::scalar;
    if (std::strcmp(text, "sse2") == 0) return Level::sse2;
    if (std::strcmp(text, "avx2") == 0) return Level::avx2;
    if (std::strcmp(text, "avx512") == 0) return Level::avx512;
    return fallback;
}

namespace detail {
// The choice once made, -1 before. A constant-initialised atomic rather than
// a function-local static: the thread-safe initialisation of such a static
// takes a guard, and mingw-w64's static runtime gives each loaded binary
// that enters a guard a thread-local slot of the process, never given back
// when the binary is unloaded (a host that reloads a binary a thousand
// times would run out of them).
inline std::atomic<int> chosen_level{-1};
}  // namespace detail

// The level the kernels use: what the processor has, capped by
// EPITOOLBOX_ISA. Decided on the first call in each binary; threads that race
// for that call all decide the same level.
inline Level chosen() {
    int level = detail::chosen_level.load(std::memory_order_relaxed);
    if (level < 0) {
        const Level have = available();
        const Level cap = parse(std::getenv("EPITOOLBOX_ISA"), have);
        level = static_cast<int>(cap) < static_cast<int>(have) ? static_cast<int>(cap) : static_cast<int>(have);
        detail::chosen_level.store(level, std::memory_order_relaxed);
    }
    return static_cast<Level>(level);
}

#if defined(TOOLBOX_COUNT_FALLBACKS)
// Test builds only: every later chosen() in this binary gives `level`,
// capped by what the processor has (never a path it cannot run); returns
// the level set. Stored in the same atomic as the cached choice.
inline Level choose_for_tests(Level level) {
    const Level have = available();
    const Level set = static_cast<int>(level) < static_cast<int>(have) ? level : have;
    detail::chosen_level.store(static_cast<int>(set), std::memory_order_relaxed);
    return set;
}

// Test builds only: forget the choice, so that the next chosen() decides
// again from the processor and EPITOOLBOX_ISA.
inline void forget_choice_for_tests() { detail::chosen_level.store(-1, std::memory_order_relaxed); }
#endif

}  // namespace isa
