% Epigraphical projection toolbox
% Version 0.1.0 20-Dec-2026
%
% Compiled building blocks for proximal and epigraphical-splitting solvers on
% images and image stacks. Inputs are real double arrays of at most four
% dimensions (int32 for neighbour lists); every function makes new outputs.
%
% Epigraph projections, pixel by pixel
%   roundcone  - Project every pixel onto the epigraph of the Euclidean norm.
%   ridgecone  - Project every pixel onto the epigraph of the Euclidean norm, threaded.
%   supcone    - Project every pixel onto the epigraph of the l-infinity norm.
%   peakcone   - Project every pixel onto the epigraph of a max function with offsets.
%   crestpull  - Level of the max-function epigraph projection of every pixel.
%
% Mixed-norm ball projection
%   blockclip  - Project a matrix onto a weighted l1,inf mixed-norm ball.
%
% Difference operators and their adjoints
%   gridgrad   - Forward differences of every pixel and channel of an image.
%   griddiv    - Adjoint of GRIDGRAD: scatter two bands of differences onto an image.
%   graphgrad  - Weighted differences between every pixel and its listed neighbours.
%   graphdiv   - Adjoint of GRAPHGRAD for the same weights and neighbour lists.
%
% Factor products
%   dyadsum    - Multiply factor triples back into matrices, slice by slice.
%
% Building
%   build_toolbox - Compile the toolbox functions with the host's own mex command.
%
% Demos (in the demos folder)
%   demo_denoise  - Colour image denoising under a total-variation constraint.
%   demo_sparse   - Denoising by joint sparsity across channels and by low-rank blocks.
%   demo_image    - The generated colour test image of the demos.
%
% See also BUILD_TOOLBOX.
