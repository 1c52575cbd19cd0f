function corpus_run (inputs_file, results_file)
  % Calls every function of the corpus written by "corpus_run inputs" with
  % the real host and writes each outcome in the text form of the C++
  % runner: the error identifier and message (without the host's "name: "
  % prefix), or every
  % output's sizes and the bits of its elements in hex.

% SPDX-License-Identifier: BSD-3-Clause

  in = fopen (inputs_file, "r");
  out = fopen (results_file, "w");
  index = 0;
  line = fgetl (in);
  while (ischar (line))
    head = ostrsplit (line, " ");
    name = head{2};
    nlhs = str2double (head{3});
    nin = str2double (head{4});
    args = cell (1, nin);
    for k = 1:nin
      args{k} = parse_input (fgetl (in));
    end
    index += 1;
    fprintf (out, "call %d %s\n", index, name);
    outputs = cell (1, nlhs);
    try
      [outputs{:}] = feval (name, args{:});
      fprintf (out, "ok %d\n", nlhs);
      for k = 1:nlhs
        y = outputs{k};
        fprintf (out, "out %d", ndims (y));
        fprintf (out, " %d", size (y));
        if (! isempty (y))
          % Each element as its high and low 32 bits in hex; every NaN as the
          % one quiet NaN, as the C++ runner writes it.
          y(isnan (y)) = NaN;
          u = double (reshape (typecast (y(:).', "uint32"), 2, []));
          fprintf (out, " %08x%08x", u([2 1], :));
        end
        fprintf (out, "\n");
      end
    catch err
      message = regexprep (err.message, ['^' name ': '], "");
      fprintf (out, "error %s %s\n", err.identifier, message);
    end
    line = fgetl (in);
  end
  fclose (in);
  fclose (out);
end

function x = parse_input (line)
  parts = ostrsplit (strtrim (line), " ");
  kind = parts{2};
  nd = str2double (parts{3});
  dims = str2double (parts(4:3 + nd));
  values = parts(4 + nd:end);
  if (strcmp (kind, "i"))
    x = int32 (str2double (values));
  else
    x = unbits (values);
  end
  if (isempty (values))
    x = zeros (dims, class (x));
  end
  x = reshape (x, dims);
end

function x = unbits (words)
  if (isempty (words))
    x = [];
    return;
  end
  hex = char (words);
  hi = sscanf (hex(:, 1:8).', "%8x");
  lo = sscanf (hex(:, 9:16).', "%8x");
  x = typecast (uint32 (reshape ([lo hi].', 1, [])), "double");
end
