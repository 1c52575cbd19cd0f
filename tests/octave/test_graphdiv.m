% Octave calling the built graphdiv: the worked example, the transpose of a
% sparse matrix built here, the adjoint identity with graphgrad, repeated
% and self indices, the weight layout, the range of the indices, shapes of
% the output, and every message.

% SPDX-License-Identifier: BSD-3-Clause

%!function D = operator (w, nbr, P)
%!  % The sparse K*P x P matrix of graphgrad's weighted differences.
%!  K = rows (nbr);
%!  r = (1:K*P)';
%!  p = repelem ((1:P)', K);
%!  q = double (nbr(1:K*P)') + 1;
%!  v = w(1:K*P)';
%!  D = sparse ([r; r], [p; q], [v; -v], K*P, P);
%!endfunction

%!function [w, nbr] = random_graph (K, P)
%!  nbr = int32 (floor (P * rand (K, P)));
%!  w = randn (K, P);
%!endfunction

%!test
%! % Values near 2^53, where another order of the terms rounds differently.
%! u = [2^53, 0.75, -2^53, 3, 0.5, 1.25, 2^53, -0.75];  % u00 u10 u01 u11 u02 u12 u03 u13
%! nbr = int32 ([1 0 3 2; 2 3 0 1]);
%! x = graphdiv (reshape (u, [2 1 2 2]), ones (2, 4), nbr);
%! assert (size (x), [2 2]);
%! assert (x(:).', [u(1) + u(2) - u(3) - u(6), -u(1) + u(3) + u(4) - u(8), ...
%!                  -u(2) + u(5) + u(6) - u(7), -u(4) - u(5) + u(7) + u(8)]);
%! x = graphdiv (reshape (u, [2 1 2 2]), [1 1 1 1; 2 2 2 2], nbr);
%! assert (x(:).', [u(1) + 2*u(2) - u(3) - 2*u(6), -u(1) + u(3) + 2*u(4) - 2*u(8), ...
%!                  -2*u(2) + u(5) + 2*u(6) - u(7), -2*u(4) - u(5) + u(7) + 2*u(8)]);

%!test
%! % Against the transpose of the sparse matrix, and the adjoint identity.
%! rand ("seed", 5); randn ("seed", 5);
%! shapes = {[1 1 1 1], [3 4 5 2], [1 6 1 3], [8 7 6 1], [2 1 9 2]};  % K, M, N, C
%! for k = 1:numel (shapes)
%!   K = shapes{k}(1); M = shapes{k}(2); N = shapes{k}(3); C = shapes{k}(4); P = M*N;
%!   [w, nbr] = random_graph (K, P);
%!   y = randn ([K C M N]);
%!   x = graphdiv (y, w, nbr);
%!   D = operator (w, nbr, P);
%!   expected = zeros (P, C);
%!   for c = 1:C
%!     expected(:, c) = full (D' * reshape (y(:, c, :, :), K*P, 1));
%!   end
%!   assert (x, reshape (expected, [M N C]), 1e-12 * max (abs (expected(:))));
%!   z = randn (M, N, C);
%!   left = graphgrad (z, w, nbr)(:) .* y(:);
%!   right = z(:) .* x(:);
%!   assert (abs (sum (left) - sum (right)) <= 1e-12 * (sum (abs (left)) + sum (abs (right))));
%! end

%!test
%! % Every pixel lists itself, then pixel 0 twice: pixel 0 loses every
%! % pixel's two entries, one per listing.
%! nbr = int32 ([0:5; zeros(2, 6)]);
%! y = reshape (1:18, [3 1 3 2]);
%! x = graphdiv (y, ones (3, 6), nbr);
%! own = reshape (y(2, 1, :) + y(3, 1, :), 6, 1);
%! assert (x(:), [own(1) - sum(own); own(2:6)]);

%!test
%! % Weights read in the layout of the lists whatever their shape; further
%! % slices of the lists never read; K = 0 gives zeros.
%! y = rand (2, 2, 2, 3);
%! [w, nbr] = random_graph (2, 6);
%! x = graphdiv (y, w, nbr);
%! assert (graphdiv (y, w(:).', nbr), x);
%! assert (graphdiv (y, cat (3, w, NaN (2, 6)), cat (3, nbr, int32 (99 * ones (2, 6)))), x);
%! assert (graphdiv (zeros (0, 3, 2, 2), zeros (0, 4), int32 (zeros (0, 4))), zeros (2, 2, 3));
%! assert (size (graphdiv (rand (2, 3, 4), ones (2, 4), int32 (zeros (2, 4)))), [4 1 3]);
%! assert (size (graphdiv (zeros (2, 3, 0, 2), zeros (2, 0), int32 (zeros (2, 0)))), [0 2 3]);

%!test
%! % An index outside 0 .. M*N-1 ends the call with the error and nothing else.
%! x = "untouched";
%! for bad = {int32([1 0 3 4; 2 3 0 1]), int32([1 0 3 2; 2 -1 0 1]), int32([1 0 3 2; 2 3 0 intmin("int32")])}
%!   try
%!     x = graphdiv (rand (2, 1, 2, 2), ones (2, 4), bad{1});
%!   catch err
%!     assert (err.message, "graphdiv: The neighbour indices must lie between 0 and M*N-1");
%!   end
%!   assert (x, "untouched");
%! end

%!shared y, w, nbr
%! y = rand (2, 2, 2, 3);
%! w = ones (2, 6);
%! nbr = int32 ([0:5; 5:-1:0]);
%!error <This function takes 3 inputs> x = graphdiv (y, w)
%!error <This function takes 3 inputs> x = graphdiv (y, w, nbr, nbr)
%!error <This function gives 1 output> graphdiv (y, w, nbr)
%!error <This function gives 1 output> [x, z] = graphdiv (y, w, nbr)
%!error <Complex values not supported> x = graphdiv (1i * y, int32 (w), double (nbr))
%!error <Complex values not supported> x = graphdiv (y, 1i * w, double (nbr))
%!error <The template type does not match the matrix typed> x = graphdiv (y, single (w), double (nbr))
%!error <The template type does not match the matrix typed> x = graphdiv (y, w, double (nbr))
%!error <The template type does not match the matrix typed> x = graphdiv (y, w, uint32 (nbr))
%!error <Sparse arrays are not supported> x = graphdiv (y, sparse (w), nbr)
%!error <The array cannot have more than 4 dimensions> x = graphdiv (ones (2, 2, 2, 3, 2), w, nbr)
%!error <The inputs are not compatible> x = graphdiv (y, ones (2, 5), nbr)
%!error <The inputs are not compatible> x = graphdiv (y, ones (2, 7), int32 (zeros (2, 7)))
%!error <The inputs are not compatible> x = graphdiv (y, ones (3, 6), int32 (zeros (3, 6)))
%!error <The inputs are not compatible> x = graphdiv (y, zeros (2, 0), int32 (zeros (2, 6, 0)))
%!error <The inputs are not compatible> x = graphdiv (y, ones (2, 5), int32 (6 * ones (2, 6)))
%!error <The neighbour indices must lie between 0 and M\*N-1> x = graphdiv (y, w, int32 (6 * ones (2, 6)))
