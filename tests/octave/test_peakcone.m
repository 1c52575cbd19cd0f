% Octave calling the built peakcone: worked examples, shapes, messages, and
% random inputs against a sort-based computation of the level.

% SPDX-License-Identifier: BSD-3-Clause

%!function tau = sorted_level (t, y)
%!  n = numel (y);
%!  a = sort (y, "descend");
%!  tau = t;
%!  if (n == 0 || t > a(1))
%!    return;
%!  end
%!  s = t;
%!  for i = 2:n
%!    s = s + a(i-1);
%!    d = s / i;
%!    if (d > a(i))
%!      tau = d;
%!      return;
%!    end
%!  end
%!  tau = (s + a(n)) / (n + 1);
%!endfunction

%!test  % every order of a pixel's components gives the same level
%! y = [1; -1; 2; 0; -0; 0.3];
%! P = perms (1:6).';
%! [x, tau] = peakcone (y(P), -0.5 * ones (1, columns (P)), zeros (size (P)));
%! assert (all (tau == tau(1)));
%! [x, tau] = peakcone ([realmax; realmax], 0, [0; 0]);
%! assert (tau, 2 / 3 * realmax, -4 * eps);

%!test
%! [x, tau] = peakcone ([3; 1; -2], 0, [1; -1; 0]);
%! assert (tau, 1.5);
%! assert (x, [0.5; 1; -2]);

%!test
%! cases = {  % y, t, w, expected x, expected tau
%!   [3; 1; -2], 0, [0; 0; 0], [1.5; 1; -2], 1.5;
%!   [3; 1; -2], 5, [1; 3; 8], [3; 1; -3], 5;
%!   [-5; -6], -10, [0; 0], [-7; -7], -7;
%!   [1; 2], NaN, [0; 0], [1; 2], NaN;
%!   [3; 1], 0, [NaN; 0], [3; 1], 1.5;
%!   [3; 1], 0, [Inf; -Inf], [-Inf; 1], 1.5};
%! for k = 1:rows (cases)
%!   [x, tau] = peakcone (cases{k, 1}, cases{k, 2}, cases{k, 3});
%!   assert (x, cases{k, 4});
%!   assert (tau, cases{k, 5});
%! end

%!test
%! % The level is crestpull's, the clip is min (y, tau - w), and x + w <= tau.
%! rand ("seed", 4); randn ("seed", 4);
%! for n = [1 2 3 5 8 32]
%!   P = 300;
%!   y = randn (n, P) .* 10 .^ (2 * rand (1, P) - 1);
%!   t = randn (1, P) .* sum (abs (y), 1);
%!   w = randn (n, P);
%!   w(rand (n, P) < 0.3) = 0;
%!   [x, tau] = peakcone (y, t, w);
%!   assert (tau, crestpull (t, y).');
%!   for p = 1:P
%!     assert (tau(p), sorted_level (t(p), y(:, p)));
%!   end
%!   assert (x, min (y, tau.' - w));
%!   assert (all (all (x + w <= tau.' + 1e-15 * (abs (tau.') + abs (w)))));
%! end

%!test
%! [x, tau] = peakcone (rand (2, 3, 4), rand (3, 4), rand (2, 3, 4));
%! assert (size (x), [2 3 4]);
%! assert (size (tau), [3 4]);
%! [x, tau] = peakcone (rand (4, 10), rand (1, 10), rand (2, 20));
%! assert (size (tau), [10 1]);
%! [x, tau] = peakcone (zeros (3, 0, 2), [], []);
%! assert (size (x), [3 0 2]);
%! assert (size (tau), [0 2]);
%! [x, tau] = peakcone (zeros (0, 4), [1 -2; 3 -0], zeros (0, 4));
%! assert (size (x), [0 4]);
%! assert (tau, [1; 3; -2; -0]);

%!test
%! % Offsets with a first size below n: pixel p reads w(p:p+1).
%! y = [3 2 0.5; 1 -2 4];
%! w = [1 2 1 0 2 1];
%! [x, tau] = peakcone (y, [0 1 -1], w);
%! for p = 1:3
%!   assert (x(:, p), min (y(:, p), tau(p) - w(p:p+1).'));
%! end

%!error <This function takes 3 inputs> [x, tau] = peakcone ([3; 1], 0)
%!error <This function takes 3 inputs> [x, tau] = peakcone (1i, 0, 0, 0)
%!error <This function gives 2 output> x = peakcone ([3; 1], 0, [0; 0])
%!error <This function gives 2 output> peakcone ([3; 1], 0, [0; 0])
%!error <Complex values not supported> [x, tau] = peakcone ([3; 1i], 0, [0; 0])
%!error <The template type does not match the matrix typed> [x, tau] = peakcone ([3; 1], 0, int32 ([0; 0]))
%!error <The template type does not match the matrix typed> [x, tau] = peakcone ([3; 1], [0 0], true (2, 1))
%!error <The array cannot have more than 4 dimensions> [x, tau] = peakcone ([3; 1], 0, ones (1, 1, 1, 1, 2))
%!error <Sparse arrays are not supported> [x, tau] = peakcone ([3; 1], sparse (0), [0; 0])
%!error <The inputs are not compatible> [x, tau] = peakcone (ones (4, 10), ones (9, 1), ones (4, 10))
%!error <The inputs are not compatible> [x, tau] = peakcone ([3; 1], 0, [0; 0; 0])
%!error <The inputs are not compatible> [x, tau] = peakcone (ones (2, 3), [0 0 0], ones (3, 2))
