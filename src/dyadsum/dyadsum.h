// The product U_i * diag(s_i) * V_i^T for every slice i of a stack: the sum of
// the k = min(M, N) dyads s_i(j) * u_j * v_j^T of the slice's factors.
// Host-free: runs on any buffers an Image<T> describes.
#pragma once

#include <Eigen/Dense>
#include <algorithm>
#include <cstdint>

#include "image/image.h"

// True when an array of `count` elements holds every element that `slices`
// runs of `span` adjacent elements, starting `step` elements apart, read.
// Runs may overlap (step < span). Formed without any product that could wrap.
inline bool holds_slices(std::int64_t count, std::int64_t slices, std::int64_t step,
                         std::int64_t span) {
    if (slices <= 0 || span <= 0) return true;  // nothing is read
    if (span > count) return false;
    return step <= 0 || slices - 1 <= (count - span) / step;
}

// Slice i of y (M x N, M = y.dims[0], N = y.dims[1]) for i = 0 .. P-1,
// P = y.dims[2] * y.dims[3]: the first k columns of U's slice i (leading
// dimension M, slices U.strides[1] apart), the first k elements of column i
// of s (s.strides[0] apart) and the first k columns of V's slice i (leading
// dimension N, slices V.strides[1] apart). Every element of y is written.
template <typename T>
void dyadsum(Image<T>& y, const Image<T>& U, const Image<T>& s, const Image<T>& V) {
    using Matrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
    using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;
    const std::int32_t M = y.dims[0];
    const std::int32_t N = y.dims[1];
    const std::int32_t k = std::min(M, N);
    const std::int64_t slices = std::int64_t(y.dims[2]) * y.dims[3];
    if (k <= 0) return;  // y has no elements, and no slice reads anything
    for (std::int64_t i = 0; i < slices; ++i) {
        const Eigen::Map<const Matrix> u(U.data + i * U.strides[1], M, k);
        const Eigen::Map<const Vector> d(s.data + i * s.strides[0], k);
        const Eigen::Map<const Matrix> v(V.data + i * V.strides[1], N, k);
        const Matrix weighted = u * d.asDiagonal();
        const Matrix product = weighted * v.transpose();
        Eigen::Map<Matrix>(y.data + i * y.strides[1], M, N) = product;
    }
}
