% Epigraphical projection toolbox
% Version 0.1.0 21-Dec-2026
%
% Compiled building blocks for proximal and epigraphical-splitting solvers on
% images and image stacks. Inputs are real double arrays of at most four
% dimensions (int32 for neighbour lists); every function makes new outputs.
%
% Building
%   build_toolbox - Compile the toolbox functions with the host's own mex command.
%
% Demos (in the demos folder)
%   demo_denoise  - Colour image denoising under a total-variation constraint.
%   demo_sparse   - Denoising by joint sparsity across channels and by low-rank blocks.
%   demo_image    - The generated colour test image of the demos.
%
% Type "help <name>" for a function's call forms, arguments, errors and an
% example. BSD 3-Clause licence (the file LICENSE).

% SPDX-License-Identifier: BSD-3-Clause
