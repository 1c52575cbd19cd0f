% Ctrl-C during a long call of a native (.oct) function: a second Octave
% runs the calls, fed line by line, and is sent SIGINT while a call runs.
% The call ends with Octave's interrupt well before it would have finished
% (its loops stop between rounds of blocks, passes or slices), leaves
% nothing behind in memory, and Octave goes on working. One long call of
% each kind of loop: pixels on blocks of threads (supcone), one large
% product (dyadsum), the passes of the ball projection (blockclip), the
% scatter of a one-channel image (graphdiv). The MEX interface offers no
% check for an interrupt, so the MEX flavour is not tested here.

% SPDX-License-Identifier: BSD-3-Clause

%!function text = run_session (dir, lines)
%!  script = [tempname() ".in"];
%!  fid = fopen (script, "w");
%!  fprintf (fid, "%s\n", lines{:});
%!  fclose (fid);
%!  octave = fullfile (OCTAVE_HOME (), "bin", "octave-cli");
%!  [~, text] = system (sprintf ("'%s' --norc --no-history --quiet --no-window-system < '%s' 2>&1", ...
%!                               octave, script));
%!  delete (script);
%!endfunction

%!function v = values (text, key)
%!  tokens = regexp (text, [key ' ([-0-9.e+]+) ([-0-9.e+]+)'], "tokens");
%!  if (isempty (tokens))
%!    v = zeros (0, 2);
%!  else
%!    v = cellfun (@str2double, vertcat (tokens{:}));
%!  end
%!endfunction

%!function interrupted_thrice (setup, call, floor, output_kb)
%!  % The call interrupted three times, each time 15% into the part of a
%!  % whole call that follows the allocation of its outputs (floor: zeros of
%!  % their sizes, made by the statement `floor`, but at most half the
%!  % call: outputs asked for in huge pages are made faster than zeros, and
%!  % a threaded call may take less than zeros of its outputs). output_kb:
%!  % an expression for the size of one output, in kB.
%!  [~, ~, ext] = fileparts (which ("supcone"));
%!  if (! strcmp (ext, ".oct"))
%!    return;
%!  end
%!  dir = fileparts (which ("supcone"));
%!  lines = {sprintf("addpath ('%s');", dir), ...
%!           "rss = @() sscanf (fileread ('/proc/self/status')(strfind (fileread ('/proc/self/status'), 'VmRSS:') + 6:end), '%d', 1);", ...
%!           setup, ...
%!           [call "; clear out tau;"], ...
%!           ["tic; " call "; whole = toc; clear out tau;"], ...
%!           ["tic; " floor "; floor = toc; clear out tau;"], ...
%!           "floor = min (floor, 0.5 * whole);", ...
%!           "at = floor + 0.15 * (whole - floor);", ...
%!           "before = rss ();"};
%!  for k = 1:3
%!    lines = [lines, {["system (sprintf ('(sleep %g; kill -INT %d) &', at, getpid ())); tic; " call "; printf ('completed\\n');"], ...
%!                     "printf ('stopped %g %g\\n', toc - floor, whole - floor);"}];
%!    if (k == 1)
%!      % The allocator may keep the pages of the first call's outputs;
%!      % what the later calls add is what they leave behind.
%!      lines{end+1} = "before = rss ();";
%!    end
%!  end
%!  lines = [lines, {["printf ('memory %d %d\\n', rss () - before, " output_kb ");"], ...
%!                   "[x, tau] = supcone ([3; -1; 0.5], 1); printf ('after %g %g\\n', tau, x(1));"}];
%!  % The timing of a signal on a busy machine decides whether it falls
%!  % inside the work: a session whose calls all ended before the
%!  % interrupt, or whose memory the allocator kept, is run again, up
%!  % to five times; a session must end each call by the interrupt.
%!  for attempt = 1:5
%!    text = run_session (dir, lines);
%!    % A signal that came after a call had ended (a late sleep on a
%!    % busy machine) lets that call complete, or falls between two
%!    % statements, where it may end the session: such a session is run
%!    % again.
%!    interrupted = isempty (strfind (text, "completed"));
%!    stopped = values (text, "stopped");
%!    if (! interrupted || rows (stopped) != 3)
%!      early = false;
%!      kept = false;
%!      continue;
%!    end
%!    % Octave goes on after every interrupted call.
%!    assert (isequal (values (text, "after"), [2 2]), "%s", text);
%!    memory = values (text, "memory");
%!    % Each stops within a small part of the call once Ctrl-C is
%!    % pressed (at 0.15 of the work): two of the three are seen to end
%!    % before half of a whole call. (On a machine shared with other work a
%!    % call's time varies by half of itself and more; a call that ran to
%!    % its end seldom takes half its time, and two of them hardly ever.)
%!    % Nothing of the interrupted calls stays: the second and third
%!    % add less resident memory (kB) than 1.5 times one output (the
%!    % allocator may keep one call's pages for the next; outputs left
%!    % behind by both would add more than twice that).
%!    early = median (stopped(:, 1) ./ stopped(:, 2)) < 0.5;
%!    kept = memory(1) < 1.5 * memory(2);
%!    if (early && kept)
%!      break;
%!    end
%!  end
%!  assert (interrupted, "%s ran to its end:\n%s", call, text);
%!  assert (rows (stopped) == 3, "the session ended early:\n%s", text);
%!  assert (early, "%s was not stopped early:\n%s", call, text);
%!  assert (kept, "memory grew by %d kB:\n%s", memory(1), text);
%!endfunction

%!test
%! % The weighted supcone, whose pixels take longer than their memory; the
%! % threaded build runs the same on its threads.
%! interrupted_thrice ("y = randn (16, 2e6); t = randn (1, 2e6); w = rand (16, 2e6);", ...
%!                     "[out, tau] = supcone (y, t, w)", ...
%!                     "out = zeros (size (y)); tau = zeros (size (t))", "numel (y) * 8 / 1024");

%!test
%! % One product of a single slice, cut between blocks of its rows.
%! interrupted_thrice ("U = randn (2000); s = rand (2000, 1); V = randn (2000);", ...
%!                     "out = dyadsum (U, s, V)", "out = zeros (2000)", "2000 * 2000 * 8 / 1024");

%!test
%! % The ball projection of a wide matrix far outside the ball: a few
%! % passes over it, the check after each.
%! interrupted_thrice ("x = randn (2000, 20000); w = rand (2000, 1);", ...
%!                     "out = blockclip (x, 100, w)", "out = zeros (size (x))", "numel (x) * 8 / 1024");

%!test
%! % The scatter of a one-channel image to random neighbours: one iteration
%! % of the loop over channels, cut between pixels.
%! interrupted_thrice (["P = 1300 ^ 2; nbr = int32 (floor (rand (16, P) * P)); w = rand (16, P); " ...
%!                      "y = randn (16, 1, 1300, 1300);"], ...
%!                     "out = graphdiv (y, w, nbr)", "out = zeros (1300)", "1300 * 1300 * 8 / 1024");
