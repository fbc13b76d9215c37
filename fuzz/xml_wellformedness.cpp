/*
 * Checks a document in two passes. First every byte is decoded as UTF-8 and each code point is
 * tested against the XML character ranges. Then a single forward scan sends each '<' to a markup
 * handler and everything else to the character-data handler; all of them advance one shared byte
 * position. The names of open elements live on a stack, and two flags record whether the root
 * element has begun and whether it has ended. Only the first failure is kept, with its byte
 * offset, and it stops the scan.
 */
#include "fuzz/xml_wellformedness.hpp"

#include <cstdint>
#include <set>
#include <vector>

namespace ferndocket::fuzzing {
namespace {

// The XML Char production: tab, line feed, carriage return, and everything from U+0020 up to
// U+10FFFF except the surrogates, U+FFFE and U+FFFF.
bool is_xml_char(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes one well-formed UTF-8 sequence at `i`; nullopt for an ill-formed one.
std::optional<uint32_t> decode_utf8(std::string_view text, size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t c = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // Lead bytes C0 and C1 are left out because they could only start overlong two-byte forms
        // of ASCII.
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut short by the end of the text is ill-formed; on every failure `i` is left
    // where it was, and it moves only on success.
    if (i + length > text.size()) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 decodes to 0, below the minimum 0x800), values above
    // U+10FFFF that lead F4 can reach (F4 90 80 80 gives 0x110000), and surrogates encoded after
    // lead ED.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += length;
    return c;
}

// The four white-space characters that XML allows between markup.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Names by their ASCII characters; every non-ASCII byte counts as a name character, which is
// enough here since the program's markup is ASCII and values never reach a name.
bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Holds the scan position and nesting state from construction on, so each Checker checks one
// document with one call to run.
class Checker {
public:
    explicit Checker(std::string_view text) : text_(text) {}

    std::optional<std::string> run() {
        // The character pass runs first, so the structural scan can take every byte as part of
        // valid text; a failure there points at the start of the offending sequence.
        if (!check_characters()) return problem_;
        // Every handler either advances pos_ or sets problem_, so this loop always ends.
        while (!problem_ && pos_ < text_.size()) {
            if (text_[pos_] == '<') {
                markup();
            } else {
                character_data();
            }
        }
        // Leftover open elements are reported by the innermost one, the last pushed.
        if (!problem_ && !stack_.empty()) fail("element <" + stack_.back() + "> is not closed");
        // A document of only white space, comments or processing instructions has no root and
        // fails here.
        if (!problem_ && !root_seen_) fail("no root element");
        return problem_;
    }

private:
    bool check_characters() {
        size_t i = 0;
        while (i < text_.size()) {
            const size_t start = i;
            const auto c = decode_utf8(text_, i);
            if (!c) {
                pos_ = start;
                fail("ill-formed UTF-8");
                return false;
            }
            if (!is_xml_char(*c)) {
                pos_ = start;
                fail("character U+" + hex(*c) + " is not allowed in XML");
                return false;
            }
        }
        return true;
    }

    // Uppercase hexadecimal padded to at least four digits, as in U+ notation: 0x1F gives "001F",
    // 0x10000 gives "10000".
    static std::string hex(uint32_t value) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::string out;
        do {
            out.insert(out.begin(), kDigits[value % 16]);
            value /= 16;
        } while (value != 0);
        while (out.size() < 4) out.insert(out.begin(), '0');
        return out;
    }

    // Keeps only the first problem, prefixed with the current offset, so callers move pos_ first
    // when the offset should point at the start of the fault.
    void fail(std::string message) {
        if (!problem_) problem_ = "byte " + std::to_string(pos_) + ": " + std::move(message);
    }

    // substr shortens the window at the end of the text, so a token that would run past the end
    // compares unequal.
    bool at(std::string_view token) const { return text_.substr(pos_, token.size()) == token; }

    void skip_space() {
        while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    }

    // Reads the longest run of name characters; when no name starts here, pos_ is unchanged and
    // the problem is recorded.
    std::optional<std::string> name() {
        if (pos_ >= text_.size() || !is_name_start(text_[pos_])) {
            fail("expected a name");
            return std::nullopt;
        }
        const size_t start = pos_;
        while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    // The order matters: "<!--" and "<![CDATA[" are tried before the bare "<!" that rejects
    // declarations, and "</" before the start-tag fallback.
    void markup() {
        if (at("<?")) {
            processing_instruction();
        } else if (at("<!--")) {
            comment();
        } else if (at("<![CDATA[")) {
            if (stack_.empty()) return fail("CDATA outside the root element");
            // The search starts after the nine bytes of "<![CDATA[", so the opening brackets
            // cannot end the section.
            const size_t end = text_.find("]]>", pos_ + 9);
            if (end == std::string_view::npos) return fail("CDATA section is not closed");
            pos_ = end + 3;
        } else if (at("<!")) {
            fail("markup declarations are not expected");
        } else if (at("</")) {
            end_tag();
        } else {
            start_tag();
        }
    }

    void processing_instruction() {
        const size_t start = pos_;
        pos_ += 2;
        const auto target = name();
        if (!target) return;
        // A target spelled xml in any case is reserved. Only lowercase "xml" at byte 0 is
        // accepted, as the declaration; "XML" anywhere, or "xml" later on, fails with the offset
        // moved back to the "<?".
        const bool declaration = target->size() == 3 && (((*target)[0] | 0x20) == 'x') &&
                                 (((*target)[1] | 0x20) == 'm') && (((*target)[2] | 0x20) == 'l');
        if (declaration && (start != 0 || *target != "xml")) {
            pos_ = start;
            return fail("an XML declaration must stand at the very start");
        }
        // The target must be followed by white space or directly by "?>"; at the end of the text,
        // the search below reports the missing close.
        if (pos_ < text_.size() && !at("?>") && !is_space(text_[pos_])) {
            return fail("expected white space after the target");
        }
        const size_t end = text_.find("?>", pos_);
        if (end == std::string_view::npos) return fail("processing instruction is not closed");
        pos_ = end + 2;
    }

    void comment() {
        const size_t body = pos_ + 4;
        // The first "--" after "<!--" must begin "-->": "<!---->" passes, while "<!-- a -- b -->"
        // fails at the inner pair.
        const size_t end = text_.find("--", body);
        if (end == std::string_view::npos) return fail("comment is not closed");
        if (text_.substr(end, 3) != "-->") {
            pos_ = end;
            return fail("\"--\" inside a comment");
        }
        pos_ = end + 3;
    }

    void start_tag() {
        // After the root has ended, or while nothing is open once a root was seen, any start tag
        // would be a second root.
        if (root_closed_ || (stack_.empty() && root_seen_)) return fail("a second root element");
        ++pos_;
        const auto element = name();
        if (!element) return;
        std::set<std::string> attributes;
        while (!problem_) {
            // Marks where the white-space run began; an attribute glued to the name or to a
            // previous value, as in <a b="1"c="2">, fails below because nothing was skipped.
            const size_t before_space = pos_;
            skip_space();
            if (at("/>")) {
                pos_ += 2;
                // An empty-element tag at depth zero is the whole root, so it begins and ends it
                // at once.
                root_seen_ = true;
                if (stack_.empty()) root_closed_ = true;
                return;
            }
            if (at(">")) {
                ++pos_;
                root_seen_ = true;
                stack_.push_back(*element);
                return;
            }
            if (pos_ == before_space) return fail("expected white space before an attribute");
            const auto attribute = name();
            if (!attribute) return;
            // The per-tag set rejects a repeated attribute name, compared byte for byte.
            if (!attributes.insert(*attribute).second) {
                return fail("attribute " + *attribute + " given twice");
            }
            skip_space();
            if (!at("=")) return fail("expected \"=\" after attribute " + *attribute);
            ++pos_;
            skip_space();
            attribute_value();
        }
    }

    void attribute_value() {
        // Either quote may delimit the value; the other one is ordinary text inside it, while a
        // raw '<' is refused and references are checked as in content.
        if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
            return fail("attribute value is not quoted");
        }
        const char quote = text_[pos_++];
        while (!problem_) {
            if (pos_ >= text_.size()) return fail("attribute value is not closed");
            const char c = text_[pos_];
            if (c == quote) {
                ++pos_;
                return;
            }
            if (c == '<') return fail("raw \"<\" in an attribute value");
            if (c == '&') {
                reference();
            } else {
                ++pos_;
            }
        }
    }

    void end_tag() {
        pos_ += 2;
        const auto element = name();
        if (!element) return;
        skip_space();
        // White space is allowed between the name and '>'.
        if (!at(">")) return fail("expected \">\" to end </" + *element);
        ++pos_;
        // The name is compared only with the innermost open element, which enforces proper
        // nesting.
        if (stack_.empty()) return fail("end tag </" + *element + "> without a start tag");
        if (stack_.back() != *element) {
            return fail("end tag </" + *element + "> closes <" + stack_.back() + ">");
        }
        stack_.pop_back();
        // Closing the outermost element marks the root as ended, so any later start tag counts as
        // a second root.
        if (stack_.empty()) root_closed_ = true;
    }

    void character_data() {
        while (!problem_ && pos_ < text_.size() && text_[pos_] != '<') {
            // Outside the root only white space may appear, so even a reference there fails as
            // text.
            if (stack_.empty()) {
                if (!is_space(text_[pos_])) return fail("text outside the root element");
                ++pos_;
            } else if (text_[pos_] == '&') {
                reference();
            } else if (at("]]>")) {
                return fail("\"]]>\" in character data");
            } else {
                ++pos_;
            }
        }
    }

    // "&name;" for the five predefined entities, or a character reference to an XML character.
    void reference() {
        ++pos_;
        if (at("#")) {
            ++pos_;
            // Only a lowercase 'x' marks hexadecimal: in "&#X41;" the 'X' is no decimal digit, so
            // the reference fails as malformed.
            const bool hexadecimal = at("x");
            if (hexadecimal) ++pos_;
            const size_t digits_start = pos_;
            uint64_t value = 0;
            while (pos_ < text_.size()) {
                const char c = text_[pos_];
                int digit = -1;
                if (c >= '0' && c <= '9') digit = c - '0';
                if (hexadecimal && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
                if (hexadecimal && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
                if (digit < 0) break;
                value = value * (hexadecimal ? 16 : 10) + static_cast<uint64_t>(digit);
                // Clamping to 0x110000, one past the largest code point, stops long digit runs
                // from overflowing and still fails is_xml_char; "&#x110000;" and
                // "&#99999999999999999999;" both end at 0x110000.
                if (value > 0x10FFFF) value = 0x110000;
                ++pos_;
            }
            // At least one digit and a closing ';' are required, so "&#;" and "&#65" fail.
            if (pos_ == digits_start || !at(";")) return fail("malformed character reference");
            ++pos_;
            if (!is_xml_char(static_cast<uint32_t>(value))) {
                return fail("character reference to a character that XML does not allow");
            }
            return;
        }
        if (pos_ >= text_.size() || !is_name_start(text_[pos_])) {
            return fail("raw \"&\" that starts no reference");
        }
        const auto entity = name();
        if (!entity) return;
        if (!at(";")) return fail("reference &" + *entity + " is not ended by \";\"");
        ++pos_;
        // Only the five predefined entities exist, since documents with a DTD are refused.
        if (*entity != "amp" && *entity != "lt" && *entity != "gt" && *entity != "quot" &&
            *entity != "apos") {
            fail("reference to the undeclared entity " + *entity);
        }
    }

    // A view into the caller's text, which must outlive the Checker.
    std::string_view text_;
    size_t pos_ = 0;
    // Names of the open elements, outermost first; its size is the current depth.
    std::vector<std::string> stack_;
    bool root_seen_ = false;
    bool root_closed_ = false;
    std::optional<std::string> problem_;
};

}  // namespace

// A fresh Checker per call, since its state is not reset between runs.
std::optional<std::string> xml_wellformedness_problem(std::string_view document) {
    return Checker(document).run();
}

}  // namespace ferndocket::fuzzing
