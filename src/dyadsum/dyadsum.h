// SPDX-License-Identifier: BSD-3-Clause
// The product U_i * diag(s_i) * V_i^T for every slice i of a stack: the sum of
// the k = min(M, N, r) dyads s_i(j) * u_j * v_j^T of the slice's factors, r
// the number of columns of V (the rank of a rank-r factorisation; thin and
// full factors have r >= min(M, N)). Host-free: runs on any buffers an
// Image<T> describes. A user's interrupt is heard between slices and
// between blocks of rows of a large slice (image/interrupt.h).
//
// The order of every sum, the same on every build, processor and
// instruction set: element (r, c) of a slice is
//     (W(r, 0) * V(c, 0)) + (W(r, 1) * V(c, 1)) + ... + (W(r, k-1) * V(c, k-1)),
// with W(r, j) = U(r, j) * s(j), added from left to right in increasing j,
// starting from the first product (not from zero: a sum of products that
// are all -0 is -0), each product and each sum rounded on its own (no fused
// multiply-add).
//
// The kernel vectorises across output elements: each lane holds one element
// of a block of rows and adds its own products in increasing j, so every
// register width computes the same sums. A block of rows by columns stays
// in registers over the depth; deep slices are cut into blocks of depth
// whose partial sums go to the output and come back for the next block
// (exact: a stored double is the double). The kernel is written once over
// the vector type and compiled once per instruction set through the vector
// room's table (simd/dispatch.h); the run-time choice between the widths is
// isa::chosen().
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "image/image.h"
#include "image/interrupt.h"
#include "simd/dispatch.h"
#include "simd/isa.h"
#include "simd/lanes.h"
#include "simd/target.h"

// True when an array of `count` elements holds every element that `slices`
// runs of `span` adjacent elements, starting `step` elements apart, read.
// Runs may overlap (step < span). Formed without any product that could wrap.
inline bool holds_slices(std::int64_t count, std::int64_t slices, std::int64_t step,
                         std::int64_t span) {
    if (slices <= 0 || span <= 0) return true;  // nothing is read
    if (span > count) return false;
    return step <= 0 || slices - 1 <= (count - span) / step;
}

namespace dyad {

// How a kernel takes V's values from a packed panel into the lanes of a
// vector: `spread`, each value stored spread over a vector's lanes and
// loaded whole; `broadcast`, one double per value, broadcast by the
// compiler's own means (for four adjacent values GCC may emit one load and
// three shuffles, on the floating-point pipes the sums need); `loaded`, one
// double per value, each broadcast by the load itself (AVX2's
// vbroadcastsd from memory, which takes a load port and no floating-point
// pipe), named by inline assembly so that no compiler merges the
// broadcasts into shuffles. `loaded` is for blocks of four-lane vectors in
// code compiled for AVX2, and falls back to `broadcast` where the compiler
// has no x86-64 inline assembly.
enum class Values { spread, broadcast, loaded };

// A kernel's register block: `vectors` registers of `Vec` (W lanes each)
// down the rows, `columns` columns; `rows` = vectors * W rows.
template <typename Vec, int Vectors, int Columns, Values Taken = Values::spread>
struct Block {
    using vec = Vec;
    static constexpr int width = simd::width_of<Vec>;
    static constexpr int vectors = Vectors;
    static constexpr int rows = Vectors * width;
    static constexpr int columns = Columns;
    static constexpr Values values = width == 1 ? Values::broadcast : Taken;
    // Doubles per value of a packed V panel: `width` for spread values, one
    // otherwise (and for lanes of one).
    static constexpr int spread = values == Values::spread ? width : 1;
    static_assert(values != Values::loaded || width == 4, "values loaded by broadcast are for four lanes");
};

// Doubles between the starts of two packed panels past the panel itself:
// one cache line, so that panels whose size is a multiple of 4 KiB (as at
// the depth of a block) do not all fall on the same sets of the first-level
// cache, where the packing writes them side by side.
constexpr std::int64_t panel_pad = 8;

// Depth of one block of the sums, and rows of the scaled factor packed at a
// time: a block of W (rows x depth) stays in the second-level cache, one
// panel of V (depth x columns) in the first.
constexpr std::int32_t depth_block = 256;
constexpr std::int32_t row_block = 128;

// The rows of W packed at a time for blocks of B: whole register blocks,
// at most row_block.
template <typename B>
constexpr std::int32_t rows_packed = row_block / B::rows * B::rows;

// The columns of V packed at a time for blocks of B: the whole register
// blocks that cover 512 columns, or 256 where V's values are spread (the
// spread V of 256 columns at the depth of a block takes 512 KiB per lane of
// the vectors). W is packed once per block of columns: slices of up to 512
// (256) columns pack it once, and no block of columns is a sliver that
// packs W again for a few columns.
template <typename B>
constexpr std::int32_t columns_packed = ((B::spread == 1 ? 512 : 256) + B::columns - 1) / B::columns * B::columns;

// The packed operands of one block of depth [j0, j0 + depth), panels
// `stride` doubles apart (the panel and panel_pad):
// W panels of Block::rows rows, element (r, j) of panel p at
// [p * stride + (j - j0) * rows + r - p * rows]; V panels of
// Block::columns columns, element (j, c) of the panel at c0 at
// [((j - j0) * columns + c) * spread], spread over `spread` doubles. Rows
// and columns past the slice are zero; their lanes are computed and never
// stored. Both are read column by column of the factors, in storage order,
// each column's part written to every panel before the next column.
template <typename B>
constexpr std::int64_t weighted_stride(std::int32_t depth) {
    return std::int64_t(B::rows) * depth + panel_pad;
}
template <typename B>
constexpr std::int64_t right_stride(std::int32_t depth) {
    return std::int64_t(B::columns) * B::spread * depth + panel_pad;
}

template <typename B>
TOOLBOX_SIMD_INLINE void pack_weighted(double* packed, const double* U, const double* s, std::int32_t M,
                                       std::int32_t r0, std::int32_t r1, std::int32_t j0, std::int32_t depth) {
    using Vec = typename B::vec;
    constexpr int R = B::vectors, W = B::width;
    const std::int64_t stride = weighted_stride<B>(depth);
    // Panels wholly inside the slice, then the one across its last row.
    const std::int32_t whole = (r1 - r0) / B::rows;
    const std::int32_t valid = (r1 - r0) - whole * B::rows;
    for (std::int32_t j = j0; j < j0 + depth; ++j) {
        const double* from = U + std::int64_t(M) * j + r0;
        double* to = packed + std::int64_t(j - j0) * B::rows;
        Vec scale;
        simd::broadcast(scale, s[j]);
        for (std::int32_t p = 0; p < whole; ++p, from += B::rows, to += stride)
            TOOLBOX_SIMD_UNROLL for (int r = 0; r < R; ++r) {
                Vec a;
                simd::load(a, from + r * W);
                simd::store(to + r * W, a * scale);
            }
        if (valid > 0) {
            for (std::int32_t r = 0; r < valid; ++r) to[r] = from[r] * s[j];
            for (std::int32_t r = valid; r < B::rows; ++r) to[r] = 0;
        }
    }
}

// The V panels of columns [n0, n1).
template <typename B>
TOOLBOX_SIMD_INLINE void pack_right(double* packed, const double* V, std::int32_t N, std::int32_t n0,
                                    std::int32_t n1, std::int32_t j0, std::int32_t depth) {
    using Vec = typename B::vec;
    constexpr int C = B::columns, S = B::spread;
    const std::int64_t stride = right_stride<B>(depth);
    for (std::int32_t j = j0; j < j0 + depth; ++j) {
        const double* v = V + std::int64_t(N) * j;
        double* to = packed + std::int64_t(j - j0) * C * S;
        for (std::int32_t c0 = n0; c0 < n1; c0 += C, to += stride) {
            const std::int32_t valid = std::min<std::int32_t>(C, N - c0);
            if constexpr (S == 1) {
                if (valid == C) {
                    std::memcpy(to, v + c0, sizeof(double) * C);
                    continue;
                }
            }
            for (std::int32_t c = 0; c < C; ++c) {
                const double value = c < valid ? v[c0 + c] : 0.0;
                if constexpr (S == 1) {
                    to[c] = value;
                } else {
                    Vec b;
                    simd::broadcast(b, value);
                    simd::store(to + c * S, b);
                }
            }
        }
    }
}

// The vector of V's value c of one step of a packed panel.
template <typename B>
TOOLBOX_SIMD_INLINE void right_value(typename B::vec& b, const double* v, int c) {
    if constexpr (B::values == Values::spread) {
        simd::load(b, v + c * B::spread);
    } else if constexpr (B::values == Values::loaded) {
        simd::broadcast_from(b, v + c);
    } else {
        simd::broadcast(b, v[c]);
    }
}

// One step j of the depth: every sum of the block takes its product of
// step j of the packed W panel w and V panel v.
template <typename B>
TOOLBOX_SIMD_INLINE void step_sums(typename B::vec (&acc)[B::vectors][B::columns], const double* w, const double* v,
                                   std::int32_t j) {
    using Vec = typename B::vec;
    constexpr int R = B::vectors, C = B::columns, W = B::width;
    const double* wj = w + std::int64_t(j) * B::rows;
    const double* vj = v + std::int64_t(j) * C * B::spread;
    Vec a[R];
    TOOLBOX_SIMD_UNROLL for (int r = 0; r < R; ++r) simd::load(a[r], wj + r * W);
    TOOLBOX_SIMD_UNROLL for (int c = 0; c < C; ++c) {
        Vec b;
        right_value<B>(b, vj, c);
        TOOLBOX_SIMD_UNROLL for (int r = 0; r < R; ++r) acc[r][c] = acc[r][c] + a[r] * b;
    }
}

// One register block of the output: rows [0, rows) and columns [0, cols)
// of y (leading dimension ldy), from a packed W panel and a packed V panel
// of `depth` steps. With `first`, each sum starts at its first product;
// otherwise it goes on from the partial sum in y.
template <typename B>
TOOLBOX_SIMD_INLINE void block_sums(double* y, std::int64_t ldy, std::int32_t rows, std::int32_t cols,
                               const double* w, const double* v, std::int32_t depth, bool first) {
    using Vec = typename B::vec;
    constexpr int R = B::vectors, C = B::columns, W = B::width;
    const bool whole = rows == B::rows && cols == C;
    Vec acc[R][C];
    std::int32_t j = 0;
    if (first) {
        Vec a[R];
        TOOLBOX_SIMD_UNROLL for (int r = 0; r < R; ++r) simd::load(a[r], w + r * W);
        TOOLBOX_SIMD_UNROLL for (int c = 0; c < C; ++c) {
            Vec b;
            right_value<B>(b, v, c);
            TOOLBOX_SIMD_UNROLL for (int r = 0; r < R; ++r) acc[r][c] = a[r] * b;
        }
        j = 1;
    } else if (whole) {
        TOOLBOX_SIMD_UNROLL for (int c = 0; c < C; ++c)
            TOOLBOX_SIMD_UNROLL for (int r = 0; r < R; ++r) simd::load(acc[r][c], y + r * W + ldy * c);
    } else {
        // Vectors wholly inside the slice are read in place; the one that
        // crosses its last row, through a buffer (lanes past it are 0).
        TOOLBOX_SIMD_UNROLL for (int c = 0; c < C; ++c)
            TOOLBOX_SIMD_UNROLL for (int r = 0; r < R; ++r) {
                const std::int32_t inside = c < cols ? std::min<std::int32_t>(W, std::max(0, rows - r * W)) : 0;
                const double* from = y + r * W + ldy * c;
                if (inside == W) {
                    simd::load(acc[r][c], from);
                } else {
                    double part[W];
                    for (int l = 0; l < W; ++l) part[l] = l < inside ? from[l] : 0.0;
                    simd::load(acc[r][c], part);
                }
            }
    }
    // One step a turn of the loop: two turns' steps in one let the compiler
    // interleave them, and the sums no longer fit in the registers.
    for (; j < depth; ++j) step_sums<B>(acc, w, v, j);
    if (whole) {
        TOOLBOX_SIMD_UNROLL for (int c = 0; c < C; ++c)
            TOOLBOX_SIMD_UNROLL for (int r = 0; r < R; ++r) simd::store(y + r * W + ldy * c, acc[r][c]);
        return;
    }
    // Likewise: the vector across the last row is written lane by lane, and
    // nothing past the last row or column.
    TOOLBOX_SIMD_UNROLL for (int c = 0; c < C; ++c)
        TOOLBOX_SIMD_UNROLL for (int r = 0; r < R; ++r) {
            const std::int32_t inside = c < cols ? std::min<std::int32_t>(W, std::max(0, rows - r * W)) : 0;
            double* to = y + r * W + ldy * c;
            if (inside == W) {
                simd::store(to, acc[r][c]);
            } else if (inside > 0) {
                double part[W];
                simd::store(part, acc[r][c]);
                for (std::int32_t l = 0; l < inside; ++l) to[l] = part[l];
            }
        }
}

// The number of dyads of every slice: k = min(M, N, r), M and N the sides
// of y's slices and r the columns of V.
inline std::int32_t dyads(const Image<double>& y, const Image<double>& V) {
    return std::min(std::min(y.dims[0], y.dims[1]), V.dims[1]);
}

// The scratch of one slice in doubles: a block of packed W and a block of
// packed V, of one block of depth.
template <typename B>
constexpr std::int64_t scratch_size(std::int32_t M, std::int32_t N, std::int32_t k) {
    const std::int32_t depth = std::min(k, depth_block);
    const std::int64_t row_panels = (std::min(M, rows_packed<B>) + B::rows - 1) / B::rows;
    const std::int64_t column_panels = (std::min(N, columns_packed<B>) + B::columns - 1) / B::columns;
    return row_panels * weighted_stride<B>(depth) + column_panels * right_stride<B>(depth);
}

// One slice: y (M x N) from U (M x k, leading dimension M), s (k) and V
// (N x k, leading dimension N); `scratch` holds scratch_size doubles. False
// when the user's interrupt stopped it after a block of rows.
template <typename B>
TOOLBOX_SIMD_INLINE bool slice(double* y, const double* U, const double* s, const double* V, std::int32_t M,
                          std::int32_t N, std::int32_t k, double* scratch, parallel::Checkpoints& checks) {
    const std::int32_t row_panels = (std::min(M, rows_packed<B>) + B::rows - 1) / B::rows;
    double* packed_v = scratch + row_panels * weighted_stride<B>(std::min(k, depth_block));
    // With one whole panel of columns and one block of depth, V is its own
    // packed form.
    const bool v_packed = B::spread == 1 && N == B::columns && k <= depth_block;
    for (std::int32_t j0 = 0; j0 < k; j0 += depth_block) {
        const std::int32_t depth = std::min(depth_block, k - j0);
        const std::int64_t panel = right_stride<B>(depth);
        const std::int64_t w_panel = weighted_stride<B>(depth);
        for (std::int32_t n0 = 0; n0 < N; n0 += columns_packed<B>) {
            const std::int32_t n1 = std::min(N, n0 + columns_packed<B>);
            if (!v_packed) pack_right<B>(packed_v, V, N, n0, n1, j0, depth);
            for (std::int32_t r0 = 0; r0 < M; r0 += rows_packed<B>) {
                const std::int32_t r1 = std::min(M, r0 + rows_packed<B>);
                pack_weighted<B>(scratch, U, s, M, r0, r1, j0, depth);
                for (std::int32_t c0 = n0; c0 < n1; c0 += B::columns) {
                    const double* v = v_packed ? V : packed_v + (c0 - n0) / B::columns * panel;
                    const std::int32_t cols = std::min<std::int32_t>(B::columns, N - c0);
                    for (std::int32_t p0 = r0; p0 < r1; p0 += B::rows) {
                        const double* w = scratch + (p0 - r0) / B::rows * w_panel;
                        block_sums<B>(y + p0 + std::int64_t(M) * c0, M, std::min<std::int32_t>(B::rows, M - p0),
                                      cols, w, v, depth, j0 == 0);
                    }
                }
                if (checks.stop_after(std::int64_t(r1 - r0) * (n1 - n0) * depth)) return false;
            }
        }
    }
    return true;
}

// Small square slices (side Size up to 8, known at compile time), with the
// scaled factor on the stack: every column of W in vectors of `Vec` (W
// lanes; rows past Size are lanes computed and never stored), then every
// column of y, `Columns` at a time. A vector of U is read whole, its lanes
// past the column included, wherever it lies inside U; y is written in
// whole vectors wherever they lie inside y: the lanes past a column fall on
// the next column, or the next slice, both written after it. Only at the
// ends of U and y are lanes read and written one by one.
template <typename Vec, int Size, int Columns>
TOOLBOX_SIMD_INLINE void small_slices(Image<double>& y, const Image<double>& U, const Image<double>& s,
                                 const Image<double>& V, std::int64_t first, std::int64_t last) {
    constexpr int W = simd::width_of<Vec>;
    constexpr int R = (Size + W - 1) / W;
    const std::int64_t u_end = U.numel(), y_end = y.numel();
    for (std::int64_t i = first; i < last; ++i) {
        const std::int64_t u0 = i * U.strides[1], y0 = i * y.strides[1];
        const double* si = s.data + i * s.strides[0];
        const double* vi = V.data + i * V.strides[1];
        Vec w[Size][R];
        TOOLBOX_SIMD_UNROLL for (int j = 0; j < Size; ++j) {
            Vec scale;
            simd::broadcast(scale, si[j]);
            TOOLBOX_SIMD_UNROLL for (int r = 0; r < R; ++r) {
                const std::int64_t at = u0 + Size * j + r * W;
                if (at + W <= u_end) {
                    simd::load(w[j][r], U.data + at);
                } else {
                    double lanes[W];
                    for (int l = 0; l < W; ++l) lanes[l] = r * W + l < Size ? U.data[at + l] : 0.0;
                    simd::load(w[j][r], lanes);
                }
                w[j][r] = w[j][r] * scale;
            }
        }
        TOOLBOX_SIMD_UNROLL for (int c0 = 0; c0 < Size; c0 += Columns) {
            constexpr int C = Columns;
            Vec acc[R][C];
            TOOLBOX_SIMD_UNROLL for (int c = 0; c < C; ++c) {
                if (c0 + c >= Size) break;
                Vec b;
                simd::broadcast(b, vi[c0 + c]);
                TOOLBOX_SIMD_UNROLL for (int r = 0; r < R; ++r) acc[r][c] = w[0][r] * b;
            }
            TOOLBOX_SIMD_UNROLL for (int j = 1; j < Size; ++j)
                TOOLBOX_SIMD_UNROLL for (int c = 0; c < C; ++c) {
                    if (c0 + c >= Size) break;
                    Vec b;
                    simd::broadcast(b, vi[c0 + c + Size * j]);
                    TOOLBOX_SIMD_UNROLL for (int r = 0; r < R; ++r) acc[r][c] = acc[r][c] + w[j][r] * b;
                }
            TOOLBOX_SIMD_UNROLL for (int c = 0; c < C; ++c) {
                if (c0 + c >= Size) break;
                TOOLBOX_SIMD_UNROLL for (int r = 0; r < R; ++r) {
                    const std::int64_t at = y0 + Size * (c0 + c) + r * W;
                    if (at + W <= y_end) {
                        simd::store(y.data + at, acc[r][c]);
                    } else {
                        double lanes[W];
                        simd::store(lanes, acc[r][c]);
                        for (int l = 0; l < W && r * W + l < Size; ++l) y.data[at + l] = lanes[l];
                    }
                }
            }
        }
    }
}

// The vectors for small slices of side Size: the narrowest of the
// instruction set's that holds a column, or the widest.
template <typename Vec, int Size>
struct SmallLanes {
    static constexpr int width = simd::width_of<Vec>;
    static constexpr int narrowest = width >= 4 && Size <= 2 ? 2 : width == 8 && Size <= 4 ? 4 : width;
    using type = typename std::conditional<narrowest == width, Vec, simd::Lanes<narrowest>>::type;
};

// Columns of a small slice at a time with `Registers` vector registers:
// as many as the registers hold beside one vector per row part of W and a
// broadcast, spread evenly.
template <typename Vec, int Registers, int Size>
struct SmallColumns {
    static constexpr int width = simd::width_of<Vec>;
    static constexpr int vectors = (Size + width - 1) / width;
    static constexpr int most = std::max(1, (Registers - 2 - vectors) / vectors);
    static constexpr int panels = (Size + most - 1) / most;
    static constexpr int value = (Size + panels - 1) / panels;
};

// Small slices a few thousand at a time, with a check for the user's
// interrupt between them.
constexpr std::int64_t small_slices_between_checks = 4096;

template <typename Wide, int Registers, int Size>
TOOLBOX_SIMD_INLINE void small_square(Image<double>& y, const Image<double>& U, const Image<double>& s,
                                 const Image<double>& V, std::int64_t slices) {
    using Vec = typename SmallLanes<Wide, Size>::type;
    parallel::Checkpoints checks;
    for (std::int64_t first = 0; first < slices; first += small_slices_between_checks) {
        const std::int64_t last = std::min(slices, first + small_slices_between_checks);
        small_slices<Vec, Size, SmallColumns<Vec, Registers, Size>::value>(y, U, s, V, first, last);
        if (checks.stop_after((last - first) * Size * Size * Size)) return;
    }
}

// Scratch of this many doubles or fewer lives on the stack.
constexpr std::int64_t stack_scratch = 2048;

// Every slice of a stack, each in register blocks of `B`.
template <typename B>
TOOLBOX_SIMD_INLINE void general_slices(Image<double>& y, const Image<double>& U, const Image<double>& s,
                                   const Image<double>& V) {
    const std::int32_t M = y.dims[0];
    const std::int32_t N = y.dims[1];
    const std::int32_t k = dyads(y, V);
    const std::int64_t slices = std::int64_t(y.dims[2]) * y.dims[3];
    const std::int64_t size = scratch_size<B>(M, N, k);
    alignas(64) double on_stack[stack_scratch];
    std::unique_ptr<double[]> on_heap;
    double* scratch = on_stack;
    if (size > stack_scratch) {
        // Once per call, aligned to a cache line by hand. (size is at
        // most about (128 + 258 * 8) * 256 doubles, 4.3 MiB: a block of
        // rows and one of columns spread over eight lanes.)
        on_heap.reset(new double[std::size_t(size) + 8]);
        scratch = on_heap.get();
        scratch += (64 - reinterpret_cast<std::uintptr_t>(scratch) % 64) % 64 / sizeof(double);
    }
    parallel::Checkpoints checks;
    for (std::int64_t i = 0; i < slices; ++i)
        if (!slice<B>(y.data + i * y.strides[1], U.data + i * U.strides[1], s.data + i * s.strides[0],
                      V.data + i * V.strides[1], M, N, k, scratch, checks))
            return;
}

// Slices of this many rows or more take the blocks whose V is spread; below,
// the copies of V's values would cost more than the broadcasts they save.
constexpr std::int32_t spread_rows = 64;

// The driver for one instruction set, with `Registers` vector registers:
// register blocks of `B` for slices of spread_rows rows or more, of
// `Compact` for fewer, of `Narrow` for slices of fewer rows than Compact
// has.
template <typename B, typename Compact, typename Narrow, int Registers>
TOOLBOX_SIMD_INLINE void all_slices(Image<double>& y, const Image<double>& U, const Image<double>& s,
                               const Image<double>& V) {
    using Vec = typename B::vec;
    const std::int32_t M = y.dims[0];
    const std::int32_t N = y.dims[1];
    const std::int32_t k = dyads(y, V);
    const std::int64_t slices = std::int64_t(y.dims[2]) * y.dims[3];
    // y has no elements, or no slice reads anything: without a dyad every
    // element is the empty sum, +0.
    if (slices <= 0 || M <= 0 || N <= 0) return;
    if (k <= 0) {
        for (std::int64_t i = 0; i < slices; ++i) std::fill_n(y.data + i * y.strides[1], std::int64_t(M) * N, 0.0);
        return;
    }
    if (M == N && M <= 8 && k == M) {
        switch (M) {
            case 1: return small_square<Vec, Registers, 1>(y, U, s, V, slices);
            case 2: return small_square<Vec, Registers, 2>(y, U, s, V, slices);
            case 3: return small_square<Vec, Registers, 3>(y, U, s, V, slices);
            case 4: return small_square<Vec, Registers, 4>(y, U, s, V, slices);
            case 5: return small_square<Vec, Registers, 5>(y, U, s, V, slices);
            case 6: return small_square<Vec, Registers, 6>(y, U, s, V, slices);
            case 7: return small_square<Vec, Registers, 7>(y, U, s, V, slices);
            default: return small_square<Vec, Registers, 8>(y, U, s, V, slices);
        }
    }
    if (M < Compact::rows) return general_slices<Narrow>(y, U, s, V);
    if (M < spread_rows || M < B::rows) return general_slices<Compact>(y, U, s, V);
    general_slices<B>(y, U, s, V);
}

// The register blocks of each instruction set. The scalar one is also the
// order written out plainly, one element per lane.
// With 16 vector registers (SSE2, AVX2): two vectors of rows by six
// columns, 12 sums in registers beside two vectors of W, one of V and one
// product; per step two loads of W and six of V's values for 24
// operations. AVX-512 has 32 registers: four vectors of rows by six
// columns, 24 sums. SSE2 and AVX-512 take V's values spread over whole
// vectors from the packed panel: a broadcast there takes a shuffle on the
// floating-point pipes (or the compiler turns four broadcasts into one load
// and three shuffles), which the multiplies and adds need. AVX2 broadcasts
// them by the load instead (Values::loaded), which leaves those pipes to
// the sums and keeps V's panels a quarter of the spread size: a panel of
// six columns at the depth of a block stays in the first-level cache.
// Slices of fewer than spread_rows rows broadcast V's values instead (two
// vectors by four columns at 16 registers); slices of fewer rows than that
// take blocks of one vector of rows (two for AVX-512) by eight columns.
template <isa::Level L>
struct blocks {
    using vec = typename simd::at<L>::lanes;
    using block = Block<vec, 2, 6>;
    using compact = Block<vec, 2, 4, Values::broadcast>;
    using narrow = Block<vec, 1, 8, Values::broadcast>;
};
// AVX2 broadcasts V's values by the load: no copies of V to amortise, so
// the two vectors by six columns serve every slice of 8 rows or more.
template <>
struct blocks<isa::Level::avx2> {
    using vec = typename simd::at<isa::Level::avx2>::lanes;
    using block = Block<vec, 2, 6, Values::loaded>;
    using compact = block;
    using narrow = Block<vec, 1, 8, Values::broadcast>;
};
template <>
struct blocks<isa::Level::scalar> {
    using block = Block<double, 4, 4>;
    using compact = block;
    using narrow = Block<double, 1, 8>;
};
template <>
struct blocks<isa::Level::avx512> {
    using vec = typename simd::at<isa::Level::avx512>::lanes;
    using block = Block<vec, 4, 6>;
    using compact = Block<vec, 4, 6, Values::broadcast>;
    using narrow = Block<vec, 2, 8, Values::broadcast>;
};

// The SSE2 blocks with the lanes as plain arrays, the form of compilers
// without vector types.
using PortableBlock = Block<simd::ArrayLanes<2>, 2, 6>;
using PortableCompact = Block<simd::ArrayLanes<2>, 2, 4, Values::broadcast>;
using PortableNarrow = Block<simd::ArrayLanes<2>, 1, 8, Values::broadcast>;

// The driver of one instruction set, for the room's table.
template <isa::Level L>
struct kernel {
    static TOOLBOX_SIMD_INLINE void run(Image<double>& y, const Image<double>& U, const Image<double>& s,
                                        const Image<double>& V) {
        all_slices<typename blocks<L>::block, typename blocks<L>::compact, typename blocks<L>::narrow,
                   simd::at<L>::registers>(y, U, s, V);
    }
};

// Test builds (TOOLBOX_COUNT_FALLBACKS) count the calls run at each level,
// by isa::Level, so that a test sees which kernel ran; the shipped binaries
// count nothing. A constant-initialised atomic: no guarded static.
#if defined(TOOLBOX_COUNT_FALLBACKS)
inline std::atomic<std::int64_t> calls_at[4] = {{0}, {0}, {0}, {0}};
#define DYAD_COUNT(level) ::dyad::calls_at[static_cast<int>(level)].fetch_add(1, std::memory_order_relaxed)
#else
#define DYAD_COUNT(level) ((void)0)
#endif

// The driver on the given instruction set, or the widest one below it that
// this build has.
inline void run_on(isa::Level level, Image<double>& y, const Image<double>& U, const Image<double>& s,
                   const Image<double>& V) {
    DYAD_COUNT(simd::compiled_level(level));
    simd::function_for<kernel>(level)(y, U, s, V);
}

}  // namespace dyad

// Slice i of y (M x N, M = y.dims[0], N = y.dims[1]) for i = 0 .. P-1,
// P = y.dims[2] * y.dims[3], from k = min(M, N, V.dims[1]) dyads: the first
// k columns of U's slice i (leading dimension M, slices U.strides[1] apart),
// the first k elements of column i of s (s.strides[0] apart) and the first k
// columns of V's slice i (leading dimension N, slices V.strides[1] apart).
// Every element of y is written, in the order stated at the top, on the
// instruction set isa::chosen() picks; with k = 0 every element is +0 (the
// empty sum), and nothing of U, s or V is read.
template <typename T>
void dyadsum(Image<T>& y, const Image<T>& U, const Image<T>& s, const Image<T>& V) {
    static_assert(std::is_same<T, double>::value, "dyadsum is defined for double");
    dyad::run_on(isa::chosen(), y, U, s, V);
}
