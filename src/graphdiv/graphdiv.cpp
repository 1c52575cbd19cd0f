// SPDX-License-Identifier: BSD-3-Clause
// x = graphdiv(y, w, nbr): the adjoint of graphgrad for the same weights and
// neighbour lists, applied to a field in the layout graphgrad returns.
#include "graphdiv/graphdiv.h"
#include "image/gateway.h"

void gateway_main(int nlhs, host::Output plhs[], int nrhs, const host::Input prhs[]) {
    gateway::require(nrhs == 3, "inputCount", "This function takes 3 inputs");
    gateway::require(nlhs == 1, "outputCount", "This function gives 1 output");
    const MxImage<double> y = gateway::bind(prhs[0]);
    const MxImage<double> w = gateway::bind(prhs[1]);
    const MxImage<int> nbr = gateway::bind<int>(prhs[2]);
    // One list of K neighbours per pixel, K the field's first size, as many
    // weights as indices, and the first K*P indices present (nbr of sizes
    // K x P x 0 holds none). Both checks come before the output exists, so
    // that a rejected call creates nothing.
    const std::int64_t pixels = std::int64_t(y.dims[2]) * y.dims[3];
    gateway::require(pixels == nbr.dims[1] && nbr.dims[0] == y.dims[0] &&
                         w.numel() == nbr.numel() &&
                         nbr.numel() >= pixels * nbr.dims[0],
                     "incompatibleInputs", "The inputs are not compatible");
    gateway::require(neighbours_in_range(nbr, pixels * nbr.dims[0], pixels),
                     "neighbourIndex", "The neighbour indices must lie between 0 and M*N-1");
    MxImage<double> x = gateway::create_output(plhs, 0, y.dims[2], y.dims[3], y.dims[1], 1);
    gateway::run([&] { nltv_adj<double>(x, y, w, nbr, parallel::build_threads); });
}
