// SPDX-License-Identifier: BSD-3-Clause
// The adjoint of graphgrad for the same weights and neighbour lists: every
// weighted entry of the field is added to the pixel it belongs to and
// subtracted from that pixel's neighbour. For every image x and field y,
// sum(graphgrad(x, w, nbr) .* y) = sum(x .* graphdiv(y, w, nbr)) up to
// rounding. Host-free: runs on any buffers an Image<T> describes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "graphgrad/graphgrad.h"  // neighbours_in_range
#include "image/image.h"
#include "image/interrupt.h"
#include "image/parallel.h"

// How the threaded scatter cuts the pixels: blocks of `block_pixels`
// pixels, whose target hulls decide what each thread may update alone.
// `always_runs`: the runs of blocks even where the channels on the threads
// would be faster; `measured` false: every loop on its threads however
// small. (Both for the suites, to reach every pass on small images.)
struct GraphdivSplit {
    std::int64_t block_pixels = 1024;
    bool always_runs = false;
    bool measured = true;
};

namespace graphdiv_detail {

template <typename T>
struct Scatter {
    T* x;
    const T* y;
    const T* w;
    const int* nbr;
    std::int64_t K, C, P;
    std::int64_t x_channel, y_channel, y_pixel;
};

// Pixels first .. last-1 of channel c, every update whose target `keep(q)`
// accepts and no other, each element's updates in the scatter's order
// (pixel ascending, neighbour ascending, the addition to x(p) before the
// subtraction from x(nbr)). x(p, c) is kept in a register while pixel p
// scatters: its additions, and the subtractions of neighbours that are p
// itself, happen in the same order without a round trip through memory.
template <typename T, typename Keep>
void scatter_channel(const Scatter<T>& s, std::int64_t c, std::int64_t first, std::int64_t last, Keep keep) {
    const std::int64_t K = s.K;
    T* const xc = s.x + c * s.x_channel;
    const T* const yc = s.y + c * s.y_channel;
    for (std::int64_t p = first; p < last; ++p) {
        const int* const np = s.nbr + K * p;
        const T* const wp = s.w + K * p;
        const T* const yp = yc + p * s.y_pixel;
        if (keep(p)) {
            T own = xc[p];
            for (std::int64_t k = 0; k < K; ++k) {
                const T v = wp[k] * yp[k];
                own = own + v;
                const std::int64_t q = np[k];
                if (q == p) {
                    own = own - v;
                } else if (keep(q)) {
                    xc[q] = xc[q] - v;
                }
            }
            xc[p] = own;
        } else {
            // x(p) is not ours to update: only the subtractions from other
            // targets that keep accepts.
            for (std::int64_t k = 0; k < K; ++k) {
                const std::int64_t q = np[k];
                if (q != p && keep(q)) xc[q] = xc[q] - wp[k] * yp[k];
            }
        }
    }
}

// Pixels of a piece of this many at a time in each channel in turn: the
// piece's lists, weights and field stay in cache for the channels after
// the first, and the stores of one channel's window do not meet those of
// the others (the channel planes lie a multiple of 4 KiB apart, so that
// updates of several channels at once alias in the first-level cache; all
// channels of a pixel together ran up to 2x slower than this at 2^20
// pixels, three channels, K = 8).
constexpr std::int64_t channel_piece_pixels = 512;

// Pixels first .. last-1 of the channels c_begin .. c_end-1. The order of
// the updates of different elements changes, that of each element's does
// not: per channel the pixels still come in ascending order.
template <typename T, typename Keep>
void scatter_channels(const Scatter<T>& s, std::int64_t c_begin, std::int64_t c_end, std::int64_t first,
                      std::int64_t last, Keep keep) {
    if (c_end - c_begin == 1) return scatter_channel(s, c_begin, first, last, keep);
    for (std::int64_t piece = first; piece < last; piece += channel_piece_pixels) {
        const std::int64_t end = std::min(piece + channel_piece_pixels, last);
        for (std::int64_t c = c_begin; c < c_end; ++c) scatter_channel(s, c, piece, end, keep);
    }
}

struct Everything {
    bool operator()(std::int64_t) const { return true; }
};
struct Inside {
    std::int64_t lo, hi;
    bool operator()(std::int64_t q) const { return q >= lo && q <= hi; }
};
struct Outside {
    std::int64_t lo, hi;
    bool operator()(std::int64_t q) const { return q < lo || q > hi; }
};

// The least and greatest of n > 0 indices, in eight independent lanes (a
// single running minimum and maximum is a chain of dependent compares that
// took longer than a third of the scatter itself).
inline std::pair<int, int> list_hull(const int* list, std::int64_t n) {
    constexpr int lanes = 8;
    int lo[lanes], hi[lanes];
    for (int l = 0; l < lanes; ++l) lo[l] = hi[l] = list[0];
    std::int64_t e = 0;
    for (; e + lanes <= n; e += lanes)
        for (int l = 0; l < lanes; ++l) {
            lo[l] = list[e + l] < lo[l] ? list[e + l] : lo[l];
            hi[l] = list[e + l] > hi[l] ? list[e + l] : hi[l];
        }
    for (; e < n; ++e) {
        lo[0] = std::min(lo[0], list[e]);
        hi[0] = std::max(hi[0], list[e]);
    }
    for (int l = 1; l < lanes; ++l) {
        lo[0] = std::min(lo[0], lo[l]);
        hi[0] = std::max(hi[0], hi[l]);
    }
    return {lo[0], hi[0]};
}

// The thread (run of blocks) of for_blocks(threads, blocks) that block b
// belongs to: the inverse of parallel::block.
inline std::int64_t run_of(std::int64_t blocks, std::int64_t runs, std::int64_t b) {
    const std::int64_t base = blocks / runs;
    const std::int64_t extra = blocks % runs;
    const std::int64_t long_part = extra * (base + 1);
    return b < long_part ? b / (base + 1) : extra + (b - long_part) / base;
}

// The least work (entries of the field) for which the runs are tried.
constexpr std::int64_t runs_from_entries = std::int64_t(1) << 21;

// The scatter on threads over runs of pixel blocks; false (nothing
// written) where the channels on the threads would be faster: where the
// pixels of one run plus those left to the second pass (counted as if on
// one thread), all channels, are at least the largest share of the
// channels over the threads, all pixels.
//
// Every block's hull [lo_b, hi_b] is the least and greatest target of its
// pixels (their own elements and their neighbours). Thread t runs the
// blocks of run t, whose hulls span [L_t, H_t]; no other thread ever
// updates a target in E_t = [max over s < t of H_s + 1, min over s > t of
// L_s - 1]. The first pass (threads) applies each update of run t whose
// target lies in E_t; the second, after all of the first, walks the blocks
// whose hull leaves their run's E_t, in pixel order within zones of
// disjoint hulls (below), and applies exactly the updates the first pass
// skipped. A target in some E_t then receives all its updates from thread
// t in their order; any other target receives all of them in the second
// pass, in the global order: the bits of the serial scatter either way. Scratch: a byte and at
// most 6 int64 per block, 2 int64 per thread.
template <typename T>
bool scatter_on_runs(const Scatter<T>& s, int threads, const GraphdivSplit& split) {
    // Three loops (hulls, threads, second pass) pay off only on long calls:
    // measured on three threads, a one-channel image of 2^18 pixels with
    // K = 8 (about 5 ms serially) ran 1.2x faster, 2^16 pixels 0.6x and one
    // of 2^16 pixels with K = 23 1.0x.
    if (split.measured && s.P * s.K * s.C < runs_from_entries) return false;
    const std::int64_t B = split.block_pixels > 0 ? split.block_pixels : 1;
    const std::int64_t blocks = (s.P + B - 1) / B;
    const std::int64_t runs = parallel::block_count(threads, blocks);
    if (runs < 2) return false;
    const std::int64_t K = s.K;
    // Pixel numbers may pass the range of int where the indices cannot.
    std::vector<std::int64_t> hull(static_cast<std::size_t>(2 * blocks));
    std::int64_t* const hulls = hull.data();
    const int* const nbr = s.nbr;
    const std::int64_t P = s.P;
    parallel::for_blocks(threads, blocks, [=](std::int64_t begin, std::int64_t end) {
        for (std::int64_t b = begin; b < end; ++b) {
            const std::int64_t first = b * B;
            const std::int64_t last = std::min(first + B, P);
            const std::pair<int, int> h = list_hull(nbr + K * first, K * (last - first));
            hulls[2 * b] = std::min<std::int64_t>(h.first, first);
            hulls[2 * b + 1] = std::max<std::int64_t>(h.second, last - 1);
        }
    }, parallel::Work{split.measured ? B * K : 0});
    if (parallel::Checkpoints().stopped()) return true;

    // E_t from the runs' hulls: a prefix maximum and a suffix minimum.
    std::vector<std::int64_t> own(static_cast<std::size_t>(2 * runs));
    std::int64_t* const own_lo = own.data();
    std::int64_t* const own_hi = own.data() + runs;
    {
        std::vector<std::int64_t> run_lo(static_cast<std::size_t>(runs)), run_hi(static_cast<std::size_t>(runs));
        for (std::int64_t t = 0; t < runs; ++t) {
            const parallel::Range r = parallel::block(blocks, runs, t);
            std::int64_t lo = P, hi = -1;
            for (std::int64_t b = r.begin; b < r.end; ++b) {
                lo = std::min<std::int64_t>(lo, hulls[2 * b]);
                hi = std::max<std::int64_t>(hi, hulls[2 * b + 1]);
            }
            run_lo[t] = lo;
            run_hi[t] = hi;
        }
        std::int64_t below = -1;
        for (std::int64_t t = 0; t < runs; ++t) {
            own_lo[t] = below + 1;
            below = std::max(below, run_hi[t]);
        }
        std::int64_t above = P;
        for (std::int64_t t = runs; t-- > 0;) {
            own_hi[t] = above - 1;
            above = std::min(above, run_lo[t]);
        }
    }
    // A block whose hull lies inside its run's E_t scatters without a test.
    std::int64_t deferred = 0;
    std::vector<unsigned char> whole(static_cast<std::size_t>(blocks));
    for (std::int64_t b = 0; b < blocks; ++b) {
        const std::int64_t t = run_of(blocks, runs, b);
        whole[b] = hulls[2 * b] >= own_lo[t] && hulls[2 * b + 1] <= own_hi[t];
        if (!whole[b]) deferred += std::min(B, P - b * B);
    }
    const std::int64_t channel_share = (s.C + threads - 1) / threads;
    const double runs_time = double(s.C) * (double(P) / double(runs) + double(deferred));
    if (!split.always_runs && runs_time >= double(channel_share) * double(P)) return false;

    const unsigned char* const is_whole = whole.data();
    const std::int64_t C = s.C;
    parallel::for_blocks(threads, blocks, [=, &s](std::int64_t begin, std::int64_t end) {
        const std::int64_t t = run_of(blocks, runs, begin);
        const Inside inside{own_lo[t], own_hi[t]};
        for (std::int64_t b = begin; b < end; ++b) {
            const std::int64_t first = b * B;
            const std::int64_t last = std::min(first + B, P);
            if (is_whole[b])
                scatter_channels(s, 0, C, first, last, Everything{});
            else
                scatter_channels(s, 0, C, first, last, inside);
        }
    }, parallel::Work{split.measured ? B * K * C : 0});
    if (parallel::Checkpoints().stopped()) return true;
    // The second pass, in zones: runs of consecutive blocks left to it, a
    // zone ending only where the hulls of all blocks left to the pass up to
    // there lie below those of all blocks after it (a prefix maximum and a
    // suffix minimum, as for E_t). Zones then have pairwise disjoint hulls,
    // so every target left to this pass receives all its skipped updates
    // from one zone, whose blocks run in pixel order on one thread; the
    // zones run on the threads (for a local graph, about one per edge
    // between runs).
    std::vector<std::int64_t> left;  // the blocks left to this pass, in order
    for (std::int64_t b = 0; b < blocks; ++b)
        if (!is_whole[b]) left.push_back(b);
    const std::size_t n_left = left.size();
    std::vector<std::int64_t> low_after(n_left + 1, P);  // least hull start of left[j ..]
    for (std::size_t j = n_left; j-- > 0;)
        low_after[j] = std::min<std::int64_t>(low_after[j + 1], hulls[2 * left[j]]);
    std::vector<std::int64_t> zone_start;  // per zone: its first block, one past its last
    std::int64_t reach = -1;               // the greatest hull end of left[0 .. j-1]
    for (std::size_t j = 0; j < n_left; ++j) {
        if (reach < low_after[j]) {
            if (j > 0) zone_start.push_back(left[j - 1] + 1);
            zone_start.push_back(left[j]);
        }
        reach = std::max<std::int64_t>(reach, hulls[2 * left[j] + 1]);
    }
    if (n_left > 0) zone_start.push_back(left[n_left - 1] + 1);
    const std::int64_t zones = static_cast<std::int64_t>(zone_start.size() / 2);
    const std::int64_t* const bounds = zone_start.data();
    parallel::for_blocks(threads, zones, [=, &s](std::int64_t begin, std::int64_t end) {
        for (std::int64_t z = begin; z < end; ++z)
            for (std::int64_t b = bounds[2 * z]; b < bounds[2 * z + 1]; ++b) {
                if (is_whole[b]) continue;
                const std::int64_t t = run_of(blocks, runs, b);
                const std::int64_t first = b * B;
                scatter_channels(s, 0, C, first, std::min(first + B, P), Outside{own_lo[t], own_hi[t]});
            }
    }, parallel::Work{split.measured && zones > 0 ? deferred / zones * K * C : 0});
    return true;
}

}  // namespace graphdiv_detail

// y(k, c, p) = element k + c*y.strides[0] + p*y.strides[1] of a field of
// sizes (K, C, M, N), P = M*N; x(p, c) = element p + c*x.strides[1] of an
// output of sizes (M, N, C), zero on entry; w(k, p) and nbr(k, p) = element
// k + K*p, with K = y.dims[0] (the weights are read in the layout of the
// neighbour lists whatever w's own first size). Every index must lie in
// 0 .. P-1 (see neighbours_in_range), and nbr and w must hold their first
// K*P elements. The range of the indices also keeps each channel's
// scatter inside its own plane.
//
// The order fixes the rounding: pixel p ascending, neighbour k ascending,
// and for one pair the product is added to x(p, c) before it is subtracted
// from x(nbr(k, p), c). Every path below keeps, for every output element,
// exactly that sequence of updates, so every path gives the same bits:
// - one thread (or a loop under the serial cut): the pixels in order, in
//   pieces of a few hundred pixels, each piece channel by channel;
// - threads: runs of pixel blocks, one per thread, on long calls whose
//   neighbour lists stay near their pixels (scatter_on_runs);
// - threads otherwise (lists that jump across the image, shorter calls,
//   channels that share out evenly): the channels on the threads, each
//   channel's scatter in order (one channel: one thread).
// A check for the user's interrupt may cut any pass between pixels, which
// changes no update and no order.
template <typename T>
void nltv_adj(Image<T>& x, const Image<T>& y, const Image<T>& w, const Image<int>& nbr, int threads = 1,
              const GraphdivSplit& split = {}) {
    using namespace graphdiv_detail;
    const std::int64_t K = y.dims[0];
    const std::int64_t C = y.dims[1];
    const std::int64_t P = std::int64_t(y.dims[2]) * y.dims[3];
    // No pixel, channel or neighbour: nothing to add to the zeros.
    if (P <= 0 || C <= 0 || K <= 0) return;
    const Scatter<T> s{x.data, y.data, w.data, nbr.data, K, C, P, x.strides[1], y.strides[0], y.strides[1]};
    const bool serial = threads <= 1 ||
                        (split.measured && parallel::stays_serial(P, parallel::Work{K * C},
                                                                  parallel::team_serial_cut_elements));
    if (serial) {
        parallel::for_blocks(1, P, [&s, C](std::int64_t first, std::int64_t last) {
            scatter_channels(s, 0, C, first, last, Everything{});
        });
        return;
    }
    // Channels that share out evenly over the threads leave nothing to a
    // second pass: the runs could only be slower.
    const bool channels_even = C >= threads && C % threads == 0;
    if ((split.always_runs || !channels_even) && scatter_on_runs(s, threads, split)) return;
    parallel::for_blocks_of_steps(threads, C, P, [&s](std::int64_t c, std::int64_t first, std::int64_t last) {
        scatter_channels(s, c, c + 1, first, last, Everything{});
    }, parallel::Work{split.measured ? P * K : 0});
}
