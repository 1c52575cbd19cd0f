// SPDX-License-Identifier: BSD-3-Clause
// The per-chunk quantities of blockclip's projection, for a projection of a
// matrix whose rows (the groups) are spread over chunks, computed by the
// same kernels as blockclip itself (a private entry of the Python package):
//   m = blockclip_parts(x)             every row's largest magnitude, M x 1
//   [c, s, e] = blockclip_parts(x, mu) every row's entries above its level
//                                      mu(k): their count, and their sum of
//                                      magnitudes compensated, s + e; M x 1
//   y = blockclip_parts(x, mu)         x with row k clipped at mu(k) >= 0
// x is a finite double matrix of M rows (the sizes after the first make its
// columns), mu has at least M elements. The rounds that tie the levels
// together by the common mass are the caller's, on these quantities.
#include <cstdint>
#include <vector>

#include "blockclip/blockclip.h"
#include "image/gateway.h"

namespace {

// Columns as the product of every size after the first; past the size
// limit it stays just above it (sizes are checked to fit 32 bits first).
std::int64_t columns_of(host::Input a) {
    std::int64_t n = 1;
    for (std::int64_t k = 1; k < host::dimension_count(a); ++k) {
        const std::int64_t s = host::size(a, static_cast<int>(k));
        if (s == 0) return 0;
        n = n > host::size_limit ? n : n * s;
    }
    return n;
}

std::int64_t elements_of(host::Input a) {
    const std::int64_t m = host::rows(a), n = columns_of(a);
    return m == 0 || n == 0 ? 0 : (m > host::size_limit || n > host::size_limit ? INT64_MAX : m * n);
}

}  // namespace

void gateway_main(int nlhs, host::Output plhs[], int nrhs, const host::Input prhs[]) {
    gateway::require(nrhs == 1 || nrhs == 2, "inputCount", "This function takes 1 or 2 inputs");
    gateway::require(nrhs == 1 ? nlhs == 1 : (nlhs == 1 || nlhs == 3), "outputCount",
                     "This function gives 1 output, or 3 with levels");
    const host::Input x = prhs[0];
    require_dense_real<double>(x);
    for (std::int64_t k = 0; k < host::dimension_count(x); ++k)
        gateway::require(host::size(x, static_cast<int>(k)) >= 0, "tooLarge",
                         "The array is too large: every size must be below 2^31");
    const std::int64_t M = host::rows(x);
    const std::int64_t N = columns_of(x);
    gateway::require(M <= host::size_limit && N <= host::size_limit, "tooManyColumns",
                     "The array is too large: the column count must be below 2^31");
    const double* const entries = host::real_doubles(x);
    const auto rows = static_cast<std::int32_t>(M);
    const auto columns = static_cast<std::int32_t>(N);

    if (nrhs == 1) {
        MxImage<double> m = gateway::create_output(plhs, 0, rows, 1, 1, 1, host::Fill::unfilled);
        gateway::run([&] { blockclip_detail::row_maxima(m.data, entries, M, N); });
        return;
    }
    const host::Input mu = prhs[1];
    require_dense_real<double>(mu);
    gateway::require(elements_of(mu) >= M, "shortLevels", "The levels must have at least one element per row");
    const double* const levels = host::real_doubles(mu);

    if (nlhs == 1) {
        double* const y = host::create_double_matrix(plhs[0], rows, columns, host::Fill::unfilled);
        gateway::require(y != nullptr, "outOfMemory", "Out of memory");
        gateway::run([&] { blockclip_detail::clip_rows(y, entries, levels, M, N); });
        return;
    }
    MxImage<double> c = gateway::create_output(plhs, 0, rows, 1, 1, 1, host::Fill::unfilled);
    MxImage<double> s = gateway::create_output(plhs, 1, rows, 1, 1, 1, host::Fill::unfilled);
    MxImage<double> e = gateway::create_output(plhs, 2, rows, 1, 1, 1, host::Fill::unfilled);
    gateway::run([&] {
        // The state the pass fills, for these rows: only the levels are read.
        std::vector<double> block(blockclip_detail::rows_state::doubles_for(M));
        const blockclip_detail::rows_state st(block.data(), M);
        for (std::int64_t k = 0; k < M; ++k) st.levels[k] = levels[k];
        blockclip_detail::gather_sets(st, entries, M, N, 1.0, nullptr, M);
        for (std::int64_t k = 0; k < M; ++k) {
            c.data[k] = st.counts[k];
            s.data[k] = st.sums[k];
            e.data[k] = st.errors[k];
        }
    });
}
