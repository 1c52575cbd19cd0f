// SPDX-License-Identifier: BSD-3-Clause
// The host interface of the MATLAB binary ABI, as this toolbox uses it: array
// handles, the 32-bit-size ("_700") forms of the size functions, error raising
// and printing. Written from what the toolbox needs of a host; the stand-in
// host in host/ implements exactly these functions.
#pragma once

#include <cstddef>

// The stand-in host exports these from its DLLs on Windows.
#if defined(_WIN32) && defined(STANDIN_EXPORTS)
#define MX_API __declspec(dllexport)
#else
#define MX_API
#endif

extern "C" {

typedef struct mxArray_tag mxArray;

MX_API bool mxIsComplex(const mxArray* a);
MX_API bool mxIsSparse(const mxArray* a);
MX_API int mxGetClassID(const mxArray* a);
MX_API int mxGetNumberOfDimensions_700(const mxArray* a);
MX_API const int* mxGetDimensions_700(const mxArray* a);
MX_API void* mxGetData(const mxArray* a);
MX_API std::size_t mxGetM(const mxArray* a);
MX_API std::size_t mxGetN(const mxArray* a);
MX_API double* mxGetPr(const mxArray* a);
MX_API mxArray* mxCreateNumericArray_700(int ndim, const int* dims, int class_id, int complexity);
MX_API mxArray* mxCreateDoubleMatrix_700(int rows, int cols, int complexity);
MX_API void mxDestroyArray(mxArray* a);

// Ends the current call with the message; does not return.
MX_API void mexErrMsgTxt(const char* message);
// The same with an identifier; the text is a printf format.
MX_API void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);
MX_API int mexPrintf(const char* format, ...);
// Registers the function the host runs before it unloads the binary; 0 on
// success.
MX_API int mexAtExit(void (*function)(void));
}
