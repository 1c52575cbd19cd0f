// SPDX-License-Identifier: BSD-3-Clause
// y = dyadsum(U, s, V): U_i * diag(s_i) * V_i^T for every slice i of a stack,
// the sum of k = min(M, N, size(V, 2)) dyads.
#include <algorithm>
#include <cstdint>

#include "dyadsum/dyadsum.h"
#include "image/gateway.h"

void gateway_main(int nlhs, host::Output plhs[], int nrhs, const host::Input prhs[]) {
    gateway::require(nrhs == 3, "inputCount", "This function takes 3 input");
    gateway::require(nlhs == 1, "outputCount", "This function gives 1 output");
    const MxImage<double> U = gateway::bind(prhs[0]);
    const MxImage<double> s = gateway::bind(prhs[1]);
    const MxImage<double> V = gateway::bind(prhs[2]);
    // k dyads per slice, k = min(M, N, r) with r the columns of V: U and s
    // must hold all that the slices read (neighbouring slices may share
    // elements). V always does: its slices are counted by its own sizes, and
    // k is at most its columns.
    const std::int64_t slices = std::int64_t(V.dims[2]) * V.dims[3];
    const std::int64_t k = std::min({U.dims[0], V.dims[0], V.dims[1]});
    gateway::require(holds_slices(U.numel(), slices, U.strides[1], U.dims[0] * k), "shortFirstInput",
                     "The first input must have k = min(size(U, 1), size(V, 1), size(V, 2)) columns per slice");
    gateway::require(holds_slices(s.numel(), slices, s.strides[0], k), "shortSecondInput",
                     "The second input must have k = min(size(U, 1), size(V, 1), size(V, 2)) values per slice");
    MxImage<double> y = gateway::create_output(plhs, 0, U.dims[0], V.dims[0], V.dims[2], V.dims[3]);
    gateway::run([&] { dyadsum<double>(y, U, s, V); });
}
