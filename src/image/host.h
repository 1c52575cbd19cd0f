// SPDX-License-Identifier: BSD-3-Clause
// The host adapter: the one header a gateway includes, which picks the host
// section a binary is built for. Each section lives in a file of its own:
//   TOOLBOX_HOST_OCTAVE_NATIVE  GNU Octave's own interface (an .oct file:
//                               DEFUN_DLD, octave_value, NDArray), from
//                               Octave's development headers; host_octave.h
//   TOOLBOX_HOST_PYTHON         CPython with NumPy (an extension module per
//                               function); host_python.h
//   otherwise                   the MEX interfaces; host_mex.h: Octave's
//                               (TOOLBOX_HOST_OCTAVE: 64-bit mwSize, no
//                               "_700" forms), from Octave's mex.h, or the
//                               MATLAB binary ABI with 32-bit sizes, which
//                               the stand-in host of host/ implements for the
//                               tests.
// What every section shares (the class ids, Fill, the error identifier) is
// in host_common.h; the help-text parser in help_text.h; the poisoned
// outputs of the test build in unfilled_poison.h.
//
// What every host section provides, and all that the gateways use of a host:
//   Input, Output           an input handle and an output slot; a gateway is
//                           gateway_main(nlhs, Output plhs[], nrhs,
//                           const Input prhs[]), written once for every host
//   is_complex, is_sparse, class_id, dimension_count, size, data,
//   real_doubles, rows      what an input is and where its elements are, read
//                           in place
//   create_doubles, create_double_matrix
//                           a new real double output stored in its slot,
//                           zero-filled or left for the driver to fill
//   fail(identifier, text)  ends the call with the host's error routine
//   print(text)             writes to the host's command window
//   Unlocked                held while a driver runs: what the host lets go
//                           of meanwhile (Python: the interpreter's lock;
//                           elsewhere nothing)
//   interrupt_step, end_interrupted
//                           the check for a user's interrupt that the
//                           parallel loop runs between rounds of blocks on
//                           the calling thread (null where the host has
//                           none), and how an interrupted call ends
//   the entry point         the host's own, calling gateway_main (defined
//                           for the binary of function TOOLBOX_FUNCTION)
// A further host gets a file of its own that provides the same names, and a
// line here that picks it. No other file asks which host it is built for.
#pragma once

#if defined(TOOLBOX_HOST_OCTAVE_NATIVE)
#include "host_octave.h"
#elif defined(TOOLBOX_HOST_PYTHON)
#include "host_python.h"
#else
#include "host_mex.h"
#endif
