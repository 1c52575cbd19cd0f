% The demos on small images and few iterations, so that the solvers and
% the pictures they write stay working between runs of make demo: each
% result must beat the noisy input, the progress lines come as often as
% asked, and the picture has the four panels.

% SPDX-License-Identifier: BSD-3-Clause

%!shared root
%! root = toolbox_checks ("root");
%! addpath (fullfile (root, "toolbox", "demos"));

%!test
%! out = [tempname() ".png"];
%! unwind_protect
%!   log = evalc ("r = demo_denoise (out, 'Size', 64, 'Iterations', [60 60], 'Every', 20);");
%!   assert (all (r.psnr(2:3) > r.psnr(1) + 3), log);
%!   assert (size (imread (out)), [64, 4 * 64 + 3 * 8, 3]);
%!   assert (numel (strfind (log, "iteration")), 6, log);
%!   assert (! isempty (strfind (log, "PSNR: noisy")));
%! unwind_protect_cleanup
%!   if (exist (out, "file"))
%!     delete (out);
%!   end
%! end_unwind_protect

%!test
%! % The dual step in the plain form MATLAB runs gives the same bits as the
%! % in-place one Octave runs, with either cone.
%! out = [tempname() ".png"];
%! unwind_protect
%!   for cone = {"roundcone", "supcone"}
%!     args = {"Size", 32, "Iterations", [15 15], "Every", 15, "Cone", cone{1}};
%!     evalc ("a = demo_denoise (out, args{:});");
%!     evalc ("b = demo_denoise (out, args{:}, 'InPlace', false);");
%!     assert (isequal (a, b), cone{1});
%!   end
%! unwind_protect_cleanup
%!   if (exist (out, "file"))
%!     delete (out);
%!   end
%! end_unwind_protect

%!test
%! % The l-infinity cone in place of the Euclidean one.
%! log = evalc ("r = demo_denoise ([tempname() '.png'], 'Size', 64, 'Iterations', [60 60], 'Every', 60, 'Cone', 'supcone');");
%! assert (all (r.psnr(2:3) > r.psnr(1) + 3), log);

%!test
%! out = [tempname() ".png"];
%! unwind_protect
%!   log = evalc ("r = demo_sparse (out, 'Size', 64);");
%!   assert (all (r.psnr(2:3) > r.psnr(1)), log);
%!   assert (size (imread (out)), [64, 4 * 64 + 3 * 8, 3]);
%! unwind_protect_cleanup
%!   if (exist (out, "file"))
%!     delete (out);
%!   end
%! end_unwind_protect

%!test
%! % The orthonormal Haar transform the sparsity demo relies on keeps norms
%! % and inverts exactly: a clean image inside the ball comes back as it is.
%! log = evalc ("r = demo_sparse ('', 'Size', 64, 'Sigma', 0);");
%! assert (all (isinf (r.psnr(1:2))) || r.psnr(2) > 250, log);

%!function output = run_example (code__)
%!  output = evalc (code__);
%!endfunction

%!test
%! % The examples of the demos' help texts run as written.
%! for name = {"demo_image", "demo_sparse", "demo_denoise"}
%!   [text, ~] = get_help_text (name{1});
%!   lines = strtrim (strsplit (text, "\n", "CollapseDelimiters", false));
%!   first = find (strcmp (lines, "Example"), 1);
%!   last = find (strncmp (lines, "See also", 8), 1);
%!   assert (! isempty (first) && ! isempty (last), "%s: no example", name{1});
%!   run_example (strjoin (lines(first+1:last-1), "\n"));
%! end
