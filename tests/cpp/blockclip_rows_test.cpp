// SPDX-License-Identifier: BSD-3-Clause
// blockclip's row passes (gather_sets): every way through them, all rows
// eight at a time in registers, all rows two at a time column by column,
// the listed rows one at a time or column by column, gives each row the
// bits of one compensated sum over its entries above the row's level, in
// column order: count, sum and error term alike. The reference here is that
// sum written out plainly (Knuth's two-sum), entries at or below the level
// skipped. Rows off the list keep what they held. Every instruction-set
// level the processor has is run in turn.
// And the projections' bits themselves, on a few seeded problems through
// both methods, pinned by one hash: a change of any output bit on any build
// is a change of the result, to be made on purpose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "blockclip/blockclip.h"
#include "simd/isa.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Sum {
    double count = 0, high = 0, low = 0;
};

// Row k's entries |x(k, j)| * unit above `level`, in column order.
Sum reference_sum(const std::vector<double>& x, std::int64_t rows, std::int64_t columns, std::int64_t k,
                  double unit, double level) {
    Sum r;
    for (std::int64_t j = 0; j < columns; ++j) {
        const double a = std::fabs(x[static_cast<std::size_t>(k + rows * j)]) * unit;
        if (!(a > level)) continue;
        const double t = r.high + a;
        const double z = t - r.high;
        r.low += (r.high - (t - z)) + (a - z);
        r.high = t;
        r.count += 1;
    }
    return r;
}

// Entries of many scales (2^-40 to 2^40), both signs, some zeros and some
// exact ties, so that the error terms carry bits.
std::vector<double> entries(std::mt19937_64& random, std::int64_t count) {
    std::uniform_real_distribution<double> mantissa(-1, 1);
    std::uniform_int_distribution<int> scale(-40, 40), kind(0, 15);
    std::vector<double> x(static_cast<std::size_t>(count));
    for (double& v : x) {
        const int k = kind(random);
        v = k == 0 ? 0.0 : k == 1 ? -0.5 : std::ldexp(mantissa(random), scale(random));
    }
    return x;
}

// Levels of every kind: below every entry, none above (infinite), zero,
// and in the middle of the row's magnitudes.
std::vector<double> levels_for(std::mt19937_64& random, std::int64_t rows) {
    std::uniform_int_distribution<int> kind(0, 5), scale(-45, 35);
    std::vector<double> levels(static_cast<std::size_t>(rows));
    for (double& level : levels) {
        const int k = kind(random);
        level = k == 0 ? -1.0 : k == 1 ? std::numeric_limits<double>::infinity() : k == 2 ? 0.0
                                                                                          : std::ldexp(1.0, scale(random));
    }
    return levels;
}

struct Shape {
    std::int64_t rows, columns;
};

void check_pass(const Shape& shape, double unit, bool listed_rows, std::uint64_t seed) {
    const std::int64_t rows = shape.rows, columns = shape.columns;
    std::mt19937_64 random(seed);
    const std::vector<double> x = entries(random, rows * columns);
    const std::vector<double> levels = levels_for(random, rows);
    // Every third row left off the list, and a list of rows in row order.
    std::vector<std::int32_t> list;
    for (std::int64_t k = 0; k < rows; ++k)
        if (!listed_rows || k % 3 != 1) list.push_back(static_cast<std::int32_t>(k));

    std::vector<double> block(blockclip_detail::rows_state::doubles_for(rows));
    blockclip_detail::rows_state st(block.data(), rows);
    const double untouched = -1234.5;  // what the rows off the list must keep
    for (std::int64_t k = 0; k < rows; ++k) {
        st.levels[k] = levels[static_cast<std::size_t>(k)];
        st.counts[k] = st.sums[k] = st.errors[k] = untouched;
    }
    blockclip_detail::gather_sets(st, x.data(), rows, columns, unit, listed_rows ? list.data() : nullptr,
                                  listed_rows ? static_cast<std::int64_t>(list.size()) : 0);
    std::size_t next = 0;
    int wrong = 0;
    for (std::int64_t k = 0; k < rows && wrong < 5; ++k) {
        const bool on_list = next < list.size() && list[next] == k;
        next += on_list;
        if (!on_list) {
            if (!same_bits(st.counts[k], untouched) || !same_bits(st.sums[k], untouched) ||
                !same_bits(st.errors[k], untouched)) {
                ADD_FAILURE() << "row " << k << " is off the list and was written";
                ++wrong;
            }
            continue;
        }
        const Sum r = reference_sum(x, rows, columns, k, unit, levels[static_cast<std::size_t>(k)]);
        if (!same_bits(st.counts[k], r.count) || !same_bits(st.sums[k], r.high) || !same_bits(st.errors[k], r.low)) {
            ADD_FAILURE() << "row " << k << ": count " << st.counts[k] << ", sum " << st.sums[k] << " + "
                          << st.errors[k] << "; expected " << r.count << ", " << r.high << " + " << r.low;
            ++wrong;
        }
    }
}

// Shapes through each way: up to 8 rows, rows of at most 64 entries, more
// than 8192 rows (all in registers, four vectors of rows a step, the last
// rows in a vector filled in part);
// 9 to 8192 rows of more than 64 entries (column by column, pairs of rows
// and a last odd row); and the listed rows of short and of long rows.
const Shape shapes[] = {{1, 1},  {1, 100}, {3, 70},  {8, 200},   {13, 64}, {17, 5},   {8193, 3},
                        {9, 65}, {50, 100}, {301, 80}, {2, 300}, {1000, 70}, {64, 64},
                        {19, 7}, {8198, 2}};

// The levels to run: each the processor has, once.
std::vector<isa::Level> levels_here() {
    std::vector<isa::Level> levels;
    for (const isa::Level asked : {isa::Level::scalar, isa::Level::sse2, isa::Level::avx2, isa::Level::avx512}) {
        const isa::Level set = isa::choose_for_tests(asked);
        if (levels.empty() || levels.back() != set) levels.push_back(set);
    }
    isa::forget_choice_for_tests();
    return levels;
}

struct ForgetChoice {
    ~ForgetChoice() { isa::forget_choice_for_tests(); }
};

TEST(BlockclipRows, EveryPassGivesTheBitsOfOneCompensatedSumInColumnOrder) {
    const ForgetChoice forget;
    for (const isa::Level level : levels_here()) {
        isa::choose_for_tests(level);
        std::uint64_t seed = 1;
        for (const Shape& shape : shapes) {
            for (const double unit : {1.0, 0x1p-20}) {
                for (const bool listed : {false, true}) {
                    SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)) + ", " +
                                 std::to_string(shape.rows) + " x " + std::to_string(shape.columns) + ", unit " +
                                 std::to_string(unit) + (listed ? ", listed rows" : ", all rows"));
                    check_pass(shape, unit, listed, seed++);
                }
            }
        }
    }
}

// Entries from a generator of our own (the library's distributions differ
// between standard libraries): sums of four uniforms, every third problem
// rounded to quarters, so that rows share magnitudes and sets tie.
std::vector<double> seeded_entries(std::uint64_t& state, std::int64_t count, bool quarters) {
    const auto next = [&state] {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1p-53;
    };
    std::vector<double> x(static_cast<std::size_t>(count));
    for (double& v : x) {
        v = next() + next() + next() + next() - 2.0;
        if (quarters) v = std::round(v * 4) / 4;
    }
    return x;
}

struct Ball {
    std::int32_t rows, columns;
    double fraction;  // the radius, of the mixed norm
};

// The hash (FNV-1a) of the projections' bytes on seeded problems through
// the short rows' method (few rows and more than 2048, 1 to 16 entries)
// and the rounds (long rows, and 5 to 16 entries at radii above a fifth of
// the norm), unit weights and weights in [0.5, 2].
std::string projections_hash() {
    const Ball balls[] = {{3000, 3, 0.5},  {3000, 3, 0.9},   {5000, 1, 0.3},  {2500, 8, 0.1}, {600, 16, 0.15},
                          {1500, 4, 0.02}, {900, 2, 0.7},    {2000, 6, 0.5},  {300, 40, 0.3}, {40, 300, 0.6},
                          {200, 100, 0.01}, {4100, 12, 0.2}, {3, 2000, 0.9}};
    std::uint64_t state = 2024, hash = 0xcbf29ce484222325ULL;
    int problem = 0;
    for (const Ball& b : balls) {
        for (const bool weighted : {false, true}) {
            const std::int64_t elements = std::int64_t(b.rows) * b.columns;
            const std::vector<double> x = seeded_entries(state, elements, problem++ % 3 == 2);
            std::vector<double> w = seeded_entries(state, b.rows, false);
            for (double& v : w) v = weighted ? 1.25 + 0.375 * v : 1.0;
            double norm = 0;
            for (std::int64_t k = 0; k < b.rows; ++k) {
                double m = 0;
                for (std::int64_t j = 0; j < b.columns; ++j) m = std::max(m, std::fabs(x[k + b.rows * j]));
                norm += w[static_cast<std::size_t>(k)] * m;
            }
            std::vector<double> y(static_cast<std::size_t>(elements));
            if (!proj_mixed_ball(y.data(), b.fraction * norm, x.data(), w.data(), b.rows, b.columns)) return "no memory";
            for (const double v : y) {
                unsigned char bytes[sizeof v];
                std::memcpy(bytes, &v, sizeof v);
                for (const unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ULL;
            }
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

TEST(BlockclipBits, ProjectionsGiveThePinnedBitsAtEveryLevel) {
    const ForgetChoice forget;
    for (const isa::Level level : levels_here()) {
        isa::choose_for_tests(level);
        EXPECT_EQ(projections_hash(), "6bf203d8a3ba0ce7") << "level " << static_cast<int>(level);
    }
}

}  // namespace
