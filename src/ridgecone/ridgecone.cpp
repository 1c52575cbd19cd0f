// SPDX-License-Identifier: BSD-3-Clause
// [x, t] = ridgecone(y, s): roundcone's projection with its pixel loop split
// over the build's threads in contiguous blocks; every pixel gets the same bits.
#include "roundcone/roundcone_gateway.h"

void gateway_main(int nlhs, host::Output plhs[], int nrhs, const host::Input prhs[]) {
    roundcone_gateway(nlhs, plhs, nrhs, prhs, parallel::build_threads);
}
