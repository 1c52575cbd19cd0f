// SPDX-License-Identifier: BSD-3-Clause
// Every deliverable called from 8 threads at once through the stand-in host,
// each thread on its own data and one of them on inputs the function
// rejects; every result must match, bit for bit, the same call made alone.
// The functions keep no state, so nothing one call does may reach another.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "standin.h"

namespace {

// Runs each function in a table once per input set, then repeats the same calls from eight threads
// and counts the results that differ. A row of the table supplies the function's name, its output
// count and a builder that draws arrays from a seeded Maker; an Outcome turns each call's result
// into plain values that can be compared. The serial pass must be over before the threads start,
// because they read its outcomes and the input arrays without a lock. One Binary object serves the
// serial pass and all the threads.
constexpr int threads = 8;
constexpr int rounds = 20;  // calls per thread, so that calls overlap

using Arrays = std::vector<standin::Array>;

// Builds inputs from a thread's own random stream.
struct Maker {
    // Each draw advances this state, so the order of the calls inside a builder decides the data.
    // Adding or swapping a call changes all the arrays drawn after it.
    std::mt19937 random;

    standin::Array doubles(const std::vector<int>& dims, double low = -2.0) {
        std::size_t n = 1;
        for (int d : dims) n *= static_cast<std::size_t>(d);
        std::uniform_real_distribution<double> value(low, 2.0);
        std::vector<double> v(n);
        for (double& e : v) e = value(random);
        return standin::make_doubles(dims, v);
    }
    // Neighbour lists of K entries for each of P pixels, in 0 .. P-1.
    standin::Array neighbours(int K, int P) {
        // Both ends are included, hence P - 1; P must be at least 1.
        std::uniform_int_distribution<std::int32_t> index(0, P - 1);
        std::vector<std::int32_t> v(static_cast<std::size_t>(K) * P);
        for (auto& e : v) e = index(random);
        return standin::make_int32({K, P}, v);
    }
};

struct Workload {
    const char* name;
    // Outputs requested in the valid and the rejected calls alike, so that a rejection comes from
    // the inputs and not from this count.
    int nlhs;
    // Valid inputs of sizes that depend on v, or rejected ones when broken.
    std::function<Arrays(Maker&, int v, bool broken)> inputs;
};

// Test names and messages show the function's name only.
void PrintTo(const Workload& w, std::ostream* os) { *os << w.name; }

// When broken, the second array gets one column too many. For v = 7 the first is 3 x 27 x 9 and
// the second 27 x 10 instead of 27 x 9.
Arrays cone(Maker& m, int v, bool broken) {
    const int n = 2 + v % 3, d1 = 20 + v, d2 = 6 + v % 4;
    Arrays a;
    a.push_back(m.doubles({n, d1, d2}));
    a.push_back(m.doubles({d1, d2 + (broken ? 1 : 0)}));
    return a;
}

const Workload workloads[] = {
    {"roundcone", 2, cone},
    {"ridgecone", 2, cone},
    {"supcone", 2,
     [](Maker& m, int v, bool broken) {
         const int n = 3 + v % 4, d1 = 15 + v, d2 = 7;
         Arrays a;
         a.push_back(m.doubles({n, d1, d2}));
         a.push_back(m.doubles({d1, d2}));
         // The rejected array holds one element more than the first one: for v = 7, 6 * 22 * 7 + 1
         // = 925. The valid one is drawn from 0 upwards, without negative values.
         a.push_back(broken ? m.doubles({n * d1 * d2 + 1, 1}) : m.doubles({n, d1, d2}, 0.0));
         return a;
     }},
    {"crestpull", 1,
     [](Maker& m, int v, bool broken) {
         const int n = 3 + v % 4, d1 = 15 + v, d2 = 7;
         Arrays a;
         a.push_back(m.doubles({d1, d2}));
         // This array and the next grow together, so they still agree with each other and only
         // clash with the first.
         a.push_back(m.doubles({n, d1, d2 + (broken ? 1 : 0)}));
         a.push_back(m.doubles({n, d1, d2 + (broken ? 1 : 0)}));
         return a;
     }},
    {"peakcone", 2,
     [](Maker& m, int v, bool broken) {
         const int n = 3 + v % 4, d1 = 15 + v, d2 = 7;
         Arrays a;
         a.push_back(m.doubles({n, d1, d2}));
         a.push_back(m.doubles({d1 * d2 + (broken ? 1 : 0), 1}));
         a.push_back(m.doubles({n, d1, d2}));
         return a;
     }},
    {"blockclip", 1,
     [](Maker& m, int v, bool broken) {
         const int M = 10 + v, N = 12 + 2 * v;
         Arrays a;
         a.push_back(m.doubles({M, N}));
         a.push_back(standin::make_scalar(broken ? -1.0 : 0.5 + v));
         a.push_back(m.doubles({M, 1}, 0.0));
         return a;
     }},
    {"gridgrad", 1,
     [](Maker& m, int v, bool broken) {
         Arrays a;
         if (broken) {
             a.push_back(standin::make_array(standin::double_class, {4, 4}, true));
         } else {
             a.push_back(m.doubles({12 + v, 9 + v % 3, 1 + v % 3}));
         }
         return a;
     }},
    {"griddiv", 1,
     [](Maker& m, int v, bool broken) {
         Arrays a;
         a.push_back(m.doubles({broken ? 3 : 2, 1 + v % 3, 12 + v, 9 + v % 3}));
         return a;
     }},
    {"graphgrad", 1,
     [](Maker& m, int v, bool broken) {
         const int M = 8 + v, N = 6 + v % 3, C = 1 + v % 3, K = 2 + v % 4, P = M * N;
         Arrays a;
         a.push_back(m.doubles({M, N, C}));
         a.push_back(m.doubles({K, P}));
         a.push_back(m.neighbours(K, P));
         // Only the last entry is spoilt, with P, the first index past the end. For v = 7, P = 15
         // * 7 = 105 and K = 5, so entry 524 becomes 105.
         if (broken) static_cast<std::int32_t*>(mxGetData(a[2].get()))[K * P - 1] = P;
         return a;
     }},
    {"graphdiv", 1,
     [](Maker& m, int v, bool broken) {
         const int M = 8 + v, N = 6 + v % 3, C = 1 + v % 3, K = 2 + v % 4, P = M * N;
         Arrays a;
         a.push_back(m.doubles({K, C, M, N}));
         a.push_back(m.doubles({K, P + (broken ? 1 : 0)}));
         a.push_back(m.neighbours(K, P + (broken ? 1 : 0)));
         return a;
     }},
    {"dyadsum", 1,
     [](Maker& m, int v, bool broken) {
         const int M = 6 + v, N = 4 + v % 5, k = M < N ? M : N, S = 3 + v % 3;
         Arrays a;
         a.push_back(m.doubles({M, k, S}));
         a.push_back(m.doubles({k, S - (broken ? 1 : 0)}));
         a.push_back(m.doubles({N, k, S}));
         return a;
     }},
};

// What a call gave, in a form compared bit for bit.
struct Outcome {
    bool ok = false;
    bool escaped = false;
    std::string error, printed;
    std::vector<std::vector<int>> sizes;
    std::vector<std::vector<unsigned char>> bytes;

    // Comparing bytes instead of doubles tells +0 from -0 and lets a NaN equal a NaN with the same
    // bits.
    bool operator==(const Outcome& o) const {
        return ok == o.ok && escaped == o.escaped && error == o.error && printed == o.printed &&
               sizes == o.sizes && bytes == o.bytes;
    }
};

Outcome outcome_of(const standin::CallResult& r) {
    Outcome o;
    o.ok = r.ok;
    o.escaped = r.escaped;
    o.error = r.error;
    o.printed = r.printed;
    for (const auto& out : r.outputs) {
        if (!out) continue;
        o.sizes.push_back(standin::dims_of(out.get()));
        const std::vector<double> v = standin::doubles_of(out.get());
        std::vector<unsigned char> b(v.size() * sizeof(double));
        // data() of an empty vector may be null, which memcpy must not be given even for 0 bytes.
        if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
        o.bytes.push_back(std::move(b));
    }
    return o;
}

// The pointers are borrowed: the arrays in a must outlive the returned vector.
std::vector<const mxArray*> handles(const Arrays& a) {
    std::vector<const mxArray*> h;
    for (const auto& e : a) h.push_back(e.get());
    return h;
}

class Concurrency : public ::testing::TestWithParam<Workload> {};

TEST_P(Concurrency, ThreadsGiveTheBitsOfSerialCalls) {
    const Workload& w = GetParam();
    const std::string path = standin::binary_path(w.name);
    if (!std::ifstream(path).good()) GTEST_SKIP() << path << " is not built";
    const standin::Binary binary(path);

    // Thread t gets inputs of its own; the last thread's are rejected.
    std::vector<Arrays> inputs;
    std::vector<Outcome> serial;
    for (int t = 0; t < threads; ++t) {
        Maker m{std::mt19937(1000u + static_cast<unsigned>(t))};
        inputs.push_back(w.inputs(m, t, t == threads - 1));
        serial.push_back(outcome_of(binary.call(w.nlhs, handles(inputs.back()))));
    }
    // Both kinds of call must behave as planned first; if every call failed, the comparison below
    // would pass without testing any results.
    ASSERT_TRUE(serial.front().ok) << serial.front().error;
    ASSERT_FALSE(serial.back().ok);

    std::atomic<int> waiting{threads};
    // Each thread writes only its own slot and the slots are read after the joins, so plain ints
    // are enough.
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        pool.emplace_back([&, t] {
            const std::vector<const mxArray*> in = handles(inputs[t]);
            // Start together, so that the calls overlap.
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            for (int r = 0; r < rounds; ++r)
                if (!(outcome_of(binary.call(w.nlhs, in)) == serial[t])) ++mismatches[t];
        });
    }
    for (auto& th : pool) th.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t << " differed from its serial call";
}

INSTANTIATE_TEST_SUITE_P(EveryFunction, Concurrency, ::testing::ValuesIn(workloads),
                         [](const ::testing::TestParamInfo<Workload>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
