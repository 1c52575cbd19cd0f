// SPDX-License-Identifier: BSD-3-Clause
// The scans' reference kernels for one pixel with their scratch taken for
// the call: the plain forms the tests compare the drivers with.
#pragma once

#include <cstdint>
#include <vector>

#include "crestpull/crestpull.h"
#include "peakcone/peakcone.h"
#include "scan/order.h"
#include "supcone/supcone.h"

// supcone's reference walk, unweighted and weighted.
template <typename T>
void proj_Linf_epi(T* x, T& tau, const T* y, T t, std::int32_t n) {
    std::vector<T> scratch(static_cast<std::size_t>(n > 0 ? n : 0));
    proj_Linf_epi_reference<T>(x, tau, y, t, n, scratch.data());
}

template <typename T>
void proj_Linf_epi(T* x, T& tau, const T* y, T t, const T* w, std::int32_t n) {
    std::vector<couple<T>> scratch(static_cast<std::size_t>(n > 0 ? n : 0));
    proj_Linf_epi_reference<T>(x, tau, y, t, w, n, scratch.data());
}

// crestpull's reference walk, unweighted and weighted.
template <typename T>
T prox_max(T t, const T* y, std::int32_t n) {
    std::vector<T> scratch(static_cast<std::size_t>(n > 0 ? n : 0));
    return prox_max_reference<T>(t, y, n, scratch.data());
}

template <typename T>
T prox_max(T t, const T* y, const T* w, std::int32_t n) {
    std::vector<couple<T>> scratch(static_cast<std::size_t>(n > 0 ? n : 0));
    return prox_max_reference<T>(t, y, w, n, scratch.data());
}

// peakcone's pixel: crestpull's reference level, then every component
// clipped below it. No clamp: tau and x may be negative.
template <typename T>
void proj_linear_epi(T* x, T& tau, const T* y, T t, const T* w, std::int32_t n) {
    const T level = prox_max<T>(t, y, n);
    tau = level;
    clip_below_level<T>(x, level, y, w, n);
}
