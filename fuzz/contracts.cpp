// SPDX-License-Identifier: BSD-3-Clause
// The contract of every gateway, as its documentation and its tests state it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "contract.h"
#include "source.h"

namespace fuzz {
namespace {

// Products of up to six sizes below 2^31 do not fit 64 bits; the checks below
// form them in 128.
using Wide = __int128;

const char* const complex_message = "Complex values not supported";
const char* const class_message = "The template type does not match the matrix typed";
const char* const sparse_message = "Sparse arrays are not supported";
const char* const dimensions_message = "The array cannot have more than 4 dimensions";
const char* const out_of_memory = "Out of memory";
const char* const incompatible = "The inputs are not compatible";

// The four sizes a view of `a` has: the host's, then 1 for those it lacks.
struct View {
    std::int64_t d[4] = {1, 1, 1, 1};
    explicit View(const mxArray* a) {
        const Dims h = standin::dims_of(a);
        for (std::size_t k = 0; k < 4 && k < h.size(); ++k) d[k] = h[k];
    }
    Wide pixels() const { return Wide(d[1]) * d[2] * d[3]; }
    Wide count() const { return Wide(d[0]) * pixels(); }
    int operator[](int k) const { return static_cast<int>(d[k]); }
};

// The product of sizes, held near 2^90 when larger (six sizes below 2^31
// can multiply past 128 bits; only arrays without elements have such sizes).
Wide product(const Dims& d) {
    for (int s : d)
        if (s == 0) return 0;
    const Wide ceiling = Wide(1) << 90;
    Wide n = 1;
    for (int s : d) n = n > ceiling ? n : n * s;
    return n;
}

// Every element of the host array, also beyond a fourth dimension.
Wide element_count(const mxArray* a) { return product(standin::dims_of(a)); }

// Columns as a matrix reader sees them: the product of all sizes after the first.
Wide columns(const Dims& d) { return product(Dims(d.begin() + 1, d.end())); }

const double* doubles(const mxArray* a) { return static_cast<const double*>(mxGetData(a)); }

// Shapes holding the product of `factors`: the factors themselves, or the
// product as a column or a row, or behind a leading size of 1.
Dims holding(Source& src, const Dims& factors) {
    const Wide n = product(factors);
    const bool fits = n <= 2147483647;
    switch (src.below(5)) {
        case 1:
            if (fits) return {static_cast<int>(n), 1};
            break;
        case 2:
            if (fits) return {1, static_cast<int>(n)};
            break;
        case 3: {
            Dims d{1};
            d.insert(d.end(), factors.begin(), factors.end());
            return d;
        }
        default:
            break;
    }
    return factors;
}

// Weights or offsets for the vectors of y = (n, d1, d2, d3): y's own shape,
// the same count as one column, or windows read with a first size above or
// below n.
Dims windows(Source& src, int n, int d1, int d2, int d3) {
    const Wide nd1 = Wide(n) * d1;
    switch (src.below(6)) {
        case 1:
            return holding(src, {n, d1, d2, d3});
        case 2:
            if (nd1 <= 2147483647) return {static_cast<int>(nd1), d2, d3};
            break;
        case 3:
            return {1, n, d1, d2, d3};
        default:
            break;
    }
    return {n, d1, d2, d3};
}

// Mostly 1: a frame or slice count that is usually absent.
int mostly_one(Source& src) { return src.rarely(48) ? src.size() : 1; }

// The sizes of a two-dimensional pixel plane, as a size of an index list.
int plane(Source& src, int M, int N) {
    const Wide P = Wide(M) * N;
    return P <= 2147483647 ? static_cast<int>(P) : src.size();
}

// A count near k: k itself mostly, or one off, or any size.
int near(Source& src, int k, int full) {
    switch (src.below(8)) {
        case 5: return k < 2147483647 ? k + 1 : k;
        case 6: return k > 0 ? k - 1 : 0;
        case 7: return src.rarely(128) ? src.size() : full;
        default: return k;
    }
}

Sizes normal(const Sizes& d) { return host_sizes(d); }

// roundcone, ridgecone: [x, t] = f(y, s).

std::vector<Sizes> cone_outputs(const Inputs& in) {
    const View y(in[0]);
    return {normal({y[0], y[1], y[2], y[3]}), normal({y[1], y[2], y[3], 1})};
}

bool cone_accepts(const Inputs& in) { return View(in[0]).pixels() == View(in[1]).count(); }

Plan cone_plan(Source& src) {
    const int n = src.size(), d1 = src.size(), d2 = src.size(), d3 = mostly_one(src);
    return {{{n, d1, d2, d3}, holding(src, {d1, d2, d3})}};
}

// supcone: [x, tau] = supcone(y, t) or supcone(y, t, w).

bool windows_fit(const View& y, const View& w) {
    return w.count() == y.count() && w[0] <= y[0];
}

bool supcone_accepts(const Inputs& in) {
    const View y(in[0]), t(in[1]);
    if (y.pixels() != t.count()) return false;
    return in.size() == 2 || windows_fit(y, View(in[2]));
}

Plan weighted_plan(Source& src) {
    const int n = src.size(), d1 = src.size(), d2 = src.size(), d3 = mostly_one(src);
    return {{{n, d1, d2, d3}, holding(src, {d1, d2, d3}), windows(src, n, d1, d2, d3)}};
}

// crestpull: tau = crestpull(t, y) or crestpull(t, y, w); tau is shaped like t.

std::vector<Sizes> crestpull_outputs(const Inputs& in) {
    const View t(in[0]);
    return {normal({t[0], t[1], t[2], t[3]})};
}

bool crestpull_accepts(const Inputs& in) {
    const View t(in[0]), y(in[1]);
    if (y.pixels() != t.count()) return false;
    return in.size() == 2 || windows_fit(y, View(in[2]));
}

Plan crestpull_plan(Source& src) {
    const int n = src.size(), d1 = src.size(), d2 = src.size(), d3 = mostly_one(src);
    Dims y = src.below(4) == 3 ? holding(src, {d1, d2, d3}) : Dims{d1, d2, d3};
    y.insert(y.begin(), n);
    return {{holding(src, {d1, d2, d3}), y, windows(src, n, d1, d2, d3)}};
}

// peakcone: [x, tau] = peakcone(y, t, w).

bool peakcone_accepts(const Inputs& in) {
    const View y(in[0]), t(in[1]), w(in[2]);
    return y.pixels() == t.count() && windows_fit(y, w);
}

// gridgrad: g = gridgrad(x), g of sizes (2, C, M, N).

std::vector<Sizes> gridgrad_outputs(const Inputs& in) {
    const View x(in[0]);
    return {normal({2, x[2], x[0], x[1]})};
}

bool always(const Inputs&) { return true; }

Plan gridgrad_plan(Source& src) {
    const int M = src.size(), N = src.size(), C = src.size(), F = mostly_one(src);
    return {{{M, N, C, F}}};
}

// griddiv: x = griddiv(g), g of sizes (2, C, M, N), x of sizes (M, N, C).

std::vector<Sizes> griddiv_outputs(const Inputs& in) {
    const View g(in[0]);
    return {normal({g[2], g[3], g[1], 1})};
}

bool griddiv_accepts(const Inputs& in) { return View(in[0])[0] == 2; }

Plan griddiv_plan(Source& src) {
    const int B = src.rarely(40) ? src.size() : 2;
    const int C = src.size(), M = src.size(), N = src.size();
    return {{{B, C, M, N}}};
}

// graphgrad and graphdiv: the neighbour lists nbr (K, P, K2, K3) of int32
// indices into a plane of P = M*N pixels, and weights with nbr's count.

bool indices_in_range(const mxArray* nbr, Wide count, Wide pixels) {
    const auto* q = static_cast<const std::int32_t*>(mxGetData(nbr));
    for (Wide e = 0; e < count; ++e)
        if (q[static_cast<std::size_t>(e)] < 0 || q[static_cast<std::size_t>(e)] >= pixels) return false;
    return true;
}

bool lists_fit(const View& w, const View& nbr, const mxArray* nbr_array, Wide pixels) {
    return nbr[1] == pixels && nbr[2] >= 1 && nbr[3] >= 1 && w.count() == nbr.count() &&
           w[0] == nbr[0] && indices_in_range(nbr_array, Wide(nbr[0]) * pixels, pixels);
}

Dims weights_like(Source& src, const Dims& nbr) {
    switch (src.below(4)) {
        case 1: return holding(src, nbr);
        case 2: return {1, nbr[0], nbr[1], nbr[2], nbr[3]};  // same count, first size 1
        default: return nbr;
    }
}

std::vector<Sizes> graphgrad_outputs(const Inputs& in) {
    const View x(in[0]), nbr(in[2]);
    return {normal({nbr[0], x[2], x[0], x[1]})};
}

bool graphgrad_accepts(const Inputs& in) {
    const View x(in[0]), w(in[1]), nbr(in[2]);
    return lists_fit(w, nbr, in[2], Wide(x[0]) * x[1]);
}

Plan graphgrad_plan(Source& src) {
    const int M = src.size(), N = src.size(), C = src.size(), F = mostly_one(src);
    const int K = src.size(), K2 = mostly_one(src), K3 = mostly_one(src);
    const int P = plane(src, M, N);
    const Dims nbr{K, P, K2, K3};
    return {{{M, N, C, F}, weights_like(src, nbr), nbr}, P};
}

std::vector<Sizes> graphdiv_outputs(const Inputs& in) {
    const View y(in[0]);
    return {normal({y[2], y[3], y[1], 1})};
}

bool graphdiv_accepts(const Inputs& in) {
    const View y(in[0]), w(in[1]), nbr(in[2]);
    return nbr[0] == y[0] && lists_fit(w, nbr, in[2], Wide(y[2]) * y[3]);
}

Plan graphdiv_plan(Source& src) {
    const int K = src.size(), C = src.size(), M = src.size(), N = src.size();
    const int K2 = mostly_one(src), K3 = mostly_one(src);
    const int P = plane(src, M, N);
    const Dims nbr{near(src, K, K), P, K2, K3};
    return {{{K, C, M, N}, weights_like(src, nbr), nbr}, P};
}

// dyadsum: y = dyadsum(U, s, V), slices U_i (M x cU), s_i (rS), V_i (N x cV),
// k = min(M, N, cV) columns used; y of sizes (M, N, d2, d3) from V's slices.

std::vector<Sizes> dyadsum_outputs(const Inputs& in) {
    const View U(in[0]), V(in[2]);
    return {normal({U[0], V[0], V[2], V[3]})};
}

bool dyadsum_accepts(const Inputs& in) {
    const View U(in[0]), s(in[1]), V(in[2]);
    const std::int64_t k = std::min({U.d[0], V.d[0], V.d[1]});
    const Wide slices = Wide(V[2]) * V[3];
    if (k == 0 || slices == 0) return true;
    return U[1] >= k && s[0] >= k && Wide(U[2]) * U[3] >= slices && s.pixels() >= slices;
}

Plan dyadsum_plan(Source& src) {
    const int M = src.size(), N = src.size(), d2 = mostly_one(src), d3 = mostly_one(src);
    const int k = std::min(M, N);
    const int cU = near(src, k, M), rS = near(src, k, k), cV = near(src, k, N);
    // U's slices: V's, or one more or fewer.
    const int u2 = src.rarely(24) ? near(src, d2, d2) : d2;
    const Wide slices = Wide(d2) * d3;
    const Dims s = src.below(2) || slices > 2147483647 ? Dims{rS, d2, d3}
                                                       : holding(src, {rS, static_cast<int>(slices)});
    return {{{M, cU, u2, d3}, s, {N, cV, d2, d3}}};
}

// blockclip: y = blockclip(x, eta, w): x read as M rows by N columns (N the
// product of its later sizes), eta's first element the radius, w at least M
// weights; y is the M x N matrix.

std::vector<Sizes> blockclip_outputs(const Inputs& in) {
    const Dims d = standin::dims_of(in[0]);
    const Wide N = columns(d);
    return {{d[0], N > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(N)}};
}

bool blockclip_accepts(const Inputs& in) {
    const Dims d = standin::dims_of(in[0]);
    if (!(columns(d) <= 2147483647 && element_count(in[1]) >= 1 && doubles(in[1])[0] >= 0 &&
          element_count(in[2]) >= d[0]))
        return false;
    // Finite entries, finite nonnegative weights.
    const double* const w = doubles(in[2]);
    for (int k = 0; k < d[0]; ++k)
        if (!std::isfinite(w[k]) || w[k] < 0) return false;
    const double* const x = doubles(in[0]);
    const std::int64_t count = element_count(in[0]);
    for (std::int64_t i = 0; i < count; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

Plan blockclip_plan(Source& src) {
    const int M = src.size(), N = src.size();
    Dims x{M, N};
    if (src.rarely(32)) x.push_back(src.size());
    Dims eta{1, 1};
    if (src.rarely(24)) eta = {src.below(3), 1};
    Dims w{M, 1};
    switch (src.below(6)) {
        case 1: w = {1, M}; break;
        case 2: w = {M < 2147483647 ? M + 1 : M, 1}; break;
        case 3: w = {M > 0 ? M - 1 : 0, 1}; break;
        default: break;
    }
    return {{x, eta, w}};
}

using K = Kind;

const Contract contracts[] = {
    {"roundcone", {2}, {2}, "This function takes 2 inputs", "This function gives 2 output",
     {K::values, K::values}, 2, {incompatible, out_of_memory}, "",
     cone_outputs, cone_accepts, cone_plan},
    {"ridgecone", {2}, {2}, "This function takes 2 inputs", "This function gives 2 output",
     {K::values, K::values}, 2, {incompatible, out_of_memory}, "",
     cone_outputs, cone_accepts, cone_plan},
    {"supcone", {2, 3}, {2}, "This function takes 2 or 3 inputs", "This function gives 2 output",
     {K::values, K::values, K::values}, 2,
     {incompatible, "The weights are not compatible", out_of_memory}, "",
     cone_outputs, supcone_accepts, weighted_plan},
    {"crestpull", {2, 3}, {1}, "This function takes 2 or 3 inputs", "This function gives 1 output",
     {K::values, K::values, K::values}, 2, {incompatible, out_of_memory}, "",
     crestpull_outputs, crestpull_accepts, crestpull_plan},
    {"peakcone", {3}, {2}, "This function takes 3 inputs", "This function gives 2 output",
     {K::values, K::values, K::values}, 3, {incompatible, out_of_memory}, "",
     cone_outputs, peakcone_accepts, weighted_plan},
    {"blockclip", {3}, {0, 1}, "This function takes 3 inputs", "This function gives 1 output",
     {K::matrix, K::matrix, K::matrix}, 3,
     {"The array is too large: every size must be below 2^31",
      "The radius must have at least one element", "The radius must be a nonnegative number",
      "The array is too large: the column count must be below 2^31",
      "The weights must have at least one element per row", "The weights must be finite numbers",
      "The weights must be nonnegative numbers", "The matrix entries must be finite numbers", out_of_memory},
     "ERROR: NO MORE HEAP SPACE\n", blockclip_outputs, blockclip_accepts, blockclip_plan},
    {"gridgrad", {1}, {1}, "This function takes 1 input", "This function must give 1 output",
     {K::values}, 1, {out_of_memory}, "", gridgrad_outputs, always, gridgrad_plan},
    {"griddiv", {1}, {1}, "This function takes 1 input", "This function must give 1 output",
     {K::values}, 1, {"The function expects 2 bands.", out_of_memory}, "",
     griddiv_outputs, griddiv_accepts, griddiv_plan},
    {"graphgrad", {3}, {1}, "This function takes 3 inputs", "This function gives 1 output",
     {K::values, K::values, K::indices}, 3,
     {incompatible, "The neighbour indices must lie between 0 and M*N-1", out_of_memory}, "",
     graphgrad_outputs, graphgrad_accepts, graphgrad_plan},
    {"graphdiv", {3}, {1}, "This function takes 3 inputs", "This function gives 1 output",
     {K::values, K::values, K::indices}, 3,
     {incompatible, "The neighbour indices must lie between 0 and M*N-1", out_of_memory}, "",
     graphdiv_outputs, graphdiv_accepts, graphdiv_plan},
    {"dyadsum", {3}, {1}, "This function takes 3 input", "This function gives 1 output",
     {K::values, K::values, K::values}, 3,
     {"The first input must have k = min(size(U, 1), size(V, 1), size(V, 2)) columns per slice",
      "The second input must have k = min(size(U, 1), size(V, 1), size(V, 2)) values per slice",
      out_of_memory},
     "", dyadsum_outputs, dyadsum_accepts, dyadsum_plan},
};

}  // namespace

const Contract* find_contract(const std::string& name) {
    for (const Contract& c : contracts)
        if (name == c.name) return &c;
    return nullptr;
}

std::string binding_message(Kind kind, const mxArray* a) {
    if (mxIsComplex(a)) return complex_message;
    const int wanted = kind == Kind::indices ? standin::int32_class : standin::double_class;
    if (mxGetClassID(a) != wanted) return class_message;
    if (mxIsSparse(a)) return sparse_message;
    if (kind != Kind::matrix && mxGetNumberOfDimensions_700(a) > 4) return dimensions_message;
    return "";
}

Sizes host_sizes(Sizes d) {
    while (d.size() < 2) d.push_back(1);
    while (d.size() > 2 && d.back() == 1) d.pop_back();
    return d;
}

}  // namespace fuzz
