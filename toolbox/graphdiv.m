%GRAPHDIV Adjoint of GRAPHGRAD (minus the nonlocal divergence) for the same neighbour (neighbor) lists.
%
%   X = GRAPHDIV(Y, W, NBR)
%
%   GRAPHDIV applies the adjoint of GRAPHGRAD to a field Y in the layout
%   GRAPHGRAD returns: every weighted entry W(k, p) * Y(k, c, p) is added to
%   pixel p of channel c and subtracted from its neighbour NBR(k, p) + 1.
%   With Xc = X(:, :, c) and linear pixel indices p:
%     Xc(q) = sum over k of W(k, q) * Y(k, c, q)
%             - sum over all (k, p) with NBR(k, p) = q - 1 of W(k, p) * Y(k, c, p)
%   A pixel listed several times loses one term per listing. The terms are
%   accumulated pixel by pixel, neighbour by neighbour, the addition of a
%   pair before its subtraction.
%
%   Arguments
%     Y     double, real, K x C x M x N, at most 4 dimensions: neighbour,
%           channel, row, column.
%     W     double, real, K x P with P = M*N, as for GRAPHGRAD: as many
%           elements as NBR, read in NBR's layout whatever its own shape.
%     NBR   int32, real, K x P (x K2 x K3), as for GRAPHGRAD: 0-based linear
%           pixel indices in 0 .. P-1, size(NBR, 1) equal to size(Y, 1).
%           Only NBR(:, 1:P) is read.
%     X     double, M x N x C. K = 0 gives zeros.
%
%   For fixed W and NBR, every image Z and every Y, sum(D(:) .* Y(:)) with
%   D = GRAPHGRAD(Z, W, NBR) equals sum(Z(:) .* X(:)) up to rounding. NaN
%   and Inf follow IEEE arithmetic.
%
%   Conventions
%     GRAPHDIV is the adjoint of GRAPHGRAD (Y being X(p) - X(q), the pixel
%     minus its neighbour) for the same W and NBR, minus the nonlocal
%     divergence. Neighbour indices are 0-based and int32.
%     For step sizes: with a(p) = sum(W(:,p).^2), the weights of pixel p's
%     own list, and b(p) the sum of W(k,q)^2 over the entries with
%     NBR(k,q) = p-1 (those that name p), the squared operator norm of
%     GRAPHGRAD (and of GRAPHDIV) is at most 2*max(a + b): 8 for unit
%     weights on right and down neighbours.
%
%   Recipes
%     The graph Laplacian with edge weights W2 >= 0 (an edge from every
%     pixel p to each neighbour it lists, q = NBR(k, p) + 1, of weight
%     W2(k, p)), applied to every channel of x:
%       Lx = graphdiv(graphgrad(x, sqrt(W2), nbr), sqrt(W2), nbr);
%     Lx(p) = sum over the edges {p, q} at p of their weight times
%     x(p) - x(q), each edge counted at both its ends: the positive
%     semidefinite L = D - A of the symmetric A with A(p, q) the sum of
%     the weights of the entries linking p and q (an edge listed from both
%     ends counts twice; a pixel listing itself adds nothing).
%
%   Errors
%     Each message, and below it its identifier (err.identifier):
%     "This function takes 3 inputs"
%       epitoolbox:graphdiv:inputCount
%     "This function gives 1 output"     exactly one output must be
%                                        requested
%       epitoolbox:graphdiv:outputCount
%     "Complex values not supported"
%       epitoolbox:graphdiv:complexInput
%     "The template type does not match the matrix typed"   Y or W is not
%                                        double, NBR is not int32
%       epitoolbox:graphdiv:classMismatch
%     "Sparse arrays are not supported"
%       epitoolbox:graphdiv:sparseInput
%     "The array cannot have more than 4 dimensions"
%       epitoolbox:graphdiv:tooManyDimensions
%     "The inputs are not compatible"    size(NBR, 2) is not M*N,
%                                        size(NBR, 1) is not size(Y, 1), W
%                                        and NBR have different element
%                                        counts, or NBR holds no lists while
%                                        K*P > 0
%       epitoolbox:graphdiv:incompatibleInputs
%     "The neighbour indices must lie between 0 and M*N-1"
%       epitoolbox:graphdiv:neighbourIndex
%     "The array is too large: every size must be below 2^31"
%                                        a size of 2^31 or more (Octave allows
%                                        one in an empty array)
%       epitoolbox:graphdiv:tooLarge
%     "Out of memory"                    no memory for the output
%                                        Under Octave, a failed output may be
%                                        reported by Octave itself instead:
%                                        "out of memory or dimension too large
%                                        for Octave's index type"
%       epitoolbox:graphdiv:outOfMemory
%     "The computation failed"           anything else raised inside the
%                                        computation
%       epitoolbox:graphdiv:computationFailed
%
%   Example
%     nbr = int32([1 0 3 2; 2 3 0 1]);  % 2 x 2 image: column, then row neighbour
%     w = ones(2, 4);
%     x = graphdiv(graphgrad(magic(2), w, nbr), w, nbr)
%
%   See also GRAPHGRAD, GRIDDIV.

% SPDX-License-Identifier: BSD-3-Clause

function varargout = graphdiv (varargin)
  % Reached only when this help file runs in place of the compiled graphdiv:
  % no binary of graphdiv comes before it on the path.
  here = fileparts (mfilename ('fullpath'));
  % Forgotten at once, so that the next call looks along the path again.
  clear ('graphdiv');
  error ('epitoolbox:graphdiv:notBuilt', ...
         ['graphdiv: %s is the help file of graphdiv, not the function: no compiled ' ...
          'graphdiv comes before it on the path. Build the toolbox (make octave, make, ' ...
          'or build_toolbox), or put the folder of the binaries first on the path ' ...
          '(addpath puts it first; the current folder comes before the path, so ' ...
          'cd out of %s).'], fullfile (here, 'graphdiv.m'), here);
end

%!test
%! nbr = int32 ([1 0 3 2; 2 3 0 1]);
%! assert (graphdiv (reshape (1:8, [2 1 2 2]), ones (2, 4), nbr), [-6 2; -2 6]);
%!test
%! % the adjoint of graphgrad
%! nbr = int32 ([1 0 3 2; 2 3 0 1]);
%! w = rand (2, 4);
%! x = randn (2, 2, 3);
%! gx = graphgrad (x, w, nbr);
%! z = randn (size (gx));
%! assert (sum (gx(:) .* z(:)), sum (x(:) .* reshape (graphdiv (z, w, nbr), [], 1)), 1e-12);
%!error <takes 3 input> graphdiv (1, 2)

%!demo
%! % The adjoint identity for random weights on a 2 x 2 image.
%! nbr = int32 ([1 0 3 2; 2 3 0 1]);
%! w = rand (2, 4);
%! x = randn (2, 2);
%! y = graphgrad (x, w, nbr);
%! z = randn (size (y));
%! gap = sum (y(:) .* z(:)) - sum (x(:) .* reshape (graphdiv (z, w, nbr), [], 1))
