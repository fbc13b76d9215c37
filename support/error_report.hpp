#pragma once
// The printed form of an error with the chain of errors underneath it: the error's message, then
// one line per underlying error drawn as the branches of a small tree, every line naming the
// place in the source where the error was caught for reporting.

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace ferndocket {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14 over libstdc++ 12 has no std::source_location (it lacks the builtin that the library
// needs); the fuzz build compiles this library with clang, so the same interface is made from the
// older builtins there.
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            const char* function = __builtin_FUNCTION(),
                                            unsigned line = __builtin_LINE(),
                                            unsigned column = __builtin_COLUMN()) noexcept {
        SourceLocation location;
        location.file_ = file;
        location.function_ = function;
        location.line_ = line;
        location.column_ = column;
        return location;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr unsigned column() const noexcept { return column_; }

private:
    const char* file_ = "";
    const char* function_ = "";
    unsigned line_ = 0;
    unsigned column_ = 0;
};
#endif

// What a report shows.
struct ErrorReport {
    std::string message;              // the error's own message
    std::vector<std::string> causes;  // the underlying errors' messages, outermost first
    SourceLocation location;          // where the error was wrapped into the report
};

// "file:line:column" of `location`. A file inside this source tree is named relative to its
// root ("gui/open_project_worker.cpp"); any other file keeps the name the compiler gave it.
[[nodiscard]] std::string format_source_location(const SourceLocation& location);

// The report's lines, joined by a line break, without a final one:
//   message, at file:line:column
//   |-- first cause, at file:line:column
//   `-- last cause, at file:line:column
[[nodiscard]] std::string format_error_report(const ErrorReport& report);

}  // namespace ferndocket
