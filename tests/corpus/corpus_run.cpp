// SPDX-License-Identifier: BSD-3-Clause
// corpus_run inputs FILE   writes the corpus's calls and inputs as text
//                          (for the Octave runner);
// corpus_run run FILE      calls every function of the corpus through the
//                          stand-in host and writes each outcome as text:
//                          the error identifier and message, or every output's sizes and bits.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>

#include "corpus.h"
#include "standin.h"

namespace {

// Only the vector that is_int selects is filled by the corpus's Builder; the other stays empty.
standin::Array to_array(const corpus::Input& in) {
    return in.is_int ? standin::make_int32(in.dims, in.ints) : standin::make_doubles(in.dims, in.doubles);
}

int write_inputs(const char* path) {
    std::ofstream out(path, std::ios::binary);
    for (const corpus::Call& c : corpus::calls()) {
        out << "call " << c.name << ' ' << c.nlhs << ' ' << c.inputs.size() << '\n';
        // The number of values is not written, since it is the product of the sizes: a 1 x 1 input
        // of 0.5 gives "in d 2 1 1 3fe0000000000000", and an input with a zero size ends after its
        // sizes.
        for (const corpus::Input& in : c.inputs) {
            out << "in " << (in.is_int ? 'i' : 'd') << ' ' << in.dims.size();
            for (int d : in.dims) out << ' ' << d;
            if (in.is_int)
                for (std::int32_t v : in.ints) out << ' ' << v;
            else
                for (double v : in.doubles) out << ' ' << corpus::hex_bits(v);
            out << '\n';
        }
    }
    // A stream's failed state persists, so an open or a write that failed earlier still shows
    // here.
    return out ? 0 : 1;
}

int run(const char* path) {
    std::ofstream out(path, std::ios::binary);
    std::map<std::string, std::unique_ptr<standin::Binary>> binaries;
    int index = 0;
    for (const corpus::Call& c : corpus::calls()) {
        // The first lookup of a name inserts a null pointer, so each binary is loaded once and
        // then serves all later calls of that name.
        auto& binary = binaries[c.name];
        if (!binary) binary = std::make_unique<standin::Binary>(standin::binary_path(c.name));
        std::vector<standin::Array> arrays;
        std::vector<const mxArray*> inputs;
        for (const corpus::Input& in : c.inputs) {
            arrays.push_back(to_array(in));
            // These are borrowed pointers: arrays must stay alive until the call below has
            // returned.
            inputs.push_back(arrays.back().get());
        }
        const standin::CallResult r = binary->call(c.nlhs, inputs);
        // Written before the outcome is examined, so that an escaped exception still leaves its
        // call's number, counted from 1, in the file.
        out << "call " << ++index << ' ' << c.name << '\n';
        if (r.escaped) {
            std::cerr << "call " << index << " of " << c.name << ": an exception escaped\n";
            return 1;
        }
        // A reported error is an outcome to compare, so the run goes on; only an escaped exception
        // stops it.
        if (!r.ok) {
            out << "error " << r.identifier << " " << r.error << '\n';
            continue;
        }
        out << "ok " << c.nlhs << '\n';
        // Relies on a successful call holding at least nlhs outputs.
        for (int k = 0; k < c.nlhs; ++k) {
            const mxArray* a = r.outputs[k].get();
            const std::vector<int> dims = standin::dims_of(a);
            out << "out " << dims.size();
            for (int d : dims) out << ' ' << d;
            for (double v : standin::doubles_of(a)) out << ' ' << corpus::hex_bits(v);
            out << '\n';
        }
    }
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The argc test comes first, so that argv[1] and argv[2] are read only when both were given.
    if (argc == 3 && std::string(argv[1]) == "inputs") return write_inputs(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "run") return run(argv[2]);
    std::cerr << "usage: corpus_run inputs FILE | corpus_run run FILE\n";
    return 2;
}
