#pragma once
// Reading what the worker wrote to standard error during the soak: the messages, each with the
// continuation lines of its error report, and which request a failure belongs to.

#include "gui/configuration.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferndocket::soak {

// One message: its first line, then the "|-- " and "`-- " lines of its report, joined by line
// breaks.
[[nodiscard]] std::vector<std::string> console_messages(std::string_view text);

enum class MessageKind {
    TimeEntriesFailed,   // "Problem while fetching time entries: ": the request ended
    WorkPackagesFailed,  // "Problem while fetching work packages: ": the request went on
    Other,               // anything else: not expected from the worker with the soak's data
};

[[nodiscard]] MessageKind message_kind(std::string_view message);

// The request that a failed time-entry page belongs to, told by the page's URL in the message:
// the range of its filter, or none without a filter. Absent when the message names no such URL
// (a body that could not be read as JSON is reported without its URL).
struct PageRequest {
    std::optional<ExportRange> range;
};
[[nodiscard]] std::optional<PageRequest> failed_page_request(std::string_view message);

// The key under which requests and their failure messages meet: the range as text.
[[nodiscard]] std::string range_key(const std::optional<ExportRange>& range);

}  // namespace ferndocket::soak
