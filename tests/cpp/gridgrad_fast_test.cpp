// SPDX-License-Identifier: BSD-3-Clause
// gridgrad's driver walks columns (all channels of a column together, column
// blocks per thread) and griddiv's gathers every output element once;
// every output bit must be what the operators as written give: each
// difference one subtraction, and each adjoint element the scatter's
// ((0 + L) + U) - R. Random images of many shapes, with NaN, infinities and
// zeros of both signs.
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

const std::int32_t shapes[][3] = {{1, 1, 1}, {1, 5, 2}, {5, 1, 3}, {2, 2, 1}, {7, 9, 3}, {16, 3, 4}, {33, 17, 2}};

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

TEST(GridFastPath, GatheredAdjointMatchesTheScatterBitForBit) {
    for (const double rate : fast_inputs::special_rates()) {
        fast_inputs::generator source(71 + static_cast<std::uint64_t>(rate * 100), rate);
        for (const auto& shape : shapes) {
            const std::int32_t M = shape[0], N = shape[1], C = shape[2];
            const std::vector<double> g = source.values(2 * M * N * C);
            std::vector<double> expected(std::size_t(M) * N * C, 0.0), actual(expected.size(), 0.0);
            Image<double> ev = image_view(expected.data(), M, N, C), av = image_view(actual.data(), M, N, C);
            const Image<double> gv = image_view(const_cast<double*>(g.data()), 2, C, M, N);
            tv_adj_scatter<double>(ev, gv);
            tv_adj<double>(av, gv);
            for (std::size_t e = 0; e < expected.size(); ++e)
                ASSERT_TRUE(same_bits(expected[e], actual[e]))
                    << M << " x " << N << " x " << C << ", element " << e << ": " << show(actual[e]) << ", expected "
                    << show(expected[e]);
        }
    }
}

}  // namespace
