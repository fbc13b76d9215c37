/*
 * Turns an ErrorReport into text. Locations are shortened by removing the source root, which is
 * found from this file's own compiled name. Each cause is drawn as a branch of a small tree, and
 * every line repeats the report's one location.
 */
#include "support/error_report.hpp"

namespace ferndocket {
namespace {

// The root of the source tree, taken from this file's own name as the compiler saw it.
std::string_view source_root() {
    static constexpr std::string_view kThisFile = "support/error_report.cpp";
    const std::string_view name = __FILE__;
    // When the compiled name does not end with this file's path inside the tree, no root is known
    // and every file name stays whole.
    if (!name.ends_with(kThisFile)) return {};
    return name.substr(0, name.size() - kThisFile.size());
}

}  // namespace

std::string format_source_location(const SourceLocation& location) {
    std::string_view file = location.file_name();
    const std::string_view root = source_root();
    if (!root.empty() && file.starts_with(root)) file.remove_prefix(root.size());
    std::string text(file);
    text += ':';
    text += std::to_string(location.line());
    text += ':';
    text += std::to_string(location.column());
    return text;
}

std::string format_error_report(const ErrorReport& report) {
    const std::string at = ", at " + format_source_location(report.location);
    std::string text = report.message + at;
    for (size_t i = 0; i < report.causes.size(); ++i) {
        // Every cause except the last gets a "|-- " branch, and the last gets "`-- ". For example,
        // two causes give "|-- a" and then "`-- b".
        text += i + 1 < report.causes.size() ? "\n|-- " : "\n`-- ";
        text += report.causes[i];
        text += at;
    }
    return text;
}

}  // namespace ferndocket
