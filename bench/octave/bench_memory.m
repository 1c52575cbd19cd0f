function rows = bench_memory (native_dir, mex_dir)
  % Peak resident memory of one call, through Octave's native interface
  % (NATIVE_DIR, .oct files) and its MEX interface (MEX_DIR): gridgrad on a
  % 4096 x 4096 x 3 image and graphgrad on 2048 x 2048 x 3 with K = 8
  % neighbours (each output 805 MB, 768 MiB). Each call runs in an Octave of its own:
  % the inputs are made, the peak of the process is reset
  % (/proc/self/clear_refs), the call is made, and the new peak less the
  % resident memory before the call is set against the output's size.
  % Prints a Markdown table and returns its rows.

% SPDX-License-Identifier: BSD-3-Clause

  cases = {"gridgrad", "4096 x 4096 x 3", ...
           "x = randn (4096, 4096, 3); bytes = 2 * 3 * 4096^2 * 8; f = @() gridgrad (x);";
           "graphgrad", "2048 x 2048 x 3, K = 8", ...
           ["x = randn (2048, 2048, 3); P = 2048^2; w = rand (8, P); " ...
            "nbr = int32 (floor (rand (8, P) * P)); bytes = 8 * 3 * P * 8; f = @() graphgrad (x, w, nbr);"]};
  flavours = {"native (.oct)", native_dir; "MEX", mex_dir};
  octave = fullfile (OCTAVE_HOME (), "bin", "octave-cli");
  printf ("\n| function | case | interface | before the call (MiB) | peak of the call above it (MiB) | output (MiB) | peak / output |\n");
  printf ("|---|---|---|---:|---:|---:|---:|\n");
  rows = {};
  for c = 1:rows_of (cases)
    for v = 1:rows_of (flavours)
      code = sprintf (["addpath ('%s'); %s y = f (); clear y; " ...
                       "before = kb ('VmRSS'); fid = fopen ('/proc/self/clear_refs', 'w'); fprintf (fid, '5'); fclose (fid); " ...
                       "y = f (); peak = kb ('VmHWM'); printf ('peak %%d %%d %%d\\n', before, peak, bytes / 1024);"], ...
                      flavours{v, 2}, cases{c, 3});
      helper = "function v = kb (key), s = fileread ('/proc/self/status'); v = sscanf (s(strfind (s, [key ':']) + numel (key) + 1:end), '%d', 1); end";
      script = [tempname() ".m"];
      [folder, base] = fileparts (script);
      fid = fopen (script, "w");
      fprintf (fid, "1;\n%s\n%s\n", helper, code);
      fclose (fid);
      [status, out] = system (sprintf ("'%s' --norc --no-history --quiet --no-window-system '%s' 2>&1", octave, script));
      delete (script);
      v3 = sscanf (out(strfind (out, "peak ") + 5:end), "%d", 3);
      if (status != 0 || numel (v3) != 3)
        error ("bench_memory: %s through %s failed: %s", cases{c, 1}, flavours{v, 1}, out);
      end
      [before, peak, output] = deal (v3(1) / 1024, v3(2) / 1024, v3(3) / 1024);
      row = {cases{c, 1}, cases{c, 2}, flavours{v, 1}, before, peak - before, output};
      printf ("| %s | %s | %s | %.0f | %.0f | %.0f | %.2f |\n", row{:}, (peak - before) / output);
      fflush (stdout);
      rows(end+1, :) = row;
    end
  end
  printf ("\n");
end

function n = rows_of (c)
  n = size (c, 1);
end
