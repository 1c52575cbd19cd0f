// SPDX-License-Identifier: BSD-3-Clause
// y = blockclip(x, eta, w): the projection of the matrix x onto the ball of
// radius eta of the weighted l1,inf mixed norm, the rows being the groups.
#include <cmath>
#include <cstdint>

#include "blockclip/blockclip.h"
#include "image/gateway.h"

namespace {

// Columns as the product of every size after the first, from the sizes
// themselves: the host's own column count wraps for an empty array whose
// later sizes multiply past 64 bits. Past the size limit it stays just above it.
std::int64_t columns_of(host::Input a) {
    std::int64_t n = 1;
    for (std::int64_t k = 1; k < host::dimension_count(a); ++k) {
        const std::int64_t s = host::size(a, static_cast<int>(k));  // -1 past 32 bits
        if (s == 0) return 0;
        n = (s < 0 || n > host::size_limit || s > host::size_limit) ? host::size_limit + 1 : n * s;
    }
    return n;
}

// Whether some size after the first is itself past the size limit (the
// host reports -1 for sizes past 32 bits).
bool some_size_too_large(host::Input a) {
    for (std::int64_t k = 0; k < host::dimension_count(a); ++k) {
        const std::int64_t s = host::size(a, static_cast<int>(k));
        if (s < 0 || s > host::size_limit) return true;
    }
    return false;
}

// Whether every one of the first `count` values is finite.
bool all_finite(const double* v, std::int64_t count) {
    bool ok = true;
    for (std::int64_t i = 0; i < count; ++i) ok &= std::isfinite(v[i]);
    return ok;
}

// Elements of an array, or more than any real array holds when its sizes
// pass the limit.
std::int64_t element_count(host::Input a) {
    const std::int64_t m = host::rows(a);
    const std::int64_t n = columns_of(a);
    if (m == 0 || n == 0) return 0;
    return (m > host::size_limit || n > host::size_limit) ? INT64_MAX : m * n;
}

// The output could not be created, or the projection found no scratch
// memory: say so in the command window, then end the call.
[[noreturn]] void out_of_heap() {
    host::print("ERROR: NO MORE HEAP SPACE\n");
    host::fail("outOfMemory", "Out of memory");
}

}  // namespace

void gateway_main(int nlhs, host::Output plhs[], int nrhs, const host::Input prhs[]) {
    gateway::require(nrhs == 3, "inputCount", "This function takes 3 inputs");
    gateway::require(nlhs <= 1, "outputCount", "This function gives 1 output");
    const host::Input x = prhs[0];
    const host::Input eta = prhs[1];
    const host::Input w = prhs[2];
    // Real, dense doubles, as every bound array elsewhere; no limit on the
    // number of dimensions: x is read as rows by the product of all later sizes.
    require_dense_real<double>(x);
    require_dense_real<double>(eta);
    require_dense_real<double>(w);

    const std::int64_t M = host::rows(x);
    const std::int64_t N = columns_of(x);
    gateway::require(M <= host::size_limit && !some_size_too_large(x),
                     "tooLarge", "The array is too large: every size must be below 2^31");
    // Every size fits, but their product after the first does not.
    gateway::require(N <= host::size_limit, "tooManyColumns",
                     "The array is too large: the column count must be below 2^31");
    gateway::require(element_count(eta) >= 1, "emptyRadius", "The radius must have at least one element");
    const double radius = host::real_doubles(eta)[0];
    gateway::require(radius >= 0, "negativeRadius", "The radius must be a nonnegative number");
    gateway::require(element_count(w) >= M, "shortWeights", "The weights must have at least one element per row");
    gateway::require(all_finite(host::real_doubles(w), M), "nonfiniteWeights", "The weights must be finite numbers");
    gateway::require(gateway::all_nonnegative(host::real_doubles(w), M), "negativeWeights",
                     "The weights must be nonnegative numbers");
    gateway::require(all_finite(host::real_doubles(x), M * N), "nonfiniteEntries",
                     "The matrix entries must be finite numbers");

    // The result is returned also when the caller assigns none.
    double* const y = host::create_double_matrix(plhs[0], static_cast<std::int32_t>(M),
                                                 static_cast<std::int32_t>(N), host::Fill::zeros);
    if (!y) out_of_heap();
    if (M == 0 || N == 0) return;  // nothing to project

    // The projection hears the user's interrupt between its passes over x
    // (an interrupted call ends with the host's interrupt once it has
    // returned); it raises nothing (its scratch comes from malloc), and a
    // host that holds a lock lets it go meanwhile, as around every driver.
    const double* const entries = host::real_doubles(x);
    const double* const weights = host::real_doubles(w);
    bool projected;
    {
        const parallel::InterruptScope scope(host::interrupt_step);
        const host::Unlocked unlocked;
        projected = proj_mixed_ball(y, radius, entries, weights, static_cast<std::int32_t>(M),
                                    static_cast<std::int32_t>(N));
    }
    host::end_interrupted();
    if (!projected) out_of_heap();
}
