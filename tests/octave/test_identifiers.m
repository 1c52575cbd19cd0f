% Every error comes with an identifier, epitoolbox:<function>:<reason>: each
% help file lists one below every message (Octave's own messages with the
% identifier Octave gives, or "none" where it gives none), and the calls
% below end with exactly that message and the identifier its help file
% lists. The messages that memory decides are reached in a child Octave
% whose address space is limited (ulimit -v), on inputs that fit and
% outputs that do not.

% SPDX-License-Identifier: BSD-3-Clause

%!function ids = listed (name)
%!  % message -> identifier, from the Errors section of the help text.
%!  lines = strtrim (strsplit (get_help_text (name), "\n"));
%!  first = find (strcmp (lines, "Errors"), 1);
%!  last = find (strncmp (lines, "Example", 7), 1);
%!  ids = struct ("message", {}, "identifier", {});
%!  message = "";
%!  for k = first+1:last-1
%!    m = regexp (lines{k}, '^"([^"]*)"', "tokens", "once");
%!    if (! isempty (m))
%!      assert (isempty (message), "%s: no identifier below \"%s\"", name, message);
%!      message = m{1};
%!    elseif (! isempty (regexp (lines{k}, '^(epitoolbox:|Octave:|none$)', "once")))
%!      assert (! isempty (message), "%s: %s below no message", name, lines{k});
%!      assert (! isempty (regexp (lines{k}, ['^(epitoolbox:' name ':[a-z][A-Za-z]*|Octave:[a-z-]+|none)$'], "once")), ...
%!              "%s: identifier %s", name, lines{k});
%!      ids(end+1) = struct ("message", message, "identifier", lines{k});
%!      message = "";
%!    end
%!  end
%!  assert (isempty (message), "%s: no identifier below \"%s\"", name, message);
%!endfunction

%!function check (name, call, message)
%!  ids = listed (name);
%!  entry = ids(strcmp ({ids.message}, message));
%!  assert (numel (entry) == 1, "%s: \"%s\" is not listed once in its help", name, message);
%!  try
%!    call ();
%!    error ("%s: no error where \"%s\" was expected", name, message);
%!  catch err
%!    assert (err.message, [name ": " message]);
%!    assert (err.identifier, entry.identifier);
%!  end
%!endfunction

%!function varargout = take (n, f, varargin)
%!  [varargout{1:n}] = f (varargin{:});
%!endfunction

%!test
%! % Messages every function shares: counts and the binding of an input.
%! forms = {"roundcone", 2, {[3; 4], 0}, "This function takes 2 inputs", "This function gives 2 output";
%!          "ridgecone", 2, {[3; 4], 0}, "This function takes 2 inputs", "This function gives 2 output";
%!          "supcone", 2, {[3; 4], 0}, "This function takes 2 or 3 inputs", "This function gives 2 output";
%!          "crestpull", 1, {0, [3; 1]}, "This function takes 2 or 3 inputs", "This function gives 1 output";
%!          "peakcone", 2, {[3; 1], 0, [0; 0]}, "This function takes 3 inputs", "This function gives 2 output";
%!          "blockclip", 1, {[4 -2; 1 1], 3, [1; 2]}, "This function takes 3 inputs", "This function gives 1 output";
%!          "gridgrad", 1, {[1 2; 3 4]}, "This function takes 1 input", "This function must give 1 output";
%!          "griddiv", 1, {ones(2, 1, 2, 2)}, "This function takes 1 input", "This function must give 1 output";
%!          "graphgrad", 1, {[1 2], [1 1], int32([1 0])}, "This function takes 3 inputs", "This function gives 1 output";
%!          "graphdiv", 1, {[1 2], [1 1], int32([1 0])}, "This function takes 3 inputs", "This function gives 1 output";
%!          "dyadsum", 1, {[1; 2], 1, [1; 1]}, "This function takes 3 input", "This function gives 1 output"};
%! for k = 1:rows (forms)
%!   [name, n, args] = forms{k, 1:3};
%!   if (exist (name) != 3)
%!     continue;
%!   end
%!   f = str2func (name);
%!   check (name, @() take (n, f, args{:}, 1, 1, 1), forms{k, 4});
%!   % blockclip accepts fewer outputs than one; the others exactly theirs.
%!   check (name, @() take (n + 1, f, args{:}), forms{k, 5});
%!   bad = {{complex(args{1}, 1), "Complex values not supported"};
%!          {single(args{1}), "The template type does not match the matrix typed"};
%!          {sparse(args{1}), "Sparse arrays are not supported"}};
%!   if (! strcmp (name, "blockclip"))
%!     bad{end+1} = {ones(1, 1, 1, 1, 2), "The array cannot have more than 4 dimensions"};
%!   end
%!   for b = bad.'
%!     check (name, @() take (n, f, b{1}{1}, args{2:end}), b{1}{2});
%!   end
%! end

%!test
%! % The messages of each function's own checks.
%! nbr = int32 ([1 0 3 2; 2 3 0 1]);
%! cases = {"roundcone", @() take (2, @roundcone, [3; 4], [0 0]), "The inputs are not compatible";
%!          "ridgecone", @() take (2, @ridgecone, [3; 4], [0 0]), "The inputs are not compatible";
%!          "supcone", @() take (2, @supcone, [3; 4], [0 0]), "The inputs are not compatible";
%!          "supcone", @() take (2, @supcone, [3; 4], 0, 1), "The weights are not compatible";
%!          "crestpull", @() take (1, @crestpull, [0 0], [3; 1]), "The inputs are not compatible";
%!          "crestpull", @() take (1, @crestpull, 0, [3; 1], 1), "The inputs are not compatible";
%!          "peakcone", @() take (2, @peakcone, [3; 1], 0, 1), "The inputs are not compatible";
%!          "griddiv", @() take (1, @griddiv, ones (3, 1, 2, 2)), "The function expects 2 bands.";
%!          "graphgrad", @() take (1, @graphgrad, ones (2), ones (2, 3), nbr), "The inputs are not compatible";
%!          "graphgrad", @() take (1, @graphgrad, ones (2), ones (2, 4), nbr + 1), "The neighbour indices must lie between 0 and M*N-1";
%!          "graphdiv", @() take (1, @graphdiv, ones (2, 1, 2, 2), ones (2, 3), nbr), "The inputs are not compatible";
%!          "graphdiv", @() take (1, @graphdiv, ones (2, 1, 2, 2), ones (2, 4), nbr - 1), "The neighbour indices must lie between 0 and M*N-1";
%!          "dyadsum", @() take (1, @dyadsum, ones (2, 1, 2), ones (2, 2), ones (2, 2, 2)), "The first input must have k = min(size(U, 1), size(V, 1), size(V, 2)) columns per slice";
%!          "dyadsum", @() take (1, @dyadsum, ones (2, 2, 2), ones (2, 1), ones (2, 2, 2)), "The second input must have k = min(size(U, 1), size(V, 1), size(V, 2)) values per slice";
%!          "blockclip", @() take (1, @blockclip, ones (2), [], [1; 1]), "The radius must have at least one element";
%!          "blockclip", @() take (1, @blockclip, ones (2), -1, [1; 1]), "The radius must be a nonnegative number";
%!          "supcone", @() take (2, @supcone, [3; -1; 0.5], 1, [1; -2; 1]), "The weights must be nonnegative numbers";
%!          "blockclip", @() take (1, @blockclip, ones (2), 1, 1), "The weights must have at least one element per row";
%!          "blockclip", @() take (1, @blockclip, ones (2), 1, [1; Inf]), "The weights must be finite numbers";
%!          "blockclip", @() take (1, @blockclip, ones (2), 1, [1; -1]), "The weights must be nonnegative numbers";
%!          "blockclip", @() take (1, @blockclip, [1 NaN; 1 1], 1, [1; 1]), "The matrix entries must be finite numbers"};
%! for k = 1:rows (cases)
%!   if (exist (cases{k, 1}) == 3)
%!     check (cases{k, :});
%!   end
%! end

%!test
%! % Octave's native interface leaves the allocation to the toolbox, which
%! % reports an output it cannot have (160 TB here); through Octave's MEX
%! % interface the host reports it itself.
%! [~, ~, ext] = fileparts (which ("gridgrad"));
%! if (strcmp (ext, ".oct"))
%!   check ("gridgrad", @() take (1, @gridgrad, zeros (1e5, 1e5, 1e3, 0)), "Out of memory");
%! end

%!function entry = listed_for (name, message, identifier)
%!  % The entry of name's help that a call ending with message and identifier
%!  % matches: the function's name may stand before the message, N stands
%!  % for a count, "none" for an empty identifier. Empty when none matches.
%!  entry = [];
%!  for e = listed (name)
%!    pattern = strrep (regexptranslate ("escape", e.message), " N ", ' \d+ ');
%!    wanted = e.identifier;
%!    if (strcmp (wanted, "none"))
%!      wanted = "";
%!    end
%!    if (! isempty (regexp (message, ['^(' name ': )?' pattern '$'], "once")) && strcmp (identifier, wanted))
%!      entry = e;
%!      return;
%!    end
%!  end
%!endfunction

%!function r = limited_calls (dir, setup, calls, headroom_kb)
%!  % Runs setup in a child Octave that finds the binaries in dir, loads the
%!  % functions the calls name (each called once with no argument), and
%!  % notes its address space (KB). Then, in a second child whose address
%!  % space is limited (ulimit -v) to that much plus headroom_kb, the same
%!  % setup and the calls one after the other, each in its own try. Returns
%!  % r.ok(k), r.message{k} and r.identifier{k} of call k, and the children's
%!  % output (r.output).
%!  names = regexp (strjoin (calls, " "), '(\w+) \(', "tokens");
%!  names = unique (cellfun (@(t) t{1}, names, "uniformoutput", false));
%!  names = names(cellfun (@(name) exist (name) == 3, names));
%!  preload = strjoin (strcat ("try, ", names, " (); catch, end;"), " ");
%!  measure = {sprintf("addpath ('%s');", dir), setup, preload, ...
%!             "vm_status = fileread ('/proc/self/status');", ...
%!             'printf (''vm %s\n'', regexp (vm_status, ''VmSize:\s*(\d+)'', ''tokens'', ''once''){1});'};
%!  out = child (measure, "");
%!  vm = str2double (regexp (out, 'vm (\d+)', "tokens", "once"));
%!  assert (! isnan (vm), out);
%!  code = measure;
%!  for k = 1:numel (calls)
%!    code = [code, {"try", calls{k}, sprintf('printf (''ok %d\\n'');', k), "catch err", ...
%!                   sprintf('printf (''message %d %%s\\nidentifier %d %%s\\n'', err.message, err.identifier);', k, k), ...
%!                   "end"}];
%!  end
%!  r.output = child (code, sprintf ("ulimit -v %d && ", round (vm + headroom_kb)));
%!  for k = 1:numel (calls)
%!    r.ok(k) = ! isempty (regexp (r.output, sprintf ('^ok %d$', k), "lineanchors", "once"));
%!    m = regexp (r.output, sprintf ('^message %d ([^\n]*)$', k), "tokens", "lineanchors", "once");
%!    id = regexp (r.output, sprintf ('^identifier %d ?([^\n]*)$', k), "tokens", "lineanchors", "once");
%!    r.message{k} = [m{:}];
%!    r.identifier{k} = [id{:}];
%!  end
%!endfunction

%!function out = child (code, limit)
%!  % The output of a child Octave running the lines of code, after the shell
%!  % command limit (such as a ulimit).
%!  script = [tempname() ".m"];
%!  fid = fopen (script, "w");
%!  fputs (fid, strjoin (code, "\n"));
%!  fclose (fid);
%!  % One BLAS thread: the library's threads fail to start under a tight limit.
%!  command = sprintf (["%sOPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 '%s' --norc --no-history " ...
%!                      "--quiet --no-window-system --eval \"source ('%s')\" 2>&1"], ...
%!                     limit, fullfile (OCTAVE_HOME (), "bin", "octave-cli"), script);
%!  [~, out] = system (command);
%!  unlink (script);
%!endfunction

%!function cases = built (cases)
%!  % The rows of cases whose function (first column) is built.
%!  cases = cases(cellfun (@(name) exist (name) == 3, cases(:, 1)), :);
%!endfunction

%!test
%! % Every function on inputs that fit under the limit and a first output
%! % (8 * 2^22 bytes) of which only half would: the toolbox's "Out of
%! % memory" in the native interface, Octave's "failed to allocate N bytes of
%! % memory" through its MEX interface; either as its help lists it. The
%! % inputs share the storage of a few arrays.
%! P = 2^22;
%! setup = sprintf (["P = %d; z = zeros (1, P); c = reshape (z, P, 1); o = ones (P, 1); " ...
%!                   "h = zeros (1, P / 2); g = zeros (2, 1, 1, P); e = zeros (0, P);"], P);
%! cases = built ({"roundcone", "[x, t] = roundcone (z, z);";
%!                 "ridgecone", "[x, t] = ridgecone (z, z);";
%!                 "supcone", "[x, tau] = supcone (z, z);";
%!                 "crestpull", "tau = crestpull (z, z, z);";
%!                 "peakcone", "[x, tau] = peakcone (z, z, z);";
%!                 "blockclip", "y = blockclip (c, 1, o);";
%!                 "gridgrad", "y = gridgrad (h);";
%!                 "griddiv", "x = griddiv (g);";
%!                 "graphgrad", "y = graphgrad (reshape (z, 1, 1, P), 1, int32 (0));";
%!                 "graphdiv", "x = graphdiv (e, zeros (0, 1), zeros (0, 1, 'int32'));";
%!                 "dyadsum", "y = dyadsum (c, 1, 1);"});
%! if (! isempty (cases))
%!   [dir, ~, ext] = fileparts (which (cases{1, 1}));
%!   r = limited_calls (dir, setup, cases(:, 2), 8 * P / 2048);
%!   for k = 1:rows (cases)
%!     name = cases{k, 1};
%!     assert (! r.ok(k) && ! isempty (r.message{k}), "%s: the limited call did not fail:\n%s", name, r.output);
%!     entry = listed_for (name, r.message{k}, r.identifier{k});
%!     assert (! isempty (entry), "%s: \"%s\" (%s) is not in its help", name, r.message{k}, r.identifier{k});
%!     if (strcmp (ext, ".oct"))
%!       assert (entry.identifier, ["epitoolbox:" name ":outOfMemory"]);
%!     else
%!       assert (entry.message, "failed to allocate N bytes of memory");
%!     end
%!   end
%! end

%!test
%! % Room for an output but not for a second copy of it: the native
%! % interface hands its own array to Octave and succeeds; through the MEX
%! % interface Octave copies the output and fails with its own message.
%! P = 2^22;
%! if (exist ("gridgrad") == 3)
%!   [dir, ~, ext] = fileparts (which ("gridgrad"));
%!   r = limited_calls (dir, sprintf ("x = zeros (1, %d);", P / 2), {"g = gridgrad (x);"}, 1.5 * 8 * P / 1024);
%!   if (strcmp (ext, ".oct"))
%!     assert (r.ok(1), r.output);
%!   else
%!     assert (! r.ok(1), r.output);
%!     entry = listed_for ("gridgrad", r.message{1}, r.identifier{1});
%!     assert (! isempty (entry), "\"%s\" (%s) is not in the help", r.message{1}, r.identifier{1});
%!     assert (entry.identifier, "Octave:bad-alloc");
%!   end
%! end

%!test
%! % Calls rejected for their weights or lists, whose outputs would not fit
%! % under the limit (inputs plus 16 MB): each ends with its own message,
%! % since no output is made before every check has passed.
%! P = 2^22;
%! setup = sprintf (["P = %d; z = zeros (1, P); e = zeros (0, P); n = ones (1, P); n(end) = -1; " ...
%!                   "x = reshape (z, 1, 1, P); nbr = zeros (1024, 1, 'int32'); f = zeros (0, 32 * P);"], P);
%! cases = built ({"supcone", "[x, tau] = supcone (e, z, zeros (3, 0));", "The weights are not compatible";
%!                 "supcone", "[x, tau] = supcone (z, z, n);", "The weights must be nonnegative numbers";
%!                 "crestpull", "tau = crestpull (z, e, zeros (3, 0));", "The inputs are not compatible";
%!                 "graphgrad", "y = graphgrad (x, 1, nbr);", "The inputs are not compatible";
%!                 "graphdiv", "x = graphdiv (f, zeros (0, 2), zeros (0, 2, 'int32'));", "The inputs are not compatible"});
%! if (! isempty (cases))
%!   r = limited_calls (fileparts (which (cases{1, 1})), setup, cases(:, 2), 16 * 1024);
%!   for k = 1:rows (cases)
%!     [name, message] = cases{k, [1 3]};
%!     assert (strcmp (r.message{k}, [name ": " message]), "%s: %s", name, r.output);
%!     entry = listed_for (name, r.message{k}, r.identifier{k});
%!     assert (! isempty (entry) && strcmp (entry.message, message), "%s: (%s) not listed", name, r.identifier{k});
%!   end
%! end
