// SPDX-License-Identifier: BSD-3-Clause
// The emulated thread-local variables of a Windows binary. The C++ runtime
// linked into each binary keeps per-thread state (that of its exception
// machinery above all) in emulated thread-local variables, which the
// compiler reaches through __emutls_get_address. The runtime's own version
// of it takes a thread-local slot of the process the first time a loaded
// binary uses one (its first exception, even one it catches itself) and
// never gives the slot back when the binary is unloaded: a host that reloads
// a binary some thousand times, each time with a call that ran out of
// memory, would run out of slots and fail. This version, linked into every
// binary in its place, keeps the variables behind one slot that the binary
// takes at its first use and gives back when it is unloaded, and frees a
// thread's variables when the thread ends or the binary is unloaded.
// (GCC for Windows only: other Windows compilers have thread-locals of the
// system's own.)
#if defined(_WIN32) && defined(__GNUC__)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The compiler's record of one emulated thread-local variable.
struct Variable {
    std::uintptr_t size;
    std::uintptr_t align;
    std::uintptr_t index;  // 1, 2, ... once first used; 0 before
    const void* initial;   // its initial bytes; null: zeros
};

// One thread's variables: variable i at values[i - 1] (null until that
// thread first uses it). Every thread's record is on one list, so that
// unloading frees them all.
struct ThreadVariables {
    ThreadVariables* next;
    ThreadVariables* previous;
    std::uintptr_t count;
    void* values[1];
};

DWORD slot = TLS_OUT_OF_INDEXES;
LONG last_index = 0;
SRWLOCK list_lock = SRWLOCK_INIT;
ThreadVariables* threads = nullptr;

void link(ThreadVariables* t) {
    AcquireSRWLockExclusive(&list_lock);
    t->previous = nullptr;
    t->next = threads;
    if (threads) threads->previous = t;
    threads = t;
    ReleaseSRWLockExclusive(&list_lock);
}

void unlink(ThreadVariables* t) {
    AcquireSRWLockExclusive(&list_lock);
    if (t->previous) t->previous->next = t->next;
    else threads = t->next;
    if (t->next) t->next->previous = t->previous;
    ReleaseSRWLockExclusive(&list_lock);
}

void release(ThreadVariables* t) {
    for (std::uintptr_t i = 0; i < t->count; ++i)
        if (t->values[i]) _aligned_free(t->values[i]);
    std::free(t);
}

// The binary's slot, taken at its first use (which may come before DllMain
// is called, from a constructor of the runtime's static objects).
DWORD binary_slot() {
    const DWORD taken = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
    if (taken != TLS_OUT_OF_INDEXES) return taken;
    const DWORD fresh = TlsAlloc();
    if (fresh == TLS_OUT_OF_INDEXES) std::abort();  // as the runtime's own version does
    DWORD none = TLS_OUT_OF_INDEXES;
    if (__atomic_compare_exchange_n(&slot, &none, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return fresh;
    TlsFree(fresh);
    return none;
}

// The calling thread's record with room for variable `index`.
ThreadVariables* thread_variables(std::uintptr_t index) {
    const DWORD s = binary_slot();
    auto* t = static_cast<ThreadVariables*>(TlsGetValue(s));
    if (t && t->count >= index) return t;
    const std::uintptr_t count = index + 8;
    auto* grown = static_cast<ThreadVariables*>(
        std::calloc(1, sizeof(ThreadVariables) + (count - 1) * sizeof(void*)));
    if (!grown) std::abort();
    grown->count = count;
    if (t) {
        std::memcpy(grown->values, t->values, t->count * sizeof(void*));
        unlink(t);
        std::free(t);
    }
    link(grown);
    TlsSetValue(s, grown);
    return grown;
}

}  // namespace

extern "C" void* __emutls_get_address(void* record) {
    auto* v = static_cast<Variable*>(record);
    std::uintptr_t index = __atomic_load_n(&v->index, __ATOMIC_ACQUIRE);
    if (index == 0) {
        std::uintptr_t mine = static_cast<std::uintptr_t>(InterlockedIncrement(&last_index));
        std::uintptr_t none = 0;
        // A thread that lost the race takes the index the winner set.
        index = __atomic_compare_exchange_n(&v->index, &none, mine, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)
                    ? mine
                    : none;
    }
    ThreadVariables* const t = thread_variables(index);
    void*& value = t->values[index - 1];
    if (!value) {
        const std::size_t align = v->align > sizeof(void*) ? v->align : sizeof(void*);
        value = _aligned_malloc(v->size > 0 ? v->size : 1, align);
        if (!value) std::abort();
        if (v->initial) std::memcpy(value, v->initial, v->size);
        else std::memset(value, 0, v->size);
    }
    return value;
}

// Called by the compiler's start-up code for a common (uninitialised)
// variable that several objects declare: the largest size and alignment
// win, and the initial bytes are those given with the winning size.
extern "C" void __emutls_register_common(void* record, unsigned long long size, unsigned long long align,
                                         void* initial) {
    auto* v = static_cast<Variable*>(record);
    if (v->size < size) {
        v->size = static_cast<std::uintptr_t>(size);
        v->initial = nullptr;
    }
    if (v->align < align) v->align = static_cast<std::uintptr_t>(align);
    if (initial && v->size == size) v->initial = initial;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_THREAD_DETACH:
            if (slot == TLS_OUT_OF_INDEXES) return TRUE;
            if (auto* t = static_cast<ThreadVariables*>(TlsGetValue(slot))) {
                unlink(t);
                release(t);
                TlsSetValue(slot, nullptr);
            }
            return TRUE;
        case DLL_PROCESS_DETACH:
            // Unloaded (reserved is null): every thread's variables and the
            // slot go. At process exit the system takes everything back.
            if (reserved == nullptr && slot != TLS_OUT_OF_INDEXES) {
                while (threads) {
                    ThreadVariables* const t = threads;
                    threads = t->next;
                    release(t);
                }
                TlsFree(slot);
                slot = TLS_OUT_OF_INDEXES;
            }
            return TRUE;
        default:
            return TRUE;
    }
}
#endif
