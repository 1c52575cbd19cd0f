% Ctrl-C during a long call of a native (.oct) function: a second Octave
% runs the calls, fed line by line, and is sent SIGINT while a call runs.
% The call ends with Octave's interrupt well before it would have finished
% (its loops stop between rounds of blocks), leaves nothing behind in
% memory, and Octave goes on working. The MEX interface offers no check for
% an interrupt, so the MEX flavour is not tested here.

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

%!test
%! [~, ~, ext] = fileparts (which ("supcone"));
%! if (strcmp (ext, ".oct"))
%!   dir = fileparts (which ("supcone"));
%!   % The weighted supcone, whose pixels take longer than their memory,
%!   % interrupted three times, each time 40% into the part of a whole call
%!   % that follows the allocation of its outputs (floor: zeros of their
%!   % sizes). The threaded build runs the same on its threads.
%!   for f = {"supcone (y, t, w)"}
%!     lines = {sprintf("addpath ('%s');", dir), ...
%!              "rss = @() sscanf (fileread ('/proc/self/status')(strfind (fileread ('/proc/self/status'), 'VmRSS:') + 6:end), '%d', 1);", ...
%!              "y = randn (16, 2e6); t = randn (1, 2e6); w = rand (16, 2e6);", ...
%!              ["[x, tau] = " f{1} "; clear x tau;"], ...
%!              ["tic; [x, tau] = " f{1} "; whole = toc; clear x tau;"], ...
%!              "tic; x = zeros (size (y)); tau = zeros (size (t)); floor = toc; clear x tau;", ...
%!              "at = floor + 0.4 * (whole - floor);", ...
%!              "before = rss ();"};
%!     for k = 1:3
%!       lines = [lines, {["system (sprintf ('(sleep %g; kill -INT %d) &', at, getpid ())); tic; [x, tau] = " f{1} "; printf ('completed\\n');"], ...
%!                        "printf ('stopped %g %g\\n', toc - floor, whole - floor);"}];
%!       if (k == 1)
%!         % The allocator may keep the pages of the first call's outputs;
%!         % what the later calls add is what they leave behind.
%!         lines{end+1} = "before = rss ();";
%!       end
%!     end
%!     lines = [lines, {"printf ('memory %d %d\\n', rss () - before, numel (y) * 8 / 1024);", ...
%!                      "[x, tau] = supcone ([3; -1; 0.5], 1); printf ('after %g %g\\n', tau, x(1));"}];
%!     % The timing of a signal on a busy machine decides whether it falls
%!     % inside the work: a session whose calls all ended before the
%!     % interrupt, or whose memory the allocator kept, is run again, up
%!     % to five times; a session must end each call by the interrupt.
%!     for attempt = 1:5
%!       text = run_session (dir, lines);
%!       % A signal that came after a call had ended (a late sleep on a
%!       % busy machine) lets that call complete, or falls between two
%!       % statements, where it may end the session: such a session is run
%!       % again.
%!       interrupted = isempty (strfind (text, "completed"));
%!       stopped = values (text, "stopped");
%!       if (! interrupted || rows (stopped) != 3)
%!         early = false;
%!         kept = false;
%!         continue;
%!       end
%!       % Octave goes on after every interrupted call.
%!       assert (isequal (values (text, "after"), [2 2]), "%s", text);
%!       memory = values (text, "memory");
%!       % Each stops within a small part of the call once Ctrl-C is
%!       % pressed (at 0.4 of the work); at least one of the three is seen
%!       % to. Nothing of the interrupted calls stays: the second and third
%!       % add less resident memory (kB) than 1.5 times one output of y's
%!       % size (the allocator may keep one call's pages for the next;
%!       % outputs left behind by both would add more than twice that).
%!       early = any (stopped(:, 1) < 0.85 * stopped(:, 2));
%!       kept = memory(1) < 1.5 * memory(2);
%!       if (early && kept)
%!         break;
%!       end
%!     end
%!     assert (interrupted, "%s ran to its end:\n%s", f{1}, text);
%!     assert (rows (stopped) == 3, "the session ended early:\n%s", text);
%!     assert (early, "%s was not stopped early:\n%s", f{1}, text);
%!     assert (kept, "memory grew by %d kB:\n%s", memory(1), text);
%!   end
%! end
