// The parallel loop helper, built with OpenMP: contiguous blocks in thread
// order, every iteration once, exceptions raised after the join, the host's
// own thread setting left alone.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "image/parallel.h"

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace {

int thread_id() {
#if defined(_OPENMP)
    return omp_get_thread_num();
#else
    return 0;
#endif
}

TEST(ParallelFor, ContiguousBlocksInThreadOrder) {
    for (int threads : {1, 3, 4}) {
        for (std::int64_t count : {0, 1, 2, 3, 4, 5, 7, 100, 1001}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " iterations");
            std::vector<int> owner(static_cast<std::size_t>(count), -1);
            std::vector<int> visits(static_cast<std::size_t>(count), 0);
            parallel_for(threads, count, [&](std::int64_t i) {
                owner[i] = thread_id();
                ++visits[i];  // each element is touched by one thread only
            });
            for (int v : visits) ASSERT_EQ(v, 1);
            // Owners never decrease along the iterations: one block per thread, in order.
            for (std::int64_t i = 1; i < count; ++i) ASSERT_LE(owner[i - 1], owner[i]);
            // Block sizes differ by at most one.
            std::vector<std::int64_t> sizes(threads, 0);
            for (int o : owner) {
                ASSERT_GE(o, 0);
                ASSERT_LT(o, threads);
                ++sizes[o];
            }
#if defined(_OPENMP)
            std::int64_t lo = count, hi = 0;
            for (std::int64_t s : sizes) {
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
            if (count > 0) EXPECT_LE(hi - lo, 1);
#endif
        }
    }
}

TEST(ParallelFor, ExceptionIsRaisedAfterTheJoin) {
    std::atomic<int> done{0};
    EXPECT_THROW(parallel_for(4, 400,
                              [&](std::int64_t i) {
                                  if (i == 150) throw std::runtime_error("inside");
                                  ++done;
                              }),
                 std::runtime_error);
#if defined(_OPENMP)
    // The other threads finished their blocks before the error came out.
    EXPECT_GE(done.load(), 300);
#else
    EXPECT_EQ(done.load(), 150);
#endif
}

#if defined(_OPENMP)
TEST(ParallelFor, HostThreadSettingIsLeftAlone) {
    omp_set_num_threads(2);
    parallel_for(4, 10, [](std::int64_t) {});
    EXPECT_EQ(omp_get_max_threads(), 2);
}
#endif

}  // namespace
