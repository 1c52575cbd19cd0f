// SPDX-License-Identifier: BSD-3-Clause
// The stand-in libmx: host arrays of every class the tests need, real or
// complex, dense or sparse, of any number of dimensions, zero-filled when
// created.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "array.h"
#include "image/huge_pages.h"
#include "thread_state.h"
#include "standin.h"

namespace {

std::size_t element_size_of(int class_id) {
    switch (class_id) {
        case standin::logical_class:
        case standin::int8_class:
        case standin::uint8_class:
            return 1;
        case standin::char_class:
        case standin::int16_class:
        case standin::uint16_class:
            return 2;
        case standin::single_class:
        case standin::int32_class:
        case standin::uint32_class:
            return 4;
        case standin::double_class:
        case standin::int64_class:
        case standin::uint64_class:
            return 8;
        default:
            return 0;
    }
}

struct CreationSwitch {
    bool fails = false;
    long asked = 0;  // creations asked of the host by the calling thread
};

// Storage of exactly `bytes` zero bytes, so that a read past the end is seen
// by the sanitizers and memory checkers.
unsigned char* zeroed(std::size_t bytes) {
    void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (!p) throw std::bad_alloc();
    // A large block is fresh mapped memory, not yet written: huge pages for
    // it, as a host that hands out unwritten memory would do.
    huge_pages::advise(p, bytes);
    return static_cast<unsigned char*>(p);
}

mxArray* new_array(int class_id, const std::vector<int>& dims, bool complex, bool sparse,
                   std::size_t stored) {
    auto* a = new mxArray_tag;
    a->class_id = class_id;
    a->complex = complex;
    a->sparse = sparse;
    a->dims = dims;
    while (a->dims.size() < 2) a->dims.push_back(1);
    while (a->dims.size() > 2 && a->dims.back() == 1) a->dims.pop_back();
    a->element_size = element_size_of(class_id);
    a->stored = stored;
    try {
        // Sizes whose bytes pass a size_t: no storage, as no host has it.
        if (a->element_size != 0 && stored > SIZE_MAX / a->element_size) throw std::bad_alloc();
        a->real = zeroed(stored * a->element_size);
        if (complex) a->imag = zeroed(stored * a->element_size);
    } catch (...) {
        // No storage: the record goes too, and the caller sees the failure.
        std::free(a->real);
        delete a;
        throw;
    }
    return a;
}

// The product of the sizes; SIZE_MAX where it passes what a size_t holds
// (no such array can be stored, so its creation fails).
std::size_t element_count(const std::vector<int>& dims) {
    std::size_t n = 1;
    for (int d : dims) {
        const std::size_t s = d < 0 ? 0 : static_cast<std::size_t>(d);
        if (s == 0) return 0;
        n = n > SIZE_MAX / s ? SIZE_MAX : n * s;
    }
    return n;
}

}  // namespace

namespace standin {
namespace detail {
bool take_creation_failure() {
    bool& switch_on = thread_state<CreationSwitch>().fails;
    const bool fails = switch_on;
    switch_on = false;
    return fails;
}
}  // namespace detail

void fail_next_creation() { thread_state<CreationSwitch>().fails = true; }

long creations_asked() { return thread_state<CreationSwitch>().asked; }

Array make_array(int class_id, const std::vector<int>& dims, bool complex) {
    return Array(new_array(class_id, dims, complex, false, element_count(dims)));
}

Array make_doubles(const std::vector<int>& dims, const std::vector<double>& values) {
    Array a = make_array(double_class, dims);
    if (values.size() != a->stored) throw std::invalid_argument("make_doubles: wrong value count");
    if (!values.empty()) std::memcpy(a->real, values.data(), values.size() * sizeof(double));
    return a;
}

Array make_column(const std::vector<double>& values) {
    return make_doubles({static_cast<int>(values.size()), 1}, values);
}

Array make_scalar(double value) { return make_doubles({1, 1}, {value}); }

Array make_int32(const std::vector<int>& dims, const std::vector<std::int32_t>& values) {
    Array a = make_array(int32_class, dims);
    if (values.size() != a->stored) throw std::invalid_argument("make_int32: wrong value count");
    if (!values.empty()) std::memcpy(a->real, values.data(), values.size() * sizeof(std::int32_t));
    return a;
}

Array make_sparse(int m, int n, const std::vector<double>& values) {
    Array a(new_array(double_class, {m, n}, false, true, values.size()));
    if (!values.empty()) std::memcpy(a->real, values.data(), values.size() * sizeof(double));
    a->column_start.assign(static_cast<std::size_t>(n) + 1, values.size());
    a->column_start[0] = 0;
    for (std::size_t k = 0; k < values.size(); ++k) a->row_index.push_back(k % (m > 0 ? m : 1));
    return a;
}

std::vector<int> dims_of(const mxArray* a) { return a->dims; }
int class_of(const mxArray* a) { return a->class_id; }

std::vector<double> doubles_of(const mxArray* a) {
    if (a->class_id != double_class) throw std::invalid_argument("doubles_of: not a double array");
    std::vector<double> v(a->stored);
    if (!v.empty()) std::memcpy(v.data(), a->real, v.size() * sizeof(double));
    return v;
}

}  // namespace standin

extern "C" {

bool mxIsComplex(const mxArray* a) { return a->complex; }
bool mxIsSparse(const mxArray* a) { return a->sparse; }
int mxGetClassID(const mxArray* a) { return a->class_id; }
int mxGetNumberOfDimensions_700(const mxArray* a) { return static_cast<int>(a->dims.size()); }
const int* mxGetDimensions_700(const mxArray* a) { return a->dims.data(); }
void* mxGetData(const mxArray* a) { return a->real; }
double* mxGetPr(const mxArray* a) { return reinterpret_cast<double*>(a->real); }
std::size_t mxGetM(const mxArray* a) { return static_cast<std::size_t>(a->dims[0]); }
std::size_t mxGetN(const mxArray* a) {
    std::size_t n = 1;
    for (std::size_t k = 1; k < a->dims.size(); ++k) n *= static_cast<std::size_t>(a->dims[k]);
    return n;
}

mxArray* mxCreateNumericArray_700(int ndim, const int* dims, int class_id, int complexity) {
    ++thread_state<CreationSwitch>().asked;
    if (standin::detail::take_creation_failure()) return nullptr;
    std::vector<int> d(dims, dims + (ndim > 0 ? ndim : 0));
    for (int& s : d)
        if (s < 0) s = 0;  // the host treats negative sizes as 0
    try {
        return new_array(class_id, d, complexity != 0, false, element_count(d));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

mxArray* mxCreateDoubleMatrix_700(int rows, int cols, int complexity) {
    const int d[2] = {rows, cols};
    return mxCreateNumericArray_700(2, d, standin::double_class, complexity);  // counted there
}

void mxDestroyArray(mxArray* a) {
    if (!a) return;
    std::free(a->real);
    std::free(a->imag);
    delete a;
}

}  // extern "C"
