function rows = bench_toolbox (quick, mex_dir)
  % Every function of the toolbox called through Octave, side by side in one
  % run with the vectorized Octave code a user would write without it, at the
  % sizes callers use. The alternative's answer is checked against ours in
  % the same run, so every ratio compares equal answers. Beside each case:
  % the time of zeros() of the output sizes, and the time of a MEX function
  % that only creates outputs of those sizes (output_floor.c, built here
  % with mkoctfile): the floor that the host's making and returning of the
  % outputs sets for any call.
  %
  % The functions on the path are the native ones (.oct files); with
  % MEX_DIR, the folder of the MEX flavour for Octave, every case is also
  % timed through the MEX files of that folder (copied under the names
  % mex_<name>), so that the two interfaces are compared in the same run.
  %
  % bench_toolbox () prints a Markdown table, a row as each case is
  % measured, and returns the rows; then a second table of the
  % memory-bound functions at 2^22 pixels against zeros of their outputs; bench_toolbox (true) runs smaller sizes
  % (a check that every case runs, not a measurement). The blockclip
  % alternative sums its breakpoints in another order, so its answer is
  % held to 1e-7 of the largest entry, the others to 1e-9.

% SPDX-License-Identifier: BSD-3-Clause

  if (nargin < 1)
    quick = false;
  end
  if (nargin < 2)
    mex_dir = "";
  end
  if (quick)
    side = 64; pixels = 2^12; big = 32; slices3 = 2^10; slices256 = 2; clip = [100 200];
  else
    side = 1024; pixels = 2^20; big = 256; slices3 = 2^16; slices256 = 16; clip = [1000 2000];
  end
  floor_dir = tempname ();
  mkdir (floor_dir);
  here = fileparts (mfilename ("fullpath"));
  [status, output] = system (sprintf ("mkoctfile --mex -o %s %s", ...
                                      fullfile (floor_dir, "output_floor.mex"), fullfile (here, "output_floor.c")));
  if (status != 0)
    error ("bench_toolbox: cannot build output_floor.c: %s", output);
  end
  addpath (floor_dir);
  cleanup = onCleanup (@() remove_folder (floor_dir));
  global bench_prefix bench_with_mex;
  bench_prefix = "";
  bench_with_mex = ! isempty (mex_dir);
  if (bench_with_mex)
    files = dir (fullfile (mex_dir, "*.mex"));
    for k = 1:numel (files)
      copyfile (fullfile (mex_dir, files(k).name), fullfile (floor_dir, ["mex_" files(k).name]));
    end
  end

  rand ("seed", 1); randn ("seed", 1);
  rows = {};
  % The BLAS behind the loops of matrix products (one thread under make bench).
  printf ("BLAS of this Octave: %s\n\n", version ("-blas"));
  print_header ();

  % Euclidean cone, n = 4.
  n = 4;
  y = randn (n, pixels); s = 2 * randn (1, pixels);
  rows(end+1, :) = measure ("roundcone", sprintf ("n = %d, %d pixels", n, pixels), ...
    @() call2 (fn ("roundcone"), y, s), @() round_alternative (y, s), {[n pixels], [pixels 1]});
  rows(end+1, :) = measure ("ridgecone", sprintf ("n = %d, %d pixels", n, pixels), ...
    @() call2 (fn ("ridgecone"), y, s), @() round_alternative (y, s), {[n pixels], [pixels 1]});

  % l-infinity cone and max-function problems: n = 2, 8 and 64 (fewer pixels
  % at 64, the same number of values), the weighted forms at n = 8.
  for n = [2 8 64]
    P = pixels / max (1, n / 8);
    y = randn (n, P); t = randn (1, P); offsets = 0.1 * randn (n, P);
    case_name = sprintf ("n = %d, %d pixels", n, P);
    rows(end+1, :) = measure ("supcone", case_name, ...
      @() call2 (fn ("supcone"), y, t), @() sup_alternative (y, t), {[n P], [P 1]});
    rows(end+1, :) = measure ("crestpull", case_name, ...
      @() {fn("crestpull")(t, y)}, @() {crest_alternative(t, y, [])}, {[1 P]});
    rows(end+1, :) = measure ("peakcone", case_name, ...
      @() call2 (fn ("peakcone"), y, t, offsets), @() peak_alternative (y, t, offsets), {[n P], [P 1]});
  end
  n = 8;
  y = randn (n, pixels); t = randn (1, pixels); w = 0.5 + 1.5 * rand (n, pixels);
  rows(end+1, :) = measure ("supcone", sprintf ("weighted, n = %d, %d pixels", n, pixels), ...
    @() call2 (fn ("supcone"), y, t, w), @() sup_weighted_alternative (y, t, w), {[n pixels], [pixels 1]});
  rows(end+1, :) = measure ("crestpull", sprintf ("weighted, n = %d, %d pixels", n, pixels), ...
    @() {fn("crestpull")(t, y, w)}, @() {crest_alternative(t, y, w)}, {[1 pixels]});

  % Grid differences on an image of three channels. The alternative keeps its
  % two bands as M x N x C arrays, as a user's code would; its answer is put
  % into the toolbox's layout only for the check, outside the timing.
  C = 3;
  x = randn (side, side, C);
  case_name = sprintf ("%d x %d x %d", side, side, C);
  rows(end+1, :) = measure ("gridgrad", case_name, @() {fn("gridgrad")(x)}, ...
    @() grid_alternative (x), {[2 C side side]}, @(a) {permute(cat(4, a{1}, a{2}), [4 3 1 2])});
  g = randn (2, C, side, side);
  [p, q] = deal (permute (g(1,:,:,:), [3 4 2 1]), permute (g(2,:,:,:), [3 4 2 1]));
  rows(end+1, :) = measure ("griddiv", case_name, @() {fn("griddiv")(g)}, ...
    @() {div_alternative(p, q)}, {[side side C]});

  % Graph differences: K = 8 neighbours per pixel in the 11 x 11 window
  % around it, as a patch search finds them. The alternative is a sparse
  % matrix D of K*P rows, built once outside the timing as a solver would,
  % applied to the P x C image and its transpose applied to the field.
  gside = side / 2; K = 8; P = gside^2;
  [nbr, wts] = window_graph (gside, K);
  D = graph_matrix (nbr, wts, K, P);
  x = randn (gside, gside, C);
  case_name = sprintf ("%d x %d x %d, K = %d", gside, gside, C, K);
  rows(end+1, :) = measure ("graphgrad", case_name, @() {fn("graphgrad")(x, wts, nbr)}, ...
    @() {D * reshape(x, P, C)}, {[K C gside gside]}, ...
    @(a) {reshape(permute(reshape(a{1}, K, P, C), [1 3 2]), K, C, gside, gside)});
  yfield = randn (K, C, gside, gside);
  Y = reshape (permute (reshape (yfield, K, C, P), [1 3 2]), K * P, C);
  rows(end+1, :) = measure ("graphdiv", case_name, @() {fn("graphdiv")(yfield, wts, nbr)}, ...
    @() {D' * Y}, {[gside gside C]}, @(a) {reshape(a{1}, gside, gside, C)});

  % The irregular graph of a patch search that keeps only the good matches:
  % between 0 and 16 neighbours of the 11 x 11 window per pixel (about 8),
  % each list padded to K = 23 with the pixel itself at weight 0, which
  % graphdiv must read (skipping them would change its bits); D holds the
  % real edges only, its transpose formed once outside the timing (as a
  % solver keeps it: D' * Y forms it again at every call, 1.8x the time
  % here), and the field is handed to it in D's own rows.
  iside = side / 4; K = 23; P = iside^2;
  [nbr, wts, kept] = irregular_graph (iside, K, 16);
  pixel = repmat (1:P, K, 1);
  Dt = edge_matrix (nbr(kept), wts(kept), pixel(kept), P)';
  for Ci = [3 1]
    yfield = randn (K, Ci, iside, iside);
    Y = reshape (permute (reshape (yfield, K, Ci, P), [1 3 2]), K * P, Ci);
    Y = Y(kept(:), :);
    rows(end+1, :) = measure ("graphdiv", sprintf ("irregular %d x %d x %d, K = %d, %d edges", iside, iside, Ci, K, nnz (kept)), ...
      @() {fn("graphdiv")(yfield, wts, nbr)}, @() {Dt * Y}, {[iside iside Ci]}, ...
      @(a) {reshape(a{1}, iside, iside, Ci)});
  end

  % Factor products: 3 x 3 and 8 x 8 slices (a loop of U*diag(s)*V', and the
  % best vectorized form, a broadcast sum of the k dyads), 64 x 64 and
  % 256 x 256 slices (a loop of BLAS products; the BLAS is named below).
  cases = {3, slices3; 8, slices3 / 4};
  for c = 1:size (cases, 1)
    [k, slices] = cases{c, :};
    U = randn (k, k, slices); sv = rand (k, slices); V = randn (k, k, slices);
    case_name = sprintf ("%d slices of %d x %d", slices, k, k);
    rows(end+1, :) = measure ("dyadsum", [case_name ", loop"], @() {fn("dyadsum")(U, sv, V)}, ...
      @() {dyad_loop(U, sv, V)}, {[k k slices]});
    rows(end+1, :) = measure ("dyadsum", [case_name ", broadcast"], @() {fn("dyadsum")(U, sv, V)}, ...
      @() {dyad_broadcast(U, sv, V)}, {[k k slices]});
  end
  cases = {big / 4, 4 * slices256; big, slices256};
  for c = 1:size (cases, 1)
    [k, slices] = cases{c, :};
    U = randn (k, k, slices); sv = rand (k, slices); V = randn (k, k, slices);
    rows(end+1, :) = measure ("dyadsum", sprintf ("%d slices of %d x %d, loop", slices, k, k), ...
      @() {fn("dyadsum")(U, sv, V)}, @() {dyad_loop(U, sv, V)}, {[k k slices]});
  end

  % Mixed-norm ball, unit weights, radius 10% and 50% of the matrix's norm.
  for m = clip
    xm = randn (m, m); wm = ones (m, 1);
    norm1inf = sum (wm .* max (abs (xm), [], 2));
    for fraction = [0.1 0.5]
      eta = fraction * norm1inf;
      rows(end+1, :) = measure ("blockclip", sprintf ("%d x %d, radius %d%%", m, m, 100 * fraction), ...
        @() {fn("blockclip")(xm, eta, wm)}, @() {clip_alternative(xm, eta, wm)}, {[m m]}, [], 1e-7);
    end
  end

  % The memory-bound functions at 2^22 pixels (outputs of 128 to 256 MiB,
  % fresh memory at every call) against zeros of their outputs: how close
  % the native call comes to what making its outputs costs.
  if (quick)
    hside = 64; hpixels = 2^12;
  else
    hside = 2048; hpixels = 2^22;
  end
  printf ("\n| function | case | ours (ms) | zeros (ms) | ours / zeros | output-only MEX (ms) | ours / output-only |\n");
  printf ("|---|---|---:|---:|---:|---:|---:|\n");
  n = 4;
  y = randn (n, hpixels); s = 2 * randn (1, hpixels);
  case_name = sprintf ("n = %d, %d pixels", n, hpixels);
  measure_zeros ("roundcone", case_name, @() call2 (fn ("roundcone"), y, s), {[n hpixels], [hpixels 1]});
  measure_zeros ("ridgecone", case_name, @() call2 (fn ("ridgecone"), y, s), {[n hpixels], [hpixels 1]});
  clear y s;
  x = randn (hside, hside, C);
  measure_zeros ("gridgrad", sprintf ("%d x %d x %d", hside, hside, C), @() {fn("gridgrad")(x)}, ...
                 {[2 C hside hside]});
  K = 8;
  [nbr, wts] = window_graph (hside, K);
  x = randn (hside, hside);
  measure_zeros ("graphgrad", sprintf ("%d x %d x 1, K = %d", hside, hside, K), ...
                 @() {fn("graphgrad")(x, wts, nbr)}, {[K 1 hside hside]});
  clear x nbr wts;

  printf ("\n");
end

% One row of the table against zeros: our call, zeros of its outputs and the
% output-only MEX of the same sizes, medians of repeated calls.
function measure_zeros (name, case_name, ours, output_sizes)
  t_ours = median_time (ours);
  t_zeros = median_time (@() make_zeros (output_sizes));
  t_floor = median_time (@() make_outputs (output_sizes));
  printf ("| %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f |\n", name, case_name, 1e3 * t_ours, 1e3 * t_zeros, ...
          t_ours / t_zeros, 1e3 * t_floor, t_ours / t_floor);
  fflush (stdout);
end

% ---------------------------------------------------------------------------
% Timing and the table.

function row = measure (name, case_name, ours, alternative, output_sizes, to_layout, tolerance)
  if (nargin < 6 || isempty (to_layout))
    to_layout = @(a) a;
  end
  if (nargin < 7)
    tolerance = 1e-9;
  end
  a = ours ();
  b = to_layout (alternative ());
  difference = 0;
  for i = 1:numel (a)
    scale = max (1, max (abs (a{i}(:))));
    difference = max (difference, max (abs (a{i}(:) - b{i}(:))) / scale);
  end
  if (! (difference <= tolerance))
    error ("bench_toolbox: %s (%s): the alternative differs from ours by %g", name, case_name, difference);
  end
  clear a b;
  global bench_prefix bench_with_mex;
  t_mex = NaN;
  if (bench_with_mex)
    bench_prefix = "mex_";
    unwind_protect
      t_mex = median_time (ours);
    unwind_protect_cleanup
      bench_prefix = "";
    end_unwind_protect
  end
  t_ours = median_time (ours);
  t_alternative = median_time (alternative);
  t_zeros = median_time (@() make_zeros (output_sizes));
  t_floor = median_time (@() make_outputs (output_sizes));
  row = {name, case_name, t_ours, t_alternative, t_zeros, t_floor, difference, t_mex};
  print_row (row);
end

% The function of that name in the flavour being timed.
function f = fn (name)
  global bench_prefix;
  f = str2func ([bench_prefix name]);
end

% The median of repeated calls: at least 3, more until about half a second.
function t = median_time (f)
  f ();  % warm-up
  times = [];
  total = 0;
  while (numel (times) < 3 || (total < 0.5 && numel (times) < 25))
    start = tic ();
    r = f ();
    times(end+1) = toc (start);
    total += times(end);
    clear r;
  end
  t = median (times);
end

function remove_folder (folder)
  rmpath (folder);
  confirm_recursive_rmdir (false, "local");
  rmdir (folder, "s");
end

function out = make_outputs (sizes)
  out = cell (1, numel (sizes));
  [out{:}] = output_floor (sizes{:});
end

function out = make_zeros (sizes)
  out = cell (1, numel (sizes));
  for i = 1:numel (sizes)
    out{i} = zeros (sizes{i});
  end
end

function print_header ()
  printf ("\n| function | case | ours (ms) | alternative (ms) | alternative / ours | zeros (ms) | ours / zeros | output-only MEX (ms) | ours / output-only | MEX flavour (ms) | MEX flavour / ours | largest difference |\n");
  printf ("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
end

function print_row (row)
  [name, case_name, t_ours, t_alternative, t_zeros, t_floor, difference, t_mex] = row{:};
  printf ("| %s | %s | %.2f | %.2f | %.1f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.1e |\n", name, case_name, ...
          1e3 * t_ours, 1e3 * t_alternative, t_alternative / t_ours, 1e3 * t_zeros, ...
          t_ours / t_zeros, 1e3 * t_floor, t_ours / t_floor, 1e3 * t_mex, t_mex / t_ours, difference);
  fflush (stdout);
end

function out = call2 (f, varargin)
  [a, b] = f (varargin{:});
  out = {a, b};
end

% ---------------------------------------------------------------------------
% The vectorized alternatives.

function out = round_alternative (y, s)
  nu = sqrt (sum (y .^ 2, 1));
  inside = s >= nu;
  t = max ((s + nu) / 2, 0);
  t(inside) = s(inside);
  d = nu;
  d(inside) = s(inside);
  f = t ./ d;
  f(d == 0) = 0;
  out = {y .* f, t(:)};
end

% The level from the sorted magnitudes: after j values are taken, the
% candidate is (t + the j largest) / (j + 1); the first j whose candidate
% lies above the next value (and not above the last one taken) gives the
% level, and with none the candidate of all n values does.
function out = sup_alternative (y, t)
  [n, P] = size (y);
  a = sort (abs (y), 1, "descend");
  candidates = (t + cumsum (a, 1)) ./ (2:n+1)';
  accepted = [candidates(1:n-1, :) > a(2:n, :) & a(1:n-1, :) >= candidates(1:n-1, :); true(1, P)];
  [~, j] = max (accepted, [], 1);
  tau = candidates(sub2ind ([n P], j, 1:P));
  tau(t > a(1, :)) = t(t > a(1, :));
  tau = max (tau, 0);
  out = {sign(y) .* min(abs (y), tau), tau(:)};
end

function out = sup_weighted_alternative (y, t, w)
  [n, P] = size (y);
  [keys, order] = sort (abs (y) .* w, 1, "descend");
  v = w(order + n * (0:P-1));
  b = 1 ./ (v .* v);
  candidates = (t + cumsum (keys .* b, 1)) ./ (1 + cumsum (b, 1));
  accepted = [candidates(1:n-1, :) > keys(2:n, :); true(1, P)];
  [~, j] = max (accepted, [], 1);
  tau = candidates(sub2ind ([n P], j, 1:P));
  tau(t > keys(1, :)) = t(t > keys(1, :));
  tau = max (tau, 0);
  out = {sign(y) .* min(abs (y), tau ./ w), tau(:)};
end

function tau = crest_alternative (t, y, w)
  [n, P] = size (y);
  if (isempty (w))
    v = sort (y, 1, "descend");
    candidates = (t + cumsum (v, 1)) ./ (2:n+1)';
  else
    [v, order] = sort (y, 1, "descend");
    b = w(order + n * (0:P-1)) .^ 2;
    candidates = (t + cumsum (v .* b, 1)) ./ (1 + cumsum (b, 1));
  end
  accepted = [candidates(1:n-1, :) > v(2:n, :); true(1, P)];
  [~, j] = max (accepted, [], 1);
  tau = candidates(sub2ind ([n P], j, 1:P));
  tau(t > v(1, :)) = t(t > v(1, :));
end

function out = peak_alternative (y, t, w)
  tau = crest_alternative (t, y, []);
  out = {min(y, tau - w), tau(:)};
end

function out = grid_alternative (x)
  [M, N, C] = size (x);
  right = zeros (M, N, C);
  right(:, 1:N-1, :) = diff (x, 1, 2);
  below = zeros (M, N, C);
  below(1:M-1, :, :) = diff (x, 1, 1);
  out = {right, below};
end

function x = div_alternative (p, q)
  [M, N, C] = size (p);
  p(:, N, :) = 0;
  q(M, :, :) = 0;
  x = -p - q;
  x(:, 2:N, :) += p(:, 1:N-1, :);
  x(2:M, :, :) += q(1:M-1, :, :);
end

function [nbr, w] = window_graph (side, K)
  P = side^2;
  [i, j] = ndgrid (0:side-1, 0:side-1);
  di = randi ([-5 5], K, P);
  dj = randi ([-5 5], K, P);
  ni = min (max (i(:)' + di, 0), side - 1);
  nj = min (max (j(:)' + dj, 0), side - 1);
  nbr = int32 (ni + side * nj);
  w = rand (K, P);
end

% Row k + K*p (0-based) of D holds w(k, p) at pixel p and -w(k, p) at its
% neighbour; the two add up when the neighbour is the pixel itself.
function D = graph_matrix (nbr, w, K, P)
  rows = (1:K*P)';
  pixel = repmat (1:P, K, 1);
  D = sparse ([rows; rows], [pixel(:); double(nbr(:)) + 1], [w(:); -w(:)], K * P, P);
end

% One row per listed edge: w at the pixel (1-based) and -w at its neighbour.
function D = edge_matrix (nbr, w, pixel, P)
  rows = (1:numel (nbr))';
  D = sparse ([rows; rows], [pixel(:); double(nbr(:)) + 1], [w(:); -w(:)], numel (nbr), P);
end

% Every pixel keeps between 0 and `most` neighbours of its 11 x 11 window
% (the first entries of its list, `kept`); the rest of its K entries name
% the pixel itself, at weight 0.
function [nbr, w, kept] = irregular_graph (side, K, most)
  P = side^2;
  [nbr, w] = window_graph (side, K);
  kept = (0:K-1)' < randi ([0 most], 1, P);
  self = repmat (int32 (0:P-1), K, 1);
  nbr(! kept) = self(! kept);
  w(! kept) = 0;
end

function Y = dyad_loop (U, s, V)
  [M, k, P] = size (U);
  N = size (V, 1);
  Y = zeros (M, N, P);
  for i = 1:P
    Y(:, :, i) = U(:, :, i) * diag (s(:, i)) * V(:, :, i)';
  end
end

function Y = dyad_broadcast (U, s, V)
  [M, k, P] = size (U);
  N = size (V, 1);
  Y = zeros (M, N, P);
  for j = 1:k
    Y += reshape (U(:, j, :), M, 1, P) .* reshape (s(j, :), 1, 1, P) .* reshape (V(:, j, :), 1, N, P);
  end
end

% The exact projection by sorting: every row's breakpoints (the l1 mass
% above each of its sorted magnitudes) sorted together; the mixed norm of
% the clipped matrix is piecewise linear in the common mass v, with the
% slope changing at each breakpoint; v* is found on the segment where it
% crosses eta, and every row is clipped at its level for v*.
function y = clip_alternative (x, eta, w)
  [M, N] = size (x);
  m = max (abs (x), [], 2);
  S = sum (w .* m);
  if (eta >= S)
    y = x;
    return;
  end
  a = [sort(abs (x), 2, "descend"), zeros(M, 1)];
  sums = [zeros(M, 1), cumsum(a(:, 1:N), 2)];
  counts = 0:N;
  breakpoints = sums - counts .* a;               % M x (N+1), v_g(0) = 0
  % The slope changes by w/t - w/(t+1) when a row passes its breakpoint t
  % (t >= 1), and by w/N when it passes its last one.
  change = [zeros(M, 1), w ./ (1:N) - w ./ (2:N+1)];
  change(:, N+1) = w / N;
  active = m > 0;
  [values, order] = sort (reshape (breakpoints(active, :), [], 1));
  change = reshape (change(active, :), [], 1)(order);
  slope = -sum (w(active)) + cumsum (change);      % slope after each breakpoint
  phi = S + [0; cumsum(diff (values) .* slope(1:end-1))];
  last = find (phi > eta, 1, "last");
  v = values(last) + (eta - phi(last)) / slope(last);
  c = sum (breakpoints < v, 2);                    % entries above the level
  top = sums(sub2ind (size (sums), (1:M)', min (c, N) + 1));
  mu = max ((top - v) ./ max (c, 1), 0);
  mu(c > N | ! active) = 0;
  y = sign (x) .* min (abs (x), mu);
  y(! active, :) = x(! active, :);
end
