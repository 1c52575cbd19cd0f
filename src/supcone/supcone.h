// SPDX-License-Identifier: BSD-3-Clause
// Projection of every pixel's pair (y_p, t_p) onto the epigraph of the
// l-infinity norm, {(x, tau) : |x_i| <= tau}, or of its weighted form
// {(x, tau) : w_i |x_i| <= tau for every w_i != 0}. The level is found by a
// queue scan (scan/): the values are read largest first, in one fixed
// order, with running sums, so only as many are needed as the answer takes.
// Host-free: runs on any buffers an Image<T> describes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "image/image.h"
#include "scan/driver.h"
#include "scan/lanes_weighted.h"
#include "scan/network.h"
#include "scan/order.h"
#include "scan/top.h"
#include "scan/walk.h"
#include "scan/wide.h"

// One pixel, unweighted, on caller-provided scratch of n values: the
// magnitudes a_i = |y_i|, walked in the scan order (scan/order.h). The level
// solves tau - t = sum_i (|y_i| - tau)_+, clamped at 0, and x is y clipped at
// it. With n = 0 there is nothing to clip: tau = t, clamped at 0.
template <typename T>
TOOLBOX_OUT_OF_LINE void proj_Linf_epi_reference(T* x, T& tau, const T* y, T t, std::int32_t n, T* scratch) {
    static_assert(std::is_same_v<T, double>, "the scans are written for double");
    for (std::int32_t i = 0; i < n; ++i) scratch[i] = std::fabs(y[i]);  // -0 gives +0
    T level = scan::reference_walk<true>(t, scratch, n);
    if (level < 0) level = 0;  // a NaN level stays NaN
    for (std::int32_t i = 0; i < n; ++i) {
        const T a = std::fabs(y[i]);
        const T m = a > level ? level : a;
        x[i] = y[i] < 0 ? -m : m;
    }
    tau = level;
}

namespace supcone_scan {

// b = 1 / w^2: the weighted walk's factor.
struct inverse_square {
    double operator()(double v) const { return 1 / (v * v); }
    scan::wide operator()(const scan::wide& v) const { return scan::to_wide(1) / (v * v); }
};

// Whether component i enters the weighted scan: not with a weight of 0
// (either sign), which leaves it unconstrained, nor with an infinite weight
// and a finite value, which pins it at 0 and adds nothing to the equation
// ((|y_i| - tau / w_i)_+ / w_i = 0). A NaN weight enters.
inline bool enters(double y, double w) { return w != 0 && !(std::isinf(w) && std::isfinite(y)); }

// True when the key |y| w of a finite value and weight overflowed, so that
// the double key misstates the product. (A key that underflows misstates
// only values far below every normal level; where its factor 1 / w^2 is out
// of range too, the walk notes that.)
inline bool irregular_key(double y, double w, double key) {
    return std::isinf(key) && std::isfinite(y) && std::isfinite(w);
}

// The weighted level where some key overflowed: the components that
// enter, ordered by their exact keys |y_i| w_i in wide numbers in the scan
// order, walked in wide numbers. A NaN among them gives NaN.
inline scan::wide wide_level_value(double t, const double* y, const double* w, std::int32_t n) {
    struct record {
        scan::wide key;
        double weight;
    };
    std::vector<record> records;
    records.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        if (!enters(y[i], w[i])) continue;
        const double a = std::fabs(y[i]);
        if (scan::is_nan(a) || scan::is_nan(w[i])) return {std::numeric_limits<double>::quiet_NaN(), 0};
        records.push_back({scan::to_wide(a) * scan::to_wide(w[i]), w[i]});
    }
    std::sort(records.begin(), records.end(), [](const record& p, const record& q) {
        return scan::comes_first(p.key, p.weight, q.key, q.weight);
    });
    return scan::wide_walk_level<true, false>(
        t, static_cast<std::int32_t>(records.size()), [&records](std::int32_t j) { return records[j].key; },
        [&records](std::int32_t j) { return records[j].weight; }, inverse_square());
}

TOOLBOX_OUT_OF_LINE inline double wide_level(double t, const double* y, const double* w, std::int32_t n) {
    return scan::to_double(wide_level_value(t, y, w, n));
}

// Whether the weighted outputs must come from the level in wide numbers:
// the walk's level is 0 or below the normal doubles (not negative), and some
// component that enters the clip is not 0. Its quotients level / w_i, the
// clipped values, can then be normal numbers that the rounded level has
// lost (supcone(1e-200, 0, 1e-200): the level, about 1e-400, is 0 as a
// double, but x is about 1e-200).
inline bool level_underflowed(double level, const double* y, const double* w, std::int32_t n) {
    if (!(level >= 0 && level < std::numeric_limits<double>::min())) return false;
    for (std::int32_t i = 0; i < n; ++i)
        if (w[i] != 0 && y[i] != 0) return true;
    return false;
}

// The weighted outputs where the level underflowed: the level in wide
// numbers over the exact keys (wide_level_value), clamped at 0; tau its
// double (the level correctly rounded: 0 or a subnormal) and x_i y_i
// clipped at the wide level / w_i, rounded once to a double. Where no
// operation leaves the double range this gives the plain path's bits.
TOOLBOX_OUT_OF_LINE inline void clip_at_wide_level(double* x, double& tau, const double* y, double t, const double* w,
                                                std::int32_t n) {
    scan::wide level = wide_level_value(t, y, w, n);
    if (level.m < 0) level = {0, 0};
    for (std::int32_t i = 0; i < n; ++i) {
        if (w[i] == 0) {
            x[i] = y[i];
            continue;
        }
        const double q = scan::to_double(level / scan::to_wide(w[i]));
        const double magnitude = std::fabs(y[i]);
        const double m_i = q < magnitude ? q : magnitude;
        x[i] = y[i] < 0 ? -m_i : m_i;
    }
    tau = scan::to_double(level);
}

}  // namespace supcone_scan

// One pixel, weighted, on caller-provided scratch of n couples: the couples
// (|y_i| w_i, w_i) of the components whose weight is not 0, walked in the
// scan order. The level solves
// tau - t = sum_{w_i != 0} (|y_i| - tau / w_i)_+ / w_i, clamped at 0, and x is
// y clipped at tau / w_i (from the level in wide numbers where the double
// level underflowed: clip_at_wide_level). A component of weight 0 (either sign) is not
// constrained and is copied to x bit for bit; one of infinite weight and
// finite value is clipped to 0 and adds nothing to the level. When no
// component enters there is nothing to walk and tau = t, clamped at 0.
template <typename T>
TOOLBOX_OUT_OF_LINE void proj_Linf_epi_reference(T* x, T& tau, const T* y, T t, const T* w, std::int32_t n,
                             couple<T>* scratch) {
    static_assert(std::is_same_v<T, double>, "the scans are written for double");
    std::int32_t m = 0;
    bool irregular = false;
    for (std::int32_t i = 0; i < n; ++i) {
        if (!supcone_scan::enters(y[i], w[i])) continue;
        const T key = std::fabs(y[i]) * w[i];
        irregular |= supcone_scan::irregular_key(y[i], w[i], key);
        scratch[m++] = couple<T>(key, w[i]);
    }
    T level = irregular ? supcone_scan::wide_level(t, y, w, n)
                        : scan::reference_walk(t, scratch, m, supcone_scan::inverse_square());
    if (supcone_scan::level_underflowed(level, y, w, n)) {
        supcone_scan::clip_at_wide_level(x, tau, y, t, w, n);
        return;
    }
    if (level < 0) level = 0;

    for (std::int32_t i = 0; i < n; ++i) {
        if (w[i] == 0) {
            x[i] = y[i];
            continue;
        }
        const T q = level / w[i];
        const T magnitude = std::fabs(y[i]);
        const T m_i = q < magnitude ? q : magnitude;
        x[i] = y[i] < 0 ? -m_i : m_i;
    }
    tau = level;
}

// The fast paths of the two kernels: the same walks over the largest values
// kept and sorted by a network (scan/top.h). Where the network's order may
// not be the scan order bit for bit, or the walk needs more values than
// were kept, the pixel takes the reference walk, so every output bit is the
// reference's.
namespace supcone_fast {

// The outputs from the walk's level: clamped at 0, y clipped at it.
inline void clip(double* x, double& tau, const double* y, std::int32_t n, double result) {
    if (result < 0) result = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        // m = |y_i| > level ? level : |y_i|, x_i = y_i < 0 ? -m : m
        const double m = scan::smaller(result, std::fabs(y[i]));
        x[i] = scan::negated_if(m, y[i] < 0);
    }
    tau = result;
}

// The weighted outputs from the walk's level: clamped at 0, y clipped at
// level / w_i, components of weight 0 copied; from the level in wide
// numbers where it underflowed, as in the reference.
inline void clip(double* x, double& tau, const double* y, double t, const double* w, std::int32_t n, double result) {
    if (supcone_scan::level_underflowed(result, y, w, n)) {
        supcone_scan::clip_at_wide_level(x, tau, y, t, w, n);
        return;
    }
    if (result < 0) result = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (w[i] == 0) {
            x[i] = y[i];
            continue;
        }
        const double q = result / w[i];
        const double m_i = scan::smaller(q, std::fabs(y[i]));  // q < |y_i| ? q : |y_i|
        x[i] = scan::negated_if(m_i, y[i] < 0);
    }
    tau = result;
}

inline void pixel(double* x, double& tau, const double* y, double t, std::int32_t n, double* scratch) {
    scan::top_values top;
    scan::collect(top, n, [y](std::int32_t i) { return std::fabs(y[i]); }, scan::first_candidates(t), scratch);
    double result;
    bool extreme;
    if (!top.exact || !scan::walk<false, true>(result, extreme, t, top, scan::no_factor()) || extreme) {
        scan::count_fallback();
        proj_Linf_epi_reference<double>(x, tau, y, t, n, scratch);
        return;
    }
    clip(x, tau, y, n, result);
}

inline void pixel(double* x, double& tau, const double* y, double t, const double* w, std::int32_t n,
                  couple<double>* scratch) {
    scan::top_values top;
    scan::collect_pairs(
        top, n, [w](std::int32_t i) { return w[i] != 0; },
        [y, w](std::int32_t i, double& k, double& v) {
            k = std::fabs(y[i]) * w[i];
            v = w[i];
        },
        scan::first_candidates(t, supcone_scan::inverse_square()),
        scratch);
    // An infinite key (an infinite value, an infinite weight, or a product
    // that overflowed) is the largest: looked at only when one is there. An
    // infinite weight leaves the scan, and an overflowed key takes the walk
    // in wide numbers: both are the reference's.
    bool suspect = false;
    if (top.highest > std::numeric_limits<double>::max()) {
        for (std::int32_t i = 0; i < n; ++i) {
            if (w[i] == 0) continue;
            suspect |= !supcone_scan::enters(y[i], w[i]) ||
                       supcone_scan::irregular_key(y[i], w[i], std::fabs(y[i]) * w[i]);
        }
    }
    double result;
    bool extreme;
    if (suspect || !top.exact ||
        !scan::walk<true, false>(result, extreme, t, top, supcone_scan::inverse_square()) || extreme) {
        scan::count_fallback();
        proj_Linf_epi_reference<double>(x, tau, y, t, w, n, scratch);
        return;
    }
    clip(x, tau, y, t, w, n, result);
}

}  // namespace supcone_fast

// Every pixel p = 0 .. P-1 of y (P = dims[1] dims[2] dims[3]), in ascending
// order, or in contiguous blocks, one per thread, each thread with one
// scratch buffer for all its pixels. Every pixel gets the reference walk's
// bits: the lanes decide short vectors several pixels at once (on |y_i|,
// writing x; tau is the level clamped at 0, as in clip), the fast path the
// others, the reference walk where the fast path gives up. x has y's sizes,
// tau and t hold P elements each.
template <typename T>
void supcone(Image<T>& x, Image<T>& tau, const Image<T>& y, const Image<T>& t, int threads = 1) {
    static_assert(std::is_same_v<T, double>, "the scans are written for double");
    const std::int32_t n = y.dims[0];
    T* const x_data = x.data;
    T* const tau_data = tau.data;
    const T* const y_data = y.data;
    const T* const t_data = t.data;
    const std::int64_t x_step = x.strides[0];
    const std::int64_t y_step = y.strides[0];
    const scan::lanes::levels_function lanes = scan::lanes::levels_for<true, true>(n, isa::chosen());
    scan::drive<T>(
        threads, y.pixels(), n, lanes != nullptr,
        [=](T* level, unsigned char* scalar, std::int64_t c, int count) {
            lanes(level, scalar, t_data + c, y_data + c * y_step, y_step, n, count, x_data + c * x_step, x_step);
        },
        [=](std::int64_t p, T* scratch) {
            supcone_fast::pixel(x_data + p * x_step, tau_data[p], y_data + p * y_step, t_data[p], n, scratch);
        },
        [=](std::int64_t p, T level) { tau_data[p] = level < 0 ? 0 : level; });
}

// As above, with pixel p's n weights starting at element p * w.dims[0] of w.
// The caller makes sure that every such window lies inside w. The lanes
// write x of the pixels they decide, as clip does.
template <typename T>
void supcone(Image<T>& x, Image<T>& tau, const Image<T>& y, const Image<T>& t, const Image<T>& w,
             int threads = 1) {
    static_assert(std::is_same_v<T, double>, "the scans are written for double");
    const std::int32_t n = y.dims[0];
    T* const x_data = x.data;
    T* const tau_data = tau.data;
    const T* const y_data = y.data;
    const T* const t_data = t.data;
    const T* const w_data = w.data;
    const std::int64_t x_step = x.strides[0];
    const std::int64_t y_step = y.strides[0];
    const std::int64_t w_step = w.strides[0];
    const scan::lanes::weighted_levels_function lanes = scan::lanes::weighted_levels_for<true>(n, isa::chosen());
    scan::drive<couple<T>>(
        threads, y.pixels(), n, lanes != nullptr,
        [=](T* level, unsigned char* scalar, std::int64_t c, int count) {
            lanes(level, scalar, t_data + c, y_data + c * y_step, y_step, w_data + c * w_step, w_step,
                  x_data + c * x_step, x_step, n, count);
        },
        [=](std::int64_t p, couple<T>* scratch) {
            supcone_fast::pixel(x_data + p * x_step, tau_data[p], y_data + p * y_step, t_data[p],
                                w_data + p * w_step, n, scratch);
        },
        [=](std::int64_t p, T level) { tau_data[p] = level < 0 ? 0 : level; });
}
