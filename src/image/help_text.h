// SPDX-License-Identifier: BSD-3-Clause
// The help text of a function from the source of its help file: the comment
// block at the top, each line without its leading blanks and comment signs,
// up to the first line that is not a comment (a blank line included).
#pragma once

#include <string>

namespace host {

inline std::string help_text_of(const char* source) {
    std::string text;
    const char* p = source;
    while (*p) {
        const char* line = p;
        while (*p && *p != '\n') ++p;
        const char* end = p;
        if (*p) ++p;
        if (end > line && end[-1] == '\r') --end;
        const char* q = line;
        while (q < end && (*q == ' ' || *q == '\t')) ++q;
        if (q == end || *q != '%') break;  // the first line that is not a comment ends it
        while (q < end && *q == '%') ++q;
        text.append(q, end);
        text += '\n';
    }
    return text;
}

}  // namespace host
