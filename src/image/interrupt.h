// SPDX-License-Identifier: BSD-3-Clause
// How a long call hears a user's interrupt. A host that lets a user stop a
// call (Octave's Ctrl-C) hands in a check for it, installed by an
// InterruptScope around the driver; the check runs on the calling thread
// only, at boundaries the computation already has, and once it has fired
// the driver stops early and the host ends the call (its outputs are
// discarded). Where no check is handed in (the MEX hosts) nothing runs and
// every loop runs as it would without this header. A computation that is
// not interrupted is the same, bit for bit, with a check or without: the
// checks only cut loops into pieces that run in the loops' own order.
//
// Threaded loops (parallel.h) check between rounds of their blocks; serial
// work counts what it has done with Checkpoints and checks after every few
// million units of it. Only the thread that installed a check runs it: a
// host that runs calls on other threads meanwhile (Python) hands those
// calls none, and their loops never see another call's check.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#elif defined(__linux__) && defined(__GLIBC__)
#include <pthread.h>
#else
#include <functional>
#include <thread>
#endif

namespace parallel {

// The host's check for a user's interrupt: true once the user asked to stop.
using InterruptStep = bool (*)();

namespace detail {

// The check of a call and whether it has fired: the state of one call,
// held by its InterruptScope. A host hands in a check only on the one
// thread where it can answer it (Octave's interpreter thread, Python's main
// thread), one call at a time there; calls on other threads, which a host
// such as Python runs meanwhile, hand in none. So one slot serves: the
// call's state, published with the thread that installed it, and a loop
// uses it only on that thread; a loop on another thread reads the owner
// alone and never touches the state. (Not thread_local: on Windows each
// binary's thread-local storage takes a process slot that unloading does
// not give back.)
struct Interrupt {
    InterruptStep step = nullptr;
    bool stopped = false;
};

// An identifier of the calling thread, never 0.
inline std::uintptr_t this_thread() {
#if defined(_WIN32)
    return static_cast<std::uintptr_t>(GetCurrentThreadId()) + 1;
#elif defined(__linux__) && defined(__GLIBC__)
    return static_cast<std::uintptr_t>(pthread_self());
#else
    return std::hash<std::thread::id>{}(std::this_thread::get_id()) | 1;
#endif
}

inline std::atomic<std::uintptr_t> interrupt_owner{0};  // 0: no check installed
inline Interrupt* current_interrupt = nullptr;           // written by the owner only

// The check of the call running on the calling thread, or null.
inline Interrupt* own_interrupt() {
    if (interrupt_owner.load(std::memory_order_acquire) != this_thread()) return nullptr;
    return current_interrupt;
}

// Whether the loop of the calling thread is to stop: the check runs only
// on the thread that installed it.
inline bool interrupt_seen(Interrupt* interrupt) {
    if (!interrupt) return false;
    if (!interrupt->stopped && interrupt->step()) interrupt->stopped = true;
    return interrupt->stopped;
}

}  // namespace detail

// Installs the host's check for the loops of the driver run within its
// lifetime, on the calling thread (a null step: none, and nothing is
// written). stopped(): whether the check fired, so that the driver's
// outputs are incomplete.
class InterruptScope {
public:
    explicit InterruptScope(InterruptStep step) {
        state_.step = step;
        if (!step) return;
        previous_ = detail::own_interrupt();
        previous_owner_ = detail::interrupt_owner.load(std::memory_order_relaxed);
        detail::current_interrupt = &state_;
        detail::interrupt_owner.store(detail::this_thread(), std::memory_order_release);
    }
    ~InterruptScope() {
        if (!state_.step) return;
        detail::current_interrupt = previous_;
        detail::interrupt_owner.store(previous_ ? previous_owner_ : 0, std::memory_order_release);
    }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
    bool stopped() const { return state_.stopped; }

private:
    detail::Interrupt state_;
    detail::Interrupt* previous_ = nullptr;
    std::uintptr_t previous_owner_ = 0;
};

// About a millisecond of serial work between two runs of the check: units
// of work are element visits or multiply-adds, a few million of them, so
// that the check (a read of the host's flag) costs nothing beside the work
// and a stop comes well within a tenth of a second. Read when a driver
// starts. A constant in the binaries; in the C++ suites' builds
// (TOOLBOX_TUNABLE_CHECKS) a variable they lower to see the checks of
// small computations.
constexpr std::int64_t default_work_between_checks = std::int64_t(1) << 22;
#if defined(TOOLBOX_TUNABLE_CHECKS)
inline std::atomic<std::int64_t> work_between_checks{default_work_between_checks};
inline std::int64_t work_between_checks_now() { return work_between_checks.load(std::memory_order_relaxed); }
#else
inline std::int64_t work_between_checks_now() { return default_work_between_checks; }
#endif

// The checks of a serial computation on the calling thread: after each of
// its pieces (a slice, a pass over the data, a block of rows) it tells
// stop_after how much work the piece was, and the check runs once
// work_between_checks units have been done since it last ran. True once the
// user asked to stop: the computation is to return at once. Without a check
// installed it costs one test of a pointer.
class Checkpoints {
public:
    Checkpoints()
        : interrupt_(detail::own_interrupt()),
          quantum_(work_between_checks_now()),
          left_(quantum_) {}
    bool stop_after(std::int64_t work) {
        if (!interrupt_) return false;
        if (interrupt_->stopped) return true;
        left_ -= work;
        if (left_ > 0) return false;
        left_ = quantum_;
        return detail::interrupt_seen(interrupt_);
    }
    // Whether the check has fired (the computation was cut short).
    bool stopped() const { return interrupt_ && interrupt_->stopped; }

private:
    detail::Interrupt* interrupt_;
    std::int64_t quantum_;
    std::int64_t left_;
};

}  // namespace parallel
