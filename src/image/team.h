// SPDX-License-Identifier: BSD-3-Clause
// A team of worker threads kept between loops, one per binary, for hosts
// that stop it before they unload the binary: the host adapter registers
// stop_team() with the host's hook (mexAtExit in the MEX interfaces, the
// Python module's teardown) and then allows the team with keep_team().
// Until a host has done so (Octave's native interface offers no such hook,
// and neither do the tests' own drivers), every loop starts its own threads
// and joins them before it returns, as parallel.h does without a team.
//
// Each worker waits on its slot: idle, offered a block, the block claimed
// by the worker, or stopping. A loop offers its blocks to the first
// workers, one each, and runs its own block; then it claims, last first,
// every offered block no worker has claimed yet and runs it itself, and
// returns as soon as the blocks the workers claimed are done. The slot's
// one word is the block's only claim: the worker and the caller take it by
// a compare-and-swap from offered, so exactly one of them runs the block,
// and a worker that reaches its slot late (the caller took the block, or
// the loop has returned) fails its claim and touches nothing of that loop;
// it reads the job only after a successful claim, and the caller cannot
// return before that block is done. So a worker that holds no block, still
// waiting for a processor on a loaded machine, costs the call nothing (the
// caller never waits for a worker to return, only for claimed blocks to
// end). A worker that has finished spins a little before it sleeps, so that
// the next loop of a solver finds it awake.
//
// One loop at a time uses the team; a loop that finds it busy (another
// thread of the host calling at the same moment) starts threads of its own.
// After fork the child has none of the parent's workers: the team notices
// that its process id changed and starts afresh, forgetting the parent's.
// A worker the system refuses leaves its job to the calling thread, as with
// threads of one loop.
//
// Only where the platform layer offers it (Linux with glibc: futexes);
// elsewhere there is no team and every loop has threads of its own.
#pragma once

#include <atomic>
#include <cstddef>

#include "threads.h"

#if defined(__linux__) && defined(__GLIBC__)
#include <chrono>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#define TOOLBOX_HAS_TEAM 1
#endif

namespace parallel {
namespace detail {

#if defined(TOOLBOX_HAS_TEAM)

inline void futex_wait(std::atomic<int>& word, int expected) {
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
inline void futex_wake(std::atomic<int>& word) {
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

class Team {
public:
    // Workers at most: a loop of more blocks than this plus one starts
    // threads of its own.
    static constexpr std::size_t capacity = 15;

    constexpr Team() = default;

    // Allowed by the host adapter once it has registered stop() with its
    // unload hook.
    void allow() noexcept { allowed_.store(true, std::memory_order_release); }
    bool allowed() const noexcept { return allowed_.load(std::memory_order_acquire); }
    // Loops start threads of their own again, the workers kept asleep (the
    // benchmark's side-by-side runs).
    void forbid() noexcept { allowed_.store(false, std::memory_order_release); }

    // The team for one loop of `workers` workers, or false (not allowed,
    // too many workers, or busy with another loop).
    bool acquire(std::size_t workers) noexcept {
        if (!allowed_.load(std::memory_order_acquire) || workers > capacity) return false;
        forget_if_forked();
        if (pid_.load(std::memory_order_acquire) < 0) return false;  // another thread is forgetting
        return !busy_.exchange(true, std::memory_order_acquire);
    }
    void release() noexcept { busy_.store(false, std::memory_order_release); }

    // Offers job j to worker j for j < workers (the team acquired),
    // starting the workers not yet running; returns how many were offered
    // (fewer where the system refused a start: the rest stays with the
    // caller).
    std::size_t offer(void (*run)(void*), void* const* jobs, std::size_t workers, const Placement& placement) {
        std::size_t offered = 0;
        for (; offered < workers; ++offered) {
            if (offered >= started_ && !start_worker(placement)) break;
            Slot& slot = slots_[offered];
            slot.run = run;
            slot.job = jobs[offered];
            slot.state.store(offered_job, std::memory_order_seq_cst);
            if (slot.sleeping.load(std::memory_order_seq_cst)) futex_wake(slot.state);
        }
        return offered;
    }

    // Claims the block offered to worker w for the calling thread, true
    // where no worker had claimed it yet: the caller then runs it, and the
    // worker, should it reach its slot, finds nothing there.
    bool claim(std::size_t w) noexcept {
        int expected = offered_job;
        return slots_[w].state.compare_exchange_strong(expected, idle, std::memory_order_acq_rel);
    }

    // Every block of the last offer() claimed by the caller or done by its
    // worker: when this returns, no worker touches that loop's jobs any more.
    // (A block still offered is claimed here, for a caller that did not.)
    void finish(std::size_t offered) noexcept {
        for (std::size_t w = 0; w < offered; ++w) {
            Slot& slot = slots_[w];
            if (claim(w)) continue;
            for (int spin = 0; slot.state.load(std::memory_order_acquire) != idle; ++spin) {
                if (spin < 4096) {
                    cpu_relax();
                    continue;
                }
                slot.caller_waiting.store(true, std::memory_order_seq_cst);
                if (slot.state.load(std::memory_order_seq_cst) == taken) futex_wait(slot.state, taken);
                slot.caller_waiting.store(false, std::memory_order_relaxed);
            }
        }
    }

    // Stops and joins every worker and forbids the team until allowed
    // again: the host's hook before the binary is unloaded. No loop may be
    // running in the binary then (the hosts call it between calls).
    void stop() noexcept {
        allowed_.store(false, std::memory_order_release);
        forget_if_forked();
        while (busy_.exchange(true, std::memory_order_acquire)) cpu_relax();
        if (pid_.load(std::memory_order_acquire) == static_cast<int>(getpid())) {
            for (std::size_t w = 0; w < started_; ++w) {
                slots_[w].state.store(stopping, std::memory_order_seq_cst);
                futex_wake(slots_[w].state);
            }
            for (std::size_t w = 0; w < started_; ++w) threads_[w].join();
        }
        reset();
        busy_.store(false, std::memory_order_release);
    }

    // Workers running now (for the tests).
    std::size_t workers() const noexcept { return started_; }

private:
    enum : int { idle = 0, offered_job = 1, taken = 2, stopping = 3 };

    struct Slot {
        std::atomic<int> state{idle};
        std::atomic<bool> sleeping{false};
        std::atomic<bool> caller_waiting{false};
        void (*run)(void*) = nullptr;
        void* job = nullptr;
    };

    // How long a worker that has finished a job looks for the next one
    // before it sleeps.
    static constexpr auto spin_time = std::chrono::microseconds(1000);

    static void worker(void* argument) {
        Slot& slot = *static_cast<Slot*>(argument);
        for (;;) {
            int s = slot.state.load(std::memory_order_acquire);
            if (s == idle) {
                const auto until = std::chrono::steady_clock::now() + spin_time;
                for (int spin = 1; s == idle; ++spin) {
                    cpu_relax();
                    s = slot.state.load(std::memory_order_acquire);
                    if (spin % 256 == 0 && std::chrono::steady_clock::now() > until) break;
                }
            }
            if (s == idle) {
                slot.sleeping.store(true, std::memory_order_seq_cst);
                if (slot.state.load(std::memory_order_seq_cst) == idle) futex_wait(slot.state, idle);
                slot.sleeping.store(false, std::memory_order_relaxed);
                continue;
            }
            if (s == stopping) return;
            int expected = offered_job;
            if (s == offered_job &&
                slot.state.compare_exchange_strong(expected, taken, std::memory_order_acq_rel)) {
                // The claim succeeded: the job is this loop's, and its
                // caller waits for the store below, the worker's last touch
                // of it (the slot itself is the team's).
                slot.run(slot.job);
                slot.state.store(idle, std::memory_order_seq_cst);
                if (slot.caller_waiting.load(std::memory_order_seq_cst)) futex_wake(slot.state);
            }
        }
    }

    bool start_worker(const Placement& placement) {
        if (started_ >= capacity || !may_start()) return false;
        const int self = static_cast<int>(getpid());
        slots_[started_].state.store(idle, std::memory_order_relaxed);
        if (!threads_[started_].start(&Team::worker, &slots_[started_], placement)) return false;
        pid_.store(self, std::memory_order_release);
        ++started_;
        return true;
    }

    // In a child after fork: the parent's workers do not exist here.
    void forget_if_forked() noexcept {
        int owner = pid_.load(std::memory_order_acquire);
        if (owner <= 0 || owner == static_cast<int>(getpid())) return;
        if (!pid_.compare_exchange_strong(owner, -1, std::memory_order_acq_rel)) return;
        reset();
        busy_.store(false, std::memory_order_release);
    }

    void reset() noexcept {
        for (Slot& slot : slots_) {
            slot.state.store(idle, std::memory_order_relaxed);
            slot.sleeping.store(false, std::memory_order_relaxed);
            slot.caller_waiting.store(false, std::memory_order_relaxed);
        }
        started_ = 0;
        pid_.store(0, std::memory_order_release);
    }

    std::atomic<bool> allowed_{false};
    std::atomic<bool> busy_{false};
    std::atomic<int> pid_{0};  // the process whose workers these are; 0: none, -1: being forgotten
    std::size_t started_ = 0;  // workers running, read and written under busy_
    Slot slots_[capacity];
    Thread threads_[capacity];
};

// The team of this binary: constant-initialised, so no guard and no
// constructor at load.
inline Team team;

#endif

// Whether loops may use the team now (for the benchmarks' reports).
inline bool team_allowed() noexcept {
#if defined(TOOLBOX_HAS_TEAM)
    return team.allowed();
#else
    return false;
#endif
}

}  // namespace detail

// The host adapter's two calls: allow the team after registering the stop
// with the host's unload hook, and the stop itself.
inline void keep_team() noexcept {
#if defined(TOOLBOX_HAS_TEAM)
    detail::team.allow();
#endif
}
inline void stop_team() noexcept {
#if defined(TOOLBOX_HAS_TEAM)
    detail::team.stop();
#endif
}

}  // namespace parallel
