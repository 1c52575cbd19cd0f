// SPDX-License-Identifier: BSD-3-Clause
// ridgecone: roundcone's values, bit for bit, with its pixel loop on threads;
// the same messages.
#include <gtest/gtest.h>

#include <cstring>

#include "../corpus/corpus.h"
#include "identifiers.h"
#include "standin.h"

namespace {

// The reasons of ridgecone's own messages.
const Reasons reasons = with_shared_reasons({
    {"This function takes 2 inputs", "inputCount"},
    {"This function gives 2 output", "outputCount"},
    {"The inputs are not compatible", "incompatibleInputs"},
});

class Ridgecone : public ::testing::Test {
protected:
    standin::Binary ridge{standin::binary_path("ridgecone")};
    standin::Binary round{standin::binary_path("roundcone")};
};

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    // Stricter than a comparison by value: NaN payloads and signs of zero count too. The sizes are
    // compared first so that memcmp stays within both buffers, and empty vectors skip it because
    // their data() may be null.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

TEST_F(Ridgecone, EqualsRoundconeBitForBit) {
    int compared = 0;
    for (const corpus::Call& c : corpus::calls()) {
        // The corpus holds calls for roundcone, which are replayed on both binaries; those asking
        // for another number of outputs are left out.
        if (c.name != "roundcone" || c.nlhs != 2) continue;
        auto y = standin::make_doubles(c.inputs[0].dims, c.inputs[0].doubles);
        auto s = standin::make_doubles(c.inputs[1].dims, c.inputs[1].doubles);
        const standin::CallResult a = ridge.call(2, {y.get(), s.get()});
        const standin::CallResult b = round.call(2, {y.get(), s.get()});
        // A call that roundcone refuses must be refused by ridgecone with the same text; there are
        // then no outputs to compare.
        ASSERT_EQ(a.ok, b.ok);
        ASSERT_EQ(a.error, b.error);
        if (!a.ok) continue;
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(standin::dims_of(a.outputs[k].get()), standin::dims_of(b.outputs[k].get()));
            EXPECT_TRUE(same_bits(standin::doubles_of(a.outputs[k].get()), standin::doubles_of(b.outputs[k].get())));
        }
        ++compared;
    }
    // Only successful calls are counted, so the test cannot pass on an empty selection or on
    // refusals alone.
    EXPECT_GT(compared, 50);
}

// Pixel (3, 4) with s = 0 has norm 5, so t = (0 + 5) / 2 = 2.5 and the vector is scaled by 2.5 /
// 5. The zero vector with s = -1 gives t = 0, and (1, 0) with s = 2 is already inside the cone and
// is kept. The second output is 3 x 1 although s is 1 x 3.
TEST_F(Ridgecone, WorkedExample) {
    auto y = standin::make_doubles({2, 3}, {3, 4, 0, 0, 1, 0});
    auto s = standin::make_doubles({1, 3}, {0, -1, 2});
    const standin::CallResult r = ridge.call(2, {y.get(), s.get()});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(standin::doubles_of(r.outputs[0].get()), (std::vector<double>{1.5, 2, 0, 0, 1, 0}));
    EXPECT_EQ(standin::dims_of(r.outputs[1].get()), (std::vector<int>{3, 1}));
    EXPECT_EQ(standin::doubles_of(r.outputs[1].get()), (std::vector<double>{2.5, 0, 2}));
}

TEST_F(Ridgecone, MessagesInTheirOrder) {
    auto y = standin::make_doubles({2, 1}, {3, 4});
    auto s = standin::make_scalar(0);
    auto complex_y = standin::make_array(standin::double_class, {2, 1}, true);
    auto single_s = standin::make_array(standin::single_class, {1, 1});
    auto two = standin::make_array(standin::double_class, {2, 1});
    struct Case {
        int nlhs;
        std::vector<const mxArray*> in;
        const char* message;
    };
    // Rows with several faults fix the order of the checks: the second also has a wrong output
    // count and a complex y, but the input count is reported. In the fifth, complex y is reported
    // before single s.
    const Case cases[] = {
        {2, {y.get()}, "This function takes 2 inputs"},
        {1, {complex_y.get(), s.get(), s.get()}, "This function takes 2 inputs"},
        {1, {y.get(), s.get()}, "This function gives 2 output"},
        {0, {y.get(), s.get()}, "This function gives 2 output"},
        {2, {complex_y.get(), single_s.get()}, "Complex values not supported"},
        {2, {y.get(), single_s.get()}, "The template type does not match the matrix typed"},
        {2, {y.get(), two.get()}, "The inputs are not compatible"},
    };
    for (const Case& c : cases) {
        const standin::CallResult r = ridge.call(c.nlhs, c.in);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.escaped);
        EXPECT_EQ(r.error, c.message);
        message_of(r, "ridgecone", reasons);
    }
}

}  // namespace
