%DYADSUM Multiply factor triples back into matrices, slice by slice (low rank products).
%
%   Y = DYADSUM(U, S, V)
%
%   DYADSUM computes, for every slice i of a stack,
%     Y(:,:,i) = U(:,1:k,i) * diag(S(1:k,i)) * V(:,1:k,i).',
%   the sum of the k = min(M, N, r) dyads S(j,i) * U(:,j,i) * V(:,j,i).',
%   where M = size(U, 1), N = size(V, 1) and r = size(V, 2). With the
%   factors of a thin singular value decomposition of every slice it
%   rebuilds the slices; full factors give the same result, since only their
%   first k columns are used. Rank-r factors (U of size M x r, S of r rows,
%   V of size N x r, r below min(M, N)) give the rank-r product: the number
%   of columns of V sets the rank. With r = 0, Y is all +0.
%
%   Arguments
%     U   double, real, M x cU x D2 x D3 with cU >= k (at most 4
%         dimensions): the left factors. Columns beyond k are not read.
%     S   double, real, rS x P with rS >= k, P = D2*D3 (or rS x D2 x D3):
%         the weights; slice i reads the first k elements of column i.
%         With one slice S may also be a row.
%     V   double, real, N x r x D2 x D3: the right factors; all r of its
%         columns are used when r <= min(M, N). The slices are counted by
%         the sizes 3 and 4 of V.
%     Y   double, M x N x D2 x D3.
%
%   The slices are read by position: slice i of U starts at element
%   (i-1)*M*cU+1, of S at (i-1)*rS+1, of V at (i-1)*N*r+1. Arrays whose
%   slices overlap this way are accepted as long as every element read
%   exists. NaN and Inf propagate through the products by IEEE rules.
%
%   Every element is summed in one order, the same on every machine:
%     Y(p,q,i) = W(p,1)*V(q,1,i) + W(p,2)*V(q,2,i) + ... + W(p,k)*V(q,k,i)
%   with W(p,j) = U(p,j,i)*S(j,i), added from left to right in increasing
%   j, starting from the first product (so a sum of products that are all
%   -0 is -0), every product and sum rounded on its own (no fused
%   multiply-add). The function picks SSE2, AVX2 or AVX-512 registers at
%   run time, by what the processor has, and every choice gives the same
%   bits (the environment variable EPITOOLBOX_ISA, set to scalar, sse2 or
%   avx2 before the first call, caps the choice). A BLAS product such as
%   U*diag(s)*V.' sums in an order of its own, so it may differ in the last
%   bits.
%
%   Errors
%     Each message, and below it its identifier (err.identifier):
%     "This function takes 3 input"
%       epitoolbox:dyadsum:inputCount
%     "This function gives 1 output"     the output must be requested
%       epitoolbox:dyadsum:outputCount
%     "Complex values not supported"
%       epitoolbox:dyadsum:complexInput
%     "The template type does not match the matrix typed"   an input that
%                                        is not double
%       epitoolbox:dyadsum:classMismatch
%     "Sparse arrays are not supported"
%       epitoolbox:dyadsum:sparseInput
%     "The array cannot have more than 4 dimensions"
%       epitoolbox:dyadsum:tooManyDimensions
%     "The first input must have k = min(size(U, 1), size(V, 1), size(V, 2)) columns per slice"
%                                        U holds fewer than k columns for a
%                                        slice (counted by position, as above)
%       epitoolbox:dyadsum:shortFirstInput
%     "The second input must have k = min(size(U, 1), size(V, 1), size(V, 2)) values per slice"
%                                        S holds fewer than k values for a
%                                        slice
%       epitoolbox:dyadsum:shortSecondInput
%     "Out of memory"
%                                        Under Octave, a failed output may be
%                                        reported by Octave itself instead:
%                                        "out of memory or dimension too large
%                                        for Octave's index type"
%       epitoolbox:dyadsum:outOfMemory
%     "The array is too large: every size must be below 2^31"
%                                        a size of 2^31 or more (Octave allows
%                                        one in an empty array)
%       epitoolbox:dyadsum:tooLarge
%     "The computation failed"           anything else raised inside the
%                                        computation
%       epitoolbox:dyadsum:computationFailed
%
%   Example
%     A = randn(5, 3, 4);                 % a stack of four 5 x 3 matrices
%     U = zeros(5, 3, 4); s = zeros(3, 4); V = zeros(3, 3, 4);
%     for i = 1:4
%       [u, d, v] = svd(A(:,:,i), 'econ');
%       U(:,:,i) = u; s(:,i) = diag(d); V(:,:,i) = v;
%     end
%     B = dyadsum(U, s, V);               % equals A up to rounding
%
%     % Rank 2: U 4 x 2 x P, s 2 x P, V 5 x 2 x P give 4 x 5 x P products
%     % of rank 2, as U(:,:,i) * diag(s(:,i)) * V(:,:,i).' does slice by slice.
%     U = randn(4, 2, 3); s = rand(2, 3); V = randn(5, 2, 3);
%     Y = dyadsum(U, s, V);               % size 4 x 5 x 3
%     E = Y(:,:,2) - U(:,:,2) * diag(s(:,2)) * V(:,:,2).';   % zero up to rounding
%
%     % The best rank-r approximation of a matrix, from its full SVD.
%     [u, d, v] = svd(magic(6)); r = 2;
%     B2 = dyadsum(u, diag(d), v(:, 1:r));    % V's r columns set the rank
%
%   See also SVD.

% SPDX-License-Identifier: BSD-3-Clause

function varargout = dyadsum (varargin)
  % Reached only when this help file runs in place of the compiled dyadsum:
  % no binary of dyadsum comes before it on the path.
  here = fileparts (mfilename ('fullpath'));
  % Forgotten at once, so that the next call looks along the path again.
  clear ('dyadsum');
  error ('epitoolbox:dyadsum:notBuilt', ...
         ['dyadsum: %s is the help file of dyadsum, not the function: no compiled ' ...
          'dyadsum comes before it on the path. Build the toolbox (make octave, make, ' ...
          'or build_toolbox), or put the folder of the binaries first on the path ' ...
          '(addpath puts it first; the current folder comes before the path, so ' ...
          'cd out of %s).'], fullfile (here, 'dyadsum.m'), here);
end

%!test
%! assert (dyadsum ([1 2; 3 4; 5 6], [2; -1], [1 0; 1 1]), [2 0; 6 2; 10 4]);
%!test
%! % one slice against Octave's product
%! u = randn (5, 3);
%! s = randn (3, 1);
%! v = randn (3, 3);
%! assert (dyadsum (u, s, v), u * diag (s) * v.', 1e-12);
%!test
%! % rank 2: two dyads, the columns of V
%! u = randn (4, 2, 3);
%! s = rand (2, 3);
%! v = randn (5, 2, 3);
%! y = dyadsum (u, s, v);
%! assert (size (y), [4 5 3]);
%! assert (y(:, :, 3), u(:, :, 3) * diag (s(:, 3)) * v(:, :, 3).', 1e-12);
%!error <takes 3 input> y = dyadsum (1, 2)

%!demo
%! % Rebuild a matrix from its singular value decomposition.
%! a = magic (4);
%! [u, s, v] = svd (a);
%! err = norm (dyadsum (u, diag (s), v) - a)
