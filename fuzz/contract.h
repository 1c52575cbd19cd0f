// SPDX-License-Identifier: BSD-3-Clause
// What the fuzz targets know about each gateway: the input and output counts
// it accepts and their messages, the class every input must have, the other
// messages it may end a call with, the sizes of the outputs of a call that
// succeeds, which calls must succeed, and how to draw input shapes that stand
// in the relations the function expects (or just beside them).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "standin.h"

namespace fuzz {

class Source;

using Dims = std::vector<int>;
// Sizes an output should have: 64-bit, since a size that no 32-bit host size
// can hold means the call must not succeed.
using Sizes = std::vector<std::int64_t>;
using Inputs = std::vector<const mxArray*>;

// How a gateway takes an input.
enum class Kind {
    values,   // bound as a view of doubles: real, double, dense, at most 4 dimensions
    indices,  // bound as a view of int32 neighbour indices: real, int32, dense, at most 4 dimensions
    matrix,   // read as rows by columns of doubles: real, double, dense, any number of dimensions
};

// Input shapes drawn in a function's own relations.
struct Plan {
    std::vector<Dims> dims;         // one per input position
    std::int64_t index_limit = 0;   // pixels of a plane, around which neighbour indices are drawn
};

struct Contract {
    const char* name;
    std::vector<int> input_counts;   // accepted nrhs
    std::vector<int> output_counts;  // accepted nlhs
    const char* input_count_message;
    const char* output_count_message;
    std::vector<Kind> inputs;        // by position
    int bound_first;                 // inputs bound right after the counts, before any other check
    std::vector<std::string> messages;  // every other message a call may end with
    const char* printed_when_out_of_memory;  // what the function prints before "Out of memory"
    // Sizes of the outputs of a call that succeeded, in slot order, as the
    // host reports them.
    std::vector<Sizes> (*output_sizes)(const Inputs& in);
    // True when the inputs (of accepted count and classes) stand in the
    // documented relations, so that the call must succeed.
    bool (*accepts)(const Inputs& in);
    Plan (*relate)(Source& src);
};

// The contract of the deliverable `name`; null when there is none.
const Contract* find_contract(const std::string& name);

// Every message the help file at `path` lists in its Errors section, with
// the identifier listed below it ("none" where the host gives none). Empty
// when the file cannot be read.
std::map<std::string, std::string> listed_identifiers(const std::string& path);

// Every message the contract names: counts, bindings and the later checks.
std::vector<std::string> contract_messages(const Contract& c);

// The message binding `a` as `kind` ends a call with; empty when it binds.
std::string binding_message(Kind kind, const mxArray* a);

// Host sizes with trailing sizes of 1 beyond the second dropped, as the host
// reports an array created with these sizes.
Sizes host_sizes(Sizes d);

}  // namespace fuzz
