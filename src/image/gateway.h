// SPDX-License-Identifier: BSD-3-Clause
// The steps every gateway shares: count and shape checks that end the call
// with a fixed message and its identifier, creating an output and binding
// it, and running the driver so that nothing it throws escapes into the host.
#pragma once

#include <cstdint>
#include <new>

#include "host.h"
#include "mx_image.h"
#include "parallel.h"
#include "values.h"

namespace gateway {

// Ends the call with `message`, identified as epitoolbox:<function>:<reason>,
// unless `ok`.
inline void require(bool ok, const char* reason, const char* message) {
    if (!ok) host::fail(reason, message);
}

// Binds a host array (an input) to a new view.
template <typename T = double>
MxImage<T> bind(host::Input a) {
    MxImage<T> view;
    view.super(a);
    return view;
}

// Creates output k as a real double array of the four sizes, stores it in
// its slot at once (from then on it belongs to the host) and returns it
// bound. Zero-filled unless `fill` says that the driver writes every
// element.
inline MxImage<double> create_output(host::Output plhs[], int k, std::int32_t d0, std::int32_t d1,
                                     std::int32_t d2, std::int32_t d3,
                                     host::Fill fill = host::Fill::zeros) {
    const std::int32_t sizes[4] = {d0, d1, d2, d3};
    double* const data = host::create_doubles(plhs[k], sizes, fill);
    require(data != nullptr, "outOfMemory", "Out of memory");
    MxImage<double> view;
    view.bind(data, d0, d1, d2, d3);
    return view;
}

// Runs the driver. Only our own code runs inside, so whatever it throws
// (an allocation failure above all) is turned into one host error, raised
// after the handler has finished: the host's error routine is never called
// inside a catch. The parallel loops check for the user's interrupt through
// the host's step between rounds of blocks; an interrupted driver stops
// early and the call ends with the host's interrupt once it has returned.
// While the driver runs the host lets go of what it holds (Python's lock).
template <typename Driver>
void run(Driver&& driver) {
    const char* reason = nullptr;
    const char* failure = nullptr;
    {
        const parallel::InterruptScope scope(host::interrupt_step);
        const host::Unlocked unlocked;
        try {
            driver();
        } catch (const std::bad_alloc&) {
            reason = "outOfMemory";
            failure = "Out of memory";
        } catch (...) {
            reason = "computationFailed";
            failure = "The computation failed";
        }
    }
    if (failure) host::fail(reason, failure);
    host::end_interrupted();
}

}  // namespace gateway
