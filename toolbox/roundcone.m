%ROUNDCONE Projection of every pixel onto the epigraph of the Euclidean norm.
%
%   [X, T] = ROUNDCONE(Y, S)
%
%   ROUNDCONE projects, for every pixel p, the pair (Y(:,p), S(p)) onto the
%   cone {(x, t) : norm(x) <= t} and returns the projected vector X(:,p)
%   and the projected scalar T(p). The pixels are independent of one
%   another. RIDGECONE computes the same values on four threads.
%
%   Arguments
%     Y   double, real, N x D1 x D2 x D3 (at most 4 dimensions). Dimension 1
%         holds each pixel's vector of length N; dimensions 2 to 4 span the
%         pixels, P = D1*D2*D3 of them.
%     S   double, real, any shape with exactly P elements, read in
%         column-major order: S(p) belongs to pixel p.
%     X   double, N x D1 x D2 x D3, laid out like Y.
%     T   double, D1 x D2 x D3 (a P x 1 column when Y is a matrix).
%
%   For each pixel, with nu = norm(Y(:,p)):
%     nu <= S(p)            X(:,p) = Y(:,p),  T(p) = S(p)
%     nu > S(p) > -nu       T(p) = (S(p) + nu)/2,  X(:,p) = (T(p)/nu) * Y(:,p)
%     nu <= -S(p)           X(:,p) = 0,  T(p) = 0
%   The whole double range is covered: where the plain sum of squares
%   would overflow or fall below the normal range (entries near 1e154 or
%   above, near 1e-154 or below, subnormals), nu is computed on Y(:,p)
%   scaled by a power of two, so ROUNDCONE([1e200; 1e200], 0) gives
%   X = [5e199; 5e199], T = 7.0711e199, and entries near realmax give a
%   finite X. T(p) is Inf only when the exact T(p) exceeds realmax.
%   Non-finite values:
%     S(p) = Inf            X(:,p) = Y(:,p), T(p) = Inf (inside the cone)
%     S(p) = -Inf           X(:,p) = 0, T(p) = 0
%     Inf in Y(:,p), S(p) finite    X(:,p) = Y(:,p)/2 (the infinite
%                           entries stay infinite), T(p) = Inf, the limit
%                           of the formula
%     Inf in Y(:,p), S(p) = +-Inf   as for S(p) = +-Inf above
%     NaN in Y(:,p) or S(p) X(:,p) = NaN and T(p) = NaN
%
%   Conventions
%     T takes the pixel grid of Y (D1 x D2 x D3, a P x 1 column when Y
%     is a matrix), whatever the shape of S: from a row S comes a
%     column T, and S - T then broadcasts to a P x P matrix;
%     compare S(:) - T(:).
%     The differences of GRIDGRAD (2 x C x M x N) become one vector per
%     pixel with RESHAPE(G, 2*C, M, N) (all channels together, a level of
%     M x N) or RESHAPE(G, 2, C*M*N) (each channel apart, C*M*N levels in
%     the order channel, row, column); RESHAPE(X, SIZE(G)) brings the
%     result back for GRIDDIV.
%
%   Errors
%     Each message, and below it its identifier (err.identifier):
%     "This function takes 2 inputs"
%       epitoolbox:roundcone:inputCount
%     "This function gives 2 output"     both outputs must be requested
%       epitoolbox:roundcone:outputCount
%     "Complex values not supported"
%       epitoolbox:roundcone:complexInput
%     "The template type does not match the matrix typed"   an input that
%                                        is not double
%       epitoolbox:roundcone:classMismatch
%     "Sparse arrays are not supported"
%       epitoolbox:roundcone:sparseInput
%     "The array cannot have more than 4 dimensions"
%       epitoolbox:roundcone:tooManyDimensions
%     "The inputs are not compatible"    S does not have P elements
%       epitoolbox:roundcone:incompatibleInputs
%     "The array is too large: every size must be below 2^31"
%                                        a size of 2^31 or more (Octave allows
%                                        one in an empty array)
%       epitoolbox:roundcone:tooLarge
%     "Out of memory"                    no memory for the outputs
%                                        or for the computation's scratch
%       epitoolbox:roundcone:outOfMemory
%     "The computation failed"           anything else raised inside the
%                                        computation
%       epitoolbox:roundcone:computationFailed
%     Where memory runs out under Octave, Octave may end the call with a
%     message of its own, the first one shown without "roundcone: " before it:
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
%     Called with no compiled roundcone before this file on the path, roundcone
%     ends with a message that says so (epitoolbox:roundcone:notBuilt).
%
%   Example
%     [x, t] = roundcone([3; 4], 0)     % x = [1.5; 2], t = 2.5
%     y = randn(3, 64, 64);             % a 64 x 64 image of 3-vectors
%     [x, t] = roundcone(y, zeros(64, 64));
%
%   See also RIDGECONE, SUPCONE.

% SPDX-License-Identifier: BSD-3-Clause

function varargout = roundcone (varargin)
  % Reached only when this help file runs in place of the compiled roundcone:
  % no binary of roundcone comes before it on the path.
  here = fileparts (mfilename ('fullpath'));
  % Forgotten at once, so that the next call looks along the path again.
  clear ('roundcone');
  error ('epitoolbox:roundcone:notBuilt', ...
         ['roundcone: %s is the help file of roundcone, not the function: no compiled ' ...
          'roundcone comes before it on the path. Build the toolbox (make octave, make, ' ...
          'or build_toolbox), or put the folder of the binaries first on the path ' ...
          '(addpath puts it first; the current folder comes before the path, so ' ...
          'cd out of %s).'], fullfile (here, 'roundcone.m'), here);
end

%!test
%! [x, t] = roundcone ([3; 4], 0);
%! assert (x, [1.5; 2], 4 * eps);
%! assert (t, 2.5, 4 * eps);
%!test
%! % inside the cone: kept; in the polar cone: zero
%! [x, t] = roundcone ([3 3; 4 4], [6 -5]);
%! assert (x, [3 0; 4 0]);
%! assert (t, [6; 0]);
%!error <takes 2 input> roundcone ([3; 4])

%!demo
%! % Project an image of 3-vectors: every result lies in the cone.
%! y = randn (3, 8, 8);
%! [x, t] = roundcone (y, zeros (8, 8));
%! gap = max (reshape (sqrt (sum (x .^ 2, 1)), 8, 8)(:) - t(:))   % <= 0
