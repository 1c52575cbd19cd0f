%GRAPHGRAD Nonlocal gradient: weighted differences to listed neighbours (neighbors).
%
%   Y = GRAPHGRAD(X, W, NBR)
%
%   GRAPHGRAD takes, for every pixel of the image X and each of its K
%   neighbours listed in NBR, the weighted difference
%     Y(k, c, i, j) = (Xc(p) - Xc(NBR(k, p) + 1)) * W(k, p)
%   where Xc = X(:, :, c) is channel c, p = i + M*(j-1) is the linear index
%   of the pixel in row i and column j, and NBR holds 0-based linear
%   indices. The same lists and weights serve every channel. The neighbours
%   may lie anywhere in the image (nonlocal differences).
%
%   Arguments
%     X     double, real, M x N x C (x F), at most 4 dimensions. Only the
%           first frame X(:,:,:,1) is read; an X without frames gives the
%           zero Y.
%     W     double, real, K x P with P = M*N: the weight of each neighbour
%           of each pixel. It must have as many elements as NBR, and is read
%           in NBR's layout (element k + K*(p-1)), whatever its own shape.
%     NBR   int32, real, K x P (x K2 x K3): NBR(k, p) is the 0-based linear
%           index (MATLAB's linear index minus 1) of neighbour k of pixel p.
%           Every index must lie in 0 .. P-1; a pixel may list itself
%           (difference 0) and may list a neighbour several times. Only
%           NBR(:, 1:P) is read.
%     Y     double, K x C x M x N: neighbour, channel, row, column. This is
%           the layout GRAPHDIV takes; the leading size K stays, also for
%           K = 1.
%
%   GRAPHDIV applies the adjoint: for fixed W and NBR, every X and every
%   Z of Y's size, sum(Y(:) .* Z(:)) equals sum(X(:) .* D(:)) with
%   D = GRAPHDIV(Z, W, NBR), up to rounding. NaN and Inf follow IEEE
%   arithmetic: a zero weight gives 0 only for a finite difference.
%
%   Conventions
%     Y is X(p) - X(q), the pixel minus its neighbour, so on the right and
%     down neighbours GRAPHGRAD gives minus GRIDGRAD, in the same layout.
%     Neighbour indices are 0-based and int32 (MATLAB's linear index minus
%     1). GRAPHDIV is the adjoint for the same W and NBR.
%     For step sizes: with a(p) = sum(W(:,p).^2), the weights of pixel p's
%     own list, and b(p) the sum of W(k,q)^2 over the entries with
%     NBR(k,q) = p-1 (those that name p), the squared operator norm of
%     GRAPHGRAD (and of GRAPHDIV) is at most 2*max(a + b): 8 for unit
%     weights on right and down neighbours.
%
%   Errors
%     Each message, and below it its identifier (err.identifier):
%     "This function takes 3 inputs"
%       epitoolbox:graphgrad:inputCount
%     "This function gives 1 output"     exactly one output must be
%                                        requested
%       epitoolbox:graphgrad:outputCount
%     "Complex values not supported"
%       epitoolbox:graphgrad:complexInput
%     "The template type does not match the matrix typed"   X or W is not
%                                        double, NBR is not int32
%       epitoolbox:graphgrad:classMismatch
%     "Sparse arrays are not supported"
%       epitoolbox:graphgrad:sparseInput
%     "The array cannot have more than 4 dimensions"
%       epitoolbox:graphgrad:tooManyDimensions
%     "The inputs are not compatible"    size(NBR, 2) is not M*N, W and NBR
%                                        have different element counts, or
%                                        NBR holds no lists while K*P > 0
%       epitoolbox:graphgrad:incompatibleInputs
%     "The neighbour indices must lie between 0 and M*N-1"
%       epitoolbox:graphgrad:neighbourIndex
%     "The array is too large: every size must be below 2^31"
%                                        a size of 2^31 or more (Octave allows
%                                        one in an empty array)
%       epitoolbox:graphgrad:tooLarge
%     "Out of memory"                    no memory for the output
%                                        or for the computation's scratch
%       epitoolbox:graphgrad:outOfMemory
%     "The computation failed"           anything else raised inside the
%                                        computation
%       epitoolbox:graphgrad:computationFailed
%     Where memory runs out under Octave, Octave may end the call with a
%     message of its own, the first one shown without "graphgrad: " before it:
%     "out of memory or dimension too large for Octave's index type"
%                                        no memory for Octave's own work, such
%                                        as its copy of an output made through
%                                        its MEX interface
%       Octave:bad-alloc
%     "failed to allocate N bytes of memory"   no memory for an output of N
%                                        bytes made through Octave's MEX
%                                        interface (Octave gives no
%                                        identifier)
%       none
%     Called with no compiled graphgrad before this file on the path, graphgrad
%     ends with a message that says so (epitoolbox:graphgrad:notBuilt).
%
%   Example
%     x = magic(3);
%     [i, j] = ndgrid(1:3, 1:3);
%     right = sub2ind([3 3], i, min(j + 1, 3));  % itself in the last column
%     below = sub2ind([3 3], min(i + 1, 3), j);  % itself in the last row
%     nbr = int32([right(:)'; below(:)'] - 1);
%     y = graphgrad(x, ones(2, 9), nbr);         % equals -gridgrad(x)
%
%   See also GRAPHDIV, GRIDGRAD.

% SPDX-License-Identifier: BSD-3-Clause

function varargout = graphgrad (varargin)
  % Reached only when this help file runs in place of the compiled graphgrad:
  % no binary of graphgrad comes before it on the path.
  here = fileparts (mfilename ('fullpath'));
  % Forgotten at once, so that the next call looks along the path again.
  clear ('graphgrad');
  error ('epitoolbox:graphgrad:notBuilt', ...
         ['graphgrad: %s is the help file of graphgrad, not the function: no compiled ' ...
          'graphgrad comes before it on the path. Build the toolbox (make octave, make, ' ...
          'or build_toolbox), or put the folder of the binaries first on the path ' ...
          '(addpath puts it first; the current folder comes before the path, so ' ...
          'cd out of %s).'], fullfile (here, 'graphgrad.m'), here);
end

%!test
%! nbr = int32 ([1 0 3 2; 2 3 0 1]);
%! assert (graphgrad ([1 4; 2 8], ones (2, 4), nbr), reshape ([-1 -3 1 -6 -4 3 4 6], [2 1 2 2]));
%!error <neighbour indices> y = graphgrad ([1 4; 2 8], ones (1, 4), int32 ([4 0 0 0]))

%!demo
%! % Differences of a 4 x 4 image to its right neighbour (0-based indices).
%! x = magic (4);
%! p = reshape (0:15, 4, 4);
%! nbr = int32 (reshape (p(:, [2:4 4]), 1, 16));
%! y = graphgrad (x, ones (1, 16), nbr);
%! squeeze (y)
