%GRIDDIV Adjoint of GRIDGRAD (minus the divergence), for total variation.
%
%   X = GRIDDIV(G)
%
%   GRIDDIV applies the adjoint of the forward differences of GRIDGRAD to a
%   two-band field G in the layout GRIDGRAD returns. For the pixel in row i
%   and column j of channel c,
%     X(i, j, c) = (G(1, c, i, j-1) + G(2, c, i-1, j)) - (G(1, c, i, j) + G(2, c, i, j))
%   where a term is left out when its pixel is outside the image (no left
%   term in the first column, no upper term in the first row), and where
%   G(1, c, i, N) and G(2, c, M, j), the entries GRIDGRAD sets to 0, are
%   never read. This is the negative of the backward-difference divergence.
%
%   Arguments
%     G   double, real, 2 x C x M x N, at most 4 dimensions: band, channel,
%         row, column. The first size must be 2.
%     X   double, M x N x C.
%
%   For every image Y and every G, sum(D(:) .* G(:)) with D = GRIDGRAD(Y)
%   equals sum(Y(:) .* X(:)) up to rounding. NaN and Inf follow IEEE
%   arithmetic, except in the entries that are never read.
%
%   Conventions
%     GRIDDIV is the adjoint of GRIDGRAD, minus the divergence: band 1 of G
%     belongs to the right-hand neighbour, band 2 to the one below.
%     For step sizes: norm(GRIDGRAD)^2 <= 8, the squared norm of the
%     operator X -> GRIDGRAD(X) (and of its adjoint GRIDDIV).
%
%   Errors
%     Each message, and below it its identifier (err.identifier):
%     "This function takes 1 input"
%       epitoolbox:griddiv:inputCount
%     "This function must give 1 output"   exactly one output must be
%                                        requested
%       epitoolbox:griddiv:outputCount
%     "Complex values not supported"
%       epitoolbox:griddiv:complexInput
%     "The template type does not match the matrix typed"   G is not double
%       epitoolbox:griddiv:classMismatch
%     "Sparse arrays are not supported"
%       epitoolbox:griddiv:sparseInput
%     "The array cannot have more than 4 dimensions"
%       epitoolbox:griddiv:tooManyDimensions
%     "The function expects 2 bands."    size(G, 1) is not 2
%       epitoolbox:griddiv:bandCount
%     "The array is too large: every size must be below 2^31"
%                                        a size of 2^31 or more (Octave allows
%                                        one in an empty array)
%       epitoolbox:griddiv:tooLarge
%     "Out of memory"                    no memory for the output
%                                        or for the computation's scratch
%       epitoolbox:griddiv:outOfMemory
%     "The computation failed"           anything else raised inside the
%                                        computation
%       epitoolbox:griddiv:computationFailed
%     Where memory runs out under Octave, Octave may end the call with a
%     message of its own, the first one shown without "griddiv: " before it:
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
%     Called with no compiled griddiv before this file on the path, griddiv
%     ends with a message that says so (epitoolbox:griddiv:notBuilt).
%
%   Example
%     z = zeros(5);  z(3, 3) = 1;
%     d = griddiv(gridgrad(z))   % 4 at (3,3), -1 at its four neighbours
%
%   See also GRIDGRAD, GRAPHDIV.

% SPDX-License-Identifier: BSD-3-Clause

function varargout = griddiv (varargin)
  % Reached only when this help file runs in place of the compiled griddiv:
  % no binary of griddiv comes before it on the path.
  here = fileparts (mfilename ('fullpath'));
  % Forgotten at once, so that the next call looks along the path again.
  clear ('griddiv');
  error ('epitoolbox:griddiv:notBuilt', ...
         ['griddiv: %s is the help file of griddiv, not the function: no compiled ' ...
          'griddiv comes before it on the path. Build the toolbox (make octave, make, ' ...
          'or build_toolbox), or put the folder of the binaries first on the path ' ...
          '(addpath puts it first; the current folder comes before the path, so ' ...
          'cd out of %s).'], fullfile (here, 'griddiv.m'), here);
end

%!test
%! assert (griddiv (reshape (1:12, [2 1 2 3])), [-3 -10 -5; -1 2 17]);
%!test
%! % the adjoint of gridgrad
%! x = randn (5, 4, 2);
%! g = randn (size (gridgrad (x)));
%! assert (sum (g(:) .* reshape (gridgrad (x), [], 1)), sum (x(:) .* reshape (griddiv (g), [], 1)), 1e-12);
%!error <2 bands> x = griddiv (zeros (3, 4, 4))

%!demo
%! % The adjoint identity <gridgrad(x), g> = <x, griddiv(g)>.
%! x = randn (16, 16);
%! g = randn (size (gridgrad (x)));
%! gap = sum (reshape (gridgrad (x), [], 1) .* g(:)) - sum (x(:) .* reshape (griddiv (g), [], 1))
