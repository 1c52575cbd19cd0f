// SPDX-License-Identifier: BSD-3-Clause
// tau = crestpull(t, y) and tau = crestpull(t, y, w): the level of the
// max-function proximity problem for every pixel, plain or weighted; tau is
// shaped like t.
#include "crestpull/crestpull.h"
#include "image/gateway.h"

void gateway_main(int nlhs, host::Output plhs[], int nrhs, const host::Input prhs[]) {
    gateway::require(nrhs == 2 || nrhs == 3, "inputCount", "This function takes 2 or 3 inputs");
    gateway::require(nlhs == 1, "outputCount", "This function gives 1 output");
    const MxImage<double> t = gateway::bind(prhs[0]);
    const MxImage<double> y = gateway::bind(prhs[1]);
    // numel(t) * n == numel(y), without forming the product: numel(y) is
    // n times the pixel count of y, so the two agree when n is 0 or when t has
    // one element per pixel.
    gateway::require(y.dims[0] == 0 || t.numel() == y.pixels(), "incompatibleInputs", "The inputs are not compatible");
    // The weights are bound and checked before the output exists, so that a
    // rejected call creates nothing. Pixel p reads the n weights from element
    // p * w.dims[0] on; a first size above n would take the last windows past
    // the end of w. They enter the level only squared: a negative weight
    // acts as its magnitude.
    MxImage<double> w;
    if (nrhs == 3) {
        w = gateway::bind(prhs[2]);
        gateway::require(w.numel() == y.numel(), "incompatibleInputs", "The inputs are not compatible");
        gateway::require(w.dims[0] <= y.dims[0] || t.numel() <= 1, "incompatibleInputs",
                         "The inputs are not compatible");
    }
    MxImage<double> tau = gateway::create_output(plhs, 0, t.dims[0], t.dims[1], t.dims[2], t.dims[3]);
    if (nrhs == 2)
        gateway::run([&] { prox_max<double>(tau, t, y, parallel::build_threads); });
    else
        gateway::run([&] { prox_max<double>(tau, t, y, w, parallel::build_threads); });
}
