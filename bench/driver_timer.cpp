// SPDX-License-Identifier: BSD-3-Clause
// One driver alone on preallocated buffers, timed on request, for the Python
// benchmark: it writes a case's inputs as raw doubles (int32 for neighbour
// lists) to DIR/0.bin, DIR/1.bin, ..., starts this program once per case and
// then, between its own runs of the package's call with out=, writes a line
// to its standard input; for every line the program runs the driver once on
// the same buffers and answers with the seconds it took. The inputs are the
// package's own bytes, the outputs are allocated once here as out= arrays
// are, and each function runs on the threads it has in the Linux builds and
// the package: ridgecone on its own count, every other function serially
// (their counts in function_threads.h are the Windows builds').
//
//   driver_timer CASE DIR D1 D2 [D3]
// CASE and the dimensions (the MATLAB-order sizes the gateway sees):
//   roundcone|ridgecone|supcone|peakcone|crestpull  n pixels
//   blockclip        M N        (the radius eta in DIR/1.bin, weights DIR/2.bin)
//   gridgrad|griddiv M N C
//   graphgrad|graphdiv M N C K
//   dyadsum          M slices
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "function_threads.h"
#include "blockclip/blockclip.h"
#include "crestpull/crestpull.h"
#include "dyadsum/dyadsum.h"
#include "graphdiv/graphdiv.h"
#include "graphgrad/graphgrad.h"
#include "griddiv/griddiv.h"
#include "gridgrad/gridgrad.h"
#include "peakcone/peakcone.h"
#include "roundcone/roundcone.h"
#include "supcone/supcone.h"

namespace {

template <typename T>
std::vector<T> load(const std::string& dir, int index, std::int64_t count) {
    const std::string path = dir + "/" + std::to_string(index) + ".bin";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        std::fprintf(stderr, "driver_timer: cannot open %s\n", path.c_str());
        std::exit(2);
    }
    std::vector<T> v(static_cast<std::size_t>(count));
    const std::size_t got = std::fread(v.data(), sizeof(T), v.size(), file);
    std::fclose(file);
    if (got != v.size()) {
        std::fprintf(stderr, "driver_timer: %s holds %zu values, not %lld\n", path.c_str(), got,
                     static_cast<long long>(count));
        std::exit(2);
    }
    return v;
}

// Answers every line of standard input with the seconds of one run of fn.
template <typename F>
int serve(F fn) {
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.9g\n", seconds);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: driver_timer CASE DIR D1 D2 [D3 [D4]]\n");
        return 2;
    }
    const std::string name = argv[1], dir = argv[2];
    std::vector<std::int32_t> d;
    for (int k = 3; k < argc; ++k) d.push_back(static_cast<std::int32_t>(std::atol(argv[k])));
    const auto dim = [&](std::size_t k) { return k < d.size() ? d[k] : 1; };

    if (name == "roundcone" || name == "ridgecone" || name == "supcone" || name == "peakcone" ||
        name == "crestpull") {
        const std::int32_t n = dim(0), pixels = dim(1);
        const std::int64_t values = std::int64_t(n) * pixels;
        if (name == "crestpull") {  // crestpull(t, y)
            std::vector<double> t = load<double>(dir, 0, pixels), y = load<double>(dir, 1, values);
            std::vector<double> tau(static_cast<std::size_t>(pixels));
            Image<double> tv = image_view(t.data(), pixels), yv = image_view(y.data(), n, pixels);
            Image<double> tauv = image_view(tau.data(), pixels);
            return serve([&] { prox_max<double>(tauv, tv, yv, 1); });
        }
        std::vector<double> y = load<double>(dir, 0, values), t = load<double>(dir, 1, pixels);
        std::vector<double> x(static_cast<std::size_t>(values)), tau(static_cast<std::size_t>(pixels));
        Image<double> yv = image_view(y.data(), n, pixels), tv = image_view(t.data(), pixels);
        Image<double> xv = image_view(x.data(), n, pixels), tauv = image_view(tau.data(), pixels);
        if (name == "roundcone") return serve([&] { roundcone<double>(xv, tauv, yv, tv, 1); });
        if (name == "ridgecone") return serve([&] { roundcone<double>(xv, tauv, yv, tv, function_threads::ridgecone); });
        if (name == "supcone") return serve([&] { supcone<double>(xv, tauv, yv, tv, 1); });
        std::vector<double> w = load<double>(dir, 2, values);
        Image<double> wv = image_view(w.data(), n, pixels);
        return serve([&] { proj_epi_linear_mex<double>(xv, tauv, yv, tv, wv, 1); });
    }
    if (name == "blockclip") {
        const std::int32_t M = dim(0), N = dim(1);
        std::vector<double> x = load<double>(dir, 0, std::int64_t(M) * N), eta = load<double>(dir, 1, 1),
                            w = load<double>(dir, 2, M);
        std::vector<double> y(x.size());
        return serve([&] {
            if (!proj_mixed_ball(y.data(), eta[0], x.data(), w.data(), M, N)) std::exit(3);
        });
    }
    if (name == "gridgrad" || name == "griddiv") {
        const std::int32_t M = dim(0), N = dim(1), C = dim(2);
        const std::int64_t elements = std::int64_t(M) * N * C;
        if (name == "gridgrad") {
            std::vector<double> x = load<double>(dir, 0, elements), g(static_cast<std::size_t>(2 * elements));
            Image<double> xv = image_view(x.data(), M, N, C), gv = image_view(g.data(), 2, C, M, N);
            return serve([&] { tv_dir<double>(gv, xv, 1); });
        }
        std::vector<double> g = load<double>(dir, 0, 2 * elements), x(static_cast<std::size_t>(elements));
        Image<double> gv = image_view(g.data(), 2, C, M, N), xv = image_view(x.data(), M, N, C);
        // The adjoint accumulates into zeros, as out= zero-fills first.
        return serve([&] {
            std::fill(x.begin(), x.end(), 0.0);
            tv_adj<double>(xv, gv);
        });
    }
    if (name == "graphgrad" || name == "graphdiv") {
        const std::int32_t M = dim(0), N = dim(1), C = dim(2), K = dim(3);
        const std::int64_t P = std::int64_t(M) * N;
        const std::int64_t first = name == "graphgrad" ? P * C : K * C * P;
        std::vector<double> a = load<double>(dir, 0, first), w = load<double>(dir, 1, K * P);
        std::vector<int> nbr = load<int>(dir, 2, K * P);
        Image<double> wv = image_view(w.data(), K, M, N);
        Image<int> nv = image_view(nbr.data(), K, M, N);
        if (name == "graphgrad") {
            std::vector<double> y(static_cast<std::size_t>(K * C * P));
            Image<double> xv = image_view(a.data(), M, N, C), yv = image_view(y.data(), K, C, M, N);
            return serve([&] { nltv_dir<double>(yv, xv, wv, nv, 1); });
        }
        std::vector<double> x(static_cast<std::size_t>(P * C));
        Image<double> yv = image_view(a.data(), K, C, M, N), xv = image_view(x.data(), M, N, C);
        return serve([&] {
            std::fill(x.begin(), x.end(), 0.0);  // the scatter starts from zeros
            nltv_adj<double>(xv, yv, wv, nv, 1);
        });
    }
    if (name == "dyadsum") {
        const std::int32_t M = dim(0), slices = dim(1);
        const std::int64_t matrix = std::int64_t(M) * M;
        std::vector<double> U = load<double>(dir, 0, matrix * slices), s = load<double>(dir, 1, std::int64_t(M) * slices),
                            V = load<double>(dir, 2, matrix * slices);
        std::vector<double> y(static_cast<std::size_t>(matrix * slices));
        Image<double> Uv = image_view(U.data(), M, M, slices), sv = image_view(s.data(), M, slices);
        Image<double> Vv = image_view(V.data(), M, M, slices), yv = image_view(y.data(), M, M, slices);
        return serve([&] { dyadsum<double>(yv, Uv, sv, Vv); });
    }
    std::fprintf(stderr, "driver_timer: unknown case %s\n", name.c_str());
    return 2;
}
