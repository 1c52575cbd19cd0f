// SPDX-License-Identifier: BSD-3-Clause
// Huge pages for a large output before its first write. A fresh output of
// tens of MiB is new memory at every call, and touching it first in 4 KiB
// pages costs a fault per page, more than the work itself for a memory-bound
// function; asked for as 2 MiB pages, the same first write takes a fraction
// of that. Only the 2 MiB-aligned interior is advised (the ends share pages
// with whatever the allocator put beside the block), and only where the
// system has the request (Linux); elsewhere, or when the system declines,
// nothing changes. The request never changes a value and never fails a call.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace huge_pages {

constexpr std::size_t page_bytes = std::size_t(2) << 20;

// Blocks smaller than this are left alone: at most a page or two would be
// advised, and small blocks often come from memory that is mapped already.
constexpr std::size_t advise_from_bytes = std::size_t(4) << 20;

// The 2 MiB-aligned part of [p, p + bytes), as {first, length}; length 0
// where there is none.
struct Interior {
    std::uintptr_t first;
    std::size_t length;
};

inline Interior interior(const void* p, std::size_t bytes) {
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
    if (bytes > UINTPTR_MAX - begin) return {begin, 0};
    const std::uintptr_t end = begin + bytes;
    const std::uintptr_t first = (begin + (page_bytes - 1)) & ~std::uintptr_t(page_bytes - 1);
    const std::uintptr_t last = end & ~std::uintptr_t(page_bytes - 1);
    if (first < begin || last <= first) return {first, 0};
    return {first, static_cast<std::size_t>(last - first)};
}

// Asks for huge pages on the aligned interior of a block of `bytes` bytes
// that has not been written yet; true when the system took the request.
inline bool advise(void* p, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (p == nullptr || bytes < advise_from_bytes) return false;
    const Interior in = interior(p, bytes);
    if (in.length == 0) return false;
    return madvise(reinterpret_cast<void*>(in.first), in.length, MADV_HUGEPAGE) == 0;
#else
    (void)p;
    (void)bytes;
    return false;
#endif
}

}  // namespace huge_pages
