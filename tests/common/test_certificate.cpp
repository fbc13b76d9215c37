/*
 * Creates a new temporary directory and runs the openssl command-line tool there to write a
 * self-signed EC certificate and its key. openssl's output goes to a log file in the same
 * directory; on failure the log is read into the exception message. The directory is removed when
 * openssl fails or the object is destroyed.
 */
#include "tests/common/test_certificate.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace ferndocket::test {

TestCertificate::TestCertificate() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ferndocket-cert-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable buffer.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(std::string{"test certificate: mkdtemp failed: "} +
                                 std::strerror(errno));
    }
    directory_ = pattern;
    certificate_file_ = directory_ + "/cert.pem";
    key_file_ = directory_ + "/key.pem";
    const std::string log_file = directory_ + "/openssl.log";

    // An EC key keeps this fast; the SAN makes host-name verification pass for both names.
    std::vector<std::string> args = {"openssl",
                                     "req",
                                     "-x509",
                                     "-newkey",
                                     "ec",
                                     "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1",
                                     "-nodes",
                                     "-keyout",
                                     key_file_,
                                     "-out",
                                     certificate_file_,
                                     "-days",
                                     "2",
                                     "-subj",
                                     "/CN=127.0.0.1",
                                     "-addext",
                                     "subjectAltName=IP:127.0.0.1,DNS:localhost"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so openssl cannot wait for input, and its output goes to the
    // log.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in order, so stderr gets the log file that was just opened on stdout.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawnp looks up openssl on PATH.
    const int error = ::posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (error == 0) {
        // Retries the wait when a signal interrupts it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Fails on a spawn error, on death by a signal, or on a non-zero exit.
    if (error != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream log(log_file);
        std::stringstream text;
        text << log.rdbuf();
        std::error_code ignored;
        // The directory is removed here because a throwing constructor never runs the destructor.
        std::filesystem::remove_all(directory_, ignored);
        throw std::runtime_error("test certificate: openssl failed" +
                                 (error != 0 ? std::string{": "} + std::strerror(error) : "") +
                                 "\n" + text.str());
    }
}

TestCertificate::~TestCertificate() {
    // Errors are ignored so that the destructor cannot throw.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace ferndocket::test
