// SPDX-License-Identifier: BSD-3-Clause
// The eight-lane kernels (the AVX-512 level's) of dyadsum and of blockclip's
// row passes, compiled here for the baseline target: the vector room's
// lanes are the compiler's vector types, so the same kernel logic compiles
// without AVX-512 (split into narrower instructions) and runs on any
// processor, with the same IEEE operation on each lane. Their bits must be
// those of the scalar level, and of the sums written out plainly, on shapes
// at every edge of the eight-lane blocks: partial last vectors, slices under
// and over 64 rows and 32 (one register block), column blocks at 258, 512
// and 516, depth blocks at 256, the small squares, rows past 4 vectors of 8.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "blockclip/blockclip.h"
#include "dyadsum/dyadsum.h"
#include "dyadsum_reference.h"
#include "image/image.h"
#include "simd/isa.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr isa::Level eight = isa::Level::avx512;
static_assert(simd::at<eight>::width == 8, "the level under test has eight lanes");

// Equal bit for bit; a NaN matches any NaN (which operand's payload
// survives where two meet is left open by IEEE 754).
bool same_bits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void expect_same_bits(const std::vector<double>& expected, const std::vector<double>& actual, const std::string& what) {
    ASSERT_EQ(expected.size(), actual.size()) << what;
    for (std::size_t e = 0; e < expected.size(); ++e)
        ASSERT_TRUE(same_bits(expected[e], actual[e]))
            << what << ", element " << e << ": " << actual[e] << ", expected " << expected[e];
}

// ---- dyadsum

// dyadsum's driver at a level, compiled for this file's (baseline) target.
template <isa::Level L>
void dyad_untargeted(Image<double>& y, const Image<double>& U, const Image<double>& s, const Image<double>& V) {
    dyad::kernel<L>::run(y, U, s, V);
}

// M x N slices, P of them, k = min(M, N, rank) dyads; U, s and V (when
// rank > k) have a column or rows beyond k that must not be read.
struct Factors {
    std::int32_t M, N, cU, rS, cV, P;
    std::vector<double> U, s, V;
};

Factors make_factors(std::mt19937_64& random, std::int32_t M, std::int32_t N, std::int32_t rank, std::int32_t P,
                     double special_rate) {
    const std::int32_t k = std::min({M, N, rank});
    Factors f{M, N, k + 1, k + 2, std::min(rank, k + 1), P, {}, {}, {}};
    f.U.resize(std::size_t(M) * f.cU * P);
    f.s.resize(std::size_t(f.rS) * P);
    f.V.resize(std::size_t(N) * f.cV * P);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform;
    const double specials[] = {0.0, -0.0, inf, -inf, nan};
    for (std::vector<double>* a : {&f.U, &f.s, &f.V})
        for (double& e : *a) e = uniform(random) < special_rate ? specials[random() % 5] : normal(random);
    return f;
}

std::vector<double> run_dyad(void (*run)(Image<double>&, const Image<double>&, const Image<double>&,
                                         const Image<double>&),
                             const Factors& f) {
    std::vector<double> y(std::size_t(f.M) * f.N * f.P, 12345.0);
    Image<double> yv = image_view(y.data(), f.M, f.N, f.P);
    run(yv, image_view(const_cast<double*>(f.U.data()), f.M, f.cU, f.P),
        image_view(const_cast<double*>(f.s.data()), f.rS, f.P),
        image_view(const_cast<double*>(f.V.data()), f.N, f.cV, f.P));
    return y;
}

struct DyadShape {
    std::int32_t M, N, rank, P;
};

// The eight-lane blocks: 16 rows (narrow, below 32 rows), 32 rows by 6
// columns (compact below 64 rows, spread V from 64), 258 columns of
// spread V packed at a time and 516 of broadcast V, depth blocks of 256, row blocks of 128; the small
// squares (2, 4 and 8 lanes by side).
std::vector<DyadShape> dyad_shapes() {
    constexpr std::int32_t full = std::numeric_limits<std::int32_t>::max();
    std::vector<DyadShape> all;
    for (int side = 1; side <= 9; ++side) all.push_back({side, side, side, 5});
    for (int M = 1; M <= 18; ++M)
        for (int N = 1; N <= 18; ++N) all.push_back({M, N, full, 2});
    for (const int M : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 95, 96, 97, 127, 128, 129, 130, 161})
        for (const int N : {1, 5, 6, 7, 13})
            all.push_back({M, N, full, 2});
    const DyadShape more[] = {{40, 516, full, 1}, {40, 517, full, 1}, {70, 258, full, 1},
                              {70, 259, full, 1}, {33, 260, full, 1}, {257, 258, full, 1},
                              {20, 300, full, 1}, {20, 513, full, 1}, {300, 280, 7, 1},       {9, 9, 3, 3},
                              {66, 300, 257, 1},     {513, 40, full, 1}, {270, 257, full, 1}};
    all.insert(all.end(), std::begin(more), std::end(more));
    return all;
}

TEST(EightLanes, DyadsumGivesTheScalarLevelsBits) {
    std::mt19937_64 random(88);
    for (const DyadShape& shape : dyad_shapes())
        for (const double rate : {0.0, 0.1}) {
            const Factors f = make_factors(random, shape.M, shape.N, shape.rank, shape.P, rate);
            const std::string what = std::to_string(shape.M) + " x " + std::to_string(shape.N) + ", rank " +
                                     std::to_string(shape.rank) + ", rate " + std::to_string(rate);
            const std::vector<double> scalar = run_dyad(dyad_untargeted<isa::Level::scalar>, f);
            expect_same_bits(reference::dyad_sums(f.M, f.N, f.cU, f.rS, f.cV, f.P, f.U.data(), f.s.data(),
                                                  f.V.data()),
                             scalar, "scalar, " + what);
            expect_same_bits(scalar, run_dyad(dyad_untargeted<eight>, f), "eight lanes, " + what);
        }
}

// ---- blockclip's row passes

namespace bc = blockclip_detail;

template <isa::Level L>
void in_registers_untargeted(const bc::rows_state* st, const double* x, std::int64_t rows, std::int64_t columns,
                             double unit) {
    bc::rows_in_registers<L>::run(st, x, rows, columns, unit);
}

template <isa::Level L>
void by_columns_untargeted(const bc::rows_state* st, const double* x, std::int64_t rows, std::int64_t columns,
                           double unit) {
    bc::rows_by_columns<L>::run(st, x, rows, columns, unit);
}

// Entries of many scales, both signs, zeros and ties; levels below every
// entry, at +Inf, at zero and among the magnitudes.
std::vector<double> pass_entries(std::mt19937_64& random, std::int64_t count) {
    std::uniform_real_distribution<double> mantissa(-1, 1);
    std::uniform_int_distribution<int> scale(-40, 40), kind(0, 15);
    std::vector<double> x(static_cast<std::size_t>(count));
    for (double& v : x) {
        const int k = kind(random);
        v = k == 0 ? 0.0 : k == 1 ? -0.5 : std::ldexp(mantissa(random), scale(random));
    }
    return x;
}

std::vector<double> pass_levels(std::mt19937_64& random, std::int64_t rows) {
    std::uniform_int_distribution<int> kind(0, 5), scale(-45, 35);
    std::vector<double> levels(static_cast<std::size_t>(rows));
    for (double& level : levels) {
        const int k = kind(random);
        level = k == 0 ? -1.0 : k == 1 ? inf : k == 2 ? 0.0 : std::ldexp(1.0, scale(random));
    }
    return levels;
}

using Pass = void (*)(const bc::rows_state*, const double*, std::int64_t, std::int64_t, double);

// Counts, sums and errors of every row after a pass, in one array; the
// rows' state starts poisoned so that a row the pass skips shows.
std::vector<double> run_pass(Pass pass, const std::vector<double>& x, const std::vector<double>& levels,
                             std::int64_t rows, std::int64_t columns, double unit) {
    std::vector<double> block(bc::rows_state::doubles_for(rows), -1234.5);
    const bc::rows_state st(block.data(), rows);
    std::copy(levels.begin(), levels.end(), st.levels);
    pass(&st, x.data(), rows, columns, unit);
    std::vector<double> out(st.counts, st.counts + rows);
    out.insert(out.end(), st.sums, st.sums + rows);
    out.insert(out.end(), st.errors, st.errors + rows);
    return out;
}

TEST(EightLanes, BlockclipPassesGiveTheScalarLevelsBits) {
    // In registers: 32 rows a block, the last rows in 1 to 4 vectors, the
    // last vector filled in part (read on into the next column, or lane by
    // lane in the last); by columns: 8 rows a step and a tail of 1 to 7.
    std::vector<std::pair<std::int64_t, std::int64_t>> shapes;
    for (std::int64_t rows = 1; rows <= 41; ++rows)
        for (const std::int64_t columns : {1, 2, 5, 70}) shapes.push_back({rows, columns});
    shapes.insert(shapes.end(), {{63, 3}, {64, 3}, {65, 66}, {97, 4}, {301, 80}, {1000, 70}, {8193, 3}, {8198, 2},
                                 {2, 300}, {9, 65}, {50, 100}, {64, 64}});
    std::mt19937_64 random(8);
    for (const auto& [rows, columns] : shapes)
        for (const double unit : {1.0, 0x1p-20}) {
            const std::vector<double> x = pass_entries(random, rows * columns);
            const std::vector<double> levels = pass_levels(random, rows);
            const std::string what = std::to_string(rows) + " x " + std::to_string(columns) + ", unit " +
                                     std::to_string(unit);
            const std::vector<double> scalar =
                run_pass(in_registers_untargeted<isa::Level::scalar>, x, levels, rows, columns, unit);
            expect_same_bits(scalar, run_pass(by_columns_untargeted<isa::Level::scalar>, x, levels, rows, columns, unit),
                             "scalar by columns, " + what);
            expect_same_bits(scalar, run_pass(in_registers_untargeted<eight>, x, levels, rows, columns, unit),
                             "eight lanes in registers, " + what);
            expect_same_bits(scalar, run_pass(by_columns_untargeted<eight>, x, levels, rows, columns, unit),
                             "eight lanes by columns, " + what);
        }
}

// Whole projections with the eight-lane passes in place of the table's:
// every output bit that of the scalar level, through both the rounds' ways
// of passing (in registers, by columns) and a zero radius.
TEST(EightLanes, BlockclipProjectionsGiveTheScalarLevelsBits) {
    struct Restore {
        ~Restore() {
            bc::passes_in_tests = {};
            isa::forget_choice_for_tests();
        }
    } restore;
    struct Ball {
        std::int32_t rows, columns;
        double fraction;
    };
    const Ball balls[] = {{300, 40, 0.3}, {40, 300, 0.6}, {200, 100, 0.01}, {3, 2000, 0.9}, {77, 90, 0.05},
                          {1000, 12, 0.4}, {50, 70, 0.0}, {8200, 5, 0.5}};
    std::mt19937_64 random(64);
    std::uniform_real_distribution<double> entry(-2, 2), weight(0.5, 2);
    for (const Ball& b : balls)
        for (const bool weighted : {false, true}) {
            const std::int64_t elements = std::int64_t(b.rows) * b.columns;
            std::vector<double> x(static_cast<std::size_t>(elements)), w(static_cast<std::size_t>(b.rows));
            for (double& v : x) v = entry(random);
            for (double& v : w) v = weighted ? weight(random) : 1.0;
            double norm = 0;
            for (std::int64_t k = 0; k < b.rows; ++k) {
                double m = 0;
                for (std::int64_t j = 0; j < b.columns; ++j) m = std::max(m, std::fabs(x[k + b.rows * j]));
                norm += w[static_cast<std::size_t>(k)] * m;
            }
            const auto project = [&] {
                std::vector<double> y(static_cast<std::size_t>(elements));
                EXPECT_TRUE(proj_mixed_ball(y.data(), b.fraction * norm, x.data(), w.data(), b.rows, b.columns));
                return y;
            };
            const std::string what = std::to_string(b.rows) + " x " + std::to_string(b.columns) + ", radius " +
                                     std::to_string(b.fraction) + (weighted ? ", weighted" : "");
            isa::choose_for_tests(isa::Level::scalar);
            bc::passes_in_tests = {};
            const std::vector<double> scalar = project();
            bc::passes_in_tests = {in_registers_untargeted<eight>, by_columns_untargeted<eight>};
            expect_same_bits(scalar, project(), "eight lanes, " + what);
        }
}

}  // namespace
