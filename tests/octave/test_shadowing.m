% The help files of toolbox/ are plain .m files. Run from toolbox/ (the
% current folder comes before the path) with the binaries in a folder of
% their own on the path, a call reaches the help file instead of the binary:
% it must end with an error that says what happened and how to fix it,
% while help prints the help text alone; once the user leaves toolbox/, the
% same Octave calls the binaries (the help file, having run, is forgotten:
% Octave would otherwise keep calling it from the folder left).

% SPDX-License-Identifier: BSD-3-Clause

%!test
%! root = toolbox_checks ("root");
%! here = fileparts (which ("roundcone"));
%! tb = fullfile (root, "toolbox");
%! names = {};
%! for name = toolbox_checks ("names")
%!   if (exist (name{1}) == 3)
%!     names{end+1} = name{1};
%!   end
%! end
%! mine = tempname ();
%! mkdir (mine);
%! mine = canonicalize_file_name (mine);
%! copyfile (fullfile (here, "*"), mine);
%! rmpath (here);
%! addpath (mine);
%! old = cd (tb);
%! unwind_protect
%!   for name = names
%!     text = evalc (sprintf ("help %s", name{1}));
%!     assert (! isempty (strfind (text, [upper(name{1}) "("])), text);
%!     assert (isempty (strfind (text, "varargout")) && isempty (strfind (text, "mfilename")), text);
%!     try
%!       eval (sprintf ("%s ();", name{1}));
%!       error ("%s: no error from the help file", name{1});
%!     catch err
%!       assert (err.identifier, sprintf ("epitoolbox:%s:notBuilt", name{1}));
%!       assert (! isempty (strfind (err.message, fullfile (tb, [name{1} ".m"]))), err.message);
%!       assert (! isempty (strfind (err.message, "Build the toolbox")), err.message);
%!       assert (! isempty (strfind (err.message, "first on the path")), err.message);
%!     end
%!   end
%!   cd (mine);
%!   cd (tempdir ());
%!   [x, t] = roundcone ([3; 4], 0);
%!   assert ([x; t], [1.5; 2; 2.5], 4 * eps);
%!   assert (strcmp (fileparts (which ("roundcone")), mine));
%! unwind_protect_cleanup
%!   cd (old);
%!   rmpath (mine);
%!   addpath (here);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (mine, "s");
%! end_unwind_protect
