// SPDX-License-Identifier: BSD-3-Clause
// The queue scans' fast paths against their reference walks, bit for bit:
// the drivers of supcone, crestpull and peakcone (networks, cut vectors,
// fallbacks) and the reference kernels (the walk over a plainly sorted
// copy) on pixels drawn from the fuzzer's bytes. Values come from a palette
// of ties, signed zeros, NaN, infinities and the ends of the range, or are
// raw doubles, 1 to 19 pixels (the short vectors, weighted or not, go
// through the lanes of the chosen instruction set). Any difference in a bit
// (NaN matching any NaN) aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "crestpull/crestpull.h"
#include "image/image.h"
#include "peakcone/peakcone.h"
#include "scan_reference.h"
#include "supcone/supcone.h"

namespace {

struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    double value() {
        static const double palette[] = {0.0, -0.0, 1, -1, 2, -2, 0.5, 0.3, -0.7, 1 + 0x1p-52, 1 - 0x1p-53,
                                         3, 1e-310, -1e-310, 1e300, 1.7e308, -1.7e308, 1e200, 1e-200,
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN()};
        constexpr std::size_t count = sizeof palette / sizeof palette[0];
        const std::uint8_t b = byte();
        if (b < 224) return palette[b % count];
        double v = 0;  // eight raw bytes
        std::uint8_t raw[8];
        for (std::uint8_t& r : raw) r = byte();
        std::memcpy(&v, raw, sizeof v);
        return v;
    }
};

bool same(double a, double b) {
    if (a != a && b != b) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in{data, size};
    const std::int32_t n = in.byte() % 41;
    const std::int32_t pixels = 1 + in.byte() % 19;  // past the widest group of lanes (8) twice
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(pixels);
    std::vector<double> y(count), w(count), t(static_cast<std::size_t>(pixels));
    for (double& v : y) v = in.value();
    for (double& v : w) v = in.value();
    for (double& v : t) v = in.value();

    std::vector<double> x(count), tau(t.size()), rx(static_cast<std::size_t>(n));
    Image<double> xv = image_view(x.data(), n, pixels), tauv = image_view(tau.data(), pixels);
    const Image<double> yv = image_view(y.data(), n, pixels), wv = image_view(w.data(), n, pixels);
    const Image<double> tv = image_view(t.data(), pixels);
    auto at = [n](std::int32_t p) { return static_cast<std::size_t>(p) * static_cast<std::size_t>(n); };

    supcone<double>(xv, tauv, yv, tv);
    for (std::int32_t p = 0; p < pixels; ++p) {
        double r;
        proj_Linf_epi<double>(rx.data(), r, y.data() + at(p), t[p], n);
        check(same(r, tau[p]));
        for (std::int32_t i = 0; i < n; ++i) check(same(rx[i], x[at(p) + i]));
    }
    supcone<double>(xv, tauv, yv, tv, wv);
    for (std::int32_t p = 0; p < pixels; ++p) {
        double r;
        proj_Linf_epi<double>(rx.data(), r, y.data() + at(p), t[p], w.data() + at(p), n);
        check(same(r, tau[p]));
        for (std::int32_t i = 0; i < n; ++i) check(same(rx[i], x[at(p) + i]));
    }
    prox_max<double>(tauv, tv, yv);
    for (std::int32_t p = 0; p < pixels; ++p) check(same(prox_max<double>(t[p], y.data() + at(p), n), tau[p]));
    prox_max<double>(tauv, tv, yv, wv);
    for (std::int32_t p = 0; p < pixels; ++p)
        check(same(prox_max<double>(t[p], y.data() + at(p), w.data() + at(p), n), tau[p]));
    proj_epi_linear_mex<double>(xv, tauv, yv, tv, wv);
    for (std::int32_t p = 0; p < pixels; ++p) {
        double r;
        proj_linear_epi<double>(rx.data(), r, y.data() + at(p), t[p], w.data() + at(p), n);
        check(same(r, tau[p]));
        for (std::int32_t i = 0; i < n; ++i) check(same(rx[i], x[at(p) + i]));
    }
    return 0;
}
