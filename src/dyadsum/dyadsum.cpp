// SPDX-License-Identifier: BSD-3-Clause
// y = dyadsum(U, s, V): U_i * diag(s_i) * V_i^T for every slice i of a stack.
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
    // Every input must hold all that the slices read; neighbouring slices
    // may share elements.
    const std::int64_t slices = std::int64_t(V.dims[2]) * V.dims[3];
    const std::int64_t k = std::min(U.dims[0], V.dims[0]);
    gateway::require(holds_slices(U.numel(), slices, U.strides[1], U.dims[0] * k),
                     "shortFirstInput", "The first input holds too few elements for the slices");
    gateway::require(holds_slices(s.numel(), slices, s.strides[0], k),
                     "shortSecondInput", "The second input holds too few elements for the slices");
    gateway::require(holds_slices(V.numel(), slices, V.strides[1], V.dims[0] * k),
                     "shortThirdInput", "The third input holds too few elements for the slices");
    MxImage<double> y = gateway::create_output(plhs, 0, U.dims[0], V.dims[0], V.dims[2], V.dims[3]);
    gateway::run([&] { dyadsum<double>(y, U, s, V); });
}
