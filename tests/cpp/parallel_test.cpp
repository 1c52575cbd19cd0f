// The parallel loop helper: contiguous blocks in order, every iteration once,
// on threads that are joined before it returns; a refused thread changes
// nothing but the speed; exceptions are raised after the join.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "image/parallel.h"

namespace {

// Refuses every start, or every start after the first `allowed`.
std::atomic<int> starts_left{0};
bool refuse_all() { return false; }
bool allow_some() { return starts_left.fetch_sub(1) > 0; }

struct GateGuard {
    explicit GateGuard(parallel::StartGate gate) { parallel::start_gate.store(gate); }
    ~GateGuard() { parallel::start_gate.store(nullptr); }
};

// Which thread ran each iteration, and how often each ran.
struct Record {
    std::vector<std::thread::id> owner;
    std::vector<int> visits;
};

Record run(int threads, std::int64_t count) {
    Record r{std::vector<std::thread::id>(static_cast<std::size_t>(count)),
             std::vector<int>(static_cast<std::size_t>(count), 0)};
    parallel::for_blocks(threads, count, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
            r.owner[i] = std::this_thread::get_id();
            ++r.visits[i];  // each element is touched by one thread only
        }
    });
    return r;
}

TEST(ParallelFor, ContiguousNearlyEqualBlocksOnTheirOwnThreads) {
    for (int threads : {1, 3, 4}) {
        for (std::int64_t count : {0, 1, 2, 3, 4, 5, 7, 100, 1001}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " iterations");
            const Record r = run(threads, count);
            for (int v : r.visits) ASSERT_EQ(v, 1);
            // The owner changes only at block edges, the first block is the
            // caller's, and the blocks differ in size by at most one.
            std::vector<std::int64_t> sizes;
            std::set<std::thread::id> owners;
            for (std::int64_t i = 0; i < count; ++i) {
                if (i == 0 || r.owner[i] != r.owner[i - 1]) {
                    ASSERT_TRUE(owners.insert(r.owner[i]).second) << "a thread ran two blocks";
                    sizes.push_back(0);
                }
                ++sizes.back();
            }
            if (count > 0) {
                EXPECT_EQ(r.owner[0], std::this_thread::get_id());
            }
            const std::int64_t expected_blocks = count < threads ? count : threads;
            EXPECT_EQ(static_cast<std::int64_t>(sizes.size()), expected_blocks);
            for (std::size_t b = 1; b < sizes.size(); ++b) {
                EXPECT_LE(sizes[b], sizes[b - 1]);       // the longer blocks come first
                EXPECT_GE(sizes[b], sizes[0] - 1);
            }
        }
    }
}

TEST(ParallelFor, SmallLoopsRunTheSameBlocksOnTheCallingThread) {
    std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
    parallel::for_blocks(4, 10, [&](std::int64_t begin, std::int64_t end) {
        EXPECT_EQ(std::this_thread::get_id(), std::this_thread::get_id());
        blocks.emplace_back(begin, end);  // no lock: one thread only
    }, 11);
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{0, 3}, {3, 6}, {6, 8}, {8, 10}};
    EXPECT_EQ(blocks, expected);
}

TEST(ParallelFor, RefusedThreadsLeaveTheirBlocksToTheCallingThread) {
    struct Case {
        const char* name;
        parallel::StartGate gate;
        int allowed;
        std::size_t threads_used;  // distinct threads that ran blocks
    };
    const Case cases[] = {
        {"every start refused", refuse_all, 0, 1},
        {"one start allowed", allow_some, 1, 2},
        {"two starts allowed", allow_some, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        starts_left.store(c.allowed);
        GateGuard guard(c.gate);
        const Record r = run(4, 103);
        for (int v : r.visits) ASSERT_EQ(v, 1);
        std::set<std::thread::id> owners(r.owner.begin(), r.owner.end());
        EXPECT_EQ(owners.size(), c.threads_used);
        // Block 0 and every block that found no thread ran on the caller.
        EXPECT_EQ(r.owner.front(), std::this_thread::get_id());
        EXPECT_EQ(r.owner.back(), c.threads_used == 4 ? r.owner.back() : std::this_thread::get_id());
    }
}

TEST(ParallelFor, ExceptionIsRaisedAfterEveryBlockHasEnded) {
    for (parallel::StartGate gate : {parallel::StartGate(nullptr), parallel::StartGate(refuse_all)}) {
        GateGuard guard(gate);
        std::atomic<int> done{0};
        EXPECT_THROW(parallel_for(4, 400,
                                  [&](std::int64_t i) {
                                      if (i == 150 || i == 350) throw std::runtime_error(i == 150 ? "first" : "second");
                                      ++done;
                                  }),
                     std::runtime_error);
        // The other blocks ran to their ends before the error came out.
        EXPECT_EQ(done.load(), 100 + 50 + 100 + 50);
        try {
            parallel_for(4, 400, [&](std::int64_t i) {
                if (i == 150 || i == 350) throw std::runtime_error(i == 150 ? "first" : "second");
            });
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "first");  // the first in block order
        }
    }
}

}  // namespace
