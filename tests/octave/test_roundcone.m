% Octave calling the built roundcone: worked examples, shapes, messages, and
% the optimality conditions of the projection on random inputs.

% SPDX-License-Identifier: BSD-3-Clause

%!test
%! [x, t] = roundcone ([3; 4], 0);
%! assert (t, 2.5);
%! assert (x, [1.5; 2]);

%!test
%! cases = {  % y, s, expected x, expected t
%!   [3; 4], 10, [3; 4], 10;
%!   [3; 4], -5, [0; 0], 0;
%!   [3; 4], -6, [0; 0], 0;
%!   [0; 0], 0, [0; 0], 0;
%!   [0; 0], -1, [0; 0], 0;
%!   3, 1, 2, 2;
%!   [3; 4], Inf, [3; 4], Inf;
%!   [3; 4], -Inf, [0; 0], 0;
%!   [3; 4], NaN, [NaN; NaN], NaN;
%!   [3; NaN], 1, [NaN; NaN], NaN;
%!   [3; -Inf], 1, [1.5; -Inf], Inf;
%!   [1e200; 1e200], 0, [5e199; 5e199], sqrt(2) * 5e199;
%!   [1e-200; 1e-200], 0, [5e-201; 5e-201], sqrt(2) * 5e-201};
%! for k = 1:rows (cases)
%!   [x, t] = roundcone (cases{k, 1}, cases{k, 2});
%!   assert (x, cases{k, 3});
%!   assert (t, cases{k, 4}, 4 * eps (cases{k, 4}));
%! end

%!test
%! [x, t] = roundcone ([3 0 1; 4 0 0], [0 -1 2]);
%! assert (x, [1.5 0 1; 2 0 0]);
%! assert (t, [2.5; 0; 2]);

%!test
%! y = rand (5, 4);
%! [x1, t1] = roundcone (y, rand (4, 1));
%! assert (size (x1), [5 4]);
%! assert (size (t1), [4 1]);
%! [x, t] = roundcone (rand (3, 4, 2), rand (8, 1));
%! assert (size (x), [3 4 2]);
%! assert (size (t), [4 2]);
%! [x, t] = roundcone (zeros (0, 3), [2 -1 0]);
%! assert (size (x), [0 3]);
%! assert (t, [2; 0; 0]);
%! [x, t] = roundcone (zeros (3, 0), []);
%! assert (size (x), [3 0]);
%! assert (isempty (t));

%!test
%! % Projection onto the cone K = {(x, t) : norm (x) <= t}: (x, t) lies in K,
%! % the residual (y - x, s - t) lies in the polar cone and is orthogonal to it.
%! rand ("seed", 1); randn ("seed", 1);
%! for n = [1 2 3 8 31]
%!   P = 500;
%!   y = randn (n, P) .* 10 .^ (2 * rand (1, P) - 1);
%!   s = randn (1, P) .* 10 .^ (2 * rand (1, P) - 1) .* sqrt (n);
%!   [x, t] = roundcone (y, s);
%!   t = t.';
%!   scale = max (1, sqrt (sum (y .^ 2, 1) + s .^ 2));
%!   tol = 1e-12 * scale;
%!   assert (all (sqrt (sum (x .^ 2, 1)) <= t + tol));
%!   ru = y - x;
%!   rv = s - t;
%!   assert (all (sqrt (sum (ru .^ 2, 1)) <= -rv + tol));
%!   assert (all (abs (sum (x .* ru, 1) + t .* rv) <= tol .* scale));
%! end

%!error <This function takes 2 inputs> [x, t] = roundcone ([3; 4])
%!error <This function takes 2 inputs> [x, t] = roundcone (1i, 2, 3)
%!error <This function gives 2 output> x = roundcone ([3; 4], 0)
%!error <This function gives 2 output> roundcone ([3; 4], 0)
%!error <Complex values not supported> [x, t] = roundcone ([3; 4i], 0)
%!error <The template type does not match the matrix typed> [x, t] = roundcone (single ([3; 4]), 0)
%!error <The template type does not match the matrix typed> [x, t] = roundcone ([3; 4], int32 (0))
%!error <The template type does not match the matrix typed> [x, t] = roundcone ([3; 4], true)
%!error <The array cannot have more than 4 dimensions> [x, t] = roundcone (ones (1, 1, 1, 1, 2), [1 1])
%!error <Sparse arrays are not supported> [x, t] = roundcone (sparse ([3; 4]), 0)
%!error <The inputs are not compatible> [x, t] = roundcone (ones (5, 4), ones (5, 1))
