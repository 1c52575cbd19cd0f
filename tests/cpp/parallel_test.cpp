// SPDX-License-Identifier: BSD-3-Clause
// The parallel loop helper: contiguous blocks in order, every iteration once,
// on threads that are joined before it returns; a refused thread changes
// nothing but the speed; exceptions are raised after the join; a host's
// interrupt check runs on the calling thread alone, between rounds, and
// stops every thread's block early; a loop of iterations that are runs of
// ordered steps takes every step once, in order, on its iteration's thread,
// and is cut between steps when a check is handed in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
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

// Run with PARALLEL_TEST_TEAM set, every loop of this suite is served by
// the team kept between loops, as in a host that stops it at unload.
const bool team_mode = [] {
    if (!std::getenv("PARALLEL_TEST_TEAM")) return false;
    parallel::keep_team();
    return true;
}();

// A gate on the starts of threads not yet running: the team's workers are
// stopped first, so that its next loop has to start them again.
struct GateGuard {
    explicit GateGuard(parallel::StartGate gate) {
        parallel::stop_team();
        if (team_mode) parallel::keep_team();
        parallel::start_gate.store(gate);
    }
    ~GateGuard() { parallel::start_gate.store(nullptr); }
};

// Which thread ran each iteration, how often each ran, and the blocks as
// they were handed to the body, in the order they began.
struct Record {
    std::vector<std::thread::id> owner;
    std::vector<int> visits;
    std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
};

Record run(int threads, std::int64_t count) {
    Record r{std::vector<std::thread::id>(static_cast<std::size_t>(count)),
             std::vector<int>(static_cast<std::size_t>(count), 0), {}};
    std::mutex lock;
    parallel::for_blocks(threads, count, [&](std::int64_t begin, std::int64_t end) {
        {
            const std::lock_guard<std::mutex> held(lock);
            r.blocks.emplace_back(begin, end);
        }
        for (std::int64_t i = begin; i < end; ++i) {
            r.owner[i] = std::this_thread::get_id();
            ++r.visits[i];  // each element is touched by one thread only
        }
    });
    std::sort(r.blocks.begin(), r.blocks.end());
    return r;
}

// Every block ran whole on one thread, the first on the caller's, and no
// thread but the caller's ran more than one: a block is run by its worker
// or, when the caller reached it first, by the caller.
void expect_one_thread_per_block(const Record& r) {
    std::set<std::thread::id> workers;
    for (const auto& [begin, end] : r.blocks) {
        for (std::int64_t i = begin; i < end; ++i) ASSERT_EQ(r.owner[i], r.owner[begin]) << "a block split";
        if (r.owner[begin] != std::this_thread::get_id()) {
            EXPECT_TRUE(workers.insert(r.owner[begin]).second) << "a worker ran two blocks";
        }
    }
    if (!r.blocks.empty()) {
        EXPECT_EQ(r.owner[r.blocks.front().first], std::this_thread::get_id());
    }
}

TEST(ParallelFor, ContiguousNearlyEqualBlocksOnTheirOwnThreads) {
    for (int threads : {1, 3, 4}) {
        for (std::int64_t count : {0, 1, 2, 3, 4, 5, 7, 100, 1001}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " iterations");
            const Record r = run(threads, count);
            for (int v : r.visits) ASSERT_EQ(v, 1);
            // The blocks tile the iterations, each on one thread, the first
            // the caller's, and differ in size by at most one.
            expect_one_thread_per_block(r);
            std::vector<std::int64_t> sizes;
            std::int64_t next = 0;
            for (const auto& [begin, end] : r.blocks) {
                EXPECT_EQ(begin, next);
                sizes.push_back(end - begin);
                next = end;
            }
            EXPECT_EQ(next, count);
            const std::int64_t expected_blocks = count < threads ? count : threads;
            EXPECT_EQ(static_cast<std::int64_t>(sizes.size()), expected_blocks);
            for (std::size_t b = 1; b < sizes.size(); ++b) {
                EXPECT_LE(sizes[b], sizes[b - 1]);       // the longer blocks come first
                EXPECT_GE(sizes[b], sizes[0] - 1);
            }
        }
    }
}

// The one serial cut: a loop stays on the calling thread exactly where its
// iterations times their work is under the cut, without the product
// overflowing; a loop without a measure of its work never stays.
TEST(ParallelFor, TheSerialCutIsTheLoopsWholeWork) {
    const std::int64_t cut = parallel::serial_cut_elements;
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t count, per_iteration;
        bool serial;  // where the cut is positive
    };
    const Case cases[] = {
        {cut - 1, 1, true},    {cut, 1, false},          {1, cut - 1, true},
        {1, cut, false},       {(cut - 1) / 3, 3, true}, {(cut + 2) / 3, 3, false},
        {cut * 4, 0, false},   {huge, 1, false},         {2, huge, false},
        {huge, huge, false},   {0, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " x " << c.per_iteration);
        EXPECT_EQ(parallel::stays_serial(c.count, parallel::Work{c.per_iteration}), cut > 0 && c.serial);
    }
}

TEST(ParallelFor, SmallLoopsRunTheSameBlocksOnTheCallingThread) {
    // (The team's cut where it serves the loops, the other one elsewhere.)
    const std::int64_t cut = team_mode ? parallel::team_serial_cut_elements : parallel::serial_cut_elements;
    if (cut <= 10) GTEST_SKIP() << "every loop runs threaded in this build";
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
    parallel::for_blocks(4, 10, [&](std::int64_t begin, std::int64_t end) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        blocks.emplace_back(begin, end);  // no lock: one thread only
    }, parallel::Work{(cut - 1) / 10});
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{0, 3}, {3, 6}, {6, 8}, {8, 10}};
    EXPECT_EQ(blocks, expected);
}

TEST(ParallelFor, RefusedThreadsLeaveTheirBlocksToTheCallingThread) {
    struct Case {
        const char* name;
        parallel::StartGate gate;
        int allowed;
        std::size_t threads_used;  // most distinct threads that ran blocks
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
        EXPECT_LE(owners.size(), c.threads_used);
        // Block 0 and every block that found no thread ran on the caller
        // (and the blocks of started workers on them or on the caller).
        ASSERT_EQ(r.blocks.size(), 4u);
        expect_one_thread_per_block(r);
        for (std::size_t b = c.threads_used; b < r.blocks.size(); ++b)
            EXPECT_EQ(r.owner[r.blocks[b].first], std::this_thread::get_id()) << "block " << b;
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

// A host's interrupt check that fires on its `fire_at`-th run (0: never),
// noting the thread of every run.
struct Check {
    static inline std::atomic<int> runs{0};
    static inline int fire_at = 0;
    static inline std::mutex mutex;
    static inline std::set<std::thread::id> threads;
    static bool step() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        const int n = ++runs;
        return fire_at > 0 && n >= fire_at;
    }
    static void reset(int at) {
        runs = 0;
        fire_at = at;
        threads.clear();
    }
};

TEST(ParallelFor, WithAnInterruptCheckEveryIterationRunsOnceInBlockOrder) {
    for (int threads : {1, 4}) {
        for (std::int64_t count : {0, 1, 5, 100, 1001}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " iterations");
            const Record plain = run(threads, count);
            Check::reset(0);
            Record checked;
            {
                const parallel::InterruptScope scope(&Check::step);
                checked = run(threads, count);
                EXPECT_FALSE(scope.stopped());
            }
            for (int v : checked.visits) ASSERT_EQ(v, 1);
            // The same blocks, each whole on one thread (its rounds too),
            // the caller's first.
            std::set<std::int64_t> edges;
            for (const auto& block : plain.blocks) edges.insert(block.first);
            for (std::int64_t i = 1; i < count; ++i) {
                if (checked.owner[i] != checked.owner[i - 1]) {
                    EXPECT_EQ(edges.count(i), 1u) << i;
                }
            }
            for (const auto& [begin, end] : plain.blocks)
                for (std::int64_t i = begin; i < end; ++i) ASSERT_EQ(checked.owner[i], checked.owner[begin]) << i;
            if (count > 0) {
                EXPECT_EQ(checked.owner[0], std::this_thread::get_id());
            }
            // Only the calling thread ran the check, once per round at most.
            EXPECT_LE(Check::threads.size(), 1u);
            if (!Check::threads.empty()) {
                EXPECT_EQ(*Check::threads.begin(), std::this_thread::get_id());
            }
            EXPECT_LE(Check::runs.load(), 1 + parallel::rounds_per_block * threads);
        }
    }
}

TEST(ParallelFor, AnInterruptStopsEveryBlockBetweenRounds) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const std::int64_t count = 64000;
        Check::reset(3);  // at the loop's start, then after two rounds
        std::atomic<std::int64_t> done{0};
        std::atomic<bool> late{false};
        {
            const parallel::InterruptScope scope(&Check::step);
            parallel::for_blocks(threads, count, [&](std::int64_t begin, std::int64_t end) {
                // The workers' rounds take long enough to see the flag.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (Check::runs.load() > 3) late = true;
                done += end - begin;
            });
            EXPECT_TRUE(scope.stopped());
            // A later loop of the same driver starts nothing.
            parallel::for_blocks(threads, count, [&](std::int64_t, std::int64_t) { late = true; });
        }
        EXPECT_FALSE(late.load());
        EXPECT_EQ(Check::runs.load(), 3);
        // The caller's two rounds, and at most a few rounds of each worker.
        const std::int64_t round = count / threads / parallel::rounds_per_block;
        EXPECT_GE(done.load(), 2 * round);
        EXPECT_LT(done.load(), count / 2);
        EXPECT_EQ(Check::threads.size(), 1u);
    }
    // Without a scope no check runs.
    Check::reset(1);
    run(4, 1000);
    EXPECT_EQ(Check::runs.load(), 0);
}

// for_blocks_of_steps: every (iteration, step) visited once, as calls
// fn(i, first, last) in ascending order per iteration, each iteration on
// one thread, the threads those of for_blocks on the iterations.
struct Steps {
    std::vector<std::thread::id> owner;                        // per iteration
    std::vector<int> visits;                                   // per (i, step)
    std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> calls;  // per iteration
};

Steps run_steps(int threads, std::int64_t count, std::int64_t steps) {
    Steps r{std::vector<std::thread::id>(static_cast<std::size_t>(count)),
            std::vector<int>(static_cast<std::size_t>(count * steps), 0),
            std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>>(static_cast<std::size_t>(count))};
    std::mutex mutex;
    std::vector<std::set<std::thread::id>> seen(static_cast<std::size_t>(count));
    parallel::for_blocks_of_steps(threads, count, steps, [&](std::int64_t i, std::int64_t first, std::int64_t last) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            seen[i].insert(std::this_thread::get_id());
        }
        r.owner[i] = std::this_thread::get_id();
        r.calls[i].emplace_back(first, last);  // one thread per iteration: no lock
        for (std::int64_t k = first; k < last; ++k) ++r.visits[i * steps + k];
    });
    for (const auto& threads_of : seen) EXPECT_LE(threads_of.size(), 1u);
    return r;
}

void expect_each_step_once_in_order(const Steps& r, std::int64_t steps) {
    for (int v : r.visits) ASSERT_EQ(v, 1);
    for (const auto& calls : r.calls) {
        std::int64_t next = 0;
        for (const auto& [first, last] : calls) {
            EXPECT_EQ(first, next);
            EXPECT_LT(first, last);
            next = last;
        }
        EXPECT_EQ(next, steps);
    }
}

TEST(ParallelForSteps, EveryStepOnceInOrderOnTheThreadsOfTheIterations) {
    for (int threads : {1, 3, 4}) {
        for (std::int64_t count : {0, 1, 2, 5, 13}) {
            for (std::int64_t steps : {1, 7, 1000}) {
                SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " x " << steps);
                const Steps r = run_steps(threads, count, steps);
                expect_each_step_once_in_order(r, steps);
                // Without a check each iteration is one call of all its steps.
                for (const auto& calls : r.calls) EXPECT_EQ(calls.size(), 1u);
                // The blocks of for_blocks, each on one thread: an owner
                // changes only at one of their edges.
                const Record plain = run(threads, count);
                std::set<std::int64_t> edges;
                for (const auto& block : plain.blocks) edges.insert(block.first);
                for (std::int64_t i = 1; i < count; ++i)
                    if (r.owner[i] != r.owner[i - 1]) {
                        EXPECT_EQ(edges.count(i), 1u) << i;
                    }
                if (count > 0) {
                    EXPECT_EQ(r.owner[0], std::this_thread::get_id());
                }
            }
        }
    }
    // No steps: nothing runs.
    int calls = 0;
    parallel::for_blocks_of_steps(4, 10, 0, [&](std::int64_t, std::int64_t, std::int64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(ParallelForSteps, WithACheckTheRoundsAreCutBetweenSteps) {
    for (int threads : {1, 3}) {
        for (std::int64_t count : {1, 2, 5}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " iterations");
            const std::int64_t steps = 1000;
            Check::reset(0);
            Steps r;
            {
                const parallel::InterruptScope scope(&Check::step);
                r = run_steps(threads, count, steps);
            }
            expect_each_step_once_in_order(r, steps);
            // A block of one iteration runs in rounds of its steps, with the
            // check between them, on the calling thread alone.
            EXPECT_GE(Check::runs.load(), parallel::rounds_per_block);
            EXPECT_EQ(Check::threads.size(), 1u);
            EXPECT_GT(r.calls[0].size(), 1u);
        }
    }
    // One iteration, stopped after its second round: the steps after it
    // never run.
    Check::reset(3);
    std::int64_t done = 0;
    {
        const parallel::InterruptScope scope(&Check::step);
        parallel::for_blocks_of_steps(1, 1, 3200, [&](std::int64_t, std::int64_t first, std::int64_t last) {
            done += last - first;
        });
        EXPECT_TRUE(scope.stopped());
    }
    EXPECT_EQ(done, 2 * 3200 / parallel::rounds_per_block);
}

}  // namespace

#if defined(TOOLBOX_HAS_TEAM)
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int thread_count() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (const dirent* e = readdir(tasks))
        if (e->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// A joined thread may stay listed for a moment.
int settled_thread_count(int at_most) {
    int count = thread_count();
    for (int i = 0; i < 200 && count > at_most; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = thread_count();
    }
    return count;
}

bool every_iteration_once(int threads, std::int64_t count) {
    std::vector<std::atomic<int>> visits(static_cast<std::size_t>(count));
    parallel::for_blocks(threads, count, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) visits[static_cast<std::size_t>(i)].fetch_add(1);
    });
    for (const std::atomic<int>& v : visits)
        if (v.load() != 1) return false;
    return true;
}

// Keeps the team for one test, and leaves the suite's mode behind.
struct KeptTeam {
    KeptTeam() { parallel::keep_team(); }
    ~KeptTeam() {
        parallel::stop_team();
        if (team_mode) parallel::keep_team();
    }
};

}  // namespace

// The workers outlive a loop and serve the next one; the hook's stop joins
// them all, and the loops after it start threads of their own again.
TEST(Team, KeptBetweenLoopsUntilTheHookStopsIt) {
    parallel::stop_team();
    const int before = settled_thread_count(1);
    {
        KeptTeam kept;
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(every_iteration_once(4, 4000));
            EXPECT_EQ(parallel::detail::team.workers(), 3u) << "round " << round;
        }
        EXPECT_EQ(thread_count(), before + 3);
        parallel::stop_team();
        EXPECT_EQ(parallel::detail::team.workers(), 0u);
        EXPECT_EQ(settled_thread_count(before), before);
        ASSERT_TRUE(every_iteration_once(4, 4000));  // per-call threads, joined
        EXPECT_EQ(parallel::detail::team.workers(), 0u);
        EXPECT_EQ(settled_thread_count(before), before);
    }
}

// Callers on several threads at once: one has the team, the others start
// threads of their own; every loop still takes every iteration once.
TEST(Team, ServesConcurrentCallers) {
    KeptTeam kept;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 6; ++c)
        callers.emplace_back([&wrong, c] {
            for (int round = 0; round < 40; ++round)
                if (!every_iteration_once(2 + c % 3, 1000 + 17 * round)) ++wrong;
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// After fork the child has none of the parent's workers: its loops and its
// stop must not wait for them (an alarm ends a child that hangs).
TEST(Team, AForkedChildStartsAfresh) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer lets no child of a threaded process start threads";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer lets no child of a threaded process start threads";
#endif
#endif
    KeptTeam kept;
    ASSERT_TRUE(every_iteration_once(4, 4000));
    ASSERT_EQ(parallel::detail::team.workers(), 3u);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        const int base = thread_count();  // this thread (and a sanitizer's own, if any)
        bool ok = every_iteration_once(4, 4000) && every_iteration_once(3, 999);
        ok = ok && parallel::detail::team.workers() == 3u && thread_count() == base + 3;
        parallel::stop_team();
        ok = ok && settled_thread_count(base) == base;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "the child hung or crashed" : "the child's loops or stop went wrong");
    ASSERT_TRUE(every_iteration_once(4, 4000));  // the parent's workers are still its own
}
#endif
