% The help texts of the build folder as Octave shows them: one layout for
% every function (H1 line, call forms, Arguments, Errors, Example, See also
% with the function's pair), every example run as written, Contents.m
% listing what the folder holds, and lookfor finding the epigraph functions,
% here and in the folders of the MATLAB binaries.

% SPDX-License-Identifier: BSD-3-Clause

%!function names = documented ()
%!  % The functions whose binary is on the path, and build_toolbox.
%!  names = {};
%!  for name = toolbox_checks ("names")
%!    if (exist (name{1}) == 3)
%!      names{end+1} = name{1};
%!    end
%!  end
%!endfunction

%!function lines = help_lines (name)
%!  [text, format] = get_help_text (name);
%!  assert (strcmp (format, "plain text"), "%s: help text is %s", name, format);
%!  lines = strtrim (strsplit (text, "\n", "CollapseDelimiters", false));
%!endfunction

%!function code = example_of (name)
%!  % The lines between the "Example" heading and the "See also" line.
%!  lines = help_lines (name);
%!  first = find (strcmp (lines, "Example") | strcmp (lines, "Examples"), 1);
%!  last = find (strncmp (lines, "See also", 8), 1);
%!  assert (! isempty (first) && ! isempty (last) && first < last, "%s: no example", name);
%!  code = strjoin (lines(first+1:last-1), "\n");
%!endfunction

%!function output = run_example (code__)
%!  % Its own workspace, so that examples share nothing.
%!  output = evalc (code__);
%!endfunction

%!test
%! % The layout: H1 line "NAME Summary.", a blank line, the call forms,
%! % then Arguments, Errors, Example and See also in this order.
%! names = documented ();
%! assert (! isempty (names));
%! for name = names
%!   lines = help_lines (name{1});
%!   assert (! isempty (regexp (lines{1}, ['^' upper(name{1}) ' [A-Z].*\.$'], "once")), ...
%!           "%s: H1 line '%s'", name{1}, lines{1});
%!   assert (isempty (lines{2}), "%s: no blank line after the H1 line", name{1});
%!   at = @(heading) find (strcmp (lines, heading), 1);
%!   order = [at("Arguments"), at("Errors"), find(strncmp(lines, "Example", 7), 1), ...
%!            find(strncmp(lines, "See also", 8), 1)];
%!   assert (numel (order) == 4, "%s: a section is missing", name{1});
%!   assert (issorted (order), "%s: sections out of order", name{1});
%! end
%! toolbox_checks ("help", names);

%!test
%! % See also links the pairs of functions in both directions.
%! pairs = {"gridgrad", "griddiv"; "graphgrad", "graphdiv";
%!          "roundcone", "ridgecone"; "crestpull", "peakcone"};
%! names = documented ();
%! for k = 1:rows (pairs)
%!   for side = [1 2; 2 1].'
%!     name = pairs{k, side(1)};
%!     if (any (strcmp (names, name)))
%!       lines = help_lines (name);
%!       seealso = lower (strjoin (lines(find (strncmp (lines, "See also", 8), 1):end), " "));
%!       assert (! isempty (regexp (seealso, ['\<' pairs{k, side(2)} '\>'], "once")), ...
%!               "%s: See also does not name %s", name, pairs{k, side(2)});
%!     end
%!   end
%! end

%!test
%! % Every example runs as written and calls its function. build_toolbox
%! % comes from the source tree, behind the build folder on the path.
%! addpath (fullfile (toolbox_checks ("root"), "toolbox"), "-end");
%! names = [documented(), {"build_toolbox"}];
%! for name = names
%!   code = example_of (name{1});
%!   assert (! isempty (regexp (code, ['\<' name{1} ' ?\('], "once")), ...
%!           "%s: the example does not call it", name{1});
%!   try
%!     run_example (code);
%!   catch err
%!     error ("the example of %s fails: %s\n%s", name{1}, err.message, code);
%!   end
%! end

%!test
%! % Contents.m of the build folder lists what the folder holds: every
%! % function compiled there, under its group, with its H1 summary, and
%! % nothing else (no build script, no demos); its own test passes.
%! here = fileparts (which ("roundcone"));
%! assert (strcmp (fileparts (which ("Contents")), here));
%! lines = help_lines ("Contents");
%! entries = regexp (lines, '^(\w+)\s+- (.*)$', "tokens", "once");
%! entries = entries(! cellfun ("isempty", entries))(:);
%! entries = [cellfun(@(e) e{1}, entries, "UniformOutput", false), ...
%!            cellfun(@(e) e{2}, entries, "UniformOutput", false)];
%! compiled = {};
%! for name = toolbox_checks ("names")
%!   if (exist (name{1}) == 3)
%!     compiled{end+1} = name{1};
%!   end
%! end
%! assert (sort (entries(:, 1).'), sort (compiled));
%! for k = 1:rows (entries)
%!   h1 = help_lines (entries{k, 1}){1};
%!   assert (strcmp (entries{k, 2}, strtrim (h1(numel (entries{k, 1})+2:end))), ...
%!           "Contents.m: the summary of %s differs from its H1 line", entries{k, 1});
%! end
%! [passed, total] = test (fullfile (here, "Contents.m"), "quiet");
%! assert (passed == total && total == 1);

%!test
%! % lookfor searches the H1 lines.
%! [found, ~] = lookfor ("epigraph");
%! for name = intersect (documented (), {"roundcone", "ridgecone", "supcone", "crestpull", "peakcone"})
%!   assert (any (strcmp (found, name{1})), "lookfor epigraph misses %s", name{1});
%! end
%! [found, ~] = lookfor ("adjoint");
%! for name = intersect (documented (), {"griddiv", "graphdiv"})
%!   assert (any (strcmp (found, name{1})), "lookfor adjoint misses %s", name{1});
%! end

%!test
%! % The folders of the MATLAB binaries beside the Octave one carry the same
%! % help texts: help and lookfor work there too.
%! here = fileparts (which ("roundcone"));
%! for other = {"mex", "windows"}
%!   d = fullfile (fileparts (here), other{1});
%!   if (! exist (fullfile (d, "supcone.m"), "file"))
%!     continue;
%!   end
%!   names = {};
%!   for name = toolbox_checks ("names")
%!     if (exist (fullfile (d, [name{1} ".m"]), "file"))
%!       names{end+1} = name{1};
%!     end
%!   end
%!   rmpath (here);
%!   addpath (d);
%!   unwind_protect
%!     assert (strcmp (fileparts (which ("supcone")), d));
%!     toolbox_checks ("help", names);
%!     [found, ~] = lookfor ("epigraph");
%!     assert (any (strcmp (found, "supcone")), "lookfor epigraph in %s", d);
%!   unwind_protect_cleanup
%!     rmpath (d);
%!     addpath (here);
%!   end_unwind_protect
%! end

%!test
%! % The short tests inside each help file (those pkg test runs) pass on
%! % the binaries of this folder.
%! for name = documented ()
%!   [passed, total] = test (name{1}, "quiet");
%!   assert (total > 0 && passed == total, "test %s: %d of %d", name{1}, passed, total);
%! end

%!test
%! % lookfor finds the functions by the words users search for (in the
%! % summary lines).
%! words = {"gradient", {"gridgrad", "graphgrad"};
%!          "divergence", {"griddiv", "graphdiv"};
%!          "total variation", {"gridgrad", "griddiv"};
%!          "proximal", {"crestpull", "peakcone"};
%!          "projection", {"roundcone", "ridgecone", "supcone", "crestpull", "blockclip"};
%!          "neighbour", {"graphgrad", "graphdiv"};
%!          "neighbor", {"graphgrad", "graphdiv"};
%!          "low rank", {"dyadsum"};
%!          "group sparsity", {"blockclip"}};
%! names = documented ();
%! for k = 1:rows (words)
%!   [found, ~] = lookfor (words{k, 1});
%!   for name = intersect (names, words{k, 2})
%!     assert (any (strcmp (found, name{1})), "lookfor %s misses %s", words{k, 1}, name{1});
%!   end
%! end
