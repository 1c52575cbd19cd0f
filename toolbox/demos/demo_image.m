function img = demo_image (n)
%DEMO_IMAGE The generated colour test image of the demos.
%
%   IMG = DEMO_IMAGE(N)
%
%   IMG is an N x N x 3 double image with values in [0, 1] (default
%   N = 512): a smooth colour gradient behind flat shapes with sharp edges
%   (disks, a rectangle, a triangle, a ring) and two patches of repeated
%   texture (stripes and a checkerboard), so that it has what a local
%   total-variation prior likes (flat regions, edges) and what a nonlocal
%   one likes (repetition). It is computed from formulas only: the same
%   pixels every time, in MATLAB and in Octave.
%
%   Example
%     img = demo_image(128);
%     size(img)                 % [128 128 3]
%
%   See also DEMO_DENOISE, DEMO_SPARSE.

% SPDX-License-Identifier: BSD-3-Clause

  if nargin < 1
    n = 512;
  end
  [c, r] = meshgrid ((0:n-1) / n, (0:n-1) / n);   % column and row in [0, 1)

  img = cat (3, 0.25 + 0.5 * c, 0.3 + 0.4 * r, 0.7 - 0.4 * (c + r) / 2);

  img = paint (img, (c - 0.28).^2 + (r - 0.30).^2 < 0.16^2, [0.95 0.80 0.20]);
  img = paint (img, (c - 0.72).^2 + (r - 0.70).^2 < 0.12^2, [0.15 0.25 0.75]);
  img = paint (img, abs (c - 0.70) < 0.18 & abs (r - 0.25) < 0.10, [0.80 0.20 0.25]);
  img = paint (img, r > 0.55 & r < 0.92 & c > 0.06 & c < 0.50, [0.30 0.65 0.30]);
  triangle = r > 0.55 & r < 0.92 & abs (c - 0.28) < 0.55 * (r - 0.55);
  img = paint (img, triangle, [0.95 0.55 0.10]);
  ring = abs (sqrt ((c - 0.72).^2 + (r - 0.70).^2) - 0.17) < 0.02;
  img = paint (img, ring, [0.90 0.90 0.90]);

  % Repeated texture: stripes inside a disk, a checkerboard inside a square.
  stripes = (c - 0.50).^2 + (r - 0.52).^2 < 0.09^2;
  light = mod (floor ((c + r) * n / 12), 2) == 0;
  img = paint (img, stripes & light, [0.10 0.10 0.10]);
  img = paint (img, stripes & ~light, [0.85 0.85 0.60]);
  board = abs (c - 0.88) < 0.08 & abs (r - 0.42) < 0.08;
  dark = mod (floor (c * n / 16) + floor (r * n / 16), 2) == 0;
  img = paint (img, board & dark, [0.20 0.10 0.35]);
  img = paint (img, board & ~dark, [0.70 0.85 0.95]);
end

function img = paint (img, mask, colour)
  for k = 1:3
    channel = img(:, :, k);
    channel(mask) = colour(k);
    img(:, :, k) = channel;
  end
end

%!test
%! img = demo_image (16);
%! assert (size (img), [16 16 3]);
%! assert (all (img(:) >= 0 & img(:) <= 1));
%! assert (isequal (img, demo_image (16)));
