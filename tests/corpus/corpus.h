// SPDX-License-Identifier: BSD-3-Clause
// A fixed corpus of calls of every function: every call form, shapes with
// fewer pixels or channels than threads, no pixels at all, NaN, infinities,
// signed zeros, huge and subnormal values. Generated from a seed with our own
// generator, so every build and every platform sees the same inputs; run
// through each build, the outputs must agree bit for bit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace corpus {

struct Input {
    bool is_int = false;      // int32 instead of double
    std::vector<int> dims;
    std::vector<double> doubles;
    std::vector<std::int32_t> ints;
};

struct Call {
    std::string name;
    int nlhs = 1;
    std::vector<Input> inputs;
};

// A small deterministic generator (64-bit linear congruential, high bits).
class Numbers {
public:
    explicit Numbers(std::uint64_t seed) : state_(seed * 6364136223846793005ULL + 1) {}
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    // Uniform in [lo, hi), built exactly from integers.
    double uniform(double lo, double hi) { return lo + (hi - lo) * (next() / 2147483648.0); }
    // A value for data arrays: mostly ordinary, sometimes special.
    double value() {
        const std::uint32_t r = next() % 64;
        switch (r) {
            case 0: return std::numeric_limits<double>::quiet_NaN();
            case 1: return std::numeric_limits<double>::infinity();
            case 2: return -std::numeric_limits<double>::infinity();
            case 3: return 0.0;
            case 4: return -0.0;
            case 5: return 1e300;
            case 6: return -4.9e-320;
            default: return uniform(-3, 3);
        }
    }

private:
    std::uint64_t state_;
};

inline std::size_t count(const std::vector<int>& dims) {
    std::size_t n = 1;
    for (int d : dims) n *= static_cast<std::size_t>(d);
    return n;
}

class Builder {
public:
    explicit Builder(std::uint64_t seed, bool specials) : numbers_(seed), specials_(specials) {}

    Input doubles(const std::vector<int>& dims) {
        Input in;
        in.dims = dims;
        for (std::size_t k = 0; k < count(dims); ++k)
            in.doubles.push_back(specials_ ? numbers_.value() : numbers_.uniform(-3, 3));
        return in;
    }
    Input positive(const std::vector<int>& dims, bool with_zeros) {
        Input in;
        in.dims = dims;
        for (std::size_t k = 0; k < count(dims); ++k) {
            const double v = numbers_.uniform(0, 2);
            in.doubles.push_back(with_zeros && numbers_.next() % 5 == 0 ? 0.0 : v);
        }
        return in;
    }
    Input scalar(double v) {
        Input in;
        in.dims = {1, 1};
        in.doubles = {v};
        return in;
    }
    // Values drawn from a short list: ties, signed zeros and NaN by design.
    Input drawn(const std::vector<int>& dims, const std::vector<double>& from) {
        Input in;
        in.dims = dims;
        for (std::size_t k = 0; k < count(dims); ++k) in.doubles.push_back(from[numbers_.next() % from.size()]);
        return in;
    }
    Input indices(const std::vector<int>& dims, int limit) {
        Input in;
        in.is_int = true;
        in.dims = dims;
        for (std::size_t k = 0; k < count(dims); ++k)
            in.ints.push_back(limit > 0 ? static_cast<std::int32_t>(numbers_.next() % limit) : 0);
        return in;
    }

private:
    Numbers numbers_;
    bool specials_;
};

inline std::vector<Call> calls() {
    std::vector<Call> all;
    std::uint64_t seed = 1;
    auto add = [&](const std::string& name, int nlhs, std::vector<Input> inputs) {
        all.push_back(Call{name, nlhs, std::move(inputs)});
    };
    // Pixel grids: none, fewer than the threads, a few, many (split into blocks).
    const std::vector<std::vector<int>> grids = {{0}, {1}, {3}, {2, 3}, {3, 2, 2}, {1000}};
    for (bool specials : {false, true}) {
        for (int n : {0, 1, 2, 5, 33}) {
            for (const auto& grid : grids) {
                Builder b(seed++, specials);
                std::vector<int> ydims = {n};
                ydims.insert(ydims.end(), grid.begin(), grid.end());
                const int P = static_cast<int>(count(grid));
                const Input y = b.doubles(ydims);
                const Input t = b.doubles({1, P});
                const Input w = b.positive(ydims, true);
                const Input offsets = b.doubles(ydims);
                add("roundcone", 2, {y, t});
                add("ridgecone", 2, {y, t});
                add("supcone", 2, {y, t});
                add("supcone", 2, {y, t, w});
                add("crestpull", 1, {t, y});
                add("crestpull", 1, {t, y, w});
                add("peakcone", 2, {y, t, offsets});
            }
        }
        // Images M x N x C (x F): channels fewer than, equal to and more than the threads.
        const std::vector<std::vector<int>> images = {
            {1, 1}, {0, 3}, {3, 4}, {5, 3, 2}, {4, 4, 3, 2}, {1, 7, 3}, {6, 5, 7}, {40, 30, 4}};
        for (const auto& dims : images) {
            Builder b(seed++, specials);
            const int M = dims[0], N = dims[1];
            const int C = dims.size() > 2 ? dims[2] : 1;
            const int P = M * N;
            add("gridgrad", 1, {b.doubles(dims)});
            add("griddiv", 1, {b.doubles({2, C, M, N})});
            for (int K : {1, 3, 8}) {
                const Input x = b.doubles(dims);
                const Input w = b.positive({K, P}, true);
                const Input nbr = b.indices({K, P}, P);
                add("graphgrad", 1, {x, w, nbr});
                add("graphdiv", 1, {b.doubles({K, C, M, N}), w, nbr});
            }
        }
        // Matrices for the mixed-norm ball, radii inside and outside.
        const std::vector<std::vector<int>> matrices = {{1, 3}, {3, 4}, {0, 4}, {4, 0}, {20, 30}, {2, 3, 2}};
        for (const auto& dims : matrices) {
            for (double radius : {0.0, 0.5, 3.0, 1e6}) {
                Builder b(seed++, specials);
                add("blockclip", 1, {b.doubles(dims), b.scalar(radius), b.positive({dims[0], 1}, false)});
            }
        }
        // Factor stacks: thin, full, extra columns ignored, one slice, none.
        struct Stack {
            int M, N, k, cU, rS, cV, slices;
        };
        const Stack stacks[] = {{3, 3, 3, 3, 3, 3, 5}, {4, 2, 2, 3, 2, 2, 3}, {1, 5, 1, 1, 1, 1, 4},
                                {5, 1, 2, 2, 3, 2, 2}, {3, 3, 2, 2, 2, 2, 0}, {8, 6, 6, 7, 6, 6, 1},
                                // past the register blocks' edges, and deeper than one block of depth
                                {8, 8, 8, 8, 8, 8, 3}, {37, 35, 35, 36, 35, 35, 2}, {258, 257, 257, 257, 257, 257, 1}};
        for (const Stack& st : stacks) {
            Builder b(seed++, specials);
            add("dyadsum", 1, {b.doubles({st.M, st.cU, st.slices}), b.doubles({st.rS, st.slices}),
                               b.doubles({st.N, st.cV, st.slices})});
        }
    }
    // The queue scans on ties: few distinct values of both signs, both
    // zeros, equal keys with other weights, and NaN in values, weights and
    // scalars, so that any order of reading them other than the one fixed
    // order shows in the bits.
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        const std::vector<double> tied = {1, -1, 0.3, -0.3, 0.0, -0.0, 2, -2, 0.7};
        const std::vector<double> tied_weights = {1, 0.883, 1.243, 1.174, 2, -1};
        const std::vector<double> zeros = {0.0, -0.0, 0.0, -0.0, 1e-310, -1e-310};
        const std::vector<double> with_nan = {1, -1, 0.5, 0.0, -0.0, nan, inf, -inf};
        const std::vector<double> weights_with_nan = {1, 0.883, 0.0, -0.0, nan, 2, inf};
        struct Family {
            const std::vector<double>* values;
            const std::vector<double>* weights;
            const std::vector<double>* scalars;
        };
        const std::vector<double> tied_scalars = {-2, -1, -0.0, 0.0, 0.5, 1};
        // And the ends of the range: sums that overflow, squared weights
        // that overflow or underflow, infinite weights.
        const std::vector<double> extreme = {1.7e308, -1.7e308, 1e300, 1e-310, -1e-300, 3, -2, 0.0};
        const std::vector<double> extreme_weights = {1e200, 1e-200, 1e160, 1e-170, inf, 1, 0.0};
        const Family families[] = {{&tied, &tied_weights, &tied_scalars},
                                   {&zeros, &tied_weights, &zeros},
                                   {&with_nan, &weights_with_nan, &with_nan},
                                   {&extreme, &extreme_weights, &extreme}};
        for (const Family& f : families) {
            for (int n : {2, 3, 6, 9, 20, 40}) {
                Builder b(seed++, false);
                const int P = 300;
                const Input y = b.drawn({n, P}, *f.values);
                const Input t = b.drawn({1, P}, *f.scalars);
                const Input w = b.drawn({n, P}, *f.weights);
                // supcone refuses negative weights: it gets their
                // magnitudes (-0 and NaN kept), crestpull the signed ones.
                Input magnitudes = w;
                for (double& v : magnitudes.doubles) v = v < 0 ? -v : v;
                add("supcone", 2, {y, t});
                add("supcone", 2, {y, t, magnitudes});
                add("crestpull", 1, {t, y});
                add("crestpull", 1, {t, y, w});
                add("peakcone", 2, {y, t, w});
            }
        }
    }
    // A few calls that end with an error, whose messages must agree too.
    Builder b(seed++, false);
    add("roundcone", 1, {b.doubles({2, 3}), b.doubles({1, 3})});
    add("ridgecone", 2, {b.doubles({2, 3}), b.doubles({1, 4})});
    add("supcone", 2, {b.doubles({2, 3}), b.doubles({1, 3}), b.doubles({1, 5})});
    add("crestpull", 1, {b.doubles({1, 3}), b.doubles({2, 4})});
    add("griddiv", 1, {b.doubles({3, 1, 2, 2})});
    add("graphgrad", 1, {b.doubles({2, 2}), b.positive({1, 4}, false), b.indices({1, 3}, 3)});
    return all;
}

// Text form of doubles: the 64 bits in hex, so that files compare bit for bit.
// Every NaN is written as the one quiet NaN 7ff8000000000000: which NaN an
// operation on two NaNs returns depends on the order of its operands in the
// machine instruction, which compilers choose freely for commutative
// operations (and which IEEE arithmetic leaves open), so NaN payloads and
// signs are not part of what the builds must agree on.
inline std::string hex_bits(double v) {
    if (v != v) return "7ff8000000000000";
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(u));
    return text;
}

inline double from_hex_bits(const std::string& text) {
    const std::uint64_t u = std::strtoull(text.c_str(), nullptr, 16);
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

}  // namespace corpus
