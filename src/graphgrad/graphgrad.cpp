// SPDX-License-Identifier: BSD-3-Clause
// y = graphgrad(x, w, nbr): weighted differences between every pixel of x and
// its listed neighbours, in the layout (neighbour, channel, row, column).
#include "graphgrad/graphgrad.h"
#include "image/gateway.h"

void gateway_main(int nlhs, host::Output plhs[], int nrhs, const host::Input prhs[]) {
    gateway::require(nrhs == 3, "inputCount", "This function takes 3 inputs");
    gateway::require(nlhs == 1, "outputCount", "This function gives 1 output");
    const MxImage<double> x = gateway::bind(prhs[0]);
    const MxImage<double> w = gateway::bind(prhs[1]);
    const MxImage<int> nbr = gateway::bind<int>(prhs[2]);
    // One list of K neighbours per pixel, as many weights as indices, and
    // the first K*P indices present (nbr of sizes K x P x 0 holds none).
    // Both checks come before the output exists, so that a rejected call
    // creates nothing.
    const std::int64_t pixels = std::int64_t(x.dims[0]) * x.dims[1];
    gateway::require(pixels == nbr.dims[1] && w.numel() == nbr.numel() &&
                         nbr.numel() >= pixels * nbr.dims[0],
                     "incompatibleInputs", "The inputs are not compatible");
    gateway::require(neighbours_in_range(nbr, pixels * nbr.dims[0], pixels),
                     "neighbourIndex", "The neighbour indices must lie between 0 and M*N-1");
    // The driver writes every element of the output.
    MxImage<double> y = gateway::create_output(plhs, 0, nbr.dims[0], x.dims[2], x.dims[0], x.dims[1],
                                               host::Fill::unfilled);
    gateway::run([&] { nltv_dir<double>(y, x, w, nbr, parallel::build_threads); });
}
