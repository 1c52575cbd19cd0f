% Octave calling the built ridgecone: roundcone's values and messages.

% SPDX-License-Identifier: BSD-3-Clause

%!test
%! [x, t] = ridgecone ([3; 4], 0);
%! assert (t, 2.5);
%! assert (x, [1.5; 2]);

%!test
%! rand ("seed", 2); randn ("seed", 2);
%! shapes = {[3 1], [3 2], [3 5], [2 7 5], [0 4], [4 0], [8 1000], [5 3 2 2]};
%! for k = 1:numel (shapes)
%!   y = randn (shapes{k});
%!   y(rand (size (y)) < 0.05) = NaN;
%!   sz = size (y);
%!   s = randn ([sz(2:end) 1]);
%!   s(rand (size (s)) < 0.05) = Inf;
%!   [x1, t1] = ridgecone (y, s);
%!   [x2, t2] = roundcone (y, s);
%!   assert (isequaln (x1, x2) && isequaln (t1, t2));
%!   assert (size (x1), size (x2));
%!   assert (size (t1), size (t2));
%! end

%!error <This function takes 2 inputs> [x, t] = ridgecone ([3; 4])
%!error <This function gives 2 output> x = ridgecone ([3; 4], 0)
%!error <The inputs are not compatible> [x, t] = ridgecone (ones (5, 4), ones (5, 1))
%!error <The template type does not match the matrix typed> [x, t] = ridgecone ([3; 4], int32 (0))

%!test
%! ## Unloaded after every call, as "clear" does: the threads it starts end
%! ## with each call (the .oct file) or at its exit function, which Octave
%! ## runs before it unloads the binary (the MEX file, whose workers are kept
%! ## between calls), so the binary goes and Octave keeps its thread count.
%! if (isunix () && exist (sprintf ("/proc/%d/task", getpid ()), "dir"))
%!   y = randn (2, 512 * 512);
%!   s = randn (1, 512 * 512);
%!   [x0, t0] = ridgecone (y, s);
%!   clear ridgecone;
%!   tasks = @() numel (dir (sprintf ("/proc/%d/task", getpid ()))) - 2;
%!   pause (0.05);
%!   before = tasks ();
%!   for k = 1:50
%!     [x, t] = ridgecone (y, s);
%!     assert (isequal (x, x0) && isequal (t, t0));
%!     clear ridgecone;
%!     for wait = 1:100               # a joined thread may show for a moment
%!       if (tasks () <= before)
%!         break;
%!       endif
%!       pause (0.01);
%!     endfor
%!     assert (tasks () <= before);
%!   endfor
%!   maps = fileread (sprintf ("/proc/%d/maps", getpid ()));
%!   assert (isempty (strfind (maps, "ridgecone")));
%! endif
