// SPDX-License-Identifier: BSD-3-Clause
/* The floor of any call through the host: a MEX function that only creates
   its outputs (zero-filled doubles, as every gateway of the toolbox creates
   them) and returns. output_floor(s1, s2, ...) creates one array per size
   vector. */
#include "mex.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    int k;
    (void)nlhs;
    for (k = 0; k < nrhs; ++k) {
        const double* sizes = mxGetPr(prhs[k]);
        mwSize dims[4] = {1, 1, 1, 1};
        mwSize count = mxGetNumberOfElements(prhs[k]);
        mwSize i;
        if (count > 4) count = 4;
        for (i = 0; i < count; ++i) dims[i] = (mwSize)sizes[i];
        plhs[k] = mxCreateNumericArray(count < 2 ? 2 : count, dims, mxDOUBLE_CLASS, mxREAL);
    }
}
