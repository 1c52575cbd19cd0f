// SPDX-License-Identifier: BSD-3-Clause
// The product of a stack of factor triples written out plainly, for the
// dyadsum suites: slice i of y is the sum of the k = min(M, N, r) dyads of
// the slice's factors, r the columns of V, every element summed over
// j = 0 .. k-1 in increasing j from its first product ((U(r, j) * s(j)) *
// V(c, j), each product and sum rounded on its own), and +0 when k = 0.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace reference {

// U is M x cU x P, s is rS x P, V is N x cV x P, all column-major; slice i
// of each starts at i times its slice size.
inline std::vector<double> dyad_sums(std::int32_t M, std::int32_t N, std::int32_t cU, std::int32_t rS,
                                     std::int32_t cV, std::int32_t P, const double* U, const double* s,
                                     const double* V) {
    const std::int32_t k = std::min({M, N, cV});
    std::vector<double> y(std::size_t(M) * N * P, 0.0);
    for (std::int32_t i = 0; i < P; ++i) {
        const double* Ui = U + std::size_t(M) * cU * i;
        const double* si = s + std::size_t(rS) * i;
        const double* Vi = V + std::size_t(N) * cV * i;
        for (std::int32_t c = 0; c < N; ++c)
            for (std::int32_t r = 0; r < M && k > 0; ++r) {
                double sum = (Ui[r] * si[0]) * Vi[c];
                for (std::int32_t j = 1; j < k; ++j)
                    sum = sum + (Ui[r + std::size_t(M) * j] * si[j]) * Vi[c + std::size_t(N) * j];
                y[r + std::size_t(M) * (c + std::size_t(N) * i)] = sum;
            }
    }
    return y;
}

}  // namespace reference
