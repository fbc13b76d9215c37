#pragma once

#include <string>

namespace ferndocket::test {

// A self-signed certificate for 127.0.0.1 and localhost with its private key, made by the
// openssl command-line tool in a temporary directory that is removed with the object. The
// certificate also serves as its own CA file (CURLOPT_CAINFO or SSL_CERT_FILE). Throws
// std::runtime_error when openssl fails.
class TestCertificate {
public:
    TestCertificate();
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    [[nodiscard]] const std::string& directory() const { return directory_; }
    [[nodiscard]] const std::string& certificate_file() const { return certificate_file_; }
    [[nodiscard]] const std::string& key_file() const { return key_file_; }

private:
    std::string directory_;
    std::string certificate_file_;
    std::string key_file_;
};

}  // namespace ferndocket::test
