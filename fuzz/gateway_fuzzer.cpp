// SPDX-License-Identifier: BSD-3-Clause
// The fuzz target of one gateway (FUZZ_FUNCTION): every input the fuzzer
// gives becomes one call of the deliverable's built binary through the
// stand-in host, and the call must end in one of two ways: with one of the
// function's documented messages (the very one its checks give first, where
// the counts or the first bindings decide it) under the identifier its help
// file lists below that message, or with outputs of class
// double, real and dense, of the documented sizes. Calls whose inputs stand in
// the documented relations must succeed. A C++ exception leaving the binary,
// a sanitizer report, a leak or a hang is a failure too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "call.h"
#include "contract.h"
#include "source.h"
#include "standin.h"

// Allocations above 64 MB fail as they do in a host short of memory: the
// host's array creation gives null and the call must end with "Out of
// memory", instead of the fuzzer stopping at a large output.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

namespace {

const fuzz::Contract* contract = nullptr;
const standin::Binary* binary = nullptr;
// Message -> identifier, as the function's help file lists them.
std::map<std::string, std::string> identifiers;

const char* const out_of_memory = "Out of memory";

// Outputs below this many elements fit the allocation limit with room to
// spare; a documented valid call giving such outputs may not run out.
constexpr std::int64_t small_outputs = 1 << 20;

[[noreturn]] void violation(const std::string& what, const fuzz::Call& call,
                            const standin::CallResult& r) {
    std::fprintf(stderr, "\n%s: %s\ncall: %s", contract->name, what.c_str(),
                 fuzz::describe(call).c_str());
    std::fprintf(stderr, "result: %s, error \"%s\" (%s), printed \"%s\", %zu output slots\n",
                 r.ok ? "ok" : "failed", r.error.c_str(), r.identifier.c_str(), r.printed.c_str(),
                 r.outputs.size());
    for (const auto& out : r.outputs) {
        if (!out) {
            std::fprintf(stderr, "  (null)\n");
            continue;
        }
        std::fprintf(stderr, "  class %d%s%s, sizes", standin::class_of(out.get()),
                     mxIsComplex(out.get()) ? " complex" : "", mxIsSparse(out.get()) ? " sparse" : "");
        for (int s : standin::dims_of(out.get())) std::fprintf(stderr, " %d", s);
        std::fprintf(stderr, "\n");
    }
    std::abort();
}

template <typename T>
bool contains(const std::vector<T>& list, const T& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string sizes_text(const fuzz::Sizes& d) {
    std::string s;
    for (std::int64_t v : d) s += " " + std::to_string(v);
    return s;
}

std::int64_t total_elements(const std::vector<fuzz::Sizes>& outputs) {
    __int128 total = 0;
    for (const auto& d : outputs) {
        __int128 n = 1;
        for (std::int64_t s : d) n = n > (__int128(1) << 62) ? n : n * s;
        total += n;
    }
    return total > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(total);
}

void check(const fuzz::Call& call, const standin::CallResult& r) {
    const fuzz::Contract& c = *contract;
    const fuzz::Inputs in = call.handles();
    const int nrhs = static_cast<int>(in.size());
    if (r.escaped) violation("a C++ exception left mexFunction", call, r);

    // The message the first checks decide, or the set the later ones may give.
    std::string exact;
    std::vector<std::string> allowed(c.messages);
    bool must_succeed = false;
    if (!contains(c.input_counts, nrhs)) {
        exact = c.input_count_message;
    } else if (!contains(c.output_counts, call.nlhs)) {
        exact = c.output_count_message;
    } else {
        for (int k = 0; k < c.bound_first && k < nrhs && exact.empty(); ++k)
            exact = fuzz::binding_message(c.inputs[k], in[k]);
        if (exact.empty()) {
            bool bound = true;
            for (int k = c.bound_first; k < nrhs && bound; ++k) {
                const std::string m = fuzz::binding_message(c.inputs[k], in[k]);
                if (!m.empty()) {
                    allowed.push_back(m);
                    bound = false;
                }
            }
            must_succeed = bound && !call.fail_creation && c.accepts(in);
        }
    }

    if (!exact.empty()) {
        if (r.ok || r.error != exact) violation("expected the message \"" + exact + "\"", call, r);
    } else if (!r.ok) {
        if (!contains(allowed, r.error)) violation("an undocumented message", call, r);
        if (must_succeed && r.error != out_of_memory)
            violation("a call in the documented relations failed", call, r);
        if (must_succeed && total_elements(c.output_sizes(in)) < small_outputs)
            violation("ran out of memory on small outputs", call, r);
    }
    // Every error carries the identifier the help lists below its message.
    if (!r.ok) {
        const auto listed = identifiers.find(r.error);
        if (listed == identifiers.end()) violation("a message the help does not list", call, r);
        if (r.identifier != listed->second)
            violation("the identifier the help lists is " + listed->second, call, r);
    }
    if (call.fail_creation && r.ok)
        violation("succeeded though the host gave no array for its first output", call, r);

    const bool printed_ok = r.printed.empty() || (!r.ok && r.error == out_of_memory &&
                                                  r.printed == c.printed_when_out_of_memory);
    if (!printed_ok) violation("printed unexpected text", call, r);

    if (!r.ok) {
        if (!r.outputs.empty()) violation("a failed call returned outputs", call, r);
        return;
    }
    const std::vector<fuzz::Sizes> expected = c.output_sizes(in);
    const std::size_t slots = static_cast<std::size_t>(std::max(call.nlhs, 1));
    if (r.outputs.size() != slots) violation("wrong number of output slots", call, r);
    for (std::size_t k = 0; k < slots; ++k) {
        const mxArray* out = r.outputs[k].get();
        if (k >= expected.size()) {
            if (out) violation("an output beyond the documented ones", call, r);
            continue;
        }
        if (!out) violation("output " + std::to_string(k) + " missing", call, r);
        if (standin::class_of(out) != standin::double_class || mxIsComplex(out) || mxIsSparse(out))
            violation("output " + std::to_string(k) + " is not a real dense double array", call, r);
        const fuzz::Dims got = standin::dims_of(out);
        if (fuzz::Sizes(got.begin(), got.end()) != expected[k])
            violation("output " + std::to_string(k) + " should have sizes" + sizes_text(expected[k]),
                      call, r);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    contract = fuzz::find_contract(FUZZ_FUNCTION);
    if (!contract) {
        std::fprintf(stderr, "no contract for %s\n", FUZZ_FUNCTION);
        std::abort();
    }
    // Every message of the contract must be listed in the help, with an
    // identifier of this function.
    identifiers = fuzz::listed_identifiers(FUZZ_HELP_FILE);
    for (const std::string& m : fuzz::contract_messages(*contract)) {
        const auto listed = identifiers.find(m);
        if (listed == identifiers.end() ||
            listed->second.rfind(std::string("epitoolbox:") + FUZZ_FUNCTION + ":", 0) != 0) {
            std::fprintf(stderr, "%s: \"%s\" is not listed with an identifier in %s\n", FUZZ_FUNCTION,
                         m.c_str(), FUZZ_HELP_FILE);
            std::abort();
        }
    }
    // Loaded once and kept: the coverage counters of the binary must stay mapped.
    binary = new standin::Binary(standin::binary_path(FUZZ_FUNCTION));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Source src(data, size);
    const fuzz::Call call = fuzz::draw_call(*contract, src);
    // FUZZ_OUTCOMES=1: every call and how it ended, one after the other (to
    // see what a corpus covers, or which call hangs).
    static const bool outcomes = std::getenv("FUZZ_OUTCOMES") != nullptr;
    if (outcomes) {
        std::printf("call: %s", fuzz::describe(call).c_str());
        std::fflush(stdout);
    }
    if (call.fail_creation) standin::fail_next_creation();
    const standin::CallResult r = binary->call(call.nlhs, call.handles());
    // A call that ended before creating anything leaves the failure armed;
    // disarm it so that it cannot reach the next call.
    if (call.fail_creation) mxDestroyArray(mxCreateDoubleMatrix_700(0, 0, 0));
    check(call, r);
    if (outcomes) std::printf("outcome: %s\n", r.ok ? "ok" : r.error.c_str());
    return 0;
}
