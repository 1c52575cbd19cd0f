% Octave calling the built crestpull: worked examples, NaN and infinities,
% the shape of the output, messages, and random inputs against a sort-based
% computation of the same scan.

% SPDX-License-Identifier: BSD-3-Clause

%!function tau = sorted_level (t, y, w)
%!  % The level from the values in descending order (weighted: by value, each
%!  % with its weight), the running sums in that order, and the first
%!  % candidate above the next value taken.
%!  n = numel (y);
%!  if (nargin < 3)
%!    w = ones (n, 1);
%!  end
%!  [keys, order] = sort (y, "descend");
%!  v = w(order);
%!  tau = t;
%!  if (n == 0 || t > keys(1))
%!    return;
%!  end
%!  s = t; total = 1;
%!  for j = 1:n-1
%!    if (nargin < 3)
%!      s = s + keys(j);
%!      f = s / (j + 1);
%!    else
%!      b = v(j) * v(j);
%!      s = s + keys(j) * b;
%!      total = total + b;
%!      f = s / total;
%!    end
%!    if (f > keys(j+1))
%!      tau = f;
%!      return;
%!    end
%!  end
%!  if (nargin < 3)
%!    tau = (s + keys(n)) / (n + 1);
%!  else
%!    b = v(n) * v(n);
%!    tau = (s + keys(n) * b) / (total + b);
%!  end
%!endfunction

%!assert (crestpull (0, [3; 1; -2]), 1.5)

%!test  % every order of a pixel's (value, weight) pairs gives the same bits
%! y = [1; 1; 1; 0.3; -0.7; 1];
%! w = [0.883; 1.243; 1.174; 1; 2; -1];
%! P = perms (1:6).';
%! tau = crestpull (zeros (1, columns (P)), y(P), w(P));
%! assert (all (tau == tau(1)));
%! tau = crestpull (-0.5 * ones (1, columns (P)), y(P));
%! assert (all (tau == tau(1)));

%!test  % the whole double range; infinite weights; NaN where the level has no value
%! assert (crestpull (0, [realmax; realmax]), 2 / 3 * realmax, -4 * eps);
%! assert (crestpull (0, [3; 1], [1e200; 1]), 3);
%! assert (crestpull (0, [3; 1], [Inf; 1]), 3);
%! assert (crestpull (0, [3; 2.9], [1; Inf]), 2.9);
%! assert (isnan (crestpull (0, [Inf; 1], [0; 1])));
%! assert (isnan (crestpull (10, [1; 2], [1; NaN])));
%! assert (isnan (crestpull (10, [1; NaN])));

%!test
%! cases = {  % t, y, expected level
%!   4, 3, 4;
%!   1, 3, 2;
%!   5, [3; 1; -2], 5;
%!   2, [2; 1], 2;
%!   0, [1; 1], 2/3;
%!   -10, [-5; -6], -7;
%!   -1, [1; -3], 0;
%!   0.1, [0.1; 0.1; 0.1], 0.30000000000000004 / 3;
%!   NaN, [1; 2], NaN;
%!   Inf, [1; 2], Inf;
%!   -Inf, [1; 2], -Inf;
%!   0, [Inf; 1], Inf;
%!   0, [-Inf; 1], 0.5};
%! for k = 1:rows (cases)
%!   assert (crestpull (cases{k, 1}, cases{k, 2}), cases{k, 3});
%! end

%!test
%! cases = {  % t, y, w, expected level
%!   0, [3; 1], [1; 2], 1.5;
%!   0, [3; 2], [1; 2], 11/6;
%!   0, [3; 2], [1; -2], 11/6;
%!   4, [3; 2], [1; 2], 4;
%!   0, [1; 0.5; -1], [1; 0; 1], 0.5};
%! for k = 1:rows (cases)
%!   assert (crestpull (cases{k, 1}, cases{k, 2}, cases{k, 3}), cases{k, 4});
%! end

%!test
%! % The level solves its equation; the scan matches the sort-based one bit
%! % for bit.
%! rand ("seed", 3); randn ("seed", 3);
%! for n = [1 2 3 5 8 32]
%!   P = 300;
%!   y = randn (n, P) .* 10 .^ (2 * rand (1, P) - 1);
%!   y(2:end, 1:10) = y(1:end-1, 1:10);  % repeated values
%!   t = randn (1, P) .* sum (abs (y), 1);
%!   w = 3 * randn (n, P);
%!   w(rand (n, P) < 0.2) = 0;
%!   % Couples of equal values leave the queue in the heap's own order, so
%!   % repeated values get repeated weights.
%!   w(2:end, 1:10) = w(1:end-1, 1:10);
%!   tau = crestpull (t, y);
%!   tauw = crestpull (t, y, w);
%!   assert (size (tau), [1 P]);
%!   for p = 1:P
%!     assert (tau(p), sorted_level (t(p), y(:, p)));
%!     assert (tauw(p), sorted_level (t(p), y(:, p), w(:, p)));
%!   end
%!   scale = abs (t) + sum (abs (y) + abs (tau), 1);
%!   assert (tau - t, sum (max (y - tau, 0), 1), 1e-12 * max (scale));
%!   scale = abs (t) + sum (w .^ 2 .* (abs (y) + abs (tauw)), 1);
%!   assert (tauw - t, sum (w .^ 2 .* max (y - tauw, 0), 1), 1e-12 * max (scale));
%! end

%!test
%! % The output takes the shape of t.
%! assert (size (crestpull (zeros (3, 4), rand (2, 3, 4))), [3 4]);
%! assert (size (crestpull (zeros (1, 5), rand (2, 5))), [1 5]);
%! assert (size (crestpull (zeros (5, 1), rand (2, 5))), [5 1]);
%! assert (size (crestpull (zeros (2, 2, 2, 2), rand (3, 16))), [2 2 2 2]);
%! assert (size (crestpull (zeros (0, 3), rand (2, 0))), [0 3]);
%! % With n = 0 every level is t, whatever t's count.
%! assert (crestpull ([-1 2; -0 3], zeros (0, 7)), [-1 2; -0 3]);
%! assert (crestpull ([-1 2 3], zeros (0, 5), zeros (0, 1)), [-1 2 3]);

%!test
%! % Weights with a first size below n: pixel p reads w(p:p+1).
%! y = [3 2 0.5; 1 -2 4];
%! w = [1 2 1 0 2 1];
%! tau = crestpull ([0 0 0], y, w);
%! for p = 1:3
%!   assert (tau(p), sorted_level (0, y(:, p), w(p:p+1).'));
%! end

%!error <This function takes 2 or 3 inputs> tau = crestpull (0)
%!error <This function takes 2 or 3 inputs> tau = crestpull (1i, 2, 3, 4)
%!error <This function gives 1 output> crestpull (0, [3; 1])
%!error <This function gives 1 output> [a, b] = crestpull (0, [3; 1])
%!error <Complex values not supported> tau = crestpull (1i, [3; 1])
%!error <The template type does not match the matrix typed> tau = crestpull (0, int32 ([3; 1]))
%!error <The template type does not match the matrix typed> tau = crestpull (single (0), [3; 1])
%!error <The array cannot have more than 4 dimensions> tau = crestpull (ones (1, 1, 1, 1, 2), ones (1, 2))
%!error <Sparse arrays are not supported> tau = crestpull (0, sparse ([3; 1]))
%!error <The inputs are not compatible> tau = crestpull (ones (9, 1), ones (4, 10))
%!error <The inputs are not compatible> tau = crestpull (ones (2, 1), [3; 1], 1i)
%!error <Complex values not supported> tau = crestpull (0, [3; 1], [1i; 1])
%!error <The inputs are not compatible> tau = crestpull (0, [3; 1], 1)
%!error <The inputs are not compatible> tau = crestpull ([0 0 0], ones (2, 3), ones (3, 2))
