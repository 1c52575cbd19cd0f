% Octave calling the built gridgrad: the worked example, differences written
% with Octave's own indexing on many shapes, frames, shapes of the output,
% and every message.

% SPDX-License-Identifier: BSD-3-Clause

%!test
%! a = 1.5; b = -2.25; c = 7; d = 0.1; e = 1e10; f = -3;
%! g = gridgrad ([a b c; d e f]);
%! assert (size (g), [2 1 2 3]);
%! assert (g(:).', [b-a, d-a, e-d, 0, c-b, e-b, f-e, 0, 0, f-c, 0, 0]);

%!function g = reference (x)
%!  % Band 1 along the columns, band 2 along the rows, first frame only,
%!  % then permuted to (band, channel, row, column).
%!  x = x(:, :, :, 1);
%!  [M, N, C] = size (x);
%!  gx = zeros (M, N, C);
%!  gy = zeros (M, N, C);
%!  gx(:, 1:N-1, :) = x(:, 2:N, :) - x(:, 1:N-1, :);
%!  gy(1:M-1, :, :) = x(2:M, :, :) - x(1:M-1, :, :);
%!  g = permute (cat (4, gx, gy), [4 3 1 2]);
%!endfunction

%!test
%! randn ("seed", 2);
%! shapes = {[4 5], [1 7], [6 1], [1 1], [1 1 3], [6 1 2], [5 4 3], [3 4 2 3], [8 9 1 2]};
%! for k = 1:numel (shapes)
%!   x = randn (shapes{k}) .* 10 .^ (3 * randn (shapes{k}));
%!   g = gridgrad (x);
%!   assert (g, reference (x));
%! end

%!test
%! % Frames beyond the first are never read.
%! x = rand (3, 4, 2);
%! assert (gridgrad (cat (4, x, NaN (3, 4, 2))), gridgrad (x));

%!test
%! % A constant image, and one that grows by 1 per column.
%! assert (gridgrad (2.5 * ones (3, 4, 2)), zeros (2, 2, 3, 4));
%! g = gridgrad (repmat (0:3, 3, 1));
%! assert (squeeze (g(1, 1, :, :)), [ones(3, 3), zeros(3, 1)]);
%! assert (squeeze (g(2, 1, :, :)), zeros (3, 4));

%!test
%! % Shapes of the output as the host reports them; no pixels, no elements.
%! assert (size (gridgrad (rand (4, 5))), [2 1 4 5]);
%! assert (size (gridgrad (rand (4, 1, 3))), [2 3 4]);
%! assert (gridgrad (rand (1, 1, 3)), zeros (2, 3));
%! assert (size (gridgrad (zeros (0, 5, 2))), [2 2 0 5]);
%! assert (size (gridgrad (zeros (3, 0))), [2 1 3 0]);
%! assert (size (gridgrad (zeros (3, 4, 0))), [2 0 3 4]);
%! assert (gridgrad (zeros (3, 4, 2, 0)), zeros (2, 2, 3, 4));

%!test
%! % NaN and Inf pass through the subtractions.
%! g = gridgrad ([1 NaN Inf]);
%! assert (g(1, 1, 1, :)(:).', [NaN NaN 0]);

%!error <This function takes 1 input> g = gridgrad ()
%!error <This function takes 1 input> g = gridgrad (1, 2)
%!error <This function takes 1 input> g = gridgrad (1i, 2)
%!error <This function must give 1 output> gridgrad (1)
%!error <This function must give 1 output> [g, h] = gridgrad (1)
%!error <Complex values not supported> g = gridgrad ([1 2i])
%!error <The template type does not match the matrix typed> g = gridgrad (single (1))
%!error <The template type does not match the matrix typed> g = gridgrad (int32 (1))
%!error <The template type does not match the matrix typed> g = gridgrad (true)
%!error <Sparse arrays are not supported> g = gridgrad (sparse ([1 2]))
%!error <The array cannot have more than 4 dimensions> g = gridgrad (ones (1, 1, 1, 1, 2))
