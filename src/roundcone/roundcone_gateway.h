// SPDX-License-Identifier: BSD-3-Clause
// The gateway steps of [x, t] = roundcone(y, s), shared by roundcone (serial)
// and ridgecone (its pixel loop on several threads): same checks, same
// messages, same outputs, same values.
#pragma once

#include "image/gateway.h"
#include "roundcone/roundcone.h"

inline void roundcone_gateway(int nlhs, host::Output plhs[], int nrhs, const host::Input prhs[],
                              int threads) {
    gateway::require(nrhs == 2, "inputCount", "This function takes 2 inputs");
    gateway::require(nlhs == 2, "outputCount", "This function gives 2 output");
    const MxImage<double> y = gateway::bind(prhs[0]);
    const MxImage<double> s = gateway::bind(prhs[1]);
    gateway::require(y.pixels() == s.numel(), "incompatibleInputs", "The inputs are not compatible");
    // The driver writes every element of both outputs.
    MxImage<double> x = gateway::create_output(plhs, 0, y.dims[0], y.dims[1], y.dims[2], y.dims[3],
                                               host::Fill::unfilled);
    MxImage<double> t = gateway::create_output(plhs, 1, y.dims[1], y.dims[2], y.dims[3], 1, host::Fill::unfilled);
    gateway::run([&] { roundcone<double>(x, t, y, s, threads); });
}
