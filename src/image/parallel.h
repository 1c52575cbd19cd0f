// The one parallel-loop helper of every driver. Where the build has OpenMP,
// the iterations 0 .. count-1 are split into contiguous blocks of nearly equal
// size, one per thread in thread order, and each block runs in ascending order;
// without OpenMP it is a plain loop. The thread count is given to this region
// only, so the host's own OpenMP setting is left as it is.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

template <typename Body>
void parallel_for(int threads, std::int64_t count, Body&& body) {
#if defined(_OPENMP)
    if (threads <= 1) {
        for (std::int64_t i = 0; i < count; ++i) body(i);
        return;
    }
    // An exception may not leave a parallel region: each thread keeps its own
    // and the first one is raised again after the join.
    std::vector<std::exception_ptr> failures(threads > 0 ? threads : 1);
#pragma omp parallel num_threads(threads)
    {
        const std::int64_t team = omp_get_num_threads();
        const std::int64_t id = omp_get_thread_num();
        if (count > 0) {
            const std::int64_t base = count / team;
            const std::int64_t extra = count % team;
            const std::int64_t begin = id * base + (id < extra ? id : extra);
            const std::int64_t end = begin + base + (id < extra ? 1 : 0);
            try {
                for (std::int64_t i = begin; i < end; ++i) body(i);
            } catch (...) {
                failures[id] = std::current_exception();
            }
        }
    }
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
#else
    (void)threads;
    for (std::int64_t i = 0; i < count; ++i) body(i);
#endif
}
