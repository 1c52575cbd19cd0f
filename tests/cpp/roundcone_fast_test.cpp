// roundcone's driver projects eight pixels at a time in vector registers;
// every output bit must still be the scalar kernel's. Random images of many
// vector lengths and pixel counts (remainders of the groups of eight
// included), with NaN, infinities, zeros of both signs and zero vectors,
// on one thread and on four (ridgecone).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fast_inputs.h"
#include "image/image.h"
#include "roundcone/roundcone.h"

namespace {

using fast_inputs::same_bits;
using fast_inputs::show;

TEST(RoundconeFastPath, DriverMatchesTheKernelBitForBit) {
    for (const int threads : {1, 4}) {
        for (const double rate : fast_inputs::special_rates()) {
            fast_inputs::generator source(51 + static_cast<std::uint64_t>(rate * 100), rate);
            for (const std::int32_t n : {0, 1, 2, 3, 4, 5, 8, 9, 16, 33, 64}) {
                for (const std::int32_t pixels : {1, 7, 8, 9, 23, 64, 301}) {
                    std::vector<double> y, s(static_cast<std::size_t>(pixels));
                    for (std::int32_t p = 0; p < pixels; ++p) {
                        std::vector<double> v = source.values(n);
                        if (source.chance(0.05)) v.assign(v.size(), source.chance(0.5) ? 0.0 : -0.0);
                        y.insert(y.end(), v.begin(), v.end());
                        s[p] = source.scalar();
                    }
                    // Zero on entry, as the host creates the outputs.
                    std::vector<double> x(y.size(), 0.0), t(s.size(), 0.0);
                    Image<double> xv = image_view(x.data(), n, pixels), tv = image_view(t.data(), pixels);
                    const Image<double> yv = image_view(y.data(), n, pixels), sv = image_view(s.data(), pixels);
                    roundcone<double>(xv, tv, yv, sv, threads);
                    std::vector<double> expected_x(static_cast<std::size_t>(n), 0.0);
                    for (std::int32_t p = 0; p < pixels; ++p) {
                        const std::int64_t at = std::int64_t(p) * n;
                        double expected_t = 0;
                        std::fill(expected_x.begin(), expected_x.end(), 0.0);
                        project_L2_epi<double>(expected_x.data(), expected_t, y.data() + at, s[p], n);
                        ASSERT_TRUE(same_bits(expected_t, t[p]))
                            << "n = " << n << ", pixel " << p << " of " << pixels << ": t " << show(t[p])
                            << ", expected " << show(expected_t);
                        for (std::int32_t i = 0; i < n; ++i)
                            ASSERT_TRUE(same_bits(expected_x[i], x[at + i]))
                                << "n = " << n << ", pixel " << p << ", x[" << i << "] " << show(x[at + i])
                                << ", expected " << show(expected_x[i]);
                    }
                }
            }
        }
    }
}

}  // namespace
