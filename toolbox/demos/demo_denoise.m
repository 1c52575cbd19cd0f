function results = demo_denoise (outfile, varargin)
%DEMO_DENOISE Colour image denoising under a total-variation constraint.
%
%   DEMO_DENOISE
%   DEMO_DENOISE(OUTFILE)
%   RESULTS = DEMO_DENOISE(OUTFILE, NAME, VALUE, ...)
%
%   DEMO_DENOISE adds Gaussian noise to a generated colour image (see
%   DEMO_IMAGE) and denoises it twice by solving
%
%     minimize 0.5 * sum((x(:) - z(:)).^2)   subject to   TV(x) <= ETA,
%
%   z being the noisy image, once with the local total variation
%   TV(x) = sum_p norm(D x (:,p)) of the forward differences D = GRIDGRAD
%   (two bands, all channels of a pixel in one vector), and once with a
%   nonlocal one, D = GRAPHGRAD with neighbours found by patch similarity.
%   ETA is the total variation of the clean image, known here because the
%   image is generated.
%
%   Both problems are solved by epigraphical splitting: one bound zeta(p)
%   per pixel, with norm(D x (:,p)) <= zeta(p) (the epigraph of the norm,
%   projected onto by ROUNDCONE, or SUPCONE for the l-infinity norm) and
%   sum(zeta) <= ETA (a half-space). A first-order primal-dual loop
%   takes one projection onto each set, one D and one adjoint of D
%   (GRIDDIV, GRAPHDIV) per iteration. Every few iterations it prints the
%   iteration, the objective, the constraint value TV(x) against ETA and
%   the elapsed time; at the end the PSNR of the noisy image and of each
%   result. OUTFILE (default 'denoise.png') receives, side by side, the
%   noisy image, the two results and the clean image.
%
%   Options
%     'Size'        side of the square image, default 512
%     'Sigma'       standard deviation of the noise, default 0.1
%     'Iterations'  [local, nonlocal] iteration counts, default [200 200]
%     'Every'       iterations between progress lines, default 25
%     'Cone'        'roundcone' (default, Euclidean norm per pixel) or
%                   'supcone' (l-infinity norm per pixel)
%     'Neighbours'  neighbours per pixel of the nonlocal graph, default 5
%     'InPlace'     Octave only: true (default) updates the dual arrays with
%                   Octave's in-place operators, false as MATLAB does (the
%                   same values, more time)
%
%   RESULTS is a struct with the fields noisy, local and nonlocal (the
%   images), and psnr ([noisy, local, nonlocal], in dB).
%
%   It is written in the syntax that MATLAB and Octave both accept.
%
%   Example
%     r = demo_denoise(fullfile(tempdir, 'denoise.png'), 'Size', 128);
%     r.psnr                     % the noisy image first, then the results
%
%   See also DEMO_IMAGE, DEMO_SPARSE, GRIDGRAD, GRAPHGRAD, ROUNDCONE, SUPCONE.

% SPDX-License-Identifier: BSD-3-Clause

  if nargin < 1 || isempty (outfile)
    outfile = 'denoise.png';
  end
  opts = struct ('size', 512, 'sigma', 0.1, 'iterations', [200 200], ...
                 'every', 25, 'cone', 'roundcone', 'neighbours', 5, 'inplace', true);
  opts = demo_options (opts, varargin);
  cone = str2func (opts.cone);
  in_place = opts.inplace && exist ('OCTAVE_VERSION', 'builtin') ~= 0;
  switch opts.cone
    case 'roundcone'
      pixel_norm = @(u) sqrt (sum (u.^2, 1));
    case 'supcone'
      pixel_norm = @(u) max (abs (u), [], 1);
    otherwise
      error ('demo_denoise: the cone is roundcone or supcone');
  end

  clean = demo_image (opts.size);
  [M, N, C] = size (clean);
  seed_random (1);
  noisy = clean + opts.sigma * randn (M, N, C);
  fprintf ('Image %d x %d x %d, Gaussian noise of standard deviation %g, PSNR %.2f dB\n', ...
           M, N, C, opts.sigma, psnr (noisy, clean));

  % Local differences: all bands and channels of a pixel in one vector.
  K = 2 * C;
  grid.grad = @(x) reshape (gridgrad (x), K, M, N);
  grid.adjoint = @(u) griddiv (reshape (u, 2, C, M, N));
  grid.norms = @(x) reshape (pixel_norm (grid.grad (x)), M, N);
  grid.step = 0.3;   % the fastest of the primal steps tried on this image
  eta = total_variation (grid, clean);
  fprintf ('\nLocal total variation (gridgrad, griddiv, %s): bound %.6g\n', opts.cone, eta);
  local = solve (noisy, noisy, grid, eta, cone, opts.iterations(1), opts.every, in_place);

  % Nonlocal differences to the pixels whose patches look most alike,
  % measured on the local result, where the noise no longer hides them.
  t0 = tic ();
  [nbr, w] = patch_neighbours (local, opts.neighbours, 5, 2, opts.sigma);
  fprintf ('\nNeighbours by patch similarity: %d per pixel in an 11 x 11 window, %.1f s\n', ...
           opts.neighbours, toc (t0));
  L = opts.neighbours * C;
  graph.grad = @(x) reshape (graphgrad (x, w, nbr), L, M, N);
  graph.adjoint = @(u) graphdiv (reshape (u, opts.neighbours, C, M, N), w, nbr);
  graph.norms = @(x) reshape (pixel_norm (graph.grad (x)), M, N);
  graph.step = 0.1;   % smaller: it starts from the local result, near its end
  eta = total_variation (graph, clean);
  fprintf ('Nonlocal total variation (graphgrad, graphdiv, %s): bound %.6g\n', opts.cone, eta);
  nonlocal = solve (noisy, local, graph, eta, cone, opts.iterations(2), opts.every, in_place);

  values = [psnr(noisy, clean), psnr(local, clean), psnr(nonlocal, clean)];
  fprintf ('\nPSNR: noisy %.2f dB, local TV %.2f dB (%+.2f dB), nonlocal TV %.2f dB (%+.2f dB)\n', ...
           values(1), values(2), values(2) - values(1), values(3), values(3) - values(1));

  gap = ones (M, 8, C);
  picture = [noisy, gap, local, gap, nonlocal, gap, clean];
  folder = fileparts (outfile);
  if ~isempty (folder) && ~exist (folder, 'dir')
    mkdir (folder);
  end
  imwrite (uint8 (round (255 * min (max (picture, 0), 1))), outfile);
  fprintf ('Wrote %s: noisy, local TV, nonlocal TV, clean\n', outfile);

  if nargout > 0
    results = struct ('noisy', noisy, 'local', local, 'nonlocal', nonlocal, 'psnr', values);
  end
end

% The primal-dual loop for
%   minimize 0.5*||x - z||^2 + i_H(zeta) + i_E(D x, zeta),
% H = {zeta : sum(zeta) <= eta}, E = {(u, zeta) : norm(u(:,p)) <= zeta(p)},
% from the starting image x. Primal variables (x, zeta); the dual variables
% of (D x, zeta) are kept divided by sigma, as (u, v), which saves the large
% arrays of two scalings per iteration. The steps satisfy
% tau*sigma*||D||^2 = 1, op.step setting tau relative to 1/||D||; zeta
% takes the step that a scaling of zeta by ||D|| would give it, so that
% both blocks of K = (D, I) have the same norm. IN_PLACE (Octave only) takes
% Octave's in-place operators for the dual step.
function x = solve (z, x, op, eta, cone, iterations, every, in_place)
  [M, N, ~] = size (z);
  norm2 = max (operator_norm2 (op, size (z)), 1);
  tau = op.step / sqrt (norm2);
  sigma = 1 / (tau * norm2);

  zeta = halfspace (op.norms (x), eta);
  xbar = x;
  zbar = zeta;
  u = zeros (size (op.grad (z)));
  v = zeros (M, N);
  % The data term's share of the primal step, the same at every iteration.
  tz = tau * z;
  % Octave makes a new array for u = u + g, and on arrays of this size the
  % fresh memory costs it about as much time as the rest of the loop; its
  % own in-place operators do not. They stand in a string, which MATLAB
  % never parses: MATLAB runs the plain form, which it updates in place
  % itself. Both forms give the same values.
  dual_step_in_place = 'u += op.grad (xbar); v += zbar; [pu, pv] = cone (u, v); u -= pu; v -= pv;';
  t0 = tic ();
  for it = 1:iterations
    % Dual step: the prox of the conjugate of i_E, by Moreau's identity:
    % w - sigma * P_E(w / sigma) for w = sigma * (u, v) + sigma * K(xbar, zbar).
    if in_place
      eval (dual_step_in_place);
    else
      u = u + op.grad (xbar);
      v = v + zbar;
      [pu, pv] = cone (u, v);
      u = u - pu;
      v = v - pv;
    end
    % Primal step: the prox of the data term, and of i_H.
    xold = x;
    zold = zeta;
    x = (x - (tau * sigma) * op.adjoint (u) + tz) / (1 + tau);
    zeta = halfspace (zeta - (tau * sigma * norm2) * v, eta);
    xbar = 2 * x - xold;
    zbar = 2 * zeta - zold;
    if mod (it, every) == 0 || it == iterations
      fprintf ('  iteration %4d  objective %.6e  constraint %.6e / %.6e  %6.1f s\n', ...
               it, 0.5 * sum ((x(:) - z(:)).^2), total_variation (op, x), eta, toc (t0));
    end
  end
end

% The sum over the pixels of the norm of D x at each pixel.
function value = total_variation (op, x)
  n = op.norms (x);
  value = sum (n(:));
end

% The projection onto {zeta : sum(zeta) <= eta}.
function zeta = halfspace (zeta, eta)
  excess = sum (zeta(:)) - eta;
  if excess > 0
    zeta = zeta - excess / numel (zeta);
  end
end

% The largest eigenvalue of D'D by power iteration: the step sizes need a
% bound on the norm of D.
function value = operator_norm2 (op, sizes)
  seed_random (2);
  x = randn (sizes);
  value = 0;
  for k = 1:30
    y = op.adjoint (op.grad (x));
    value = sqrt (sum (y(:).^2)) / sqrt (sum (x(:).^2));
    x = y / max (abs (y(:)));
  end
  value = 1.01 * value;
end

% For every pixel, the K pixels of the (2*radius+1)^2 window around it whose
% (2*half+1)^2 patches lie closest to its own in mean squared difference
% over all channels, as 0-based linear indices (K x M*N int32), and weights
% exp(-distance/h^2) that fall off with the patch distance.
function [nbr, w] = patch_neighbours (img, K, radius, half, h)
  [M, N, C] = size (img);
  P = M * N;
  box = ones (2 * half + 1, 1);
  [cols, rows] = meshgrid (1:N, 1:M);
  [dc, dr] = meshgrid (-radius:radius, -radius:radius);
  offsets = [dr(:).'; dc(:).'];
  offsets(:, ~any (offsets, 1)) = [];
  % Ties (flat regions, where every patch looks alike) go to the nearest
  % pixels, not to the first offsets scanned.
  tie = 1e-6 * sum (offsets.^2, 1);
  best = inf (K, P);
  index = zeros (K, P);
  chunk = 20;
  for first = 1:chunk:size (offsets, 2)
    part = first:min (first + chunk - 1, size (offsets, 2));
    d = zeros (numel (part), P);
    q = zeros (numel (part), P);
    for k = 1:numel (part)
      dr = offsets(1, part(k));
      dc = offsets(2, part(k));
      shifted = img(min (max ((1:M) + dr, 1), M), min (max ((1:N) + dc, 1), N), :);
      e = conv2 (box, box, sum ((img - shifted).^2, 3), 'same') / (numel (box)^2 * C);
      r2 = rows + dr;
      c2 = cols + dc;
      e(r2 < 1 | r2 > M | c2 < 1 | c2 > N) = Inf;
      d(k, :) = e(:).' + tie(part(k));
      q(k, :) = (min (max (r2(:), 1), M) + M * (min (max (c2(:), 1), N) - 1)).' - 1;
    end
    [sorted, order] = sort ([best; d], 1);
    candidates = [index; q];
    pick = order(1:K, :) + size (candidates, 1) * (0:P-1);
    best = sorted(1:K, :);
    index = candidates(pick);
  end
  nbr = int32 (index);
  w = exp (-best / h^2);
end

function value = psnr (x, reference)
  value = 10 * log10 (1 / mean ((x(:) - reference(:)).^2));
end

% The same noise in MATLAB and in Octave runs is not possible, but the
% same noise from run to run in each is.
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
%! out = [tempname() ".png"];
%! unwind_protect
%!   evalc ("r = demo_denoise (out, 'Size', 32, 'Iterations', [30 30], 'Every', 30);");
%!   assert (all (r.psnr(2:3) > r.psnr(1)));
%! unwind_protect_cleanup
%!   if (exist (out, "file"))
%!     delete (out);
%!   end
%! end_unwind_protect
