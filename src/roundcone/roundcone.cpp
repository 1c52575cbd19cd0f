// [x, t] = roundcone(y, s): every pixel's (vector, scalar) pair projected onto
// the epigraph of the Euclidean norm, on the calling thread.
#include "roundcone/roundcone_gateway.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    roundcone_gateway(nlhs, plhs, nrhs, prhs, parallel::build_threads);
}
