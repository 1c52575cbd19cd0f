// SPDX-License-Identifier: BSD-3-Clause
// The stand-in host's C++ API for tests, benchmarks and fuzzing: build host
// arrays of any class, shape and complexity, call a deliverable by loading its
// built binary, and read back its outputs, its error message and what it
// printed. The arrays are those of the stand-in libmx; the binary calls the
// same libraries, so what it sees is exactly what the tests built.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/mex_abi.h"

#if defined(_WIN32) && defined(STANDIN_EXPORTS)
#define STANDIN_API __declspec(dllexport)
#elif defined(_WIN32)
#define STANDIN_API
#else
#define STANDIN_API __attribute__((visibility("default")))
#endif

namespace standin {

// Class ids of the host.
enum ClassId : int {
    logical_class = 3,
    char_class = 4,
    double_class = 6,
    single_class = 7,
    int8_class = 8,
    uint8_class = 9,
    int16_class = 10,
    uint16_class = 11,
    int32_class = 12,
    uint32_class = 13,
    int64_class = 14,
    uint64_class = 15,
};

struct ArrayDeleter {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

// A zero-filled array of the class and sizes (any number of sizes; trailing
// sizes of 1 beyond the second are dropped, as the host reports them).
STANDIN_API Array make_array(int class_id, const std::vector<int>& dims, bool complex = false);
// A double array with the given values in column-major order (values.size()
// must equal the element count).
STANDIN_API Array make_doubles(const std::vector<int>& dims, const std::vector<double>& values);
// A column vector of doubles, and a scalar.
STANDIN_API Array make_column(const std::vector<double>& values);
STANDIN_API Array make_scalar(double value);
STANDIN_API Array make_int32(const std::vector<int>& dims, const std::vector<std::int32_t>& values);
// A sparse double m x n matrix holding `values` on its first entries (column-major).
STANDIN_API Array make_sparse(int m, int n, const std::vector<double>& values);

STANDIN_API std::vector<int> dims_of(const mxArray* a);
STANDIN_API int class_of(const mxArray* a);
// The real part as doubles (the array must be of class double).
STANDIN_API std::vector<double> doubles_of(const mxArray* a);

// Makes the next array creation of the calling thread (by a deliverable or
// by the API) fail: mxCreateNumericArray_700 and mxCreateDoubleMatrix_700
// then return null.
STANDIN_API void fail_next_creation();

// How many arrays the calling thread has asked the host to create so far
// (mxCreateNumericArray_700 and mxCreateDoubleMatrix_700, those that failed
// included; the API's own arrays are not counted).
STANDIN_API long creations_asked();

struct CallResult {
    bool ok = false;         // the call returned normally
    bool escaped = false;    // a C++ exception left mexFunction (never acceptable)
    std::string error;       // the message of the error routine when !ok
    std::string identifier;  // its identifier (mexErrMsgIdAndTxt; empty for mexErrMsgTxt)
    std::string printed;     // everything passed to mexPrintf during the call
    long created = 0;        // arrays the call asked the host to create, failed ones included
    std::vector<Array> outputs;  // the slots plhs[0 .. max(nlhs,1)-1]; null where unset
};

using Entry = std::function<void(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])>;

// Calls `entry` as the host calls a mexFunction: with at least one output
// slot, the error routine ending the call, printed text captured. Tests use
// it to run the shared gateway steps compiled into the test itself.
STANDIN_API CallResult call_entry(const Entry& entry, int nlhs,
                                  const std::vector<const mxArray*>& inputs);

// A deliverable loaded from its binary. By default it stays loaded for the
// rest of the process, as in a host session; with `unload` it is unloaded
// when the Binary is destroyed (dlclose, FreeLibrary), as a host does on
// `clear mex`.
class Binary {
public:
    STANDIN_API explicit Binary(const std::string& path, bool unload = false);
    STANDIN_API ~Binary();
    Binary(const Binary&) = delete;
    Binary& operator=(const Binary&) = delete;

    // Calls mexFunction with nlhs requested outputs and the inputs. The
    // outputs of a failed call are released, as a host does.
    STANDIN_API CallResult call(int nlhs, const std::vector<const mxArray*>& inputs) const;

private:
    void release();
    void* handle_ = nullptr;
    bool unload_ = false;
    void (*entry_)(int, mxArray**, int, const mxArray**) = nullptr;
    mutable std::atomic<void (*)()> at_exit_{nullptr};  // the binary's mexAtExit function
};

// Loads the binary at `path`, makes one call and unloads it again.
STANDIN_API CallResult call_and_unload(const std::string& path, int nlhs,
                                       const std::vector<const mxArray*>& inputs);

// Path of deliverable `name` in the folder of the stand-in builds (set at
// build time; overridden by the environment variable TOOLBOX_MEX_DIR).
STANDIN_API std::string binary_path(const std::string& name);

}  // namespace standin
