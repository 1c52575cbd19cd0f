// SPDX-License-Identifier: BSD-3-Clause
// [x, t] = roundcone(y, s): every pixel's (vector, scalar) pair projected onto
// the epigraph of the Euclidean norm, on the calling thread.
#include "roundcone/roundcone_gateway.h"

void gateway_main(int nlhs, host::Output plhs[], int nrhs, const host::Input prhs[]) {
    roundcone_gateway(nlhs, plhs, nrhs, prhs, parallel::build_threads);
}
