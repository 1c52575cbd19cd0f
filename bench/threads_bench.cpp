// SPDX-License-Identifier: BSD-3-Clause
// The threaded drivers against themselves on one thread, side by side in one
// run: each case's serial and threaded calls alternate on the same buffers,
// so that both see the same load, and the table gives the median of each and
// the speed-up, from 2^14 to 2^22 pixels. Built twice: threads_bench with
// the shipped serial cut (a threaded call must never be slower than the
// serial one), threads_bench_uncut with a cut of 0 (every loop on its
// threads, however small: where the cut belongs). With --team the loops are
// served by the team kept between calls, as in the hosts that stop it
// before unloading; without, by threads started and joined in each call.
// With --grouped the threaded calls come in runs back to back; with
// --compare both kinds of threads are timed beside the serial call; with
// --gap_us each call waits that long first (the kept workers fall asleep
// after a millisecond without work). With --load the program first starts
// one busy process per processor it may use (ended when it exits), so that a
// loaded machine is one command. Before the table it prints the machine's
// own 4-thread scaling of register-only code (independent arithmetic on
// registers, 1 thread against 4 threads in this run), the bound the
// speed-ups are read against.
//   threads_bench [--team|--compare] [--grouped] [--gap_us=US] [--load] [--seconds=S] [--filter=NAME] [--from=LOG2] [--to=LOG2]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "function_threads.h"
#include "crestpull/crestpull.h"
#include "graphdiv/graphdiv.h"
#include "graphgrad/graphgrad.h"
#include "gridgrad/gridgrad.h"
#include "roundcone/roundcone.h"
#include "supcone/supcone.h"

namespace {

std::vector<double> normal(std::int64_t count, unsigned seed) {
    std::mt19937_64 source(seed);
    std::normal_distribution<double> d;
    std::vector<double> v(static_cast<std::size_t>(count));
    for (double& e : v) e = d(source);
    return v;
}

double seconds_of(const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One case: call(threads) runs the driver once on its buffers.
struct Case {
    std::string name;
    int threads;
    std::int64_t pixels;
    std::function<void(int)> call;
};

// Serial and threaded calls in turn until `budget` seconds have passed (at
// least 11 of each), after one warm call of each; or, `grouped`, runs of 8
// threaded calls back to back after 8 serial ones, as a solver's loop makes
// them.
// With `compare`, a third kind in the same turns: the threaded call on
// the team (the second kind then starts threads of its own).
bool grouped = false;
bool compare = false;
int gap_us = 0;  // a pause before each call, so that kept workers are asleep

void measure(const Case& c, double budget) {
    c.call(1);
    c.call(c.threads);
    std::vector<double> serial, threaded, teamed;
    double spent = 0;
    const int run = grouped ? 8 : 1;
    auto timed = [&](std::vector<double>& into, int threads) {
        for (int k = 0; k < run; ++k) {
            if (gap_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
            into.push_back(seconds_of([&] { c.call(threads); }));
            spent += into.back();
        }
    };
    while (serial.size() < 11 || (spent < budget && serial.size() < 20000)) {
        timed(serial, 1);
#if defined(TOOLBOX_HAS_TEAM)
        if (compare) parallel::detail::team.forbid();
#endif
        timed(threaded, c.threads);
        if (compare) {
            parallel::keep_team();
            timed(teamed, c.threads);
        }
    }
    const double s = median(serial), t = median(threaded);
    std::printf("| %s | %d | 2^%d | %.1f | %.1f | %.2f |", c.name.c_str(), c.threads,
                static_cast<int>(std::log2(static_cast<double>(c.pixels)) + 0.5), s * 1e6, t * 1e6, s / t);
    if (compare) {
        const double m = median(teamed);
        std::printf(" %.1f | %.2f |", m * 1e6, s / m);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// K neighbours per pixel in the 11 x 11 window around it, weights in [0, 1].
struct Graph {
    std::vector<double> w;
    std::vector<int> nbr;
};

Graph window_graph(std::int32_t side, std::int32_t K) {
    Graph g;
    const std::int64_t P = std::int64_t(side) * side;
    std::mt19937 source(52);
    g.w.resize(static_cast<std::size_t>(K * P));
    g.nbr.resize(static_cast<std::size_t>(K * P));
    for (std::int64_t p = 0; p < P; ++p) {
        const std::int64_t i = p % side, j = p / side;
        for (std::int32_t k = 0; k < K; ++k) {
            const std::int64_t ni = std::clamp<std::int64_t>(i + std::int64_t(source() % 11) - 5, 0, side - 1);
            const std::int64_t nj = std::clamp<std::int64_t>(j + std::int64_t(source() % 11) - 5, 0, side - 1);
            g.nbr[static_cast<std::size_t>(k + K * p)] = static_cast<int>(ni + side * nj);
            g.w[static_cast<std::size_t>(k + K * p)] = double(source() % 1000) / 1000.0;
        }
    }
    return g;
}

// Register-only work: eight independent multiply-add chains on values that
// stay in registers, `rounds` steps each; the result is returned so that the
// compiler keeps the loop.
double register_work(std::int64_t rounds) {
    double a[8];
    for (int k = 0; k < 8; ++k) a[k] = 1.0 + k * 1e-9;
    const double m = 0.9999999, c = 1e-7;
    for (std::int64_t r = 0; r < rounds; ++r) {
        for (int k = 0; k < 8; ++k) a[k] = a[k] * m + c;
#if defined(__GNUC__)
        asm volatile("" : "+x"(a[0]), "+x"(a[1]), "+x"(a[2]), "+x"(a[3]), "+x"(a[4]), "+x"(a[5]), "+x"(a[6]),
                     "+x"(a[7]));
#endif
    }
    double sum = 0;
    for (double v : a) sum += v;
    return sum;
}

// The machine's own scaling of register-only code: the same work per
// thread on 1 thread and on `threads` threads at once (each thread its own
// copy of the work, plain std::thread, started before the clock and released
// together), throughput ratio, median of the alternated trials.
double register_scaling(int threads, int trials) {
    const std::int64_t rounds = 20'000'000;  // about 30 to 60 ms a thread
    volatile double sink = 0;
    auto wall = [&](int n) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<double> out(static_cast<std::size_t>(n));
        std::vector<std::thread> pool;
        for (int t = 0; t < n; ++t)
            pool.emplace_back([&, t] {
                ready.fetch_add(1);
                while (!go.load()) std::this_thread::yield();
                out[static_cast<std::size_t>(t)] = register_work(rounds);
            });
        while (ready.load() < n) std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        go.store(true);
        for (std::thread& t : pool) t.join();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (double v : out) sink = sink + v;
        return s;
    };
    std::vector<double> ratios;
    for (int k = 0; k < trials; ++k) {
        const double one = wall(1), many = wall(threads);
        ratios.push_back(threads * one / many);  // work done per second, many against one
    }
    (void)sink;
    return median(ratios);
}

// The busy processes of --load: one per processor this process may use,
// each a loop of arithmetic at normal priority, killed at exit.
std::vector<pid_t> load_processes;

void end_load() {
    for (pid_t p : load_processes) kill(p, SIGKILL);
    for (pid_t p : load_processes) waitpid(p, nullptr, 0);
    load_processes.clear();
}

void on_signal(int) {
    end_load();
    std::_Exit(130);
}

int start_load() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                           : static_cast<int>(std::thread::hardware_concurrency());
    std::fflush(stdout);
    for (int k = 0; k < cores; ++k) {
        const pid_t p = fork();
        if (p == 0) {
            volatile double x = 1;
            for (;;) x = x * 1.0000001 + 1e-9;
        }
        if (p > 0) load_processes.push_back(p);
    }
    std::atexit(end_load);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let them spread over the processors
    return static_cast<int>(load_processes.size());
}

}  // namespace

int main(int argc, char** argv) {
    double budget = 0.3;
    std::string filter;
    int from = 14, to = 22;
    bool load = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) budget = std::atof(argv[i] + 10);
        else if (std::strncmp(argv[i], "--filter=", 9) == 0) filter = argv[i] + 9;
        else if (std::strncmp(argv[i], "--from=", 7) == 0) from = std::atoi(argv[i] + 7);
        else if (std::strncmp(argv[i], "--to=", 5) == 0) to = std::atoi(argv[i] + 5);
        else if (std::strcmp(argv[i], "--team") == 0) parallel::keep_team();
        else if (std::strcmp(argv[i], "--grouped") == 0) grouped = true;
        else if (std::strcmp(argv[i], "--compare") == 0) compare = true;
        else if (std::strncmp(argv[i], "--gap_us=", 9) == 0) gap_us = std::atoi(argv[i] + 9);
        else if (std::strcmp(argv[i], "--load") == 0) load = true;
        else {
            std::fprintf(stderr, "usage: %s [--team|--compare] [--grouped] [--gap_us=US] [--load] [--seconds=S] [--filter=NAME] [--from=LOG2] [--to=LOG2]\n",
                         argv[0]);
            return 2;
        }
    }
    std::printf("serial cut %lld elements, %s; ", static_cast<long long>(parallel::serial_cut_elements),
                parallel::detail::team_allowed() ? "the team kept between calls" : "threads started in each call");
    std::printf("calls %s, %d us apart\n", grouped ? "in runs of 8 of each kind" : "serial and threaded in turn",
                gap_us);
    if (load) {
        const int busy = start_load();
        std::printf("loaded: %d busy processes started by this program (one per processor it may use), ended at exit\n",
                    busy);
    } else {
        std::printf("not loaded by this program\n");
    }
    std::printf("machine's own 4-thread scaling of register-only code (1 thread against 4, this run): %.2fx\n\n",
                register_scaling(4, 5));
    std::fflush(stdout);
    if (compare) {
        parallel::keep_team();
        std::printf("| case | threads | pixels | serial us | per-call threads us | speed-up | team us | speed-up |\n"
                    "|---|---|---|---|---|---|---|---|\n");
    } else {
        std::printf("| case | threads | pixels | serial us | threaded us | speed-up |\n|---|---|---|---|---|---|\n");
    }
    auto wanted = [&](const std::string& name) { return filter.empty() || name.find(filter) != std::string::npos; };
    for (int log2 = from; log2 <= to; ++log2) {
        const std::int32_t pixels = std::int32_t(1) << log2;
        const std::int32_t side = std::int32_t(1) << (log2 / 2);
        const std::int32_t other = pixels / side;
        if (wanted("ridgecone n=2")) {
            const int n = 2;
            std::vector<double> y = normal(std::int64_t(n) * pixels, 1), s = normal(pixels, 2);
            std::vector<double> x(y.size()), t(s.size());
            Image<double> yv = image_view(y.data(), n, pixels), sv = image_view(s.data(), pixels);
            Image<double> xv = image_view(x.data(), n, pixels), tv = image_view(t.data(), pixels);
            measure({"ridgecone n=2", function_threads::ridgecone, pixels,
                     [&](int threads) { roundcone<double>(xv, tv, yv, sv, threads); }}, budget);
        }
        if (wanted("supcone n=4")) {
            const int n = 4;
            std::vector<double> y = normal(std::int64_t(n) * pixels, 3), s = normal(pixels, 4);
            std::vector<double> x(y.size()), t(s.size());
            Image<double> yv = image_view(y.data(), n, pixels), sv = image_view(s.data(), pixels);
            Image<double> xv = image_view(x.data(), n, pixels), tv = image_view(t.data(), pixels);
            measure({"supcone n=4", function_threads::supcone, pixels,
                     [&](int threads) { supcone<double>(xv, tv, yv, sv, threads); }}, budget);
        }
        if (wanted("crestpull n=4")) {
            const int n = 4;
            std::vector<double> y = normal(std::int64_t(n) * pixels, 5), t = normal(pixels, 6);
            std::vector<double> tau(t.size());
            Image<double> yv = image_view(y.data(), n, pixels), tv = image_view(t.data(), pixels);
            Image<double> tauv = image_view(tau.data(), pixels);
            measure({"crestpull n=4", function_threads::crestpull, pixels,
                     [&](int threads) { prox_max<double>(tauv, tv, yv, threads); }}, budget);
        }
        if (wanted("gridgrad C=1")) {
            std::vector<double> x = normal(pixels, 7), g(2 * std::size_t(pixels));
            Image<double> xv = image_view(x.data(), side, other, 1), gv = image_view(g.data(), 2, 1, side, other);
            measure({"gridgrad C=1", function_threads::gridgrad, pixels,
                     [&](int threads) { tv_dir<double>(gv, xv, threads); }}, budget);
        }
        if (log2 % 2 == 0 && (wanted("graphgrad C=1 K=8") || wanted("graphdiv C=3 K=8"))) {
            const std::int32_t K = 8;
            const Graph graph = window_graph(side, K);
            Image<double> wv = image_view(const_cast<double*>(graph.w.data()), K, side, side);
            Image<int> nv = image_view(const_cast<int*>(graph.nbr.data()), K, side, side);
            const std::int64_t P = std::int64_t(side) * side;
            if (wanted("graphgrad C=1 K=8")) {
                std::vector<double> x = normal(P, 8), y(static_cast<std::size_t>(K * P));
                Image<double> xv = image_view(x.data(), side, side, 1), yv = image_view(y.data(), K, 1, side, side);
                measure({"graphgrad C=1 K=8", function_threads::graphgrad, P,
                         [&](int threads) { nltv_dir<double>(yv, xv, wv, nv, threads); }}, budget);
            }
            if (wanted("graphdiv C=3 K=8")) {
                const int C = 3;
                std::vector<double> y = normal(K * C * P, 9), x(static_cast<std::size_t>(C * P));
                Image<double> xv = image_view(x.data(), side, side, C), yv = image_view(y.data(), K, C, side, side);
                measure({"graphdiv C=3 K=8", function_threads::graphdiv, P,
                         [&](int threads) {
                             std::fill(x.begin(), x.end(), 0.0);
                             nltv_adj<double>(xv, yv, wv, nv, threads);
                         }}, budget);
            }
        }
    }
    std::printf("\nmachine's own 4-thread scaling of register-only code at the end of the run: %.2fx\n",
                register_scaling(4, 5));
}
