function built = build_toolbox (outdir, varargin)
%BUILD_TOOLBOX Compile the toolbox functions with the host's own mex command.
%
%   BUILD_TOOLBOX
%   BUILD_TOOLBOX(OUTDIR)
%   BUILD_TOOLBOX(OUTDIR, NAME, VALUE, ...)
%   BUILT = BUILD_TOOLBOX(...)
%
%   BUILD_TOOLBOX compiles every function whose source is present,
%   src/<name>/<name>.cpp, with the mex command of the host it runs in
%   (MATLAB's mex, or Octave's mex, which calls mkoctfile --mex), and writes
%   the binaries into OUTDIR, by default the folder of this script. When
%   OUTDIR is another folder, the help files are copied beside the binaries,
%   so that OUTDIR is a complete toolbox folder for addpath. It prints one
%   line per function and returns the names of the functions it built.
%
%   Arguments
%     OUTDIR     char, the output folder; created when missing. Default: the
%                folder of this script.
%     'Source'   char, the source folder holding image/ and one folder per
%                function. Default: ../src beside this script.
%     'Eigen'    char, the folder holding Eigen/Core (Eigen 3). Default: the
%                environment variable EIGEN3_INCLUDE_DIR, else the usual
%                system folders. Without Eigen, dyadsum is skipped.
%     'Functions'  cell array of char, the functions to build. Default: all.
%     BUILT      cell array of char, the names of the functions built.
%
%   Every function is compiled as C++17 with -O2 and without fused
%   multiply-add contraction (-ffp-contract=off, /fp:precise with MSVC), so
%   that every build gives the same bits. Under Octave the sources see
%   TOOLBOX_HOST_OCTAVE and use Octave's mex.h; under MATLAB they use the
%   MATLAB binary interface with 32-bit sizes (-compatibleArrayDims). On
%   Windows the threaded functions (ridgecone, supcone, crestpull, peakcone,
%   gridgrad, graphgrad, graphdiv) are compiled and linked with OpenMP, and
%   ridgecone, the threaded twin of roundcone, on Linux too; every other
%   build runs serially (macOS compilers often lack OpenMP).
%
%   Errors
%     "build_toolbox: no source folder found; pass 'Source', <folder>"
%     "build_toolbox: unknown option <name>"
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

  all_names = {'roundcone', 'ridgecone', 'supcone', 'crestpull', 'peakcone', ...
               'blockclip', 'gridgrad', 'griddiv', 'graphgrad', 'graphdiv', ...
               'dyadsum'};
  threaded = {'ridgecone', 'supcone', 'crestpull', 'peakcone', 'gridgrad', ...
              'graphgrad', 'graphdiv'};
  needs_eigen = {'dyadsum'};
  names = all_names;
  if ~isempty (opts.functions)
    names = opts.functions;
  end

  srcdir = find_source (here, opts.source);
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
    if any (strcmp (name, needs_eigen)) && isempty (eigen)
      fprintf ('  %-10s skipped: needs Eigen 3\n', name);
      continue;
    end
    openmp = (ispc && any (strcmp (name, threaded))) || ...
             (strcmp (name, 'ridgecone') && ~ismac);
    try
      if octave
        compile_octave (name, source, srcdir, eigen, outdir, openmp);
      else
        compile_matlab (name, source, srcdir, eigen, outdir, openmp);
      end
      binary = fullfile (outdir, [name '.' mexext]);
      if ~exist (binary, 'file')
        error ('build_toolbox:nobinary', 'no binary was written');
      end
      note = '';
      if openmp
        note = ' (OpenMP)';
      end
      fprintf ('  %-10s built: %s%s\n', name, binary, note);
      built{end+1} = name; %#ok<AGROW>
    catch err
      fprintf ('  %-10s FAILED: %s\n', name, err.message);
      failed{end+1} = name; %#ok<AGROW>
    end
  end

  if ~strcmp (outdir, absolute (here))
    copy_help_files (here, outdir);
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
% own extra flags carry -fopenmp, which is dropped for the serial builds.
function compile_octave (name, source, srcdir, eigen, outdir, openmp)
  cxxflags = '-std=c++17 -O2 -ffp-contract=off -fno-fast-math';
  if ~ispc
    cxxflags = [cxxflags ' -fvisibility=hidden'];
  end
  extra = strsplit (strtrim (mkoctfile ('-p', 'XTRA_CXXFLAGS')), ' ');
  extra = extra(~cellfun ('isempty', extra) & ~strcmp (extra, '-fopenmp'));
  if openmp
    extra{end+1} = '-fopenmp';
  end
  restore = set_environment ({'CXXFLAGS', cxxflags; 'XTRA_CXXFLAGS', strjoin(extra, ' ')});
  args = {['-I' srcdir], '-DTOOLBOX_HOST_OCTAVE'};
  if ~isempty (eigen)
    args{end+1} = ['-I' eigen];
  end
  args = [args, {source, '-o', fullfile(outdir, [name '.' mexext])}];
  mex (args{:});
  clear restore;
end

function compile_matlab (name, source, srcdir, eigen, outdir, openmp)
  args = {'-compatibleArrayDims', ['-I' srcdir]};
  if ~isempty (eigen)
    args{end+1} = ['-I' eigen];
  end
  if ispc && is_msvc ()
    flags = '/std:c++17 /O2 /fp:precise';
    if openmp
      flags = [flags ' /openmp'];
    end
    args{end+1} = ['COMPFLAGS=$COMPFLAGS ' flags];
  else
    flags = '-std=c++17 -O2 -ffp-contract=off -fno-fast-math';
    if openmp
      flags = [flags ' -fopenmp'];
      args{end+1} = 'LDFLAGS=$LDFLAGS -fopenmp';
    end
    args{end+1} = ['CXXFLAGS=$CXXFLAGS ' flags];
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

% The help files (and Contents.m) beside the binaries, so that help works
% in the output folder; the build script itself stays where it is.
function copy_help_files (here, outdir)
  files = dir (fullfile (here, '*.m'));
  count = 0;
  for k = 1:numel (files)
    if ~strcmp (files(k).name, 'build_toolbox.m')
      copyfile (fullfile (here, files(k).name), outdir);
      count = count + 1;
    end
  end
  fprintf ('build_toolbox: copied %d help file(s) into %s\n', count, outdir);
end

% The absolute, canonical form of an existing folder.
function p = absolute (p)
  old = cd (p);
  p = pwd;
  cd (old);
end
