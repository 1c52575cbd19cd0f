% Every error comes with an identifier, epitoolbox:<function>:<reason>: each
% help file lists one below every message, and the calls below, which reach
% every message but the ones a host's memory decides, end with exactly that
% message and the identifier its help file lists.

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
%!    elseif (! isempty (regexp (lines{k}, '^epitoolbox:', "once")))
%!      assert (! isempty (message), "%s: %s below no message", name, lines{k});
%!      assert (! isempty (regexp (lines{k}, ['^epitoolbox:' name ':[a-z][A-Za-z]*$'], "once")), ...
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
%!          "blockclip", @() take (1, @blockclip, ones (2), 1, 1), "The weights must have at least one element per row"};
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
