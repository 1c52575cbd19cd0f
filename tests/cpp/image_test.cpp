// SPDX-License-Identifier: BSD-3-Clause
// Binding of host arrays to views, and the gateway steps every deliverable
// shares, run through the stand-in host's call helper.
#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <stdexcept>

#include "image/gateway.h"
#include "standin.h"

namespace {

using standin::Array;

// Binds `a` inside a host call and reports the call's outcome; `view` is
// what the binding left behind.
template <typename T>
standin::CallResult bind_in_call(const mxArray* a, MxImage<T>& view) {
    // The lambda ignores the call's own arguments, so the array reaches it by capture and the call
    // needs no inputs or outputs. Binding inside a host call turns a refusal into a CallResult the
    // test can inspect, and since `view` is held by reference, its state after a failed binding
    // stays visible too.
    return standin::call_entry(
        [&](int, mxArray**, int, const mxArray**) { view.super(a); }, 0, {});
}

// One host shape and the view expected from it: sizes are padded with ones to four, and strides[k]
// is the product of dims[0] to dims[k], the distance in elements between neighbours along
// dimension k + 1. The first dimension's step of 1 is not stored.
struct Layout {
    std::vector<int> host_dims;
    std::int32_t dims[4];
    std::int64_t strides[3];
};

TEST(Binding, SizesAndStridesFollowTheHostArray) {
    // For {2, 3, 4, 5} the strides are 2, 2 * 3 = 6 and 6 * 4 = 24. A first size of 0 makes every
    // stride 0.
    const Layout cases[] = {
        {{3, 4}, {3, 4, 1, 1}, {3, 12, 12}},
        {{1, 1}, {1, 1, 1, 1}, {1, 1, 1}},
        {{2, 3, 4, 5}, {2, 3, 4, 5}, {2, 6, 24}},
        {{0, 5}, {0, 5, 1, 1}, {0, 0, 0}},
        {{4, 1, 3}, {4, 1, 3, 1}, {4, 4, 12}},
        {{2, 3, 1, 1, 1}, {2, 3, 1, 1}, {2, 6, 6}},  // trailing ones are not dimensions
    };
    for (const Layout& c : cases) {
        Array a = standin::make_array(standin::double_class, c.host_dims);
        MxImage<double> v;
        ASSERT_TRUE(bind_in_call(a.get(), v).ok);
        // The view points into the host array's own storage; binding copies no elements.
        EXPECT_EQ(v.data, mxGetData(a.get()));
        for (int k = 0; k < 4; ++k) EXPECT_EQ(v.dims[k], c.dims[k]) << "dimension " << k;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(v.strides[k], c.strides[k]) << "stride " << k;
    }
}

TEST(Binding, LastElementOfAFourDimensionalArray) {
    Array a = standin::make_array(standin::double_class, {2, 3, 4, 5});
    MxImage<double> v;
    ASSERT_TRUE(bind_in_call(a.get(), v).ok);
    // The last zero-based index in each dimension gives 1 + 2 * 2 + 3 * 6 + 4 * 24 = 119, one less
    // than the 120 elements. pixels() leaves out the first size: 3 * 4 * 5 = 60.
    const std::int64_t at = 1 + 2 * v.strides[0] + 3 * v.strides[1] + 4 * v.strides[2];
    EXPECT_EQ(at, 119);
    EXPECT_EQ(v.numel(), 120);
    EXPECT_EQ(v.pixels(), 60);
}

TEST(Binding, Int32ViewsBindInt32Arrays) {
    Array a = standin::make_int32({2, 2}, {1, -2, 3, 4});
    MxImage<int> v;
    ASSERT_TRUE(bind_in_call(a.get(), v).ok);
    // Storage is column by column, so element 1 is the second row of the first column.
    EXPECT_EQ(v.data[1], -2);
}

// An array that must not bind, with the exact message expected; `bind_as_int` picks an int view
// instead of a double one.
struct Refusal {
    const char* what;
    int class_id;
    std::vector<int> dims;
    bool complex;
    bool bind_as_int;
    const char* message;
};

TEST(Binding, RefusalsAndTheirPrecedence) {
    const char* complex_msg = "Complex values not supported";
    const char* class_msg = "The template type does not match the matrix typed";
    const char* dims_msg = "The array cannot have more than 4 dimensions";
    // Several rows break more than one rule to fix the order of the checks: complex first, then
    // class, then number of dimensions. The complex 5-D single breaks all three and reports
    // complex; the 5-D int32 reports its class. The 5-D shapes end in 2 because trailing ones
    // would be dropped, and having no elements does not excuse the 6-D array.
    const Refusal cases[] = {
        {"complex double", standin::double_class, {2, 2}, true, false, complex_msg},
        {"complex int32 as double", standin::int32_class, {2, 2}, true, false, complex_msg},
        {"complex 5-D single", standin::single_class, {1, 1, 1, 1, 2}, true, false, complex_msg},
        {"int32 as double", standin::int32_class, {2, 2}, false, false, class_msg},
        {"single as double", standin::single_class, {2, 2}, false, false, class_msg},
        {"logical as double", standin::logical_class, {2, 2}, false, false, class_msg},
        {"char as double", standin::char_class, {1, 3}, false, false, class_msg},
        {"uint8 as double", standin::uint8_class, {1, 3}, false, false, class_msg},
        {"double as int", standin::double_class, {2, 2}, false, true, class_msg},
        {"int64 as int", standin::int64_class, {2, 2}, false, true, class_msg},
        {"5-D int32 as double", standin::int32_class, {1, 1, 1, 1, 2}, false, false, class_msg},
        {"5-D double", standin::double_class, {1, 1, 1, 1, 2}, false, false, dims_msg},
        {"6-D empty double", standin::double_class, {2, 0, 1, 1, 1, 3}, false, false, dims_msg},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        Array a = standin::make_array(c.class_id, c.dims, c.complex);
        standin::CallResult r;
        if (c.bind_as_int) {
            MxImage<int> v;
            r = bind_in_call(a.get(), v);
            EXPECT_EQ(v.data, nullptr);
            EXPECT_EQ(v.dims[0], 0);
        } else {
            MxImage<double> v;
            r = bind_in_call(a.get(), v);
            // A refused array leaves the view empty.
            EXPECT_EQ(v.data, nullptr);
            for (int k = 0; k < 4; ++k) EXPECT_EQ(v.dims[k], 0);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(v.strides[k], 0);
        }
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.escaped);
        EXPECT_EQ(r.error, c.message);
        // rfind from position 0 can match only at the start, so this tests the prefix and leaves
        // the reason open.
        EXPECT_EQ(r.identifier.rfind("epitoolbox:", 0), 0u) << r.identifier;
    }
}

TEST(Binding, SparseArraysAreRefused) {
    Array a = standin::make_sparse(3, 3, {1.0, 2.0});
    MxImage<double> v;
    const standin::CallResult r = bind_in_call(a.get(), v);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Sparse arrays are not supported");
    // As with the other refusals, the view must hold no data pointer after the failure.
    EXPECT_EQ(v.data, nullptr);
}

TEST(Gateway, CreatedOutputIsZeroFilledStoredAndBound) {
    std::vector<double> seen;
    const standin::CallResult r = standin::call_entry(
        [&](int, mxArray* plhs[], int, const mxArray**) {
            MxImage<double> out = gateway::create_output(plhs, 0, 2, 3, 1, 1);
            // The elements are copied out while the call is still running, so the zeros compared
            // below are those present right after creation.
            seen.assign(out.data, out.data + out.numel());
            EXPECT_EQ(mxGetData(plhs[0]), out.data);
        },
        1, {});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.outputs.size(), 1u);
    // The output was asked for as 2 x 3 x 1 x 1, and the host reports it without the trailing
    // ones.
    EXPECT_EQ(standin::dims_of(r.outputs[0].get()), (std::vector<int>{2, 3}));
    EXPECT_EQ(seen, std::vector<double>(6, 0.0));
}

TEST(Gateway, FailedCreationEndsTheCall) {
    bool went_on = false;
    // The failure must be armed before the call so that create_output is the creation that meets
    // it.
    standin::fail_next_creation();
    const standin::CallResult r = standin::call_entry(
        [&](int, mxArray* plhs[], int, const mxArray**) {
            gateway::create_output(plhs, 0, 2, 2, 1, 1);
            // Reached only if create_output returns after the failure, which would let a gateway
            // write to an output that does not exist.
            went_on = true;
        },
        1, {});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.escaped);
    EXPECT_EQ(r.error, "Out of memory");
    EXPECT_FALSE(went_on);
}

TEST(Gateway, DriverExceptionsBecomeOneHostError) {
    struct Case {
        std::function<void()> driver;
        const char* message;
        const char* identifier;
    };
    // Running out of memory keeps its own message, while anything else becomes one general error:
    // the text "too long" is not passed on. The thrown int does not derive from std::exception, so
    // a handler for that type alone would miss it.
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, "Out of memory", "epitoolbox:toolbox:outOfMemory"},
        {[] { throw std::length_error("too long"); }, "The computation failed",
         "epitoolbox:toolbox:computationFailed"},
        {[] { throw 42; }, "The computation failed", "epitoolbox:toolbox:computationFailed"},
    };
    for (const Case& c : cases) {
        const standin::CallResult r = standin::call_entry(
            [&](int, mxArray**, int, const mxArray**) { gateway::run(c.driver); }, 0, {});
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.escaped);
        EXPECT_EQ(r.error, c.message);
        EXPECT_EQ(r.identifier, c.identifier);
    }
}

// A condition that holds lets the call go on, and the first that fails ends it, so `reached` stops
// at 1 and only the second message appears.
TEST(Gateway, RequireEndsTheCallWithItsMessageOnly) {
    int reached = 0;
    const standin::CallResult r = standin::call_entry(
        [&](int, mxArray**, int, const mxArray**) {
            gateway::require(true, "hidden", "not shown");
            ++reached;
            gateway::require(false, "shownReason", "shown");
            ++reached;
        },
        0, {});
    EXPECT_EQ(r.error, "shown");
    EXPECT_EQ(r.identifier, "epitoolbox:toolbox:shownReason");
    EXPECT_EQ(reached, 1);
}

}  // namespace

namespace {

// Sizes at the int limit check the products for overflow. Three of them multiply to about 2^93,
// beyond 64 bits, so pixels() gives INT64_MAX, yet a zero size still makes numel() 0. One double
// is enough storage because no element is read.
TEST(Binding, EmptyArraysWithHugeSizesCountNoElements) {
    const int big = 2147483647;
    double storage = 0;
    const Image<double> v = image_view(&storage, 0, big, big, big);
    EXPECT_EQ(v.numel(), 0);
    EXPECT_EQ(v.pixels(), INT64_MAX);  // more than any real array holds
    const Image<double> w = image_view(&storage, big, big, big, 0);
    EXPECT_EQ(w.pixels(), 0);
    EXPECT_EQ(w.numel(), 0);
    // This stride is just under 2^62, which fits in 64 bits only if the sizes are widened before
    // they are multiplied.
    EXPECT_EQ(w.strides[1], std::int64_t(big) * big);
}

}  // namespace
