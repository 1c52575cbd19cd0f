% Octave calling the built graphgrad: the worked example, a sparse matrix
% built here from the lists and weights, frames and channels, the weight
% layout, the range of the indices, shapes of the output, and every message.

% SPDX-License-Identifier: BSD-3-Clause

%!function D = operator (w, nbr, P)
%!  % The sparse K*P x P matrix of the weighted differences: row k + K*(p-1)
%!  % holds w(k, p) at pixel p and -w(k, p) at its neighbour.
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
%! a = 1.5; d = -2.25; c = 1e10; e = 0.1;
%! nbr = int32 ([1 0 3 2; 2 3 0 1]);
%! y = graphgrad ([a c; d e], ones (2, 4), nbr);
%! assert (size (y), [2 1 2 2]);
%! assert (y(:).', [a-d, a-c, d-a, d-e, c-e, c-a, e-c, e-d]);
%! y = graphgrad ([a c; d e], [1 1 1 1; 2 2 2 2], nbr);
%! assert (y(:).', [a-d, (a-c)*2, d-a, (d-e)*2, c-e, (c-a)*2, e-c, (e-d)*2]);

%!test
%! % Against the sparse matrix, channel by channel.
%! rand ("seed", 4); randn ("seed", 4);
%! shapes = {[1 1 1 1], [3 4 5 2], [1 6 1 3], [8 7 6 1], [2 1 9 2]};  % K, M, N, C
%! for k = 1:numel (shapes)
%!   K = shapes{k}(1); M = shapes{k}(2); N = shapes{k}(3); C = shapes{k}(4); P = M*N;
%!   [w, nbr] = random_graph (K, P);
%!   x = randn (M, N, C);
%!   y = graphgrad (x, w, nbr);
%!   D = operator (w, nbr, P);
%!   expected = zeros (K, C, P);
%!   for c = 1:C
%!     expected(:, c, :) = reshape (full (D * reshape (x(:, :, c), P, 1)), K, 1, P);
%!   end
%!   assert (y, reshape (expected, [K C M N]), 1e-12 * max (abs (expected(:))));
%! end

%!test
%! % Self and repeated neighbours; frames beyond the first are never read.
%! x = [4 8; -1 3; 2.5 0.5];
%! nbr = int32 ([0:5; zeros(2, 6)]);
%! y = graphgrad (x, ones (3, 6), nbr);
%! assert (y(1, 1, :)(:), zeros (6, 1));
%! assert (y(2, 1, :)(:), x(:) - x(1));
%! assert (y(3, 1, :)(:), x(:) - x(1));
%! x = rand (3, 2, 2);
%! [w, nbr] = random_graph (2, 6);
%! assert (graphgrad (cat (4, x, NaN (3, 2, 2)), w, nbr), graphgrad (x, w, nbr));

%!test
%! % Weights with the right count are read in the layout of the lists,
%! % whatever their shape; further slices of the lists are never read.
%! x = rand (2, 3);
%! [w, nbr] = random_graph (2, 6);
%! y = graphgrad (x, w, nbr);
%! assert (graphgrad (x, w(:), nbr), y);
%! assert (graphgrad (x, reshape (w, 3, 4), nbr), y);
%! assert (graphgrad (x, cat (3, w, NaN (2, 6)), cat (3, nbr, int32 (-7 * ones (2, 6)))), y);

%!test
%! % Shapes: K = 1 keeps its leading 1; K = 0 and images without pixels
%! % give outputs without elements.
%! assert (size (graphgrad (rand (2, 3), ones (1, 6), int32 (zeros (1, 6)))), [1 1 2 3]);
%! assert (size (graphgrad (rand (2, 3, 4), ones (3, 6), int32 (zeros (3, 6)))), [3 4 2 3]);
%! assert (size (graphgrad (rand (2, 3, 2), zeros (0, 6), int32 (zeros (0, 6)))), [0 2 2 3]);
%! assert (size (graphgrad (zeros (0, 3), zeros (2, 0), int32 (zeros (2, 0)))), [2 1 0 3]);
%! assert (graphgrad (zeros (2, 3, 2, 0), ones (2, 6), int32 (zeros (2, 6))), zeros (2, 2, 2, 3));

%!test
%! % An index outside 0 .. M*N-1 ends the call with the error and nothing else.
%! y = "untouched";
%! for bad = {int32([1 0 3 4; 2 3 0 1]), int32([1 0 3 2; 2 -1 0 1]), int32([1 0 3 2; 2 3 0 intmax("int32")])}
%!   try
%!     y = graphgrad (rand (2, 2), ones (2, 4), bad{1});
%!   catch err
%!     assert (err.message, "graphgrad: The neighbour indices must lie between 0 and M*N-1");
%!   end
%!   assert (y, "untouched");
%! end

%!shared x, w, nbr
%! x = rand (2, 3, 2);
%! w = ones (2, 6);
%! nbr = int32 ([0:5; 5:-1:0]);
%!error <This function takes 3 inputs> y = graphgrad (x, w)
%!error <This function takes 3 inputs> y = graphgrad (x, w, nbr, nbr)
%!error <This function takes 3 inputs> y = graphgrad (1i)
%!error <This function gives 1 output> graphgrad (x, w, nbr)
%!error <This function gives 1 output> [y, z] = graphgrad (x, w, nbr)
%!error <Complex values not supported> y = graphgrad (1i * x, int32 (w), double (nbr))
%!error <The template type does not match the matrix typed> y = graphgrad (single (x), 1i, nbr)
%!error <Complex values not supported> y = graphgrad (x, 1i * w, double (nbr))
%!error <The template type does not match the matrix typed> y = graphgrad (x, int32 (w), double (nbr))
%!error <The template type does not match the matrix typed> y = graphgrad (x, w, double (nbr))
%!error <The template type does not match the matrix typed> y = graphgrad (x, w, int64 (nbr))
%!error <Sparse arrays are not supported> y = graphgrad (x, sparse (w), nbr)
%!error <The array cannot have more than 4 dimensions> y = graphgrad (x, w, int32 (ones (2, 6, 1, 1, 2)))
%!error <The inputs are not compatible> y = graphgrad (x, ones (2, 5), nbr)
%!error <The inputs are not compatible> y = graphgrad (x, ones (13, 1), nbr)
%!error <The inputs are not compatible> y = graphgrad (x, ones (2, 7), int32 (zeros (2, 7)))
%!error <The inputs are not compatible> y = graphgrad (x, zeros (2, 0), int32 (zeros (2, 6, 0)))
%!error <The inputs are not compatible> y = graphgrad (x, ones (2, 5), int32 (6 * ones (2, 6)))
%!error <The neighbour indices must lie between 0 and M\*N-1> y = graphgrad (x, w, int32 (6 * ones (2, 6)))
