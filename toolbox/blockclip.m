%BLOCKCLIP Projection of a matrix onto a weighted l1,inf mixed-norm ball, for group sparsity.
%
%   Y = BLOCKCLIP(X, ETA, W)
%
%   BLOCKCLIP projects the matrix X onto the ball
%     {y : sum_k W(k) * max(abs(y(k,:))) <= ETA},
%   in which the rows of X are the groups. A matrix inside the ball is
%   returned unchanged. Otherwise every row k is clipped at a level of its
%   own, MU(k) >= 0: entries with abs(X(k,j)) > MU(k) become
%   sign(X(k,j))*MU(k), the others stay. Every clipped row gives up the same
%   l1 mass v, sum(max(abs(X(k,:)) - MU(k), 0)) = v (MU(k) = 0 when the
%   row's l1 norm is at most v), and v is such that sum_k W(k)*MU(k) = ETA.
%   With equal weights this is the Euclidean projection onto the ball; with
%   unequal weights it is the projection in the metric
%   sum_k W(k)*norm(y(k,:) - X(k,:))^2 (the weights weigh the rows in the
%   distance as well as in the budget; see Conventions). v is found exactly,
%   with no sort: a few passes over X, each taking for every row the
%   entries above its current level and solving the resulting linear
%   model for v, until the sets of entries repeat. The levels are accurate
%   to a few units in the last place of the largest entry.
%
%   Arguments
%     X    double, real, dense, M x N, finite. An array of more dimensions
%          is read as M x (the product of the other sizes).
%     ETA  double, real, nonnegative: the radius. Only its first element
%          is read.
%     W    double, real, finite, nonnegative: the row weights, at least M
%          elements; W(k) belongs to row k, elements beyond the first M are
%          not read. A zero weight (-0 included) is allowed: the row still
%          gives up the mass v, but costs nothing.
%     Y    double, M x N, always two-dimensional.
%
%   Rows of X that are all zero are never changed. A negative entry of a
%   row whose level is 0 comes out as -0; a zero entry keeps its sign.
%   ETA = 0 gives exact zeros (with the signs of X) in every row of
%   positive weight; ETA = Inf gives Y = X.
%
%   The whole double range: entries or weights so large that the sums
%   could overflow (up to realmax itself), or so small that
%   their products would underflow, are scaled by a power of two inside
%   the computation, so BLOCKCLIP([1e308 1e308 1e308], 1, 1) gives
%   [1 1 1]. A level far below the row's entries is computed from
%   differences of the rows' sums, not lost to cancellation.
%   NaN or Inf in X or in W(1:M), and negative weights, end the call with
%   a message (below); a NaN radius does too.
%
%   Conventions
%     With unequal weights BLOCKCLIP is the projection in the metric
%       sum_k W(k) * norm(Y(k,:) - X(k,:))^2,
%     not the Euclidean one: the weights weigh the rows in the distance as
%     well as in the budget. A projected-gradient loop for a smooth f over
%     the ball is exact in that metric when the gradient G of f is divided
%     by the weights:
%       X = blockclip(X - step * (G ./ w), eta, w);   % w a column
%     The plain X - step * G step converges to another point.
%
%   Recipes
%     The Euclidean projection onto the weighted ball
%     {z : sum_k W(k) * max(abs(z(k,:))) <= ETA}, for positive weights (w a
%     column): written as z = w .* u, the ball and the distance become the
%     ones BLOCKCLIP takes with the weights w.^2, so
%       Z = w .* blockclip(X ./ w, eta, w.^2);
%     The proximity operator of LAMBDA * sum_k max(abs(x(k,:))), the l1,inf
%     penalty, clips every row so that it gives up the l1 mass LAMBDA (a row
%     of l1 norm at most LAMBDA becomes 0). By Moreau's identity it is X
%     minus the projection onto the dual ball
%     {z : max_k sum(abs(z(k,:))) <= LAMBDA} (the l_inf,1 ball), which is
%     one l1-ball projection per row; BLOCKCLIP gives that for a row turned
%     into a column, every group one entry:
%       P = X;
%       for k = 1:size(X, 1)
%         P(k,:) = X(k,:) - blockclip(X(k,:).', lambda, ones(size(X, 2), 1)).';
%       end
%     Conversely, BLOCKCLIP is such a prox: its clipped rows all give up the
%     same mass v, so BLOCKCLIP(X, ETA, W) is the prox of v times the
%     (unweighted) penalty, the weights only choosing v. The prox P of
%     LAMBDA times the penalty is the projection onto the ball of its own
%     radius (Lagrange duality):
%       P = blockclip(X, sum(max(abs(P), [], 2)), ones(size(X, 1), 1));
%     And Moreau's identity the other way round: with equal weights,
%       Q = X - blockclip(X, eta, ones(size(X, 1), 1));
%     is the prox of ETA * max_k sum(abs(x(k,:))), the l_inf,1 norm (the
%     dual norm of the l1,inf norm).
%
%   Errors
%     Each message, and below it its identifier (err.identifier):
%     "This function takes 3 inputs"
%       epitoolbox:blockclip:inputCount
%     "This function gives 1 output"     at most one output
%       epitoolbox:blockclip:outputCount
%     "Complex values not supported"
%       epitoolbox:blockclip:complexInput
%     "The template type does not match the matrix typed"   an input that
%                                        is not double
%       epitoolbox:blockclip:classMismatch
%     "Sparse arrays are not supported"
%       epitoolbox:blockclip:sparseInput
%     "The array is too large: every size must be below 2^31"
%                                        a size of 2^31 or more (Octave allows
%                                        one in an empty array)
%       epitoolbox:blockclip:tooLarge
%     "The array is too large: the column count must be below 2^31"
%                                        every size fits, but the product
%                                        of the sizes after the first
%                                        does not
%       epitoolbox:blockclip:tooManyColumns
%     "The radius must have at least one element"
%       epitoolbox:blockclip:emptyRadius
%     "The radius must be a nonnegative number"    ETA(1) negative or NaN
%       epitoolbox:blockclip:negativeRadius
%     "The weights must have at least one element per row"
%       epitoolbox:blockclip:shortWeights
%     "The weights must be finite numbers"         NaN or Inf in W(1:M)
%       epitoolbox:blockclip:nonfiniteWeights
%     "The weights must be nonnegative numbers"    a negative W(k), k <= M
%       epitoolbox:blockclip:negativeWeights
%     "The matrix entries must be finite numbers"  NaN or Inf in X
%       epitoolbox:blockclip:nonfiniteEntries
%     "Out of memory"                    after "ERROR: NO MORE HEAP SPACE"
%                                        is printed on a line of its own
%                                        Under Octave, a failed output may be
%                                        reported by Octave itself instead:
%                                        "out of memory or dimension too large
%                                        for Octave's index type"
%       epitoolbox:blockclip:outOfMemory
%
%   Example
%     y = blockclip([3 -1 2], 2.5, 1)            % y = [2.5 -1 2]
%     y = blockclip([4 -2; 1 1], 3, [1; 2])      % y = [2.5 -2; 0.25 0.25]
%     x = randn(50, 20);
%     y = blockclip(x, 10, ones(50, 1));
%     sum(max(abs(y), [], 2))                    % 10, up to rounding
%
%   See also SUPCONE, PEAKCONE.

% SPDX-License-Identifier: BSD-3-Clause

function varargout = blockclip (varargin)
  % Reached only when this help file runs in place of the compiled blockclip:
  % no binary of blockclip comes before it on the path.
  here = fileparts (mfilename ('fullpath'));
  % Forgotten at once, so that the next call looks along the path again.
  clear ('blockclip');
  error ('epitoolbox:blockclip:notBuilt', ...
         ['blockclip: %s is the help file of blockclip, not the function: no compiled ' ...
          'blockclip comes before it on the path. Build the toolbox (make octave, make, ' ...
          'or build_toolbox), or put the folder of the binaries first on the path ' ...
          '(addpath puts it first; the current folder comes before the path, so ' ...
          'cd out of %s).'], fullfile (here, 'blockclip.m'), here);
end

%!test
%! assert (blockclip ([4 -2; 1 1], 3, [1; 2]), [2.5 -2; 0.25 0.25], 4 * eps);
%!test
%! % a point inside the ball is kept
%! x = [0.5 -0.2; 0.1 0.3];
%! assert (blockclip (x, 10, [1; 1]), x);
%!test
%! % unequal weights: every clipped row gives up the same l1 mass, the
%! % projection in the metric the weights weigh
%! x = [4 -2; 1 3; 2.5 0.2];
%! w = [1; 3; 0.5];
%! y = blockclip (x, 2, w);
%! assert (sum (w .* max (abs (y), [], 2)), 2, 1e-12);
%! mass = sum (abs (x) - abs (y), 2);
%! kept = max (abs (y), [], 2) > 0;
%! assert (nnz (kept) >= 2);
%! assert (mass(kept), repmat (mass(find (kept, 1)), nnz (kept), 1), 1e-12);
%! assert (all (mass(! kept) <= mass(find (kept, 1)) + 1e-12));
%!error <nonnegative> blockclip ([1 2; 3 4], -1, [1; 1])

%!demo
%! % Project 100 rows of 3 onto the l1,inf ball of radius 5.
%! x = randn (100, 3);
%! y = blockclip (x, 5, ones (100, 1));
%! radius = sum (max (abs (y), [], 2))   % 5
