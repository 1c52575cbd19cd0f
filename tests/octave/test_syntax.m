% The code users run in MATLAB as well as in Octave (the help files, whose
% bodies MATLAB runs when a binary is missing, and their examples; the
% demos; build_toolbox.m; the README's MATLAB code) holds no construct that
% only Octave accepts. matlab_syntax finds them; its own cases come first.

% SPDX-License-Identifier: BSD-3-Clause

%!function what = constructs (lines)
%!  if (ischar (lines))
%!    lines = {lines};
%!  end
%!  found = matlab_syntax ("code", lines);
%!  what = cell (1, 0);
%!  if (! isempty (found))
%!    what = unique ({found.what});
%!  end
%!endfunction

%!function path = write_file (name, lines)
%!  path = fullfile (tempname (), name);
%!  mkdir (fileparts (path));
%!  fid = fopen (path, "w");
%!  fprintf (fid, "%s\n", lines{:});
%!  fclose (fid);
%!endfunction

%!function report = listing (found, file)
%!  report = "";
%!  for f = found
%!    report = [report sprintf("\n%s:%d: %s: %s", file, f.line, f.what, strtrim (f.text))];
%!  end
%!endfunction

%!test
%! % Each Octave-only construct is found, and named.
%! cases = {
%!   "u += g;",                          "+= operator";
%!   "u -= pu;",                         "-= operator";
%!   "x *= 2;",                          "*= operator";
%!   "x /= 2;",                          "/= operator";
%!   "x .*= w;",                         "*= operator";
%!   "k++;",                             "++ operator";
%!   "if !done, x = 1; end",             "! operator";
%!   "ok = a != b;",                     "!= operator";
%!   "s = \"text\";",                    "double-quoted string";
%!   "s = ['a' \"b\"];",                 "double-quoted string";
%!   "y = x' + 1; z = \"s\";",            "double-quoted string";
%!   "x = 1;  # a comment",              "# comment";
%!   "#{",                               "# comment";
%!   "if x, y = 1; endif",               "endif";
%!   "endfor",                           "endfor";
%!   "endwhile",                         "endwhile";
%!   "endfunction",                      "endfunction";
%!   "endswitch",                        "endswitch";
%!   "end_try_catch",                    "end_try_catch";
%!   "unwind_protect",                   "unwind_protect";
%!   "unwind_protect_cleanup",           "unwind_protect_cleanup";
%!   "end_unwind_protect",               "end_unwind_protect";
%!   "printf ('%d\\n', 3);",             "printf";
%!   "puts ('done');",                   "puts";
%!   "fputs (stdout, 'done');",          "fputs";
%!   "y = x(:)(1);",                     "chained indexing";
%!   "y = reshape (g, 2, [])(:, 1);",    "chained indexing";
%!   "y = f(x) (1);",                    "chained indexing";
%!   "y = [f(x)(1), 2];",                "chained indexing";
%!   "y = c{1}(2);",                     "chained indexing";
%!   "y = [1 2 3](2);",                  "chained indexing";
%!   "y = f(x){1};",                     "chained indexing";
%!   "do",                               "do loop";
%!   "x = 1; do",                        "do loop";
%!   "until (k > 3)",                    "until loop";
%!   "function y = f (x, n = 2)",        "default argument";
%!   "function [a, b] = g (x, opts = struct ())", "default argument";
%! };
%! for k = 1:rows (cases)
%!   assert (constructs (cases{k, 1}), cases(k, 2), cases{k, 1});
%! end

%!test
%! % Lines both hosts accept give nothing: what a string or a comment holds,
%! % transposes, elements that a space separates inside brackets, MATLAB's
%! % own operators, names that merely begin like an Octave word.
%! clean = {
%!   "s = 'a # b ! c != d += e \"f\" endif printf x(1)(2)';"
%!   "c = {'it''s # here', 'and ''\"'' there'};"
%!   "disp ('50% done');"
%!   "x = a' + b.' * c';"
%!   "z = a'; n = '#!';"
%!   "y = [a' b'; (c)' d(1)'];"
%!   "z = [x 'str' y'];"
%!   "if a ~= b && ~done, x = ~y; end"
%!   "x = 1;  % a comment with += and \"quotes\" and ! and # and x(1)(2)"
%!   "y = x + ... += and \"this\" are a comment"
%!   "fprintf ('%s\\n', sprintf ('%d', 3));"
%!   "y = [f(x) (1)];"
%!   "y = {g(x) (2), c{1} (3)};"
%!   "y = c{1}{2};"
%!   "x = a(1).b(2).c;"
%!   "x = y(:).';"
%!   "a = b <= c; d = e >= f; g = h == -i; k = (m ~= -n);"
%!   "x(:) = -y; x=-1; x =+1;"
%!   "x = 1e+5 + 2.5e-3 - .5 + 3i;"
%!   "function y = f (x, n)"
%!   "function [a, b] = g (x, varargin)"
%!   "s.printf = 1; s.do = 2; opts.until = 3;"
%!   "do_step (1); until_now = 2; printf_count = 3; endpoint = 4;"
%!   "y = max (do, until) + [do until];"
%!   "x = [1 -2 +3];"
%!   "x = a(end) - b{end} + c(1:end);"
%!   "built{end+1} = name; %#ok<AGROW>"
%!   "if isempty (line) || line(1) == '#'"
%! };
%! for k = 1:numel (clean)
%!   assert (constructs (clean{k}), cell (1, 0), clean{k});
%! end

%!test
%! % Block comments and continued lines: what a block comment holds is
%! % skipped, and brackets stay open over "...".
%! assert (constructs ({"%{", "x += 1; # printf", "%}", "y = 2;"}), cell (1, 0));
%! assert (constructs ({"%{", "  %{", "x += 1;", "  %}", "x -= 1;", "%}"}), cell (1, 0));
%! assert (constructs ({"%{", "x = 1;", "%}", "x += 1;"}), {"+= operator"});
%! assert (constructs ({"y = [f(x) ...", "  (1)];"}), cell (1, 0));
%! assert (constructs ({"y = f(x, ...", "  g(z)(1));"}), {"chained indexing"});
%! found = matlab_syntax ("code", {"a = 1;", "b += 1;", "c = 2;", "d = \"x\"; e++;"});
%! assert ([found.line], [2 4 4]);

%!test
%! % An .m file: its code and the lines of its help text's example are
%! % read, the %! blocks (Octave's own tests) and the rest of the help text
%! % are not.
%! file = write_file ("f.m", {
%!   "function y = f (x)"
%!   "%F Something."
%!   "%   y = f(x)(1) in the prose is not code."
%!   "%"
%!   "%   Example"
%!   "%     y = f(3)(1)      % wrong in MATLAB"
%!   "%     z = f(3);        % fine, and a comment may say x(1)(2)"
%!   "%"
%!   "%   See also G."
%!   "  y = x;"
%!   "  y += 1;"
%!   "end"
%!   "%!test"
%!   "%! assert (f (1)(1), 2);"
%!   "%! x += 1; printf (\"%d\\n\", x);"
%!   "%!error <x> f ()"});
%! unwind_protect
%!   [found, checked] = matlab_syntax ("mfile", file);
%!   assert ([found.line], [6 11]);
%!   assert ({found.what}, {"chained indexing", "+= operator"});
%!   assert (any (strcmp (checked, "     z = f(3);        % fine, and a comment may say x(1)(2)")));
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (fileparts (file), "s");
%! end_unwind_protect
%! % A %! line ends an example: a help-only file whose tests follow it.
%! file = write_file ("g.m", {"%G Help only.", "%", "%   Example", "%     g(1)", ...
%!                            "%!test", "%! x += 1; assert (!false)"});
%! unwind_protect
%!   [found, checked] = matlab_syntax ("mfile", file);
%!   assert (isempty (found));
%!   assert (checked, {"     g(1)"});
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (fileparts (file), "s");
%! end_unwind_protect

%!test
%! % A Markdown file: blocks marked matlab or octave throughout, the ">>"
%! % lines of other blocks (shell lines beside them are not MATLAB), and
%! % chained indexing in inline code spans.
%! file = write_file ("README.md", {
%!   "Text with `x(1)(2)` and `FOO=\"a b\" make # c` and `!ls`."
%!   "```"
%!   "make test   # \"quoted\" !"
%!   ">> x += 1"
%!   ">> y = 'fine # here'"
%!   "```"
%!   "```matlab"
%!   "z = \"dq\";"
%!   "```"
%!   "```sh"
%!   "echo \"a\" # b"
%!   "```"
%!   "~~~octave"
%!   "endif"
%!   "~~~"
%!   "A span over a line break, `reshape(g,"
%!   "2, [])(:, 1)`, and a fine `[a(1) (2)]` one."});
%! unwind_protect
%!   [found, checked] = matlab_syntax ("markdown", file);
%!   assert ([found.line], [4 8 14 1 16]);
%!   assert ({found.what}, {"+= operator", "double-quoted string", "endif", ...
%!                          "chained indexing", "chained indexing"});
%!   assert (checked, {" x += 1", " y = 'fine # here'", "z = \"dq\";", "endif"});
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (fileparts (file), "s");
%! end_unwind_protect

%!test
%! % The files themselves: every help file with its body and example,
%! % build_toolbox.m, the demos and the README.
%! root = toolbox_checks ("root");
%! files = [glob(fullfile (root, "toolbox", "*.m")); glob(fullfile (root, "toolbox", "demos", "*.m"))];
%! assert (numel (files) >= 14);
%! report = "";
%! for k = 1:numel (files)
%!   [found, checked] = matlab_syntax ("mfile", files{k});
%!   assert (numel (checked) > 0, "%s: no code read", files{k});
%!   report = [report listing(found, files{k}(numel (root)+2:end))];
%! end
%! [found, checked] = matlab_syntax ("markdown", fullfile (root, "README.md"));
%! assert (numel (checked) >= 5, "README.md: too few code lines read");
%! report = [report listing(found, "README.md")];
%! assert (isempty (report), "Octave-only syntax in files MATLAB runs:%s", report);
%! % The examples of the help texts are among the lines read.
%! [~, checked] = matlab_syntax ("mfile", fullfile (root, "toolbox", "supcone.m"));
%! assert (any (strncmp (strtrim (checked), "[x, tau] = supcone([3; -1; 0.5], 1)", 35)));
