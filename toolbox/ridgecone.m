%RIDGECONE Projection of every pixel onto the epigraph of the Euclidean norm, threaded.
%
%   [X, T] = RIDGECONE(Y, S)
%
%   RIDGECONE computes exactly what ROUNDCONE(Y, S) computes, bit for bit,
%   with the pixel loop split into contiguous blocks over 4 threads, which
%   it starts for the call and joins before it returns (small calls run on
%   the calling thread alone).
%   For every pixel p, the pair (Y(:,p), S(p)) is projected onto the cone
%   {(x, t) : norm(x) <= t}; X(:,p) is the projected vector and T(p) the
%   projected scalar.
%
%   Arguments
%     Y   double, real, N x D1 x D2 x D3 (at most 4 dimensions); dimension 1
%         holds each pixel's vector, dimensions 2 to 4 span the P = D1*D2*D3
%         pixels.
%     S   double, real, any shape with exactly P elements (S(p) for pixel p).
%     X   double, N x D1 x D2 x D3, laid out like Y.
%     T   double, D1 x D2 x D3 (a P x 1 column when Y is a matrix).
%
%   The values are those of ROUNDCONE, NaN, Inf and the whole double
%   range included (see HELP ROUNDCONE): a NaN in Y(:,p) or S(p) gives a
%   NaN X(:,p) and T(p); S(p) = Inf gives X(:,p) = Y(:,p), T(p) = Inf;
%   S(p) = -Inf gives zeros; an infinite entry of Y(:,p) with a finite S(p)
%   gives X(:,p) = Y(:,p)/2, T(p) = Inf; huge and tiny entries are scaled
%   by a power of two where their sum of squares would leave the normal
%   range, so [1e200; 1e200] with S = 0 gives X = [5e199; 5e199]. The thread
%   count applies to this call's loop only; the host's own setting is left
%   as it is.
%
%   Conventions
%     T takes the pixel grid of Y (D1 x D2 x D3, a P x 1 column when Y
%     is a matrix), whatever the shape of S: from a row S comes a
%     column T, and S - T then broadcasts to a P x P matrix;
%     compare S(:) - T(:).
%
%   Errors
%     The errors are those of ROUNDCONE:
%     Each message, and below it its identifier (err.identifier):
%     "This function takes 2 inputs"
%       epitoolbox:ridgecone:inputCount
%     "This function gives 2 output"     both outputs must be requested
%       epitoolbox:ridgecone:outputCount
%     "Complex values not supported"
%       epitoolbox:ridgecone:complexInput
%     "The template type does not match the matrix typed"   an input that
%                                        is not double
%       epitoolbox:ridgecone:classMismatch
%     "Sparse arrays are not supported"
%       epitoolbox:ridgecone:sparseInput
%     "The array cannot have more than 4 dimensions"
%       epitoolbox:ridgecone:tooManyDimensions
%     "The inputs are not compatible"    S does not have P elements
%       epitoolbox:ridgecone:incompatibleInputs
%     "The array is too large: every size must be below 2^31"
%                                        a size of 2^31 or more (Octave allows
%                                        one in an empty array)
%       epitoolbox:ridgecone:tooLarge
%     "Out of memory"                    no memory for the outputs
%                                        or for the computation's scratch
%       epitoolbox:ridgecone:outOfMemory
%     "The computation failed"           anything else raised inside the
%                                        computation
%       epitoolbox:ridgecone:computationFailed
%     Where memory runs out under Octave, Octave may end the call with a
%     message of its own, the first one shown without "ridgecone: " before it:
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
%     Called with no compiled ridgecone before this file on the path, ridgecone
%     ends with a message that says so (epitoolbox:ridgecone:notBuilt).
%
%   Example
%     y = randn(3, 256, 256);
%     s = randn(256, 256);
%     [x, t] = ridgecone(y, s);
%     [x0, t0] = roundcone(y, s);
%     isequal(x, x0) && isequal(t, t0)    % true
%
%   See also ROUNDCONE, SUPCONE.

% SPDX-License-Identifier: BSD-3-Clause

function varargout = ridgecone (varargin)
  % Reached only when this help file runs in place of the compiled ridgecone:
  % no binary of ridgecone comes before it on the path.
  here = fileparts (mfilename ('fullpath'));
  % Forgotten at once, so that the next call looks along the path again.
  clear ('ridgecone');
  error ('epitoolbox:ridgecone:notBuilt', ...
         ['ridgecone: %s is the help file of ridgecone, not the function: no compiled ' ...
          'ridgecone comes before it on the path. Build the toolbox (make octave, make, ' ...
          'or build_toolbox), or put the folder of the binaries first on the path ' ...
          '(addpath puts it first; the current folder comes before the path, so ' ...
          'cd out of %s).'], fullfile (here, 'ridgecone.m'), here);
end

%!test
%! [x, t] = ridgecone ([3; 4], 0);
%! assert (x, [1.5; 2], 4 * eps);
%! assert (t, 2.5, 4 * eps);
%!test
%! % the same bits as roundcone
%! y = randn (3, 40, 40);
%! s = randn (40, 40);
%! [x1, t1] = ridgecone (y, s);
%! [x2, t2] = roundcone (y, s);
%! assert (isequal (x1, x2) && isequal (t1, t2));
%!error <takes 2 input> ridgecone ([3; 4])

%!demo
%! % The threaded twin of roundcone gives the same values.
%! y = randn (3, 64, 64);
%! s = randn (64, 64);
%! [x, t] = ridgecone (y, s);
%! [x0, t0] = roundcone (y, s);
%! same = isequal (x, x0) && isequal (t, t0)
