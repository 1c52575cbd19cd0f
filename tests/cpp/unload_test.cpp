// SPDX-License-Identifier: BSD-3-Clause
// Every function through a host that unloads the binary after every call
// (as `clear mex` does): no thread may outlive a call, so the process keeps
// its thread count and never runs code of an unloaded binary, and no cycle
// may keep a thread-local slot of the process, whether its calls succeed or
// fail. And a host whose thread starts the system refuses gets the serial
// values and goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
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
#include <pthread.h>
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

// A thread that has just been joined may still be listed for a moment:
// the count once it is at most `at_most`, or after `tries` waits. (Under
// wine a count takes some 15 ms.)
int settled_thread_count(int at_most, int tries = 100) {
    int count = thread_count();
    for (int i = 0; i < tries && count > at_most; ++i) {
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

// Weights: the magnitudes of doubles(dims, seed).
standin::Array weights(const std::vector<int>& dims, std::uint32_t seed) {
    std::vector<double> v = standin::doubles_of(doubles(dims, seed).get());
    for (double& e : v) e = std::fabs(e);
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

// The index of a thread-local slot the process would get now (Windows: a
// TlsAlloc slot; elsewhere a thread-specific key). Both are handed out
// lowest free first, so a slot kept by an unloaded binary shows as a larger
// index at the next probe.
long free_slot_index() {
#if defined(_WIN32)
    const DWORD slot = TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) return -1;
    TlsFree(slot);
    return static_cast<long>(slot);
#else
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return -1;
    pthread_key_delete(key);
    return static_cast<long>(key);
#endif
}

// The host's own first failed call, made once before a test counts slots:
// the host may take a slot for the first error it raises in the process.
void warm_host() {
    standin::call_entry([](int, mxArray*[], int, const mxArray*[]) { mexErrMsgTxt("warming up"); }, 1, {});
}

// Every function with two sets of inputs: large enough for every threaded
// loop to start its threads, and small, for many quick cycles. `scratch`,
// where the driver takes heap scratch of at least refused_bytes, are inputs
// whose scratch a refusing allocator denies (a small input, a large scratch).
struct Workload {
    const char* name;
    int nlhs;
    std::function<Arrays()> large;
    std::function<Arrays()> small;
    std::function<Arrays()> scratch;
};

void PrintTo(const Workload& w, std::ostream* os) { *os << w.name; }

const Workload workloads[] = {
    {"roundcone", 2, [] { return arrays(doubles({2, 512, 512}, 1), doubles({512, 512}, 2)); },
     [] { return arrays(doubles({2, 8, 8}, 1), doubles({8, 8}, 2)); }, nullptr},
    {"ridgecone", 2, [] { return arrays(doubles({2, 512, 512}, 1), doubles({512, 512}, 2)); },
     [] { return arrays(doubles({2, 8, 8}, 1), doubles({8, 8}, 2)); }, nullptr},
    {"supcone", 2, [] { return arrays(doubles({4, 256, 320}, 3), doubles({256, 320}, 4)); },
     [] { return arrays(doubles({4, 8, 8}, 3), doubles({8, 8}, 4)); },
     [] { return arrays(doubles({16384, 64}, 3), doubles({64, 1}, 4)); }},
    {"crestpull", 1, [] { return arrays(doubles({256, 320}, 5), doubles({4, 256, 320}, 6)); },
     [] { return arrays(doubles({8, 8}, 5), doubles({4, 8, 8}, 6)); },
     [] { return arrays(doubles({64, 1}, 5), doubles({16384, 64}, 6)); }},
    {"peakcone", 2,
     [] { return arrays(doubles({4, 256, 320}, 7), doubles({256 * 320, 1}, 8), doubles({4, 256, 320}, 9)); },
     [] { return arrays(doubles({4, 8, 8}, 7), doubles({64, 1}, 8), doubles({4, 8, 8}, 9)); },
     [] { return arrays(doubles({16384, 64}, 7), doubles({64, 1}, 8), doubles({16384, 64}, 9)); }},
    {"blockclip", 1, [] { return arrays(doubles({512, 256}, 15), standin::make_scalar(20.0), weights({512, 1}, 16)); },
     [] { return arrays(doubles({16, 8}, 15), standin::make_scalar(2.0), weights({16, 1}, 16)); },
     [] { return arrays(doubles({16384, 8}, 15), standin::make_scalar(2.0), weights({16384, 1}, 16)); }},
    {"gridgrad", 1, [] { return arrays(doubles({512, 512}, 10)); }, [] { return arrays(doubles({8, 8}, 10)); },
     nullptr},
    {"griddiv", 1, [] { return arrays(doubles({2, 1, 512, 512}, 17)); },
     [] { return arrays(doubles({2, 1, 8, 8}, 17)); }, nullptr},
    {"graphgrad", 1, [] { return arrays(doubles({256, 256}, 11), doubles({4, 65536}, 12), neighbours(4, 65536)); },
     [] { return arrays(doubles({8, 8}, 11), doubles({4, 64}, 12), neighbours(4, 64)); }, nullptr},
    {"graphdiv", 1,
     [] { return arrays(doubles({4, 2, 256, 256}, 13), doubles({4, 65536}, 14), neighbours(4, 65536)); },
     [] { return arrays(doubles({4, 2, 8, 8}, 13), doubles({4, 64}, 14), neighbours(4, 64)); }, nullptr},
    {"dyadsum", 1, [] { return arrays(doubles({64, 64, 64}, 18), doubles({64, 64}, 19), doubles({64, 64, 64}, 20)); },
     [] { return arrays(doubles({4, 4, 4}, 18), doubles({4, 4}, 19), doubles({4, 4, 4}, 20)); },
     [] { return arrays(doubles({64, 64}, 18), doubles({64, 1}, 19), doubles({64, 64}, 20)); }},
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

// A call that ended for want of memory (its output, or its driver's
// scratch, could not be had): the message and identifier of every such end.
void expect_out_of_memory(const standin::CallResult& r, const char* name, const char* what) {
    ASSERT_FALSE(r.escaped) << what;
    ASSERT_FALSE(r.ok) << what;
    EXPECT_EQ(r.error, "Out of memory") << what;
    EXPECT_EQ(r.identifier, std::string("epitoolbox:") + name + ":outOfMemory") << what;
}

// Whether this test can refuse a binary's heap scratch (by redirecting its
// imports, on Windows).
#if defined(_WIN32)
constexpr bool refusing_scratch = true;
#else
constexpr bool refusing_scratch = false;
#endif

#if defined(_WIN32)
// Heap requests of at least this many bytes that a loaded binary makes are
// refused while a RefusedScratch lives: its driver's scratch cannot be had
// (the C++ runtime inside the binary throws std::bad_alloc there, which the
// binary catches), while its smaller allocations go through.
constexpr std::size_t refused_bytes = 32 * 1024;
using Malloc = void*(__cdecl*)(std::size_t);
Malloc real_malloc = nullptr;
std::atomic<int> refusals{0};

void* __cdecl refusing_malloc(std::size_t bytes) {
    if (bytes >= refused_bytes) {
        ++refusals;
        return nullptr;
    }
    return real_malloc(bytes);
}

// Points the binary's imports of malloc at refusing_malloc. The binary is
// unloaded after the cycle, so nothing is restored. Returns the number of
// imports redirected.
int refuse_large_heap_requests(HMODULE module) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return 0;
    int redirected = 0;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), "malloc") != 0) continue;
            DWORD old;
            if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old)) continue;
            real_malloc = reinterpret_cast<Malloc>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(&refusing_malloc);
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
            ++redirected;
        }
    }
    return redirected;
}

// A call of the loaded binary whose driver finds no scratch memory: it must
// end with the same message as any failed allocation.
void expect_refused_scratch(const standin::Binary& binary, const Workload& w, const Arrays& inputs) {
    const std::string file = std::string(w.name) + ".mexw64";
    HMODULE module = GetModuleHandleA(file.c_str());
    ASSERT_NE(module, nullptr) << file;
    ASSERT_GT(refuse_large_heap_requests(module), 0) << file << " imports no malloc";
    refusals = 0;
    const standin::CallResult r = binary.call(w.nlhs, handles(inputs));
    ASSERT_GT(refusals, 0) << "the scratch was not taken from the heap";
    expect_out_of_memory(r, w.name, "refused scratch");
}
#endif

class Unload : public ::testing::TestWithParam<Workload> {};

// A loaded binary is called and unloaded again, as `clear mex` does. After
// every cycle the process must have the threads and the thread-local slots
// it had after the first one: a binary that kept a slot per load would use
// up the process's slots (about a thousand on Windows), and the host would
// fail when they are gone.
TEST_P(Unload, EveryCallLeavesNothingBehind) {
    const Workload& w = GetParam();
    const std::string path = standin::binary_path(w.name);
    if (!std::ifstream(path).good()) GTEST_SKIP() << path << " is not built";
    const Arrays inputs = w.large();
    const std::vector<const mxArray*> in = handles(inputs);
    // The threads the process has now: some of the host's own may stay
    // (the last test's threads, if still listed, only make this laxer).
    const int before = settled_thread_count(1, 10);
    ASSERT_GT(before, 0);
    warm_host();
    std::vector<std::vector<double>> first;
    long slot = -1;
    for (int cycle = 0; cycle < 8; ++cycle) {
        const standin::CallResult r = standin::call_and_unload(path, w.nlhs, in);
        ASSERT_TRUE(r.ok) << r.error;
        const auto values = values_of(r);
        if (cycle == 0) first = values;
        ASSERT_TRUE(same_bits(values, first)) << "cycle " << cycle;
        ASSERT_LE(settled_thread_count(before), before) << "threads left behind after cycle " << cycle;
        const long now = free_slot_index();
        ASSERT_GE(now, 0) << "no thread-local slot left after cycle " << cycle;
        if (cycle == 0) slot = now;
        ASSERT_LE(now, slot) << "a thread-local slot kept by cycle " << cycle;
    }
}

// The same with calls that fail: the output cannot be created (the host's
// error routine ends the call, unwinding through the binary) and, on
// Windows, the driver's scratch cannot be had (the C++ runtime in the binary
// throws, and the binary catches and reports it).
TEST_P(Unload, EveryFailedCallLeavesNothingBehind) {
    const Workload& w = GetParam();
    const std::string path = standin::binary_path(w.name);
    if (!std::ifstream(path).good()) GTEST_SKIP() << path << " is not built";
    const Arrays inputs = w.small();
    const Arrays scratch = w.scratch ? w.scratch() : Arrays{};
    warm_host();
    long slot = -1;
    for (int cycle = 0; cycle < 8; ++cycle) {
        {
            const standin::Binary binary(path, true);
            standin::fail_next_creation();
            expect_out_of_memory(binary.call(w.nlhs, handles(inputs)), w.name, "no output");
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
#if defined(_WIN32)
            if (w.scratch) {
                expect_refused_scratch(binary, w, scratch);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
            }
#endif
            // The binary still works after its failures.
            const standin::CallResult ok = binary.call(w.nlhs, handles(inputs));
            ASSERT_TRUE(ok.ok) << ok.error;
        }
        const long now = free_slot_index();
        ASSERT_GE(now, 0) << "no thread-local slot left after cycle " << cycle;
        if (cycle == 0) slot = now;
        ASSERT_LE(now, slot) << "a thread-local slot kept by cycle " << cycle;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFunction, Unload, ::testing::ValuesIn(workloads),
                         [](const ::testing::TestParamInfo<Workload>& info) {
                             return std::string(info.param.name);
                         });

// More load, call and unload cycles than Windows has thread-local slots,
// the functions taken in turn; of every three calls one succeeds, one ends
// through the host's error routine and one, on Windows and where the driver
// takes heap scratch, finds none. The process must still have a slot at the
// end, and the same lowest free one.
TEST(Unload, MoreCyclesThanTheProcessHasSlots) {
    struct Built {
        const Workload* w;
        Arrays small, scratch;
    };
    std::vector<Built> built;
    for (const Workload& w : workloads)
        if (std::ifstream(standin::binary_path(w.name)).good())
            built.push_back({&w, w.small(), w.scratch ? w.scratch() : Arrays{}});
    if (built.empty()) GTEST_SKIP() << "no function is built";
    constexpr int cycles = 1200;
    warm_host();
    long slot = -1;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const Built& b = built[static_cast<std::size_t>(cycle) % built.size()];
        const int kind = (cycle / static_cast<int>(built.size())) % 3;
        {
            const standin::Binary binary(standin::binary_path(b.w->name), true);
            if (kind == 0) {
                const standin::CallResult r = binary.call(b.w->nlhs, handles(b.small));
                ASSERT_TRUE(r.ok) << b.w->name << ", cycle " << cycle << ": " << r.error;
            } else if (kind == 2 && b.w->scratch && refusing_scratch) {
#if defined(_WIN32)
                expect_refused_scratch(binary, *b.w, b.scratch);
#endif
            } else {
                standin::fail_next_creation();
                expect_out_of_memory(binary.call(b.w->nlhs, handles(b.small)), b.w->name, "no output");
            }
            ASSERT_FALSE(::testing::Test::HasFatalFailure()) << b.w->name << ", cycle " << cycle;
        }
        const long now = free_slot_index();
        ASSERT_GE(now, 0) << "no thread-local slot left after cycle " << cycle;
        if (cycle == 0) slot = now;
        ASSERT_LE(now, slot) << b.w->name << " kept a thread-local slot in cycle " << cycle;
    }
}

// Run by refused_threads.sh as a user who may start no further thread: the
// threaded function must give the serial function's values, and the process
// must go on to the end of the test.
TEST(RefusedThreads, ThreadedCallGivesTheSerialValues) {
#if defined(_WIN32)
    // (Linux only. Under wine the probe's thread, one of the C++ runtime's,
    // stays listed among the process's threads for seconds after its join,
    // which would slow every thread count after it.)
    GTEST_SKIP() << "a process limit on threads is a Linux test";
#endif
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
    const Arrays inputs = workloads[1].large();
    const standin::Binary threaded(ridge), serial(round);
    for (int call = 0; call < 3; ++call) {
        const standin::CallResult a = threaded.call(2, handles(inputs));
        const standin::CallResult b = serial.call(2, handles(inputs));
        ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
        EXPECT_TRUE(same_bits(values_of(a), values_of(b)));
    }
}

}  // namespace
