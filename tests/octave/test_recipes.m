% The recipes of the help texts, as written there (each test first finds
% its lines in the help text), run and checked against what they claim by
% something that does not use the toolbox: the optimality conditions of the
% projection or proximity operator (a point in the set and a residual in
% its normal cone, or a Fenchel-Young equality), a sort-based level, or a
% Laplacian assembled as a sparse matrix.

% SPDX-License-Identifier: BSD-3-Clause

%!function code = recipe (name, varargin)
%!  % The lines given, found one after the other in the help of NAME; they
%!  % come back joined, to be run.
%!  [text, ~] = get_help_text (name);
%!  lines = strtrim (strsplit (text, "\n", "CollapseDelimiters", false));
%!  at = find (strcmp (lines, varargin{1}));
%!  found = false;
%!  for first = at
%!    found = found || (first + numel (varargin) - 1 <= numel (lines) ...
%!                      && isequal (lines(first:first+numel (varargin)-1), varargin));
%!  end
%!  assert (found, "the help of %s does not hold the recipe:\n%s", name, strjoin (varargin, "\n"));
%!  code = strjoin (varargin, "\n");
%!endfunction

%!function value = l1inf (z, w)
%!  % sum_k w(k) * max(abs(z(k,:))).
%!  value = sum (w(:) .* max (abs (z), [], 2));
%!endfunction

%!function level = max_prox_level (y, gamma)
%!  % The root of sum(max(y - tau, 0)) = gamma > 0, from the sorted values.
%!  s = sort (y(:), "descend");
%!  for k = 1:numel (s)
%!    level = (sum (s(1:k)) - gamma) / k;
%!    if (k == numel (s) || level >= s(k+1))
%!      return;
%!    end
%!  end
%!endfunction

%!test
%! % The Euclidean projection onto the weighted l1,inf ball: Z in the ball,
%! % and X - Z in its normal cone at Z, <X - Z, Z> = ETA times the dual norm
%! % max_k sum(abs((X - Z)(k,:))) / w(k) (Hoelder's bound reached).
%! code = recipe ("blockclip", "Z = w .* blockclip(X ./ w, eta, w.^2);");
%! rand ("seed", 3); randn ("seed", 3);
%! cases = {randn(6, 4),               [0.5; 1; 2; 3; 0.25; 1.5], 2;
%!          [4 -2 1; 0.1 0.2 0; 3 3 -3], [1; 4; 0.5],          1.5;
%!          randn(30, 3),              0.1 + rand(30, 1),        0.5};
%! for c = 1:rows (cases)
%!   [X, w, eta] = cases{c, :};
%!   eval (code);
%!   B = X - Z;
%!   dual = max (sum (abs (B), 2) ./ w);
%!   assert (l1inf (Z, w), eta, 1e-12 * eta);
%!   assert (sum (B(:) .* Z(:)), eta * dual, 1e-10 * eta * dual);
%!   % Not what blockclip gives in its own metric for unequal weights.
%!   assert (norm (Z - blockclip (X, eta, w), "fro") > 1e-3);
%! end
%! % A matrix inside the ball comes back as it is.
%! X = [0.1 -0.2; 0.3 0]; w = [1; 2]; eta = 5;
%! eval (code);
%! assert (Z, X, 4 * eps);

%!test
%! % The prox of LAMBDA times the l1,inf penalty, one row at a time:
%! % X - P is in LAMBDA times the subdifferential at P, max_k sum(abs(.)) of
%! % it at most LAMBDA and <X - P, P> = LAMBDA * sum_k max(abs(P(k,:))).
%! code = recipe ("blockclip", "P = X;", "for k = 1:size(X, 1)", ...
%!                "P(k,:) = X(k,:) - blockclip(X(k,:).', lambda, ones(size(X, 2), 1)).';", "end");
%! radius = recipe ("blockclip", "P = blockclip(X, sum(max(abs(P), [], 2)), ones(size(X, 1), 1));");
%! randn ("seed", 5);
%! cases = {randn(8, 5), 1.2; [3 -1 2; 0.2 0.1 -0.3; 5 5 1], 1; randn(4, 1), 0.5};
%! for c = 1:rows (cases)
%!   [X, lambda] = cases{c, :};
%!   eval (code);
%!   R = X - P;
%!   assert (max (sum (abs (R), 2)) <= lambda * (1 + 1e-12));
%!   assert (sum (R(:) .* P(:)), lambda * l1inf (P, 1), 1e-10 * max (1, lambda * l1inf (P, 1)));
%!   % Lagrange: the projection onto the ball of the prox's own radius.
%!   prox = P;
%!   eval (radius);
%!   assert (P, prox, 1e-12 * max (abs (X(:))));
%! end

%!test
%! % blockclip with unequal weights is the prox of v times the unweighted
%! % penalty, v the mass its clipped rows give up.
%! X = [4 -2; 1 3; 2.5 0.2; 0.1 0.1];
%! Y = blockclip (X, 2, [1; 3; 0.5; 2]);
%! R = X - Y;
%! v = max (sum (abs (R), 2));
%! assert (v > 0);
%! assert (sum (R(:) .* Y(:)), v * l1inf (Y, 1), 1e-12 * v * l1inf (Y, 1));

%!test
%! % Moreau the other way: X minus the projection onto the l1,inf ball is
%! % the prox of ETA times the l_inf,1 norm, its dual: the projection B is
%! % in the l1,inf ball of radius ETA and <B, Q> = ETA * max_k sum(abs(Q(k,:))).
%! code = recipe ("blockclip", "Q = X - blockclip(X, eta, ones(size(X, 1), 1));");
%! randn ("seed", 7);
%! cases = {randn(7, 4), 1; [2 -1; -3 0.5; 0 1], 0.75; randn(5, 6), 20};
%! for c = 1:rows (cases)
%!   [X, eta] = cases{c, :};
%!   eval (code);
%!   B = X - Q;
%!   assert (l1inf (B, 1) <= eta * (1 + 1e-12));
%!   assert (sum (B(:) .* Q(:)), eta * max (sum (abs (Q), 2)), 1e-10 * max (1, eta * max (sum (abs (Q), 2))));
%! end

%!test
%! % The projection onto the epigraph of max(x + w): (x, tau) with
%! % max(x + w) <= tau, and the residual (y - x, t - tau) in the normal
%! % cone there: y - x >= 0, nonzero only where x + w reaches tau, and
%! % t - tau = -sum(y - x). Every pixel at once.
%! code = recipe ("peakcone", "[u, tau] = peakcone(y + w, t, zeros(size(y)));", "x = u - w;");
%! y = [3 0.5 -1 2; 1 0.2 4 2; -2 0.1 0 2];
%! w = [0 1 -2 0.5; 2 0 1 0.5; 1 -1 0 0.5];
%! t = [0 5 -1 1];
%! eval (code);
%! tau = reshape (tau, 1, []);
%! d = y - x;
%! tol = 1e-12 * max (abs ([y(:); w(:); t(:)]));
%! assert (all (d(:) >= -tol));
%! assert (all (max (x + w) <= tau + tol));
%! active = abs (x + w - tau) <= tol;
%! assert (all (abs (d(! active)) <= tol));
%! assert (t - tau, -sum (d), tol);
%! % peakcone with the offsets, by contrast, keeps the level of y alone.
%! [~, level] = peakcone (y, t, w);
%! assert (reshape (level, 1, []), reshape (crestpull (t, y), 1, []));
%! assert (norm (level(:) - tau(:)) > 0.1);

%!test
%! % The graph Laplacian of the listed edges: L = D - A with A the
%! % symmetric sparse matrix of the edge weights, on every channel.
%! code = recipe ("graphdiv", "Lx = graphdiv(graphgrad(x, sqrt(W2), nbr), sqrt(W2), nbr);");
%! M = 3; N = 4; P = M * N;
%! rand ("seed", 11);
%! x = rand (M, N, 2);
%! % Two lists per pixel: the right neighbour (itself on the last column)
%! % and a far pixel; pixel 1 lists pixel 6, which lists it back, twice.
%! q = zeros (2, P);
%! for p = 1:P
%!   [i, j] = ind2sub ([M N], p);
%!   q(1, p) = sub2ind ([M N], i, min (j + 1, N));
%!   q(2, p) = mod (3 * p + 4, P) + 1;
%! end
%! q(:, 1) = [6; 6];
%! q(:, 6) = [1; 2];
%! nbr = int32 (q - 1);
%! W2 = 0.5 + rand (2, P);
%! eval (code);
%! p = repmat (1:P, 2, 1);
%! A = sparse (p(:), q(:), W2(:), P, P);
%! A = A + A.';
%! L = diag (sum (A, 2)) - A;
%! for c = 1:2
%!   xc = x(:, :, c);
%!   assert (reshape (Lx(:, :, c), [], 1), full (L * xc(:)), 1e-13);
%! end

%!test
%! % min(y, tau) for tau = crestpull(t, y) is the prox of GAMMA * max with
%! % GAMMA = tau - t: the same point as the level found by sorting for that
%! % GAMMA gives, and y - x >= 0, summing to GAMMA, on the maxima of x.
%! code = recipe ("crestpull", "tau = crestpull(t, y);", "x = min(y, reshape(tau, 1, []));");
%! y = [3 0.5 -1 2 1; 1 0.2 4 2 1; -2 0.1 0 2 1; 2.5 0 3.5 2 1];
%! t = [0 -1 2 1 5];
%! eval (code);
%! gamma = reshape (tau, 1, []) - t;
%! assert (all (gamma >= 0));
%! for p = 1:columns (y)
%!   d = y(:, p) - x(:, p);
%!   assert (all (d >= 0));
%!   assert (sum (d), gamma(p), 1e-14 * max (1, abs (t(p))));
%!   assert (all (d(x(:, p) < max (x(:, p))) == 0));
%!   if (gamma(p) > 0)
%!     assert (x(:, p), min (y(:, p), max_prox_level (y(:, p), gamma(p))), 1e-14 * max (abs (y(:, p))));
%!   else
%!     assert (x(:, p), y(:, p));
%!   end
%! end
