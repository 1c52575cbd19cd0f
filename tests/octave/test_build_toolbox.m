% toolbox/build_toolbox.m run by Octave into a temporary folder: it builds
% every function whose source is present as an .oct file with mkoctfile, the
% folder it writes is a complete toolbox folder (binaries, help, LICENSE,
% a Contents.m of what it built, the same as the CMake build's), and the
% functions it built compute the worked examples.

% SPDX-License-Identifier: BSD-3-Clause

%!function names = present_sources (root)
%!  names = {};
%!  for name = toolbox_checks ("names")
%!    if (exist (fullfile (root, "src", name{1}, [name{1} ".cpp"]), "file"))
%!      names{end+1} = name{1};
%!    end
%!  end
%!endfunction

%!test
%! root = toolbox_checks ("root");
%! built_here = fileparts (which ("roundcone"));
%! addpath (fullfile (root, "toolbox"));
%! % The binaries of the build folder are taken off the path, so that every
%! % call below reaches the ones build_toolbox.m writes.
%! for name = toolbox_checks ("names")
%!   d = fileparts (which (name{1}));
%!   if (! isempty (d) && ! strcmp (d, fullfile (root, "toolbox")))
%!     rmpath (d);
%!   end
%! end
%! out = tempname ();
%! unwind_protect
%!   log = evalc ("built = build_toolbox (out);");
%!   expected = present_sources (root);
%!   assert (isequal (sort (built), sort (expected)), "built: %s\n%s", strjoin (built, " "), log);
%!   out = canonicalize_file_name (out);
%!   addpath (out);
%!   for name = expected
%!     assert (exist (fullfile (out, [name{1} ".oct"]), "file") != 0, "no binary for %s", name{1});
%!     assert (exist (fullfile (out, [name{1} ".m"]), "file") != 0, "no help file for %s", name{1});
%!     assert (! isempty (strfind (log, [name{1} " "])));
%!   end
%!   assert (exist (fullfile (out, "build_toolbox.m"), "file"), 0);
%!   % LICENSE, and the Contents.m the CMake build writes for the same functions.
%!   assert (fileread (fullfile (out, "LICENSE")), fileread (fullfile (root, "LICENSE")));
%!   assert (fileread (fullfile (out, "Contents.m")), fileread (fullfile (built_here, "Contents.m")));
%!   assert (sort (toolbox_checks ("calls", out)), sort (expected));
%!   toolbox_checks ("help", expected);
%! unwind_protect_cleanup
%!   rmpath (out);
%!   confirm_recursive_rmdir (false, "local");
%!   if (exist (out, "dir"))
%!     rmdir (out, "s");
%!   end
%! end_unwind_protect

%!test
%! % Names without a source are skipped, not failed; options are checked.
%! addpath (fullfile (toolbox_checks ("root"), "toolbox"));
%! out = tempname ();
%! unwind_protect
%!   log = evalc ("built = build_toolbox (out, 'Functions', {'nosuchfunction'});");
%!   assert (built, {});
%!   % Contents.m lists what was built: nothing.
%!   assert (isempty (regexp (fileread (fullfile (out, "Contents.m")), '\n%   \w+ +- ', "once")));
%!   assert (! isempty (regexp (log, 'nosuchfunction +skipped: no source', "once")), log);
%!   fail ("build_toolbox (out, 'Colour', 'red')", "unknown option Colour");
%!   fail ("build_toolbox (out, 'Source', tempdir ())", "no source folder found");
%!   % A source tree whose list of flags lacks a set the compiler needs: the
%!   % function fails, named with the file and the set, and nothing is built.
%!   src = fullfile (out, "tree", "src");
%!   mkdir (fileparts (src));
%!   copyfile (fullfile (toolbox_checks ("root"), "src"), src);
%!   list = fullfile (src, "flags.txt");
%!   text = regexprep (fileread (list), '(^|\n)exact[^\n]*', '');
%!   fid = fopen (list, "w");
%!   fputs (fid, text);
%!   fclose (fid);
%!   err = "";
%!   log = evalc ("try, build_toolbox (out, 'Source', src, 'Functions', {'roundcone'}); catch e, err = e.message; end");
%!   assert (! isempty (strfind (log, ["roundcone  FAILED: build_toolbox: " list ": no line for the flags exact"])), log);
%!   assert (err, "build_toolbox: 1 function(s) failed to build: roundcone");
%!   assert (exist (fullfile (out, "roundcone.oct"), "file"), 0);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   if (exist (out, "dir"))
%!     rmdir (out, "s");
%!   end
%! end_unwind_protect
