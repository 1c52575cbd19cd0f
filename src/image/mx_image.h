// SPDX-License-Identifier: BSD-3-Clause
// MxImage<T>: an Image<T> bound to a host array after the checks that make the
// dense four-dimensional view safe to read: real, of the class T requires,
// dense, at most four dimensions, every size within 32 bits.
#pragma once

#include <cstdint>

#include "host.h"
#include "image.h"

template <typename T>
struct host_class;
template <>
struct host_class<double> {
    static constexpr int id = host::double_class;
};
template <>
struct host_class<int> {
    static constexpr int id = host::int32_class;
};

// Ends the call unless `a` is a real, dense array of the class T requires:
// the checks of every bound array, in their order, with their messages.
template <typename T>
void require_dense_real(host::Input a) {
    if (host::is_complex(a)) host::fail("complexInput", "Complex values not supported");
    if (host::class_id(a) != host_class<T>::id)
        host::fail("classMismatch", "The template type does not match the matrix typed");
    // A sparse array reports class double, but its storage is not the dense
    // column-major layout the views read.
    if (host::is_sparse(a)) host::fail("sparseInput", "Sparse arrays are not supported");
}

template <typename T>
struct MxImage : public Image<T> {
    // Checks `a` and binds the view to it. A failed check ends the call; the
    // fields are written only once every check has passed, so the view is
    // either empty or fully bound.
    void super(host::Input a) {
        require_dense_real<T>(a);
        const std::int64_t nd = host::dimension_count(a);
        if (nd > 4) host::fail("tooManyDimensions", "The array cannot have more than 4 dimensions");
        std::int32_t d[4] = {1, 1, 1, 1};
        for (int k = 0; k < 4 && k < nd; ++k) {
            const std::int64_t s = host::size(a, k);
            if (s < 0) host::fail("tooLarge", "The array is too large: every size must be below 2^31");
            d[k] = static_cast<std::int32_t>(s);
        }
        this->bind(static_cast<T*>(host::data(a)), d[0], d[1], d[2], d[3]);
    }
};
