// [x, t] = roundcone(y, s): every pixel's (vector, scalar) pair projected onto
// the epigraph of the Euclidean norm.
#include "image/gateway.h"
#include "roundcone/roundcone.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    gateway::require(nrhs == 2, "This function takes 2 inputs");
    gateway::require(nlhs == 2, "This function gives 2 output");
    const MxImage<double> y = gateway::bind(prhs[0]);
    const MxImage<double> s = gateway::bind(prhs[1]);
    gateway::require(y.pixels() == s.numel(), "The inputs are not compatible");
    MxImage<double> x = gateway::create_output(plhs, 0, y.dims[0], y.dims[1], y.dims[2], y.dims[3]);
    MxImage<double> t = gateway::create_output(plhs, 1, y.dims[1], y.dims[2], y.dims[3], 1);
    gateway::run([&] { roundcone<double>(x, t, y, s); });
}
