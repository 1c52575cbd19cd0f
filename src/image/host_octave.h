// SPDX-License-Identifier: BSD-3-Clause
// The host section for GNU Octave's own interface (TOOLBOX_HOST_OCTAVE_NATIVE),
// picked by host.h. Inputs are the interpreter's arrays, read in place
// through a shared (reference-counted) NDArray; outputs are NDArrays
// allocated once and handed to the interpreter as they are. Errors unwind as
// Octave's execution exception; a Ctrl-C is seen between rounds of blocks.
// The entry point is the installer DEFUN_DLD makes, with the function's help
// text.
#pragma once

#include <octave/oct.h>
#include <octave/quit.h>

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "help_text.h"
#include "host_common.h"
#include "huge_pages.h"

namespace host {

// One input of a call: the interpreter's value, and the array its elements
// are read from, held for the call once an element pointer was asked for
// (for a full array it shares the interpreter's storage).
struct Argument {
    const octave_value* value = nullptr;
    NDArray doubles;
    int32NDArray ints;
};
using Input = Argument*;

// One output slot: the array the driver writes, made into the interpreter's
// value only once the gateway has returned.
struct Slot {
    NDArray array;
    bool set = false;
};
using Output = Slot;

inline bool is_complex(Input a) { return a->value->iscomplex(); }
inline bool is_sparse(Input a) { return a->value->issparse(); }
inline int class_id(Input a) {
    switch (a->value->builtin_type()) {
        case btyp_double: return double_class;
        case btyp_int32: return int32_class;
        case btyp_bool: return 3;
        case btyp_char: return 4;
        case btyp_float: return 7;
        case btyp_int8: return 8;
        case btyp_uint8: return 9;
        case btyp_int16: return 10;
        case btyp_uint16: return 11;
        case btyp_uint32: return 13;
        case btyp_int64: return 14;
        case btyp_uint64: return 15;
        default: return 0;  // cells, structs, objects, handles: no numeric class
    }
}
inline std::int64_t dimension_count(Input a) { return a->value->ndims(); }
// Size k (k < dimension_count), or -1 when it does not fit a 32-bit view.
inline std::int64_t size(Input a, int k) {
    const std::int64_t s = a->value->dims()(k);
    return (s < 0 || s > size_limit) ? -1 : s;
}
// The first element, read in place; asked only of a real, dense double or
// int32 array. The const data() of a shared array never copies it.
inline void* data(Input a) {
    if (a->value->builtin_type() == btyp_int32) {
        a->ints = a->value->int32_array_value();
        const int32NDArray& held = a->ints;
        return const_cast<octave_int32*>(held.data());
    }
    a->doubles = a->value->array_value();
    const NDArray& held = a->doubles;
    return const_cast<double*>(held.data());
}
inline double* real_doubles(Input a) { return static_cast<double*>(data(a)); }
inline std::int64_t rows(Input a) { return a->value->rows(); }

namespace detail {

// An NDArray of the sizes in storage of its own, zero-filled or not (an
// NDArray made from sizes alone is always zero-filled). Null array (false)
// when no storage can be had.
inline bool new_array(Slot& slot, const dim_vector& sizes, std::int64_t count, Fill fill) {
    if (count < 0 || count > std::int64_t(PTRDIFF_MAX / sizeof(double))) return false;
    std::allocator<double> allocator;
    double* storage = nullptr;
    try {
        storage = allocator.allocate(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Fresh storage: huge pages, where the system has them, before the
    // first write (the zeros below or the driver's own).
    huge_pages::advise(storage, static_cast<std::size_t>(count) * sizeof(double));
    if (fill == Fill::zeros)
        for (std::int64_t i = 0; i < count; ++i) storage[i] = 0.0;
    // The array takes the storage over, unless it cannot be made.
    bool made = true;
    try {
        slot.array = NDArray(Array<double>(storage, sizes));
    } catch (const std::bad_alloc&) {
        made = false;
    }
    if (!made) {
        allocator.deallocate(storage, static_cast<std::size_t>(count));
        return false;
    }
    slot.set = true;
    return true;
}

inline std::int64_t count_of(const std::int64_t* sizes, int n) {
    std::int64_t count = 1;
    for (int k = 0; k < n; ++k) {
        if (sizes[k] == 0) return 0;
        if (count > INT64_MAX / sizes[k]) return -1;
        count *= sizes[k];
    }
    return count;
}

}  // namespace detail

// A new real double array of the four sizes in `slot`: its first element,
// or null when none can be made.
inline double* create_doubles(Output& slot, const std::int32_t (&sizes)[4], Fill fill) {
    const std::int64_t s[4] = {sizes[0], sizes[1], sizes[2], sizes[3]};
    if (!detail::new_array(slot, dim_vector(s[0], s[1], s[2], s[3]), detail::count_of(s, 4), fill))
        return nullptr;
    return slot.array.fortran_vec();  // the only reference: no copy
}
inline double* create_double_matrix(Output& slot, std::int32_t m, std::int32_t n, Fill fill) {
    const std::int64_t s[2] = {m, n};
    if (!detail::new_array(slot, dim_vector(s[0], s[1]), detail::count_of(s, 2), fill)) return nullptr;
    return slot.array.fortran_vec();
}

// Octave's error routine, with the function's name before the text as
// Octave's MEX interface shows it.
[[noreturn]] inline void fail(const char* reason, const char* message) {
    const Identifier id(reason);
    error_with_id(id.text, "%s: %s", TOOLBOX_FUNCTION_NAME, message);
}

inline void print(const char* text) {
    octave_stdout << text;
    octave_stdout.flush();
}

// Octave's interpreter holds no lock of its own around a call.
struct Unlocked {
    Unlocked() {}
};

namespace detail {
// Set when the check below has seen Ctrl-C (or whatever else Octave's
// signal handling raised, kept by keep_raised); one call at a time runs on
// Octave's interpreter thread.
inline bool interrupted = false;

// What the signal handling raised lives in storage of its own, constructed
// only while it is kept: a variable of type std::exception_ptr would be
// initialised dynamically (its constructor is not constexpr in every C++
// library), behind a guard variable, and the binaries hold none.
alignas(std::exception_ptr) inline unsigned char raised_storage[sizeof(std::exception_ptr)] = {};
inline bool raised_held = false;

inline void keep_raised(std::exception_ptr e) {
    if (raised_held) {
        *std::launder(reinterpret_cast<std::exception_ptr*>(raised_storage)) = std::move(e);
        return;
    }
    ::new (static_cast<void*>(raised_storage)) std::exception_ptr(std::move(e));
    raised_held = true;
}

// The exception kept (null when none), no longer kept.
inline std::exception_ptr take_raised() {
    if (!raised_held) return nullptr;
    std::exception_ptr* const kept = std::launder(reinterpret_cast<std::exception_ptr*>(raised_storage));
    std::exception_ptr e = std::move(*kept);
    kept->~exception_ptr();
    raised_held = false;
    return e;
}
}  // namespace detail

// Octave's own check for a pending Ctrl-C, run on the calling thread
// between rounds of blocks. What it raises is noted, never let through a
// loop of ours: the loops stop, and the call ends with it once the driver
// has returned.
inline bool interrupt_requested() {
    if (detail::interrupted) return true;
    try {
        octave_quit();
    } catch (const octave::interrupt_exception&) {
        detail::interrupted = true;
    } catch (...) {
        detail::interrupted = true;
        detail::keep_raised(std::current_exception());
    }
    return detail::interrupted;
}
constexpr bool (*interrupt_step)() = &interrupt_requested;

// Ends an interrupted call with Octave's interrupt (or what its signal
// handling raised), once the driver has returned and outside any handler
// of ours; a call that was not interrupted goes on.
inline void end_interrupted() {
    if (!detail::interrupted) return;
    detail::interrupted = false;
    const std::exception_ptr raised = detail::take_raised();
    if (raised) std::rethrow_exception(raised);
    throw octave::interrupt_exception();
}

// The help text of the function, from the comment block at the top of its
// help file (compiled in as toolbox_help.h), without the comment signs.
inline std::string help_text() {
    static const char source[] =
#include "toolbox_help.h"
        ;
    return help_text_of(source);
}

}  // namespace host

void gateway_main(int nlhs, host::Output plhs[], int nrhs, const host::Input prhs[]);

#if defined(TOOLBOX_FUNCTION)
#include <octave/defun-dld.h>

// The function as Octave calls it: the arguments bound as inputs, at least
// one output slot, and the slots the gateway set returned in order. Octave
// finds it through its installer, G<name>, the one symbol exported (this
// Octave marks nothing for export itself, and the build hides the rest).
#pragma GCC visibility push(default)
DEFUN_DLD(TOOLBOX_FUNCTION, args, nargout, host::help_text()) {
    const int nrhs = args.length();
    std::vector<host::Argument> inputs(static_cast<std::size_t>(nrhs));
    std::vector<host::Input> handles(static_cast<std::size_t>(nrhs));
    for (int k = 0; k < nrhs; ++k) {
        inputs[k].value = &args(k);
        handles[k] = &inputs[k];
    }
    std::vector<host::Slot> slots(static_cast<std::size_t>(nargout > 1 ? nargout : 1));
    host::detail::interrupted = false;
    host::detail::take_raised();
    gateway_main(nargout, slots.data(), nrhs, handles.data());
    octave_value_list result;
    for (std::size_t k = 0; k < slots.size() && slots[k].set; ++k)
        result(static_cast<octave_idx_type>(k)) = octave_value(slots[k].array);
    return result;
}
#pragma GCC visibility pop
#endif
