%GRIDDIV Adjoint of GRIDGRAD: scatter two bands of differences onto an image.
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
%   Errors
%     "This function takes 1 input"
%     "This function must give 1 output"   exactly one output must be
%                                        requested
%     "Complex values not supported"
%     "The template type does not match the matrix typed"   G is not double
%     "Sparse arrays are not supported"
%     "The array cannot have more than 4 dimensions"
%     "The function expects 2 bands."    size(G, 1) is not 2
%
%   Example
%     z = zeros(5);  z(3, 3) = 1;
%     d = griddiv(gridgrad(z))   % 4 at (3,3), -1 at its four neighbours
%
%   See also GRIDGRAD, GRAPHDIV.
