// SPDX-License-Identifier: BSD-3-Clause
// Outputs that a gateway leaves to its driver (not zero-filled in the hosts
// that allow it) must have every element written by the driver. In the
// build with TOOLBOX_POISON_UNFILLED such outputs start as a NaN with a
// payload; every function is called here on shapes that reach the parts
// drivers write least often (last rows and columns, single pixels, inputs
// without frames, zero norms, zero weights), and no output element may
// still hold the payload. Elsewhere the test is skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "standin.h"

namespace {

using standin::Array;

// The payload of the poison NaN, whatever sign and quiet bit it carries now.
bool poisoned(double v) {
    std::uint64_t bits;
    // Copying the bytes gives the bit pattern without the undefined behaviour of reading a double
    // through an integer pointer.
    std::memcpy(&bits, &v, sizeof bits);
    // The mask keeps the low 51 bits, so sign, exponent and quiet bit drop out: 0x7ff80000deadbeef
    // and 0xfff00000deadbeef both match. A plain quiet NaN, 0x7ff8000000000000, leaves 0 and does
    // not, so a NaN that a driver computes itself is not mistaken for an unwritten element.
    return (bits & 0x0007ffffffffffffULL) == 0xdeadbeefULL;
}

// With zeros set nothing is drawn, so rng stays where it was and the inputs built after this one
// see different numbers than they would otherwise.
std::vector<double> values(std::size_t n, std::mt19937_64& rng, bool zeros = false) {
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::vector<double> v(n);
    for (double& e : v) e = zeros ? 0.0 : u(rng);
    return v;
}

// The product of the extents: {3, 4, 2, 0} gives 0, so such an array has no values, and an empty
// list gives 1.
std::size_t count(const std::vector<int>& dims) {
    std::size_t n = 1;
    for (int d : dims) n *= static_cast<std::size_t>(d);
    return n;
}

Array doubles(const std::vector<int>& dims, std::mt19937_64& rng, bool zeros = false) {
    return standin::make_doubles(dims, values(count(dims), rng, zeros));
}

// Nonnegative weights (supcone refuses negative ones).
Array weights(const std::vector<int>& dims, std::mt19937_64& rng, bool zeros = false) {
    std::vector<double> v = values(count(dims), rng, zeros);
    // Folding the sign keeps the magnitudes, at most 2; zeros stay zero.
    for (double& e : v) e = e < 0 ? -e : e;
    return standin::make_doubles(dims, v);
}

// K neighbours per pixel of an M x N image, each a valid index.
Array neighbours(int K, int M, int N, std::mt19937_64& rng) {
    // Indices count from 0 and both bounds are inclusive, so a 4 x 5 image draws from 0 to 19. The
    // range needs at least one pixel; a single-pixel image always yields 0.
    std::uniform_int_distribution<int> pick(0, M * N - 1);
    // The cast comes first so that the whole product is computed in std::size_t rather than int.
    std::vector<std::int32_t> v(static_cast<std::size_t>(K) * M * N);
    for (auto& e : v) e = pick(rng);
    return standin::make_int32({K, M * N}, v);
}

// One call to make. The inputs are a function, not arrays, so they are created when the test
// reaches the entry and draw from the generator it passes in.
struct Call {
    std::string name;
    int nlhs;
    std::function<std::vector<Array>(std::mt19937_64&)> inputs;
};

// The lambdas capture shapes and flags by value because they run after this function has returned.
// The order of the list decides which random numbers each call gets, so inserting an entry can
// change the inputs of those after it.
std::vector<Call> calls() {
    std::vector<Call> c;
    const std::vector<std::vector<int>> images = {{4, 5}, {1, 7}, {6, 1}, {1, 1}, {5, 4, 3},
                                                  {3, 4, 2, 2}, {3, 4, 2, 0}, {17, 9, 2}};
    for (const auto& dims : images) {
        c.push_back({"gridgrad", 1, [dims](std::mt19937_64& rng) {
                         std::vector<Array> in;
                         in.push_back(doubles(dims, rng));
                         return in;
                     }});
        std::vector<int> d = dims;
        // Missing trailing extents become 1, so that d[2] and d[3] can be read for each shape: {4,
        // 5} turns into {4, 5, 1, 1}.
        d.resize(4, 1);
        // The griddiv input is built without the fourth extent, so the shape with no frames would
        // not be empty there. It still goes to gridgrad and graphgrad.
        if (d[3] > 0) {
            c.push_back({"griddiv", 1, [d](std::mt19937_64& rng) {
                             std::vector<Array> in;
                             // The image extents come last here: {5, 4, 3} gives an input of {2,
                             // 3, 5, 4}.
                             in.push_back(doubles({2, d[2], d[0], d[1]}, rng));
                             return in;
                         }});
        }
        for (int K : {1, 3}) {
            c.push_back({"graphgrad", 1, [d, K](std::mt19937_64& rng) {
                             std::vector<Array> in;
                             in.push_back(doubles(d, rng));
                             // One column of K values per pixel, the same shape as the neighbour
                             // indices: {17, 9, 2} with K = 3 gives {3, 153}.
                             in.push_back(doubles({K, d[0] * d[1]}, rng));
                             in.push_back(neighbours(K, d[0], d[1], rng));
                             return in;
                         }});
            c.push_back({"graphdiv", 1, [d, K](std::mt19937_64& rng) {
                             std::vector<Array> in;
                             in.push_back(doubles({K, d[2], d[0], d[1]}, rng));
                             in.push_back(doubles({K, d[0] * d[1]}, rng));
                             in.push_back(neighbours(K, d[0], d[1], rng));
                             return in;
                         }});
        }
    }
    // The per-pixel functions, with zero vectors and zero weights among the
    // pixels.
    for (int n : {1, 3, 8, 20}) {
        // With zeros set, one whole input is zero: the first for roundcone and ridgecone, the
        // third for supcone, crestpull and peakcone.
        for (bool zeros : {false, true}) {
            const std::vector<int> y = {n, 6, 2};
            c.push_back({"roundcone", 2, [y, zeros](std::mt19937_64& rng) {
                             std::vector<Array> in;
                             in.push_back(doubles(y, rng, zeros));
                             in.push_back(doubles({6, 2}, rng));
                             return in;
                         }});
            c.push_back({"ridgecone", 2, [y, zeros](std::mt19937_64& rng) {
                             std::vector<Array> in;
                             in.push_back(doubles(y, rng, zeros));
                             in.push_back(doubles({6, 2}, rng));
                             return in;
                         }});
            c.push_back({"supcone", 2, [y, zeros](std::mt19937_64& rng) {
                             std::vector<Array> in;
                             in.push_back(doubles(y, rng));
                             in.push_back(doubles({6, 2}, rng));
                             in.push_back(weights(y, rng, zeros));
                             return in;
                         }});
            c.push_back({"crestpull", 1, [y, zeros](std::mt19937_64& rng) {
                             std::vector<Array> in;
                             in.push_back(doubles({6, 2}, rng));
                             in.push_back(doubles(y, rng));
                             in.push_back(doubles(y, rng, zeros));
                             return in;
                         }});
            c.push_back({"peakcone", 2, [y, zeros](std::mt19937_64& rng) {
                             std::vector<Array> in;
                             in.push_back(doubles(y, rng));
                             in.push_back(doubles({6, 2}, rng));
                             in.push_back(doubles(y, rng, zeros));
                             return in;
                         }});
        }
    }
    c.push_back({"blockclip", 1, [](std::mt19937_64& rng) {
                     std::vector<Array> in;
                     in.push_back(doubles({5, 7}, rng));
                     in.push_back(standin::make_scalar(0.5));
                     // One entry for each of the 5 rows, a zero among them.
                     in.push_back(standin::make_column({1, 0, 2, 1, 3}));
                     return in;
                 }});
    c.push_back({"dyadsum", 1, [](std::mt19937_64& rng) {
                     std::vector<Array> in;
                     in.push_back(doubles({4, 4, 2}, rng));
                     in.push_back(doubles({4, 2}, rng));
                     in.push_back(doubles({5, 4, 2}, rng));
                     return in;
                 }});
    return c;
}

TEST(UnfilledOutputs, EveryElementIsWrittenByTheDriver) {
#if !defined(TOOLBOX_POISON_UNFILLED)
    // The skip returns from the test body, so the code below is compiled in every build but runs
    // only in the poisoned one.
    GTEST_SKIP() << "only in the build whose unfilled outputs start as a poison pattern";
#endif
    std::mt19937_64 rng(11);
    for (const Call& call : calls()) {
        // Declared before the arrays and the result, so it is destroyed after them.
        const standin::Binary binary(standin::binary_path(call.name));
        const std::vector<Array> in = call.inputs(rng);
        // These are borrowed pointers; in owns the arrays and must outlive the call.
        std::vector<const mxArray*> args;
        for (const Array& a : in) args.push_back(a.get());
        const standin::CallResult r = binary.call(call.nlhs, args);
        // A failed call ends the whole test, whereas unwritten elements are reported per output
        // and the loop goes on.
        ASSERT_TRUE(r.ok) << call.name << ": " << r.error;
        for (std::size_t k = 0; k < r.outputs.size(); ++k) {
            const std::vector<double> out = standin::doubles_of(r.outputs[k].get());
            // An output without elements leaves this at 0 and passes.
            std::size_t left = 0;
            for (double v : out) left += poisoned(v) ? 1 : 0;
            EXPECT_EQ(left, 0u) << call.name << " output " << k << ": " << left << " of " << out.size()
                                << " elements never written";
        }
    }
}

}  // namespace
