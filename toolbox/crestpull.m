%CRESTPULL Level of the max-function epigraph projection (proximal step) of every pixel.
%
%   TAU = CRESTPULL(T, Y)
%   TAU = CRESTPULL(T, Y, W)
%
%   TAU = CRESTPULL(T, Y) returns, for every pixel p, the level TAU(p) of the
%   projection of (Y(:,p), T(p)) onto the epigraph of the max function,
%   {(x, tau) : x(i) <= tau for every i}: the root of
%     tau - T(p) = sum(max(Y(:,p) - tau, 0)).
%   The projected vector itself is min(Y(:,p), TAU(p)).
%
%   TAU = CRESTPULL(T, Y, W) returns the root of
%     tau - T(p) = sum(w.^2 .* max(Y(:,p) - tau, 0)),
%   the level for the distance in which component i counts with the factor
%   w(i)^2. Only the squares of the weights matter; a weight of 0 takes its
%   component out of the sum.
%
%   Arguments
%     T    double, real, any shape (at most 4 dimensions): the scalars, which
%          come first; P = numel(T) pixels, T(p) belonging to pixel p.
%     Y    double, real, N x ... with exactly N*P elements (at most 4
%          dimensions): pixel p's vector is Y(:,p).
%     W    double, real, any shape with exactly as many elements as Y. Pixel p
%          reads the N consecutive elements that start at element
%          (p-1)*size(W,1)+1, so a W shaped like Y gives pixel p the weights
%          W(:,p). A first size below N is accepted (the windows of
%          neighbouring pixels overlap); a first size above N is rejected
%          when there is more than one pixel.
%     TAU  double, the size of T.
%
%   The level is not clamped and may be negative. When T(p) lies above every
%   Y(i,p), TAU(p) = T(p). With N = 0, TAU = T. The level is found by reading
%   the largest values first, with running sums, until the answer is fixed,
%   in one order fixed for ties (equal values, +0 and -0, equal values with
%   other weights), so that a pixel's result does not depend on the order of
%   its components. A NaN in T(p), in Y(:,p) or in the pixel's weights gives
%   TAU(p) = NaN. Finite inputs give finite levels over the whole double
%   range (sums or squared weights that would overflow or underflow are
%   carried with an exponent of their own). An infinite weight forces
%   TAU(p) >= Y(i,p); a value Inf with weight 0 makes the level NaN.
%
%   Conventions
%     The level T comes first here, second in SUPCONE(Y, T) and
%     PEAKCONE(Y, T, W). TAU takes the sizes of T (unlike the level outputs
%     of SUPCONE, ROUNDCONE and PEAKCONE, which take Y's pixel grid).
%
%   Recipes
%     The proximity operator of the max function. With
%       tau = crestpull(t, y);
%       x = min(y, reshape(tau, 1, []));
%     every column x(:,p) is the proximity operator of GAMMA * max at
%     Y(:,p), for GAMMA = TAU(p) - T(p) >= 0: Y(:,p) - x(:,p) =
%     max(Y(:,p) - TAU(p), 0) is nonnegative, sums to GAMMA and is nonzero
%     only where x(:,p) reaches its maximum TAU(p). The pair (x(:,p),
%     TAU(p)) is the projection of (Y(:,p), T(p)) onto the epigraph; the
%     parameter GAMMA is what the projection yields, not chosen beforehand:
%     for a given GAMMA the prox's level is the root of
%     sum(max(y - tau, 0)) = GAMMA.
%
%   Errors
%     Each message, and below it its identifier (err.identifier):
%     "This function takes 2 or 3 inputs"
%       epitoolbox:crestpull:inputCount
%     "This function gives 1 output"     the result must be assigned
%       epitoolbox:crestpull:outputCount
%     "Complex values not supported"
%       epitoolbox:crestpull:complexInput
%     "The template type does not match the matrix typed"   an input that
%                                        is not double
%       epitoolbox:crestpull:classMismatch
%     "Sparse arrays are not supported"
%       epitoolbox:crestpull:sparseInput
%     "The array cannot have more than 4 dimensions"
%       epitoolbox:crestpull:tooManyDimensions
%     "The inputs are not compatible"    numel(T)*size(Y,1) differs from
%                                        numel(Y); or W has another element
%                                        count than Y, or a first size above
%                                        N with more than one pixel (W is
%                                        examined last)
%       epitoolbox:crestpull:incompatibleInputs
%     "The array is too large: every size must be below 2^31"
%                                        a size of 2^31 or more (Octave allows
%                                        one in an empty array)
%       epitoolbox:crestpull:tooLarge
%     "Out of memory"                    no memory for the output
%                                        Under Octave, a failed output may be
%                                        reported by Octave itself instead:
%                                        "out of memory or dimension too large
%                                        for Octave's index type"
%       epitoolbox:crestpull:outOfMemory
%     "The computation failed"           anything else raised inside the
%                                        computation
%       epitoolbox:crestpull:computationFailed
%
%   Example
%     tau = crestpull(0, [3; 1; -2])            % tau = 1.5
%     tau = crestpull(0, [3; 2], [1; 2])        % tau = 11/6
%     tau = crestpull(zeros(16, 16), randn(5, 16, 16));   % 16 x 16 levels
%
%   See also PEAKCONE, SUPCONE.

% SPDX-License-Identifier: BSD-3-Clause

function varargout = crestpull (varargin)
  % Reached only when this help file runs in place of the compiled crestpull:
  % no binary of crestpull comes before it on the path.
  here = fileparts (mfilename ('fullpath'));
  % Forgotten at once, so that the next call looks along the path again.
  clear ('crestpull');
  error ('epitoolbox:crestpull:notBuilt', ...
         ['crestpull: %s is the help file of crestpull, not the function: no compiled ' ...
          'crestpull comes before it on the path. Build the toolbox (make octave, make, ' ...
          'or build_toolbox), or put the folder of the binaries first on the path ' ...
          '(addpath puts it first; the current folder comes before the path, so ' ...
          'cd out of %s).'], fullfile (here, 'crestpull.m'), here);
end

%!test
%! assert (crestpull (0, [3; 1; -2]), 1.5, 4 * eps);
%!test
%! assert (crestpull (0, [3; 2], [1; 2]), 11 / 6, 4 * eps);
%!error <not compatible> tau = crestpull ([0 0], [3; 1; -2])

%!demo
%! % The level of every pixel of an image of 5-vectors.
%! y = randn (5, 8, 8);
%! tau = crestpull (zeros (8, 8), y);
%! size (tau)
