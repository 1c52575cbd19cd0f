// [x, t] = ridgecone(y, s): roundcone's projection with its pixel loop split
// over the build's threads in contiguous blocks; every pixel gets the same bits.
#include "roundcone/roundcone_gateway.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    roundcone_gateway(nlhs, plhs, nrhs, prhs, parallel::build_threads);
}
