// SPDX-License-Identifier: BSD-3-Clause
// The host section for CPython with NumPy (TOOLBOX_HOST_PYTHON), picked
// by host.h. Each function is one extension module, epitoolbox._<name>,
// whose call(nlhs, inputs) runs the gateway on a tuple of inputs and
// returns its outputs.
//
// Layout: a C-ordered NumPy array of shape (a0, ..., ak) is read as the
// column-major array of sizes (ak, ..., a0), the same memory: the gateway's
// size k is the array's axis ndim-1-k, and an output of sizes (d0, d1, d2,
// d3) is the NumPy array of shape (d3, d2, d1, d0). No element is copied on
// either side: an input is read where it lies, and an output is a NumPy
// array allocated once, filled by the driver and returned as it is.
//
// An input must be an exact numpy.ndarray (the package converts Python
// numbers and lists before the call), C-contiguous, aligned and in the
// machine's byte order; its class is its dtype (float64 double, int32
// int32). The checks of the layout run where the gateway asks whether an
// array is sparse, right after its class check, so that they come in the
// gateway's own order of checks.
//
// Errors: fail() raises the package's exception for the identifier
// (epitoolbox._errors.make) and unwinds out of gateway_main with a C++
// exception of our own, which the entry point catches; the outputs made so
// far are released there. While a driver runs the interpreter's lock is let
// go (Unlocked), so that other Python threads run meanwhile; on the main
// thread the loops check for a signal between rounds of blocks, and a
// Ctrl-C ends the call with a plain KeyboardInterrupt.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <cstdint>
#include <cstring>

#include "host_common.h"
#include "team.h"
#include "unfilled_poison.h"

namespace host {

using Input = PyObject*;

// One output slot: the array once made (a new reference), and, where the
// caller passed out=, the array to fill instead with the shape it must
// have, and the call's inputs it must not overlap (all borrowed).
struct Slot {
    PyObject* array = nullptr;
    PyObject* given = nullptr;
    PyObject* shape = nullptr;
    PyObject* inputs = nullptr;
    Slot* all = nullptr;  // the call's slots, to check out= arrays against each other
    int count = 0;
};
using Output = Slot;

namespace detail {

// What ends a call: thrown by fail() once the Python error is set, caught
// by the entry point and nothing else (it is no std::exception, and the
// gateways catch only around their drivers, where fail() is never called).
struct CallEnded {};

// epitoolbox._errors.make(identifier, message): the exception to raise.
// Set once when the module is initialised.
inline PyObject* make_error = nullptr;

inline PyArrayObject* as_array(Input a) {
    return PyArray_Check(a) ? reinterpret_cast<PyArrayObject*>(a) : nullptr;
}

}  // namespace detail

// The package's exception for `reason`, with the function's name before the
// text; the call ends.
[[noreturn]] inline void fail(const char* reason, const char* message) {
    const Identifier id(reason);
    PyObject* const error = PyObject_CallFunction(detail::make_error, "ss", id.text, message);
    if (error) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
        Py_DECREF(error);
    }
    // Otherwise make() itself failed, and its error stands.
    throw detail::CallEnded{};
}

inline bool is_complex(Input a) {
    PyArrayObject* const array = detail::as_array(a);
    return array && PyArray_ISCOMPLEX(array);
}

inline int class_id(Input a) {
    PyArrayObject* const array = detail::as_array(a);
    if (!array) return 0;  // not an array: no numeric class
    switch (PyArray_TYPE(array)) {
        case NPY_DOUBLE: return double_class;
        case NPY_INT32: return int32_class;
        case NPY_BOOL: return 3;
        case NPY_FLOAT: return 7;
        case NPY_INT8: return 8;
        case NPY_UINT8: return 9;
        case NPY_INT16: return 10;
        case NPY_UINT16: return 11;
        case NPY_UINT32: return 13;
        case NPY_INT64: return 14;
        case NPY_UINT64: return 15;
        default: return 0;
    }
}

// No NumPy array is sparse; here an array of the right class is refused
// when its memory is not the dense layout the views read (or it is a
// subclass, whose meaning a plain view would drop).
inline bool is_sparse(Input a) {
    PyArrayObject* const array = detail::as_array(a);
    if (!PyArray_CheckExact(a)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "Array subclasses (here %.100s) are not supported: pass a plain numpy.ndarray",
                      Py_TYPE(a)->tp_name);
        fail("arraySubclass", text);
    }
    if (!PyArray_IS_C_CONTIGUOUS(array) || !PyArray_ISALIGNED(array))
        fail("notContiguous",
             "The array must be C-contiguous and aligned (a Fortran-ordered or strided array is not): "
             "pass np.ascontiguousarray(a)");
    if (!PyArray_ISNOTSWAPPED(array))
        fail("byteOrder", "The array must be in the machine's byte order: pass a.astype(a.dtype.newbyteorder('='))");
    return false;
}

inline std::int64_t dimension_count(Input a) { return PyArray_NDIM(detail::as_array(a)); }

// Size k of the column-major reading (k < dimension_count): axis ndim-1-k.
inline std::int64_t size(Input a, int k) {
    PyArrayObject* const array = detail::as_array(a);
    const std::int64_t s = PyArray_DIM(array, PyArray_NDIM(array) - 1 - k);
    return (s < 0 || s > size_limit) ? -1 : s;
}

inline void* data(Input a) { return PyArray_DATA(detail::as_array(a)); }
inline double* real_doubles(Input a) { return static_cast<double*>(data(a)); }
// The first size of the column-major reading: the last axis (1 for a 0-d array).
inline std::int64_t rows(Input a) {
    PyArrayObject* const array = detail::as_array(a);
    return PyArray_NDIM(array) == 0 ? 1 : PyArray_DIM(array, PyArray_NDIM(array) - 1);
}

namespace detail {

// Whether the memory of two arrays overlaps (by their address ranges).
inline bool overlaps(PyArrayObject* a, PyArrayObject* b) {
    const char* a0 = static_cast<const char*>(PyArray_DATA(a));
    const char* b0 = static_cast<const char*>(PyArray_DATA(b));
    const npy_intp an = PyArray_NBYTES(a), bn = PyArray_NBYTES(b);
    return an > 0 && bn > 0 && a0 < b0 + bn && b0 < a0 + an;
}

// Whether the array has the shape of the tuple.
inline bool has_shape(PyArrayObject* a, PyObject* shape) {
    if (!shape || !PyTuple_Check(shape) || PyTuple_GET_SIZE(shape) != PyArray_NDIM(a)) return false;
    for (int k = 0; k < PyArray_NDIM(a); ++k)
        if (PyLong_AsSsize_t(PyTuple_GET_ITEM(shape, k)) != PyArray_DIM(a, k)) {
            PyErr_Clear();
            return false;
        }
    return true;
}

// The caller's out= array of the slot, checked to take `count` elements in
// the layout and the shape the function documents, apart from every input
// and every other output: its first element, zero-filled first where the
// driver relies on zeros. A failed check ends the call.
inline double* given_array(Output& slot, std::int64_t count, Fill fill) {
    PyObject* const o = slot.given;
    PyArrayObject* const a = as_array(o);
    if (!a || !PyArray_CheckExact(o) || PyArray_TYPE(a) != NPY_DOUBLE || !PyArray_IS_C_CONTIGUOUS(a) ||
        !PyArray_ISALIGNED(a) || !PyArray_ISWRITEABLE(a) || !PyArray_ISNOTSWAPPED(a))
        fail("outType", "out= must hold writeable, C-contiguous, aligned float64 numpy.ndarrays");
    if (!has_shape(a, slot.shape) || PyArray_SIZE(a) != count)
        fail("outShape", "out= does not have the shape of the output");
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(slot.inputs); ++k) {
        PyArrayObject* const in = as_array(PyTuple_GET_ITEM(slot.inputs, k));
        if (in && overlaps(a, in)) fail("outOverlap", "out= overlaps an input or another output");
    }
    for (int k = 0; k < slot.count; ++k) {
        PyArrayObject* const other = slot.all[k].given ? as_array(slot.all[k].given) : nullptr;
        if (&slot.all[k] != &slot && other && overlaps(a, other))
            fail("outOverlap", "out= overlaps an input or another output");
    }
    Py_INCREF(o);
    slot.array = o;
    double* const p = static_cast<double*>(PyArray_DATA(a));
    if (fill == Fill::zeros && count > 0) std::memset(p, 0, static_cast<std::size_t>(count) * sizeof(double));
    return p;
}

// A new C-ordered float64 array of the shape, zero-filled or not; its first
// element, or null (no error left set) when there is no memory for it. The
// zeros are written here rather than asked of calloc: NumPy gives its
// uncleared large blocks huge pages, and a calloc'd block whose pages the
// driver then faults in one by one costs several times the memset.
inline double* new_array(Output& slot, int nd, npy_intp* shape, Fill fill) {
    PyObject* const a = PyArray_EMPTY(nd, shape, NPY_DOUBLE, 0);
    if (!a) {
        PyErr_Clear();  // the gateway reports it as its own outOfMemory
        return nullptr;
    }
    slot.array = a;
    double* const p = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(a)));
    if (fill == Fill::zeros) std::memset(p, 0, static_cast<std::size_t>(PyArray_NBYTES(reinterpret_cast<PyArrayObject*>(a))));
    if (poisons_unfilled && fill == Fill::unfilled)
        poison(p, static_cast<std::size_t>(PyArray_SIZE(reinterpret_cast<PyArrayObject*>(a))));
    return p;
}

}  // namespace detail

// A new real double array of the four sizes (the NumPy shape reversed),
// stored in `slot`: its first element, or null when there is no memory.
namespace detail {

// a * b for sizes a, b >= 0, or -1 past 64 bits (no real array's count).
inline std::int64_t times(std::int64_t a, std::int64_t b) {
    if (a < 0 || b < 0) return -1;
    return (b != 0 && a > INT64_MAX / b) ? -1 : a * b;
}

// The output of `nd` sizes `shape` (the NumPy shape reversed): the caller's
// out= array once checked, or a new array, of the shape the function
// documents where the package passed one of as many elements (it only adds
// or drops axes of size 1, or splits one), else of `shape` itself.
inline double* make_output(Output& slot, int nd, npy_intp* shape, Fill fill) {
    std::int64_t count = 1;
    for (int k = 0; k < nd; ++k) count = times(count, shape[k]);
    if (slot.given) return given_array(slot, count, fill);
    npy_intp documented[NPY_MAXDIMS];
    if (slot.shape && PyTuple_Check(slot.shape) && PyTuple_GET_SIZE(slot.shape) <= NPY_MAXDIMS) {
        const int n = static_cast<int>(PyTuple_GET_SIZE(slot.shape));
        std::int64_t product = 1;
        for (int k = 0; k < n; ++k) {
            documented[k] = PyLong_AsSsize_t(PyTuple_GET_ITEM(slot.shape, k));
            product = documented[k] < 0 || product < 0 ? -1 : times(product, documented[k]);
        }
        if (PyErr_Occurred()) PyErr_Clear();
        else if (product == count) return new_array(slot, n, documented, fill);
    }
    return new_array(slot, nd, shape, fill);
}

}  // namespace detail

// Where the caller passed out=, that array instead, once checked.
inline double* create_doubles(Output& slot, const std::int32_t (&sizes)[4], Fill fill) {
    npy_intp shape[4] = {sizes[3], sizes[2], sizes[1], sizes[0]};
    return detail::make_output(slot, 4, shape, fill);
}
inline double* create_double_matrix(Output& slot, std::int32_t m, std::int32_t n, Fill fill) {
    npy_intp shape[2] = {n, m};
    return detail::make_output(slot, 2, shape, fill);
}

inline void print(const char* text) { PySys_FormatStdout("%s", text); }

// The interpreter's lock, let go while a driver runs and taken back after
// it (the driver touches no Python object).
class Unlocked {
public:
    Unlocked() : state_(PyEval_SaveThread()) {}
    ~Unlocked() { PyEval_RestoreThread(state_); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    PyThreadState* state_;
};

namespace detail {

// The interpreter's main thread, where Python runs its signal handlers
// (set once when the module is initialised).
inline unsigned long main_thread = 0;

// Python's own check for a pending signal (a Ctrl-C above all), run on the
// main thread between rounds of blocks: it takes the lock back for the
// moment of the check. What the signal's handler raises (KeyboardInterrupt
// for a Ctrl-C) stays set as the call's error.
inline bool signal_raised() {
    const PyGILState_STATE state = PyGILState_Ensure();
    const bool raised = PyErr_CheckSignals() != 0;
    PyGILState_Release(state);
    return raised;
}

// The check a call hands to the parallel loop: Python's on the main thread,
// none on any other, whose calls run to their end.
struct InterruptStep {
    using Step = bool (*)();
    operator Step() const { return PyThread_get_thread_ident() == main_thread ? &signal_raised : nullptr; }
};

}  // namespace detail

constexpr detail::InterruptStep interrupt_step{};

// An interrupted call ends with what the signal's handler raised, once the
// driver has returned and the lock is held again; the error is the calling
// thread's own, so the state is the call's.
inline void end_interrupted() {
    if (PyErr_Occurred()) throw detail::CallEnded{};
}

}  // namespace host

void gateway_main(int nlhs, host::Output plhs[], int nrhs, const host::Input prhs[]);

#if defined(TOOLBOX_FUNCTION)

namespace host {
namespace detail {

// Most outputs a call may ask for: more than any function gives.
constexpr int max_outputs = 8;

// call(nlhs, inputs[, outs]): the gateway with nlhs outputs asked for, on
// the tuple of inputs; outs, where given, a tuple of nlhs (array or None,
// shape) pairs, or None: the arrays to fill instead of new ones, and the
// shapes the outputs have. Returns the one
// output where nlhs is 1 (None where the gateway set none), else the tuple
// of the nlhs outputs.
inline PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 2 || nargs > 3 || !PyLong_Check(args[0]) || !PyTuple_Check(args[1])) {
        PyErr_SetString(PyExc_TypeError, "call(nlhs, inputs[, outs]): an int, a tuple and a tuple or None");
        return nullptr;
    }
    const long nlhs = PyLong_AsLong(args[0]);
    if (nlhs < 0 || nlhs > max_outputs) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "call(nlhs, inputs): nlhs from 0 to 8");
        return nullptr;
    }
    PyObject* const inputs = args[1];
    Output slots[max_outputs] = {};
    for (Output& slot : slots) {
        slot.inputs = inputs;
        slot.all = slots;
        slot.count = max_outputs;
    }
    PyObject* const outs = nargs == 3 ? args[2] : Py_None;
    if (outs != Py_None) {
        if (!PyTuple_Check(outs) || PyTuple_GET_SIZE(outs) != nlhs) {
            PyErr_SetString(PyExc_TypeError, "call: outs is a tuple of one (array, shape) pair per output");
            return nullptr;
        }
        for (long k = 0; k < nlhs; ++k) {
            PyObject* const pair = PyTuple_GET_ITEM(outs, k);
            if (pair == Py_None) continue;
            if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
                PyErr_SetString(PyExc_TypeError, "call: outs is a tuple of one (array, shape) pair per output");
                return nullptr;
            }
            slots[k].given = PyTuple_GET_ITEM(pair, 0) == Py_None ? nullptr : PyTuple_GET_ITEM(pair, 0);
            slots[k].shape = PyTuple_GET_ITEM(pair, 1);
        }
    }
    bool ended = false;
    try {
        gateway_main(static_cast<int>(nlhs), slots, static_cast<int>(PyTuple_GET_SIZE(inputs)),
                     &PyTuple_GET_ITEM(inputs, 0));
    } catch (const CallEnded&) {
        ended = true;
    }
    if (ended) {
        for (Output& slot : slots) Py_XDECREF(slot.array);
        return nullptr;
    }
    if (nlhs == 1 || nlhs == 0) {
        for (int k = 1; k < max_outputs; ++k) Py_XDECREF(slots[k].array);
        if (slots[0].array) return slots[0].array;
        Py_RETURN_NONE;
    }
    PyObject* const result = PyTuple_New(nlhs);
    if (!result) {
        for (Output& slot : slots) Py_XDECREF(slot.array);
        return nullptr;
    }
    for (int k = 0; k < max_outputs; ++k) {
        if (k >= nlhs) {
            Py_XDECREF(slots[k].array);
            continue;
        }
        if (!slots[k].array) {
            Py_INCREF(Py_None);
            slots[k].array = Py_None;
        }
        PyTuple_SET_ITEM(result, k, slots[k].array);  // steals the reference
    }
    return result;
}

inline PyMethodDef methods[] = {
    {"call", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call)), METH_FASTCALL,
     "call(nlhs, inputs[, outs]): the gateway of " TOOLBOX_FUNCTION_NAME " on a tuple of inputs."},
    {nullptr, nullptr, 0, nullptr}};

// The module's teardown stops the loops' team of workers, which is kept
// between calls from the module's creation on.
inline void free_module(void*) { parallel::stop_team(); }

inline PyModuleDef module = {PyModuleDef_HEAD_INIT, "_" TOOLBOX_FUNCTION_NAME,
                             "The gateway of " TOOLBOX_FUNCTION_NAME " for NumPy arrays.", -1, methods,
                             nullptr, nullptr, nullptr, &free_module};

inline PyObject* init_module() {
    // import_array() returns null with the error set when NumPy is missing.
    if (_import_array() < 0) return nullptr;
    PyObject* const errors = PyImport_ImportModule("epitoolbox._errors");
    if (!errors) return nullptr;
    PyObject* const make = PyObject_GetAttrString(errors, "make");
    Py_DECREF(errors);
    if (!make) return nullptr;
    Py_XDECREF(make_error);
    make_error = make;  // kept for the life of the process
    PyObject* const threading = PyImport_ImportModule("threading");
    if (!threading) return nullptr;
    PyObject* const main = PyObject_CallMethod(threading, "main_thread", nullptr);
    Py_DECREF(threading);
    if (!main) return nullptr;
    PyObject* const ident = PyObject_GetAttrString(main, "ident");
    Py_DECREF(main);
    if (!ident) return nullptr;
    main_thread = PyLong_AsUnsignedLong(ident);
    Py_DECREF(ident);
    if (PyErr_Occurred()) return nullptr;
    PyObject* const created = PyModule_Create(&module);
    if (created) parallel::keep_team();
    return created;
}

}  // namespace detail
}  // namespace host

// The module's initialiser, PyInit__<name>: the only symbol exported.
#define TOOLBOX_PYINIT_(name) PyInit__##name
#define TOOLBOX_PYINIT(name) TOOLBOX_PYINIT_(name)
extern "C" __attribute__((visibility("default"))) PyObject* TOOLBOX_PYINIT(TOOLBOX_FUNCTION)() {
    return host::detail::init_module();
}

#endif
