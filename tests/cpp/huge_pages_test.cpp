// SPDX-License-Identifier: BSD-3-Clause
// Huge pages for large outputs: the advised part is exactly the 2 MiB-aligned
// interior of a block, small blocks are left alone, and advice changes no
// byte of the block (written before or after it).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/huge_pages.h"

namespace {

constexpr std::uintptr_t MiB = std::uintptr_t(1) << 20;

TEST(HugePages, InteriorIsTheAlignedPart) {
    struct Case {
        std::uintptr_t begin;
        std::size_t bytes;
        std::uintptr_t first;
        std::size_t length;
    };
    const Case cases[] = {
        {2 * MiB, 4 * MiB, 2 * MiB, 4 * MiB},            // aligned at both ends
        {2 * MiB + 16, 4 * MiB, 4 * MiB, 2 * MiB},       // both ends cut
        {2 * MiB + 16, 4 * MiB - 16, 4 * MiB, 2 * MiB},  // ends on a page edge
        {2 * MiB + 16, 2 * MiB, 4 * MiB, 0},             // no whole page inside
        {2 * MiB - 1, 2 * MiB + 1, 2 * MiB, 2 * MiB},    // one whole page, from a byte before it
        {6 * MiB + 4096, 32 * MiB, 8 * MiB, 30 * MiB},
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.begin << " + " << c.bytes);
        const huge_pages::Interior in = huge_pages::interior(reinterpret_cast<const void*>(c.begin), c.bytes);
        EXPECT_EQ(in.length, c.length);
        if (c.length > 0) {
            EXPECT_EQ(in.first, c.first);
        }
    }
    // A block ending past the address space has no interior.
    EXPECT_EQ(huge_pages::interior(reinterpret_cast<const void*>(UINTPTR_MAX - 10), 4 * MiB).length, 0u);
}

TEST(HugePages, SmallBlocksAndNullAreLeftAlone) {
    std::vector<double> small(1000, 1.0);
    EXPECT_FALSE(huge_pages::advise(small.data(), small.size() * sizeof(double)));
    EXPECT_FALSE(huge_pages::advise(nullptr, 64 * MiB));
}

TEST(HugePages, AdviceChangesNoByte) {
    const std::size_t n = std::size_t(12) << 20;  // 12 Mi doubles, 96 MiB
    double* p = static_cast<double*>(std::calloc(n, sizeof(double)));
    ASSERT_NE(p, nullptr);
    // Some written before the advice, the rest after; the unwritten ones stay zero.
    for (std::size_t i = 0; i < n; i += 4099) p[i] = static_cast<double>(i) + 0.5;
    huge_pages::advise(p, n * sizeof(double));  // taken or declined: either is fine
    for (std::size_t i = 1; i < n; i += 4099) p[i] = -static_cast<double>(i);
    for (std::size_t i = 0; i < n; ++i) {
        const double expected = i % 4099 == 0 ? static_cast<double>(i) + 0.5
                                : i % 4099 == 1 ? -static_cast<double>(i)
                                                : 0.0;
        ASSERT_EQ(p[i], expected) << i;
    }
    std::free(p);
}

}  // namespace
