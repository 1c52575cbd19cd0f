// SPDX-License-Identifier: BSD-3-Clause
// supcone's drivers take a fast path (the largest magnitudes sorted by a
// network instead of popped from a heap, one scratch buffer per thread);
// every output bit must still be the reference kernel's. Random images of
// every vector length the fast path treats differently, with NaN,
// infinities, signed zeros and repeated values mixed in.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fast_inputs.h"
#include "image/image.h"
#include "scan_reference.h"
#include "supcone/supcone.h"

namespace {

using fast_inputs::same_bits;
using fast_inputs::show;

// Each image holds 600 pixels with their own y and t, so one driver call is compared with 600
// separate kernel calls.
constexpr std::int32_t pixels = 600;

// For each rate and vector length, one driver call projects a whole image, then the kernel redoes
// it pixel by pixel from the same y and t. The driver runs first, and its x and tau are compared
// with the kernel's by bits, not by tolerance.
TEST(SupconeFastPath, UnweightedDriverMatchesTheKernelBitForBit) {
    for (const double rate : fast_inputs::special_rates()) {
        // The seed follows from the rate, so a failure can be repeated: a rate of 0.25 would give
        // 11 + 25 = 36. The weighted test starts from 21 instead of 11.
        fast_inputs::generator source(11 + static_cast<std::uint64_t>(rate * 100), rate);
        for (const std::int32_t n : fast_inputs::lengths()) {
            std::vector<double> y, t(pixels);
            for (std::int32_t p = 0; p < pixels; ++p) {
                const std::vector<double> v = source.values(n);
                // Vectors are appended one after another, which puts pixel p's first component at
                // p * n; the kernel calls below rely on that layout.
                y.insert(y.end(), v.begin(), v.end());
                t[p] = source.scalar();
            }
            std::vector<double> x(y.size()), tau(pixels);
            // The views take raw pointers, so they are made after y has its final size: an insert
            // into y may reallocate and leave its data pointer dangling.
            Image<double> xv = image_view(x.data(), n, pixels), tauv = image_view(tau.data(), pixels);
            const Image<double> yv = image_view(y.data(), n, pixels), tv = image_view(t.data(), pixels);
            supcone<double>(xv, tauv, yv, tv);
            std::vector<double> expected_x(static_cast<std::size_t>(n));
            for (std::int32_t p = 0; p < pixels; ++p) {
                double expected_tau;
                // The index is widened before the multiplication, so the offset is formed in 64
                // bits.
                proj_Linf_epi<double>(expected_x.data(), expected_tau, y.data() + std::int64_t(p) * n, t[p], n);
                // An ASSERT ends the test at the first differing pixel. tau comes before x because
                // a wrong level usually spoils the clipped components too.
                ASSERT_TRUE(same_bits(expected_tau, tau[p]))
                    << "n = " << n << ", rate " << rate << ", pixel " << p << ": tau " << show(tau[p])
                    << ", expected " << show(expected_tau);
                for (std::int32_t i = 0; i < n; ++i)
                    ASSERT_TRUE(same_bits(expected_x[i], x[std::int64_t(p) * n + i]))
                        << "n = " << n << ", rate " << rate << ", pixel " << p << ", x[" << i << "] "
                        << show(x[std::int64_t(p) * n + i]) << ", expected " << show(expected_x[i]);
            }
        }
    }
}

TEST(SupconeFastPath, WeightedDriverMatchesTheKernelBitForBit) {
    for (const double rate : fast_inputs::special_rates()) {
        fast_inputs::generator source(21 + static_cast<std::uint64_t>(rate * 100), rate);
        for (const std::int32_t n : fast_inputs::lengths()) {
            std::vector<double> y, w, t(pixels);
            for (std::int32_t p = 0; p < pixels; ++p) {
                // The two declarators are evaluated in order, so the values are drawn before the
                // weights and the scalar last. Reordering them changes the random stream.
                const std::vector<double> v = source.values(n), u = source.weights(n);
                y.insert(y.end(), v.begin(), v.end());
                w.insert(w.end(), u.begin(), u.end());
                t[p] = source.scalar();
            }
            std::vector<double> x(y.size()), tau(pixels);
            Image<double> xv = image_view(x.data(), n, pixels), tauv = image_view(tau.data(), pixels);
            const Image<double> yv = image_view(y.data(), n, pixels), tv = image_view(t.data(), pixels);
            const Image<double> wv = image_view(w.data(), n, pixels);
            supcone<double>(xv, tauv, yv, tv, wv);
            std::vector<double> expected_x(static_cast<std::size_t>(n));
            for (std::int32_t p = 0; p < pixels; ++p) {
                // One offset serves y, w and x, since the weight image has the same first size n
                // as y here.
                const std::int64_t at = std::int64_t(p) * n;
                double expected_tau;
                proj_Linf_epi<double>(expected_x.data(), expected_tau, y.data() + at, t[p], w.data() + at, n);
                ASSERT_TRUE(same_bits(expected_tau, tau[p]))
                    << "n = " << n << ", rate " << rate << ", pixel " << p << ": tau " << show(tau[p])
                    << ", expected " << show(expected_tau);
                for (std::int32_t i = 0; i < n; ++i)
                    ASSERT_TRUE(same_bits(expected_x[i], x[at + i]))
                        << "n = " << n << ", rate " << rate << ", pixel " << p << ", x[" << i << "] "
                        << show(x[at + i]) << ", expected " << show(expected_x[i]);
            }
        }
    }
}

// Magnitudes that tie at the boundary of the kept values of a long vector:
// many equal values, so the sorted prefix ends inside a run of ties.
TEST(SupconeFastPath, RunsOfEqualMagnitudesInLongVectors) {
    const std::vector<std::int32_t> ns = {17, 20, 40, 64};
    for (const std::int32_t n : ns) {
        // The run of ties grows by 3: for n = 40 it takes 1, 4, ... 40, so the last vector is all
        // ties, while n = 17 stops at 16.
        for (std::int32_t equal = 1; equal <= n; equal += 3) {
            std::vector<double> y(static_cast<std::size_t>(n));
            // The run alternates 2 and -2; the remaining components cycle through 0, 0.25, 0.5,
            // 0.75 and 1, so they tie among themselves but stay below the run.
            for (std::int32_t i = 0; i < n; ++i) y[i] = i < equal ? (i % 2 ? -2.0 : 2.0) : 0.25 * (i % 5);
            // The values of t reach each kind of level: 5 lies above every magnitude, 2 equals the
            // largest, and -30 gives the clamp for few ties but (-30 + 128) / 65, about 1.5, when
            // all 64 magnitudes are 2.
            for (const double t : {-30.0, -3.0, 0.0, 1.0, 2.0, 5.0}) {
                std::vector<double> x(y.size()), expected(y.size());
                double tau = 0, expected_tau = 0;
                Image<double> xv = image_view(x.data(), n), tauv = image_view(&tau, 1);
                // The cast drops const for image_view. t is itself a const object, so nothing may
                // write through tv.
                const Image<double> yv = image_view(y.data(), n), tv = image_view(const_cast<double*>(&t), 1);
                supcone<double>(xv, tauv, yv, tv);
                proj_Linf_epi<double>(expected.data(), expected_tau, y.data(), t, n);
                ASSERT_TRUE(same_bits(expected_tau, tau)) << n << " " << equal << " " << t;
                for (std::int32_t i = 0; i < n; ++i) ASSERT_TRUE(same_bits(expected[i], x[i]));
            }
        }
    }
}

// A long vector whose first candidate equals the next magnitude:
// (0 + 2) / 2 = 1 is not above the 1 that follows, so the scan goes on. The
// kept values of a long vector must then include every 1.
TEST(SupconeFastPath, CandidateEqualToTheNextMagnitude) {
    for (const std::int32_t n : {17, 40, 100}) {
        // All weights are 1, so the weighted call below scans the same numbers. Taking in a
        // further 1 keeps the candidate where it was: (0 + 2 + 1) / 3 = 1.
        std::vector<double> y(static_cast<std::size_t>(n), -1.0), w(static_cast<std::size_t>(n), 1.0);
        y[n / 2] = 2;
        y[n - 1] = 0.5;
        const double t = 0;
        std::vector<double> x(y.size()), expected(y.size());
        // The two levels start out different, so outputs left unwritten by both sides could not
        // compare equal in the first check.
        double tau = -1, expected_tau = -2;
        Image<double> xv = image_view(x.data(), n), tauv = image_view(&tau, 1);
        const Image<double> yv = image_view(y.data(), n), tv = image_view(const_cast<double*>(&t), 1);
        const Image<double> wv = image_view(w.data(), n);
        supcone<double>(xv, tauv, yv, tv);
        proj_Linf_epi<double>(expected.data(), expected_tau, y.data(), t, n);
        EXPECT_TRUE(same_bits(expected_tau, tau)) << n << ": " << show(tau);
        supcone<double>(xv, tauv, yv, tv, wv);
        proj_Linf_epi<double>(expected.data(), expected_tau, y.data(), t, w.data(), n);
        EXPECT_TRUE(same_bits(expected_tau, tau)) << n << ": " << show(tau);
    }
}

}  // namespace
