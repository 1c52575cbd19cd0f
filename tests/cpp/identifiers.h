// SPDX-License-Identifier: BSD-3-Clause
// The identifier of a failed call: epitoolbox:<function>:<reason>, where the
// reason goes with the message (callers catch errors by it, so it is as
// fixed as the text). Each gateway suite lists the reasons of its
// function's own messages; the messages every gateway can give while it
// binds an array or runs its driver are listed here once.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "standin.h"

// Message -> reason.
using Reasons = std::map<std::string, std::string>;

// The function's own reasons and those of binding and of the driver's run.
inline Reasons with_shared_reasons(Reasons own) {
    own.insert({{"Complex values not supported", "complexInput"},
                {"The template type does not match the matrix typed", "classMismatch"},
                {"Sparse arrays are not supported", "sparseInput"},
                {"The array cannot have more than 4 dimensions", "tooManyDimensions"},
                {"The array is too large: every size must be below 2^31", "tooLarge"},
                {"Out of memory", "outOfMemory"}});
    return own;
}

// Checks that the failed call `r` of `function` carries the identifier of
// its message, and returns the message.
inline std::string message_of(const standin::CallResult& r, const std::string& function,
                              const Reasons& reasons) {
    EXPECT_FALSE(r.ok) << function << ": the call succeeded";
    const auto reason = reasons.find(r.error);
    if (reason == reasons.end())
        ADD_FAILURE() << function << ": no reason listed for \"" << r.error << "\"";
    else
        EXPECT_EQ(r.identifier, "epitoolbox:" + function + ":" + reason->second) << r.error;
    return r.error;
}
