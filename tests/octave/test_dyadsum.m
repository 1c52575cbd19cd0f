% Octave calling the built dyadsum: slices against Octave's own products,
% full, thin and rank-r factors, what is not read, stacks, empty sizes,
% messages.

% SPDX-License-Identifier: BSD-3-Clause

%!function assert_products (y, U, s, V)
%!  % Every slice against U(:,1:k) * diag(s(1:k)) * V(:,1:k).', 1e-13 relative,
%!  % k = min (M, N, size (V, 2)).
%!  M = rows (U); N = rows (V); k = min ([M, N, columns(V)]);
%!  P = size (V, 3) * size (V, 4);
%!  assert (size (y), size (zeros (M, N, size (V, 3), size (V, 4))));
%!  U = reshape (U, M, [], P); V = reshape (V, N, [], P); s = reshape (s, [], P);
%!  for i = 1:P
%!    z = U(:, 1:k, i) * diag (s(1:k, i)) * V(:, 1:k, i).';
%!    scale = abs (U(:, 1:k, i)) * diag (abs (s(1:k, i))) * abs (V(:, 1:k, i)).';
%!    assert (abs (y(:, :, i) - z) <= 1e-13 * scale + realmin);
%!  end
%!endfunction

%!test
%! randn ("seed", 4);
%! A = randn (5, 3);
%! [u, d, v] = svd (A, "econ");
%! assert (dyadsum (u, diag (d), v), A, 1e-13);
%! [u, d, v] = svd (A);  % full factors: only the first k columns are used
%! assert (dyadsum (u, diag (d), v), A, 1e-13);
%! assert (dyadsum (u, diag (d).', v), A, 1e-13);  % one slice: s may be a row

%!test
%! randn ("seed", 5);
%! sizes = {  % M, N, columns of U, rows of s, columns of V, slices
%!   4, 4, 4, 4, 4, [1 1];
%!   6, 3, 3, 3, 3, [2 3];
%!   3, 6, 5, 4, 6, [4 1];
%!   1, 5, 1, 1, 5, [3 2];
%!   5, 1, 2, 3, 1, [1 6];
%!   3, 3, 3, 3, 3, [100 1];
%!   40, 30, 30, 30, 30, [2 2];
%!   % rank r below min (M, N): the columns of V
%!   4, 5, 2, 2, 2, [3 1];
%!   4, 5, 3, 4, 2, [1 3];
%!   6, 6, 1, 1, 1, [5 1];
%!   50, 40, 7, 7, 7, [2 1]};
%! for c = 1:rows (sizes)
%!   [M, N, cU, rS, cV, d] = sizes{c, :};
%!   U = randn ([M, cU, d]); s = rand ([rS, d]); V = randn ([N, cV, d]);
%!   assert_products (dyadsum (U, s, V), U, s, V);
%!   assert_products (dyadsum (U, reshape (s, rS, []), V), U, s, V);
%! end

%!test
%! % Rank-r factors (U 4x2xP, s 2xP, V 5x2xP) against Octave's own
%! % U*diag(s)*V' slice by slice; a rank-r truncation of a slice's singular
%! % value decomposition; V with as many columns as min (M, N) or more keeps
%! % k = min (M, N); V without columns gives +0.
%! randn ("seed", 8);
%! U = randn (4, 2, 3); s = rand (2, 3); V = randn (5, 2, 3);
%! y = dyadsum (U, s, V);
%! for i = 1:3
%!   assert (y(:, :, i), U(:, :, i) * diag (s(:, i)) * V(:, :, i)', 1e-14);
%! end
%! A = randn (6, 5);
%! [u, d, v] = svd (A);
%! r = 2;
%! assert (dyadsum (u(:, 1:r), diag (d)(1:r), v(:, 1:r)), u(:, 1:r) * d(1:r, 1:r) * v(:, 1:r)', 1e-13);
%! assert (dyadsum (u, diag (d), v(:, 1:r)), u(:, 1:r) * d(1:r, 1:r) * v(:, 1:r)', 1e-13);
%! assert (dyadsum (u, diag (d), [v, NaN(5, 2)]), A, 1e-13);
%! y = dyadsum (ones (3, 0, 2), zeros (0, 2), ones (4, 0, 2));
%! assert (size (y), [3 4 2]);
%! assert (all (y(:) == 0 & ! signbit (y(:))));

%!test
%! % Columns and rows beyond k are not read.
%! randn ("seed", 6);
%! U = randn (3, 2, 4); s = rand (2, 4); V = randn (2, 2, 4);
%! y = dyadsum (U, s, V);
%! U2 = cat (2, U, NaN (3, 1, 4)); s2 = [s; NaN(3, 4)]; V2 = cat (2, V, Inf (2, 3, 4));
%! assert (dyadsum (U2, s2, V2), y);

%!test
%! % Empty sizes.
%! assert (size (dyadsum (zeros (0, 2), zeros (0, 1), ones (3, 2))), [0 3]);
%! assert (size (dyadsum (ones (3, 2), zeros (0, 1), zeros (0, 2))), [3 0]);
%! assert (size (dyadsum (ones (3, 2), ones (2, 1), ones (2, 2, 0))), [3 2 0]);
%! assert (size (dyadsum (ones (3, 2), ones (2, 1), ones (2, 2, 3, 0))), [3 2 3 0]);

%!test
%! % NaN propagates through the products as in Octave's own (0 * NaN is NaN).
%! assert (dyadsum ([1 0; 0 1], [1; NaN], [1 0; 0 1]), NaN (2));
%! assert (dyadsum ([1 0; 2 0], [Inf; 0], [1 0; -1 0]), [Inf -Inf; Inf -Inf]);

%!test
%! % The one order of the sums, against Octave adding the dyads one at a
%! % time (each element of an outer product is one rounded product): every
%! % element summed in increasing j from the first product, no fused
%! % multiply-add, the same bits whatever the processor's registers.
%! randn ("seed", 7);
%! for sz = [3 8; 17 19; 70 65; 40 300].'
%!   M = sz(1); N = sz(2); k = min (M, N);
%!   U = randn (M, k, 2); s = rand (k, 2); V = randn (N, k, 2);
%!   U(randperm (numel (U), 5)) = [-0 Inf -Inf NaN 0];
%!   y = dyadsum (U, s, V);
%!   for i = 1:2
%!     z = (U(:, 1, i) * s(1, i)) * V(:, 1, i).';
%!     for j = 2:k
%!       z = z + (U(:, j, i) * s(j, i)) * V(:, j, i).';
%!     end
%!     same = (y(:, :, i) == z & signbit (y(:, :, i)) == signbit (z)) | (isnan (y(:, :, i)) & isnan (z));
%!     assert (all (same(:)), "%d x %d", M, N);
%!   end
%! end
%! % (2^53 + 1) - 2^53 is 0 in this order; a sum of -0 products is -0.
%! y = dyadsum ([2^53 1 -2^53; -0 -0 -0; -0 0 -0], [1; 1; 1], ones (3));
%! assert (y, zeros (3));
%! assert (signbit (y), logical (repmat ([0; 1; 0], 1, 3)));

%!error <This function takes 3 input> dyadsum (1, 1)
%!error <This function takes 3 input> dyadsum (1, 1, 1, 1)
%!error <This function gives 1 output> dyadsum (1, 1, 1)
%!error <This function gives 1 output> [a, b] = dyadsum (1, 1, 1)
%!error <Complex values not supported> y = dyadsum (1i, 1, 1)
%!error <The template type does not match the matrix typed> y = dyadsum (1, single (1), 1)
%!error <The template type does not match the matrix typed> y = dyadsum (1, 1, int32 (1))
%!error <The array cannot have more than 4 dimensions> y = dyadsum (1, 1, ones (1, 1, 1, 1, 2))
%!error <Sparse arrays are not supported> y = dyadsum (sparse (1), 1, 1)
%!error <The first input must have k = min\(size\(U, 1\), size\(V, 1\), size\(V, 2\)\) columns per slice> y = dyadsum (ones (3, 1), ones (2, 1), ones (2, 2))
%!error <The first input must have k> y = dyadsum (ones (4, 1, 3), ones (2, 3), ones (5, 2, 3))
%!error <The second input must have k = min\(size\(U, 1\), size\(V, 1\), size\(V, 2\)\) values per slice> y = dyadsum (ones (3, 2, 2), ones (2, 1), ones (2, 2, 2))
%!error <The second input must have k> y = dyadsum (ones (4, 2, 3), ones (1, 3), ones (5, 2, 3))
