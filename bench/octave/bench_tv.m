function rows = bench_tv (native_dir, mex_dir, iterations)
  % The time of one iteration of the demo's primal-dual loop for local
  % total variation (gridgrad, roundcone, griddiv and the Octave arithmetic
  % around them) on its 512 x 512 x 3 image, through Octave's native
  % interface (NATIVE_DIR) and its MEX interface (MEX_DIR), each in an
  % Octave of its own: demo_denoise with ITERATIONS local iterations
  % (default 200, the demo's own count; its loop time is printed to 0.1 s) and no nonlocal ones, its loop time divided by the count.
  % Prints a Markdown table and returns its rows.

% SPDX-License-Identifier: BSD-3-Clause

  if (nargin < 3)
    iterations = 200;
  end
  demos = fullfile (fileparts (fileparts (fileparts (mfilename ("fullpath")))), "toolbox", "demos");
  flavours = {"native (.oct)", native_dir; "MEX", mex_dir};
  octave = fullfile (OCTAVE_HOME (), "bin", "octave-cli");
  result = {};
  for v = 1:size (flavours, 1)
    picture = [tempname() ".png"];
    code = sprintf ("addpath ('%s'); addpath ('%s'); demo_denoise ('%s', 'Iterations', [%d 0], 'Every', %d);", ...
                    flavours{v, 2}, demos, picture, iterations, iterations);
    [status, out] = system (sprintf ("'%s' --norc --no-history --quiet --no-window-system --eval \"%s\" 2>&1", ...
                                     octave, code));
    if (exist (picture, "file"))
      delete (picture);
    end
    t = regexp (out, sprintf ('iteration +%d [^\n]* ([0-9.]+) s', iterations), "tokens", "once");
    if (status != 0 || isempty (t))
      error ("bench_tv: the demo through %s failed: %s", flavours{v, 1}, out);
    end
    result(end+1, :) = {flavours{v, 1}, str2double(t{1}) / iterations};
  end
  printf ("\n| interface | TV iteration at 512 x 512 x 3 (ms) | MEX / this |\n|---|---:|---:|\n");
  for v = 1:size (result, 1)
    printf ("| %s | %.1f | %.2f |\n", result{v, 1}, 1e3 * result{v, 2}, result{end, 2} / result{v, 2});
  end
  printf ("\n");
  rows = result;
end
