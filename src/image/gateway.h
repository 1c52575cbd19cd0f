// The steps every gateway shares: count and shape checks that end the call
// with a fixed message, creating an output and binding it, and running the
// driver so that nothing it throws escapes into the host.
#pragma once

#include <cstdint>
#include <new>

#include "host.h"
#include "mx_image.h"

namespace gateway {

// Ends the call with `message` unless `ok`.
inline void require(bool ok, const char* message) {
    if (!ok) host::error(message);
}

// Binds a host array (an input or a created output) to a new view.
template <typename T = double>
MxImage<T> bind(const mxArray* a) {
    MxImage<T> view;
    view.super(a);
    return view;
}

// Creates output k as a zero-filled real double array of the four sizes,
// stores it in its slot at once (from then on it belongs to the host) and
// returns it bound.
inline MxImage<double> create_output(mxArray* plhs[], int k, std::int32_t d0, std::int32_t d1,
                                     std::int32_t d2, std::int32_t d3) {
    const std::int32_t sizes[4] = {d0, d1, d2, d3};
    mxArray* out = host::create_doubles(sizes);
    require(out != nullptr, "Out of memory");
    plhs[k] = out;
    return bind<double>(out);
}

// Runs the driver. Only our own code runs inside, so whatever it throws
// (an allocation failure above all) is turned into one host error, raised
// after the handler has finished: the host's error routine is never called
// inside a catch.
template <typename Driver>
void run(Driver&& driver) {
    const char* failure = nullptr;
    try {
        driver();
    } catch (const std::bad_alloc&) {
        failure = "Out of memory";
    } catch (...) {
        failure = "The computation failed";
    }
    if (failure) host::error(failure);
}

}  // namespace gateway
