/*
 * Lists the candidate configuration paths from environment variables, picks the first that stat
 * finds, then reads that file whole, bounded in size and checked as UTF-8, and hands its text to
 * the TOML reader. Read and parse failures are each wrapped with the path into one configuration
 * error.
 */
#include "config/config_file.hpp"

#include "config/utf8_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace ferndocket {
namespace {

// Example: base "/home/u/.config" gives
// "/home/u/.config/de.oskelbrunn.ferndocket.gui/config_v1.toml"; an empty base gives a path
// relative to the working directory.
std::filesystem::path candidate_below(std::string_view base) {
    return std::filesystem::path(join_path(join_path(base, kConfigDirectoryName), kConfigFileName));
}

// Present means the file system gives status information, following links: directories and
// unreadable files count, dangling links and paths below unsearchable directories do not.
bool is_present(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty still yields a string, so an empty XDG_CONFIG_HOME gives a
    // relative candidate.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string join_path(std::string_view base, std::string_view component) {
    std::string joined(base);
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += component;
    return joined;
}

std::vector<std::filesystem::path> config_file_candidates(const EnvironmentLookup& environment) {
    std::vector<std::filesystem::path> candidates;
    if (const auto config_home = environment("XDG_CONFIG_HOME")) {
        candidates.push_back(candidate_below(*config_home));
    }
    if (const auto home = environment("HOME")) {
        candidates.push_back(candidate_below(join_path(*home, ".config")));
    }
    // A value that is not UTF-8 adds no candidates from this variable; the other sources are still
    // tried.
    if (const auto dirs = environment("XDG_CONFIG_DIRS"); dirs && is_valid_utf8(*dirs)) {
        std::string_view rest = *dirs;
        // Example: "/a::/b" yields three candidates, the middle one from an empty piece and so
        // relative; npos from find ends the loop after the last piece.
        while (true) {
            const size_t colon = rest.find(':');
            candidates.push_back(candidate_below(rest.substr(0, colon)));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // The system fallback always comes last, so the list is never empty and back() below is valid.
    candidates.push_back(candidate_below(kSystemConfigBase));
    return candidates;
}

std::filesystem::path find_config_file(const EnvironmentLookup& environment) {
    std::vector<std::filesystem::path> candidates = config_file_candidates(environment);
    // The loop stops before the last element: the fallback is returned untested, even when absent,
    // so reading it reports the error.
    for (size_t i = 0; i + 1 < candidates.size(); ++i) {
        if (is_present(candidates[i])) return std::move(candidates[i]);
    }
    return std::move(candidates.back());
}

Expected<std::string, IoError> read_utf8_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Unexpected(io_error_from_errno(errno));
    std::string text;
    // The size is only a hint for the buffer: a device or a FIFO has none, and a file can grow
    // while it is read. The bound lies in the reading: one byte past the limit is enough to
    // tell a file of exactly the limit from a larger one.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        text.reserve(std::min(static_cast<size_t>(status.st_size), kMaxConfigFileSize) + 1);
    }
    char buffer[1 << 16];
    while (text.size() <= kMaxConfigFileSize) {
        // At most one byte past the limit is read; e.g. a file of limit+5 bytes stops with limit+1
        // bytes in text.
        const size_t wanted = std::min(sizeof buffer, kMaxConfigFileSize + 1 - text.size());
        const ssize_t count = ::read(fd, buffer, wanted);
        if (count < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            // errno is saved before close, which may overwrite it.
            const int error = errno;
            ::close(fd);
            return Unexpected(io_error_from_errno(error));
        }
        if (count == 0) break;
        text.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    if (text.size() > kMaxConfigFileSize) {
        return Unexpected(IoError{std::nullopt, "file is larger than 16 MiB"});
    }
    // UTF-8 is checked only after the size, so a file too large reports its size, not its
    // encoding.
    if (!is_valid_utf8(text)) {
        return Unexpected(IoError{std::nullopt, "stream did not contain valid UTF-8"});
    }
    return text;
}

Expected<void, MarlgroveConfigError> load_toml_file(const std::filesystem::path& path,
                                                    const TomlRootReader& read_root) {
    Expected<std::string, IoError> text = read_utf8_file(path);
    if (!text) {
        return Unexpected(
            MarlgroveConfigError{path, MarlgroveConfigError::FileRead{std::move(text).error()}});
    }
    // The text is moved in so that a TOML error can keep the document for its report.
    Expected<void, TomlError> read = read_toml_document(std::move(text).value(), read_root);
    if (!read) {
        return Unexpected(
            MarlgroveConfigError{path, MarlgroveConfigError::Toml{std::move(read).error()}});
    }
    return {};
}

}  // namespace ferndocket
