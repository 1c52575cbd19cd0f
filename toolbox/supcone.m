%SUPCONE Projection of every pixel onto the epigraph of the l-infinity norm.
%
%   [X, TAU] = SUPCONE(Y, T)
%   [X, TAU] = SUPCONE(Y, T, W)
%
%   [X, TAU] = SUPCONE(Y, T) projects, for every pixel p, the pair
%   (Y(:,p), T(p)) onto the cone {(x, tau) : max(abs(x)) <= tau} and returns
%   the projected vector X(:,p) and the projected level TAU(p).
%
%   [X, TAU] = SUPCONE(Y, T, W) projects onto the weighted cone
%   {(x, tau) : W(i)*abs(x(i)) <= tau for every i with W(i) ~= 0}, for
%   nonnegative weights; a weight below 0 is refused. A component whose
%   weight is 0 is not constrained and is copied to X unchanged.
%
%   Arguments
%     Y    double, real, N x D1 x D2 x D3 (at most 4 dimensions). Dimension 1
%          holds each pixel's vector of length N; dimensions 2 to 4 span the
%          pixels, P = D1*D2*D3 of them.
%     T    double, real, any shape with exactly P elements, read in
%          column-major order: T(p) belongs to pixel p.
%     W    double, real, any shape with exactly N*P elements, none of them
%          below 0 (-0 and NaN are accepted). Pixel p reads the N
%          consecutive elements that start at element (p-1)*size(W,1)+1, so
%          a W shaped like Y gives pixel p the weights W(:,p). A first size
%          below N is accepted (the windows of neighbouring pixels overlap);
%          a first size above N is rejected when there is more than one pixel.
%     X    double, N x D1 x D2 x D3, laid out like Y.
%     TAU  double, D1 x D2 x D3 (a P x 1 column when Y is a matrix).
%
%   For each pixel the level is the root of
%     tau - T(p) = sum(max(abs(Y(:,p)) - tau, 0))                 (plain)
%     tau - T(p) = sum(max(abs(y) - tau./w, 0) ./ w)   over w ~= 0 (weighted)
%   set to 0 when it is negative, and X(i,p) = sign(Y(i,p))*min(abs(Y(i,p)),
%   tau) (weighted: min(abs(Y(i,p)), tau/w(i)), tau/w(i) formed from the
%   exact level, not from TAU(p): where the level lies below the normal
%   doubles, TAU(p) is that level rounded, 0 or a subnormal number, while
%   tau/w(i) may still be a normal number, as in SUPCONE(1e-200, 0, 1e-200),
%   which gives X = 1e-200 and TAU = 0), a -0 component coming out
%   as +0. When T(p) lies above every abs(Y(i,p)) (weighted: every
%   w(i)*abs(Y(i,p))), TAU(p) = T(p) and X(:,p) = Y(:,p). The level is found
%   by reading the largest values first, with running sums, until the answer
%   is fixed, in one order fixed for ties (equal values, +0 and -0, equal
%   keys with other weights), so that a pixel's result does not depend on
%   the order of its components.
%   With N = 0, or when every weight of a pixel is 0, TAU(p) = max(T(p), 0).
%   A NaN in T(p) or in a value or weight that enters the level (weighted:
%   every component whose weight is not 0) gives TAU(p) = NaN and
%   X(:,p) = Y(:,p); T(p) = Inf gives TAU(p) = Inf and X(:,p) = Y(:,p).
%   Finite inputs give finite levels over the whole double range (sums or
%   squared weights that would overflow or underflow are carried with an
%   exponent of their own). A component of infinite weight and finite value
%   is clipped to 0 and adds nothing to the level; one of infinite weight
%   and infinite value makes the level NaN.
%
%   Conventions
%     TAU takes the pixel grid of Y (D1 x D2 x D3, a P x 1 column when Y
%     is a matrix), whatever the shape of T: from a row T comes a
%     column TAU, and T - TAU then broadcasts to a P x P matrix;
%     compare T(:) - TAU(:).
%     The level T comes second here, first in CRESTPULL(T, Y).
%     The differences of GRIDGRAD (2 x C x M x N) become one vector per
%     pixel with RESHAPE(G, 2*C, M, N) (all channels together, a level of
%     M x N) or RESHAPE(G, 2, C*M*N) (each channel apart, C*M*N levels in
%     the order channel, row, column); RESHAPE(X, SIZE(G)) brings the
%     result back for GRIDDIV.
%
%   Errors
%     Each message, and below it its identifier (err.identifier):
%     "This function takes 2 or 3 inputs"
%       epitoolbox:supcone:inputCount
%     "This function gives 2 output"     both outputs must be requested
%       epitoolbox:supcone:outputCount
%     "Complex values not supported"
%       epitoolbox:supcone:complexInput
%     "The template type does not match the matrix typed"   an input that
%                                        is not double
%       epitoolbox:supcone:classMismatch
%     "Sparse arrays are not supported"
%       epitoolbox:supcone:sparseInput
%     "The array cannot have more than 4 dimensions"
%       epitoolbox:supcone:tooManyDimensions
%     "The inputs are not compatible"    T does not have P elements
%       epitoolbox:supcone:incompatibleInputs
%     "The weights are not compatible"   W does not have N*P elements, or
%                                        its first size is above N with more
%                                        than one pixel (W is examined last)
%       epitoolbox:supcone:incompatibleWeights
%     "The weights must be nonnegative numbers"   an element of W is below 0
%       epitoolbox:supcone:negativeWeights
%     "The array is too large: every size must be below 2^31"
%                                        a size of 2^31 or more (Octave allows
%                                        one in an empty array)
%       epitoolbox:supcone:tooLarge
%     "Out of memory"                    no memory for the outputs
%                                        or for the computation's scratch
%       epitoolbox:supcone:outOfMemory
%     "The computation failed"           anything else raised inside the
%                                        computation
%       epitoolbox:supcone:computationFailed
%     Where memory runs out under Octave, Octave may end the call with a
%     message of its own, the first one shown without "supcone: " before it:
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
%     Called with no compiled supcone before this file on the path, supcone
%     ends with a message that says so (epitoolbox:supcone:notBuilt).
%
%   Example
%     [x, tau] = supcone([3; -1; 0.5], 1)             % x = [2; -1; 0.5], tau = 2
%     [x, tau] = supcone([3; -1; 0.5], 1, [1; 2; 0])  % the same x and tau
%     y = randn(4, 32, 32);                          % a 32 x 32 image of 4-vectors
%     [x, tau] = supcone(y, zeros(32, 32));
%
%   See also CRESTPULL, PEAKCONE, ROUNDCONE.

% SPDX-License-Identifier: BSD-3-Clause

function varargout = supcone (varargin)
  % Reached only when this help file runs in place of the compiled supcone:
  % no binary of supcone comes before it on the path.
  here = fileparts (mfilename ('fullpath'));
  % Forgotten at once, so that the next call looks along the path again.
  clear ('supcone');
  error ('epitoolbox:supcone:notBuilt', ...
         ['supcone: %s is the help file of supcone, not the function: no compiled ' ...
          'supcone comes before it on the path. Build the toolbox (make octave, make, ' ...
          'or build_toolbox), or put the folder of the binaries first on the path ' ...
          '(addpath puts it first; the current folder comes before the path, so ' ...
          'cd out of %s).'], fullfile (here, 'supcone.m'), here);
end

%!test
%! [x, tau] = supcone ([3; -1; 0.5], 1);
%! assert (x, [2; -1; 0.5], 4 * eps);
%! assert (tau, 2, 4 * eps);
%!test
%! [x, tau] = supcone ([3; -1; 0.5], 1, [1; 2; 0]);
%! assert (x, [2; -1; 0.5], 4 * eps);
%! assert (tau, 2, 4 * eps);
%!error <not compatible> [x, tau] = supcone (ones (2, 3), 1)

%!demo
%! % Project an image of 4-vectors onto the l-infinity cone.
%! y = randn (4, 8, 8);
%! [x, tau] = supcone (y, zeros (8, 8));
%! gap = max (reshape (max (abs (x), [], 1), 8, 8)(:) - tau(:))   % <= 0
