// SPDX-License-Identifier: BSD-3-Clause
// A user's interrupt in the drivers that have no threaded loop of blocks of
// their own: dyadsum's slices and blocks of rows, blockclip's passes,
// griddiv's columns, graphdiv's scatter of one channel (and of fewer
// channels than threads), and the serial checks they use. A check that
// never fires changes no bit; one that fires stops the driver at its next
// boundary, with the output unfinished, and no check runs after it. The
// check runs on the calling thread alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "blockclip/blockclip.h"
#include "dyadsum/dyadsum.h"
#include "graphdiv/graphdiv.h"
#include "griddiv/griddiv.h"
#include "image/image.h"
#include "image/interrupt.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A host's check that fires on its `fire_at`-th run (0: never), noting the
// threads it ran on.
struct Check {
    static inline int runs = 0;
    static inline int fire_at = 0;
    static inline std::mutex mutex;
    static inline std::set<std::thread::id> threads;
    static bool step() {
        const std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        ++runs;
        return fire_at > 0 && runs >= fire_at;
    }
    static void reset(int at) {
        runs = 0;
        fire_at = at;
        threads.clear();
    }
};

// Checks after every `work` units while it lives.
struct WorkBetweenChecks {
    std::int64_t saved = parallel::work_between_checks.load();
    explicit WorkBetweenChecks(std::int64_t work) { parallel::work_between_checks.store(work); }
    ~WorkBetweenChecks() { parallel::work_between_checks.store(saved); }
};

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

// One driver call on fresh outputs (filled as the driver needs them);
// returns the outputs.
struct Driver {
    std::string what;
    std::function<std::vector<double>()> run;
};

std::vector<double> normal(std::mt19937_64& random, std::size_t n) {
    std::normal_distribution<double> d;
    std::vector<double> v(n);
    for (double& e : v) e = d(random);
    return v;
}

std::vector<Driver> drivers() {
    std::mt19937_64 random(21);
    std::vector<Driver> all;
    // dyadsum: many small square slices (checks between groups of them),
    // and one slice of many blocks of rows.
    struct Product {
        const char* what;
        int M, N, r, P;
    };
    for (const Product& p : {Product{"dyadsum, 30000 slices of 3 x 3", 3, 3, 3, 30000},
                             Product{"dyadsum, one slice of 700 x 300", 700, 300, 300, 1},
                             Product{"dyadsum, rank 20, 5 slices", 300, 200, 20, 5}}) {
        const auto U = std::make_shared<std::vector<double>>(normal(random, std::size_t(p.M) * p.r * p.P));
        const auto s = std::make_shared<std::vector<double>>(normal(random, std::size_t(p.r) * p.P));
        const auto V = std::make_shared<std::vector<double>>(normal(random, std::size_t(p.N) * p.r * p.P));
        all.push_back({p.what, [=] {
                           std::vector<double> y(std::size_t(p.M) * p.N * p.P, nan);
                           Image<double> yv = image_view(y.data(), p.M, p.N, p.P);
                           dyadsum<double>(yv, image_view(U->data(), p.M, p.r, p.P), image_view(s->data(), p.r, p.P),
                                           image_view(V->data(), p.N, p.r, p.P));
                           return y;
                       }});
    }
    // blockclip: long rows (the rounds of passes over x) and short rows (the
    // Newton steps over sorted rows), well outside the ball.
    struct Ball {
        const char* what;
        int M, N;
        double eta;
    };
    for (const Ball& b : {Ball{"blockclip, 200 x 300", 200, 300, 5.0}, Ball{"blockclip, 20000 x 8", 20000, 8, 100.0}}) {
        const auto x = std::make_shared<std::vector<double>>(normal(random, std::size_t(b.M) * b.N));
        const auto w = std::make_shared<std::vector<double>>(std::size_t(b.M), 1.0);
        all.push_back({b.what, [=] {
                           std::vector<double> y(x->size(), nan);
                           EXPECT_TRUE(proj_mixed_ball(y.data(), b.eta, x->data(), w->data(), b.M, b.N));
                           return y;
                       }});
    }
    // griddiv: the columns of a field.
    {
        const int C = 2, M = 60, N = 500;
        const auto g = std::make_shared<std::vector<double>>(normal(random, std::size_t(2) * C * M * N));
        all.push_back({"griddiv, 60 x 500 x 2", [=] {
                           std::vector<double> x(std::size_t(M) * N * C, nan);
                           Image<double> xv = image_view(x.data(), M, N, C);
                           tv_adj<double>(xv, image_view(g->data(), 2, C, M, N));
                           return x;
                       }});
    }
    // graphdiv: one channel serially and on three threads, and two channels
    // on three threads (more elements than the serial threshold).
    struct Scatter {
        const char* what;
        int C, threads;
    };
    for (const Scatter& sc : {Scatter{"graphdiv, one channel", 1, 1}, Scatter{"graphdiv, one channel, 3 threads", 1, 3},
                              Scatter{"graphdiv, two channels, 3 threads", 2, 3}}) {
        const int K = 4, M = 200, N = 200, P = M * N;
        const auto y = std::make_shared<std::vector<double>>(normal(random, std::size_t(K) * sc.C * P));
        const auto w = std::make_shared<std::vector<double>>(normal(random, std::size_t(K) * P));
        const auto nbr = std::make_shared<std::vector<int>>(std::size_t(K) * P);
        std::uniform_int_distribution<int> pixel(0, P - 1);
        for (int& q : *nbr) q = pixel(random);
        all.push_back({sc.what, [=] {
                           std::vector<double> x(std::size_t(P) * sc.C, 0.0);
                           Image<double> xv = image_view(x.data(), M, N, sc.C);
                           nltv_adj<double>(xv, image_view(y->data(), K, sc.C, M, N), image_view(w->data(), K, P),
                                            image_view(nbr->data(), K, P), sc.threads);
                           return x;
                       }});
    }
    return all;
}

TEST(Interrupt, ACheckThatNeverFiresChangesNoBit) {
    const WorkBetweenChecks often(256);
    for (const Driver& d : drivers()) {
        SCOPED_TRACE(d.what);
        const std::vector<double> plain = d.run();
        Check::reset(0);
        std::vector<double> checked;
        {
            const parallel::InterruptScope scope(&Check::step);
            checked = d.run();
            EXPECT_FALSE(scope.stopped());
        }
        EXPECT_TRUE(same_bits(plain, checked));
        // The check ran, more than once, and only on the calling thread.
        EXPECT_GE(Check::runs, 2);
        EXPECT_EQ(Check::threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
}

TEST(Interrupt, ACheckThatFiresStopsTheDriverAtItsNextBoundary) {
    const WorkBetweenChecks often(256);
    for (const Driver& d : drivers()) {
        SCOPED_TRACE(d.what);
        const std::vector<double> plain = d.run();
        Check::reset(2);
        std::vector<double> stopped;
        {
            const parallel::InterruptScope scope(&Check::step);
            stopped = d.run();
            EXPECT_TRUE(scope.stopped());
        }
        // Nothing runs the check once it has fired, and the output is
        // unfinished: elements never written, or a scatter cut short.
        EXPECT_EQ(Check::runs, 2);
        EXPECT_FALSE(same_bits(plain, stopped));
        EXPECT_EQ(Check::threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
}

TEST(Interrupt, WithoutAScopeNoCheckRuns) {
    const WorkBetweenChecks often(1);
    Check::reset(1);
    for (const Driver& d : drivers()) d.run();
    EXPECT_EQ(Check::runs, 0);
}

TEST(Checkpoints, TheCheckRunsOnceEveryQuantumOfWork) {
    const WorkBetweenChecks quantum(100);
    Check::reset(0);
    const parallel::InterruptScope scope(&Check::step);
    parallel::Checkpoints checks;
    struct Step {
        std::int64_t work;
        int runs;  // runs of the check after the step
    };
    // 99 units: none; the 100th: one; 250 more at once: one (the count
    // starts again after each run); then 100 in pieces of 10.
    const Step steps[] = {{99, 0}, {1, 1}, {250, 2}, {10, 2}, {90, 3}};
    for (const Step& s : steps) {
        EXPECT_FALSE(checks.stop_after(s.work));
        EXPECT_EQ(Check::runs, s.runs) << s.work;
    }
    // Once it fires, every later call says stop without running it again.
    Check::fire_at = Check::runs + 1;
    EXPECT_TRUE(checks.stop_after(100));
    EXPECT_TRUE(checks.stopped());
    EXPECT_TRUE(checks.stop_after(1));
    EXPECT_EQ(Check::runs, 4);
    EXPECT_TRUE(scope.stopped());
}

}  // namespace
