// SPDX-License-Identifier: BSD-3-Clause
// Which path each driver takes for a given shape, and that the
// instruction-set cap (EPITOOLBOX_ISA) takes effect: the test builds count
// where the scan drivers' pixels are decided (scan/counts.h) and at which
// level dyadsum's kernel ran. On ordinary data a pixel of 2 to 8 values is
// decided by the scan lanes of the chosen width (at most AVX2), except the
// pixels of an incomplete group of lanes; every other pixel by the
// per-pixel path: the network sorts up to 16 values whole, a longer vector
// is cut at the bound first. Under a cap of "scalar" no lane runs at all.
// dyadsum runs at the chosen level itself; roundcone's lanes at the chosen
// level, at most AVX2.
//
// CTest runs this program once as it is and once under each cap; the level
// expected is worked out here from the variable and the processor alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crestpull/crestpull.h"
#include "dyadsum/dyadsum.h"
#include "simd/isa.h"
#include "peakcone/peakcone.h"
#include "roundcone/roundcone.h"
#include "scan/counts.h"
#include "supcone/supcone.h"

namespace {

// The cap EPITOOLBOX_ISA names, or -1 for none (unset or not a level name).
int cap_from_environment() {
    const char* text = std::getenv("EPITOOLBOX_ISA");
    if (text == nullptr) return -1;
    const char* names[] = {"scalar", "sse2", "avx2", "avx512"};
    for (int level = 0; level < 4; ++level)
        if (std::strcmp(text, names[level]) == 0) return level;
    return -1;
}

// The widest level this processor runs, from the processor alone.
int processor_level() {
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) return 3;
    if (__builtin_cpu_supports("avx2")) return 2;
    return 1;
#else
    return static_cast<int>(isa::available());
#endif
}

int expected_level() {
    const int cap = cap_from_environment();
    const int have = processor_level();
    return cap >= 0 && cap < have ? cap : have;
}

// The lanes' width in pixels at each level (none below SSE2), and the level
// the scan lanes use: measured no faster above AVX2, they stop there.
int lane_level() { return expected_level() < 2 ? expected_level() : 2; }
int lane_width(int level) { return level == 0 ? 0 : level == 1 ? 2 : level == 2 ? 4 : 8; }

struct Counts {
    std::int64_t lanes[4], network, cut, reference;
};

Counts now() {
    Counts c{};
    for (int level = 0; level < 4; ++level) c.lanes[level] = scan::lane_pixels[level].load();
    c.network = scan::network_pixels.load();
    c.cut = scan::cut_pixels.load() + scan::cut_sorted_pixels.load();
    c.reference = scan::fallbacks.load();
    return c;
}

Counts since(const Counts& before) {
    const Counts after = now();
    Counts d{};
    for (int level = 0; level < 4; ++level) d.lanes[level] = after.lanes[level] - before.lanes[level];
    d.network = after.network - before.network;
    d.cut = after.cut - before.cut;
    d.reference = after.reference - before.reference;
    return d;
}

// Ordinary pixels: distinct values of both signs, positive weights.
struct Pixels {
    std::int32_t n;
    std::int32_t count;
    std::vector<double> y, w, t, x, tau;
    Pixels(std::int32_t n_, std::int32_t count_) : n(n_), count(count_) {
        std::mt19937_64 random(static_cast<std::uint64_t>(n) * 1000 + static_cast<std::uint64_t>(count));
        std::normal_distribution<double> normal(0, 1);
        std::uniform_real_distribution<double> uniform(0.5, 2);
        y.resize(static_cast<std::size_t>(n) * count);
        w.resize(y.size());
        t.resize(count);
        for (double& v : y) v = normal(random);
        for (double& v : w) v = uniform(random);
        for (double& v : t) v = normal(random);
        x.assign(y.size(), 0);
        tau.assign(count, 0);
    }
};

struct Driver {
    const char* name;
    std::function<void(Pixels&)> call;
};

const Driver drivers[] = {
    {"supcone", [](Pixels& p) {
         Image<double> x = image_view(p.x.data(), p.n, p.count), tau = image_view(p.tau.data(), p.count);
         supcone<double>(x, tau, image_view(p.y.data(), p.n, p.count), image_view(p.t.data(), p.count));
     }},
    {"supcone weighted", [](Pixels& p) {
         Image<double> x = image_view(p.x.data(), p.n, p.count), tau = image_view(p.tau.data(), p.count);
         supcone<double>(x, tau, image_view(p.y.data(), p.n, p.count), image_view(p.t.data(), p.count),
                         image_view(p.w.data(), p.n, p.count));
     }},
    {"crestpull", [](Pixels& p) {
         Image<double> tau = image_view(p.tau.data(), p.count);
         prox_max<double>(tau, image_view(p.t.data(), p.count), image_view(p.y.data(), p.n, p.count));
     }},
    {"crestpull weighted", [](Pixels& p) {
         Image<double> tau = image_view(p.tau.data(), p.count);
         prox_max<double>(tau, image_view(p.t.data(), p.count), image_view(p.y.data(), p.n, p.count),
                          image_view(p.w.data(), p.n, p.count));
     }},
    {"peakcone", [](Pixels& p) {
         Image<double> x = image_view(p.x.data(), p.n, p.count), tau = image_view(p.tau.data(), p.count);
         proj_epi_linear_mex<double>(x, tau, image_view(p.y.data(), p.n, p.count), image_view(p.t.data(), p.count),
                                     image_view(p.w.data(), p.n, p.count));
     }},
};

// The pixels that lanes `width` wide decide of `count`: the complete
// groups of each call of at most 64 pixels.
std::int64_t in_complete_groups(std::int64_t count, int width) {
    if (width == 0) return 0;
    std::int64_t decided = 0;
    for (std::int64_t c = 0; c < count; c += 64) {
        const std::int64_t in_call = count - c < 64 ? count - c : 64;
        decided += in_call / width * width;
    }
    return decided;
}

TEST(ScanPaths, TheChosenLevelIsTheProcessorsCappedByTheVariable) {
    EXPECT_EQ(static_cast<int>(isa::chosen()), expected_level())
        << "EPITOOLBOX_ISA=" << (std::getenv("EPITOOLBOX_ISA") ? std::getenv("EPITOOLBOX_ISA") : "(unset)");
}

TEST(ScanPaths, EachShapeTakesItsPath) {
    const int level = lane_level();
    const char* cap = std::getenv("EPITOOLBOX_ISA");
    SCOPED_TRACE(std::string("EPITOOLBOX_ISA=") + (cap ? cap : "(unset)") + ", lanes at level " +
                 std::to_string(level));
    for (const Driver& driver : drivers) {
        for (const std::int32_t n : {1, 2, 3, 5, 8, 9, 12, 16, 17, 40, 200}) {
            for (const std::int32_t count : {128, 131}) {
                SCOPED_TRACE(std::string(driver.name) + ", n = " + std::to_string(n) + ", " +
                             std::to_string(count) + " pixels");
                Pixels pixels(n, count);
                const Counts before = now();
                driver.call(pixels);
                const Counts d = since(before);
                const bool lanes = n >= 2 && n <= 8;
                const std::int64_t by_lanes = lanes ? in_complete_groups(count, lane_width(level)) : 0;
                for (int l = 0; l < 4; ++l) EXPECT_EQ(d.lanes[l], l == level ? by_lanes : 0) << "lanes at level " << l;
                EXPECT_EQ(d.network, n <= 16 ? count - by_lanes : 0) << "sorted whole by the network";
                EXPECT_EQ(d.cut, n > 16 ? count : 0) << "cut at the bound";
                EXPECT_EQ(d.reference, 0) << "reference walk";
            }
        }
    }
}

TEST(DyadsumPaths, TheKernelRunsAtTheChosenLevel) {
    const int M = 3, N = 4, k = 3, slices = 2;
    std::vector<double> U(M * k * slices, 0.5), s(k * slices, 2.0), V(N * k * slices, 0.25), y(M * N * slices);
    Image<double> yv = image_view(y.data(), M, N, slices);
    const Image<double> Uv = image_view(U.data(), M, k, slices), sv = image_view(s.data(), k, slices),
                        Vv = image_view(V.data(), N, k, slices);
    std::int64_t before[4];
    for (int l = 0; l < 4; ++l) before[l] = dyad::calls_at[l].load();
    dyadsum<double>(yv, Uv, sv, Vv);
    for (int l = 0; l < 4; ++l)
        EXPECT_EQ(dyad::calls_at[l].load() - before[l], l == expected_level() ? 1 : 0) << "kernel at level " << l;
    for (double v : y) EXPECT_EQ(v, 0.75);  // three dyads of 0.5 * 2 * 0.25
}

// roundcone: pixels of every length go through its lanes at the chosen
// level (at most AVX2), all but an incomplete last group; on ordinary data
// none is handed to the scalar kernel. Under a cap of "scalar" every pixel
// takes the kernel alone.
TEST(RoundconePaths, EachShapeTakesItsPath) {
    const int level = expected_level() < 2 ? expected_level() : 2;
    const char* cap = std::getenv("EPITOOLBOX_ISA");
    SCOPED_TRACE(std::string("EPITOOLBOX_ISA=") + (cap ? cap : "(unset)") + ", lanes at level " +
                 std::to_string(level));
    for (const std::int32_t n : {1, 2, 3, 4, 5, 8, 9, 16}) {
        for (const std::int32_t count : {128, 131}) {
            SCOPED_TRACE("n = " + std::to_string(n) + ", " + std::to_string(count) + " pixels");
            Pixels p(n, count);
            Image<double> x = image_view(p.x.data(), p.n, p.count), t = image_view(p.tau.data(), p.count);
            std::int64_t before[4];
            for (int l = 0; l < 4; ++l) before[l] = roundcone_lanes::lane_pixels[l].load();
            const std::int64_t handed_before = roundcone_lanes::handed_on.load();
            roundcone<double>(x, t, image_view(p.y.data(), p.n, p.count), image_view(p.t.data(), p.count));
            const std::int64_t by_lanes = level > 0 ? count / lane_width(level) * lane_width(level) : 0;
            for (int l = 0; l < 4; ++l)
                EXPECT_EQ(roundcone_lanes::lane_pixels[l].load() - before[l], l == level ? by_lanes : 0)
                    << "lanes at level " << l;
            EXPECT_EQ(roundcone_lanes::handed_on.load() - handed_before, 0) << "handed to the scalar kernel";
        }
    }
}

}  // namespace
