%PEAKCONE Level of the max-function epigraph projection (proximal step) of every pixel, each component then clipped at the level minus its offset.
%
%   [X, TAU] = PEAKCONE(Y, T, W)
%
%   PEAKCONE computes, for every pixel p, the level TAU(p) of (Y(:,p), T(p))
%   exactly as CRESTPULL(T, Y) does, the root of
%     tau - T(p) = sum(max(Y(:,p) - tau, 0)),
%   and clips every component at the level minus its offset:
%     X(i,p) = min(Y(i,p), TAU(p) - W(i,p)).
%   (X(:,p), TAU(p)) then lies in the epigraph of x -> max(x + W(:,p)). The
%   offsets do not enter the level. With W = 0 the pair is the projection of
%   (Y(:,p), T(p)) onto the epigraph of the max function.
%
%   Arguments
%     Y    double, real, N x D1 x D2 x D3 (at most 4 dimensions). Dimension 1
%          holds each pixel's vector of length N; dimensions 2 to 4 span the
%          pixels, P = D1*D2*D3 of them.
%     T    double, real, any shape with exactly P elements, read in
%          column-major order: T(p) belongs to pixel p.
%     W    double, real, any shape with exactly N*P elements. Pixel p reads
%          the N consecutive elements that start at element (p-1)*size(W,1)+1,
%          so a W shaped like Y gives pixel p the offsets W(:,p). A first size
%          below N is accepted (the windows of neighbouring pixels overlap);
%          a first size above N is rejected when there is more than one pixel.
%     X    double, N x D1 x D2 x D3, laid out like Y.
%     TAU  double, D1 x D2 x D3 (a P x 1 column when Y is a matrix).
%
%   Nothing is clamped: TAU and X may be negative. With N = 0, TAU = T.
%   The level is that of crestpull(T, Y): it does not depend on the order of
%   a pixel's components, and finite inputs give finite levels over the
%   whole double range. A NaN in T(p) or in Y(:,p) gives TAU(p) = NaN and
%   X(:,p) = Y(:,p); a component whose offset is NaN is kept as it is.
%
%   Conventions
%     The problem, for every pixel p: with
%       TAU(p) = argmin over tau of (tau - T(p))^2 + sum(max(Y(:,p) - tau, 0).^2),
%     the level CRESTPULL(T, Y) gives, X(:,p) = min(Y(:,p), TAU(p) - W(:,p)).
%     The offsets do not move the level: this is the projection onto the
%     epigraph of max(x + W(:,p)) only for W = 0.
%     TAU takes the pixel grid of Y (D1 x D2 x D3, a P x 1 column when Y
%     is a matrix), whatever the shape of T: from a row T comes a
%     column TAU, and T - TAU then broadcasts to a P x P matrix;
%     compare T(:) - TAU(:).
%
%   Recipes
%     The projection of (Y(:,p), T(p)) onto the epigraph of
%     x -> max(x + W(:,p)), the offsets inside the max: the map
%     (x, tau) -> (x + W(:,p), tau) is a translation, which keeps
%     distances and takes that epigraph onto the epigraph of max, so add
%     the offsets, project with zero offsets and take them off again:
%       [u, tau] = peakcone(y + w, t, zeros(size(y)));
%       x = u - w;
%     (x is min(y, tau - w) but for the rounding of adding w and taking it
%     off again.) PEAKCONE(Y, T, W) itself keeps the level of the pixel
%     without offsets.
%
%   Errors
%     All are raised before any output is made.
%     Each message, and below it its identifier (err.identifier):
%     "This function takes 3 inputs"
%       epitoolbox:peakcone:inputCount
%     "This function gives 2 output"     both outputs must be requested
%       epitoolbox:peakcone:outputCount
%     "Complex values not supported"
%       epitoolbox:peakcone:complexInput
%     "The template type does not match the matrix typed"   an input that
%                                        is not double
%       epitoolbox:peakcone:classMismatch
%     "Sparse arrays are not supported"
%       epitoolbox:peakcone:sparseInput
%     "The array cannot have more than 4 dimensions"
%       epitoolbox:peakcone:tooManyDimensions
%     "The inputs are not compatible"    T does not have P elements, W does
%                                        not have N*P elements, or its first
%                                        size is above N with more than one
%                                        pixel
%       epitoolbox:peakcone:incompatibleInputs
%     "The array is too large: every size must be below 2^31"
%                                        a size of 2^31 or more (Octave allows
%                                        one in an empty array)
%       epitoolbox:peakcone:tooLarge
%     "Out of memory"                    no memory for the outputs
%                                        Under Octave, a failed output may be
%                                        reported by Octave itself instead:
%                                        "out of memory or dimension too large
%                                        for Octave's index type"
%       epitoolbox:peakcone:outOfMemory
%     "The computation failed"           anything else raised inside the
%                                        computation
%       epitoolbox:peakcone:computationFailed
%
%   Example
%     [x, tau] = peakcone([3; 1; -2], 0, [1; -1; 0])  % x = [0.5; 1; -2], tau = 1.5
%     y = randn(3, 8, 8);
%     [x, tau] = peakcone(y, zeros(8, 8), zeros(3, 8, 8));
%
%   See also CRESTPULL, SUPCONE.

% SPDX-License-Identifier: BSD-3-Clause

function varargout = peakcone (varargin)
  % Reached only when this help file runs in place of the compiled peakcone:
  % no binary of peakcone comes before it on the path.
  here = fileparts (mfilename ('fullpath'));
  % Forgotten at once, so that the next call looks along the path again.
  clear ('peakcone');
  error ('epitoolbox:peakcone:notBuilt', ...
         ['peakcone: %s is the help file of peakcone, not the function: no compiled ' ...
          'peakcone comes before it on the path. Build the toolbox (make octave, make, ' ...
          'or build_toolbox), or put the folder of the binaries first on the path ' ...
          '(addpath puts it first; the current folder comes before the path, so ' ...
          'cd out of %s).'], fullfile (here, 'peakcone.m'), here);
end

%!test
%! [x, tau] = peakcone ([3; 1; -2], 0, [1; -1; 0]);
%! assert (x, [0.5; 1; -2], 4 * eps);
%! assert (tau, 1.5, 4 * eps);
%!test
%! % every component clipped at the level minus its offset
%! y = randn (4, 6);
%! w = randn (4, 6);
%! [x, tau] = peakcone (y, zeros (6, 1), w);
%! assert (x, min (y, tau.' - w));
%!error <takes 3 input> peakcone ([3; 1], 0)

%!demo
%! % Clip an image of 3-vectors at the level minus the offsets.
%! y = randn (3, 8, 8);
%! [x, tau] = peakcone (y, zeros (8, 8), zeros (3, 8, 8));
%! size (x), size (tau)
