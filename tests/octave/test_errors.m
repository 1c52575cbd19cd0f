% Every message a function can raise is in the list of errors of its help
% text. The messages are collected from the sources its gateway is built
% from (its own files and the shared ones it includes): every string with a
% space in it that is handed to require, error or fail, or set as the
% failure of a call. A message of a shared step of src/image counts only
% where the gateway takes that step (binds an input or output, runs its
% driver through the gateway's handler); a host section in a file of its
% own raises its host's messages, not checked here. The list of errors is the help
% text between "Errors" and "Example", every message in double quotes.

% SPDX-License-Identifier: BSD-3-Clause

%!function files = sources_of (file, srcdir, files)
%!  % The file and, recursively, every file under srcdir it includes.
%!  if (any (strcmp (files, file)))
%!    return;
%!  end
%!  files{end+1} = file;
%!  text = fileread (file);
%!  for inc = regexp (text, '#include\s+"([^"]+)"', "tokens")
%!    for base = {fileparts(file), srcdir}
%!      candidate = fullfile (base{1}, inc{1}{1});
%!      if (exist (candidate, "file"))
%!        files = sources_of (canonicalize_file_name (candidate), srcdir, files);
%!        break;
%!      end
%!    end
%!  end
%!endfunction

%!function messages = raised_by (name, srcdir)
%!  files = sources_of (canonicalize_file_name (fullfile (srcdir, name, [name ".cpp"])), srcdir, {});
%!  imagedir = [fullfile(canonicalize_file_name (srcdir), "image") filesep];
%!  shared = strncmp (files, imagedir, numel (imagedir));
%!  own = "";
%!  for file = files(! shared)
%!    own = [own, fileread(file{1})];
%!  end
%!  binds = ! isempty (regexp (own, '\<(bind|create_output|MxImage)\>', "once"));
%!  runs = ! isempty (regexp (own, '\<gateway::run\s*\(', "once"));
%!  messages = {};
%!  for k = 1:numel (files)
%!    file = files(k);
%!    [~, base] = fileparts (file{1});
%!    % A host section in a file of its own (src/image/host_<host>.h) raises
%!    % its own host's messages, listed in that host's documentation and
%!    % checked by its suites (the Python package's docstrings).
%!    if (shared(k) && strncmp (base, "host_", 5))
%!      continue;
%!    end
%!    text = regexprep (fileread (file{1}), '//[^\n]*', '');
%!    for statement = strsplit (text, ";")
%!      if (isempty (regexp (statement{1}, '\<(require|error|fail)\s*\(|\<failure\s*=', "once")))
%!        continue;
%!      end
%!      if (shared(k))
%!        handler = ! isempty (regexp (statement{1}, '\<failure\s*=', "once"));
%!        if ((strcmp (base, "mx_image") && ! binds) || (strcmp (base, "gateway") && handler && ! runs) ...
%!            || (strcmp (base, "gateway") && ! handler && ! binds))
%!          continue;
%!        end
%!      end
%!      for literal = regexp (statement{1}, '"((?:[^"\\]|\\.)*)"', "tokens")
%!        if (any (literal{1}{1} == " "))
%!          messages{end+1} = literal{1}{1};
%!        end
%!      end
%!    end
%!  end
%!  messages = unique (messages);
%!endfunction

%!function section = errors_of (name)
%!  [text, ~] = get_help_text (name);
%!  lines = strsplit (text, "\n");
%!  first = find (strcmp (strtrim (lines), "Errors"), 1);
%!  last = find (strncmp (strtrim (lines), "Example", 7), 1);
%!  assert (! isempty (first) && ! isempty (last) && first < last, "%s: no list of errors", name);
%!  section = strjoin (lines(first+1:last-1), "\n");
%!endfunction

%!test
%! root = toolbox_checks ("root");
%! srcdir = fullfile (root, "src");
%! missing = {};
%! for name = toolbox_checks ("names")
%!   if (! exist (fullfile (srcdir, name{1}, [name{1} ".cpp"]), "file") || exist (name{1}) != 3)
%!     continue;
%!   end
%!   messages = raised_by (name{1}, srcdir);
%!   assert (numel (messages) >= 3, "%s: too few messages found", name{1});
%!   section = errors_of (name{1});
%!   for m = messages
%!     if (isempty (strfind (section, ['"' m{1} '"'])))
%!       missing{end+1} = sprintf ("%s: \"%s\"", name{1}, m{1});
%!     end
%!   end
%! end
%! assert (isempty (missing), "not in the help's list of errors:\n  %s", strjoin (missing, "\n  "));
