// SPDX-License-Identifier: BSD-3-Clause
// The platform-thread layer under the block loop (parallel.h): one thread
// started on a function and its argument, and joined; a start the system
// refuses reports false instead of raising. Nothing here knows of blocks,
// interrupts or the values: parallel.h decides what runs where.
#pragma once

#include <atomic>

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

namespace parallel {

// Asked before each thread is started; when it returns false the start is
// treated as refused by the system. Null: every start is attempted. Tests
// set it to see that a refused thread changes nothing but the speed.
using StartGate = bool (*)();
inline std::atomic<StartGate> start_gate{nullptr};

namespace detail {

inline bool may_start() {
    const StartGate gate = start_gate.load(std::memory_order_relaxed);
    return gate == nullptr || gate();
}

// One thread: started on a job that outlives it, and joined before the
// job's owner returns; start() returns false when the system refuses the
// thread. A worker is asked to start on any of the caller's processors
// but the caller's own, and then may run on all of them: left to the
// scheduler, a new thread often starts queued on its creator's busy
// processor and waits there for the load balancer, for milliseconds, while
// other processors are idle; pinned to one particular processor, it waits
// there whenever other work holds that one. The processors are not the
// values' concern: whoever runs a block computes the same elements.
#if defined(_WIN32)
// A plain system thread: the C++ runtime's thread layer, linked into each
// binary, takes a thread-local slot of the process for every binary that
// starts a thread and does not give it back when the binary is unloaded, so
// a host that loads and unloads the binary often would run out of them.
struct Placement {};

class Thread {
public:
    bool start(void (*run)(void*), void* job, const Placement&) {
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
// The processors the calling thread may use, and those a worker may start
// on: all of them but the caller's.
struct Placement {
    cpu_set_t allowed;
    cpu_set_t start;
    bool placed = false;  // false: leave the start to the scheduler

    Placement() {
        CPU_ZERO(&allowed);
        CPU_ZERO(&start);
        if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return;
        start = allowed;
        const int here = sched_getcpu();
        if (here >= 0 && here < CPU_SETSIZE) CPU_CLR(here, &start);
        placed = CPU_COUNT(&start) > 0;
    }
};

class Thread {
public:
    bool start(void (*run)(void*), void* job, const Placement& placement) {
        run_ = run;
        job_ = job;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return false;
        bool placed = false;
        if (placement.placed)
            placed = pthread_attr_setaffinity_np(&attr, sizeof(cpu_set_t), &placement.start) == 0;
        reset_affinity_ = placed;  // read by the new thread
        if (placed) allowed_ = placement.allowed;
        int status = pthread_create(&thread_, &attr, &Thread::entry, this);
        if (status == EINVAL && placed) {  // a processor that went offline: start anywhere
            pthread_attr_destroy(&attr);
            if (pthread_attr_init(&attr) != 0) return false;
            reset_affinity_ = false;
            status = pthread_create(&thread_, &attr, &Thread::entry, this);
        }
        pthread_attr_destroy(&attr);
        return status == 0;
    }
    void join() { pthread_join(thread_, nullptr); }

private:
    static void* entry(void* self) {
        Thread* t = static_cast<Thread*>(self);
        if (t->reset_affinity_) pthread_setaffinity_np(pthread_self(), sizeof(cpu_set_t), &t->allowed_);
        t->run_(t->job_);
        return nullptr;
    }
    void (*run_)(void*) = nullptr;
    void* job_ = nullptr;
    bool reset_affinity_ = false;
    cpu_set_t allowed_{};  // a copy: a kept worker may start after its creator's loop returned
    pthread_t thread_{};
};
#else
struct Placement {};

class Thread {
public:
    bool start(void (*run)(void*), void* job, const Placement&) {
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

}  // namespace detail
}  // namespace parallel
