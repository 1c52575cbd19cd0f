%GRIDGRAD Gradient of an image by forward differences, every channel, for total variation.
%
%   G = GRIDGRAD(X)
%
%   GRIDGRAD takes the discrete gradient of the image X by forward
%   differences with unit step, channel by channel. For the pixel in row i
%   and column j of channel c:
%     G(1, c, i, j) = X(i, j+1, c) - X(i, j, c)    (0 in the last column)
%     G(2, c, i, j) = X(i+1, j, c) - X(i, j, c)    (0 in the last row)
%   Band 1 holds the differences along the columns (to the right-hand
%   neighbour), band 2 those along the rows (to the neighbour below).
%
%   Arguments
%     X   double, real, M x N x C (x F), at most 4 dimensions: rows,
%         columns, channels, frames. Only the first frame X(:,:,:,1) is
%         read; an X without frames gives the zero G.
%     G   double, 2 x C x M x N: band, channel, row, column. This is the
%         layout GRIDDIV takes. The host drops trailing sizes of 1, so an
%         M x 1 image gives a 2 x C x M array and a single pixel 2 x C.
%
%   GRIDDIV applies the adjoint: for every X and every H of G's size,
%   sum(G(:) .* H(:)) equals sum(X(:) .* D(:)) with D = GRIDDIV(H), up to
%   rounding. Each value is one subtraction; NaN and Inf follow IEEE
%   arithmetic.
%
%   Conventions
%     Band 1 is the difference to the right-hand neighbour, band 2 to the
%     neighbour below. GRIDDIV is its adjoint, minus the divergence, so
%     GRIDDIV(GRIDGRAD(X)) is the positive semidefinite -div grad X.
%     GRAPHGRAD on the right and down neighbours gives minus GRIDGRAD.
%     For step sizes: norm(GRIDGRAD)^2 <= 8, the squared norm of the
%     operator X -> GRIDGRAD(X) (and of its adjoint GRIDDIV).
%     The differences of GRIDGRAD (2 x C x M x N) become one vector per
%     pixel with RESHAPE(G, 2*C, M, N) (all channels together, a level of
%     M x N) or RESHAPE(G, 2, C*M*N) (each channel apart, C*M*N levels in
%     the order channel, row, column); RESHAPE(X, SIZE(G)) brings the
%     result back for GRIDDIV.
%
%   Errors
%     Each message, and below it its identifier (err.identifier):
%     "This function takes 1 input"
%       epitoolbox:gridgrad:inputCount
%     "This function must give 1 output"   exactly one output must be
%                                        requested
%       epitoolbox:gridgrad:outputCount
%     "Complex values not supported"
%       epitoolbox:gridgrad:complexInput
%     "The template type does not match the matrix typed"   X is not double
%       epitoolbox:gridgrad:classMismatch
%     "Sparse arrays are not supported"
%       epitoolbox:gridgrad:sparseInput
%     "The array cannot have more than 4 dimensions"
%       epitoolbox:gridgrad:tooManyDimensions
%     "The array is too large: every size must be below 2^31"
%                                        a size of 2^31 or more (Octave allows
%                                        one in an empty array)
%       epitoolbox:gridgrad:tooLarge
%     "Out of memory"                    no memory for the output
%                                        or for the computation's scratch
%       epitoolbox:gridgrad:outOfMemory
%     "The computation failed"           anything else raised inside the
%                                        computation
%       epitoolbox:gridgrad:computationFailed
%     Where memory runs out under Octave, Octave may end the call with a
%     message of its own, the first one shown without "gridgrad: " before it:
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
%     Called with no compiled gridgrad before this file on the path, gridgrad
%     ends with a message that says so (epitoolbox:gridgrad:notBuilt).
%
%   Example
%     g = gridgrad([1 2 3; 4 5 6]);
%     squeeze(g(1, 1, :, :))    % [1 1 0; 1 1 0]
%     squeeze(g(2, 1, :, :))    % [3 3 3; 0 0 0]
%
%   See also GRIDDIV, GRAPHGRAD.

% SPDX-License-Identifier: BSD-3-Clause

function varargout = gridgrad (varargin)
  % Reached only when this help file runs in place of the compiled gridgrad:
  % no binary of gridgrad comes before it on the path.
  here = fileparts (mfilename ('fullpath'));
  % Forgotten at once, so that the next call looks along the path again.
  clear ('gridgrad');
  error ('epitoolbox:gridgrad:notBuilt', ...
         ['gridgrad: %s is the help file of gridgrad, not the function: no compiled ' ...
          'gridgrad comes before it on the path. Build the toolbox (make octave, make, ' ...
          'or build_toolbox), or put the folder of the binaries first on the path ' ...
          '(addpath puts it first; the current folder comes before the path, so ' ...
          'cd out of %s).'], fullfile (here, 'gridgrad.m'), here);
end

%!test
%! assert (gridgrad ([1 2 4; 3 5 9]), reshape ([1 2 2 0 2 3 4 0 0 5 0 0], [2 1 2 3]));
%!test
%! % a constant image has no differences
%! g = gridgrad (ones (4, 5, 3));
%! assert (g, zeros (size (g)));
%!error <takes 1 input> gridgrad (1, 2)

%!demo
%! % The total variation of an image from its two bands of differences.
%! x = rand (32, 32);
%! g = gridgrad (x);
%! tv = sum (sqrt (sum (g .^ 2, 1))(:))
