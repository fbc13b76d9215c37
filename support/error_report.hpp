#pragma once
// The printed form of an error with the chain of errors underneath it: the error's message, then
// one line per underlying error drawn as the branches of a small tree, every line naming the
// place in the source where the error was caught for reporting.

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace ferndocket {

// What a report shows.
struct ErrorReport {
    std::string message;              // the error's own message
    std::vector<std::string> causes;  // the underlying errors' messages, outermost first
    std::source_location location;    // where the error was wrapped into the report
};

// "file:line:column" of `location`. A file inside this source tree is named relative to its
// root ("gui/open_project_worker.cpp"); any other file keeps the name the compiler gave it.
[[nodiscard]] std::string format_source_location(const std::source_location& location);

// The report's lines, joined by a line break, without a final one:
//   message, at file:line:column
//   |-- first cause, at file:line:column
//   `-- last cause, at file:line:column
[[nodiscard]] std::string format_error_report(const ErrorReport& report);

}  // namespace ferndocket
