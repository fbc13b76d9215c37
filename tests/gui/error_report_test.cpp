/*
 * Checks how an error report lays out its message and causes. Each cause goes on its own line
 * below the message, prefixed "|-- " except the last, which takes "`-- ", and every line ends with
 * the same source location.
 */
#include "support/error_report.hpp"

#include <gtest/gtest.h>

#include <source_location>
#include <string>
#include <vector>

namespace ferndocket {
namespace {

TEST(ErrorReportTest, DrawsTheCausesAsBranchesUnderTheMessage) {
    // All cases share this one location, so the expected suffix is built once from its line and
    // column.
    const std::source_location here = std::source_location::current();
    const std::string at = ", at tests/gui/error_report_test.cpp:" + std::to_string(here.line()) +
                           ":" + std::to_string(here.column());
    struct Case {
        std::vector<std::string> causes;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "Unexpected HTTP status 404 Not Found" + at},
        {{"connection refused"},
         "Unexpected HTTP status 404 Not Found" + at + "\n`-- connection refused" + at},
        {{"error decoding response body", "missing field `id` at line 1 column 2", "innermost"},
         "Unexpected HTTP status 404 Not Found" + at + "\n|-- error decoding response body" + at +
             "\n|-- missing field `id` at line 1 column 2" + at + "\n`-- innermost" + at},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_error_report({"Unexpected HTTP status 404 Not Found", c.causes, here}),
                  c.expected);
    }
}

}  // namespace
}  // namespace ferndocket
