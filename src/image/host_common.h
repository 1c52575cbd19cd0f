// SPDX-License-Identifier: BSD-3-Clause
// What every host section shares: the class ids the gateways check, how a
// new output starts, and the identifier of every error, which names the
// function a binary is built for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace host {

constexpr int double_class = 6;  // class id of double arrays
constexpr int int32_class = 12;  // class id of int32 arrays
constexpr std::int64_t size_limit = 2147483647;  // largest size a view holds

// Whether a new output starts as zeros or is left to the driver, which then
// writes every one of its elements.
enum class Fill { zeros, unfilled };

}  // namespace host

// The function a binary is built for (set by the build for each binary);
// it names the function in the error identifiers.
#if defined(TOOLBOX_FUNCTION)
#define TOOLBOX_STRING_(x) #x
#define TOOLBOX_STRING(x) TOOLBOX_STRING_(x)
#define TOOLBOX_FUNCTION_NAME TOOLBOX_STRING(TOOLBOX_FUNCTION)
#else
#define TOOLBOX_FUNCTION_NAME "toolbox"
#endif

namespace host {

// "epitoolbox:<function>:<reason>", the identifier of every error.
struct Identifier {
    char text[96];
    explicit Identifier(const char* reason) {
        std::snprintf(text, sizeof text, "epitoolbox:%s:%s", TOOLBOX_FUNCTION_NAME, reason);
    }
};

}  // namespace host
