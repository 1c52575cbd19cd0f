function status = run_suite (name)
  % Runs the test blocks of one suite file and returns a process exit status:
  % 0 when every block passed, 1 otherwise. (Octave's test() itself returns
  % normally whatever the outcome.)

% SPDX-License-Identifier: BSD-3-Clause

  [passed, total] = test (name, "quiet", stdout);
  printf ("%s: %d of %d blocks passed\n", name, passed, total);
  status = double (total == 0 || passed < total);
end
