// SPDX-License-Identifier: BSD-3-Clause
// The host section for the MEX interfaces, picked by host.h: Octave's
// (TOOLBOX_HOST_OCTAVE, 64-bit mwSize narrowed with a check), and
// otherwise the MATLAB binary ABI with its "_700" forms and 32-bit sizes,
// which the stand-in host of host/ implements for the tests. Every array
// the host creates is zero-filled, and every output is the host's own
// array. The entry point is mexFunction, the only symbol a binary exports.
#pragma once

#if defined(TOOLBOX_HOST_OCTAVE)
#include <mex.h>
#else
#include "mex_abi.h"
#endif

#include "host_common.h"
#include "team.h"
#include "unfilled_poison.h"

namespace host {

using Input = const mxArray*;
using Output = mxArray*;

inline bool is_complex(Input a) { return mxIsComplex(a); }
inline bool is_sparse(Input a) { return mxIsSparse(a); }
inline int class_id(Input a) { return static_cast<int>(mxGetClassID(a)); }
inline void* data(Input a) { return mxGetData(a); }
inline double* real_doubles(Input a) { return mxGetPr(a); }
inline std::int64_t rows(Input a) { return static_cast<std::int64_t>(mxGetM(a)); }

#if defined(TOOLBOX_HOST_OCTAVE)

inline std::int64_t dimension_count(Input a) { return mxGetNumberOfDimensions(a); }
// Size k (k < dimension_count), or -1 when it does not fit a 32-bit view.
inline std::int64_t size(Input a, int k) {
    const std::int64_t s = mxGetDimensions(a)[k];
    return (s < 0 || s > size_limit) ? -1 : s;
}
inline mxArray* new_doubles(const std::int32_t (&sizes)[4]) {
    const mwSize s[4] = {sizes[0], sizes[1], sizes[2], sizes[3]};
    return mxCreateNumericArray(4, s, mxDOUBLE_CLASS, mxREAL);
}
inline mxArray* new_double_matrix(std::int32_t m, std::int32_t n) {
    return mxCreateDoubleMatrix(m, n, mxREAL);
}

#else

inline std::int64_t dimension_count(Input a) { return mxGetNumberOfDimensions_700(a); }
inline std::int64_t size(Input a, int k) {
    const std::int64_t s = mxGetDimensions_700(a)[k];
    return s < 0 ? -1 : s;
}
inline mxArray* new_doubles(const std::int32_t (&sizes)[4]) {
    const int s[4] = {sizes[0], sizes[1], sizes[2], sizes[3]};
    return mxCreateNumericArray_700(4, s, double_class, 0);
}
inline mxArray* new_double_matrix(std::int32_t m, std::int32_t n) {
    return mxCreateDoubleMatrix_700(m, n, 0);
}

#endif

// A new real double array of the four sizes, stored in `slot` at once (from
// then on it belongs to the host): its first element, or null when the host
// has no memory for it. The host zero-fills it whatever `fill` says.
inline double* create_doubles(Output& slot, const std::int32_t (&sizes)[4], Fill fill) {
    mxArray* const a = new_doubles(sizes);
    if (!a) return nullptr;
    slot = a;
    if (poisons_unfilled && fill == Fill::unfilled) poison(mxGetPr(a), mxGetM(a) * mxGetN(a));
    return mxGetPr(a);
}
inline double* create_double_matrix(Output& slot, std::int32_t m, std::int32_t n, Fill fill) {
    mxArray* const a = new_double_matrix(m, n);
    if (!a) return nullptr;
    slot = a;
    if (poisons_unfilled && fill == Fill::unfilled) poison(mxGetPr(a), mxGetM(a) * mxGetN(a));
    return mxGetPr(a);
}

// The host's error routine, which ends the call and does not return.
[[noreturn]] inline void fail(const char* reason, const char* message) {
    const Identifier id(reason);
    mexErrMsgIdAndTxt(id.text, "%s", message);
    std::abort();  // not reached
}

inline void print(const char* text) { mexPrintf("%s", text); }

// The MEX interfaces hold no lock of their own around a call.
struct Unlocked {
    Unlocked() {}
};

// The MEX interfaces offer no check for a user's interrupt: a call runs to
// its end.
constexpr bool (*interrupt_step)() = nullptr;
inline void end_interrupted() {}

}  // namespace host

void gateway_main(int nlhs, host::Output plhs[], int nrhs, const host::Input prhs[]);

#if defined(TOOLBOX_FUNCTION)
// The entry point the host calls; the only symbol a binary exports.
#if defined(_WIN32)
#define TOOLBOX_EXPORT __declspec(dllexport)
#else
#define TOOLBOX_EXPORT __attribute__((visibility("default")))
#endif
// The loops' team of workers is kept between calls once its stop is the
// host's exit function, which the host runs before it unloads the binary
// (clear mex, the end of the session).
namespace host {
inline void stop_threads() { parallel::stop_team(); }
}  // namespace host

extern "C" TOOLBOX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                           const mxArray* prhs[]) {
#if defined(TOOLBOX_HAS_TEAM)
    if (mexAtExit(&host::stop_threads) == 0) parallel::keep_team();
#endif
    gateway_main(nlhs, plhs, nrhs, prhs);
}
#endif
