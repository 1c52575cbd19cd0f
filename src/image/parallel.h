// SPDX-License-Identifier: BSD-3-Clause
// The one parallel-loop helper of every driver. The iterations 0 .. count-1
// are cut into contiguous blocks of nearly equal size (the first count %
// blocks of them one longer), and each block runs in ascending order, whole
// on one thread. for_blocks cuts one block per thread; for_pieces, for loops
// whose values do not depend on where the cuts fall (every iteration on its
// own), cuts several per thread. The calling thread and the workers take
// the blocks in order from one counter, each the next block nobody has
// taken yet, so that a worker still waiting for a processor (on a machine
// whose every core is busy) holds up nothing but the block it runs, and the
// blocks of a worker that has not started are run by those that have. The
// workers are the binary's team
// (team.h) where the host stops it before unloading the binary; elsewhere,
// and when the team is busy with another caller's loop, threads this helper
// starts for the call and joins before the call returns, so that a binary
// can be unloaded at any moment between calls. The host's own threading is
// never touched.
//
// A host that lets a user interrupt a call hands in a check for it (an
// InterruptScope around the driver). Each block then runs in rounds, a few
// dozen contiguous pieces per thread's share in ascending order, and the
// calling thread runs the check after each of its own rounds, while no
// other code of ours runs on it; once it has seen an interrupt, no thread
// starts another round, and the loop returns when every thread has stopped.
// The check never runs on a worker thread. Without a check the blocks run
// whole, as always; with one, every element is computed as without it,
// since the pieces of a block run in its order. Where each iteration is
// itself a long run of steps taken in order (for_blocks_of_steps), the
// rounds are cut over the steps, so that a loop of one or a few iterations
// stops early too. (The check itself and the checks of serial work are in
// interrupt.h.)
//
// A thread the system refuses (no memory for its stack, a process limit) is
// not an error: the blocks run on the calling thread and the workers that
// did start, so the values are those of a serial run. An exception inside a
// block is captured there and the first one, in block order, is raised
// again after the join. The threads themselves (pthreads, Windows threads)
// are those of threads.h.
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

// Rounds per thread's share of a loop where a check is handed in: enough
// that a long call stops within a small part of its time, few enough that
// the pieces cost nothing beside the work. (A block of for_blocks is one
// share; a block of for_pieces a part of one, in rounds of its part.)
constexpr std::int64_t rounds_per_block = 32;

// for_pieces: blocks per thread, and the least work of a block (in the
// elements of Work) where the loop has a measure: fine enough that a worker
// that waits for a processor delays a small part of the call, coarse enough
// that taking a block (one atomic step, the driver's set-up of a block)
// costs nothing beside its work.
constexpr std::int64_t pieces_per_thread = 8;
constexpr std::int64_t piece_elements_min = 8192;

// The number of blocks for_pieces cuts a loop of `count` iterations of work
// w into on `threads`: pieces_per_thread per thread, fewer where the blocks
// would fall under piece_elements_min, never fewer than block_count's.
inline std::int64_t piece_count(int threads, std::int64_t count, Work w) {
    const std::int64_t coarse = block_count(threads, count);
    std::int64_t pieces = coarse * pieces_per_thread;
    if (w.per_iteration > 0) {
        const std::int64_t per_piece = (piece_elements_min + w.per_iteration - 1) / w.per_iteration;
        const std::int64_t fit = count / per_piece;
        if (fit < pieces) pieces = fit;
    }
    if (pieces > count) pieces = count;
    return pieces > coarse ? pieces : coarse;
}

namespace detail {

// The range r in `rounds_per_block` pieces (at most one per iteration), in
// order: fn on each, with `between` asked before each piece after the
// first; returns false when it stopped the range early.
template <typename Fn, typename Between>
bool run_in_rounds(Fn& fn, Range r, Between&& between, std::int64_t most = rounds_per_block) {
    const std::int64_t length = r.end - r.begin;
    const std::int64_t rounds = length < most ? length : most;
    for (std::int64_t k = 0; k < rounds; ++k) {
        if (k > 0 && between()) return false;
        const Range piece = block(length, rounds, k);
        fn(r.begin + piece.begin, r.begin + piece.end);
    }
    return true;
}

// The blocks of one threaded loop: the first on the calling thread, the
// others taken in order from one counter by the calling thread and the
// workers alike, each thread running the next block no thread has taken,
// whole and in its order, until none is left, so the values do not depend
// on who ran which. With `stop` (a check was handed
// in) each block runs in `rounds` rounds and no thread takes a block or
// starts a round once the flag is set; the check itself is given only on
// the calling thread.
template <typename Fn>
struct BlockLoop {
    Fn* fn = nullptr;
    std::int64_t count = 0;
    std::int64_t blocks = 0;
    std::int64_t steps = 1;
    std::int64_t rounds = rounds_per_block;
    std::exception_ptr* failures = nullptr;
    std::atomic<bool>* stop = nullptr;
    std::atomic<std::int64_t> next{1};  // block 0 is the calling thread's

    bool stopped(Interrupt* interrupt) noexcept {
        if (interrupt_seen(interrupt)) stop->store(true, std::memory_order_relaxed);
        return stop->load(std::memory_order_relaxed);
    }
    void run_block(std::int64_t b, Interrupt* interrupt) noexcept {
        const Range r = block(count, blocks, b);
        try {
            if (!stop) {
                (*fn)(r.begin * steps, r.end * steps);
            } else {
                run_in_rounds(*fn, {r.begin * steps, r.end * steps}, [this, interrupt] { return stopped(interrupt); },
                              rounds);
            }
        } catch (...) {
            failures[b] = std::current_exception();
        }
    }
    // Blocks from the counter until none is left (or the loop stopped).
    void operator()(Interrupt* interrupt) noexcept {
        for (;;) {
            if (stop && stopped(interrupt)) return;
            const std::int64_t b = next.fetch_add(1, std::memory_order_relaxed);
            if (b >= blocks) return;
            run_block(b, interrupt);
        }
    }
    // A worker's entry.
    static void run(void* loop) { (*static_cast<BlockLoop*>(loop))(nullptr); }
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

// The loop of for_blocks over iterations of `steps` units each: the blocks
// are cut over the iterations, and fn receives ranges of units (its rounds,
// when a check is handed in, cut over a block's units). With `pieces` the
// threaded loop cuts piece_count's blocks instead of block_count's (the
// serial one keeps block_count's: its values are the same either way).
template <typename Fn>
void for_blocks_of_units(int threads, std::int64_t count, std::int64_t steps, Fn&& fn, Work work,
                         bool pieces = false) {
    using Loop = detail::BlockLoop<std::remove_reference_t<Fn>>;
    const std::int64_t coarse = block_count(threads, count);
    if (coarse <= 0) return;
    detail::Interrupt* const interrupt = detail::own_interrupt();
    if (detail::interrupt_seen(interrupt)) return;
    auto serially = [&] {
        for (std::int64_t b = 0; b < coarse; ++b) {
            const Range r = steps_of_block(count, coarse, b, steps);
            if (!interrupt) {
                fn(r.begin, r.end);
                continue;
            }
            if (b > 0 && detail::interrupt_seen(interrupt)) return;
            if (!detail::run_in_rounds(fn, r, [interrupt] { return detail::interrupt_seen(interrupt); }))
                return;
        }
    };
    if (coarse == 1 || stays_serial(count, work, team_serial_cut_elements)) return serially();
    const std::size_t workers = static_cast<std::size_t>(coarse) - 1;
    // The team if it is kept and free; else threads of this loop's own,
    // where they pay off.
    const bool for_the_team = work.per_iteration <= 0 || stays_serial(count, work, fresh_threads_from_elements);
    TeamHold hold(for_the_team ? workers : 0);
    if (!hold.held && stays_serial(count, work)) return serially();
    // Everything that can fail to be had is had before the first start.
    const std::int64_t blocks = pieces ? piece_count(threads, count, work) : coarse;
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(blocks));
    std::atomic<bool> stop{false};
    Loop loop;
    loop.fn = &fn;
    loop.count = count;
    loop.blocks = blocks;
    loop.steps = steps;
    // A share's rounds spread over its blocks.
    const std::int64_t per_share = blocks / coarse;
    loop.rounds = (rounds_per_block + per_share - 1) / per_share;
    loop.failures = failures.data();
    if (interrupt) loop.stop = &stop;
    const detail::Placement placement;
    auto rethrow_first = [&failures] {
        for (const std::exception_ptr& failure : failures)
            if (failure) std::rethrow_exception(failure);
    };
#if defined(TOOLBOX_HAS_TEAM)
    if (hold.held) {
        void* job_of[Team::capacity];
        for (std::size_t w = 0; w < workers; ++w) job_of[w] = &loop;
        const std::size_t offered = team.offer(&Loop::run, job_of, workers, placement);
        loop.run_block(0, interrupt);
        loop(interrupt);
        team.finish(offered);
        return rethrow_first();
    }
#endif
    std::vector<detail::Thread> threads_of(workers);
    std::size_t started = 0;
    for (; started < workers; ++started) {
        // A refused start leaves the blocks to the caller and the threads
        // already started.
        if (!detail::may_start() || !threads_of[started].start(&Loop::run, &loop, placement)) break;
    }
    loop.run_block(0, interrupt);
    loop(interrupt);
    for (std::size_t w = 0; w < started; ++w) threads_of[w].join();
    rethrow_first();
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

// fn(begin, end) over contiguous blocks of 0 .. count-1 that cover it once,
// for a loop whose values do not depend on where the blocks fall (each
// iteration on its own, nothing carried from one to the next): threaded,
// piece_count's blocks, several per thread, taken by whichever thread is
// free first; serially, those of for_blocks.
template <typename Fn>
void for_pieces(int threads, std::int64_t count, Fn&& fn, Work work = {}) {
    detail::for_blocks_of_units(threads, count, 1, fn, work, true);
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
