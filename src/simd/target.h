// SPDX-License-Identifier: BSD-3-Clause
// The compiler switches of the vector code, each defined here and nowhere
// else: which instruction sets a binary may compile paths for, the target
// attributes and regions of those paths, and the inlining attributes the
// kernels rely on.
//
// TOOLBOX_ISA_TARGETS is 1 where the compiler can compile single functions
// for wider instruction sets than the build's (GCC or clang for x86-64);
// elsewhere the target macros are empty and the baseline alone is compiled,
// so that every build route compiles. No path is ever compiled with fused
// multiply-add contraction (the build says -ffp-contract=off; the AVX-512
// target allows the instruction, and nothing may ask for it).
#pragma once

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define TOOLBOX_ISA_TARGETS 1
#define TOOLBOX_TARGET_AVX2 __attribute__((target("avx2")))
#define TOOLBOX_TARGET_AVX512 __attribute__((target("avx512f,avx512dq")))
#else
#define TOOLBOX_ISA_TARGETS 0
#define TOOLBOX_TARGET_AVX2
#define TOOLBOX_TARGET_AVX512
#endif

// Regions in which every function defined takes a wider target, for code
// that is compiled once per width by including it inside each region.
// Defined only where TOOLBOX_ISA_TARGETS is 1.
#if TOOLBOX_ISA_TARGETS && defined(__clang__)
#define TOOLBOX_BEGIN_AVX2 _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define TOOLBOX_BEGIN_AVX512 \
    _Pragma("clang attribute push(__attribute__((target(\"avx512f,avx512dq\"))), apply_to = function)")
#define TOOLBOX_END_TARGET _Pragma("clang attribute pop")
#elif TOOLBOX_ISA_TARGETS
#define TOOLBOX_BEGIN_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define TOOLBOX_BEGIN_AVX512 _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512dq\")")
#define TOOLBOX_END_TARGET _Pragma("GCC pop_options")
#endif

// TOOLBOX_SIMD_VECTORS: the compiler has the vector extension (vector_size
// types with lane-wise operators, comparisons giving masks, and selects by
// mask). TOOLBOX_SIMD_INLINE: always inlined, so that a kernel template
// instantiated for a width is compiled inside the function of that width's
// target, for its registers. TOOLBOX_SIMD_UNROLL: unroll the loop that
// follows (loops over the registers of a block).
#if defined(__GNUC__) || defined(__clang__)
#define TOOLBOX_SIMD_VECTORS 1
#define TOOLBOX_SIMD_INLINE inline __attribute__((always_inline))
#define TOOLBOX_SIMD_UNROLL _Pragma("GCC unroll 16")
#else
#define TOOLBOX_SIMD_VECTORS 0
#define TOOLBOX_SIMD_INLINE inline
#define TOOLBOX_SIMD_UNROLL
#endif

// TOOLBOX_SIMD_SSE2: the two-lane operations may name the SSE2 instructions
// (the baseline of x86-64, callable from code of any width).
#if TOOLBOX_SIMD_VECTORS && defined(__SSE2__)
#define TOOLBOX_SIMD_SSE2 1
#else
#define TOOLBOX_SIMD_SSE2 0
#endif

// TOOLBOX_SIMD_SHUFFLE: the compiler rearranges vector lanes by constant
// indices (__builtin_shufflevector).
#if defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
#define TOOLBOX_SIMD_SHUFFLE TOOLBOX_SIMD_VECTORS
#endif
#endif
#ifndef TOOLBOX_SIMD_SHUFFLE
#define TOOLBOX_SIMD_SHUFFLE 0
#endif

// A rare way out of a fast path, kept out of line so that it does not weigh
// on the code around it.
#if defined(__GNUC__) || defined(__clang__)
#define TOOLBOX_OUT_OF_LINE __attribute__((noinline, cold))
#elif defined(_MSC_VER)
#define TOOLBOX_OUT_OF_LINE __declspec(noinline)
#else
#define TOOLBOX_OUT_OF_LINE
#endif

// Never inlined (code that must not be compiled inside a wider target).
#if defined(__GNUC__) || defined(__clang__)
#define TOOLBOX_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define TOOLBOX_NOINLINE __declspec(noinline)
#else
#define TOOLBOX_NOINLINE
#endif
