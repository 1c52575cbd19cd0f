# SPDX-License-Identifier: BSD-3-Clause
"""Colour image denoising under a total-variation constraint, in NumPy with
the epitoolbox package: the demo_denoise of the Octave demos, the same
image, the same solver, the same steps.

    python3 demo_denoise.py [--out denoise.png] [--size 512] [--sigma 0.1]
                            [--iterations 200 200] [--every 25]
                            [--cone roundcone|supcone] [--neighbours 5]

It adds Gaussian noise to the generated colour image and solves

    minimize 0.5 * sum((x - z)**2)   subject to   TV(x) <= eta

twice, z being the noisy image: with the local total variation of gridgrad
(all bands and channels of a pixel in one vector, its Euclidean norm per
pixel, or its largest entry with --cone supcone) and with a nonlocal one,
graphgrad on neighbours found by patch similarity; eta is the total
variation of the clean image. Both by epigraphical splitting in a
primal-dual loop: one bound per pixel, the per-pixel epigraphs projected by
roundcone (or supcone), the sum of the bounds by a half-space projection.
It prints progress lines and the PSNR of the noisy image and of each
result, and writes the noisy image, the two results and the clean image
side by side (Pillow). The noise is NumPy's, not Octave's, so the figures
agree with the Octave demo's to about 0.1 dB, not to the bit.

Layout: images are (C, H, W) arrays; gridgrad returns (H, W, C, 2), which
reshapes in place to (H, W, 2C), one vector per pixel.
"""

import argparse
import os
import sys
import time

import numpy as np

import epitoolbox as ept


def demo_image(n=512):
    """The generated test image of the demos, (3, n, n) in [0, 1]: a smooth
    gradient behind flat shapes with sharp edges and two textured patches."""
    r, c = np.meshgrid(np.arange(n) / n, np.arange(n) / n, indexing="ij")  # row, column in [0, 1)
    img = np.stack([0.25 + 0.5 * c, 0.3 + 0.4 * r, 0.7 - 0.4 * (c + r) / 2])

    def paint(mask, colour):
        for k in range(3):
            img[k][mask] = colour[k]

    paint((c - 0.28) ** 2 + (r - 0.30) ** 2 < 0.16 ** 2, [0.95, 0.80, 0.20])
    paint((c - 0.72) ** 2 + (r - 0.70) ** 2 < 0.12 ** 2, [0.15, 0.25, 0.75])
    paint((np.abs(c - 0.70) < 0.18) & (np.abs(r - 0.25) < 0.10), [0.80, 0.20, 0.25])
    paint((r > 0.55) & (r < 0.92) & (c > 0.06) & (c < 0.50), [0.30, 0.65, 0.30])
    paint((r > 0.55) & (r < 0.92) & (np.abs(c - 0.28) < 0.55 * (r - 0.55)), [0.95, 0.55, 0.10])
    paint(np.abs(np.sqrt((c - 0.72) ** 2 + (r - 0.70) ** 2) - 0.17) < 0.02, [0.90, 0.90, 0.90])
    stripes = (c - 0.50) ** 2 + (r - 0.52) ** 2 < 0.09 ** 2
    light = np.floor((c + r) * n / 12) % 2 == 0
    paint(stripes & light, [0.10, 0.10, 0.10])
    paint(stripes & ~light, [0.85, 0.85, 0.60])
    board = (np.abs(c - 0.88) < 0.08) & (np.abs(r - 0.42) < 0.08)
    dark = (np.floor(c * n / 16) + np.floor(r * n / 16)) % 2 == 0
    paint(board & dark, [0.20, 0.10, 0.35])
    paint(board & ~dark, [0.70, 0.85, 0.95])
    return img


class Operator:
    """A difference operator D with one vector of differences per pixel:
    grad(x) -> (H, W, L), adjoint(u) -> (C, H, W), norms(x) -> (H, W)."""

    def __init__(self, grad, adjoint, pixel_norm, step):
        self.grad, self.adjoint, self.step = grad, adjoint, step
        self.norms = lambda x: pixel_norm(grad(x))


def total_variation(op, x):
    return float(np.sum(op.norms(x)))


def halfspace(zeta, eta):
    """The projection onto {zeta : sum(zeta) <= eta}."""
    excess = np.sum(zeta) - eta
    return zeta - excess / zeta.size if excess > 0 else zeta


def operator_norm2(op, shape):
    """The largest eigenvalue of D'D by power iteration, with a margin."""
    x = np.random.default_rng(2).standard_normal(shape)
    value = 0.0
    for _ in range(30):
        y = op.adjoint(op.grad(x))
        value = np.sqrt(np.sum(y ** 2)) / np.sqrt(np.sum(x ** 2))
        x = y / np.max(np.abs(y))
    return 1.01 * value


def solve(z, x, op, eta, cone, iterations, every):
    """The primal-dual loop of the Octave demo for
    minimize 0.5*||x - z||^2 + i_H(zeta) + i_E(D x, zeta), from x."""
    norm2 = max(operator_norm2(op, z.shape), 1.0)
    tau = op.step / np.sqrt(norm2)
    sigma = 1 / (tau * norm2)
    zeta = halfspace(op.norms(x), eta)
    xbar, zbar = x, zeta
    u = np.zeros(op.grad(z).shape)
    v = np.zeros(z.shape[1:])
    start = time.perf_counter()
    for it in range(1, iterations + 1):
        # Dual step: Moreau's identity, w - sigma * P_E(w / sigma).
        u += op.grad(xbar)
        v += zbar
        pu, pv = cone(u, v)
        u -= pu
        v -= pv
        # Primal step: the prox of the data term, and of i_H.
        xold, zold = x, zeta
        x = (x - (tau * sigma) * op.adjoint(u) + tau * z) / (1 + tau)
        zeta = halfspace(zeta - (tau * sigma * norm2) * v, eta)
        xbar = 2 * x - xold
        zbar = 2 * zeta - zold
        if it % every == 0 or it == iterations:
            print(f"  iteration {it:4d}  objective {0.5 * np.sum((x - z) ** 2):.6e}  "
                  f"constraint {total_variation(op, x):.6e} / {eta:.6e}  {time.perf_counter() - start:6.1f} s")
    return x


def box_mean(e, half):
    """The 'same' sum of e over (2*half+1)^2 boxes, zeros outside."""
    side = 2 * half + 1
    padded = np.pad(e, half + 1)[:-1, :-1]  # one leading zero row and column for the sums
    s = padded.cumsum(0).cumsum(1)
    return s[side:, side:] - s[:-side, side:] - s[side:, :-side] + s[:-side, :-side]


def patch_neighbours(img, K, radius, half, h):
    """For every pixel, the K pixels of its (2*radius+1)^2 window whose
    (2*half+1)^2 patches are closest to its own (mean squared difference
    over the channels), as C-order pixel indices (H*W, K) int32, and
    weights exp(-distance/h^2). Ties go to the nearest pixels."""
    C, H, W = img.shape
    P = H * W
    rows, cols = np.meshgrid(np.arange(H), np.arange(W), indexing="ij")
    offsets = [(dr, dc) for dc in range(-radius, radius + 1) for dr in range(-radius, radius + 1)
               if (dr, dc) != (0, 0)]
    best = np.full((P, K), np.inf)
    index = np.zeros((P, K), dtype=np.int64)
    chunk = 20
    for first in range(0, len(offsets), chunk):
        part = offsets[first:first + chunk]
        d = np.empty((P, len(part)))
        q = np.empty((P, len(part)), dtype=np.int64)
        for k, (dr, dc) in enumerate(part):
            r2, c2 = rows + dr, cols + dc
            rc, cc = np.clip(r2, 0, H - 1), np.clip(c2, 0, W - 1)
            e = box_mean(np.sum((img - img[:, rc, cc]) ** 2, axis=0), half) / ((2 * half + 1) ** 2 * C)
            e[(r2 < 0) | (r2 >= H) | (c2 < 0) | (c2 >= W)] = np.inf
            d[:, k] = e.ravel() + 1e-6 * (dr * dr + dc * dc)
            q[:, k] = (rc * W + cc).ravel()
        values = np.concatenate([best, d], axis=1)
        candidates = np.concatenate([index, q], axis=1)
        order = np.argsort(values, axis=1, kind="stable")[:, :K]
        best = np.take_along_axis(values, order, axis=1)
        index = np.take_along_axis(candidates, order, axis=1)
    return index.astype(np.int32), np.exp(-best / h ** 2)


def psnr(x, reference):
    return 10 * np.log10(1 / np.mean((x - reference) ** 2))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default="denoise.png")
    parser.add_argument("--size", type=int, default=512)
    parser.add_argument("--sigma", type=float, default=0.1)
    parser.add_argument("--iterations", type=int, nargs=2, default=[200, 200])
    parser.add_argument("--every", type=int, default=25)
    parser.add_argument("--cone", choices=["roundcone", "supcone"], default="roundcone")
    parser.add_argument("--neighbours", type=int, default=5)
    opts = parser.parse_args(argv)
    cone = getattr(ept, opts.cone)
    if opts.cone == "roundcone":
        pixel_norm = lambda u: np.sqrt(np.sum(u ** 2, axis=-1))
    else:
        pixel_norm = lambda u: np.max(np.abs(u), axis=-1)

    clean = demo_image(opts.size)
    C, H, W = clean.shape
    noisy = clean + opts.sigma * np.random.default_rng(1).standard_normal(clean.shape)
    print(f"Image {H} x {W} x {C}, Gaussian noise of standard deviation {opts.sigma:g}, "
          f"PSNR {psnr(noisy, clean):.2f} dB")

    # Local differences: (H, W, C, 2) read as (H, W, 2C), one vector per pixel.
    grid = Operator(lambda x: ept.gridgrad(x).reshape(H, W, 2 * C),
                    lambda u: ept.griddiv(u.reshape(H, W, C, 2)), pixel_norm, 0.3)
    eta = total_variation(grid, clean)
    print(f"\nLocal total variation (gridgrad, griddiv, {opts.cone}): bound {eta:.6g}")
    local = solve(noisy, noisy, grid, eta, cone, opts.iterations[0], opts.every)

    start = time.perf_counter()
    nbr, w = patch_neighbours(local, opts.neighbours, 5, 2, opts.sigma)
    print(f"\nNeighbours by patch similarity: {opts.neighbours} per pixel in an 11 x 11 window, "
          f"{time.perf_counter() - start:.1f} s")
    K = opts.neighbours
    graph = Operator(lambda x: ept.graphgrad(x, w, nbr).reshape(H, W, C * K),
                     lambda u: ept.graphdiv(u.reshape(H, W, C, K), w, nbr), pixel_norm, 0.1)
    eta = total_variation(graph, clean)
    print(f"Nonlocal total variation (graphgrad, graphdiv, {opts.cone}): bound {eta:.6g}")
    nonlocal_ = solve(noisy, local, graph, eta, cone, opts.iterations[1], opts.every)

    values = [psnr(noisy, clean), psnr(local, clean), psnr(nonlocal_, clean)]
    print(f"\nPSNR: noisy {values[0]:.2f} dB, local TV {values[1]:.2f} dB ({values[1] - values[0]:+.2f} dB), "
          f"nonlocal TV {values[2]:.2f} dB ({values[2] - values[0]:+.2f} dB)")

    gap = np.ones((C, H, 8))
    picture = np.concatenate([noisy, gap, local, gap, nonlocal_, gap, clean], axis=2)
    folder = os.path.dirname(opts.out)
    if folder:
        os.makedirs(folder, exist_ok=True)
    from PIL import Image
    Image.fromarray(np.round(255 * np.clip(picture, 0, 1)).astype(np.uint8).transpose(1, 2, 0)).save(opts.out)
    print(f"Wrote {opts.out}: noisy, local TV, nonlocal TV, clean")
    return values


if __name__ == "__main__":
    main()
    sys.exit(0)
