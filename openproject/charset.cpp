/*
 * Finds the charset parameter of a content-type value and decodes bytes from that charset into
 * UTF-8 with ICU. content_type_charset splits the parameters at semicolons outside quotes, matches
 * the name without ASCII case and unquotes the value. The decoders open a source converter for the
 * charset, falling back to UTF-8, plus a UTF-8 target, and install a callback that writes U+FFFD
 * for bad input. Output streams through a fixed buffer to a handler: decode_text keeps every
 * piece, while decode_text_beginning keeps the first limit bytes plus one and only counts the
 * rest.
 */
#include "openproject/charset.hpp"

#include "support/quoted.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <array>
#include <memory>
#include <new>

namespace ferndocket {
namespace {

bool is_ows(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Splits "type/subtype; name=value; name="quoted; value"" at the semicolons outside quotes.
template <class OnPart>
void for_each_parameter(std::string_view content_type, OnPart on_part) {
    size_t start = 0;
    bool in_quotes = false;
    bool first = true;
    // The loop runs one step past the end so the last parameter is handed over like the others;
    // the first part, the media type itself, is skipped.
    for (size_t i = 0; i <= content_type.size(); ++i) {
        if (i < content_type.size()) {
            const char c = content_type[i];
            // Inside quotes a backslash skips the next character, so an escaped quote does not
            // close the quoted text.
            if (in_quotes && c == '\\') {
                ++i;
                continue;
            }
            if (c == '"') in_quotes = !in_quotes;
            if (in_quotes || c != ';') continue;
        }
        // A false return from on_part stops the walk at once.
        if (!first && !on_part(trim_ows(content_type.substr(start, i - start)))) return;
        first = false;
        start = i + 1;
    }
}

std::string unquote(std::string_view value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
    std::string out;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        // A backslash takes the following character literally, except one just before the closing
        // quote, which is kept as it is.
        if (value[i] == '\\' && i + 2 < value.size()) ++i;
        out.push_back(value[i]);
    }
    return out;
}

// Writes U+FFFD for every sequence that the source converter cannot read, whatever the
// converter's own substitution character is.
void substitute_replacement_character(const void*, UConverterToUnicodeArgs* args, const char*,
                                      int32_t, UConverterCallbackReason reason, UErrorCode* error) {
    // Only unassigned, illegal and irregular sequences get a replacement; the later reasons, such
    // as reset, close and clone, are left alone.
    if (reason > UCNV_IRREGULAR) return;
    static constexpr UChar kReplacement = 0xFFFD;
    *error = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, error);
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr open_converter(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(name.c_str(), &status));
    // On failure the converter, if any, is closed by the deleter and null is returned for the
    // caller to handle.
    if (U_FAILURE(status)) return nullptr;
    return converter;
}

// Decodes `bytes` from `charset` (UTF-8 when it is empty or unknown) into UTF-8 and hands the
// text to `on_piece` a piece at a time (a character may straddle two pieces).
template <class OnPiece>
void convert_in_pieces(std::string_view bytes, std::string_view charset, OnPiece on_piece) {
    if (bytes.empty()) return;
    ConverterPtr source;
    // A name with an embedded NUL would be cut short by c_str() and so name another charset, so it
    // is treated as unknown.
    if (!charset.empty() && charset.find('\0') == std::string_view::npos) {
        source = open_converter(std::string(charset));
    }
    if (!source) source = open_converter("UTF-8");
    ConverterPtr target = open_converter("UTF-8");
    // Failing to open even the UTF-8 converters is reported as running out of memory.
    if (!source || !target) throw std::bad_alloc();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(source.get(), substitute_replacement_character, nullptr, nullptr, nullptr,
                        &status);

    std::array<char, 16384> out;
    const char* in_position = bytes.data();
    UChar pivot[4096];
    UChar* pivot_source = pivot;
    UChar* pivot_target = pivot;
    // Only the first call resets the converters, so their state carries across calls; flush is
    // always true because all input is given at once.
    bool reset = true;
    for (;;) {
        char* out_position = out.data();
        status = U_ZERO_ERROR;
        ucnv_convertEx(target.get(), source.get(), &out_position, out.data() + out.size(),
                       &in_position, bytes.data() + bytes.size(), pivot, &pivot_source,
                       &pivot_target, pivot + std::size(pivot), reset, true, &status);
        reset = false;
        on_piece(std::string_view(out.data(), static_cast<size_t>(out_position - out.data())));
        // U_BUFFER_OVERFLOW_ERROR means the output buffer filled, so the full piece is handed over
        // and conversion resumes from the same positions; any other status ends the loop after its
        // last piece.
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
    }
    // Only an allocation failure is raised; any other status leaves the output where it stopped.
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
}

}  // namespace

std::optional<std::string> content_type_charset(std::string_view content_type) {
    std::optional<std::string> charset;
    for_each_parameter(content_type, [&](std::string_view parameter) {
        const size_t equals = parameter.find('=');
        // A parameter without '=' is passed over.
        if (equals == std::string_view::npos) return true;
        if (!equals_ignoring_ascii_case(trim_ows(parameter.substr(0, equals)), "charset")) {
            return true;
        }
        charset = unquote(trim_ows(parameter.substr(equals + 1)));
        // The first charset parameter wins; returning false stops the walk.
        return false;
    });
    return charset;
}

TextBeginning decode_text_beginning(std::string_view bytes, std::string_view charset,
                                    size_t limit) {
    TextBeginning beginning;
    size_t total = 0;
    convert_in_pieces(bytes, charset, [&](std::string_view piece) {
        // One byte past the limit tells whether a character starts there.
        if (beginning.text.size() <= limit) {
            beginning.text.append(piece.substr(0, limit + 1 - beginning.text.size()));
        }
        total += piece.size();
    });
    // utf8_beginning cuts back to at most limit bytes at a character start; left_out is then every
    // decoded byte after the kept text, the extra byte included.
    beginning.text.resize(utf8_beginning(beginning.text, limit).size());
    beginning.left_out = total - beginning.text.size();
    return beginning;
}

std::string decode_text(std::string_view bytes, std::string_view charset) {
    std::string text;
    convert_in_pieces(bytes, charset, [&](std::string_view piece) { text.append(piece); });
    return text;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    return decode_text(bytes, "UTF-8");
}

}  // namespace ferndocket
