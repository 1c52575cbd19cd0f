// SPDX-License-Identifier: BSD-3-Clause
// One call drawn from the fuzzer's bytes: the requested output count and the
// input arrays, built through the stand-in host.
#pragma once

#include <string>
#include <vector>

#include "contract.h"

namespace fuzz {

struct Call {
    int nlhs = 0;
    std::vector<standin::Array> inputs;
    bool fail_creation = false;  // the host gives null for the call's first output

    Inputs handles() const;
};

Call draw_call(const Contract& contract, Source& src);

// The call in words, for a report.
std::string describe(const Call& call);

}  // namespace fuzz
