// SPDX-License-Identifier: BSD-3-Clause
// [x, tau] = supcone(y, t) and [x, tau] = supcone(y, t, w): every pixel's pair
// (vector, scalar) projected onto the epigraph of the l-infinity norm, plain
// or weighted.
#include "image/gateway.h"
#include "supcone/supcone.h"

void gateway_main(int nlhs, host::Output plhs[], int nrhs, const host::Input prhs[]) {
    gateway::require(nrhs == 2 || nrhs == 3, "inputCount", "This function takes 2 or 3 inputs");
    gateway::require(nlhs == 2, "outputCount", "This function gives 2 output");
    const MxImage<double> y = gateway::bind(prhs[0]);
    const MxImage<double> t = gateway::bind(prhs[1]);
    gateway::require(y.pixels() == t.numel(), "incompatibleInputs", "The inputs are not compatible");
    // The weights are bound and checked before any output exists, so that a
    // rejected call creates nothing. Pixel p reads the n weights from element
    // p * w.dims[0] on; a first size above n would take the last windows past
    // the end of w. A negative weight would flip the sign of its component,
    // so it is refused (-0 and NaN are not below 0).
    MxImage<double> w;
    if (nrhs == 3) {
        w = gateway::bind(prhs[2]);
        gateway::require(y.numel() == w.numel(), "incompatibleWeights", "The weights are not compatible");
        gateway::require(w.dims[0] <= y.dims[0] || y.pixels() <= 1, "incompatibleWeights",
                         "The weights are not compatible");
        gateway::require(gateway::all_nonnegative(w.data, w.numel()), "negativeWeights",
                         "The weights must be nonnegative numbers");
    }
    MxImage<double> x = gateway::create_output(plhs, 0, y.dims[0], y.dims[1], y.dims[2], y.dims[3]);
    MxImage<double> tau = gateway::create_output(plhs, 1, y.dims[1], y.dims[2], y.dims[3], 1);
    if (nrhs == 2)
        gateway::run([&] { supcone<double>(x, tau, y, t, parallel::build_threads); });
    else
        gateway::run([&] { supcone<double>(x, tau, y, t, w, parallel::build_threads); });
}
