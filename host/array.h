// SPDX-License-Identifier: BSD-3-Clause
// The stand-in host's array record, shared by its two libraries.
#pragma once

#include <cstddef>
#include <vector>

struct mxArray_tag {
    int class_id = 0;
    bool complex = false;
    bool sparse = false;
    std::vector<int> dims;           // at least two; no trailing 1 beyond the second
    std::size_t element_size = 0;    // bytes per element
    std::size_t stored = 0;          // elements held (all of them, or the nonzeros of a sparse array)
    unsigned char* real = nullptr;   // exactly stored * element_size bytes (malloc'd)
    unsigned char* imag = nullptr;   // same size when complex
    std::vector<std::size_t> row_index, column_start;  // sparse layout
};

namespace standin {
namespace detail {
// Thread-local state of the calling thread's current call.
bool take_creation_failure();
}  // namespace detail
}  // namespace standin
