// SPDX-License-Identifier: BSD-3-Clause
// Image<T>: a non-owning view of a dense column-major array of at most four
// dimensions. Drivers and kernels see only this type and never talk to a host,
// so they run on any buffer it describes (tests and benchmarks use plain
// vectors).
#pragma once

#include <cstdint>

template <typename T>
struct Image {
    T* data = nullptr;                  // element (0, 0, 0, 0); not owned
    std::int32_t dims[4] = {0, 0, 0, 0};  // sizes of dimensions 0..3
    std::int64_t strides[3] = {0, 0, 0};  // distance between neighbours along dims 1..3

    // Number of pixels: the positions spanned by dimensions 1 to 3, and the
    // number of elements. Formed in 64 bits so that no product of 32-bit sizes
    // wraps. Only an array without elements can have sizes whose product
    // passes 2^63 (say 0 x 2^31-1 x 2^31-1 x 2^31-1); such a count saturates
    // at INT64_MAX, which matches no real array.
    std::int64_t pixels() const { return saturated_product(dims[1], dims[2], dims[3]); }
    std::int64_t numel() const {
        return dims[0] == 0 ? 0 : saturated_product(dims[0], pixels(), 1);
    }

    static std::int64_t saturated_product(std::int64_t a, std::int64_t b, std::int64_t c) {
        if (a == 0 || b == 0 || c == 0) return 0;
        if (a > INT64_MAX / b) return INT64_MAX;
        const std::int64_t ab = a * b;
        return ab > INT64_MAX / c ? INT64_MAX : ab * c;
    }

    // The vector of pixel p: dims[0] adjacent elements.
    T* pixel(std::int64_t p) const { return data + p * strides[0]; }

    // Points the view at `storage` with the sizes d0..d3 and derives the
    // strides. The one place where strides are computed.
    void bind(T* storage, std::int32_t d0, std::int32_t d1, std::int32_t d2, std::int32_t d3) {
        data = storage;
        dims[0] = d0;
        dims[1] = d1;
        dims[2] = d2;
        dims[3] = d3;
        strides[0] = std::int64_t(d0);
        strides[1] = strides[0] * d1;  // below 2^62: cannot overflow
        // Saturates only for an array without elements, which is never addressed.
        strides[2] = saturated_product(strides[1], d2, 1);
    }
};

// A view of a plain buffer, for drivers called without a host.
template <typename T>
Image<T> image_view(T* storage, std::int32_t d0, std::int32_t d1 = 1, std::int32_t d2 = 1,
                    std::int32_t d3 = 1) {
    Image<T> v;
    v.bind(storage, d0, d1, d2, d3);
    return v;
}
