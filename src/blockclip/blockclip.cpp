// y = blockclip(x, eta, w): the projection of the matrix x onto the ball of
// radius eta of the weighted l1,inf mixed norm, the rows being the groups.
#include <cstdint>

#include "blockclip/blockclip.h"
#include "image/gateway.h"

namespace {

std::int64_t element_count(const mxArray* a) { return host::rows(a) * host::columns(a); }

// The output could not be created, or the projection found no scratch
// memory: say so in the command window, then end the call.
[[noreturn]] void out_of_heap() {
    host::print("ERROR: NO MORE HEAP SPACE");
    host::error("Out of memory");
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    gateway::require(nrhs == 3, "This function takes 3 inputs");
    gateway::require(nlhs <= 1, "This function gives 1 output");
    const mxArray* const x = prhs[0];
    const mxArray* const eta = prhs[1];
    const mxArray* const w = prhs[2];
    // Real, dense doubles, as every bound array elsewhere; no limit on the
    // number of dimensions: x is read as rows by the product of all later sizes.
    require_dense_real<double>(x);
    require_dense_real<double>(eta);
    require_dense_real<double>(w);

    const std::int64_t M = host::rows(x);
    const std::int64_t N = host::columns(x);
    gateway::require(M <= host::size_limit && N <= host::size_limit,
                     "The array is too large: every size must be below 2^31");
    gateway::require(element_count(eta) >= 1, "The radius must have at least one element");
    const double radius = host::real_doubles(eta)[0];
    gateway::require(radius >= 0, "The radius must be a nonnegative number");
    gateway::require(element_count(w) >= M, "The weights must have at least one element per row");

    // The result is returned also when the caller assigns none.
    mxArray* const y = host::create_double_matrix(static_cast<std::int32_t>(M),
                                                  static_cast<std::int32_t>(N));
    if (!y) out_of_heap();
    plhs[0] = y;

    if (!proj_mixed_ball_fast(host::real_doubles(y), radius, host::real_doubles(x),
                         host::real_doubles(w), static_cast<std::int32_t>(M),
                         static_cast<std::int32_t>(N)))
        out_of_heap();
}
