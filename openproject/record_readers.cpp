/*
 * Decodes JSON answers from OpenProject into records. The body is tokenized once, then a Cursor
 * walks the tokens, and table-driven readers fill each record: a RecordSpec lists each key,
 * whether it is required and the reader of its value, and accepts an object or, where allowed, an
 * array giving the fields by position. Readers return false on failure, and the first one to fail
 * records a message and its token's offset, which read_document turns into a line and column,
 * falling back to the tokenizer's own error. Members that a work package does not declare are kept
 * as token indexes and decoded either at once or later by CheckedWorkPackage::complete, which
 * reuses the retained tokens.
 */
#include "openproject/record_readers.hpp"

#include "openproject/euro_cent.hpp"
#include "openproject/field_readers.hpp"
#include "openproject/json_tokens.hpp"
#include "support/quoted.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>

namespace ferndocket {
namespace {

using json::Token;
using json::TokenizedJson;
using json::TokenKind;

// Where the members of a work package's catch-all maps go when their reading is left for later.
struct LeftForLater {
    // Token index pairs (key, value) of the work package's undeclared members, for `extra`.
    CheckedWorkPackage::Members extra;
    // Token index pairs of the undeclared members of the work package's `_links`, for its custom
    // fields.
    CheckedWorkPackage::Members custom_fields;
};

// Walks the tokens of one JSON text. A reader that fails records its message at the token
// where it stopped; a reader that runs out of tokens (the text was malformed or too deep there)
// just returns false, and the tokenizer's error is reported instead.
class Cursor {
public:
    // `position` lets a cursor start at any token, which is how a value set aside earlier is read
    // again from its own index.
    explicit Cursor(const TokenizedJson& json, size_t position = 0)
        : json_(json), tokens_(json.tokens()), position_(position) {}

    // The next token, consumed; nullptr when the tokens ran out.
    const Token* next() {
        if (position_ >= tokens_.size()) return nullptr;
        return &tokens_[position_++];
    }
    // The next token, not consumed; nullptr when the tokens ran out.
    const Token* peek() {
        if (position_ >= tokens_.size()) return nullptr;
        return &tokens_[position_];
    }
    size_t position() const { return position_; }
    const Token& at(size_t index) const { return tokens_[index]; }

    // Skips one whole value, however deeply nested, in one step.
    bool skip_value() {
        const Token* token = next();
        if (token == nullptr) return false;
        // An ObjectStart or ArrayStart stores the index of its matching end token, so moving to
        // one past that index skips all the contents at once. An unclosed bracket moves the cursor
        // to the end instead, so the next read runs out of tokens and the tokenizer's error is the
        // one reported.
        if (token->kind == TokenKind::ObjectStart || token->kind == TokenKind::ArrayStart) {
            if (token->size == Token::UNCLOSED) {
                position_ = tokens_.size();
                return false;
            }
            position_ = token->size + 1;
        }
        return true;
    }

    std::string_view text(const Token& token) const { return json_.text_of(token); }
    const TokenizedJson& json() const { return json_; }

    // Stores the offset just after the failing token for the line and column of the message. It
    // returns false so that a reader can `return cursor.fail(...)`; a later call overwrites an
    // earlier one.
    bool fail(const Token& at, std::string message) {
        message_ = std::move(message);
        failed_at_ = json_.end_of(at);
        failed_ = true;
        return false;
    }
    bool failed() const { return failed_; }
    const std::string& message() const { return message_; }
    size_t failed_at() const { return failed_at_; }

    // When set, the catch-all maps of a work package are not filled; their members are listed
    // here instead.
    LeftForLater* left_for_later = nullptr;

private:
    const TokenizedJson& json_;
    std::span<const Token> tokens_;
    size_t position_;
    std::string message_;
    size_t failed_at_ = 0;
    bool failed_ = false;
};

// True for a number with no fraction and no exponent: "12" and "-0" qualify, "1.0" and "1e2" do
// not.
bool is_integer_text(std::string_view number) {
    return number.find_first_of(".eE") == std::string_view::npos;
}

// Whether a JSON number outside the range of a double lies above it rather than below: whether
// its first significant digit stands at a positive power of ten.
bool beyond_the_largest(std::string_view number) {
    // The value is about 10 to the power of (order + exponent), and it lies above the range when
    // that sum is positive. "1e400" gives exponent 400 and order 0, so it is above; "0.0001e-400"
    // gives exponent -400 and order -4, so it is below.
    const size_t e = number.find_first_of("eE");
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view written = number.substr(e + 1);
        const bool negative = written.starts_with('-');
        if (negative || written.starts_with('+')) written.remove_prefix(1);
        const char* const last = written.data() + written.size();
        // An exponent too long even for long long decides by its sign alone: a positive one is
        // above the range.
        if (std::from_chars(written.data(), last, exponent).ec == std::errc::result_out_of_range) {
            return !negative;
        }
        if (negative) exponent = -exponent;
    }
    std::string_view significand = number.substr(0, e);
    if (significand.starts_with('-')) significand.remove_prefix(1);
    const size_t point = std::min(significand.find('.'), significand.size());
    const std::string_view whole = significand.substr(0, point);
    long long order = 0;  // of the first significant digit; a number out of range has one
    if (const size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
        order = static_cast<long long>(whole.size() - first) - 1;
    } else {
        const std::string_view fraction =
            significand.substr(std::min(point + 1, significand.size()));
        // The first non-zero digit of the fraction at index k has order -(k+1): "0.05" has
        // fraction "05", k = 1, so the order is -2.
        order = -static_cast<long long>(fraction.find_first_not_of('0')) - 1;
    }
    return exponent > -order;
}

// A floating-point number for a message: the shortest text that reads back as the same double,
// with ".0" where that text would look like an integer. Read without regard to the C locale,
// which Qt sets from the environment: a German one would stop "1.5" at its point.
std::string float_text(std::string_view number) {
    double value = 0;
    const char* const end = number.data() + number.size();
    // from_chars reads with "." as the decimal point whatever the locale is, and it reports out of
    // range instead of returning infinity or zero, so the value is set here.
    if (std::from_chars(number.data(), end, value).ec == std::errc::result_out_of_range) {
        // As strtod has it: infinity above the range, zero below, with the number's sign.
        value = beyond_the_largest(number) ? std::numeric_limits<double>::infinity() : 0.0;
        if (number.starts_with('-')) value = -value;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // Only digits and a sign means the text would read as an integer: 1e2 becomes "100" and then
    // "100.0". "1e+300" and "inf" contain other characters and stay as they are.
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

// The value met, as "invalid type" messages name it.
std::string found_text(const Cursor& cursor, const Token& token) {
    // Key and closing tokens never start a value; they fall to the default.
    switch (token.kind) {
        case TokenKind::Null:
            return "null";
        case TokenKind::True:
            return "boolean `true`";
        case TokenKind::False:
            return "boolean `false`";
        case TokenKind::Number: {
            const std::string_view number = cursor.text(token);
            if (is_integer_text(number)) return "integer `" + std::string(number) + "`";
            return "floating point `" + float_text(number) + "`";
        }
        case TokenKind::String:
            return "string " + quoted_beginning(cursor.text(token));
        case TokenKind::ObjectStart:
            return "map";
        case TokenKind::ArrayStart:
            return "sequence";
        default:
            return "unexpected token";
    }
}

bool invalid_type(Cursor& cursor, const Token& token, std::string_view expectation) {
    return cursor.fail(token, "invalid type: " + found_text(cursor, token) + ", expected " +
                                  std::string(expectation));
}

// ---- Field values --------------------------------------------------------------------------

bool read_u64(Cursor& cursor, uint64_t& out) {
    const Token* token = cursor.next();
    if (token == nullptr) return false;
    if (token->kind != TokenKind::Number) {
        return invalid_type(cursor, *token, UNSIGNED_INTEGER_EXPECTATION);
    }
    const std::string_view number = cursor.text(*token);
    if (!is_integer_text(number)) {
        return invalid_type(cursor, *token, UNSIGNED_INTEGER_EXPECTATION);
    }
    // "-0" is a valid JSON integer, but from_chars into an unsigned type refuses its sign, so it
    // is taken as 0 here.
    if (number == "-0") {
        out = 0;
        return true;
    }
    // from_chars into uint64_t fails on a leading '-' and on values above 18446744073709551615.
    // Comparing `end` as well refuses a number that it read only in part.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), out);
    if (error != std::errc() || end != number.data() + number.size()) {
        // Negative, or beyond 64 bits.
        return cursor.fail(*token, "invalid value: integer `" + std::string(number) +
                                       "`, expected " + std::string(UNSIGNED_INTEGER_EXPECTATION));
    }
    return true;
}

constexpr std::string_view TEXT_EXPECTATION = "a string";
constexpr std::string_view BOOLEAN_EXPECTATION = "a boolean";
constexpr std::string_view SEQUENCE_EXPECTATION = "a sequence";

bool read_text(Cursor& cursor, std::string& out) {
    const Token* token = cursor.next();
    if (token == nullptr) return false;
    if (token->kind != TokenKind::String) return invalid_type(cursor, *token, TEXT_EXPECTATION);
    out.assign(cursor.text(*token));
    return true;
}

// For optional fields: null (or a missing key, which never gets here) leaves the value absent.
template <class T, class ReadValue>
bool read_optional(Cursor& cursor, std::optional<T>& out, ReadValue read_value) {
    // Peeks rather than consumes, so that a non-null value reaches read_value with its first
    // token. emplace default-constructs the value before the reader fills it.
    const Token* token = cursor.peek();
    if (token == nullptr) return false;
    if (token->kind == TokenKind::Null) {
        cursor.next();
        out.reset();
        return true;
    }
    return read_value(cursor, out.emplace());
}

bool read_optional_text(Cursor& cursor, std::optional<std::string>& out) {
    return read_optional(cursor, out, read_text);
}

bool read_optional_bool(Cursor& cursor, std::optional<bool>& out) {
    return read_optional(cursor, out, [](Cursor& c, bool& value) {
        const Token* token = c.next();
        if (token == nullptr) return false;
        if (token->kind == TokenKind::True || token->kind == TokenKind::False) {
            value = token->kind == TokenKind::True;
            return true;
        }
        return invalid_type(c, *token, BOOLEAN_EXPECTATION);
    });
}

// A value written as a JSON string and read by `parse`, whose error text is the whole message.
template <class T, class Parse>
bool read_text_value(Cursor& cursor, T& out, std::string_view expectation, Parse parse) {
    const Token* token = cursor.next();
    if (token == nullptr) return false;
    if (token->kind != TokenKind::String) return invalid_type(cursor, *token, expectation);
    // `parse` returns an Expected whose error text becomes the whole failure message, with no
    // "invalid type" prefix.
    auto value = parse(cursor.text(*token));
    if (!value) return cursor.fail(*token, std::move(value).error());
    out = std::move(*value);
    return true;
}

bool read_date_value(Cursor& cursor, CivilDate& out) {
    return read_text_value(cursor, out, CIVIL_DATE_EXPECTATION, read_civil_date);
}
bool read_duration_value(Cursor& cursor, IsoDuration& out) {
    return read_text_value(cursor, out, ISO_DURATION_EXPECTATION, read_iso_duration);
}
bool read_timestamp_value(Cursor& cursor, UtcTimestamp& out) {
    return read_text_value(cursor, out, UTC_TIMESTAMP_EXPECTATION, read_utc_timestamp);
}
bool read_optional_timestamp_value(Cursor& cursor, std::optional<UtcTimestamp>& out) {
    return read_optional(cursor, out, read_timestamp_value);
}
bool read_euro_cent_value(Cursor& cursor, EuroCent& out) {
    return read_text_value(cursor, out, EURO_CENT_EXPECTATION, read_euro_cent);
}

// ---- JSON values ---------------------------------------------------------------------------

// Reads one well-formed value into a tree. Nesting is bounded by the tokenizer, so the
// recursion is too.
JsonValue read_json_value(Cursor& cursor) {
    // Only given values that skip_value has already passed over whole, so every bracket inside has
    // its matching end. That is why next() and peek() are dereferenced without checks, and why
    // this reader cannot fail.
    const Token& token = *cursor.next();
    switch (token.kind) {
        case TokenKind::Null:
            return JsonValue{nullptr};
        case TokenKind::True:
            return JsonValue{true};
        case TokenKind::False:
            return JsonValue{false};
        case TokenKind::Number:
            return JsonValue{JsonNumber{std::string(cursor.text(token))}};
        case TokenKind::String:
            return JsonValue{std::string(cursor.text(token))};
        case TokenKind::ArrayStart: {
            JsonValue::Array array;
            // The ArrayEnd token holds the element count, so the array is reserved at its exact
            // size before it is filled.
            array.reserve(cursor.at(token.size).size);
            while (cursor.peek()->kind != TokenKind::ArrayEnd) {
                array.push_back(read_json_value(cursor));
            }
            cursor.next();
            return JsonValue{std::move(array)};
        }
        case TokenKind::ObjectStart: {
            JsonValue::Object object;
            while (true) {
                const Token& key = *cursor.next();
                if (key.kind == TokenKind::ObjectEnd) break;
                // When a key is repeated, the later member replaces the earlier one.
                object.insert_or_assign(std::string(cursor.text(key)), read_json_value(cursor));
            }
            return JsonValue{std::move(object)};
        }
        default:
            return JsonValue{nullptr};
    }
}

// ---- Records -------------------------------------------------------------------------------

template <class Record>
struct FieldSpec {
    // The member's name in the JSON object, matched exactly.
    std::string_view key;
    // Whether leaving the key out of an object fails the record with "missing field". The
    // positional form always needs every element.
    bool required;
    // Consumes exactly the member's value and stores it into the record, or fails.
    bool (*read)(Cursor&, Record&);
};

template <class Record, size_t N>
struct RecordSpec {
    // The struct name used in "invalid type" and "invalid length" messages.
    std::string_view name;
    // Their order is also the order of the elements in the positional form, and each field's index
    // is its bit in `seen`.
    std::array<FieldSpec<Record>, N> fields;
    bool positional;  // whether an array may give the fields by position
};

// The members whose keys a record with a catch-all map does not declare: token indexes of each
// key and its value, in the order met.
using SetAside = std::vector<std::pair<size_t, size_t>>;

template <class Record, size_t N>
bool read_record(Cursor& cursor, const RecordSpec<Record, N>& spec, Record& out,
                 SetAside* set_aside = nullptr) {
    // `seen` is a 32-bit mask with one bit per field index, which bounds N.
    static_assert(N <= 32);
    const Token* start = cursor.next();
    if (start == nullptr) return false;
    if (start->kind == TokenKind::ObjectStart) {
        uint32_t seen = 0;
        const Token* key = nullptr;
        while (true) {
            key = cursor.next();
            if (key == nullptr) return false;
            if (key->kind == TokenKind::ObjectEnd) break;
            const std::string_view name = cursor.text(*key);
            size_t index = 0;
            while (index < N && spec.fields[index].key != name) ++index;
            if (index == N) {
                if (set_aside != nullptr) {
                    // The cursor has just consumed the key, so the key is at position - 1 and its
                    // value at position; both indexes are recorded before the value is skipped.
                    set_aside->emplace_back(cursor.position() - 1, cursor.position());
                }
                if (!cursor.skip_value()) return false;
                continue;
            }
            const uint32_t bit = uint32_t{1} << index;
            if ((seen & bit) != 0) {
                // Duplicate keys are refused even for optional fields. An unknown key may repeat,
                // because it never reaches this check.
                return cursor.fail(*key, "duplicate field `" + std::string(name) + "`");
            }
            seen |= bit;
            if (!spec.fields[index].read(cursor, out)) return false;
        }
        for (size_t index = 0; index < N; ++index) {
            if (spec.fields[index].required && (seen & (uint32_t{1} << index)) == 0) {
                // When the loop ends, `key` holds the closing brace, so a missing field is
                // reported at the end of the object.
                return cursor.fail(*key,
                                   "missing field `" + std::string(spec.fields[index].key) + "`");
            }
        }
        return true;
    }
    // Positional reading needs exactly N elements. Three elements for a link give "invalid length
    // 3, expected struct OpenProjectLink with 7 elements"; an eighth element gives "trailing
    // characters".
    if (start->kind == TokenKind::ArrayStart && spec.positional) {
        for (size_t index = 0; index < N; ++index) {
            const Token* element = cursor.peek();
            if (element == nullptr) return false;
            if (element->kind == TokenKind::ArrayEnd) {
                cursor.next();
                return cursor.fail(*element, "invalid length " + std::to_string(index) +
                                                 ", expected struct " + std::string(spec.name) +
                                                 " with " + std::to_string(N) +
                                                 (N == 1 ? " element" : " elements"));
            }
            if (!spec.fields[index].read(cursor, out)) return false;
        }
        const Token* end = cursor.next();
        if (end == nullptr) return false;
        if (end->kind != TokenKind::ArrayEnd) return cursor.fail(*end, "trailing characters");
        return true;
    }
    // Neither an object nor an array allowed for this spec, so the found value is named against
    // "struct <name>".
    return invalid_type(cursor, *start, "struct " + std::string(spec.name));
}

template <class Record, size_t N>
bool read_optional_record(Cursor& cursor, const RecordSpec<Record, N>& spec,
                          std::optional<Record>& out) {
    return read_optional(
        cursor, out, [&spec](Cursor& c, Record& record) { return read_record(c, spec, record); });
}

// "plain", "markdown" or "html", also as an object of one such key whose value is null.
bool read_text_format_name(Cursor& cursor, const Token& token, TextFormat& out) {
    // An unknown name is quoted only up to kMaxQuotedBytes, cut on a UTF-8 boundary, and
    // left_out_note reports the bytes that were left out.
    const std::string_view name = cursor.text(token);
    if (name == "plain") {
        out = TextFormat::Plain;
    } else if (name == "markdown") {
        out = TextFormat::Markdown;
    } else if (name == "html") {
        out = TextFormat::Html;
    } else {
        const std::string_view shown = utf8_beginning(name, kMaxQuotedBytes);
        return cursor.fail(token, "unknown variant `" + std::string(shown) + "`" +
                                      left_out_note(name.size() - shown.size()) +
                                      ", expected one of `plain`, `markdown`, `html`");
    }
    return true;
}

// Accepts "markdown" or {"markdown": null}; any other shape, including an object with a second
// key, fails.
bool read_text_format(Cursor& cursor, TextFormat& out) {
    const Token* token = cursor.next();
    if (token == nullptr) return false;
    if (token->kind == TokenKind::String) return read_text_format_name(cursor, *token, out);
    if (token->kind != TokenKind::ObjectStart) return cursor.fail(*token, "expected value");
    const Token* key = cursor.next();
    if (key == nullptr) return false;
    if (key->kind != TokenKind::Key) return cursor.fail(*key, "expected value");
    if (!read_text_format_name(cursor, *key, out)) return false;
    const Token* value = cursor.next();
    if (value == nullptr) return false;
    if (value->kind != TokenKind::Null) return invalid_type(cursor, *value, NULL_EXPECTATION);
    const Token* end = cursor.next();
    if (end == nullptr) return false;
    if (end->kind != TokenKind::ObjectEnd) return cursor.fail(*end, "expected value");
    return true;
}

// Every field is optional, so {} gives an empty link. Because it is positional, an array of seven
// values of the right kinds also reads as one link.
constexpr RecordSpec<OpenProjectLink, 7> LINK_SPEC{
    "OpenProjectLink",
    {{
        {"href", false,
         [](Cursor& c, OpenProjectLink& r) { return read_optional_text(c, r.href); }},
        {"type", false,
         [](Cursor& c, OpenProjectLink& r) { return read_optional_text(c, r.link_type); }},
        {"title", false,
         [](Cursor& c, OpenProjectLink& r) { return read_optional_text(c, r.title); }},
        {"templated", false,
         [](Cursor& c, OpenProjectLink& r) { return read_optional_bool(c, r.templated); }},
        {"method", false,
         [](Cursor& c, OpenProjectLink& r) { return read_optional_text(c, r.method); }},
        {"payload", false,
         [](Cursor& c, OpenProjectLink& r) { return read_optional_text(c, r.payload); }},
        {"identifier", false,
         [](Cursor& c, OpenProjectLink& r) { return read_optional_text(c, r.identifier); }},
    }},
    true};

bool read_link(Cursor& cursor, OpenProjectLink& out) {
    return read_record(cursor, LINK_SPEC, out);
}
bool read_optional_link(Cursor& cursor, std::optional<OpenProjectLink>& out) {
    return read_optional_record(cursor, LINK_SPEC, out);
}

// format and raw are required; html may be missing or null.
constexpr RecordSpec<FormattableText, 3> FORMATTABLE_TEXT_SPEC{
    "FormattableText",
    {{
        {"format", true,
         [](Cursor& c, FormattableText& r) { return read_text_format(c, r.format); }},
        {"raw", true, [](Cursor& c, FormattableText& r) { return read_text(c, r.raw); }},
        {"html", false,
         [](Cursor& c, FormattableText& r) { return read_optional_text(c, r.html); }},
    }},
    true};

// Reads into a local link first and assigns the SharedValue only on success.
bool read_shared_link(Cursor& cursor, SharedValue<OpenProjectLink>& out) {
    OpenProjectLink link;
    if (!read_link(cursor, link)) return false;
    out = std::move(link);
    return true;
}
bool read_optional_shared_link(Cursor& cursor, std::optional<SharedValue<OpenProjectLink>>& out) {
    return read_optional(cursor, out, read_shared_link);
}

// Only project is required; each of the other links may be missing or null.
constexpr RecordSpec<OpenProjectTimeEntryLinks, 5> TIME_ENTRY_LINKS_SPEC{
    "OpenProjectTimeEntryLinks",
    {{
        {"project", true,
         [](Cursor& c, OpenProjectTimeEntryLinks& r) { return read_shared_link(c, r.project); }},
        {"workPackage", false,
         [](Cursor& c, OpenProjectTimeEntryLinks& r) {
             return read_optional_shared_link(c, r.work_package);
         }},
        {"entity", false,
         [](Cursor& c, OpenProjectTimeEntryLinks& r) {
             return read_optional_shared_link(c, r.entity);
         }},
        {"user", false,
         [](Cursor& c, OpenProjectTimeEntryLinks& r) {
             return read_optional_shared_link(c, r.user);
         }},
        {"activity", false,
         [](Cursor& c, OpenProjectTimeEntryLinks& r) {
             return read_optional_shared_link(c, r.activity);
         }},
    }},
    true};

// Positional as well: an array of eight elements in this order is read as a time entry.
constexpr RecordSpec<OpenProjectTimeEntry, 8> TIME_ENTRY_SPEC{
    "OpenProjectTimeEntry",
    {{
        {"id", true, [](Cursor& c, OpenProjectTimeEntry& r) { return read_u64(c, r.id); }},
        {"spentOn", true,
         [](Cursor& c, OpenProjectTimeEntry& r) { return read_date_value(c, r.spent_on); }},
        {"hours", true,
         [](Cursor& c, OpenProjectTimeEntry& r) { return read_duration_value(c, r.hours); }},
        {"startTime", false,
         [](Cursor& c, OpenProjectTimeEntry& r) {
             return read_optional_timestamp_value(c, r.start_time);
         }},
        {"endTime", false,
         [](Cursor& c, OpenProjectTimeEntry& r) {
             return read_optional_timestamp_value(c, r.end_time);
         }},
        {"createdAt", true,
         [](Cursor& c, OpenProjectTimeEntry& r) { return read_timestamp_value(c, r.created_at); }},
        {"updatedAt", true,
         [](Cursor& c, OpenProjectTimeEntry& r) { return read_timestamp_value(c, r.updated_at); }},
        {"_links", true,
         [](Cursor& c, OpenProjectTimeEntry& r) {
             return read_record(c, TIME_ENTRY_LINKS_SPEC, r._links);
         }},
    }},
    true};

// Reserving is capped, so at most 1024 entries are reserved however many elements the array
// reports; longer arrays grow as they are read.
constexpr size_t MAX_RESERVED_ENTRIES = 1024;

bool read_time_entries(Cursor& cursor, std::vector<OpenProjectTimeEntry>& out) {
    const Token* start = cursor.next();
    if (start == nullptr) return false;
    if (start->kind != TokenKind::ArrayStart) {
        return invalid_type(cursor, *start, SEQUENCE_EXPECTATION);
    }
    // A page holds at most some hundred entries; the count of a hostile array of numbers must
    // not decide an allocation.
    if (start->size != Token::UNCLOSED) {
        // The matching ArrayEnd holds the element count. An unclosed array reserves nothing and
        // runs out of tokens below.
        out.reserve(std::min<size_t>(cursor.at(start->size).size, MAX_RESERVED_ENTRIES));
    }
    while (true) {
        const Token* element = cursor.peek();
        if (element == nullptr) return false;
        if (element->kind == TokenKind::ArrayEnd) {
            cursor.next();
            return true;
        }
        // The entry is constructed in the vector and read in place; the first entry that fails
        // ends the whole read.
        if (!read_record(cursor, TIME_ENTRY_SPEC, out.emplace_back())) return false;
    }
}

constexpr RecordSpec<OpenProjectCollectionEmbedded, 1> COLLECTION_EMBEDDED_SPEC{
    "OpenProjectCollectionEmbedded",
    {{
        {"elements", true,
         [](Cursor& c, OpenProjectCollectionEmbedded& r) {
             return read_time_entries(c, r.elements);
         }},
    }},
    true};

constexpr RecordSpec<OpenProjectCollection, 5> COLLECTION_SPEC{
    "OpenProjectCollection",
    {{
        {"total", true, [](Cursor& c, OpenProjectCollection& r) { return read_u64(c, r.total); }},
        {"pageSize", true,
         [](Cursor& c, OpenProjectCollection& r) { return read_u64(c, r.page_size); }},
        {"count", true, [](Cursor& c, OpenProjectCollection& r) { return read_u64(c, r.count); }},
        {"offset", true, [](Cursor& c, OpenProjectCollection& r) { return read_u64(c, r.offset); }},
        {"_embedded", true,
         [](Cursor& c, OpenProjectCollection& r) {
             return read_record(c, COLLECTION_EMBEDDED_SPEC, r._embedded);
         }},
    }},
    true};

// Tries the value at `index` as one link, then as a list of links, else keeps it as it is.
OpenProjectLinkOrLinks read_link_or_links(const TokenizedJson& json, size_t index) {
    {
        // Each attempt starts a fresh cursor at the same index, so an earlier failed attempt does
        // not move the later ones, and the messages recorded in those cursors are dropped. Because
        // links are also positional, an array is first tried as a single link: seven nulls give
        // one empty link rather than a list.
        Cursor cursor(json, index);
        OpenProjectLink link;
        if (read_link(cursor, link)) return link;
    }
    {
        Cursor cursor(json, index);
        if (cursor.next()->kind == TokenKind::ArrayStart) {
            std::vector<OpenProjectLink> links;
            bool all_read = true;
            // The value was skipped whole before it was set aside, so the array's end is present
            // and peek() always finds a token.
            while (cursor.peek()->kind != TokenKind::ArrayEnd) {
                if (!read_link(cursor, links.emplace_back())) {
                    all_read = false;
                    break;
                }
            }
            // [] gives an empty list. A list with any element that is not a link falls through,
            // and the whole value is kept as JSON.
            if (all_read) return links;
        }
    }
    Cursor cursor(json, index);
    return read_json_value(cursor);
}

// Not positional. Its undeclared members are the custom fields, which read_work_package_links
// collects through `set_aside`.
constexpr RecordSpec<OpenProjectWorkPackageLinks, 4> WORK_PACKAGE_LINKS_SPEC{
    "OpenProjectWorkPackageLinks",
    {{
        {"type", true,
         [](Cursor& c, OpenProjectWorkPackageLinks& r) { return read_link(c, r.package_type); }},
        {"status", true,
         [](Cursor& c, OpenProjectWorkPackageLinks& r) { return read_link(c, r.status); }},
        {"priority", true,
         [](Cursor& c, OpenProjectWorkPackageLinks& r) { return read_link(c, r.priority); }},
        {"project", false,
         [](Cursor& c, OpenProjectWorkPackageLinks& r) {
             return read_optional_link(c, r.project);
         }},
    }},
    false};

// The key's text is taken from its Key token, and the value is decoded by trying it as a link,
// then as links, then as JSON. A repeated key keeps its last value.
void fill_custom_fields(const TokenizedJson& json, const SetAside& members,
                        OpenProjectWorkPackageLinks& out) {
    for (const auto& [key, value] : members) {
        out.custom_fields.insert_or_assign(std::string(json.text_of(json.tokens()[key])),
                                           read_link_or_links(json, value));
    }
}

// Each value is read again from its first token into a generic JsonValue tree; a repeated key
// keeps its last value.
void fill_extra(const TokenizedJson& json, const SetAside& members, OpenProjectWorkPackage& out) {
    for (const auto& [key, value] : members) {
        Cursor value_cursor(json, value);
        out.extra.insert_or_assign(std::string(json.text_of(json.tokens()[key])),
                                   read_json_value(value_cursor));
    }
}

// The links are read first; only then are their undeclared members either queued in left_for_later
// with their token indexes or decoded at once.
bool read_work_package_links(Cursor& cursor, OpenProjectWorkPackageLinks& out) {
    SetAside set_aside;
    if (!read_record(cursor, WORK_PACKAGE_LINKS_SPEC, out, &set_aside)) return false;
    if (cursor.left_for_later != nullptr) {
        auto& later = cursor.left_for_later->custom_fields;
        later.insert(later.end(), set_aside.begin(), set_aside.end());
    } else {
        fill_custom_fields(cursor.json(), set_aside, out);
    }
    return true;
}

// Not positional: a work package must be an object, and its undeclared members become `extra`.
constexpr RecordSpec<OpenProjectWorkPackage, 9> WORK_PACKAGE_SPEC{
    "OpenProjectWorkPackage",
    {{
        {"id", true, [](Cursor& c, OpenProjectWorkPackage& r) { return read_u64(c, r.id); }},
        {"subject", true,
         [](Cursor& c, OpenProjectWorkPackage& r) { return read_text(c, r.subject); }},
        {"description", false,
         [](Cursor& c, OpenProjectWorkPackage& r) {
             return read_optional_record(c, FORMATTABLE_TEXT_SPEC, r.description);
         }},
        {"laborCosts", true,
         [](Cursor& c, OpenProjectWorkPackage& r) {
             return read_euro_cent_value(c, r.labor_costs);
         }},
        {"materialCosts", true,
         [](Cursor& c, OpenProjectWorkPackage& r) {
             return read_euro_cent_value(c, r.material_costs);
         }},
        {"overallCosts", true,
         [](Cursor& c, OpenProjectWorkPackage& r) {
             return read_euro_cent_value(c, r.overall_costs);
         }},
        {"createdAt", true,
         [](Cursor& c, OpenProjectWorkPackage& r) {
             return read_timestamp_value(c, r.created_at);
         }},
        {"updatedAt", true,
         [](Cursor& c, OpenProjectWorkPackage& r) {
             return read_timestamp_value(c, r.updated_at);
         }},
        {"_links", true,
         [](Cursor& c, OpenProjectWorkPackage& r) { return read_work_package_links(c, r._links); }},
    }},
    false};

// The same split as for the links: undeclared members go to left_for_later or are decoded into
// `extra` right away.
bool read_work_package_record(Cursor& cursor, OpenProjectWorkPackage& out) {
    SetAside set_aside;
    if (!read_record(cursor, WORK_PACKAGE_SPEC, out, &set_aside)) return false;
    if (cursor.left_for_later != nullptr) {
        auto& later = cursor.left_for_later->extra;
        later.insert(later.end(), set_aside.begin(), set_aside.end());
    } else {
        fill_extra(cursor.json(), set_aside, out);
    }
    return true;
}

bool read_collection_record(Cursor& cursor, OpenProjectCollection& out) {
    return read_record(cursor, COLLECTION_SPEC, out);
}

// position_at counts lines and columns in the original body, so offsets from the reader and from
// the tokenizer map the same way.
JsonReadError error_at(std::string_view body, std::string message, size_t offset) {
    const json::TextPosition position = json::position_at(body, offset);
    return JsonReadError{std::move(message), position.line, position.column};
}

// Each thread keeps the token memory of its last answer for the next one, unless it grew
// beyond this: fresh pages for every answer cost more than the reading itself.
constexpr size_t MAX_KEPT_STORAGE = size_t{16} << 20;

// One storage slot per thread, so threads never share it.
json::TokenStorage& kept_storage() {
    thread_local json::TokenStorage storage;
    return storage;
}

// The bound counts capacity in bytes, with 8 bytes per token; storage above it is not kept, and
// the slot keeps what it held.
void keep_storage(json::TokenStorage storage) {
    if (storage.buffer.capacity() + storage.tokens.capacity() * sizeof(Token) <=
        MAX_KEPT_STORAGE) {
        kept_storage() = std::move(storage);
    }
}

// Reads the whole body as one value of the record, which `read` reads from the first token.
// With `later`, the catch-all maps of a work package are left for later, and so are the tokens:
// `tokens_for_later` takes them.
template <class Record>
Expected<Record, JsonReadError> read_document(std::string_view body,
                                              bool (*read)(Cursor&, Record&),
                                              LeftForLater* later = nullptr,
                                              json::TokenStorage* tokens_for_later = nullptr) {
    // The thread's kept memory is moved out for this text, so the slot stays empty until
    // keep_storage refills it; a read that begins meanwhile on the same thread starts from empty
    // storage.
    TokenizedJson json = TokenizedJson::tokenize(body, std::move(kept_storage()));
    Cursor cursor(json);
    cursor.left_for_later = later;
    Record record;
    // Both checks are needed: a reader may complete its record while the tokenizer has still
    // stopped later, for example at characters after the value. The error is the reader's own if
    // it failed, else the tokenizer's, else an EOF at the end of the body.
    if (read(cursor, record) && !json.error()) {
        // check_work_package needs the tokens again for complete(), so they are handed out instead
        // of being kept for this thread.
        if (tokens_for_later != nullptr) {
            *tokens_for_later = std::move(json).release();
        } else {
            keep_storage(std::move(json).release());
        }
        return record;
    }
    // Either a reader failed, or the tokens ran out before the record was complete or
    // characters follow the value, and the tokenizer has the reason.
    JsonReadError error = cursor.failed() ? error_at(body, cursor.message(), cursor.failed_at())
                          : json.error()
                              ? error_at(body, json.error()->message, json.error()->offset)
                              : error_at(body, "EOF while parsing a value", body.size());
    // The storage is kept on failure as well, so a bad answer still leaves its memory for the next
    // one.
    keep_storage(std::move(json).release());
    return Unexpected(std::move(error));
}

}  // namespace

std::string JsonReadError::text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// A collection page of time entries; it has no catch-all maps, so nothing is left for later.
Expected<OpenProjectCollection, JsonReadError> read_collection(std::string_view body) {
    return read_document<OpenProjectCollection>(body, read_collection_record);
}

// Reads a work package and decodes its `extra` and custom fields during the same pass.
Expected<OpenProjectWorkPackage, JsonReadError> read_work_package(std::string_view body) {
    return read_document<OpenProjectWorkPackage>(body, read_work_package_record);
}

// Reads and checks everything except the catch-all maps and keeps the tokens. The record, the
// set-aside member indexes and the tokens all move into the result for complete().
Expected<CheckedWorkPackage, JsonReadError> check_work_package(std::string_view body) {
    LeftForLater later;
    CheckedWorkPackage checked;
    auto record = read_document<OpenProjectWorkPackage>(body, read_work_package_record, &later,
                                                        &checked.tokens_);
    if (!record) return Unexpected(std::move(record).error());
    checked.record_ = std::move(*record);
    checked.extra_ = std::move(later.extra);
    checked.custom_fields_ = std::move(later.custom_fields);
    return checked;
}

// Decodes the set-aside members from the retained tokens; the text is not kept, which is enough
// because the readers used here ignore their failure offsets. Afterwards the token memory goes to
// the calling thread's slot.
OpenProjectWorkPackage CheckedWorkPackage::complete() && {
    TokenizedJson json = TokenizedJson::adopt(std::move(tokens_));
    fill_custom_fields(json, custom_fields_, record_._links);
    fill_extra(json, extra_, record_);
    keep_storage(std::move(json).release());
    return std::move(record_);
}

}  // namespace ferndocket
