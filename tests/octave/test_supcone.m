% Octave calling the built supcone: worked examples, signs of zero, NaN and
% infinities, shapes, messages, and random inputs against a sort-based
% computation of the same scan.

% SPDX-License-Identifier: BSD-3-Clause

%!function [x, tau] = sorted_projection (y, t)
%!  % The level from the magnitudes in descending order, with the running sum
%!  % in that order; a candidate is taken when it lies above the next
%!  % magnitude and not above the one just added.
%!  n = numel (y);
%!  a = sort (abs (y), "descend");
%!  tau = t;
%!  if (n > 0 && ! (t > a(1)))
%!    s = t;
%!    found = false;
%!    for i = 2:n
%!      c = a(i-1);
%!      s = s + c;
%!      d = s / i;
%!      if (d > a(i) && c >= d)
%!        tau = d; found = true; break;
%!      end
%!    end
%!    if (! found)
%!      tau = (s + a(n)) / (n + 1);
%!    end
%!  end
%!  if (tau < 0)
%!    tau = 0;
%!  end
%!  m = min (abs (y), tau);
%!  x = m;
%!  x(y < 0) = -m(y < 0);
%!endfunction

%!function [x, tau] = sorted_weighted_projection (y, t, w)
%!  on = (w != 0);
%!  keys = abs (y(on)) .* w(on);
%!  [keys, order] = sort (keys, "descend");
%!  v = w(on)(order);
%!  m = numel (keys);
%!  tau = t;
%!  if (m > 0 && ! (t > keys(1)))
%!    s = t; total = 1; found = false;
%!    for j = 1:m-1
%!      b = 1 / (v(j) * v(j));
%!      s = s + keys(j) * b;
%!      total = total + b;
%!      f = s / total;
%!      if (f > keys(j+1))
%!        tau = f; found = true; break;
%!      end
%!    end
%!    if (! found)
%!      b = 1 / (v(m) * v(m));
%!      tau = (s + keys(m) * b) / (total + b);
%!    end
%!  end
%!  if (tau < 0)
%!    tau = 0;
%!  end
%!  x = y;
%!  q = tau ./ w(on);
%!  mag = min (q, abs (y(on)));
%!  mag(y(on) < 0) = -mag(y(on) < 0);
%!  x(on) = mag;
%!endfunction

%!test  % every order of a pixel's (value, weight) pairs gives the same level
%! y = [1; -1; 2; 0; -0; 0.3];
%! w = [0.883; 1.243; 1.174; 1; 2; 0.883];
%! P = perms (1:6).';
%! [x, tau] = supcone (y(P), -0.5 * ones (1, columns (P)), w(P));
%! assert (all (tau == tau(1)));
%! [x, tau] = supcone (y(P), -0.5 * ones (1, columns (P)));
%! assert (all (tau == tau(1)));

%!test  % the whole double range; infinite weights
%! [x, tau] = supcone ([realmax; realmax], 0);
%! assert (tau, 2 / 3 * realmax, -4 * eps);
%! assert (x, [tau; tau]);
%! [x, tau] = supcone ([3; -5], 1, [1; Inf]);
%! assert (tau, 2);
%! assert (x, [2; 0]);
%! [x, tau] = supcone ([3; Inf], 1, [1; Inf]);
%! assert (isnan (tau));
%! [x, tau] = supcone ([3; -1; NaN], 10, [1; 1; 1]);
%! assert (isnan (tau));

%!test
%! [x, tau] = supcone ([3; -1; 0.5], 1);
%! assert (tau, 2);
%! assert (x, [2; -1; 0.5]);
%! [x, tau] = supcone ([3; -1; 0.5], 1, [1; 2; 0]);
%! assert (tau, 2);
%! assert (x, [2; -1; 0.5]);

%!test
%! cases = {  % y, t, expected x, expected tau
%!   5, 1, 3, 3;
%!   -5, 1, -3, 3;
%!   -2, 3, -2, 3;
%!   [3; -1; 0.5], 3, [3; -1; 0.5], 3;
%!   [3; -3], 0, [2; -2], 2;
%!   [1; -2], -4, [0; 0], 0;
%!   [0.1; 0.1; 0.1], 0.1, [0.1; 0.1; 0.1], 0.1;
%!   [2; -1], NaN, [2; -1], NaN;
%!   [2; -1], Inf, [2; -1], Inf;
%!   [2; -1], -Inf, [0; 0], 0;
%!   [Inf; 1], 0, [Inf; 1], Inf};
%! for k = 1:rows (cases)
%!   [x, tau] = supcone (cases{k, 1}, cases{k, 2});
%!   assert (x, cases{k, 3});
%!   assert (tau, cases{k, 4});
%! end

%!test
%! % -0 comes out as +0 unless its weight is 0; a clamped level gives -0 for
%! % negative components.
%! [x, tau] = supcone ([1; -0; 2], 3);
%! assert (signbit (x), [false; false; false]);
%! [x, tau] = supcone ([-0; 5; -0], 1, [0; 1; 2]);
%! assert (tau, 3);
%! assert (signbit (x), [true; false; false]);
%! [x, tau] = supcone ([1; -2], -4);
%! assert (signbit (x), [false; true]);

%!test
%! % A pixel whose weights are all 0, and vectors of length 0.
%! [x, tau] = supcone ([1 1; -0 2; -2 3], [-1 2], [0 1; -0 1; 0 1]);
%! assert (tau(1), 0);
%! assert (x(:, 1), [1; -0; -2]);
%! assert (signbit (x(2, 1)));
%! [x, tau] = supcone (zeros (0, 3), [2 -1 0.5]);
%! assert (size (x), [0 3]);
%! assert (tau, [2; 0; 0.5]);
%! [x, tau] = supcone (zeros (0, 3), [2 -1 0.5], zeros (0, 3));
%! assert (tau, [2; 0; 0.5]);

%!test
%! % The level solves its equation; the scan matches the sort-based one bit
%! % for bit.
%! rand ("seed", 2); randn ("seed", 2);
%! for n = [1 2 3 5 8 32]
%!   P = 300;
%!   y = randn (n, P) .* 10 .^ (2 * rand (1, P) - 1);
%!   y(rand (n, P) < 0.1) = 0;
%!   y(2:end, 1:10) = -y(1:end-1, 1:10);  % repeated magnitudes
%!   t = randn (1, P) .* sum (abs (y), 1);
%!   w = 0.1 + 3 * rand (n, P);
%!   w(rand (n, P) < 0.2) = 0;
%!   [x, tau] = supcone (y, t);
%!   [xw, tauw] = supcone (y, t, w);
%!   for p = 1:P
%!     [xr, taur] = sorted_projection (y(:, p), t(p));
%!     assert (tau(p), taur);
%!     assert (x(:, p), xr);
%!     [xr, taur] = sorted_weighted_projection (y(:, p), t(p), w(:, p));
%!     assert (tauw(p), taur);
%!     assert (xw(:, p), xr);
%!   end
%!   excess = sum (max (abs (y) - tau.', 0), 1);
%!   active = tau.' > 0;
%!   assert (tau(active).' - t(active), excess(active), 1e-12 * max (abs (t(active)) + sum (abs (y(:, active)), 1)));
%!   assert (all (abs (x) <= tau.'));
%! end

%!test
%! y = rand (4, 10);
%! [x0, t0] = supcone (y, 1:10);
%! for shape = {[1 10], [10 1], [2 5]}
%!   [x, tau] = supcone (y, reshape (1:10, shape{1}));
%!   assert (x, x0);
%!   assert (tau, t0);
%! end
%! assert (size (t0), [10 1]);
%! [x, tau] = supcone (rand (3, 4, 2), rand (4, 2));
%! assert (size (x), [3 4 2]);
%! assert (size (tau), [4 2]);
%! [x, tau] = supcone (rand (2, 3, 4, 5), rand (60, 1));
%! assert (size (tau), [3 4 5]);
%! [x, tau] = supcone (zeros (3, 0), []);
%! assert (size (x), [3 0]);
%! assert (isempty (tau));

%!test
%! % Weights with a first size below n: pixel p reads w(p:p+1).
%! y = [3 2 0.5; 1 -2 4];
%! w = [1 2 1 0 2 1];
%! [x, tau] = supcone (y, [0 0 0], w);
%! for p = 1:3
%!   [xr, taur] = sorted_weighted_projection (y(:, p), 0, w(p:p+1).');
%!   assert (tau(p), taur);
%!   assert (x(:, p), xr);
%! end

%!error <This function takes 2 or 3 inputs> [x, tau] = supcone ([3; 4])
%!error <This function takes 2 or 3 inputs> [x, tau] = supcone (1i, 2, 3, 4)
%!error <This function gives 2 output> x = supcone ([3; 4], 0)
%!error <This function gives 2 output> supcone ([3; 4], 0)
%!error <Complex values not supported> [x, tau] = supcone ([3; 4i], 0)
%!error <The template type does not match the matrix typed> [x, tau] = supcone (single ([3; 4]), 0)
%!error <The template type does not match the matrix typed> [x, tau] = supcone ([3; 4], int32 (0))
%!error <The template type does not match the matrix typed> [x, tau] = supcone ([3; 4], 0, true (2, 1))
%!error <The array cannot have more than 4 dimensions> [x, tau] = supcone (ones (1, 1, 1, 1, 2), [1 1])
%!error <Sparse arrays are not supported> [x, tau] = supcone (sparse ([3; 4]), 0)
%!error <The inputs are not compatible> [x, tau] = supcone (ones (4, 10), ones (9, 1))
%!error <The inputs are not compatible> [x, tau] = supcone (ones (2, 2), 1, 1i)
%!error <Complex values not supported> [x, tau] = supcone (ones (2, 2), [1 1], 1i)
%!error <The weights are not compatible> [x, tau] = supcone (ones (2, 2), [1 1], ones (3, 1))
%!error <The weights are not compatible> [x, tau] = supcone (ones (2, 3), [1 1 1], ones (3, 2))
