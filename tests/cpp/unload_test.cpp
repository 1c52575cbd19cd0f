// SPDX-License-Identifier: BSD-3-Clause
// Threaded functions through a host that unloads the binary after every call
// (as `clear mex` does): no thread may outlive a call, so the process keeps
// its thread count and never runs code of an unloaded binary. And a host
// whose thread starts the system refuses gets the serial values and goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "function_threads.h"
#include "standin.h"

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

namespace {

// Threads of this process right now.
int thread_count() {
    int count = 0;
#if defined(_WIN32)
    const DWORD self = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++count;
    CloseHandle(snapshot);
#else
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (const dirent* e = readdir(tasks))
        if (e->d_name[0] != '.') ++count;
    closedir(tasks);
#endif
    return count;
}

// A thread that has just been joined may still be listed for a moment.
int settled_thread_count(int at_most) {
    int count = thread_count();
    for (int i = 0; i < 400 && count > at_most; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = thread_count();
    }
    return count;
}

using Arrays = std::vector<standin::Array>;

standin::Array doubles(const std::vector<int>& dims, std::uint32_t seed) {
    std::size_t n = 1;
    for (int d : dims) n *= static_cast<std::size_t>(d);
    std::vector<double> v(n);
    for (double& e : v) {
        seed = seed * 1664525u + 1013904223u;
        e = (static_cast<double>(seed >> 8) / 8388608.0 - 1.0) * 3.0;
    }
    return standin::make_doubles(dims, v);
}

template <typename... A>
Arrays arrays(A... a) {
    Arrays v;
    (v.push_back(std::move(a)), ...);
    return v;
}

standin::Array neighbours(int K, int P) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(K) * P);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::int32_t>((i * 2654435761u) % static_cast<std::size_t>(P));
    return standin::make_int32({K, P}, v);
}

// Inputs large enough for every threaded loop to start its threads.
struct Workload {
    const char* name;
    int nlhs;
    std::function<Arrays()> inputs;
};

void PrintTo(const Workload& w, std::ostream* os) { *os << w.name; }

const Workload workloads[] = {
    {"ridgecone", 2, [] { return arrays(doubles({2, 512, 512}, 1), doubles({512, 512}, 2)); }},
    {"supcone", 2, [] { return arrays(doubles({4, 256, 320}, 3), doubles({256, 320}, 4)); }},
    {"crestpull", 1, [] { return arrays(doubles({256, 320}, 5), doubles({4, 256, 320}, 6)); }},
    {"peakcone", 2,
     [] { return arrays(doubles({4, 256, 320}, 7), doubles({256 * 320, 1}, 8), doubles({4, 256, 320}, 9)); }},
    {"gridgrad", 1, [] { return arrays(doubles({512, 512}, 10)); }},
    {"graphgrad", 1, [] { return arrays(doubles({256, 256}, 11), doubles({4, 65536}, 12), neighbours(4, 65536)); }},
    {"graphdiv", 1,
     [] { return arrays(doubles({4, 2, 256, 256}, 13), doubles({4, 65536}, 14), neighbours(4, 65536)); }},
};

std::vector<const mxArray*> handles(const Arrays& a) {
    std::vector<const mxArray*> h;
    for (const auto& e : a) h.push_back(e.get());
    return h;
}

// The outputs' bytes, compared bit for bit.
std::vector<std::vector<double>> values_of(const standin::CallResult& r) {
    std::vector<std::vector<double>> v;
    for (const auto& out : r.outputs) v.push_back(out ? standin::doubles_of(out.get()) : std::vector<double>{});
    return v;
}

bool same_bits(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].size() != b[i].size() || std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(double)) != 0)
            return false;
    return true;
}

class Unload : public ::testing::TestWithParam<Workload> {};

TEST_P(Unload, EveryCallLeavesNoThreadBehind) {
    const Workload& w = GetParam();
    const std::string path = standin::binary_path(w.name);
    if (!std::ifstream(path).good()) GTEST_SKIP() << path << " is not built";
    const Arrays inputs = w.inputs();
    const std::vector<const mxArray*> in = handles(inputs);
    const int before = settled_thread_count(1);
    ASSERT_GT(before, 0);
    std::vector<std::vector<double>> first;
    for (int cycle = 0; cycle < 200; ++cycle) {
        const standin::CallResult r = standin::call_and_unload(path, w.nlhs, in);
        ASSERT_TRUE(r.ok) << r.error;
        const auto values = values_of(r);
        if (cycle == 0) first = values;
        ASSERT_TRUE(same_bits(values, first)) << "cycle " << cycle;
        ASSERT_LE(settled_thread_count(before), before) << "threads left behind after cycle " << cycle;
#if defined(_WIN32)
        // Nor may a cycle keep a thread-local slot of the process (there are
        // about a thousand): the host would fail once they are used up.
        const DWORD slot = TlsAlloc();
        ASSERT_NE(slot, TLS_OUT_OF_INDEXES) << "no thread-local slot left after cycle " << cycle;
        TlsFree(slot);
#endif
    }
}

INSTANTIATE_TEST_SUITE_P(EveryThreadedFunction, Unload, ::testing::ValuesIn(workloads),
                         [](const ::testing::TestParamInfo<Workload>& info) {
                             return std::string(info.param.name);
                         });

// Run by refused_threads.sh as a user who may start no further thread: the
// threaded function must give the serial function's values, and the process
// must go on to the end of the test.
TEST(RefusedThreads, ThreadedCallGivesTheSerialValues) {
    bool refused = false;
    try {
        std::thread probe([] {});
        probe.join();
    } catch (const std::system_error&) {
        refused = true;
    }
    if (!refused) GTEST_SKIP() << "this process may start threads (run it through refused_threads.sh)";
    const std::string ridge = standin::binary_path("ridgecone");
    const std::string round = standin::binary_path("roundcone");
    if (!std::ifstream(ridge).good() || !std::ifstream(round).good()) GTEST_SKIP() << "not built";
    static_assert(function_threads::ridgecone > 1, "ridgecone is the function threaded in every build");
    const Arrays inputs = workloads[0].inputs();
    const standin::Binary threaded(ridge), serial(round);
    for (int call = 0; call < 3; ++call) {
        const standin::CallResult a = threaded.call(2, handles(inputs));
        const standin::CallResult b = serial.call(2, handles(inputs));
        ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
        EXPECT_TRUE(same_bits(values_of(a), values_of(b)));
    }
}

}  // namespace
