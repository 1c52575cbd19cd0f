// SPDX-License-Identifier: BSD-3-Clause
// The one parallel-loop helper of every driver. The iterations 0 .. count-1
// are cut into contiguous blocks of nearly equal size (the first count %
// blocks of them one longer), and each block runs in ascending order. The
// blocks run on threads this helper starts for the call, the calling thread
// taking the first block, and every thread is joined before the call
// returns: no thread outlives a call, so a binary can be unloaded at any
// moment between calls, and the host's own threading is never touched.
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
// not an error: the blocks it would have run run on the calling thread, so
// the values are those of a serial run. An exception inside a block is
// captured there and the first one, in block order, is raised again after
// the join.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <vector>

#include "interrupt.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#elif defined(__linux__) && defined(__GLIBC__)
#include <cerrno>
#include <pthread.h>
#include <sched.h>
#else
#include <thread>
#endif

// The thread count of this binary's loops, set per function by the build
// from the list of functions (1 where the function runs serially).
#ifndef TOOLBOX_THREADS
#define TOOLBOX_THREADS 1
#endif

namespace parallel {

constexpr int build_threads = TOOLBOX_THREADS;

// Loops over fewer elements than this run on the calling thread alone: the
// threads would take longer to start than the work takes (starting and
// joining a thread costs some 30 to 100 microseconds, about as long as a
// memory-bound loop takes for a hundred thousand elements). (The test builds
// set it to 0, so that every loop of more than one block runs threaded.)
#ifndef TOOLBOX_SERIAL_BELOW
#define TOOLBOX_SERIAL_BELOW 262144
#endif
constexpr std::int64_t serial_below_elements = TOOLBOX_SERIAL_BELOW;

// Asked before each thread is started; when it returns false the start is
// treated as refused by the system. Null: every start is attempted. Tests
// set it to see that a refused thread changes nothing but the speed.
using StartGate = bool (*)();
inline std::atomic<StartGate> start_gate{nullptr};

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

inline bool may_start() {
    const StartGate gate = start_gate.load(std::memory_order_relaxed);
    return gate == nullptr || gate();
}

// One block of a loop, run on its own thread or on the calling one. With
// `stop` (a check was handed in) it runs in rounds and ends early once the
// flag is set; `interrupt` is the check itself, given to the jobs the
// calling thread runs.
template <typename Fn>
struct BlockJob {
    Fn* fn;
    Range range;
    std::exception_ptr* failure;
    std::atomic<bool>* stop = nullptr;
    Interrupt* interrupt = nullptr;

    void operator()() const noexcept {
        try {
            if (!stop) {
                (*fn)(range.begin, range.end);
                return;
            }
            run_in_rounds(*fn, range, [this] {
                if (interrupt_seen(interrupt)) stop->store(true, std::memory_order_relaxed);
                return stop->load(std::memory_order_relaxed);
            });
        } catch (...) {
            *failure = std::current_exception();
        }
    }
    static void run(void* job) { (*static_cast<const BlockJob*>(job))(); }
};

// A thread of one loop: started on a job that outlives it, and joined
// before the loop returns; start() returns false when the system refuses
// the thread. Worker k of a loop is asked to start on the k-th processor
// after the caller's among those the caller may use, and then may run on
// all of them: left to the scheduler, a new thread often starts queued on
// its creator's busy processor and waits there for the load balancer, for
// milliseconds, while other processors are idle.
#if defined(_WIN32)
// A plain system thread: the C++ runtime's thread layer, linked into each
// binary, takes a thread-local slot of the process for every binary that
// starts a thread and does not give it back when the binary is unloaded, so
// a host that loads and unloads the binary often would run out of them.
struct Placement {};

class Thread {
public:
    bool start(void (*run)(void*), void* job, const Placement&, int) {
        run_ = run;
        job_ = job;
        handle_ = CreateThread(nullptr, 0, &Thread::entry, this, 0, nullptr);
        return handle_ != nullptr;
    }
    void join() {
        WaitForSingleObject(handle_, INFINITE);
        CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    static DWORD WINAPI entry(LPVOID self) {
        Thread* t = static_cast<Thread*>(self);
        t->run_(t->job_);
        return 0;
    }
    void (*run_)(void*) = nullptr;
    void* job_ = nullptr;
    HANDLE handle_ = nullptr;
};
#elif defined(__linux__) && defined(__GLIBC__)
// The processors the calling thread may use, and where it runs now.
struct Placement {
    cpu_set_t allowed;
    std::vector<int> cpus;  // empty: leave the start to the scheduler
    std::size_t self = 0;   // index in cpus of the caller's processor

    Placement() {
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
        const int here = sched_getcpu();
        for (std::size_t i = 0; i < cpus.size(); ++i)
            if (cpus[i] == here) self = i;
    }
};

class Thread {
public:
    bool start(void (*run)(void*), void* job, const Placement& placement, int k) {
        run_ = run;
        job_ = job;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return false;
        bool placed = false;
        if (!placement.cpus.empty()) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(placement.cpus[(placement.self + 1 + static_cast<std::size_t>(k)) % placement.cpus.size()], &one);
            placed = pthread_attr_setaffinity_np(&attr, sizeof(one), &one) == 0;
        }
        placement_ = placed ? &placement : nullptr;  // read by the new thread
        int status = pthread_create(&thread_, &attr, &Thread::entry, this);
        if (status == EINVAL && placed) {  // a processor that went offline: start anywhere
            pthread_attr_destroy(&attr);
            if (pthread_attr_init(&attr) != 0) return false;
            placement_ = nullptr;
            status = pthread_create(&thread_, &attr, &Thread::entry, this);
        }
        pthread_attr_destroy(&attr);
        return status == 0;
    }
    void join() { pthread_join(thread_, nullptr); }

private:
    static void* entry(void* self) {
        Thread* t = static_cast<Thread*>(self);
        if (t->placement_)
            pthread_setaffinity_np(pthread_self(), sizeof(cpu_set_t), &t->placement_->allowed);
        t->run_(t->job_);
        return nullptr;
    }
    void (*run_)(void*) = nullptr;
    void* job_ = nullptr;
    const Placement* placement_ = nullptr;
    pthread_t thread_{};
};
#else
struct Placement {};

class Thread {
public:
    bool start(void (*run)(void*), void* job, const Placement&, int) {
        try {
            thread_ = std::thread(run, job);
            return true;
        } catch (...) {
            return false;
        }
    }
    void join() { thread_.join(); }

private:
    std::thread thread_;
};
#endif

// Block b of the iterations 0 .. count-1, in units of `steps` per iteration.
inline Range steps_of_block(std::int64_t count, std::int64_t blocks, std::int64_t b, std::int64_t steps) {
    const Range r = block(count, blocks, b);
    return {r.begin * steps, r.end * steps};
}

// The loop of for_blocks over iterations of `steps` units each: the blocks
// are cut over the iterations, and fn receives ranges of units (its rounds,
// when a check is handed in, cut over a block's units).
template <typename Fn>
void for_blocks_of_units(int threads, std::int64_t count, std::int64_t steps, Fn&& fn, std::int64_t serial_below) {
    using Job = detail::BlockJob<std::remove_reference_t<Fn>>;
    const std::int64_t blocks = block_count(threads, count);
    if (blocks <= 0) return;
    detail::Interrupt* const interrupt = detail::own_interrupt();
    if (detail::interrupt_seen(interrupt)) return;
    if (blocks == 1 || count < serial_below) {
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
        return;
    }
    // Everything that can fail to be had is had before the first start.
    const std::size_t n = static_cast<std::size_t>(blocks);
    std::vector<std::exception_ptr> failures(n);
    std::vector<Job> jobs(n);
    std::atomic<bool> stop{false};
    for (std::size_t b = 0; b < n; ++b) {
        jobs[b] = Job{&fn, steps_of_block(count, blocks, static_cast<std::int64_t>(b), steps), &failures[b]};
        if (interrupt) jobs[b].stop = &stop;
    }
    std::vector<detail::Thread> workers(n - 1);
    const detail::Placement placement;
    std::size_t started = 1;  // jobs 1 .. started-1 run on workers[0 .. started-2]
    for (; started < n; ++started) {
        // A refused start leaves this job and every later one to the caller.
        if (!detail::may_start() ||
            !workers[started - 1].start(&Job::run, &jobs[started], placement, static_cast<int>(started - 1)))
            break;
    }
    // The jobs of the calling thread run the check; the workers only read
    // the flag it sets.
    for (std::size_t b = 0; b < n; ++b)
        if (b == 0 || b >= started) jobs[b].interrupt = interrupt;
    jobs[0]();
    for (std::size_t b = started; b < n; ++b) {
        if (interrupt && detail::interrupt_seen(interrupt)) stop.store(true, std::memory_order_relaxed);
        if (!stop.load(std::memory_order_relaxed)) jobs[b]();
    }
    for (std::size_t w = 0; w + 1 < started; ++w) workers[w].join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace detail

// fn(begin, end) once for each of block_count(threads, count) contiguous
// blocks of 0 .. count-1. Below `serial_below` iterations every block runs
// on the calling thread, in order: starting threads would cost more than
// they save, and the blocks are the same either way.
template <typename Fn>
void for_blocks(int threads, std::int64_t count, Fn&& fn, std::int64_t serial_below = 0) {
    detail::for_blocks_of_units(threads, count, 1, fn, serial_below);
}

// fn(i, begin, end) for iterations i = 0 .. count-1 that are each a run of
// `steps` steps 0 .. steps-1 which must be taken in order (the scatter of one
// channel over its pixels): the iterations in the blocks of for_blocks, and
// the steps of each in ascending order on its block's thread. Without a check
// it is fn(i, 0, steps) for each i; with one, a block's rounds are cut over
// its steps, so that a block of one long iteration is checked between rounds
// too. Steps of 0 or less: nothing runs.
template <typename Fn>
void for_blocks_of_steps(int threads, std::int64_t count, std::int64_t steps, Fn&& fn,
                         std::int64_t serial_below = 0) {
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
    detail::for_blocks_of_units(threads, count, steps, units, serial_below);
}

}  // namespace parallel

// body(i) for i = 0 .. count-1, in the contiguous blocks of for_blocks.
template <typename Body>
void parallel_for(int threads, std::int64_t count, Body&& body) {
    parallel::for_blocks(threads, count, [&body](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) body(i);
    });
}
