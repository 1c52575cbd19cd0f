// The host interface of the MATLAB binary ABI, as this toolbox uses it: array
// handles, the 32-bit-size ("_700") forms of the size functions, error raising
// and printing. Written from what the toolbox needs of a host; the stand-in
// host in host/ implements exactly these functions.
#pragma once

#include <cstddef>

extern "C" {

typedef struct mxArray_tag mxArray;

bool mxIsComplex(const mxArray* a);
bool mxIsSparse(const mxArray* a);
int mxGetClassID(const mxArray* a);
int mxGetNumberOfDimensions_700(const mxArray* a);
const int* mxGetDimensions_700(const mxArray* a);
void* mxGetData(const mxArray* a);
std::size_t mxGetM(const mxArray* a);
std::size_t mxGetN(const mxArray* a);
double* mxGetPr(const mxArray* a);
mxArray* mxCreateNumericArray_700(int ndim, const int* dims, int class_id, int complexity);
mxArray* mxCreateDoubleMatrix_700(int rows, int cols, int complexity);
void mxDestroyArray(mxArray* a);

// Ends the current call with the message; does not return.
void mexErrMsgTxt(const char* message);
int mexPrintf(const char* format, ...);
}
