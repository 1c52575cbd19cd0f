// SPDX-License-Identifier: BSD-3-Clause
// The one parallel-loop helper of every driver. The iterations 0 .. count-1
// are cut into contiguous blocks of nearly equal size (the first count %
// blocks of them one longer), and each block runs in ascending order. The
// blocks run on worker threads, the calling thread taking the first block
// and then any block whose worker has not started on it yet (a block is
// claimed by whoever reaches it first, and runs whole on that thread, so the
// values do not depend on who ran it). The workers are the binary's team
// (team.h) where the host stops it before unloading the binary; elsewhere,
// and when the team is busy with another caller's loop, threads this helper
// starts for the call and joins before the call returns, so that a binary
// can be unloaded at any moment between calls. The host's own threading is
// never touched.
//
// A host that lets a user interrupt a call hands in a check for it (an
// InterruptScope around the driver). Each block then runs in rounds, a few
// dozen contiguous pieces in ascending order, and the calling thread runs
// the check after each of its own rounds, while no other code of ours runs
// on it; once it has seen an interrupt, no thread starts another round, and
// the loop returns when every thread has stopped. The check never runs on a
// worker thread. Without a check the blocks run whole, as always; with one,
// every element is computed as without it, since the pieces of a block run
// in its order. Where each iteration is itself a long run of steps taken in
// order (for_blocks_of_steps), the rounds are cut over the steps, so that
// a loop of one or a few iterations stops early too. (The check itself and
// the checks of serial work are in interrupt.h.)
//
// A thread the system refuses (no memory for its stack, a process limit) is
// not an error: the block it would have run runs on the calling thread, so
// the values are those of a serial run. An exception inside a block is
// captured there and the first one, in block order, is raised again after
// the join. The threads themselves (pthreads, Windows threads) are those of
// threads.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>
#include <type_traits>
#include <vector>

#include "interrupt.h"
#include "team.h"
#include "threads.h"

// The thread count of this binary's loops, set per function by the build
// from the list of functions (1 where the function runs serially).
#ifndef TOOLBOX_THREADS
#define TOOLBOX_THREADS 1
#endif

namespace parallel {

constexpr int build_threads = TOOLBOX_THREADS;

// The one serial cut of every loop (the team's cut and the limit of its
// loops below follow from it): a loop whose whole work is less than
// this many elements runs on the calling thread alone, since starting and
// joining its threads would take longer than the threads save. The work of
// a loop is its iterations times the elements one iteration reads from its
// largest input (see Work). Measured with every loop threaded (the thread
// benchmark), a threaded call became faster than the serial one from 2^16.5
// to 2^18.5 such elements, depending on the function (calls of 200 to 400
// microseconds serially); below the cut, one call in the slowest of them
// took up to five times as long threaded. (The test builds set it to 0, so
// that every loop of more than one block runs threaded.)
#ifndef TOOLBOX_SERIAL_BELOW
#define TOOLBOX_SERIAL_BELOW 262144
#endif
constexpr std::int64_t serial_cut_elements = TOOLBOX_SERIAL_BELOW;

// The cut where the binary's team kept between calls serves the loop: a
// quarter of the other, since waking kept workers costs 30 to 60
// microseconds here (30 when they are still looking for work, up to a
// millisecond after their last job), where starting threads costs 150 to
// 450. Measured with every loop threaded, a call on workers that had fallen
// asleep became faster than the serial one from 2^15 to 2^17 elements.
constexpr std::int64_t team_serial_cut_elements = serial_cut_elements / 4;

// Loops of this much work and more start threads of their own even where a
// team is kept: starting them costs a few per cent of such a loop, and on a
// machine shared with other work a new thread is placed on an idle
// processor, where a kept worker woken from its sleep waits on the one it
// last ran on (measured, calls of 5 to 20 ms ran 1.0 to 1.7 times as long on
// workers that had fallen asleep as on new threads). (No such limit in the
// test builds, whose cut is 0.)
constexpr std::int64_t fresh_threads_from_elements =
    serial_cut_elements > 0 ? serial_cut_elements * 8 : std::numeric_limits<std::int64_t>::max();

// The elements one iteration of a loop reads from its largest input: a
// pixel of n values is n, a column of M pixels of C channels M * C, a pixel
// gathering K neighbours in C channels C * K.
// Zero (the default): no measure, and the loop runs on its threads whenever
// it has more than one block.
struct Work {
    std::int64_t per_iteration = 0;
};

// True where a loop of `count` iterations of work w runs on the calling
// thread alone: count * w.per_iteration < cut, without the product (which
// may not fit).
inline bool stays_serial(std::int64_t count, Work w, std::int64_t cut = serial_cut_elements) {
    if (w.per_iteration <= 0 || cut <= 0) return false;
    const std::int64_t whole = cut / w.per_iteration;
    return count < whole + (cut % w.per_iteration != 0 ? 1 : 0);
}

struct Range {
    std::int64_t begin;
    std::int64_t end;
};

// Block b of `blocks` contiguous blocks of 0 .. count-1 (0 < blocks <= count).
inline Range block(std::int64_t count, std::int64_t blocks, std::int64_t b) {
    const std::int64_t base = count / blocks;
    const std::int64_t extra = count % blocks;
    const std::int64_t begin = b * base + (b < extra ? b : extra);
    return {begin, begin + base + (b < extra ? 1 : 0)};
}

// The number of blocks a loop of `count` iterations is cut into on `threads`.
inline std::int64_t block_count(int threads, std::int64_t count) {
    const std::int64_t t = threads > 1 ? threads : 1;
    return count < t ? count : t;
}

// Rounds per block where a check is handed in: enough that a long call
// stops within a small part of its time, few enough that the pieces cost
// nothing beside the work.
constexpr std::int64_t rounds_per_block = 32;

namespace detail {

// The range r in `rounds_per_block` pieces (at most one per iteration), in
// order: fn on each, with `between` asked before each piece after the
// first; returns false when it stopped the range early.
template <typename Fn, typename Between>
bool run_in_rounds(Fn& fn, Range r, Between&& between) {
    const std::int64_t length = r.end - r.begin;
    const std::int64_t rounds = length < rounds_per_block ? length : rounds_per_block;
    for (std::int64_t k = 0; k < rounds; ++k) {
        if (k > 0 && between()) return false;
        const Range piece = block(length, rounds, k);
        fn(r.begin + piece.begin, r.begin + piece.end);
    }
    return true;
}

// One block of a loop, run once, by whichever thread claims it first: its
// worker, or the calling thread once it has run its own block and finds the
// worker not yet started on it (a worker still waiting for a processor
// then costs nothing but its start). Either way the block runs whole and
// in its order on one thread, so its values do not depend on who ran it.
// With `stop` (a check was handed in) it runs in rounds and ends early once
// the flag is set; the check itself is given only when the calling thread
// runs the block.
template <typename Fn>
struct BlockJob {
    Fn* fn = nullptr;
    Range range{0, 0};
    std::exception_ptr* failure = nullptr;
    std::atomic<bool>* stop = nullptr;
    std::atomic<bool> claimed{false};

    // True for the one thread that reaches the block first.
    bool claim() noexcept { return !claimed.exchange(true, std::memory_order_acq_rel); }

    void operator()(Interrupt* interrupt) noexcept {
        try {
            if (!stop) {
                (*fn)(range.begin, range.end);
                return;
            }
            run_in_rounds(*fn, range, [this, interrupt] {
                if (interrupt_seen(interrupt)) stop->store(true, std::memory_order_relaxed);
                return stop->load(std::memory_order_relaxed);
            });
        } catch (...) {
            *failure = std::current_exception();
        }
    }
    // A worker's entry: the block, unless the calling thread took it.
    static void run(void* job) {
        BlockJob* self = static_cast<BlockJob*>(job);
        if (self->claim()) (*self)(nullptr);
    }
    // The team's worker's entry: the block, claimed already in the worker's
    // slot (team.h), where the caller claims it too.
    static void run_claimed(void* job) { (*static_cast<BlockJob*>(job))(nullptr); }
};

// The binary's team held for one loop of `workers` workers, and given back
// however the loop ends; held is false where there is no team to have.
struct TeamHold {
    bool held = false;
    explicit TeamHold(std::size_t workers) noexcept {  // 0: not wanted
#if defined(TOOLBOX_HAS_TEAM)
        held = workers > 0 && team.acquire(workers);
#else
        (void)workers;
#endif
    }
    ~TeamHold() {
#if defined(TOOLBOX_HAS_TEAM)
        if (held) team.release();
#endif
    }
    TeamHold(const TeamHold&) = delete;
    TeamHold& operator=(const TeamHold&) = delete;
};

// Block b of the iterations 0 .. count-1, in units of `steps` per iteration.
inline Range steps_of_block(std::int64_t count, std::int64_t blocks, std::int64_t b, std::int64_t steps) {
    const Range r = block(count, blocks, b);
    return {r.begin * steps, r.end * steps};
}

// The calling thread, its own block done: every block no thread has claimed
// yet, the last first (its worker, started last, is the least likely to be
// running), each run whole as its worker would have run it. The calling
// thread runs the check; once it has seen an interrupt, it claims the
// blocks left without running them, so that no worker starts one.
template <typename Job>
void run_unclaimed(std::vector<Job>& jobs, std::atomic<bool>& stop, Interrupt* interrupt) {
    for (std::size_t b = jobs.size(); b-- > 1;) {
        if (interrupt && interrupt_seen(interrupt)) stop.store(true, std::memory_order_relaxed);
        const bool stopped = stop.load(std::memory_order_relaxed);
        if (jobs[b].claim() && !stopped) jobs[b](interrupt);
    }
}

// The loop of for_blocks over iterations of `steps` units each: the blocks
// are cut over the iterations, and fn receives ranges of units (its rounds,
// when a check is handed in, cut over a block's units).
template <typename Fn>
void for_blocks_of_units(int threads, std::int64_t count, std::int64_t steps, Fn&& fn, Work work) {
    using Job = detail::BlockJob<std::remove_reference_t<Fn>>;
    const std::int64_t blocks = block_count(threads, count);
    if (blocks <= 0) return;
    detail::Interrupt* const interrupt = detail::own_interrupt();
    if (detail::interrupt_seen(interrupt)) return;
    auto serially = [&] {
        for (std::int64_t b = 0; b < blocks; ++b) {
            const Range r = steps_of_block(count, blocks, b, steps);
            if (!interrupt) {
                fn(r.begin, r.end);
                continue;
            }
            if (b > 0 && detail::interrupt_seen(interrupt)) return;
            if (!detail::run_in_rounds(fn, r, [interrupt] { return detail::interrupt_seen(interrupt); }))
                return;
        }
    };
    if (blocks == 1 || stays_serial(count, work, team_serial_cut_elements)) return serially();
    const std::size_t n = static_cast<std::size_t>(blocks);
    // The team if it is kept and free; else threads of this loop's own,
    // where they pay off.
    const bool for_the_team = work.per_iteration <= 0 || stays_serial(count, work, fresh_threads_from_elements);
    TeamHold hold(for_the_team ? n - 1 : 0);
    if (!hold.held && stays_serial(count, work)) return serially();
    // Everything that can fail to be had is had before the first start.
    std::vector<std::exception_ptr> failures(n);
    std::vector<Job> jobs(n);
    std::atomic<bool> stop{false};
    for (std::size_t b = 0; b < n; ++b) {
        jobs[b].fn = &fn;
        jobs[b].range = steps_of_block(count, blocks, static_cast<std::int64_t>(b), steps);
        jobs[b].failure = &failures[b];
        if (interrupt) jobs[b].stop = &stop;
    }
    const detail::Placement placement;
#if defined(TOOLBOX_HAS_TEAM)
    if (hold.held) {
        void* job_of[Team::capacity];
        for (std::size_t b = 1; b < n; ++b) job_of[b - 1] = &jobs[b];
        const std::size_t offered = team.offer(&Job::run_claimed, job_of, n - 1, placement);
        jobs[0](interrupt);
        // Every block no worker has claimed, the last first (its worker,
        // offered last, is the least likely to be running), each run whole
        // as its worker would have run it; blocks beyond the offered ones
        // (refused workers) are the caller's alone. Then only the blocks
        // the workers claimed are waited for, not the workers.
        for (std::size_t b = n; b-- > 1;) {
            if (interrupt && interrupt_seen(interrupt)) stop.store(true, std::memory_order_relaxed);
            const bool stopped = stop.load(std::memory_order_relaxed);
            if ((b > offered || team.claim(b - 1)) && !stopped) jobs[b](interrupt);
        }
        team.finish(offered);
        for (const std::exception_ptr& failure : failures)
            if (failure) std::rethrow_exception(failure);
        return;
    }
#endif
    std::vector<detail::Thread> workers(n - 1);
    std::size_t started = 1;  // jobs 1 .. started-1 have workers[0 .. started-2]
    for (; started < n; ++started) {
        // A refused start leaves this job and every later one to the caller.
        if (!detail::may_start() || !workers[started - 1].start(&Job::run, &jobs[started], placement)) break;
    }
    jobs[0].claim();
    jobs[0](interrupt);
    run_unclaimed(jobs, stop, interrupt);
    for (std::size_t w = 0; w + 1 < started; ++w) workers[w].join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace detail

// fn(begin, end) once for each of block_count(threads, count) contiguous
// blocks of 0 .. count-1, each iteration of work `work`. Where the loop's
// work is under the serial cut (stays_serial) every block runs on the
// calling thread, in order: starting threads would cost more than they
// save, and the blocks are the same either way.
template <typename Fn>
void for_blocks(int threads, std::int64_t count, Fn&& fn, Work work = {}) {
    detail::for_blocks_of_units(threads, count, 1, fn, work);
}

// fn(i, begin, end) for iterations i = 0 .. count-1 that are each a run of
// `steps` steps 0 .. steps-1 which must be taken in order (the scatter of one
// channel over its pixels): the iterations in the blocks of for_blocks, and
// the steps of each in ascending order on its block's thread. Without a check
// it is fn(i, 0, steps) for each i; with one, a block's rounds are cut over
// its steps, so that a block of one long iteration is checked between rounds
// too. Steps of 0 or less: nothing runs. `work` is that of one iteration,
// all its steps.
template <typename Fn>
void for_blocks_of_steps(int threads, std::int64_t count, std::int64_t steps, Fn&& fn, Work work = {}) {
    if (steps <= 0) return;
    auto units = [&fn, steps](std::int64_t begin, std::int64_t end) {
        while (begin < end) {
            const std::int64_t i = begin / steps;
            const std::int64_t first = begin - i * steps;
            const std::int64_t last = end - i * steps < steps ? end - i * steps : steps;
            fn(i, first, last);
            begin += last - first;
        }
    };
    detail::for_blocks_of_units(threads, count, steps, units, work);
}

}  // namespace parallel

// body(i) for i = 0 .. count-1, in the contiguous blocks of for_blocks.
template <typename Body>
void parallel_for(int threads, std::int64_t count, Body&& body) {
    parallel::for_blocks(threads, count, [&body](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) body(i);
    });
}
