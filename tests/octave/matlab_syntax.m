function [found, checked] = matlab_syntax (what, arg)
  % Finds the constructs that Octave accepts and MATLAB does not, in code
  % that users run in either host:
  %   matlab_syntax ("code", lines)     lines of code (a cell of char)
  %   matlab_syntax ("mfile", file)     an .m file: its code and the lines of
  %                                     the Example section of its help text,
  %                                     without the %! blocks (Octave's own
  %                                     tests and demos)
  %   matlab_syntax ("markdown", file)  the code blocks of a Markdown file:
  %                                     every line of a block marked matlab
  %                                     or octave, the ">>" lines of any
  %                                     other block, and chained indexing in
  %                                     inline code spans
  % Each returns a struct array with the fields line (its number), what (the
  % construct) and text (the line as given), and the lines it read as code
  % (the help text's example lines among them, comments taken off).
  %
  % Lines are tokenized as both hosts read them: a quote right after a
  % value is a transpose, otherwise it opens a string in which anything may
  % stand; "%" and "..." end the code of a line; "%{" and "%}" alone on
  % their lines enclose a block comment; whitespace separates elements
  % inside brackets and braces.

% SPDX-License-Identifier: BSD-3-Clause

  switch (what)
    case "code"
      found = scan_lines (arg, 1:numel (arg));
      checked = arg;
    case "mfile"
      [found, checked] = scan_mfile (arg);
    case "markdown"
      [found, checked] = scan_markdown (arg);
    otherwise
      error ("matlab_syntax: unknown input kind %s", what);
  end
end

% The lines of a file, without the empty piece after its last newline.
function lines = read_lines (file)
  lines = strsplit (fileread (file), {"\r\n", "\n"}, "CollapseDelimiters", false);
  if (! isempty (lines) && isempty (lines{end}))
    lines(end) = [];
  end
end

% An .m file: its code lines, and the example lines of its help comments
% (between a line "Example" or "Examples" and a line "See also"), with the
% comment sign taken off. A %! line ends an example and is not code.
function [found, checked] = scan_mfile (file)
  lines = read_lines (file);
  code = {};
  numbers = [];
  checked = {};
  in_example = false;
  for k = 1:numel (lines)
    line = lines{k};
    comment = regexp (line, '^\s*%(.*)$', "tokens", "once");
    if (isempty (comment))
      in_example = false;
      checked{end+1} = line;
    elseif (strncmp (comment{1}, "!", 1))
      in_example = false;
      continue;
    else
      heading = strtrim (comment{1});
      if (any (strcmp (heading, {"Example", "Examples"})))
        in_example = true;
      elseif (strncmp (heading, "See also", 8))
        in_example = false;
      elseif (in_example)
        line = comment{1};
        checked{end+1} = line;
      end
    end
    % Other comment lines stay in, as comments, so that block comments and
    % continued lines are followed.
    code{end+1} = line;
    numbers(end+1) = k;
  end
  found = scan_lines (code, numbers);
end

% A Markdown file: fenced blocks (``` or ~~~) marked matlab, octave or m are
% code throughout; in other blocks the lines after a ">>" prompt are. Inline
% code spans outside blocks (which may run over a line break) may be shell
% commands or prose, so only chained indexing, which is never either, is
% looked for there.
function [found, code] = scan_markdown (file)
  lines = read_lines (file);
  code = {};
  numbers = [];
  prose = repmat ({""}, size (lines));
  fence = "";
  kind = "";
  for k = 1:numel (lines)
    line = lines{k};
    opening = regexp (line, '^\s*(```+|~~~+)\s*([A-Za-z]*)', "tokens", "once");
    if (isempty (fence))
      if (! isempty (opening))
        fence = opening{1};
        kind = lower (opening{2});
      else
        prose{k} = line;
      end
    elseif (! isempty (opening) && strcmp (opening{1}, fence) && isempty (opening{2}))
      fence = "";
    elseif (any (strcmp (kind, {"matlab", "octave", "m"})))
      code{end+1} = line;
      numbers(end+1) = k;
    else
      prompt = regexp (line, '^\s*>>(.*)$', "tokens", "once");
      if (! isempty (prompt))
        code{end+1} = prompt{1};
        numbers(end+1) = k;
      end
    end
  end
  found = scan_lines (code, numbers);
  % The spans of the text outside the blocks, each at the line it starts on.
  text = strjoin (prose, "\n");
  [starts, spans] = regexp (text, '`([^`]+)`', "start", "tokens");
  spans = cellfun (@(t) strrep (t{1}, "\n", " "), spans, "UniformOutput", false);
  span_lines = arrayfun (@(p) 1 + sum (text(1:p) == "\n"), starts);
  inline = scan_lines (spans, span_lines);
  found = [found, inline(strcmp ({inline.what}, "chained indexing"))];
end

% Tokenizes the lines in order, carrying block comments and, over continued
% lines, the open brackets.
function found = scan_lines (lines, numbers)
  found = struct ("line", {}, "what", {}, "text", {});
  block = 0;
  stack = "";
  for k = 1:numel (lines)
    line = lines{k};
    trimmed = strtrim (line);
    if (strcmp (trimmed, "%{"))
      block += 1;
      continue;
    elseif (block > 0)
      block -= strcmp (trimmed, "%}");
      continue;
    end
    [what, stack, continued] = scan_line (line, stack);
    if (! continued)
      stack = "";
    end
    for w = what
      found(end+1) = struct ("line", numbers(k), "what", w{1}, "text", line);
    end
  end
end

% One line: the constructs found (each once), the brackets still open at its
% end, and whether it goes on with "...".
function [what, stack, continued] = scan_line (s, stack)
  what = {};
  continued = false;
  n = numel (s);
  i = 1;
  % The previous token: "" (none yet), "value" (a name, a number, a string
  % or a transpose), "close" (a closing bracket, whose opening one is
  % `closed`) or "op" (anything else). A quote right after a value or a
  % closing bracket is a transpose.
  prev = "";
  closed = "";
  spaced = false;
  statement_start = true;
  function_line = false;
  while (i <= n)
    c = s(i);
    if (c == " " || c == "\t")
      spaced = true;
      i += 1;
      continue;
    end
    if (c == "%")
      break;
    end
    if (c == "#")
      what{end+1} = "# comment";
      break;
    end
    if (c == "." && i + 2 <= n && strcmp (s(i:i+2), "..."))
      continued = true;
      break;
    end
    if (c == "'" && ! spaced && any (strcmp (prev, {"value", "close"})))
      prev = "value";  % a transpose
      i += 1;
    elseif (c == "'")
      i = string_end (s, i, "'");
      prev = "value";
    elseif (c == '"')
      what{end+1} = "double-quoted string";
      i = string_end (s, i, '"');
      prev = "value";
    elseif (c == "." && i < n && s(i+1) == "'")
      prev = "value";
      i += 2;
    elseif (isletter (c) || c == "_")
      j = i;
      while (j < n && (isalnum (s(j+1)) || s(j+1) == "_"))
        j += 1;
      end
      word = s(i:j);
      field = i > 1 && s(i-1) == ".";
      if (! field)
        what = [what, word_construct(word, statement_start)];
      end
      function_line = function_line || (statement_start && strcmp (word, "function"));
      prev = "value";
      i = j + 1;
    elseif (isdigit (c) || (c == "." && i < n && isdigit (s(i+1))))
      [~, e] = regexp (s(i:end), '^(\d*\.?\d*([eEdD][-+]?\d+)?[ij]?)', "once");
      prev = "value";
      i += max (e, 1);
    elseif (any (c == "([{"))
      if (strcmp (prev, "close") && (c == "(" || (c == "{" && closed ~= "{")))
        % An index right after ")", "]" or "}" indexes a result, which MATLAB
        % refuses ("{" after "}" excepted: the content of a cell in a cell);
        % inside brackets or braces a space makes it a new element instead.
        if (! spaced || isempty (stack) || stack(end) == "(")
          what{end+1} = "chained indexing";
        end
      end
      stack(end+1) = c;
      prev = "op";
      i += 1;
    elseif (any (c == ")]}"))
      if (! isempty (stack))
        stack(end) = [];
      end
      prev = "close";
      closed = char ("([{"(c == ")]}"));
      i += 1;
    else
      two = s(i:min (i + 1, n));
      if (any (strcmp (two, {"+=", "-=", "*=", "/=", "^="})))
        what{end+1} = [two " operator"];
        i += 2;
      elseif (strcmp (two, "++"))
        what{end+1} = "++ operator";
        i += 2;
      elseif (strcmp (two, "!="))
        what{end+1} = "!= operator";
        i += 2;
      elseif (c == "!")
        what{end+1} = "! operator";
        i += 1;
      elseif (c == "=" && function_line && ! isempty (stack) && stack(end) == "(" ...
              && ! strcmp (two, "=="))
        what{end+1} = "default argument";
        i += 1;
      else
        % "==" and the like in one step, so that their "=" is not taken for
        % an assignment; ".*" and the like in two, so that ".*=" is found.
        i += 1 + (any (strcmp (two, {"==", "~=", "<=", ">=", "&&", "||"})));
      end
      prev = "op";
    end
    statement_start = ! isempty (regexp (s(i-1), '[,;]', "once")) && isempty (stack);
    spaced = false;
  end
  what = unique (what);
end

% The index just past the string that opens at s(i) with the quote q: a
% doubled quote stands for itself (and, in a double-quoted string, a
% backslash escapes the next character). An unterminated string ends the
% line.
function i = string_end (s, i, q)
  n = numel (s);
  i += 1;
  while (i <= n)
    if (q == '"' && s(i) == "\\")
      i += 2;
    elseif (s(i) == q && i < n && s(i+1) == q)
      i += 2;
    elseif (s(i) == q)
      i += 1;
      return;
    else
      i += 1;
    end
  end
end

% The names that only Octave knows: its block endings, unwind_protect, its
% printing functions and, at the start of a statement, do and until.
function what = word_construct (word, statement_start)
  octave_only = {"endif", "endfor", "endwhile", "endfunction", "endswitch", "endparfor", ...
                 "end_try_catch", "end_unwind_protect", "unwind_protect", ...
                 "unwind_protect_cleanup", "printf", "puts", "fputs"};
  what = {};
  if (any (strcmp (word, octave_only)))
    what = {word};
  elseif (statement_start && any (strcmp (word, {"do", "until"})))
    what = {[word " loop"]};
  end
end
