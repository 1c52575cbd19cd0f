// The product U_i * diag(s_i) * V_i^T for every slice i of a stack: the sum of
// the k = min(M, N) dyads s_i(j) * u_j * v_j^T of the slice's factors.
// Host-free: runs on any buffers an Image<T> describes.
#pragma once

#include <Eigen/Dense>
#include <algorithm>
#include <cstdint>
#include <type_traits>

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
//
// The steps as written: per slice, U * diag(s) into a temporary, its product
// with V^T by Eigen into a second temporary, copied into the slice. The
// reference that dyadsum<T> must match bit for bit.
template <typename T>
void dyadsum_reference(Image<T>& y, const Image<T>& U, const Image<T>& s, const Image<T>& V) {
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

// Eigen's general product of dynamic matrices evaluates coefficient by
// coefficient when depth + rows + columns is below this bound
// (EIGEN_GEMM_TO_COEFFBASED_THRESHOLD). Its assignment loop then walks each
// column of the (16-byte aligned) temporary in three parts: rows before the
// first aligned pair and after the last one are single coefficients, each
// the sum over j of W(r, j) * V(c, j) in increasing j from the first
// product; the rows in between go by pairs, each lane summed in increasing
// j from 0. The two differ only in the sign of a zero sum (0 + -0 is +0).
constexpr std::int32_t dyadsum_coefficient_bound = EIGEN_GEMM_TO_COEFFBASED_THRESHOLD;

// One small slice computed as that coefficient-based product, with the
// weighted factor on the stack: the same operations in the same order, no
// heap, no Eigen dispatch. (Inlined with fixed sizes below, so that the
// compiler unrolls the common small shapes.)
template <typename T>
inline void dyadsum_small_slice(T* y, const T* U, const T* s, const T* V, std::int32_t M, std::int32_t N,
                                std::int32_t k) {
    T weighted[dyadsum_coefficient_bound * dyadsum_coefficient_bound];
    for (std::int32_t j = 0; j < k; ++j)
        for (std::int32_t r = 0; r < M; ++r) weighted[r + M * j] = U[r + std::int64_t(M) * j] * s[j];
    for (std::int32_t c = 0; c < N; ++c) {
        // Column c of the temporary starts c * M elements after its
        // aligned start: with M odd, every other column starts off a pair.
        const std::int32_t first_pair = std::min<std::int32_t>((c * (M & 1)) & 1, M);
        const std::int32_t pairs_end = first_pair + ((M - first_pair) & ~1);
        for (std::int32_t r = 0; r < M; ++r) {
            const bool in_pair = r >= first_pair && r < pairs_end;
            T sum = in_pair ? T(0) + weighted[r] * V[c] : weighted[r] * V[c];
            for (std::int32_t j = 1; j < k; ++j) sum = sum + weighted[r + M * j] * V[c + std::int64_t(N) * j];
            y[r + std::int64_t(M) * c] = sum;
        }
    }
}

// The driver: the reference's values bit for bit. Small slices take the
// coefficient-based product written out above; larger ones go through the
// same Eigen expressions as the reference, into two temporaries taken once
// for the call instead of once per slice.
template <typename T>
void dyadsum(Image<T>& y, const Image<T>& U, const Image<T>& s, const Image<T>& V) {
    using Matrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
    using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;
    const std::int32_t M = y.dims[0];
    const std::int32_t N = y.dims[1];
    const std::int32_t k = std::min(M, N);
    const std::int64_t slices = std::int64_t(y.dims[2]) * y.dims[3];
    // y has no elements, and no slice reads anything (nor are the
    // temporaries below taken, which the slices would need).
    if (k <= 0 || slices <= 0) return;
    if (std::int64_t(k) + M + N < dyadsum_coefficient_bound) {
        const auto all_slices = [&](auto m, auto n) {
            const std::int32_t rows = decltype(m)::value > 0 ? decltype(m)::value : M;
            const std::int32_t columns = decltype(n)::value > 0 ? decltype(n)::value : N;
            const std::int32_t depth = std::min(rows, columns);
            for (std::int64_t i = 0; i < slices; ++i)
                dyadsum_small_slice<T>(y.data + i * y.strides[1], U.data + i * U.strides[1],
                                       s.data + i * s.strides[0], V.data + i * V.strides[1], rows, columns, depth);
        };
        using std::integral_constant;
        // Square slices of 2 to 4 rows with their sizes fixed at compile time.
        if (M == 2 && N == 2) return all_slices(integral_constant<int, 2>(), integral_constant<int, 2>());
        if (M == 3 && N == 3) return all_slices(integral_constant<int, 3>(), integral_constant<int, 3>());
        if (M == 4 && N == 4) return all_slices(integral_constant<int, 4>(), integral_constant<int, 4>());
        return all_slices(integral_constant<int, 0>(), integral_constant<int, 0>());
    }
    Matrix weighted(M, k);
    Matrix product(M, N);
    for (std::int64_t i = 0; i < slices; ++i) {
        const Eigen::Map<const Matrix> u(U.data + i * U.strides[1], M, k);
        const Eigen::Map<const Vector> d(s.data + i * s.strides[0], k);
        const Eigen::Map<const Matrix> v(V.data + i * V.strides[1], N, k);
        weighted.noalias() = u * d.asDiagonal();
        product.noalias() = weighted * v.transpose();
        Eigen::Map<Matrix>(y.data + i * y.strides[1], M, N) = product;
    }
}
