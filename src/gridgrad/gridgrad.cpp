// SPDX-License-Identifier: BSD-3-Clause
// g = gridgrad(x): the two bands of forward differences of every pixel and
// channel of x, in the layout (band, channel, row, column).
#include "gridgrad/gridgrad.h"
#include "image/gateway.h"

void gateway_main(int nlhs, host::Output plhs[], int nrhs, const host::Input prhs[]) {
    gateway::require(nrhs == 1, "inputCount", "This function takes 1 input");
    gateway::require(nlhs == 1, "outputCount", "This function must give 1 output");
    const MxImage<double> x = gateway::bind(prhs[0]);
    // The driver writes every element of g.
    MxImage<double> g = gateway::create_output(plhs, 0, 2, x.dims[2], x.dims[0], x.dims[1], host::Fill::unfilled);
    gateway::run([&] { tv_dir<double>(g, x, parallel::build_threads); });
}
