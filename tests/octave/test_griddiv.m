% Octave calling the built griddiv: the worked example, the adjoint identity
% with gridgrad, the stencil of griddiv (gridgrad (x)), the entries that are
% never read, shapes of the output, and every message.

% SPDX-License-Identifier: BSD-3-Clause

%!test
%! % p_ij = band 1, q_ij = band 2; q10, q11, q12, p02, p12 are never read.
%! p00 = 1; q00 = -1.25; p10 = 3; p01 = 2^53; q01 = 0.75; p11 = 2^53; q02 = 2;
%! g = [p00, q00, p10, NaN, p01, q01, p11, NaN, NaN, q02, NaN, NaN];
%! x = griddiv (reshape (g, [2 1 2 3]));
%! assert (size (x), [2 3]);
%! assert (x(:).', [-(p00 + q00), q00 - p10, p00 - (p01 + q01), (p10 + q01) - p11, p01 - q02, p11 + q02]);

%!test
%! % sum (gridgrad (x) .* g) = sum (x .* griddiv (g)).
%! randn ("seed", 3);
%! shapes = {[4 5 1], [1 7 1], [6 1 2], [1 1 3], [2 2 1], [5 4 3], [9 8 2]};
%! for k = 1:numel (shapes)
%!   s = shapes{k};
%!   x = randn (s);
%!   g = randn ([2 s(3) s(1) s(2)]);
%!   gx = gridgrad (x);
%!   dg = griddiv (g);
%!   assert (size (dg), size (x));
%!   left = gx(:) .* g(:);
%!   right = x(:) .* dg(:);
%!   assert (abs (sum (left) - sum (right)) <= 1e-12 * (sum (abs (left)) + sum (abs (right))));
%! end

%!test
%! % One interior impulse: 4 at the pixel, -1 at its four neighbours.
%! z = zeros (5, 6);
%! z(3, 4) = 1;
%! expected = zeros (5, 6);
%! expected(3, 4) = 4;
%! expected([2 4], 4) = -1;
%! expected(3, [3 5]) = -1;
%! assert (griddiv (gridgrad (z)), expected);
%! assert (griddiv (gridgrad (7 * ones (4, 3, 2))), zeros (4, 3, 2));

%!test
%! % The entries gridgrad leaves 0 have no effect.
%! g = rand (2, 2, 4, 5);
%! h = g;
%! h(2, :, 4, :) = NaN;
%! h(1, :, :, 5) = Inf;
%! assert (griddiv (h), griddiv (g));

%!test
%! % One column and one row: differences of the one band read.
%! assert (griddiv (reshape ([NaN 1 NaN 2 NaN NaN], [2 1 3])), [-1; 1-2; 2]);
%! assert (griddiv (reshape ([1 NaN 2 NaN NaN NaN], [2 1 1 3])), [-1, 1-2, 2]);
%! assert (griddiv (rand (2, 3)), zeros (1, 1, 3));
%! assert (size (griddiv (zeros (2, 0, 3, 4))), [3 4 0]);
%! assert (size (griddiv (zeros (2, 2, 0, 4))), [0 4 2]);

%!error <This function takes 1 input> x = griddiv ()
%!error <This function takes 1 input> x = griddiv (1i, 2)
%!error <This function must give 1 output> griddiv (zeros (2, 1))
%!error <This function must give 1 output> [x, y] = griddiv (zeros (2, 1))
%!error <Complex values not supported> x = griddiv ([1; 2i; 3])
%!error <The template type does not match the matrix typed> x = griddiv (single (zeros (2, 1)))
%!error <The template type does not match the matrix typed> x = griddiv (int32 (zeros (2, 1)))
%!error <Sparse arrays are not supported> x = griddiv (sparse (zeros (2, 1)))
%!error <The array cannot have more than 4 dimensions> x = griddiv (ones (2, 1, 1, 1, 2))
%!error <The function expects 2 bands\.> x = griddiv (zeros (1, 3, 4))
%!error <The function expects 2 bands\.> x = griddiv (zeros (3, 3, 4))
%!error <The function expects 2 bands\.> x = griddiv (zeros (1, 4))
