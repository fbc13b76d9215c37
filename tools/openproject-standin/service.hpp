#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "dataset.hpp"
#include "faults.hpp"
#include "http_server.hpp"

namespace ferndocket::standin {

struct ServiceSettings {
    std::string prefix;  // "" or "/pm": no trailing slash
    std::string api_key = "secret";
    std::uint64_t page_size = 20;
    std::optional<std::uint64_t> report_total;
    std::optional<std::uint64_t> report_page_size;
    std::size_t log_limit = 100000;
};

// The OpenProject API v3 subset plus the control endpoints under /_standin/.
class StandinService {
public:
    StandinService(ServiceSettings settings, Dataset dataset, std::uint64_t seed);

    [[nodiscard]] HttpResponse handle(const HttpRequest& request);
    // Returns the live table by reference, so changes made through it apply to the requests
    // handled after them.
    [[nodiscard]] FaultTable& faults() { return faults_; }

private:
    HttpResponse handle_control(const HttpRequest& request);
    HttpResponse handle_api(const HttpRequest& request);
    HttpResponse time_entries(const HttpRequest& request);
    void record(const HttpRequest& request);
    std::string log_json();

    const ServiceSettings settings_;
    const Dataset dataset_;
    FaultTable faults_;
    // Needed only for log_: settings_ and dataset_ are const and are only read, so they need no
    // lock.
    std::mutex log_mutex_;
    std::deque<std::string> log_;
};

}  // namespace ferndocket::standin
