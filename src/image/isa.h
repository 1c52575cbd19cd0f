// SPDX-License-Identifier: BSD-3-Clause
// The instruction sets a kernel may choose at run time. Every path computes,
// lane by lane, exactly the scalar operations in the scalar order (no fused
// multiply-add), so the choice changes the speed and never a bit.
//
// A kernel compiles its wider paths with the target attributes below, only
// where TOOLBOX_ISA_TARGETS is 1 (GCC or clang for x86-64); any other
// compiler gets the baseline alone, so every build route compiles.
// The environment variable EPITOOLBOX_ISA (scalar, sse2, avx2, avx512) caps
// the choice, for comparing paths; it never raises it above what the
// processor has.
#pragma once

#include <cstdlib>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define TOOLBOX_ISA_TARGETS 1
#define TOOLBOX_TARGET_AVX2 __attribute__((target("avx2")))
#define TOOLBOX_TARGET_AVX512 __attribute__((target("avx512f,avx512dq")))
#else
#define TOOLBOX_ISA_TARGETS 0
#define TOOLBOX_TARGET_AVX2
#define TOOLBOX_TARGET_AVX512
#endif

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

// The level the kernels use: what the processor has, capped by
// EPITOOLBOX_ISA. Read once per binary.
inline Level chosen() {
    static const Level level = [] {
        const Level have = available();
        const Level cap = parse(std::getenv("EPITOOLBOX_ISA"), have);
        return static_cast<int>(cap) < static_cast<int>(have) ? cap : have;
    }();
    return level;
}

}  // namespace isa
