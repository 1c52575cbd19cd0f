% The Octave package as a user meets it: the tarball that
% scripts/octave_pkg.sh writes is installed by pkg into a temporary prefix,
% loaded, every function is called on a worked example, help and lookfor
% find the help texts beside the binaries, pkg describe, news and citation
% show what VERSION, NEWS and CITATION say, pkg test runs every function's
% tests and passes, demo runs every function's demo, Contents.m lists the
% functions, and the package is removed again. Packages installed for the
% whole machine (Debian's octave-* packages, or this one installed with
% -global) stay as they were and do not disturb it: the test finds its
% package by name and by the folder it installed it in.

% SPDX-License-Identifier: BSD-3-Clause

%!function summary = installed_summary (list)
%!  % Name, version and folder of every package pkg lists, one row each.
%!  summary = cell (numel (list), 3);
%!  for i = 1:numel (list)
%!    summary(i, :) = {list{i}.name, list{i}.version, list{i}.dir};
%!  end
%!endfunction

%!test
%! root = toolbox_checks ("root");
%! work = tempname ();
%! mkdir (work);
%! work = canonicalize_file_name (work);
%! % The machine's own packages, as pkg lists them before the test.
%! [~, machine] = pkg ("list");
%! global_before = installed_summary (machine);
%! unwind_protect
%!   [status, output] = system (sprintf ("bash '%s' '%s'", ...
%!                                       fullfile (root, "scripts", "octave_pkg.sh"), work));
%!   assert (status == 0, "octave_pkg.sh failed: %s", output);
%!   tarball = strtrim (output);
%!   assert (exist (tarball, "file") != 0, "no tarball: %s", output);
%!
%!   % Binaries of the build folder off the path: only the package serves.
%!   for name = toolbox_checks ("names")
%!     d = fileparts (which (name{1}));
%!     if (! isempty (d))
%!       rmpath (d);
%!     end
%!   end
%!   pkg ("prefix", fullfile (work, "share"), fullfile (work, "lib"));
%!   pkg ("local_list", fullfile (work, "octave_packages"));
%!   log = evalc ("pkg ('install', '-local', '-nodeps', tarball);");
%!   pkg ("load", "epitoolbox");
%!
%!   present = {};
%!   for name = toolbox_checks ("names")
%!     if (exist (fullfile (root, "src", name{1}, [name{1} ".cpp"]), "file"))
%!       present{end+1} = name{1};
%!     end
%!   end
%!   called = toolbox_checks ("calls", work);
%!   assert (isequal (sort (called), sort (present)), "called: %s\n%s", strjoin (called, " "), log);
%!
%!   % help shows the text compiled into each binary.
%!   toolbox_checks ("help", present);
%!   [found, ~] = lookfor ("epigraph");
%!   assert (any (strcmp (found, "supcone")));
%!   assert (any (strcmp (found, "roundcone")));
%!   text = evalc ("help supcone");
%!   assert (! isempty (strfind (text, "supcone.oct")));
%!
%!   % DESCRIPTION: the version, date and licence; who wrote it; what it
%!   % needs (pkg describe fails without a Depends line); the groups of INDEX.
%!   lines = strsplit (strtrim (fileread (fullfile (root, "VERSION"))), "\n");
%!   desc = pkg ("describe", "epitoolbox"){1};
%!   assert (desc.version, strtrim (lines{1}));
%!   assert (desc.depends{1}.package, "octave");
%!   assert (desc.depends{1}.version, "6.0.0");
%!   categories = cellfun (@(p) p.category, desc.provides, "UniformOutput", false);
%!   assert (categories(1:4), {"Pixelwise epigraph projections", "Mixed-norm ball projection", ...
%!                             "Difference operators and their adjoints", "Factor products"});
%!   info = pkg ("list", "epitoolbox");
%!   assert (numel (info), 1);
%!   info = info{1};
%!   assert (strncmp (info.dir, work, numel (work)), info.dir);
%!   assert (info.loaded);
%!   assert (info.date, strtrim (lines{2}));
%!   assert (info.license, "BSD-3-Clause");
%!   assert (info.author, "The epitoolbox authors");
%!   assert (info.maintainer, "The epitoolbox authors");
%!   assert (fileread (fullfile (info.dir, "packinfo", "COPYING")), fileread (fullfile (root, "LICENSE")));
%!   news_text = evalc ("news epitoolbox");
%!   assert (! isempty (strfind (news_text, ["epitoolbox " desc.version])), news_text);
%!   cite = evalc ("citation epitoolbox");
%!   assert (! isempty (strfind (cite, ["version " desc.version])), cite);
%!
%!   % pkg test: the tests of every function (and of the demos and of
%!   % Contents.m) run on the installed binaries and pass.
%!   old = cd (work);
%!   unwind_protect
%!     report = evalc ("pkg test epitoolbox");
%!   unwind_protect_cleanup
%!     cd (old);
%!   end_unwind_protect
%!   for name = present
%!     assert (! isempty (regexp (report, [name{1} '\.m\s+pass\s+(\d+)/\1\s'], "once")), ...
%!             "pkg test: %s\n%s", name{1}, report);
%!   end
%!   assert (isempty (regexp (report, 'FAIL\s+[1-9]', "once")), report);
%!   assert (! isempty (regexp (report, '\<0 \(of \d+\) \.m files have no tests', "once")), report);
%!
%!   % demo NAME runs the short demo of every function.
%!   for name = present
%!     shown = evalc (sprintf ("demo %s", name{1}));
%!     assert (! isempty (strfind (shown, [name{1} " example 1"])), shown);
%!     assert (isempty (strfind (shown, "error")), shown);
%!   end
%!
%!   % Contents.m beside the binaries lists every function and the demos.
%!   contents = evalc ("help Contents");
%!   for name = [present, {"demo_denoise", "demo_sparse", "demo_image"}]
%!     assert (! isempty (regexp (contents, ['\n\s*' name{1} '\s+- '], "once")), contents);
%!   end
%!   assert (isempty (strfind (contents, "build_toolbox")), contents);
%!
%!   pkg ("unload", "epitoolbox");
%!   assert (! any (strncmp (strsplit (path (), pathsep ()), work, numel (work))), path ());
%!   assert (isempty (strfind (which ("supcone"), work)), which ("supcone"));
%!   pkg ("uninstall", "-local", "epitoolbox");
%!   [mine, machine] = pkg ("list");
%!   assert (isempty (mine));
%!   assert (installed_summary (machine), global_before);
%!   assert (isempty (glob (fullfile (work, "share", "*"))));
%!   assert (isempty (glob (fullfile (work, "lib", "*", "*"))));
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (work, "s");
%! end_unwind_protect
%! % The machine's own packages are all still there, in their folders.
%! [~, machine] = pkg ("list");
%! assert (installed_summary (machine), global_before);

