%BLOCKCLIP Project a matrix onto a weighted l1,inf mixed-norm ball.
%
%   Y = BLOCKCLIP(X, ETA, W)
%
%   BLOCKCLIP projects the matrix X onto the ball
%     {y : sum_k W(k) * max(abs(y(k,:))) <= ETA},
%   in which the rows of X are the groups. A matrix inside the ball is
%   returned unchanged. Otherwise every row k is clipped at a level of its
%   own, MU(k) >= 0: entries with abs(X(k,j)) > MU(k) become
%   sign(X(k,j))*MU(k), the others stay. Every clipped row gives up the same
%   l1 mass v, sum(max(abs(X(k,:)) - MU(k), 0)) = v (MU(k) = 0 when the
%   row's l1 norm is at most v), and v is such that sum_k W(k)*MU(k) = ETA.
%   With equal weights this is the Euclidean projection onto the ball; with
%   unequal weights the weights enter only the budget. v is found exactly
%   by one walk over the sorted breakpoints of all rows, not iteratively.
%
%   Arguments
%     X    double, real, dense, M x N. An array of more dimensions is read
%          as M x (the product of the other sizes).
%     ETA  double, real, nonnegative: the radius. Only its first element
%          is read.
%     W    double, real: the row weights, at least M elements; W(k) belongs
%          to row k, elements beyond the first M are not read. Weights are
%          meant to be positive; a zero weight is allowed (the row still
%          gives up the mass v, but costs nothing).
%     Y    double, M x N, always two-dimensional.
%
%   Rows of X that are all zero are never changed. A negative entry of a
%   row whose level is 0 comes out as -0; a zero entry keeps its sign.
%
%   NaN and Inf: NaN entries of X count as zeros in the norm; they are
%   returned as NaN and the other entries are projected as if they were
%   zeros. When the weighted sum of the row maxima is infinite (an infinite
%   entry in a row of positive weight, or entries so large that the sum
%   overflows) and ETA is finite, every row without an infinite entry
%   becomes zero and the rows with one are returned unchanged. A NaN or
%   infinite weight, or a zero weight on a row that holds an infinite
%   entry, leaves the norm undefined: Y is X. ETA = Inf gives Y = X.
%
%   Errors
%     "This function takes 3 inputs"
%     "This function gives 1 output"     at most one output
%     "Complex values not supported"
%     "The template type does not match the matrix typed"   an input that
%                                        is not double
%     "Sparse arrays are not supported"
%     "The array is too large: every size must be below 2^31"
%     "The radius must have at least one element"
%     "The radius must be a nonnegative number"    ETA(1) negative or NaN
%     "The weights must have at least one element per row"
%     "Out of memory"                    after "ERROR: NO MORE HEAP SPACE"
%                                        is printed
%
%   Example
%     y = blockclip([3 -1 2], 2.5, 1)            % y = [2.5 -1 2]
%     y = blockclip([4 -2; 1 1], 3, [1; 2])      % y = [2.5 -2; 0.25 0.25]
%     x = randn(50, 20);
%     y = blockclip(x, 10, ones(50, 1));
%     sum(max(abs(y), [], 2))                    % 10, up to rounding
%
%   See also SUPCONE, PEAKCONE.
