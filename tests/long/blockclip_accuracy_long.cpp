// SPDX-License-Identifier: BSD-3-Clause
// blockclip's levels against the exact projection (quad precision) on the
// full shapes of the benchmark, up to 2000 x 2000 and 100000 x 3, weighted
// and not, at radii from 1% to 99% of the mixed norm: every level within 2
// units in the last place of the largest entry. A minute or two; not part
// of make test (make test-long runs it).
#include <gtest/gtest.h>

#include "blockclip_accuracy.h"

namespace {

TEST(ProjMixedBallAccuracyLong, FullShapes) {
    blockclip_accuracy::expect_within_two_units({{2000, 2000}, {1000, 1000}, {1000, 100}, {100, 1000},
                                                 {100000, 3}, {3, 100000}, {10000, 10}, {10000, 16}},
                                                {0.01, 0.1, 0.5, 0.9, 0.99}, 20261222, true,
                                                [](const auto&...) {});
}

}  // namespace
