% The Octave package as a user meets it: the tarball that
% scripts/octave_pkg.sh writes is installed by pkg into a temporary prefix,
% loaded, every function is called on a worked example, help and lookfor
% find the help texts beside the binaries, and the package is removed again.

%!test
%! root = toolbox_checks ("root");
%! work = tempname ();
%! mkdir (work);
%! work = canonicalize_file_name (work);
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
%!   % help reads the text from the .m file beside each binary.
%!   toolbox_checks ("help", present);
%!   [found, ~] = lookfor ("epigraph");
%!   assert (any (strcmp (found, "supcone")));
%!   assert (any (strcmp (found, "roundcone")));
%!   text = evalc ("help supcone");
%!   assert (! isempty (strfind (text, "supcone.mex")));
%!
%!   pkg ("unload", "epitoolbox");
%!   assert (isempty (which ("supcone")));
%!   pkg ("uninstall", "-local", "epitoolbox");
%!   assert (isempty (pkg ("list")));
%!   assert (isempty (glob (fullfile (work, "share", "*"))));
%!   assert (isempty (glob (fullfile (work, "lib", "*", "*"))));
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (work, "s");
%! end_unwind_protect
