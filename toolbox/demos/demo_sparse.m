function results = demo_sparse (outfile, varargin)
%DEMO_SPARSE Denoising by joint sparsity across channels and by low-rank blocks.
%
%   DEMO_SPARSE
%   DEMO_SPARSE(OUTFILE)
%   RESULTS = DEMO_SPARSE(OUTFILE, NAME, VALUE, ...)
%
%   DEMO_SPARSE denoises the generated colour image of DEMO_IMAGE, with
%   Gaussian noise added, in two ways that each take one call of a toolbox
%   function at their core:
%
%   Joint sparsity (BLOCKCLIP). The orthonormal Haar wavelet coefficients
%   of the three channels form a matrix with one row per coefficient
%   position and one column per channel. Projecting the detail rows onto
%   the l1,inf ball {c : sum_k max_j abs(c(k,j)) <= ETA} keeps or drops a
%   position in all channels together (an edge is an edge in every
%   channel). Since the transform is orthonormal, transforming back gives
%   the exact solution of
%     minimize ||x - z||^2  subject to  sum_k max_j abs((W x)(k,j)) <= ETA,
%   ETA being the norm of the clean image's detail coefficients.
%
%   Low-rank blocks (DYADSUM). Every B x B block of the image, its three
%   channels side by side, is a B x 3B slice of a stack. The singular values
%   of each slice below the largest one that noise alone would give are set
%   to 0 (the best approximation of the slice of that rank), and DYADSUM
%   rebuilds all slices from their factors in one call.
%
%   It prints the PSNR of the noisy image and of both results, and writes
%   them side by side with the clean image into OUTFILE when one is given.
%
%   Options
%     'Size'    side of the square image, default 512
%     'Sigma'   standard deviation of the noise, default 0.1
%     'Levels'  levels of the Haar transform, default 4
%     'Block'   side of the low-rank blocks, default 32
%
%   RESULTS is a struct with the fields noisy, sparse and lowrank (the
%   images) and psnr ([noisy, sparse, lowrank], in dB).
%
%   Example
%     r = demo_sparse('', 'Size', 128);
%     r.psnr                     % the noisy image first, then the results
%
%   See also DEMO_DENOISE, DEMO_IMAGE, BLOCKCLIP, DYADSUM.

% SPDX-License-Identifier: BSD-3-Clause

  if nargin < 1
    outfile = '';
  end
  opts = struct ('size', 512, 'sigma', 0.1, 'levels', 4, 'block', 32);
  opts = demo_options (opts, varargin);

  clean = demo_image (opts.size);
  [M, N, C] = size (clean);
  seed_random (1);
  noisy = clean + opts.sigma * randn (M, N, C);
  fprintf ('Image %d x %d x %d, Gaussian noise of standard deviation %g, PSNR %.2f dB\n', ...
           M, N, C, opts.sigma, psnr (noisy, clean));

  % Joint sparsity: one blockclip call on the detail coefficients.
  t0 = tic ();
  coarse = false (M, N);
  coarse(1:M / 2^opts.levels, 1:N / 2^opts.levels) = true;
  c = reshape (haar (noisy, opts.levels), M * N, C);
  reference = reshape (haar (clean, opts.levels), M * N, C);
  detail = c(~coarse(:), :);
  eta = sum (max (abs (reference(~coarse(:), :)), [], 2));
  clipped = blockclip (detail, eta, ones (size (detail, 1), 1));
  c(~coarse(:), :) = clipped;
  sparse_result = inverse_haar (reshape (c, M, N, C), opts.levels);
  kept = mean (any (clipped ~= 0, 2));
  fprintf ('\nJoint sparsity (blockclip): %d detail rows of %d channels, bound %.6g\n', ...
           size (detail, 1), C, eta);
  fprintf ('  %.1f%% of the positions kept in all channels, %.1f%% dropped in all; %.1f s\n', ...
           100 * kept, 100 * (1 - kept), toc (t0));

  % Low-rank blocks: the small singular values of every block dropped, all
  % blocks rebuilt by one dyadsum call.
  t0 = tic ();
  B = opts.block;
  slices = to_blocks (noisy, B);
  S = size (slices, 3);
  U = zeros (B, B, S);
  V = zeros (B * C, B, S);
  s = zeros (B, S);
  for i = 1:S
    [u, d, v] = svd (slices(:, :, i), 'econ');
    U(:, :, i) = u;
    V(:, :, i) = v;
    s(:, i) = diag (d);
  end
  % The largest singular value of a B x 3B block of pure noise is about
  % (sqrt(B) + sqrt(3B))*sigma; what lies below it is mostly noise.
  lambda = (sqrt (B) + sqrt (B * C)) * opts.sigma;
  s = s .* (s > lambda);
  lowrank = from_blocks (dyadsum (U, s, V), M, N, C);
  fprintf ('\nLow-rank blocks (dyadsum): %d blocks of %d x %d (three channels side by side), threshold %.3g\n', ...
           S, B, B * C, lambda);
  fprintf ('  mean rank kept %.2f of %d; %.1f s\n', mean (sum (s > 0, 1)), B, toc (t0));

  values = [psnr(noisy, clean), psnr(sparse_result, clean), psnr(lowrank, clean)];
  fprintf ('\nPSNR: noisy %.2f dB, joint sparsity %.2f dB (%+.2f dB), low-rank blocks %.2f dB (%+.2f dB)\n', ...
           values(1), values(2), values(2) - values(1), values(3), values(3) - values(1));

  if ~isempty (outfile)
    gap = ones (M, 8, C);
    picture = [noisy, gap, sparse_result, gap, lowrank, gap, clean];
    folder = fileparts (outfile);
    if ~isempty (folder) && ~exist (folder, 'dir')
      mkdir (folder);
    end
    imwrite (uint8 (round (255 * min (max (picture, 0), 1))), outfile);
    fprintf ('Wrote %s: noisy, joint sparsity, low-rank blocks, clean\n', outfile);
  end
  if nargout > 0
    results = struct ('noisy', noisy, 'sparse', sparse_result, 'lowrank', lowrank, ...
                      'psnr', values);
  end
end

% The orthonormal 2-D Haar transform of every channel, LEVELS times on the
% coarse quarter; the sides must be divisible by 2^LEVELS.
function x = haar (x, levels)
  m = size (x, 1);
  n = size (x, 2);
  for level = 1:levels
    b = x(1:m, 1:n, :);
    b = [b(1:2:m, :, :) + b(2:2:m, :, :); b(1:2:m, :, :) - b(2:2:m, :, :)] / sqrt (2);
    b = [b(:, 1:2:n, :) + b(:, 2:2:n, :), b(:, 1:2:n, :) - b(:, 2:2:n, :)] / sqrt (2);
    x(1:m, 1:n, :) = b;
    m = m / 2;
    n = n / 2;
  end
end

function x = inverse_haar (x, levels)
  m = size (x, 1) / 2^(levels - 1);
  n = size (x, 2) / 2^(levels - 1);
  for level = 1:levels
    b = x(1:m, 1:n, :);
    h = n / 2;
    s = (b(:, 1:h, :) + b(:, h+1:n, :)) / sqrt (2);
    d = (b(:, 1:h, :) - b(:, h+1:n, :)) / sqrt (2);
    b(:, 1:2:n, :) = s;
    b(:, 2:2:n, :) = d;
    h = m / 2;
    s = (b(1:h, :, :) + b(h+1:m, :, :)) / sqrt (2);
    d = (b(1:h, :, :) - b(h+1:m, :, :)) / sqrt (2);
    b(1:2:m, :, :) = s;
    b(2:2:m, :, :) = d;
    x(1:m, 1:n, :) = b;
    m = 2 * m;
    n = 2 * n;
  end
end

% The B x B blocks of the image as slices of a B x (C*B) x S stack, the C
% channels of a block side by side, and back.
function slices = to_blocks (x, B)
  [M, N, C] = size (x);
  slices = reshape (x, B, M / B, B, N / B, C);
  slices = reshape (permute (slices, [1 3 5 2 4]), B, B * C, []);
end

function x = from_blocks (slices, M, N, C)
  B = size (slices, 1);
  x = reshape (slices, B, B, C, M / B, N / B);
  x = reshape (permute (x, [1 4 2 5 3]), M, N, C);
end

function value = psnr (x, reference)
  value = 10 * log10 (1 / mean ((x(:) - reference(:)).^2));
end

% The same noise from run to run.
function seed_random (seed)
  if exist ('OCTAVE_VERSION', 'builtin')
    randn ('state', seed);
  else
    rng (seed);
  end
end

% Name, value pairs over the defaults; names are case-insensitive.
function opts = demo_options (opts, args)
  for k = 1:2:numel (args)
    name = lower (args{k});
    if ~isfield (opts, name)
      error ('unknown option %s', args{k});
    end
    opts.(name) = args{k + 1};
  end
end

%!test
%! % A small run: both results beat the noisy input.
%! evalc ("r = demo_sparse ('', 'Size', 64);");
%! assert (all (r.psnr(2:3) > r.psnr(1)));
