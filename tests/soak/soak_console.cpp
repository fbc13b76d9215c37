#include "tests/soak/soak_console.hpp"

namespace ferndocket::soak {

std::vector<std::string> console_messages(std::string_view text) {
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (!messages.empty() && (line.starts_with("|-- ") || line.starts_with("`-- "))) {
            messages.back().append("\n").append(line);
        } else {
            messages.emplace_back(line);
        }
        start = end + 1;
    }
    return messages;
}

MessageKind message_kind(std::string_view message) {
    if (message.starts_with("Problem while fetching time entries: ")) {
        return MessageKind::TimeEntriesFailed;
    }
    if (message.starts_with("Problem while fetching work packages: ")) {
        return MessageKind::WorkPackagesFailed;
    }
    return MessageKind::Other;
}

std::optional<PageRequest> failed_page_request(std::string_view message) {
    // The page's URL comes first in every message that has it; a body quoted after it may hold
    // further links to pages.
    static constexpr std::string_view kPath = "/api/v3/time_entries?";
    const size_t at = message.find(kPath);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t query_start = at + kPath.size();
    const size_t query_end = message.find_first_of(" ,)\"\n", query_start);
    const std::string query(message.substr(query_start, query_end - query_start));
    const size_t filters = query.find("filters=");
    if (filters == std::string::npos) return PageRequest{std::nullopt};
    // The filter's two dates stand unencoded inside the percent-encoded JSON.
    std::vector<CivilDate> dates;
    for (size_t at_date = filters; at_date + 10 <= query.size();) {
        if (const auto date = parse_civil_date(std::string_view(query).substr(at_date, 10))) {
            dates.push_back(*date);
            at_date += 10;
        } else {
            ++at_date;
        }
    }
    if (dates.size() != 2) return std::nullopt;
    return PageRequest{ExportRange{dates[0], dates[1]}};
}

std::string range_key(const std::optional<ExportRange>& range) {
    if (!range) return "no range";
    return format_civil_date(range->first_day) + ".." + format_civil_date(range->last_day);
}

}  // namespace ferndocket::soak
