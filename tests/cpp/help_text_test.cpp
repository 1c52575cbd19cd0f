// SPDX-License-Identifier: BSD-3-Clause
// The help text an .oct file carries, taken from the source of its help
// file: the leading comment block without its comment signs.
#include <gtest/gtest.h>

#include <string>

#include "image/help_text.h"

namespace {

TEST(HelpText, LeadingCommentBlockWithoutItsSigns) {
    struct Case {
        const char* source;
        const char* text;
    };
    const Case cases[] = {
        {"", ""},
        {"function y = f (x)\n% not the help\n", ""},
        {"% one\n%  two\n", " one\n  two\n"},
        {"%% doubled signs\n%%% and more\n", " doubled signs\n and more\n"},
        {"  % indented\n\t%tab\n", " indented\ntab\n"},
        {"% windows\r\n% lines\r\n", " windows\n lines\n"},
        {"% a\n\n% after a blank line\n", " a\n"},
        {"% a\n%\n% b\nfunction f\n% c\n", " a\n\n b\n"},
        {"% no newline at the end", " no newline at the end\n"},
        {"% a\n   \n% b\n", " a\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(host::help_text_of(c.source), c.text) << c.source;
}

}  // namespace
