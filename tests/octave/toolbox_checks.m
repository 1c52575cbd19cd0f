function out = toolbox_checks (what, varargin)
  % Checks shared by the suites that test a whole toolbox folder (the build
  % folder, a build_toolbox.m output, an installed package):
  %   toolbox_checks ("names")         the eleven function names
  %   toolbox_checks ("call_forms")    struct: name -> cell of call forms
  %   toolbox_checks ("calls", dir)    calls every function found in dir on a
  %                                    worked example and compares the values;
  %                                    returns the names it called
  %   toolbox_checks ("help", names)   the help text of each shows its call forms
  %   toolbox_checks ("root")          the repository's root folder

% SPDX-License-Identifier: BSD-3-Clause

  switch (what)
    case "names"
      out = list_names ();
    case "call_forms"
      out = call_forms ();
    case "calls"
      out = check_calls (varargin{1});
    case "help"
      check_help (varargin{1});
      out = [];
    case "root"
      out = fileparts (fileparts (fileparts (mfilename ("fullpath"))));
    otherwise
      error ("toolbox_checks: unknown check %s", what);
  end
end

% The functions of the list of functions, src/functions.txt, in its order.
function names = list_names ()
  root = fileparts (fileparts (fileparts (mfilename ("fullpath"))));
  text = fileread (fullfile (root, "src", "functions.txt"));
  names = regexp (text, '(?m)^([a-z]\w*)\s', "tokens");
  names = cellfun (@(t) t{1}, names, "UniformOutput", false);
end

function f = call_forms ()
  f = struct ();
  f.roundcone = {"[x, t] = roundcone(y, s)"};
  f.ridgecone = {"[x, t] = ridgecone(y, s)"};
  f.supcone = {"[x, tau] = supcone(y, t)", "[x, tau] = supcone(y, t, w)"};
  f.crestpull = {"tau = crestpull(t, y)", "tau = crestpull(t, y, w)"};
  f.peakcone = {"[x, tau] = peakcone(y, t, w)"};
  f.blockclip = {"y = blockclip(x, eta, w)"};
  f.gridgrad = {"g = gridgrad(x)"};
  f.griddiv = {"x = griddiv(g)"};
  f.graphgrad = {"y = graphgrad(x, w, nbr)"};
  f.graphdiv = {"x = graphdiv(y, w, nbr)"};
  f.dyadsum = {"y = dyadsum(U, s, V)"};
end

% Worked examples, values derived by hand from the definitions: name, the
% call (returning its outputs in a cell) and the expected outputs.
function c = cases ()
  nbr = int32 ([1 0 3 2; 2 3 0 1]);  % 2 x 2 image: column partner, row partner
  c = {
    "roundcone", @() call2 (@roundcone, [3; 4], 0), {[1.5; 2], 2.5};
    "ridgecone", @() call2 (@ridgecone, [3; 4], 0), {[1.5; 2], 2.5};
    "supcone", @() call2 (@supcone, [3; -1; 0.5], 1), {[2; -1; 0.5], 2};
    "supcone", @() call2 (@supcone, [3; -1; 0.5], 1, [1; 2; 0]), {[2; -1; 0.5], 2};
    "crestpull", @() {crestpull(0, [3; 1; -2])}, {1.5};
    "crestpull", @() {crestpull(0, [3; 2], [1; 2])}, {11 / 6};
    "peakcone", @() call2 (@peakcone, [3; 1; -2], 0, [1; -1; 0]), {[0.5; 1; -2], 1.5};
    "blockclip", @() {blockclip([4 -2; 1 1], 3, [1; 2])}, {[2.5 -2; 0.25 0.25]};
    "gridgrad", @() {gridgrad([1 2 4; 3 5 9])}, {reshape([1 2 2 0 2 3 4 0 0 5 0 0], [2 1 2 3])};
    "griddiv", @() {griddiv(reshape(1:12, [2 1 2 3]))}, {[-3 -10 -5; -1 2 17]};
    "graphgrad", @() {graphgrad([1 4; 2 8], ones(2, 4), nbr)}, {reshape([-1 -3 1 -6 -4 3 4 6], [2 1 2 2])};
    "graphdiv", @() {graphdiv(reshape(1:8, [2 1 2 2]), ones(2, 4), nbr)}, {[-6 2; -2 6]};
    "dyadsum", @() {dyadsum([1 2; 3 4; 5 6], [2; -1], [1 0; 1 1])}, {[2 0; 6 2; 10 4]};
  };
end

function out = call2 (f, varargin)
  [a, b] = f (varargin{:});
  out = {a, b};
end

function called = check_calls (dir)
  c = cases ();
  called = {};
  for k = 1:rows (c)
    name = c{k, 1};
    file = which (name);
    if (isempty (file) || ! strncmp (file, dir, numel (dir)))
      continue;
    end
    [~, ~, ext] = fileparts (file);
    assert (any (strcmp (ext, {".oct", ".mex"})), "%s resolves to %s", name, file);
    got = c{k, 2} ();
    expected = c{k, 3};
    for j = 1:numel (expected)
      assert (got{j}, expected{j}, 4 * eps);
    end
    called = union (called, {name});
  end
end

function check_help (names)
  forms = call_forms ();
  for k = 1:numel (names)
    text = help_text (names{k});
    squeezed = lower (regexprep (text, '\s', ''));
    for f = forms.(names{k})
      assert (! isempty (strfind (squeezed, lower (regexprep (f{1}, '\s', '')))), ...
              sprintf ("help %s does not show %s", names{k}, f{1}));
    end
  end
end

% The text that "help name" prints.
function text = help_text (name)
  text = evalc (sprintf ("help %s", name));
end
