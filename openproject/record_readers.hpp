#pragma once
// Strict readers of the two answers that the program asks the server for: a page of time
// entries and one work package. Reading is all-or-nothing: the first problem anywhere fails the
// whole answer with one message and the position at which reading stopped.

#include "openproject/json_tokens.hpp"
#include "openproject/records.hpp"
#include "support/expected.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferndocket {

// What the readers expected, as named in "invalid type: …, expected …" messages.
inline constexpr std::string_view UNSIGNED_INTEGER_EXPECTATION = "an unsigned 64-bit integer";
inline constexpr std::string_view NULL_EXPECTATION = "null";

// Why an answer could not be read, and where. `line` counts from 1; `column` is the number of
// characters of that line read when reading stopped, so it names the last character read: the
// last character of the token at which a record reader failed, or the character at which
// malformed JSON was noticed (the end of the text when it ended too early).
struct JsonReadError {
    std::string message;
    size_t line = 0;
    size_t column = 0;

    // "{message} at line {line} column {column}"
    [[nodiscard]] std::string text() const;
};

// One page of the time-entries collection.
[[nodiscard]] Expected<OpenProjectCollection, JsonReadError> read_collection(std::string_view body);

// One work package.
[[nodiscard]] Expected<OpenProjectWorkPackage, JsonReadError> read_work_package(
    std::string_view body);

// A work package whose answer has been read and checked in full, but whose catch-all maps
// (`extra`, and the custom fields of its links) are filled only by `complete`: no answer can
// fail them, so filling them can wait until the thread would otherwise wait for the network.
class CheckedWorkPackage {
public:
    CheckedWorkPackage(CheckedWorkPackage&&) noexcept = default;
    CheckedWorkPackage& operator=(CheckedWorkPackage&&) noexcept = default;

    // The work package without its catch-all maps.
    [[nodiscard]] const OpenProjectWorkPackage& named_fields() const { return record_; }

    // The whole work package, as read_work_package reads it.
    [[nodiscard]] OpenProjectWorkPackage complete() &&;

    // Token indexes of the key and the value of a member that a catch-all map takes.
    using Members = std::vector<std::pair<size_t, size_t>>;

private:
    friend Expected<CheckedWorkPackage, JsonReadError> check_work_package(std::string_view body);
    CheckedWorkPackage() = default;

    OpenProjectWorkPackage record_;
    json::TokenStorage tokens_;
    Members extra_;
    Members custom_fields_;
};

// `read_work_package`, but leaving the catch-all maps to CheckedWorkPackage::complete. It fails
// on exactly the answers on which read_work_package fails, with the same error.
[[nodiscard]] Expected<CheckedWorkPackage, JsonReadError> check_work_package(std::string_view body);

}  // namespace ferndocket
