// SPDX-License-Identifier: BSD-3-Clause
// [x, tau] = peakcone(y, t, w): for every pixel the max-function level of
// (y, t), and y clipped at the level minus the offsets w.
#include "image/gateway.h"
#include "peakcone/peakcone.h"

void gateway_main(int nlhs, host::Output plhs[], int nrhs, const host::Input prhs[]) {
    gateway::require(nrhs == 3, "inputCount", "This function takes 3 inputs");
    gateway::require(nlhs == 2, "outputCount", "This function gives 2 output");
    const MxImage<double> y = gateway::bind(prhs[0]);
    const MxImage<double> t = gateway::bind(prhs[1]);
    const MxImage<double> w = gateway::bind(prhs[2]);
    // Pixel p reads the n offsets from element p * w.dims[0] on; a first size
    // above n would take the last windows past the end of w.
    gateway::require(y.pixels() == t.numel() && y.numel() == w.numel() &&
                         (w.dims[0] <= y.dims[0] || y.pixels() <= 1),
                     "incompatibleInputs", "The inputs are not compatible");
    MxImage<double> x = gateway::create_output(plhs, 0, y.dims[0], y.dims[1], y.dims[2], y.dims[3]);
    MxImage<double> tau = gateway::create_output(plhs, 1, y.dims[1], y.dims[2], y.dims[3], 1);
    gateway::run([&] { proj_epi_linear_mex<double>(x, tau, y, t, w, parallel::build_threads); });
}
