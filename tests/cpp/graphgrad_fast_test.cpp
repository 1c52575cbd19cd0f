// SPDX-License-Identifier: BSD-3-Clause
// graphgrad's driver walks pixels (all channels of a pixel together, pixel
// blocks per thread) and graphdiv's keeps each pixel's own element in a
// register while it scatters; every output bit must be what the operators
// as written give: each entry (x(p) - x(nbr)) * w, and the scatter in pixel
// order, then neighbour order, adding before subtracting. Random graphs
// with self and repeated neighbours, and NaN, infinities and signed zeros.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fast_inputs.h"
#include "graphdiv/graphdiv.h"
#include "graphgrad/graphgrad.h"
#include "image/image.h"

namespace {

using fast_inputs::same_bits;
using fast_inputs::show;

struct Graph {
    std::int32_t M, N, C, K;
    std::vector<int> nbr;
    std::vector<double> w;
};

Graph random_graph(fast_inputs::generator& source, std::int32_t M, std::int32_t N, std::int32_t C, std::int32_t K) {
    Graph g{M, N, C, K, {}, source.values(K * M * N)};
    const std::int32_t P = M * N;
    for (std::int32_t e = 0; e < K * P; ++e) {
        const std::int32_t p = e / K;
        // A third of the neighbours are the pixel itself or its previous one.
        const auto r = source.random() % 6;
        g.nbr.push_back(r == 0 ? p : r == 1 ? (e > 0 ? g.nbr[e - 1] : p) : static_cast<int>(source.random() % P));
    }
    return g;
}

const std::int32_t shapes[][4] = {{1, 1, 1, 1}, {3, 4, 1, 2}, {5, 5, 3, 4}, {8, 3, 2, 9}, {11, 13, 3, 8}};

TEST(GraphFastPath, DifferencesMatchTheirDefinitionBitForBit) {
    for (const double rate : fast_inputs::special_rates()) {
        fast_inputs::generator source(81 + static_cast<std::uint64_t>(rate * 100), rate);
        for (const auto& shape : shapes) {
            const Graph g = random_graph(source, shape[0], shape[1], shape[2], shape[3]);
            const std::int32_t P = g.M * g.N;
            const std::vector<double> x = source.values(P * g.C);
            std::vector<double> y(std::size_t(g.K) * g.C * P, 0.0);
            Image<double> yv = image_view(y.data(), g.K, g.C, g.M, g.N);
            const Image<double> xv = image_view(const_cast<double*>(x.data()), g.M, g.N, g.C);
            const Image<double> wv = image_view(const_cast<double*>(g.w.data()), g.K, g.M, g.N);
            const Image<int> nv = image_view(const_cast<int*>(g.nbr.data()), g.K, g.M, g.N);
            nltv_dir<double>(yv, xv, wv, nv);
            for (std::int32_t p = 0; p < P; ++p)
                for (std::int32_t c = 0; c < g.C; ++c)
                    for (std::int32_t k = 0; k < g.K; ++k) {
                        const double expected =
                            (x[p + std::size_t(P) * c] - x[g.nbr[k + g.K * p] + std::size_t(P) * c]) * g.w[k + g.K * p];
                        const double actual = y[k + g.K * (c + std::size_t(g.C) * p)];
                        ASSERT_TRUE(same_bits(expected, actual)) << show(actual) << ", expected " << show(expected);
                    }
        }
    }
}

TEST(GraphFastPath, AdjointMatchesTheScatterAsWrittenBitForBit) {
    for (const double rate : fast_inputs::special_rates()) {
        fast_inputs::generator source(91 + static_cast<std::uint64_t>(rate * 100), rate);
        for (const auto& shape : shapes) {
            const Graph g = random_graph(source, shape[0], shape[1], shape[2], shape[3]);
            const std::int32_t P = g.M * g.N;
            const std::vector<double> y = source.values(g.K * g.C * P);
            // The scatter as written: pixel p ascending, neighbour k
            // ascending, each product added to x(p) before it is subtracted
            // from x(nbr(k, p)), all through memory.
            std::vector<double> expected(std::size_t(P) * g.C, 0.0);
            for (std::int32_t c = 0; c < g.C; ++c)
                for (std::int32_t p = 0; p < P; ++p)
                    for (std::int32_t k = 0; k < g.K; ++k) {
                        double* const xc = expected.data() + std::size_t(P) * c;
                        const double v = g.w[k + g.K * p] * y[k + g.K * (c + std::size_t(g.C) * p)];
                        xc[p] = xc[p] + v;
                        xc[g.nbr[k + g.K * p]] = xc[g.nbr[k + g.K * p]] - v;
                    }
            std::vector<double> actual(expected.size(), 0.0);
            Image<double> xv = image_view(actual.data(), g.M, g.N, g.C);
            const Image<double> yv = image_view(const_cast<double*>(y.data()), g.K, g.C, g.M, g.N);
            const Image<double> wv = image_view(const_cast<double*>(g.w.data()), g.K, g.M, g.N);
            const Image<int> nv = image_view(const_cast<int*>(g.nbr.data()), g.K, g.M, g.N);
            nltv_adj<double>(xv, yv, wv, nv);
            for (std::size_t e = 0; e < expected.size(); ++e)
                ASSERT_TRUE(same_bits(expected[e], actual[e]))
                    << "element " << e << ": " << show(actual[e]) << ", expected " << show(expected[e]);
        }
    }
}

}  // namespace
