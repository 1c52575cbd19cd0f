function built = build_toolbox (outdir, varargin)
%BUILD_TOOLBOX Compile the toolbox functions with the host's own mex command.
%
%   BUILD_TOOLBOX
%   BUILD_TOOLBOX(OUTDIR)
%   BUILD_TOOLBOX(OUTDIR, NAME, VALUE, ...)
%   BUILT = BUILD_TOOLBOX(...)
%
%   BUILD_TOOLBOX compiles every function whose source is present,
%   src/<name>/<name>.cpp, with the compiler command of the host it runs in
%   (MATLAB's mex, or Octave's mkoctfile, which makes Octave's own .oct
%   files: arrays shared with Octave, no copies), and writes the binaries
%   into OUTDIR, by default the folder of this script. When
%   OUTDIR is another folder, the help file of each function built, LICENSE
%   and a Contents.m listing the functions built are written beside the
%   binaries, so that OUTDIR is a complete toolbox folder for addpath. It
%   prints one line per function and returns the names of the functions it
%   built.
%
%   Arguments
%     OUTDIR     char, the output folder; created when missing. Default: the
%                folder of this script.
%     'Source'   char, the source folder holding image/ and one folder per
%                function. Default: ../src beside this script.
%     'Eigen'    char, the folder holding Eigen/Core (Eigen 3). Default: the
%                environment variable EIGEN3_INCLUDE_DIR, else the usual
%                system folders. Only a function whose "needs" column in
%                src/functions.txt says eigen needs it (none at present);
%                without Eigen such a function is skipped.
%     'Functions'  cell array of char, the functions to build. Default: all.
%     BUILT      cell array of char, the names of the functions built.
%
%   Every function is compiled as C++17 with -O2 and without fused
%   multiply-add contraction (-ffp-contract=off, /fp:precise with MSVC), so
%   that every build gives the same bits; the flags come from
%   src/flags.txt, the list of flags every build route reads. Under Octave the sources see
%   TOOLBOX_HOST_OCTAVE_NATIVE and use Octave's own interface, each .oct
%   file carrying the help text of its help file <name>.m beside this
%   script; under MATLAB they use the MATLAB binary interface with 32-bit
%   sizes (-compatibleArrayDims). The
%   functions, their thread counts and what they need come from the list
%   src/functions.txt: on Windows the threaded functions (ridgecone,
%   supcone, crestpull, peakcone, gridgrad, graphgrad, graphdiv) run their
%   loops on threads they start and join within each call, and ridgecone,
%   the threaded twin of roundcone, everywhere; every other build runs
%   serially.
%
%   Errors
%     "build_toolbox: no source folder found; pass 'Source', <folder>"
%     "build_toolbox: unknown option <name>"
%     "build_toolbox: <file>: no line for the flags <set>" when the list of
%     flags lacks one that this host's compiler needs.
%     "build_toolbox: <n> function(s) failed to build: <names>" after all
%     others were built, when the compiler reported errors.
%
%   Example
%     % build into a temporary folder and call one of the new functions
%     d = tempname ();
%     build_toolbox (d, 'Functions', {'roundcone'});
%     addpath (d);
%     [x, t] = roundcone ([3; 4], 0)    % x = [1.5; 2], t = 2.5
%     rmpath (d);
%
%   See also MEX, ADDPATH.

  here = fileparts (mfilename ('fullpath'));
  if nargin < 1 || isempty (outdir)
    outdir = here;
  end
  opts = parse_options (varargin);

  srcdir = find_source (here, opts.source);
  list = read_function_list (srcdir);
  flags = read_flags (srcdir);
  names = list.names;
  if ~isempty (opts.functions)
    names = opts.functions;
  end

  eigen = find_eigen (opts.eigen);
  octave = exist ('OCTAVE_VERSION', 'builtin') ~= 0;
  if ~exist (outdir, 'dir')
    mkdir (outdir);
  end
  outdir = absolute (outdir);

  if octave
    host = sprintf ('Octave %s', OCTAVE_VERSION);
  else
    host = sprintf ('MATLAB %s', version);
  end
  fprintf ('build_toolbox: %s, %s, into %s\n', host, computer, outdir);
  if isempty (eigen)
    fprintf ('build_toolbox: Eigen 3 not found; functions that need it are skipped\n');
  end

  built = {};
  failed = {};
  for k = 1:numel (names)
    name = names{k};
    source = fullfile (srcdir, name, [name '.cpp']);
    if ~exist (source, 'file')
      fprintf ('  %-10s skipped: no source\n', name);
      continue;
    end
    entry = find (strcmp (name, list.names), 1);
    if isempty (entry)
      threads = 1;
      needs = '-';
    else
      threads = list.threads(entry);
      if strcmp (list.threaded{entry}, 'never') ...
         || (strcmp (list.threaded{entry}, 'windows') && ~ispc)
        threads = 1;
      end
      needs = list.needs{entry};
    end
    if strcmp (needs, 'eigen') && isempty (eigen)
      fprintf ('  %-10s skipped: needs Eigen 3\n', name);
      continue;
    end
    try
      if octave
        binary = fullfile (outdir, [name '.oct']);
        compile_octave (name, source, srcdir, eigen, binary, threads, fullfile (here, [name '.m']), flags);
      else
        binary = fullfile (outdir, [name '.' mexext]);
        compile_matlab (name, source, srcdir, eigen, outdir, threads, flags);
      end
      if ~exist (binary, 'file')
        error ('build_toolbox:nobinary', 'no binary was written');
      end
      note = '';
      if threads > 1
        note = sprintf (' (%d threads)', threads);
      end
      fprintf ('  %-10s built: %s%s\n', name, binary, note);
      built{end+1} = name; %#ok<AGROW>
    catch err
      fprintf ('  %-10s FAILED: %s\n', name, err.message);
      failed{end+1} = name; %#ok<AGROW>
    end
  end

  if ~strcmp (outdir, absolute (here))
    copy_help_files (here, srcdir, outdir, built, list);
  end
  fprintf ('build_toolbox: built %d function(s) into %s\n', numel (built), outdir);
  if ~isempty (failed)
    error ('build_toolbox:failed', 'build_toolbox: %d function(s) failed to build: %s', ...
           numel (failed), strjoin (failed, ', '));
  end
  if nargout == 0
    clear built;
  end
end

function opts = parse_options (args)
  opts = struct ('source', '', 'eigen', '', 'functions', {{}});
  if mod (numel (args), 2) ~= 0
    error ('build_toolbox:options', 'build_toolbox: options come in name, value pairs');
  end
  for k = 1:2:numel (args)
    switch lower (args{k})
      case 'source'
        opts.source = args{k + 1};
      case 'eigen'
        opts.eigen = args{k + 1};
      case 'functions'
        opts.functions = cellstr (args{k + 1});
      otherwise
        error ('build_toolbox:options', 'build_toolbox: unknown option %s', args{k});
    end
  end
end

% The source tree: given, or ../src beside this script (the layout of the
% repository), or src/ beside it.
function srcdir = find_source (here, given)
  if ~isempty (given)
    candidates = {given};
  else
    candidates = {fullfile(here, '..', 'src'), fullfile(here, 'src')};
  end
  for k = 1:numel (candidates)
    if exist (fullfile (candidates{k}, 'image', 'gateway.h'), 'file')
      srcdir = absolute (candidates{k});
      return;
    end
  end
  error ('build_toolbox:source', ...
         'build_toolbox: no source folder found; pass ''Source'', <folder>');
end

function eigen = find_eigen (given)
  candidates = {given, getenv('EIGEN3_INCLUDE_DIR'), getenv('EIGEN_DIR'), ...
                '/usr/include/eigen3', '/usr/local/include/eigen3', ...
                '/opt/homebrew/include/eigen3', '/opt/local/include/eigen3', ...
                'C:\msys64\mingw64\include\eigen3', 'C:\msys64\ucrt64\include\eigen3'};
  eigen = '';
  for k = 1:numel (candidates)
    d = candidates{k};
    if ~isempty (d) && exist (fullfile (d, 'Eigen', 'Core'), 'file')
      eigen = d;
      return;
    end
  end
end

% Octave: mkoctfile takes its compiler flags from the environment. Octave's
% own extra flags carry -fopenmp, which the toolbox does not use: its
% threads are its own, started and joined within each call. The help text
% is compiled in from the help file, written as a C++ string into a
% temporary folder first.
function compile_octave (name, source, srcdir, eigen, binary, threads, helpfile, flags)
  cxxflags = sprintf ('%s %s %s -DTOOLBOX_THREADS=%d', flags_of (flags, 'std'), ...
                      flags_of (flags, 'exact'), flags_of (flags, 'threads'), threads);
  if ~ispc
    cxxflags = [cxxflags ' ' flags_of(flags, 'hidden')];
  end
  extra = strsplit (strtrim (mkoctfile ('-p', 'XTRA_CXXFLAGS')), ' ');
  extra = extra(~cellfun ('isempty', extra) & ~strcmp (extra, '-fopenmp'));
  restore = set_environment ({'CXXFLAGS', cxxflags; 'XTRA_CXXFLAGS', strjoin(extra, ' ')});
  helpdir = tempname ();
  mkdir (helpdir);
  cleanup = onCleanup (@() remove_folder (helpdir));
  text = '';
  if exist (helpfile, 'file')
    text = fileread (helpfile);
  end
  fid = fopen (fullfile (helpdir, 'toolbox_help.h'), 'w');
  fprintf (fid, 'R"toolbox_help(%s)toolbox_help"\n', text);
  fclose (fid);
  args = {['-I' srcdir], ['-I' helpdir], '-DTOOLBOX_HOST_OCTAVE_NATIVE', ['-DTOOLBOX_FUNCTION=' name]};
  if ~isempty (eigen)
    args{end+1} = ['-I' eigen];
  end
  args = [args, {source, '-o', binary}];
  mkoctfile (args{:});
  clear restore cleanup;
end

function remove_folder (d)
  if exist (d, 'dir')
    confirm_recursive_rmdir (false, 'local');
    rmdir (d, 's');
  end
end

function compile_matlab (name, source, srcdir, eigen, outdir, threads, flags)
  args = {'-compatibleArrayDims', ['-I' srcdir], sprintf('-DTOOLBOX_THREADS=%d', threads), ...
          ['-DTOOLBOX_FUNCTION=' name]};
  if ~isempty (eigen)
    args{end+1} = ['-I' eigen];
  end
  if ispc && is_msvc ()
    args{end+1} = ['COMPFLAGS=$COMPFLAGS ' flags_of(flags, 'msvc')];
  else
    args{end+1} = ['CXXFLAGS=$CXXFLAGS ' flags_of(flags, 'std') ' ' flags_of(flags, 'exact') ...
                   ' ' flags_of(flags, 'threads')];
    args{end+1} = ['LDFLAGS=$LDFLAGS ' flags_of(flags, 'threads')];
  end
  args = [args, {'-outdir', outdir, '-output', name, source}];
  mex (args{:});
end

function yes = is_msvc ()
  yes = false;
  try
    cc = mex.getCompilerConfigurations ('C++', 'Selected');
    yes = ~isempty (cc) && ~isempty (strfind (lower (cc(1).Manufacturer), 'microsoft'));
  catch
  end
end

% Sets environment variables and returns an object that puts the old values
% back when it is cleared.
function restore = set_environment (pairs)
  old = cell (size (pairs, 1), 1);
  for k = 1:size (pairs, 1)
    old{k} = getenv (pairs{k, 1});
    setenv (pairs{k, 1}, pairs{k, 2});
  end
  restore = onCleanup (@() set_environment_values (pairs(:, 1), old));
end

function set_environment_values (names, values)
  for k = 1:numel (names)
    setenv (names{k}, values{k});
  end
end

% The help file of each function built, LICENSE and Contents.m beside the
% binaries, so that help works in the output folder; the build script itself
% stays where it is.
function copy_help_files (here, srcdir, outdir, built, list)
  for k = 1:numel (built)
    copyfile (fullfile (here, [built{k} '.m']), outdir);
  end
  licence = fullfile (srcdir, '..', 'LICENSE');
  if exist (licence, 'file')
    copyfile (licence, outdir);
  end
  write_contents (fullfile (outdir, 'Contents.m'), here, srcdir, built, list);
  fprintf ('build_toolbox: copied %d help file(s) and wrote Contents.m into %s\n', ...
           numel (built), outdir);
end

% Contents.m of the output folder: the version (from VERSION beside src/),
% then each function built under its group, with the summary line of its
% help file. The same text as the CMake builds write (cmake/contents.cmake).
function write_contents (file, here, srcdir, built, list)
  text = sprintf ('%% Epigraphical projection toolbox\n');
  [version, date] = read_version (srcdir);
  if ~isempty (version)
    text = [text, sprintf('%% Version %s %s\n', version, date)];
  end
  text = [text, sprintf(['%%\n' ...
    '%% Compiled building blocks for proximal and epigraphical-splitting solvers on\n' ...
    '%% images and image stacks. Inputs are real double arrays of at most four\n' ...
    '%% dimensions (int32 for neighbour lists); every function makes new outputs.\n'])];
  for g = 1:numel (list.groups)
    section = '';
    for k = 1:numel (list.names)
      name = list.names{k};
      if strcmp (list.group{k}, list.groups{g}) && any (strcmp (name, built))
        section = [section, sprintf('%%   %-11s- %s\n', name, help_summary (fullfile (here, [name '.m'])))]; %#ok<AGROW>
      end
    end
    if ~isempty (section)
      text = [text, sprintf('%%\n%% %s\n', list.titles{g}), section]; %#ok<AGROW>
    end
  end
  text = [text, sprintf(['%%\n%% Type "help <name>" for a function''s call forms, arguments, errors and an\n' ...
                         '%% example. BSD 3-Clause licence (the file LICENSE).\n'])];
  text = [text, sprintf('\n%% SPDX-License-Identifier: BSD-3-Clause\n')];
  text = [text, sprintf('\n%%!test\n%%! %% Every function listed above is here, compiled.\n%%! listed = {};\n')];
  for k = 1:numel (list.names)
    if any (strcmp (list.names{k}, built))
      text = [text, sprintf('%%! listed{end+1} = "%s";\n', list.names{k})]; %#ok<AGROW>
    end
  end
  text = [text, sprintf(['%%! for name = listed\n' ...
                         '%%!   assert (exist (name{1}) == 3, "%%s is not compiled", name{1});\n' ...
                         '%%! end\n'])];
  fid = fopen (file, 'w');
  if fid < 0
    error ('build_toolbox:contents', 'build_toolbox: cannot write %s', file);
  end
  fwrite (fid, text);
  fclose (fid);
end

% The summary of a help file: its first line "%NAME Summary." without the name.
function summary = help_summary (file)
  summary = '';
  lines = strsplit (fileread (file), {sprintf('\r\n'), sprintf('\n')});
  for k = 1:numel (lines)
    tokens = regexp (lines{k}, '^%[A-Z_0-9]+ +(.*)$', 'tokens', 'once');
    if ~isempty (tokens)
      summary = tokens{1};
      return;
    end
  end
end

% VERSION beside the source folder: the version, then the date YYYY-MM-DD,
% returned as Contents.m writes it (21-Dec-2026). Empty when there is none.
function [version, date] = read_version (srcdir)
  version = '';
  date = '';
  file = fullfile (srcdir, '..', 'VERSION');
  if ~exist (file, 'file')
    return;
  end
  lines = strsplit (strtrim (fileread (file)), {sprintf('\r\n'), sprintf('\n')});
  version = strtrim (lines{1});
  parts = sscanf (strtrim (lines{2}), '%d-%d-%d');
  months = {'Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'};
  date = sprintf ('%02d-%s-%04d', parts(3), months{parts(2)}, parts(1));
end

% The absolute, canonical form of an existing folder.
function p = absolute (p)
  old = cd (p);
  p = pwd;
  cd (old);
end

% The list of compiler flags, src/flags.txt: one line per set of flags,
% its name and then its flags; # starts a comment. A struct with one field
% per set, and the file's name.
function flags = read_flags (srcdir)
  flags = struct ('file_', fullfile (srcdir, 'flags.txt'));
  text = fileread (flags.file_);
  lines = strsplit (text, {sprintf('\r\n'), sprintf('\n')});
  for k = 1:numel (lines)
    line = strtrim (lines{k});
    if isempty (line) || line(1) == '#'
      continue;
    end
    tokens = regexp (line, '^([a-z]+)\s+(.*)$', 'tokens', 'once');
    if ~isempty (tokens)
      flags.(tokens{1}) = strtrim (tokens{2});
    end
  end
end

% The flags of one set, or an error naming the file when it has none.
function text = flags_of (flags, name)
  if ~isfield (flags, name)
    error ('build_toolbox:flags', 'build_toolbox: %s: no line for the flags %s', flags.file_, name);
  end
  text = flags.(name);
end

% The list of functions, src/functions.txt: one line per function with its
% name, thread count, where it is threaded (always, windows, never), what
% it needs (eigen, or - for nothing) and its group; lines "@key title" name
% the groups; # starts a comment.
function list = read_function_list (srcdir)
  list = struct ('names', {{}}, 'threads', [], 'threaded', {{}}, 'needs', {{}}, ...
                 'group', {{}}, 'groups', {{}}, 'titles', {{}});
  file = fullfile (srcdir, 'functions.txt');
  text = fileread (file);
  lines = strsplit (text, {sprintf('\r\n'), sprintf('\n')});
  for k = 1:numel (lines)
    line = strtrim (lines{k});
    if isempty (line) || line(1) == '#'
      continue;
    end
    if line(1) == '@'
      tokens = regexp (line, '^@(\S+)\s+(.*)$', 'tokens', 'once');
      list.groups{end+1} = tokens{1};
      list.titles{end+1} = tokens{2};
      continue;
    end
    fields = strsplit (line);
    fields = fields(~cellfun ('isempty', fields));
    if numel (fields) ~= 5
      error ('build_toolbox:list', 'build_toolbox: %s: a line needs 5 fields: %s', file, line);
    end
    list.names{end+1} = fields{1};
    list.threads(end+1) = str2double (fields{2});
    list.threaded{end+1} = fields{3};
    list.needs{end+1} = fields{4};
    list.group{end+1} = fields{5};
  end
end
