// SPDX-License-Identifier: BSD-3-Clause
// Per-thread state of the stand-in host: each thread that calls a
// deliverable has its own error text, printed text and failure switch, so
// that concurrent calls do not mix. On Windows it lives in a Win32 TLS slot:
// C++ thread_local objects with destructors are not reliable in DLLs of the
// mingw-w64 runtime (concurrent calls were seen to share and corrupt them).
// A thread's state there is released only with the process.
#pragma once

#if defined(_WIN32)
#include <windows.h>

template <typename State>
struct ThreadSlot {
    static const DWORD index;  // taken while the DLL loads, on one thread
};
template <typename State>
const DWORD ThreadSlot<State>::index = TlsAlloc();

template <typename State>
State& thread_state() {
    auto* state = static_cast<State*>(TlsGetValue(ThreadSlot<State>::index));
    if (!state) {
        state = new State();
        TlsSetValue(ThreadSlot<State>::index, state);
    }
    return *state;
}
#else
template <typename State>
State& thread_state() {
    thread_local State state;
    return state;
}
#endif
