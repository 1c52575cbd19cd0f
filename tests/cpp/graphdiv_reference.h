// SPDX-License-Identifier: BSD-3-Clause
// graphdiv's scatter as first written, for the suites only: channel by
// channel, pixel p ascending, neighbour k ascending, each product added to
// x(p) and then subtracted from x(nbr(k, p)), every update through memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace graphdiv_reference {

// y of sizes (K, C, P) in storage order, w and nbr K x P; x of P x C.
inline std::vector<double> scatter(const std::vector<double>& y, const std::vector<double>& w,
                                   const std::vector<int>& nbr, std::int64_t K, std::int64_t C, std::int64_t P) {
    std::vector<double> x(static_cast<std::size_t>(P * C), 0.0);
    for (std::int64_t c = 0; c < C; ++c) {
        double* const xc = x.data() + P * c;
        for (std::int64_t p = 0; p < P; ++p)
            for (std::int64_t k = 0; k < K; ++k) {
                const double v = w[k + K * p] * y[k + K * (c + C * p)];
                xc[p] = xc[p] + v;
                const int q = nbr[k + K * p];
                xc[q] = xc[q] - v;
            }
    }
    return x;
}

}  // namespace graphdiv_reference
