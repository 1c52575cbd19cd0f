// SPDX-License-Identifier: BSD-3-Clause
#include "call.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "source.h"

namespace fuzz {
namespace {

// Inputs stay this small so that every execution is quick; larger sizes
// appear only beside a size of 0.
constexpr std::int64_t element_cap = 1024;

// draw_call picks an entry with src.below(12), so that bound must change together with the length
// of this list.
const int every_class[] = {
    standin::double_class, standin::single_class, standin::int32_class, standin::logical_class,
    standin::char_class,   standin::int8_class,   standin::uint8_class, standin::int16_class,
    standin::uint16_class, standin::uint32_class, standin::int64_class, standin::uint64_class,
};

// The element count, held near 2^90 when larger (six sizes below 2^31 can
// multiply past 128 bits).
__int128 product(const Dims& d) {
    // Zeros are looked for first because the loop below stops multiplying once past the ceiling:
    // after three sizes of 2^31-1 (about 2^93) a later 0 would go unseen.
    for (int s : d)
        if (s == 0) return 0;
    const __int128 ceiling = __int128(1) << 90;
    __int128 n = 1;
    // The test comes before the multiplication, so the result stays below 2^90 * 2^31 = 2^121 and
    // fits. No sizes at all give 1.
    for (int s : d) n = n > ceiling ? n : n * s;
    return n;
}

// Zero to six sizes, unrelated to those of the other inputs; an empty list is a valid result that
// jitter, cap and build each handle.
Dims random_dims(Source& src) {
    Dims d(src.below(7));
    for (int& s : d) s = src.size();
    return d;
}

// Now and then a size one off, one or two more dimensions, or the same
// elements as one column.
void jitter(Source& src, Dims& d) {
    if (!src.rarely(40)) return;
    // The bound of 1 keeps the draw valid for an empty list; the cases that use the position test
    // for emptiness themselves.
    const int at = src.below(d.empty() ? 1 : static_cast<int>(d.size()));
    switch (src.below(5)) {
        case 0:
            if (!d.empty() && d[at] < 2147483647) ++d[at];
            break;
        case 1:
            if (!d.empty() && d[at] > 0) --d[at];
            break;
        case 2:
            d.push_back(src.size());
            break;
        case 3:
            d.push_back(src.size());
            d.push_back(src.size());
            break;
        default:
            // The product must fit an int to become one size: {3, 4, 5} turns into {60, 1}, an
            // empty list into {1, 1}.
            if (product(d) <= 2147483647) d = {static_cast<int>(product(d)), 1};
            break;
    }
}

// Too many elements: the smallest size becomes 0, so that the large ones
// stay and the array holds nothing (say 0 x 2^31-1 x 2^31-1 x 2^31-1).
void cap(Dims& d) {
    // An empty list counts as 1 element and returns here, so there is always a size to set to 0
    // below. {3, 2000, 1} holds 6000 elements and becomes {3, 2000, 0}.
    if (product(d) <= element_cap) return;
    std::size_t smallest = 0;
    for (std::size_t k = 1; k < d.size(); ++k)
        if (d[k] < d[smallest]) smallest = k;
    d[smallest] = 0;
}

// Expects sizes that went through cap, which bounds the fill loops. Only doubles and int32
// elements are drawn; arrays of other classes stay as make_array gives them.
standin::Array build(Source& src, int class_id, bool complex, bool sparse, const Dims& d,
                     std::int64_t index_limit) {
    if (sparse) {
        const int m = d.empty() ? 1 : d[0];
        // The host keeps a column index per column: no more columns than elements.
        const int n = d.size() < 2 || d[1] > element_cap ? 1 : d[1];
        // At most 4 stored values, and never more than the matrix has elements: 1 x 2 gets 2, 0 x
        // 5 gets none.
        std::vector<double> values(static_cast<std::size_t>(std::min<std::int64_t>(
            std::int64_t(m) * n, 4)));
        for (double& v : values) v = src.value();
        return standin::make_sparse(m, n, values);
    }
    standin::Array a = standin::make_array(class_id, d, complex);
    const std::size_t count = static_cast<std::size_t>(product(standin::dims_of(a.get())));
    const bool constant = src.below(4) == 3;  // ties everywhere
    if (class_id == standin::double_class) {
        auto* v = static_cast<double*>(mxGetData(a.get()));
        const double first = src.value();
        // A constant array takes a single value from the source, since the draw is skipped for its
        // later elements.
        for (std::size_t e = 0; e < count; ++e) v[e] = constant || e == 0 ? first : src.value();
    } else if (class_id == standin::int32_class) {
        auto* v = static_cast<std::int32_t*>(mxGetData(a.get()));
        for (std::size_t e = 0; e < count; ++e) v[e] = src.index(index_limit);
    }
    return a;
}

}  // namespace

// The pointers are borrowed from inputs, in the same order, and must not outlive them.
Inputs Call::handles() const {
    Inputs in;
    for (const auto& a : inputs) in.push_back(a.get());
    return in;
}

// Every draw takes from the same source in turn, so moving or adding one changes the call that the
// same bytes stand for.
Call draw_call(const Contract& contract, Source& src) {
    Call call;
    const int nrhs = src.rarely(24) ? src.below(7)
                                    : contract.input_counts[src.below(
                                          static_cast<int>(contract.input_counts.size()))];
    call.nlhs = src.rarely(24) ? src.below(5)
                               : contract.output_counts[src.below(
                                     static_cast<int>(contract.output_counts.size()))];
    const bool related = !src.rarely(32);
    // An unrelated call gets an empty plan, which sends each input to random_dims below.
    const Plan plan = related ? contract.relate(src) : Plan{};
    const std::int64_t index_limit = related ? plan.index_limit : src.size();
    call.fail_creation = src.rarely(4);
    for (int k = 0; k < nrhs; ++k) {
        // The count may differ from the contract's: inputs past its list are taken as values with
        // random sizes, and plan entries past nrhs go unused.
        const Kind kind = k < static_cast<int>(contract.inputs.size()) ? contract.inputs[k]
                                                                        : Kind::values;
        Dims d = k < static_cast<int>(plan.dims.size()) ? plan.dims[k] : random_dims(src);
        jitter(src, d);
        // Capping comes after jitter, which can add dimensions or enlarge a size.
        cap(d);
        int class_id = kind == Kind::indices ? standin::int32_class : standin::double_class;
        if (src.rarely(20)) class_id = every_class[src.below(12)];
        const bool complex = class_id != standin::logical_class &&
                             class_id != standin::char_class && src.rarely(6);
        // build passes on only two sizes and real values for a sparse matrix, hence the limits on
        // class, complexity and dimensions.
        const bool sparse = !complex && class_id == standin::double_class && d.size() <= 2 &&
                            src.rarely(6);
        call.inputs.push_back(build(src, class_id, complex, sparse, d, index_limit));
    }
    return call;
}

std::string describe(const Call& call) {
    std::ostringstream out;
    out << "nlhs " << call.nlhs << ", " << call.inputs.size() << " inputs"
        << (call.fail_creation ? ", first output creation failing" : "") << "\n";
    for (const auto& a : call.inputs) {
        out << "  class " << standin::class_of(a.get()) << (mxIsComplex(a.get()) ? " complex" : "")
            << (mxIsSparse(a.get()) ? " sparse" : "") << ", sizes";
        for (int s : standin::dims_of(a.get())) out << " " << s;
        if (standin::class_of(a.get()) == standin::double_class && !mxIsSparse(a.get())) {
            const auto v = standin::doubles_of(a.get());
            out << ", values";
            // Sixteen values print in full; from the seventeenth on the dots stand for the rest.
            for (std::size_t e = 0; e < v.size() && e < 16; ++e) out << " " << v[e];
            if (v.size() > 16) out << " ...";
        } else if (standin::class_of(a.get()) == standin::int32_class) {
            const auto* q = static_cast<const std::int32_t*>(mxGetData(a.get()));
            const auto n = static_cast<std::size_t>(product(standin::dims_of(a.get())));
            out << ", values";
            for (std::size_t e = 0; e < n && e < 16; ++e) out << " " << q[e];
            if (n > 16) out << " ...";
        }
        out << "\n";
    }
    return out.str();
}

}  // namespace fuzz
