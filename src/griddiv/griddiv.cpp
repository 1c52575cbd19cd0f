// SPDX-License-Identifier: BSD-3-Clause
// x = griddiv(g): the adjoint of gridgrad applied to a two-band field in the
// layout gridgrad returns, giving an image of rows, columns and channels.
#include "griddiv/griddiv.h"
#include "image/gateway.h"

void gateway_main(int nlhs, host::Output plhs[], int nrhs, const host::Input prhs[]) {
    gateway::require(nrhs == 1, "inputCount", "This function takes 1 input");
    gateway::require(nlhs == 1, "outputCount", "This function must give 1 output");
    const MxImage<double> g = gateway::bind(prhs[0]);
    gateway::require(g.dims[0] == 2, "bandCount", "The function expects 2 bands.");
    // The driver forms every element of x once, from zero.
    MxImage<double> x = gateway::create_output(plhs, 0, g.dims[2], g.dims[3], g.dims[1], 1, host::Fill::unfilled);
    gateway::run([&] { tv_adj<double>(x, g); });
}
