// SPDX-License-Identifier: BSD-3-Clause
// Every deliverable, through the stand-in host, on calls it rejects although
// their outputs would be huge: each ends with the message of the check that
// rejects it, under that message's identifier, having asked the host for no
// array at all. Made in the other order, such a call would first claim (and
// zero) gigabytes, or report "Out of memory" in place of the caller's
// mistake. A call that is accepted asks for exactly its outputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "standin.h"

namespace {

using standin::Array;
using Arrays = std::vector<Array>;

constexpr int big = 2147483647;  // the largest size a host array has
constexpr int many = 1 << 24;    // elements of an input as large as the output it gives

Array doubles(const std::vector<int>& dims) { return standin::make_array(standin::double_class, dims); }
Array ints(const std::vector<int>& dims) { return standin::make_array(standin::int32_class, dims); }
Array one(double v) { return standin::make_scalar(v); }

// A copy of `a` (all zeros) with element i set to v, written in place.
Array with(Array a, std::size_t i, double v) {
    if (standin::class_of(a.get()) == standin::int32_class)
        reinterpret_cast<std::int32_t*>(mxGetData(a.get()))[i] = static_cast<std::int32_t>(v);
    else
        mxGetPr(a.get())[i] = v;
    return a;
}

struct Rejection {
    const char* name;
    const char* what;  // the caller's mistake
    int nlhs;
    std::function<Arrays()> inputs;
    const char* reason;  // epitoolbox:<name>:<reason>
    const char* message;
};

void PrintTo(const Rejection& r, std::ostream* os) { *os << r.name << ": " << r.what; }

const char* const incompatible = "The inputs are not compatible";

// An empty y of 2^31 - 1 pixels, a scalar level (and empty offsets).
Arrays empty_cone(bool offsets) {
    Arrays a;
    a.push_back(doubles({0, big}));
    a.push_back(one(0));
    if (offsets) a.push_back(doubles({0, 0}));
    return a;
}

const Rejection rejections[] = {
    // The pixel grid of y is 0 x (2^31 - 1): an empty input whose level
    // output would hold 2^31 - 1 doubles.
    {"roundcone", "s of one element for 2^31-1 pixels", 2, [] { return empty_cone(false); },
     "incompatibleInputs", incompatible},
    {"ridgecone", "s of one element for 2^31-1 pixels", 2, [] { return empty_cone(false); },
     "incompatibleInputs", incompatible},
    {"peakcone", "t of one element for 2^31-1 pixels", 2, [] { return empty_cone(true); },
     "incompatibleInputs", incompatible},
    // The outputs of supcone and crestpull are as large as their inputs y
    // and t: 2^24 pixels here.
    {"supcone", "weights of the wrong first size", 2,
     [] {
         Arrays a;
         a.push_back(doubles({0, many}));
         a.push_back(doubles({many, 1}));
         a.push_back(doubles({3, 0}));
         return a;
     },
     "incompatibleWeights", "The weights are not compatible"},
    {"supcone", "complex weights", 2,
     [] {
         Arrays a;
         a.push_back(doubles({1, many}));
         a.push_back(doubles({many, 1}));
         a.push_back(standin::make_array(standin::double_class, {1, 4}, true));
         return a;
     },
     "complexInput", "Complex values not supported"},
    {"supcone", "a negative weight, the last one", 2,
     [] {
         Arrays a;
         a.push_back(doubles({1, many}));
         a.push_back(doubles({many, 1}));
         a.push_back(with(doubles({1, many}), many - 1, -1e-300));
         return a;
     },
     "negativeWeights", "The weights must be nonnegative numbers"},
    {"crestpull", "weights of the wrong first size", 1,
     [] {
         Arrays a;
         a.push_back(doubles({many, 1}));
         a.push_back(doubles({0, many}));
         a.push_back(doubles({3, 0}));
         return a;
     },
     "incompatibleInputs", incompatible},
    {"crestpull", "int32 weights", 1,
     [] {
         Arrays a;
         a.push_back(doubles({many, 1}));
         a.push_back(doubles({0, many}));
         a.push_back(ints({0, many}));
         return a;
     },
     "classMismatch", "The template type does not match the matrix typed"},
    // blockclip's output is shaped like x.
    {"blockclip", "one weight for 2^24 rows", 1,
     [] {
         Arrays a;
         a.push_back(doubles({many, 1}));
         a.push_back(one(1));
         a.push_back(one(1));
         return a;
     },
     "shortWeights", "The weights must have at least one element per row"},
    // gridgrad's output is twice its input.
    {"gridgrad", "a single-precision image", 1,
     [] {
         Arrays a;
         a.push_back(standin::make_array(standin::single_class, {1, many}));
         return a;
     },
     "classMismatch", "The template type does not match the matrix typed"},
    // An empty field of 0 bands whose image would hold 2^93 doubles.
    {"griddiv", "a field of 0 bands", 1,
     [] {
         Arrays a;
         a.push_back(doubles({0, big, big, big}));
         return a;
     },
     "bandCount", "The function expects 2 bands."},
    // 2^31 - 1 neighbours for each of 2^20 channels of one pixel: 2^51
    // differences.
    {"graphgrad", "lists for no pixel", 1,
     [] {
         Arrays a;
         a.push_back(doubles({1, 1, 1 << 20}));
         a.push_back(doubles({0, 0}));
         a.push_back(ints({big, 0}));
         return a;
     },
     "incompatibleInputs", incompatible},
    {"graphgrad", "an index past the last pixel", 1,
     [] {
         Arrays a;
         a.push_back(doubles({1, 1, 1 << 20}));
         a.push_back(doubles({1 << 20, 1}));
         a.push_back(with(ints({1 << 20, 1}), (1 << 20) - 1, 1));
         return a;
     },
     "neighbourIndex", "The neighbour indices must lie between 0 and M*N-1"},
    // An empty field of 0 neighbours whose image would hold 2^93 doubles.
    {"graphdiv", "lists for no pixel", 1,
     [] {
         Arrays a;
         a.push_back(doubles({0, big, big, big}));
         a.push_back(doubles({0, 0}));
         a.push_back(ints({0, 0}));
         return a;
     },
     "incompatibleInputs", incompatible},
    {"graphdiv", "an index past the last pixel", 1,
     [] {
         Arrays a;
         a.push_back(doubles({1, 1 << 22, 1, 2}));
         a.push_back(doubles({1, 2}));
         a.push_back(with(ints({1, 2}), 1, 2));
         return a;
     },
     "neighbourIndex", "The neighbour indices must lie between 0 and M*N-1"},
    // A 2^31-1 x 1 product from an empty U.
    {"dyadsum", "an int32 V", 1,
     [] {
         Arrays a;
         a.push_back(doubles({big, 0}));
         a.push_back(one(1));
         a.push_back(ints({1, 1}));
         return a;
     },
     "classMismatch", "The template type does not match the matrix typed"},
};

class RejectedCall : public ::testing::TestWithParam<Rejection> {};

TEST_P(RejectedCall, EndsWithItsMessageBeforeAnyOutputIsCreated) {
    const Rejection& r = GetParam();
    const Arrays inputs = r.inputs();
    std::vector<const mxArray*> in;
    for (const Array& a : inputs) in.push_back(a.get());
    const standin::Binary binary(standin::binary_path(r.name));
    const standin::CallResult result = binary.call(r.nlhs, in);
    ASSERT_FALSE(result.escaped);
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.error, r.message);
    EXPECT_EQ(result.identifier, std::string("epitoolbox:") + r.name + ":" + r.reason);
    EXPECT_EQ(result.created, 0) << "arrays asked of the host before the call was rejected";
    EXPECT_TRUE(result.printed.empty()) << result.printed;
}

INSTANTIATE_TEST_SUITE_P(EveryFunction, RejectedCall, ::testing::ValuesIn(rejections));

// Small calls that succeed ask the host for their outputs, one array each:
// the count the rejected calls are held to is a count of real creations.
struct Accepted {
    const char* name;
    int nlhs;
    std::function<Arrays()> inputs;
};

const Accepted accepted[] = {
    {"roundcone", 2, [] { Arrays a; a.push_back(doubles({2, 3})); a.push_back(doubles({3, 1})); return a; }},
    {"ridgecone", 2, [] { Arrays a; a.push_back(doubles({2, 3})); a.push_back(doubles({3, 1})); return a; }},
    {"supcone", 2,
     [] { Arrays a; a.push_back(doubles({2, 3})); a.push_back(doubles({3, 1})); a.push_back(doubles({2, 3})); return a; }},
    {"crestpull", 1,
     [] { Arrays a; a.push_back(doubles({3, 1})); a.push_back(doubles({2, 3})); a.push_back(doubles({2, 3})); return a; }},
    {"peakcone", 2,
     [] { Arrays a; a.push_back(doubles({2, 3})); a.push_back(doubles({3, 1})); a.push_back(doubles({2, 3})); return a; }},
    {"blockclip", 1, [] { Arrays a; a.push_back(doubles({2, 3})); a.push_back(one(1)); a.push_back(doubles({2, 1})); return a; }},
    {"gridgrad", 1, [] { Arrays a; a.push_back(doubles({2, 3})); return a; }},
    {"griddiv", 1, [] { Arrays a; a.push_back(doubles({2, 1, 2, 3})); return a; }},
    {"graphgrad", 1, [] { Arrays a; a.push_back(doubles({1, 2})); a.push_back(doubles({1, 2})); a.push_back(ints({1, 2})); return a; }},
    {"graphdiv", 1, [] { Arrays a; a.push_back(doubles({1, 1, 1, 2})); a.push_back(doubles({1, 2})); a.push_back(ints({1, 2})); return a; }},
    {"dyadsum", 1, [] { Arrays a; a.push_back(doubles({2, 2})); a.push_back(doubles({2, 1})); a.push_back(doubles({3, 2})); return a; }},
};

TEST(AcceptedCall, AsksForItsOutputsOnly) {
    for (const Accepted& c : accepted) {
        const Arrays inputs = c.inputs();
        std::vector<const mxArray*> in;
        for (const Array& a : inputs) in.push_back(a.get());
        const standin::Binary binary(standin::binary_path(c.name));
        const standin::CallResult result = binary.call(c.nlhs, in);
        ASSERT_TRUE(result.ok) << c.name << ": " << result.error;
        EXPECT_EQ(result.created, c.nlhs) << c.name;
    }
}

}  // namespace
