// The host adapter: the one file that knows which host a binary is built for.
//   TOOLBOX_HOST_OCTAVE  GNU Octave's own interface (64-bit mwSize, no "_700"
//                        forms), from Octave's development headers;
//   otherwise            the MATLAB binary ABI with 32-bit sizes, which the
//                        stand-in host of host/ implements for the tests.
// Everything else calls the host through the small set of functions below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(TOOLBOX_HOST_OCTAVE)
#include <mex.h>
#else
#include "mex_abi.h"
#endif

// The entry point every deliverable defines; the only symbol it exports.
#if defined(_WIN32)
#define TOOLBOX_EXPORT __declspec(dllexport)
#else
#define TOOLBOX_EXPORT __attribute__((visibility("default")))
#endif
extern "C" TOOLBOX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                           const mxArray* prhs[]);

namespace host {

constexpr int double_class = 6;  // class id of double arrays
constexpr int int32_class = 12;  // class id of int32 arrays
constexpr std::int64_t size_limit = 2147483647;  // largest size a view holds

// Ends the call with the message through the host's error routine.
[[noreturn]] inline void error(const char* message) {
    mexErrMsgTxt(message);
    std::abort();  // not reached: the host's error routine does not return
}

inline void print(const char* text) { mexPrintf("%s", text); }

inline bool is_complex(const mxArray* a) { return mxIsComplex(a); }
inline bool is_sparse(const mxArray* a) { return mxIsSparse(a); }
inline int class_id(const mxArray* a) { return static_cast<int>(mxGetClassID(a)); }
inline void* data(const mxArray* a) { return mxGetData(a); }
inline double* real_doubles(const mxArray* a) { return mxGetPr(a); }
inline std::int64_t rows(const mxArray* a) { return static_cast<std::int64_t>(mxGetM(a)); }
inline std::int64_t columns(const mxArray* a) { return static_cast<std::int64_t>(mxGetN(a)); }

#if defined(TOOLBOX_HOST_OCTAVE)

inline std::int64_t dimension_count(const mxArray* a) { return mxGetNumberOfDimensions(a); }
// Size k (k < dimension_count), or -1 when it does not fit a 32-bit view.
inline std::int64_t size(const mxArray* a, int k) {
    const std::int64_t s = mxGetDimensions(a)[k];
    return (s < 0 || s > size_limit) ? -1 : s;
}
// A new real double array of the four sizes, zero-filled; null when none can be made.
inline mxArray* create_doubles(const std::int32_t (&sizes)[4]) {
    const mwSize s[4] = {sizes[0], sizes[1], sizes[2], sizes[3]};
    return mxCreateNumericArray(4, s, mxDOUBLE_CLASS, mxREAL);
}
inline mxArray* create_double_matrix(std::int32_t m, std::int32_t n) {
    return mxCreateDoubleMatrix(m, n, mxREAL);
}

#else

inline std::int64_t dimension_count(const mxArray* a) { return mxGetNumberOfDimensions_700(a); }
inline std::int64_t size(const mxArray* a, int k) {
    const std::int64_t s = mxGetDimensions_700(a)[k];
    return s < 0 ? -1 : s;
}
inline mxArray* create_doubles(const std::int32_t (&sizes)[4]) {
    const int s[4] = {sizes[0], sizes[1], sizes[2], sizes[3]};
    return mxCreateNumericArray_700(4, s, double_class, 0);
}
inline mxArray* create_double_matrix(std::int32_t m, std::int32_t n) {
    return mxCreateDoubleMatrix_700(m, n, 0);
}

#endif

}  // namespace host
