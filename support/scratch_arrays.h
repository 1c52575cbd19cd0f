// SPDX-License-Identifier: BSD-3-Clause
// Support code that the tests and the benchmarks both compile (never
// shipped): the scratch arrays of one call of a projection written in the
// procedural style, taken one by one from a heap with take(count, size) and
// give_back(block), and given back all at once. Every array is taken with at
// least one element, so that a null pointer always means the heap said no
// (malloc(0) may return null).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <typename Heap, int Most = 12>
struct scratch_arrays {
    const Heap& heap;
    void* blocks[Most] = {};
    int taken = 0;

    explicit scratch_arrays(const Heap& h) : heap(h) {}

    // `count` elements of T (zero-filled when `zeroed`), or null when the
    // heap has none; at most Most arrays per call.
    template <typename T>
    T* take(std::int64_t count, bool zeroed = false) {
        const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 1;
        void* p = taken < Most ? heap.take(n, sizeof(T)) : nullptr;
        if (p) blocks[taken++] = p;
        if (p && zeroed) std::memset(p, 0, n * sizeof(T));
        return static_cast<T*>(p);
    }

    void release() {
        while (taken > 0) heap.give_back(blocks[--taken]);
    }
};
