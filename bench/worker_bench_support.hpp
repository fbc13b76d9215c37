#pragma once
// What the worker benchmarks share: the year they ask for, a model that counts its updates, the
// process's memory figures, their configuration, and quiet while the worker prints its progress.

#include "gui/configuration.hpp"
#include "gui/model_updates.hpp"
#include "tests/common/standin_process.hpp"

#include <QObject>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

namespace ferndocket::bench {

inline const ExportRange kYear{
    CivilDate{std::chrono::year(2024), std::chrono::January, std::chrono::day(1)},
    CivilDate{std::chrono::year(2024), std::chrono::December, std::chrono::day(31)}};

// Receives posted proto invoices; only counts them.
class CountingModel : public QObject, public ProtoInvoicesReceiver {
public:
    CountingModel() : guard_(static_cast<ProtoInvoicesReceiver*>(this), this) {}
    ~CountingModel() override { guard_.clear(); }
    void finish_reload(ProtoInvoicesUpdate) override { ++updates; }
    [[nodiscard]] ProtoInvoicesModelHandle thread_handle() const { return guard_.thread_handle(); }
    std::size_t updates = 0;

private:
    ModelGuard<ProtoInvoicesReceiver> guard_;
};

// A line of /proc/self/status in kilobytes, such as "VmRSS" or "VmHWM"; -1 when it is missing.
inline long status_kilobytes(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.starts_with(key)) return std::stol(line.substr(key.size()));
    }
    return -1;
}

// Lets the peak resident set (VmHWM) start again from the resident set of now.
inline void reset_peak_resident_set() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// CONFIG pointing at the stand-in, without export ranges or export settings.
inline void configure_for(const test::StandinProcess& standin) {
    std::unique_lock lock(CONFIG.lock);
    auto base = Url::parse(standin.base_url());
    CONFIG.value = MainConfiguration{
        OpenProjectConfig{*base, std::nullopt, standin.api_key()}, {}, std::nullopt};
}

// Sends standard output, and standard error too when asked, to /dev/null while it lives.
class Silenced {
public:
    explicit Silenced(bool standard_error) : standard_error_(standard_error) {
        static const int null_fd = ::open("/dev/null", O_WRONLY);
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = ::dup(STDOUT_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        if (standard_error_) {
            saved_err_ = ::dup(STDERR_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
        }
    }
    ~Silenced() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_out_, STDOUT_FILENO);
        ::close(saved_out_);
        if (standard_error_) {
            ::dup2(saved_err_, STDERR_FILENO);
            ::close(saved_err_);
        }
    }
    Silenced(const Silenced&) = delete;
    Silenced& operator=(const Silenced&) = delete;

private:
    bool standard_error_;
    int saved_out_ = -1;
    int saved_err_ = -1;
};

}  // namespace ferndocket::bench
