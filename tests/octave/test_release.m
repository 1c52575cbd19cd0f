% One version for every place that shows it: VERSION (version, date) is
% what Contents.m of the build folder and of toolbox/, NEWS, CITATION and
% CITATION.cff say; toolbox/Contents.m is what cmake/contents.cmake writes
% for the source folder; the licence is BSD 3-Clause for the authors.

% SPDX-License-Identifier: BSD-3-Clause

%!function [version, date] = read_version (root)
%!  lines = strsplit (strtrim (fileread (fullfile (root, "VERSION"))), "\n");
%!  version = strtrim (lines{1});
%!  date = strtrim (lines{2});
%!endfunction

%!test
%! root = toolbox_checks ("root");
%! [version, date] = read_version (root);
%! assert (! isempty (regexp (version, '^\d+\.\d+\.\d+$', "once")), version);
%! shown = datestr (datenum (date, "yyyy-mm-dd"), "dd-mmm-yyyy");
%! here = fileparts (which ("roundcone"));
%! for file = {fullfile(here, "Contents.m"), fullfile(root, "toolbox", "Contents.m")}
%!   lines = strsplit (fileread (file{1}), "\n");
%!   assert (lines{2}, sprintf ("%% Version %s %s", version, shown), file{1});
%! end
%! news = strsplit (fileread (fullfile (root, "NEWS")), "\n");
%! assert (! isempty (strfind (news{1}, sprintf ("epitoolbox %s (%s)", version, date))), news{1});
%! assert (! isempty (strfind (fileread (fullfile (root, "CITATION")), ["version " version])));
%! cff = fileread (fullfile (root, "CITATION.cff"));
%! assert (! isempty (strfind (cff, sprintf ('version: "%s"', version))));
%! assert (! isempty (strfind (cff, sprintf ('date-released: "%s"', date))));

%!test
%! % toolbox/Contents.m: every function, the build script and the demos.
%! root = toolbox_checks ("root");
%! out = [tempname() ".m"];
%! unwind_protect
%!   cmd = sprintf (['cmake "-DTOOLBOX_SOURCE_ROOT=%s" "-DOUT=%s" -DBUILD_SCRIPT=ON ' ...
%!                   '"-DDEMOS=demo_denoise,demo_sparse,demo_image" ' ...
%!                   '"-DDEMOS_TITLE=Demos (in the demos folder)" -P "%s"'], ...
%!                  root, out, fullfile (root, "cmake", "contents.cmake"));
%!   [status, output] = system (cmd);
%!   assert (status, 0, output);
%!   assert (fileread (fullfile (root, "toolbox", "Contents.m")), fileread (out), ...
%!           "toolbox/Contents.m is not what cmake/contents.cmake writes: regenerate it");
%! unwind_protect_cleanup
%!   if (exist (out, "file"))
%!     delete (out);
%!   end
%! end_unwind_protect

%!test
%! root = toolbox_checks ("root");
%! licence = fileread (fullfile (root, "LICENSE"));
%! assert (strncmp (licence, "BSD 3-Clause License", 20));
%! assert (! isempty (strfind (licence, "Copyright (c) 2026, The epitoolbox authors")));
%! here = fileparts (which ("roundcone"));
%! assert (fileread (fullfile (here, "LICENSE")), licence);
