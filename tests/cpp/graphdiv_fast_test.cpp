// SPDX-License-Identifier: BSD-3-Clause
// graphdiv's driver scatters all channels of a pixel together, and on
// threads it cuts the pixels into runs of blocks, each thread updating only
// the targets no other thread touches and a second pass the rest in pixel
// order. Every output bit must be the plain scatter's, whatever the
// threads, the block size and the path the hulls choose. The lists are
// tie-heavy and irregular: self-neighbours, one pixel named by every
// pixel, weights of 0, repeated neighbours, windows with jumps across the
// whole image; the field's values span many binades, so that any other
// order of an element's updates rounds differently.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fast_inputs.h"
#include "graphdiv/graphdiv.h"
#include "graphdiv_reference.h"
#include "image/image.h"

namespace {

using fast_inputs::same_bits;
using fast_inputs::show;

// The kinds of neighbour lists.
enum class Lists {
    window,        // within a small window around the pixel, padded with the pixel at weight 0
    window_jumps,  // the window, one entry in 50 anywhere in the image
    anywhere,      // every entry anywhere: the hulls of all blocks span the image
    one_named,     // every list names the middle pixel, the pixel itself and a repeat
    self_only,     // every entry is the pixel itself
};

struct Graph {
    std::int32_t M, N, C, K;
    std::vector<int> nbr;
    std::vector<double> w;
};

Graph make_graph(std::mt19937_64& random, Lists kind, std::int32_t M, std::int32_t N, std::int32_t C,
                 std::int32_t K, std::int32_t radius) {
    Graph g{M, N, C, K, {}, {}};
    const std::int32_t P = M * N;
    std::uniform_int_distribution<int> anywhere(0, P - 1), offset(-radius, radius), keep(0, K);
    std::uniform_real_distribution<double> weight(0.25, 4.0);
    for (std::int32_t p = 0; p < P; ++p) {
        const std::int32_t i = p % M, j = p / M;
        const int kept = keep(random);  // window lists: the real entries, the rest padding
        for (std::int32_t k = 0; k < K; ++k) {
            int q = p;
            double wk = weight(random);
            switch (kind) {
            case Lists::window:
            case Lists::window_jumps:
                if (k < kept) {
                    const int ni = std::clamp(i + offset(random), 0, M - 1);
                    const int nj = std::clamp(j + offset(random), 0, N - 1);
                    q = ni + M * nj;
                    if (kind == Lists::window_jumps && random() % 50 == 0) q = anywhere(random);
                } else {
                    wk = 0.0;
                }
                break;
            case Lists::anywhere: q = anywhere(random); break;
            case Lists::one_named:
                q = k % 3 == 0 ? P / 2 : k % 3 == 1 ? p : (k > 0 ? g.nbr.back() : p);
                break;
            case Lists::self_only: break;
            }
            // Weights of 0 and -0 here and there, whatever the kind.
            if (random() % 13 == 0) wk = random() % 2 ? 0.0 : -0.0;
            g.nbr.push_back(q);
            g.w.push_back(wk);
        }
    }
    return g;
}

// Field values over many binades, a few special values among them.
std::vector<double> field(std::mt19937_64& random, std::size_t n) {
    std::normal_distribution<double> normal(0, 1);
    std::uniform_int_distribution<int> binade(-30, 30);
    std::vector<double> y(n);
    for (double& v : y) {
        v = std::ldexp(normal(random), binade(random));
        if (random() % 997 == 0) v = random() % 2 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return y;
}

struct Case {
    Lists kind;
    std::int32_t M, N, C, K, radius;
};

const Case cases[] = {
    {Lists::window, 37, 23, 1, 5, 2},   {Lists::window, 37, 23, 3, 5, 2},  {Lists::window, 64, 31, 3, 9, 3},
    {Lists::window, 64, 31, 5, 4, 1},   {Lists::window, 61, 1, 2, 3, 2},   {Lists::window_jumps, 41, 29, 1, 7, 2},
    {Lists::window_jumps, 41, 29, 3, 7, 2}, {Lists::anywhere, 19, 17, 1, 4, 0}, {Lists::anywhere, 19, 17, 3, 4, 0},
    {Lists::one_named, 23, 21, 1, 6, 0}, {Lists::one_named, 23, 21, 3, 6, 0}, {Lists::self_only, 13, 11, 2, 3, 0},
    {Lists::window, 1, 1, 1, 2, 0},     {Lists::window, 5, 1, 4, 1, 1},
};

// The splits the threaded runs are tried with: blocks of one pixel up to
// blocks larger than the image, the runs taken whatever share of the pixels
// the second pass takes, or only where they would win.
const GraphdivSplit splits[] = {
    {1, true, false}, {3, true, false}, {16, true, false}, {100, true, false}, {5000, true, false},
    {7, false, false}, {64, false, false},
};

std::string describe(const Case& c, int threads, const GraphdivSplit& split) {
    return std::to_string(c.M) + " x " + std::to_string(c.N) + " x " + std::to_string(c.C) + ", K = " +
           std::to_string(c.K) + ", lists " + std::to_string(static_cast<int>(c.kind)) + ", " +
           std::to_string(threads) + " threads, blocks of " + std::to_string(split.block_pixels) +
           (split.always_runs ? ", always the runs" : "");
}

TEST(GraphdivScatter, EveryPathGivesThePlainScattersBits) {
    std::mt19937_64 random(2026);
    for (const Case& c : cases) {
        const Graph g = make_graph(random, c.kind, c.M, c.N, c.C, c.K, c.radius);
        const std::int64_t P = std::int64_t(c.M) * c.N;
        const std::vector<double> y = field(random, std::size_t(c.K) * c.C * P);
        const std::vector<double> expected = graphdiv_reference::scatter(y, g.w, g.nbr, c.K, c.C, P);
        auto check = [&](int threads, const GraphdivSplit& split) {
            std::vector<double> x(expected.size(), 0.0);
            Image<double> xv = image_view(x.data(), c.M, c.N, c.C);
            nltv_adj<double>(xv, image_view(const_cast<double*>(y.data()), c.K, c.C, c.M, c.N),
                             image_view(const_cast<double*>(g.w.data()), c.K, c.M, c.N),
                             image_view(const_cast<int*>(g.nbr.data()), c.K, c.M, c.N), threads, split);
            for (std::size_t e = 0; e < x.size(); ++e)
                ASSERT_TRUE(same_bits(expected[e], x[e]))
                    << describe(c, threads, split) << ": element " << e << " " << show(x[e]) << ", expected "
                    << show(expected[e]);
        };
        check(1, GraphdivSplit{});
        for (const int threads : {2, 3, 4, 7})
            for (const GraphdivSplit& split : splits) check(threads, split);
    }
}

// A local graph (or lists of the pixel itself, whose blocks' hulls touch
// nothing beyond them) where one pixel early in the third run lists targets
// at the edge between the first two runs: the second pass must then take
// every block whose hull holds those targets into one zone, in pixel order
// (two zones on two threads would update them in either order). Repeated,
// since a wrong split shows only when the threads interleave (and always
// under the thread sanitizer).
TEST(GraphdivScatter, AListThatJumpsBackJoinsTheZonesOfTheSecondPass) {
    std::mt19937_64 random(7);
    for (const Lists kind : {Lists::window, Lists::self_only})
    for (const std::int32_t C : {1, 3})
        for (const int threads : {3, 4})
            for (const std::int64_t B : {8, 32}) {
                const Case c{kind, 64, 31, C, 6, 2};
                Graph g = make_graph(random, c.kind, c.M, c.N, c.C, c.K, c.radius);
                const std::int64_t P = std::int64_t(c.M) * c.N;
                const std::int64_t blocks = (P + B - 1) / B;
                const std::int64_t runs = parallel::block_count(threads, blocks);
                const std::int64_t edge = parallel::block(blocks, runs, 1).begin * B;
                const std::int64_t jumper = (parallel::block(blocks, runs, 2).begin + 1) * B + 1;
                std::uniform_int_distribution<int> near_edge(static_cast<int>(edge - 2 * c.M),
                                                             static_cast<int>(edge + 2 * c.M));
                for (std::int32_t k = 0; k < c.K; ++k) {
                    g.nbr[std::size_t(k + c.K * jumper)] = near_edge(random);
                    g.w[std::size_t(k + c.K * jumper)] = 1.0;
                }
                const std::vector<double> y = field(random, std::size_t(c.K) * c.C * P);
                const std::vector<double> expected = graphdiv_reference::scatter(y, g.w, g.nbr, c.K, c.C, P);
                const GraphdivSplit split{B, true, false};
                for (int repeat = 0; repeat < 20; ++repeat) {
                    std::vector<double> x(expected.size(), 0.0);
                    Image<double> xv = image_view(x.data(), c.M, c.N, c.C);
                    nltv_adj<double>(xv, image_view(const_cast<double*>(y.data()), c.K, c.C, c.M, c.N),
                                     image_view(g.w.data(), c.K, c.M, c.N), image_view(g.nbr.data(), c.K, c.M, c.N),
                                     threads, split);
                    for (std::size_t e = 0; e < x.size(); ++e)
                        ASSERT_TRUE(same_bits(expected[e], x[e]))
                            << describe(c, threads, split) << ", repeat " << repeat << ": element " << e << " "
                            << show(x[e]) << ", expected " << show(expected[e]);
                }
            }
}

// A local graph large enough that the measured loops (the shipped serial
// cut) run on their threads: blocks inside their run's own targets, blocks
// at the runs' edges, and a few jumps.
TEST(GraphdivScatter, MeasuredThreadsGiveThePlainScattersBits) {
    std::mt19937_64 random(21);
    for (const Lists kind : {Lists::window, Lists::window_jumps}) {
        for (const std::int32_t C : {1, 3}) {
            // 2^21 entries and more: where the runs are tried.
            const Case c = C == 1 ? Case{kind, 512, 512, 1, 8, 3} : Case{kind, 301, 299, 3, 8, 3};
            const Graph g = make_graph(random, c.kind, c.M, c.N, c.C, c.K, c.radius);
            const std::int64_t P = std::int64_t(c.M) * c.N;
            const std::vector<double> y = field(random, std::size_t(c.K) * c.C * P);
            const std::vector<double> expected = graphdiv_reference::scatter(y, g.w, g.nbr, c.K, c.C, P);
            for (const int threads : {2, 3, 4}) {
                std::vector<double> x(expected.size(), 0.0);
                Image<double> xv = image_view(x.data(), c.M, c.N, c.C);
                nltv_adj<double>(xv, image_view(const_cast<double*>(y.data()), c.K, c.C, c.M, c.N),
                                 image_view(const_cast<double*>(g.w.data()), c.K, c.M, c.N),
                                 image_view(const_cast<int*>(g.nbr.data()), c.K, c.M, c.N), threads);
                for (std::size_t e = 0; e < x.size(); ++e)
                    ASSERT_TRUE(same_bits(expected[e], x[e]))
                        << describe(c, threads, GraphdivSplit{}) << ": element " << e << " " << show(x[e])
                        << ", expected " << show(expected[e]);
            }
        }
    }
}

}  // namespace
