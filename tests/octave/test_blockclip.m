% Octave calling the built blockclip: the worked examples, shapes, NaN and
% infinities, messages, and random matrices against the conditions of the
% projection and a bisection on the common mass.

% SPDX-License-Identifier: BSD-3-Clause

%!function y = bisection_projection (x, eta, w)
%!  % The common mass v by bisection, each row's level for a mass by an inner
%!  % bisection, then the clip.
%!  a = abs (x);
%!  lo = 0; hi = max (sum (a, 2));
%!  for it = 1:60
%!    v = (lo + hi) / 2;
%!    if (w(:).' * row_levels (a, v) > eta)
%!      lo = v;
%!    else
%!      hi = v;
%!    end
%!  end
%!  mu = row_levels (a, (lo + hi) / 2);
%!  y = max (-mu, min (mu, x));
%!endfunction

%!function mu = row_levels (a, v)
%!  lo = zeros (rows (a), 1); hi = max (a, [], 2);
%!  for it = 1:60
%!    mid = (lo + hi) / 2;
%!    above = sum (max (a - mid, 0), 2) > v;
%!    lo(above) = mid(above);
%!    hi(! above) = mid(! above);
%!  end
%!  mu = (lo + hi) / 2;
%!endfunction

%!assert (blockclip ([3 -1 2], 2.5, 1), [2.5 -1 2])
%!assert (blockclip ([4 -2; 1 1], 3, [1 2]), [2.5 -2; 0.25 0.25])
%!assert (blockclip ([4 -2; 1 1], 1, [1; 2]), [1 -1; 0 0])

%!test
%! % A call that assigns no result still gets it.
%! blockclip ([3 -1 2], 2.5, 1);
%! assert (ans, [2.5 -1 2]);

%!test
%! % Inside the ball, eta equal to the norm included: y is x.
%! x = [0.1 -3 0 2; 0.3 0 -7.5 1e-300; 0 0 0 0];
%! w = [0.5; 2; 7];
%! S = 0.5 * 3 + 2 * 7.5;
%! assert (blockclip (x, S, w), x);
%! assert (blockclip (x, 2 * S, w), x);
%! assert (blockclip (x, Inf, w), x);

%!test
%! % Signs at level 0, zero rows, and a shared maximum.
%! y = blockclip ([4 -2 0; -1 -1 -0], 1, [1 2]);
%! assert (y(2, :), [0 0 0]);
%! assert (signbit (y(2, :)), [true true true]);
%! y = blockclip ([0 0; 5 -1; 0 0], 2, [1e6 1 3]);
%! assert (y, [0 0; 2 -1; 0 0]);
%! assert (blockclip ([2 -2 2 1], 1.5, 1), [1.5 -1.5 1.5 1], 1e-15);

%!test
%! % Shapes: an M x P x Q input gives M x (P*Q); only eta(1) and w(1:M) are read.
%! x = reshape (sin (1:24) .* mod (0:23, 5), 2, 3, 4);
%! y = blockclip (x, 1.5, [1 0.5]);
%! assert (size (y), [2 12]);
%! assert (y, blockclip (reshape (x, 2, 12), [1.5 -7 NaN], [1 0.5 NaN -1]));
%! assert (size (blockclip (zeros (0, 5), 1, [])), [0 5]);
%! assert (size (blockclip (zeros (3, 0), 1, [1 1 1])), [3 0]);
%! assert (size (blockclip (zeros (2, 3, 0), 1, [1 1])), [2 0]);

%!test
%! % The whole double range: huge entries, a zero radius, zero weights.
%! assert (blockclip ([1e308 1e308 1e308], 1, 1), [1 1 1]);
%! y = blockclip ([2.76 0.61 realmax], 1.18, 1.44);
%! assert (y, [1.18/1.44 0.61 1.18/1.44], 4 * eps);
%! x = randn (5, 7);
%! y = blockclip (x, 0, ones (5, 1));
%! assert (all (y(:) == 0));
%! assert (signbit (y), signbit (x));
%! assert (blockclip ([4 -2; 1 1], 0, [0 -0]), [4 -2; 1 1]);

%!test
%! % Random matrices: on the boundary, the same mass v given up by every row
%! % that is not zeroed, zeroed rows of l1 norm at most v, entries at or
%! % below their level untouched, and the result of the bisection.
%! rand ("seed", 3); randn ("seed", 3);
%! for sz = [1 1; 1 7; 7 1; 4 5; 20 12; 40 6].'
%!   M = sz(1); N = sz(2);
%!   for kind = 1:3
%!     x = randn (M, N);
%!     if (kind == 2)
%!       x = round (3 * x);
%!     end
%!     w = ones (M, 1);
%!     if (kind == 3)
%!       w = 0.1 + 4 * rand (M, 1);
%!     end
%!     S = w.' * max (abs (x), [], 2);
%!     if (S == 0)
%!       continue;
%!     end
%!     for f = [1e-3 0.1 0.5 0.9 1 - 1e-9]
%!       eta = f * S;
%!       y = blockclip (x, eta, w);
%!       mu = max (abs (y), [], 2);
%!       assert (w.' * mu, eta, 1e-10 * S);
%!       keep = abs (x) <= mu;
%!       assert (y(keep), x(keep));
%!       clip = sign (x) .* mu;
%!       assert (y(! keep), clip(! keep));
%!       mass = sum (abs (x), 2) - sum (abs (y), 2);
%!       scale = max (sum (abs (x), 2));
%!       on = mu > 0;
%!       v = mass(find (on, 1));
%!       assert (mass(on), v * ones (nnz (on), 1), 1e-10 * scale);
%!       assert (all (sum (abs (x(! on, :)), 2) <= v + 1e-10 * scale));
%!       assert (y, bisection_projection (x, eta, w), 1e-9 * max (abs (x(:))));
%!       if (kind != 3)
%!         % Equal weights: the Euclidean projection onto a norm ball, so the
%!         % residual r = x - y meets <r, y> = eta * max_k norm (r(k,:), 1).
%!         r = x - y;
%!         assert (r(:).' * y(:), eta * max (sum (abs (r), 2)), 1e-10 * S * scale);
%!       end
%!     end
%!   end
%! end

%!error <This function takes 3 inputs> blockclip ([1 2], 1)
%!error <This function takes 3 inputs> blockclip ([1 2], 1, 1, 1)
%!error <This function gives 1 output> [a, b] = blockclip ([1 2], 1, 1)
%!error <Complex values not supported> blockclip ([1 2i], 1, 1)
%!error <The template type does not match the matrix typed> blockclip (int32 ([1 2]), 1, 1)
%!error <The template type does not match the matrix typed> blockclip ([1 2], single (1), 1)
%!error <The template type does not match the matrix typed> blockclip ([1 2], 1, true)
%!error <Sparse arrays are not supported> blockclip (sparse ([1 2]), 1, 1)
%!error <The radius must have at least one element> blockclip ([1 2], [], 1)
%!error <The radius must be a nonnegative number> blockclip ([1 2], -1, 1)
%!error <The radius must be a nonnegative number> blockclip ([1 2], NaN, 1)
%!error <The weights must have at least one element per row> blockclip ([1 2; 3 4], 1, 1)
%!error <The weights must be finite numbers> blockclip ([3 1; 2 1], 1, [NaN 1])
%!error <The weights must be finite numbers> blockclip ([3 1; 2 1], 1, [1 Inf])
%!error <The weights must be nonnegative numbers> blockclip ([3 1; 2 1], 1, [1 -1])
%!error <The matrix entries must be finite numbers> blockclip ([3 NaN -1 2], 2.5, 1)
%!error <The matrix entries must be finite numbers> blockclip ([Inf -1 5; 2 1 -7], 1, [1 3])
%!error <The array is too large: the column count must be below 2\^31> blockclip (zeros (0, 70000, 70000), 1, [])

%!test
%! % Octave keeps running after an error.
%! try
%!   blockclip ([1 2], -1, 1);
%! catch
%! end
%! assert (blockclip ([3 -1 2], 2.5, 1), [2.5 -1 2]);
