// SPDX-License-Identifier: BSD-3-Clause
// When an output is written with stores that do not read the line first
// (simd/stream.h). An ordinary store to a line that is not in the cache
// reads the line from memory before writing it, so a function that writes
// a large output moves those bytes three times where a copy moves them
// twice. Below the size of the last-level cache the ordinary store is
// better: the output is still in the cache for whatever reads it next. The
// choice changes the speed, never a value.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace streaming {

// The last-level cache assumed where the system does not tell its size
// (32 MiB, the shared cache of the machines the toolbox is measured on).
constexpr std::int64_t assumed_cache_bytes = std::int64_t(32) << 20;

namespace detail {
// The size once read, -1 before: a constant-initialised atomic, not a
// function-local static (see simd/isa.h on guards).
inline std::atomic<std::int64_t> cache_bytes{-1};

// The largest cache the kernel lists for processor 0 (Linux's sysfs, which
// names the cache a processor really has; glibc's sysconf reports what the
// processor's identification leaves claim, which in virtual machines can be
// several times too large), or 0 where it lists none.
inline std::int64_t read_cache_bytes() {
#if defined(__linux__)
    std::int64_t largest = 0;
    for (int index = 0; index < 8; ++index) {
        char path[64];
        std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/size", index);
        std::FILE* const file = std::fopen(path, "r");
        if (file == nullptr) break;
        long long size = 0;
        char unit = 0;
        const int fields = std::fscanf(file, "%lld%c", &size, &unit);
        std::fclose(file);
        if (fields < 1 || size <= 0) continue;
        if (fields == 2 && (unit == 'K' || unit == 'k')) size <<= 10;
        if (fields == 2 && (unit == 'M' || unit == 'm')) size <<= 20;
        if (size > largest) largest = size;
    }
    return largest;
#else
    return 0;
#endif
}
}  // namespace detail

// The size of the last-level cache in bytes, read on the first call in each
// binary; threads that race for that call all read the same size.
inline std::int64_t last_level_cache_bytes() {
    std::int64_t bytes = detail::cache_bytes.load(std::memory_order_relaxed);
    if (bytes < 0) {
        bytes = detail::read_cache_bytes();
        if (bytes <= 0) bytes = assumed_cache_bytes;
        detail::cache_bytes.store(bytes, std::memory_order_relaxed);
    }
    return bytes;
}

// True when an output of `bytes` bytes is written with non-temporal stores.
// (The test programs set TOOLBOX_STREAM_ABOVE_BYTES to a few KiB, so that
// small images take the streamed path and smaller ones the plain path.)
inline bool worth_streaming(std::int64_t bytes) {
#if defined(TOOLBOX_STREAM_ABOVE_BYTES)
    return bytes > std::int64_t(TOOLBOX_STREAM_ABOVE_BYTES);
#else
    return bytes > last_level_cache_bytes();
#endif
}

}  // namespace streaming
