#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ferndocket::standin {

// The command line of the stand-in.
struct Options {
    std::uint16_t port = 0;
    std::string prefix;  // normalised: "" or "/pm"
    std::string api_key = "secret";
    std::uint64_t page_size = 20;
    std::optional<std::uint64_t> report_total;
    std::optional<std::uint64_t> report_page_size;
    std::optional<std::string> fixture;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> generate;  // time entries, work packages
    std::uint64_t seed = 1;
    std::chrono::sys_days from;
    std::chrono::sys_days to;
    std::vector<std::string> faults;
    std::optional<std::string> tls_cert;
    std::optional<std::string> tls_key;
    std::size_t log_limit = 100000;
    std::optional<long> stop_with_parent;
    bool verbose = false;
    bool help = false;
};

[[nodiscard]] std::string usage_text();

// The options, or an error text for a bad command line.
[[nodiscard]] std::variant<Options, std::string> parse_options(
    const std::vector<std::string>& args);

}  // namespace ferndocket::standin
