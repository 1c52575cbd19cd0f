// SPDX-License-Identifier: BSD-3-Clause
// gridgrad's driver writes g pixel by pixel (all channels of a pixel
// together, column blocks per thread), with non-temporal stores above a size
// (lowered here, so that the larger shapes below take that path and the
// smaller ones the plain one), and griddiv's gathers every output element
// once, reading g pixel by pixel; every output bit must be what the operators as written give:
// each difference one subtraction, and each adjoint element the scatter's
// ((0 + L) + U) - R. Random images of many shapes, with NaN, infinities and
// zeros of both signs.
#define TOOLBOX_STREAM_ABOVE_BYTES 4096
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fast_inputs.h"
#include "griddiv/griddiv.h"
#include "gridgrad/gridgrad.h"
#include "image/image.h"

namespace {

using fast_inputs::same_bits;
using fast_inputs::show;

// The adjoint as a scatter: every difference of g (sizes 2, C, M, N) moved
// back onto the two pixels it was taken from, accumulating into x (sizes M,
// N, C), which must be zero on entry. The order of the updates fixes the rounding: every output element first
// receives the term of its left neighbour, then that of the neighbour above,
// then loses its own differences, i.e. ((0 + L) + U) - R. The entries that
// gridgrad leaves 0 (band 1 of the last row, band 0 of the last column) are
// never read. Serial.
template <typename T>
void tv_adj_scatter(Image<T>& x, const Image<T>& g) {
    const std::int64_t C = g.dims[1];
    const std::int64_t M = g.dims[2];
    const std::int64_t N = g.dims[3];
    // Without rows or columns there is nothing to read or to write; the
    // last-row and last-column passes below would otherwise address row or
    // column -1.
    if (M <= 0 || N <= 0 || C <= 0) return;  // no element to write
    const std::int64_t x_column = x.strides[0];
    const std::int64_t x_channel = x.strides[1];
    const std::int64_t g_channel = g.strides[0];
    const std::int64_t g_row = g.strides[1];
    const std::int64_t g_column = g.strides[2];
    for (std::int64_t c = 0; c < C; ++c) {
        T* const xc = x.data + c * x_channel;
        const T* const gc = g.data + c * g_channel;
        for (std::int64_t j = 0; j + 1 < N; ++j) {
            T* const xj = xc + j * x_column;
            const T* const gj = gc + j * g_column;
            for (std::int64_t i = 0; i + 1 < M; ++i) {
                const T p = gj[i * g_row];
                const T q = gj[i * g_row + 1];
                xj[i] = xj[i] - (p + q);
                xj[i + x_column] = xj[i + x_column] + p;
                xj[i + 1] = xj[i + 1] + q;
            }
            // Last row: only the horizontal difference exists.
            const T p = gj[(M - 1) * g_row];
            xj[M - 1] = xj[M - 1] - p;
            xj[M - 1 + x_column] = xj[M - 1 + x_column] + p;
        }
        // Last column: only the vertical difference exists.
        T* const xl = xc + (N - 1) * x_column;
        const T* const gl = gc + (N - 1) * g_column;
        for (std::int64_t i = 0; i + 1 < M; ++i) {
            const T q = gl[i * g_row + 1];
            xl[i] = xl[i] - q;
            xl[i + 1] = xl[i + 1] + q;
        }
    }
}


// gridgrad's outputs up to {16, 3, 4} below the lowered size, from
// {33, 17, 2} on above it.
const std::int32_t shapes[][3] = {{1, 1, 1}, {1, 5, 2}, {5, 1, 3}, {2, 2, 1}, {7, 9, 3},
                                  {16, 3, 4}, {33, 17, 2}, {1, 301, 2}, {257, 1, 3}};

TEST(GridFastPath, DifferencesMatchTheirDefinitionBitForBit) {
    for (const double rate : fast_inputs::special_rates()) {
        fast_inputs::generator source(61 + static_cast<std::uint64_t>(rate * 100), rate);
        for (const auto& shape : shapes) {
            const std::int32_t M = shape[0], N = shape[1], C = shape[2];
            const std::vector<double> x = source.values(M * N * C);
            std::vector<double> g(std::size_t(2) * M * N * C, 0.0);
            Image<double> gv = image_view(g.data(), 2, C, M, N);
            const Image<double> xv = image_view(const_cast<double*>(x.data()), M, N, C);
            tv_dir<double>(gv, xv);
            for (std::int32_t j = 0; j < N; ++j)
                for (std::int32_t i = 0; i < M; ++i)
                    for (std::int32_t c = 0; c < C; ++c) {
                        const auto at = [&](std::int32_t ii, std::int32_t jj) { return x[ii + M * (jj + std::size_t(N) * c)]; };
                        const double right = j + 1 < N ? at(i, j + 1) - at(i, j) : 0.0;
                        const double below = i + 1 < M ? at(i + 1, j) - at(i, j) : 0.0;
                        const std::size_t e = 2 * (c + C * (i + std::size_t(M) * j));
                        ASSERT_TRUE(same_bits(right, g[e]) && same_bits(below, g[e + 1]))
                            << M << " x " << N << " x " << C << " at " << i << ", " << j << ", " << c << ": "
                            << show(g[e]) << " " << show(g[e + 1]);
                    }
        }
    }
}

// A field of signed zeros that makes the leading 0 of ((0 + L) + U) - R
// count: band 0 is -0 in even columns and +0 in odd ones, band 1 -0 in even
// rows and +0 in odd ones, so that a pixel in an odd row and column has
// L = U = -0 and R = +0, and its value is +0 only when the sum starts at 0.
std::vector<double> signed_zero_field(std::int32_t M, std::int32_t N, std::int32_t C) {
    std::vector<double> g(std::size_t(2) * M * N * C);
    for (std::int32_t j = 0; j < N; ++j)
        for (std::int32_t i = 0; i < M; ++i)
            for (std::int32_t c = 0; c < C; ++c) {
                const std::size_t e = 2 * (c + C * (i + std::size_t(M) * j));
                g[e] = j % 2 == 0 ? -0.0 : 0.0;
                g[e + 1] = i % 2 == 0 ? -0.0 : 0.0;
            }
    return g;
}

TEST(GridFastPath, GatheredAdjointMatchesTheScatterBitForBit) {
    for (const double rate : fast_inputs::special_rates()) {
        fast_inputs::generator source(71 + static_cast<std::uint64_t>(rate * 100), rate);
        for (const auto& shape : shapes) {
            const std::int32_t M = shape[0], N = shape[1], C = shape[2];
            for (const std::vector<double>& g : {source.values(2 * M * N * C), signed_zero_field(M, N, C)}) {
                std::vector<double> expected(std::size_t(M) * N * C, 0.0), actual(expected.size(), 0.0);
                Image<double> ev = image_view(expected.data(), M, N, C), av = image_view(actual.data(), M, N, C);
                const Image<double> gv = image_view(const_cast<double*>(g.data()), 2, C, M, N);
                tv_adj_scatter<double>(ev, gv);
                tv_adj<double>(av, gv);
                for (std::size_t e = 0; e < expected.size(); ++e)
                    ASSERT_TRUE(same_bits(expected[e], actual[e]))
                        << M << " x " << N << " x " << C << ", element " << e << ": " << show(actual[e])
                        << ", expected " << show(expected[e]);
            }
        }
    }
}

}  // namespace
